#include "installer/Installer.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>
#include <vector>

#include "BuildSettings.h"
#include "base/Stream.h"
#include "container/ContainerInspector.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "installer/Uninstaller.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/InputBox.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Tick.h"
#include "platform/VolumeInfo.h"

namespace tavor {

namespace {

constexpr char kCopyFailed[] =
    "There was an error in the file copy.  Installation may not be complete\r\r"
    "Reboot your system and try the installation again.";
constexpr char kDesktopFailed[] = "The desktop icon could not be created\r\r";
constexpr char kQuickLaunchFailed[] = "The Quick Launch icon could not be created\r\r";

constexpr char kCompleteText[] = "Congratulations, installation is now complete!";
constexpr char kIncompleteText[] = "The installation is incomplete.";
constexpr char kCancelQuestion[] =
    "Do you want to cancel the installation?\r\rThe files copied so far will be removed.";
constexpr char kCancelledText[] =
    "The installation was cancelled. The files copied so far have been removed.";
constexpr uint32_t kPaintInterval = 33;  // ms: about 30 refreshes a second
// At most this many failures are named in the message box; install.log lists them all.
constexpr size_t kListedFailures = 15;

const std::string kDelim(1, sfs::platform::kPathDelim);

std::string Megabytes(int64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// A probe file that this call creates in Folder and removes again.
bool CanWriteInto(const std::string& folder) {
  const std::string probe = sfs::platform::JoinPath(folder, "~tavor-probe.tmp");
  if (sfs::platform::GetDiskFileAttributes(probe) != sfs::platform::kInvalidFileAttributes)
    return sfs::platform::FolderExists(folder);  // not ours to touch; the folder holds files
  try {
    sfs::TFileStream file(probe, sfs::fmCreate);
  } catch (...) {
    return false;
  }
  sfs::platform::DiskDeleteFile(probe);
  return true;
}

// A special folder with its trailing separator; "" stays "" (the folder is unknown).
std::string WithDelim(const std::string& folder) {
  if (folder.empty() || sfs::platform::IsPathDelim(folder.back())) return folder;
  return folder + kDelim;
}

std::string MessageOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return std::string();
  }
}

// Why a file could not be installed, in words for the user: taken from the failure's kind and
// system code, never from its message, which names the engine's classes.
std::string PlainCause(const std::exception& e) {
  namespace pf = sfs::platform;
  const auto* ours = dynamic_cast<const sfs::Exception*>(&e);
  const int32_t code = ours ? ours->OSError() : 0;
  switch (sfs::FailureKindOf(e)) {
    case sfs::TFailureKind::Damaged:
    case sfs::TFailureKind::NotContainer:
    case sfs::TFailureKind::Interrupted:
      return "the installer's data is damaged";
    case sfs::TFailureKind::NotFound:
      return "missing from the installer's data";
    case sfs::TFailureKind::WrongPassword:
      return "wrong password";
    case sfs::TFailureKind::NoFreeSpace:
      return "disk full";
    case sfs::TFailureKind::InUse:
      return "in use by another program";
    case sfs::TFailureKind::BadName:
      return "name refused by Windows";
    case sfs::TFailureKind::IOError:
      switch (pf::DiskErrorKindOf(code)) {
        case pf::TDiskErrorKind::Full:
          return "disk full";
        case pf::TDiskErrorKind::AccessDenied:
          return "access denied";
        case pf::TDiskErrorKind::InUse:
          return "in use by another program";
        case pf::TDiskErrorKind::BadName:
          return "name refused by Windows";
        case pf::TDiskErrorKind::TooLong:
          return "path too long";
        case pf::TDiskErrorKind::NotFound:
          return "its folder could not be made";
        case pf::TDiskErrorKind::Other:
          break;
      }
      return code != 0 ? "cannot be written: " + pf::DiskErrorText(code) : "cannot be written";
    case sfs::TFailureKind::General:
      break;
  }
  // A fault without a kind: its own words, without the "Class.Operation - " in front.
  std::string text = e.what();
  const size_t dash = text.find(" - ");
  if (dash != std::string::npos && text.find(' ') == dash) text.erase(0, dash + 3);
  return text.empty() ? std::string("unknown error") : text;
}

std::string PlainCause(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return PlainCause(x);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

TInstaller::TInstaller(TInstallerView& View, std::unique_ptr<TShellHelper> ShellHelper,
                       std::string ExecutablePath)
    : FView(View),
      FExecutablePath(ExecutablePath.empty() ? sfs::platform::ExecutablePath()
                                             : std::move(ExecutablePath)),
      FShellHelper(ShellHelper ? std::move(ShellHelper) : std::make_unique<TShellHelper>()) {
  ApplyWindowResource();
}

TInstaller::~TInstaller() {
  FormClose();
  FShellLink.reset();
}

void TInstaller::ApplyWindowResource() {
  struct Caption {
    TControl Control;
    const char* Text;
  };
  static const Caption kCaptions[] = {
      {TControl::kForm, tavor::settings::kWindowTitle},
      {TControl::BackButton, "< Back"},
      {TControl::NextButton, "Next >"},
      {TControl::CancelButton, "Cancel"},
      {TControl::LicenseHeading, "License Agreement"},
      {TControl::AgreeRadio, "Agree"},
      {TControl::DisagreeRadio, "Do not agree"},
      {TControl::DestDirLabel, "Select destination directory"},
      {TControl::BrowseButton, "Browse"},
      {TControl::AllUsersRadio, "Install for all users"},
      {TControl::ThisUserRadio, "Install only for this user"},
      {TControl::DesktopCheck, "Desktop Icon"},
      {TControl::QuickLaunchCheck, "Quick launch shortcut"},
      {TControl::InstallText, "none"},
      {TControl::StatusLabel, "Status"},
      {TControl::CompleteLabel, "Congratulations, installation is now complete!"},
      {TControl::LaunchCheck, "Lauch"},
  };
  for (const auto& c : kCaptions) FView.SetText(c.Control, c.Text);

  struct Check {
    TControl Control;
    bool Checked;
  };
  static const Check kChecks[] = {
      {TControl::AgreeRadio, false},    {TControl::DisagreeRadio, false},
      {TControl::ThisUserRadio, false}, {TControl::AllUsersRadio, true},
      {TControl::DesktopCheck, true},   {TControl::QuickLaunchCheck, true},
      {TControl::LaunchCheck, true},
  };
  for (const auto& c : kChecks) FView.SetChecked(c.Control, c.Checked);

  static const char* const kTabs[] = {"Intro",   "License", "Readme",
                                      "Options", "Install", "Complete"};
  for (int32_t i = 0; i < 6; ++i) FView.SetPageCaption(static_cast<TPage>(i), kTabs[i]);

  FView.SetHint(TControl::SidePicture, "Visit the Tavor web site");
  for (TControl c : {TControl::BackButton, TControl::NextButton, TControl::CancelButton})
    FView.SetEnabled(c, true);
  FView.SetCurrentPage(TPage::Intro);
}

// ---------------------------------------------------------------------------------------------
// Installer state and job files

void TInstaller::FormCreate() {
  sfs::platform::ComInitialize();  // the shortcut writer needs it; the result does not matter
  // The shortcut component needs the runtime, so it comes to life only now; every shortcut
  // later starts with NewLink.
  if (!FShellLink) FShellLink = std::make_unique<TSxWinShellLink>();
  FJobSettings = std::make_unique<sfs::TStringList>();
  FInstallLog = std::make_unique<sfs::TStringList>();
  FShortcutList = std::make_unique<sfs::TStringList>();
  FMenuList = std::make_unique<sfs::TStringList>();
  FExecList = std::make_unique<sfs::TStringList>();
  // A file inside the payload with its own password is asked for through the window.
  sfs::platform::SetInputQueryHandler(
      [this](const std::string& Caption, const std::string& Prompt, std::string& Value) {
        return FView.InputBox(Caption, Prompt, Value);
      });
}

void TInstaller::FormShow() {
  FView.SetCurrentPage(TPage::Intro);
  PagesChange();
  LoadJob();
}

void TInstaller::FormClose() {
  if (FJobSettings) sfs::platform::SetInputQueryHandler(nullptr);
  FStream.reset();
  FInstallLog.reset();
  FJobSettings.reset();
  FContainer.reset();
  FShortcutList.reset();
  FMenuList.reset();
  FExecList.reset();
}

void TInstaller::LoadList(const std::string& Path, sfs::TStringList& List) {
  std::string bytes;
  if (!LoadBytes(Path, bytes)) return;
  List.SetText(bytes);
}

bool TInstaller::LoadBytes(const std::string& Path, std::string& Bytes) {
  if (!FContainer->FileExists(Path)) return false;
  FStream = std::make_unique<sfs::TSFSFileStream>(FContainer.get(), Path, 0, "", "", "", 0);
  sfs::TMemoryStream memory;
  memory.LoadFromStream(*FStream);
  FStream.reset();
  Bytes = memory.Data();
  return true;
}

void TInstaller::LoadJob() {
  const std::string path = FExecutablePath;
  try {
    FContainer = std::make_unique<sfs::TSingleFileSystem>(
        path, 0, tavor::settings::kPayloadPassword, "", "", 0);
  } catch (...) {
    FContainer.reset();
    FView.ShowError("Cannot open file '" + path + "'");
    return;
  }
  FContainer->OnFileProgress = [this](sfs::TSingleFileSystem* Sender, const std::string& FileName,
                                      double Percent) { FileProgress(Sender, FileName, Percent); };
  FContainer->OnPassword = [this](sfs::TSingleFileSystem*, const std::string& FileName,
                                  std::string& Password,
                                  bool& Cancel) { AskFilePassword(FileName, Password, Cancel); };

  LoadList("\\JOB.INI", *FJobSettings);
  LoadList("\\MENU.DAT", *FMenuList);
  LoadList("\\SCUTS.DAT", *FShortcutList);
  LoadList("\\EXECS.DAT", *FExecList);

  std::string rtf;
  if (LoadBytes("\\License.rtf", rtf)) FView.SetRichText(TControl::LicenseText, rtf);
  if (LoadBytes("\\readme.rtf", rtf)) FView.SetRichText(TControl::ReadmeText, rtf);

  // An empty Icon value names the root, which is no file.
  const std::string iconName = FJobSettings->Value("Icon");
  std::string icon;
  if (!iconName.empty() && LoadBytes("\\" + iconName, icon)) {
    FView.SetIcon(TControl::InstallIcon, icon);
    FView.SetIcon(TControl::IntroIcon, icon);
  }

  FView.SetText(TControl::TitleLabel, FJobSettings->Value("Title"));
  FView.SetText(TControl::kForm, FJobSettings->Value("Title"));
  FView.SetText(TControl::IntroMessage, FJobSettings->Value("InstMessage"));
  FView.SetText(TControl::DestDirEdit, FJobSettings->Value("ProgramDir"));
  FAppName = FJobSettings->Value("Appname");
  FExeName = FJobSettings->Value("Exename");
  FView.SetText(TControl::LaunchCheck, "Launch " + FAppName);
}

// ---------------------------------------------------------------------------------------------
// Install procedure

std::string TInstaller::DestDir() { return FView.GetText(TControl::DestDirEdit); }

std::string TInstaller::ReplacePDIR(const std::string& Text) {
  const std::string dest = DestDir();
  static const std::string kMacro = "PDIR";
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t at = Text.find(kMacro, from);
    if (at == std::string::npos) break;
    out.append(Text, from, at - from);
    out += dest;
    from = at + kMacro.size();
  }
  out.append(Text, from, std::string::npos);
  return out;
}

int64_t TInstaller::PayloadSize() {
  FProgramSizes.clear();
  if (!FContainer) return 0;
  static const std::string kProgramFolder = "\\Programfiles\\";
  int64_t total = 0;
  std::vector<std::string> folders = {kProgramFolder};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    sfs::TSFSSearchRec rec;
    if (FContainer->FindFirst(folder + "*.*", 63, rec) == 0) {
      do {
        if (rec.Name == "." || rec.Name == "..") continue;
        if (rec.Attr & sfs::kSFSAttrDirectory) {
          folders.push_back(folder + rec.Name + "\\");
        } else {
          const int64_t size = static_cast<uint32_t>(rec.Size);
          FProgramSizes[folder.substr(kProgramFolder.size()) + rec.Name] = size;
          total += size;
        }
      } while (FContainer->FindNext(rec) == 0);
    }
    FContainer->FindClose(rec);
  }
  return total;
}

