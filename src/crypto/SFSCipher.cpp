#include "crypto/SFSCipher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "base/LittleEndian.h"
#include "crypto/AesHardware.h"

namespace sfs {

namespace {

// Fills memory that held key material. The fill is called through a volatile pointer, so the
// optimiser cannot prove it dead and must keep every pass, yet it runs at memset speed (a
// cipher object is built and wiped for every page).
void FillBytes(void* p, uint8_t value, size_t n) { std::memset(p, value, n); }

void (*volatile gFillBytes)(void*, uint8_t, size_t) = &FillBytes;

void SecureFill(void* p, uint8_t value, size_t n) { gFillBytes(p, value, n); }

std::shared_ptr<THash> NewRipeMD256() { return std::make_shared<THash_RipeMD256>(); }

// ---- Rijndael tables, built at compile time ----

constexpr uint8_t XTime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int s) {
  return static_cast<uint8_t>((x << s) | (x >> (8 - s)));
}

struct Tables {
  uint8_t S[256];
  uint8_t InvS[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

constexpr uint32_t Rotl32(uint32_t x, int s) { return s == 0 ? x : (x << s) | (x >> (32 - s)); }

constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t x = static_cast<uint8_t>(i);
    // Multiplicative inverse as x^254 (0 maps to 0).
    uint8_t inv = 1;
    uint8_t p = x;
    for (int e = 254; e; e >>= 1) {
      if (e & 1) inv = GfMul(inv, p);
      p = GfMul(p, p);
    }
    if (x == 0) inv = 0;
    uint8_t s = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^
                                     Rotl8(inv, 4) ^ 0x63);
    t.S[i] = s;
    t.InvS[s] = x;
  }
  // Words hold a column little-endian: byte r of the word is row r.
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.S[i];
    uint32_t te = static_cast<uint32_t>(GfMul(s, 2)) | (static_cast<uint32_t>(s) << 8) |
                  (static_cast<uint32_t>(s) << 16) | (static_cast<uint32_t>(GfMul(s, 3)) << 24);
    uint8_t v = t.InvS[i];
    uint32_t td = static_cast<uint32_t>(GfMul(v, 14)) | (static_cast<uint32_t>(GfMul(v, 9)) << 8) |
                  (static_cast<uint32_t>(GfMul(v, 13)) << 16) |
                  (static_cast<uint32_t>(GfMul(v, 11)) << 24);
    for (int k = 0; k < 4; ++k) {
      t.Te[k][i] = Rotl32(te, 8 * k);
      t.Td[k][i] = Rotl32(td, 8 * k);
    }
  }
  return t;
}

constexpr Tables kT = MakeTables();

constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

constexpr int kMaxBlockSize = 64;

constexpr int kEncryptKeyWords = 0;   // word offset of the encryption round keys
constexpr int kDecryptKeyWords = 60;  // word offset of the decryption round keys (byte 240)

inline uint32_t SubWord(uint32_t w) {
  return static_cast<uint32_t>(kT.S[w & 0xFF]) |
         (static_cast<uint32_t>(kT.S[(w >> 8) & 0xFF]) << 8) |
         (static_cast<uint32_t>(kT.S[(w >> 16) & 0xFF]) << 16) |
         (static_cast<uint32_t>(kT.S[w >> 24]) << 24);
}

// (a, b, c, d) -> (b, c, d, a) with a in the low byte.
inline uint32_t RotWord(uint32_t w) { return (w >> 8) | (w << 24); }

inline uint32_t InvMixColumn(uint32_t w) {
  return kT.Td[0][kT.S[w & 0xFF]] ^ kT.Td[1][kT.S[(w >> 8) & 0xFF]] ^
         kT.Td[2][kT.S[(w >> 16) & 0xFF]] ^ kT.Td[3][kT.S[w >> 24]];
}

// ---- The block transform on four column words ----

// The 16-byte block as four columns, byte r of a word being row r.
struct State {
  uint32_t c0, c1, c2, c3;
};

