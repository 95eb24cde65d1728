/*
 * Moves the bytes of a volume part between callers and either an operating-system file or a memory
 * buffer. The base class builds exact transfers, copying, sizing and reopening on the virtual
 * Read, Write, Seek, Open and Close, so each variant supplies those. In the disk variant, writes
 * pass through WritePieces or collect in a gather buffer that PutGathered empties, and both routes
 * report to Written, which starts write-back on a worker. Operations that depend on what the
 * system holds must therefore call PutGathered first, and the handle may be closed only after
 * FinishWriteBack. The memory variant forwards to a stream and keeps positions within 32 bits.
 */
#include "volume/SFSFileCtrl.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/WorkerPool.h"
#include "platform/Path.h"

namespace sfs {

namespace {
constexpr int32_t kCopyChunk = 0xF000;
// Longest full file name a disk part accepts.
constexpr size_t kMaxDiskFileName = 255;
}  // namespace

EOSError::EOSError(int32_t ErrorCode, const std::string& Text)
    : Exception(
          "System Error.  Code: " + std::to_string(ErrorCode) + ".\r\n" + Text,
          platform::DiskErrorIsFull(ErrorCode) ? TFailureKind::NoFreeSpace : TFailureKind::IOError,
          ErrorCode),
      FErrorCode(ErrorCode) {}

EInUse::EInUse(const std::string& FileName)
    : Exception("File " + QuoteName(FileName) + " is in use by another process.",
                TFailureKind::InUse),
      FFileName(FileName) {}

// ---- TSFSAbstractFile ----

TSFSAbstractFile::TSFSAbstractFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive)
    : FFileName(FileName), FExclusive(Exclusive), FReadOnly(ReadOnly) {}

void TSFSAbstractFile::SetExclusive(uint8_t Value) { FExclusive = Value; }

void TSFSAbstractFile::SetPosition(int64_t Position) { Seek(Position, soBeginning); }

int64_t TSFSAbstractFile::GetPosition() { return Seek(0, soCurrent); }

void TSFSAbstractFile::SetReadOnly(uint8_t Value) { FReadOnly = Value; }

// Measured by seeking to the end and back. On a disk file the seek to the end hands gathered bytes
// over first, so they are counted; on a closed file the seeks fail and the answer is -1.
int64_t TSFSAbstractFile::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void ThrowWriteFailure(const std::string& Message) {
  // Fetched before anything else is done here, because a later system call could replace the last
  // error code.
  const int32_t code = platform::DiskLastErrorCode();
  throw Exception(
      Message, platform::DiskErrorIsFull(code) ? TFailureKind::NoFreeSpace : TFailureKind::IOError,
      code);
}

void ThrowReadFailure(const std::string& Message) {
  throw Exception(Message, TFailureKind::Damaged);
}

void TSFSAbstractFile::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count == 0) return;
  // A failed Read answers -1, which is also below Count, so errors and early ends take the same
  // path.
  if (Read(Buffer, Count) < Count)
    ThrowReadFailure("TSFSAbstractFile.ReadBuffer - Stream read error");
}

void TSFSAbstractFile::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count == 0) return;
  if (Write(Buffer, Count) < Count)
    ThrowWriteFailure("TSFSAbstractFile.WriteBuffer - Stream write error");
}

int64_t TSFSAbstractFile::CopyFrom(TSFSAbstractFile& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  // An empty Source ends here with 0. A negative Count, or the -1 that GetSize gives for a closed
  // Source, also answers 0 and copies nothing.
  if (Count <= 0) return Count < 0 ? 0 : Count;
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(Count, kCopyChunk)));
  int64_t remaining = Count;
  while (remaining > 0) {
    // For 100,000 bytes the buffer holds 61,440, so the passes move 61,440 and then 38,560. If a
    // pass raises, the earlier chunks stay written and both positions stay advanced.
    int32_t n =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), remaining));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    remaining -= n;
  }
  return Count;
}

int32_t TSFSAbstractFile::ReadPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  int32_t done = 0;
  for (int32_t i = 0; i < PieceCount; ++i) {
    if (Pieces[i].Count <= 0) continue;
    const int32_t got = Read(Pieces[i].Data, Pieces[i].Count);
    // Bytes already moved take precedence over the error: the caller sees a short count, and -1
    // appears only when nothing was moved before the failure.
    if (got < 0) return done > 0 ? done : -1;
    done += got;
    // A short piece ends the loop, since filling the next one would leave a gap in the data. With
    // pieces of 100 and 50 bytes and 120 bytes left in the file, the answer is 120.
    if (got < Pieces[i].Count) break;
  }
  return done;
}

