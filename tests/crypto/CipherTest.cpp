#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "crypto/SFSCipher.h"
#include "crypto/SFSHash.h"

namespace sfs {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes r;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    r.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return r;
}

Bytes Sequence(size_t n, uint8_t start = 0, uint8_t step = 1) {
  Bytes r;
  r.reserve(n);
  for (size_t i = 0; i < n; ++i) r.push_back(static_cast<uint8_t>(start + i * step));
  return r;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Encrypt(const std::string& keyText, Bytes data) {
  TCipher_Rijndael c(keyText);
  c.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

Bytes Decrypt(const std::string& keyText, Bytes data) {
  TCipher_Rijndael c(keyText);
  c.DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

// ---- Block transform and key setup ----

struct BlockVector {
  size_t keySize;
  int32_t rounds;
  const char* cipherHex;
};

// The FIPS-197 example plaintext under the example keys 00 01 02 ...; the 16- and 24-byte
// keys give standard AES, the 32-byte key this cipher's own expansion.
TEST(RijndaelTest, BlockVectors) {
  const BlockVector cases[] = {
      {16, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, 14, "7db8ca4ebc1555cd9b4e8c321b572299"},
  };
  const Bytes plain = Sequence(16, 0x00, 0x11);
  for (const auto& c : cases) {
    const Bytes key = Sequence(c.keySize);
    TCipher_Rijndael cipher;
    cipher.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    EXPECT_EQ(c.rounds, cipher.RoundCount());
    EXPECT_EQ(TCipher::kInitialized, cipher.StateFlags());
    Bytes block = plain;
    cipher.EncryptBlock(block.data());
    EXPECT_EQ(FromHex(c.cipherHex), block) << "key size " << c.keySize;
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(plain, block) << "key size " << c.keySize;
  }
}

TEST(RijndaelTest, ThirtyTwoByteKeyIsNotFipsAes256) {
  const Bytes key = Sequence(32);
  TCipher_Rijndael cipher;
  cipher.Init(key.data(), 32, nullptr);
  Bytes block = Sequence(16, 0x00, 0x11);
  cipher.EncryptBlock(block.data());
  EXPECT_NE(FromHex("8ea2b7ca516745bfeafc49904b496089"), block);
  EXPECT_EQ(0, std::memcmp(cipher.SelfTestVector(), block.data(), 16));
}

TEST(RijndaelTest, DefaultInitialVectorIsEncryptionOfOnes) {
  const Bytes key = Sequence(32);
  TCipher_Rijndael cipher;
  cipher.Init(key.data(), 32, nullptr);
  const Bytes expected = FromHex("2b00c238e760f6f9bc8a364e361abf59");
  EXPECT_EQ(0, std::memcmp(expected.data(), cipher.InitVector(), 16));
  EXPECT_EQ(0, std::memcmp(expected.data(), cipher.ChainState(), 16));
  Bytes ones(16, 0xFF);
  cipher.EncryptBlock(ones.data());
  EXPECT_EQ(expected, ones);
}

TEST(RijndaelTest, GivenVectorIsUsedAsIs) {
  const Bytes key = Sequence(16);
  const Bytes vector = Sequence(16, 0xA0, 3);
  TCipher_Rijndael cipher;
  cipher.Init(key.data(), 16, vector.data());
  EXPECT_EQ(0, std::memcmp(vector.data(), cipher.InitVector(), 16));
}

struct KeySizeCase {
  int32_t given;      // bytes passed to Init
  int32_t effective;  // bytes that count, the rest being zero padding or cut
  int32_t rounds;
};

// Short keys are padded with zero bytes, long keys cut to 32 bytes, without complaint.
TEST(RijndaelTest, KeyPaddingAndCutting) {
  const KeySizeCase cases[] = {{0, 16, 10},  {5, 16, 10},  {16, 16, 10}, {17, 24, 12},
                               {20, 24, 12}, {24, 24, 12}, {25, 32, 14}, {32, 32, 14},
                               {40, 32, 14}, {-4, 16, 10}};
  const Bytes plain = Sequence(16, 0x00, 0x11);
  for (const auto& c : cases) {
    Bytes key = Sequence(40, 1, 5);
    TCipher_Rijndael given;
    given.Init(key.data(), c.given, nullptr);
    EXPECT_EQ(c.rounds, given.RoundCount()) << c.given;

    Bytes padded(static_cast<size_t>(c.effective), 0);
    std::memcpy(padded.data(), key.data(), static_cast<size_t>(std::clamp(c.given, 0, 32)));
    TCipher_Rijndael reference;
    reference.Init(padded.data(), c.effective, nullptr);

    Bytes a = plain, b = plain;
    given.EncryptBlock(a.data());
    reference.EncryptBlock(b.data());
    EXPECT_EQ(b, a) << c.given;
  }
}

// A cipher keyed from a text uses the RIPEMD-256 digest of the text's bytes as its key.
TEST(RijndaelTest, KeyTextIsHashedWithRipeMD256) {
  for (const std::string& text :
       {std::string("secret"), std::string("a\0b", 3), std::string(33, '\x01')}) {
    THash_RipeMD256 h;
    const std::string digest = h.Calc(text);
    TCipher_Rijndael fromText(text);
    EXPECT_EQ(TCipher::kKeyFromText | TCipher::kInitialized, fromText.StateFlags());
    TCipher_Rijndael fromKey;
    fromKey.Init(digest.data(), 32, nullptr);
    EXPECT_EQ(14, fromText.RoundCount());
    Bytes data = Sequence(100, 9, 31);
    Bytes a = data, b = data;
    fromText.EncryptBuffer(a.data(), a.data(), 100);
    fromKey.EncryptBuffer(b.data(), b.data(), 100);
    EXPECT_EQ(b, a);
    // The hash object no longer holds the key.
    EXPECT_NE(0, std::memcmp(fromText.HashObject()->Digest(), digest.data(), 32));
  }
  // A zero byte in the key text counts.
  EXPECT_NE(Encrypt(std::string("ab\0", 3), Bytes(32, 7)), Encrypt("ab", Bytes(32, 7)));
}

// ---- Block transform against a textbook form ----

// AES written out byte by byte from its definition (GF(2^8) modulo x^8 + x^4 + x^3 + x + 1),
// run over the encryption round keys that the cipher holds, sharing nothing with the cipher's
// tables.
class TextbookAes {
 public:
  TextbookAes() {
    for (int x = 0; x < 256; ++x) {
      uint8_t inv = 0;
      for (int y = 1; y < 256 && x != 0; ++y) {
        if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1)
          inv = static_cast<uint8_t>(y);
      }
      uint8_t s = 0x63;
      for (int k = 0; k < 5; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> ((8 - k) % 8)));
      sbox_[x] = s;
      inverse_[s] = static_cast<uint8_t>(x);
    }
  }

  static uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b; b >>= 1) {
      if (b & 1) r ^= a;
      a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    }
    return r;
  }

  // Nr + 1 round keys of 16 bytes, byte 4c + r being row r of column c.
  static Bytes RoundKeys(const TCipher_Rijndael& c) {
    Bytes keys;
    for (int i = 0; i < 4 * (c.RoundCount() + 1); ++i) {
      uint32_t w;
      std::memcpy(&w, c.Schedule() + 4 * i, 4);
      for (int r = 0; r < 4; ++r) keys.push_back(static_cast<uint8_t>(w >> (8 * r)));
    }
    return keys;
  }

  void Encrypt(const Bytes& keys, uint8_t* b) const {
    const int nr = static_cast<int>(keys.size() / 16) - 1;
    AddKey(b, keys, 0);
    for (int round = 1; round <= nr; ++round) {
      for (int i = 0; i < 16; ++i) b[i] = sbox_[b[i]];
      ShiftRows(b, 1);
      if (round != nr) MixColumns(b, {2, 3, 1, 1});
      AddKey(b, keys, round);
    }
  }

  void Decrypt(const Bytes& keys, uint8_t* b) const {
    const int nr = static_cast<int>(keys.size() / 16) - 1;
    for (int round = nr; round >= 1; --round) {
      AddKey(b, keys, round);
      if (round != nr) MixColumns(b, {14, 11, 13, 9});
      ShiftRows(b, 3);
      for (int i = 0; i < 16; ++i) b[i] = inverse_[b[i]];
    }
    AddKey(b, keys, 0);
  }

 private:
  static void AddKey(uint8_t* b, const Bytes& keys, int round) {
    for (int i = 0; i < 16; ++i) b[i] ^= keys[16 * round + i];
  }
  // Row r moves left by r * step columns.
  static void ShiftRows(uint8_t* b, int step) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) t[4 * c + r] = b[4 * ((c + r * step) % 4) + r];
    }
    std::memcpy(b, t, 16);
  }
  // Each column times the circulant matrix whose first row is m.
  static void MixColumns(uint8_t* b, std::array<uint8_t, 4> m) {
    for (int c = 0; c < 4; ++c) {
      uint8_t col[4];
      for (int r = 0; r < 4; ++r) {
        col[r] = 0;
        for (int k = 0; k < 4; ++k) col[r] ^= Mul(m[(k - r + 4) % 4], b[4 * c + k]);
      }
      std::memcpy(b + 4 * c, col, 4);
    }
  }

  uint8_t sbox_[256];
  uint8_t inverse_[256];
};