inline State LoadState(const uint8_t* b) {
  return {GetLE32(b), GetLE32(b + 4), GetLE32(b + 8), GetLE32(b + 12)};
}

inline void StoreState(uint8_t* b, const State& s) {
  PutLE32(b, s.c0);
  PutLE32(b + 4, s.c1);
  PutLE32(b + 8, s.c2);
  PutLE32(b + 12, s.c3);
}

inline State Xor(const State& a, const State& b) {
  return {a.c0 ^ b.c0, a.c1 ^ b.c1, a.c2 ^ b.c2, a.c3 ^ b.c3};
}

inline uint32_t B0(uint32_t w) { return w & 0xFF; }
inline uint32_t B1(uint32_t w) { return (w >> 8) & 0xFF; }
inline uint32_t B2(uint32_t w) { return (w >> 16) & 0xFF; }
inline uint32_t B3(uint32_t w) { return w >> 24; }

// One inner round (SubBytes, ShiftRows, MixColumns, AddRoundKey): row r of the output column c
// comes from input column c + r.
inline State EncryptRound(const State& s, const uint32_t* rk) {
  const auto& t = kT.Te;
  return {(t[0][B0(s.c0)] ^ t[1][B1(s.c1)]) ^ (t[2][B2(s.c2)] ^ t[3][B3(s.c3)]) ^ rk[0],
          (t[0][B0(s.c1)] ^ t[1][B1(s.c2)]) ^ (t[2][B2(s.c3)] ^ t[3][B3(s.c0)]) ^ rk[1],
          (t[0][B0(s.c2)] ^ t[1][B1(s.c3)]) ^ (t[2][B2(s.c0)] ^ t[3][B3(s.c1)]) ^ rk[2],
          (t[0][B0(s.c3)] ^ t[1][B1(s.c0)]) ^ (t[2][B2(s.c1)] ^ t[3][B3(s.c2)]) ^ rk[3]};
}

// The final round has no MixColumns. Each table word holds the plain S-box value in two of its
// bytes (Te[k] at rows k + 1 and k + 2, mod 4), so masking picks it out in place without shifts.
inline uint32_t EncryptLastColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const auto& t = kT.Te;
  return (t[2][B0(a)] & 0x000000FFu) ^ (t[3][B1(b)] & 0x0000FF00u) ^ (t[0][B2(c)] & 0x00FF0000u) ^
         (t[1][B3(d)] & 0xFF000000u);
}

// The equivalent inverse cipher's round: row r of the output column c comes from column c - r.
inline State DecryptRound(const State& s, const uint32_t* rk) {
  const auto& t = kT.Td;
  return {(t[0][B0(s.c0)] ^ t[1][B1(s.c3)]) ^ (t[2][B2(s.c2)] ^ t[3][B3(s.c1)]) ^ rk[0],
          (t[0][B0(s.c1)] ^ t[1][B1(s.c0)]) ^ (t[2][B2(s.c3)] ^ t[3][B3(s.c2)]) ^ rk[1],
          (t[0][B0(s.c2)] ^ t[1][B1(s.c1)]) ^ (t[2][B2(s.c0)] ^ t[3][B3(s.c3)]) ^ rk[2],
          (t[0][B0(s.c3)] ^ t[1][B1(s.c2)]) ^ (t[2][B2(s.c1)] ^ t[3][B3(s.c0)]) ^ rk[3]};
}

inline uint32_t DecryptLastColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint8_t* i = kT.InvS;
  return static_cast<uint32_t>(i[B0(a)]) | (static_cast<uint32_t>(i[B1(b)]) << 8) |
         (static_cast<uint32_t>(i[B2(c)]) << 16) | (static_cast<uint32_t>(i[B3(d)]) << 24);
}

inline State AddRoundKey(const State& s, const uint32_t* rk) {
  return {s.c0 ^ rk[0], s.c1 ^ rk[1], s.c2 ^ rk[2], s.c3 ^ rk[3]};
}

