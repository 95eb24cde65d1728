// The installer program: one window, its message loop, and the logic that drives it. Its
// payload is the container appended to its own file; the command line may ask for an
// unattended install (see installer/SilentInstall.h). The exit code says how the run ended.

#include <windows.h>

#include <exception>

#include "BuildSettings.h"
#include "installer/Installer.h"
#include "installer/SilentInstall.h"
#include "installer/win32/WizardWindow.h"
#include "platform/InputBox.h"

namespace {

int RunSilent(const tavor::TInstallOptions& options) {
  try {
    tavor::TSilentView view;
    tavor::TInstaller form(view);
    return tavor::RunSilentInstall(form, view, options);
  } catch (...) {
    return tavor::kExitFailed;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  const tavor::TInstallOptions options = tavor::ParseCommandLine(commandLine ? commandLine : "");
  if (options.Silent) return RunSilent(options);
  try {
    tavor::TWizardWindow window(instance);
    window.Create();
    if (!options.Error.empty()) {
      window.ShowError(options.Error);
      return tavor::kExitFailed;
    }
    // A file with its own password asks for it in the window's prompt.
    sfs::platform::SetInputQueryHandler(
        [&window](const std::string& caption, const std::string& prompt, std::string& value) {
          return window.InputBox(caption, prompt, value);
        });
    tavor::TInstaller form(window);
    window.SetForm(&form);
    form.FormCreate();
    window.Show();
    try {
      form.FormShow();
      // The switches preset the choices the Options page shows.
      if (!options.Dest.empty()) window.SetText(tavor::TControl::DestDirEdit, options.Dest);
      if (options.CurrentUser) window.SetChecked(tavor::TControl::ThisUserRadio, true);
      if (options.NoShortcuts) {
        form.NoShortcuts = true;
        window.SetChecked(tavor::TControl::DesktopCheck, false);
        window.SetChecked(tavor::TControl::QuickLaunchCheck, false);
      }
    } catch (const std::exception& e) {
      window.ShowError(e.what());
    }
    window.Run();
    sfs::platform::SetInputQueryHandler(nullptr);
    return form.ExitCode();
  } catch (const std::exception& e) {
    MessageBoxA(nullptr, e.what(), tavor::settings::kWindowTitle, MB_OK | MB_ICONERROR);
    return tavor::kExitFailed;
  }
}