// The textbook form itself reproduces the published AES-128 example.
TEST(RijndaelTest, TextbookFormReproducesFipsExample) {
  const TextbookAes aes;
  const Bytes key = Sequence(16);
  TCipher_Rijndael cipher;
  cipher.Init(key.data(), 16, nullptr);
  Bytes block = Sequence(16, 0x00, 0x11);
  aes.Encrypt(TextbookAes::RoundKeys(cipher), block.data());
  EXPECT_EQ(FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"), block);
  aes.Decrypt(TextbookAes::RoundKeys(cipher), block.data());
  EXPECT_EQ(Sequence(16, 0x00, 0x11), block);
}

Bytes RandomKey(std::mt19937& rng, size_t n) {
  Bytes key(n);
  for (auto& b : key) b = static_cast<uint8_t>(rng());
  return key;
}

// Random keys of every round count and random blocks: EncryptBlock and DecryptBlock give what
// the textbook rounds give over the same round keys.
TEST(RijndaelTest, BlockTransformMatchesTextbookRounds) {
  const TextbookAes aes;
  std::mt19937 rng(20261220);
  for (int keyIndex = 0; keyIndex < 90; ++keyIndex) {
    const Bytes key = RandomKey(rng, std::array<size_t, 3>{16, 24, 32}[keyIndex % 3]);
    TCipher_Rijndael cipher;
    cipher.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    const Bytes keys = TextbookAes::RoundKeys(cipher);
    for (int n = 0; n < 40; ++n) {
      const Bytes block = RandomKey(rng, 16);
      Bytes expected = block, actual = block;
      aes.Encrypt(keys, expected.data());
      cipher.EncryptBlock(actual.data());
      ASSERT_EQ(expected, actual) << "encrypt, key " << keyIndex << " block " << n;
      expected = block;
      actual = block;
      aes.Decrypt(keys, expected.data());
      cipher.DecryptBlock(actual.data());
      ASSERT_EQ(expected, actual) << "decrypt, key " << keyIndex << " block " << n;
    }
  }
}

// ---- Chained mode ----

// The chained mode written out with single block encryptions of a cipher under the same key.
Bytes ReferenceChain(const std::string& keyText, const Bytes& plain) {
  TCipher_Rijndael blocks(keyText);
  uint8_t f[16];
  std::memcpy(f, blocks.InitVector(), 16);
  Bytes out(plain.size());
  size_t pos = 0;
  for (; pos + 16 <= plain.size(); pos += 16) {
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = plain[pos + i] ^ f[i];
    blocks.EncryptBlock(b);
    for (int i = 0; i < 16; ++i) {
      out[pos + i] = b[i];
      f[i] ^= b[i];
    }
  }
  if (pos < plain.size()) {
    uint8_t k[16];
    std::memcpy(k, f, 16);
    blocks.EncryptBlock(k);
    for (size_t i = pos; i < plain.size(); ++i) out[i] = plain[i] ^ k[i - pos];
  }
  return out;
}

TEST(ChainedModeTest, MatchesReferenceAndRoundTrips) {
  const std::string key = "page key text";
  for (size_t n : {1u, 4u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4064u}) {
    const Bytes plain = ToBytes(testutil::RandomBytes(n, static_cast<uint32_t>(n)));
    const Bytes cipher = Encrypt(key, plain);
    ASSERT_EQ(n, cipher.size());
    EXPECT_EQ(ReferenceChain(key, plain), cipher) << n;
    EXPECT_NE(plain, cipher) << n;
    EXPECT_EQ(plain, Decrypt(key, cipher)) << n;
    EXPECT_NE(plain, Decrypt("other key", cipher)) << n;
    // The vector depends only on the key: a second fresh object gives the same bytes.
    EXPECT_EQ(cipher, Encrypt(key, plain)) << n;
  }
}

// The chained mode written out for either direction with the block operations of `blocks`,
// starting from and updating the feedback f.
Bytes ReferenceRun(TCipher_Rijndael& blocks, uint8_t* f, const Bytes& in, bool decrypt) {
  Bytes out(in.size());
  size_t pos = 0;
  for (; pos + 16 <= in.size(); pos += 16) {
    uint8_t b[16];
    if (decrypt) {
      std::memcpy(b, &in[pos], 16);
      blocks.DecryptBlock(b);
      for (int i = 0; i < 16; ++i) {
        out[pos + i] = b[i] ^ f[i];
        f[i] ^= in[pos + i];
      }
    } else {
      for (int i = 0; i < 16; ++i) b[i] = in[pos + i] ^ f[i];
      blocks.EncryptBlock(b);
      for (int i = 0; i < 16; ++i) {
        out[pos + i] = b[i];
        f[i] ^= b[i];
      }
    }
  }
  if (pos < in.size()) {
    uint8_t k[16];
    std::memcpy(k, f, 16);
    blocks.EncryptBlock(k);
    for (size_t i = pos; i < in.size(); ++i) out[i] = in[i] ^ k[i - pos];
    for (int i = 0; i < 16; ++i) f[i] ^= k[i];
  }
  return out;
}

Bytes RunBuffer(TCipher_Rijndael& c, Bytes data, bool decrypt) {
  if (decrypt) {
    c.DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  } else {
    c.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  }
  return data;
}

// Every length from 0 to 100 and some page-sized ones (odd and even block counts, with and
// without a tail), for keys of all three round counts, both directions.
TEST(ChainedModeTest, RandomBuffersMatchReferenceForAllKeySizes) {
  std::mt19937 rng(4064);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 100; ++n) sizes.push_back(n);
  for (size_t n : {255u, 256u, 257u, 4048u, 4063u, 4064u, 4065u, 4079u, 4080u}) sizes.push_back(n);
  for (size_t keySize : {16u, 24u, 32u}) {
    const Bytes key = RandomKey(rng, keySize);
    for (size_t n : sizes) {
      const Bytes data = RandomKey(rng, n);
      for (bool decrypt : {false, true}) {
        TCipher_Rijndael c, blocks;
        c.Init(key.data(), static_cast<int32_t>(keySize), nullptr);
        blocks.Init(key.data(), static_cast<int32_t>(keySize), nullptr);
        uint8_t f[16];
        std::memcpy(f, blocks.InitVector(), 16);
        const Bytes expected = ReferenceRun(blocks, f, data, decrypt);
        ASSERT_EQ(expected, RunBuffer(c, data, decrypt))
            << "key " << keySize << " size " << n << (decrypt ? " decrypt" : " encrypt");
        ASSERT_EQ(0, std::memcmp(f, c.ChainState(), 16)) << "chain state, size " << n;
      }
      TCipher_Rijndael e, d;
      e.Init(key.data(), static_cast<int32_t>(keySize), nullptr);
      d.Init(key.data(), static_cast<int32_t>(keySize), nullptr);
      ASSERT_EQ(data, RunBuffer(d, RunBuffer(e, data, false), true)) << "round trip, size " << n;
    }
  }
}

