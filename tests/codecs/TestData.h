#pragma once
// Generated fixtures shared by the compression suites.

#include <cstdint>
#include <string>
#include <vector>

namespace compresstest {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Text-like runs, structured binary and noise interleaved in chunks of a few KiB.
Bytes MixedData(size_t n, uint32_t seed);

// Words and punctuation only.
Bytes TextData(size_t n, uint32_t seed);

// Pseudo-random bytes.
Bytes NoiseData(size_t n, uint32_t seed);

std::string Hex(const Bytes& b);

}  // namespace compresstest
