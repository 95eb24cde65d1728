// Wizard navigation, button states, the window's initial texts and the all-users probe.

#include "BuildSettings.h"
#include "Fixture.h"

namespace sfxtest {
namespace {

class WizardTest : public InstallerFixture {
 protected:
  // Loads a payload before each test, so the tests begin on Intro with Dest already in the
  // destination box.
  void SetUp() override {
    Dest = Temp.File("Apps") + kSep + "My App";
    Start({{"\\JOB.INI", "Appname=My App\r\nProgramDir=" + Dest + "\r\n"},
           {"\\readme.rtf", "{\\rtf1 Readme text}"}});
  }
  std::string Dest;
};

// A plain TEST without the fixture: the payload path "unused" is not opened, and what the view
// holds comes from the constructor alone.
TEST(WizardResourceTest, InitialCaptionsAndStates) {
  FakeView view;
  tavor::TInstaller form(view, std::make_unique<FakeShellHelper>(), "unused");
  const std::vector<std::pair<TControl, std::string>> captions = {
      {TControl::kForm, "Tavor Installer"},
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
      {TControl::QuickLaunchCheck, "Quick launch shortcut"},
      {TControl::InstallText, "none"},
      {TControl::StatusLabel, "Status"},
      {TControl::CompleteLabel, "Congratulations, installation is now complete!"},
      {TControl::LaunchCheck, "Lauch"},
  };
  for (const auto& [c, text] : captions) EXPECT_EQ(view.Texts[c], text) << ControlName(c);
  const std::vector<std::pair<TControl, bool>> checks = {
      {TControl::AgreeRadio, false},   {TControl::DisagreeRadio, false},
      {TControl::AllUsersRadio, true}, {TControl::ThisUserRadio, false},
      {TControl::DesktopCheck, true},  {TControl::QuickLaunchCheck, true},
      {TControl::LaunchCheck, true},
  };
  for (const auto& [c, on] : checks) EXPECT_EQ(view.Checked[c], on) << ControlName(c);
  // The loop casts 0 to 5 to TPage, so this array must follow the order of the enum; a page
  // inserted there shifts the captions after it.
  const std::vector<std::string> tabs = {"Intro",   "License", "Readme",
                                         "Options", "Install", "Complete"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(view.PageCaptions[static_cast<TPage>(i)], tabs[i]);
  EXPECT_EQ(view.Hints[TControl::SidePicture], "Visit the Tavor web site");
  EXPECT_EQ(view.Page, TPage::Intro);
  // Back is still enabled at this point because the form was built but not started. In the
  // fixture, where Start has run, it is disabled on Intro.
  for (TControl c : {TControl::NextButton, TControl::BackButton, TControl::CancelButton})
    EXPECT_TRUE(view.GetEnabled(c)) << ControlName(c);
}

// Intro is the first page: Back is disabled there from the start.
TEST_F(WizardTest, BackIsDisabledOnIntro) {
  EXPECT_EQ(View.Page, TPage::Intro);
  EXPECT_FALSE(View.GetEnabled(TControl::BackButton));
}

TEST_F(WizardTest, NextAndBackWalkThePages) {
  struct Step {
    const char* action;  // "next", "back", "agree", "disagree"
    TPage page;
    bool nextEnabled;
  };
  // License is the one page that holds Next back. Entering it from either side drops the earlier
  // answer: after "agree" and "next" to Readme, "back" finds Next disabled and a second "agree" is
  // needed. "back" on Intro stays there. The walk ends on Install without pressing Next.
  const std::vector<Step> steps = {
      {"back", TPage::Intro, true},    {"next", TPage::License, false},
      {"agree", TPage::License, true}, {"disagree", TPage::License, false},
      {"back", TPage::Intro, true},    {"next", TPage::License, false},
      {"agree", TPage::License, true}, {"next", TPage::Readme, true},
      {"back", TPage::License, false}, {"agree", TPage::License, true},
      {"next", TPage::Readme, true},   {"next", TPage::Options, true},
      {"next", TPage::Install, true},  {"back", TPage::Options, true},
      {"back", TPage::Readme, true},   {"next", TPage::Options, true},
      {"next", TPage::Install, true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string a = steps[i].action;
    if (a == "next") Form->NextClick();
    if (a == "back") Form->BackClick();
    if (a == "agree" || a == "disagree") {
      // One handler without arguments serves both radio buttons, so the click has to change their
      // state before AgreeClick runs.
      View.Click(a == "agree" ? TControl::AgreeRadio : TControl::DisagreeRadio);
      Form->AgreeClick();
    }
    SCOPED_TRACE("step " + std::to_string(i) + " " + a);
    EXPECT_EQ(View.Page, steps[i].page);
    EXPECT_EQ(View.GetEnabled(TControl::NextButton), steps[i].nextEnabled);
    // There is nothing before Intro.
    EXPECT_EQ(View.GetEnabled(TControl::BackButton), steps[i].page != TPage::Intro);
    EXPECT_TRUE(View.GetEnabled(TControl::CancelButton));
    // The two click actions are left out because they have just set a radio button; on arrival
    // both must be clear.
    if (View.Page == TPage::License && a != "agree" && a != "disagree") {
      EXPECT_FALSE(View.Checked[TControl::AgreeRadio]);
      EXPECT_FALSE(View.Checked[TControl::DisagreeRadio]);
    }
  }
  // The walk enters Install twice, so the exact match also shows that the text is replaced each
  // time and not appended to.
  EXPECT_EQ(View.Texts[TControl::InstallText], "My App is now ready to be installed into \r\r" +
                                                   Dest +
                                                   "\r\rTo continue, click the Next button.");
}

TEST_F(WizardTest, TabsNeverChangeThePage) {
  // False refuses the change, so a click on a tab leaves the page as it is and cannot get round
  // the license.
  EXPECT_FALSE(Form->PagesChanging());
  Form->NextClick();
  EXPECT_FALSE(Form->PagesChanging());
  EXPECT_EQ(View.Page, TPage::License);
}

TEST_F(WizardTest, NoCurrentPageOnlyRefreshes) {
  // With no current page there is none to advance from, so Next must leave the view without one.
  View.Page = TPage::kNoPage;
  Form->NextClick();
  EXPECT_EQ(View.Page, TPage::kNoPage);
}

TEST_F(WizardTest, AllUsersProbe) {
  struct Case {
    const char* what;
    std::string commonPrograms;
    bool staysAllUsers;
  };
  // The probe tries to write into the common menu folder and falls back to "this user" when that
  // fails. The empty name is what the shell helper answers for a folder it does not know.
  const std::vector<Case> cases = {
      {"writable folder", CommonPrograms, true},
      {"folder without rights (missing)", Temp.File("no such folder"), false},
      {"folder the system cannot name", "", false},
  };
  // An empty folder name joined with "test.dat" could end up in the current folder, so that place
  // is checked for leftovers too.
  const std::string cwd = sfs::platform::GetCurrentFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The form already owns the helper, but it asks for the folder again on each probe, so
    // changing the table here is enough.
    Shell->Folders[sfs::platform::kCsidlCommonPrograms] = c.commonPrograms;
    // The case before may have switched to "this user", so the choice is put back before the
    // probe.
    View.Click(TControl::AllUsersRadio);
    // Setting the page directly lets a single Next enter Options, without walking through the
    // license.
    View.Page = TPage::Readme;
    Form->NextClick();  // Options: the probe runs
    EXPECT_EQ(View.Page, TPage::Options);
    EXPECT_EQ(View.Checked[TControl::AllUsersRadio], c.staysAllUsers);
    EXPECT_EQ(View.Checked[TControl::ThisUserRadio], !c.staysAllUsers);
    // A successful probe must remove its file again.
    EXPECT_FALSE(
        sfs::platform::DiskFileExists(sfs::platform::JoinPath(CommonPrograms, "test.dat")));
    EXPECT_FALSE(sfs::platform::DiskFileExists(sfs::platform::JoinPath(cwd, "test.dat")));
    // Clicking "Install for all users" repeats the probe.
    View.Click(TControl::AllUsersRadio);
    Form->AllUsersClick();
    EXPECT_EQ(View.Checked[TControl::AllUsersRadio], c.staysAllUsers);
  }
}

TEST_F(WizardTest, BrowseSetsTheFolderOnlyWhenConfirmed) {
  View.BrowseAnswer = false;
  // A result is supplied although the dialog is declined, so a form that looked only at the result
  // would be caught.
  View.BrowseResult = "ignored";
  Form->BrowseClick();
  EXPECT_EQ(View.BrowseTitle, "Select folder");
  // The dialog opens at the folder that stands in the destination box.
  EXPECT_EQ(View.BrowseStart, Dest);
  EXPECT_EQ(View.Texts[TControl::DestDirEdit], Dest);
  View.BrowseAnswer = true;
  View.BrowseResult = "D:\\Other";
  Form->BrowseClick();
  EXPECT_EQ(View.Texts[TControl::DestDirEdit], "D:\\Other");
}

TEST_F(WizardTest, CancelClosesAndTheSidePictureOpensTheWebSite) {
  Form->SidePictureClick();
  // The helper records "file|parameters", so the closing bar means that no parameters were passed.
  EXPECT_EQ(Launches, std::vector<std::string>{std::string(tavor::settings::kWebAddress) + "|"});
  EXPECT_FALSE(View.Closed);
  Form->CancelClick();
  EXPECT_TRUE(View.Closed);
  EXPECT_TRUE(Launches.size() == 1);
}

TEST_F(WizardTest, PayloadPasswordIsNeverShown) {
  const std::string secret = tavor::settings::kPayloadPassword;
  // The password has been used to open the payload by now. Searching for it as a substring also
  // finds it inside a longer text.
  for (const auto& [c, t] : View.Texts)
    EXPECT_EQ(t.find(secret), std::string::npos) << ControlName(c);
  for (const auto& e : View.Errors) EXPECT_EQ(e.find(secret), std::string::npos);
}

}  // namespace
}  // namespace sfxtest
