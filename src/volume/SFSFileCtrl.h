#pragma once
// Volume files: the small file objects that hold one part of a container volume.
//
// TSFSAbstractFile is a stream-like file with 64-bit positions. TSFSDiskFile keeps it in a file
// of the operating system; TSFSMemoryFile keeps it in a growable memory buffer so that a whole
// container can be built or held in memory. Only the multi-part volume (TSFSHugeFile) creates
// these objects; a file object is used by one thread.
//
// Contract shared by the variants:
// - A file object is constructed closed. Open(true) creates an empty file (a disk file of that
//   name is replaced); Open(false) opens an existing disk file. Close may be called when closed;
//   destruction closes.
// - Read/Write answer the bytes moved (-1 when a disk call fails); ReadBuffer/WriteBuffer move
//   exactly Count bytes or raise sfs::Exception.
// - Seek(Offset, Origin) as for every stream: soBeginning, soCurrent or soEnd; other origin
//   values are refused (-1) or leave the position, as each variant says.
// - The exclusive and read-only flags take effect at the next open; the disk variant applies a
//   change at once by reopening at the same position.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Exception.h"
#include "base/Stream.h"
#include "platform/DiskFile.h"

namespace sfs {

class TBackgroundTask;

// The platform error: a failed operating-system call, with the system's error code and text.
// Its kind is IOError, or NoFreeSpace when the code says the disk is full.
class EOSError : public Exception {
 public:
  EOSError(int32_t ErrorCode, const std::string& Text);
  int32_t ErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// A short write of a volume: NoFreeSpace when the system said the disk is full, otherwise
// IOError with the system's last code. A short read means the file ends early: Damaged.
[[noreturn]] void ThrowWriteFailure(const std::string& Message);
[[noreturn]] void ThrowReadFailure(const std::string& Message);

// A container (one of its part files or its journal) is held by another opener: a writer
// excludes every other opener, readers exclude writers. Its kind is InUse.
class EInUse : public Exception {
 public:
  explicit EInUse(const std::string& FileName);
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

class TSFSAbstractFile {
 public:
  TSFSAbstractFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive);
  virtual ~TSFSAbstractFile() = default;
  TSFSAbstractFile(const TSFSAbstractFile&) = delete;
  TSFSAbstractFile& operator=(const TSFSAbstractFile&) = delete;

  virtual void SetExclusive(uint8_t Value);
  virtual void SetPosition(int64_t Position);
  virtual int64_t GetPosition();
  virtual void SetReadOnly(uint8_t Value);
  virtual void SetSize(int64_t Size) = 0;
  // The size; the position is left where it was (all 64 bits).
  virtual int64_t GetSize();
  virtual void Close() = 0;
  // Has the system put the bytes written so far on the disk; false when it reports that it
  // could not (a disk error: what was written may be lost).
  virtual bool Flush() = 0;
  virtual bool Open(bool Create) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Move the pieces one after the other at the position, as Read / Write of one buffer holding
  // them would, and answer likewise (the bytes moved; -1 when nothing could be moved because
  // the file failed). The disk variant moves them with a single system call.
  virtual int32_t ReadPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount);
  virtual int32_t WritePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount);
  // WritePieces for a long write that later writes are likely to go on from, which the file
  // may gather in memory with them before the system gets them (see TSFSDiskFile): a failure
  // to write them then fails a later write or Flush instead of this one. The other variants
  // write at once.
  virtual int32_t GatherPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount);
  // Hands what GatherPieces gathered to the system now; false when it refused it (the next
  // Flush then answers false too).
  virtual bool PutGathered();
  // Count bytes at Offset of the file, whatever its position, which stays as it is: safe on
  // several threads at once, beside the file's other reads, while nothing writes the file.
  // Answers the bytes read (fewer at the end of the file), or -1 where the variant cannot read
  // so (the base class, a closed file, a file holding gathered writes).
  virtual int32_t ReadAt(int64_t Offset, void* Buffer, int32_t Count) const;

  // Raise "TSFSAbstractFile.ReadBuffer - Stream read error" / "...WriteBuffer - Stream write
  // error" on a short transfer; a count of 0 does nothing.
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Copies Count bytes from Source's position to this file's position, in chunks of at most
  // 61,440 bytes; a Count of 0 copies the whole of Source from its start. Answers the count.
  int64_t CopyFrom(TSFSAbstractFile& Source, int64_t Count);
  // Close and open again (without creating), keeping the position.
  void Reopen();

  const std::string& FileName() const { return FFileName; }
  uint8_t Exclusive() const { return FExclusive; }
  uint8_t ReadOnly() const { return FReadOnly; }

 protected:
  std::string FFileName;
  uint8_t FExclusive;
  uint8_t FReadOnly;
};

