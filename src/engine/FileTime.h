#pragma once
// Time stamps of directory records: UTC FILETIMEs (100 ns since 1601) taken from the local
// wall clock at DOS date/time resolution, and their DOS date/time form for search records.

#include <cstdint>

namespace sfs {

// The current time as stored in directory records: local wall-clock time cut to DOS date/time
// resolution (2 seconds), turned into a FILETIME and converted from local time to UTC.
uint64_t CurrentFileTime();

// A record time stamp (UTC FILETIME) as a DOS date/time of local time: date in the high 16
// bits, time in the low 16 bits; 0 when the time lies outside the DOS range.
int32_t FileTimeToDosTime(uint64_t utcFileTime);

}  // namespace sfs
