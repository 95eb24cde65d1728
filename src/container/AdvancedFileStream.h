#pragma once
// TSFSAdvancedFileStream: the compressed block stream, the middle link of a container file's
// stream chain (TSFSFileStream -> TSFSAdvancedFileStream -> raw data stream).
//
// Layout of the data stream (little-endian):
//   offset 0    the 128-byte stream header TSFSStreamHeader ("AACS", BlockSize, BlockCount,
//               FormatVersion 2.0f, Method, ExtraHeaderSize)
//   then        ExtraHeaderSize bytes a reader skips (this stream writes none)
//   then        the blocks: a 16-byte TSFSBlockHeader followed by CompressedSize bytes; block 0
//               starts after the extra header bytes, every later block at the NextHeaderPos of
//               the block before it.
// Block i holds the logical bytes [i * BlockSize, i * BlockSize + UncompressedSize); every block
// but the last is full. Each block is compressed on its own with the stream's method and
// guarded by the Checksum16 of its uncompressed bytes.
//
// Contract:
// - Method 0, and existing data that does not start with a valid header, make the stream a
//   pass-through: every operation goes straight to the data stream.
// - Read decompresses each block it touches. A read that spans blocks, a reader that reads on
//   where the last read ended, or one for which StartReadAhead was called, has up to
//   BlocksInFlight() blocks decompressed in the background on the worker threads, topped up as
//   it reads, and kept until the reader passes them (Write, SetSize and LoadHeaders drop them);
//   a damaged block among them raises only when it is read. CopyToStream / SaveToFile read
//   whole blocks, so each block is decompressed once.
// - Write recompresses the touched blocks. A block whose compressed form does not grow is
//   rewritten in place; once one grows, it and every later block are laid out anew one after
//   the other. All new block images are held in memory before any is written; the blocks of
//   one write are compressed BlocksInFlight() at a time on the worker threads, with the bytes
//   one thread gives.
// - A header announcing more blocks than the data stream holds is repaired on open: the stream
//   keeps the complete blocks and Damaged() answers true. Only a stream open for writing stores
//   the repair (the data stream is cut at the first incomplete block header and the header
//   rewritten); a stream open for reading never writes.
// - While a stream open for writing has changed its content, its stored header carries the
//   "being written" mark (a byte of the header's reserved bytes 8..11, which readers of the
//   format ignore); closing the stream clears it. A stream opened on a file still so marked
//   answers Incomplete() true: its writer never finished, so it may hold only a prefix.
// - Block headers are outside input: implausible headers fail with the "LoadBlock" messages
//   below (or, for a broken header chain, when the stream is opened), never with a crash or a
//   huge allocation. Damaged blocks raise:
//     "TSFSAdvancedFileStream.LoadBlock - decompression error."
//     "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size."
//     "TSFSAdvancedFileStream.LoadBlock - decompression crc error."
// - Offsets inside the data stream are 32-bit: a stream's stored bytes stay below 2 GiB.
// - OnProgress receives 0, a value per visited block and 100 for each read and write, unless
//   FNoProgress is set (the stream's own inner transfers set it).
// - One thread uses a stream at a time; the worker threads only code blocks for it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Stream.h"
#include "engine/SortedArrays.h"

namespace sfs {

class TSingleFileSystem;

// Raised by a write or cut that would place stored bytes of a compressed stream past the
// largest offset its 32-bit headers hold; nothing of that write has reached the data stream.
// The same content fits as an uncompressed (method 0) file, which has no such offsets.
class EStreamTooLarge : public Exception {
 public:
  EStreamTooLarge() : Exception("TSFSAdvancedFileStream.Write - data stream exceeds 2 GiB.") {}
};

// The largest data-stream offset a compressed stream may reach: 2^31 - 1, the format's limit.
// Tests lower it (Limit <= 0 restores the format's limit) so no test writes gigabytes.
void SetCompressedStreamLimit(int64_t Limit);
int64_t CompressedStreamLimit();

// The stream header image: 128 bytes, with accessors for the fields this stream uses; offsets:
// see docs/FORMAT.md, "Stream header".
struct TSFSStreamHeader {
  static constexpr int kSize = 128;
  static constexpr int kSignature = 0;
  static constexpr int kBlockSize = 4;
  static constexpr int kBlockCount = 12;
  static constexpr int kFormatVersion = 16;
  static constexpr int kMethod = 20;
  static constexpr int kExtraHeaderSize = 23;
  std::array<uint8_t, kSize> Bytes{};

  bool HasSignature() const;  // the first four bytes are "AACS"
  int32_t BlockSize() const;
  int32_t BlockCount() const;
  uint8_t Method() const;
  int32_t ExtraHeaderSize() const;
  void SetBlockCount(int32_t Value);
  // The "being written" mark in the reserved byte at offset 8.
  bool BeingWritten() const { return Bytes[kBeingWrittenOfs] != 0; }
  void SetBeingWritten(bool Value) { Bytes[kBeingWrittenOfs] = Value ? 1 : 0; }
  static constexpr int kBeingWrittenOfs = 8;
  // A fresh header for a new stream of the given method.
  static TSFSStreamHeader ForMethod(uint8_t Method);
};

class TSFSAdvancedFileStream : public TStream {
 public:
  using TProgressEvent = std::function<void(TStream* Sender, double Percent)>;

