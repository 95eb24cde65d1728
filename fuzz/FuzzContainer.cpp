// Opens arbitrary bytes as a container, lists every folder and reads every file.
//
// Whatever the bytes, the container object must either refuse them with sfs::Exception or
// answer ordinary failures; it must never crash, hang, read outside its buffers or exhaust
// memory. Damaged folder trees may loop (a folder inside itself), so the walk stops at a fixed
// depth, and reading stops after a fixed amount per file.
//
// The seed corpus (see MakeFuzzSeeds.cpp) holds protected containers and files with their own
// password: the walk opens them with the passwords in ContainerBytes.h. Beyond the walk, every
// page in use is read and checked, and every file is read once more through its block stream,
// whose incomplete and damaged marks are asked as the tool's check asks them.
//
// Most random changes would only hit the header and page checksums; the harness recomputes
// them (for a container at the start of the input with 4,096-byte pages) so that mutations
// reach the directory, the free-space maps and the page maps behind them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ContainerBytes.h"
#include "base/Exception.h"
#include "container/ContainerInspector.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "crypto/SFSPassword.h"
#include "engine/DIRArray.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using fuzzutil::FixChecksums;

constexpr int kMaxDepth = 12;
constexpr int kMaxEntries = 4096;
constexpr int64_t kMaxBytesPerFile = 8 << 20;

// The input file, and a journal an input may leave beside it, are removed when the run ends;
// the path is never destroyed, so the exit handler can still read it.
std::string InputPath() {
  static const std::string* const path = [] {
#ifndef _WIN32
    const std::string id = std::to_string(getpid());
#else
    const std::string id = "w";
#endif
    auto* p = new std::string(
        (std::filesystem::temp_directory_path() / ("tavor-fuzz-container-" + id + ".sfs"))
            .string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove(InputPath(), ignored);
      std::filesystem::remove(InputPath() + "-journal", ignored);
    });
    return p;
  }();
  return *path;
}

// Every password verification reads a clock that moves a whole verification period per
// reading, so protected inputs do not wait out the time floor.
uint32_t FastTicks(void*) {
  static uint32_t now = 0;
  now += 1000;
  return now;
}

void ReadFile(sfs::TSingleFileSystem& box, const std::string& name) {
  const std::string password = box.HasOwnPassword(name) ? fuzzutil::kFilePassword : "";
  const int32_t h = box.FileOpen(name, 0, password);
  if (h < 0) return;
  static char buf[65536];
  int64_t total = 0;
  try {
    for (int32_t n; total < kMaxBytesPerFile && (n = box.FileRead(h, buf, sizeof buf)) > 0;) {
      total += n;
    }
    box.FileSeek(h, 0, sfs::soEnd);
    box.FileSeek(h, 4000, sfs::soBeginning);
    box.FileRead(h, buf, 200);
  } catch (const sfs::Exception&) {
  }
  box.FileClose(h);
  // The check's reading: through the block stream, asking its marks.
  try {
    sfs::TSFSFileStream s(&box, name, 0, password);
    volatile bool marks = s.BlockStream().Incomplete() || s.BlockStream().Damaged();
    (void)marks;
    int64_t left = std::min<int64_t>(s.GetSize(), kMaxBytesPerFile);
    while (left > 0) {
      const int32_t n = s.Read(buf, static_cast<int32_t>(std::min<int64_t>(left, sizeof buf)));
      if (n <= 0) break;
      left -= n;
    }
  } catch (const sfs::Exception&) {
  }
}

// Checks every page in use (bounded by the input's size) as check does.
void CheckPages(const sfs::TSingleFileSystem& box, size_t inputSize) {
  const sfs::TContainerInspector inspect(box);
  const int64_t pages = std::min<int64_t>(
      inspect.PageCount(), static_cast<int64_t>(inputSize / fuzzutil::kPageSize) + 2);
  for (int32_t p = 0; p < pages; ++p)
    if (inspect.PageInUse(p)) inspect.CheckPage(p);
}

void Walk(sfs::TSingleFileSystem& box, const std::string& folder, int depth, int& entries) {
  if (depth > kMaxDepth) return;
  sfs::TSFSSearchRec rec;
  int32_t r = box.FindFirst(folder + "*.*", sfs::kSFSAttrAnyFile, rec);
  while (r == 0 && entries++ < kMaxEntries) {
    const std::string path = folder + rec.Name;
    box.FileGetAttr(path);
    box.DirectoryExists(path);
    if ((rec.Attr & sfs::kSFSAttrDirectory) != 0) {
      Walk(box, path + "\\", depth + 1, entries);
    } else {
      ReadFile(box, path);
    }
    r = box.FindNext(rec);
  }
  box.FindClose(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = InputPath();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FixChecksums(bytes);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  } else {
    return 0;
  }
  sfs::SetPasswordTickSource(&FastTicks, nullptr);
  for (const char* password : {"", fuzzutil::kContainerPassword}) {
    try {
      sfs::TSingleFileSystem box(path, 0, password);
      // A file whose password is not the one offered: no prompt, the open is refused.
      box.OnPassword = [](sfs::TSingleFileSystem*, const std::string&, std::string&, bool& Cancel) {
        Cancel = true;
      };
      CheckPages(box, bytes.size());
      int entries = 0;
      Walk(box, "\\", 0, entries);
      box.FileExists("\\JOB.INI");
      break;
    } catch (const sfs::Exception& e) {
      if (sfs::FailureKindOf(e) != sfs::TFailureKind::WrongPassword) break;
    }
  }
  return 0;
}
