// The installer program: one window, its message loop, and the logic that drives it. Its
// payload is the container appended to its own file; the command line may ask for an
// unattended install (see installer/SilentInstall.h). The exit code says how the run ended.

#include <windows.h>

#include <exception>

#include "BuildSettings.h"
#include "base/WorkerPool.h"
#include "installer/Installer.h"
#include "installer/SilentInstall.h"
#include "installer/Uninstaller.h"
#include "installer/win32/WizardWindow.h"
#include "platform/InputBox.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/win32/WideName.h"

namespace {

using sfs::platform::WideFrom1252;

int Box(HWND owner, const std::string& text, const std::string& title, UINT type) {
  return MessageBoxW(owner, WideFrom1252(text).c_str(), WideFrom1252(title).c_str(), type);
}

// The arguments after the program's own name, from the wide command line, so a path that the
// ANSI code page cannot hold (/D=C:\Caf\xE9 on a Cyrillic system) arrives as the characters
// typed; the installer speaks Windows-1252.
std::string CommandLineArguments() {
  const wchar_t* p = GetCommandLineW();
  if (!p) return std::string();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return sfs::platform::NarrowTo1252(p);
}

int RunSilent(const tavor::TInstallOptions& options) {
  try {
    tavor::TSilentView view;
    tavor::TInstaller form(view);
    return tavor::RunSilentInstall(form, view, options);
  } catch (...) {
    return tavor::kExitFailed;
  }
}

// Uninstall.exe: asks first (unless /S), removes what install.log lists, tells what stayed.
int RunUninstall(const std::string& executable, bool silent) {
  const std::string folder = sfs::platform::ExtractFileDir(executable);
  try {
    tavor::TUninstaller uninstaller(folder);
    if (!uninstaller.Load()) return tavor::kExitFailed;
    const std::string app = uninstaller.AppName();
    const std::string title = app + " Uninstall";
    if (!silent && Box(nullptr,
                       "Remove " + app + " and all of its files from\r\n" + folder +
                           "?\r\n\r\nFiles you added there yourself are kept.",
                       title, MB_YESNO | MB_ICONQUESTION) != IDYES)
      return tavor::kExitCancelled;
    sfs::platform::ComInitialize();
    uninstaller.Run();
    sfs::platform::RemoveAfterExit(executable, folder);
    const auto& left = uninstaller.NotRemoved();
    if (!silent) {
      std::string text = app + " was removed from your computer.";
      if (!left.empty()) {
        text = app + " was removed, except for:\r\n";
        for (const auto& l : left) text += "\r\n" + l;
      }
      Box(nullptr, text, title, MB_OK | (left.empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
    return left.empty() ? tavor::kExitInstalled : tavor::kExitFailed;
  } catch (const std::exception& e) {
    if (!silent) Box(nullptr, e.what(), tavor::settings::kWindowTitle, MB_OK | MB_ICONERROR);
    return tavor::kExitFailed;
  }
}

int RunStub(HINSTANCE instance) {
  const tavor::TInstallOptions options = tavor::ParseCommandLine(CommandLineArguments());
  const std::string executable = sfs::platform::ExecutablePath();
  if (tavor::IsUninstallerProgram(executable)) return RunUninstall(executable, options.Silent);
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
    Box(nullptr, e.what(), tavor::settings::kWindowTitle, MB_OK | MB_ICONERROR);
    return tavor::kExitFailed;
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const int code = RunStub(instance);
  // Ending while a worker thread is still starting up sometimes crashed the process under Wine.
  sfs::WaitForWorkerStartup();
  return code;
}
