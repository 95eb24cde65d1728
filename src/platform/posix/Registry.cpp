#include "platform/Registry.h"

namespace sfs::platform {

// There is no registry here: nothing is stored and nothing is found.
bool RegistrySupported() { return false; }
bool RegistryWriteString(TRegistryRoot, const std::string&, const std::string&,
                         const std::string&) {
  return false;
}
bool RegistryWriteNumber(TRegistryRoot, const std::string&, const std::string&, uint32_t) {
  return false;
}
bool RegistryReadString(TRegistryRoot, const std::string&, const std::string&, std::string&) {
  return false;
}
bool RegistryDeleteKey(TRegistryRoot, const std::string&) { return false; }

}  // namespace sfs::platform
