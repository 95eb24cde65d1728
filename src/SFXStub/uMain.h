#pragma once
// TForm1: the installer's main window logic — installer state, job files, the install
// procedure and the wizard's navigation — talking to its window only through TInstallerView.
//
// Life of one run, as the host (the window) drives it:
//   TForm1 form(view);   // applies the window's initial captions and states to the view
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
// - Install runs the installation once (copy, shortcuts, COM servers, post-install command,
//   install.log) and shows the Complete page when it ends normally. When an exception escapes
//   it, install.log is still written as far as possible, Cancel is enabled so the user can
//   leave, and the exception propagates to the host's top-level handler.
// - Exceptions escaping any handler (a damaged job file in LoadJob, an unwritable install.log)
//   are the host's to report; the state stays consistent.
// - A special folder the system cannot name (an empty path) is skipped: no shortcut is written
//   there and the all-users probe counts as failed.

#include <cstdint>
#include <memory>
#include <string>

#include "SFXStub/InstallerView.h"
#include "rtl/StringList.h"
#include "shell/ShellHelper.h"
#include "shell/SxShellLink.h"

namespace sfs {
class TSingleFileSystem;
class TSFSFileStream;
}  // namespace sfs

namespace tavor {

class TForm1 {
 public:
  // View: the window (not owned; must outlive this object). ShellHelper: special folders and
  // launching; null means the system's own. ExecutablePath: the payload file; empty means the
  // running executable.
  explicit TForm1(TInstallerView& View, std::unique_ptr<TShellHelper> ShellHelper = nullptr,
                  std::string ExecutablePath = std::string());
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Window events.
  void FormCreate();
  void FormShow();
  void FormClose();
  void LoadJob();

  // Install procedure.
  void Install();
  void FileProgress(sfs::TSingleFileSystem* Sender, const std::string& FileName, double Percent);
  void Finish();

  // Wizard. PC1Changing answers whether a page change asked by the page control (a tab click)
  // may happen: never.
  bool PC1Changing();
  void PC1Change();
  void bNextClick();
  void bsSkinButton3Click();  // Back
  void cbAgreeClick();        // Agree / Do not agree
  void bsSkinButton2Click();  // Browse
  void cbAllUsersClick();     // the all-users probe
  void bnExitClick();         // Cancel
  void bsSkinLinkImage1Click();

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
  TShellHelper& ShellHelper1() { return *FShellHelper; }
  // The shortcut component; null until FormCreate has initialised the component-object runtime.
  TSxWinShellLink* SxWinShellLink1() { return FShellLink.get(); }

  // The text with every "PDIR" replaced by the destination folder.
  std::string ReplacePDIR(const std::string& Text);

 private:
  void ApplyWindowResource();
  void LoadList(const std::string& Path, sfs::TStringList& List);
  bool LoadBytes(const std::string& Path, std::string& Bytes);
  std::string DestDir();
  void WriteShortcut(const std::string& Folder, const std::string& Description,
                     const std::string& Target);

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
};

}  // namespace tavor
