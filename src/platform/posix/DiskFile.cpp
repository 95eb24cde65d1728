/*
 * Wraps POSIX file descriptors in handle-based calls that report failure by return value and leave
 * the error code in a per-thread variable for the DiskLast... functions. Calls that create, write,
 * resize, flush, delete or rename first ask a test hook, which can refuse the change or, for
 * writes, let only the leading bytes through. Reads and writes come in two kinds: those that use
 * and move the descriptor's position, and the "At" kind, which take an offset and leave the
 * position alone. Except in DiskReadSome, transfers repeat after interruptions and partial results
 * until the count is met, the file ends or an error stops them.
 */
#include "platform/DiskFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace sfs::platform {

namespace {
// Error code of the last failed call on this thread. Success does not reset it, so it is
// meaningful only right after a failure, before another disk call on the same thread can replace
// it.
thread_local int lastErrno = 0;

// The test hook's view of a change; false (with EIO left as the error) when it refuses it.
bool Allowed(DiskChangeKind kind, DiskHandle h, const std::string* path, int64_t offset = 0,
             const std::string* target = nullptr) {
  if (DiskChangeAllowed(kind, h, path, offset, target)) return true;
  lastErrno = EIO;
  return false;
}

// Set while the leading bytes of a torn write are written: the hook has seen that write.
thread_local bool tearing = false;

// Bytes of a write of count at offset that the test hook lets through (count without a hook).
int64_t WriteAllowance(DiskHandle h, int64_t offset, int64_t count) {
  if (tearing) return count;
  DiskChange c;
  c.Kind = DiskChangeKind::Write;
  c.Handle = h;
  c.Offset = offset;
  c.Count = count;
  // The hook answers with a byte count. For a write of 4096 bytes an answer of 1000 returns 1000
  // with EIO already stored, an answer of 4096 or more returns 4096, and a negative one returns
  // -1, which callers treat as a write that failed outright.
  const int64_t n = NotifyDiskChange(c);
  if (n < count) lastErrno = EIO;
  return n < 0 ? -1 : std::min(n, count);
}
}  // namespace

DiskHandle DiskOpen(const std::string& path, bool write, bool exclusive,
                    DiskDisposition disposition, bool /*randomAccess*/) {
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  switch (disposition) {
    case DiskDisposition::OpenExisting:
      break;
    case DiskDisposition::CreateAlways:
      // Truncated only once the lock is held: a file another opener holds is left alone.
      flags |= O_CREAT;
      break;
    case DiskDisposition::OpenAlways:
      flags |= O_CREAT;
      break;
    case DiskDisposition::CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  // The hook is asked before open, because O_CREAT could already have made the file by the time a
  // refusal came. There is no descriptor yet, so -1 and the path identify the change.
  if (disposition != DiskDisposition::OpenExisting && !Allowed(DiskChangeKind::Create, -1, &path))
    return kInvalidDiskHandle;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    lastErrno = errno;
    return kInvalidDiskHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // POSIX lets a folder be opened for reading, so it has to be turned away here. The code
    // matches the one open itself gives when a folder is opened for writing.
    lastErrno = EISDIR;
    return kInvalidDiskHandle;
  }
  // Exclusive sharing: an exclusive advisory lock; shared openers take a shared lock so that an
  // exclusive opener is refused while they hold the file.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // The error is stored before close, which may change errno. A lock held elsewhere is reported
    // as EBUSY because that is the one code DiskLastErrorInUse looks for.
    lastErrno = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return kInvalidDiskHandle;
  }
  // An empty file is left as it is: on some file systems (ext4) a cut to zero makes the close
  // write the file out at once, which costs much when many small files are made.
  struct stat now;
  // If fstat fails the size is unknown, so the file is cut anyway. Skipping the cut is right only
  // for a size known to be zero.
  if (disposition == DiskDisposition::CreateAlways &&
      (::fstat(fd, &now) != 0 || now.st_size != 0) && ::ftruncate(fd, 0) != 0) {
    lastErrno = errno;
    ::close(fd);
    return kInvalidDiskHandle;
  }
  // Tells the hook which descriptor belongs to the path, so that later changes naming only the
  // handle can be matched to a file. The answer is not used: the open has already succeeded.
  if (write) Allowed(DiskChangeKind::Opened, fd, &path);
  return fd;
}

