#pragma once
// TOutBuffer: the growable output buffer the library codecs write into. It owns the memory
// while the codec works (freed on every failure path); the caller takes it with Release().
// Internal to the codec bindings.

#include <cstdint>
#include <cstdlib>

namespace sfs::codec {

// A decompressed block larger than its expected size by more than this is refused: no block a
// container stores comes near it, and a damaged or crafted stream that expands without end
// would otherwise take all memory.
inline constexpr int64_t kMaxOutputOverrun = int64_t{64} << 20;

// The size a full decompression buffer grows to: by the growth step, but at least doubling, so
// that a stream that expands far past its estimate costs a few copies instead of one per step.
// 0 once the buffer holds the expected size plus kMaxOutputOverrun.
inline int64_t GrownOutputSize(int64_t size, int64_t step, int64_t expected) {
  const int64_t limit = (expected > 0 ? expected : 0) + kMaxOutputOverrun;
  if (size >= limit) return 0;
  const int64_t grown = size + (step > size ? step : size);
  return grown < limit ? grown : limit;
}

class TOutBuffer {
 public:
  TOutBuffer() = default;
  TOutBuffer(const TOutBuffer&) = delete;
  TOutBuffer& operator=(const TOutBuffer&) = delete;
  ~TOutBuffer() { std::free(FData); }

  uint8_t* Data() const { return FData; }
  int64_t Size() const { return FSize; }
  // Resizes to newSize bytes; false when the size is out of range or memory is exhausted.
  bool Resize(int64_t newSize) {
    if (newSize <= 0 || newSize > INT32_MAX) return false;
    void* p = std::realloc(FData, static_cast<size_t>(newSize));
    if (p == nullptr) return false;
    FData = static_cast<uint8_t*>(p);
    FSize = newSize;
    return true;
  }
  uint8_t* Release() {
    uint8_t* p = FData;
    FData = nullptr;
    FSize = 0;
    return p;
  }

 private:
  uint8_t* FData = nullptr;
  int64_t FSize = 0;
};

}  // namespace sfs::codec
