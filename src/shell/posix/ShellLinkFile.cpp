// POSIX has no system shell-link object: shortcuts are written in the .lnk format by our own.

#include "shell/ShellLinkFile.h"

namespace tavor {

std::unique_ptr<sfs::platform::ShellLinkObject> NewShellLinkObject(int32_t& result) {
  result = 0;
  return std::make_unique<TShellLinkFile>();
}

}  // namespace tavor
