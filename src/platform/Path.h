#pragma once
// Disk path helpers: the one place that knows the platform's separator.

#include <string>

namespace sfs::platform {

#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
#else
inline constexpr char kPathDelim = '/';
#endif

// True for the platform's separators ('\\' and '/' on Windows, '/' on POSIX).
bool IsPathDelim(char c);
// dir + separator + name; no doubled separator when dir already ends with one; name alone
// when dir is empty.
std::string JoinPath(const std::string& dir, const std::string& name);
// The folder part of a path (without the trailing separator), "" when there is none.
std::string ExtractFileDir(const std::string& path);
// The length of the root that makes path absolute: "C:\" (3) or "\\server\share\" on
// Windows, "/" (1) on POSIX; 0 for a relative path (also "C:name" and "\name" on Windows).
size_t PathRootLength(const std::string& path);

// True when a and b name the same path as this platform's file names compare: ASCII letters
// without regard to case on Windows, byte for byte on POSIX. Separators compare equal.
bool SameFileName(const std::string& a, const std::string& b);

// The last component of a path.
std::string ExtractFileName(const std::string& path);

}  // namespace sfs::platform
