#include "codecs/PPMd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/LittleEndian.h"
#include "platform/PageMemory.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define TAVOR_PPMD_WIDE 1
#endif

namespace sfs {
namespace {

std::atomic<int32_t> widestPath{static_cast<int32_t>(TPpmdPath::Avx2)};

// ---------------------------------------------------------------------------------------------
// Constant tables

constexpr int kUnitSize = 12;
constexpr uint32_t kReserveBytes = 0x30000;  // 16,384 units handed out only when the heap is full
constexpr int kClassCount = 38;
constexpr int kMaxUnits = 128;
constexpr int kMaxListed = 16;
// More steps than any valid model takes between two contexts on the same path.
constexpr int kMaxOrderSteps = 64;

// References are byte offsets from the start of an allocation that places the heap 12 bytes in,
// so that no unit can have the null reference 0. Behind the heap lies a slack of one maximal
// block that is never handed out: a damaged stream can then at worst make the model read or
// write inside the allocation, never outside it.
constexpr uint32_t kHeapOffset = kUnitSize;
constexpr uint32_t kSlack = kMaxUnits * kUnitSize + kUnitSize;
// Blocks from this size on have their heap in large pages where the system grants them.
constexpr int32_t kDenseBlockBytes = 256 << 10;

struct TTables {
  uint8_t UnitsOfIndex[kClassCount];
  uint8_t IndexOfUnits[kMaxUnits];
  uint8_t EscapeRowOfCount[256];
  uint8_t BinaryColumnOfCount[256];

  constexpr TTables() : UnitsOfIndex(), IndexOfUnits(), EscapeRowOfCount(), BinaryColumnOfCount() {
    int u = 0;
    for (int i = 0; i < kClassCount; ++i) {
      u += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
      UnitsOfIndex[i] = static_cast<uint8_t>(u);
    }
    for (int n = 1, c = 0; n <= kMaxUnits; ++n) {
      if (UnitsOfIndex[c] < n) ++c;
      IndexOfUnits[n - 1] = static_cast<uint8_t>(c);
    }
    for (int i = 0; i < 256; ++i) {
      EscapeRowOfCount[i] = static_cast<uint8_t>(i < 4    ? i
                                                 : i < 12 ? 4 + (i - 4) / 2
                                                 : i < 44 ? 8 + (i - 12) / 4
                                                          : 16 + (i - 44) / 8);
      BinaryColumnOfCount[i] = static_cast<uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
    }
  }
};
constexpr TTables kTables;
static_assert(kTables.UnitsOfIndex[kClassCount - 1] == 128);
static_assert(kTables.EscapeRowOfCount[255] == 42);

constexpr uint16_t kBinaryInit[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr uint8_t kEscapeByProb[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 15;

// Raised inside a call when the output or input limit is reached or a damaged stream leaves
// the model inconsistent; the call then answers 0.
struct TStop {};

[[noreturn]] void Stop() { throw TStop{}; }

// ---------------------------------------------------------------------------------------------
// Range coder

class TEncoder {
 public:
  TEncoder(uint8_t* out, uint8_t* end) : FOut(out), FEnd(end) {}
  void Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
    FRange /= scale;
    if (FRange == 0 || highCount <= lowCount) Stop();
    FLow += lowCount * FRange;
    FRange *= highCount - lowCount;
  }
  void EncodeBinary(uint32_t lowCount, uint32_t highCount) {
    FRange >>= 14;
    if (highCount <= lowCount) Stop();
    FLow += lowCount * FRange;
    FRange *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= kTop) {
        if (FRange >= kBottom) return;
        FRange = (0u - FLow) & (kBottom - 1);
      }
      Put(static_cast<uint8_t>(FLow >> 24));
      FLow <<= 8;
      FRange <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(FLow >> 24));
      FLow <<= 8;
    }
  }
  uint8_t* Position() const { return FOut; }

 private:
  void Put(uint8_t b) {
    if (FOut == FEnd) Stop();
    *FOut++ = b;
  }
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
  uint8_t* FOut;
  uint8_t* FEnd;
};

class TDecoder {
 public:
  TDecoder(const uint8_t* in, const uint8_t* end) : FIn(in), FEnd(end) {
    for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | Get();
  }
  uint32_t GetCount(uint32_t scale) {
    FRange /= scale;
    if (FRange == 0) Stop();
    return (FCode - FLow) / FRange;
  }
  uint32_t GetCountBinary() {
    FRange >>= 14;
    return (FCode - FLow) / FRange;
  }
  void Decode(uint32_t lowCount, uint32_t highCount) {
    if (highCount <= lowCount) Stop();
    FLow += lowCount * FRange;
    FRange *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= kTop) {
        if (FRange >= kBottom) return;
        FRange = (0u - FLow) & (kBottom - 1);
      }
      FCode = (FCode << 8) | Get();
      FLow <<= 8;
      FRange <<= 8;
    }
  }

 private:
  uint8_t Get() {
    if (FIn == FEnd) Stop();
    return *FIn++;
  }
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
  uint32_t FCode = 0;
  const uint8_t* FIn;
  const uint8_t* FEnd;
};

// ---------------------------------------------------------------------------------------------
// Passes over a context's states on 256-bit registers
//
// States are 6-byte records; eight of them (48 bytes) come in with two 32-byte loads 16 bytes
// apart, and their symbol and frequency bytes are gathered into eight 32-bit lanes. A pass over
// n states reads at most 48 * ceil(n / 8) bytes from the first one, which for n up to 256 stays
// inside the slack behind the heap whatever the states' reference.

#if TAVOR_PPMD_WIDE

// The 32-bit Windows ABI promises only 4-byte stack alignment; the entry points realign so that
// spilled vector registers never fault.
#if defined(__i386__)
#define TAVOR_PPMD_TARGET __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define TAVOR_PPMD_TARGET __attribute__((target("avx2")))
#endif
#define TAVOR_PPMD_INLINE __attribute__((target("avx2"), always_inline)) inline

