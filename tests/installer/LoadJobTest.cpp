// Opening the payload and reading the job files into the installer state and the window.

#include <algorithm>

#include "Fixture.h"

namespace sfxtest {
namespace {

class LoadJobTest : public InstallerFixture {};

// Each JOB.INI line is name=value. The lookup ignores case, takes the first match and compares the
// whole text before the first '=', so "Title " with a blank is a different name. The value is the
// rest of the line untouched: "Title=a=b = c " gives "a=b = c ", trailing blank included.
TEST_F(LoadJobTest, KeyLookupRules) {
  struct Case {
    const char* what;
    std::string jobIni;
    std::string title, dest, appName, message;
  };
  // The NUL case passes its length because a plain const char* would stop at the NUL: 9 bytes for
  // the first line, 1 for the NUL, 11 for the second line and the literal's own terminator make
  // 22. Appname stands behind the NUL, so it must come out empty.
  const std::vector<Case> cases = {
      {"lower-case name", "title=Lower\r\n", "Lower", "", "", ""},
      {"first of two", "Title=First\r\nTitle=Second\r\n", "First", "", "", ""},
      {"blank before =", "Title =Spaced\r\n", "", "", "", ""},
      {"value holding =", "Title=a=b = c \r\n", "a=b = c ", "", "", ""},
      {"section header ignored", "[Setup]\r\nTitle=T\r\n", "T", "", "", ""},
      {"CR only", "Title=T\rProgramDir=D\rAppname=A\rInstMessage=M", "T", "D", "A", "M"},
      {"LF only", "Title=T\nProgramDir=D\nAppname=A\nInstMessage=M\n", "T", "D", "A", "M"},
      {"NUL ends the text", std::string("Title=T\r\n\0Appname=X\r\n", 22), "T", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // View belongs to the fixture and outlives a turn. Without a fresh one, texts and errors of
    // the case before would still be there.
    View = FakeView();
    BuildPayload(PayloadPath, {{"\\JOB.INI", c.jobIni}});
    StartOn(PayloadPath);
    EXPECT_TRUE(View.Errors.empty());
    EXPECT_EQ(View.Texts[TControl::TitleLabel], c.title);
    // The form starts with a caption of its own, so the "" expected in the "blank before =" case
    // shows that a missing title overwrites it.
    EXPECT_EQ(View.Texts[TControl::kForm], c.title);
    EXPECT_EQ(View.Texts[TControl::DestDirEdit], c.dest);
    EXPECT_EQ(View.Texts[TControl::IntroMessage], c.message);
    EXPECT_EQ(Form->AppName(), c.appName);
    EXPECT_EQ(View.Texts[TControl::LaunchCheck], "Launch " + c.appName);
    // The form goes before the next turn resets View and rewrites the payload at the same path.
    Form->FormClose();
    Form.reset();
  }
}

TEST_F(LoadJobTest, EveryJobFileReachesItsPlace) {
  // The bytes need not form a real icon: the test compares what the view received with what went
  // into the payload.
  const std::string icon = testutil::RandomBytes(766, 7);
  Start({{"\\JOB.INI",
          "Icon=app.ico\r\nTitle=My App Setup\r\nInstMessage=Welcome\r\nProgramDir=C:\\Apps\\My "
          "App\r\n"
          "Appname=My App\r\nExename=app.exe\r\n"},
         {"\\MENU.DAT", "Path=My App\r\nMy App=PDIR\\app.exe\r\n"},
         {"\\SCUTS.DAT", "one\r\ntwo\r\n"},
         {"\\EXECS.DAT", "Postexec=PDIR\\setup.exe\r\n"},
         {"\\License.rtf", "{\\rtf1 License}"},
         {"\\readme.rtf", "{\\rtf1 Readme}"},
         {"\\app.ico", icon}});
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_NE(Form->Container(), nullptr);
  EXPECT_EQ(View.Page, TPage::Intro);
  EXPECT_EQ(Form->ExeName(), "app.exe");
  // The Path= line counts as an entry like the menu item after it, which makes 2. The shortcut
  // lines count too, although they hold no '='.
  EXPECT_EQ(Form->MenuList()->Count(), 2);
  EXPECT_EQ(Form->ShortcutList()->Count(), 2);
  // PDIR is still unexpanded after loading; the list keeps the text as the file has it.
  EXPECT_EQ(Form->ExecList()->Value("Postexec"), "PDIR\\setup.exe");
  EXPECT_EQ(View.RichTexts[TControl::LicenseText], "{\\rtf1 License}");
  EXPECT_EQ(View.RichTexts[TControl::ReadmeText], "{\\rtf1 Readme}");
  EXPECT_EQ(View.Icons[TControl::InstallIcon], icon);
  EXPECT_EQ(View.Icons[TControl::IntroIcon], icon);
  EXPECT_EQ(View.Texts[TControl::DestDirEdit], "C:\\Apps\\My App");
  EXPECT_EQ(View.Texts[TControl::LaunchCheck], "Launch My App");
  // The Install page image first, the title label before the caption.
  auto at = [&](const std::string& call) {
    // Index of the first recorded call equal to the text. A call that was not recorded yields
    // Calls.size(), which is past the last real index.
    return std::find(View.Calls.begin(), View.Calls.end(), call) - View.Calls.begin();
  };
  EXPECT_LT(at("SetIcon InstallIcon"), at("SetIcon IntroIcon"));
  EXPECT_LT(at("SetText TitleLabel=My App Setup"), at("SetText Form=My App Setup"));
}

// The installer's own file: program bytes with the container appended behind them.
TEST_F(LoadJobTest, PayloadAppendedToTheExecutable) {
  const std::string container = Temp.File("payload.sfs");
  BuildPayload(container, {{"\\JOB.INI", "Title=Appended\r\nAppname=Tool\r\n"}});
  const std::string exe = Temp.File("installer.exe");
  // The container starts at byte 150003 (2 + 150001), an odd offset, so opening must find it
  // without relying on alignment or a start at 0.
  testutil::WriteFileBytes(
      exe, "MZ" + testutil::RandomBytes(150001, 5) + testutil::ReadFileBytes(container));
  StartOn(exe);
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_EQ(View.Texts[TControl::kForm], "Appended");
  EXPECT_EQ(Form->AppName(), "Tool");
}

TEST_F(LoadJobTest, EmptyOrMissingIconLeavesBothImagesEmpty) {
  for (const std::string ini : {"Icon=\r\n", "Icon=none.ico\r\n"}) {
    View = FakeView();
    // The payload does hold an app.ico, but neither job names it, so a loader that picked up an
    // icon by itself would be caught.
    BuildPayload(PayloadPath, {{"\\JOB.INI", ini}, {"\\app.ico", "icon"}});
    StartOn(PayloadPath);
    // count() looks without inserting, which tells an image that was never set from one set to
    // empty bytes.
    EXPECT_EQ(View.Icons.count(TControl::InstallIcon), 0u) << ini;
    EXPECT_EQ(View.Icons.count(TControl::IntroIcon), 0u) << ini;
    EXPECT_TRUE(View.Errors.empty());
    Form->FormClose();
    Form.reset();
  }
}

TEST_F(LoadJobTest, NoJobIniEmptiesTheTexts) {
  // A container without JOB.INI still opens: no error is shown, and the settings list exists with
  // no lines.
  Start({{"\\Programfiles\\a.txt", "a"}});
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_EQ(View.Texts[TControl::TitleLabel], "");
  EXPECT_EQ(View.Texts[TControl::kForm], "");  // an absent Title empties the caption
  EXPECT_EQ(View.Texts[TControl::DestDirEdit], "");
  EXPECT_EQ(View.Texts[TControl::LaunchCheck], "Launch ");
  EXPECT_EQ(Form->JobSettings()->Count(), 0);
}

TEST_F(LoadJobTest, UnopenablePayloadIsReportedAndTheWizardStaysOnIntro) {
  struct Case {
    const char* what;
    std::string file;
  };
  const std::string noContainer = Temp.File("stub.exe");
  testutil::WriteFileBytes(noContainer, "MZ" + testutil::RandomBytes(20000, 3));
  const std::string otherPassword = Temp.File("other.exe");
  // This is a well-formed container, so the password alone is what keeps it from opening.
  BuildPayload(otherPassword, {{"\\JOB.INI", "Title=Secret\r\n"}}, "abcdefghijkl");
  const std::vector<Case> cases = {
      {"no container appended", noContainer},
      {"other payload password", otherPassword},
      {"missing file", Temp.File("absent.exe")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    View = FakeView();
    StartOn(c.file);
    ASSERT_EQ(View.Errors.size(), 1u);
    // All three causes give the same message, so a wrong password looks just like a missing file.
    EXPECT_EQ(View.Errors[0], "Cannot open file '" + c.file + "'");
    EXPECT_EQ(Form->Container(), nullptr);
    EXPECT_EQ(View.Page, TPage::Intro);
    EXPECT_TRUE(View.GetEnabled(TControl::NextButton));
    // The texts are those set when the form was built. A failed open leaves them alone, unlike a
    // payload without JOB.INI, which empties the caption.
    EXPECT_EQ(View.Texts[TControl::kForm], "Tavor Installer");
    EXPECT_EQ(View.Texts[TControl::LaunchCheck], "Lauch");
    // Here FormClose runs with no container open.
    Form->FormClose();
    Form.reset();
  }
}

}  // namespace
}  // namespace sfxtest
