#include "platform/Random.h"

// bcrypt.h needs the types of windows.h.
// clang-format off
#include <windows.h>

#include <bcrypt.h>
// clang-format on

#include <cstdint>

namespace sfs::platform {

bool CryptoRandomBytes(void* Buffer, size_t Size) {
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  while (Size > 0) {
    ULONG chunk = Size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(Size);
    NTSTATUS st = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return false;
    p += chunk;
    Size -= chunk;
  }
  return true;
}

}  // namespace sfs::platform