// AVX2, with the 128- and 256-bit register states saved by the operating system (else the
// upper halves would be lost on a task switch, or the instructions fault).
bool DetectAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if ((c & (1u << 27)) == 0 || (c & (1u << 28)) == 0) return false;  // OSXSAVE, AVX
  uint32_t xcr0 = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  if ((xcr0 & 6) != 6 || __get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 5)) != 0;
}

// Lane k: the symbol of state k in bits 0-7 and its frequency in bits 8-15.
TAVOR_PPMD_INLINE __m256i LoadStates8(const uint8_t* p) {
  constexpr char z = -128;  // a shuffle index that gives a zero byte
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
  // x holds bytes 0-15 | 16-31 and y bytes 16-31 | 32-47 of the eight states; the shuffles
  // work within each 16-byte half.
  const __m256i fromX = _mm256_setr_epi8(0, 1, z, z, 6, 7, z, z, 12, 13, z, z, z, z, z, z,  //
                                         8, 9, z, z, 14, 15, z, z, z, z, z, z, z, z, z, z);
  const __m256i fromY = _mm256_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 2, 3, z, z,  //
                                         z, z, z, z, z, z, z, z, 4, 5, z, z, 10, 11, z, z);
  return _mm256_or_si256(_mm256_shuffle_epi8(x, fromX), _mm256_shuffle_epi8(y, fromY));
}

// Writes the running sums of the unmasked frequencies of the n states at p to sums, rounded up
// to whole groups of eight entries (the extra entries repeat the total), and answers the total.
// keep is the symbol mask: a byte per symbol, 0xFF while it is not masked and 0 while it is.
TAVOR_PPMD_TARGET uint32_t MaskedSumsWide(const uint8_t* p, uint32_t n, const uint8_t* keep,
                                          uint32_t* sums) {
  // The mask as 256 bits: bit s mod 32 of lane s / 32 is set while symbol s is not masked.
  alignas(32) uint32_t bits[8];
  for (int k = 0; k < 8; ++k) {
    bits[k] = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + 32 * k))));
  }
  const __m256i bitmap = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits));
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  const __m256i low5 = _mm256_set1_epi32(31);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i last = _mm256_set1_epi32(7);
  __m256i running = _mm256_setzero_si256();
  for (uint32_t i = 0; i < n; i += 8, p += 48) {
    const __m256i w = LoadStates8(p);
    const __m256i symbol = _mm256_and_si256(w, low8);
    const __m256i word = _mm256_permutevar8x32_epi32(bitmap, _mm256_srli_epi32(symbol, 5));
    // The symbol's bit moves to the top of its lane (31 - s mod 32 = ~s mod 32) and spreads.
    __m256i keepLane =
        _mm256_srai_epi32(_mm256_sllv_epi32(word, _mm256_andnot_si256(symbol, low5)), 31);
    // Lanes past the last state count nothing.
    keepLane = _mm256_and_si256(
        keepLane, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(n - i)), lanes));
    __m256i f = _mm256_and_si256(_mm256_srli_epi32(w, 8), keepLane);
    f = _mm256_add_epi32(f, _mm256_slli_si256(f, 4));
    f = _mm256_add_epi32(f, _mm256_slli_si256(f, 8));
    // The total of the low half carries into the high half.
    f = _mm256_add_epi32(f, _mm256_shuffle_epi32(_mm256_permute2x128_si256(f, f, 0x08), 0xFF));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), _mm256_add_epi32(f, running));
    // The group's own total is spread apart from the running sum, which thus waits for one
    // addition per group only.
    running = _mm256_add_epi32(running, _mm256_permutevar8x32_epi32(f, last));
  }
  return static_cast<uint32_t>(_mm256_cvtsi256_si32(running));
}

// The index of the first of the sums (as MaskedSumsWide wrote them) above target, which must be
// below their total.
TAVOR_PPMD_TARGET uint32_t FirstSumAboveWide(const uint32_t* sums, uint32_t n, uint32_t target) {
  // The sums rise, so the index is the number of sums not above the target; counting them over
  // every group gives the loop the same length as the pass that wrote them.
  const __m256i t = _mm256_set1_epi32(static_cast<int32_t>(target));
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; i += 8) {
    const __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
    const uint32_t above =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, t))));
    // The lanes above the target are the group's last ones.
    count += static_cast<uint32_t>(__builtin_ctz(above | 0x100u));
  }
  return count;
}

// The index of the state with the symbol among the n states at p, or n when none has it.
TAVOR_PPMD_TARGET uint32_t FindSymbolWide(const uint8_t* p, uint32_t n, uint8_t symbol) {
  const __m256i want = _mm256_set1_epi32(symbol);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  for (uint32_t i = 0; i < n; i += 8, p += 48) {
    const __m256i equal = _mm256_cmpeq_epi32(_mm256_and_si256(LoadStates8(p), low8), want);
    uint32_t found = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
    if (n - i < 8) found &= (1u << (n - i)) - 1;
    if (found != 0) return i + static_cast<uint32_t>(__builtin_ctz(found));
  }
  return n;
}

#endif  // TAVOR_PPMD_WIDE

// ---------------------------------------------------------------------------------------------
// The model

struct TEstimator {
  uint16_t Sum;
  uint8_t Shift;
  uint8_t Countdown;
};

// One PPMd variant G model with its heap. Layout of the heap objects:
//   context (one unit): SymbolCount u16 @0; TotalFreq u16 @2 and States ref @4 when it has two
//     or more symbols, else OnlyState (6-byte state) @2; Parent ref @8.
//   state (6 bytes): Symbol u8 @0, Frequency u8 @1, Next ref @2.
//   free block: the reference of the next free block of its class @0.
class TPpmdModel {
 public:
  TPpmdModel(int32_t order, uint32_t heapSize)
      : FModelOrder(order), FHeapSize(heapSize), FWide(PpmdPathInUse() == TPpmdPath::Avx2) {}

