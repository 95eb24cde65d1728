#pragma once
// TInstallerView: what the installer's logic (TInstaller) needs of its window.
//
// The logic never touches a window itself; it reads and sets control states through this
// interface. The Win32 wizard window implements it with real controls; tests implement it with
// a recording fake. Contract for implementers:
// - Controls are named by TControl (the names the window's controls carry). A setter changes
//   the control at once; a getter answers its current state (what the user typed or clicked,
//   or what the last setter put there).
// - SetText sets a caption, a label's text or the edit box's content; kForm is the window
//   caption. Rich-text viewers take RTF through SetRichText; GetRichText answers the viewer's
//   content as RTF (what saving it to a file writes).
// - SetIcon receives the bytes of a Windows icon (.ico) file; empty bytes clear the image.
// - Pages change only when the logic calls SetCurrentPage: a click on a tab must ask
//   TInstaller::PagesChanging, which always refuses. GetCurrentPage answers kNoPage when none is
//   current.
// - ShowError shows a modal error message box with one OK button and returns when it closes;
//   Confirm the same with Yes and No. Both are titled like the window.
// - BrowseFolder shows the modal folder-selection dialog titled Title starting at Folder;
//   answers true and the chosen folder when the user confirms.
// - InputBox shows a modal text prompt (used for a file's own password); answers whether the
//   user confirmed, Value being both the initial and the returned text.
// - ProcessMessages handles pending window messages (repaint, input) and returns; the logic
//   calls it during long work. While it runs, the view must only deliver events that are
//   enabled (all three buttons are disabled during the copy).
// - Close closes the window; the host then calls TInstaller::FormClose.
// - Exceptions that escape a TInstaller handler are the host's to report (the application's
//   top-level handler: a message box with the exception's message); the window stays up.

#include <cstdint>
#include <string>

namespace tavor {

enum class TControl : int32_t {
  kForm,             // the main window (caption)
  BackButton,        // "< Back"
  NextButton,        // "Next >" / "Finish"
  CancelButton,      // "Cancel"
  SidePicture,       // side picture (hint)
  Pages,             // page control
  TitleLabel,        // Intro: title label
  IntroIcon,         // Intro: job icon
  IntroMessage,      // Intro: message label
  LicenseHeading,    // License: "License Agreement"
  LicenseText,       // License: rich-text viewer
  AgreeRadio,        // License: radio "Agree"
  DisagreeRadio,     // License: radio "Do not agree"
  ReadmeText,        // Readme: rich-text viewer (read-only)
  DestDirLabel,      // Options: "Select destination directory"
  DestDirEdit,       // Options: destination edit box
  BrowseButton,      // Options: "Browse"
  AllUsersRadio,     // Options: radio "Install for all users"
  ThisUserRadio,     // Options: radio "Install only for this user"
  DesktopCheck,      // Options: check "Desktop Icon"
  QuickLaunchCheck,  // Options: check "Quick launch  shortcut"
  InstallIcon,       // Install: job icon
  InstallText,       // Install: text
  StatusLabel,       // Install: status line
  ProgressBar,       // Install: the copy's progress by bytes
  CompleteLabel,     // Complete: "Congratulations, ..."
  LaunchCheck,       // Complete: check "Launch " + application name
};

// The six wizard pages in their order.
enum class TPage : int32_t {
  kNoPage = -1,
  Intro = 0,
  License,
  Readme,
  Options,
  Install,
  Complete,
};

class TInstallerView {
 public:
  virtual ~TInstallerView() = default;

  virtual void SetText(TControl Control, const std::string& Text) = 0;
  virtual std::string GetText(TControl Control) = 0;
  virtual void SetHint(TControl Control, const std::string& Hint) = 0;
  virtual void SetEnabled(TControl Control, bool Enabled) = 0;
  virtual bool GetEnabled(TControl Control) = 0;
  virtual void SetVisible(TControl Control, bool Visible) = 0;
  virtual bool GetVisible(TControl Control) = 0;
  // Radio buttons and check boxes. Checking one radio button unchecks the others of its group
  // (AgreeRadio/DisagreeRadio; AllUsersRadio/ThisUserRadio); unchecking touches no other control.
  virtual void SetChecked(TControl Control, bool Checked) = 0;
  virtual bool GetChecked(TControl Control) = 0;
  virtual void SetRichText(TControl Control, const std::string& Rtf) = 0;
  virtual std::string GetRichText(TControl Control) = 0;
  virtual void SetIcon(TControl Control, const std::string& IconFile) = 0;

  virtual void SetPageCaption(TPage Page, const std::string& Caption) = 0;
  virtual void SetCurrentPage(TPage Page) = 0;
  virtual TPage GetCurrentPage() = 0;

  virtual void ShowError(const std::string& Text) = 0;
  // A modal question with Yes and No; answers true for Yes.
  virtual bool Confirm(const std::string& Text) = 0;
  // The progress bar's position, 0 to 1000.
  virtual void SetProgress(TControl Control, int32_t Position) = 0;
  virtual bool BrowseFolder(const std::string& Title, std::string& Folder) = 0;
  virtual bool InputBox(const std::string& Caption, const std::string& Prompt,
                        std::string& Value) = 0;
  virtual void ProcessMessages() = 0;
  virtual void Close() = 0;
};

}  // namespace tavor
