#pragma once
// Self-registration of component-object server libraries.
//
// The library is loaded without the system's error dialog boxes, its exported entry point
// "DllRegisterServer" (no arguments, answering an HRESULT) is called, and the library is
// unloaded again. The Win32 build uses SetErrorMode, LoadLibraryExA and GetProcAddress; the
// POSIX build uses dlopen and dlsym with the same contract.

#include <string>

namespace sfs::platform {

// Answers true when the library loaded, exported "DllRegisterServer" and that call answered a
// non-negative result. On false, error says what failed (not loadable, no entry point, or the
// failing result as 8 hexadecimal digits).
bool RegisterServerLibrary(const std::string& path, std::string& error);

// The same with the entry point "DllUnregisterServer".
bool UnregisterServerLibrary(const std::string& path, std::string& error);

}  // namespace sfs::platform
