/*
 * Tests a Rijndael cipher from the inside out: key setup and single blocks against fixed vectors,
 * then the chained buffer mode against a version built here from single blocks, then the unkeyed
 * and wiped states. Encrypt() and Decrypt() key a new object for each call, so their output starts
 * from the key's own initial vector and serves as the yardstick for tests that keep one object
 * alive. Such an object carries its chain from one call to the next, so ResetChain() has to
 * precede a buffer that is meant to stand alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SFSCipher/SFSCipher.h"
#include "SFSCipher/SFSHash.h"
#include "common/TestUtil.h"

namespace sfs {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits at a time and drops a lone digit at the end; std::stoul throws when a pair does
// not start with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes r;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Stepping back one before the loop adds two moves the scan on by a single character: "0A 1B"
    // is visited at 0, 2 and 3.
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    r.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return r;
}

// The cast wraps values modulo 256, so Sequence(4, 250, 3) gives 250, 253, 0, 3.
Bytes Sequence(size_t n, uint8_t start = 0, uint8_t step = 1) {
  Bytes r;
  r.reserve(n);
  for (size_t i = 0; i < n; ++i) r.push_back(static_cast<uint8_t>(start + i * step));
  return r;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The data comes in by value, so working in place changes only this copy and callers can still
// compare against their plaintext.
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
  // Key length in bytes; it also decides the expected round count, from 10 for 16 bytes to 14 for
  // 32.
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
  // Sixteen bytes from 00 in steps of 11 hex: 00 11 22 and so on up to FF.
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
    // Decrypts the block just produced, so a fault in the inverse transform shows even where the
    // ciphertext is right.
    cipher.DecryptBlock(block.data());
    EXPECT_EQ(plain, block) << "key size " << c.keySize;
  }
}

// Pins the deviation from the standard: the first value is the AES-256 ciphertext for this key and
// plaintext, which must not come out, while the class's own self-test vector must. Switching to
// the standard expansion would make existing ciphertext under 32-byte keys unreadable.
TEST(RijndaelTest, ThirtyTwoByteKeyIsNotFipsAes256) {
  const Bytes key = Sequence(32);
  TCipher_Rijndael cipher;
  cipher.Init(key.data(), 32, nullptr);
  Bytes block = Sequence(16, 0x00, 0x11);
  cipher.EncryptBlock(block.data());
  EXPECT_NE(FromHex("8ea2b7ca516745bfeafc49904b496089"), block);
  EXPECT_EQ(0, std::memcmp(cipher.SelfTestVector(), block.data(), 16));
}

// With a null vector, Init derives one by encrypting sixteen FF bytes under the new key. The chain
// state starts as a copy of it, which is why equal keys give equal ciphertext.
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
  // Sizes round up to 16, 24 or 32, so the cases sit on both sides of each step: 16 stays at 10
  // rounds and 17 moves to 12. A negative size counts as an empty key.
  const KeySizeCase cases[] = {{0, 16, 10},  {5, 16, 10},  {16, 16, 10}, {17, 24, 12},
                               {20, 24, 12}, {24, 24, 12}, {25, 32, 14}, {32, 32, 14},
                               {40, 32, 14}, {-4, 16, 10}};
  const Bytes plain = Sequence(16, 0x00, 0x11);
  for (const auto& c : cases) {
    // All 40 bytes are non-zero (1, 6, 11 up to 196), so a key byte read beyond the given size
    // would differ from the zero padding and change the ciphertext.
    Bytes key = Sequence(40, 1, 5);
    TCipher_Rijndael given;
    given.Init(key.data(), c.given, nullptr);
    EXPECT_EQ(c.rounds, given.RoundCount()) << c.given;

    Bytes padded(static_cast<size_t>(c.effective), 0);
    // For a given size of 5 this copies 5 bytes and leaves 11 zeros; for 40 it copies 32, and for
    // -4 none.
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
  // The texts cover a plain word, a zero byte in the middle, and 33 bytes, one more than the
  // longest key, which would be cut if the text were used without hashing.
  for (const std::string& text :
       {std::string("secret"), std::string("a\0b", 3), std::string(33, '\x01')}) {
    THash_RipeMD256 h;
    const std::string digest = h.Calc(text);
    TCipher_Rijndael fromText(text);
    EXPECT_EQ(TCipher::kKeyFromText | TCipher::kInitialized, fromText.StateFlags());
    TCipher_Rijndael fromKey;
    fromKey.Init(digest.data(), 32, nullptr);
    EXPECT_EQ(14, fromText.RoundCount());
    // A hundred bytes are six whole blocks and a tail of four, so both branches of the chained
    // mode run.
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

// ---- Chained mode ----

// The chained mode written out with single block encryptions of a cipher under the same key.
Bytes ReferenceChain(const std::string& keyText, const Bytes& plain) {
  // The initial vector depends on the key alone, so this second object starts from the same vector
  // as the cipher under test. EncryptBlock is used for the rest, and the chain value is kept here
  // in f.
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
      // The ciphertext is XORed into the chain value instead of replacing it as in CBC. After two
      // blocks f is the initial vector ^ c0 ^ c1, so each block depends on all the ciphertext
      // before it.
      f[i] ^= b[i];
    }
  }
  // A tail shorter than a block is XORed with the encrypted chain value, which keeps the output as
  // long as the input. With 17 bytes, the last one uses k[0].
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
  // The sizes lie around the block boundaries: below 16 only the tail branch runs, at 16 and 32
  // only whole blocks, and 4064 is 254 blocks with no tail.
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

// The split falls on a block boundary. Cutting elsewhere would turn the end of the first part into
// a tail and give other bytes than the single call.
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
  // The chain must not move either, or a later real buffer would come out differently.
  EXPECT_EQ(0, std::memcmp(c.ChainState(), c.InitVector(), 16));
}

// One keyed object reused with ResetChain gives, for every buffer, exactly what a fresh object
// keyed from the same text gives.
TEST(ChainedModeTest, ResetChainReuseEqualsFreshCipher) {
  // A 33-byte key text ending in a zero byte, which has to reach the hash with its full length.
  const std::string key = std::string("0123456789abcdef0123456789abcdef") + '\0';
  TCipher_Rijndael enc(key), dec(key);
  // Short and long buffers alternate, so anything left over from a longer one would show in the
  // next.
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

// An empty text is not hashed into a key; the object stays as unkeyed as a default-constructed
// one.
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
  // Wiped vectors are filled with FF, but the scratch block and the key schedule with zeros.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(0xFF, c.InitVector()[i]);
    EXPECT_EQ(0xFF, c.ChainState()[i]);
    EXPECT_EQ(0x00, c.Scratch()[i]);
  }
  for (int i = 0; i < c.ScheduleSize(); ++i) ASSERT_EQ(0x00, c.Schedule()[i]) << i;
  ExpectNotInitialized(c);

  // Keying again starts afresh.
  c.InitKey("secret");
  // The match with a fresh cipher shows that nothing of the 40 bytes processed before the wipe
  // remains in the chain.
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

TEST(CipherStateTest, ProcessBufferEncryptsAndDecrypts) {
  TCipher_Rijndael c("chunk");
  const Bytes plain = Sequence(50, 1, 1);
  Bytes out(50);
  c.ProcessBuffer(1, plain.data(), out.data(), 50);
  EXPECT_EQ(Encrypt("chunk", plain), out);
  // Encrypting has advanced the chain, so without this reset the decryption would start from the
  // wrong value.
  c.ResetChain();
  c.ProcessBuffer(2, out.data(), out.data(), 50);
  EXPECT_EQ(plain, out);
}

}  // namespace
}  // namespace sfs
