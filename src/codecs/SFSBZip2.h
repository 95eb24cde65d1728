#pragma once
// bzip2 binding for the block compressor: whole-buffer compression into the standard bzip2
// stream format ("BZh" + block-size digit) through the system libbz2, and back.
//
// Contract: output buffers are allocated with std::malloc, trimmed to the exact number of bytes
// produced and owned by the caller (release with std::free). Any libbz2 result below 0 raises
// EBZCompressionError or EBZDecompressionError with the message "error <code>"; a stream that
// ends before its end-of-stream marker raises EBZDecompressionError with BZ_UNEXPECTED_EOF (-7).
// libbz2's internal consistency hook raises EBZip2Error "Compression Error <n>" instead of
// ending the process. The bzip2 stream is ended in every case and the output buffer is released
// before an exception leaves, so outBuffer is then null. Each thread keeps the library's large
// work areas for its next block instead of freeing them (the library is handed memory that is
// not cleared in any case); nothing else is kept between calls.

#include <cstdint>

#include "base/Exception.h"

namespace sfs {

class EBZip2Error : public Exception {
 public:
  using Exception::Exception;
};

class EBZCompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};

class EBZDecompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};

// Compresses inSize bytes with the given blockSize100k (1-9), verbosity 0 and the library's
// default work factor. Output sizing and growth as in ZlibCompressBuffer.
void BZip2CompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer,
                         int32_t& outSize, int blockSize100k);

// Decompresses one bzip2 stream with the normal (not small-memory) decoder. Output sizing and
// growth as in ZlibDecompressBuffer.
void BZip2DecompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer,
                           int32_t& outSize, int32_t outEstimate);

// What libbz2's internal-error hook does: raises EBZip2Error "Compression Error <errcode>".
// When the hook fires inside a library call of this binding, the call is abandoned first and
// the exception leaves the binding function instead.
[[noreturn]] void BZip2InternalError(int errcode);

}  // namespace sfs
