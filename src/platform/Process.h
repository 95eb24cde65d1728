#pragma once
// Facts about the running process.

#include <string>

namespace sfs::platform {

// Full path of the running executable file.
std::string ExecutablePath();

// Removes File (normally the running executable) and then the folder Folder when it is empty,
// once this process has ended: Windows keeps a running program's file, so the Win32 build
// leaves it to a hidden command processor that waits a moment first; POSIX removes both at
// once. Answers whether the removal was done or handed over.
bool RemoveAfterExit(const std::string& File, const std::string& Folder);

// Ends the process with Code once the C streams are flushed. Every file the program wrote is
// closed or committed before this is called. The Win32 build ends the process at once instead of
// tearing it down piece by piece: under Wine that teardown, with the worker threads still
// waiting for work, sometimes crashed after the program had finished.
[[noreturn]] void EndProcess(int Code);

}  // namespace sfs::platform
