#include "installer/Installer.h"

#include <exception>

#include "BuildSettings.h"
#include "base/Stream.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/InputBox.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Shell.h"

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
      {TControl::QuickLaunchCheck, "Quick launch  shortcut"},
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
  FView.SetEnabled(TControl::CancelButton, false);

  FInstallLog->Clear();
  FInstallLog->SetSorted(true);  // sorted lists ignore duplicates

  std::string dest = DestDir();
  if (!dest.empty() && dest.back() == sfs::platform::kPathDelim) dest.pop_back();
  FView.SetText(TControl::DestDirEdit, dest);

  std::exception_ptr escaped;
  try {
    try {
      if (!FContainer) throw sfs::Exception("TInstaller.Install - no payload container is open.");
      FContainer->ExportFiles("\\Programfiles\\*.*", DestDir(), 63, true, 0);
    } catch (...) {
      FView.ShowError(kCopyFailed);
    }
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

    if (!startMenu.empty()) {
      sfs::platform::ForceFolders(startMenu.substr(0, startMenu.size() - 1));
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

    const std::string command = ReplacePDIR("PDIR" + kDelim + FExeName);
    if (FView.GetChecked(TControl::DesktopCheck) && !desktop.empty()) {
      try {
        WriteShortcut(desktop, FAppName, command);
      } catch (...) {
        FView.ShowError(kDesktopFailed + MessageOf(std::current_exception()));
      }
    }
    if (FView.GetChecked(TControl::QuickLaunchCheck) && !quickLaunch.empty() &&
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

    std::string post = FExecList->Value("Postexec");
    if (!post.empty()) {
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
    FInstallLog->SaveToFile(sfs::platform::JoinPath(DestDir(), "install.log"));
  } catch (...) {
    if (!escaped) escaped = std::current_exception();
  }

  if (escaped) {
    // Without the Complete page there is no way on; Cancel at least lets the user leave.
    FView.SetEnabled(TControl::CancelButton, true);
    std::rethrow_exception(escaped);
  }

  FView.SetEnabled(TControl::NextButton, true);
  FView.SetCurrentPage(TPage::Complete);
  PagesChange();
}

void TInstaller::FileProgress(sfs::TSingleFileSystem*, const std::string& FileName,
                              double Percent) {
  FView.SetText(TControl::StatusLabel, FileName);
  FView.ProcessMessages();
  if (Percent == 100.0) FInstallLog->Add(FileName);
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
  switch (FView.GetCurrentPage()) {
    case TPage::License:
      FView.SetChecked(TControl::AgreeRadio, false);
      FView.SetChecked(TControl::DisagreeRadio, false);
      FView.SetEnabled(TControl::NextButton, false);
      break;
    case TPage::Intro:
      FView.SetEnabled(TControl::NextButton, true);
      break;
    case TPage::Options:
      AllUsersClick();
      break;
    case TPage::Install:
      FView.SetText(TControl::InstallText, FAppName + " in now ready to be installed into \r\r" +
                                               DestDir() +
                                               "\r\rTo continue, click the Next button.");
      break;
    case TPage::Complete:
      FView.SetText(TControl::NextButton, "Finish");
      FView.SetEnabled(TControl::CancelButton, false);
      FView.SetEnabled(TControl::BackButton, false);
      break;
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
    case TPage::Options:
      FView.SetCurrentPage(TPage::Install);
      break;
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

void TInstaller::CancelClick() { FView.Close(); }

void TInstaller::SidePictureClick() { FShellHelper->Launch(tavor::settings::kWebAddress, ""); }

}  // namespace tavor