// A buffer cut into pieces of random lengths: each call continues from the chain state the
// previous call left, tails included.
TEST(ChainedModeTest, PiecewiseCallsContinueTheChain) {
  std::mt19937 rng(77);
  const Bytes key = RandomKey(rng, 32);
  for (bool decrypt : {false, true}) {
    for (int trial = 0; trial < 20; ++trial) {
      TCipher_Rijndael c, blocks;
      c.Init(key.data(), 32, nullptr);
      blocks.Init(key.data(), 32, nullptr);
      uint8_t f[16];
      std::memcpy(f, blocks.InitVector(), 16);
      for (int piece = 0; piece < 12; ++piece) {
        const Bytes data = RandomKey(rng, rng() % 120);
        ASSERT_EQ(ReferenceRun(blocks, f, data, decrypt), RunBuffer(c, data, decrypt))
            << "trial " << trial << " piece " << piece;
      }
    }
  }
}

// Source and destination overlapping other than exactly give the bytes of block-by-block calls,
// each block being read before it is written.
TEST(ChainedModeTest, OverlappingBuffersGiveBlockByBlockBytes) {
  const Bytes key = Sequence(32, 3, 7);
  const Bytes data = ToBytes(testutil::RandomBytes(16 * 9 + 5, 9));
  for (bool decrypt : {false, true}) {
    for (int shift : {-32, -16, -3, 5, 16, 32}) {
      const size_t base = 64;
      Bytes whole(data.size() + 2 * base, 0);
      std::copy(data.begin(), data.end(), whole.begin() + base);
      Bytes stepwise = whole;
      TCipher_Rijndael a, b;
      a.Init(key.data(), 32, nullptr);
      b.Init(key.data(), 32, nullptr);
      const int32_t n = static_cast<int32_t>(data.size());
      auto op = [decrypt](TCipher& c, const uint8_t* src, uint8_t* dst, int32_t size) {
        decrypt ? c.DecryptBuffer(src, dst, size) : c.EncryptBuffer(src, dst, size);
      };
      op(a, whole.data() + base, whole.data() + base + shift, n);
      for (int32_t pos = 0; pos < n; pos += 16) {
        op(b, stepwise.data() + base + pos, stepwise.data() + base + shift + pos,
           std::min<int32_t>(16, n - pos));
      }
      EXPECT_EQ(stepwise, whole) << "shift " << shift << (decrypt ? " decrypt" : " encrypt");
    }
  }
}

