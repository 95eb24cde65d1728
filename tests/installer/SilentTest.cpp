// Unattended installs: the command line and a whole run without a window.

#include <algorithm>

#include "BuildSettings.h"
#include "Fixture.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "installer/SilentInstall.h"

namespace sfxtest {
namespace {

using tavor::ParseCommandLine;
using tavor::TInstallOptions;

TEST(CommandLineTest, Switches) {
  struct Case {
    std::string line;
    bool silent, allUsers, currentUser, noShortcuts;
    std::string dest, log;
    bool error;
  };
  // Switch names ignore case. Quotes may stand around a value, as in /LOG="...", or around the
  // whole switch, as in "/D=...". Switches read before a bad one keep their effect: "/S /X" is
  // silent and an error. Names must match in full, so /Silent does not count as /S, and
  // contradicting switches set both flags along with the error.
  const std::vector<Case> cases = {
      {"", false, false, false, false, "", "", false},
      {"/S", true, false, false, false, "", "", false},
      {"/s /D=C:\\Program Files\\My App", true, false, false, false, "C:\\Program Files\\My App",
       "", false},
      // /D= takes the rest of the line as it stands; trailing blanks go.
      {"/S /D=C:\\a /NOSHORTCUTS b  ", true, false, false, false, "C:\\a /NOSHORTCUTS b", "",
       false},
      {"/S /currentuser /NoShortcuts /LOG=\"C:\\a b\\setup.log\" /D=x", true, false, true, true,
       "x", "C:\\a b\\setup.log", false},
      {"/S \"/D=C:\\Program Files\\My App\"", true, false, false, false,
       "C:\\Program Files\\My App", "", false},
      {"/ALLUSERS /S", true, true, false, false, "", "", false},
      {"/ALLUSERS /CURRENTUSER", false, true, true, false, "", "", true},
      {"/S /X", true, false, false, false, "", "", true},
      {"/LOG=", false, false, false, false, "", "", true},
      {"/Silent", false, false, false, false, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TInstallOptions o = ParseCommandLine(c.line);
    EXPECT_EQ(o.Silent, c.silent);
    EXPECT_EQ(o.AllUsers, c.allUsers);
    EXPECT_EQ(o.CurrentUser, c.currentUser);
    EXPECT_EQ(o.NoShortcuts, c.noShortcuts);
    EXPECT_EQ(o.Dest, c.dest);
    EXPECT_EQ(o.LogFile, c.log);
    // The table fixes only whether there is an error; its wording is printed when the check fails.
    EXPECT_EQ(!o.Error.empty(), c.error) << o.Error;
  }
}

class SilentTest : public InstallerFixture {
 protected:
  // Both folder names hold a blank, so these runs also show that an unquoted /D= path with blanks
  // arrives whole.
  SilentTest() { Dest = Temp.File("Silent Apps") + kSep + "My App"; }

  PayloadFiles Files() {
    // ProgramDir names a different folder from Dest. A run that ignored /D= would install there
    // and fail the checks on Dest.
    return {{"\\JOB.INI", "Appname=My App\r\nExename=app.exe\r\nProgramDir=" +
                              Temp.File("job default") + "\r\n"},
            {"\\MENU.DAT", "Path=My App\r\nMy App=PDIR" + kSep + "app.exe\r\n"},
            {"\\Programfiles\\app.exe", testutil::RandomBytes(20000, 7)},
            {"\\Programfiles\\sub\\data.txt", "data"}};
  }

  // One unattended run on the payload, with the test's special folders.
  int32_t Run(const std::string& commandLine) {
    auto shell = MakeShell();
    tavor::TSilentView view;
    // The form works on the view by reference, so it is declared after it and destroyed first.
    // Each run builds both anew and carries nothing over from an earlier run.
    tavor::TInstaller form(view, std::move(shell), PayloadPath);
    // A parse error is not checked here. It travels inside the options, and RunSilentInstall turns
    // it into the exit code and the log line.
    return tavor::RunSilentInstall(form, view, ParseCommandLine(commandLine));
  }

  std::vector<std::string> LogLines(const std::string& file) {
    std::vector<std::string> lines;
    std::string text = testutil::ReadFileBytes(file);
    // Steps over the two bytes of each CR LF. For "a\r\nb\r\n" the lines start at 0 and 3, and at
    // 6 the loop ends, so a final line end adds no empty line. Text without one still yields its
    // last line, because end is set to the size.
    for (size_t at = 0, end; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
    }
    return lines;
  }

  std::string Dest;
};

TEST_F(SilentTest, InstallsWithTheGivenChoices) {
  BuildPayload(PayloadPath, Files());
  const std::string log = Temp.File("setup.log");
  // /D= has to come last, since it swallows the rest of the line; a /LOG= behind it would become
  // part of the folder name.
  EXPECT_EQ(Run("/S /CURRENTUSER /LOG=" + log + " /D=" + Dest), tavor::kExitInstalled);
  EXPECT_TRUE(sfs::platform::DiskFileExists(Dest + kSep + "app.exe"));
  EXPECT_EQ(testutil::ReadFileBytes(Dest + kSep + "sub" + kSep + "data.txt"), "data");
  // The order is part of the check: the application name, the files relative to Dest, then the
  // links with full paths for the menu, the desktop and quick launch.
  const std::vector<std::string> want = {"*My App",
                                         "app.exe",
                                         "sub" + kSep + "data.txt",
                                         Programs + kSep + "My App" + kSep + "My App.lnk",
                                         Desktop + kSep + "My App.lnk",
                                         QuickLaunch + kSep + "My App.lnk"};
  EXPECT_EQ(InstallLogLines(Dest), want);
  EXPECT_EQ(LogLines(log), want);  // the same lines, no errors
  // With /CURRENTUSER the menu folder goes under Programs, and the common one must stay untouched.
  EXPECT_FALSE(sfs::platform::FolderExists(CommonPrograms + kSep + "My App"));
}

TEST_F(SilentTest, AllUsersAndNoShortcuts) {
  BuildPayload(PayloadPath, Files());
  EXPECT_EQ(Run("/S /ALLUSERS /NOSHORTCUTS /D=" + Dest), tavor::kExitInstalled);
  EXPECT_EQ(InstallLogLines(Dest),
            (std::vector<std::string>{"*My App", "app.exe", "sub" + kSep + "data.txt"}));
  for (const auto& folder : {Programs, CommonPrograms, Desktop, CommonDesktop, QuickLaunch}) {
    std::vector<sfs::platform::TFolderEntry> entries;
    // Listing must succeed first, so a folder that cannot be read does not pass for an empty one.
    ASSERT_TRUE(sfs::platform::ListFolder(folder, entries));
    EXPECT_TRUE(entries.empty()) << folder;
  }
}

TEST_F(SilentTest, FailuresExitWithTwoAndTheReasonInTheLog) {
  struct Case {
    const char* what;
    std::string commandLine;
    std::string reason;  // the start of the log's Error: line
  };
  // A plain file stands where the destination needs a folder, so blocker/app cannot be created.
  const std::string blocker = Temp.File("blocker");
  testutil::WriteFileBytes(blocker, "x");
  // The runs share this log file, so the checks look at its last line for the reason of the latest
  // run.
  const std::string log = Temp.File("failed.log");
  const std::vector<Case> cases = {
      {"destination under a file", "/S /LOG=" + log + " /D=" + blocker + kSep + "app",
       "Error:A file is in the way of the destination folder:  "},
      {"unknown switch", "/S /LOG=" + log + " /FAST", "Error:unknown switch /FAST"},
  };
  BuildPayload(PayloadPath, Files());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.commandLine), tavor::kExitFailed);
    const auto lines = LogLines(log);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match only at index 0, which makes this a starts-with test.
    EXPECT_EQ(lines.back().rfind(c.reason, 0), 0u) << lines.back();
  }
  // Not a payload at all.
  testutil::WriteFileBytes(PayloadPath, "MZ" + testutil::RandomBytes(3000, 3));
  EXPECT_EQ(Run("/S /LOG=" + log + " /D=" + Dest), tavor::kExitFailed);
  EXPECT_FALSE(sfs::platform::FolderExists(Dest));
}

