/*
 * Gives milliseconds since system start, wrapping to zero after about 49.7 days.
 */
#include "platform/Tick.h"

#include <windows.h>

namespace sfs::platform {

uint32_t TickCount() { return static_cast<uint32_t>(GetTickCount()); }

}  // namespace sfs::platform
