/*
 * Judges a name by its characters alone, without asking the disk, and on Windows then by its
 * ending and stem.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>

namespace sfs::platform {

namespace {

#ifdef _WIN32
bool IsReservedDeviceName(const std::string& name) {
  // The device names are reserved with any extension: "nul.txt" is the device too.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // toupper needs the unsigned char: a negative value other than EOF is undefined.
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$")
    return true;
  // The size test lets COM10 pass, and the digit range COM0.
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
      stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}
#endif

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, so bytes from 0x80 up pass instead of comparing below 0x20 where char is signed.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '/' || c == '\\' || c == ':') return false;
#ifdef _WIN32
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return false;
#endif
  }
#ifdef _WIN32
  if (name.back() == '.' || name.back() == ' ') return false;
  if (IsReservedDeviceName(name)) return false;
#endif
  return true;
}

}  // namespace sfs::platform
