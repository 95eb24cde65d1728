/*
 * Builds the byte fixtures for the compression tests from a size and a seed, so that equal
 * arguments give equal data. Text and mixed data draw on a small generator whose state is passed
 * along by reference, while noise comes from the shared random byte helper. Results are exactly n
 * bytes long, with the last word cut if needed.
 */
#include "TestData.h"

#include "common/TestUtil.h"

namespace compresstest {
namespace {

const char* const kWords[] = {"the ",    "model ", "context ", "escape ", "symbol ",   "range ",
                              "coder ",  "heap ",  "unit ",    "order ",  "\r\n",      "frequency ",
                              "block, ", "file. ", "Install ", "folder ", "shortcut ", "of "};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

// Relies on unsigned arithmetic wrapping at 32 bits. The upper 16 bits are returned because the
// low bits of such a generator repeat after short periods.
uint32_t Step(uint32_t& x) {
  x = x * 1103515245u + 12345u;
  return x >> 16;
}

void AppendWord(Bytes& out, size_t n, uint32_t& x) {
  for (const char* w = kWords[Step(x) % kWordCount]; *w != 0 && out.size() < n; ++w) {
    out.push_back(static_cast<uint8_t>(*w));
  }
}

}  // namespace

Bytes MixedData(size_t n, uint32_t seed) {
  const Bytes noise = NoiseData(n, seed);
  Bytes out;
  out.reserve(n);
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < n) {
    const uint32_t kind = Step(x) % 3;
    // A chunk is meant to span 256 to 4351 bytes. A word may run past its end, but never past n.
    const size_t end = out.size() + 256 + Step(x) % 4096;
    while (out.size() < end && out.size() < n) {
      if (kind == 0) {
        AppendWord(out, n, x);
      } else if (kind == 1) {
        // Executable-like: small records of opcodes, offsets and zero padding.
        const size_t i = out.size();
        // Each 16-byte record holds four zeros, four 0x8B bytes and eight bytes that depend on the
        // offset; offset 10, for example, gives 70 & 0x3F = 6.
        out.push_back(static_cast<uint8_t>(i % 16 < 4 ? 0 : i % 16 < 8 ? 0x8B : (i * 7) & 0x3F));
      } else {
        // Reads the noise at the output's own offset, which stays below n and so within the
        // buffer.
        out.push_back(noise[out.size()]);
      }
    }
  }
  return out;
}

Bytes TextData(size_t n, uint32_t seed) {
  Bytes out;
  out.reserve(n);
  uint32_t x = seed * 2654435761u + 7;
  while (out.size() < n) AppendWord(out, n, x);
  return out;
}

Bytes NoiseData(size_t n, uint32_t seed) { return ToBytes(testutil::RandomBytes(n, seed)); }

std::string Hex(const Bytes& b) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    // Puts the space before each byte but the first, so the result has no trailing space: 0x1C,
    // 0x63 becomes "1C 63".
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

}  // namespace compresstest