TEST(ChainedModeTest, SeparateDestinationEqualsInPlace) {
  const Bytes plain = ToBytes(testutil::RandomBytes(45, 3));
  Bytes out(45);
  TCipher_Rijndael c("k");
  c.EncryptBuffer(plain.data(), out.data(), 45);
  EXPECT_EQ(Encrypt("k", plain), out);
  Bytes back(45);
  TCipher_Rijndael d("k");
  d.DecryptBuffer(out.data(), back.data(), 45);
  EXPECT_EQ(plain, back);
}

// A tail of 1 to 15 bytes is a keystream XOR, so under a fresh chain encrypting and decrypting
// are the same operation.
TEST(ChainedModeTest, ShortBufferIsItsOwnInverse) {
  for (size_t n = 1; n < 16; ++n) {
    const Bytes data = Sequence(n, 0x30, 7);
    EXPECT_EQ(Encrypt("tail", data), Decrypt("tail", data)) << n;
    EXPECT_EQ(data, Encrypt("tail", Encrypt("tail", data))) << n;
  }
}

TEST(ChainedModeTest, ChainCarriesOverBetweenCalls) {
  const Bytes plain = Sequence(32, 5, 3);
  const Bytes whole = Encrypt("carry", plain);

  TCipher_Rijndael c("carry");
  Bytes first(plain.begin(), plain.begin() + 16), second(plain.begin() + 16, plain.end());
  c.EncryptBuffer(first.data(), first.data(), 16);
  c.EncryptBuffer(second.data(), second.data(), 16);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(whole, first);

  // After ResetChain the next call starts a new chain, like the first call did.
  Bytes again(plain.begin(), plain.begin() + 16);
  c.ResetChain();
  c.EncryptBuffer(again.data(), again.data(), 16);
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 16), again);
}

