/*
 * Loads a shared library, calls one of its two registration entry points and unloads it again,
 * turning each kind of failure into a message for the caller.
 */
#include "platform/Library.h"

#include <dlfcn.h>

#include <cstdio>

namespace sfs::platform {

namespace {

bool CallServerEntry(const std::string& path, const char* entry, std::string& error) {
  // RTLD_NOW resolves all function symbols at once, so a missing dependency is reported here as a
  // load error and does not end the process during the call.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    error =
        "Cannot load library \"" + path + "\"" + (why ? std::string(": ") + why : std::string());
    return false;
  }
  using RegisterFn = int32_t (*)();
  auto fn = reinterpret_cast<RegisterFn>(::dlsym(lib, entry));
  if (!fn) {
    ::dlclose(lib);
    error = std::string(entry) + " not found in \"" + path + "\"";
    return false;
  }
  int32_t hr = fn();
  ::dlclose(lib);
  // Negative results mean failure, zero and positive ones success. The cast prints the raw bits:
  // -1 appears as 0xFFFFFFFF.
  if (hr < 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(hr));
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
