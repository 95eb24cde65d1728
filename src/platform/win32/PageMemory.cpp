#include "platform/PageMemory.h"

#include <windows.h>

namespace sfs::platform {

void* AllocateZeroedPages(size_t Size) {
  if (Size == 0) return nullptr;
  return VirtualAlloc(nullptr, Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* Memory, size_t /*Size*/) {
  if (Memory != nullptr) VirtualFree(Memory, 0, MEM_RELEASE);
}

}  // namespace sfs::platform
