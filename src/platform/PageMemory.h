#pragma once
// Large zero-filled allocations straight from the operating system (mmap on POSIX,
// VirtualAlloc on Windows). The pages come zeroed and are only materialised when first touched,
// so a big buffer of which a call uses a little costs that little, unlike a heap allocation that
// is cleared in full.

#include <cstddef>

namespace sfs::platform {

// Size zero bytes in fresh pages; null when the system refuses. Dense tells that the caller
// will touch much of the memory at random: the memory is then backed by large pages where the
// system grants them without privileges (transparent huge pages on Linux), which saves most
// address-translation misses. A large page is zeroed in full when first touched, so a caller
// that uses only a little of a big buffer should not ask for it.
void* AllocateZeroedPages(size_t Size, bool Dense = false);
// Returns what AllocateZeroedPages gave (null is ignored); Size as given then.
void FreePages(void* Memory, size_t Size);

}  // namespace sfs::platform
