/*
 * Runs AES through the processor's own instructions, on single blocks and on runs of 16-byte
 * blocks linked by a feedback value. The public functions at the end turn the round count into a
 * template argument and enter a 128-bit or 256-bit routine, which loads the round keys, works
 * through the blocks and writes the feedback back so that a later call can continue the chain.
 * Encryption within one chain is serial, so several chains are run in step; decryption takes many
 * blocks of one chain at once. The entry points do not test the processor: callers must first ask
 * Available, or WideAvailable for the Wide functions.
 */
#include "crypto/AesHardware.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Left undefined on other processors, where the #if below reads it as 0 and selects the empty
// versions at the end.
#define TAVOR_AES_HW 1
#endif

namespace sfs::aeshw {

#if TAVOR_AES_HW

// The 32-bit Windows ABI promises only 4-byte stack alignment; the entry points realign so that
// spilled vector registers never fault.
#if defined(__i386__)
#define TAVOR_AES_TARGET __attribute__((target("aes,sse2"), force_align_arg_pointer))
#else
// The target attribute enables the instructions for single functions, so the file needs no special
// compiler switches and its detection code can still run on a processor without AES.
#define TAVOR_AES_TARGET __attribute__((target("aes,sse2")))
#endif
// Inlined helpers carry the same target as the routines that use them; the compiler refuses to
// inline a function into one that lacks its instruction sets.
#define TAVOR_AES_INLINE __attribute__((target("aes,sse2"), always_inline)) inline
#if defined(__i386__)
#define TAVOR_VAES_TARGET __attribute__((target("vaes,avx2,aes,sse2"), force_align_arg_pointer))
#else
#define TAVOR_VAES_TARGET __attribute__((target("vaes,avx2,aes,sse2")))
#endif
#define TAVOR_VAES_INLINE __attribute__((target("vaes,avx2,aes,sse2"), always_inline)) inline

namespace {

bool Detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid answers 0 when the processor does not offer the leaf, which counts as no support.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse2 = (d & (1u << 26)) != 0;
  const bool aes = (c & (1u << 25)) != 0;
  return sse2 && aes;
}

// The extended control register 0: which register states the operating system saves.
uint64_t ReadXcr0() {
  uint32_t lo = 0, hi = 0;
  // ECX = 0 selects the register. The result comes back split over EDX:EAX even in 64-bit code,
  // hence the shift and OR.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

bool DetectWide() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  // xgetbv exists only when OSXSAVE is set; the 128- and 256-bit register states must both be
  // enabled, or the upper halves would be lost on a task switch (or the instructions fault).
  if (!osxsave || !avx || (ReadXcr0() & 6) != 6) return false;
  // __cpuid_count does not check the leaf number itself, so the highest supported leaf is tested
  // first; bits read from an unsupported leaf would mean nothing.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool avx2 = (b & (1u << 5)) != 0;
  const bool vaes = (c & (1u << 9)) != 0;
  return avx2 && vaes;
}

// R is the number of rounds (10, 12 or 14). One more key than rounds is needed, because key 0 is
// XORed in before the first round.
template <int R>
struct Keys {
  __m128i k[R + 1];
};

// Reads 4 * (R + 1) words from rk: 44 for 10 rounds, 52 for 12 and 60 for 14. The words are taken
// as they lie in memory, so their bytes must already be in AES state order. At most 15 keys are
// loaded, so the unroll factor of 16 covers the whole loop.
template <int R>
TAVOR_AES_INLINE void LoadKeys(Keys<R>& K, const uint32_t* rk) {
#pragma GCC unroll 16
  for (int i = 0; i <= R; ++i)
    K.k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * i));
}

