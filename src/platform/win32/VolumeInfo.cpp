/*
 * Answers questions about the Windows system and its volumes: the version, the root of a path's
 * drive or share, and that root's file system name and free space. The two volume queries take a
 * root such as DriveRoot builds and convert it to UTF-16 for the Win32 call. Nothing is kept
 * between calls, and a failure shows in the return value.
 */
#include "platform/VolumeInfo.h"

#include <windows.h>

#include "platform/win32/WideName.h"

namespace sfs::platform {

OSVersionInfo GetOSVersion() {
  OSVERSIONINFOW vi{};
  // GetVersionExW fails unless the structure states its own size beforehand.
  vi.dwOSVersionInfoSize = sizeof vi;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  BOOL ok = GetVersionExW(&vi);
#pragma GCC diagnostic pop
  OSVersionInfo r;
  if (!ok) return r;
  r.Known = true;
  r.IsNT = vi.dwPlatformId == VER_PLATFORM_WIN32_NT;
  r.Major = vi.dwMajorVersion;
  r.Minor = vi.dwMinorVersion;
  return r;
}

std::string DriveRoot(const std::string& Path) {
  std::string drive;
  if (Path.size() >= 2 && Path[1] == ':') {
    drive = Path.substr(0, 2);
  } else if (Path.size() >= 2 && (Path[0] == '\\' || Path[0] == '/') &&
             (Path[1] == '\\' || Path[1] == '/')) {
    // \\server\share: the drive part runs to the separator after the share name.
    size_t i = 2;
    // For "\\srv\share\dir" the second separator is at index 11, so the drive part is
    // "\\srv\share"; with no second separator the whole path is taken.
    int seps = 0;
    while (i < Path.size()) {
      if (Path[i] == '\\' || Path[i] == '/') {
        if (++seps == 2) break;
      }
      ++i;
    }
    drive = Path.substr(0, i);
  }
  return drive + "\\";
}

bool GetFileSystemName(const std::string& Root, std::string& Name) {
  wchar_t fs[MAX_PATH + 1] = {};
  DWORD serial = 0, maxLen = 0, flags = 0;
  if (!GetVolumeInformationW(WideFrom1252(Root).c_str(), nullptr, 0, &serial, &maxLen, &flags, fs,
                             MAX_PATH + 1))
    return false;
  Name = NarrowTo1252(fs);
  return true;
}

int64_t GetFreeBytesAvailable(const std::string& Root) {
  ULARGE_INTEGER avail, total, free;
  if (!GetDiskFreeSpaceExW(WideFrom1252(Root).c_str(), &avail, &total, &free)) return -1;
  // This is what the calling user may still use, which under disk quotas can be less than the
  // volume's free space.
  return static_cast<int64_t>(avail.QuadPart);
}

}  // namespace sfs::platform