std::string TInstaller::DestinationProblem() {
  namespace pf = sfs::platform;
  std::string dest = DestDir();
  const size_t root = pf::PathRootLength(dest);
  while (dest.size() > root && pf::IsPathDelim(dest.back())) dest.pop_back();
  if (dest.empty()) return "Please choose a destination folder.";
  if (root == 0)
    return "The destination folder must be a full path, such as C:\\Program Files\\" + FAppName +
           ":\r\r" + dest;

  // Walk down from the root: every name must be one the system takes, and every part that
  // exists must be a folder.
  std::string existing = dest.substr(0, root);
  std::string path = existing;
  bool missing = false;
  for (size_t at = root; at < dest.size();) {
    size_t end = at;
    while (end < dest.size() && !pf::IsPathDelim(dest[end])) ++end;
    const std::string name = dest.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (!pf::IsPlainFileName(name))
      return "The destination folder name is not valid (\"" + name + "\"):\r\r" + dest;
    path = pf::JoinPath(path, name);
    if (missing) continue;
    const uint32_t attr = pf::GetDiskFileAttributes(path);
    if (attr == pf::kInvalidFileAttributes) {
      missing = true;
    } else if ((attr & pf::kFileAttrDirectory) == 0) {
      return "A file is in the way of the destination folder:\r\r" + path;
    } else {
      existing = path;
    }
  }
  if (!pf::FolderExists(existing))
    return "The destination folder cannot be created (no such drive or share):\r\r" + dest;

  // Try the real thing: make the missing folders and write into the last one, then undo.
  bool writable = pf::ForceFolders(dest) && CanWriteInto(dest);
  if (missing) {
    for (std::string p = dest; p.size() > existing.size(); p = pf::ExtractFileDir(p))
      if (!pf::RemoveFolder(p)) break;
  }
  if (!writable)
    return "The destination folder cannot be created or written to:\r\r" + dest +
           "\r\rChoose another folder, or run the installer with the rights this folder needs.";

  const int64_t needed = PayloadSize();
  const int64_t available = pf::GetFreeBytesAvailable(pf::DriveRoot(existing));
  if (available >= 0 && available < needed)
    return "There is not enough free space for the installation in\r\r" + dest + "\r\r" +
           Megabytes(needed) + " are needed, " + Megabytes(available) + " are free.";
  return std::string();
}

