#pragma once
// TInstaller: the installer's main window logic — installer state, job files, the install
// procedure and the wizard's navigation — talking to its window only through TInstallerView.
//
// Life of one run, as the host (the window) drives it:
//   TInstaller form(view);   // applies the window's initial captions and states to the view
//   form.FormCreate();   // component-object runtime, the five string lists
//   form.FormShow();     // Intro page, page refresh, LoadJob
//   ... the user's clicks call the handlers below ...
//   form.FormClose();    // when the window closes (Cancel or Finish); frees the state
//
// Contract:
// - LoadJob opens the executable's own file read-only as the payload container with the
//   build's payload password (never shown). When that fails the user sees
//   "Cannot open file '<path>'" and the state stays without a container; absent job files
//   read as empty lists.
// - Key lookup everywhere: the first line whose text before its first "=" equals the key
//   case-insensitively; the rest of that line; "" when none matches.
// - Leaving Options for Install checks the destination (DestinationProblem); a problem is shown
//   and the wizard stays on Options.
// - Install runs the installation once (copy, shortcuts, COM servers, post-install command,
//   install.log) and shows the Complete page when it ends normally. A file that cannot be
//   copied does not stop the copy: every such file is listed with its reason in plain words in
//   one message, in install.log ("Failed:" lines at its end, with the failure's own message) and
//   in Failures(); the Complete page then says the
//   installation is incomplete, no shortcut is written to a target that is missing and the
//   post-install command is not started. A file with its own password is asked for in an empty
//   prompt, again after a wrong one; Cancel skips that file.
// - During the copy the Install page says the application is being installed and shows the
//   file and a progress bar by bytes, refreshed at most about 30 times a second. Cancel stays
//   enabled: it asks first, then stops after the current file, removes everything copied so far
//   and closes the window (exit code 1). When an exception escapes it, install.log is still
//   written as far as possible, Cancel is enabled so the user can leave, and the exception
//   propagates to the host's top-level handler.
// - Exceptions escaping any handler (a damaged job file in LoadJob, an unwritable install.log)
//   are the host's to report; the state stays consistent.
// - A special folder the system cannot name (an empty path) is skipped: no shortcut is written
//   there and the all-users probe counts as failed.
//
// Names. The installer's original design names its window, controls and handlers after the
// form designer; the code names them by role. Designer name -> code name:
//   uMain (unit)                 Installer.h / Installer.cpp
//   TForm1                       TInstaller
//   PC1 / PC1Change / PC1Changing  TControl::Pages / PagesChange / PagesChanging
//   bNext / bNextClick           TControl::NextButton / NextClick
//   bsSkinButton3 / ...Click     TControl::BackButton / BackClick
//   bsSkinButton1, bnExitClick   TControl::CancelButton / CancelClick
//   bsSkinButton2 / ...Click     TControl::BrowseButton / BrowseClick
//   bsSkinLinkImage1 / ...Click  TControl::SidePicture / SidePictureClick
//   lTitle, Image2, lInstMessage TControl::TitleLabel, IntroIcon, IntroMessage
//   bsSkinStdLabel1, re1         TControl::LicenseHeading, LicenseText
//   cbAgree / cbAgreeClick       TControl::AgreeRadio / AgreeClick
//   cbNoAgree                    TControl::DisagreeRadio
//   re2                          TControl::ReadmeText
//   bsSkinStdLabel2, eDestDir    TControl::DestDirLabel, DestDirEdit
//   cbAllUsers / cbAllUsersClick TControl::AllUsersRadio / AllUsersClick
//   cbThisUser                   TControl::ThisUserRadio
//   cbDesktop, cbQuick           TControl::DesktopCheck, QuickLaunchCheck
//   Image1, lInstall, lStatus    TControl::InstallIcon, InstallText, StatusLabel
//   bsSkinStdLabel3, cbLaunch    TControl::CompleteLabel, LaunchCheck
//   ShellHelper1, SxWinShellLink1  Shell(), ShellLink()
//   FormCreate, FormShow, FormClose, LoadJob, Install, FileProgress, Finish, ReplacePDIR: as named

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/StringList.h"
#include "installer/InstallerView.h"
#include "shell/ShellHelper.h"
#include "shell/SxShellLink.h"

namespace sfs {
class TSingleFileSystem;
class TSFSFileStream;
}  // namespace sfs

namespace tavor {

class TInstaller {
 public:
  // View: the window (not owned; must outlive this object). ShellHelper: special folders and
  // launching; null means the system's own. ExecutablePath: the payload file; empty means the
  // running executable.
  explicit TInstaller(TInstallerView& View, std::unique_ptr<TShellHelper> ShellHelper = nullptr,
                      std::string ExecutablePath = std::string());
  ~TInstaller();
  TInstaller(const TInstaller&) = delete;
  TInstaller& operator=(const TInstaller&) = delete;

  // Window events.
  void FormCreate();
  void FormShow();
  void FormClose();
  void LoadJob();

  // Install procedure.
  void Install();
  void FileProgress(sfs::TSingleFileSystem* Sender, const std::string& FileName, double Percent);
  void Finish();