  // blockBytes: the size of the data the call codes.
  bool Allocate(int32_t blockBytes) {
    // Fresh zeroed pages: a block that uses a little of the heap touches only that little. A
    // long block wanders over much of it, and large pages then save most of the misses of
    // address translation.
    const size_t size = kHeapOffset + FHeapSize + kSlack;
    const bool dense = blockBytes >= kDenseBlockBytes;
    FMemory = std::unique_ptr<uint8_t, TFree>(
        static_cast<uint8_t*>(platform::AllocateZeroedPages(size, dense)), TFree{size});
    FBase = FMemory.get();
    FLimit = kHeapOffset + FHeapSize;
    return FBase != nullptr;
  }

  int32_t Encode(const uint8_t* input, int32_t size, uint8_t* out, uint8_t* end);
  int32_t Decode(const uint8_t* in, const uint8_t* inEnd, uint8_t* out, int32_t capacity);

 private:
  struct TFree {
    size_t Size;
    void operator()(uint8_t* p) const { platform::FreePages(p, Size); }
  };

  // --- raw field access -----------------------------------------------------------------------
  uint8_t* At(uint32_t ref) const { return FBase + ref; }
  uint32_t Checked(uint32_t ref) const {
    if (ref > FLimit) Stop();
    return ref;
  }
  uint16_t SymbolCount(uint32_t c) const { return GetLE16(At(c)); }
  void SetSymbolCount(uint32_t c, uint32_t n) { PutLE16(At(c), static_cast<uint16_t>(n)); }
  uint16_t TotalFreq(uint32_t c) const { return GetLE16(At(c + 2)); }
  void SetTotalFreq(uint32_t c, uint32_t v) { PutLE16(At(c + 2), static_cast<uint16_t>(v)); }
  uint32_t States(uint32_t c) const { return Checked(GetLE32(At(c + 4))); }
  void SetStates(uint32_t c, uint32_t s) { PutLE32(At(c + 4), s); }
  uint32_t Parent(uint32_t c) const { return Checked(GetLE32(At(c + 8))); }
  void SetParent(uint32_t c, uint32_t p) { PutLE32(At(c + 8), p); }
  static uint32_t OnlyState(uint32_t c) { return c + 2; }