void TInstaller::WriteShortcut(const std::string& Folder, const std::string& Description,
                               const std::string& Target) {
  if (!FShellLink) FShellLink = std::make_unique<TSxWinShellLink>();
  TSxWinShellLink& link = *FShellLink;
  link.NewLink();
  link.SetDescription(Description);
  link.SetWorkingDirectory(DestDir());
  link.SetIconLocationPath(Target);
  link.SetIconLocationIndex(0);
  link.SetPath(Target);
  // The name is what the shortcut object kept, which may be shorter than the one given.
  const std::string file = Folder + link.Description() + ".lnk";
  link.SaveToFile(file);
  FInstallLog->Add(file);
}

void TInstaller::Install() {
  FView.SetEnabled(TControl::NextButton, false);
  FView.SetEnabled(TControl::BackButton, false);
  // Cancel stays: during the copy it asks and rolls back.

  FInstallLog->Clear();
  FInstallLog->SetSorted(true);  // sorted lists ignore duplicates
  FFailures.clear();
  FInstallRan = true;
  FPasswordFile.clear();
  FPasswordRefused = false;

  std::string dest = DestDir();
  if (!dest.empty() && dest.back() == sfs::platform::kPathDelim) dest.pop_back();
  FView.SetText(TControl::DestDirEdit, dest);
  // "click the Next button" no longer holds while Next is disabled and the files are copied.
  FView.SetText(TControl::InstallText,
                FAppName + " is being installed into \r\r" + dest + "\r\rPlease wait.");

  std::exception_ptr escaped;
  try {
    try {
      if (!FContainer) throw sfs::Exception("TInstaller.Install - no payload container is open.");
      FContainer->OnExportFailure = [this](sfs::TSingleFileSystem*, const std::string& File,
                                           const std::exception& Error) {
        if (std::exchange(FPasswordRefused, false))
          FFailures.push_back({File, "skipped, no password was given", std::string()});
        else
          FFailures.push_back({File, PlainCause(Error), Error.what()});
      };
      FTotalBytes = PayloadSize();
      FDoneBytes = FCurrentSize = 0;
      FCurrentFile.clear();
      FLastPaint = sfs::platform::TickCount() - kPaintInterval;
      FView.SetProgress(TControl::ProgressBar, 0);
      FCopying = true;
      FCancelRequested = FCancelled = false;
      FContainer->ExportFiles("\\Programfiles\\*.*", DestDir(), 63, true, 0);
      FCopying = false;
      FContainer->OnExportFailure = nullptr;
      FView.SetProgress(TControl::ProgressBar, 1000);
    } catch (...) {
      FCopying = false;
      if (FContainer) FContainer->OnExportFailure = nullptr;
      FFailures.push_back({"(program files)", PlainCause(std::current_exception()),
                           MessageOf(std::current_exception())});
    }
    FView.SetEnabled(TControl::CancelButton, false);
    if (FCancelled) {
      RollBack();
      return;
    }
    if (!FFailures.empty()) ShowCopyFailures();
    FInstallLog->SetSorted(false);

    const bool allUsers = FView.GetChecked(TControl::AllUsersRadio);
    // A special folder the system cannot name gives no shortcut folder at all: joining "" with
    // a name would put the shortcut into the current folder.
    const std::string programs =
        allUsers ? FShellHelper->GetCommonProgramsFolder() : FShellHelper->GetProgramsFolder();
    const std::string startMenu =
        programs.empty() ? std::string() : WithDelim(programs) + FMenuList->Value("Path") + kDelim;
    const std::string desktop = WithDelim(allUsers ? FShellHelper->GetCommonDesktopFolder()
                                                   : FShellHelper->GetDesktopFolder());
    const std::string appData = FShellHelper->GetAppDataFolder();
    const std::string quickLaunch = appData.empty() ? std::string()
                                                    : WithDelim(appData) + "Microsoft" + kDelim +
                                                          "Internet Explorer" + kDelim +
                                                          "Quick Launch" + kDelim;

    if (!startMenu.empty() && !NoShortcuts) {
      sfs::platform::ForceFolders(startMenu.substr(0, startMenu.size() - 1));
      for (int32_t i = 1; i < FMenuList->Count(); ++i) {
        try {
          const std::string name = FMenuList->Names(i);
          const std::string target = ReplacePDIR(FMenuList->Value(name));
          if (!TargetInstalled(name, target)) continue;
          WriteShortcut(startMenu, FMenuList->Names(i), target);
        } catch (...) {
          // A Start-menu shortcut that cannot be made is left out silently.
        }
      }
    }

    const std::string command = ReplacePDIR("PDIR" + kDelim + FExeName);
    const bool commandInstalled = !NoShortcuts &&
                                  (FView.GetChecked(TControl::DesktopCheck) ||
                                   FView.GetChecked(TControl::QuickLaunchCheck)) &&
                                  TargetInstalled(FAppName, command);
    if (commandInstalled && FView.GetChecked(TControl::DesktopCheck) && !desktop.empty()) {
      try {
        WriteShortcut(desktop, FAppName, command);
      } catch (...) {
        FView.ShowError(kDesktopFailed + MessageOf(std::current_exception()));
      }
    }
    if (commandInstalled && FView.GetChecked(TControl::QuickLaunchCheck) && !quickLaunch.empty() &&
        sfs::platform::FolderExists(quickLaunch)) {
      try {
        WriteShortcut(quickLaunch, FAppName, command);
      } catch (...) {
        FView.ShowError(kQuickLaunchFailed + MessageOf(std::current_exception()));
      }
    }

    for (char n = '0'; n <= '9'; ++n) {
      std::string server = FJobSettings->Value(std::string("pregister") + n);
      if (server.empty()) continue;
      try {
        server = ReplacePDIR(server);
        RegisterComServer(server);
        FInstallLog->Add("REG:" + server);
      } catch (...) {
        // A server that does not register is left out of the log without a message.
      }
    }

    // After a failed copy the command may well be one of the missing files, or depend on them.
    std::string post = FExecList->Value("Postexec");
    if (!post.empty() && FFailures.empty()) {
      post = ReplacePDIR(post);
      FShellHelper->Launch(post, "");
      FInstallLog->Add("Exec:" + post);
    }
  } catch (...) {
    escaped = std::current_exception();
  }

  try {
    FInstallLog->SetSorted(false);
    FInstallLog->Insert(0, "*" + FAppName);
    for (const TFailure& f : FFailures)
      FInstallLog->Add(
          "Failed:" + f.Name + " - " + f.Reason +
          (f.Detail.empty() || f.Detail == f.Reason ? std::string() : " (" + f.Detail + ")"));
    FInstallLog->SaveToFile(sfs::platform::JoinPath(DestDir(), "install.log"));
  } catch (...) {
    if (!escaped) escaped = std::current_exception();
  }
  if (!escaped) WriteUninstaller();

  if (escaped) {
    // Without the Complete page there is no way on; Cancel at least lets the user leave.
    FView.SetEnabled(TControl::CancelButton, true);
    std::rethrow_exception(escaped);
  }

  FInstallEnded = true;
  FView.SetEnabled(TControl::NextButton, true);
  FView.SetCurrentPage(TPage::Complete);
  PagesChange();
}

