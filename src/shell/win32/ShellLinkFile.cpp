// Windows writes shortcuts through the shell's own shell-link object.

#include "shell/ShellLinkFile.h"

namespace tavor {

std::unique_ptr<sfs::platform::ShellLinkObject> NewShellLinkObject(int32_t& result) {
  return sfs::platform::CreateShellLinkObject(result);
}

}  // namespace tavor
