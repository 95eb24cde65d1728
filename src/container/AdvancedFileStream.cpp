#include "container/AdvancedFileStream.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>

#include "base/LittleEndian.h"
#include "base/WorkerPool.h"
#include "codecs/SFSCompress.h"
#include "crypto/SFSHash.h"

namespace sfs {

namespace {

constexpr int32_t kInitialCopyChunk = 1048576;
constexpr uint32_t kFormatVersionValue = 0x40000000;  // 2.0f as an IEEE-754 single
constexpr int kBlockHeaderSize = TSFSBlockHeader::kSize;
constexpr int kStreamHeaderSize = TSFSStreamHeader::kSize;
// Extending by SetSize writes zeros in pieces of this many blocks, each piece but the first
// starting on a block boundary, so no block is recompressed more than twice.
constexpr int32_t kZeroFillBlocks = 8;
// A stream open for reading takes this many bytes from its start in one read when it loads its
// headers (the data of one page of the default size): a small file's block headers and blocks
// come from them, and its page is read once instead of once per header and block.
constexpr int32_t kHeadBytes = 4064;

const char kDecompressionError[] = "TSFSAdvancedFileStream.LoadBlock - decompression error.";
const char kInvalidSizeError[] =
    "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size.";
const char kCrcError[] = "TSFSAdvancedFileStream.LoadBlock - decompression crc error.";

// Owns a buffer handed back by the codec dispatch.
struct CodecBuffer {
  uint8_t* Data = nullptr;
  int32_t Size = 0;
  CodecBuffer() = default;
  CodecBuffer(const CodecBuffer&) = delete;
  CodecBuffer& operator=(const CodecBuffer&) = delete;
  CodecBuffer(CodecBuffer&& o) noexcept : Data(o.Data), Size(o.Size) { o.Data = nullptr; }
  CodecBuffer& operator=(CodecBuffer&& o) noexcept {
    std::swap(Data, o.Data);
    std::swap(Size, o.Size);
    return *this;
  }
  ~CodecBuffer() { ReleaseBlockBuffer(Data); }
};

// Sets a flag for the lifetime of the guard and puts the old value back, also on exceptions.
class FlagGuard {
 public:
  FlagGuard(bool& flag, bool value) : FFlag(flag), FOld(flag) { FFlag = value; }
  ~FlagGuard() { FFlag = FOld; }

