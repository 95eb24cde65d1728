// The install procedure: copy, shortcuts, COM servers, post-install command, install.log, and
// the Finish step.

#include <algorithm>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#endif

#include "BuildSettings.h"
#include "Fixture.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "installer/SilentInstall.h"
#include "installer/Uninstaller.h"
#include "shell/SxShellLink.h"

namespace sfxtest {
namespace {

#ifdef _WIN32
// Both the server's name inside the payload and the name of the built test library are made with
// this extension, so one payload definition serves both platforms.
const char* const kLibExt = ".dll";
// An empty value removes the variable here, while setenv in the other branch leaves it set but
// empty. The fixture's destructor relies on one or the other to end tracing.
void SetEnv(const std::string& n, const std::string& v) { _putenv_s(n.c_str(), v.c_str()); }
#else
const char* const kLibExt = ".so";
void SetEnv(const std::string& n, const std::string& v) { setenv(n.c_str(), v.c_str(), 1); }
#endif

// This has to stay an array: the tests cut the shown message to sizeof kCopyMessage - 1
// characters, which is the text without its closing null. With a pointer, sizeof would give the
// pointer's size and the prefix comparisons would fail.
const char kCopyMessage[] =
    "There was an error in the file copy.  Installation may not be complete\r\r"
    "Reboot your system and try the installation again.";

// ReadShortcut fills this by position, so the order of the fields must match the order of the
// values in its return statement. A new field belongs at the end or in both places.
struct Shortcut {
  std::string Description, Target, WorkingDirectory, IconPath;
  int32_t IconIndex = -1;
};

Shortcut ReadShortcut(const std::string& file) {
  tavor::TSxWinShellLink link;
  link.LoadFromFile(file);
  // The flag has to be set before Path() is called below, because it selects the form in which the
  // target comes back. The tests compare that target character by character with paths built from
  // Dest.
  link.PathFlag = tavor::pfRawPath;
  return {link.Description(), link.Path(), link.WorkingDirectory(), link.IconLocationPath(),
          link.IconLocationIndex()};
}

// Holds the destination and the expected results that the install tests share. Payload() writes
// the current Dest into JOB.INI, so a test that wants another destination through the job file
// must change Dest before it calls Payload().
class InstallTest : public InstallerFixture {
 protected:
  InstallTest() {
    Dest = Temp.File("Apps") + kSep + "My App";
    ServerName = std::string("server") + kLibExt;
    // The payload carries the bytes of a real library that is built next to the test executable,
    // so the registration step has something it can load and call.
    Server = testutil::ReadFileBytes(sfs::platform::JoinPath(
        testutil::ExecutableDir(), std::string("tavor_test_comserver_ok") + kLibExt));
    Trace = Temp.File("com-trace.txt");
    // The variable is set before any install runs, because the server library reports its
    // registration to the file named here. Tests read that file to see how often the server was
    // called and in which order.
    SetEnv("TAVOR_TEST_COM_TRACE", Trace);
  }
  // The environment belongs to the whole process, so without this a later test could still write
  // to the trace path of a test that has ended.
  ~InstallTest() override { SetEnv("TAVOR_TEST_COM_TRACE", ""); }

  // A payload with every job file; MENU.DAT and the extra JOB.INI lines vary per test.
  PayloadFiles Payload(const std::string& menu, const std::string& extraJob = "") {
    return {{"\\JOB.INI",
             "[Setup]\r\nIcon=app.ico\r\nTitle=My App Setup\r\nInstMessage=Hello\r\n"
             "ProgramDir=" +
                 Dest +
                 "\r\nAppname=My App\r\nExename=app.exe\r\n"
                 "pregister3=\r\npregister5=PDIR" +
                 kSep + ServerName +
                 "\r\n"
                 "pregister7=PDIR" +
                 kSep + "missing" + kLibExt + "\r\n" + extraJob},
            {"\\MENU.DAT", menu},
            {"\\SCUTS.DAT", "unused\r\n"},
            {"\\EXECS.DAT", "Postexec=PDIR" + kSep + "setup.exe\r\n"},
            {"\\License.rtf", "{\\rtf1 License}"},
            {"\\readme.rtf", "{\\rtf1 Readme}"},
            {"\\app.ico", "ICON"},
            {"\\Programfiles\\app.exe", testutil::RandomBytes(70000, 1)},
            {"\\Programfiles\\readme.txt", "read me\r\n"},
            {"\\Programfiles\\Docs\\guide.txt", testutil::RandomBytes(3000, 2)},
            {"\\Programfiles\\" + ServerName, Server}};
  }
  std::string ThreeLineMenu() {
    // The Path line names the Start-menu folder and the other two lines each give a shortcut name
    // and its target, so this menu yields two shortcuts.
    return "Path=My App\r\nMy App=PDIR" + kSep + "app.exe\r\nReadme=PDIR" + kSep + "readme.txt\r\n";
  }
  // The names are relative to Dest and stand in the order install.log is expected to list them,
  // which is alphabetical without regard to case: app, Docs, readme, server. The log is compared
  // line by line, so a new payload file has to be inserted at its sorted place.
  std::vector<std::string> CopiedFiles() {
    return {"app.exe", "Docs" + kSep + "guide.txt", "readme.txt", ServerName};
  }
  // Builds the path below the current user's Programs folder. An install for all users puts its
  // shortcuts under CommonPrograms, so such a test has to build its own path.
  std::string Menu(const std::string& name) { return Programs + kSep + "My App" + kSep + name; }