inline State EncryptLastRound(const State& s, const uint32_t* rk) {
  return {EncryptLastColumn(s.c0, s.c1, s.c2, s.c3) ^ rk[0],
          EncryptLastColumn(s.c1, s.c2, s.c3, s.c0) ^ rk[1],
          EncryptLastColumn(s.c2, s.c3, s.c0, s.c1) ^ rk[2],
          EncryptLastColumn(s.c3, s.c0, s.c1, s.c2) ^ rk[3]};
}

inline State DecryptLastRound(const State& s, const uint32_t* rk) {
  return {DecryptLastColumn(s.c0, s.c3, s.c2, s.c1) ^ rk[0],
          DecryptLastColumn(s.c1, s.c0, s.c3, s.c2) ^ rk[1],
          DecryptLastColumn(s.c2, s.c1, s.c0, s.c3) ^ rk[2],
          DecryptLastColumn(s.c3, s.c2, s.c1, s.c0) ^ rk[3]};
}

// The whole transform for a fixed round count, so that the rounds become straight code with
// the state in registers.
template <int Rounds>
inline State EncryptState(State s, const uint32_t* rk) {
  s = AddRoundKey(s, rk);
  for (int r = 1; r < Rounds; ++r) s = EncryptRound(s, rk + 4 * r);
  return EncryptLastRound(s, rk + 4 * Rounds);
}

template <int Rounds>
inline State DecryptState(State s, const uint32_t* rk) {
  s = AddRoundKey(s, rk);
  for (int r = 1; r < Rounds; ++r) s = DecryptRound(s, rk + 4 * r);
  return DecryptLastRound(s, rk + 4 * Rounds);
}

// Two independent blocks round by round, so that one block's table loads overlap the other's.
template <int Rounds>
inline void DecryptState2(State& a, State& b, const uint32_t* rk) {
  a = AddRoundKey(a, rk);
  b = AddRoundKey(b, rk);
  for (int r = 1; r < Rounds; ++r) {
    a = DecryptRound(a, rk + 4 * r);
    b = DecryptRound(b, rk + 4 * r);
  }
  a = DecryptLastRound(a, rk + 4 * Rounds);
  b = DecryptLastRound(b, rk + 4 * Rounds);
}

// The chained mode over whole blocks with the feedback F in registers: C = E(P ^ F), then
// F ^= C. Every block depends on the one before, so blocks go one at a time.
template <int Rounds>
void EncryptChain(const uint32_t* rk, uint8_t* chain, const uint8_t* src, uint8_t* dst,
                  int32_t count) {
  State f = LoadState(chain);
  for (; count > 0; --count) {
    const State c = EncryptState<Rounds>(Xor(LoadState(src), f), rk);
    f = Xor(f, c);
    StoreState(dst, c);
    src += 16;
    dst += 16;
  }
  StoreState(chain, f);
}

// P = D(C) ^ F, then F ^= C. The block decryptions do not depend on each other, so two run
// interleaved. Reading two blocks before writing them is only done when writing the first
// cannot change the second (the same buffer, or buffers apart).
template <int Rounds>
void DecryptChain(const uint32_t* rk, uint8_t* chain, const uint8_t* src, uint8_t* dst,
                  int32_t count) {
  State f = LoadState(chain);
  const uintptr_t s = reinterpret_cast<uintptr_t>(src);
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t n = static_cast<uintptr_t>(count) * 16;
  if (s == d || d + n <= s || s + n <= d) {
    for (; count >= 2; count -= 2) {
      const State c0 = LoadState(src);
      const State c1 = LoadState(src + 16);
      State p0 = c0;
      State p1 = c1;
      DecryptState2<Rounds>(p0, p1, rk);
      const State f1 = Xor(f, c0);
      StoreState(dst, Xor(p0, f));
      StoreState(dst + 16, Xor(p1, f1));
      f = Xor(f1, c1);
      src += 32;
      dst += 32;
    }
  }
  for (; count > 0; --count) {
    const State c = LoadState(src);
    const State p = DecryptState<Rounds>(c, rk);
    StoreState(dst, Xor(p, f));
    f = Xor(f, c);
    src += 16;
    dst += 16;
  }
  StoreState(chain, f);
}

}  // namespace

