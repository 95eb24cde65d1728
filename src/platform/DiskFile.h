#pragma once
// Disk files of the operating system, reached through handles.
//
// The Win32 build uses CreateFileA and friends; the POSIX build uses open/read/write/lseek with
// an advisory lock standing in for exclusive sharing. All positions are 64-bit.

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
DiskHandle DiskOpen(const std::string& path, bool write, bool exclusive, DiskDisposition disposition,
                    bool randomAccess);
void DiskClose(DiskHandle h);
// Answers the bytes moved, or -1 on failure.
int32_t DiskRead(DiskHandle h, void* buffer, int32_t count);
int32_t DiskWrite(DiskHandle h, const void* buffer, int32_t count);
// origin: 0 begin, 1 current, 2 end. Answers the new position, or -1 on failure.
int64_t DiskSeek(DiskHandle h, int64_t offset, int origin);
// Sets the end of the file at the current position (truncates or extends).
bool DiskSetEnd(DiskHandle h);
bool DiskFlush(DiskHandle h);

bool DiskFileExists(const std::string& path);
bool DiskDeleteFile(const std::string& path);
// The system's code and text for the last failure of a call in this header, on this thread.
int32_t DiskLastErrorCode();
std::string DiskLastErrorText();

}  // namespace sfs::platform
