/*
 * Builds a header number from a base of 0x6000, with the order and the memory amount each stored
 * minus one.
 */
#include "SFSCompress/PPMd.h"

namespace sfs {

uint32_t PpmdHeader(int32_t order, int32_t memory) {
  // Order 6 with memory 8 gives 0x6000 + 0x70 + 5 = 0x6075; an order above 16 would spill into the
  // memory part.
  return 0x6000u + 16u * static_cast<uint32_t>(memory - 1) + static_cast<uint32_t>(order - 1);
}

int32_t PpmdEncode(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) { return 0; }
int32_t PpmdDecode(const uint8_t*, int32_t, uint8_t*, int32_t) { return 0; }

}  // namespace sfs
