#pragma once
// TOutBuffer: the growable output buffer the library codecs write into. It owns the memory
// while the codec works (freed on every failure path); the caller takes it with Release().
// Internal to the codec bindings.

#include <cstdint>
#include <cstdlib>

namespace sfs::codec {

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