void DiskClose(DiskHandle h) {
  if (h >= 0) ::close(static_cast<int>(h));
}

// Fills the buffer as far as possible. With 60 bytes left in the file, a request for 100 returns
// 60 and the next one returns 0. An error after some bytes also returns the short count, and -1
// comes back only when nothing was read, so a short count alone does not prove the end of the
// file.
int32_t DiskRead(DiskHandle h, void* buffer, int32_t count) {
  char* p = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(h), p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastErrno = errno;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

// Returns after the first successful read, even a short one, which suits pipes and terminals where
// waiting for the full count could block. Zero means the end of the input; only an interrupted
// call is repeated.
int32_t DiskReadSome(DiskHandle h, void* buffer, int32_t count) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(h), buffer, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) {
      lastErrno = errno;
      return -1;
    }
  }
}

int32_t DiskWrite(DiskHandle h, const void* buffer, int32_t count) {
  const char* p = static_cast<const char*>(buffer);
  // The hook wants an offset, and this write uses the current position, so lseek fetches it
  // without moving it.
  const int64_t allowed = WriteAllowance(h, ::lseek(static_cast<int>(h), 0, SEEK_CUR), count);
  if (allowed < 0) return -1;
  if (allowed < count) {
    // The nested call writes the permitted part, and the flag makes WriteAllowance pass it without
    // asking the hook about the same write again. With count 4096 and 1000 allowed, 1000 bytes
    // reach the file and 1000 is returned. The flag must be cleared afterwards, or later writes on
    // this thread would bypass the hook.
    tearing = true;
    const int32_t n = allowed > 0 ? DiskWrite(h, buffer, static_cast<int32_t>(allowed)) : 0;
    tearing = false;
    return n;
  }
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(h), p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastErrno = errno;
      // Bytes already written are reported in preference to the error, so a caller has to compare
      // the result with count; testing for -1 alone misses a disk that fills up midway.
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t DiskSeek(DiskHandle h, int64_t offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(static_cast<int>(h), static_cast<off_t>(offset), whence);
  if (r < 0) {
    lastErrno = errno;
    return -1;
  }
  return static_cast<int64_t>(r);
}

bool DiskSetEnd(DiskHandle h) {
  off_t pos = ::lseek(static_cast<int>(h), 0, SEEK_CUR);
  // The hook is asked only when the position is valid. After a failed lseek both this test and the
  // ftruncate below are short-circuited, so errno still holds the lseek error when it is stored.
  if (pos >= 0 && !Allowed(DiskChangeKind::SetSize, h, nullptr, pos)) return false;
  if (pos < 0 || ::ftruncate(static_cast<int>(h), pos) != 0) {
    lastErrno = errno;
    return false;
  }
  return true;
}

bool DiskFlush(DiskHandle h) {
  if (!Allowed(DiskChangeKind::Flush, h, nullptr)) return false;
  if (::fsync(static_cast<int>(h)) != 0) {
    lastErrno = errno;
    return false;
  }
  return true;
}

bool DiskStartWriteBack(DiskHandle h, bool Settle) {
#ifdef __linux__
  // Only this branch waits for the data to reach the disk and can report failure, so it counts as
  // a flush for the hook. The branch below merely gets the writing under way: its result is
  // dropped, and true says nothing about the bytes being stored.
  if (Settle) {
    if (!Allowed(DiskChangeKind::Flush, h, nullptr)) return false;
    if (::fdatasync(static_cast<int>(h)) != 0) {
      lastErrno = errno;
      return false;
    }
    return true;
  }
  // Starts the write-out of every dirty page of the file and returns; it waits only when the
  // disk's queue is full, that is when the disk is the slower side anyway.
  ::sync_file_range(static_cast<int>(h), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)h;
  (void)Settle;
#endif
  return true;
}

// Like DiskRead, but pread neither uses nor moves the descriptor's position, so threads sharing a
// handle do not disturb each other's offsets.
int32_t DiskReadAt(DiskHandle h, int64_t offset, void* buffer, int32_t count) {
  char* p = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(static_cast<int>(h), p + done, static_cast<size_t>(count - done),
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastErrno = errno;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t DiskWriteAt(DiskHandle h, int64_t offset, const void* buffer, int32_t count) {
  const char* p = static_cast<const char*>(buffer);
  const int64_t allowed = WriteAllowance(h, offset, count);
  if (allowed < 0) return -1;
  if (allowed < count) {
    // Same scheme as in DiskWrite: the permitted leading bytes go out through a nested call that
    // the hook does not see, at the same offset.
    tearing = true;
    const int32_t n =
        allowed > 0 ? DiskWriteAt(h, offset, buffer, static_cast<int32_t>(allowed)) : 0;
    tearing = false;
    return n;
  }
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(static_cast<int>(h), p + done, static_cast<size_t>(count - done),
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastErrno = errno;
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

namespace {

// preadv/pwritev until every piece is moved, the file ends or a call fails; a partial transfer
// resumes inside the piece where it stopped.
int32_t VectoredAt(DiskHandle h, int64_t offset, const DiskIoPiece* pieces, int32_t pieceCount,
                   bool write) {
  int64_t total = 0;
  for (int32_t i = 0; i < pieceCount; ++i) total += pieces[i].Count > 0 ? pieces[i].Count : 0;
  std::vector<iovec> iov;
  // The system refuses a call with more than IOV_MAX pieces, so a longer list is sent in several
  // rounds of the outer loop.
  iov.reserve(static_cast<size_t>(std::min(pieceCount, IOV_MAX)));
  int64_t done = 0;
  int32_t first = 0;    // piece holding the next byte
  int64_t firstAt = 0;  // bytes of that piece already moved
  while (done < total) {
    // Moves past finished pieces and those with a count of zero or less, so that first names a
    // piece that still has bytes to move.
    while (first < pieceCount && firstAt >= pieces[first].Count) {
      ++first;
      firstAt = 0;
    }
    iov.clear();
    for (int32_t i = first; i < pieceCount && static_cast<int>(iov.size()) < IOV_MAX; ++i) {
      if (pieces[i].Count <= 0) continue;
      const int64_t skip = i == first ? firstAt : 0;
      iov.push_back(
          {static_cast<char*>(pieces[i].Data) + skip, static_cast<size_t>(pieces[i].Count - skip)});
    }
    const ssize_t n = write
                          ? ::pwritev(static_cast<int>(h), iov.data(), static_cast<int>(iov.size()),
                                      static_cast<off_t>(offset + done))
                          : ::preadv(static_cast<int>(h), iov.data(), static_cast<int>(iov.size()),
                                     static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastErrno = errno;
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
    if (n == 0) break;
    done += n;
    // Advances the place by the n bytes just moved. With pieces of 100, 50 and 200 bytes and n =
    // 120, the first piece uses 100 and the remaining 20 set firstAt to 20 in the second. The next
    // round then starts with that piece's last 30 bytes at offset + 120. A negative count gives a
    // room of 0, so it cannot increase left.
    for (int64_t left = n; left > 0 && first < pieceCount;) {
      const int64_t room = std::max<int64_t>(0, pieces[first].Count - firstAt);
      if (left < room) {
        firstAt += left;
        left = 0;
      } else {
        left -= room;
        ++first;
        firstAt = 0;
      }
    }
  }
  return static_cast<int32_t>(done);
}

}  // namespace

int32_t DiskReadVAt(DiskHandle h, int64_t offset, const DiskIoPiece* pieces, int32_t pieceCount) {
  return VectoredAt(h, offset, pieces, pieceCount, false);
}

int32_t DiskWriteVAt(DiskHandle h, int64_t offset, const DiskIoPiece* pieces, int32_t pieceCount) {
  // The pieces are put to the hook as one write of their combined size, counted as VectoredAt
  // counts them: entries of zero or less add nothing.
  int64_t total = 0;
  for (int32_t i = 0; i < pieceCount; ++i) total += pieces[i].Count > 0 ? pieces[i].Count : 0;
  int64_t allowed = WriteAllowance(h, offset, total);
  if (allowed < 0) return -1;
  if (allowed < total) {
    // A torn write: the leading bytes only, as one transfer of the pieces cut short.
    std::vector<DiskIoPiece> cut;
    // Keeps whole pieces while the allowance lasts and shortens the one where it runs out: pieces
    // of 100 and 50 with 120 allowed become 100 and 20. The tearing flag is not needed, since
    // VectoredAt does not consult the hook.
    for (int32_t i = 0; i < pieceCount && allowed > 0; ++i) {
      if (pieces[i].Count <= 0) continue;
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(pieces[i].Count, allowed));
      cut.push_back({pieces[i].Data, n});
      allowed -= n;
    }
    return cut.empty() ? 0
                       : VectoredAt(h, offset, cut.data(), static_cast<int32_t>(cut.size()), true);
  }
  return VectoredAt(h, offset, pieces, pieceCount, true);
}

bool DiskSetSize(DiskHandle h, int64_t size) {
  if (size >= 0 && !Allowed(DiskChangeKind::SetSize, h, nullptr, size)) return false;
  if (size < 0 || ::ftruncate(static_cast<int>(h), static_cast<off_t>(size)) != 0) {
    // A negative size never reaches ftruncate, so errno would be stale and the code is supplied
    // here.
    lastErrno = size < 0 ? EINVAL : errno;
    return false;
  }
  return true;
}

int64_t DiskGetSize(DiskHandle h) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) {
    lastErrno = errno;
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool DiskFileExists(const std::string& path) {
  struct stat st;
  // Links are followed, so a link to a missing file counts as absent. Anything other than a folder
  // counts as a file, devices and pipes included.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DiskDeleteFile(const std::string& path) {
  if (!Allowed(DiskChangeKind::Delete, -1, &path)) return false;
  if (::unlink(path.c_str()) != 0) {
    lastErrno = errno;
    return false;
  }
  return true;
}

bool ReplaceDiskFile(const std::string& from, const std::string& to) {
  if (!Allowed(DiskChangeKind::Rename, -1, &from, 0, &to)) return false;
  // rename replaces an existing target in one step, so other processes see either the old file or
  // the new one under that name. Both names must lie on the same file system.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    lastErrno = errno;
    return false;
  }
  return true;
}

bool DiskSyncFolder(const std::string& path) {
  // Syncing the folder itself makes created, renamed or deleted names durable; syncing a file does
  // not guarantee that for its folder entry. An empty path stands for the current folder.
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    lastErrno = errno;
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) lastErrno = errno;
  ::close(fd);
  return ok;
}

bool DiskLastErrorInUse() { return lastErrno == EBUSY; }

void DiskSleep(uint32_t milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000u); }

int32_t DiskLastErrorCode() { return lastErrno; }

std::string DiskLastErrorText() { return DiskErrorText(lastErrno); }

std::string DiskErrorText(int32_t code) { return std::strerror(code); }

bool DiskErrorIsFull(int32_t code) { return code == ENOSPC || code == EFBIG || code == EDQUOT; }

TDiskErrorKind DiskErrorKindOf(int32_t code) {
  // Tested first so that the quota and file-size limits are grouped with a full disk. The codes
  // are errno values, as DiskLastErrorCode returns them.
  if (DiskErrorIsFull(code)) return TDiskErrorKind::Full;
  switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
      return TDiskErrorKind::AccessDenied;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return TDiskErrorKind::InUse;
    case EINVAL:
    case EILSEQ:
      return TDiskErrorKind::BadName;
    case ENAMETOOLONG:
      return TDiskErrorKind::TooLong;
    case ENOENT:
    case ENOTDIR:
      return TDiskErrorKind::NotFound;
    default:
      return TDiskErrorKind::Other;
  }
}

}  // namespace sfs::platform
