#include "platform/PageMemory.h"

#include <windows.h>

namespace sfs::platform {

// Large pages on Windows need the right to lock pages in memory, which an installer or a tool
// run by a user does not hold: Dense memory gets ordinary pages.
void* AllocateZeroedPages(size_t Size, bool /*Dense*/) {
  if (Size == 0) return nullptr;
  return VirtualAlloc(nullptr, Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* Memory, size_t /*Size*/) {
  if (Memory != nullptr) VirtualFree(Memory, 0, MEM_RELEASE);
}

}  // namespace sfs::platform
