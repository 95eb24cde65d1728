#include "platform/PageMemory.h"

#include <sys/mman.h>

namespace sfs::platform {

void* AllocateZeroedPages(size_t Size) {
  if (Size == 0) return nullptr;
  void* p = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* Memory, size_t Size) {
  if (Memory != nullptr) munmap(Memory, Size);
}

}  // namespace sfs::platform