// A part kept in a disk file. Opened with the random-access hint; read-only when FReadOnly is
// 1, without sharing when FExclusive is 1. Write of 0 bytes sets the end of the file at the
// position. SetSize raises EOSError when the system refuses.
//
// The object keeps the file position itself and moves data with positioned system calls, so
// that positioning costs no system call; the handle's own position is not used. A seek to a
// position before the beginning is refused (-1) and leaves the position as it was.
//
// Every few MiB written, the system is asked to start writing them to the disk, so that the
// flush that ends a large change waits for the last of them only. The request goes to a
// background thread (when the worker pool has more than one): the system may hold it while the
// disk's queue is full, and writing goes on meanwhile. Close waits for it.
//
// GatherPieces gathers the writes that go on one behind the other in a buffer and hands them to
// the system in pieces that fill whole stretches of kGatherSize bytes of the file: its cache
// takes them in far fewer, larger blocks than it takes the same bytes in writes of a few pages,
// which start and end inside its blocks. Any other use of the file (a write elsewhere or by
// WritePieces, a read, a size, Flush, Close) hands the gathered bytes over first. When the
// system refuses them, the GatherPieces that was to hand them over answers -1 and the next
// Flush answers false, as for a failed write of the system's own cache.
class TSFSDiskFile : public TSFSAbstractFile {
 public:
  TSFSDiskFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive);
  ~TSFSDiskFile() override;

  void SetExclusive(uint8_t Value) override;
  void SetReadOnly(uint8_t Value) override;
  void SetSize(int64_t Size) override;
  void Close() override;
  bool Flush() override;
  bool Open(bool Create) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  int32_t ReadPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) override;
  int32_t WritePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) override;
  int32_t GatherPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) override;
  bool PutGathered() override;
  int32_t ReadAt(int64_t Offset, void* Buffer, int32_t Count) const override;

  bool IsOpen() const { return FHandle != platform::kInvalidDiskHandle; }

  // The stretches of the file that gathered writes reach the system in (see above); small
  // enough for the processor's cache to hold while the system copies it.
  static constexpr int32_t kGatherSize = 256 << 10;

 private:
  // Adds the pieces to the gathered bytes, handing each stretch over as it fills; false when
  // the system refused one.
  bool Gather(const platform::DiskIoPiece* Pieces, int32_t PieceCount);
  // Counts bytes written; starts the write-back once they pass the threshold.
  void Written(int32_t Count);
  // Waits until the last start of the write-back has returned.
  void FinishWriteBack();

  platform::DiskHandle FHandle;
  std::string FPath;
  int64_t FFilePosition = 0;
  bool FOpenedWritable = false;  // the handle was opened for writing
  int64_t FNotStarted = 0;       // bytes written since the last start of the write-back
  int64_t FNotSettled = 0;       // bytes written since the last flush along the way began
  // A flush along the way failed: the next Flush reports it (the system tells a write error to
  // one flush only).
  std::atomic<bool> FSettleFailed{false};
  std::shared_ptr<TBackgroundTask> FWriteBack;  // the last start, while it may still run
  // Gathered writes: FGatheredCount bytes that belong at FGatheredAt, kept at the place of the
  // buffer (FGatherBuffer, aligned to the system's blocks) that their offset takes in its
  // stretch of kGatherSize bytes.
  static constexpr int32_t kCacheBlock = 4096;  // the system cache's block, at most
  std::unique_ptr<uint8_t[]> FGatherMemory;
  uint8_t* FGatherBuffer = nullptr;
  int64_t FGatheredAt = 0;
  int32_t FGatheredCount = 0;
  bool FGatherFailed = false;  // gathered bytes were refused since the last Flush
};

// A part kept in memory. Open(false) raises "TSFSMemoryFile.Open - File cannot be open, only
// creation is available."; Open(true) starts an empty buffer. Positions are signed 32-bit: Seek
// uses the low 32 bits of the offset and answers them sign-extended; seeking beyond the end is
// allowed and a write there grows the buffer.
class TSFSMemoryFile : public TSFSAbstractFile {
 public:
  TSFSMemoryFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive);
  ~TSFSMemoryFile() override;

  void SetSize(int64_t Size) override;
  void Close() override;
  bool Flush() override;
  bool Open(bool Create) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  bool IsOpen() const { return FStream != nullptr; }

 private:
  std::unique_ptr<TMemoryStream> FStream;
};

}  // namespace sfs
