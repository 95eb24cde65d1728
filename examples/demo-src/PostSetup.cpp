// PostSetup: the demo's post-install command. It records that it ran ("PostSetup.log" beside
// itself) and ends; a real product would finish its configuration here.

#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  const std::string log = s.substr(0, s.find_last_of('\\')) + "\\PostSetup.log";
  HANDLE f = CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  const char note[] = "post-install step done\r\n";
  DWORD written;
  WriteFile(f, note, sizeof note - 1, &written, nullptr);
  CloseHandle(f);
  return 0;
}
