/*
 * Turns a one-byte method code into a codec call for one block, in either direction. The code
 * indexes a constant table whose row names the codec, its parameters and the block size, and the
 * size and memory queries read the same table. Both entry points clear the caller's buffer
 * pointer, check their arguments, run the codec inside a try block and turn whatever it throws
 * into false. The table is the only shared data and is constant.
 */
#include "codecs/SFSCompress.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "codecs/PPMd.h"
#include "codecs/SFSBZip2.h"
#include "codecs/SFSZlib.h"

namespace sfs {
namespace {

enum class TCodec { Stored, Zlib, PPMd, BZip2 };

struct TMethod {
  TCodec Codec;
  // Stays 0 in the stored and PPMd rows, where it is not read.
  int Level;       // zlib level or bzip2 blockSize100k
  int32_t Order;   // PPMd
  int32_t Memory;  // PPMd, MiB
  int32_t BlockSize;
};

constexpr int32_t k512K = 524288;
constexpr int32_t k1M = 1048576;
constexpr int32_t k1M5 = 1572864;

// The row index is the method code that stream headers store, so rows cannot be reordered.
// LoadHeaders rejects a block size above the row's, so lowering one makes existing streams
// unreadable.
constexpr TMethod kMethods[10] = {
    {TCodec::Stored, 0, 0, 0, k1M},   // 0
    {TCodec::Zlib, 1, 0, 0, k512K},   // 1
    {TCodec::Zlib, 5, 0, 0, k1M},     // 2
    {TCodec::PPMd, 0, 5, 25, k1M},    // 3
    {TCodec::PPMd, 0, 13, 50, k1M5},  // 4
    {TCodec::Zlib, 9, 0, 0, k1M5},    // 5
    {TCodec::PPMd, 0, 3, 10, k512K},  // 6
    {TCodec::BZip2, 2, 0, 0, k512K},  // 7
    {TCodec::BZip2, 6, 0, 0, k1M},    // 8
    {TCodec::BZip2, 9, 0, 0, k1M5},   // 9
};

bool CopyBlock(const void* data, int32_t size, uint8_t*& outBuffer, int32_t& outSize) {
  if (size <= 0) return false;
  // outSize is set only after the copy, so a failed allocation leaves the 0 that both callers
  // stored.
  outBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (outBuffer == nullptr) return false;
  std::memcpy(outBuffer, data, static_cast<size_t>(size));
  outSize = size;
  return true;
}

// A library codec that answered without an exception but produced nothing: nothing useful is
// handed back, so the buffer goes too and the caller sees the same null as after an error.
void DropEmpty(uint8_t*& outBuffer, int32_t outSize) {
  if (outSize <= 0) {
    std::free(outBuffer);
    outBuffer = nullptr;
  }
}

}  // namespace

int32_t BlockSizeForMethod(uint8_t method) {
  return method < 10 ? kMethods[method].BlockSize : k1M;
}

int32_t ModelMemoryForMethod(uint8_t method) {
  // The range test comes first because it guards the table index.
  return method < 10 && kMethods[method].Codec == TCodec::PPMd ? kMethods[method].Memory : 0;
}

bool CompressBlock(const void* data, int32_t size, uint8_t*& outBuffer, int32_t& outSize,
                   uint8_t method) {
  outBuffer = nullptr;
  outSize = 0;
  if (size <= 0 || method > 9 || data == nullptr) return false;
  const TMethod& m = kMethods[method];
  try {
    switch (m.Codec) {
      case TCodec::Stored:
        return CopyBlock(data, size, outBuffer, outSize);
      case TCodec::Zlib:
        ZlibCompressBuffer(data, size, outBuffer, outSize, m.Level);
        DropEmpty(outBuffer, outSize);
        break;
      case TCodec::BZip2:
        BZip2CompressBuffer(data, size, outBuffer, outSize, m.Level);
        DropEmpty(outBuffer, outSize);
        break;
      case TCodec::PPMd: {
        // Leaves room for data that does not shrink: 1,048,576 bytes give 1,048,576 + 52,428 + 50
        // = 1,101,054. The sum is 64-bit so that a size near the int32 limit is refused below
        // instead of overflowing.
        const int64_t capacity = int64_t{size} + size / 20 + 50;
        if (capacity > INT32_MAX) return false;
        outBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1));
        if (outBuffer == nullptr) return false;
        outSize = PpmdEncode(static_cast<const uint8_t*>(data), size, outBuffer,
                             static_cast<int32_t>(capacity), m.Order, m.Memory);
        break;
      }
    }
  } catch (...) {
    // The library bindings release their own buffer before raising; a PPMd buffer stays.
    if (m.Codec != TCodec::PPMd) outBuffer = nullptr;
    outSize = 0;
    return false;
  }
  return outSize > 0;
}

bool DecompressBlock(const void* data, int32_t size, uint8_t*& outBuffer, int32_t& outSize,
                     uint8_t method) {
  outBuffer = nullptr;
  // Saved before outSize is cleared, since the one parameter carries the expected size in and the
  // produced size out. A call refused by the next check leaves outSize as passed.
  const int32_t expected = outSize;
  if (expected < 1 || method > 9 || size < 0 || (data == nullptr && size > 0)) return false;
  outSize = 0;
  const TMethod& m = kMethods[method];
  try {
    switch (m.Codec) {
      case TCodec::Stored:
        // CopyBlock refuses size 0, so that case is answered here with true and outSize 0. One
        // byte is allocated because malloc(0) may return null.
        if (size == 0) {
          // An empty stored block reads as zero bytes; the caller sees the size mismatch.
          outBuffer = static_cast<uint8_t*>(std::malloc(1));
          return outBuffer != nullptr;
        }
        return CopyBlock(data, size, outBuffer, outSize);
      case TCodec::Zlib:
        ZlibDecompressBuffer(data, size, outBuffer, outSize, expected);
        DropEmpty(outBuffer, outSize);
        return outSize != 0;
      case TCodec::BZip2:
        BZip2DecompressBuffer(data, size, outBuffer, outSize, expected);
        DropEmpty(outBuffer, outSize);
        return outSize > 0;
      case TCodec::PPMd:
        outBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(expected), 1));
        if (outBuffer == nullptr) return false;
        outSize = PpmdDecode(static_cast<const uint8_t*>(data), size, outBuffer, expected);
        return outSize > 0;
    }
  } catch (...) {
    // Cleared without a free, because the zlib and bzip2 bindings have already released the
    // buffer.
    if (m.Codec != TCodec::PPMd) outBuffer = nullptr;
    outSize = 0;
    return false;
  }
  return false;
}

void ReleaseBlockBuffer(uint8_t* buffer) { std::free(buffer); }

}  // namespace sfs