void TInstaller::WriteUninstaller() {
  namespace pf = sfs::platform;
  // The program in front of the payload, without it: started from the destination it finds
  // no payload but install.log and uninstalls.
  const int64_t stubSize = FContainer ? sfs::TContainerInspector(*FContainer).BaseOffset() : 0;
  if (stubSize <= 0) return;  // a bare container (tests, tools): no program to copy
  const std::string target = pf::JoinPath(DestDir(), kUninstallerName);
  try {
    sfs::TFileStream in(FExecutablePath, sfs::fmOpenRead | sfs::fmShareDenyWrite);
    sfs::TFileStream out(target, sfs::fmCreate);
    std::string buffer(1 << 20, '\0');
    for (int64_t left = stubSize; left > 0;) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, buffer.size()));
      in.ReadBuffer(buffer.data(), n);
      out.WriteBuffer(buffer.data(), n);
      left -= n;
    }
  } catch (...) {
    pf::DiskDeleteFile(target);
    FFailures.push_back({kUninstallerName, PlainCause(std::current_exception()),
                         MessageOf(std::current_exception())});
    return;
  }
  if (FAppName.empty() || !pf::RegistrySupported()) return;
  const pf::TRegistryRoot root = FView.GetChecked(TControl::AllUsersRadio)
                                     ? pf::TRegistryRoot::LocalMachine
                                     : pf::TRegistryRoot::CurrentUser;
  const std::string key = UninstallKey(FAppName);
  const std::string quoted = "\"" + target + "\"";
  bool ok = pf::RegistryWriteString(root, key, "DisplayName", FAppName) &&
            pf::RegistryWriteString(root, key, "UninstallString", quoted) &&
            pf::RegistryWriteString(root, key, "QuietUninstallString", quoted + " /S") &&
            pf::RegistryWriteString(root, key, "InstallLocation", DestDir()) &&
            pf::RegistryWriteNumber(root, key, "EstimatedSize",
                                    static_cast<uint32_t>((PayloadSize() + 1023) / 1024)) &&
            pf::RegistryWriteNumber(root, key, "NoModify", 1) &&
            pf::RegistryWriteNumber(root, key, "NoRepair", 1);
  if (ok && !FExeName.empty())
    ok = pf::RegistryWriteString(root, key, "DisplayIcon", pf::JoinPath(DestDir(), FExeName));
  if (!ok) FFailures.push_back({"the uninstall entry " + key, "cannot be written", std::string()});
}