// A file with its own password: nobody can answer, so it is skipped, logged, and the run fails.
TEST_F(SilentTest, ProtectedFileIsSkipped) {
  BuildPayload(PayloadPath, Files());
  {
    // The container opens with the build's password, while the file added to it gets its own,
    // "pw". The block ends before Run so that the stream and the container are closed when the
    // installer opens the same path.
    sfs::TSingleFileSystem fs(PayloadPath, 2, tavor::settings::kPayloadPassword);
    sfs::TSFSFileStream s(&fs, "\\Programfiles\\secret.txt", sfs::kCreateMode, "pw");
    s.WriteBuffer("secret", 6);
  }
  // One skipped file makes the whole run fail, yet the other files are installed and stay in
  // place.
  EXPECT_EQ(Run("/S /D=" + Dest), tavor::kExitFailed);
  EXPECT_TRUE(sfs::platform::DiskFileExists(Dest + kSep + "app.exe"));
  EXPECT_FALSE(sfs::platform::DiskFileExists(Dest + kSep + "secret.txt"));
  const auto lines = InstallLogLines(Dest);
  // No /LOG= was given, so the reason is read from the install log in the destination, where it is
  // the last line.
  EXPECT_EQ(lines.back(), "Failed:secret.txt - skipped, no password was given");
}

}  // namespace
}  // namespace sfxtest
