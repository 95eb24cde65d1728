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
#include <deque>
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

// One block compressed ahead of its writing (TSFSCompressAhead): the method it was compressed
// with, its header (UncompressedSize, Checksum and CompressedSize; NextHeaderPos is the
// stream's to set) and its compressed image.
struct TSFSPreparedBlock {
  uint8_t Method = 0;
  TSFSBlockHeader Header;
  std::string Data;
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

  // Appends a block compressed elsewhere, with the same result as writing its bytes at the end:
  // the stream must be positioned at its end, which must lie on a block boundary (every block
  // so far full), and the block must come from this stream's method and hold at most
  // BlockSize() bytes. Throws EStreamTooLarge like Write, and
  // "TSFSAdvancedFileStream.AppendPrepared - the block does not fit the stream." otherwise.
  void AppendPrepared(const TSFSPreparedBlock& Block);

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
  // For a stream whose reader has not begun reading since StartReadAhead: starts up to Blocks
  // further blocks after the last one started, keeping no more than BlocksInFlight() ahead, and
  // answers how many were started (0 without a read-ahead under way).
  int32_t ReadFurtherAhead(int32_t Blocks);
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
  // started. Background false leaves the decompression to the reader's wait, on its own thread:
  // a lone block gains nothing from a worker and would pay for waking one.
  bool ScheduleBlock(int32_t k, bool Needed, bool Background = true);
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
  // The first bytes of the data stream, read with the headers by a stream open for reading.
  std::string FHead;
};

// Compresses, for a writer that stores many files one after the other (a folder tree going into
// a container), the content of the next files ahead of their writing: the blocks of several
// files at once, on the worker threads. The writer reaches the files in its own order, begins
// each and appends its prepared blocks to the file's new stream with AppendPrepared, so the
// container gets exactly the bytes that writing each file's content in whole blocks gives.
//
// Contract:
// - Files are added with increasing keys in the order the writer will reach them; their
//   content is read (on the calling thread, from within Begin, Next and Pump) in that order,
//   one file after the other, and compressed in the background. About BlocksInFlight() blocks'
//   worth of content is read ahead and not yet handed out at any time.
// - Begin(Key) drops the files added before Key and answers whether Key's content comes from
//   here: false when Key was not added or its opener answered no reader (the writer then reads
//   it itself, and meets the same failure).
// - Next hands out the begun file's blocks in order and answers false after the last; a reader
//   that raised, or a block that failed to compress, raises there, after the blocks before it.
// - A reader fills blocks as the tool's own copy loop does: it is called until the block is
//   full or it answers 0 or less, which ends the content.
class TSFSCompressAhead {
 public:
  using TReader = std::function<int32_t(char* Buffer, int32_t Count)>;
  using TOpener = std::function<TReader()>;

  // Method: the method (1 to 9) of the streams the blocks go to, unless Add names another; it
  // also sets how much is kept in flight.
  explicit TSFSCompressAhead(uint8_t Method);
  ~TSFSCompressAhead();

  TSFSCompressAhead(const TSFSCompressAhead&) = delete;
  TSFSCompressAhead& operator=(const TSFSCompressAhead&) = delete;

  uint8_t Method() const { return FMethod; }
  void Add(int64_t Key, TOpener Open, uint8_t Method = 0);
  bool Begin(int64_t Key);
  bool Next(TSFSPreparedBlock& Block);
  // Reads and starts further blocks while fewer than the kept number are in flight.
  void Pump();

 private:
  struct TJob;
  struct TFile;
  // Reads the next block of File and starts its compression; Force: whatever the budget.
  bool ReadBlock(TFile& File, bool Force);
  void DropFront();

  uint8_t FMethod;
  int64_t FBudget;   // bytes of content in flight
  int32_t FMaxJobs;  // blocks in flight, however small
  int64_t FBytesInFlight = 0;
  int32_t FJobsInFlight = 0;
  std::deque<std::unique_ptr<TFile>> FFiles;
  bool FBegun = false;  // the front file is the one the writer began
  std::unique_ptr<char[]> FScratch;
  int32_t FScratchSize = 0;
};

}  // namespace sfs