 private:
  bool& FFlag;
  bool FOld;
};

// Reads up to count bytes, looping over short reads; answers the bytes read.
int64_t ReadFully(TStream& s, void* buffer, int64_t count) {
  char* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - done, 0x40000000));
    int32_t n = s.Read(p + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::atomic<int64_t> gStreamLimit{std::numeric_limits<int32_t>::max()};

// Data-stream offsets are stored in 32 bits; a stream that would need more cannot be written.
int32_t CheckedOffset(int64_t offset) {
  if (offset < 0 || offset > gStreamLimit.load(std::memory_order_relaxed)) throw EStreamTooLarge();
  return static_cast<int32_t>(offset);
}

}  // namespace

void SetCompressedStreamLimit(int64_t Limit) {
  const int64_t top = std::numeric_limits<int32_t>::max();
  gStreamLimit.store(Limit <= 0 || Limit > top ? top : Limit, std::memory_order_relaxed);
}

int64_t CompressedStreamLimit() { return gStreamLimit.load(std::memory_order_relaxed); }

// ---- on-disk records ---------------------------------------------------------------------------

bool TSFSStreamHeader::HasSignature() const {
  return std::memcmp(Bytes.data() + kSignature, "AACS", 4) == 0;
}
int32_t TSFSStreamHeader::BlockSize() const { return GetLE32s(Bytes.data() + kBlockSize); }
int32_t TSFSStreamHeader::BlockCount() const { return GetLE32s(Bytes.data() + kBlockCount); }
uint8_t TSFSStreamHeader::Method() const { return Bytes[kMethod]; }
int32_t TSFSStreamHeader::ExtraHeaderSize() const {
  return GetLE32s(Bytes.data() + kExtraHeaderSize);
}
void TSFSStreamHeader::SetBlockCount(int32_t Value) { PutLE32(Bytes.data() + kBlockCount, Value); }

TSFSStreamHeader TSFSStreamHeader::ForMethod(uint8_t Method) {
  TSFSStreamHeader h;
  std::memcpy(h.Bytes.data() + kSignature, "AACS", 4);
  PutLE32(h.Bytes.data() + kBlockSize, BlockSizeForMethod(Method));
  PutLE32(h.Bytes.data() + kFormatVersion, kFormatVersionValue);
  h.Bytes[kMethod] = Method;
  return h;
}

// ---- construction ------------------------------------------------------------------------------

TSFSAdvancedFileStream::TSFSAdvancedFileStream(std::unique_ptr<TStream> DataStream, uint16_t Mode,
                                               uint8_t Method, const std::string& FileName)
    : FileName(FileName), FDataStream(std::move(DataStream)) {
  if (!FDataStream)
    throw Exception("TSFSAdvancedFileStream.Create - error creating user file stream, fileName = " +
                    QuoteName(FileName) + ".");
  FMethod = Method;
  FWritable = Mode == kCreateMode || (Mode & kModeAccessMask) != 0;
  Initialize(Mode == kCreateMode);
}

TSFSAdvancedFileStream::~TSFSAdvancedFileStream() {
  FinishWriting();
  FDataStream.reset();
  FHeaders.SetItemCount(0);
}

void TSFSAdvancedFileStream::Initialize(bool CreateNew) {
  FCopyChunk = kInitialCopyChunk;
  FNoProgress = false;
  FSize = FDataStream->GetSize();
  FDataStream->Seek(0, soBeginning);
  FHeaders.SetItemCount(0);
  if (CreateNew && FMethod == 0) return;
  if (CreateNew) {
    FHeader = TSFSStreamHeader::ForMethod(FMethod);
    // A new file is unfinished until this stream is closed.
    FHeader.SetBeingWritten(true);
    FMarked = true;
    FDataStream->Seek(0, soBeginning);
    try {
      FDataStream->WriteBuffer(FHeader.Bytes.data(), kStreamHeaderSize);
    } catch (const Exception& e) {
      throw Exception(
          "TSFSAdvancedFileStream.Create - error writing to data stream. May be data stream in "
          "read only mode.",
          e.Kind(), e.OSError());
    }
    FDataStream->SetSize(kStreamHeaderSize);
  }
  FDataStream->Seek(0, soBeginning);
  FSize = 0;
  LoadHeaders();
  FCurrentBlock = 0;
  FPosition = 0;
  FNoProgress = false;
  FDataStream->Seek(0, soBeginning);
}

int32_t TSFSAdvancedFileStream::BlockSize() const { return FHeader.BlockSize(); }

// ---- headers -----------------------------------------------------------------------------------

void TSFSAdvancedFileStream::BecomePassThrough(int64_t RestorePosition) {
  FSize = FDataStream->GetSize();
  FDataStream->Seek(RestorePosition, soBeginning);
  FMethod = 0;
}

void TSFSAdvancedFileStream::LoadHeaders() {
  DropReadAhead();
  const int64_t saved = FDataStream->Seek(0, soCurrent);
  FDataStream->Seek(0, soBeginning);
  const int64_t dataSize = FDataStream->GetSize();
  if (dataSize < kStreamHeaderSize) return BecomePassThrough(saved);
  TSFSStreamHeader header;
  FHead.clear();
  if (!FWritable) {
    FHead.resize(static_cast<size_t>(std::min<int64_t>(dataSize, kHeadBytes)));
    FHead.resize(static_cast<size_t>(
        ReadFully(*FDataStream, FHead.data(), static_cast<int64_t>(FHead.size()))));
    if (FHead.size() < static_cast<size_t>(kStreamHeaderSize)) {
      FHead.clear();
      return BecomePassThrough(saved);
    }
    std::memcpy(header.Bytes.data(), FHead.data(), kStreamHeaderSize);
    if (!header.HasSignature()) {
      FHead.clear();
      return BecomePassThrough(saved);
    }
  } else if (ReadFully(*FDataStream, header.Bytes.data(), kStreamHeaderSize) != kStreamHeaderSize ||
             !header.HasSignature()) {
    return BecomePassThrough(saved);
  }
  FHeader = header;
  FIncomplete = header.BeingWritten() && !FMarked;
  // A header naming method 0 describes no compression: the bytes are the content.
  if (FHeader.Method() == 0) {
    FHead.clear();
    return BecomePassThrough(saved);
  }

  // Everything below comes from the file: a block size or an extra header that no writer can
  // produce would lead to divisions by zero, huge buffers or reads inside the header.
  const int32_t blockSize = FHeader.BlockSize();
  const int32_t extra = FHeader.ExtraHeaderSize();
  if (blockSize <= 0 || blockSize > BlockSizeForMethod(FHeader.Method()) || extra < 0 ||
      extra > dataSize - kStreamHeaderSize) {
    FDataStream->Seek(saved, soBeginning);
    throw Exception(kDecompressionError, TFailureKind::Damaged);
  }
  FDataStream->Seek(extra, soCurrent);
  FHeaders.SetItemCount(0);
  FMethod = FHeader.Method();
  FSize = 0;

  const int32_t count = FHeader.BlockCount();
  int64_t o = kStreamHeaderSize + static_cast<int64_t>(extra);
  for (int32_t k = 0; k < count; ++k) {
    if (dataSize - o < kBlockHeaderSize) {
      // Cut short: keep the complete blocks. A chain pointing past the end is not followed by
      // growing the data stream. Only a stream open for writing stores the repair.
      FDamaged = true;
      FHeader.SetBlockCount(k);
      FHeaders.SetItemCount(k);
      if (FWritable) {
        if (o < dataSize) FDataStream->SetSize(o);
        WriteHeader();
      }
      break;
    }
    uint8_t raw[kBlockHeaderSize];
    if (o + kBlockHeaderSize <= static_cast<int64_t>(FHead.size())) {
      std::memcpy(raw, FHead.data() + o, kBlockHeaderSize);
    } else {
      FDataStream->Seek(o, soBeginning);
      if (ReadFully(*FDataStream, raw, kBlockHeaderSize) != kBlockHeaderSize) {
        FDataStream->Seek(saved, soBeginning);
        throw Exception(kDecompressionError, TFailureKind::Damaged);
      }
    }
    const TSFSBlockHeader h = TSFSBlockHeader::Decode(raw);
    // The logical size counts between one byte and a full block per header: positions derived
    // from it always name a block of the table, and a damaged header still covers a byte, so
    // reading it reports the damage (LoadBlock rejects the implausible size).
    FSize += std::clamp<int64_t>(h.UncompressedSize, 1, blockSize);
    FHeaders.Add(h, o);
    // A chain that runs backwards or through a block's own bytes cannot come from a writer and
    // could loop forever.
    const int64_t minNext = o + kBlockHeaderSize + std::max<int64_t>(h.CompressedSize, 0);
    if (h.NextHeaderPos < minNext) {
      FDataStream->Seek(saved, soBeginning);
      throw Exception(kDecompressionError, TFailureKind::Damaged);
    }
    o = h.NextHeaderPos;
  }
  FDataStream->Seek(saved, soBeginning);
  FCopyChunk = blockSize;
}

void TSFSAdvancedFileStream::WriteHeader() {
  FDataStream->Seek(0, soBeginning);
  FDataStream->WriteBuffer(FHeader.Bytes.data(), kStreamHeaderSize);
}

void TSFSAdvancedFileStream::MarkChanging() {
  if (FMarked) return;
  // The mark reaches the file before the first block does, so a write that never finishes
  // cannot leave a stream that looks whole.
  TSFSStreamHeader marked = FHeader;
  marked.SetBeingWritten(true);
  FDataStream->Seek(0, soBeginning);
  FDataStream->WriteBuffer(marked.Bytes.data(), kStreamHeaderSize);
  FHeader.SetBeingWritten(true);
  FMarked = true;
}

void TSFSAdvancedFileStream::FinishWriting() noexcept {
  if (!FMarked || !FDataStream || PassThrough()) return;
  FMarked = false;
  FHeader.SetBeingWritten(false);
  try {
    const int64_t pos = FDataStream->Seek(0, soCurrent);
    WriteHeader();
    FDataStream->Seek(pos, soBeginning);
  } catch (const std::exception&) {
    // The mark stays on the file: the next opener sees it as incomplete, as it may be.
  }
}

// ---- blocks ------------------------------------------------------------------------------------

namespace {

// Reads the compressed bytes of block k after checking its header against the table.
// LastIndex: the index of the stream's last block as stored (a write that adds blocks has
// already grown the table when it reloads the old last block); -1 means the table's last.
// Head: the first bytes of the data stream when they were read already (a block that lies
// within them is taken from there), or null.
std::string ReadBlockInput(TStream& data, const TSFSHeadersArray& table, int32_t k,
                           int32_t blockSize, int32_t LastIndex = -1,
                           const std::string* Head = nullptr) {
  if (k < 0 || k >= table.ItemCount()) throw Exception(kDecompressionError, TFailureKind::Damaged);
  const TSFSBlockHeader& h = table.Header(k);
  // Every block but the last is full; a header saying otherwise would misplace the bytes.
  const bool isLast = k == (LastIndex < 0 ? table.ItemCount() - 1 : LastIndex);
  if (h.UncompressedSize <= 0 || h.UncompressedSize > blockSize ||
      (!isLast && h.UncompressedSize != blockSize))
    throw Exception(kInvalidSizeError, TFailureKind::Damaged);
  const int64_t dataPos = table.Offset(k) + kBlockHeaderSize;
  // No codec expands a block by more than a few percent; anything larger is damage and must not
  // become an allocation of that size.
  const int64_t maxCompressed = static_cast<int64_t>(blockSize) + blockSize / 8 + 1024;
  if (h.CompressedSize <= 0 || h.CompressedSize > maxCompressed ||
      h.CompressedSize > data.GetSize() - dataPos)
    throw Exception(kDecompressionError, TFailureKind::Damaged);

  if (Head && dataPos + h.CompressedSize <= static_cast<int64_t>(Head->size()))
    return Head->substr(static_cast<size_t>(dataPos), static_cast<size_t>(h.CompressedSize));
  std::string input(static_cast<size_t>(h.CompressedSize), '\0');
  data.Seek(dataPos, soBeginning);
  if (ReadFully(data, input.data(), h.CompressedSize) != h.CompressedSize)
    throw Exception(kDecompressionError, TFailureKind::Damaged);
  return input;
}

// Decompresses the bytes ReadBlockInput gave for a block with header h and checks them. Touches
// nothing shared, so blocks may be decoded on several threads at once.
CodecBuffer DecodeBlockInput(const std::string& input, const TSFSBlockHeader& h, uint8_t method) {
  CodecBuffer out;
  out.Size = h.UncompressedSize;
  if (!DecompressBlock(input.data(), h.CompressedSize, out.Data, out.Size, method))
    throw Exception(kDecompressionError, TFailureKind::Damaged);
  if (out.Size != h.UncompressedSize) throw Exception(kInvalidSizeError, TFailureKind::Damaged);
  if (static_cast<uint32_t>(Checksum16(0, out.Data, out.Size)) != h.Checksum)
    throw Exception(kCrcError, TFailureKind::Damaged);
  return out;
}

// Decompresses block k of a stream; shared by LoadBlock and the writing paths.
CodecBuffer LoadBlockBuffer(TStream& data, const TSFSHeadersArray& table, int32_t k,
                            int32_t blockSize, uint8_t method, int32_t LastIndex = -1) {
  const std::string input = ReadBlockInput(data, table, k, blockSize, LastIndex);
  return DecodeBlockInput(input, table.Header(k), method);
}

CodecBuffer CompressBlockBuffer(const void* buffer, int32_t size, TSFSBlockHeader& header,
                                uint8_t method) {
  header.UncompressedSize = size;
  header.Checksum = Checksum16(0, buffer, size);
  CodecBuffer out;
  if (!CompressBlock(buffer, size, out.Data, out.Size, method))
    throw Exception(
        "TSFSAdvancedFileStream.PrepareBufferForWriting - compression error in PrepareBuffer.");
  header.CompressedSize = out.Size;
  return out;
}

}  // namespace

namespace {

// The PPMd models are large: the models of the blocks waiting for a thread or being coded, over
// all streams, stay within what the process can spare. A block that has been coded holds only
// its bytes, so it gives its model's share back at once, and finished blocks waiting for their
// reader or writer never keep another stream's blocks from being coded.
constexpr int32_t kModelBudgetMiB = sizeof(void*) < 8 ? 512 : 1536;
std::atomic<int32_t> gModelMiBInFlight{0};

// Reserves the model memory of one more block of Method to be coded; false when the budget is
// spent (Force: reserve all the same, for a block a reader waits for).
bool ReserveModel(uint8_t Method, bool Force) {
  const int32_t model = ModelMemoryForMethod(Method);
  if (model == 0) return true;
  int32_t now = gModelMiBInFlight.load();
  do {
    if (!Force && now + model > kModelBudgetMiB) return false;
  } while (!gModelMiBInFlight.compare_exchange_weak(now, now + model));
  return true;
}

void ReleaseModel(uint8_t Method) { gModelMiBInFlight -= ModelMemoryForMethod(Method); }

// Gives a reservation back when the task that codes its block ends, however it ends.
struct TModelShare {
  uint8_t Method;
  ~TModelShare() { ReleaseModel(Method); }
};

}  // namespace

// Blocks decompressed ahead of the reader: Entries hold the blocks First, First + 1, ... in
// order; each is decoded by a background task into its own entry, with its bytes or the
// exception loading it raised.
struct TSFSAdvancedFileStream::TReadAhead {
  struct Entry {
    std::string Input;
    TSFSBlockHeader Header;
    uint8_t Method = 0;
    std::atomic<bool> Cancelled{false};
    CodecBuffer Data;
    std::exception_ptr Error;
    std::shared_ptr<TBackgroundTask> Task;
  };
  int32_t First = 0;
  std::deque<std::shared_ptr<Entry>> Entries;
  // The block after the last one scheduled: a reader asking for it next reads on sequentially.
  int32_t End = -1;
  // The reader reads on: every read keeps the entries topped up.
  bool Streaming = false;

