/*
 * Finds the running program's path through /proc, deletes a file and tries its folder, and ends
 * the process.
 */
#include "platform/Process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sfs::platform {

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    // readlink cuts a long target off without an error, so a completely filled buffer counts as
    // too small and is doubled.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

bool RemoveAfterExit(const std::string& File, const std::string& Folder) {
  const bool removed = ::unlink(File.c_str()) == 0;
  if (!Folder.empty()) ::rmdir(Folder.c_str());
  return removed;
}

void EndProcess(int Code) { std::exit(Code); }

}  // namespace sfs::platform
