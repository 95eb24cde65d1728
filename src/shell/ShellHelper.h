#pragma once
// TShellHelper: the shell's special folders and launching files through the shell.
//
// GetFolderPath answers the file-system path of a special folder (CSIDL number) as the shell
// gives it, or "" when the folder does not exist or cannot be resolved; callers append a
// separator themselves. Launch starts a file with the verb "Open" without waiting for it and
// answers whether the shell accepted the request; on failure LastError keeps the shell's
// result (32 or less), a success sets it back to 0.
//
// GetFolderPath and Launch are virtual so that a host (or a test) can redirect the folders or
// observe launches; everything else goes through them.

#include <cstdint>
#include <string>

namespace tavor {

class TShellHelper {
 public:
  TShellHelper() = default;
  virtual ~TShellHelper() = default;

  virtual std::string GetFolderPath(int32_t csidl);
  std::string GetProgramsFolder();        // CSIDL_PROGRAMS (2)
  std::string GetDesktopFolder();         // CSIDL_DESKTOPDIRECTORY (16)
  std::string GetCommonProgramsFolder();  // CSIDL_COMMON_PROGRAMS (23)
  std::string GetCommonDesktopFolder();   // CSIDL_COMMON_DESKTOPDIRECTORY (25)
  std::string GetAppDataFolder();         // CSIDL_APPDATA (26)

  virtual bool Launch(const std::string& FileName, const std::string& Parameters);

  int32_t LastError() const { return FLastError; }

  std::string Version() const { return "2.0.0.19"; }
  void SetVersion(const std::string&) {}

 protected:
  int32_t FLastError = 0;
};

// Registers a component-object server library: loads it without error dialogs, calls its
// exported "DllRegisterServer", unloads it. Raises sfs::Exception when the library cannot be
// loaded, lacks the entry point, or the call answers a failure result.
void RegisterComServer(const std::string& LibraryPath);

}  // namespace tavor
