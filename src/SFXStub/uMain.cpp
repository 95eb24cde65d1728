/*
 * Drives a setup wizard whose payload is a container opened from the program's own executable
 * file. FormCreate makes the lists, and FormShow then has LoadJob open the container and fill
 * them, so the order of the two matters. The button handlers move between pages and call PC1Change
 * to set up the page just reached. Install copies the payload, makes shortcuts, registers servers,
 * starts the follow-up command and writes install.log. The window is reached through FView, which
 * also holds the destination folder that DestDir reads back.
 */
#include "SFXStub/uMain.h"

#include <exception>

#include "BuildSettings.h"
#include "SingleFileSystem/SFSFileStreams.h"
#include "SingleFileSystem/SingleFileSystem.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/InputBox.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "rtl/Stream.h"

namespace tavor {

namespace {

constexpr char kCopyFailed[] =
    "There was an error in the file copy.  Installation may not be complete\r\r"
    "Reboot your system and try the installation again.";
constexpr char kDesktopFailed[] = "The desktop icon could not be created\r\r";
constexpr char kQuickLaunchFailed[] = "The Quick Launch icon could not be created\r\r";

const std::string kDelim(1, sfs::platform::kPathDelim);

// A special folder with its trailing separator; "" stays "" (the folder is unknown).
std::string WithDelim(const std::string& folder) {
  if (folder.empty() || sfs::platform::IsPathDelim(folder.back())) return folder;
  return folder + kDelim;
}

// Rethrowing is the way to reach the object behind an exception_ptr. The pointer must not be null,
// and anything not derived from std::exception gives an empty text.
std::string MessageOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return std::string();
  }
}

}  // namespace

// An empty path selects the running executable and a null helper is replaced by a default one. The
// view is kept by reference, so it has to outlive the form.
TForm1::TForm1(TInstallerView& View, std::unique_ptr<TShellHelper> ShellHelper,
               std::string ExecutablePath)
    : FView(View),
      FExecutablePath(ExecutablePath.empty() ? sfs::platform::ExecutablePath()
                                             : std::move(ExecutablePath)),
      FShellHelper(ShellHelper ? std::move(ShellHelper) : std::make_unique<TShellHelper>()) {
  ApplyWindowResource();
}

TForm1::~TForm1() {
  // Resetting an empty pointer does nothing, so this is harmless when the window was closed
  // before.
  FormClose();
  FShellLink.reset();
}

// Puts the window into its starting state. Some of these texts are placeholders that LoadJob
// replaces, such as the window title and the launch caption.
void TForm1::ApplyWindowResource() {
  struct Caption {
    TControl Control;
    const char* Text;
  };
  static const Caption kCaptions[] = {
      {TControl::kForm, tavor::settings::kWindowTitle},
      {TControl::bsSkinButton3, "< Back"},
      {TControl::bNext, "Next >"},
      {TControl::bsSkinButton1, "Cancel"},
      {TControl::bsSkinStdLabel1, "License Agreement"},
      {TControl::cbAgree, "Agree"},
      {TControl::cbNoAgree, "Do not agree"},
      {TControl::bsSkinStdLabel2, "Select destination directory"},
      {TControl::bsSkinButton2, "Browse"},
      {TControl::cbAllUsers, "Install for all users"},
      {TControl::cbThisUser, "Install only for this user"},
      {TControl::cbDesktop, "Desktop Icon"},
      {TControl::cbQuick, "Quick launch  shortcut"},
      {TControl::lInstall, "none"},
      {TControl::lStatus, "Status"},
      {TControl::bsSkinStdLabel3, "Congratulations, installation is now complete!"},
      {TControl::cbLaunch, "Lauch"},
  };
  for (const auto& c : kCaptions) FView.SetText(c.Control, c.Text);

  struct Check {
    TControl Control;
    bool Checked;
  };
  static const Check kChecks[] = {
      {TControl::cbAgree, false},   {TControl::cbNoAgree, false}, {TControl::cbThisUser, false},
      {TControl::cbAllUsers, true}, {TControl::cbDesktop, true},  {TControl::cbQuick, true},
      {TControl::cbLaunch, true},
  };
  for (const auto& c : kChecks) FView.SetChecked(c.Control, c.Checked);

  static const char* const kTabs[] = {"Intro",   "License", "Readme",
                                      "Options", "Install", "Complete"};
  // The index is cast to TPage, so the names must stand in the order of the enum's values and the
  // limit must match their number.
  for (int32_t i = 0; i < 6; ++i) FView.SetPageCaption(static_cast<TPage>(i), kTabs[i]);

  FView.SetHint(TControl::bsSkinLinkImage1, "Visit the Tavor web site");
  for (TControl c : {TControl::bsSkinButton3, TControl::bNext, TControl::bsSkinButton1})
    FView.SetEnabled(c, true);
  FView.SetCurrentPage(TPage::Intro);
}

