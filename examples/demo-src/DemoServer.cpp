// A demo COM server library: DllRegisterServer records the server under
// HKEY_CURRENT_USER\Software\Tavor\Demo\<DEMO_SERVER_NAME> (value "Path" = the library's path),
// DllUnregisterServer removes that key again.

#include <windows.h>

#include <string>

#ifndef DEMO_SERVER_NAME
#define DEMO_SERVER_NAME "DemoServer"
#endif

namespace {
HMODULE self = nullptr;
const char kKey[] = "Software\\Tavor\\Demo\\" DEMO_SERVER_NAME;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return E_FAIL;
  LONG r = RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), n + 1);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? S_OK : E_FAIL;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  return RegDeleteKeyA(HKEY_CURRENT_USER, kKey) == ERROR_SUCCESS ? S_OK : S_FALSE;
}
