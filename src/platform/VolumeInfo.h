#pragma once
// What the system tells about itself and its drives: the Windows version, the file-system name
// of the drive holding a path, and the free space on it. Used to choose a volume's part size.

#include <cstdint>
#include <string>

namespace sfs::platform {

struct OSVersionInfo {
  bool Known = false;  // false where there is no Windows version to ask (POSIX)
  bool IsNT = false;   // the NT family
  uint32_t Major = 0;
  uint32_t Minor = 0;
};
OSVersionInfo GetOSVersion();

// The root of the drive holding Path, as the volume queries take it: the drive part of the name
// followed by a separator ("C:\", "\\server\share\"); on POSIX the mount point holding Path.
std::string DriveRoot(const std::string& Path);

// The file-system name of the drive with the given root ("NTFS", "FAT32", "FAT16", "FAT", "CDFS",
// "FS_UDF", or another name). POSIX reports those names for the same file systems and the kernel's
// type name otherwise. False when the query fails.
bool GetFileSystemName(const std::string& Root, std::string& Name);

// The bytes available to the caller on the drive with the given root; -1 when the query fails.
int64_t GetFreeBytesAvailable(const std::string& Root);

}  // namespace sfs::platform
