/*
 * Keeps a shortcut's fields in memory and moves them to and from disk as one block of bytes.
 * Setters and getters touch only FData; Save turns FData into bytes and writes them, and Load
 * reads the file and parses it back. Results follow the shell's convention, so 0 is success and
 * operating system errors are converted before they are returned.
 */
#include "shell/ShellLinkFile.h"

#include "platform/DiskFile.h"

namespace tavor {

namespace {

using sfs::platform::DiskHandle;
using sfs::platform::kInvalidDiskHandle;

// The buffer size counts a terminating zero, so 260 lets 259 characters through and 1 gives an
// empty text. Sizes of 0 or less must be caught first, as bufferSize - 1 would turn into a huge
// unsigned limit.
std::string Truncated(const std::string& s, int32_t bufferSize) {
  if (bufferSize <= 0) return std::string();
  size_t max = static_cast<size_t>(bufferSize - 1);
  return s.size() > max ? s.substr(0, max) : s;
}

// Call this straight after the failing disk call, since a later one, even a close, may replace the
// last error code.
int32_t LastOsResult() {
  return sfs::platform::ShellResultFromOsError(sfs::platform::DiskLastErrorCode());
}

int32_t WriteWholeFile(const std::string& name, const std::string& bytes) {
  DiskHandle h = sfs::platform::DiskOpen(name, true, false,
                                         sfs::platform::DiskDisposition::CreateAlways, false);
  if (h == kInvalidDiskHandle) return LastOsResult();
  size_t done = 0;
  // DiskWrite may take fewer bytes than offered, so the loop goes on from where it stopped. Empty
  // content skips the loop and leaves an empty file.
  while (done < bytes.size()) {
    int32_t n =
        sfs::platform::DiskWrite(h, bytes.data() + done, static_cast<int32_t>(bytes.size() - done));
    // Zero bytes written also ends the attempt, because the loop would otherwise make no progress.
    if (n <= 0) {
      const int32_t result = LastOsResult();
      sfs::platform::DiskClose(h);
      return result;
    }
    done += static_cast<size_t>(n);
  }
  sfs::platform::DiskClose(h);
  return 0;
}

int32_t ReadWholeFile(const std::string& name, std::string& bytes) {
  DiskHandle h = sfs::platform::DiskOpen(name, false, false,
                                         sfs::platform::DiskDisposition::OpenExisting, false);
  if (h == kInvalidDiskHandle) return LastOsResult();
  // Cleared only once the file is open, so a failed open leaves the caller's string as it was.
  bytes.clear();
  char buf[8192];
  for (;;) {
    int32_t n = sfs::platform::DiskRead(h, buf, sizeof buf);
    if (n < 0) {
      const int32_t result = LastOsResult();
      sfs::platform::DiskClose(h);
      return result;
    }
    // Zero marks the end of the file, whereas a negative count is an error.
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  sfs::platform::DiskClose(h);
  return 0;
}

// Returns 0 so that a setter can store its text and report success in one expression.
int32_t Set(std::string& field, const std::string& value) {
  field = value;
  return 0;
}

int32_t Get(const std::string& field, std::string& out, int32_t bufferSize) {
  out = Truncated(field, bufferSize);
  return 0;
}

}  // namespace

int32_t TShellLinkFile::SetDescription(const std::string& t) { return Set(FData.Description, t); }
int32_t TShellLinkFile::GetDescription(std::string& t, int32_t n) {
  return Get(FData.Description, t, n);
}
int32_t TShellLinkFile::SetArguments(const std::string& t) { return Set(FData.Arguments, t); }
int32_t TShellLinkFile::GetArguments(std::string& t, int32_t n) {
  return Get(FData.Arguments, t, n);
}
int32_t TShellLinkFile::SetWorkingDirectory(const std::string& t) {
  return Set(FData.WorkingDirectory, t);
}
int32_t TShellLinkFile::GetWorkingDirectory(std::string& t, int32_t n) {
  return Get(FData.WorkingDirectory, t, n);
}
int32_t TShellLinkFile::SetIconLocation(const std::string& path, int32_t index) {
  FData.IconLocation = path;
  FData.IconIndex = index;
  return 0;
}
int32_t TShellLinkFile::GetIconLocation(std::string& path, int32_t n, int32_t& index) {
  index = FData.IconIndex;
  return Get(FData.IconLocation, path, n);
}
int32_t TShellLinkFile::SetPath(const std::string& p) { return Set(FData.Path, p); }
// The flags parameter is ignored: just one form of the path is stored, so each path flag gets the
// same answer.
int32_t TShellLinkFile::GetPath(std::string& p, int32_t n, int32_t) {
  return Get(FData.Path, p, n);
}
int32_t TShellLinkFile::SetShowCmd(int32_t s) {
  FData.ShowCmd = s;
  return 0;
}
int32_t TShellLinkFile::GetShowCmd(int32_t& s) {
  s = FData.ShowCmd;
  return 0;
}
int32_t TShellLinkFile::SetHotkey(uint16_t h) {
  FData.HotKey = h;
  return 0;
}
int32_t TShellLinkFile::GetHotkey(uint16_t& h) {
  h = FData.HotKey;
  return 0;
}

// The second parameter has no effect, as this object does not keep the name of the file it was
// saved to.
int32_t TShellLinkFile::Save(const std::string& fileName, bool) {
  if (fileName.empty()) return sfs::platform::kShellResultInvalidArg;
  return WriteWholeFile(fileName, BuildShellLinkFile(FData));
}

int32_t TShellLinkFile::Load(const std::string& fileName) {
  std::string bytes;
  if (int32_t result = ReadWholeFile(fileName, bytes); result != 0) return result;
  // Parsed into a local first, because ParseShellLinkFile resets its target and may fail half way;
  // a bad file thus leaves FData unchanged.
  ShellLinkData d;
  if (!ParseShellLinkFile(bytes, d)) return sfs::platform::kShellResultFail;
  FData = d;
  return 0;
}

}  // namespace tavor
