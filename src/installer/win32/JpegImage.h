#pragma once
// Decoding of a JPEG image held in memory into a 24-bit device-independent bitmap.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavor::wizard {

// A decoded picture: bottom-up BGR rows padded to 4 bytes, ready for StretchDIBits.
struct TDibImage {
  BITMAPINFO Info{};
  std::vector<uint8_t> Bits;
  bool Empty() const { return Bits.empty(); }
};

// Decodes a baseline or progressive JPEG (greyscale or colour). Answers an empty image when the
// bytes are not a JPEG the decoder accepts.
TDibImage DecodeJpeg(const std::string& Bytes);

}  // namespace tavor::wizard