TEST(ChainedModeTest, NonPositiveSizeDoesNothing) {
  TCipher_Rijndael c("x");
  Bytes data = Sequence(16);
  c.EncryptBuffer(data.data(), data.data(), 0);
  c.DecryptBuffer(data.data(), data.data(), -1);
  EXPECT_EQ(Sequence(16), data);
  EXPECT_EQ(0, std::memcmp(c.ChainState(), c.InitVector(), 16));
}

// One keyed object reused with ResetChain gives, for every buffer, exactly what a fresh object
// keyed from the same text gives.
TEST(ChainedModeTest, ResetChainReuseEqualsFreshCipher) {
  const std::string key = std::string("0123456789abcdef0123456789abcdef") + '\0';
  TCipher_Rijndael enc(key), dec(key);
  for (size_t n : {4064u, 100u, 7u, 4064u, 32u, 1u}) {
    const Bytes plain = ToBytes(testutil::RandomBytes(n, static_cast<uint32_t>(n + 11)));
    Bytes buf = plain;
    enc.ResetChain();
    enc.EncryptBuffer(buf.data(), buf.data(), static_cast<int32_t>(n));
    EXPECT_EQ(Encrypt(key, plain), buf) << n;
    dec.ResetChain();
    dec.DecryptBuffer(buf.data(), buf.data(), static_cast<int32_t>(n));
    EXPECT_EQ(plain, buf) << n;
  }
}

