// Fresh zeroed page allocations, ordinary and dense (large pages where the system grants them).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/PageMemory.h"

namespace sfs::platform {
namespace {

// Every byte reads zero at the start of each 4 KiB page and at the end, and every byte of the
// range takes a write: a range trimmed short of Size, or a mapping given back too far, faults.
void CheckZeroedAndWritable(uint8_t* p, size_t size) {
  ASSERT_EQ(p[size - 1], 0);
  for (size_t at = 0; at < size; at += 4096) ASSERT_EQ(p[at], 0) << at;
  std::memset(p, 0x5A, size);
  EXPECT_EQ(p[size - 1], 0x5A);
}

TEST(PageMemory, OrdinaryAndDenseAllocationsAreZeroedOverTheirWholeSize) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t sizes[] = {1, 4097, 3 * kMiB + 12, 4 * kMiB, 25 * kMiB + 12 + 1548};
  for (const bool dense : {false, true}) {
    for (const size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "size " << size << (dense ? " dense" : ""));
      auto* p = static_cast<uint8_t*>(AllocateZeroedPages(size, dense));
      ASSERT_NE(p, nullptr);
      CheckZeroedAndWritable(p, size);
      FreePages(p, size);
    }
  }
  EXPECT_EQ(AllocateZeroedPages(0, true), nullptr);
  FreePages(nullptr, 0);
}

#ifndef _WIN32
// Large pages serve only ranges that start on a large-page boundary, so a dense allocation of
// several large pages must start on one; later allocations then find the space given back.
TEST(PageMemory, DenseAllocationsStartOnALargePageBoundary) {
  constexpr size_t kLargePage = size_t{2} << 20;
  for (int round = 0; round < 8; ++round) {
    const size_t size = 5 * kLargePage + 4096 * static_cast<size_t>(round) + 12;
    void* p = AllocateZeroedPages(size, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kLargePage, 0u) << round;
    void* q = AllocateZeroedPages(4096, false);  // shifts the next mapping off the boundary
    ASSERT_NE(q, nullptr);
    FreePages(p, size);
    FreePages(q, 4096);
  }
}

// The address space the process holds, in KiB.
size_t MappedKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  size_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmSize: %zu", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// A dense allocation gives back all it mapped beyond the range, also when its size is not a
// whole number of pages: what is left mapped after a free would add up over many calls.
TEST(PageMemory, DenseAllocationsGiveBackAllTheyMapped) {
  const size_t size = (size_t{4} << 20) + 12 + 1548;
  const size_t before = MappedKiB();
  if (before == 0) GTEST_SKIP() << "no /proc/self/status";
  for (int round = 0; round < 64; ++round) {
    void* p = AllocateZeroedPages(size, true);
    ASSERT_NE(p, nullptr);
    static_cast<uint8_t*>(p)[size - 1] = 1;
    FreePages(p, size);
  }
  EXPECT_LT(MappedKiB(), before + 16 * 1024);  // 64 leaks of up to 2 MiB would be 128 MiB
}
#endif

}  // namespace
}  // namespace sfs::platform
