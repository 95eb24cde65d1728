#pragma once
// TUninstaller: removes an installation by its install.log.
//
// Contract:
// - Load reads Dest's install.log; false when there is none (nothing to uninstall).
// - Run unregisters every "REG:" server (DllUnregisterServer) while its file is still there,
//   then removes exactly the files the log lists: relative lines are files under Dest (a line
//   that would leave Dest is ignored), absolute lines are shortcut files. Afterwards it removes
//   the folders under Dest that held listed files when they are empty, a shortcut folder that
//   lies inside the programs folders (the Start-menu folder) when it is empty, install.log,
//   the registry's uninstall entry whose InstallLocation is Dest, and Uninstall.exe with Dest
//   itself when that is not the running program (the host removes a running one after exit).
//   Files the user added, and so their folders, stay.
// - NotRemoved lists what could not be removed, one "path - reason" each.

#include <memory>
#include <string>
#include <vector>

#include "shell/ShellHelper.h"

namespace tavor {

// The uninstall entry's key below the current user's or the machine's root.
std::string UninstallKey(const std::string& AppName);
inline constexpr char kUninstallerName[] = "Uninstall.exe";

// True when the program at ExecutablePath carries no payload and its folder holds install.log:
// it is an installation's Uninstall.exe.
bool IsUninstallerProgram(const std::string& ExecutablePath);

class TUninstaller {
 public:
  // Shell: special folders; null means the system's own.
  explicit TUninstaller(std::string Dest, std::unique_ptr<TShellHelper> Shell = nullptr);

  bool Load();
  const std::string& AppName() const { return FAppName; }
  const std::string& Dest() const { return FDest; }
  void Run();
  const std::vector<std::string>& NotRemoved() const { return FNotRemoved; }

 private:
  void RemoveFile(const std::string& Path);
  void RemoveEmptyFolder(const std::string& Path);

  std::string FDest;
  std::unique_ptr<TShellHelper> FShell;
  std::string FAppName;
  std::vector<std::string> FLines;
  std::vector<std::string> FNotRemoved;
};

}  // namespace tavor