// ---- Not initialised, Wipe ----

void ExpectNotInitialized(TCipher& c) {
  Bytes data(20, 1);
  for (int op = 0; op < 2; ++op) {
    try {
      if (op == 0) {
        c.EncryptBuffer(data.data(), data.data(), 20);
      } else {
        c.DecryptBuffer(data.data(), data.data(), 20);
      }
      ADD_FAILURE() << "no exception, op " << op;
    } catch (const ECipherException& e) {
      EXPECT_EQ(3, e.ErrorCode());
      EXPECT_STREQ("TCipher_Rijndael is not initialized call Init() or InitKey() before.",
                   e.what());
    }
  }
  EXPECT_EQ(Bytes(20, 1), data);
}

TEST(CipherStateTest, EmptyTextGivesUnkeyedObject) {
  TCipher_Rijndael c("");
  EXPECT_EQ(0u, c.StateFlags());
  ExpectNotInitialized(c);
  TCipher_Rijndael d;
  ExpectNotInitialized(d);
}

TEST(CipherStateTest, WipeUnkeysAndClearsBuffers) {
  TCipher_Rijndael c("secret");
  Bytes data(40, 2);
  c.EncryptBuffer(data.data(), data.data(), 40);
  c.Wipe();
  EXPECT_EQ(0u, c.StateFlags());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(0xFF, c.InitVector()[i]);
    EXPECT_EQ(0xFF, c.ChainState()[i]);
    EXPECT_EQ(0x00, c.Scratch()[i]);
  }
  for (int i = 0; i < c.ScheduleSize(); ++i) ASSERT_EQ(0x00, c.Schedule()[i]) << i;
  ExpectNotInitialized(c);

  // Keying again starts afresh.
  c.InitKey("secret");
  EXPECT_EQ(Encrypt("secret", Bytes(40, 2)), [&] {
    Bytes d(40, 2);
    c.EncryptBuffer(d.data(), d.data(), 40);
    return d;
  }());
}

TEST(CipherStateTest, Sizes) {
  TCipher_Rijndael c;
  int32_t block = 0, maxKey = 0, schedule = 0;
  c.GetSizes(block, maxKey, schedule);
  EXPECT_EQ(16, block);
  EXPECT_EQ(32, maxKey);
  EXPECT_EQ(480, schedule);
  EXPECT_EQ(16, c.BlockSize());
  EXPECT_EQ(32, c.MaxKeySize());
  EXPECT_EQ(0, c.ChainMode());
}

// ---- The AES instructions and the portable tables ----

using TPath = TCipher_Rijndael::TPath;
constexpr TPath kPaths[] = {TPath::Portable, TPath::AesNi, TPath::Vaes};

const char* PathName(TPath p) {
  return p == TPath::Vaes ? "vaes" : p == TPath::AesNi ? "aes-ni" : "tables";
}

// Chooses the widest path for the lifetime of the guard.
class PathGuard {
 public:
  explicit PathGuard(TPath widest) { TCipher_Rijndael::SetWidestPath(widest); }
  ~PathGuard() { TCipher_Rijndael::SetWidestPath(TPath::Vaes); }
};