  uint8_t Symbol(uint32_t s) const { return FBase[s]; }
  uint8_t Freq(uint32_t s) const { return FBase[s + 1]; }
  void SetFreq(uint32_t s, uint32_t f) { FBase[s + 1] = static_cast<uint8_t>(f); }
  uint32_t Next(uint32_t s) const { return Checked(GetLE32(At(s + 2))); }
  void SetNext(uint32_t s, uint32_t n) { PutLE32(At(s + 2), n); }
  void SetState(uint32_t s, uint8_t symbol, uint8_t freq, uint32_t next) {
    FBase[s] = symbol;
    FBase[s + 1] = freq;
    SetNext(s, next);
  }
  void CopyState(uint32_t to, uint32_t from) { std::memmove(At(to), At(from), 6); }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[6];
    std::memcpy(t, At(a), 6);
    std::memcpy(At(a), At(b), 6);
    std::memcpy(At(b), t, 6);
  }
  // The state for a symbol in a context; a valid model always has it.
  uint32_t FindState(uint32_t c, uint8_t symbol) const {
    const uint32_t n = SymbolCount(c);
    if (n < 2) return OnlyState(c);
    if (n > 256) Stop();
    uint32_t s = States(c);
#if TAVOR_PPMD_WIDE
    if (FWide) {
      const uint32_t i = FindSymbolWide(At(s), n, symbol);
      if (i == n) Stop();
      return s + 6 * i;
    }
#endif
    for (uint32_t i = 0; i < n; ++i, s += 6) {
      if (Symbol(s) == symbol) return s;
    }
    Stop();
  }

  // --- allocator ------------------------------------------------------------------------------
  void ResetAllocator() {
    std::memset(FFreeLists, 0, sizeof FFreeLists);
    FLowFree = kHeapOffset + kReserveBytes;
    FHighFree = kHeapOffset + FHeapSize / kUnitSize * kUnitSize;
    FReserveAvailable = true;
  }
  void Push(int c, uint32_t block) {
    PutLE32(At(block), FFreeLists[c]);
    FFreeLists[c] = block;
  }
  uint32_t Pop(int c) {
    const uint32_t block = FFreeLists[c];
    FFreeLists[c] = Checked(GetLE32(At(block)));
    return block;
  }
  // Frees the d units at block as one block of an exact class, or as the class just below
  // followed by the remainder.
  void FreeTail(uint32_t block, uint32_t d) {
    int k = kTables.IndexOfUnits[d - 1];
    if (kTables.UnitsOfIndex[k] != d) {
      --k;
      Push(k, block);
      const uint32_t used = kTables.UnitsOfIndex[k];
      block += used * kUnitSize;
      d -= used;
      k = kTables.IndexOfUnits[d - 1];
    }
    Push(k, block);
  }
  uint32_t TakeUnits(uint32_t n) {
    const int c = kTables.IndexOfUnits[n - 1];
    if (FFreeLists[c] != 0) return Pop(c);
    const uint32_t bytes = kTables.UnitsOfIndex[c] * kUnitSize;
    if (FLowFree + bytes <= FHighFree) {
      const uint32_t r = FLowFree;
      FLowFree += bytes;
      return r;
    }
    if (FReserveAvailable) {
      for (uint32_t i = 0; i < kReserveBytes / (kMaxUnits * kUnitSize); ++i) {
        Push(kClassCount - 1, kHeapOffset + i * kMaxUnits * kUnitSize);
      }
      FReserveAvailable = false;
    }
    for (int i = c + 1; i < kClassCount; ++i) {
      if (FFreeLists[i] != 0) {
        const uint32_t block = Pop(i);
        const uint32_t keep = kTables.UnitsOfIndex[c];
        FreeTail(block + keep * kUnitSize, kTables.UnitsOfIndex[i] - keep);
        return block;
      }
    }
    return 0;
  }
  uint32_t TakeContextUnit() {
    if (FHighFree != FLowFree) {
      FHighFree -= kUnitSize;
      return FHighFree;
    }
    return TakeUnits(1);
  }
  uint32_t GrowBlock(uint32_t block, uint32_t n) {
    const int c = kTables.IndexOfUnits[n - 1];
    if (c == kTables.IndexOfUnits[n]) return block;
    const uint32_t grown = TakeUnits(n + 1);
    if (grown == 0) return 0;
    std::memcpy(At(grown), At(block), kTables.UnitsOfIndex[c] * kUnitSize);
    Push(c, block);
    return grown;
  }
  uint32_t ShrinkBlock(uint32_t block, uint32_t n, uint32_t m) {
    const int cn = kTables.IndexOfUnits[n - 1];
    const int cm = kTables.IndexOfUnits[m - 1];
    if (cn == cm) return block;
    if (FFreeLists[cm] != 0) {
      const uint32_t moved = Pop(cm);
      std::memcpy(At(moved), At(block), kTables.UnitsOfIndex[cm] * kUnitSize);
      Push(cn, block);
      return moved;
    }
    const uint32_t keep = kTables.UnitsOfIndex[cm];
    FreeTail(block + keep * kUnitSize, kTables.UnitsOfIndex[cn] - keep);
    return block;
  }
  void ReturnBlock(uint32_t block, uint32_t n) { Push(kTables.IndexOfUnits[n - 1], block); }

  // --- model ----------------------------------------------------------------------------------
  void RestartModel();
  void Rescale(uint32_t c, uint32_t m);
  bool BuildSuccessors(int skip, uint32_t given);
  void LearnSymbol();
  TEstimator& MaskedEstimator(uint32_t c, uint32_t n, uint32_t& weight);
  static void EstimatorLearns(TEstimator& e) {
    if (e.Shift < 7 && --e.Countdown == 0) {
      e.Sum = static_cast<uint16_t>(e.Sum * 2);
      e.Countdown = static_cast<uint8_t>(3 << e.Shift);
      ++e.Shift;
    }
  }
  uint16_t& BinaryCell(uint32_t c) {
    const uint32_t s = OnlyState(c);
    const uint32_t parentCount = SymbolCount(Parent(c));
    return FBinaryProb[(Freq(s) - 1) & 127]
                      [FLastHit + kTables.BinaryColumnOfCount[(parentCount - 1) & 255]];
  }
  void MaskAll(uint32_t c) {
    const uint32_t n = SymbolCount(c);
    uint32_t s = States(c);
    for (uint32_t i = 0; i < n; ++i, s += 6) FKeep[Symbol(s)] = 0;
  }
  void UnmaskAll() { std::memset(FKeep, 0xFF, sizeof FKeep); }
  // After a wide pass over the states of c, which left the mask as it was: the state at index i
  // with the sum of the unmasked frequencies before it, or none when i is the number of states
  // (an escape, which masks them all).
  uint32_t WideOutcome(uint32_t c, uint32_t i, uint32_t& sum) {
    if (i == SymbolCount(c)) {
      MaskAll(c);
      return 0;
    }
    sum = i == 0 ? 0 : FCumulative[i - 1];
    return States(c) + 6 * i;
  }

  // Codes one symbol (encoder: sym, −1 at the end) and answers false at the end of the data.
  template <class TCoder, bool kDecoding>
  bool CodeSymbol(TCoder& coder, int sym);
  template <class TCoder, bool kDecoding>
  bool CodeInContexts(TCoder& coder, int sym);
  void Prefetch(uint32_t ref) const {
#if defined(__GNUC__)
    if (ref <= FLimit) __builtin_prefetch(At(ref));
#else
    (void)ref;
#endif
  }
  // After a matched state: descend or learn, as both coders do.
  void AfterMatch();

  int32_t FModelOrder;
  uint32_t FHeapSize;
  bool FWide;  // the passes over states on 256-bit registers
  std::unique_ptr<uint8_t, TFree> FMemory;
  uint8_t* FBase = nullptr;
  uint32_t FLimit = 0;

  uint32_t FFreeLists[kClassCount];
  uint32_t FLowFree = 0;
  uint32_t FHighFree = 0;
  bool FReserveAvailable = false;

  uint32_t FCurrentContext = 0;
  uint32_t FTopContext = 0;
  uint32_t FPendingContext = 0;
  uint32_t FMatchedState = 0;
  int32_t FOrderDrop = 0;
  // The symbol mask: a byte per symbol, 0xFF while the symbol is not masked and 0 while it is,
  // so that a masked frequency is one AND away. Every byte is coded with nothing masked at its
  // start, and a match after an escape unmasks every symbol at once.
  uint8_t FKeep[256];
  // The decoder's running frequency sums of a context's states (the wide pass writes whole
  // groups of eight).
  alignas(32) uint32_t FCumulative[256];
  uint32_t FMaskedCount = 0;
  uint32_t FLastHit = 0;
  uint32_t FBinaryEscape = 0;
  uint16_t FBinaryProb[128][16];
  TEstimator FEscapeEstimators[43][8];
  TEstimator FSpareEstimator;
};

