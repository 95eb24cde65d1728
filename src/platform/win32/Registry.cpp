#include "platform/Registry.h"

#include <windows.h>

namespace sfs::platform {

namespace {

HKEY RootKey(TRegistryRoot root) {
  return root == TRegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool WriteValue(TRegistryRoot root, const std::string& key, const std::string& name, DWORD type,
                const void* data, DWORD size) {
  HKEY h = nullptr;
  if (RegCreateKeyExA(RootKey(root), key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExA(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
                  ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

}  // namespace

bool RegistrySupported() { return true; }

bool RegistryWriteString(TRegistryRoot root, const std::string& key, const std::string& name,
                         const std::string& value) {
  return WriteValue(root, key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

bool RegistryWriteNumber(TRegistryRoot root, const std::string& key, const std::string& name,
                         uint32_t value) {
  const DWORD v = value;
  return WriteValue(root, key, name, REG_DWORD, &v, sizeof v);
}

bool RegistryReadString(TRegistryRoot root, const std::string& key, const std::string& name,
                        std::string& value) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(RootKey(root), key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExA(h, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_SZ;
  if (ok) {
    std::string buf(size, '\0');
    ok = RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                          &size) == ERROR_SUCCESS;
    if (ok) value.assign(buf.c_str());
  }
  RegCloseKey(h);
  return ok;
}

bool RegistryDeleteKey(TRegistryRoot root, const std::string& key) {
  return RegDeleteKeyA(RootKey(root), key.c_str()) == ERROR_SUCCESS;
}

}  // namespace sfs::platform
