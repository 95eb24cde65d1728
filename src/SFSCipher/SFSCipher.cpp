/*
 * Implements a chained block cipher base and a Rijndael cipher on top of it, with lookup tables
 * computed at compile time. Keying runs in a fixed order: StartInit wipes the old state and clamps
 * the key size, the derived Init fills the round-key schedule, and FinishInit sets the start
 * vector and marks the object ready. InitKey reaches the same path through a hash of a text key.
 * The buffer operations then feed blocks through the derived block functions and carry the
 * feedback in the object from call to call, so both sides must start from the same chain state and
 * cut the data alike.
 */
#include "SFSCipher/SFSCipher.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "rtl/LittleEndian.h"

namespace sfs {

namespace {

// Fills memory that held key material; volatile so that the optimiser keeps every pass.
void SecureFill(void* p, uint8_t value, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = value;
}

std::shared_ptr<THash> NewRipeMD256() { return std::make_shared<THash_RipeMD256>(); }

// ---- Rijndael tables, built at compile time ----

constexpr uint8_t XTime(uint8_t x) {
  // Multiplies by x in GF(2^8): the cast drops the bit shifted out, and 0x1B folds it back in.
  // 0x57 gives 0xAE, and 0xAE gives 0x5C ^ 0x1B = 0x47.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication with XOR as the addition: 3 times 7 is 3 ^ 6 ^ 12 = 9.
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

// Te joins the S-box with MixColumns and Td joins InvS with InvMixColumns. The first index is the
// row a byte comes from, the second its value.
struct Tables {
  uint8_t S[256];
  uint8_t InvS[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

// The zero case is needed because MakeTables rotates by 0 for k = 0, and a shift by 32 is
// undefined, which a constant expression rejects.
constexpr uint32_t Rotl32(uint32_t x, int s) { return s == 0 ? x : (x << s) | (x >> (32 - s)); }

constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t x = static_cast<uint8_t>(i);
    // Multiplicative inverse as x^254 (0 maps to 0).
    uint8_t inv = 1;
    uint8_t p = x;
    // Square and multiply over the bits of 254 (11111110): the lowest bit is clear, so the first
    // pass only squares p.
    for (int e = 254; e; e >>= 1) {
      if (e & 1) inv = GfMul(inv, p);
      p = GfMul(p, p);
    }
    if (x == 0) inv = 0;
    // The affine step of the S-box. For i = 1 the inverse is 1, so s = 0x1F ^ 0x63 = 0x7C; for i =
    // 0 it is 0x63.
    uint8_t s = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^
                                     Rotl8(inv, 4) ^ 0x63);
    t.S[i] = s;
    t.InvS[s] = x;
  }
  // Words hold a column little-endian: byte r of the word is row r.
  for (int i = 0; i < 256; ++i) {
    // This needs a loop of its own, since InvS is filled in the order of the S values and is
    // complete only after the first loop ends.
    uint8_t s = t.S[i];
    uint32_t te = static_cast<uint32_t>(GfMul(s, 2)) | (static_cast<uint32_t>(s) << 8) |
                  (static_cast<uint32_t>(s) << 16) | (static_cast<uint32_t>(GfMul(s, 3)) << 24);
    uint8_t v = t.InvS[i];
    uint32_t td = static_cast<uint32_t>(GfMul(v, 14)) | (static_cast<uint32_t>(GfMul(v, 9)) << 8) |
                  (static_cast<uint32_t>(GfMul(v, 13)) << 16) |
                  (static_cast<uint32_t>(GfMul(v, 11)) << 24);
    for (int k = 0; k < 4; ++k) {
      // Rotating moves the column to the row k it serves: Te[0][0] is 0xA56363C6 and Te[1][0] is
      // 0x6363C6A5.
      t.Te[k][i] = Rotl32(te, 8 * k);
      t.Td[k][i] = Rotl32(td, 8 * k);
    }
  }
  return t;
}

constexpr Tables kT = MakeTables();

// Each constant is XTime of the one before. Ten are enough: a 4-word key needs 40 more words at 4
// per update, and longer keys need fewer updates.
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

constexpr int kMaxBlockSize = 64;

constexpr int kEncryptKeyWords = 0;   // word offset of the encryption round keys
// Sixty words are the most one direction needs, 4 * (14 + 1). Shorter keys leave the end of each
// half unused, but the offset stays the same.
constexpr int kDecryptKeyWords = 60;  // word offset of the decryption round keys (byte 240)

inline uint32_t SubWord(uint32_t w) {
  return static_cast<uint32_t>(kT.S[w & 0xFF]) |
         (static_cast<uint32_t>(kT.S[(w >> 8) & 0xFF]) << 8) |
         (static_cast<uint32_t>(kT.S[(w >> 16) & 0xFF]) << 16) |
         (static_cast<uint32_t>(kT.S[w >> 24]) << 24);
}

// (a, b, c, d) -> (b, c, d, a) with a in the low byte.
inline uint32_t RotWord(uint32_t w) { return (w >> 8) | (w << 24); }

// Td undoes the S-box before mixing, so passing each byte through S first cancels that and leaves
// InvMixColumns alone.
inline uint32_t InvMixColumn(uint32_t w) {
  return kT.Td[0][kT.S[w & 0xFF]] ^ kT.Td[1][kT.S[(w >> 8) & 0xFF]] ^
         kT.Td[2][kT.S[(w >> 16) & 0xFF]] ^ kT.Td[3][kT.S[w >> 24]];
}

}  // namespace

// ---- TCipher ----

TCipher::TCipher(int32_t BlockSize, int32_t MaxKeySize, int32_t ScheduleSize,
                 std::shared_ptr<TProtection> Protection)
    : TProtection(std::move(Protection)),
      FHashKind(&NewRipeMD256),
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
  // Runs while the vectors still exist, so their memory is overwritten before it is freed.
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
    // StartInit left the vector filled with 0xFF by way of Wipe, so the default vector is that
    // block enciphered under the new key. The schedule must therefore be complete by now, and the
    // same key gives the same vector each time.
    EncryptBlock(FInitVector.data());
  }
  FChainState = FInitVector;
  SetStateFlag(kInitialized, true);
}

