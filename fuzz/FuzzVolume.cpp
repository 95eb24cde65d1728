// Fuzz target: arbitrary bytes as the part files of a volume, opened and read to the end.
//
// The input is split in two files, "vol" and "vol1", so that part chains are explored too. The
// volume must open or refuse without crashing, hanging or allocating without bound, and must never
// reach a file outside its folder. The second, in-memory open judges embedded-container
// candidates by their header checksum, as the container engine does, so a decoy marker in front
// of a container is passed over.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ContainerBytes.h"
#include "volume/HugeFile.h"

namespace {

// The work folder is removed when the run ends; the path is never destroyed, so the exit
// handler can still read it.
const std::filesystem::path& WorkDir() {
  static const std::filesystem::path* const dir = [] {
    auto* d = new std::filesystem::path(
        std::filesystem::temp_directory_path() /
        ("tavor-fuzz-volume-" + std::to_string(static_cast<long long>(::getpid()))));
    std::filesystem::create_directories(*d);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(WorkDir(), ignored);
    });
    return d;
  }();
  return *dir;
}

void WriteFile(const std::filesystem::path& p, const uint8_t* data, size_t n) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// The container header's own test: its signature, and its checksum (the XOR of its words from
// byte 12 on) at byte 8.
bool HeaderHolds(const uint8_t* image, int32_t size) {
  if (size < 256) return false;
  const std::string h(reinterpret_cast<const char*>(image), 256);
  return h.compare(0, 8, "AASFSSGN") == 0 &&
         fuzzutil::Load32(h, 8) == fuzzutil::XorWords(h, 12, 244);
}

void ReadWholeVolume(const std::string& path, uint8_t inMemory) {
  try {
    sfs::TSFSHugeFile v(path, 1, 0, inMemory, 0x7FFFFFFF);
    if (inMemory) v.SetCandidateCheck(HeaderHolds, 256);
    if (!v.Open(false, true)) return;
    std::vector<char> buffer(65536);
    v.SetPosition(0);
    for (;;) {
      int32_t n = v.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (n <= 0) break;
    }
    v.Seek(0, sfs::soEnd);
    char c;
    v.Read(&c, 1);
  } catch (const sfs::Exception&) {
    // Refusals by exception are fine; crashes are not.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = WorkDir();
  size_t split = size == 0 ? 0 : static_cast<size_t>(data[0]) * size / 256;
  WriteFile(dir / "vol", data, split);
  WriteFile(dir / "vol1", data + split, size - split);
  const std::string path = (dir / "vol").string();
  ReadWholeVolume(path, 0);
  ReadWholeVolume(path, 1);
  return 0;
}
