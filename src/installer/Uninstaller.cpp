/*
 * Undoes an installation by replaying its install.log. Load must succeed before Run, because it
 * fills the lines and the application name that Run works from. Run goes through the lines twice,
 * first for registered servers and then for files, and gathers the folders on the way so that they
 * can go once they are empty. A failed removal does not stop the run: it is added to FNotRemoved
 * and the next step follows.
 */
#include "installer/Uninstaller.h"

#include <algorithm>
#include <set>

#include "BuildSettings.h"
#include "base/StringList.h"
#include "container/SingleFileSystem.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Library.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace tavor {

namespace pf = sfs::platform;

namespace {

// A line of install.log naming a file below the destination (backslashes or the platform's
// separators), as a relative disk path; "" when
// it would name anything else (a parent reference, a drive, an empty component).
std::string RelativeDiskPath(const std::string& line) {
  std::string out;
  size_t at = 0;
  // The test is <= so that a trailing separator still yields a last, empty component, which is
  // refused. "docs\a.txt" gives "docs" from 0 to 4, then "a.txt" from 5 to 10, and at becomes 11
  // and ends the loop.
  while (at <= line.size()) {
    size_t end = at;
    while (end < line.size() && line[end] != '\\' && !pf::IsPathDelim(line[end])) ++end;
    const std::string name = line.substr(at, end - at);
    if (!pf::IsPlainFileName(name)) return std::string();
    out = out.empty() ? name : pf::JoinPath(out, name);
    at = end + 1;
  }
  return out;
}

// True only strictly below folder, never for folder itself. The added delimiter keeps
// "C:\Programs2" from counting as below "C:\Programs".
bool IsUnder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  std::string f = folder;
  if (!pf::IsPathDelim(f.back())) f += pf::kPathDelim;
  return path.size() > f.size() && pf::SameFileName(path.substr(0, f.size()), f);
}

}  // namespace

bool IsUninstallerProgram(const std::string& ExecutablePath) {
  if (!pf::DiskFileExists(pf::JoinPath(pf::ExtractFileDir(ExecutablePath), "install.log")))
    return false;
  try {
    // Only the attempt to open matters: success means a payload is present, and an exception of
    // whatever kind is taken as none.
    sfs::TSingleFileSystem payload(ExecutablePath, 0, tavor::settings::kPayloadPassword);
    return false;
  } catch (...) {
    return true;
  }
}

std::string UninstallKey(const std::string& AppName) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + AppName;
}

TUninstaller::TUninstaller(std::string Dest, std::unique_ptr<TShellHelper> Shell)
    : FDest(std::move(Dest)), FShell(Shell ? std::move(Shell) : std::make_unique<TShellHelper>()) {
  // Trailing delimiters are cut so that later path comparisons match, but not into the root part
  // of the path.
  while (FDest.size() > pf::PathRootLength(FDest) && pf::IsPathDelim(FDest.back()))
    FDest.pop_back();
}

bool TUninstaller::Load() {
  const std::string log = pf::JoinPath(FDest, "install.log");
  if (!pf::DiskFileExists(log)) return false;
  sfs::TStringList lines;
  lines.LoadFromFile(log);
  FLines.clear();
  for (int32_t i = 0; i < lines.Count(); ++i) FLines.push_back(lines[i]);
  // The first line must be '*' followed by the application name; "*Demo" gives "Demo". Anything
  // else is not taken as an install log.
  if (FLines.empty() || FLines[0].empty() || FLines[0][0] != '*') return false;
  FAppName = FLines[0].substr(1);
  return true;
}

void TUninstaller::RemoveFile(const std::string& Path) {
  if (pf::GetDiskFileAttributes(Path) == pf::kInvalidFileAttributes) return;  // already gone
  // Attributes are cleared first because Windows refuses to delete a read-only file.
  pf::SetDiskFileAttributes(Path, 0);
  if (!pf::DiskDeleteFile(Path)) FNotRemoved.push_back(Path + " - " + pf::DiskLastErrorText());
}