  std::string Dest, ServerName, Server, Trace;
};

TEST_F(InstallTest, FullInstallation) {
  const PayloadFiles files = Payload(ThreeLineMenu());
  Start(files);
  WalkToInstall();
  // This single click runs the whole install before it returns, so everything below looks at the
  // finished result.
  Form->NextClick();

  // The streamed part of a gtest check is evaluated only when the check fails, so front() is not
  // called on an empty list.
  EXPECT_TRUE(View.Errors.empty()) << View.Errors.front();
  for (const auto& [name, bytes] : files) {
    // A search with rfind limited to position 0 is a "starts with" test. It skips JOB.INI,
    // MENU.DAT and the other root files, which are not copied to the destination.
    if (name.rfind("\\Programfiles\\", 0) != 0) continue;
    // 14 is the length of "\Programfiles\": twelve letters and two backslashes.
    // "\Programfiles\Docs\guide.txt" becomes "Docs\guide.txt", and the loop below then turns the
    // backslashes into the platform's delimiter.
    std::string rel = name.substr(14);
    for (char& c : rel)
      if (c == '\\') c = sfs::platform::kPathDelim;
    EXPECT_EQ(testutil::ReadFileBytes(Dest + kSep + rel), bytes) << rel;
  }

  // The log is compared as a whole, so the order of the steps is part of the check: application
  // name, copied files, Start-menu shortcuts, desktop, Quick Launch, registered server,
  // post-install command. That makes 1 + 4 + 2 + 1 + 1 + 1 + 1 = 11 lines.
  std::vector<std::string> want = {"*My App"};
  for (const auto& f : CopiedFiles()) want.push_back(f);
  want.push_back(Menu("My App.lnk"));
  want.push_back(Menu("Readme.lnk"));
  want.push_back(Desktop + kSep + "My App.lnk");
  want.push_back(QuickLaunch + kSep + "My App.lnk");
  // Only the server that did register gets a REG line; the empty pregister3 and the missing
  // library of pregister7 leave no trace in the log and raise no message.
  want.push_back("REG:" + Dest + kSep + ServerName);
  want.push_back("Exec:" + Dest + kSep + "setup.exe");
  EXPECT_EQ(InstallLogLines(Dest), want);

  struct Want {
    std::string file, description, target;
  };
  const std::vector<Want> links = {
      {Menu("My App.lnk"), "My App", Dest + kSep + "app.exe"},
      {Menu("Readme.lnk"), "Readme", Dest + kSep + "readme.txt"},
      {Desktop + kSep + "My App.lnk", "My App", Dest + kSep + "app.exe"},
      {QuickLaunch + kSep + "My App.lnk", "My App", Dest + kSep + "app.exe"},
  };
  for (const auto& l : links) {
    Shortcut s = ReadShortcut(l.file);
    EXPECT_EQ(s.Description, l.description) << l.file;
    EXPECT_EQ(s.Target, l.target) << l.file;
    // The icon is taken from the target itself, at index 0, although JOB.INI names app.ico.
    EXPECT_EQ(s.IconPath, l.target) << l.file;
    EXPECT_EQ(s.WorkingDirectory, Dest) << l.file;
    EXPECT_EQ(s.IconIndex, 0) << l.file;
  }

  EXPECT_EQ(testutil::ReadFileBytes(Trace), "registered\n");  // once: pregister5 only
  // Comparing the whole list also shows that app.exe has not been started yet; that waits for the
  // Finish click at the end of the test.
  EXPECT_EQ(Launches, std::vector<std::string>{Dest + kSep + "setup.exe|"});
  // CopiedFiles() returns a new vector on every call, so the result is kept in a variable to give
  // begin() and end() the same container.
  const auto copied = CopiedFiles();
  EXPECT_NE(std::find(copied.begin(), copied.end(), View.Texts[TControl::StatusLabel]),
            copied.end())
      << View.Texts[TControl::StatusLabel];
  // The install runs inside the click handler, so the window can react only if messages are pumped
  // along the way.
  EXPECT_GT(View.Pumps, 0);

  EXPECT_EQ(View.Page, TPage::Complete);
  EXPECT_EQ(View.Texts[TControl::NextButton], "Finish");
  EXPECT_TRUE(View.GetEnabled(TControl::NextButton));
  EXPECT_FALSE(View.GetEnabled(TControl::BackButton));
  EXPECT_FALSE(View.GetEnabled(TControl::CancelButton));

  Form->NextClick();  // Finish with "Launch" checked
  EXPECT_EQ(Launches.back(), Dest + kSep + "app.exe|");
  EXPECT_TRUE(View.Closed);
}

// A name given twice takes the first line's target both times; a shortcut that cannot be saved
// is left out without a message.
TEST_F(InstallTest, StartMenuLinesAreLookedUpByName) {
  Start(Payload("Path=My App\r\nDup=PDIR" + kSep + "app.exe\r\nBad/Name=PDIR" + kSep +
                "x.exe\r\nDup=PDIR" + kSep + "other.exe\r\n"));
  WalkToInstall();
  View.Click(TControl::DesktopCheck);      // off
  View.Click(TControl::QuickLaunchCheck);  // off
  Form->NextClick();
  EXPECT_TRUE(View.Errors.empty());
  std::vector<std::string> want = {"*My App"};
  for (const auto& f : CopiedFiles()) want.push_back(f);
  // Both Dup lines write the same file, yet each of them is logged, so the name appears twice.
  // Bad/Name holds a separator, cannot be saved as a shortcut and gets no line.
  want.push_back(Menu("Dup.lnk"));
  want.push_back(Menu("Dup.lnk"));
  want.push_back("REG:" + Dest + kSep + ServerName);
  want.push_back("Exec:" + Dest + kSep + "setup.exe");
  EXPECT_EQ(InstallLogLines(Dest), want);
  // The second Dup line asks for other.exe, but the lookup by name finds the first line again, so
  // the file still points at app.exe.
  EXPECT_EQ(ReadShortcut(Menu("Dup.lnk")).Target, Dest + kSep + "app.exe");
}

TEST_F(InstallTest, MenuWithOnlyPathMakesTheFolderAndNoShortcut) {
  Start(Payload("Path=My App\r\n"));
  WalkToInstall();
  View.Click(TControl::DesktopCheck);      // off
  View.Click(TControl::QuickLaunchCheck);  // off
  Form->NextClick();
  EXPECT_TRUE(sfs::platform::FolderExists(Programs + kSep + "My App"));
  std::vector<sfs::platform::TFolderEntry> entries;
  // The listing itself must succeed, otherwise an empty result would also come from a folder that
  // could not be read.
  ASSERT_TRUE(sfs::platform::ListFolder(Programs + kSep + "My App", entries));
  EXPECT_TRUE(entries.empty());
  std::vector<std::string> want = {"*My App"};
  for (const auto& f : CopiedFiles()) want.push_back(f);
  want.push_back("REG:" + Dest + kSep + ServerName);
  want.push_back("Exec:" + Dest + kSep + "setup.exe");
  EXPECT_EQ(InstallLogLines(Dest), want);
}

TEST_F(InstallTest, TrailingSeparatorIsRemovedOnce) {
  Start(Payload(ThreeLineMenu()));
  WalkToInstall();
  // The text is changed after the Options page has been left, so it is the click on Install that
  // has to remove the separator. If it stayed, the targets and log lines built from it would hold
  // two separators in a row.
  View.SetText(TControl::DestDirEdit, Dest + kSep);
  Form->NextClick();
  EXPECT_EQ(View.Texts[TControl::DestDirEdit], Dest);
  EXPECT_EQ(ReadShortcut(Menu("My App.lnk")).Target, Dest + kSep + "app.exe");
  EXPECT_EQ(InstallLogLines(Dest).back(), "Exec:" + Dest + kSep + "setup.exe");
}

TEST_F(InstallTest, MissingQuickLaunchFolderAndMissingPostexecProgram) {
  // The folders are listed from the innermost outward, so that each one is empty when its turn
  // comes.
  for (const std::string& f :
       {QuickLaunch, AppData + kSep + "Microsoft" + kSep + "Internet Explorer",
        AppData + kSep + "Microsoft"})
    ASSERT_TRUE(sfs::platform::RemoveFolder(f)) << f;
  Start(Payload(ThreeLineMenu()));
  Shell->Result = false;  // the post-install program does not exist
  WalkToInstall();
  Form->NextClick();
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_FALSE(sfs::platform::FolderExists(QuickLaunch));  // never created
  const auto lines = InstallLogLines(Dest);
  for (const auto& l : lines) EXPECT_EQ(l.find("Quick Launch"), std::string::npos) << l;
  // The Exec line is written even though the launch reported failure, and no message is shown: a
  // post-install program that cannot start does not make the install incomplete.
  EXPECT_EQ(lines.back(), "Exec:" + Dest + kSep + "setup.exe");
  EXPECT_EQ(View.Page, TPage::Complete);
}

// All users on a system that has no common desktop: the desktop shortcut is skipped without a
// message instead of landing in the current folder.
TEST_F(InstallTest, AllUsersWithoutCommonDesktop) {
  Start(Payload(ThreeLineMenu()));
  Shell->Folders.erase(sfs::platform::kCsidlCommonDesktopDirectory);
  WalkToInstall();
  View.Click(TControl::AllUsersRadio);
  const std::string cwd = sfs::platform::GetCurrentFolder();
  Form->NextClick();
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_FALSE(sfs::platform::DiskFileExists(sfs::platform::JoinPath(cwd, "My App.lnk")));
  const auto lines = InstallLogLines(Dest);
  const std::string common = CommonPrograms + kSep + "My App" + kSep;
  EXPECT_EQ(lines[5], common + "My App.lnk");
  EXPECT_EQ(lines[6], common + "Readme.lnk");
  EXPECT_EQ(lines[7], QuickLaunch + kSep + "My App.lnk");
}

TEST_F(InstallTest, DesktopShortcutFailureIsShownAndTheInstallGoesOn) {
  Start(Payload(ThreeLineMenu()));
  // This folder is not created, so saving the desktop shortcut into it fails, while the Start-menu
  // and Quick Launch folders still work.
  Shell->Folders[sfs::platform::kCsidlDesktopDirectory] = Temp.File("no desktop");
  WalkToInstall();
  Form->NextClick();
  ASSERT_EQ(View.Errors.size(), 1u);
  const std::string prefix = "The desktop icon could not be created\r\r";
  EXPECT_EQ(View.Errors[0].substr(0, prefix.size()), prefix);
  EXPECT_GT(View.Errors[0].size(), prefix.size());  // followed by the system's text
  EXPECT_EQ(View.Page, TPage::Complete);
  // One name line, four files, two Start-menu shortcuts, one Quick Launch shortcut, then the REG
  // and Exec lines: ten in all. The desktop shortcut that failed has no line.
  EXPECT_EQ(InstallLogLines(Dest).size(), 1 + CopiedFiles().size() + 2 + 1 + 2);
}

// A destination beyond the classic path length takes the files; the shortcuts to them cannot
// hold such paths, and are refused rather than cut to a path that names something else.
TEST_F(InstallTest, ADestinationBeyondTheClassicPathLength) {
  // The part added here has 120 + 1 + 120 + 1 + 6 = 248 characters, so the path in front of it
  // must bring at least 13 for the check below to hold. Each folder name alone stays within the
  // usual limit of 255. Dest is set before Payload() so that JOB.INI carries the long path.
  Dest = Temp.File(std::string(120, 'a')) + kSep + std::string(120, 'b') + kSep + "My App";
  ASSERT_GT(Dest.size(), 260u);
  Start(Payload(ThreeLineMenu()));
  WalkToInstall();
  ASSERT_EQ(View.Page, TPage::Install) << (View.Errors.empty() ? "" : View.Errors[0]);
  Form->NextClick();
  for (const auto& f : CopiedFiles())
    EXPECT_TRUE(sfs::platform::DiskFileExists(Dest + kSep + f)) << f;
  const std::string tooLong =
      sfs::platform::ShellResultText(sfs::platform::kShellResultPathTooLong);
  // Four shortcuts are refused but only two messages appear: the desktop and Quick Launch icons
  // report their failure, while the Start-menu ones are left out silently.
  ASSERT_EQ(View.Errors.size(), 2u);
  EXPECT_EQ(View.Errors[0], "The desktop icon could not be created\r\r" + tooLong);
  EXPECT_EQ(View.Errors[1], "The Quick Launch icon could not be created\r\r" + tooLong);
  EXPECT_FALSE(sfs::platform::DiskFileExists(Menu("My App.lnk")));
  const auto lines = InstallLogLines(Dest);
  ASSERT_GE(lines.size(), 1 + CopiedFiles().size());
  // A line shorter than four characters is taken whole. Without that case the unsigned subtraction
  // would wrap round and substr would throw.
  for (const auto& l : lines) EXPECT_NE(l.substr(l.size() < 4 ? 0 : l.size() - 4), ".lnk") << l;
  EXPECT_EQ(View.Page, TPage::Complete);
}

TEST_F(InstallTest, NoJobIni) {
  PayloadFiles files = Payload("");
  files.erase("\\JOB.INI");
  files.erase("\\MENU.DAT");
  Start(files);
  WalkToInstall();
  // Without JOB.INI there is no ProgramDir to fill in the destination, so the test supplies it.
  View.SetText(TControl::DestDirEdit, Dest);
  View.Click(TControl::QuickLaunchCheck);  // off
  Form->NextClick();
  const auto lines = InstallLogLines(Dest);
  ASSERT_GE(lines.size(), 3u);
  // Without an Appname the log's first line is a bare asterisk and the shortcut is called just
  // ".lnk". Without an Exename its target is the destination with a trailing separator. The
  // desktop line is the last but one, because the post-install command from EXECS.DAT still
  // follows it.
  EXPECT_EQ(lines[0], "*");
  EXPECT_EQ(lines[lines.size() - 2], Desktop + kSep + ".lnk");
  EXPECT_EQ(ReadShortcut(Desktop + kSep + ".lnk").Target, Dest + kSep);
}

TEST_F(InstallTest, ContainerThatNeverOpenedFailsTheCopyOnly) {
  const std::string stub = Temp.File("stub.exe");
  testutil::WriteFileBytes(stub, "MZ" + testutil::RandomBytes(5000, 9));
  StartOn(stub);
  // This first message comes from opening the file, which holds no container. The copy adds the
  // second one later, hence index 1 below.
  ASSERT_EQ(View.Errors.size(), 1u);
  WalkToInstall();
  // Nothing is copied in this run that could create the folder, and install.log has to be written
  // into it.
  sfs::platform::ForceFolders(Dest);
  View.SetText(TControl::DestDirEdit, Dest);
  Form->NextClick();
  ASSERT_EQ(View.Errors.size(), 2u);
  EXPECT_EQ(View.Errors[1].substr(0, sizeof kCopyMessage - 1), kCopyMessage);
  const auto lines = InstallLogLines(Dest);
  // The log holds the name line, the two shortcuts whose checkboxes stay on, and one failure entry
  // that speaks for all program files. There is no REG or Exec line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], Desktop + kSep + ".lnk");
  EXPECT_EQ(lines[2], QuickLaunch + kSep + ".lnk");
  EXPECT_EQ(lines[3].rfind("Failed:(program files) - ", 0), 0u) << lines[3];
  EXPECT_EQ(View.Page, TPage::Complete);
  EXPECT_EQ(View.Texts[TControl::CompleteLabel].rfind("The installation is incomplete.", 0), 0u);
}

// Adds a file with its own password to a built payload.
void AddProtectedFile(const std::string& payload, const std::string& name, const std::string& bytes,
                      const std::string& password) {
  // The stream is declared after the file system it points to, so it is destroyed first. Both are
  // closed when the function returns, which has to happen before the wizard opens the same
  // payload.
  sfs::TSingleFileSystem fs(payload, 2, tavor::settings::kPayloadPassword);
  sfs::TSFSFileStream s(&fs, name, sfs::kCreateMode, password);
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// A file that cannot be written does not stop the copy: the rest is installed, the failure is
// listed in one message and in install.log, and the Complete page says so.
TEST_F(InstallTest, CopyGoesOnPastAFileItCannotWrite) {
  // A folder where Docs/guide.txt should go: the file cannot be created.
  sfs::platform::ForceFolders(Dest + kSep + "Docs" + kSep + "guide.txt" + kSep + "keep");
  Start(Payload(ThreeLineMenu()));
  WalkToInstall();
  Form->NextClick();
  ASSERT_EQ(View.Errors.size(), 1u);
  EXPECT_EQ(View.Errors[0].substr(0, sizeof kCopyMessage - 1), kCopyMessage);
  EXPECT_NE(View.Errors[0].find("\r\rNot installed:\rDocs" + kSep + "guide.txt - "),
            std::string::npos)
      << View.Errors[0];
  for (const auto& f : {"app.exe", "readme.txt"})
    EXPECT_TRUE(sfs::platform::DiskFileExists(Dest + kSep + f)) << f;
  EXPECT_TRUE(sfs::platform::FolderExists(Dest + kSep + "Docs" + kSep + "guide.txt" + kSep +
                                          "keep"));  // what was in the way stays

  const auto lines = InstallLogLines(Dest);
  // A file that was not written must not appear as a plain line, because the uninstaller removes
  // what such lines name. It is recorded once, with the Failed: prefix, at the end of the log.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Docs" + kSep + "guide.txt"), 0);
  EXPECT_EQ(lines.back().rfind("Failed:Docs" + kSep + "guide.txt - ", 0), 0u) << lines.back();
  // Nothing after a failed copy starts the post-install command.
  EXPECT_TRUE(Launches.empty());
  for (const auto& l : lines) EXPECT_NE(l.rfind("Exec:", 0), 0u) << l;
  EXPECT_EQ(View.Page, TPage::Complete);
  EXPECT_EQ(View.Texts[TControl::CompleteLabel],
            "The installation is incomplete.\rMy App was installed into " + Dest + ".");
  EXPECT_TRUE(View.GetEnabled(TControl::LaunchCheck));  // app.exe is there
}

// Each file that cannot be installed is named in the message with a plain cause taken from the
// failure's kind; install.log keeps the failure's own message beside it.
TEST_F(InstallTest, FailuresAreNamedByTheirPlainCause) {
  // One way to make a single file fail, with the texts expected for it. The cause appears in both
  // the message and install.log; the detail appears in the log alone.
  struct Case {
    const char* what;
    // Spoils the built payload or the destination before the install.
    std::function<void(const std::string& payload, const std::string& dest)> spoil;
    std::string file;
    std::string cause;
    std::string detail;  // what install.log adds in brackets ("" for nothing)
  };
  const std::vector<Case> cases = {
      {"damaged block",
       [](const std::string& payload, const std::string&) {
         sfs::TSingleFileSystem fs(payload, 2, tavor::settings::kPayloadPassword);
         sfs::TSFSUserFileStream raw(&fs, "\\Programfiles\\readme.txt", 2, "", "", "");
         raw.Seek(128 + 16 + 2, sfs::soBeginning);
         char c = 0;
         raw.ReadBuffer(&c, 1);
         // XOR with a value other than zero changes the byte whatever it was, for example 0x00 to
         // 0x55, so the damage does not depend on the stored data. The read moved the position on
         // by one, so the stream steps back before it writes.
         c = static_cast<char>(c ^ 0x55);
         raw.Seek(-1, sfs::soCurrent);
         raw.WriteBuffer(&c, 1);
       },
       "readme.txt", "the installer's data is damaged",
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
      {"name no system takes",
       [](const std::string& payload, const std::string&) {
         sfs::TSingleFileSystem fs(payload, 2, tavor::settings::kPayloadPassword);
         // The container itself accepts a colon in a name; the refusal comes when the file is
         // exported, and it is expected on every platform, not just on Windows.
         sfs::TSFSFileStream s(&fs, "\\Programfiles\\bad:name.txt", sfs::kCreateMode);
         s.WriteBuffer("x", 1);
       },
       "bad:name.txt", "name refused by Windows",
       "TSingleFileSystem.ExportFiles - invalid file name \"\\Programfiles\\bad:name.txt\"."},
      {"folder in the way",
       [](const std::string&, const std::string& dest) {
         // The inner folder keeps readme.txt from being empty, so it cannot simply be removed to
         // make room for the file.
         sfs::platform::ForceFolders(dest + kSep + "readme.txt" + kSep + "keep");
       },
       "readme.txt",
#ifdef _WIN32
       "access denied",
#else
       "cannot be written: Is a directory",
#endif
       "Cannot create file"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own destination, so files from one cannot satisfy the checks of the next.
    // It is set before Payload() is called below, because JOB.INI contains the path.
    Dest = Temp.File("case" + std::to_string(k++)) + kSep + "My App";
    // The old form goes first, since it works with the view and the payload that the next lines
    // replace.
    Form.reset();
    View = FakeView();
    BuildPayload(PayloadPath, Payload(ThreeLineMenu()));
    c.spoil(PayloadPath, Dest);
    StartOn(PayloadPath);
    WalkToInstall();
    Form->NextClick();

    ASSERT_EQ(View.Errors.size(), 1u);
    const std::string& box = View.Errors[0];
    EXPECT_EQ(box.substr(0, sizeof kCopyMessage - 1), kCopyMessage);
    EXPECT_NE(box.find("\r\rNot installed:\r" + c.file + " - " + c.cause), std::string::npos)
        << box;
    // The library's own wording belongs in install.log and must not reach the user, so these
    // fragments of it may not occur anywhere in the message box.
    for (const char* engine : {"TSFS", "TSingleFileSystem", "Cannot create file"})
      EXPECT_EQ(box.find(engine), std::string::npos) << box;
    ASSERT_FALSE(Form->Failures().empty());
    EXPECT_EQ(Form->Failures()[0].Name, c.file);
    EXPECT_EQ(Form->Failures()[0].Reason, c.cause);

    const auto lines = InstallLogLines(Dest);
    // The bracket is left open on purpose, since detail may be just the start of the logged text.
    // An entry for the blocked folder begins like "Failed:readme.txt - access denied (Cannot
    // create file" on Windows.
    const std::string logged = "Failed:" + c.file + " - " + c.cause + " (" + c.detail;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(logged, 0) == 0; }),
              1)
        << logged;
    EXPECT_TRUE(sfs::platform::DiskFileExists(Dest + kSep + "app.exe"));
    EXPECT_EQ(View.Page, TPage::Complete);
    EXPECT_EQ(View.Texts[TControl::CompleteLabel].rfind("The installation is incomplete.", 0), 0u);
    // No shortcut to the missing file; the one to the program is made.
    EXPECT_EQ(sfs::platform::DiskFileExists(Menu("Readme.lnk")), c.file != "readme.txt");
    EXPECT_TRUE(sfs::platform::DiskFileExists(Menu("My App.lnk")));
    // The shortcuts lie outside Dest and are shared by all cases. The second case creates
    // Readme.lnk, and if it stayed, the third would find it although its own readme.txt failed.
    for (const std::string& f : {Desktop + kSep + "My App.lnk", QuickLaunch + kSep + "My App.lnk",
                                 Menu("My App.lnk"), Menu("Readme.lnk")})
      sfs::platform::DiskDeleteFile(f);
  }
}

#ifndef _WIN32
TEST_F(InstallTest, AFullDiskIsNamedAsSuch) {
  PayloadFiles files = Payload(ThreeLineMenu());
  files["\\Programfiles\\big.bin"] = testutil::RandomBytes(200000, 3);
  Start(files);
  WalkToInstall();
  {
    // The limit holds only inside this block, so the checks that follow run without it.
    testutil::FileSizeLimit limit(100000);  // app.exe (70,000 bytes) fits, big.bin does not
    Form->NextClick();
  }
  ASSERT_EQ(View.Errors.size(), 1u);
  EXPECT_NE(View.Errors[0].find("\rbig.bin - disk full"), std::string::npos) << View.Errors[0];
  EXPECT_FALSE(sfs::platform::DiskFileExists(Dest + kSep + "big.bin"));  // no partial copy
  EXPECT_EQ(InstallLogLines(Dest).back().rfind("Failed:big.bin - disk full (", 0), 0u);
}
#endif

// The per-file password prompt starts empty, says when a password was wrong, and Cancel skips
// the file; no shortcut then points at it.
TEST_F(InstallTest, FilePasswordPrompt) {
  // Each answer says whether the prompt was confirmed and what was typed. The number of answers is
  // also the number of prompts expected.
  struct Case {
    const char* what;
    std::vector<FakeView::Answer> answers;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"right at once", {{true, "open sesame"}}, true},
      {"wrong, then right", {{true, "guess"}, {true, "open sesame"}}, true},
      {"wrong, then cancel", {{true, "guess"}, {false, ""}}, false},
      {"cancel", {{false, ""}}, false},
  };
  const std::string app = testutil::RandomBytes(5000, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sfs::platform::RemoveFolder(Dest);  // a fresh run each time (files removed below)
    PayloadFiles files = Payload(ThreeLineMenu());
    // The plain app.exe is taken out of the payload so that AddProtectedFile can add it again
    // under its own password. The other files need no prompt.
    files.erase("\\Programfiles\\app.exe");
    Form.reset();
    View = FakeView();
    BuildPayload(PayloadPath, files);
    AddProtectedFile(PayloadPath, "\\Programfiles\\app.exe", app, "open sesame");
    // The answers go in after the view was replaced above; set any earlier, they would be lost
    // with the old view.
    View.InputAnswers = c.answers;
    StartOn(PayloadPath);
    WalkToInstall();
    Form->NextClick();

    // Equal counts show that asking stops after the right password or a Cancel, and that a wrong
    // one leads to exactly one more prompt.
    ASSERT_EQ(View.Prompts.size(), c.answers.size());
    for (size_t i = 0; i < View.Prompts.size(); ++i) {
      EXPECT_EQ(View.Prompts[i].Caption, "Password for \"\\Programfiles\\app.exe\"");
      EXPECT_EQ(View.Prompts[i].Initial, "");
      EXPECT_EQ(View.Prompts[i].Text,
                i == 0 ? "Enter password: " : "Wrong password. Enter password: ");
    }
    const std::string installed = Dest + kSep + "app.exe";
    const auto lines = InstallLogLines(Dest);
    const bool desktopLink = sfs::platform::DiskFileExists(Desktop + kSep + "My App.lnk");
    if (c.installed) {
      EXPECT_EQ(testutil::ReadFileBytes(installed), app);
      EXPECT_TRUE(View.Errors.empty());
      EXPECT_TRUE(desktopLink);
    } else {
      EXPECT_FALSE(sfs::platform::DiskFileExists(installed));
      ASSERT_EQ(View.Errors.size(), 1u);
      EXPECT_NE(View.Errors[0].find("app.exe - skipped, no password was given"), std::string::npos);
      // A skipped file is matched as a complete line: unlike other failures, it has no detail in
      // brackets after the cause.
      EXPECT_NE(
          std::find(lines.begin(), lines.end(), "Failed:app.exe - skipped, no password was given"),
          lines.end());
      // No shortcut to the missing program; the one to readme.txt is there.
      EXPECT_FALSE(desktopLink);
      EXPECT_FALSE(sfs::platform::DiskFileExists(Menu("My App.lnk")));
      EXPECT_TRUE(sfs::platform::DiskFileExists(Menu("Readme.lnk")));
      // With the program missing there is nothing to launch, so the checkbox is both cleared and
      // disabled.
      EXPECT_FALSE(View.GetChecked(TControl::LaunchCheck));
      EXPECT_FALSE(View.GetEnabled(TControl::LaunchCheck));
    }
    // Clean up for the next case.
    for (const std::string& f : {Desktop + kSep + "My App.lnk", QuickLaunch + kSep + "My App.lnk",
                                 Menu("My App.lnk"), Menu("Readme.lnk")})
      sfs::platform::DiskDeleteFile(f);
  }
}

// Leaving Options checks the destination; a problem keeps the wizard there with a message and
// leaves nothing on disk.
TEST_F(InstallTest, DestinationIsCheckedWhenLeavingOptions) {
  const std::string blocker = Temp.File("blocker");
  testutil::WriteFileBytes(blocker, "a file where a folder should be");
  struct Case {
    const char* what;
    std::string dest;
    std::string message;  // the start of the message; "" for a destination that is fine
  };
  const std::vector<Case> cases = {
      {"empty", "", "Please choose a destination folder."},
      {"relative", "Apps" + kSep + "My App", "The destination folder must be a full path"},
      {"illegal name", Temp.File("bad:name"), "The destination folder name is not valid"},
      {"under a file", blocker + kSep + "sub",
       "A file is in the way of the destination folder:\r\r" + blocker},
      {"a file itself", blocker, "A file is in the way of the destination folder:\r\r" + blocker},
      {"new folders", Temp.File("new") + kSep + "deeper" + kSep + "app", ""},
      {"existing folder", Programs, ""},
  };
  Start(Payload(ThreeLineMenu()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    View.Errors.clear();
    // The form is started once and put back on Options by setting the view's page, so each case
    // tests just the step from Options to Install without walking through the earlier pages.
    View.Page = TPage::Options;
    View.SetText(TControl::DestDirEdit, c.dest);
    Form->NextClick();
    if (c.message.empty()) {
      EXPECT_TRUE(View.Errors.empty()) << View.Errors.front();
      EXPECT_EQ(View.Page, TPage::Install);
    } else {
      ASSERT_EQ(View.Errors.size(), 1u);
      EXPECT_EQ(View.Errors[0].rfind(c.message, 0), 0u) << View.Errors[0];
      EXPECT_EQ(View.Page, TPage::Options);
    }
  }
  // Trying did not leave folders behind.
  EXPECT_FALSE(sfs::platform::FolderExists(Temp.File("new")));
  // The last case accepted the existing Programs folder as destination. It must still be empty,
  // since checking a destination may not write into it.
  std::vector<sfs::platform::TFolderEntry> entries;
  ASSERT_TRUE(sfs::platform::ListFolder(Programs, entries));
  EXPECT_TRUE(entries.empty());
}

// install.log cannot be written: the exception reaches the host, the Complete page is not
// shown and Cancel is the way out.
TEST_F(InstallTest, EscapingExceptionLeavesCancelEnabled) {
  Start(Payload(ThreeLineMenu()));
  WalkToInstall();
  const std::string blocker = Temp.File("blocker");
  testutil::WriteFileBytes(blocker, "a file where a folder should be");
  // The bad path is entered after Options has been left, so the check made there does not catch it
  // and the install itself runs into the file that blocks the folder.
  View.SetText(TControl::DestDirEdit, blocker + kSep + "sub");
  EXPECT_ANY_THROW(Form->NextClick());
  EXPECT_EQ(View.Page, TPage::Install);
  // Next and Back stay disabled after the exception, so the half-finished install cannot be
  // started a second time.
  EXPECT_FALSE(View.GetEnabled(TControl::NextButton));
  EXPECT_FALSE(View.GetEnabled(TControl::BackButton));
  EXPECT_TRUE(View.GetEnabled(TControl::CancelButton));
  Form->CancelClick();
  EXPECT_TRUE(View.Closed);
}

TEST_F(InstallTest, FinishWithoutLaunch) {
  Start(Payload(ThreeLineMenu()));
  WalkToInstall();
  Form->NextClick();
  // The install has already started the post-install command. The list is emptied so that the
  // check below sees only what Finish starts.
  Launches.clear();
  View.Click(TControl::LaunchCheck);  // off
  Form->NextClick();
  EXPECT_TRUE(Launches.empty());
  EXPECT_TRUE(View.Closed);
}

}  // namespace
}  // namespace sfxtest