// ---------------------------------------------------------------------------------------------
// Installer state and job files

void TForm1::FormCreate() {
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
        // The handler captures this form, so FormClose has to remove it before the form goes away.
        return FView.InputBox(Caption, Prompt, Value);
      });
}

void TForm1::FormShow() {
  FView.SetCurrentPage(TPage::Intro);
  // Called by hand after setting the page, as in the other places that change it, so the buttons
  // match the page shown.
  PC1Change();
  LoadJob();
}

void TForm1::FormClose() {
  // FJobSettings exists only between FormCreate and FormClose, so it tells whether this form has
  // set the handler. A second close leaves the handler alone.
  if (FJobSettings) sfs::platform::SetInputQueryHandler(nullptr);
  // The stream was opened on FContainer, so it has to go before the container does.
  FStream.reset();
  FInstallLog.reset();
  FJobSettings.reset();
  FContainer.reset();
  FShortcutList.reset();
  FMenuList.reset();
  FExecList.reset();
}

void TForm1::LoadList(const std::string& Path, sfs::TStringList& List) {
  std::string bytes;
  // A file missing from the container leaves the list as it was, which is empty after FormCreate.
  if (!LoadBytes(Path, bytes)) return;
  List.SetText(bytes);
}

// Needs an open container. A missing file gives false and leaves Bytes untouched; a read error
// comes out as an exception.
bool TForm1::LoadBytes(const std::string& Path, std::string& Bytes) {
  if (!FContainer->FileExists(Path)) return false;
  FStream = std::make_unique<sfs::TSFSFileStream>(FContainer.get(), Path, 0, "", "", "", 0);
  sfs::TMemoryStream memory;
  memory.LoadFromStream(*FStream);
  // Closed as soon as the bytes are in memory, so the next file does not find an old stream open
  // on the container.
  FStream.reset();
  Bytes = memory.Data();
  return true;
}

void TForm1::LoadJob() {
  const std::string path = FExecutablePath;
  try {
    FContainer = std::make_unique<sfs::TSingleFileSystem>(
        path, 0, tavor::settings::kPayloadPassword, "", "", 0);
  } catch (...) {
    // With no container the lists stay empty and the wizard can still be paged through; Install
    // then reports the failed copy.
    FContainer.reset();
    FView.ShowError("Cannot open file '" + path + "'");
    return;
  }
  FContainer->OnFileProgress = [this](sfs::TSingleFileSystem* Sender, const std::string& FileName,
                                      double Percent) { FileProgress(Sender, FileName, Percent); };

  LoadList("\\JOB.INI", *FJobSettings);
  LoadList("\\MENU.DAT", *FMenuList);
  LoadList("\\SCUTS.DAT", *FShortcutList);
  LoadList("\\EXECS.DAT", *FExecList);

  // Shared by both texts. It is shown only after a successful load, so a missing readme does not
  // display the license again.
  std::string rtf;
  if (LoadBytes("\\License.rtf", rtf)) FView.SetRichText(TControl::re1, rtf);
  if (LoadBytes("\\readme.rtf", rtf)) FView.SetRichText(TControl::re2, rtf);

  // An empty Icon value names the root, which is no file.
  const std::string iconName = FJobSettings->Value("Icon");
  std::string icon;
  if (!iconName.empty() && LoadBytes("\\" + iconName, icon)) {
    FView.SetIcon(TControl::Image1, icon);
    FView.SetIcon(TControl::Image2, icon);
  }

  FView.SetText(TControl::lTitle, FJobSettings->Value("Title"));
  FView.SetText(TControl::kForm, FJobSettings->Value("Title"));
  FView.SetText(TControl::lInstMessage, FJobSettings->Value("InstMessage"));
  FView.SetText(TControl::eDestDir, FJobSettings->Value("ProgramDir"));
  // Kept for later steps: the name goes into shortcuts, the log and the page texts, and the
  // program name into the launch commands.
  FAppName = FJobSettings->Value("Appname");
  FExeName = FJobSettings->Value("Exename");
  FView.SetText(TControl::cbLaunch, "Launch " + FAppName);
}

