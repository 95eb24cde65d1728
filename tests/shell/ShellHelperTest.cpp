// Special folders, launching files and COM server registration.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "common/TestUtil.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "shell/ShellHelper.h"

namespace {

using sfs::platform::JoinPath;

#ifdef _WIN32
const char* const kLibExt = ".dll";
const char* const kExeExt = ".exe";
void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}
#else
const char* const kLibExt = ".so";
const char* const kExeExt = "";
void SetEnv(const std::string& name, const std::string& value) {
  // An empty value removes the variable, as _putenv_s does on Windows, so one that was unset, and
  // therefore saved as "", is unset again when restored.
  if (value.empty())
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
}
#endif

std::string HelperPath(const std::string& name) {
  return JoinPath(testutil::ExecutableDir(), name);
}

// Tests by opening for reading, so a file that is there but cannot be opened counts as absent.
bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Waits (bounded) for a started program to leave its trace; launches do not wait themselves.
std::string AwaitTrace(const std::string& path) {
  // 600 rounds of 50 ms give the program about 30 seconds; after that the result is an empty
  // string, and the caller's comparison fails instead of hanging.
  for (int i = 0; i < 600 && !FileExists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The file appears when the program opens it, before its text is written, so a read right away
  // could find it empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return FileExists(path) ? testutil::ReadFileBytes(path) : std::string();
}

TEST(ShellHelperTest, VersionIsFixed) {
  tavor::TShellHelper h;
  EXPECT_EQ(h.Version(), "2.0.0.19");
  h.SetVersion("9.9");
  EXPECT_EQ(h.Version(), "2.0.0.19");
}

TEST(ShellHelperTest, UserAndAllUsersProgramsDiffer) {
  tavor::TShellHelper h;
  const std::string mine = h.GetProgramsFolder(), common = h.GetCommonProgramsFolder();
  EXPECT_FALSE(mine.empty());
  EXPECT_FALSE(common.empty());
  EXPECT_NE(mine, common);
  EXPECT_FALSE(h.GetDesktopFolder().empty());
  EXPECT_FALSE(h.GetAppDataFolder().empty());
  // A negative folder number answers an empty string, not an exception.
  EXPECT_EQ(h.GetFolderPath(-5), "");
}

#ifndef _WIN32
// The XDG rules, with and without the variables set.
TEST(ShellHelperTest, PosixFoldersFollowXdg) {
  testutil::TempDir home;
  struct Case {
    const char* dataHome;
    const char* configHome;
    const char* desktopDir;
    const char* userDirs;  // content of <config>/user-dirs.dirs, null for none
    std::string programs, desktop, appData;
  };
  const std::string h = home.Path();
  // Copied into a string because changing the variable later can invalidate the pointer getenv
  // returned.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  // In order: nothing set gives the defaults below the home folder; absolute paths in the
  // variables win; a relative data path is ignored, and the desktop comes from user-dirs.dirs,
  // where $HOME/Schreibtisch becomes h + "/Schreibtisch".
  const std::vector<Case> cases = {
      {"", "", "", nullptr, h + "/.local/share/applications", h + "/Desktop", h + "/.config"},
      {"/xdg/data", "/xdg/config", "/xdg/desk", nullptr, "/xdg/data/applications", "/xdg/desk",
       "/xdg/config"},
      {"relative/ignored", "", "", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       h + "/.local/share/applications", h + "/Schreibtisch", h + "/.config"},
  };
  for (const auto& c : cases) {
    SetEnv("HOME", h);
    SetEnv("XDG_DATA_HOME", c.dataHome);
    SetEnv("XDG_CONFIG_HOME", c.configHome);
    SetEnv("XDG_DESKTOP_DIR", c.desktopDir);
    // Only the third case writes user-dirs.dirs, and its config variable is empty, so the file
    // lands in the temporary home and /xdg/config is not touched.
    std::string config = *c.configHome ? c.configHome : h + "/.config";
    if (c.userDirs) {
      sfs::platform::ForceFolders(config);
      testutil::WriteFileBytes(config + "/user-dirs.dirs", c.userDirs);
    }
    tavor::TShellHelper sh;
    EXPECT_EQ(sh.GetProgramsFolder(), c.programs) << c.dataHome;
    EXPECT_EQ(sh.GetDesktopFolder(), c.desktop) << c.desktopDir;
    EXPECT_EQ(sh.GetAppDataFolder(), c.appData) << c.configHome;
    EXPECT_EQ(sh.GetCommonProgramsFolder(), "/usr/local/share/applications");
    EXPECT_EQ(sh.GetCommonDesktopFolder(), "");
  }
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"}) SetEnv(v, "");
  SetEnv("HOME", oldHome);
}

// Documents go to the desktop's opener (xdg-open), found on the PATH.
TEST(ShellHelperTest, LaunchOpensDocumentsWithTheirOpener) {
  testutil::TempDir dir;
  const std::string trace = dir.File("opened.txt");
  const std::string opener = dir.File("xdg-open");
  // This opener records its first argument; echo ends it with the newline that the final check
  // expects.
  testutil::WriteFileBytes(opener, "#!/bin/sh\necho \"$1\" > '" + trace + "'\n");
  std::system(("chmod +x '" + opener + "'").c_str());
  const std::string doc = dir.File("notes.txt");
  testutil::WriteFileBytes(doc, "hello");
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Placed first, the folder wins over an installed xdg-open.
  SetEnv("PATH", dir.Path() + ":" + oldPath);
  tavor::TShellHelper h;
  EXPECT_TRUE(h.Launch(doc, ""));
  SetEnv("PATH", oldPath);
  EXPECT_EQ(h.LastError(), 0);
  EXPECT_EQ(AwaitTrace(trace), doc + "\n");
}
#endif

TEST(ShellHelperTest, LaunchFailureKeepsTheShellResultUntilASuccess) {
  testutil::TempDir dir;
  tavor::TShellHelper h;
  EXPECT_FALSE(h.Launch(dir.File("missing.exe"), ""));
  // ShellExecute reports failure by a value up to 32, and the helper keeps to that range on both
  // platforms; 0 is left to mean success.
  EXPECT_GT(h.LastError(), 0);
  EXPECT_LE(h.LastError(), 32);

  const std::string trace = dir.File("trace.txt");
  // The started program sees the one parameter string split: the trace path is argv[1] and "two"
  // is argv[2], which gives "launched two".
  EXPECT_TRUE(
      h.Launch(HelperPath(std::string("tavor_test_trace_writer") + kExeExt), trace + " two"));
  EXPECT_EQ(h.LastError(), 0);
  EXPECT_EQ(AwaitTrace(trace), "launched two");
}

TEST(ShellHelperTest, RegisterComServer) {
  testutil::TempDir dir;
  const std::string trace = dir.File("com-trace.txt");
  SetEnv("TAVOR_TEST_COM_TRACE", trace);
  struct Case {
    std::string library;
    bool succeeds;
    std::string messagePart;
  };
  // The failures come from three stages: the server's own E_FAIL, whose code must be in the
  // message, a file that cannot be loaded, and a library that loads but lacks the export.
  const std::vector<Case> cases = {
      {HelperPath(std::string("tavor_test_comserver_ok") + kLibExt), true, ""},
      {HelperPath(std::string("tavor_test_comserver_fail") + kLibExt), false, "0x80004005"},
      {dir.File(std::string("absent") + kLibExt), false, "Cannot load library"},
#ifdef _WIN32
      {"kernel32.dll", false, "DllRegisterServer not found"},
#else
      {"libz.so.1", false, "DllRegisterServer not found"},
#endif
  };
  for (const auto& c : cases) {
    if (c.succeeds) {
      EXPECT_NO_THROW(tavor::RegisterComServer(c.library)) << c.library;
    } else {
      try {
        tavor::RegisterComServer(c.library);
        ADD_FAILURE() << c.library << " registered";
      } catch (const sfs::Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
      }
    }
  }
  // The server appends, so this single line also shows that registration ran once; a second call
  // would have left two.
  EXPECT_EQ(testutil::ReadFileBytes(trace), "registered\n");
  SetEnv("TAVOR_TEST_COM_TRACE", "");
}

}  // namespace
