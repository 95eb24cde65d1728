// Checksum16 over every length and alignment against the bit-by-bit definition of the CRC
// (reflected polynomial 0xA001), so the eight-bytes-at-a-time path and its tail agree with it.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/SFSHash.h"

namespace {

uint16_t BitwiseCrc16(uint16_t crc, const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

}  // namespace

TEST(Checksum16Lengths, EveryLengthAndOffsetMatchesTheBitwiseDefinition) {
  std::mt19937 rng(9);
  std::vector<uint8_t> buf(600);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (int n = 0; n <= 300; ++n)
    for (int off = 0; off < 8; ++off)
      for (uint16_t init : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1D0F}})
        ASSERT_EQ(sfs::Checksum16(init, buf.data() + off, n),
                  BitwiseCrc16(init, buf.data() + off, n))
            << "length " << n << " offset " << off << " initial " << init;
}
