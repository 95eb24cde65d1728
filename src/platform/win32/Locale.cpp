/*
 * Compares, sorts and upper-cases text by the rules of the current user's locale, through the ANSI
 * calls of Windows. Whole strings count only up to their first zero character. Results therefore
 * differ between users and should not be taken as a fixed order.
 */
#include "platform/Locale.h"

#include <windows.h>

#include <string>

namespace sfs::platform {

int32_t UserDefaultLocaleId() { return static_cast<int32_t>(GetUserDefaultLCID()); }

int32_t CompareCharsInUserLocale(uint8_t a, uint8_t b) {
  char sa = static_cast<char>(a);
  char sb = static_cast<char>(b);
  // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER are 1, 2, 3; 0 is a failure and counts as equal.
  int r = CompareStringA(LOCALE_USER_DEFAULT, 0, &sa, 1, &sb, 1);
  // Shifts 1, 2, 3 to -1, 0, 1, the sign convention of strcmp.
  return r == 0 ? 0 : r - 2;
}

namespace {

// The Windows calls get explicit lengths and would read past an embedded zero, so "ab\0cd" is cut
// to "ab" first.
std::string_view UpToNul(std::string_view s) {
  size_t n = s.find('\0');
  return n == std::string_view::npos ? s : s.substr(0, n);
}

}  // namespace

int32_t CompareTextIgnoreCaseInUserLocale(std::string_view a, std::string_view b) {
  std::string_view ca = UpToNul(a);
  std::string_view cb = UpToNul(b);
  int r = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, ca.data(),
                         static_cast<int>(ca.size()), cb.data(), static_cast<int>(cb.size()));
  return r == 0 ? 0 : r - 2;
}

// Comparing two such keys byte by byte gives the locale's order without calling Windows for each
// comparison. An empty text has no key, since LCMapStringA refuses a zero length: the result is
// false and the key is empty.
bool SortKeyIgnoreCaseInUserLocale(std::string_view s, std::string& key) {
  s = UpToNul(s);
  key.clear();
  const DWORD flags = LCMAP_SORTKEY | NORM_IGNORECASE;
  const int length = static_cast<int>(s.size());
  // With no buffer the call only returns the number of bytes the key needs.
  int n = LCMapStringA(LOCALE_USER_DEFAULT, flags, s.data(), length, nullptr, 0);
  if (n <= 0) return false;
  key.resize(static_cast<size_t>(n));
  n = LCMapStringA(LOCALE_USER_DEFAULT, flags, s.data(), length, key.data(), n);
  if (n <= 0) return false;
  key.resize(static_cast<size_t>(n));
  return true;
}

uint8_t UpperCharInUserLocale(uint8_t c) {
  char buf = static_cast<char>(c);
  CharUpperBuffA(&buf, 1);
  return static_cast<uint8_t>(buf);
}

// The file calls of this build take ANSI names, the container's bytes as they are.
bool DiskNameToWindows1252(std::string_view diskName, std::string& name) {
  name.assign(diskName);
  return true;
}

std::string Windows1252ToDiskName(std::string_view name) { return std::string(name); }

}  // namespace sfs::platform
