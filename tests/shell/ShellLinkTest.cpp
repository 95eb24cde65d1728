// Shortcut files written through TSxWinShellLink, read back field by field: through a fresh
// shell-link object (the real one under Windows/Wine), and natively also through lnkinfo.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "common/TestUtil.h"
#include "platform/Locale.h"
#include "platform/Path.h"
#include "platform/Shell.h"
#include "shell/ShellLinkFormat.h"
#include "shell/SxShellLink.h"

namespace {

using tavor::TSxWinShellLink;

// Starts COM before the first test, since under Windows the shell-link objects need it on the
// thread that uses them.
struct ComRuntime : ::testing::Environment {
  void SetUp() override { sfs::platform::ComInitialize(); }
};
// The registration runs while globals are initialised, before main starts the tests; googletest
// owns the environment and deletes it, so kCom must not be deleted.
const auto* const kCom = ::testing::AddGlobalTestEnvironment(new ComRuntime);

struct LinkFields {
  std::string Description;
  std::string WorkingDirectory;
  std::string IconPath;
  int32_t IconIndex = 0;
  std::string Target;
  std::string Arguments;
};

void WriteLink(TSxWinShellLink& link, const LinkFields& f, const std::string& file) {
  // One link object may write several files, so it is emptied first. Arguments are set only when
  // there are any: without this call the "-x --y" of one case would turn up in the next.
  link.NewLink();
  link.SetDescription(f.Description);
  link.SetWorkingDirectory(f.WorkingDirectory);
  link.SetIconLocationPath(f.IconPath);
  link.SetIconLocationIndex(f.IconIndex);
  link.SetPath(f.Target);
  if (!f.Arguments.empty()) link.SetArguments(f.Arguments);
  link.SaveToFile(file);
}

LinkFields ReadLink(const std::string& file) {
  TSxWinShellLink link;
  link.LoadFromFile(file);
  // Path() goes by this flag, so it is set before the target is read; the raw form is the path as
  // stored.
  link.PathFlag = tavor::pfRawPath;
  LinkFields f;
  f.Description = link.Description();
  f.WorkingDirectory = link.WorkingDirectory();
  f.IconPath = link.IconLocationPath();
  f.IconIndex = link.IconLocationIndex();
  f.Target = link.Path();
  f.Arguments = link.Arguments();
  // The tests that read files back set neither value, so the defaults must show.
  EXPECT_EQ(link.ShowCmd(), tavor::scShowNormal) << file;
  EXPECT_EQ(link.HotKey(), 0) << file;
  return f;
}

// The checks are non-fatal, so one run reports each field that differs, with what naming the file
// or route.
void ExpectSame(const LinkFields& want, const LinkFields& got, const std::string& what) {
  EXPECT_EQ(got.Description, want.Description) << what;
  EXPECT_EQ(got.WorkingDirectory, want.WorkingDirectory) << what;
  EXPECT_EQ(got.IconPath, want.IconPath) << what;
  EXPECT_EQ(got.IconIndex, want.IconIndex) << what;
  EXPECT_EQ(got.Target, want.Target) << what;
  EXPECT_EQ(got.Arguments, want.Arguments) << what;
}

#ifndef _WIN32
// The fields lnkinfo prints ("\tName\t\t: value"), in UTF-8, its ANSI strings read as
// Windows-1252.
std::map<std::string, std::string> LnkInfo(const std::string& file) {
  std::map<std::string, std::string> out;
  std::string cmd = "lnkinfo -c windows-1252 '" + file + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // Splits at the first ": ", so a later one stays in the value: "\tIcon index\t\t: 3" gives the
    // key "Icon index", after trimming, and the value "3". Lines without the separator are
    // skipped.
    size_t colon = s.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = s.substr(0, colon);
    size_t a = key.find_first_not_of('\t'), b = key.find_last_not_of(" \t");
    if (a == std::string::npos) continue;
    out[key.substr(a, b - a + 1)] = s.substr(colon + 2);
  }
  pclose(p);
  return out;
}
#endif

class ShellLinkTest : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  // An existing target, so that the real shell resolves it without searching.
  std::string Target(const std::string& name) {
    std::string path = dir.File(name);
    testutil::WriteFileBytes(path, "x");
    return path;
  }
};