// ---------------------------------------------------------------------------------------------
// Install procedure

std::string TForm1::DestDir() { return FView.GetText(TControl::eDestDir); }

// Puts the destination folder in place of each PDIR: with C:\Demo, "PDIR\app.exe" becomes
// "C:\Demo\app.exe". The match is case-sensitive and also hits inside longer words.
std::string TForm1::ReplacePDIR(const std::string& Text) {
  const std::string dest = DestDir();
  static const std::string kMacro = "PDIR";
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t at = Text.find(kMacro, from);
    if (at == std::string::npos) break;
    out.append(Text, from, at - from);
    out += dest;
    // Continues behind the macro in the source text. The inserted folder is not searched, so a
    // destination that itself contains PDIR cannot cause an endless loop.
    from = at + kMacro.size();
  }
  out.append(Text, from, std::string::npos);
  return out;
}

// Folder must end with a separator, because the file name is appended directly. Errors go to the
// caller, which decides whether to show them.
void TForm1::WriteShortcut(const std::string& Folder, const std::string& Description,
                           const std::string& Target) {
  if (!FShellLink) FShellLink = std::make_unique<TSxWinShellLink>();
  TSxWinShellLink& link = *FShellLink;
  // One link object serves all shortcuts, so it is started afresh before its fields are set.
  link.NewLink();
  link.SetDescription(Description);
  link.SetWorkingDirectory(DestDir());
  link.SetIconLocationPath(Target);
  link.SetIconLocationIndex(0);
  link.SetPath(Target);
  // The name is what the shortcut object kept, which may be shorter than the one given.
  const std::string file = Folder + link.Description() + ".lnk";
  link.SaveToFile(file);
  // Logged after saving, so a shortcut that could not be written does not appear in the log.
  FInstallLog->Add(file);
}

