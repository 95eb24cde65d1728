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
  size_t end = i - 1;
  if (end == 0) return path.substr(0, 1);
  return path.substr(0, end);
}

std::string ExtractFileName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !IsPathDelim(path[i - 1])) --i;
  return path.substr(i);
}

}  // namespace sfs::platform