  // Opens (or, with Mode 0xFFFF, creates) the container file FileName of ASFS through a
  // TSFSUserFileStream. Method 0 means the container's CompressionMethod. Throws
  // "TSFSAdvancedFileStream.Create - SingleFileSystem = nil." for a null ASFS, the user stream's
  // "unable to open file" exception, and the header write failure of a new stream.
  TSFSAdvancedFileStream(TSingleFileSystem* ASFS, const std::string& FileName, uint16_t Mode,
                         const std::string& Password, const std::string& Question,
                         const std::string& Answer, uint8_t Method);
  // The same stream over any raw data stream, which it takes over. Mode 0xFFFF starts a new
  // stream (a header for Method, or a headerless pass-through when Method is 0); any other mode
  // reads the header that DataStream holds.
  TSFSAdvancedFileStream(std::unique_ptr<TStream> DataStream, uint16_t Mode, uint8_t Method,
                         const std::string& FileName = std::string());
  // Frees the data stream (which closes its container handle).
  ~TSFSAdvancedFileStream() override;

  TSFSAdvancedFileStream(const TSFSAdvancedFileStream&) = delete;
  TSFSAdvancedFileStream& operator=(const TSFSAdvancedFileStream&) = delete;

  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;

  // The uncompressed bytes of block k (exactly its UncompressedSize). Throws the three
  // LoadBlock messages.
  std::string LoadBlock(int32_t k);
  // Fills Header (UncompressedSize, Checksum, CompressedSize; not NextHeaderPos) and answers the
  // compressed image of Size bytes at Buffer. Throws "TSFSAdvancedFileStream.
  // PrepareBufferForWriting - compression error in PrepareBuffer." when the codec fails.
  std::string PrepareBufferForWriting(const void* Buffer, int32_t Size, TSFSBlockHeader& Header);
  // Reads the stream header and the chain of block headers (repairing a stream cut short).
  void LoadHeaders();
  // Writes the 128-byte stream header at offset 0.
  void WriteHeader();
  // Copies the whole content to Dest from Dest's position; both positions are restored.
  void CopyToStream(TStream& Dest);
  // Creates (or replaces) the disk file Name and copies the whole content into it.
  void SaveToFile(const std::string& Name);

  // The write size that lets the stream compress several blocks side by side: whole blocks,
  // as many as it keeps in flight (1 MiB for a pass-through stream).
  int32_t PreferredWriteSize() const;
  // Threads that compress or decompress blocks of a method at once, and the blocks a stream
  // keeps in flight for it (twice the threads; 1 when the work is not shared).
  static int32_t WorkersForMethod(uint8_t Method);
  static int32_t BlocksInFlight(uint8_t Method);
  // Starts decompressing the first blocks (at most Blocks, and no more than are kept in flight)
  // in the background for a reader that will read the stream from its start; answers how many
  // were started. Reads then find them ready and keep further blocks in flight as they go.
  int32_t StartReadAhead(int32_t Blocks);
  // Blocks decompressed or being decompressed ahead of the reader.
  int32_t BlocksAhead() const;

  // --- inspection -----------------------------------------------------------------------------
  bool PassThrough() const { return FMethod == 0; }
  uint8_t Method() const { return FMethod; }
  int32_t BlockSize() const;
  const TSFSHeadersArray& Headers() const { return FHeaders; }
  const TSFSStreamHeader& Header() const { return FHeader; }
  TStream& DataStream() { return *FDataStream; }
  // The stored header announced blocks the data stream does not hold; the stream shows the
  // complete ones.
  bool Damaged() const { return FDamaged; }
  // The stored header carried the "being written" mark when the stream was opened.
  bool Incomplete() const { return FIncomplete; }

  TProgressEvent OnProgress;
  bool FNoProgress = false;  // while set, OnProgress is not called
  std::string FileName;      // container path of the file

 private:
  // Shared set-up of both constructors once FDataStream and FMethod are in place.
  void Initialize(bool CreateNew);
  void Report(double Percent);
  void StepProgress();
  void BecomePassThrough(int64_t RestorePosition);
  void SetOffsetChecked(int32_t k, int64_t Offset);
  // The bytes of block k for Read, from the blocks decompressed ahead or, when it is not among
  // them, from a new batch: Span blocks (the rest of the read), or as many as are kept in flight
  // when the reader reads on, never more. Raises what loading block k raises.
  std::pair<const uint8_t*, int32_t> AheadBlock(int32_t k, int32_t Span);
  void DropReadAhead();
  // Reads block k's input and starts its decompression; Needed: the reader waits for it, so it
  // goes in whatever the model budget and raises what reading it raises. False when it was not
  // started.
  bool ScheduleBlock(int32_t k, bool Needed);
  // Starts further blocks after the last one scheduled until Limit are ahead.
  void TopUpReadAhead(int32_t Limit);

  struct TReadAhead;
  struct TReadAheadDeleter {
    void operator()(TReadAhead* p) const;
  };
  std::unique_ptr<TReadAhead, TReadAheadDeleter> FAhead;
  // Puts the "being written" mark into the header image before the first change is stored.
  void MarkChanging();
  // Clears the mark again when this stream set it; failures are left to the next opener.
  void FinishWriting() noexcept;

  int32_t FCopyChunk = 1048576;
  double FProgress = 0;
  double FProgressTotal = 0;
  TSFSHeadersArray FHeaders;
  int64_t FSize = 0;
  int32_t FCurrentBlock = 0;
  int64_t FPosition = 0;
  uint8_t FMethod = 0;
  std::unique_ptr<TStream> FDataStream;
  TSFSStreamHeader FHeader;
  bool FWritable = false;  // opened for writing (a read-only open never writes)
  bool FMarked = false;    // this stream has put the "being written" mark on the file
  bool FDamaged = false;
  bool FIncomplete = false;
};

}  // namespace sfs
