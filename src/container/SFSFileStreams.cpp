#include "container/SFSFileStreams.h"

#include <algorithm>
#include <exception>

#include "base/WorkerPool.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/PageFileManager.h"
#include "engine/ReferencePaths.h"

namespace sfs {

// ---- TSFSUserFileStream ------------------------------------------------------------------------

TSFSUserFileStream::TSFSUserFileStream(TSingleFileSystem* ASFS, const std::string& FileName,
                                       uint16_t Mode, const std::string& Password,
                                       const std::string& Question, const std::string& Answer)
    : FileName(FileName) {
  if (!ASFS) throw Exception("TSFSUserFileStream.Create - Single file system = nil!");
  FOwnerSystem = ASFS;
  FHandle = ASFS->FileOpen(FileName, Mode, Password, Question, Answer);
  if (FHandle <= -1)
    throw Exception("TSFSUserFileStream.Create - unable to open file " + QuoteName(FileName),
                    ASFS->LastOpenFailure());
}

void TSFSUserFileStream::ShortTransfer(bool Writing) {
  const Exception e =
      PageFailure(Writing ? "Stream write error" : "Stream read error", FOwnerSystem->LastError());
  if (Writing) throw EWriteError(e.Message(), e.Kind(), e.OSError());
  throw EReadError(e.Message(), e.Kind(), e.OSError());
}

TSFSUserFileStream::~TSFSUserFileStream() {
  if (FOwnerSystem && FHandle >= 0) FOwnerSystem->FileClose(FHandle);
}

void TSFSUserFileStream::SetSize(int64_t NewSize) {
  if (FOwnerSystem->FileSetSize(FHandle, NewSize) == NewSize) return;
  const Exception e = PageFailure("", FOwnerSystem->LastError());
  throw Exception("TSFSUserFileStream.SetSize - unable to set the size of file " +
                      QuoteName(FileName) + " to " + std::to_string(NewSize) + ".",
                  e.Kind(), e.OSError());
}

int32_t TSFSUserFileStream::Read(void* Buffer, int32_t Count) {
  return FOwnerSystem->FileRead(FHandle, Buffer, Count);
}

int32_t TSFSUserFileStream::Write(const void* Buffer, int32_t Count) {
  return FOwnerSystem->FileWrite(FHandle, Buffer, Count);
}

int64_t TSFSUserFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FOwnerSystem->FileSeek(FHandle, Offset, Origin);
}

// ---- TSFSAdvancedFileStream over a container file ----------------------------------------------

// Lives here rather than beside the rest of the block stream so that the block stream itself
// does not depend on the container object.
TSFSAdvancedFileStream::TSFSAdvancedFileStream(TSingleFileSystem* ASFS, const std::string& FileName,
                                               uint16_t Mode, const std::string& Password,
                                               const std::string& Question,
                                               const std::string& Answer, uint8_t Method)
    : FileName(FileName) {
  if (!ASFS) throw Exception("TSFSAdvancedFileStream.Create - SingleFileSystem = nil.");
  FDataStream =
      std::make_unique<TSFSUserFileStream>(ASFS, FileName, Mode, Password, Question, Answer);
  FMethod = Method != 0 ? Method : ASFS->CompressionMethod();
  FWritable = !ASFS->ReadOnly && (Mode == kCreateMode || (Mode & kModeAccessMask) != 0);
  if (Mode != kCreateMode) {
    Initialize(false);
    return;
  }
  try {
    Initialize(true);
  } catch (...) {
    // A new entry whose stream header could not be written is no file: remove it again, so a
    // full disk leaves no empty entry behind.
    FDataStream.reset();
    ASFS->FileDelete(FileName);
    throw;
  }
}

// ---- TSFSFileStream ----------------------------------------------------------------------------

TSFSFileStream::TSFSFileStream(TSingleFileSystem* ASFS, const std::string& FileName, uint16_t Mode,
                               const std::string& Password, const std::string& Question,
                               const std::string& Answer, uint8_t CompressionMethod)
    : FileName(FileName), Password(Password) {
  ReadOnly = (Mode & kModeAccessMask) == 0;
  if (Mode == kCreateMode)
    FBlockStream = std::make_unique<TSFSAdvancedFileStream>(ASFS, FileName, Mode, Password,
                                                            Question, Answer, CompressionMethod);
  else
    FBlockStream = std::make_unique<TSFSAdvancedFileStream>(ASFS, FileName, Mode, Password,
                                                            std::string(), std::string(), 0);
  FBlockStream->OnProgress = FOnProgress;
  this->Mode = Mode;
}

TSFSFileStream::~TSFSFileStream() { FBlockStream.reset(); }

void TSFSFileStream::SetSize32(int32_t NewSize) {
  if (ReadOnly) throw Exception("TSFSFileStream.SetSize - file is in read only mode.");
  FBlockStream->SetSize(static_cast<int64_t>(NewSize));
}

void TSFSFileStream::SetSize(int64_t NewSize) {
  if (ReadOnly) throw Exception("TSFSFileStream.SetSize - file is in read only mode.");
  FBlockStream->SetSize(NewSize);
}