int32_t TSFSAbstractFile::WritePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  int32_t done = 0;
  for (int32_t i = 0; i < PieceCount; ++i) {
    if (Pieces[i].Count <= 0) continue;
    const int32_t got = Write(Pieces[i].Data, Pieces[i].Count);
    if (got < 0) return done > 0 ? done : -1;
    done += got;
    if (got < Pieces[i].Count) break;
  }
  return done;
}

int32_t TSFSAbstractFile::GatherPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  return WritePieces(Pieces, PieceCount);
}

bool TSFSAbstractFile::PutGathered() { return true; }

int32_t TSFSAbstractFile::ReadAt(int64_t, void*, int32_t) const { return -1; }

void TSFSAbstractFile::Reopen() {
  // Taken before Close, because a disk file's Open sets the position back to 0.
  int64_t pos = GetPosition();
  Close();
  Open(false);
  SetPosition(pos);
}

// ---- TSFSDiskFile ----

TSFSDiskFile::TSFSDiskFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive)
    : TSFSAbstractFile(FileName, ReadOnly, Exclusive),
      FHandle(platform::kInvalidDiskHandle),
      FPath(platform::ExtractFileDir(FileName)) {}

// Close has to run while the members still exist: a running write-back task holds a pointer to
// FSettleFailed in this object.
TSFSDiskFile::~TSFSDiskFile() { Close(); }

void TSFSDiskFile::SetExclusive(uint8_t Value) {
  bool changed = Value != FExclusive;
  FExclusive = Value;
  // A closed file takes the flag at its next open; reopening it here would open it unasked.
  if (changed && IsOpen()) Reopen();
}

void TSFSDiskFile::SetReadOnly(uint8_t Value) {
  bool changed = Value != FReadOnly;
  // Storing the new flag before Reopen does not disturb the closing of the old handle, because
  // Flush goes by FOpenedWritable, which records how that handle was opened.
  FReadOnly = Value;
  if (changed && IsOpen()) Reopen();
}

void TSFSDiskFile::SetSize(int64_t Size) {
  // Bytes handed over after a truncation could make the file longer again, so they go first. The
  // position ends at Size.
  PutGathered();
  if (Seek(Size, soBeginning) != Size || !platform::DiskSetSize(FHandle, Size))
    throw EOSError(platform::DiskLastErrorCode(), platform::DiskLastErrorText());
}

void TSFSDiskFile::Close() {
  // The task works on a copy of the handle, so it must have returned before the handle is closed.
  FinishWriteBack();
  if (IsOpen()) {
    Flush();
    platform::DiskClose(FHandle);
  }
  FHandle = platform::kInvalidDiskHandle;
}

bool TSFSDiskFile::Flush() {
  // A handle opened for reading has written nothing to flush (Windows refuses to flush one);
  // asking the system would only wait for other writers' data to reach the disk.
  PutGathered();
  // This wait follows PutGathered because that call may itself start a new task through Written.
  // After it, no task can still set FSettleFailed.
  FinishWriteBack();
  // Both failure flags are read and cleared in statements of their own, so each failure is
  // reported by one Flush and neither keeps DiskFlush from running.
  const bool settled = !FSettleFailed.exchange(false);
  const bool handedOver = !std::exchange(FGatherFailed, false);
  const bool flushed = !IsOpen() || !FOpenedWritable || platform::DiskFlush(FHandle);
  return flushed && settled && handedOver;
}

bool TSFSDiskFile::Open(bool Create) {
  if (IsOpen()) Close();
  if (FFileName.empty() || FFileName.size() > kMaxDiskFileName) return false;
  // Any value other than 1 opens for writing.
  FOpenedWritable = FReadOnly != 1;
  FHandle = platform::DiskOpen(
      FFileName, FOpenedWritable, FExclusive == 1,
      Create ? platform::DiskDisposition::CreateAlways : platform::DiskDisposition::OpenExisting,
      true);
  FFilePosition = 0;
  FNotStarted = 0;
  FNotSettled = 0;
  FGatheredCount = 0;
  FGatherFailed = false;
  return IsOpen();
}

int32_t TSFSDiskFile::Read(void* Buffer, int32_t Count) {
  if (!IsOpen() || Count < 0) return -1;
  if (Count == 0) return 0;
  // The system does not know the gathered bytes yet; without this a read over them would return
  // older data or end early.
  PutGathered();
  const int32_t n = platform::DiskReadAt(FHandle, FFilePosition, Buffer, Count);
  if (n > 0) FFilePosition += n;
  return n;
}

int64_t TSFSDiskFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!IsOpen() || Origin > 2) return -1;
  int64_t base = FFilePosition;
  if (Origin == 0) {
    base = 0;
  } else if (Origin == 2) {
    // The system's size leaves out gathered bytes. With 1,000 bytes on the disk and 200 gathered
    // behind them, the end would come out as 1,000 instead of 1,200.
    PutGathered();
    base = platform::DiskGetSize(FHandle);
    if (base < 0) return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, Offset, &target) || target < 0) {
    // The system refuses it as well; asking it records the reason for DiskLastErrorText.
    platform::DiskSeek(FHandle, -1, 0);
    return -1;
  }
  FFilePosition = target;
  return target;
}

