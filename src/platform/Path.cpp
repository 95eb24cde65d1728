/*
 * Splits, joins and compares paths as text, without touching the disk; the scans for a component's
 * end go through IsPathDelim.
 */
#include "platform/Path.h"

namespace sfs::platform {

bool IsPathDelim(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (IsPathDelim(dir.back())) return dir + name;
  return dir + kPathDelim + name;
}

std::string ExtractFileDir(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !IsPathDelim(path[i - 1])) --i;
  if (i == 0) return std::string();
  // i - 1 is the separator itself: /usr/lib gives i = 5 and the folder /usr.
  size_t end = i - 1;
  // A separator at index 0 is the root, so /etc answers / and not the empty text of a bare name.
  if (end == 0) return path.substr(0, 1);
  return path.substr(0, end);
}

size_t PathRootLength(const std::string& path) {
#ifdef _WIN32
  if (path.size() >= 3 && path[1] == ':' && IsPathDelim(path[2]) &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return 3;
  if (path.size() >= 2 && IsPathDelim(path[0]) && IsPathDelim(path[1])) {
    // \\server\share\: both names present and not empty.
    size_t server = 2;
    while (server < path.size() && !IsPathDelim(path[server])) ++server;
    // A server name with no separator after it, as in \\srv, is no root.
    if (server == 2 || server >= path.size()) return 0;
    size_t share = server + 1;
    while (share < path.size() && !IsPathDelim(path[share])) ++share;
    if (share == server + 1) return 0;
    // \\srv\pub answers 9; \\srv\pub\x answers 10, the separator included.
    return share < path.size() ? share + 1 : share;
  }
  return 0;
#else
  return !path.empty() && path[0] == '/' ? 1 : 0;
#endif
}

bool SameFileName(const std::string& a, const std::string& b) {
  // Folding case keeps the length, so unequal sizes settle it.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (IsPathDelim(x) && IsPathDelim(y)) continue;
#ifdef _WIN32
    // Only ASCII letters fold; bytes above 0x7F must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
#endif
    if (x != y) return false;
  }
  return true;
}

std::string ExtractFileName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !IsPathDelim(path[i - 1])) --i;
  return path.substr(i);
}

}  // namespace sfs::platform
