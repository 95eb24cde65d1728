#pragma once
// Helpers shared by the test suites.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace testutil {

// A fresh, empty folder under the system's temporary folder, removed with everything in it when
// the object goes away. Path() uses the platform's separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() joined with a relative name.
  std::string File(const std::string& name) const;

 private:
  std::string FPath;
};

// Whole-file helpers for fixtures.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Bytes with one byte changed: XORed with Flip, or set to Set when Flip is 0 (for damaged
// fixtures).
std::string PatchByte(std::string Bytes, size_t At, uint8_t Set, uint8_t Flip);

// The message of the sfs::Exception (or subclass) that f throws; empty when f throws nothing.
std::string ThrowMessage(const std::function<void()>& f);

// Where page n lies in a single-part container file with 4,096-byte pages and nothing before
// it: behind the 280-byte part record. PageDataOffset skips the page's 32-byte header too.
inline constexpr size_t kPartRecordSize = 280;
inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kPageHeaderSize = 32;
constexpr size_t PageOffset(int64_t n) {
  return kPartRecordSize + static_cast<size_t>(n) * kPageSize;
}
constexpr size_t PageDataOffset(int64_t n) { return PageOffset(n) + kPageHeaderSize; }

// Deterministic pseudo-random bytes for fixtures.
std::string RandomBytes(size_t n, uint32_t seed);

#ifndef _WIN32
// Limits the size of every file this process writes while the object lives (a full disk for
// tests); writes beyond the limit fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t limit);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t FOldCur = 0, FOldMax = 0;
  void (*FOldHandler)(int) = nullptr;
};
#endif

// The folder holding the running test executable.
std::string ExecutableDir();

}  // namespace testutil