int32_t TSFSDiskFile::Write(const void* Buffer, int32_t Count) {
  if (!IsOpen() || Count < 0) return -1;
  if (Count == 0) {
    // Gathered bytes go first for the same reason as in SetSize.
    PutGathered();
    return platform::DiskSetSize(FHandle, FFilePosition) ? 0 : -1;
  }
  const platform::DiskIoPiece piece{const_cast<void*>(Buffer), Count};
  return WritePieces(&piece, 1);
}

int32_t TSFSDiskFile::ReadPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  if (!IsOpen() || PieceCount < 0) return -1;
  if (PieceCount == 0) return 0;
  PutGathered();
  const int32_t n = platform::DiskReadVAt(FHandle, FFilePosition, Pieces, PieceCount);
  if (n > 0) FFilePosition += n;
  return n;
}

int32_t TSFSDiskFile::WritePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  if (!IsOpen() || PieceCount < 0) return -1;
  if (PieceCount == 0) return 0;
  PutGathered();
  const int32_t n = platform::DiskWriteVAt(FHandle, FFilePosition, Pieces, PieceCount);
  if (n > 0) FFilePosition += n;
  // A failed write passes -1 here, which Written ignores.
  Written(n);
  return n;
}

int32_t TSFSDiskFile::GatherPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  if (!IsOpen() || PieceCount < 0) return -1;
  if (PieceCount == 0) return 0;
  int64_t total = 0;
  for (int32_t i = 0; i < PieceCount; ++i) total += std::max(Pieces[i].Count, 0);
  // Gathering continues only where the last gathered byte ended: with 4,096 bytes gathered at
  // 8,192, the position must be 12,288. Otherwise the old run is handed over, and a refusal is
  // kept in FGatherFailed for the next Flush.
  if (FGatheredCount == 0 || FGatheredAt + FGatheredCount != FFilePosition) {
    PutGathered();
    FGatheredAt = FFilePosition;
    FGatheredCount = 0;
  }
  if (!Gather(Pieces, PieceCount)) return -1;
  // The position moves past bytes that may still be in memory, so the caller sees them as written.
  // After a refusal it stays where it was.
  FFilePosition += total;
  return static_cast<int32_t>(total);
}

bool TSFSDiskFile::Gather(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  if (FGatherBuffer == nullptr) {
    // Allocated at the first gather and kept for later ones. The extra block leaves room for
    // alignment: an address 16 bytes past a boundary skips 4,080 bytes, and the outer remainder
    // turns a full block into 0 for an address already aligned.
    FGatherMemory.reset(new uint8_t[kGatherSize + kCacheBlock]);
    const auto at = reinterpret_cast<uintptr_t>(FGatherMemory.get());
    FGatherBuffer = FGatherMemory.get() + (kCacheBlock - at % kCacheBlock) % kCacheBlock;
  }
  for (int32_t i = 0; i < PieceCount; ++i) {
    const uint8_t* in = static_cast<const uint8_t*>(Pieces[i].Data);
    for (int32_t left = std::max(Pieces[i].Count, 0); left > 0;) {
      const int64_t end = FGatheredAt + FGatheredCount;
      const int32_t place = static_cast<int32_t>(end % kGatherSize);
      // Limits the copy to the current stretch. For 5,000 bytes at offset 260,000, the first 2,144
      // fill the stretch up to 262,144 and are handed over; the other 2,856 start at place 0.
      const int32_t n = std::min(left, kGatherSize - place);
      std::memcpy(FGatherBuffer + place, in, static_cast<size_t>(n));
      FGatheredCount += n;
      in += n;
      left -= n;
      // A full stretch goes to the system; the next one starts at the buffer's start.
      if (place + n == kGatherSize) {
        if (!PutGathered()) return false;
        FGatheredAt = end + n;
      }
    }
  }
  return true;
}

int32_t TSFSDiskFile::ReadAt(int64_t Offset, void* Buffer, int32_t Count) const {
  // Gathered bytes would have to reach the system first, which is no read's business.
  if (!IsOpen() || Count < 0 || Offset < 0 || FGatheredCount != 0) return -1;
  if (Count == 0) return 0;
  return platform::DiskReadAt(FHandle, Offset, Buffer, Count);
}

bool TSFSDiskFile::PutGathered() {
  if (FGatheredCount == 0) return true;
  const int32_t count = FGatheredCount;
  // Cleared before the write, so refused bytes are not tried again; FGatherFailed keeps the
  // failure. A short write counts as refused too.
  FGatheredCount = 0;
  // Gathered bytes do not cross the end of a stretch, so they lie in one piece from here and a
  // single write takes them.
  const int32_t place = static_cast<int32_t>(FGatheredAt % kGatherSize);
  const int32_t n = platform::DiskWriteAt(FHandle, FGatheredAt, FGatherBuffer + place, count);
  Written(n);
  if (n == count) return true;
  FGatherFailed = true;
  return false;
}