// Unaligned access, because callers' buffers and chain values need not start on a 16-byte
// boundary.
TAVOR_AES_INLINE __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TAVOR_AES_INLINE void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// With R = 10, key 0 is XORed in, keys 1 to 9 drive full rounds and key 10 the last round, which
// has its own instruction because it leaves out MixColumns.
template <int R>
TAVOR_AES_INLINE __m128i Encrypt(const Keys<R>& K, __m128i x) {
  x = _mm_xor_si128(x, K.k[0]);
#pragma GCC unroll 16
  for (int i = 1; i < R; ++i) x = _mm_aesenc_si128(x, K.k[i]);
  return _mm_aesenclast_si128(x, K.k[R]);
}

// Applies the keys in ascending order too, so rk must be a decryption schedule: the encryption
// keys in reverse order, with InvMixColumns applied to all but the first and last, as aesdec
// requires. An encryption schedule passed here would give wrong plaintext without any error.
template <int R>
TAVOR_AES_INLINE __m128i Decrypt(const Keys<R>& K, __m128i x) {
  x = _mm_xor_si128(x, K.k[0]);
#pragma GCC unroll 16
  for (int i = 1; i < R; ++i) x = _mm_aesdec_si128(x, K.k[i]);
  return _mm_aesdeclast_si128(x, K.k[R]);
}

// The feedback gathers every ciphertext so far: starting from f0, block 1 is XORed with f0, block
// 2 with f0 ^ c1, block 3 with f0 ^ c1 ^ c2. This differs from plain CBC, where only the previous
// ciphertext is used. Each block needs the ciphertext before it, so nothing here can run in
// parallel.
template <int R>
TAVOR_AES_TARGET void EncryptChainR(const uint32_t* rk, uint8_t* chain, const uint8_t* src,
                                    uint8_t* dst, int32_t count) {
  Keys<R> K;
  LoadKeys<R>(K, rk);
  __m128i f = Load(chain);
  for (; count > 0; --count) {
    // The source block is read completely before the store below, so encrypting in place works.
    const __m128i c = Encrypt<R>(K, _mm_xor_si128(Load(src), f));
    f = _mm_xor_si128(f, c);
    Store(dst, c);
    src += 16;
    dst += 16;
  }
  // Storing the feedback makes split calls equal to one: 3 blocks and then 5 give the same bytes
  // as 8 at once.
  Store(chain, f);
}

// Eight blocks at a time: the block decryptions are independent, and the feedback of each is
// the previous feedback XOR the previous ciphertext. All eight ciphertexts are read before any
// plaintext is written, which is safe when the buffers are the same or apart.
template <int R>
TAVOR_AES_TARGET void DecryptChainR(const uint32_t* rk, uint8_t* chain, const uint8_t* src,
                                    uint8_t* dst, int32_t count) {
  Keys<R> K;
  LoadKeys<R>(K, rk);
  __m128i f = Load(chain);
  const uintptr_t s = reinterpret_cast<uintptr_t>(src);
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t n = static_cast<uintptr_t>(count) * 16;
  // n is the length in bytes. With src at 0x1000 and count 16 (n = 256), a dst of 0x1000, 0x0F00
  // or 0x1100 takes the fast loop, while 0x1010 overlaps in part and leaves all blocks to the
  // single-block loop below.
  if (s == d || d + n <= s || s + n <= d) {
    for (; count >= 8; count -= 8) {
      // The ciphertexts stay in c because the stores may overwrite the source, and the feedback
      // still needs them. Each round is applied to all eight blocks before the next one, so the
      // processor can overlap the independent instructions.
      __m128i c[8], p[8];
#pragma GCC unroll 16
      for (int i = 0; i < 8; ++i) c[i] = Load(src + 16 * i);
#pragma GCC unroll 16
      for (int i = 0; i < 8; ++i) p[i] = _mm_xor_si128(c[i], K.k[0]);
#pragma GCC unroll 16
      for (int r = 1; r < R; ++r)
#pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) p[i] = _mm_aesdec_si128(p[i], K.k[r]);
#pragma GCC unroll 16
      for (int i = 0; i < 8; ++i) p[i] = _mm_aesdeclast_si128(p[i], K.k[R]);
#pragma GCC unroll 16
      for (int i = 0; i < 8; ++i) {
        Store(dst + 16 * i, _mm_xor_si128(p[i], f));
        f = _mm_xor_si128(f, c[i]);
      }
      src += 128;
      dst += 128;
    }
  }
  // Takes the last blocks, up to seven, or the whole run when the buffers partly overlap. c is
  // kept for the feedback, since an in-place store replaces it in memory.
  for (; count > 0; --count) {
    const __m128i c = Load(src);
    Store(dst, _mm_xor_si128(Decrypt<R>(K, c), f));
    f = _mm_xor_si128(f, c);
    src += 16;
    dst += 16;
  }
  Store(chain, f);
}

