#include "platform/DiskFile.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/win32/WideName.h"

namespace sfs::platform {

namespace {
thread_local DWORD lastError = 0;
inline HANDLE ToHandle(DiskHandle h) { return reinterpret_cast<HANDLE>(h); }

// The test hook's view of a change; false (with a write fault left as the error) when it
// refuses it.
bool Allowed(DiskChangeKind kind, DiskHandle h, const std::string* path, int64_t offset = 0,
             const std::string* target = nullptr) {
  if (DiskChangeAllowed(kind, h, path, offset, target)) return true;
  lastError = ERROR_WRITE_FAULT;
  return false;
}

// Bytes of a write of count at offset that the test hook lets through (count without a hook).
int64_t WriteAllowance(DiskHandle h, int64_t offset, int64_t count) {
  DiskChange c;
  c.Kind = DiskChangeKind::Write;
  c.Handle = h;
  c.Offset = offset;
  c.Count = count;
  const int64_t n = NotifyDiskChange(c);
  if (n < count) lastError = ERROR_WRITE_FAULT;
  if (n < 0) return -1;
  return n < count ? n : count;
}
}  // namespace

DiskHandle DiskOpen(const std::string& path, bool write, bool exclusive,
                    DiskDisposition disposition, bool randomAccess) {
  DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
  DWORD share = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
  DWORD disp = OPEN_EXISTING;
  switch (disposition) {
    case DiskDisposition::OpenExisting:
      disp = OPEN_EXISTING;
      break;
    case DiskDisposition::CreateAlways:
      disp = CREATE_ALWAYS;
      break;
    case DiskDisposition::OpenAlways:
      disp = OPEN_ALWAYS;
      break;
    case DiskDisposition::CreateNew:
      disp = CREATE_NEW;
      break;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (randomAccess ? FILE_FLAG_RANDOM_ACCESS : 0);
  if (disp != OPEN_EXISTING && !Allowed(DiskChangeKind::Create, kInvalidDiskHandle, &path))
    return kInvalidDiskHandle;
  HANDLE h = CreateFileW(WidePath(path).c_str(), access, share, nullptr, disp, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastError = GetLastError();
    return kInvalidDiskHandle;
  }
  if (write) Allowed(DiskChangeKind::Opened, reinterpret_cast<DiskHandle>(h), &path);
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

// ReadFile is one read already.
int32_t DiskReadSome(DiskHandle h, void* buffer, int32_t count) {
  return DiskRead(h, buffer, count);
}

int32_t DiskWrite(DiskHandle h, const void* buffer, int32_t count) {
  // Only the test hook needs the offset; finding it out costs a call per write.
  if (DiskChangeHookSet()) {
    LARGE_INTEGER zero, here;
    zero.QuadPart = 0;
    here.QuadPart = 0;
    SetFilePointerEx(ToHandle(h), zero, &here, FILE_CURRENT);
    const int64_t allowed = WriteAllowance(h, here.QuadPart, count);
    if (allowed < 0) return -1;
    count = static_cast<int32_t>(allowed);
  }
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
  LARGE_INTEGER zero, here;
  zero.QuadPart = 0;
  here.QuadPart = 0;
  SetFilePointerEx(ToHandle(h), zero, &here, FILE_CURRENT);
  if (!Allowed(DiskChangeKind::SetSize, h, nullptr, here.QuadPart)) return false;
  if (!SetEndOfFile(ToHandle(h))) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

bool DiskFlush(DiskHandle h) {
  if (!Allowed(DiskChangeKind::Flush, h, nullptr)) return false;
  if (!FlushFileBuffers(ToHandle(h))) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

// FlushFileBuffers is the only way to have the cache written, and it waits; the cache manager's
// lazy writer starts early enough on its own.
bool DiskStartWriteBack(DiskHandle, bool) { return true; }

namespace {

OVERLAPPED At(int64_t offset) {
  OVERLAPPED o = {};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return o;
}

// Positioned transfers straight through the native calls. ReadFile and WriteFile with an
// OVERLAPPED also name it as a completion value, and Wine then asks its server whether a
// completion port wants it: one round trip per transfer, a large part of reading a container
// in many small pieces. Without event, routine or completion value nothing but the transfer
// itself happens, on Windows as under Wine.
using TNtTransfer = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                     PVOID, ULONG, PLARGE_INTEGER, PULONG);
using TStatusToError = ULONG(NTAPI*)(NTSTATUS);
constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011L);

struct TNativeCalls {
  TNtTransfer Read = nullptr;
  TNtTransfer Write = nullptr;
  TStatusToError ToError = nullptr;
  TNativeCalls() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    auto find = [ntdll](const char* name) {
      return reinterpret_cast<void*>(GetProcAddress(ntdll, name));
    };
    Read = reinterpret_cast<TNtTransfer>(find("NtReadFile"));
    Write = reinterpret_cast<TNtTransfer>(find("NtWriteFile"));
    ToError = reinterpret_cast<TStatusToError>(find("RtlNtStatusToDosError"));
    if (!Read || !Write || !ToError) Read = Write = nullptr;
  }
};

const TNativeCalls& Native() {
  static const TNativeCalls calls;
  return calls;
}

// One positioned transfer of at most count bytes: true with the bytes moved in n, false with
// the system's error code in error (ERROR_HANDLE_EOF for a read at or beyond the end).
bool TransferAt(DiskHandle h, int64_t offset, void* buffer, int32_t count, bool write, DWORD& n,
                DWORD& error) {
  n = 0;
  const TNativeCalls& native = Native();
  if (native.Read) {
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status =
        (write ? native.Write : native.Read)(ToHandle(h), nullptr, nullptr, nullptr, &io, buffer,
                                             static_cast<ULONG>(count), &at, nullptr);
    // Only a handle opened for overlapped transfers answers before the end; ours never are.
    if (status == static_cast<NTSTATUS>(0x00000103L)) {
      WaitForSingleObject(ToHandle(h), INFINITE);
      status = io.Status;
    }
    if (status >= 0) {
      n = static_cast<DWORD>(io.Information);
      return true;
    }
    error = status == kStatusEndOfFile ? ERROR_HANDLE_EOF : native.ToError(status);
    return false;
  }
  OVERLAPPED o = At(offset);
  const BOOL ok = write ? WriteFile(ToHandle(h), buffer, static_cast<DWORD>(count), &n, &o)
                        : ReadFile(ToHandle(h), buffer, static_cast<DWORD>(count), &n, &o);
  if (ok) return true;
  error = GetLastError();
  return false;
}

}  // namespace

int32_t DiskReadAt(DiskHandle h, int64_t offset, void* buffer, int32_t count) {
  char* p = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    DWORD n = 0, e = 0;
    if (!TransferAt(h, offset + done, p + done, count - done, false, n, e)) {
      // A synchronous handle reports a read at or beyond the end as this error.
      if (e == ERROR_HANDLE_EOF) break;
      lastError = e;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t DiskWriteAt(DiskHandle h, int64_t offset, const void* buffer, int32_t count) {
  const int64_t allowed = WriteAllowance(h, offset, count);
  if (allowed < 0) return -1;
  count = static_cast<int32_t>(allowed);
  char* p = const_cast<char*>(static_cast<const char*>(buffer));
  int32_t done = 0;
  while (done < count) {
    DWORD n = 0, e = 0;
    if (!TransferAt(h, offset + done, p + done, count - done, true, n, e)) {
      lastError = e;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

// Windows has no vectored transfer for buffered handles: the pieces go through one contiguous
// buffer, so that the file still sees a single transfer.
int32_t DiskReadVAt(DiskHandle h, int64_t offset, const DiskIoPiece* pieces, int32_t pieceCount) {
  int64_t total = 0;
  for (int32_t i = 0; i < pieceCount; ++i) total += pieces[i].Count > 0 ? pieces[i].Count : 0;
  thread_local std::vector<char> staging;
  if (staging.size() < static_cast<size_t>(total)) staging.resize(static_cast<size_t>(total));
  const int32_t got = DiskReadAt(h, offset, staging.data(), static_cast<int32_t>(total));
  if (got <= 0) return got;
  int32_t at = 0;
  for (int32_t i = 0; i < pieceCount && at < got; ++i) {
    if (pieces[i].Count <= 0) continue;
    const int32_t n = pieces[i].Count < got - at ? pieces[i].Count : got - at;
    std::memcpy(pieces[i].Data, staging.data() + at, static_cast<size_t>(n));
    at += n;
  }
  return got;
}

int32_t DiskWriteVAt(DiskHandle h, int64_t offset, const DiskIoPiece* pieces, int32_t pieceCount) {
  int64_t total = 0;
  for (int32_t i = 0; i < pieceCount; ++i) total += pieces[i].Count > 0 ? pieces[i].Count : 0;
  thread_local std::vector<char> staging;
  if (staging.size() < static_cast<size_t>(total)) staging.resize(static_cast<size_t>(total));
  int32_t at = 0;
  for (int32_t i = 0; i < pieceCount; ++i) {
    if (pieces[i].Count <= 0) continue;
    std::memcpy(staging.data() + at, pieces[i].Data, static_cast<size_t>(pieces[i].Count));
    at += pieces[i].Count;
  }
  return DiskWriteAt(h, offset, staging.data(), at);
}

bool DiskSetSize(DiskHandle h, int64_t size) {
  if (!Allowed(DiskChangeKind::SetSize, h, nullptr, size)) return false;
  LARGE_INTEGER li;
  li.QuadPart = size;
  if (!SetFilePointerEx(ToHandle(h), li, nullptr, FILE_BEGIN) || !SetEndOfFile(ToHandle(h))) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

int64_t DiskGetSize(DiskHandle h) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(ToHandle(h), &li)) {
    lastError = GetLastError();
    return -1;
  }
  return li.QuadPart;
}

bool DiskFileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(WidePath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DiskDeleteFile(const std::string& path) {
  if (!Allowed(DiskChangeKind::Delete, kInvalidDiskHandle, &path)) return false;
  if (!DeleteFileW(WidePath(path).c_str())) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

bool ReplaceDiskFile(const std::string& from, const std::string& to) {
  if (!Allowed(DiskChangeKind::Rename, kInvalidDiskHandle, &from, 0, &to)) return false;
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    lastError = GetLastError();
    return false;
  }
  return true;
}

// A rename is made durable by MOVEFILE_WRITE_THROUGH above, and the entry of a created file
// goes to disk with the file system's log when the file itself is flushed. Flushing the folder
// as well covers deletions: NTFS takes FlushFileBuffers on a folder opened for backup semantics
// (it writes the folder's index and commits its log). Where the file system or the account
// does not allow that, nothing more can be asked of it, and that is no failure.
bool DiskSyncFolder(const std::string& path) {
  const std::wstring wide = WidePath(path.empty() ? std::string(".") : path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  FlushFileBuffers(h);
  CloseHandle(h);
  return true;
}

bool DiskLastErrorInUse() {
  return lastError == ERROR_SHARING_VIOLATION || lastError == ERROR_LOCK_VIOLATION;
}

void DiskSleep(uint32_t milliseconds) { Sleep(milliseconds); }

int32_t DiskLastErrorCode() { return static_cast<int32_t>(lastError); }

bool DiskErrorIsFull(int32_t code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

TDiskErrorKind DiskErrorKindOf(int32_t code) {
  if (DiskErrorIsFull(code)) return TDiskErrorKind::Full;
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return TDiskErrorKind::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return TDiskErrorKind::InUse;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return TDiskErrorKind::BadName;
    case ERROR_FILENAME_EXCED_RANGE:
      return TDiskErrorKind::TooLong;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TDiskErrorKind::NotFound;
    default:
      return TDiskErrorKind::Other;
  }
}

std::string DiskLastErrorText() { return DiskErrorText(static_cast<int32_t>(lastError)); }

std::string DiskErrorText(int32_t code) { return SystemMessageText(static_cast<DWORD>(code)); }

}  // namespace sfs::platform
