/*
 * Finds special folders, launches files and registers server libraries by forwarding to the
 * platform layer. The named folder getters go through the virtual GetFolderPath, so one override
 * redirects them all. Launch leaves its outcome in FLastError, while RegisterComServer turns the
 * platform's error text into an exception.
 */
#include "shell/ShellHelper.h"

#include "base/Exception.h"
#include "platform/Library.h"
#include "platform/Shell.h"

namespace tavor {

std::string TShellHelper::GetFolderPath(int32_t csidl) {
  return sfs::platform::SpecialFolderPath(csidl);
}

std::string TShellHelper::GetProgramsFolder() {
  return GetFolderPath(sfs::platform::kCsidlPrograms);
}
std::string TShellHelper::GetDesktopFolder() {
  return GetFolderPath(sfs::platform::kCsidlDesktopDirectory);
}
std::string TShellHelper::GetCommonProgramsFolder() {
  return GetFolderPath(sfs::platform::kCsidlCommonPrograms);
}
std::string TShellHelper::GetCommonDesktopFolder() {
  return GetFolderPath(sfs::platform::kCsidlCommonDesktopDirectory);
}
std::string TShellHelper::GetAppDataFolder() { return GetFolderPath(sfs::platform::kCsidlAppData); }

bool TShellHelper::Launch(const std::string& FileName, const std::string& Parameters) {
  int32_t result = sfs::platform::ShellOpen(FileName, Parameters);
  // The shell reports success as a value above 32: 33 is a success, while 32 is a failure and is
  // kept in FLastError.
  if (result > 32) {
    FLastError = 0;
    return true;
  }
  FLastError = result;
  return false;
}

void RegisterComServer(const std::string& LibraryPath) {
  std::string error;
  if (!sfs::platform::RegisterServerLibrary(LibraryPath, error)) throw sfs::Exception(error);
}

}  // namespace tavor