TEST_F(ShellLinkTest, FieldsReadBackAsSet) {
  const std::string app = Target("app.exe");
  const std::string readme = Target("readme.txt");
  const std::string cafe = Target("Caf\xE9 \x80.txt");
  const std::vector<LinkFields> cases = {
      {"My App", dir.Path(), app, 0, app, ""},
      {"Readme", dir.Path(), readme, 3, readme, "-x --y"},
      {"Caf\xE9 \x80 50%", dir.Path(), app, 1, app, ""},  // Windows-1252 letters, euro sign
      {"Caf\xE9", dir.Path(), cafe, 0, cafe, ""},         // a target named with them
  };
  // Reused across the cases, so a field left over from the case before would show.
  TSxWinShellLink link;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string file = dir.File("case" + std::to_string(i) + ".lnk");
    WriteLink(link, cases[i], file);
    ExpectSame(cases[i], ReadLink(file), file);
#ifndef _WIN32
    auto info = LnkInfo(file);
    // lnkinfo prints UTF-8 while the cases hold Windows-1252, so the expected texts are converted:
    // byte E9 becomes C3 A9 and 80 becomes E2 82 AC.
    const auto utf8 = [](const std::string& s) { return sfs::platform::Windows1252ToDiskName(s); };
    EXPECT_EQ(info["Local path"], utf8(cases[i].Target)) << file;
    EXPECT_EQ(info["Working directory"], utf8(cases[i].WorkingDirectory)) << file;
    EXPECT_EQ(info["Icon location"], utf8(cases[i].IconPath)) << file;
    EXPECT_EQ(info["Icon index"], std::to_string(cases[i].IconIndex)) << file;
    EXPECT_EQ(info["Description"], utf8(cases[i].Description)) << file;
    // A field lnkinfo does not print is created empty by operator[], which matches the cases
    // without arguments.
    EXPECT_EQ(info["Command line arguments"], utf8(cases[i].Arguments)) << file;
#endif
  }
}

// The writer used where the shell has no shell-link object must produce files the shell reads,
// and its reader must read the files the shell writes.
TEST_F(ShellLinkTest, OwnFormatAndShellFilesAgree) {
  const std::string app = Target("app.exe");
  LinkFields f{"My App", dir.Path(), app, 2, app, "/q"};
  tavor::ShellLinkData d;
  d.Description = f.Description;
  d.WorkingDirectory = f.WorkingDirectory;
  d.IconLocation = f.IconPath;
  d.IconIndex = f.IconIndex;
  d.Path = f.Target;
  d.Arguments = f.Arguments;
  const std::string own = dir.File("own.lnk");
  testutil::WriteFileBytes(own, tavor::BuildShellLinkFile(d));
  ExpectSame(f, ReadLink(own), "own writer read by the shell-link object");

  const std::string shell = dir.File("shell.lnk");
  TSxWinShellLink link;
  WriteLink(link, f, shell);
  tavor::ShellLinkData back;
  // Fatal, because the comparisons below mean nothing when the file was not parsed.
  ASSERT_TRUE(tavor::ParseShellLinkFile(testutil::ReadFileBytes(shell), back));
  EXPECT_EQ(back.Description, f.Description);
  EXPECT_EQ(back.WorkingDirectory, f.WorkingDirectory);
  EXPECT_EQ(back.IconLocation, f.IconPath);
  EXPECT_EQ(back.IconIndex, f.IconIndex);
  EXPECT_EQ(back.Arguments, f.Arguments);
  EXPECT_EQ(back.ShowCmd, sfs::platform::kShowNormal);
  // Unlike the other fields, the target need only be present; its spelling is not compared.
  EXPECT_FALSE(back.Path.empty());
}

TEST_F(ShellLinkTest, IconPathAndIndexKeepEachOther) {
  const std::string app = Target("app.exe");
  TSxWinShellLink link;
  // The shell interface sets path and index in one call, so each setter has to pass on the other's
  // current value. Here index 4 is set before there is a path and must survive it; then the path
  // must survive index 2.
  link.SetIconLocationIndex(4);
  link.SetIconLocationPath(app);
  EXPECT_EQ(link.IconLocationIndex(), 4);
  EXPECT_EQ(link.IconLocationPath(), app);
  link.SetIconLocationIndex(2);
  EXPECT_EQ(link.IconLocationPath(), app);
  EXPECT_EQ(link.IconLocationIndex(), 2);
}

