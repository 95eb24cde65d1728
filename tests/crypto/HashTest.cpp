/*
 * Pins a 16-bit checksum and two message digests to known values, then checks that piecewise
 * hashing agrees with hashing in one call. Calc takes a whole text and returns the raw digest
 * bytes, while Start, Update and Finish build the same result step by step and leave it behind
 * Digest. Hash objects are reused from text to text, so the tests also rely on each run starting
 * from a clean state.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/SFSHash.h"

namespace sfs {
namespace {

// Iterating as unsigned char keeps both table indexes in 0..15; a signed char of 0x80 or more
// would shift to a negative index. Byte 0xAF gives 10 and 15, hence "af".
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string r;
  for (unsigned char c : bytes) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

struct Crc16Case {
  const char* text;
  uint16_t initial;
  uint16_t expected;
};

TEST(Checksum16Test, KnownValues) {
  const Crc16Case cases[] = {
      {"123456789", 0, 0xBB3D},
      {"abc", 0, 0x9738},
      {"", 0, 0x0000},
      {"", 0x1234, 0x1234},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(c.expected, Checksum16(c.initial, s.data(), static_cast<int32_t>(s.size())))
        << c.text;
  }
}

TEST(Checksum16Test, NullOrNonPositiveSizeAnswersInitial) {
  const char data[] = "xyz";
  // Null has to be caught even though the size is positive, before a byte is read.
  EXPECT_EQ(0xBEEF, Checksum16(0xBEEF, nullptr, 10));
  EXPECT_EQ(0xBEEF, Checksum16(0xBEEF, data, 0));
  EXPECT_EQ(0xBEEF, Checksum16(0xBEEF, data, -5));
}

TEST(Checksum16Test, ContinuesFromInitial) {
  // Feeding a text in two pieces, the second starting from the first's result, equals one pass.
  std::string s = "123456789";
  // The returned value doubles as the running state: "1234" goes in first, then "56789", and the
  // end value must be the 0xBB3D of the table above.
  uint16_t first = Checksum16(0, s.data(), 4);
  EXPECT_EQ(0xBB3D, Checksum16(first, s.data() + 4, 5));
}

struct DigestCase {
  std::string text;
  const char* hex;
};

TEST(RipeMD256Test, KnownDigests) {
  const DigestCase cases[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      // 56 bytes: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
  };
  THash_RipeMD256 h;
  EXPECT_EQ(32, h.DigestSize());
  for (const auto& c : cases) EXPECT_EQ(c.hex, Hex(h.Calc(c.text))) << c.text;
  EXPECT_EQ(Hex(h.Calc("abc")),
            Hex(std::string(reinterpret_cast<const char*>(h.SelfTestDigest()), 32)));
}

TEST(MD4Test, KnownDigests) {
  const DigestCase cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
  };
  THash_MD4 h;
  EXPECT_EQ(16, h.DigestSize());
  for (const auto& c : cases) EXPECT_EQ(c.hex, Hex(h.Calc(c.text))) << c.text;
}

// Texts around the padding boundaries (55 fits one block, 56..63 need a second), fed in every
// split of two Update calls and byte by byte, give the one-shot digest.
TEST(RipeMD256Test, SplitUpdatesMatchOneShot) {
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string text;
    // Stepping by 7 modulo 26 visits all letters before repeating (A, H, O, V, C...), so bytes
    // that are dropped or swapped with a neighbour change the text.
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('A' + (i * 7) % 26);
    THash_RipeMD256 h;
    const std::string oneShot = h.Calc(text);
    // The cuts at 0 and at len make one of the two Update calls empty.
    for (size_t cut = 0; cut <= len; ++cut) {
      h.Start();
      h.Update(text.data(), static_cast<int32_t>(cut));
      h.Update(text.data() + cut, static_cast<int32_t>(len - cut));
      h.Finish();
      ASSERT_EQ(oneShot, std::string(reinterpret_cast<char*>(h.Digest()), 32))
          << "len " << len << " cut " << cut;
    }
    h.Start();
    for (char c : text) h.Update(&c, 1);
    // Zero and negative sizes must leave the pending state alone, even with a valid pointer.
    h.Update(text.data(), 0);
    h.Update(text.data(), -3);
    h.Finish();
    EXPECT_EQ(oneShot, std::string(reinterpret_cast<char*>(h.Digest()), 32)) << "len " << len;
  }
}

TEST(RipeMD256Test, RestartAfterFinish) {
  THash_RipeMD256 h;
  std::string first = h.Calc("first text");
  std::string abc = h.Calc("abc");
  EXPECT_NE(first, abc);
  EXPECT_EQ("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65", Hex(abc));
}

}  // namespace
}  // namespace sfs
