#include "platform/DiskFile.h"

#include <windows.h>

namespace sfs::platform {

namespace {
thread_local DWORD lastError = 0;
inline HANDLE ToHandle(DiskHandle h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

DiskHandle DiskOpen(const std::string& path, bool write, bool exclusive, DiskDisposition disposition,
                    bool randomAccess) {
  DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
  DWORD share = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
  DWORD disp = OPEN_EXISTING;
  switch (disposition) {
    case DiskDisposition::OpenExisting: disp = OPEN_EXISTING; break;
    case DiskDisposition::CreateAlways: disp = CREATE_ALWAYS; break;
    case DiskDisposition::OpenAlways: disp = OPEN_ALWAYS; break;
    case DiskDisposition::CreateNew: disp = CREATE_NEW; break;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (randomAccess ? FILE_FLAG_RANDOM_ACCESS : 0);
  HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disp, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastError = GetLastError();
    return kInvalidDiskHandle;
  }
  return reinterpret_cast<DiskHandle>(h);
}

void DiskClose(DiskHandle h) {
  if (h != kInvalidDiskHandle) CloseHandle(ToHandle(h));
}

int32_t DiskRead(DiskHandle h, void* buffer, int32_t count) {
  DWORD n = 0;
  if (!ReadFile(ToHandle(h), buffer, static_cast<DWORD>(count), &n, nullptr)) {
    lastError = GetLastError();
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t DiskWrite(DiskHandle h, const void* buffer, int32_t count) {
  DWORD n = 0;
  if (!WriteFile(ToHandle(h), buffer, static_cast<DWORD>(count), &n, nullptr)) {
    lastError = GetLastError();
    return -1;
  }
  return static_cast<int32_t>(n);
}

int64_t DiskSeek(DiskHandle h, int64_t offset, int origin) {
  LARGE_INTEGER li, out;
  li.QuadPart = offset;
  DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(ToHandle(h), li, &out, method)) {
    lastError = GetLastError();
    return -1;
  }
  return out.QuadPart;
}

bool DiskSetEnd(DiskHandle h) {
  if (!SetEndOfFile(ToHandle(h))) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

bool DiskFlush(DiskHandle h) {
  if (!FlushFileBuffers(ToHandle(h))) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

bool DiskFileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DiskDeleteFile(const std::string& path) {
  if (!DeleteFileA(path.c_str())) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

int32_t DiskLastErrorCode() { return static_cast<int32_t>(lastError); }

std::string DiskLastErrorText() {
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           lastError, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ')) --n;
  return std::string(buf, n);
}

}  // namespace sfs::platform
