#include "platform/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace sfs::platform {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

void* MapZeroed(size_t Size) {
  void* p = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* AllocateZeroedPages(size_t Size, bool Dense) {
  if (Size == 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Large pages serve only a range that starts on a large-page boundary: map a large page
  // more and give back what lies before the boundary and after the end (both whole pages).
  if (Dense && Size >= 2 * kLargePage && Size <= SIZE_MAX - 2 * kLargePage) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t span = (Size + page - 1) / page * page;
    uint8_t* p = static_cast<uint8_t*>(MapZeroed(span + kLargePage));
    if (p == nullptr) return MapZeroed(Size);  // ordinary pages may still fit
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const size_t before = ((at + kLargePage - 1) & ~(kLargePage - 1)) - at;
    if (before != 0) munmap(p, before);
    munmap(p + before + span, kLargePage - before);
    // Advice the system does not take leaves ordinary pages, which serve as well.
    madvise(p + before, span, MADV_HUGEPAGE);
    return p + before;
  }
#endif
  return MapZeroed(Size);
}

void FreePages(void* Memory, size_t Size) {
  if (Memory != nullptr) munmap(Memory, Size);
}

}  // namespace sfs::platform
