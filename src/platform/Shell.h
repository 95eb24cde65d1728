#pragma once
// Shell services of the operating system: the component-object runtime, the shell-link object
// that writes shortcut (.lnk) files, special folders and launching files.
//
// The Win32 build reaches the real services (CoInitializeEx, CLSID_ShellLink through
// IShellLinkW and IPersistFile, SHGetFolderLocation, ShellExecuteW; texts converted from and to
// Windows-1252, so the system's ANSI code page plays no part). The POSIX build stands in
// with the nearest equivalents: the XDG folders and posix_spawn / xdg-open. It has no system
// shell-link object: there the shell module implements ShellLinkObject over the .lnk format.
//
// Result codes follow the HRESULT convention: 0 (or any non-negative value) is success, a
// negative value is a failure whose text ShellResultText gives.

#include <cstdint>
#include <memory>
#include <string>

namespace sfs::platform {

// Initialises the component-object runtime for the calling thread in single-threaded apartment
// mode. Answers the runtime's result (callers may ignore it). A no-op answering 0 on POSIX.
int32_t ComInitialize();

// The system's message text for a failing result code (no trailing line break).
std::string ShellResultText(int32_t result);

// Failure results shared by every build.
inline constexpr int32_t kShellResultFail = static_cast<int32_t>(0x80004005u);  // E_FAIL
inline constexpr int32_t kShellResultInvalidArg =
    static_cast<int32_t>(0x80070057u);  // E_INVALIDARG
// A path longer than the shell-link object's buffers take (HRESULT_FROM_WIN32 of
// ERROR_FILENAME_EXCED_RANGE).
inline constexpr int32_t kShellResultPathTooLong = static_cast<int32_t>(0x800700CEu);
// The failure result for an OS error code (DiskLastErrorCode); ShellResultText gives its text.
int32_t ShellResultFromOsError(int32_t osError);

// Major version of the operating system (5 or higher on every system this build supports; the
// POSIX build answers 6).
int32_t WindowsMajorVersion();

// Show commands of a shortcut.
inline constexpr int32_t kShowNormal = 1;
inline constexpr int32_t kShowMinimized = 7;  // SW_SHOWMINNOACTIVE, what the shell keeps
inline constexpr int32_t kShowMaximized = 3;

// Flags of GetPath.
inline constexpr int32_t kGetPathShortPath = 1;
inline constexpr int32_t kGetPathUncPriority = 2;
inline constexpr int32_t kGetPathRawPath = 4;

// One shell-link object: the state of one shortcut; texts are Windows-1252 bytes. Getters
// fill at most bufferSize - 1 characters (what a zero-terminated buffer of that size holds).
// Every operation answers a result code.
class ShellLinkObject {
 public:
  virtual ~ShellLinkObject() = default;

  virtual int32_t SetDescription(const std::string& text) = 0;
  virtual int32_t GetDescription(std::string& text, int32_t bufferSize) = 0;
  virtual int32_t SetArguments(const std::string& text) = 0;
  virtual int32_t GetArguments(std::string& text, int32_t bufferSize) = 0;
  virtual int32_t SetWorkingDirectory(const std::string& text) = 0;
  virtual int32_t GetWorkingDirectory(std::string& text, int32_t bufferSize) = 0;
  virtual int32_t SetIconLocation(const std::string& path, int32_t index) = 0;
  virtual int32_t GetIconLocation(std::string& path, int32_t bufferSize, int32_t& index) = 0;
  virtual int32_t SetPath(const std::string& path) = 0;
  virtual int32_t GetPath(std::string& path, int32_t bufferSize, int32_t flags) = 0;
  virtual int32_t SetShowCmd(int32_t showCmd) = 0;
  virtual int32_t GetShowCmd(int32_t& showCmd) = 0;
  // Hot key in the shell's word: key in the low byte, modifiers (shift 1, control 2, alt 4,
  // extended 8) in the high byte.
  virtual int32_t SetHotkey(uint16_t hotKey) = 0;
  virtual int32_t GetHotkey(uint16_t& hotKey) = 0;

  // Saves the shortcut as a .lnk file (created or replaced); remember makes the file the
  // object's current file.
  virtual int32_t Save(const std::string& fileName, bool remember) = 0;
  // Loads a .lnk file into the object.
  virtual int32_t Load(const std::string& fileName) = 0;
};

// Creates a fresh shell-link object of the system. Answers null when none could be created and
// leaves the runtime's result in result. Win32 only: the POSIX build has none.
std::unique_ptr<ShellLinkObject> CreateShellLinkObject(int32_t& result);

// CSIDL numbers of the special folders the installer uses.
inline constexpr int32_t kCsidlPrograms = 2;
inline constexpr int32_t kCsidlDesktopDirectory = 16;
inline constexpr int32_t kCsidlCommonPrograms = 23;
inline constexpr int32_t kCsidlCommonDesktopDirectory = 25;
inline constexpr int32_t kCsidlAppData = 26;

// The file-system path of a special folder, or "" when it does not exist or cannot be resolved.
// POSIX: programs = $XDG_DATA_HOME/applications (default ~/.local/share/applications), common
// programs = /usr/local/share/applications, desktop = $XDG_DESKTOP_DIR, else the user-dirs.dirs
// entry, else ~/Desktop; common desktop = ""; application data = $XDG_CONFIG_HOME (default
// ~/.config).
std::string SpecialFolderPath(int32_t csidl);

// Starts a file through the shell with the verb "Open" and the given parameters, without
// waiting for it. Answers the shell's result: above 32 means the request was accepted, 32 or
// less is a failure (2 file not found, 5 access denied, 31 no association, ...). POSIX: an
// executable file is started directly (parameters split at blanks); anything else is handed
// to xdg-open.
int32_t ShellOpen(const std::string& file, const std::string& parameters);

}  // namespace sfs::platform