int32_t TSFSFileStream::Read(void* Buffer, int32_t Count) {
  FBlockStream->OnProgress = FOnProgress;
  return FBlockStream->Read(Buffer, Count);
}

int32_t TSFSFileStream::Write(const void* Buffer, int32_t Count) {
  if (ReadOnly) throw Exception("TSFSFileStream.Write - file is in read only mode.");
  FBlockStream->OnProgress = FOnProgress;
  return FBlockStream->Write(Buffer, Count);
}

int32_t TSFSFileStream::Seek32(int32_t Offset, TSeekOrigin Origin) {
  return FBlockStream->Seek32(Offset, Origin);
}

int64_t TSFSFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FBlockStream->Seek(Offset, Origin);
}

int64_t TSFSFileStream::GetSize() { return FBlockStream->GetSize(); }

void TSFSFileStream::SaveToFile(const std::string& Name) {
  FBlockStream->OnProgress = FOnProgress;
  FBlockStream->SaveToFile(Name);
}

void TSFSFileStream::SaveToStream(TStream& Dest) {
  FBlockStream->OnProgress = FOnProgress;
  FBlockStream->CopyToStream(Dest);
}

// ---- TSFSReadQueue ------------------------------------------------------------------------------

TSFSReadQueue::TSFSReadQueue(TSingleFileSystem& ASFS, std::vector<std::string> Paths,
                             std::string Password)
    : FSystem(ASFS), FPaths(std::move(Paths)), FPassword(std::move(Password)) {}

TSFSReadQueue::~TSFSReadQueue() {
  FCurrent.reset();
  FAhead.clear();
}

TSFSFileStream& TSFSReadQueue::Open(const std::string& Path) {
  FCurrent.reset();
  while (!FAhead.empty() && FPaths[FAhead.front().Index] != Path) FAhead.pop_front();
  if (!FAhead.empty()) {
    FCurrent = std::move(FAhead.front().Stream);
    FAhead.pop_front();
  } else {
    for (size_t i = FNext; i < FPaths.size(); ++i) {
      if (FPaths[i] != Path) continue;
      FNext = i + 1;
      break;
    }
    FCurrent = std::make_unique<TSFSFileStream>(&FSystem, Path, 0, FPassword);
    FCurrent->BlockStream().StartReadAhead(
        TSFSAdvancedFileStream::BlocksInFlight(FCurrent->BlockStream().Method()));
  }
  ReadAhead();
  return *FCurrent;
}

void TSFSReadQueue::ReadAhead() {
  const uint8_t method = FCurrent ? FCurrent->BlockStream().Method() : 0;
  const int32_t limit =
      TSFSAdvancedFileStream::BlocksInFlight(method != 0 ? method : FSystem.CompressionMethod());
  if (limit <= 1) return;
  // Every stream kept ahead counts at least one, so that empty and uncompressed files cannot
  // make the queue open files without end.
  int32_t used = FCurrent ? FCurrent->BlockStream().BlocksAhead() : 0;
  for (const TAhead& a : FAhead) used += std::max(1, a.Stream->BlockStream().BlocksAhead());
  // The last file opened ahead may have had room for only some of its blocks: the rest come
  // before the blocks of the files after it, which its reader reaches later.
  if (!FAhead.empty() && used < limit)
    used += FAhead.back().Stream->BlockStream().ReadFurtherAhead(limit - used);
  while (used < limit && FNext < FPaths.size()) {
    const size_t i = FNext++;
    if (FSystem.HasOwnPassword(FPaths[i])) continue;
    std::unique_ptr<TSFSFileStream> s;
    try {
      s = std::make_unique<TSFSFileStream>(&FSystem, FPaths[i], 0, FPassword);
    } catch (const std::exception&) {
      continue;
    }
    used += std::max(1, s->BlockStream().StartReadAhead(limit - used));
    FAhead.push_back(TAhead{i, std::move(s)});
  }
}

namespace {

// The content of one file read straight from its record, for a look at its stream header
// without a handle: no open is counted and nothing is written.
class TRecordReadStream : public TStream {
 public:
  TRecordReadStream(TSingleFileSystem& ASFS, int32_t ItemNo, int64_t Size)
      : FSystem(ASFS), FItemNo(ItemNo), FSize(Size) {}
  void SetSize(int64_t) override { throw Exception("TRecordReadStream.SetSize - read only."); }
  int32_t Read(void* Buffer, int32_t Count) override {
    int32_t n = 0;
    FSystem.ReadPlainFile(FItemNo, FPosition, Buffer, Count, n);
    FPosition += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == soBeginning)
      FPosition = Offset;
    else if (Origin == soCurrent)
      FPosition += Offset;
    else
      FPosition = FSize + Offset;
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }

 private:
  TSingleFileSystem& FSystem;
  int32_t FItemNo;
  int64_t FSize;
  int64_t FPosition = 0;
};

}  // namespace