// Encrypts L separate chains under one key, block j of each lane before block j + 1 of any. The
// lanes do not depend on each other, so their rounds can overlap although each chain is serial.
// The feedback values lie side by side in chains, 16 bytes per lane.
template <int R, int L>
TAVOR_AES_INLINE void EncryptLanes(const Keys<R>& K, uint8_t* chains, const uint8_t* const* src,
                                   uint8_t* const* dst, int32_t count) {
  __m128i f[L], x[L];
#pragma GCC unroll 16
  for (int i = 0; i < L; ++i) f[i] = Load(chains + 16 * i);
  for (int32_t j = 0; j < count; ++j) {
    const size_t o = static_cast<size_t>(j) * 16;
#pragma GCC unroll 16
    // Block j of every lane is loaded before any lane stores its block j, so a lane may have the
    // same source and destination.
    for (int i = 0; i < L; ++i) x[i] = _mm_xor_si128(_mm_xor_si128(Load(src[i] + o), f[i]), K.k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r)
#pragma GCC unroll 16
      for (int i = 0; i < L; ++i) x[i] = _mm_aesenc_si128(x[i], K.k[r]);
#pragma GCC unroll 16
    for (int i = 0; i < L; ++i) {
      x[i] = _mm_aesenclast_si128(x[i], K.k[R]);
      f[i] = _mm_xor_si128(f[i], x[i]);
      Store(dst[i] + o, x[i]);
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < L; ++i) Store(chains + 16 * i, f[i]);
}

// Every lane has the same count of blocks. Thirteen lanes run as 8 + 4 + 1, seven as 4 + 1 + 1 +
// 1. The steps move src and dst along the arrays of pointers, not through the data, and chains by
// 16 bytes per finished lane.
template <int R>
TAVOR_AES_TARGET void EncryptChainsR(const uint32_t* rk, uint8_t* chains, const uint8_t* const* src,
                                     uint8_t* const* dst, int32_t lanes, int32_t count) {
  Keys<R> K;
  LoadKeys<R>(K, rk);
  // Groups of four and eight keep the vector registers for the state; the rest go one by one.
  while (lanes > 0) {
    if (lanes >= 8) {
      EncryptLanes<R, 8>(K, chains, src, dst, count);
      chains += 128, src += 8, dst += 8, lanes -= 8;
    } else if (lanes >= 4) {
      EncryptLanes<R, 4>(K, chains, src, dst, count);
      chains += 64, src += 4, dst += 4, lanes -= 4;
    } else {
      EncryptLanes<R, 1>(K, chains, src, dst, count);
      chains += 16, src += 1, dst += 1, lanes -= 1;
    }
  }
}

// One block in place, without feedback. The key schedule is loaded anew on each call, so long runs
// are better served by the chain routines.
template <int R>
TAVOR_AES_TARGET void EncryptBlockR(const uint32_t* rk, uint8_t* block) {
  Keys<R> K;
  LoadKeys<R>(K, rk);
  Store(block, Encrypt<R>(K, Load(block)));
}

// ---- 256-bit registers: two blocks per instruction ----

template <int R>
struct WideKeys {
  // Each register holds the same round key in both halves, because the 256-bit AES instructions
  // treat each half as a separate block with its own key.
  __m256i k[R + 1];
};

template <int R>
TAVOR_VAES_INLINE void LoadWideKeys(WideKeys<R>& K, const uint32_t* rk) {
#pragma GCC unroll 16
  for (int i = 0; i <= R; ++i)
    K.k[i] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * i)));
}

