/*
 * Computes message digests and a 16-bit checksum. Calc drives Start, Update and Finish through
 * virtual calls. Update gathers input into 64-byte blocks and passes each full one to HashBlock,
 * and Finish pads the tail and writes the state out as bytes. The 32-byte digest reuses that
 * buffering and padding and replaces only the starting state and the block function. Start must
 * come before each text, because Finish leaves the byte count and state as they ended. Checksum16
 * stands apart, working from tables built at compile time.
 */
#include "crypto/SFSHash.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/LittleEndian.h"

namespace sfs {

namespace {

// Overwrites memory that held key material in a way the optimiser may not drop.
void SecureZero(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

// s must lie in 1..31, since s = 0 would shift a 32-bit value by 32, which is undefined; the shift
// tables here hold 3 to 19. Example: Rotl(0x80000001, 4) = 0x00000018.
constexpr uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

// ---- THash ----

std::string THash::Calc(const std::string& Data) {
  // Sizes are explicit throughout, so zero bytes in Data are hashed like others. The result holds
  // raw digest bytes, not hex, and is a copy that outlives the next Start.
  Start();
  Update(Data.data(), static_cast<int32_t>(Data.size()));
  Finish();
  return std::string(reinterpret_cast<const char*>(Digest()), static_cast<size_t>(DigestSize()));
}

// ---- THash_MD4 ----

THash_MD4::~THash_MD4() {
  // THash_RipeMD256 adds no fields of its own, so this destructor covers its state as well.
  SecureZero(FDigestBytes, sizeof FDigestBytes);
  SecureZero(FState, sizeof FState);
  SecureZero(FBlock, sizeof FBlock);
}

const uint8_t* THash_MD4::SelfTestDigest() const {
  // MD4 of "abc".
  static constexpr uint8_t kDigest[16] = {0xA4, 0x48, 0x01, 0x7A, 0xAF, 0x21, 0xD8, 0x52,
                                          0x5F, 0xC1, 0x0A, 0xE8, 0x7A, 0xA6, 0x72, 0x9D};
  return kDigest;
}

// Needed before the first text too, as a new object's state is all zero. It also clears the digest
// bytes, so a pointer taken from Digest() earlier reads zeros until the next Finish.
void THash_MD4::Start() {
  std::memset(FBlock, 0, sizeof FBlock);
  std::memset(FState, 0, sizeof FState);
  std::memset(FDigestBytes, 0, sizeof FDigestBytes);
  FByteCount = 0;
  FState[0] = 0x67452301;
  FState[1] = 0xEFCDAB89;
  FState[2] = 0x98BADCFE;
  FState[3] = 0x10325476;
}

// Between calls FBlock holds the FByteCount % 64 bytes not yet hashed. Example: 100 bytes hash one
// block and keep 36; 40 more give n = 28, which completes a block, and 12 are kept, matching 140 %
// 64.
void THash_MD4::Update(const void* Data, int32_t Size) {
  if (Data == nullptr || Size <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  // Taken before the count grows, as it must tell how much earlier calls left in FBlock.
  int32_t fill = static_cast<int32_t>(FByteCount & 63);
  FByteCount += Size;
  if (fill > 0) {
    int32_t n = std::min(64 - fill, Size);
    std::memcpy(FBlock + fill, p, static_cast<size_t>(n));
    p += n;
    Size -= n;
    // The input ran out before the block was full, so it waits for more data or for Finish.
    if (fill + n < 64) return;
    HashBlock(FBlock);
  }
  // Whole blocks are hashed straight from the input.
  while (Size >= 64) {
    HashBlock(p);
    p += 64;
    Size -= 64;
  }
  // FBlock has nothing pending here, so the rest starts at offset 0, where the next call's fill
  // expects it.
  if (Size > 0) std::memcpy(FBlock, p, static_cast<size_t>(Size));
}

void THash_MD4::Finish() {
  int32_t fill = static_cast<int32_t>(FByteCount & 63);
  uint64_t bits = static_cast<uint64_t>(FByteCount) * 8u;
  // There is always room for this byte: a full block is hashed at once by Update, so fill is at
  // most 63.
  FBlock[fill++] = 0x80;
  // The last 8 bytes of the final block belong to the bit length. With 55 pending bytes fill is
  // now 56 and one block is enough; with 56 it is 57, so this block is zero-filled and hashed, and
  // the length goes into a second one.
  if (fill > 56) {
    std::memset(FBlock + fill, 0, static_cast<size_t>(64 - fill));
    HashBlock(FBlock);
    fill = 0;
  }
  std::memset(FBlock + fill, 0, static_cast<size_t>(56 - fill));
  PutLE64(FBlock + 56, bits);
  HashBlock(FBlock);
  std::memset(FBlock, 0, sizeof FBlock);
  // Writes the ten state words for either digest; DigestSize() tells how many of the 40 bytes
  // count.
  for (int i = 0; i < 10; ++i) PutLE32(FDigestBytes + 4 * i, FState[i]);
}

void THash_MD4::HashBlock(const uint8_t* Block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetLE32(Block + 4 * i);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];

  // f picks y or z bit by bit according to x1, g takes the majority of the three bits, and h their
  // parity.
  auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
  auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
  auto h = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };

  static constexpr int kS1[4] = {3, 7, 11, 19};
  static constexpr int kS2[4] = {3, 5, 9, 13};
  static constexpr int kS3[4] = {3, 9, 11, 15};
  // Order in which rounds two and three read the message words; round one reads them in sequence.
  static constexpr int kR2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kR3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

  // Each step updates one register and rotates the roles: (a,b,c,d) -> (d,a,b,c).
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + f(b, c, d) + x[i], kS1[i & 3]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + g(b, c, d) + x[kR2[i]] + 0x5A827999u, kS2[i & 3]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = Rotl(a + h(b, c, d) + x[kR3[i]] + 0x6ED9EBA1u, kS3[i & 3]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  // Each round has 16 steps, a multiple of four, so the rotated roles are back in their own
  // variables. Adding to the old state chains this block to those before it.
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  SecureZero(x, sizeof x);
}

// ---- THash_RipeMD256 ----

const uint8_t* THash_RipeMD256::SelfTestDigest() const {
  // RIPEMD-256 of "abc".
  static constexpr uint8_t kDigest[32] = {0xAF, 0xBD, 0x6E, 0x22, 0x8B, 0x9D, 0x8C, 0xBB,
                                          0xCE, 0xF5, 0xCA, 0x2D, 0x03, 0xE6, 0xDB, 0xA1,
                                          0x0A, 0xC0, 0xBC, 0x7D, 0xCB, 0xE4, 0x68, 0x0E,
                                          0x1E, 0x42, 0xD2, 0xE9, 0x75, 0x45, 0x9B, 0x65};
  return kDigest;
}

void THash_RipeMD256::Start() {
  // Must run first: it zeroes the whole of FState and would wipe the four words set below.
  THash_MD4::Start();
  FState[4] = 0x76543210;
  FState[5] = 0xFEDCBA98;
  FState[6] = 0x89ABCDEF;
  FState[7] = 0x01234567;
}

namespace {

// kRL and kRR give the message word for each step of the left and right line, kSL and kSR the
// rotation. Each row of 16 serves one round: round 2, step 3 uses entry 35, so the left line reads
// x[4] and rotates by 7.
constexpr uint8_t kRL[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                             7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                             3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                             1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr uint8_t kRR[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                             7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                             11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                             11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kKL[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr uint32_t kKR[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// The left line calls this with the round number and the right line with 3 - Round, so the two go
// through the functions in opposite order.
constexpr uint32_t RipeF(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

}  // namespace

namespace {

// One round of both lines; the round number is a template argument so that the boolean
// functions and constants are resolved at compile time.
template <int Round>
inline void RipeRound(uint32_t* l, uint32_t* r, const uint32_t* x) {
  for (int k = 0; k < 16; ++k) {
    constexpr int base = Round * 16;
    uint32_t t =
        Rotl(l[0] + RipeF(Round, l[1], l[2], l[3]) + x[kRL[base + k]] + kKL[Round], kSL[base + k]);
    // Shifts the roles as in MD4. After 16 steps they are home again, so l[0] is register A when
    // the exchange below picks l[Round].
    l[0] = l[3];
    l[3] = l[2];
    l[2] = l[1];
    l[1] = t;
    t = Rotl(r[0] + RipeF(3 - Round, r[1], r[2], r[3]) + x[kRR[base + k]] + kKR[Round],
             kSR[base + k]);
    r[0] = r[3];
    r[3] = r[2];
    r[2] = r[1];
    r[1] = t;
  }
  // The two lines exchange one register after each round: A, then B, C, D.
  std::swap(l[Round], r[Round]);
}

}  // namespace

void THash_RipeMD256::HashBlock(const uint8_t* Block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetLE32(Block + 4 * i);
  uint32_t l[4] = {FState[0], FState[1], FState[2], FState[3]};
  uint32_t r[4] = {FState[4], FState[5], FState[6], FState[7]};
  // The rounds must run in this order, as each works on registers the previous one exchanged.
  // Without the exchanges the two lines would never mix.
  RipeRound<0>(l, r, x);
  RipeRound<1>(l, r, x);
  RipeRound<2>(l, r, x);
  RipeRound<3>(l, r, x);
  for (int i = 0; i < 4; ++i) {
    FState[i] += l[i];
    FState[4 + i] += r[i];
  }
  SecureZero(x, sizeof x);
}

// ---- Checksum16 ----

namespace {

// Entry i is the checksum of the single byte i from a zero start. Example: 0x80 is shifted down to
// 1 in seven steps, and the eighth gives 0xA001.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

// Slice k gives the effect of a byte followed by k zero bytes, so that eight bytes fold into the
// checksum with eight independent lookups instead of a chain of eight.
using TCrc16Slices = std::array<std::array<uint16_t, 256>, 8>;
constexpr TCrc16Slices MakeCrc16Slices() {
  TCrc16Slices t{};
  t[0] = MakeCrc16Table();
  // Each slice pushes one more zero byte through the one before, so k must ascend from the
  // finished slice 0. Example: t[1][0x80] = 0xA0 ^ t[0][0x01] = 0xA0 ^ 0xC0C1 = 0xC061.
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i)
      t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr TCrc16Slices kCrc16 = MakeCrc16Slices();

}  // namespace

// With no final XOR, a result passed as Initial of the next call continues the checksum, as if
// both buffers were one.
uint16_t Checksum16(uint16_t Initial, const void* Data, int32_t Size) {
  if (Data == nullptr || Size <= 0) return Initial;
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  uint32_t crc = Initial;
  int32_t left = Size;
  while (left >= 8) {
    // The running value has 16 bits, so it touches only the first two bytes of the group. Byte 0
    // has seven bytes after it and therefore uses slice 7, down to slice 0 for the last.
    const uint32_t a = (crc ^ p[0]) & 0xFF;
    const uint32_t b = ((crc >> 8) ^ p[1]) & 0xFF;
    crc = kCrc16[7][a] ^ kCrc16[6][b] ^ kCrc16[5][p[2]] ^ kCrc16[4][p[3]] ^ kCrc16[3][p[4]] ^
          kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]];
    p += 8;
    left -= 8;
  }
  while (left-- > 0) crc = (crc >> 8) ^ kCrc16[0][(crc ^ *p++) & 0xFF];
  return static_cast<uint16_t>(crc);
}

}  // namespace sfs
