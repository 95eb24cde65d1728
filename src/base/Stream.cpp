/*
 * Builds exact-length transfers, size queries and copying on the virtual Read, Write and Seek,
 * then supplies those for a memory buffer and a disk file. ReadBuffer and WriteBuffer treat a
 * short count as failure and hand it to the virtual ShortTransfer, where the file stream adds the
 * disk's error code. Positions are shared state: copying and loading move the source's position.
 */
#include "base/Stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sfs {

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  char* p = static_cast<char*>(Buffer);
  while (Count > 0) {
    // Read takes a 32-bit count, so larger requests go in pieces of at most 1 GiB: 2.5 GiB becomes
    // 1, 1 and 0.5.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(Count, 0x40000000));
    int32_t n = Read(p, chunk);
    if (n != chunk) ShortTransfer(false);
    p += n;
    Count -= n;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  const char* p = static_cast<const char*>(Buffer);
  while (Count > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(Count, 0x40000000));
    int32_t n = Write(p, chunk);
    if (n != chunk) ShortTransfer(true);
    p += n;
    Count -= n;
  }
}

void TStream::ShortTransfer(bool Writing) {
  if (Writing) throw EWriteError("Stream write error");
  throw EReadError("Stream read error");
}

void TFileStream::ShortTransfer(bool Writing) {
  // The base version throws, so only write failures reach the code below.
  if (!Writing) TStream::ShortTransfer(false);
  const int32_t code = platform::DiskLastErrorCode();
  throw EWriteError(
      "Stream write error",
      platform::DiskErrorIsFull(code) ? TFailureKind::NoFreeSpace : TFailureKind::IOError, code);
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  const int64_t total = Count;
  constexpr int32_t kBufSize = 1 << 20;
  std::vector<char> buf(
      static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Count, 1), kBufSize)));
  while (Count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, static_cast<int64_t>(buf.size())));
    // Each piece is read in full before it is written, so a source that ends early raises
    // EReadError with the earlier pieces already in this stream.
    Source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    Count -= n;
  }
  return total;
}

// ---- TMemoryStream ----

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  FData.resize(static_cast<size_t>(NewSize));
  if (FPosition > NewSize) FPosition = NewSize;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition >= static_cast<int64_t>(FData.size())) return 0;
  int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + Count;
  // After a seek past the end, resize fills the gap with zeros: size 3, position 5 and 2 bytes
  // written give size 7.
  if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      FPosition = Offset;
      break;
    case soCurrent:
      FPosition += Offset;
      break;
    case soEnd:
      FPosition = static_cast<int64_t>(FData.size()) + Offset;
      break;
  }
  return FPosition;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  int64_t size = Source.GetSize();
  FData.resize(static_cast<size_t>(size));
  if (size > 0) Source.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& Dest) {
  // Writes the whole buffer whatever FPosition is, and leaves FPosition alone.
  if (!FData.empty()) Dest.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
  using namespace platform;
  // Must be tested by equality before the masks below: fmCreate has all 16 bits set, so it would
  // also pass as a writable mode.
  if (Mode == fmCreate) {
    FHandle = DiskOpen(FileName, true, false, DiskDisposition::CreateAlways, false);
    if (FHandle == kInvalidDiskHandle)
      throw EFCreateError("Cannot create file " + QuoteName(FileName) + ". " + DiskLastErrorText(),
                          TFailureKind::IOError, DiskLastErrorCode());
  } else {
    bool write = (Mode & 3) != 0;
    // Only the exact value fmShareExclusive asks for sole use; the two deny modes both open as not
    // exclusive.
    bool exclusive = (Mode & 0xF0) == fmShareExclusive;
    FHandle = DiskOpen(FileName, write, exclusive, DiskDisposition::OpenExisting, false);
    if (FHandle == kInvalidDiskHandle)
      throw EFOpenError("Cannot open file " + QuoteName(FileName) + ". " + DiskLastErrorText(),
                        TFailureKind::IOError, DiskLastErrorCode());
  }
}

TFileStream::~TFileStream() {
  if (FHandle != platform::kInvalidDiskHandle) platform::DiskClose(FHandle);
}

void TFileStream::SetSize(int64_t NewSize) {
  int64_t pos = Seek(0, soCurrent);
  // DiskSetEnd takes no length, so the position has to stand at NewSize first. The old position
  // returns only if it lies before the new end: from 10, a size of 4 leaves it at 4.
  Seek(NewSize, soBeginning);
  if (!platform::DiskSetEnd(FHandle))
    throw EStreamError("Cannot set size of " + QuoteName(FFileName));
  if (pos < NewSize) Seek(pos, soBeginning);
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t n = platform::DiskRead(FHandle, Buffer, Count);
  // A failed read answers 0, just like the end of the file; callers of Read cannot tell them
  // apart, and ReadBuffer raises EReadError for both.
  return n < 0 ? 0 : n;
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t n = platform::DiskWrite(FHandle, Buffer, Count);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return platform::DiskSeek(FHandle, Offset, static_cast<int>(Origin));
}

}  // namespace sfs
