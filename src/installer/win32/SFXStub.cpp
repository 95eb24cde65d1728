// The installer program: one window, its message loop, and the logic that drives it. The
// program takes no arguments: its payload is the container appended to its own file.

#include <windows.h>

#include <exception>

#include "BuildSettings.h"
#include "installer/Installer.h"
#include "installer/win32/WizardWindow.h"
#include "platform/InputBox.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  try {
    tavor::TWizardWindow window(instance);
    window.Create();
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
    } catch (const std::exception& e) {
      window.ShowError(e.what());
    }
    const int code = window.Run();
    sfs::platform::SetInputQueryHandler(nullptr);
    return code;
  } catch (const std::exception& e) {
    MessageBoxA(nullptr, e.what(), tavor::settings::kWindowTitle, MB_OK | MB_ICONERROR);
    return 1;
  }
}