int32_t TInstaller::ExitCode() const {
  if (!FInstallRan || FCancelled) return 1;
  return FInstallEnded && FFailures.empty() ? 0 : 2;
}

void TInstaller::FileProgress(sfs::TSingleFileSystem*, const std::string& FileName,
                              double Percent) {
  FPasswordFile.clear();  // the file opened: a later prompt is a new file's first
  if (FileName != FCurrentFile) {
    FDoneBytes += FCurrentSize;
    FCurrentFile = FileName;
    FCurrentSize = ProgramFileSize(FileName);
  }
  if (Percent == 100.0) FInstallLog->Add(FileName);
  // Repainting for every block of every file costs more than the copy of small files.
  const uint32_t now = sfs::platform::TickCount();
  if (now - FLastPaint < kPaintInterval) return;
  FLastPaint = now;
  FView.SetText(TControl::StatusLabel, FileName);
  if (FTotalBytes > 0) {
    const double done = static_cast<double>(FDoneBytes) + FCurrentSize * Percent / 100.0;
    FView.SetProgress(TControl::ProgressBar,
                      static_cast<int32_t>(std::min(1000.0, done * 1000.0 / FTotalBytes)));
  }
  FView.ProcessMessages();
  if (FCancelRequested && FCopying) {
    FCancelRequested = false;
    if (FView.Confirm(kCancelQuestion)) {
      FCancelled = true;
      FContainer->Abort = true;  // the export stops after this file
    }
  }
}

