#pragma once
// The operating system's cryptographic random source (BCryptGenRandom on Windows, getrandom or
// /dev/urandom on POSIX). Used for key material; never seeded by the caller.

#include <cstddef>

namespace sfs::platform {

// Fills Size bytes at Buffer with cryptographically strong random bytes. Answers false when
// the source failed; the buffer content is then unspecified and must not be used.
bool CryptoRandomBytes(void* Buffer, size_t Size);

}  // namespace sfs::platform