void TSFSDiskFile::Written(int32_t Count) {
  // Large enough that a small change never pays for it.
  constexpr int64_t kStartWriteBackBytes = 8 << 20;
  // Every so often the start is a flush of the data so far, on a worker: the flush at the end
  // then has little left, where a disk's own cache takes long to empty. Not without a worker,
  // where the writer would wait for it.
  constexpr int64_t kSettleBytes = 32 << 20;
  if (Count <= 0) return;
  // Both counters keep growing while a start is held back. If each task finishes in time, starts
  // come at 8, 16, 24 and 32 MiB, and the fourth one also flushes when there is more than one
  // worker.
  FNotStarted += Count;
  FNotSettled += Count;
  if (FNotStarted < kStartWriteBackBytes) return;
  // One start at a time: while the last one is held, the bytes since wait for the next.
  if (FWriteBack && !FWriteBack->Finished()) return;
  // The previous task has finished by now, so this just releases it.
  FinishWriteBack();
  FNotStarted = 0;
  const bool settle = FNotSettled >= kSettleBytes && WorkerCount() > 1;
  if (settle) FNotSettled = 0;
  // The task gets copies and the address of an atomic instead of the object, so it shares no plain
  // field with the writing thread.
  const platform::DiskHandle h = FHandle;
  std::atomic<bool>* const failed = &FSettleFailed;
  // Also when the write runs in a task itself (the page file's write behind): run there, the
  // flush would hold up the writing it is meant to stay out of the way of.
  FWriteBack = RunBeside([h, settle, failed] {
    if (!platform::DiskStartWriteBack(h, settle)) *failed = true;
  });
}

void TSFSDiskFile::FinishWriteBack() {
  // With no task held there is nothing to wait for, so Close and Flush can both call this.
  if (!FWriteBack) return;
  FWriteBack->Wait();
  FWriteBack.reset();
}

// ---- TSFSMemoryFile ----

TSFSMemoryFile::TSFSMemoryFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive)
    : TSFSAbstractFile(FileName, ReadOnly, Exclusive) {}

TSFSMemoryFile::~TSFSMemoryFile() { Close(); }

void TSFSMemoryFile::SetSize(int64_t Size) {
  if (!FStream) return;
  // Positions are 32-bit; a buffer beyond them could not be addressed.
  if (Size > std::numeric_limits<int32_t>::max())
    throw Exception("TSFSMemoryFile.SetSize - Size is too large.");
  FStream->SetSize(Size < 0 ? 0 : Size);
}

// Dropping the stream discards the contents.
void TSFSMemoryFile::Close() { FStream.reset(); }

bool TSFSMemoryFile::Flush() { return true; }

bool TSFSMemoryFile::Open(bool Create) {
  if (!Create)
    throw Exception("TSFSMemoryFile.Open - File cannot be open, only creation is available.");
  try {
    FStream = std::make_unique<TMemoryStream>();
  } catch (...) {
    return false;
  }
  return true;
}

int32_t TSFSMemoryFile::Read(void* Buffer, int32_t Count) {
  // A closed file answers 0 here, where the disk variant answers -1; ReadBuffer raises for either.
  if (!FStream || Count <= 0) return 0;
  return FStream->Read(Buffer, Count);
}

int64_t TSFSMemoryFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (!FStream) return -1;
  int64_t base = 0;
  switch (Origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = FStream->GetPosition();
      break;
    case 2:
      base = FStream->GetSize();
      break;
    default:
      // An unknown origin leaves the position alone and answers it.
      return FStream->GetPosition();
  }
  // 32-bit arithmetic, as the buffer's positions are 32-bit: wrap, then sign-extend.
  uint32_t wrapped = static_cast<uint32_t>(base) + static_cast<uint32_t>(Offset);
  int64_t pos = static_cast<int32_t>(wrapped);
  FStream->Seek(pos, soBeginning);
  return pos;
}

int32_t TSFSMemoryFile::Write(const void* Buffer, int32_t Count) {
  if (!FStream || Count <= 0) return 0;
  int64_t pos = FStream->GetPosition();
  // The sum is formed in 64 bits, so it cannot wrap. At position 2,147,483,000 a write of 1,000
  // bytes would pass 2,147,483,647 and is refused whole, with 0, which WriteBuffer turns into an
  // exception.
  if (pos < 0 || pos + Count > std::numeric_limits<int32_t>::max()) return 0;
  return FStream->Write(Buffer, Count);
}

}  // namespace sfs
