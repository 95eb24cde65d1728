/*
 * Builds integers from single bytes by shifting, so the result depends neither on the host's byte
 * order nor on the pointer's alignment. The 64-bit forms are two 32-bit halves, low half first,
 * and the signed forms cast to or from the unsigned ones.
 */
#pragma once
// Little-endian reads and writes of fixed-width integers at any byte address. On-disk records
// use these (or byte images), never the host's struct layout or byte order.

#include <cstdint>
#include <cstring>

namespace sfs {

inline uint16_t GetLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. Bytes 78 56 34 12 give 0x12345678.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t GetLE64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(GetLE32(b)) | (static_cast<uint64_t>(GetLE32(b + 4)) << 32);
}
inline int16_t GetLE16s(const void* p) { return static_cast<int16_t>(GetLE16(p)); }
inline int32_t GetLE32s(const void* p) { return static_cast<int32_t>(GetLE32(p)); }
inline int64_t GetLE64s(const void* p) { return static_cast<int64_t>(GetLE64(p)); }

inline void PutLE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLE64(void* p, uint64_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  PutLE32(b, static_cast<uint32_t>(v));
  PutLE32(b + 4, static_cast<uint32_t>(v >> 32));
}
// With both overloads present, a plain int argument is ambiguous here, so callers pass a 16-bit
// type.
inline void PutLE16(void* p, int16_t v) { PutLE16(p, static_cast<uint16_t>(v)); }
inline void PutLE32(void* p, int32_t v) { PutLE32(p, static_cast<uint32_t>(v)); }
inline void PutLE64(void* p, int64_t v) { PutLE64(p, static_cast<uint64_t>(v)); }

}  // namespace sfs