void TForm1::Install() {
  // FileProgress lets the window handle messages during the copy, so a click on an enabled button
  // could start a second installation or leave this one halfway.
  FView.SetEnabled(TControl::bNext, false);
  FView.SetEnabled(TControl::bsSkinButton3, false);
  FView.SetEnabled(TControl::bsSkinButton1, false);

  FInstallLog->Clear();
  FInstallLog->SetSorted(true);  // sorted lists ignore duplicates

  std::string dest = DestDir();
  // Removes one trailing separator and stores the result in the edit field. Later calls to DestDir
  // then give C:\Demo, and joining a name does not double the separator.
  if (!dest.empty() && dest.back() == sfs::platform::kPathDelim) dest.pop_back();
  FView.SetText(TControl::eDestDir, dest);

  // Holds the first exception that gets past the inner handlers, so that the log is still written
  // before it is passed on.
  std::exception_ptr escaped;
  try {
    try {
      // Caught just below, so the user sees the general copy message and not this text.
      if (!FContainer) throw sfs::Exception("TForm1.Install - no payload container is open.");
      FContainer->ExportFiles("\\Programfiles\\*.*", DestDir(), 63, true, 0);
    } catch (...) {
      // A failed copy does not end the installation; shortcuts, registration and the log still
      // follow.
      FView.ShowError(kCopyFailed);
    }
    // From here on the log keeps the order in which the steps were done.
    FInstallLog->SetSorted(false);

    const bool allUsers = FView.GetChecked(TControl::cbAllUsers);
    // A special folder the system cannot name gives no shortcut folder at all: joining "" with
    // a name would put the shortcut into the current folder.
    const std::string programs =
        allUsers ? FShellHelper->GetCommonProgramsFolder() : FShellHelper->GetProgramsFolder();
    // The programs folder C:\Programs with the Path value Demo gives C:\Programs\Demo\, ready for
    // WriteShortcut.
    const std::string startMenu =
        programs.empty() ? std::string() : WithDelim(programs) + FMenuList->Value("Path") + kDelim;
    const std::string desktop = WithDelim(allUsers ? FShellHelper->GetCommonDesktopFolder()
                                                   : FShellHelper->GetDesktopFolder());
    const std::string appData = FShellHelper->GetAppDataFolder();
    const std::string quickLaunch = appData.empty() ? std::string()
                                                    : WithDelim(appData) + "Microsoft" + kDelim +
                                                          "Internet Explorer" + kDelim +
                                                          "Quick Launch" + kDelim;

    if (!startMenu.empty()) {
      // The folder is created without its closing separator, which the shortcut names need but the
      // folder name does not.
      sfs::platform::ForceFolders(startMenu.substr(0, startMenu.size() - 1));
      // Starts at 1, so the Path entry has to stand first in the menu list; further down it would
      // be turned into a shortcut.
      for (int32_t i = 1; i < FMenuList->Count(); ++i) {
        try {
          const std::string name = FMenuList->Names(i);
          const std::string target = ReplacePDIR(FMenuList->Value(name));
          WriteShortcut(startMenu, FMenuList->Names(i), target);
        } catch (...) {
          // A Start-menu shortcut that cannot be made is left out silently.
        }
      }
    }

    // Goes through the macro as well, so a PDIR inside the program name is replaced too.
    const std::string command = ReplacePDIR("PDIR" + kDelim + FExeName);
    if (FView.GetChecked(TControl::cbDesktop) && !desktop.empty()) {
      try {
        WriteShortcut(desktop, FAppName, command);
      } catch (...) {
        FView.ShowError(kDesktopFailed + MessageOf(std::current_exception()));
      }
    }
    // Unlike the Start-menu folder, this one is not created; if it does not exist the shortcut is
    // skipped without a message.
    if (FView.GetChecked(TControl::cbQuick) && !quickLaunch.empty() &&
        sfs::platform::FolderExists(quickLaunch)) {
      try {
        WriteShortcut(quickLaunch, FAppName, command);
      } catch (...) {
        FView.ShowError(kQuickLaunchFailed + MessageOf(std::current_exception()));
      }
    }

    for (char n = '0'; n <= '9'; ++n) {
      std::string server = FJobSettings->Value(std::string("pregister") + n);
      // The keys run from pregister0 to pregister9, and gaps are allowed because an empty one is
      // skipped instead of ending the loop.
      if (server.empty()) continue;
      try {
        server = ReplacePDIR(server);
        RegisterComServer(server);
        // The prefix sets a registered server apart from the copied file, which may be logged
        // under the same path.
        FInstallLog->Add("REG:" + server);
      } catch (...) {
        // A server that does not register is left out of the log without a message.
      }
    }

    // Comes after the copy and the registrations, so the command can use the installed files and
    // servers.
    std::string post = FExecList->Value("Postexec");
    if (!post.empty()) {
      post = ReplacePDIR(post);
      FShellHelper->Launch(post, "");
      FInstallLog->Add("Exec:" + post);
    }
  } catch (...) {
    escaped = std::current_exception();
  }

  // Runs after a failure too, so the steps that did succeed are on record in the destination
  // folder.
  try {
    // Repeated because an exception may have skipped the earlier call, and the line with the
    // application name has to stay at the top.
    FInstallLog->SetSorted(false);
    FInstallLog->Insert(0, "*" + FAppName);
    FInstallLog->SaveToFile(sfs::platform::JoinPath(DestDir(), "install.log"));
  } catch (...) {
    // An earlier exception takes precedence; trouble with the log is passed on only when nothing
    // else went wrong.
    if (!escaped) escaped = std::current_exception();
  }

  if (escaped) {
    // Without the Complete page there is no way on; Cancel at least lets the user leave.
    FView.SetEnabled(TControl::bsSkinButton1, true);
    std::rethrow_exception(escaped);
  }

  // Next was disabled at the start and becomes Finish on the last page, so it must be enabled
  // again. Cancel and Back stay disabled.
  FView.SetEnabled(TControl::bNext, true);
  FView.SetCurrentPage(TPage::Complete);
  PC1Change();
}

void TForm1::FileProgress(sfs::TSingleFileSystem*, const std::string& FileName, double Percent) {
  FView.SetText(TControl::lStatus, FileName);
  // The copy runs on this call path, so without handling messages here the window would not
  // repaint until it was done.
  FView.ProcessMessages();
  // Intermediate reports only update the status; a file enters the log when its progress reaches
  // exactly 100.
  if (Percent == 100.0) FInstallLog->Add(FileName);
}