int64_t TInstaller::ProgramFileSize(const std::string& LocalName) {
  std::string path = LocalName;
  for (char& c : path)
    if (sfs::platform::IsPathDelim(c)) c = '\\';
  const auto known = FProgramSizes.find(path);
  if (known != FProgramSizes.end()) return known->second;
  sfs::TSFSSearchRec rec;
  int64_t size = 0;
  if (FContainer->FindFirst("\\Programfiles\\" + path, 63, rec) == 0)
    size = static_cast<uint32_t>(rec.Size);
  FContainer->FindClose(rec);
  return size;
}

void TInstaller::RollBack() {
  FInstallLog->SetSorted(false);
  FInstallLog->Insert(0, "*" + FAppName);
  std::vector<std::string> left;
  try {
    FInstallLog->SaveToFile(sfs::platform::JoinPath(DestDir(), "install.log"));
    TUninstaller undo(DestDir());
    if (undo.Load()) undo.Run();
    left = undo.NotRemoved();
  } catch (const std::exception& e) {
    left.push_back(e.what());
  }
  std::string text = kCancelledText;
  if (!left.empty()) {
    text += "\r\rThese could not be removed:";
    for (const auto& l : left) text += "\r" + l;
  }
  FView.ShowError(text);
  FView.Close();
}