// ---- TCipher ----

TCipher::TCipher(int32_t BlockSize, int32_t MaxKeySize, int32_t ScheduleSize)
    : FHashKind(&NewRipeMD256),
      FMaxKeySize(MaxKeySize),
      FBlockSize(BlockSize),
      FScheduleSize(ScheduleSize),
      FScratch(static_cast<size_t>(BlockSize)),
      FInitVector(static_cast<size_t>(BlockSize)),
      FChainState(static_cast<size_t>(BlockSize)),
      FSchedule(static_cast<size_t>((ScheduleSize + 3) / 4)) {
  // The buffer operations keep one block on the stack.
  if (BlockSize < 0 || BlockSize > kMaxBlockSize) {
    throw ECipherException(
        "TCipher.Create - unsupported block size " + std::to_string(BlockSize) + ".", 0);
  }
  TCipher::Wipe();
}

TCipher::~TCipher() {
  TCipher::Wipe();
  FHashObject.reset();
}

void TCipher::SetStateFlag(uint32_t Bit, bool On) {
  if (On) {
    FStateFlags |= Bit;
  } else {
    FStateFlags &= ~Bit;
  }
}

void TCipher::GetSizes(int32_t& BlockSize, int32_t& MaxKeySize, int32_t& ScheduleSize) const {
  BlockSize = 0;
  MaxKeySize = 0;
  ScheduleSize = 0;
}

void TCipher::FinishInit(const void* Vector) {
  if (Vector != nullptr) {
    std::memcpy(FInitVector.data(), Vector, FInitVector.size());
  } else {
    EncryptBlock(FInitVector.data());
  }
  FChainState = FInitVector;
  SetStateFlag(kInitialized, true);
}

void TCipher::ResetChain() {
  if (FChainState != FInitVector) {
    // The old feedback goes to the scratch block rather than lingering next to the vector.
    std::copy(FChainState.begin(), FChainState.end(), FScratch.begin());
    std::copy(FInitVector.begin(), FInitVector.end(), FChainState.begin());
  }
}

void TCipher::Wipe() {
  SetStateFlag(kKeyFromText | kInitialized, false);
  const size_t scheduleBytes = FSchedule.size() * sizeof(uint32_t);
  for (uint8_t fill : {uint8_t{0xAA}, uint8_t{0x55}}) {
    SecureFill(FInitVector.data(), fill, FInitVector.size());
    SecureFill(FChainState.data(), fill, FChainState.size());
    SecureFill(FScratch.data(), fill, FScratch.size());
    SecureFill(FSchedule.data(), fill, scheduleBytes);
  }
  SecureFill(FInitVector.data(), 0xFF, FInitVector.size());
  SecureFill(FChainState.data(), 0xFF, FChainState.size());
  SecureFill(FScratch.data(), 0x00, FScratch.size());
  SecureFill(FSchedule.data(), 0x00, scheduleBytes);
}

void TCipher::StartInit(int32_t& Size) {
  SetStateFlag(kInitialized, false);
  Wipe();
  if (Size < 0) Size = 0;
  if (Size > FMaxKeySize) Size = FMaxKeySize;
}

THash* TCipher::HashObject() {
  if (!FHashObject) FHashObject = FHashKind();
  return FHashObject.get();
}

void TCipher::InitKey(const std::string& Key, const void* Vector) {
  THash* hash = HashObject();
  hash->Start();
  hash->Update(Key.data(), static_cast<int32_t>(Key.size()));
  hash->Finish();
  int32_t n = std::min(hash->DigestSize(), FMaxKeySize);
  Init(hash->Digest(), n, Vector);
  // The digest is the key; encipher it so that the hash object no longer holds it.
  EncryptBuffer(hash->Digest(), hash->Digest(), hash->DigestSize());
  ResetChain();
  SetStateFlag(kKeyFromText, true);
}

