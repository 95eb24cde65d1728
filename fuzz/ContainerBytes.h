#pragma once
// Byte-level helpers shared by the container fuzz target and the seed generator: the fixed
// passwords the target tries, and the checksum repair that lets mutated (or hand-edited)
// containers with 4,096-byte pages get past the header and page checksums.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzutil {

// The container target opens an input without a password first, then with this one; a file
// with its own password is opened with kFilePassword.
inline const char* const kContainerPassword = "fuzz";
inline const char* const kFilePassword = "own";

constexpr size_t kPartRecord = 280;
constexpr size_t kPageSize = 4096;

inline uint32_t Load32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
inline void Store32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
inline uint32_t XorWords(const std::string& b, size_t at, size_t length) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= length; i += 4) x ^= Load32(b, at + i);
  return x;
}

// Makes the header checksum and the type-0 checksums of unenciphered pages right again, for a
// container at the start of the bytes.
inline void FixChecksums(std::string& b) {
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

}  // namespace fuzzutil