bool TInstaller::TargetInstalled(const std::string& Description, const std::string& Target) {
  // Only a target the copy should have made counts; a shortcut to something elsewhere is the
  // job's own business.
  if (FFailures.empty()) return true;
  const auto sameText = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  // Whatever stands at the path of a file that failed (a folder in its way) is not that file.
  const bool failed = std::any_of(FFailures.begin(), FFailures.end(), [&](const TFailure& f) {
    return sameText(sfs::platform::JoinPath(DestDir(), f.Name), Target);
  });
  if (!failed &&
      sfs::platform::GetDiskFileAttributes(Target) != sfs::platform::kInvalidFileAttributes)
    return true;
  FFailures.push_back(
      {Description + ".lnk", "not created, its target " + Target + " is missing", std::string()});
  return false;
}

void TInstaller::AskFilePassword(const std::string& FileName, std::string& Password, bool& Cancel) {
  const bool again = FileName == FPasswordFile;
  FPasswordFile = FileName;
  std::string value;  // never the password that was tried
  if (FView.InputBox("Password for \"" + FileName + "\"",
                     again ? "Wrong password. Enter password: " : "Enter password: ", value)) {
    Password = value;
    Cancel = false;
  } else {
    Cancel = true;
    FPasswordRefused = true;
  }
}

void TInstaller::ShowCopyFailures() {
  std::string text = kCopyFailed;
  text += "\r\rNot installed:";
  for (size_t i = 0; i < FFailures.size() && i < kListedFailures; ++i)
    text += "\r" + FFailures[i].Name + " - " + FFailures[i].Reason;
  if (FFailures.size() > kListedFailures)
    text += "\r... and " + std::to_string(FFailures.size() - kListedFailures) +
            " more (see install.log)";
  FView.ShowError(text);
}

void TInstaller::Finish() {
  if (FView.GetChecked(TControl::LaunchCheck))
    FShellHelper->Launch(DestDir() + kDelim + FExeName, "");
  FView.ProcessMessages();
  FView.Close();
}

// ---------------------------------------------------------------------------------------------
// Wizard

bool TInstaller::PagesChanging() { return false; }

