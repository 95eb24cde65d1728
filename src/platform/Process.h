#pragma once
// Facts about the running process.

#include <string>

namespace sfs::platform {

// Full path of the running executable file.
std::string ExecutablePath();

}  // namespace sfs::platform