// Two blocks from (or to) two places: the first in the low half.
TAVOR_VAES_INLINE __m256i Load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}
// The halves are written one after the other, so both pointers may be equal, as they are for a
// repeated lane.
TAVOR_VAES_INLINE void Store2(uint8_t* lo, uint8_t* hi, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

// P pairs of consecutive blocks of one chain: all 2P ciphertexts are read before any plaintext
// is written. Block 2i + 1's feedback is block 2i's feedback XOR its ciphertext.
template <int R, int P>
TAVOR_VAES_INLINE void DecryptPairs(const WideKeys<R>& K, __m128i& f, const uint8_t* src,
                                    uint8_t* dst) {
  __m256i c[P], p[P];
#pragma GCC unroll 16
  for (int i = 0; i < P; ++i)
    c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * i));
#pragma GCC unroll 16
  for (int i = 0; i < P; ++i) p[i] = _mm256_xor_si256(c[i], K.k[0]);
#pragma GCC unroll 16
  for (int r = 1; r < R; ++r)
#pragma GCC unroll 16
    for (int i = 0; i < P; ++i) p[i] = _mm256_aesdec_epi128(p[i], K.k[r]);
#pragma GCC unroll 16
  for (int i = 0; i < P; ++i) p[i] = _mm256_aesdeclast_epi128(p[i], K.k[R]);
#pragma GCC unroll 16
  for (int i = 0; i < P; ++i) {
    const __m128i lo = _mm256_castsi256_si128(c[i]);
    const __m128i hi = _mm256_extracti128_si256(c[i], 1);
    // For a pair c0, c1 entered with feedback f, the first block is XORed with f and the second
    // with f1 = f ^ c0; the next pair starts from f1 ^ c1. The mask m puts f in the low half and
    // f1 in the high half to match the block order.
    const __m128i f1 = _mm_xor_si128(f, lo);
    const __m256i m = _mm256_inserti128_si256(_mm256_castsi128_si256(f), f1, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * i), _mm256_xor_si256(p[i], m));
    f = _mm_xor_si128(f1, hi);
  }
}

// Gives the same bytes and final feedback as DecryptChainR, to which partly overlapping buffers
// are passed before the chain value is touched. count must not be negative, since the steps after
// the main loop test its low bits.
template <int R>
TAVOR_VAES_TARGET void DecryptChainWideR(const uint32_t* rk, uint8_t* chain, const uint8_t* src,
                                         uint8_t* dst, int32_t count) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(src);
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t n = static_cast<uintptr_t>(count) * 16;
  // Buffers that overlap apart from being the same go block by block.
  if (!(s == d || d + n <= s || s + n <= d)) return DecryptChainR<R>(rk, chain, src, dst, count);
  WideKeys<R> K;
  LoadWideKeys<R>(K, rk);
  __m128i f = Load(chain);
  for (; count >= 16; count -= 16, src += 256, dst += 256) DecryptPairs<R, 8>(K, f, src, dst);
  // The pairs left (fewer than eight) in groups of four, two and one.
  if (count & 8) {
    DecryptPairs<R, 4>(K, f, src, dst);
    src += 128, dst += 128;
  }
  if (count & 4) {
    DecryptPairs<R, 2>(K, f, src, dst);
    src += 64, dst += 64;
  }
  if (count & 2) {
    DecryptPairs<R, 1>(K, f, src, dst);
    src += 32, dst += 32;
  }
  if (count & 1) {
    // A single last block uses the low halves of the wide keys, which saves loading a second key
    // schedule.
    const __m128i c = Load(src);
    __m128i p = _mm_xor_si128(c, _mm256_castsi256_si128(K.k[0]));
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r) p = _mm_aesdec_si128(p, _mm256_castsi256_si128(K.k[r]));
    p = _mm_aesdeclast_si128(p, _mm256_castsi256_si128(K.k[R]));
    Store(dst, _mm_xor_si128(p, f));
    f = _mm_xor_si128(f, c);
  }
  Store(chain, f);
}

