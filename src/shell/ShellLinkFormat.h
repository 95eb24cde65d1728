#pragma once
// The Windows shell-link (.lnk) binary format: what a shortcut file holds and how its bytes
// look, for systems without the shell's own shell-link object.
//
// BuildShellLinkFile writes: the 76-byte header (CLSID_ShellLink, flags, icon index, show
// command, hot key), link info with the target as local base path (a fixed drive, no volume
// label), string data (description, working folder, arguments, icon location) in UTF-16 and
// the terminal block. Strings are byte strings in Windows-1252; the target path is kept in the
// ANSI field as given. ParseShellLinkFile reads such files back (also files with a target
// identifier list, which it skips, and ANSI string data).

#include <cstdint>
#include <string>

namespace tavor {

struct ShellLinkData {
  std::string Path;  // target
  std::string Description;
  std::string WorkingDirectory;
  std::string Arguments;
  std::string IconLocation;
  int32_t IconIndex = 0;
  int32_t ShowCmd = 1;  // SW_SHOWNORMAL
  uint16_t HotKey = 0;
};

std::string BuildShellLinkFile(const ShellLinkData& data);
// False when bytes are not a shell-link file this reader understands.
bool ParseShellLinkFile(const std::string& bytes, ShellLinkData& data);

// Windows-1252 <-> UTF-16 code units; characters without a Windows-1252 form become '?'.
std::u16string Cp1252ToUtf16(const std::string& s);
std::string Utf16ToCp1252(const std::u16string& s);

}  // namespace tavor