// Whether this processor has the instructions of the path.
bool PathPresent(TPath p) {
  PathGuard guard(p);
  return TCipher_Rijndael::PathInUse() == p;
}

TEST(CipherPathTest, WidestPathIsTheDefaultAndCanBeNarrowed) {
  const TPath widest = TCipher_Rijndael::PathInUse();
  // Which form this processor ran the path tests on, for the report.
  RecordProperty("widest_path", PathName(widest));
  EXPECT_EQ(widest != TPath::Portable, TCipher_Rijndael::HardwareInUse());
  for (TPath p : kPaths) {
    PathGuard guard(p);
    EXPECT_LE(static_cast<int32_t>(TCipher_Rijndael::PathInUse()), static_cast<int32_t>(p));
    EXPECT_GE(TCipher_Rijndael::BuffersInStep(), 1);
  }
  {
    PathGuard guard(TPath::Portable);
    EXPECT_EQ(1, TCipher_Rijndael::BuffersInStep());
  }
  TCipher_Rijndael::SetHardwareAllowed(false);
  EXPECT_EQ(TPath::Portable, TCipher_Rijndael::PathInUse());
  TCipher_Rijndael::SetHardwareAllowed(true);
  EXPECT_EQ(widest, TCipher_Rijndael::PathInUse());
}

// The known vectors and the key-text round trip on each path.
TEST(CipherPathTest, KnownVectorsOnEveryPath) {
  const BlockVector cases[] = {
      {16, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, 14, "7db8ca4ebc1555cd9b4e8c321b572299"},
  };
  for (TPath p : kPaths) {
    if (!PathPresent(p)) continue;
    PathGuard path(p);
    EXPECT_EQ(p, TCipher_Rijndael::PathInUse());
    for (const auto& c : cases) {
      const Bytes key = Sequence(c.keySize);
      TCipher_Rijndael cipher;
      cipher.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
      Bytes block = Sequence(16, 0x00, 0x11);
      cipher.EncryptBlock(block.data());
      EXPECT_EQ(FromHex(c.cipherHex), block) << c.keySize << " " << PathName(p);
      // One block through the chained mode is E(P ^ IV); decrypting it gives P back.
      Bytes plain = Sequence(16, 0x00, 0x11);
      Bytes one = plain;
      for (int i = 0; i < 16; ++i) one[i] ^= cipher.InitVector()[i];
      cipher.EncryptBlock(one.data());
      Bytes chained = plain;
      cipher.ResetChain();
      cipher.EncryptBuffer(chained.data(), chained.data(), 16);
      EXPECT_EQ(one, chained);
      cipher.ResetChain();
      cipher.DecryptBuffer(chained.data(), chained.data(), 16);
      EXPECT_EQ(plain, chained);
    }
    const Bytes page = ToBytes(testutil::RandomBytes(4064, 5));
    const Bytes encrypted = Encrypt("page key text", page);
    EXPECT_EQ(ReferenceChain("page key text", page), encrypted) << PathName(p);
    TCipher_Rijndael back("page key text");
    Bytes decrypted = encrypted;
    back.DecryptBuffer(decrypted.data(), decrypted.data(), static_cast<int32_t>(decrypted.size()));
    EXPECT_EQ(page, decrypted) << PathName(p);
  }
}

