/*
 * Converts between calendar fields, file times (100-nanosecond ticks since 1601) and packed DOS
 * dates, and moves file times between UTC and the local zone. Calendar work goes through a count
 * of days relative to 1970, and kEpochDelta links that to the 1601 start. The DOS functions build
 * on the two system time conversions, whose range checks they rely on.
 */
#include "platform/Time.h"

#include <time.h>

namespace sfs::platform {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t DaysInMonth(int64_t y, int32_t m) {
  static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int32_t m, int32_t d) {
  // Years are counted from March, so that the leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The adjustment makes the division round down for negative
  // years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The day within the March-based year. For 1970-01-01 the year is 1969 and this gives 306; the
  // era days 584388 plus doe 135080 make 719468, and the result is day 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, by the same eras and March-based years.
void CivilFromDays(int64_t z, int64_t& y, int32_t& m, int32_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far, so that dividing by 365 gives the year within the
  // era, 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here: 0 is March, 10 is January and 11 is February, which is why the
  // last two add a year below.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool TmFromSeconds(int64_t unixSeconds, struct tm& out, bool local) {
  time_t t = static_cast<time_t>(unixSeconds);
  return local ? localtime_r(&t, &out) != nullptr : gmtime_r(&t, &out) != nullptr;
}

}  // namespace

TSystemTime GetLocalTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  time_t t = ts.tv_sec;
  localtime_r(&t, &tm);
  TSystemTime st;
  st.Year = tm.tm_year + 1900;
  st.Month = tm.tm_mon + 1;
  st.Day = tm.tm_mday;
  st.Hour = tm.tm_hour;
  st.Minute = tm.tm_min;
  // tm_sec can be 60 in a leap second, which SystemTimeToFileTime would reject.
  st.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  st.Milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
  return st;
}

bool SystemTimeToFileTime(const TSystemTime& st, uint64_t& fileTime) {
  // The month is checked before DaysInMonth uses it as a table index. From 1601 on the tick count
  // cannot be negative, and through 30827 it stays below the limit that FileTimeToSystemTime
  // accepts.
  if (st.Year < 1601 || st.Year > 30827 || st.Month < 1 || st.Month > 12 || st.Day < 1 ||
      st.Day > DaysInMonth(st.Year, st.Month) || st.Hour < 0 || st.Hour > 23 || st.Minute < 0 ||
      st.Minute > 59 || st.Second < 0 || st.Second > 59 || st.Milliseconds < 0 ||
      st.Milliseconds > 999)
    return false;
  // kEpochDelta is exactly 134774 days, so the division loses nothing.
  const int64_t days = DaysFromCivil(st.Year, st.Month, st.Day) + kEpochDelta / 86400;
  const int64_t seconds = days * 86400 + st.Hour * 3600 + st.Minute * 60 + st.Second;
  fileTime = static_cast<uint64_t>(seconds) * kTicksPerSecond +
             static_cast<uint64_t>(st.Milliseconds) * 10000ULL;
  return true;
}

bool FileTimeToSystemTime(uint64_t fileTime, TSystemTime& st) {
  // Values with the top bit set would not fit the signed arithmetic used here and in the zone
  // conversions.
  if (fileTime >= 0x8000000000000000ULL) return false;
  const int64_t seconds = static_cast<int64_t>(fileTime / kTicksPerSecond);
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  int64_t y;
  int32_t m, d;
  CivilFromDays(days - kEpochDelta / 86400, y, m, d);
  st.Year = static_cast<int32_t>(y);
  st.Month = m;
  st.Day = d;
  st.Hour = static_cast<int32_t>(rest / 3600);
  st.Minute = static_cast<int32_t>(rest % 3600 / 60);
  st.Second = static_cast<int32_t>(rest % 60);
  // Ticks below a millisecond are dropped, so a round trip through TSystemTime can lose up to 9999
  // of them.
  st.Milliseconds = static_cast<int32_t>(fileTime % kTicksPerSecond / 10000);
  return true;
}

