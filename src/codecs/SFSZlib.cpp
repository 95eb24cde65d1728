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

using codec::GrownOutputSize;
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

// One thread's deflate state for one level and its inflate state, made once and reset for each
// block: making a state allocates and clears a few hundred KiB, more than a small block costs
// to code. A reset state codes exactly as a new one. A state that met an error is ended and
// made anew next time.
class TThreadStreams {
 public:
  TThreadStreams() = default;
  TThreadStreams(const TThreadStreams&) = delete;
  TThreadStreams& operator=(const TThreadStreams&) = delete;
  ~TThreadStreams() {
    for (auto& d : FDeflate)
      if (d.Ready) deflateEnd(&d.Strm);
    if (FInflate.Ready) inflateEnd(&FInflate.Strm);
  }

  // A deflate state for the level, reset; null when it cannot be made.
  z_stream* Deflater(int level) {
    // Levels zlib refuses are refused here as well.
    if (level < Z_DEFAULT_COMPRESSION || level > 9) return nullptr;
    TSlot& d = FDeflate[level < 0 ? 10 : level];
    if (d.Ready) {
      if (deflateReset(&d.Strm) == Z_OK) return &d.Strm;
      Drop(d, true);
    }
    Clear(d.Strm);
    if (deflateInit2(&d.Strm, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) < 0) return nullptr;
    d.Ready = true;
    return &d.Strm;
  }
  z_stream* Inflater() {
    TSlot& i = FInflate;
    if (i.Ready) {
      if (inflateReset(&i.Strm) == Z_OK) return &i.Strm;
      Drop(i, false);
    }
    Clear(i.Strm);
    if (inflateInit(&i.Strm) < 0) return nullptr;
    i.Ready = true;
    return &i.Strm;
  }
  // Ends the state after a failure, so the next block starts from a new one.
  void DropDeflater(z_stream* strm) {
    for (auto& d : FDeflate)
      if (&d.Strm == strm && d.Ready) Drop(d, true);
  }
  void DropInflater() {
    if (FInflate.Ready) Drop(FInflate, false);
  }

 private:
  struct TSlot {
    z_stream Strm;
    bool Ready = false;
  };
  static void Clear(z_stream& strm) {
    std::memset(&strm, 0, sizeof strm);
    strm.zalloc = ZAlloc;
    strm.zfree = ZFree;
  }
  static void Drop(TSlot& s, bool deflating) {
    if (deflating)
      deflateEnd(&s.Strm);
    else
      inflateEnd(&s.Strm);
    s.Ready = false;
  }
  TSlot FDeflate[11];  // levels 0-9 and the default level
  TSlot FInflate;
};

TThreadStreams& Streams() {
  thread_local TThreadStreams streams;
  return streams;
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

  TThreadStreams& streams = Streams();
  z_stream* const z = streams.Deflater(level);
  if (z == nullptr) throw ECompressionError("error");
  z_stream& strm = *z;
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  strm.avail_in = static_cast<uInt>(inSize);
  strm.next_out = buffer.Data();
  strm.avail_out = static_cast<uInt>(buffer.Size());
  for (;;) {
    const int r = deflate(&strm, Z_FINISH);
    if (r < 0) {
      streams.DropDeflater(z);
      throw ECompressionError("error");
    }
    if (r == Z_STREAM_END) break;
    const int64_t written = static_cast<int64_t>(strm.total_out);
    if (!buffer.Resize(buffer.Size() + 256)) {
      streams.DropDeflater(z);
      throw ECompressionError("error");
    }
    strm.next_out = buffer.Data() + written;
    strm.avail_out = static_cast<uInt>(buffer.Size() - written);
  }
  const int64_t produced = static_cast<int64_t>(strm.total_out);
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

  TThreadStreams& streams = Streams();
  z_stream* const z = streams.Inflater();
  if (z == nullptr) throw EDecompressionError("error");
  z_stream& strm = *z;
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  strm.avail_in = static_cast<uInt>(inSize);
  strm.next_out = buffer.Data();
  strm.avail_out = static_cast<uInt>(buffer.Size());
  for (;;) {
    // A truncated stream makes inflate report Z_BUF_ERROR (no progress possible), so the loop
    // always ends.
    const int r = inflate(&strm, Z_NO_FLUSH);
    if (r < 0 || r == Z_NEED_DICT) {
      streams.DropInflater();
      throw EDecompressionError("error");
    }
    if (r == Z_STREAM_END) break;
    if (strm.avail_out > 0) continue;
    const int64_t written = static_cast<int64_t>(strm.total_out);
    if (!buffer.Resize(GrownOutputSize(buffer.Size(), step, outEstimate))) {
      streams.DropInflater();
      throw EDecompressionError("error");
    }
    strm.next_out = buffer.Data() + written;
    strm.avail_out = static_cast<uInt>(buffer.Size() - written);
  }
  const int64_t produced = static_cast<int64_t>(strm.total_out);
  HandBack(buffer, produced, outBuffer, outSize, false);
}

}  // namespace sfs
