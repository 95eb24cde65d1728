#include "crypto/AesHardware.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define TAVOR_AES_HW 1
#endif

namespace sfs::aeshw {

#if TAVOR_AES_HW

// The 32-bit Windows ABI promises only 4-byte stack alignment; the entry points realign so that
// spilled vector registers never fault.
#if defined(__i386__)
#define TAVOR_AES_TARGET __attribute__((target("aes,sse2"), force_align_arg_pointer))
#else
#define TAVOR_AES_TARGET __attribute__((target("aes,sse2")))
#endif
#define TAVOR_AES_INLINE __attribute__((target("aes,sse2"), always_inline)) inline

namespace {

bool Detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse2 = (d & (1u << 26)) != 0;
  const bool aes = (c & (1u << 25)) != 0;
  return sse2 && aes;
}

template <int R>
struct Keys {
  __m128i k[R + 1];
};

template <int R>
TAVOR_AES_INLINE void LoadKeys(Keys<R>& K, const uint32_t* rk) {
  for (int i = 0; i <= R; ++i)
    K.k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * i));
}

TAVOR_AES_INLINE __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TAVOR_AES_INLINE void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int R>
TAVOR_AES_INLINE __m128i Encrypt(const Keys<R>& K, __m128i x) {
  x = _mm_xor_si128(x, K.k[0]);
  for (int i = 1; i < R; ++i) x = _mm_aesenc_si128(x, K.k[i]);
  return _mm_aesenclast_si128(x, K.k[R]);
}

template <int R>
TAVOR_AES_INLINE __m128i Decrypt(const Keys<R>& K, __m128i x) {
  x = _mm_xor_si128(x, K.k[0]);
  for (int i = 1; i < R; ++i) x = _mm_aesdec_si128(x, K.k[i]);
  return _mm_aesdeclast_si128(x, K.k[R]);
}

template <int R>
TAVOR_AES_TARGET void EncryptChainR(const uint32_t* rk, uint8_t* chain, const uint8_t* src,
                                    uint8_t* dst, int32_t count) {
  Keys<R> K;
  LoadKeys<R>(K, rk);
  __m128i f = Load(chain);
  for (; count > 0; --count) {
    const __m128i c = Encrypt<R>(K, _mm_xor_si128(Load(src), f));
    f = _mm_xor_si128(f, c);
    Store(dst, c);
    src += 16;
    dst += 16;
  }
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
  if (s == d || d + n <= s || s + n <= d) {
    for (; count >= 8; count -= 8) {
      __m128i c[8], p[8];
      for (int i = 0; i < 8; ++i) c[i] = Load(src + 16 * i);
      for (int i = 0; i < 8; ++i) p[i] = _mm_xor_si128(c[i], K.k[0]);
      for (int r = 1; r < R; ++r)
        for (int i = 0; i < 8; ++i) p[i] = _mm_aesdec_si128(p[i], K.k[r]);
      for (int i = 0; i < 8; ++i) p[i] = _mm_aesdeclast_si128(p[i], K.k[R]);
      for (int i = 0; i < 8; ++i) {
        Store(dst + 16 * i, _mm_xor_si128(p[i], f));
        f = _mm_xor_si128(f, c[i]);
      }
      src += 128;
      dst += 128;
    }
  }
  for (; count > 0; --count) {
    const __m128i c = Load(src);
    Store(dst, _mm_xor_si128(Decrypt<R>(K, c), f));
    f = _mm_xor_si128(f, c);
    src += 16;
    dst += 16;
  }
  Store(chain, f);
}

template <int R, int L>
TAVOR_AES_INLINE void EncryptLanes(const Keys<R>& K, uint8_t* chains, const uint8_t* const* src,
                                   uint8_t* const* dst, int32_t count) {
  __m128i f[L], x[L];
  for (int i = 0; i < L; ++i) f[i] = Load(chains + 16 * i);
  for (int32_t j = 0; j < count; ++j) {
    const size_t o = static_cast<size_t>(j) * 16;
    for (int i = 0; i < L; ++i) x[i] = _mm_xor_si128(_mm_xor_si128(Load(src[i] + o), f[i]), K.k[0]);
    for (int r = 1; r < R; ++r)
      for (int i = 0; i < L; ++i) x[i] = _mm_aesenc_si128(x[i], K.k[r]);
    for (int i = 0; i < L; ++i) {
      x[i] = _mm_aesenclast_si128(x[i], K.k[R]);
      f[i] = _mm_xor_si128(f[i], x[i]);
      Store(dst[i] + o, x[i]);
    }
  }
  for (int i = 0; i < L; ++i) Store(chains + 16 * i, f[i]);
}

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

template <int R>
TAVOR_AES_TARGET void EncryptBlockR(const uint32_t* rk, uint8_t* block) {
  Keys<R> K;
  LoadKeys<R>(K, rk);
  Store(block, Encrypt<R>(K, Load(block)));
}

}  // namespace

bool Available() {
  static const bool available = Detect();
  return available;
}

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

void DecryptChain(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chain, const uint8_t* Source,
                  uint8_t* Dest, int32_t Count) {
  TAVOR_AES_DISPATCH(DecryptChainR, RoundKeys, Chain, Source, Dest, Count)
}

void EncryptChains(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chains,
                   const uint8_t* const* Source, uint8_t* const* Dest, int32_t Lanes,
                   int32_t Count) {
  TAVOR_AES_DISPATCH(EncryptChainsR, RoundKeys, Chains, Source, Dest, Lanes, Count)
}

#undef TAVOR_AES_DISPATCH

#else  // no AES instructions on this architecture

bool Available() { return false; }
void EncryptBlock(const uint32_t*, int32_t, uint8_t*) {}
void EncryptChain(const uint32_t*, int32_t, uint8_t*, const uint8_t*, uint8_t*, int32_t) {}
void DecryptChain(const uint32_t*, int32_t, uint8_t*, const uint8_t*, uint8_t*, int32_t) {}
void EncryptChains(const uint32_t*, int32_t, uint8_t*, const uint8_t* const*, uint8_t* const*,
                   int32_t, int32_t) {}

#endif

}  // namespace sfs::aeshw