// Texts are cut to their buffers; paths are refused instead, and the object keeps the old one.
TEST_F(ShellLinkTest, LongTextsAreCutAndLongPathsRefused) {
  TSxWinShellLink link;
  const int32_t n = TSxWinShellLink::DescriptionBufferSize();
  EXPECT_EQ(n, 1024);
  const std::string longText(3000, 'd');
  link.SetDescription(longText);
  // The buffer size includes the terminator, so 1023 of the 3000 characters remain.
  EXPECT_EQ(link.Description(), longText.substr(0, static_cast<size_t>(n - 1)));

  const std::string app = Target("app.exe");
  // Good values go in first, so that the checks at the end can tell a refused path from one that
  // cleared or replaced them.
  link.SetWorkingDirectory(dir.Path());
  link.SetIconLocationPath(app);
  link.SetPath(app);
  const std::string fits = "C:\\" + std::string(256, 'w');  // 259 characters: the most that fits
  link.SetWorkingDirectory(fits);
  EXPECT_EQ(link.WorkingDirectory(), fits);
  // The fitting path was taken, so the short one is put back as the value the refusal must
  // preserve.
  link.SetWorkingDirectory(dir.Path());
  const std::string tooLong = fits + "x";
  using Setter = void (TSxWinShellLink::*)(const std::string&);
  for (Setter set : {&TSxWinShellLink::SetWorkingDirectory, &TSxWinShellLink::SetIconLocationPath,
                     &TSxWinShellLink::SetPath}) {
    try {
      (link.*set)(tooLong);
      // Non-fatal, so the remaining setters are still tried.
      ADD_FAILURE() << "a path of 260 characters was taken";
    } catch (const sfs::Exception& e) {
      // Windows may word the message in the user's language, so the exact text is compared only
      // natively.
      EXPECT_FALSE(std::string(e.what()).empty());
#ifndef _WIN32
      EXPECT_STREQ(e.what(), "The filename or extension is too long.");
#endif
    }
  }
  link.PathFlag = tavor::pfRawPath;
  EXPECT_EQ(link.WorkingDirectory(), dir.Path());
  EXPECT_EQ(link.IconLocationPath(), app);
  EXPECT_EQ(link.Path(), app);
}

TEST_F(ShellLinkTest, NewLinkStartsFromTheShellDefaults) {
  TSxWinShellLink link;
  link.SetDescription("old");
  // The hot key is one number, modifier bits combined with the key's code; Modifiers shows the
  // same modifiers in its own hk flags.
  link.SetHotKey(tavor::scCtrl | tavor::scAlt | 'K');
  EXPECT_EQ(link.HotKey(), tavor::scCtrl | tavor::scAlt | 'K');
  EXPECT_EQ(link.Modifiers, tavor::hkCtrl | tavor::hkAlt);
  link.SetShowCmd(tavor::scShowMaximized);
  EXPECT_EQ(link.ShowCmd(), tavor::scShowMaximized);
  link.NewLink();
  EXPECT_EQ(link.Description(), "");
  EXPECT_EQ(link.HotKey(), 0);
  EXPECT_EQ(link.ShowCmd(), tavor::scShowNormal);
}

TEST_F(ShellLinkTest, SaveReplacesAnExistingFile) {
  const std::string app = Target("app.exe");
  const std::string file = dir.File("x.lnk");
  // The old content is junk and no link, so ReadLink can return the new fields only if the save
  // replaced it.
  testutil::WriteFileBytes(file, std::string(5000, 'j'));
  TSxWinShellLink link;
  LinkFields f{"Second", dir.Path(), app, 0, app, ""};
  WriteLink(link, f, file);
  ExpectSame(f, ReadLink(file), file);
}

TEST_F(ShellLinkTest, FailuresCarryTheSystemText) {
  TSxWinShellLink link;
  link.SetPath(Target("app.exe"));
  // The folder is never created, so the failure comes from saving, not from the link's fields.
  const std::string missing =
      sfs::platform::JoinPath(sfs::platform::JoinPath(dir.Path(), "no such folder"), "x.lnk");
  try {
    link.SaveToFile(missing);
    FAIL() << "saved into a missing folder";
  } catch (const tavor::ESxShellLink&) {
    // Handlers are tried in order, so this type is ruled out before the sfs::Exception handler can
    // accept it.
    FAIL() << "a failing call is no creation failure";
  } catch (const sfs::Exception& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
#ifndef _WIN32
    EXPECT_STREQ(e.what(), "No such file or directory");
#endif
  }
  // Assigning takes the value unchecked; the flag is tested only when Path() runs, and the message
  // is the same text on both platforms.
  link.PathFlag = static_cast<tavor::TSxPathFlag>(9);
  try {
    link.Path();
    FAIL() << "unknown flag accepted";
  } catch (const sfs::Exception& e) {
    EXPECT_STREQ(e.what(), "SLGP_*** flag value is unknown");
  }
}

}  // namespace
