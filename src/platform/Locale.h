#pragma once
// The user's locale, as the name collation of the container engine needs it.
//
// All texts here are ANSI byte strings. The Win32 build asks the system for the user's default
// locale (GetUserDefaultLCID, CompareStringA, CharUpperBuffA). The POSIX build takes the user's
// collation locale from LC_ALL, LC_COLLATE or LANG (in that order; "C" when none is set or the
// named locale is not installed), reads every byte as a Windows-1252 character, compares with
// the C library's wide collation and upper-cases with its wide upper-casing.

#include <cstdint>
#include <string>
#include <string_view>

namespace sfs::platform {

inline constexpr int32_t kTurkishLocaleId = 1055;

// The identifier (LCID) of the user's default locale. On POSIX a Turkish locale name ("tr...",
// installed or not)
// answers kTurkishLocaleId, "C"/"POSIX" answers 0x007F (invariant) and any other 0x0409.
int32_t UserDefaultLocaleId();

// Case-sensitive comparison of the one-character strings a and b in the user's locale (the
// NUL character included, as a string of length one): negative, zero or positive.
int32_t CompareCharsInUserLocale(uint8_t a, uint8_t b);

// Case-insensitive comparison of two whole strings in the user's locale: negative, zero or
// positive. A zero byte ends a string.
int32_t CompareTextIgnoreCaseInUserLocale(std::string_view a, std::string_view b);

// The sort key of a string under the case-insensitive comparison above: comparing two keys byte
// by byte (as memcmp, a shorter key first when it is a prefix) orders them as
// CompareTextIgnoreCaseInUserLocale orders their strings. A zero byte ends the string. False when
// the system cannot make the key (Windows makes none for the empty string); the caller then
// compares the strings themselves.
bool SortKeyIgnoreCaseInUserLocale(std::string_view s, std::string& key);

// The upper-case form of one ANSI character in the user's locale (itself when it has none).
uint8_t UpperCharInUserLocale(uint8_t c);

// Container names are Windows-1252 bytes; disk names are in the system's encoding: UTF-8 on
// POSIX; on Windows the file calls convert from code page 1252 themselves, so the bytes pass as
// they are.
// DiskNameToWindows1252 answers false when the name is no valid text of the system's encoding or
// holds a character Windows-1252 lacks; Windows1252ToDiskName always succeeds.
bool DiskNameToWindows1252(std::string_view diskName, std::string& name);
std::string Windows1252ToDiskName(std::string_view name);

}  // namespace sfs::platform