// Rewinds the feedback to the start vector, so that data enciphered from there can be deciphered
// by the same object.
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
  // These last values matter beyond erasing: the 0xFF bytes in the vector are the input FinishInit
  // enciphers when no vector is given, so another value would change the ciphertext.
  SecureFill(FInitVector.data(), 0xFF, FInitVector.size());
  SecureFill(FChainState.data(), 0xFF, FChainState.size());
  SecureFill(FScratch.data(), 0x00, FScratch.size());
  SecureFill(FSchedule.data(), 0x00, scheduleBytes);
}

// Size is adjusted for the caller: a negative one becomes 0 and one above the maximum is cut, so
// Rijndael uses only the first 32 bytes of a 40-byte key.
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
  // With the default hash the digest has 32 bytes, so Rijndael runs 14 rounds however long the
  // text is.
  Init(hash->Digest(), n, Vector);
  // The digest is the key; encipher it so that the hash object no longer holds it.
  EncryptBuffer(hash->Digest(), hash->Digest(), hash->DigestSize());
  // Enciphering the digest moved the feedback on; without this reset the first data block would
  // start from the wrong state.
  ResetChain();
  // Set last, because the Wipe inside Init clears this flag.
  SetStateFlag(kKeyFromText, true);
}

void TCipher::CheckInitialized() const {
  if (!Initialized()) {
    throw ECipherException(
        std::string(ClassName()) + " is not initialized call Init() or InitKey() before.",
        ECipherException::kNotInitialized);
  }
}

namespace {

// dst = a ^ b over 16 bytes (any of them may alias).
inline void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  uint64_t a0, a1, b0, b1;
  // Both inputs are loaded in full before anything is stored, which is what permits aliasing;
  // memcpy also frees the pointers from any alignment need.
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  a0 ^= b0;
  a1 ^= b1;
  std::memcpy(dst, &a0, 8);
  std::memcpy(dst + 8, &a1, 8);
}

}  // namespace

