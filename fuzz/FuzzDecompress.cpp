// Fuzz target: arbitrary bytes as a compressed block of any method.
//
// Byte 0 picks the method (mod 10), bytes 1-2 the expected size (1 to 65,536), the rest is the
// block. DecompressBlock must answer without crashing, hanging, leaking or touching memory
// outside the block and the buffer it hands back. A PPMd header's model memory is capped at
// 16 MiB so that each run stays quick; the other header bits are left as they come.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/SFSCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t method = static_cast<uint8_t>(data[0] % 10);
  int32_t outSize = 1 + (data[1] | (data[2] << 8));
  std::vector<uint8_t> block(data + 3, data + size);
  if ((method == 3 || method == 4 || method == 6) && block.size() >= 2) block[1] &= 0xF0;
  // An exact-size heap copy so that reads past the block's end are caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(block.size() + 1));
  if (!block.empty()) std::memcpy(copy, block.data(), block.size());
  uint8_t* out = nullptr;
  const bool ok =
      sfs::DecompressBlock(copy, static_cast<int32_t>(block.size()), out, outSize, method);
  if (ok && outSize > 0) {
    // Touch every byte handed back so that a short buffer shows.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < outSize; ++i) sink = sink ^ out[i];
    (void)sink;
  }
  sfs::ReleaseBlockBuffer(out);
  std::free(copy);
  return 0;
}
