// POSIX stand-ins for the shell services: an in-memory shell-link object that writes the
// .lnk format itself, XDG folders, and posix_spawn / xdg-open for launching.

#include "platform/Shell.h"

#include <fcntl.h>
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

#include "platform/ShellLinkFormat.h"

extern char** environ;

namespace sfs::platform {

namespace {

constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);        // E_FAIL
constexpr int32_t kResultInvalidArg = static_cast<int32_t>(0x80070057u);  // E_INVALIDARG
constexpr uint32_t kErrnoFacility = 0xA0070000u;  // our own: errno in the low 16 bits

int32_t ResultFromErrno(int e) {
  return static_cast<int32_t>(kErrnoFacility | (static_cast<uint32_t>(e) & 0xFFFF));
}

std::string Truncated(const std::string& s, int32_t bufferSize) {
  if (bufferSize <= 0) return std::string();
  size_t max = static_cast<size_t>(bufferSize - 1);
  return s.size() > max ? s.substr(0, max) : s;
}

bool WriteWholeFile(const std::string& name, const std::string& bytes, int& err) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& name, std::string& bytes, int& err) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  bytes.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

class PosixShellLink : public ShellLinkObject {
 public:
  int32_t SetDescription(const std::string& t) override { return Set(FData.Description, t); }
  int32_t GetDescription(std::string& t, int32_t n) override {
    return Get(FData.Description, t, n);
  }
  int32_t SetArguments(const std::string& t) override { return Set(FData.Arguments, t); }
  int32_t GetArguments(std::string& t, int32_t n) override { return Get(FData.Arguments, t, n); }
  int32_t SetWorkingDirectory(const std::string& t) override {
    return Set(FData.WorkingDirectory, t);
  }
  int32_t GetWorkingDirectory(std::string& t, int32_t n) override {
    return Get(FData.WorkingDirectory, t, n);
  }
  int32_t SetIconLocation(const std::string& path, int32_t index) override {
    FData.IconLocation = path;
    FData.IconIndex = index;
    return 0;
  }
  int32_t GetIconLocation(std::string& path, int32_t n, int32_t& index) override {
    index = FData.IconIndex;
    return Get(FData.IconLocation, path, n);
  }
  int32_t SetPath(const std::string& p) override { return Set(FData.Path, p); }
  int32_t GetPath(std::string& p, int32_t n, int32_t) override { return Get(FData.Path, p, n); }
  int32_t SetShowCmd(int32_t s) override {
    FData.ShowCmd = s;
    return 0;
  }
  int32_t GetShowCmd(int32_t& s) override {
    s = FData.ShowCmd;
    return 0;
  }
  int32_t SetHotkey(uint16_t h) override {
    FData.HotKey = h;
    return 0;
  }
  int32_t GetHotkey(uint16_t& h) override {
    h = FData.HotKey;
    return 0;
  }
  int32_t Save(const std::string& fileName, bool) override {
    if (fileName.empty()) return kResultInvalidArg;
    int err = 0;
    if (!WriteWholeFile(fileName, BuildShellLinkFile(FData), err)) return ResultFromErrno(err);
    return 0;
  }
  int32_t Load(const std::string& fileName) override {
    std::string bytes;
    int err = 0;
    if (!ReadWholeFile(fileName, bytes, err)) return ResultFromErrno(err);
    ShellLinkData d;
    if (!ParseShellLinkFile(bytes, d)) return kResultFail;
    FData = d;
    return 0;
  }

 private:
  // The shell's ANSI setters reject texts beyond its own buffers (MAX_PATH for paths,
  // INFOTIPSIZE for descriptions); the component cuts before it calls, so anything arriving
  // here is kept whole.
  static int32_t Set(std::string& field, const std::string& value) {
    field = value;
    return 0;
  }
  static int32_t Get(const std::string& field, std::string& out, int32_t bufferSize) {
    out = Truncated(field, bufferSize);
    return 0;
  }

  ShellLinkData FData;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (struct passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return std::string();
}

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
  std::ifstream in(Under(XdgBase("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = HomeFolder() + value.substr(5);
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
constexpr int32_t kSeAccepted = 42;

int32_t Spawn(bool searchPath, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = searchPath ? ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                      : ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (rc == ENOENT) return searchPath ? kSeNoAssociation : kSeFileNotFound;
    if (rc == EACCES || rc == EPERM) return kSeAccessDenied;
    return kSeNoAssociation;
  }
  // The caller does not wait; a detached waiter reaps the child so it leaves no zombie.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kSeAccepted;
}

}  // namespace

int32_t ComInitialize() { return 0; }

std::string ShellResultText(int32_t result) {
  uint32_t r = static_cast<uint32_t>(result);
  if ((r & 0xFFFF0000u) == kErrnoFacility) return std::strerror(static_cast<int>(r & 0xFFFF));
  if (r == static_cast<uint32_t>(kResultInvalidArg)) return "The parameter is incorrect.";
  if (r == static_cast<uint32_t>(kResultFail)) return "Unspecified error";
  char buf[32];
  std::snprintf(buf, sizeof buf, "Error 0x%08X", r);
  return buf;
}

int32_t WindowsMajorVersion() { return 6; }

std::unique_ptr<ShellLinkObject> CreateShellLinkObject(int32_t& result) {
  result = 0;
  return std::make_unique<PosixShellLink>();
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

int32_t ShellOpen(const std::string& file, const std::string& parameters) {
  if (file.empty()) return kSeFileNotFound;
  const bool url = file.find("://") != std::string::npos;
  struct stat st;
  if (!url) {
    if (::stat(file.c_str(), &st) != 0) return errno == EACCES ? kSeAccessDenied : kSeFileNotFound;
    if (S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
      std::vector<std::string> args{file};
      for (auto& p : SplitBlanks(parameters)) args.push_back(p);
      return Spawn(false, args);
    }
  }
  return Spawn(true, {"xdg-open", file});
}

}  // namespace sfs::platform
