#pragma once
// One installer run against a payload in a temporary folder: the recording view, the shell
// helper with folders inside the temporary folder, and the form under test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeView.h"
#include "Payload.h"
#include "base/Stream.h"
#include "common/TestUtil.h"
#include "installer/Installer.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Shell.h"

namespace sfxtest {

inline const std::string kSep(1, sfs::platform::kPathDelim);

class InstallerFixture : public ::testing::Test {
 protected:
  InstallerFixture() {
    Programs = Dir("programs");
    CommonPrograms = Dir("common programs");
    Desktop = Dir("desktop");
    CommonDesktop = Dir("common desktop");
    AppData = Dir("appdata");
    QuickLaunch = AppData + kSep + "Microsoft" + kSep + "Internet Explorer" + kSep + "Quick Launch";
    sfs::platform::ForceFolders(QuickLaunch);
    PayloadPath = Temp.File("setup.exe");
  }
  ~InstallerFixture() override {
    if (Form) Form->FormClose();
  }

  std::string Dir(const std::string& name) {
    std::string p = Temp.File(name);
    sfs::platform::ForceFolders(p);
    return p;
  }

  // A shell helper with the test's special folders, recording launches into Launches.
  std::unique_ptr<FakeShellHelper> MakeShell() {
    auto shell = std::make_unique<FakeShellHelper>();
    shell->Launches = &Launches;
    shell->Folders = {{sfs::platform::kCsidlPrograms, Programs},
                      {sfs::platform::kCsidlCommonPrograms, CommonPrograms},
                      {sfs::platform::kCsidlDesktopDirectory, Desktop},
                      {sfs::platform::kCsidlCommonDesktopDirectory, CommonDesktop},
                      {sfs::platform::kCsidlAppData, AppData}};
    return shell;
  }

  // Builds the payload and runs the window's start: construction, FormCreate, FormShow.
  void Start(const PayloadFiles& files) {
    BuildPayload(PayloadPath, files);
    StartOn(PayloadPath);
  }
  void StartOn(const std::string& executable) {
    auto shell = MakeShell();
    Shell = shell.get();
    Form = std::make_unique<tavor::TInstaller>(View, std::move(shell), executable);
    Form->FormCreate();
    Form->FormShow();
  }

  // Next from Intro to the Install page, agreeing to the license and choosing this user only.
  void WalkToInstall() {
    Form->NextClick();  // License
    View.Click(TControl::AgreeRadio);
    Form->AgreeClick();
    Form->NextClick();  // Readme
    Form->NextClick();  // Options
    View.Click(TControl::ThisUserRadio);
    if (View.Texts[TControl::DestDirEdit].empty())
      View.SetText(TControl::DestDirEdit, Temp.File("default dest"));
    Form->NextClick();  // Install
    ASSERT_EQ(View.Page, TPage::Install);
  }

  std::vector<std::string> InstallLogLines(const std::string& dest) {
    std::vector<std::string> lines;
    // Through the engine's file stream, which takes paths beyond the classic length limit.
    std::string text;
    {
      sfs::TFileStream f(sfs::platform::JoinPath(dest, "install.log"), sfs::fmOpenRead);
      text.resize(static_cast<size_t>(f.GetSize()));
      f.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        lines.push_back(text.substr(at) + "<no CR LF>");
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  testutil::TempDir Temp;
  std::string Programs, CommonPrograms, Desktop, CommonDesktop, AppData, QuickLaunch;
  std::string PayloadPath;
  FakeView View;
  FakeShellHelper* Shell = nullptr;  // owned by Form
  std::vector<std::string> Launches;
  std::unique_ptr<tavor::TInstaller> Form;
};

}  // namespace sfxtest