void TCipher::CheckInitialized() const {
  if (!Initialized()) {
    throw ECipherException(
        std::string(ClassName()) + " is not initialized call Init() or InitKey() before.",
        ECipherException::kNotInitialized);
  }
}

void TCipher::EncryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  if (Size <= 0 || FBlockSize <= 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(Source);
  uint8_t* dst = static_cast<uint8_t*>(Dest);
  const int32_t blocks = Size / FBlockSize;
  if (blocks > 0) EncryptChainBlocks(src, dst, blocks);
  const int32_t done = blocks * FBlockSize;
  if (Size > done) EncryptTail(src + done, dst + done, Size - done);
}

void TCipher::DecryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  if (Size <= 0 || FBlockSize <= 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(Source);
  uint8_t* dst = static_cast<uint8_t*>(Dest);
  const int32_t blocks = Size / FBlockSize;
  if (blocks > 0) DecryptChainBlocks(src, dst, blocks);
  const int32_t done = blocks * FBlockSize;
  // The tail is a keystream XOR in both directions.
  if (Size > done) EncryptTail(src + done, dst + done, Size - done);
}

void TCipher::EncryptBuffers(const uint8_t* const* Source, uint8_t* const* Dest, int32_t Count,
                             int32_t Size) {
  for (int32_t i = 0; i < Count; ++i) {
    ResetChain();
    EncryptBuffer(Source[i], Dest[i], Size);
  }
}

void TCipher::EncryptChainBlocks(const uint8_t* src, uint8_t* dst, int32_t count) {
  const int32_t bs = FBlockSize;
  uint8_t* f = FChainState.data();
  std::array<uint8_t, kMaxBlockSize> block;
  for (; count > 0; --count) {
    for (int32_t i = 0; i < bs; ++i) block[i] = src[i] ^ f[i];
    EncryptBlock(block.data());
    // The feedback is the ciphertext XOR the previous feedback.
    for (int32_t i = 0; i < bs; ++i) {
      f[i] ^= block[i];
      dst[i] = block[i];
    }
    src += bs;
    dst += bs;
  }
  SecureFill(block.data(), 0, block.size());
}

void TCipher::DecryptChainBlocks(const uint8_t* src, uint8_t* dst, int32_t count) {
  const int32_t bs = FBlockSize;
  uint8_t* f = FChainState.data();
  std::array<uint8_t, kMaxBlockSize> block;
  std::array<uint8_t, kMaxBlockSize> next;
  for (; count > 0; --count) {
    for (int32_t i = 0; i < bs; ++i) {
      block[i] = src[i];
      next[i] = src[i] ^ f[i];  // the next feedback, C ^ F
    }
    DecryptBlock(block.data());
    for (int32_t i = 0; i < bs; ++i) {
      dst[i] = block[i] ^ f[i];
      f[i] = next[i];
    }
    src += bs;
    dst += bs;
  }
  SecureFill(block.data(), 0, block.size());
  SecureFill(next.data(), 0, next.size());
}

void TCipher::EncryptTail(const uint8_t* src, uint8_t* dst, int32_t size) {
  // A partial block is enciphered with a keystream block, the same way in both directions.
  uint8_t* f = FChainState.data();
  uint8_t* k = FScratch.data();
  std::memcpy(k, f, static_cast<size_t>(FBlockSize));
  EncryptBlock(k);
  for (int32_t i = 0; i < size; ++i) dst[i] = src[i] ^ k[i];
  for (int32_t i = 0; i < FBlockSize; ++i) f[i] ^= k[i];
}

// ---- TCipher_Rijndael ----

namespace {
std::atomic<int32_t> gWidestPath{static_cast<int32_t>(TCipher_Rijndael::TPath::Vaes)};
}

void TCipher_Rijndael::SetWidestPath(TPath Widest) { gWidestPath = static_cast<int32_t>(Widest); }

void TCipher_Rijndael::SetHardwareAllowed(bool Allowed) {
  SetWidestPath(Allowed ? TPath::Vaes : TPath::Portable);
}

