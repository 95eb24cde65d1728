#pragma once
// Large zero-filled allocations straight from the operating system (mmap on POSIX,
// VirtualAlloc on Windows). The pages come zeroed and are only materialised when first touched,
// so a big buffer of which a call uses a little costs that little, unlike a heap allocation that
// is cleared in full.

#include <cstddef>

namespace sfs::platform {

// Size zero bytes in fresh pages; null when the system refuses.
void* AllocateZeroedPages(size_t Size);
// Returns what AllocateZeroedPages gave (null is ignored); Size as given then.
void FreePages(void* Memory, size_t Size);

}  // namespace sfs::platform
