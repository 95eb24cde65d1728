#pragma once
// Disk files of the operating system, reached through handles.
//
// The Win32 build uses CreateFileW and friends with the name converted from code page 1252
// (paths beyond the classic length limit get the "\\?\" prefix); the POSIX build uses
// open/read/write/lseek with an advisory lock standing in for exclusive sharing. All positions are
// 64-bit.

#include <cstdint>
#include <string>

namespace sfs::platform {

using DiskHandle = intptr_t;
inline constexpr DiskHandle kInvalidDiskHandle = -1;

enum class DiskDisposition {
  OpenExisting,  // fail when the file is missing
  CreateAlways,  // create or truncate
  OpenAlways,    // open, creating when missing
  CreateNew,     // fail when the file exists
};

// Opens a disk file. write: read-write access (else read-only); exclusive: no other opener may
// share it (fails when another holds it); randomAccess: a hint for the cache manager.
// Answers kInvalidDiskHandle on failure; DiskLastErrorText tells why.
DiskHandle DiskOpen(const std::string& path, bool write, bool exclusive,
                    DiskDisposition disposition, bool randomAccess);
void DiskClose(DiskHandle h);
// Answers the bytes moved, or -1 on failure.
int32_t DiskRead(DiskHandle h, void* buffer, int32_t count);
// One read of the system (taken again only when a signal cut it short): a file answers fewer
// bytes than asked only at its end, where a further read would answer 0; a pipe may answer
// fewer at any time. Answers the bytes read, 0 at the end, or -1 on failure.
int32_t DiskReadSome(DiskHandle h, void* buffer, int32_t count);
int32_t DiskWrite(DiskHandle h, const void* buffer, int32_t count);
// origin: 0 begin, 1 current, 2 end. Answers the new position, or -1 on failure.
int64_t DiskSeek(DiskHandle h, int64_t offset, int origin);
// Sets the end of the file at the current position (truncates or extends).
bool DiskSetEnd(DiskHandle h);
bool DiskFlush(DiskHandle h);
// Asks the system to start writing the file's changed bytes to the disk now, without waiting
// for them: a later DiskFlush then has less left to wait for. A hint only; where the system
// has no such call it does nothing. With Settle the bytes written so far are also put on the disk
// (and the call waits for that) where the system can do it without the metadata: a flush along
// the way, so that the last one waits less. False only when such a flush failed.
bool DiskStartWriteBack(DiskHandle h, bool Settle);

// Positioned transfers: Count bytes at Offset, whatever the handle's own position. POSIX leaves
// that position alone; Win32 leaves it behind the bytes moved, so callers that use these must
// not rely on it. They answer the bytes moved (fewer at the end of the file when reading), or
// -1 when the first system call fails.
int32_t DiskReadAt(DiskHandle h, int64_t offset, void* buffer, int32_t count);
int32_t DiskWriteAt(DiskHandle h, int64_t offset, const void* buffer, int32_t count);

// One piece of a vectored transfer.
struct DiskIoPiece {
  void* Data;
  int32_t Count;
};
// Positioned transfers of several pieces that lie one after the other in the file, starting at
// Offset: the pieces are filled (or written) in order as if they were one buffer. Answers as
// DiskReadAt / DiskWriteAt for the total; the total must fit in 32 bits.
int32_t DiskReadVAt(DiskHandle h, int64_t offset, const DiskIoPiece* pieces, int32_t pieceCount);
int32_t DiskWriteVAt(DiskHandle h, int64_t offset, const DiskIoPiece* pieces, int32_t pieceCount);

// Sets the size of the file (truncates or extends), whatever the position.
bool DiskSetSize(DiskHandle h, int64_t size);
// The size of the file, or -1 on failure.
int64_t DiskGetSize(DiskHandle h);

bool DiskFileExists(const std::string& path);
bool DiskDeleteFile(const std::string& path);
// Moves the file from onto to in one step, replacing to: a reader sees the old or the new file,
// never a mix (rename / MoveFileEx with MOVEFILE_REPLACE_EXISTING).
bool ReplaceDiskFile(const std::string& from, const std::string& to);
// Makes the entries of a folder (files created, renamed or deleted in it) durable; a no-op
// where the system offers no such call.
bool DiskSyncFolder(const std::string& path);
// True when the last failure of a call in this header was a file held by another opener
// (a lock or sharing conflict).
bool DiskLastErrorInUse();
// Sleeps for at least the given milliseconds.
void DiskSleep(uint32_t milliseconds);
// The system's code and text for the last failure of a call in this header, on this thread.
int32_t DiskLastErrorCode();
std::string DiskLastErrorText();
// Whether a system error code says the disk (or the process's file-size limit) is full.
bool DiskErrorIsFull(int32_t code);
// What a system error code of a refused file call means, as far as plain reports tell it apart.
enum class TDiskErrorKind { Other, Full, AccessDenied, InUse, BadName, TooLong, NotFound };
TDiskErrorKind DiskErrorKindOf(int32_t code);
// The system's text for an error code of DiskLastErrorCode.
std::string DiskErrorText(int32_t code);

// Test seam: one hook that sees every call of this header that would change a disk file,
// before it happens. Write: Count bytes at Offset (the handle's position for DiskWrite); the
// answer is how many of them may reach the file (Count: all; fewer: a torn write, the call then
// answers the short count; -1: refused). Create: an open that may create or truncate Path.
// Opened: a file opened for writing (Handle and Path), told after the fact. SetSize: Handle
// gets size Offset. Flush (Handle), Delete (Path), Rename (Path to Target). Any kind but
// Write and Opened goes on for an answer >= 0 and fails for -1 (the call then answers failure
// and the error text says "Input/output error"). No hook is set unless a test sets one.
enum class DiskChangeKind { Create, Opened, Write, SetSize, Flush, Delete, Rename };
struct DiskChange {
  DiskChangeKind Kind;
  DiskHandle Handle = kInvalidDiskHandle;
  const std::string* Path = nullptr;
  const std::string* Target = nullptr;
  int64_t Offset = 0;
  int64_t Count = 0;
};
using DiskChangeHook = int64_t (*)(void* Context, const DiskChange& Change);
void SetDiskChangeHook(DiskChangeHook Hook, void* Context);
// Calls the hook when one is set; answers Change.Count (or 0) when none is.
int64_t NotifyDiskChange(const DiskChange& Change);
// True while a hook is set: a write need not find out its offset for the hook otherwise.
bool DiskChangeHookSet();
// Asks the hook about one change of a kind other than Write; true when it may go on.
bool DiskChangeAllowed(DiskChangeKind Kind, DiskHandle Handle, const std::string* Path,
                       int64_t Offset = 0, const std::string* Target = nullptr);

}  // namespace sfs::platform
