#include "platform/Registry.h"

#include <windows.h>

#include "platform/win32/WideName.h"

namespace sfs::platform {

// Keys, names and values are Windows-1252 text, handed to the wide registry calls as UTF-16, so
// the system's ANSI code page does not change what is stored.

namespace {

HKEY RootKey(TRegistryRoot root) {
  return root == TRegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool WriteValue(TRegistryRoot root, const std::string& key, const std::string& name, DWORD type,
                const void* data, DWORD size) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(RootKey(root), WideFrom1252(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &h, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExW(h, WideFrom1252(name).c_str(), 0, type,
                                 static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

}  // namespace

bool RegistrySupported() { return true; }

bool RegistryWriteString(TRegistryRoot root, const std::string& key, const std::string& name,
                         const std::string& value) {
  const std::wstring w = WideFrom1252(value);
  return WriteValue(root, key, name, REG_SZ, w.c_str(),
                    static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

bool RegistryWriteNumber(TRegistryRoot root, const std::string& key, const std::string& name,
                         uint32_t value) {
  const DWORD v = value;
  return WriteValue(root, key, name, REG_DWORD, &v, sizeof v);
}

bool RegistryReadString(TRegistryRoot root, const std::string& key, const std::string& name,
                        std::string& value) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(RootKey(root), WideFrom1252(key).c_str(), 0, KEY_QUERY_VALUE, &h) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring wname = WideFrom1252(name);
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_SZ;
  if (ok) {
    // The stored bytes need not end in a zero character, nor be a whole number of them.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    ok = RegQueryValueExW(h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                          &got) == ERROR_SUCCESS;
    if (ok) value = NarrowTo1252(buf.c_str());
  }
  RegCloseKey(h);
  return ok;
}

bool RegistryDeleteKey(TRegistryRoot root, const std::string& key) {
  return RegDeleteKeyW(RootKey(root), WideFrom1252(key).c_str()) == ERROR_SUCCESS;
}

}  // namespace sfs::platform
