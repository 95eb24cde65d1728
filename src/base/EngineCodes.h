#pragma once
// The container engine's result codes and open modes, in one place.
//
// Ordinary failures of page transfers, directory lookups and allocations do not raise: the
// operation answers false or one of the negative codes below and leaves the reason in the
// object's LastError(). The numbers are part of the engine's interface and never change.

#include <cstdint>

namespace sfs {

enum TSFSErrorCode : int32_t {
  kErrorNone = 0,

  // Directory lookups and searches. kDirRoot is also what a failed open answers: a path that
  // resolves to the root names no record.
  kDirRoot = -1,
  kErrorOpenFailed = -1,
  kDirNotFound = -2,
  kDirNotInFolder = -3,
  kDirSlotClosed = -4,
  kDirNoMoreFiles = -5,

  // A handle the container object never issued or has closed.
  kErrorUnknownHandle = -6,

  // Page transfers.
  kPageErrorHeaderRead = -7,
  kPageErrorHeaderWrite = -8,
  kPageErrorDataRead = -9,
  kPageErrorDataWrite = -10,
  kPageErrorChecksum = -11,
  kPageErrorDecrypt = -12,
  kPageErrorEncrypt = -13,

  // File creation over a file that is open (or a folder of that name).
  kErrorFileInUse = -16,
  // No free page could be allocated.
  kErrorNoFreeSpace = -17,
};

// Open modes (16-bit): kCreateMode creates; any other value opens, its two low bits giving the
// access (0 read-only, anything else read-write) and kModeExclusive asking for sole use.
inline constexpr uint16_t kCreateMode = 0xFFFF;
inline constexpr uint16_t kModeAccessMask = 0x0003;
inline constexpr uint16_t kModeExclusive = 0x0010;
// An open that leaves a hot rollback journal alone: instead of rolling the unfinished change
// back (which writes), it refuses the container with a TFailureKind::Interrupted failure. For
// inspection that must never write (tavor check).
inline constexpr uint16_t kModeKeepJournal = 0x0020;

}  // namespace sfs
