#include "codecs/SFSZlib.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "codecs/OutBuffer.h"

namespace sfs {
namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void ZFree(voidpf, voidpf address) { std::free(address); }

using codec::TOutBuffer;

// Hands the trimmed buffer to the caller. A zero-length result still yields a valid block.
void HandBack(TOutBuffer& buffer, int64_t produced, uint8_t*& outBuffer, int32_t& outSize,
              bool compressing) {
  if (produced > 0 && !buffer.Resize(produced)) {
    if (compressing) throw ECompressionError("error");
    throw EDecompressionError("error");
  }
  outSize = static_cast<int32_t>(produced);
  outBuffer = buffer.Release();
}

}  // namespace

void ZlibCompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer, int32_t& outSize,
                        int level) {
  outBuffer = nullptr;
  outSize = 0;
  if (inSize < 0) throw ECompressionError("error");
  const int64_t n = inSize;
  TOutBuffer buffer;
  if (!buffer.Resize(((n + n / 10 + 12) + 255) & ~int64_t{255})) throw ECompressionError("error");

  z_stream strm;
  std::memset(&strm, 0, sizeof strm);
  strm.zalloc = ZAlloc;
  strm.zfree = ZFree;
  if (deflateInit2(&strm, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) < 0) {
    throw ECompressionError("error");
  }
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  strm.avail_in = static_cast<uInt>(inSize);
  strm.next_out = buffer.Data();
  strm.avail_out = static_cast<uInt>(buffer.Size());
  for (;;) {
    const int r = deflate(&strm, Z_FINISH);
    if (r < 0) {
      deflateEnd(&strm);
      throw ECompressionError("error");
    }
    if (r == Z_STREAM_END) break;
    const int64_t written = static_cast<int64_t>(strm.total_out);
    if (!buffer.Resize(buffer.Size() + 256)) {
      deflateEnd(&strm);
      throw ECompressionError("error");
    }
    strm.next_out = buffer.Data() + written;
    strm.avail_out = static_cast<uInt>(buffer.Size() - written);
  }
  const int64_t produced = static_cast<int64_t>(strm.total_out);
  if (deflateEnd(&strm) < 0) throw ECompressionError("error");
  HandBack(buffer, produced, outBuffer, outSize, true);
}

void ZlibDecompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer,
                          int32_t& outSize, int32_t outEstimate) {
  outBuffer = nullptr;
  outSize = 0;
  if (inSize < 0) throw EDecompressionError("error");
  const int64_t step = (static_cast<int64_t>(inSize) + 255) & ~int64_t{255};
  TOutBuffer buffer;
  if (!buffer.Resize(outEstimate > 0 ? outEstimate : step)) throw EDecompressionError("error");

  z_stream strm;
  std::memset(&strm, 0, sizeof strm);
  strm.zalloc = ZAlloc;
  strm.zfree = ZFree;
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  strm.avail_in = static_cast<uInt>(inSize);
  if (inflateInit(&strm) < 0) throw EDecompressionError("error");
  strm.next_out = buffer.Data();
  strm.avail_out = static_cast<uInt>(buffer.Size());
  for (;;) {
    // A truncated stream makes inflate report Z_BUF_ERROR (no progress possible), so the loop
    // always ends.
    const int r = inflate(&strm, Z_NO_FLUSH);
    if (r < 0 || r == Z_NEED_DICT) {
      inflateEnd(&strm);
      throw EDecompressionError("error");
    }
    if (r == Z_STREAM_END) break;
    if (strm.avail_out > 0) continue;
    const int64_t written = static_cast<int64_t>(strm.total_out);
    if (!buffer.Resize(buffer.Size() + step)) {
      inflateEnd(&strm);
      throw EDecompressionError("error");
    }
    strm.next_out = buffer.Data() + written;
    strm.avail_out = static_cast<uInt>(buffer.Size() - written);
  }
  const int64_t produced = static_cast<int64_t>(strm.total_out);
  if (inflateEnd(&strm) < 0) throw EDecompressionError("error");
  HandBack(buffer, produced, outBuffer, outSize, false);
}

}  // namespace sfs