void TForm1::Finish() {
  // Install removed a trailing separator from the folder, so adding one here gives a path such as
  // C:\Demo\app.exe.
  if (FView.GetChecked(TControl::cbLaunch)) FShellHelper->Launch(DestDir() + kDelim + FExeName, "");
  FView.ProcessMessages();
  FView.Close();
}

// ---------------------------------------------------------------------------------------------
// Wizard

bool TForm1::PC1Changing() { return false; }

void TForm1::PC1Change() {
  switch (FView.GetCurrentPage()) {
    case TPage::License:
      // Both answers are cleared on each visit, also when coming back from a later page, so the
      // user has to agree again before Next works.
      FView.SetChecked(TControl::cbAgree, false);
      FView.SetChecked(TControl::cbNoAgree, false);
      FView.SetEnabled(TControl::bNext, false);
      break;
    case TPage::Intro:
      // Needed after Back from the license page, which had disabled Next.
      FView.SetEnabled(TControl::bNext, true);
      break;
    case TPage::Options:
      // Tests on entry whether an installation for all users is possible, so the choice is
      // corrected before the user relies on it.
      cbAllUsersClick();
      break;
    case TPage::Install:
      // The text is built on entry, so it shows the folder as chosen on the Options page.
      FView.SetText(TControl::lInstall, FAppName + " in now ready to be installed into \r\r" +
                                            DestDir() + "\r\rTo continue, click the Next button.");
      break;
    case TPage::Complete:
      FView.SetText(TControl::bNext, "Finish");
      FView.SetEnabled(TControl::bsSkinButton1, false);
      FView.SetEnabled(TControl::bsSkinButton3, false);
      break;
    case TPage::Readme:
    case TPage::kNoPage:
      break;
  }
}

void TForm1::bNextClick() {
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
    case TPage::Options:
      FView.SetCurrentPage(TPage::Install);
      break;
    case TPage::Install:
      // Returns without the shared PC1Change below, because Install calls it itself on success and
      // moves no page when it throws.
      Install();
      return;
    case TPage::Complete:
      Finish();
      return;
    case TPage::kNoPage:
      break;
  }
  PC1Change();
}

// The first and last pages have no way back and stay where they are. Going back from Install to
// Options repeats the write test there.
void TForm1::bsSkinButton3Click() {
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
  PC1Change();
}

void TForm1::cbAgreeClick() {
  // Next follows the Agree box alone, so clearing it disables the button again.
  FView.SetEnabled(TControl::bNext, FView.GetChecked(TControl::cbAgree));
}

void TForm1::bsSkinButton2Click() {
  // The current destination is handed to the dialog, and the edit field changes only if a folder
  // was confirmed.
  std::string folder = DestDir();
  if (FView.BrowseFolder("Select folder", folder)) FView.SetText(TControl::eDestDir, folder);
}

// Finds out by trying: a small file is created in the common programs folder, and if that fails
// the choice moves to this user only. A successful test leaves both boxes as they are.
void TForm1::cbAllUsersClick() {
  const std::string folder = FShellHelper->GetCommonProgramsFolder();
  bool written = false;
  if (!folder.empty()) {
    const std::string probe = WithDelim(folder) + "test.dat";
    try {
      sfs::TFileStream file(probe, sfs::fmCreate);
      const std::string content = FView.GetRichText(TControl::re2);
      file.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
      // Set after the last write, so an error while creating or filling the file counts as no
      // access. The stream closes at the end of this block, before the file is deleted.
      written = true;
    } catch (...) {
    }
    // Only a probe this call created is removed; a failing delete goes unreported.
    if (written) sfs::platform::DiskDeleteFile(probe);
  }
  // Also reached when the system names no common folder, since then no test was made.
  if (!written) {
    FView.SetChecked(TControl::cbAllUsers, false);
    FView.SetChecked(TControl::cbThisUser, true);
  }
}

void TForm1::bnExitClick() { FView.Close(); }

void TForm1::bsSkinLinkImage1Click() { FShellHelper->Launch(tavor::settings::kWebAddress, ""); }

}  // namespace tavor