  ~TReadAhead() { Clear(); }
  // Waits for the entry's task (an entry no thread has begun is only marked and passed over).
  static void Finish(Entry& e) {
    e.Cancelled = true;
    e.Task->Wait();
  }
  void PopFront() {
    Finish(*Entries.front());
    Entries.pop_front();
    ++First;
  }
  void Clear() {
    while (!Entries.empty()) PopFront();
    End = -1;
    Streaming = false;
  }
};

void TSFSAdvancedFileStream::TReadAheadDeleter::operator()(TReadAhead* p) const { delete p; }

int32_t TSFSAdvancedFileStream::WorkersForMethod(uint8_t Method) {
  const int32_t model = ModelMemoryForMethod(Method);
  const int32_t workers = WorkerCount();
  return model > 0 ? std::clamp(kModelBudgetMiB / model, 1, workers) : workers;
}

int32_t TSFSAdvancedFileStream::BlocksInFlight(uint8_t Method) {
  const int32_t workers = WorkersForMethod(Method);
  if (workers <= 1) return 1;
  const int32_t model = ModelMemoryForMethod(Method);
  return model > 0 ? std::min(2 * workers, kModelBudgetMiB / model) : 2 * workers;
}

int32_t TSFSAdvancedFileStream::PreferredWriteSize() const {
  if (PassThrough()) return kInitialCopyChunk;
  return BlockSize() * BlocksInFlight(FMethod);
}

void TSFSAdvancedFileStream::DropReadAhead() {
  if (FAhead) FAhead->Clear();
}

bool TSFSAdvancedFileStream::ScheduleBlock(int32_t k, bool Needed, bool Background) {
  TReadAhead& a = *FAhead;
  if (!ReserveModel(FMethod, Needed)) return false;
  auto e = std::make_shared<TReadAhead::Entry>();
  e->Method = FMethod;
  try {
    e->Input = ReadBlockInput(*FDataStream, FHeaders, k, BlockSize(), -1, &FHead);
  } catch (const Exception&) {
    ReleaseModel(FMethod);
    // The block asked for fails at once; a later one when it is asked for.
    if (Needed) throw;
    return false;
  }
  e->Header = FHeaders.Header(k);
  TReadAhead::Entry* const entry = e.get();
  // Every task runs once, on a worker or in the first Wait, and gives the reservation back.
  auto decode = [entry] {
    const TModelShare share{entry->Method};
    if (entry->Cancelled) return;
    try {
      entry->Data = DecodeBlockInput(entry->Input, entry->Header, entry->Method);
    } catch (...) {
      entry->Error = std::current_exception();
    }
    entry->Input = std::string();
  };
  // A task that is never queued runs in its first Wait.
  e->Task = Background ? RunInBackground(decode) : std::make_shared<TBackgroundTask>(decode);
  if (a.Entries.empty()) a.First = k;
  a.Entries.push_back(std::move(e));
  a.End = k + 1;
  return true;
}

void TSFSAdvancedFileStream::TopUpReadAhead(int32_t Limit) {
  TReadAhead& a = *FAhead;
  while (static_cast<int32_t>(a.Entries.size()) < Limit && a.End < FHeaders.ItemCount()) {
    if (!ScheduleBlock(a.End, false)) break;
  }
}

int32_t TSFSAdvancedFileStream::StartReadAhead(int32_t Blocks) {
  if (PassThrough() || Blocks <= 0 || FHeaders.ItemCount() == 0) return 0;
  if (!FAhead) FAhead.reset(new TReadAhead);
  TReadAhead& a = *FAhead;
  a.Clear();
  a.First = 0;
  a.End = 0;
  a.Streaming = true;
  TopUpReadAhead(std::min(Blocks, BlocksInFlight(FMethod)));
  return static_cast<int32_t>(a.Entries.size());
}

int32_t TSFSAdvancedFileStream::ReadFurtherAhead(int32_t Blocks) {
  if (!FAhead || !FAhead->Streaming || Blocks <= 0) return 0;
  TReadAhead& a = *FAhead;
  const int32_t before = static_cast<int32_t>(a.Entries.size());
  TopUpReadAhead(std::min(before + Blocks, BlocksInFlight(FMethod)));
  return static_cast<int32_t>(a.Entries.size()) - before;
}

int32_t TSFSAdvancedFileStream::BlocksAhead() const {
  return FAhead ? static_cast<int32_t>(FAhead->Entries.size()) : 0;
}

std::pair<const uint8_t*, int32_t> TSFSAdvancedFileStream::AheadBlock(int32_t k, int32_t Span) {
  if (!FAhead) FAhead.reset(new TReadAhead);
  TReadAhead& a = *FAhead;
  const int32_t limit = BlocksInFlight(FMethod);
  const int32_t cached = static_cast<int32_t>(a.Entries.size());
  if (k < a.First || k >= a.First + cached) {
    // Reading on from the last batch, or a read that spans blocks, keeps several blocks in
    // flight from now on; anything else loads only the block asked for.
    const bool onward = k == a.End;
    a.Clear();
    a.Streaming = onward || Span > 1;
    ScheduleBlock(k, true, a.Streaming);
  }
  while (a.First < k) a.PopFront();
  if (a.Streaming) TopUpReadAhead(limit);
  TReadAhead::Entry& e = *a.Entries.front();
  e.Task->Wait();
  if (e.Error) {
    // Asked for again, the block is loaded afresh.
    std::exception_ptr error = e.Error;
    DropReadAhead();
    std::rethrow_exception(error);
  }
  return {e.Data.Data, e.Data.Size};
}

std::string TSFSAdvancedFileStream::LoadBlock(int32_t k) {
  CodecBuffer b = LoadBlockBuffer(*FDataStream, FHeaders, k, BlockSize(), FMethod);
  return std::string(reinterpret_cast<const char*>(b.Data), static_cast<size_t>(b.Size));
}

std::string TSFSAdvancedFileStream::PrepareBufferForWriting(const void* Buffer, int32_t Size,
                                                            TSFSBlockHeader& Header) {
  CodecBuffer b = CompressBlockBuffer(Buffer, Size, Header, FMethod);
  return std::string(reinterpret_cast<const char*>(b.Data), static_cast<size_t>(b.Size));
}

// ---- progress ----------------------------------------------------------------------------------

void TSFSAdvancedFileStream::Report(double Percent) {
  if (OnProgress && !FNoProgress) OnProgress(this, Percent);
}

void TSFSAdvancedFileStream::StepProgress() {
  // No blocks expected (a write right after a read that ended at the end): no step.
  if (FProgressTotal != 0) FProgress += 100.0 / FProgressTotal;
}

// ---- stream operations -------------------------------------------------------------------------

int64_t TSFSAdvancedFileStream::GetSize() {
  if (PassThrough()) return FDataStream->GetSize();
  return FSize;
}

int32_t TSFSAdvancedFileStream::Read(void* Buffer, int32_t Count) {
  Report(0);
  if (PassThrough()) {
    int32_t r = FDataStream->Read(Buffer, Count);
    Report(100);
    return r;
  }
  int32_t result = 0;
  FProgress = 0;
  if (FPosition > FSize) return 0;
  const int32_t bs = BlockSize();
  if (FPosition < FSize) {
    FCurrentBlock = static_cast<int32_t>(FPosition / bs);
    FProgressTotal = FHeaders.ItemCount() - FCurrentBlock;
  }
  char* out = static_cast<char*>(Buffer);
  while (FPosition < FSize && result < Count) {
    Report(FProgress);
    const int64_t wanted = (std::min<int64_t>(FSize, FPosition + (Count - result)) - 1) / bs;
    const auto [data, size] =
        AheadBlock(FCurrentBlock, static_cast<int32_t>(wanted - FCurrentBlock + 1));
    const int64_t off = FPosition % bs;
    int64_t n = bs - off;
    n = std::min<int64_t>(n, Count - result);
    n = std::min<int64_t>(n, FSize - FPosition);
    n = std::min<int64_t>(n, size - off);
    if (n <= 0) throw Exception(kInvalidSizeError, TFailureKind::Damaged);
    std::memcpy(out + result, data + off, static_cast<size_t>(n));
    result += static_cast<int32_t>(n);
    if (result < Count) FCurrentBlock += 1;
    FPosition += n;
    StepProgress();
  }
  Report(100);
  return result;
}

int32_t TSFSAdvancedFileStream::Write(const void* Buffer, int32_t Count) {
  Report(0);
  if (PassThrough()) {
    int32_t r = FDataStream->Write(Buffer, Count);
    Report(100);
    return r;
  }
  if (Count <= 0) return 0;
  DropReadAhead();
  if (FPosition > FSize) {
    const int64_t p = FPosition;
    SetSize(p);
    Seek(p, soBeginning);
    if (FPosition != p) return 0;
  }
  const int32_t bs = BlockSize();
  const int64_t start = FPosition;
  const int64_t last = start + Count - 1;
  if (last / bs >= std::numeric_limits<int32_t>::max()) throw EStreamTooLarge();
  const int32_t f = static_cast<int32_t>(start / bs);
  const int32_t l = static_cast<int32_t>(last / bs);
  const int32_t oldLast = FHeaders.ItemCount() - 1;
  bool relayout = l > oldLast;
  if (relayout) FHeaders.SetItemCount(l + 1);
  const int32_t blockCount = FHeaders.ItemCount();
  if (FSize <= 0) FHeaders.Offset(0) = kStreamHeaderSize + FHeader.ExtraHeaderSize();

  FProgress = 0;
  FProgressTotal = blockCount - FCurrentBlock;
  if (start + Count > FSize) FSize = start + Count;
  FPosition = start + Count;

  struct Pending {
    int32_t K;
    CodecBuffer Data;
  };
  std::vector<Pending> pending;
  const char* in = static_cast<const char*>(Buffer);
  // Blocks go in groups: the images of a group are made here, compressed side by side, and
  // then laid out one after the other exactly as one at a time would lay them out. A group
  // holds only blocks the loop visits whatever the compressed sizes turn out to be.
  const int32_t inFlight = BlocksInFlight(FMethod);
  std::vector<std::string> images;
  std::vector<TSFSBlockHeader> made;
  std::vector<CodecBuffer> compressed;
  int32_t k = f;
  while (k <= blockCount - 1 && (relayout || k <= l)) {
    const int32_t groupEnd = relayout ? blockCount - 1 : l;
    const int32_t n = std::min(inFlight, groupEnd - k + 1);
    images.resize(static_cast<size_t>(n));
    made.assign(static_cast<size_t>(n), TSFSBlockHeader{});
    compressed.clear();
    compressed.resize(static_cast<size_t>(n));
    std::vector<int32_t> sizes(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const int32_t b = k + i;
      int32_t size = bs;
      if (b == blockCount - 1) {
        size = static_cast<int32_t>(FSize % bs);
        if (size == 0) size = bs;
      }
      sizes[static_cast<size_t>(i)] = size;
      // The image holds the block's bytes only (the last block of a small file is small): the
      // new bytes of this write end within it.
      std::string& block = images[static_cast<size_t>(i)];
      if (b <= oldLast) {
        CodecBuffer old = LoadBlockBuffer(*FDataStream, FHeaders, b, bs, FMethod, oldLast);
        block.assign(reinterpret_cast<const char*>(old.Data), static_cast<size_t>(old.Size));
        block.resize(static_cast<size_t>(size), '\0');
      } else {
        block.assign(static_cast<size_t>(size), '\0');
      }
      if (b <= l) {
        const int64_t pos = b == f ? start : static_cast<int64_t>(b) * bs;
        const int64_t off = pos % bs;
        const int64_t len = (b == l) ? (last % bs) - off + 1 : bs - off;
        std::memcpy(block.data() + off, in + (pos - start), static_cast<size_t>(len));
      }
    }
    ParallelFor(
        n,
        [&](int32_t i) {
          const size_t at = static_cast<size_t>(i);
          compressed[at] = CompressBlockBuffer(images[at].data(), sizes[at], made[at], FMethod);
        },
        WorkersForMethod(FMethod));
    for (int32_t i = 0; i < n; ++i, ++k) {
      Report(FProgress);
      TSFSBlockHeader& h = FHeaders.Header(k);
      const int32_t oldCompressed = h.CompressedSize;
      const TSFSBlockHeader& m = made[static_cast<size_t>(i)];
      h.UncompressedSize = m.UncompressedSize;
      h.Checksum = m.Checksum;
      h.CompressedSize = m.CompressedSize;
      const bool isLast = k == blockCount - 1;
      const int64_t headerPos =
          (k == 0) ? FHeaders.Offset(0) : FHeaders.Header(k - 1).NextHeaderPos;
      if (isLast) h.NextHeaderPos = CheckedOffset(headerPos + kBlockHeaderSize + h.CompressedSize);
      if (h.CompressedSize > oldCompressed) relayout = true;
      if (relayout && !isLast)
        h.NextHeaderPos = CheckedOffset(headerPos + kBlockHeaderSize + h.CompressedSize);
      pending.push_back(Pending{k, std::move(compressed[static_cast<size_t>(i)])});
      StepProgress();
    }
  }
  MarkChanging();
  if (relayout) {
    for (int32_t i = 1; i < blockCount; ++i)
      FHeaders.Offset(i) = FHeaders.Header(i - 1).NextHeaderPos;
  }
  for (const Pending& p : pending) {
    Report(FProgress);
    uint8_t raw[kBlockHeaderSize];
    FHeaders.Header(p.K).Encode(raw);
    FDataStream->Seek(FHeaders.Offset(p.K), soBeginning);
    FDataStream->WriteBuffer(raw, kBlockHeaderSize);
    FDataStream->WriteBuffer(p.Data.Data, p.Data.Size);
  }
  FHeader.SetBlockCount(blockCount);
  WriteHeader();
  Report(100);
  return Count;
}

void TSFSAdvancedFileStream::AppendPrepared(const TSFSPreparedBlock& Block) {
  Report(0);
  const int32_t bs = PassThrough() ? 0 : BlockSize();
  const int32_t k = FHeaders.ItemCount();
  const int32_t size = Block.Header.UncompressedSize;
  if (PassThrough() || Block.Method != FMethod || size <= 0 || size > bs ||
      Block.Header.CompressedSize != static_cast<int32_t>(Block.Data.size()) ||
      FPosition != FSize || FSize != static_cast<int64_t>(k) * bs)
    throw Exception("TSFSAdvancedFileStream.AppendPrepared - the block does not fit the stream.");
  DropReadAhead();
  // Laid out as Write lays out a block added at the end: right behind the one before it.
  const int64_t headerPos =
      k == 0 ? kStreamHeaderSize + FHeader.ExtraHeaderSize() : FHeaders.Header(k - 1).NextHeaderPos;
  TSFSBlockHeader h = Block.Header;
  h.NextHeaderPos = CheckedOffset(headerPos + kBlockHeaderSize + h.CompressedSize);
  FHeaders.Add(h, headerPos);
  FSize += size;
  FPosition = FSize;
  MarkChanging();
  uint8_t raw[kBlockHeaderSize];
  h.Encode(raw);
  FDataStream->Seek(headerPos, soBeginning);
  FDataStream->WriteBuffer(raw, kBlockHeaderSize);
  FDataStream->WriteBuffer(Block.Data.data(), static_cast<int64_t>(Block.Data.size()));
  FHeader.SetBlockCount(k + 1);
  WriteHeader();
  Report(100);
}

void TSFSAdvancedFileStream::SetSize(int64_t NewSize) {
  if (PassThrough()) {
    FDataStream->SetSize(NewSize);
    return;
  }
  if (NewSize < 0) NewSize = 0;
  if (NewSize == FSize) return;
  DropReadAhead();
  const int32_t bs = BlockSize();
  if (NewSize > FSize) {
    Seek(0, soEnd);
    const int64_t ext = NewSize - FSize;
    FlagGuard quiet(FNoProgress, true);
    const int64_t piece = static_cast<int64_t>(bs) * kZeroFillBlocks;
    std::string zeros(static_cast<size_t>(std::min<int64_t>(ext, piece)), '\0');
    int64_t written = 0;
    while (written < ext) {
      // Pieces end on multiples of the piece size, so all but the first start a fresh block.
      const int64_t here = FPosition;
      const int64_t n = std::min<int64_t>(ext - written, piece - here % piece);
      const int32_t w = Write(zeros.data(), static_cast<int32_t>(n));
      if (w <= 0) break;
      written += w;
    }
    if (written < ext)
      throw Exception("TSFSAdvancedFileStream.SetSize - error extending file. NewSize = " +
                      std::to_string(NewSize) + ", extSize = " + std::to_string(ext));
    return;
  }
  const int32_t q = static_cast<int32_t>(NewSize / bs);
  const int32_t r = static_cast<int32_t>(NewSize % bs);
  TSFSBlockHeader hq;
  CodecBuffer compressed;
  if (r > 0) {
    CodecBuffer block = LoadBlockBuffer(*FDataStream, FHeaders, q, bs, FMethod);
    hq = FHeaders.Header(q);
    compressed = CompressBlockBuffer(block.Data, r, hq, FMethod);
  }
  const int32_t keep = q + (r > 0 ? 1 : 0);
  FHeaders.SetItemCount(keep);
  FHeader.SetBlockCount(keep);
  MarkChanging();
  WriteHeader();
  if (r > 0) {
    const int64_t offset = FHeaders.Offset(q);
    FDataStream->SetSize(offset);
    FDataStream->Seek(0, soEnd);
    hq.NextHeaderPos = CheckedOffset(offset + kBlockHeaderSize + hq.CompressedSize);
    FHeaders.Header(q) = hq;
    FHeaders.Offset(q) = offset;
    uint8_t raw[kBlockHeaderSize];
    hq.Encode(raw);
    FDataStream->Seek(offset, soBeginning);
    FDataStream->WriteBuffer(raw, kBlockHeaderSize);
    FDataStream->WriteBuffer(compressed.Data, compressed.Size);
  }
  FSize = NewSize;
  if (FPosition > FSize) Seek(0, soEnd);
}

int64_t TSFSAdvancedFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (PassThrough()) return FDataStream->Seek(Offset, Origin);
  int64_t base = FPosition;
  switch (Origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = FPosition;
      break;
    case soEnd:
      base = FSize;
      break;
    default:
      Offset = 0;
      break;
  }
  int64_t np;
  if (__builtin_add_overflow(base, Offset, &np))
    np = Offset < 0 ? 0 : std::numeric_limits<int64_t>::max();
  if (np <= 0) {
    FPosition = 0;
    FCurrentBlock = 0;
  } else {
    FPosition = np;
    const int64_t b = (FSize == 0) ? 0 : FPosition / BlockSize();
    FCurrentBlock = static_cast<int32_t>(std::min<int64_t>(b, std::numeric_limits<int32_t>::max()));
  }
  return FPosition;
}

