#pragma once
// The stream family: a base stream with virtual read, write, seek and set-size, a growable
// memory stream and a disk file stream.
//
// Contract of TStream:
// - Read/Write move up to Count bytes and answer how many moved (0 at the end; never negative).
// - ReadBuffer/WriteBuffer move exactly Count bytes or raise EReadError/EWriteError.
// - Seek (64-bit) answers the new position; Seek32 is the 32-bit form (low 32 bits returned).
// - CopyFrom(Source, Count) copies Count bytes from Source's position; Count 0 copies the whole
//   of Source from its start. It answers the number of bytes copied.

#include <cstdint>
#include <memory>
#include <string>

#include "base/EngineCodes.h"
#include "base/Exception.h"
#include "platform/DiskFile.h"

namespace sfs {

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TStream {
 public:
  virtual ~TStream() = default;

  virtual void SetSize32(int32_t NewSize) { SetSize(static_cast<int64_t>(NewSize)); }
  virtual void SetSize(int64_t NewSize) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int32_t Seek32(int32_t Offset, TSeekOrigin Origin) {
    return static_cast<int32_t>(Seek(static_cast<int64_t>(Offset), Origin));
  }
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  virtual int64_t GetSize();

  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  int64_t CopyFrom(TStream& Source, int64_t Count);

 protected:
  // Raises EReadError "Stream read error" / EWriteError "Stream write error" after a short
  // transfer of ReadBuffer / WriteBuffer, with the failure kind this stream can tell
  // (General unless a stream knows better).
  [[noreturn]] virtual void ShortTransfer(bool Writing);
};

// A stream over a growable in-memory buffer.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }

  char* Memory() { return FData.data(); }
  const std::string& Data() const { return FData; }
  void Clear();
  void LoadFromStream(TStream& Source);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Dest);
  void SaveToFile(const std::string& FileName);

 private:
  std::string FData;
  int64_t FPosition = 0;
};

// File open modes of TFileStream.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyNone = 0x0040,
  fmCreate = kCreateMode,
};

// A stream over a disk file. fmCreate creates or truncates the file (read-write); other modes
// open an existing file. Failure to open raises EFOpenError / EFCreateError naming the file.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  const std::string& FileName() const { return FFileName; }
  // The open disk file, for the platform calls that work on one (times, attributes).
  platform::DiskHandle Handle() const { return FHandle; }

 protected:
  // A short write is the disk's: NoFreeSpace when it is full, else IOError with its code.
  [[noreturn]] void ShortTransfer(bool Writing) override;

 private:
  std::string FFileName;
  platform::DiskHandle FHandle = platform::kInvalidDiskHandle;
};

}  // namespace sfs