TCipher_Rijndael::TPath TCipher_Rijndael::PathInUse() {
  const int32_t widest = gWidestPath;
  if (widest >= static_cast<int32_t>(TPath::Vaes) && aeshw::WideAvailable()) return TPath::Vaes;
  if (widest >= static_cast<int32_t>(TPath::AesNi) && aeshw::Available()) return TPath::AesNi;
  return TPath::Portable;
}

bool TCipher_Rijndael::HardwareInUse() { return PathInUse() != TPath::Portable; }

int32_t TCipher_Rijndael::BuffersInStep() {
  switch (PathInUse()) {
    case TPath::Vaes:
      return aeshw::kMaxWideLanes;
    case TPath::AesNi:
      return aeshw::kMaxLanes;
    default:
      return 1;
  }
}

TCipher_Rijndael::TCipher_Rijndael(const std::string& Password) : TCipher(16, 32, 480) {
  if (!Password.empty()) InitKey(Password, nullptr);
}

TCipher_Rijndael::~TCipher_Rijndael() = default;

void TCipher_Rijndael::GetSizes(int32_t& BlockSize, int32_t& MaxKeySize,
                                int32_t& ScheduleSize) const {
  BlockSize = 16;
  MaxKeySize = 32;
  ScheduleSize = 480;
}

const uint8_t* TCipher_Rijndael::SelfTestVector() const {
  // The block 00 11 22 ... FF enciphered by Init with the 32-byte key 00 01 ... 1F.
  static constexpr uint8_t kVector[16] = {0x7D, 0xB8, 0xCA, 0x4E, 0xBC, 0x15, 0x55, 0xCD,
                                          0x9B, 0x4E, 0x8C, 0x32, 0x1B, 0x57, 0x22, 0x99};
  return kVector;
}

void TCipher_Rijndael::Init(const void* Key, int32_t Size, const void* Vector) {
  StartInit(Size);
  FRoundCount = Size <= 16 ? 10 : (Size <= 24 ? 12 : 14);
  const int nk = FRoundCount - 6;
  const int total = 4 * (FRoundCount + 1);

  uint8_t keyArea[32] = {};
  if (Key != nullptr && Size > 0) std::memcpy(keyArea, Key, static_cast<size_t>(Size));
  uint32_t w[8];
  for (int i = 0; i < nk; ++i) w[i] = GetLE32(keyArea + 4 * i);

  uint32_t* ek = FSchedule.data() + kEncryptKeyWords;
  int produced = 0;
  for (int i = 0; i < nk && produced < total; ++i) ek[produced++] = w[i];
  for (int update = 0; produced < total; ++update) {
    w[0] ^= SubWord(RotWord(w[nk - 1])) ^ kRcon[update];
    for (int i = 1; i < nk; ++i) w[i] ^= w[i - 1];
    if (nk == 8) {
      // This cipher's 256-bit expansion: a second pass over the upper half after SubWord.
      w[4] ^= SubWord(w[3]);
      for (int i = 5; i < 8; ++i) w[i] ^= w[i - 1];
    }
    for (int i = 0; i < nk && produced < total; ++i) ek[produced++] = w[i];
  }

  // Decryption keys for the equivalent inverse cipher: rounds in reverse, the inner ones passed
  // through InvMixColumns.
  uint32_t* dk = FSchedule.data() + kDecryptKeyWords;
  const int nr = FRoundCount;
  for (int c = 0; c < 4; ++c) {
    dk[c] = ek[4 * nr + c];
    dk[4 * nr + c] = ek[c];
  }
  for (int r = 1; r < nr; ++r) {
    for (int c = 0; c < 4; ++c) dk[4 * r + c] = InvMixColumn(ek[4 * (nr - r) + c]);
  }

  SecureFill(keyArea, 0, sizeof keyArea);
  SecureFill(w, 0, sizeof w);
  FinishInit(Vector);
}