// Computes C = E(P ^ F) and then F = F ^ C. Calls of whole blocks join up as if they were one, but
// a partial block ends the run: two calls of 20 bytes differ from one of 40, which is two blocks
// and a tail of 8. Source and Dest may be the same buffer.
void TCipher::EncryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  if (Size <= 0 || FBlockSize <= 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(Source);
  uint8_t* dst = static_cast<uint8_t*>(Dest);
  const int32_t bs = FBlockSize;
  uint8_t* f = FChainState.data();
  std::array<uint8_t, kMaxBlockSize> block;
  while (Size >= bs) {
    if (bs == 16) {
      Xor16(block.data(), src, f);
      EncryptBlock(block.data());
      // The feedback is the ciphertext XOR the previous feedback.
      Xor16(f, f, block.data());
      std::memcpy(dst, block.data(), 16);
    } else {
      for (int32_t i = 0; i < bs; ++i) block[i] = src[i] ^ f[i];
      EncryptBlock(block.data());
      for (int32_t i = 0; i < bs; ++i) {
        f[i] ^= block[i];
        dst[i] = block[i];
      }
    }
    src += bs;
    dst += bs;
    Size -= bs;
  }
  if (Size > 0) EncryptTail(src, dst, Size);
  SecureFill(block.data(), 0, block.size());
}

void TCipher::DecryptBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  if (Size <= 0 || FBlockSize <= 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(Source);
  uint8_t* dst = static_cast<uint8_t*>(Dest);
  const int32_t bs = FBlockSize;
  uint8_t* f = FChainState.data();
  std::array<uint8_t, kMaxBlockSize> block;
  std::array<uint8_t, kMaxBlockSize> next;
  while (Size >= bs) {
    // The ciphertext is copied first so that Dest may be Source, and the next feedback is taken
    // from the copy before DecryptBlock overwrites it.
    std::memcpy(block.data(), src, static_cast<size_t>(bs));
    if (bs == 16) {
      Xor16(next.data(), block.data(), f);  // the next feedback, C ^ F
      DecryptBlock(block.data());
      Xor16(dst, block.data(), f);
      std::memcpy(f, next.data(), 16);
    } else {
      for (int32_t i = 0; i < bs; ++i) next[i] = block[i] ^ f[i];
      DecryptBlock(block.data());
      for (int32_t i = 0; i < bs; ++i) {
        dst[i] = block[i] ^ f[i];
        f[i] = next[i];
      }
    }
    src += bs;
    dst += bs;
    Size -= bs;
  }
  // The tail uses the encrypting direction here too, so deciphering needs both halves of the
  // schedule.
  if (Size > 0) EncryptTail(src, dst, Size);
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
  // The feedback takes in the whole keystream block and none of the data, so both directions leave
  // the same chain state whatever the tail's size.
  for (int32_t i = 0; i < FBlockSize; ++i) f[i] ^= k[i];
}

// Works in place: action 1 enciphers, 2 deciphers, and others leave the data as it is. The base
// class then receives the result, not the input.
void TCipher::ProcessChunk(int32_t Action, void* Data, int32_t Size) {
  if (Action == 1) EncryptBuffer(Data, Data, Size);
  if (Action == 2) DecryptBuffer(Data, Data, Size);
  TProtection::ProcessChunk(Action, Data, Size);
}

// ---- TCipher_Rijndael ----

TCipher_Rijndael::TCipher_Rijndael(const std::string& Password,
                                   std::shared_ptr<TProtection> Protection)
    : TCipher(16, 32, 480, std::move(Protection)) {
  // An empty password leaves the cipher without a key, and the buffer operations throw until Init
  // or InitKey is called. Keying can't move to the base constructor, where Rijndael's overrides
  // are not yet in effect.
  if (!Password.empty()) InitKey(Password, nullptr);
}

TCipher_Rijndael::~TCipher_Rijndael() = default;

