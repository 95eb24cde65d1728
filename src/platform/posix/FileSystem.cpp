/*
 * Creates, lists and describes folders and files, and sets their times, permissions and symbolic
 * links, on top of the POSIX calls. Callers see FILETIME values and Windows-style attribute words;
 * a few helpers translate these to and from timespec and permission bits, so the path-based and
 * handle-based setters follow the same rules. DescribeEntry and ListFolder share one routine that
 * looks at an entry and, for a link, at its target. Failure shows only in the return value.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/Path.h"

namespace sfs::platform {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

uint64_t ToFileTime(const struct timespec& ts) {
  // Times before 1970 all become 0. Otherwise seconds count 10,000,000 units each and nanoseconds
  // are cut to whole hundreds: 1 s and 550 ns give the epoch constant plus 10,000,005.
  if (ts.tv_sec < 0) return 0;
  return kUnixEpochAsFileTime + static_cast<uint64_t>(ts.tv_sec) * 10000000ULL +
         static_cast<uint64_t>(ts.tv_nsec) / 100;
}

struct timespec ToTimespec(uint64_t fileTime) {
  struct timespec ts;
  // Anything earlier than 1970 is clamped to the Unix epoch, since the unsigned subtraction below
  // would wrap.
  if (fileTime < kUnixEpochAsFileTime) {
    ts.tv_sec = 0;
    ts.tv_nsec = 0;
  } else {
    const uint64_t t = fileTime - kUnixEpochAsFileTime;
    ts.tv_sec = static_cast<time_t>(t / 10000000ULL);
    ts.tv_nsec = static_cast<long>((t % 10000000ULL) * 100);
  }
  return ts;
}

// The permission bits an attribute word leaves: read-only takes every write permission away,
// anything else gives the owner's back.
mode_t ModeFor(mode_t mode, uint32_t attr) {
  // Drops the file-type bits, which chmod does not take. Setting read-only and clearing it again
  // is not a full round trip: 0664 becomes 0444 and then 0644, without the group's write
  // permission.
  mode &= 07777;
  if (attr & kFileAttrReadOnly) return mode & static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  return mode | S_IWUSR;
}

uint32_t AttributesOf(const struct stat& st) {
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode))
    attr |= kFileAttrDirectory;
  else
    attr |= kFileAttrArchive;
  // Only the owner's write bit decides, which is the bit ModeFor gives back when read-only is
  // cleared.
  if ((st.st_mode & S_IWUSR) == 0) attr |= kFileAttrReadOnly;
  return attr;
}

}  // namespace

bool CreateFolder(const std::string& path) {
  if (path.empty()) return false;
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool ForceFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  while (p.size() > 1 && IsPathDelim(p.back())) p.pop_back();
  if (FolderExists(p)) return true;
  const std::string parent = ExtractFileDir(p);
  // Missing parents are made first, from the outermost inwards. The comparison with p ends the
  // recursion when a path is its own parent. Results of the inner calls and of mkdir are ignored,
  // because the final FolderExists decides; a folder made by another process in the meantime
  // therefore counts as success.
  if (!parent.empty() && parent != p && !FolderExists(parent)) ForceFolders(parent);
  ::mkdir(p.c_str(), 0777);
  return FolderExists(p);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

uint32_t GetDiskFileAttributes(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return kInvalidFileAttributes;
  return AttributesOf(st);
}

bool SetDiskFileAttributes(const std::string& path, uint32_t attr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const mode_t mode = ModeFor(st.st_mode, attr);
  // Without a change chmod is skipped, so the call also succeeds for a caller who may not change
  // the file's mode.
  if (mode == (st.st_mode & 07777)) return true;
  return ::chmod(path.c_str(), mode) == 0;
}

bool SetFileLastWriteTime(const std::string& path, uint64_t fileTime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the second element, the modification time, is
  // set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(fileTime);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool SetOpenFileTimeAndAttributes(DiskHandle h, uint64_t fileTime, uint32_t attr, bool) {
  const int fd = static_cast<int>(h);
  // A time of 0 means that the file's time is to be left alone; the attributes are applied either
  // way.
  if (fileTime != 0) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = ToTimespec(fileTime);
    if (::futimens(fd, times) != 0) return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  const mode_t mode = ModeFor(st.st_mode, attr);
  return mode == (st.st_mode & 07777) || ::fchmod(fd, mode) == 0;
}

std::string GetCurrentFolder() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    // Only ERANGE, a buffer too small for the path, is worth another try with double the size.
    // Other errors, such as a current folder that was deleted, give an empty string.
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool SetCurrentFolder(const std::string& path) {
  return !path.empty() && ::chdir(path.c_str()) == 0;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return JoinPath(GetCurrentFolder(), path);
}

namespace {

// Fills entry from lstat (its kind) and stat (what a link points to) of name, taken relative
// to the folder open as dirFd (AT_FDCWD: the current folder).
bool Describe(int dirFd, const char* name, TFolderEntry& entry) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry.Mode = static_cast<uint32_t>(st.st_mode);
  entry.LinkWriteTime = ToFileTime(st.st_mtim);
  if (S_ISLNK(st.st_mode)) {
    entry.Kind = TDiskEntryKind::Symlink;
    struct stat target;
    if (::fstatat(dirFd, name, &target, 0) == 0) {
      // From here on st describes the target, so size, times, attributes and IsFolder are the
      // target's, while Mode and LinkWriteTime above keep the link's own values. If the target is
      // missing, st stays the link's: LastWriteTime and Attributes come from the link and Size is
      // 0.
      st = target;
    } else {
      entry.TargetMissing = true;
    }
  } else if (S_ISDIR(st.st_mode)) {
    entry.Kind = TDiskEntryKind::Folder;
  } else if (!S_ISREG(st.st_mode)) {
    entry.Kind = TDiskEntryKind::Special;
  }
  if (!entry.TargetMissing) {
    entry.TargetMode = static_cast<uint32_t>(st.st_mode);
    entry.Device = static_cast<uint64_t>(st.st_dev);
    entry.Inode = static_cast<uint64_t>(st.st_ino);
  }
  entry.IsFolder = !entry.TargetMissing && S_ISDIR(st.st_mode);
  entry.Size = entry.IsFolder || entry.TargetMissing ? 0 : static_cast<int64_t>(st.st_size);
  entry.LastWriteTime = ToFileTime(st.st_mtim);
  entry.Attributes = AttributesOf(st);
  return true;
}

}  // namespace

bool ReadSymbolicLink(const std::string& path, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlink cuts a long target silently and adds no terminator. A result that fills the buffer
    // may be cut, so 256 bytes read into 256 lead to another try with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

bool MakeSymbolicLink(const std::string& target, const std::string& path) {
  return ::symlink(target.c_str(), path.c_str()) == 0;
}

bool SetLinkLastWriteTime(const std::string& path, uint64_t fileTime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(fileTime);
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileMode(const std::string& path, uint32_t mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool DescribeEntry(const std::string& path, TFolderEntry& entry) {
  entry = TFolderEntry();
  entry.Name = ExtractFileName(path);
  return Describe(AT_FDCWD, path.c_str(), entry);
}

bool ListFolder(const std::string& path, std::vector<TFolderEntry>& entries) {
  entries.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  // Each entry is looked at from its open folder: the path to the folder is not walked again.
  const int dirFd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    TFolderEntry entry;
    entry.Name = name;
    // An entry that vanishes after readdir returned it stays in the list, with its name and
    // default fields.
    Describe(dirFd, e->d_name, entry);
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  // readdir gives no particular order; sorting by name makes the listing repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return a.Name < b.Name; });
  return true;
}

}  // namespace sfs::platform
