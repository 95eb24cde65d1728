#pragma once
// Included by suites that open protected containers: every password verification of the test
// process reads a clock that moves a whole verification period per reading, so the time floor
// is met at once instead of waited for. Suites that measure the floor do not include it.

#include <cstdint>

#include "crypto/SFSPassword.h"

namespace testutil {

inline uint32_t FastPasswordTicks(void*) {
  static uint32_t now = 0;
  now += 1000;
  return now;
}

inline const bool kFastPasswordClock =
    (sfs::SetPasswordTickSource(&FastPasswordTicks, nullptr), true);

}  // namespace testutil
