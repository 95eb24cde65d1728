#pragma once
// zlib binding for the block compressor: whole-buffer compression into the zlib stream format
// (RFC 1950: two-byte header, raw deflate data, big-endian Adler-32 trailer) and back.
//
// Contract: output buffers are allocated with std::malloc, trimmed to the exact number of bytes
// produced and owned by the caller (release with std::free). Any zlib result below 0 raises
// ECompressionError or EDecompressionError (message "error"); the output buffer is released
// before the exception leaves, so outBuffer is then null. Each thread keeps one deflate state
// per level and one inflate state and resets them for every block instead of making them anew
// (a state that met an error is ended and made anew); a reset state codes exactly as a new one.
// The functions may run on several threads at once.

#include <cstdint>

#include "base/Exception.h"

namespace sfs {

class EZlibError : public Exception {
 public:
  using Exception::Exception;
};

class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// Deflates inSize bytes at level 0-9 (window 15 bits, memory level 8, default strategy). The
// output starts at ((n + n div 10 + 12) + 255) and not 255 bytes and grows in 256-byte steps
// while deflate has more to write.
void ZlibCompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer, int32_t& outSize,
                        int level);

// Inflates a zlib stream. The output starts at outEstimate bytes (the growth step when the
// estimate is 0) and grows by the compressed size rounded up to a multiple of 256 while the
// stream holds more. Damaged or truncated input raises EDecompressionError.
void ZlibDecompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer,
                          int32_t& outSize, int32_t outEstimate);

}  // namespace sfs