void TPpmdModel::RestartModel() {
  ResetAllocator();
  const uint32_t root = TakeContextUnit();
  SetSymbolCount(root, 256);
  SetTotalFreq(root, 257);
  SetParent(root, 0);
  const uint32_t states = TakeUnits(kMaxUnits);
  SetStates(root, states);
  for (uint32_t i = 0; i < 256; ++i) SetState(states + 6 * i, static_cast<uint8_t>(i), 1, 0);
  FLastHit = 0;

  FOrderDrop = 1;
  uint32_t prev = root;
  uint32_t prevZero = states;  // the state for symbol 0 in prev
  for (int32_t k = 1; k <= FModelOrder; ++k) {
    const uint32_t c = TakeContextUnit();
    SetNext(prevZero, c);
    SetSymbolCount(c, 1);
    SetParent(c, prev);
    if (k < FModelOrder) {
      FBase[OnlyState(c)] = 0;
      SetFreq(OnlyState(c), 1);
    }
    prev = c;
    prevZero = OnlyState(c);
  }
  SetSymbolCount(prev, 0);
  FPendingContext = prev;
  FCurrentContext = FTopContext = Parent(prev);

  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) {
      FBinaryProb[i][k] = static_cast<uint16_t>(16384 - kBinaryInit[k] / (i + 2));
    }
  }
  for (int r = 0; r < 43; ++r) {
    for (auto& e : FEscapeEstimators[r]) e = {static_cast<uint16_t>((4 * r + 10) * 8), 3, 3};
  }
  FSpareEstimator = {static_cast<uint16_t>((4 * 43 + 10) * 8), 7, 3};
  UnmaskAll();
  FBinaryEscape = 0;
  FMatchedState = 0;
  FMaskedCount = 0;
}

