/*
 * Decodes JPEG bytes with libjpeg, one row at a time, into a bottom-up 24-bit bitmap. A decoder
 * error jumps back into DecodeJpeg, which releases the decoder and answers an empty image.
 */
#include "installer/win32/JpegImage.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tavor::wizard {

namespace {

// Base must stay the first member: OnError casts the library's pointer to it back to ErrorManager.
struct ErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, hence the jump.
void OnError(j_common_ptr info) {
  auto* mgr = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(mgr->Jump, 1);
}

void OnMessage(j_common_ptr) {}

}  // namespace

TDibImage DecodeJpeg(const std::string& Bytes) {
  TDibImage image;
  if (Bytes.size() < 4) return image;
  jpeg_decompress_struct info{};
  ErrorManager err{};
  info.err = jpeg_std_error(&err.Base);
  err.Base.error_exit = OnError;
  err.Base.output_message = OnMessage;
  // Everything the decoder allocates lives in its own pools; a longjmp out is cleaned up by
  // jpeg_destroy_decompress. Locals below are plain values only.
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&info);
    return TDibImage();
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(Bytes.data()),
               static_cast<unsigned long>(Bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const int w = static_cast<int>(info.output_width);
  const int h = static_cast<int>(info.output_height);
  // Rounds a row up to a multiple of 4 bytes: width 5 needs 15 and gets 16.
  const int stride = (w * 3 + 3) & ~3;
  image.Bits.assign(static_cast<size_t>(stride) * h, 0);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    // output_scanline has already moved past the row just read, hence the - 1. Row 0 lands in the
    // last row of Bits.
    const int y = static_cast<int>(info.output_scanline) - 1;
    uint8_t* dst = image.Bits.data() + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {  // RGB to the bitmap's BGR
      dst[x * 3 + 0] = row[x * 3 + 2];
      dst[x * 3 + 1] = row[x * 3 + 1];
      dst[x * 3 + 2] = row[x * 3 + 0];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  BITMAPINFOHEADER& bh = image.Info.bmiHeader;
  bh.biSize = sizeof(BITMAPINFOHEADER);
  bh.biWidth = w;
  bh.biHeight = h;
  bh.biPlanes = 1;
  bh.biBitCount = 24;
  bh.biCompression = BI_RGB;
  return image;
}

}  // namespace tavor::wizard