bool PlainFileContentSize(TSingleFileSystem& ASFS, int32_t ItemNo, int64_t& Size) {
  int32_t read = 0;
  if (!ASFS.ReadPlainFile(ItemNo, 0, nullptr, 0, read)) return false;
  const int64_t stored = ASFS.Directory().Items().Item(ItemNo).FileSize();
  // Without the stream header's signature at its start a file's bytes are its content; a
  // look at the start of its first page tells that without reading the page.
  if (stored >= TSFSStreamHeader::kSize && ASFS.PlainFileLacksPrefix(ItemNo, "AACS")) {
    Size = stored;
    return true;
  }
  // The block stream reads its header and block chain from this exactly as from an open file;
  // opened for reading, it writes nothing.
  TSFSAdvancedFileStream stream(std::make_unique<TRecordReadStream>(ASFS, ItemNo, stored), 0, 0);
  Size = stream.GetSize();
  return true;
}

// ---- TPlainSizeLookahead -----------------------------------------------------------------------

namespace {

// Files a worker looks at in one task.
constexpr size_t kLookRun = 128;

std::vector<int32_t> LiveFiles(const TSingleFileSystem& ASFS) {
  const TDIRArray& dir = ASFS.Directory().Items();
  std::vector<int32_t> items;
  for (int32_t i = 0; i < dir.ItemCount(); ++i) {
    const TDIRItem& rec = dir.Item(i);
    if (rec.Deleted() == 0 && !rec.IsDirectory()) items.push_back(i);
  }
  return items;
}

}  // namespace

TPlainSizeLookahead::TPlainSizeLookahead(TSingleFileSystem& ASFS)
    : TPlainSizeLookahead(ASFS, LiveFiles(ASFS)) {}

TPlainSizeLookahead::TPlainSizeLookahead(TSingleFileSystem& ASFS, const std::vector<int32_t>& Items)
    : FSystem(ASFS) {
  // The plain path reads each file when it is asked for (a test compares the two). Where
  // PlainFileContentSize never looks at a page without decoding it, nothing is looked at ahead.
  if (ReferencePaths() || WorkerCount() < 2 || ASFS.Encrypted() || !ASFS.PageFile().ReadOnly())
    return;
  const TDIRArray& dir = ASFS.Directory().Items();
  const int32_t pageCount = ASFS.PageFile().Header().PageCount();
  // A map page that heads the maps of two live entries is cached, once read, for both: the
  // second then gets the first one's lists, which only the plain path reproduces.
  std::vector<uint8_t> heads(static_cast<size_t>(std::max(pageCount, 0)), 0);
  for (int32_t i = 0; i < dir.ItemCount(); ++i) {
    const TDIRItem& rec = dir.Item(i);
    const int32_t p = rec.FirstMapPageNo();
    if (rec.Deleted() == 0 && p >= 1 && p < pageCount && heads[static_cast<size_t>(p)] < 2)
      ++heads[static_cast<size_t>(p)];
  }
  FSlot.assign(static_cast<size_t>(dir.ItemCount()), -1);
  for (const int32_t item : Items) {
    if (item < 0 || item >= dir.ItemCount() || FSlot[static_cast<size_t>(item)] >= 0) continue;
    const TDIRItem& rec = dir.Item(item);
    const int32_t p = rec.FirstMapPageNo();
    // Shorter files hold no stream header: their size needs no page.
    if (rec.Deleted() != 0 || rec.IsDirectory() || rec.FileSize() < TSFSStreamHeader::kSize ||
        p < 1 || p >= pageCount || heads[static_cast<size_t>(p)] != 1)
      continue;
    FSlot[static_cast<size_t>(item)] = static_cast<int32_t>(FItems.size());
    FItems.push_back(item);
  }
  FPlain.assign(FItems.size(), 0);
  for (size_t first = 0; first < FItems.size(); first += kLookRun) {
    const size_t end = std::min(first + kLookRun, FItems.size());
    FTasks.push_back(RunInBackground([this, first, end] {
      for (size_t k = first; k < end && !FStop.load(std::memory_order_relaxed); ++k) {
        try {
          FPlain[k] = FSystem.PlainFileLacksPrefixOnVolume(FItems[k], "AACS") ? 1 : 0;
        } catch (const std::exception&) {
          // Left to the plain path, which meets the same failure.
        }
      }
    }));
  }
}

TPlainSizeLookahead::~TPlainSizeLookahead() {
  FStop = true;
  for (auto& task : FTasks) {
    try {
      task->Wait();
    } catch (const std::exception&) {
      // The task keeps its failures to itself; nothing is left to report.
    }
  }
}

bool TPlainSizeLookahead::ContentSize(int32_t ItemNo, int64_t& Size) {
  const int32_t k = ItemNo >= 0 && static_cast<size_t>(ItemNo) < FSlot.size()
                        ? FSlot[static_cast<size_t>(ItemNo)]
                        : -1;
  if (k >= 0) {
    FTasks[static_cast<size_t>(k) / kLookRun]->Wait();
    if (FPlain[static_cast<size_t>(k)] != 0) {
      Size = FSystem.Directory().Items().Item(ItemNo).FileSize();
      return true;
    }
  }
  return PlainFileContentSize(FSystem, ItemNo, Size);
}

}  // namespace sfs
