/*
 * Converts between calendar fields, 64-bit FILETIME values and DOS date and time words. The work
 * is done by the Win32 functions of the same names, with small helpers that split and join the
 * 64-bit value or copy the fields. Each conversion returns false on failure and then leaves the
 * caller's output untouched.
 */
#include "platform/Time.h"

#include <windows.h>

namespace sfs::platform {

namespace {

int32_t DaysInMonth(int32_t y, int32_t m) {
  static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not. The month must be 1 to 12, as it indexes the table.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

FILETIME ToFT(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

uint64_t FromFT(const FILETIME& ft) {
  return static_cast<uint64_t>(ft.dwLowDateTime) | (static_cast<uint64_t>(ft.dwHighDateTime) << 32);
}

SYSTEMTIME ToST(const TSystemTime& t) {
  // The weekday stays 0; Windows ignores it when converting to a file time.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.Year);
  st.wMonth = static_cast<WORD>(t.Month);
  st.wDay = static_cast<WORD>(t.Day);
  st.wHour = static_cast<WORD>(t.Hour);
  st.wMinute = static_cast<WORD>(t.Minute);
  st.wSecond = static_cast<WORD>(t.Second);
  st.wMilliseconds = static_cast<WORD>(t.Milliseconds);
  return st;
}

TSystemTime FromST(const SYSTEMTIME& st) {
  TSystemTime t;
  t.Year = st.wYear;
  t.Month = st.wMonth;
  t.Day = st.wDay;
  t.Hour = st.wHour;
  t.Minute = st.wMinute;
  t.Second = st.wSecond;
  t.Milliseconds = st.wMilliseconds;
  return t;
}

}  // namespace

TSystemTime GetLocalTime() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return FromST(st);
}

bool SystemTimeToFileTime(const TSystemTime& t, uint64_t& fileTime) {
  // Checked before ToST narrows the fields to 16 bits, where 65537 would turn into 1. The month
  // test must come before DaysInMonth, which relies on it.
  if (t.Year < 1601 || t.Year > 30827 || t.Month < 1 || t.Month > 12 || t.Day < 1 ||
      t.Day > DaysInMonth(t.Year, t.Month) || t.Hour < 0 || t.Hour > 23 || t.Minute < 0 ||
      t.Minute > 59 || t.Second < 0 || t.Second > 59 || t.Milliseconds < 0 || t.Milliseconds > 999)
    return false;
  SYSTEMTIME st = ToST(t);
  FILETIME ft;
  if (!::SystemTimeToFileTime(&st, &ft)) return false;
  fileTime = FromFT(ft);
  return true;
}

bool FileTimeToSystemTime(uint64_t fileTime, TSystemTime& t) {
  FILETIME ft = ToFT(fileTime);
  SYSTEMTIME st;
  if (!::FileTimeToSystemTime(&ft, &st)) return false;
  t = FromST(st);
  return true;
}

bool LocalFileTimeToFileTime(uint64_t localTime, uint64_t& utcTime) {
  FILETIME in = ToFT(localTime), out;
  // Windows applies the present daylight saving offset, not the one in force at the given date, so
  // a summer time converted in winter can be an hour off. The reverse conversion does the same.
  if (!::LocalFileTimeToFileTime(&in, &out)) return false;
  utcTime = FromFT(out);
  return true;
}

bool FileTimeToLocalFileTime(uint64_t utcTime, uint64_t& localTime) {
  FILETIME in = ToFT(utcTime), out;
  if (!::FileTimeToLocalFileTime(&in, &out)) return false;
  localTime = FromFT(out);
  return true;
}

// DOS words count in steps of two seconds and start at 1980, so a round trip can change the time,
// and earlier dates fail.
bool FileTimeToDosDateTime(uint64_t fileTime, uint16_t& dosDate, uint16_t& dosTime) {
  FILETIME ft = ToFT(fileTime);
  WORD d, t;
  if (!::FileTimeToDosDateTime(&ft, &d, &t)) return false;
  dosDate = d;
  dosTime = t;
  return true;
}

bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t& fileTime) {
  FILETIME ft;
  // Words that form no valid date, such as month 0, are refused by Windows.
  if (!::DosDateTimeToFileTime(dosDate, dosTime, &ft)) return false;
  fileTime = FromFT(ft);
  return true;
}

}  // namespace sfs::platform