namespace sfxtest {
namespace {

// Reuses the install fixture, so each uninstall works on the log of a real install unless a test
// writes its own. The tests defined for InstallTest are not run again for this class.
class UninstallTest : public InstallTest {
 protected:
  // ASSERT macros need a function returning void, and a failed one leaves only this function: the
  // calling test still goes on.
  void InstallAll() {
    Start(Payload(ThreeLineMenu()));
    WalkToInstall();
    Form->NextClick();
    ASSERT_TRUE(View.Errors.empty()) << View.Errors.front();
    // The tests' payload is a bare container: the uninstaller program is a stand-in here.
    testutil::WriteFileBytes(Dest + kSep + tavor::kUninstallerName, "MZ");
  }
  // Load() comes first because the application name and the list of things to remove are read from
  // install.log. The result lists what the uninstaller tried to remove and could not, so an empty
  // list means success.
  std::vector<std::string> Uninstall() {
    tavor::TUninstaller u(Dest, MakeShell());
    EXPECT_TRUE(u.Load());
    EXPECT_EQ(u.AppName(), "My App");
    u.Run();
    return u.NotRemoved();
  }
};

// Everything install.log lists goes, with the folders that became empty; what the user added
// stays, and with it its folder and the destination.
TEST_F(UninstallTest, RemovesWhatTheLogListsAndKeepsUserFiles) {
  InstallAll();
  const std::string mine = Dest + kSep + "Docs" + kSep + "mine.txt";
  testutil::WriteFileBytes(mine, "the user's own");
  // The user's file stays behind but is not reported, because it was never listed in the log.
  EXPECT_EQ(Uninstall(), std::vector<std::string>{});
  EXPECT_EQ(testutil::ReadFileBytes(mine), "the user's own");
  for (const auto& f : CopiedFiles())
    EXPECT_FALSE(sfs::platform::DiskFileExists(Dest + kSep + f)) << f;
  for (const auto& f : {std::string("install.log"), std::string(tavor::kUninstallerName)})
    EXPECT_FALSE(sfs::platform::DiskFileExists(Dest + kSep + f)) << f;
  EXPECT_FALSE(sfs::platform::FolderExists(Programs + kSep + "My App"));  // the Start-menu folder
  for (const auto& f : {Programs, Desktop, QuickLaunch})
    EXPECT_TRUE(sfs::platform::FolderExists(f)) << f;  // special folders stay
  for (const auto& f : {Desktop + kSep + "My App.lnk", QuickLaunch + kSep + "My App.lnk"})
    EXPECT_FALSE(sfs::platform::DiskFileExists(f)) << f;
  // The second line is written by the server library itself, so the uninstaller has to call it
  // before it deletes its file.
  EXPECT_EQ(testutil::ReadFileBytes(Trace), "registered\nunregistered\n");
}

TEST_F(UninstallTest, LeavesNothingWhenNothingWasAdded) {
  InstallAll();
  EXPECT_EQ(Uninstall(), std::vector<std::string>{});
  std::vector<sfs::platform::TFolderEntry> left;
  // The result is not checked, because Dest should be gone by now and the list then stays empty.
  // If something was left, the loop names every entry in the test output.
  sfs::platform::ListFolder(Dest, left);
  for (const auto& e : left) ADD_FAILURE() << e.Name;
  EXPECT_FALSE(sfs::platform::FolderExists(Dest));
  EXPECT_TRUE(sfs::platform::FolderExists(Temp.File("Apps")));  // not made by the install
}

// install.log is outside input: a line that leads out of the destination removes nothing.
TEST_F(UninstallTest, LinesLeavingTheDestinationAreIgnored) {
  sfs::platform::ForceFolders(Dest);
  const std::string outside = Temp.File("outside.txt");
  testutil::WriteFileBytes(outside, "keep");
  // No install runs here; the log is written by hand. Dest lies two folders below the temp folder,
  // so the first path names exactly outside.txt. The others are the parent folder and a path that
  // first goes down into sub and then climbs out.
  testutil::WriteFileBytes(Dest + kSep + "install.log",
                           "*My App\r\n..\\..\\outside.txt\r\n..\r\nsub\\..\\..\\x\r\n");
  EXPECT_EQ(Uninstall(), std::vector<std::string>{});
  EXPECT_EQ(testutil::ReadFileBytes(outside), "keep");
}

// Payload names are Windows-1252 bytes: they reach the disk as those characters (on Windows
// whatever the ANSI code page), are logged as the same bytes and go again on uninstall.
TEST_F(UninstallTest, Windows1252NamesInstallAndUninstall) {
  PayloadFiles files = Payload(ThreeLineMenu());
  // A hex escape takes in every hex digit that follows it. These names work because the next
  // character is a dot, a "u" or a "v"; a letter from a to f there would become part of the
  // escape.
  files["\\Programfiles\\Caf\xE9.txt"] = "caf\xE9";
  // Byte 0x80 is the telling one: Windows-1252 makes it the euro sign, U+20AC, where a plain
  // widening of the byte would give U+0080. It is used in a folder name, so created folders are
  // covered as well as files.
  files["\\Programfiles\\\x80uro\\na\xEFve.txt"] = "naive";
  Start(files);
  WalkToInstall();
  Form->NextClick();
  ASSERT_TRUE(View.Errors.empty()) << View.Errors.front();
  std::vector<sfs::platform::TFolderEntry> entries;
  ASSERT_TRUE(sfs::platform::ListFolder(Dest, entries));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Caf\xE9.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "\x80uro"), names.end());
  EXPECT_TRUE(sfs::platform::DiskFileExists(Dest + kSep + "\x80uro" + kSep + "na\xEFve.txt"));
#ifdef _WIN32
  // Seen through the wide API, independent of the platform layer's conversions.
  std::wstring wdest(Dest.begin(), Dest.end());
  WIN32_FIND_DATAW fd;
  for (const wchar_t* name : {L"Caf\u00E9.txt", L"\u20ACuro\\na\u00EFve.txt"}) {
    // Without wildcards in the name this is a test for existence, and a search handle that was
    // opened has to be closed again.
    HANDLE h = FindFirstFileW((wdest + L"\\" + name).c_str(), &fd);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
#endif
  const auto log = InstallLogLines(Dest);
  EXPECT_NE(std::find(log.begin(), log.end(), "Caf\xE9.txt"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "\x80uro" + kSep + "na\xEFve.txt"), log.end());
  // InstallAll() builds its own payload, so this test goes through the steps itself and has to add
  // the uninstaller's file too; Dest can disappear only when everything in it is accounted for.
  testutil::WriteFileBytes(Dest + kSep + tavor::kUninstallerName, "MZ");
  EXPECT_EQ(Uninstall(), std::vector<std::string>{});
  EXPECT_FALSE(sfs::platform::FolderExists(Dest));
}

TEST_F(UninstallTest, NoLogNothingToDo) {
  // Nothing was installed in this test, so there is no install.log and Load() reports false
  // instead of throwing.
  tavor::TUninstaller u(Dest, MakeShell());
  EXPECT_FALSE(u.Load());
  EXPECT_FALSE(tavor::IsUninstallerProgram(PayloadPath));
}

}  // namespace
}  // namespace sfxtest

