#include "platform/VolumeInfo.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sfs::platform {

namespace {

// The nearest folder of Path that exists, made absolute and free of links; "" when none does.
std::string ExistingAncestor(const std::string& path) {
  std::string p = path.empty() ? std::string(".") : path;
  if (p[0] != '/') p.insert(0, "./");
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(p.c_str(), resolved) != nullptr) {
      std::string r(resolved);
      struct stat st;
      if (::stat(resolved, &st) == 0 && !S_ISDIR(st.st_mode)) {
        size_t slash = r.find_last_of('/');
        r.resize(slash == 0 ? 1 : slash);
      }
      return r;
    }
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos || p == "/") return std::string();
    p.resize(slash == 0 ? 1 : slash);
  }
}

// /proc/mounts writes blanks and a few other bytes as octal escapes.
std::string Unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
      r += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      r += s[i];
    }
  }
  return r;
}

// The kernel's type name of the file system mounted at Root, from the last mount there.
std::string MountedType(const std::string& root) {
  std::ifstream f("/proc/mounts");
  std::string line, type;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::string dev, dir, t;
    if (ss >> dev >> dir >> t && Unescape(dir) == root) type = t;
  }
  return type;
}

// FAT variants are told apart by their cluster count, the way the format itself does.
std::string FatName(const std::string& root) {
  struct statfs sf;
  if (::statfs(root.c_str(), &sf) != 0) return "FAT";
  uint64_t clusters = static_cast<uint64_t>(sf.f_blocks);
  if (clusters < 4085) return "FAT";
  if (clusters < 65525) return "FAT16";
  return "FAT32";
}

}  // namespace

OSVersionInfo GetOSVersion() { return OSVersionInfo{}; }

std::string DriveRoot(const std::string& Path) {
  std::string p = ExistingAncestor(Path);
  if (p.empty()) return "/";
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return p;
  // Walk up while the parent lies on the same device: the last such folder is the mount point.
  while (p != "/") {
    size_t slash = p.find_last_of('/');
    std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    struct stat pst;
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    p = parent;
  }
  return p;
}

bool GetFileSystemName(const std::string& Root, std::string& Name) {
  struct statfs sf;
  if (::statfs(Root.c_str(), &sf) != 0) return false;
  std::string type = MountedType(Root);
  // Magic numbers of the kernel's file systems, for when /proc/mounts is not there.
  constexpr long kMsdos = 0x4d44, kNtfs = 0x5346544e, kIso = 0x9660, kUdf = 0x15013346;
  if (type.empty()) {
    long magic = static_cast<long>(sf.f_type);
    if (magic == kMsdos)
      type = "vfat";
    else if (magic == kNtfs)
      type = "ntfs";
    else if (magic == kIso)
      type = "iso9660";
    else if (magic == kUdf)
      type = "udf";
    else
      type = "unknown";
  }
  if (type == "vfat" || type == "msdos" || type == "fat")
    Name = FatName(Root);
  else if (type == "ntfs" || type == "ntfs3")
    Name = "NTFS";
  else if (type == "iso9660")
    Name = "CDFS";
  else if (type == "udf")
    Name = "FS_UDF";
  else
    Name = type;
  return true;
}

int64_t GetFreeBytesAvailable(const std::string& Root) {
  struct statvfs sv;
  if (::statvfs(Root.c_str(), &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
}

}  // namespace sfs::platform
