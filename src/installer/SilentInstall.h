#pragma once
// Unattended installs: the installer's command line, a view without a window, and the run that
// drives TInstaller through it.
//
// Command line (switches are case-insensitive, separated by blanks; a value may be quoted):
//   /S               install without a window; nothing waits for an answer
//   /D=path          the destination; must come last and takes the rest of the line as it
//                    stands, blanks included, without quotes ("/D=path" in quotes is taken
//                    too)
//   /ALLUSERS        shortcuts for all users (fails when the all-users folders are not writable)
//   /CURRENTUSER     shortcuts for this user only
//   /NOSHORTCUTS     no Start-menu, desktop or Quick Launch shortcut
//   /LOG=file        also writes the log (install.log's lines plus "Error:" lines) to file
// Without /S, /D=, /CURRENTUSER and /NOSHORTCUTS preset the wizard's choices; /LOG= is for /S.
//
// Exit codes (also the wizard's): 0 installed, 1 cancelled, 2 failed or incomplete; the reason
// goes into the log.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "installer/InstallerView.h"

namespace tavor {

class TInstaller;

inline constexpr int32_t kExitInstalled = 0;
inline constexpr int32_t kExitCancelled = 1;
inline constexpr int32_t kExitFailed = 2;

struct TInstallOptions {
  bool Silent = false;
  bool AllUsers = false;     // /ALLUSERS
  bool CurrentUser = false;  // /CURRENTUSER
  bool NoShortcuts = false;
  bool Uninstall = false;  // set by the uninstaller's own start, not by a switch
  std::string Dest;        // empty: the job's ProgramDir
  std::string LogFile;
  std::string Error;  // an unknown switch or a bad combination; empty when the line is good
};

// Parses the command line after the program's name.
TInstallOptions ParseCommandLine(const std::string& Line);

// The view of an unattended run: controls keep what the logic sets; messages are collected
// instead of shown; prompts and the folder dialog answer "cancelled" at once.
class TSilentView : public TInstallerView {
 public:
  void SetText(TControl Control, const std::string& Text) override { FTexts[Control] = Text; }
  std::string GetText(TControl Control) override { return FTexts[Control]; }
  void SetHint(TControl, const std::string&) override {}
  void SetEnabled(TControl Control, bool Enabled) override { FDisabled[Control] = !Enabled; }
  bool GetEnabled(TControl Control) override { return !FDisabled[Control]; }
  void SetVisible(TControl Control, bool Visible) override { FHidden[Control] = !Visible; }
  bool GetVisible(TControl Control) override { return !FHidden[Control]; }
  void SetChecked(TControl Control, bool Checked) override;
  bool GetChecked(TControl Control) override { return FChecked[Control]; }
  void SetRichText(TControl Control, const std::string& Rtf) override { FTexts[Control] = Rtf; }
  std::string GetRichText(TControl Control) override { return FTexts[Control]; }
  void SetIcon(TControl, const std::string&) override {}
  void SetPageCaption(TPage, const std::string&) override {}
  void SetCurrentPage(TPage Page) override { FPage = Page; }
  TPage GetCurrentPage() override { return FPage; }
  void ShowError(const std::string& Text) override { Messages.push_back(Text); }
  bool Confirm(const std::string&) override { return false; }
  void SetProgress(TControl, int32_t) override {}
  bool BrowseFolder(const std::string&, std::string&) override { return false; }
  bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
  void ProcessMessages() override {}
  void Close() override {}

  std::vector<std::string> Messages;  // what a window would have shown, in order

 private:
  std::map<TControl, std::string> FTexts;
  std::map<TControl, bool> FDisabled, FHidden, FChecked;
  TPage FPage = TPage::kNoPage;
};

// Runs a whole unattended install with Form (made on View): start, choices, destination check,
// Install, log. Answers the exit code.
int32_t RunSilentInstall(TInstaller& Form, TSilentView& View, const TInstallOptions& Options);

}  // namespace tavor
