/*
 * Fills a buffer with random bytes from the kernel: getrandom on Linux, /dev/urandom elsewhere or
 * where the kernel lacks that call. Both loops move on by what each call delivered, so true means
 * the whole buffer is filled; after false it may be filled in part.
 */
#include "platform/Random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace sfs::platform {

namespace {

bool FromUrandom(uint8_t* p, size_t size) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // End of file fails as well; retrying a read of zero bytes would never finish.
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

bool CryptoRandomBytes(void* Buffer, size_t Size) {
  uint8_t* p = static_cast<uint8_t*>(Buffer);
#if defined(__linux__)
  while (Size > 0) {
    ssize_t n = ::getrandom(p, Size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kernels without getrandom: fall back to the device.
      if (errno == ENOSYS) return FromUrandom(p, Size);
      return false;
    }
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
#else
  return FromUrandom(p, Size);
#endif
}

}  // namespace sfs::platform
