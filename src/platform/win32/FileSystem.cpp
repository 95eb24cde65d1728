/*
 * Wraps the Win32 file and folder calls for callers that keep paths as narrow strings. Paths are
 * widened before a call, and names or paths that come back are narrowed to Windows-1252. Times
 * travel as 64-bit FILETIME values, which count 100-nanosecond steps since 1601. DescribeEntry and
 * ListFolder build entries from find data through the same helper, so a file looks the same
 * whether it was asked for alone or found in a listing.
 */
#include "platform/FileSystem.h"

#include <windows.h>

#include <algorithm>

#include "platform/Path.h"
#include "platform/win32/WideName.h"

namespace sfs::platform {

namespace {

uint64_t ToUInt64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Bits outside these five, such as compressed or reparse point, do not reach the entries built
// from find data.
uint32_t OwnAttributes(DWORD a) {
  return static_cast<uint32_t>(a) & (kFileAttrReadOnly | kFileAttrHidden | kFileAttrSystem |
                                     kFileAttrDirectory | kFileAttrArchive);
}

// The word SetFileAttributes takes for an attribute word: no folder or volume bit, and "normal"
// for none at all.
DWORD FileAttributesFor(uint32_t attr) {
  const DWORD a = attr & ~static_cast<DWORD>(kFileAttrDirectory | 0x08);
  // Zero has to become "normal" because the handle-based call reads a zero attribute word as
  // "leave unchanged", so old attributes would survive.
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

}  // namespace

// Creates the last level only; a folder that is already there gives false, unlike in ForceFolders.
bool CreateFolder(const std::string& path) {
  return !path.empty() && ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

bool ForceFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  while (p.size() > 1 && IsPathDelim(p.back())) p.pop_back();
  // "C:" alone means the current folder of that drive, so the root is tested with its backslash; a
  // root cannot be created.
  if (p.size() == 2 && p[1] == ':') return FolderExists(p + "\\");
  if (FolderExists(p)) return true;
  const std::string parent = ExtractFileDir(p);
  // The parent != p test ends the recursion where a path has no higher level.
  if (!parent.empty() && parent != p && !FolderExists(parent)) ForceFolders(parent);
  ::CreateDirectoryW(WidePath(p).c_str(), nullptr);
  return FolderExists(p);
}

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD a = ::GetFileAttributesW(WidePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows removes a folder only when it is empty.
bool RemoveFolder(const std::string& path) {
  return ::RemoveDirectoryW(WidePath(path).c_str()) != 0;
}

uint32_t GetDiskFileAttributes(const std::string& path) {
  if (path.empty()) return kInvalidFileAttributes;
  DWORD a = ::GetFileAttributesW(WidePath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return kInvalidFileAttributes;
  // The word is passed on unmasked, so it may hold bits that OwnAttributes would drop.
  return static_cast<uint32_t>(a);
}

bool SetDiskFileAttributes(const std::string& path, uint32_t attr) {
  return ::SetFileAttributesW(WidePath(path).c_str(), FileAttributesFor(attr)) != 0;
}

bool SetFileLastWriteTime(const std::string& path, uint64_t fileTime) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folder times can be set
  // too. Asking for attribute access alone, with full sharing, avoids conflicts with others who
  // have the file open.
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  // The two null pointers leave the creation and last access times as they are.
  BOOL ok = ::SetFileTime(h, nullptr, nullptr, &ft);
  ::CloseHandle(h);
  return ok != 0;
}

bool SetOpenFileTimeAndAttributes(DiskHandle h, uint64_t fileTime, uint32_t attr, bool newFile) {
  // Zero times and zero attributes are left alone; the attributes go with the time in the same
  // call. A file made with FILE_ATTRIBUTE_NORMAL has the archive bit alone.
  FILE_BASIC_INFO info = {};
  info.LastWriteTime.QuadPart = static_cast<LONGLONG>(fileTime);
  const DWORD wanted = FileAttributesFor(attr);
  info.FileAttributes = newFile && wanted == FILE_ATTRIBUTE_ARCHIVE ? 0 : wanted;
  // FileAttributesFor never gives zero, so this is reached only for a new file whose wanted word
  // is the archive bit alone.
  if (fileTime == 0 && info.FileAttributes == 0) return true;
  return ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(h), FileBasicInfo, &info,
                                      sizeof(info)) != 0;
}

std::string GetCurrentFolder() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::wstring buf(n, L'\0');
  DWORD got = ::GetCurrentDirectoryW(n, buf.data());
  // The first call counts the terminating zero, the second does not: C:\Temp gives n = 8 and got =
  // 7. A result of n or more means the folder changed to a longer one between the calls.
  if (got == 0 || got >= n) return std::string();
  buf.resize(got);
  return NarrowTo1252(buf);
}

bool SetCurrentFolder(const std::string& path) {
  return !path.empty() && ::SetCurrentDirectoryW(WidePath(path).c_str()) != 0;
}

// Resolves against the current folder by text alone, so the path need not exist. When Windows
// cannot resolve it, the input comes back unchanged.
std::string AbsolutePath(const std::string& path) {
  const std::wstring w = WideFrom1252(path);
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring buf(n, L'\0');
  DWORD got = ::GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
  if (got == 0 || got >= n) return path;
  buf.resize(got);
  return NarrowTo1252(buf);
}

namespace {

TFolderEntry EntryOf(const WIN32_FIND_DATAW& fd) {
  TFolderEntry e;
  e.Name = NarrowTo1252(fd.cFileName);
  e.IsFolder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.Kind = e.IsFolder ? TDiskEntryKind::Folder : TDiskEntryKind::File;
  // The size comes in two halves: high 1 and low 0 make 4294967296 bytes.
  e.Size =
      e.IsFolder
          ? 0
          : static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
  e.LastWriteTime = ToUInt64(fd.ftLastWriteTime);
  e.Attributes = OwnAttributes(fd.dwFileAttributes);
  return e;
}

}  // namespace

// Link and mode operations report failure in this build without touching the disk; only the
// IsSymbolicLink query looks at the path.
bool ReadSymbolicLink(const std::string&, std::string&) { return false; }

bool MakeSymbolicLink(const std::string&, const std::string&) { return false; }

bool SetLinkLastWriteTime(const std::string&, uint64_t) { return false; }

bool SetFileMode(const std::string&, uint32_t) { return false; }

// The test is for a reparse point of whatever kind, so junctions and mount points give true as
// well.
bool IsSymbolicLink(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(WidePath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool DescribeEntry(const std::string& path, TFolderEntry& entry) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(WidePath(path).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    // A drive or share root has no entry of its own to find.
    const uint32_t attr = GetDiskFileAttributes(path);
    if (attr == kInvalidFileAttributes) return false;
    // Resetting the entry clears what the caller had in it; the size and time keep the defaults of
    // TFolderEntry.
    entry = TFolderEntry();
    entry.Name = ExtractFileName(path);
    entry.IsFolder = (attr & kFileAttrDirectory) != 0;
    entry.Kind = entry.IsFolder ? TDiskEntryKind::Folder : TDiskEntryKind::File;
    entry.Attributes = attr;
    return true;
  }
  ::FindClose(h);
  entry = EntryOf(fd);
  return true;
}

bool ListFolder(const std::string& path, std::vector<TFolderEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(WidePath(JoinPath(path, "*")).c_str(), &fd);
  // A drive root has no "." entry, so when empty it yields ERROR_FILE_NOT_FOUND: a success with no
  // entries. A folder that does not exist gives another error and false.
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name = fd.cFileName;
    // Skipped because a caller that walks subfolders would otherwise go round in circles.
    if (name == L"." || name == L"..") continue;
    entries.push_back(EntryOf(fd));
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  // The order Windows delivers depends on the file system; sorting by byte value makes it
  // repeatable, with "Z" before "a".
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return a.Name < b.Name; });
  return true;
}

}  // namespace sfs::platform
