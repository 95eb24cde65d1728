#pragma once
// The system registry, as far as the installer needs it: string and number values of one key
// under the current user's or the machine's root, and removing a key.
//
// The Win32 build uses RegCreateKeyExW, RegSetValueExW, RegQueryValueExW and RegDeleteKeyW
// with the texts converted from Windows-1252.
// The POSIX build has no registry: RegistrySupported answers false and every call fails
// without touching anything.

#include <cstdint>
#include <string>

namespace sfs::platform {

enum class TRegistryRoot { CurrentUser, LocalMachine };

bool RegistrySupported();
// Creates the key (with missing parents) when needed and sets the value.
bool RegistryWriteString(TRegistryRoot root, const std::string& key, const std::string& name,
                         const std::string& value);
bool RegistryWriteNumber(TRegistryRoot root, const std::string& key, const std::string& name,
                         uint32_t value);
// False when the key or the value is missing or not a string.
bool RegistryReadString(TRegistryRoot root, const std::string& key, const std::string& name,
                        std::string& value);
// Removes a key that has no subkeys, with its values.
bool RegistryDeleteKey(TRegistryRoot root, const std::string& key);

}  // namespace sfs::platform