void TUninstaller::RemoveEmptyFolder(const std::string& Path) {
  std::vector<pf::TFolderEntry> entries;
  // A folder that cannot be listed or still has entries is left without being reported, since user
  // files may be in it.
  if (!pf::ListFolder(Path, entries) || !entries.empty()) return;
  if (!pf::RemoveFolder(Path)) FNotRemoved.push_back(Path + " - " + pf::DiskLastErrorText());
}

void TUninstaller::Run() {
  FNotRemoved.clear();
  // Servers first: their files must still be there to unregister.
  for (const std::string& line : FLines) {
    if (line.rfind("REG:", 0) != 0) continue;
    std::string error;
    if (!pf::UnregisterServerLibrary(line.substr(4), error))
      FNotRemoved.push_back(line.substr(4) + " - not unregistered: " + error);
  }

  std::set<std::string> folders;  // folders below Dest that held listed files
  std::vector<std::string> linkFolders;
  for (size_t i = 1; i < FLines.size(); ++i) {
    const std::string& line = FLines[i];
    if (line.empty() || line.rfind("REG:", 0) == 0 || line.rfind("Exec:", 0) == 0 ||
        line.rfind("Failed:", 0) == 0)
      continue;
    if (pf::PathRootLength(line) > 0) {  // a shortcut
      RemoveFile(line);
      linkFolders.push_back(pf::ExtractFileDir(line));
      continue;
    }
    const std::string relative = RelativeDiskPath(line);
    if (relative.empty()) continue;
    RemoveFile(pf::JoinPath(FDest, relative));
    // Collects each parent too: "a\b\c.txt" adds "a\b" and "a". The set drops repeats.
    for (std::string f = pf::ExtractFileDir(relative); !f.empty(); f = pf::ExtractFileDir(f))
      folders.insert(f);
  }
  // Deepest first, so a parent is empty when its turn comes.
  std::vector<std::string> ordered(folders.begin(), folders.end());
  // Length is enough for the order, since a folder's path is longer than its parent's: "docs\img"
  // (8) comes before "docs" (4).
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& f : ordered) RemoveEmptyFolder(pf::JoinPath(FDest, f));

  // The Start-menu folder (and empty parents up to the programs folder); never a special
  // folder itself.
  const std::string programs[] = {FShell->GetProgramsFolder(), FShell->GetCommonProgramsFolder()};
  for (const std::string& folder : linkFolders) {
    for (const std::string& root : programs) {
      if (!IsUnder(folder, root)) continue;
      for (std::string f = folder; IsUnder(f, root); f = pf::ExtractFileDir(f)) {
        RemoveEmptyFolder(f);
        // A folder that still exists has other content, so its parents cannot be empty either.
        if (pf::FolderExists(f)) break;
      }
    }
  }

  RemoveFile(pf::JoinPath(FDest, "install.log"));
  for (pf::TRegistryRoot root : {pf::TRegistryRoot::CurrentUser, pf::TRegistryRoot::LocalMachine}) {
    std::string location;
    // The entry goes only when its InstallLocation is this folder, so another copy installed under
    // the same name keeps its own.
    if (pf::RegistryReadString(root, UninstallKey(FAppName), "InstallLocation", location) &&
        pf::SameFileName(location, FDest) && !pf::RegistryDeleteKey(root, UninstallKey(FAppName)))
      FNotRemoved.push_back("the uninstall entry " + UninstallKey(FAppName) +
                            " - cannot be deleted");
  }
  const std::string uninstaller = pf::JoinPath(FDest, kUninstallerName);
  // Windows does not let a running program delete its own file, and the folder cannot be empty
  // while that file is in it.
  if (!pf::SameFileName(pf::ExecutablePath(), uninstaller)) {
    RemoveFile(uninstaller);
    RemoveEmptyFolder(FDest);
  }
}

}  // namespace tavor
