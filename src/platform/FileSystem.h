#pragma once
// Disk folders and file attributes of the operating system.
//
// The Win32 build uses CreateDirectoryW, GetFileAttributesW/SetFileAttributesW,
// SetFileTime, Get/SetCurrentDirectoryW and FindFirstFileW, with names converted from and to
// code page 1252 (long absolute paths through "\\?\"); the POSIX build uses mkdir, stat,
// chmod, utimensat, getcwd/chdir and opendir. Attribute words use the Windows bits (read-only
// 0x01, hidden 0x02, system 0x04, folder 0x10, archive 0x20). On POSIX only the read-only bit
// reaches the disk (as the owner's write permission); the others are not stored, and reading
// answers read-only, folder and archive (for plain files) only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DiskFile.h"

namespace sfs::platform {

inline constexpr uint32_t kFileAttrReadOnly = 0x01;
inline constexpr uint32_t kFileAttrHidden = 0x02;
inline constexpr uint32_t kFileAttrSystem = 0x04;
inline constexpr uint32_t kFileAttrDirectory = 0x10;
inline constexpr uint32_t kFileAttrArchive = 0x20;
// Answered by GetDiskFileAttributes for a path that names nothing.
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// Creates one folder; false when it cannot be created (also when it already exists).
bool CreateFolder(const std::string& path);
// Creates path with all missing parent folders; true when path is a folder afterwards.
bool ForceFolders(const std::string& path);
// True when path names an existing folder.
bool FolderExists(const std::string& path);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

// The attribute word of a file or folder, kInvalidFileAttributes when it names nothing.
uint32_t GetDiskFileAttributes(const std::string& path);
// Applies an attribute word to a file or folder (see the header comment for POSIX).
bool SetDiskFileAttributes(const std::string& path, uint32_t attr);
// Sets the last-write time of a file from a Windows FILETIME value (UTC).
bool SetFileLastWriteTime(const std::string& path, uint64_t fileTime);
// Both for a file open for writing, in one step and without opening it again: the last-write
// time (0 leaves it as it is), then the attribute word as SetDiskFileAttributes applies it. A
// read-only word does not stop the handle's own later writes; the time stays as set when the
// handle is closed. newFile: the handle made the file, so it has the attributes of a new file,
// and a word that asks for no others leaves them alone (one change fewer).
bool SetOpenFileTimeAndAttributes(DiskHandle h, uint64_t fileTime, uint32_t attr,
                                  bool newFile = false);

// The process's current folder ("" when it cannot be determined) and changing it.
std::string GetCurrentFolder();
bool SetCurrentFolder(const std::string& path);
// path made absolute against the current folder (unchanged when already absolute).
std::string AbsolutePath(const std::string& path);

// What a folder entry is in itself (a symbolic link is not followed for this).
enum class TDiskEntryKind : uint8_t {
  File,     // a regular file
  Folder,   // a folder
  Symlink,  // a symbolic link (POSIX); IsFolder, Size and times describe its target
  Special,  // a FIFO, socket or device: nothing to read as a file
};

// One entry of a disk folder listing.
struct TFolderEntry {
  std::string Name;
  bool IsFolder = false;
  int64_t Size = 0;
  uint64_t LastWriteTime = 0;  // FILETIME, UTC; of what a link points to
  uint64_t LinkWriteTime = 0;  // a symbolic link's own time (POSIX; else LastWriteTime)
  uint32_t Attributes = 0;
  TDiskEntryKind Kind = TDiskEntryKind::File;
  bool TargetMissing = false;  // a symbolic link whose target does not exist
  // POSIX: st_mode of the entry itself (type and permission bits; a link's own) and of what it
  // points to; the device and inode of what it points to. All 0 on Windows.
  uint32_t Mode = 0, TargetMode = 0;
  uint64_t Device = 0, Inode = 0;
};
// The entries of a folder without "." and "..", sorted by name (byte order). False when the
// folder cannot be read.
bool ListFolder(const std::string& path, std::vector<TFolderEntry>& entries);

// Describes the one entry path names, as ListFolder would (Name is the last path component).
// False when path names nothing (a dangling symbolic link is an entry with TargetMissing).
bool DescribeEntry(const std::string& path, TFolderEntry& entry);

// True when path itself is a symbolic link (or, on Windows, another reparse point), whatever it
// points to.
bool IsSymbolicLink(const std::string& path);

// The text a symbolic link holds. False when path is no link (always on Windows).
bool ReadSymbolicLink(const std::string& path, std::string& target);
// Sets a symbolic link's own modification time (the link, not its target); false on Windows.
bool SetLinkLastWriteTime(const std::string& path, uint64_t fileTime);
// Creates a symbolic link at path holding target. False where links cannot be made (Windows).
bool MakeSymbolicLink(const std::string& target, const std::string& path);
// Sets the POSIX permission bits (07777) of a file or folder; Windows has none and answers false.
bool SetFileMode(const std::string& path, uint32_t mode);

// True when name can be used as one plain file or folder name inside a folder of this
// platform: not empty, not "." or "..", no '/' or '\\' (container separators on every
// platform), no ':' (a drive colon), no control characters, and on Windows none of <>"|?*, no
// trailing dot or blank and no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension).
bool IsPlainFileName(const std::string& name);

}  // namespace sfs::platform