// ---- whole-content copies ----------------------------------------------------------------------

void TSFSAdvancedFileStream::CopyToStream(TStream& Dest) {
  const int64_t ownPos = Seek(0, soCurrent);
  const int64_t destPos = Dest.Seek(0, soCurrent);
  Seek(0, soBeginning);
  FNoProgress = false;
  Report(0);
  const int64_t total = GetSize();
  if (PassThrough()) {
    std::string buffer(
        static_cast<size_t>(std::max<int64_t>(std::min<int64_t>(total, FCopyChunk), 1)), '\0');
    int64_t done = 0;
    while (done < total) {
      const int64_t n = std::min<int64_t>(FCopyChunk, total - done);
      {
        FlagGuard quiet(FNoProgress, true);
        try {
          ReadBuffer(buffer.data(), n);
        } catch (const Exception&) {
          // One more try of the same read; a second failure is the caller's.
          Seek(done, soBeginning);
          ReadBuffer(buffer.data(), n);
        }
        Dest.WriteBuffer(buffer.data(), n);
      }
      FNoProgress = false;
      done += n;
      Report(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    }
  } else {
    // Each block goes to Dest straight from where it was decompressed; the blocks after it
    // are decompressed in the background meanwhile.
    const int32_t count = FHeaders.ItemCount();
    int64_t done = 0;
    for (int32_t k = 0; k < count; ++k) {
      std::pair<const uint8_t*, int32_t> block;
      {
        FlagGuard quiet(FNoProgress, true);
        try {
          block = AheadBlock(k, count - k);
        } catch (const Exception&) {
          // One more try of the same block, loaded afresh; a second failure is the caller's.
          block = AheadBlock(k, count - k);
        }
        if (block.second <= 0) throw Exception(kInvalidSizeError, TFailureKind::Damaged);
        Dest.WriteBuffer(block.first, block.second);
      }
      FNoProgress = false;
      done += block.second;
      Report(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    }
  }
  Seek(ownPos, soBeginning);
  Dest.Seek(destPos, soBeginning);
  Report(100);
}

void TSFSAdvancedFileStream::SaveToFile(const std::string& Name) {
  TFileStream file(Name, fmCreate);
  CopyToStream(file);
}

// ---- compressing ahead of the writer -----------------------------------------------------------

struct TSFSCompressAhead::TJob {
  std::string Input;
  uint8_t Method = 0;
  std::atomic<bool> Cancelled{false};
  TSFSPreparedBlock Block;
  std::exception_ptr Error;
  std::shared_ptr<TBackgroundTask> Task;

  // Waits for the task (one no thread has begun is passed over when cancelled).
  void Finish(bool Cancel) {
    if (Cancel) Cancelled = true;
    Task->Wait();
  }
};

struct TSFSCompressAhead::TFile {
  int64_t Key = 0;
  uint8_t Method = 0;
  int32_t BlockSize = 0;
  TOpener Open;
  TReader Reader;
  bool Opened = false;
  bool Unreadable = false;  // the opener answered no reader
  bool Ended = false;       // all of it read (or its reader raised: ReadError)
  std::exception_ptr ReadError;
  std::deque<std::unique_ptr<TJob>> Jobs;
};

TSFSCompressAhead::TSFSCompressAhead(uint8_t Method) : FMethod(Method) {
  const int32_t inFlight = TSFSAdvancedFileStream::BlocksInFlight(Method);
  FBudget = static_cast<int64_t>(inFlight) * BlockSizeForMethod(Method);
  FMaxJobs = 4 * inFlight;
}

TSFSCompressAhead::~TSFSCompressAhead() {
  while (!FFiles.empty()) DropFront();
}

void TSFSCompressAhead::DropFront() {
  TFile& f = *FFiles.front();
  for (auto& j : f.Jobs) {
    j->Finish(true);
    FBytesInFlight -= static_cast<int64_t>(j->Block.Header.UncompressedSize);
    --FJobsInFlight;
  }
  FFiles.pop_front();
  FBegun = false;
}

void TSFSCompressAhead::Add(int64_t Key, TOpener Open, uint8_t Method) {
  auto f = std::make_unique<TFile>();
  f->Key = Key;
  f->Method = Method ? Method : FMethod;
  f->BlockSize = BlockSizeForMethod(f->Method);
  f->Open = std::move(Open);
  FFiles.push_back(std::move(f));
}

bool TSFSCompressAhead::ReadBlock(TFile& File, bool Force) {
  if (!File.Opened) {
    File.Opened = true;
    File.Reader = File.Open();
    File.Open = nullptr;
    if (!File.Reader) {
      File.Unreadable = true;
      File.Ended = true;
      return false;
    }
  }
  if (File.Ended) return false;
  if (!Force && (FBytesInFlight >= FBudget || FJobsInFlight >= FMaxJobs)) return false;
  if (!ReserveModel(File.Method, Force)) return false;
  auto job = std::make_unique<TJob>();
  job->Method = File.Method;
  const int32_t bs = File.BlockSize;
  // Read into a buffer kept for it (not cleared: a small file fills only its start), then
  // copied at its size.
  if (FScratchSize < bs) {
    FScratch.reset(new char[static_cast<size_t>(bs)]);
    FScratchSize = bs;
  }
  char* const in = FScratch.get();
  int32_t n = 0;
  try {
    while (n < bs) {
      const int32_t got = File.Reader(in + n, bs - n);
      if (got <= 0) break;
      n += got;
    }
  } catch (...) {
    ReleaseModel(File.Method);
    File.ReadError = std::current_exception();
    File.Ended = true;
    File.Reader = nullptr;
    return false;
  }
  if (n < bs) {
    File.Ended = true;
    File.Reader = nullptr;
  }
  if (n <= 0) {
    ReleaseModel(File.Method);
    return false;
  }
  job->Input.assign(in, static_cast<size_t>(n));
  job->Block.Method = File.Method;
  job->Block.Header.UncompressedSize = n;
  TJob* const j = job.get();
  j->Task = RunInBackground([j] {
    const TModelShare share{j->Method};
    if (j->Cancelled) return;
    try {
      CodecBuffer out = CompressBlockBuffer(j->Input.data(), static_cast<int32_t>(j->Input.size()),
                                            j->Block.Header, j->Method);
      j->Block.Data.assign(reinterpret_cast<const char*>(out.Data), static_cast<size_t>(out.Size));
    } catch (...) {
      j->Error = std::current_exception();
    }
    j->Input = std::string();
  });
  FBytesInFlight += n;
  ++FJobsInFlight;
  File.Jobs.push_back(std::move(job));
  return true;
}

void TSFSCompressAhead::Pump() {
  // Content is read in the writer's order: the first file not read to its end.
  for (auto& f : FFiles) {
    if (f->Ended) continue;
    while (ReadBlock(*f, false)) {
    }
    if (!f->Ended) return;  // the budget is spent
  }
}

bool TSFSCompressAhead::Begin(int64_t Key) {
  if (FBegun) DropFront();
  while (!FFiles.empty() && FFiles.front()->Key < Key) DropFront();
  if (FFiles.empty() || FFiles.front()->Key != Key) return false;
  TFile& f = *FFiles.front();
  if (!f.Opened) ReadBlock(f, true);
  if (f.Unreadable) {
    DropFront();
    return false;
  }
  FBegun = true;
  return true;
}

bool TSFSCompressAhead::Next(TSFSPreparedBlock& Block) {
  if (!FBegun) return false;
  TFile& f = *FFiles.front();
  // Nothing of it in flight: all that is in flight is its, so its next block goes in now.
  if (f.Jobs.empty() && !f.Ended) ReadBlock(f, true);
  Pump();
  if (f.Jobs.empty()) {
    if (f.ReadError) {
      std::exception_ptr e = f.ReadError;
      f.ReadError = nullptr;
      std::rethrow_exception(e);
    }
    return false;
  }
  std::unique_ptr<TJob> j = std::move(f.Jobs.front());
  f.Jobs.pop_front();
  j->Finish(false);
  FBytesInFlight -= static_cast<int64_t>(j->Block.Header.UncompressedSize);
  --FJobsInFlight;
  if (j->Error) std::rethrow_exception(j->Error);
  Block = std::move(j->Block);
  return true;
}

}  // namespace sfs
