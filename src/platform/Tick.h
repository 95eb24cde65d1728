#pragma once
// A millisecond tick count (GetTickCount on Windows, the monotonic clock on POSIX).

#include <cstdint>

namespace sfs::platform {

// Milliseconds since an arbitrary start, wrapping at 2^32. Only differences taken as unsigned
// 32-bit values are meaningful. Never goes backwards.
uint32_t TickCount();

}  // namespace sfs::platform
