#include "platform/DiskFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sfs::platform {

namespace {
thread_local int lastErrno = 0;
}

DiskHandle DiskOpen(const std::string& path, bool write, bool exclusive, DiskDisposition disposition,
                    bool /*randomAccess*/) {
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  switch (disposition) {
    case DiskDisposition::OpenExisting: break;
    case DiskDisposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case DiskDisposition::OpenAlways: flags |= O_CREAT; break;
    case DiskDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    lastErrno = errno;
    return kInvalidDiskHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    lastErrno = EISDIR;
    return kInvalidDiskHandle;
  }
  // Exclusive sharing: an exclusive advisory lock; shared openers take a shared lock so that an
  // exclusive opener is refused while they hold the file.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    lastErrno = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return kInvalidDiskHandle;
  }
  return fd;
}

void DiskClose(DiskHandle h) {
  if (h >= 0) ::close(static_cast<int>(h));
}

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

int32_t DiskWrite(DiskHandle h, const void* buffer, int32_t count) {
  const char* p = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(h), p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastErrno = errno;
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
  if (pos < 0 || ::ftruncate(static_cast<int>(h), pos) != 0) {
    lastErrno = errno;
    return false;
  }
  return true;
}

bool DiskFlush(DiskHandle h) {
  if (::fsync(static_cast<int>(h)) != 0) {
    lastErrno = errno;
    return false;
  }
  return true;
}

bool DiskFileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DiskDeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    lastErrno = errno;
    return false;
  }
  return true;
}

int32_t DiskLastErrorCode() { return lastErrno; }

std::string DiskLastErrorText() { return std::strerror(lastErrno); }

}  // namespace sfs::platform