// Halves the frequencies of context c after state m passed 124.
void TPpmdModel::Rescale(uint32_t c, uint32_t m) {
  const uint32_t oldCount = SymbolCount(c);
  const uint32_t states = States(c);
  uint8_t moved[6];
  std::memcpy(moved, At(m), 6);
  std::memmove(At(states + 6), At(states), m - states);
  std::memcpy(At(states), moved, 6);
  SetFreq(states, Freq(states) + 4u);
  uint32_t totalFreq = TotalFreq(c) + 4u;
  SetTotalFreq(c, totalFreq);

  uint32_t esc = static_cast<uint16_t>(totalFreq) - Freq(states);
  const uint32_t a = FOrderDrop != 0 ? 1 : 0;
  // Each frequency is halved, and the states are put in order of falling frequency; states of
  // equal frequency keep their order. That is what inserting each halved state behind the
  // earlier ones of at least its frequency gives, but the states of a long context follow no
  // order after hits that are not swapped forward, and insertion would move most of them many
  // times. A count per frequency places each state once. A halved frequency is at most 128.
  uint8_t* const first = At(states);
  if (oldCount > 256) Stop();
  uint8_t halved[256 * 6];
  uint16_t place[129] = {};
  std::memcpy(halved, first, 6 * oldCount);
  totalFreq = 0;
  for (uint32_t i = 0; i < oldCount; ++i) {
    const uint32_t old = halved[6 * i + 1];
    if (i != 0) esc -= old;
    const uint32_t f = (old + a) >> 1;
    halved[6 * i + 1] = static_cast<uint8_t>(f);
    totalFreq += f;
    ++place[f];
  }
  for (uint32_t f = 129, at = 0; f-- != 0;) {
    const uint32_t k = place[f];
    place[f] = static_cast<uint16_t>(at);
    at += k;
  }
  for (uint32_t i = 0; i < oldCount; ++i) {
    std::memcpy(first + 6 * place[halved[6 * i + 1]]++, halved + 6 * i, 6);
  }
  SetTotalFreq(c, totalFreq);

  uint32_t newCount = oldCount;
  if (Freq(states + 6 * (oldCount - 1)) == 0) {
    uint32_t z = 0;
    while (z < oldCount && Freq(states + 6 * (oldCount - 1 - z)) == 0) ++z;
    esc += z;
    newCount = oldCount - z;
    SetSymbolCount(c, newCount);
    if (newCount == 1) {
      uint8_t only[6];
      std::memcpy(only, At(states), 6);
      do {
        only[1] = static_cast<uint8_t>(only[1] - (only[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      ReturnBlock(states, (oldCount + 1) / 2);
      std::memcpy(At(OnlyState(c)), only, 6);
      FMatchedState = OnlyState(c);
      return;
    }
  }
  SetTotalFreq(c, TotalFreq(c) + esc - (esc >> 1));
  const uint32_t oldUnits = (oldCount + 1) / 2;
  const uint32_t newUnits = (newCount + 1) / 2;
  uint32_t result = states;
  if (oldUnits != newUnits) {
    result = ShrinkBlock(states, oldUnits, newUnits);
    SetStates(c, result);
  }
  FMatchedState = result;
}

bool TPpmdModel::BuildSuccessors(int skip, uint32_t given) {
  const uint32_t m = FMatchedState;
  const uint32_t u = Next(m);
  if (u == 0) Stop();
  const uint8_t symbol = Symbol(m);
  uint32_t listed[kMaxListed];
  int count = 0;
  uint32_t c = FCurrentContext;
  bool search = true;
  if (skip == 0) {
    listed[count++] = m;
    if (Parent(c) == 0) search = false;
  } else if (skip == 2) {
    c = Parent(c);
    if (c == 0) Stop();
  }
  if (search) {
    uint32_t s = 0;
    bool haveState = false;
    if (given != 0) {
      s = given;
      c = Parent(c);
      if (c == 0) Stop();
      haveState = true;
    }
    for (;;) {
      if (!haveState) {
        c = Parent(c);
        if (c == 0) Stop();
        s = FindState(c, symbol);
      }
      haveState = false;
      const uint32_t next = Next(s);
      if (next != u) {
        c = next;
        if (c == 0) Stop();
        break;
      }
      if (count == kMaxListed) Stop();
      listed[count++] = s;
      if (Parent(c) == 0) break;
    }
  }

  const uint8_t newSymbol = Symbol(OnlyState(u));
  const uint32_t newNext = Next(OnlyState(u));
  uint32_t freq;
  if (SymbolCount(c) >= 2) {
    const uint32_t t = FindState(c, newSymbol);
    const uint32_t k = Freq(t) - 1u;
    const uint32_t s0 = TotalFreq(c) - SymbolCount(c) - k;
    if (2 * k <= s0) {
      freq = 1 + (5 * k > s0 ? 1 : 0);
    } else {
      if (s0 == 0) Stop();
      freq = 1 + (2 * k + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    freq = Freq(OnlyState(c));
  }
  SetFreq(OnlyState(u), freq);

  while (count > 0) {
    const uint32_t n = TakeContextUnit();
    if (n == 0) return false;
    SetSymbolCount(n, 1);
    SetParent(n, c);
    SetState(OnlyState(n), newSymbol, static_cast<uint8_t>(freq), newNext);
    SetNext(listed[--count], n);
    c = n;
  }
  if (FOrderDrop == 0) {
    SetSymbolCount(u, 1);
    SetParent(u, c);
  }
  return true;
}

void TPpmdModel::LearnSymbol() {
  const uint32_t m = FMatchedState;
  const uint8_t fsSymbol = Symbol(m);
  const uint32_t f = Freq(m);
  const uint32_t nextOfM = Next(m);

  uint32_t p = 0;
  int skip = 0;
  if (f < 31) {
    const uint32_t parent = Parent(FCurrentContext);
    if (parent != 0) {
      if (SymbolCount(parent) >= 2) {
        p = FindState(parent, fsSymbol);
        const uint32_t first = States(parent);
        if (p != first && Freq(p) >= Freq(p - 6)) {
          SwapStates(p, p - 6);
          p -= 6;
        }
        if (Freq(p) < 108) {
          SetFreq(p, Freq(p) + 2u);
          SetTotalFreq(parent, TotalFreq(parent) + 2u);
        }
      } else {
        p = OnlyState(parent);
        if (Freq(p) < 32) SetFreq(p, Freq(p) + 1u);
      }
    }
  }

  if (FOrderDrop == 0) {
    if (!BuildSuccessors(2, 0)) {
      RestartModel();
      return;
    }
    FCurrentContext = FTopContext = nextOfM;
    return;
  }

  uint32_t successor;
  if (--FOrderDrop == 0) {
    successor = nextOfM;
    skip = 1;
  } else {
    successor = TakeContextUnit();
    if (successor == 0) {
      RestartModel();
      return;
    }
    SetSymbolCount(successor, 0);
  }
  if (FPendingContext != 0 && SymbolCount(FPendingContext) == 0) {
    FBase[OnlyState(FPendingContext)] = fsSymbol;
    SetNext(OnlyState(FPendingContext), successor);
  }

  const uint32_t ns = SymbolCount(FCurrentContext);
  const uint32_t s0 = TotalFreq(FCurrentContext) - ns - (f - 1);
  int steps = 0;
  for (uint32_t c = FTopContext; c != FCurrentContext; c = Parent(c)) {
    if (c == 0 || ++steps > kMaxOrderSteps) Stop();
    const uint32_t n = SymbolCount(c);
    uint32_t totalFreq;
    if (n >= 2) {
      if (n >= 256) Stop();
      if ((n & 1) == 0) {
        const uint32_t grown = GrowBlock(States(c), n >> 1);
        if (grown == 0) {
          RestartModel();
          return;
        }
        SetStates(c, grown);
      }
      totalFreq = TotalFreq(c);
      totalFreq += (2 * n < ns ? 1u : 0u) + 2 * ((4 * n <= ns && totalFreq <= 8 * n) ? 1u : 0u);
    } else if (n == 1) {
      const uint32_t block = TakeUnits(1);
      if (block == 0) {
        RestartModel();
        return;
      }
      CopyState(block, OnlyState(c));
      uint32_t freq = Freq(block);
      freq = freq < 30 ? 2 * freq : 120;
      SetFreq(block, freq);
      SetStates(c, block);
      totalFreq = freq + FBinaryEscape + (ns > 3 ? 1u : 0u);
    } else {
      Stop();
    }
    uint32_t cf = 2 * f * (totalFreq + 6);
    const uint32_t sf = s0 + totalFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1u : 0u) + (cf >= 4 * sf ? 1u : 0u);
      totalFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf ? 1u : 0u) + (cf >= 12 * sf ? 1u : 0u) + (cf >= 15 * sf ? 1u : 0u);
      totalFreq += cf;
    }
    SetTotalFreq(c, totalFreq);
    SetState(States(c) + 6 * n, fsSymbol, static_cast<uint8_t>(cf), successor);
    SetSymbolCount(c, n + 1);
  }

  if (nextOfM != 0) {
    if (SymbolCount(nextOfM) == 0 && !BuildSuccessors(skip, p)) {
      RestartModel();
      return;
    }
    FCurrentContext = Next(m);
  } else {
    SetNext(m, successor);
    ++FOrderDrop;
  }
  FTopContext = FCurrentContext;
  FPendingContext = successor;
}

TEstimator& TPpmdModel::MaskedEstimator(uint32_t c, uint32_t n, uint32_t& weight) {
  if (n == 256) {
    weight = 1;
    return FSpareEstimator;
  }
  const int32_t d = static_cast<int32_t>(n - FMaskedCount);
  const int32_t parentCount = SymbolCount(Parent(c));
  const uint32_t column = (d < parentCount - static_cast<int32_t>(n) ? 1u : 0u) +
                          2 * (TotalFreq(c) < 11 * n ? 1u : 0u) +
                          4 * (static_cast<int32_t>(FMaskedCount) > d ? 1u : 0u);
  TEstimator& e = FEscapeEstimators[kTables.EscapeRowOfCount[(d - 1) & 255]][column];
  const uint32_t r = e.Sum >> e.Shift;
  e.Sum = static_cast<uint16_t>(e.Sum - r);
  weight = (r & 0x3FF) != 0 ? (r & 0x3FF) : 1;
  return e;
}

void TPpmdModel::AfterMatch() {
  const uint32_t next = Next(FMatchedState);
  if (FOrderDrop == 0 && next != 0 && SymbolCount(next) != 0) {
    FCurrentContext = FTopContext = next;
  } else {
    LearnSymbol();
  }
}

template <class TCoder, bool kDecoding>
bool TPpmdModel::CodeSymbol(TCoder& coder, int sym) {
  const bool done = CodeInContexts<TCoder, kDecoding>(coder, sym);
  // The next step reads the matched state's successor, which usually lies far away in the
  // heap; start loading it while the coder finishes.
  if (done) Prefetch(GetLE32(At(FMatchedState + 2)));
  return done;
}

template <class TCoder, bool kDecoding>
bool TPpmdModel::CodeInContexts(TCoder& coder, int sym) {
  uint32_t c = FCurrentContext;
  uint32_t n = SymbolCount(c);
  if (n == 0 || n > 256) Stop();
  // An escape continues in the parent, and learning a symbol found here visits it too: start
  // loading it while this context is coded.
  Prefetch(GetLE32(At(c + 8)));
  if (n == 1) {
    // A binary context usually hits: start loading the context that follows its symbol.
    Prefetch(GetLE32(At(OnlyState(c) + 2)));
    uint16_t& cell = BinaryCell(c);
    const uint32_t s = OnlyState(c);
    uint32_t b = cell;
    bool hit;
    if constexpr (kDecoding) {
      hit = coder.GetCountBinary() < b;
      if (hit) {
        coder.Decode(0, b);
      } else {
        coder.Decode(b, 16384);
      }
    } else {
      hit = sym == Symbol(s);
      if (hit) {
        coder.EncodeBinary(0, b);
      } else {
        coder.EncodeBinary(b, 16384);
      }
    }
    if (hit) {
      FMatchedState = s;
      if (Freq(s) < 128) SetFreq(s, Freq(s) + 1u);
      b += 128 - ((b + 32) >> 7);
      cell = static_cast<uint16_t>(b);
      FLastHit = 1;
    } else {
      b -= (b + 32) >> 7;
      cell = static_cast<uint16_t>(b);
      FBinaryEscape = kEscapeByProb[b >> 10];
      FMaskedCount = 1;
      FKeep[Symbol(s)] = 0;
      FLastHit = 0;
      FMatchedState = 0;
    }
  } else {
    const uint32_t scale = TotalFreq(c);
    const uint32_t states = States(c);
    uint32_t s = states;
    uint32_t count = 0;
    if constexpr (kDecoding) count = coder.GetCount(scale);
    uint32_t f = Freq(s);
    const bool firstHit = kDecoding ? count < f : sym == Symbol(s);
    if (firstHit) {
      if constexpr (kDecoding) {
        coder.Decode(0, f);
      } else {
        coder.Encode(0, f, scale);
      }
      FLastHit = 2 * f > scale ? 1 : 0;
      f += 4;
      SetFreq(s, f);
      SetTotalFreq(c, scale + 4);
      FMatchedState = s;
      if (f > 124) Rescale(c, s);
    } else {
      uint32_t sum = f;
      uint32_t i = 1;
#if TAVOR_PPMD_WIDE
      if (kDecoding && FWide && n > 16) {
        // Nothing is masked yet, so the masked sums are the plain running sums.
        const uint32_t total = MaskedSumsWide(At(states), n, FKeep, FCumulative);
        if (count < total) {
          i = FirstSumAboveWide(FCumulative, n, count);
          s = states + 6 * i;
          f = Freq(s);
          sum = FCumulative[i - 1];
        } else {
          i = n;
          sum = total;
        }
      } else
#endif
      {
        for (; i < n; ++i) {
          s += 6;
          f = Freq(s);
          if (kDecoding ? sum + f > count : sym == Symbol(s)) break;
          sum += f;
        }
      }
      FLastHit = 0;
      if (i < n) {
        if constexpr (kDecoding) {
          coder.Decode(sum, sum + f);
        } else {
          coder.Encode(sum, sum + f, scale);
        }
        f += 4;
        SetFreq(s, f);
        SetTotalFreq(c, scale + 4);
        FMatchedState = s;
        if (f > Freq(s - 6)) {
          SwapStates(s, s - 6);
          FMatchedState = s - 6;
          if (f > 124) Rescale(c, s - 6);
        }
      } else {
        if constexpr (kDecoding) {
          coder.Decode(sum, scale);
        } else {
          coder.Encode(sum, scale, scale);
        }
        MaskAll(c);
        FMaskedCount = n;
        FMatchedState = 0;
      }
    }
  }

  while (FMatchedState == 0) {
    coder.Normalize();
    do {
      ++FOrderDrop;
      c = Parent(c);
      if (c == 0) return false;
      if (FOrderDrop > 2 * kPpmdMaxOrder + 2) Stop();
    } while (SymbolCount(c) == FMaskedCount);
    FCurrentContext = c;
    n = SymbolCount(c);
    if (n < 2 || n > 256) Stop();
    Prefetch(GetLE32(At(c + 8)));  // as for the first context

    uint32_t weight;
    TEstimator& e = MaskedEstimator(c, n, weight);
    const uint32_t states = States(c);
    // Masked states count with frequency 0. The passes avoid branches on the mask because the
    // masks of a long context follow no pattern a predictor could learn. Each state is masked
    // as soon as it is read: an escape masks all of them, and a match unmasks every symbol.
    uint32_t freqSum = 0;
    uint32_t sum = 0;
    uint32_t found = 0;
    uint32_t scale;
    if constexpr (kDecoding) {
      // The running sums go into a table, so that the state whose range holds the count is
      // found by a search over the sums (masked states repeat the sum before them and
      // are never the first sum above the count).
      uint32_t* const cumulative = FCumulative;
      const uint8_t* p = At(states);
#if TAVOR_PPMD_WIDE
      if (FWide) {
        // The wide pass leaves the mask as it is; an escape masks the states afterwards.
        freqSum = MaskedSumsWide(p, n, FKeep, cumulative);
        scale = freqSum + weight;
        const uint32_t target = coder.GetCount(scale);
        const uint32_t i = target < freqSum ? FirstSumAboveWide(cumulative, n, target) : n;
        found = WideOutcome(c, i, sum);
      } else
#endif
      {
        for (uint32_t i = 0; i < n; ++i, p += 6) {
          freqSum += p[1] & FKeep[p[0]];
          FKeep[p[0]] = 0;
          cumulative[i] = freqSum;
        }
        scale = freqSum + weight;
        const uint32_t target = coder.GetCount(scale);
        if (target < freqSum) {
          // i: the number of sums not above the count, the index of the first sum above it.
          uint32_t i = 0;
          for (uint32_t step = 256; step != 0; step >>= 1) {
            if (i + step <= n && cumulative[i + step - 1] <= target) i += step;
          }
          found = states + 6 * i;
          sum = i == 0 ? 0 : cumulative[i - 1];
        }
      }
    } else {
#if TAVOR_PPMD_WIDE
      if (FWide) {
        const uint8_t* p = At(states);
        freqSum = MaskedSumsWide(p, n, FKeep, FCumulative);
        scale = freqSum + weight;
        const uint32_t i =
            sym >= 0 && FKeep[sym] != 0 ? FindSymbolWide(p, n, static_cast<uint8_t>(sym)) : n;
        found = WideOutcome(c, i, sum);
      } else
#endif
      {
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t s = states + 6 * i;
          const uint32_t symbol = Symbol(s);
          const uint32_t keep = FKeep[symbol];
          FKeep[symbol] = 0;
          if (static_cast<int>(symbol) == sym) {
            found = keep != 0 ? s : 0;
            sum = freqSum;
          }
          freqSum += Freq(s) & keep;
        }
        scale = freqSum + weight;
      }
    }
    if (found != 0) {
      const uint32_t f = Freq(found);
      if constexpr (kDecoding) {
        coder.Decode(sum, sum + f);
      } else {
        coder.Encode(sum, sum + f, scale);
      }
      EstimatorLearns(e);
      SetFreq(found, f + 4);
      SetTotalFreq(c, TotalFreq(c) + 4u);
      FMatchedState = found;
      if (f + 4 > 124) Rescale(c, found);
      UnmaskAll();
    } else {
      if constexpr (kDecoding) {
        coder.Decode(freqSum, scale);
      } else {
        coder.Encode(freqSum, scale, scale);
      }
      e.Sum = static_cast<uint16_t>(e.Sum + scale);
      FMaskedCount = n;
    }
  }
  return true;
}

int32_t TPpmdModel::Encode(const uint8_t* input, int32_t size, uint8_t* out, uint8_t* end) {
  TEncoder coder(out, end);
  RestartModel();
  for (int32_t i = 0;; ++i) {
    const int sym = i < size ? input[i] : -1;
    if (!CodeSymbol<TEncoder, false>(coder, sym)) break;
    if (sym < 0) Stop();  // the end escape always leaves the order-0 context
    AfterMatch();
    coder.Normalize();
  }
  coder.Flush();
  return static_cast<int32_t>(coder.Position() - out);
}

int32_t TPpmdModel::Decode(const uint8_t* in, const uint8_t* inEnd, uint8_t* out,
                           int32_t capacity) {
  TDecoder coder(in, inEnd);
  RestartModel();
  int32_t produced = 0;
  for (;;) {
    if (!CodeSymbol<TDecoder, true>(coder, 0)) break;
    if (produced == capacity) Stop();
    out[produced++] = Symbol(FMatchedState);
    AfterMatch();
    coder.Normalize();
  }
  return produced;
}

}  // namespace

void PpmdSetWidestPath(TPpmdPath Widest) {
  widestPath.store(static_cast<int32_t>(Widest), std::memory_order_relaxed);
}

TPpmdPath PpmdPathInUse() {
#if TAVOR_PPMD_WIDE
  static const bool avx2 = DetectAvx2();
  if (avx2 && widestPath.load(std::memory_order_relaxed) >= static_cast<int32_t>(TPpmdPath::Avx2)) {
    return TPpmdPath::Avx2;
  }
#endif
  return TPpmdPath::Portable;
}

// The four-byte header of a PPMd block; see docs/FORMAT.md, "Compressed block data".
uint32_t PpmdHeader(int32_t order, int32_t memory) {
  return 0x6000u + 16u * static_cast<uint32_t>(memory - 1) + static_cast<uint32_t>(order - 1);
}

int32_t PpmdEncode(const uint8_t* input, int32_t size, uint8_t* output, int32_t outputCapacity,
                   int32_t order, int32_t memory) {
  if (order < kPpmdMinOrder || order > kPpmdMaxOrder || memory < kPpmdMinMemory ||
      memory > kPpmdMaxMemory || size < 0 || outputCapacity < 4 || output == nullptr ||
      (input == nullptr && size > 0)) {
    return 0;
  }
  PutLE32(output, PpmdHeader(order, memory));
  try {
    TPpmdModel model(order, static_cast<uint32_t>(memory) << 20);
    if (!model.Allocate(size)) return 0;
    return 4 + model.Encode(input, size, output + 4, output + outputCapacity);
  } catch (const TStop&) {
    return 0;
  }
}

int32_t PpmdDecode(const uint8_t* input, int32_t size, uint8_t* output, int32_t outputCapacity) {
  if (input == nullptr || size < 4 || outputCapacity < 0 ||
      (output == nullptr && outputCapacity > 0)) {
    return 0;
  }
  const uint32_t header = GetLE32(input);
  if ((header >> 12) != 6) return 0;
  const int32_t order = static_cast<int32_t>(header & 0xF) + 1;
  const int32_t memory = static_cast<int32_t>((header >> 4) & 0xFF) + 1;
  if (order < kPpmdMinOrder) return 0;
  try {
    TPpmdModel model(order, static_cast<uint32_t>(memory) << 20);
    if (!model.Allocate(outputCapacity)) return 0;
    return model.Decode(input + 4, input + size, output, outputCapacity);
  } catch (const TStop&) {
    return 0;
  }
}

}  // namespace sfs
