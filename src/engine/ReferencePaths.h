#pragma once
// A process-wide switch back to the engine's plain bookkeeping paths.
//
// The engine keeps a few shortcuts beside its on-disk structures: a lookup of directory entries
// by (folder, name), cached index positions, a lowest-free-extent cursor in the allocator,
// metadata pages held in memory until a flush, the current time stamp kept for its 2-second
// slot. Each answers exactly what the plain path answers and leaves the same bytes on disk.
// With the switch on, every one of them is bypassed, so a test can build the same container
// both ways and compare the files. Off by default; set it before a container is opened.
#include <cstdint>

namespace sfs {

void SetReferencePaths(bool On);
bool ReferencePaths();

// Makes CurrentFileTime answer Time (a UTC FILETIME) instead of reading the clock, so that two
// containers built one after the other carry the same time stamps; 0 returns to the clock.
void SetFixedFileTime(uint64_t Time);
uint64_t FixedFileTime();

}  // namespace sfs
