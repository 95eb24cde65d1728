// POSIX stand-ins for the shell services: result texts, XDG folders, and posix_spawn /
// xdg-open for launching. There is no system shell-link object; the shell module writes the
// .lnk format itself.

#include "platform/Shell.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace sfs::platform {

namespace {

// ENOENT (2) becomes 0xA0070002, which is negative as an int32_t, as failing shell results are.
constexpr uint32_t kErrnoFacility = 0xA0070000u;  // our own: errno in the low 16 bits

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// HOME wins over the account's passwd entry, and the result is empty when neither names a folder.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return std::string();
}

// An empty base stays empty, so that an unknown home folder does not turn ".config" into
// "/.config" at the root.
std::string Under(const std::string& base, const std::string& rest) {
  if (base.empty()) return std::string();
  return base.back() == '/' ? base + rest : base + "/" + rest;
}

std::string XdgBase(const char* var, const char* fallback) {
  std::string v = Env(var);
  // XDG says relative values are invalid and must be ignored.
  if (!v.empty() && v[0] == '/') return v;
  return Under(HomeFolder(), fallback);
}

// XDG_DESKTOP_DIR from the environment, else from user-dirs.dirs, else ~/Desktop.
std::string DesktopFolder() {
  std::string v = Env("XDG_DESKTOP_DIR");
  if (!v.empty() && v[0] == '/') return v;
  // Without a home folder this path is empty, the open fails and the loop below is skipped.
  std::ifstream in(Under(XdgBase("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The quotes must be gone by now for the prefix to match: "$HOME/Desk" with the home /home/u
    // gives /home/u/Desk.
    if (value.compare(0, 5, "$HOME") == 0) value = HomeFolder() + value.substr(5);
    // The first absolute value ends the search; a relative or empty one is passed over and reading
    // goes on.
    if (!value.empty() && value[0] == '/') return value;
  }
  return Under(HomeFolder(), "Desktop");
}

std::vector<std::string> SplitBlanks(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Shell results of ShellExecute.
constexpr int32_t kSeFileNotFound = 2;
constexpr int32_t kSeAccessDenied = 5;
constexpr int32_t kSeNoAssociation = 31;
// ShellExecute reports success by a value above 32, so 42 reads as success and the codes above as
// errors.
constexpr int32_t kSeAccepted = 42;

// Starts args[0] without waiting for it and returns a ShellExecute style code. The argv pointers
// refer to the strings in args, which therefore must stay unchanged until the spawn call returns.
int32_t Spawn(bool searchPath, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // The posix_spawn functions return the error number itself, so rc is tested and not errno.
  int rc = searchPath ? ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                      : ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    // In a PATH search ENOENT means that the opener program is not installed, hence "no
    // association"; with a direct path it is the file that is missing.
    if (rc == ENOENT) return searchPath ? kSeNoAssociation : kSeFileNotFound;
    if (rc == EACCES || rc == EPERM) return kSeAccessDenied;
    return kSeNoAssociation;
  }
  // The caller does not wait; a detached waiter reaps the child so it leaves no zombie.
  std::thread([pid] {
    int status;
    // Only an interrupted wait is repeated; any other failure ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kSeAccepted;
}

}  // namespace

int32_t ComInitialize() { return 0; }

// Codes made by ShellResultFromOsError are recognised by their upper half and get the system's
// errno text: 0xA0070002 yields the text for errno 2. Unknown codes are shown in hexadecimal.
std::string ShellResultText(int32_t result) {
  uint32_t r = static_cast<uint32_t>(result);
  if ((r & 0xFFFF0000u) == kErrnoFacility) return std::strerror(static_cast<int>(r & 0xFFFF));
  if (r == static_cast<uint32_t>(kShellResultInvalidArg)) return "The parameter is incorrect.";
  if (r == static_cast<uint32_t>(kShellResultFail)) return "Unspecified error";
  if (r == static_cast<uint32_t>(kShellResultPathTooLong))
    return "The filename or extension is too long.";
  char buf[32];
  std::snprintf(buf, sizeof buf, "Error 0x%08X", r);
  return buf;
}

int32_t WindowsMajorVersion() { return 6; }

// Only the low 16 bits of the error are kept, which is what ShellResultText takes out again.
int32_t ShellResultFromOsError(int32_t osError) {
  return static_cast<int32_t>(kErrnoFacility | (static_cast<uint32_t>(osError) & 0xFFFF));
}

std::string SpecialFolderPath(int32_t csidl) {
  switch (csidl) {
    case kCsidlPrograms:
      return Under(XdgBase("XDG_DATA_HOME", ".local/share"), "applications");
    case kCsidlCommonPrograms:
      return "/usr/local/share/applications";
    case kCsidlDesktopDirectory:
      return DesktopFolder();
    case kCsidlAppData:
      return XdgBase("XDG_CONFIG_HOME", ".config");
    default:  // the common desktop and anything else have no counterpart
      return std::string();
  }
}

// Runs an executable file directly and hands everything else, folders and URLs included, to
// xdg-open. The parameters reach only a directly run program.
int32_t ShellOpen(const std::string& file, const std::string& parameters) {
  if (file.empty()) return kSeFileNotFound;
  // A URL names nothing that stat could find, so it skips the checks on the file.
  const bool url = file.find("://") != std::string::npos;
  struct stat st;
  if (!url) {
    if (::stat(file.c_str(), &st) != 0) return errno == EACCES ? kSeAccessDenied : kSeFileNotFound;
    // Folders usually carry the execute bit too, as search permission; without the regular-file
    // test they would be spawned instead of opened.
    if (S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
      std::vector<std::string> args{file};
      for (auto& p : SplitBlanks(parameters)) args.push_back(p);
      return Spawn(false, args);
    }
  }
  return Spawn(true, {"xdg-open", file});
}

}  // namespace sfs::platform
