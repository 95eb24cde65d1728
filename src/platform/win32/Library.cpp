#include "platform/Library.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/WideName.h"

namespace sfs::platform {

namespace {
std::string LastErrorText() { return SystemMessageText(GetLastError()); }

bool CallServerEntry(const std::string& path, const char* entry, std::string& error) {
  // No "missing disk" or "cannot find library" dialog may stop the installation.
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A server's own dependencies are looked for next to it; the altered search order is only
  // defined for absolute paths.
  const bool absolute = path.size() > 2 && (path[1] == ':' || (path[0] == '\\' && path[1] == '\\'));
  HMODULE lib =
      LoadLibraryExW(WidePath(path).c_str(), nullptr, absolute ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  std::string why = lib ? std::string() : LastErrorText();
  SetErrorMode(oldMode);
  if (!lib) {
    error = "Cannot load library \"" + path + "\"" + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  using RegisterFn = HRESULT(__stdcall*)();
  auto fn = reinterpret_cast<RegisterFn>(reinterpret_cast<void*>(GetProcAddress(lib, entry)));
  if (!fn) {
    FreeLibrary(lib);
    error = std::string(entry) + " not found in \"" + path + "\"";
    return false;
  }
  HRESULT hr = fn();
  FreeLibrary(lib);
  if (FAILED(hr)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(hr));
    error = std::string(entry) + " in \"" + path + "\" failed with result 0x" + buf;
    return false;
  }
  return true;
}

}  // namespace

bool RegisterServerLibrary(const std::string& path, std::string& error) {
  return CallServerEntry(path, "DllRegisterServer", error);
}

bool UnregisterServerLibrary(const std::string& path, std::string& error) {
  return CallServerEntry(path, "DllUnregisterServer", error);
}

}  // namespace sfs::platform
