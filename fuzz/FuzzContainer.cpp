// Opens arbitrary bytes as a container, lists every folder and reads every file.
//
// Whatever the bytes, the container object must either refuse them with sfs::Exception or
// answer ordinary failures; it must never crash, hang, read outside its buffers or exhaust
// memory. Damaged folder trees may loop (a folder inside itself), so the walk stops at a fixed
// depth, and reading stops after a fixed amount per file.
//
// Most random changes would only hit the header and page checksums; the harness recomputes
// them (for a container at the start of the input with 4,096-byte pages) so that mutations
// reach the directory, the free-space maps and the page maps behind them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/Exception.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

constexpr size_t kPartRecord = 280;
constexpr size_t kPageSize = 4096;

uint32_t Load32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
void Store32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
uint32_t XorWords(const std::string& b, size_t at, size_t length) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= length; i += 4) x ^= Load32(b, at + i);
  return x;
}

// Makes the header checksum and the type-0 checksums of unenciphered pages right again.
void FixChecksums(std::string& b) {
  if (b.size() < kPartRecord + 256 || b.compare(kPartRecord, 8, "AASFSSGN") != 0) return;
  Store32(b, kPartRecord + 8, XorWords(b, kPartRecord + 12, 244));
  for (size_t page = kPartRecord + kPageSize; page + kPageSize <= b.size(); page += kPageSize) {
    const uint8_t kind = static_cast<uint8_t>(b[page + 8]);
    const uint8_t encryption = static_cast<uint8_t>(b[page + 9]);
    const uint8_t checksumType = static_cast<uint8_t>(b[page + 10]);
    if (encryption != 0 || checksumType != 0) continue;
    const size_t length = kind == 1 ? 3584 : kPageSize - 32;  // directory pages: 7 records
    Store32(b, page + 4, XorWords(b, page + 32, length));
  }
}

constexpr int kMaxDepth = 12;
constexpr int kMaxEntries = 4096;
constexpr int64_t kMaxBytesPerFile = 8 << 20;

std::string InputPath() {
  static const std::string path = [] {
#ifndef _WIN32
    const std::string id = std::to_string(getpid());
#else
    const std::string id = "w";
#endif
    return (std::filesystem::temp_directory_path() / ("tavor-fuzz-container-" + id + ".sfs"))
        .string();
  }();
  return path;
}

void ReadFile(sfs::TSingleFileSystem& box, const std::string& name) {
  const int32_t h = box.FileOpen(name, 0, "");
  if (h < 0) return;
  static char buf[65536];
  int64_t total = 0;
  try {
    for (int32_t n; total < kMaxBytesPerFile && (n = box.FileRead(h, buf, sizeof buf)) > 0;) {
      total += n;
    }
    box.FileSeek(h, 0, soEnd);
    box.FileSeek(h, 4000, soBeginning);
    box.FileRead(h, buf, 200);
  } catch (const sfs::Exception&) {
  }
  box.FileClose(h);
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
  try {
    sfs::TSingleFileSystem box(path, 0, "");
    int entries = 0;
    Walk(box, "\\", 0, entries);
    box.FileExists("\\JOB.INI");
  } catch (const sfs::Exception&) {
  }
  return 0;
}