void TInstaller::PagesChange() {
  const TPage page = FView.GetCurrentPage();
  if (page >= TPage::License && page <= TPage::Install)
    FView.SetEnabled(TControl::BackButton, true);
  switch (page) {
    case TPage::License:
      FView.SetChecked(TControl::AgreeRadio, false);
      FView.SetChecked(TControl::DisagreeRadio, false);
      FView.SetEnabled(TControl::NextButton, false);
      break;
    case TPage::Intro:
      FView.SetEnabled(TControl::NextButton, true);
      FView.SetEnabled(TControl::BackButton, false);  // there is nothing before Intro
      break;
    case TPage::Options:
      AllUsersClick();
      break;
    case TPage::Install:
      FView.SetText(TControl::InstallText, FAppName + " is now ready to be installed into \r\r" +
                                               DestDir() +
                                               "\r\rTo continue, click the Next button.");
      break;
    case TPage::Complete: {
      const bool complete = FFailures.empty();
      FView.SetText(TControl::CompleteLabel,
                    std::string(complete ? kCompleteText : kIncompleteText) + "\r" + FAppName +
                        " was installed into " + DestDir() + ".");
      // Nothing to launch when the program did not make it.
      if (!complete &&
          !sfs::platform::DiskFileExists(sfs::platform::JoinPath(DestDir(), FExeName))) {
        FView.SetChecked(TControl::LaunchCheck, false);
        FView.SetEnabled(TControl::LaunchCheck, false);
      }
      FView.SetText(TControl::NextButton, "Finish");
      FView.SetEnabled(TControl::CancelButton, false);
      FView.SetEnabled(TControl::BackButton, false);
      break;
    }
    case TPage::Readme:
    case TPage::kNoPage:
      break;
  }
}

void TInstaller::NextClick() {
  switch (FView.GetCurrentPage()) {
    case TPage::Intro:
      FView.SetCurrentPage(TPage::License);
      break;
    case TPage::License:
      FView.SetCurrentPage(TPage::Readme);
      break;
    case TPage::Readme:
      FView.SetCurrentPage(TPage::Options);
      break;
    case TPage::Options: {
      const std::string problem = DestinationProblem();
      if (!problem.empty()) {
        FView.ShowError(problem);
        return;
      }
      FView.SetCurrentPage(TPage::Install);
      break;
    }
    case TPage::Install:
      Install();
      return;
    case TPage::Complete:
      Finish();
      return;
    case TPage::kNoPage:
      break;
  }
  PagesChange();
}

void TInstaller::BackClick() {
  switch (FView.GetCurrentPage()) {
    case TPage::License:
      FView.SetCurrentPage(TPage::Intro);
      break;
    case TPage::Readme:
      FView.SetCurrentPage(TPage::License);
      break;
    case TPage::Options:
      FView.SetCurrentPage(TPage::Readme);
      break;
    case TPage::Install:
      FView.SetCurrentPage(TPage::Options);
      break;
    default:
      break;
  }
  PagesChange();
}

void TInstaller::AgreeClick() {
  FView.SetEnabled(TControl::NextButton, FView.GetChecked(TControl::AgreeRadio));
}

void TInstaller::BrowseClick() {
  std::string folder = DestDir();
  if (FView.BrowseFolder("Select folder", folder)) FView.SetText(TControl::DestDirEdit, folder);
}

void TInstaller::AllUsersClick() {
  const std::string folder = FShellHelper->GetCommonProgramsFolder();
  bool written = false;
  if (!folder.empty()) {
    const std::string probe = WithDelim(folder) + "test.dat";
    try {
      sfs::TFileStream file(probe, sfs::fmCreate);
      const std::string content = FView.GetRichText(TControl::ReadmeText);
      file.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
      written = true;
    } catch (...) {
    }
    // Only a probe this call created is removed; a failing delete goes unreported.
    if (written) sfs::platform::DiskDeleteFile(probe);
  }
  if (!written) {
    FView.SetChecked(TControl::AllUsersRadio, false);
    FView.SetChecked(TControl::ThisUserRadio, true);
  }
}

void TInstaller::CancelClick() {
  // During the copy the question comes with the next progress report; a confirmed Cancel stops
  // the copy after the file being copied.
  if (FCopying) {
    FCancelRequested = true;
    return;
  }
  FView.Close();
}

void TInstaller::SidePictureClick() { FShellHelper->Launch(tavor::settings::kWebAddress, ""); }

}  // namespace tavor
