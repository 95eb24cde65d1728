#include "platform/Process.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/win32/WideName.h"

namespace sfs::platform {

std::string ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return NarrowTo1252(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

bool RemoveAfterExit(const std::string& File, const std::string& Folder) {
  if (DeleteFileW(WidePath(File).c_str())) {
    if (!Folder.empty()) RemoveDirectoryW(WidePath(Folder).c_str());
    return true;
  }
  // Through the wide calls: the names are Windows-1252, which the ANSI code page may not hold.
  wchar_t system[MAX_PATH] = {};
  if (GetSystemDirectoryW(system, MAX_PATH) == 0) return false;
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  // ping waits about two seconds: time for this process to end and let go of its file.
  std::wstring line =
      L"\"" + cmd + L"\" /c ping -n 3 127.0.0.1 >nul & del /f /q \"" + WideFrom1252(File) + L"\"";
  if (!Folder.empty()) line += L" & rmdir \"" + WideFrom1252(Folder) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // Started from the system folder, so that it does not hold the folder it is to remove.
  if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      system, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void EndProcess(int Code) {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(Code));
  ExitProcess(static_cast<UINT>(Code));
}

}  // namespace sfs::platform
