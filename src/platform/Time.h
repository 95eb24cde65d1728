#pragma once
// Clock and time-stamp conversions of the operating system.
//
// Time stamps are Windows FILETIME values: 100-ns units since 1601-01-01, held in a uint64_t.
// "UTC" and "local" FILETIMEs differ by the zone offset (and daylight saving) of the user's
// time zone. DOS date/time pairs have 2-second resolution and cover 1980 to 2107:
//   date = (year - 1980) << 9 | month << 5 | day,  time = hour << 11 | minute << 5 | second / 2.
// The Win32 build uses GetLocalTime, SystemTimeToFileTime, LocalFileTimeToFileTime,
// FileTimeToLocalFileTime and the DOS conversions of the kernel; the POSIX build uses
// localtime_r/mktime with the same rules.

#include <cstdint>

namespace sfs::platform {

// The calendar fields of a point in time (as in the Windows SYSTEMTIME).
struct TSystemTime {
  int32_t Year = 1601;
  int32_t Month = 1;  // 1..12
  int32_t Day = 1;    // 1..31
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Milliseconds = 0;
};

// The local wall-clock time now.
TSystemTime GetLocalTime();

// Calendar fields <-> FILETIME, without any zone conversion. False for fields out of range.
bool SystemTimeToFileTime(const TSystemTime& st, uint64_t& fileTime);
bool FileTimeToSystemTime(uint64_t fileTime, TSystemTime& st);

// Zone conversions of FILETIME values in the user's time zone.
bool LocalFileTimeToFileTime(uint64_t localTime, uint64_t& utcTime);
bool FileTimeToLocalFileTime(uint64_t utcTime, uint64_t& localTime);

// FILETIME <-> DOS date and time, without zone conversion. FileTimeToDosDateTime answers false
// for times outside 1980..2107; DosDateTimeToFileTime answers false for invalid fields.
bool FileTimeToDosDateTime(uint64_t fileTime, uint16_t& dosDate, uint16_t& dosTime);
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t& fileTime);

}  // namespace sfs::platform