void TCipher_Rijndael::EncryptBlock(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  const uint32_t* rk = FSchedule.data() + kEncryptKeyWords;
  if (HardwareInUse()) return aeshw::EncryptBlock(rk, FRoundCount, b);
  State s = LoadState(b);
  switch (FRoundCount) {
    case 10:
      s = EncryptState<10>(s, rk);
      break;
    case 12:
      s = EncryptState<12>(s, rk);
      break;
    default:
      s = EncryptState<14>(s, rk);
      break;
  }
  StoreState(b, s);
}

void TCipher_Rijndael::DecryptBlock(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  const uint32_t* rk = FSchedule.data() + kDecryptKeyWords;
  State s = LoadState(b);
  switch (FRoundCount) {
    case 10:
      s = DecryptState<10>(s, rk);
      break;
    case 12:
      s = DecryptState<12>(s, rk);
      break;
    default:
      s = DecryptState<14>(s, rk);
      break;
  }
  StoreState(b, s);
}

void TCipher_Rijndael::EncryptChainBlocks(const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  const uint32_t* rk = FSchedule.data() + kEncryptKeyWords;
  uint8_t* f = FChainState.data();
  if (HardwareInUse()) return aeshw::EncryptChain(rk, FRoundCount, f, Source, Dest, Count);
  switch (FRoundCount) {
    case 10:
      EncryptChain<10>(rk, f, Source, Dest, Count);
      break;
    case 12:
      EncryptChain<12>(rk, f, Source, Dest, Count);
      break;
    default:
      EncryptChain<14>(rk, f, Source, Dest, Count);
      break;
  }
}

void TCipher_Rijndael::DecryptChainBlocks(const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  const uint32_t* rk = FSchedule.data() + kDecryptKeyWords;
  uint8_t* f = FChainState.data();
  switch (PathInUse()) {
    case TPath::Vaes:
      return aeshw::DecryptChainWide(rk, FRoundCount, f, Source, Dest, Count);
    case TPath::AesNi:
      return aeshw::DecryptChain(rk, FRoundCount, f, Source, Dest, Count);
    default:
      break;
  }
  switch (FRoundCount) {
    case 10:
      DecryptChain<10>(rk, f, Source, Dest, Count);
      break;
    case 12:
      DecryptChain<12>(rk, f, Source, Dest, Count);
      break;
    default:
      DecryptChain<14>(rk, f, Source, Dest, Count);
      break;
  }
}

void TCipher_Rijndael::EncryptBuffers(const uint8_t* const* Source, uint8_t* const* Dest,
                                      int32_t Count, int32_t Size) {
  CheckInitialized();
  const TPath path = PathInUse();
  if (path == TPath::Portable || Count < 2 || Size < 16)
    return TCipher::EncryptBuffers(Source, Dest, Count, Size);
  // One chain cannot fill the pipeline (each block waits for the one before); several
  // independent buffers can, lane by lane in step.
  const bool wide = path == TPath::Vaes;
  const int32_t step = BuffersInStep();
  const int32_t blocks = Size / 16;
  const int32_t done = blocks * 16;
  const uint32_t* rk = FSchedule.data() + kEncryptKeyWords;
  static_assert(aeshw::kMaxWideLanes >= aeshw::kMaxLanes);
  uint8_t chains[16 * aeshw::kMaxWideLanes];
  for (int32_t first = 0; first < Count; first += step) {
    const int32_t lanes = std::min(Count - first, step);
    for (int32_t i = 0; i < lanes; ++i) std::memcpy(chains + 16 * i, FInitVector.data(), 16);
    if (wide) {
      aeshw::EncryptChainsWide(rk, FRoundCount, chains, Source + first, Dest + first, lanes,
                               blocks);
    } else {
      aeshw::EncryptChains(rk, FRoundCount, chains, Source + first, Dest + first, lanes, blocks);
    }
    for (int32_t i = 0; i < lanes; ++i) {
      std::memcpy(FChainState.data(), chains + 16 * i, 16);
      if (Size > done) EncryptTail(Source[first + i] + done, Dest[first + i] + done, Size - done);
    }
  }
  SecureFill(chains, 0, sizeof chains);
}

}  // namespace sfs