  // Wizard. PagesChanging answers whether a page change asked by the page control (a tab click)
  // may happen: never.
  bool PagesChanging();
  void PagesChange();
  void NextClick();
  void BackClick();      // Back
  void AgreeClick();     // Agree / Do not agree
  void BrowseClick();    // Browse
  void AllUsersClick();  // the all-users probe
  void CancelClick();    // Cancel
  void SidePictureClick();

  // Read access to the installer state.
  sfs::TSingleFileSystem* Container() const { return FContainer.get(); }
  const sfs::TStringList* JobSettings() const { return FJobSettings.get(); }
  const sfs::TStringList* InstallLog() const { return FInstallLog.get(); }
  const sfs::TStringList* ShortcutList() const { return FShortcutList.get(); }
  const sfs::TStringList* MenuList() const { return FMenuList.get(); }
  const sfs::TStringList* ExecList() const { return FExecList.get(); }
  const std::string& AppName() const { return FAppName; }
  const std::string& ExeName() const { return FExeName; }
  const std::string& ExecutablePath() const { return FExecutablePath; }
  TShellHelper& Shell() { return *FShellHelper; }
  // The shortcut component; null until FormCreate has initialised the component-object runtime.
  TSxWinShellLink* ShellLink() { return FShellLink.get(); }

  // The text with every "PDIR" replaced by the destination folder.
  std::string ReplacePDIR(const std::string& Text);

  // Why the destination in the edit box cannot take the installation ("" when it can): not an
  // absolute path, a name the system refuses, a file in the way, a folder that cannot be
  // created or written to, or less free space than the program files need. Leaves nothing
  // behind on disk: folders it made to try are removed again.
  std::string DestinationProblem();
  // The bytes of all files under the payload's program folder (0 without a container).
  int64_t PayloadSize();

  // One entry the installation could not make: a copied file (relative to the destination) or
  // a shortcut, with the reason in plain words (wrong password, disk full, access denied, the
  // installer's data is damaged, name refused by Windows ...) and, for install.log, the
  // failure's own message ("" when the reason says it all).
  struct TFailure {
    std::string Name;
    std::string Reason;
    std::string Detail;
  };
  // What the last Install could not do; empty after a complete installation.
  const std::vector<TFailure>& Failures() const { return FFailures; }

  // No Start-menu, desktop or Quick Launch shortcut is written (unattended installs ask so).
  bool NoShortcuts = false;

  // The process's exit code for this run: 0 installed completely, 1 left before installing
  // (Cancel), 2 installed incompletely or failed.
  int32_t ExitCode() const;
  // True while the program files are being copied (Cancel then asks and rolls back).
  bool Copying() const { return FCopying; }

 private:
  void ApplyWindowResource();
  void LoadList(const std::string& Path, sfs::TStringList& List);
  bool LoadBytes(const std::string& Path, std::string& Bytes);
  std::string DestDir();
  void WriteShortcut(const std::string& Folder, const std::string& Description,
                     const std::string& Target);
  // False (and the shortcut listed as a failure) when Target names nothing on disk.
  bool TargetInstalled(const std::string& Description, const std::string& Target);
  void AskFilePassword(const std::string& FileName, std::string& Password, bool& Cancel);
  void ShowCopyFailures();
  // Uninstall.exe in the destination and the system's uninstall entry.
  void WriteUninstaller();
  int64_t ProgramFileSize(const std::string& LocalName);
  // Removes what the copy made so far (by the log) after a confirmed Cancel.
  void RollBack();

  TInstallerView& FView;
  std::string FExecutablePath;
  std::unique_ptr<TShellHelper> FShellHelper;
  std::unique_ptr<TSxWinShellLink> FShellLink;

  std::unique_ptr<sfs::TSingleFileSystem> FContainer;
  std::unique_ptr<sfs::TSFSFileStream> FStream;
  std::unique_ptr<sfs::TStringList> FJobSettings;
  std::unique_ptr<sfs::TStringList> FInstallLog;
  std::unique_ptr<sfs::TStringList> FShortcutList;
  std::unique_ptr<sfs::TStringList> FMenuList;
  std::unique_ptr<sfs::TStringList> FExecList;
  std::string FAppName;
  std::string FExeName;

  std::vector<TFailure> FFailures;
  std::string FPasswordFile;  // the file whose password was asked last, until its copy starts
  bool FPasswordRefused = false;
  bool FInstallRan = false;
  bool FCopying = false;
  bool FCancelRequested = false;  // Cancel clicked during the copy, not yet asked
  bool FCancelled = false;        // the user confirmed: the copy stops and is rolled back
  int64_t FTotalBytes = 0;
  int64_t FDoneBytes = 0;  // bytes of the files finished before the current one
  std::string FCurrentFile;
  int64_t FCurrentSize = 0;
  // The size of every program file by its path below the program folder (backslashes), taken
  // by the walk that sums them before the copy: the progress needs no search per file.
  std::unordered_map<std::string, int64_t> FProgramSizes;
  uint32_t FLastPaint = 0;
  bool FInstallEnded = false;  // Install reached the Complete page
};

}  // namespace tavor