void TCipher_Rijndael::GetSizes(int32_t& BlockSize, int32_t& MaxKeySize,
                                int32_t& ScheduleSize) const {
  // These must agree with the sizes the constructor passes to TCipher.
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
  // The size is rounded up to 16, 24 or 32 bytes and the gap filled with zeros: 17 bytes give 12
  // rounds, nk = 6 and 52 schedule words.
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
      // The first pass has already chained words 4 to 7, so w[4] takes in both w[3] and
      // SubWord(w[3]), where standard AES uses only the latter. Ciphertext under 32-byte keys thus
      // differs from AES-256, and simplifying this would make existing data unreadable.
      for (int i = 5; i < 8; ++i) w[i] ^= w[i - 1];
    }
    // The bound cuts the last update short: a 32-byte key reaches 64 words after seven updates,
    // but only 60 are stored.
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
    // Decryption round r uses encryption round nr - r, so with 14 rounds r = 1 reads words 52 to
    // 55. The outer two keys stay unmixed because no column mixing stands between them and the
    // data.
    for (int c = 0; c < 4; ++c) dk[4 * r + c] = InvMixColumn(ek[4 * (nr - r) + c]);
  }

  SecureFill(keyArea, 0, sizeof keyArea);
  SecureFill(w, 0, sizeof w);
  // Must follow the key expansion, as it may encipher a block.
  FinishInit(Vector);
}

void TCipher_Rijndael::EncryptBlock(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  const uint32_t* rk = FSchedule.data() + kEncryptKeyWords;
  uint32_t s0 = GetLE32(b) ^ rk[0];
  uint32_t s1 = GetLE32(b + 4) ^ rk[1];
  uint32_t s2 = GetLE32(b + 8) ^ rk[2];
  uint32_t s3 = GetLE32(b + 12) ^ rk[3];
  const auto& te = kT.Te;
  // Each new column takes its four bytes from four successive columns, which performs ShiftRows
  // inside the table lookups. The t values keep the old state intact until all four are done.
  for (int r = 1; r < FRoundCount; ++r) {
    rk += 4;
    uint32_t t0 = te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^
                  te[3][s3 >> 24] ^ rk[0];
    uint32_t t1 = te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^
                  te[3][s0 >> 24] ^ rk[1];
    uint32_t t2 = te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^
                  te[3][s1 >> 24] ^ rk[2];
    uint32_t t3 = te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^
                  te[3][s2 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* S = kT.S;
  // The last round has no MixColumns, so it uses the plain S-box instead of Te.
  auto last = [S](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return static_cast<uint32_t>(S[a & 0xFF]) | (static_cast<uint32_t>(S[(b1 >> 8) & 0xFF]) << 8) |
           (static_cast<uint32_t>(S[(c >> 16) & 0xFF]) << 16) |
           (static_cast<uint32_t>(S[d >> 24]) << 24);
  };
  PutLE32(b, last(s0, s1, s2, s3) ^ rk[0]);
  PutLE32(b + 4, last(s1, s2, s3, s0) ^ rk[1]);
  PutLE32(b + 8, last(s2, s3, s0, s1) ^ rk[2]);
  PutLE32(b + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void TCipher_Rijndael::DecryptBlock(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  const uint32_t* rk = FSchedule.data() + kDecryptKeyWords;
  uint32_t s0 = GetLE32(b) ^ rk[0];
  uint32_t s1 = GetLE32(b + 4) ^ rk[1];
  uint32_t s2 = GetLE32(b + 8) ^ rk[2];
  uint32_t s3 = GetLE32(b + 12) ^ rk[3];
  const auto& td = kT.Td;
  // The columns are taken in the opposite order to EncryptBlock (0, 3, 2, 1) to undo ShiftRows. Td
  // mixes before the round key is added, which is why Init mixed the inner keys.
  for (int r = 1; r < FRoundCount; ++r) {
    rk += 4;
    uint32_t t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^
                  td[3][s1 >> 24] ^ rk[0];
    uint32_t t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^
                  td[3][s2 >> 24] ^ rk[1];
    uint32_t t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^
                  td[3][s3 >> 24] ^ rk[2];
    uint32_t t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^
                  td[3][s0 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* I = kT.InvS;
  auto last = [I](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return static_cast<uint32_t>(I[a & 0xFF]) | (static_cast<uint32_t>(I[(b1 >> 8) & 0xFF]) << 8) |
           (static_cast<uint32_t>(I[(c >> 16) & 0xFF]) << 16) |
           (static_cast<uint32_t>(I[d >> 24]) << 24);
  };
  PutLE32(b, last(s0, s3, s2, s1) ^ rk[0]);
  PutLE32(b + 4, last(s1, s0, s3, s2) ^ rk[1]);
  PutLE32(b + 8, last(s2, s1, s0, s3) ^ rk[2]);
  PutLE32(b + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

}  // namespace sfs
