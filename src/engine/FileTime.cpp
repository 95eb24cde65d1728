#include "engine/FileTime.h"

#include "engine/ReferencePaths.h"
#include "platform/Time.h"

namespace sfs {

uint64_t CurrentFileTime() {
  if (const uint64_t fixed = FixedFileTime()) return fixed;
  const platform::TSystemTime now = platform::GetLocalTime();
  uint64_t local = 0;
  uint16_t dosDate = 0, dosTime = 0;
  uint64_t dosLocal = 0;
  uint64_t utc = 0;
  if (!platform::SystemTimeToFileTime(now, local)) return 0;
  if (!platform::FileTimeToDosDateTime(local, dosDate, dosTime)) return 0;
  if (!platform::DosDateTimeToFileTime(dosDate, dosTime, dosLocal)) return 0;
  // The zone conversion asks the system for the zone rules each time; within one 2-second slot
  // of local time its answer cannot change, so it is kept for the slot.
  thread_local uint64_t lastLocal = ~0ull;
  thread_local uint64_t lastUtc = 0;
  if (dosLocal == lastLocal && !ReferencePaths()) return lastUtc;
  if (!platform::LocalFileTimeToFileTime(dosLocal, utc)) return 0;
  lastLocal = dosLocal;
  lastUtc = utc;
  return utc;
}

int32_t FileTimeToDosTime(uint64_t utcFileTime) {
  uint64_t local = 0;
  uint16_t dosDate = 0, dosTime = 0;
  if (!platform::FileTimeToLocalFileTime(utcFileTime, local)) return 0;
  if (!platform::FileTimeToDosDateTime(local, dosDate, dosTime)) return 0;
  return static_cast<int32_t>((static_cast<uint32_t>(dosDate) << 16) | dosTime);
}

}  // namespace sfs