bool LocalFileTimeToFileTime(uint64_t localTime, uint64_t& utcTime) {
  TSystemTime st;
  if (!FileTimeToSystemTime(localTime, st)) return false;
  struct tm tm {};
  tm.tm_year = st.Year - 1900;
  tm.tm_mon = st.Month - 1;
  tm.tm_mday = st.Day;
  tm.tm_hour = st.Hour;
  tm.tm_min = st.Minute;
  tm.tm_sec = st.Second;
  // A negative value lets mktime decide whether summer time applies on that date.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  const int64_t localSeconds = static_cast<int64_t>(localTime / kTicksPerSecond) - kEpochDelta;
  int64_t offset;  // local minus UTC, in seconds
  if (t == static_cast<time_t>(-1)) {
    offset = 0;
  } else {
    // For 12:00 in a zone two hours ahead mktime returns the instant 10:00 UTC, so the offset is
    // 7200.
    offset = localSeconds - static_cast<int64_t>(t);
  }
  // The offset is applied to the full tick value, not to the fields, which keeps the fraction of a
  // second.
  const int64_t utcTicks =
      static_cast<int64_t>(localTime) - offset * static_cast<int64_t>(kTicksPerSecond);
  if (utcTicks < 0) return false;
  utcTime = static_cast<uint64_t>(utcTicks);
  return true;
}

bool FileTimeToLocalFileTime(uint64_t utcTime, uint64_t& localTime) {
  if (utcTime >= 0x8000000000000000ULL) return false;
  // The answer depends on the instant alone (localtime_r reads the zone rules once), and the
  // entries of one folder often share their time stamp: the last one is kept.
  thread_local uint64_t lastUtc = ~0ULL;
  // The start value of lastUtc cannot match a request, since such large times are refused above.
  // Being per thread, the pair needs no lock.
  thread_local uint64_t lastLocal = 0;
  if (utcTime == lastUtc) {
    localTime = lastLocal;
    return true;
  }
  const int64_t unixSeconds = static_cast<int64_t>(utcTime / kTicksPerSecond) - kEpochDelta;
  struct tm local {
  }, utc{};
  if (!TmFromSeconds(unixSeconds, local, true) || !TmFromSeconds(unixSeconds, utc, false))
    return false;
  // The zone offset at that instant: the local calendar fields read as if they were UTC.
  const int64_t localAsUtc =
      DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const int64_t utcFields =
      DaysFromCivil(utc.tm_year + 1900LL, utc.tm_mon + 1, utc.tm_mday) * 86400 +
      utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
  // Whole dates are compared, not just hours: 23:00 UTC and 01:00 the next day give 7200 seconds,
  // not minus 22 hours.
  const int64_t offset = localAsUtc - utcFields;
  const int64_t localTicks =
      static_cast<int64_t>(utcTime) + offset * static_cast<int64_t>(kTicksPerSecond);
  if (localTicks < 0) return false;
  localTime = static_cast<uint64_t>(localTicks);
  // Only a successful conversion is remembered, so a hit can return true without further checks.
  lastUtc = utcTime;
  lastLocal = localTime;
  return true;
}

bool FileTimeToDosDateTime(uint64_t fileTime, uint16_t& dosDate, uint16_t& dosTime) {
  TSystemTime st;
  // Seven bits hold the year since 1980, so 2107 is the last one that fits.
  if (!FileTimeToSystemTime(fileTime, st) || st.Year < 1980 || st.Year > 2107) return false;
  dosDate = static_cast<uint16_t>(((st.Year - 1980) << 9) | (st.Month << 5) | st.Day);
  // Five bits hold the seconds in steps of two, so odd ones round down. 2024-03-15 13:45:31 packs
  // to date 0x586F and time 0x6DAF, which reads back as 13:45:30.
  dosTime = static_cast<uint16_t>((st.Hour << 11) | (st.Minute << 5) | (st.Second / 2));
  return true;
}

bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t& fileTime) {
  TSystemTime st;
  st.Year = 1980 + (dosDate >> 9);
  st.Month = (dosDate >> 5) & 0x0F;
  st.Day = dosDate & 0x1F;
  st.Hour = dosTime >> 11;
  st.Minute = (dosTime >> 5) & 0x3F;
  st.Second = (dosTime & 0x1F) * 2;
  st.Milliseconds = 0;
  // The bit fields can hold impossible values, such as month 0 or second 62; the range check there
  // turns them into false. No zone shift takes place.
  return SystemTimeToFileTime(st, fileTime);
}

}  // namespace sfs::platform