// Random keys of every size, random data of many lengths, in place, apart and overlapping, in
// both directions and in pieces: each instruction path gives the bytes and chain states of the
// portable tables.
TEST(CipherPathTest, PathsAgreeOnRandomData) {
  if (!PathPresent(TPath::AesNi)) GTEST_SKIP() << "no AES instructions";
  std::mt19937 rng(2024);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 140; ++n) sizes.push_back(n);
  // Every block count up to three groups of sixteen, whole and with a tail.
  for (size_t blocks = 9; blocks <= 49; ++blocks) {
    sizes.push_back(16 * blocks);
    sizes.push_back(16 * blocks + 1 + rng() % 15);
  }
  for (size_t n : {4063u, 4064u, 4065u, 65504u}) sizes.push_back(n);
  const int shifts[] = {0, -48, -16, -5, 7, 16, 48, 100000};  // 100000: a separate buffer
  for (size_t keySize : {16u, 24u, 32u, 5u}) {
    const Bytes key = RandomKey(rng, keySize);
    for (size_t n : sizes) {
      const Bytes data = RandomKey(rng, n);
      const int shift = shifts[rng() % 8];
      const int32_t cut = static_cast<int32_t>(n == 0 ? 0 : rng() % (n + 1)) & ~15;
      for (bool decrypt : {false, true}) {
        Bytes out[3];
        Bytes chain[3];
        for (TPath p : kPaths) {
          if (!PathPresent(p)) continue;
          PathGuard path(p);
          TCipher_Rijndael c;
          c.Init(key.data(), static_cast<int32_t>(keySize), nullptr);
          const size_t base = 64;
          Bytes room(n + 2 * base + 100000 + 64, 0);
          if (n > 0) std::memcpy(room.data() + base, data.data(), n);
          // Two calls: the second continues the chain the first left.
          const uint8_t* src = room.data() + base;
          uint8_t* dst = room.data() + base + shift;
          for (auto [from, len] :
               {std::pair<int32_t, int32_t>{0, cut}, {cut, static_cast<int32_t>(n) - cut}}) {
            decrypt ? c.DecryptBuffer(src + from, dst + from, len)
                    : c.EncryptBuffer(src + from, dst + from, len);
          }
          const auto i = static_cast<size_t>(p);
          out[i] = Bytes(dst, dst + n);
          chain[i] = Bytes(c.ChainState(), c.ChainState() + 16);
          ASSERT_EQ(out[0], out[i]) << PathName(p) << " key " << keySize << " size " << n
                                    << " shift " << shift << (decrypt ? " decrypt" : " encrypt");
          ASSERT_EQ(chain[0], chain[i]) << PathName(p) << " chain state, size " << n;
        }
      }
    }
  }
}

// Several buffers at once give the bytes and the final chain of the portable tables, one
// buffer after the other, for every lane count up to and around the groups of each path.
TEST(CipherPathTest, EncryptBuffersEqualsOneAfterTheOther) {
  std::mt19937 rng(8);
  std::vector<int32_t> counts;
  for (int32_t n = 1; n <= 17; ++n) counts.push_back(n);
  for (int32_t n : {23, 31, 32, 33, 47}) counts.push_back(n);
  for (TPath p : kPaths) {
    if (!PathPresent(p)) continue;
    for (int32_t size : {4064, 100, 16, 15, 1}) {
      for (int32_t count : counts) {
        std::vector<Bytes> in(static_cast<size_t>(count));
        for (auto& b : in) b = RandomKey(rng, static_cast<size_t>(size));
        std::vector<Bytes> expected = in;
        TCipher_Rijndael one("run key");
        {
          PathGuard tables(TPath::Portable);
          for (auto& b : expected) {
            one.ResetChain();
            one.EncryptBuffer(b.data(), b.data(), size);
          }
        }
        PathGuard path(p);
        TCipher_Rijndael many("run key");
        // Odd lanes in place, even lanes into separate buffers.
        std::vector<Bytes> out = in;
        std::vector<const uint8_t*> src;
        std::vector<uint8_t*> dst;
        for (int32_t i = 0; i < count; ++i) {
          src.push_back(i % 2 ? out[static_cast<size_t>(i)].data()
                              : in[static_cast<size_t>(i)].data());
          dst.push_back(out[static_cast<size_t>(i)].data());
        }
        many.EncryptBuffers(src.data(), dst.data(), count, size);
        ASSERT_EQ(expected, out) << PathName(p) << " size " << size << " count " << count;
        ASSERT_EQ(0, std::memcmp(one.ChainState(), many.ChainState(), 16));
      }
    }
    PathGuard path(p);
    TCipher_Rijndael unkeyed;
    const uint8_t* s[2] = {nullptr, nullptr};
    uint8_t* d[2] = {nullptr, nullptr};
    EXPECT_THROW(unkeyed.EncryptBuffers(s, d, 2, 16), ECipherException);
  }
}

}  // namespace
}  // namespace sfs