// 2P chains in step, lane pairs (2i, 2i + 1) sharing a register. The pointer arrays hold 2P
// entries; an odd lane count repeats its last lane in the upper half, which then computes and
// stores the same bytes twice.
template <int R, int P>
TAVOR_VAES_INLINE void EncryptWideLanes(const WideKeys<R>& K, uint8_t* chains,
                                        const uint8_t* const* src, uint8_t* const* dst,
                                        int32_t count) {
  __m256i f[P], x[P];
#pragma GCC unroll 16
  for (int i = 0; i < P; ++i)
    f[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chains + 32 * i));
  for (int32_t j = 0; j < count; ++j) {
    const size_t o = static_cast<size_t>(j) * 16;
#pragma GCC unroll 16
    // Both halves of all pairs are loaded before the stores of this block position, which keeps
    // in-place lanes and a repeated last lane correct.
    for (int i = 0; i < P; ++i)
      x[i] = _mm256_xor_si256(_mm256_xor_si256(Load2(src[2 * i] + o, src[2 * i + 1] + o), f[i]),
                              K.k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < R; ++r)
#pragma GCC unroll 16
      for (int i = 0; i < P; ++i) x[i] = _mm256_aesenc_epi128(x[i], K.k[r]);
#pragma GCC unroll 16
    for (int i = 0; i < P; ++i) {
      x[i] = _mm256_aesenclast_epi128(x[i], K.k[R]);
      f[i] = _mm256_xor_si256(f[i], x[i]);
      Store2(dst[2 * i] + o, dst[2 * i + 1] + o, x[i]);
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < P; ++i)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chains + 32 * i), f[i]);
}

// Splits the lanes into groups: 21 lanes run as 16 and then 5. The switch below knows at most
// eight pairs, so kMaxWideLanes must not be raised above 16 without adding cases.
template <int R>
TAVOR_VAES_TARGET void EncryptChainsWideR(const uint32_t* rk, uint8_t* chains,
                                          const uint8_t* const* src, uint8_t* const* dst,
                                          int32_t lanes, int32_t count) {
  WideKeys<R> K;
  LoadWideKeys<R>(K, rk);
  while (lanes > 0) {
    // Up to sixteen lanes at a time: a group of fewer costs as long per block, since each
    // block waits for its rounds one after another.
    const int32_t n = lanes < kMaxWideLanes ? lanes : kMaxWideLanes;
    // Rounds up, so five lanes take three pairs. The loop below then fills six slots, and slot 5
    // repeats lane 4 with its pointers and feedback.
    const int32_t pairs = (n + 1) / 2;
    const uint8_t* s[kMaxWideLanes];
    uint8_t* d[kMaxWideLanes];
    uint8_t state[16 * kMaxWideLanes];
    for (int32_t i = 0; i < 2 * pairs; ++i) {
      const int32_t lane = i < n ? i : n - 1;
      s[i] = src[lane];
      d[i] = dst[lane];
      std::memcpy(state + 16 * i, chains + 16 * lane, 16);
    }
    // The pair count is a template argument and must be a constant, so the switch maps each value
    // to its own instance; default serves a single pair.
    switch (pairs) {
      case 8:
        EncryptWideLanes<R, 8>(K, state, s, d, count);
        break;
      case 7:
        EncryptWideLanes<R, 7>(K, state, s, d, count);
        break;
      case 6:
        EncryptWideLanes<R, 6>(K, state, s, d, count);
        break;
      case 5:
        EncryptWideLanes<R, 5>(K, state, s, d, count);
        break;
      case 4:
        EncryptWideLanes<R, 4>(K, state, s, d, count);
        break;
      case 3:
        EncryptWideLanes<R, 3>(K, state, s, d, count);
        break;
      case 2:
        EncryptWideLanes<R, 2>(K, state, s, d, count);
        break;
      default:
        EncryptWideLanes<R, 1>(K, state, s, d, count);
        break;
    }
    // Copies back n values only. The feedback of a repeated lane is dropped, as its slot has no
    // place of its own in the caller's array.
    std::memcpy(chains, state, 16 * static_cast<size_t>(n));
    chains += 16 * n, src += n, dst += n, lanes -= n;
  }
}

}  // namespace