namespace sfxtest {
namespace {

// The progress bar moves by bytes from 0 to 1000 and never back; meanwhile the page says the
// installation is under way instead of asking for Next.
TEST_F(InstallTest, ProgressByBytes) {
  Start(Payload(ThreeLineMenu()));
  WalkToInstall();
  std::vector<std::string> texts;
  // The hook is set after the walk through the pages, so it collects only the texts shown while
  // the install is running.
  View.OnPump = [&] { texts.push_back(View.Texts[TControl::InstallText]); };
  Form->NextClick();
  ASSERT_FALSE(texts.empty());
  for (const auto& t : texts)
    EXPECT_EQ(t, "My App is being installed into \r\r" + Dest + "\r\rPlease wait.");
  // At least two values are needed for the first and the last to be different entries. Equal
  // neighbours are allowed below, since is_sorted rejects only a step back.
  ASSERT_GE(View.Progress.size(), 2u);
  EXPECT_EQ(View.Progress.front(), 0);
  EXPECT_EQ(View.Progress.back(), 1000);
  EXPECT_TRUE(std::is_sorted(View.Progress.begin(), View.Progress.end()));
}

// Cancel stays enabled during the copy; it asks, and Yes removes what was copied and closes.
TEST_F(InstallTest, CancelDuringTheCopy) {
  // The Yes round comes first and removes everything again, so the No round starts without files
  // or shortcuts from before.
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    Form.reset();
    // Replacing the view also drops the hook from the previous round, which refers to a local
    // variable that no longer exists.
    View = FakeView();
    Start(Payload(ThreeLineMenu()));
    WalkToInstall();
    bool clicked = false;
    View.OnPump = [&] {
      if (clicked) return;
      // The flag is set before the click, so that a pump during the question does not press Cancel
      // a second time. The click arrives while NextClick() is still running, just as it would from
      // a real message loop.
      clicked = true;
      EXPECT_TRUE(View.GetEnabled(TControl::CancelButton));
      Form->CancelClick();
    };
    View.ConfirmAnswer = yes;
    Form->NextClick();
    ASSERT_EQ(View.Questions.size(), 1u);
    EXPECT_NE(View.Questions[0].find("cancel the installation"), std::string::npos);
    if (yes) {
      EXPECT_TRUE(View.Closed);
      EXPECT_EQ(Form->ExitCode(), tavor::kExitCancelled);
      ASSERT_EQ(View.Errors.size(), 1u);
      EXPECT_EQ(View.Errors[0],
                "The installation was cancelled. The files copied so far have been removed.");
      EXPECT_FALSE(sfs::platform::FolderExists(Dest));
      EXPECT_FALSE(sfs::platform::FolderExists(Programs + kSep + "My App"));
      EXPECT_FALSE(sfs::platform::DiskFileExists(Desktop + kSep + "My App.lnk"));
      EXPECT_TRUE(Launches.empty());
    } else {
      EXPECT_FALSE(View.Closed);
      EXPECT_EQ(View.Page, TPage::Complete);
      EXPECT_EQ(Form->ExitCode(), tavor::kExitInstalled);
      // After No the install carries on to the full log: one name line, four files, four
      // shortcuts, one REG and one Exec line, eleven in all as in FullInstallation.
      EXPECT_EQ(InstallLogLines(Dest).size(), 1 + CopiedFiles().size() + 4 + 1 + 1);
    }
  }
}

}  // namespace
}  // namespace sfxtest