// The processor is queried on the first call only; C++ makes the initialization of a local static
// safe when several threads arrive together.
bool Available() {
  static const bool available = Detect();
  return available;
}

// Available is required as well, because the wide routines also use the 128-bit AES instructions
// for a last single block and for partly overlapping buffers.
bool WideAvailable() {
  static const bool available = Available() && DetectWide();
  return available;
}

// Returns from the function that uses it. Any Rounds other than 10 or 12 runs as 14 and so reads
// 60 key words; the caller must pass a count that matches its schedule.
#define TAVOR_AES_DISPATCH(Fn, ...) \
  switch (Rounds) {                 \
    case 10:                        \
      return Fn<10>(__VA_ARGS__);   \
    case 12:                        \
      return Fn<12>(__VA_ARGS__);   \
    default:                        \
      return Fn<14>(__VA_ARGS__);   \
  }

void EncryptBlock(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Block) {
  TAVOR_AES_DISPATCH(EncryptBlockR, RoundKeys, Block)
}

void EncryptChain(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chain, const uint8_t* Source,
                  uint8_t* Dest, int32_t Count) {
  TAVOR_AES_DISPATCH(EncryptChainR, RoundKeys, Chain, Source, Dest, Count)
}

// RoundKeys must be the decryption schedule here, unlike in the encrypting functions. Count is in
// blocks of 16 bytes.
void DecryptChain(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chain, const uint8_t* Source,
                  uint8_t* Dest, int32_t Count) {
  TAVOR_AES_DISPATCH(DecryptChainR, RoundKeys, Chain, Source, Dest, Count)
}

// Chains holds 16 * Lanes bytes, Source and Dest one pointer per lane, and Count is the number of
// blocks in each lane, not in total.
void EncryptChains(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chains,
                   const uint8_t* const* Source, uint8_t* const* Dest, int32_t Lanes,
                   int32_t Count) {
  TAVOR_AES_DISPATCH(EncryptChainsR, RoundKeys, Chains, Source, Dest, Lanes, Count)
}

void DecryptChainWide(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chain,
                      const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  TAVOR_AES_DISPATCH(DecryptChainWideR, RoundKeys, Chain, Source, Dest, Count)
}

void EncryptChainsWide(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chains,
                       const uint8_t* const* Source, uint8_t* const* Dest, int32_t Lanes,
                       int32_t Count) {
  TAVOR_AES_DISPATCH(EncryptChainsWideR, RoundKeys, Chains, Source, Dest, Lanes, Count)
}

#undef TAVOR_AES_DISPATCH

#else  // no AES instructions on this architecture

// These two answers must send callers to another AES implementation, since the functions below
// leave their buffers unchanged and report nothing.
bool Available() { return false; }
bool WideAvailable() { return false; }
void DecryptChainWide(const uint32_t*, int32_t, uint8_t*, const uint8_t*, uint8_t*, int32_t) {}
void EncryptChainsWide(const uint32_t*, int32_t, uint8_t*, const uint8_t* const*, uint8_t* const*,
                       int32_t, int32_t) {}
void EncryptBlock(const uint32_t*, int32_t, uint8_t*) {}
void EncryptChain(const uint32_t*, int32_t, uint8_t*, const uint8_t*, uint8_t*, int32_t) {}
void DecryptChain(const uint32_t*, int32_t, uint8_t*, const uint8_t*, uint8_t*, int32_t) {}
void EncryptChains(const uint32_t*, int32_t, uint8_t*, const uint8_t* const*, uint8_t* const*,
                   int32_t, int32_t) {}

#endif

}  // namespace sfs::aeshw
