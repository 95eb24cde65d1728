#include "tools/tavor/SourceReader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/Exception.h"
#include "base/WorkerPool.h"
#include "platform/DiskFile.h"
#include "platform/Path.h"
#include "platform/Terminal.h"
#include "tools/tavor/Options.h"

namespace tavor::cli {

namespace {

[[noreturn]] void ReadFailed(const std::string& Path, const std::string& Why) {
  throw ToolError("reading " + Path + " failed: " + Why);
}

std::string CannotOpen(const std::string& Path) {
  return "Cannot open file " + sfs::QuoteName(Path) + ". " + sfs::platform::DiskLastErrorText();
}

// The reader of an open disk file, which it closes when it goes. A disk file answers fewer
// bytes than asked only at its end; it is not asked again then, so a small file costs one read.
// Anything else than a regular file (a pipe behind a followed link) may answer short before its
// end: it is read until the buffer is full or it has ended.
TSourceReader DiskReader(sfs::platform::DiskHandle Handle, const std::string& Path, bool Regular) {
  struct TDiskSource {
    sfs::platform::DiskHandle Handle;
    std::string Path;
    bool Ended = false;
    TDiskSource(sfs::platform::DiskHandle H, const std::string& P) : Handle(H), Path(P) {}
    ~TDiskSource() { sfs::platform::DiskClose(Handle); }
    TDiskSource(const TDiskSource&) = delete;
    TDiskSource& operator=(const TDiskSource&) = delete;
  };
  auto in = std::make_shared<TDiskSource>(Handle, Path);
  return [in, Regular](char* Buf, int32_t Max) {
    if (in->Ended || Max <= 0) return 0;
    const int32_t n = Regular ? sfs::platform::DiskReadSome(in->Handle, Buf, Max)
                              : sfs::platform::DiskRead(in->Handle, Buf, Max);
    // Stored short, the file would pass for complete.
    if (n < 0) ReadFailed(in->Path, sfs::platform::DiskLastErrorText());
    if (n < Max) in->Ended = true;
    return n;
  };
}

}  // namespace

TSourceReader OpenSource(const TSource& S, std::string& Why) {
  if (S.IsLink) {
    auto left = std::make_shared<std::string>(S.LinkTarget);
    return [left](char* Buf, int32_t Max) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(left->size(), Max));
      std::memcpy(Buf, left->data(), static_cast<size_t>(n));
      left->erase(0, static_cast<size_t>(n));
      return n;
    };
  }
  if (S.Disk == "-") {
    sfs::platform::SetBinaryStdin();
    return [](char* Buf, int32_t Max) {
      const size_t n = std::fread(Buf, 1, static_cast<size_t>(Max), stdin);
      if (n == 0 && std::ferror(stdin)) throw ToolError("reading standard input failed");
      return static_cast<int32_t>(n);
    };
  }
  const auto h = sfs::platform::DiskOpen(S.Disk, false, false,
                                         sfs::platform::DiskDisposition::OpenExisting, false);
  if (h == sfs::platform::kInvalidDiskHandle) {
    Why = CannotOpen(S.Disk);
    return TSourceReader();
  }
  return DiskReader(h, S.Disk, S.Regular);
}

// What a worker found: written by the thread that claimed it (a worker's task, or the writer
// when it got there first), read by the writer once it is done.
struct TSourceReadAhead::TContent {
  static constexpr int kWaiting = 0, kReading = 1, kDone = 2;
  std::atomic<bool> Cancelled{false};
  std::atomic<int> State{kWaiting};
  std::string Path;
  bool Opened = false;
  std::string Why;  // why it could not be opened
  bool ReadError = false;
  std::string ReadWhy;
  std::unique_ptr<char[]> Data;  // made by the writer's thread, which also frees it
  int32_t Want = 0;              // one byte more than the scan saw: a file that answers it grew
  int32_t Size = 0;
  bool Ended = false;  // Data holds all of it
  // Open while the file had more than the scan saw (Ended false), until a reader takes it.
  sfs::platform::DiskHandle Handle = sfs::platform::kInvalidDiskHandle;
  ~TContent() { sfs::platform::DiskClose(Handle); }

  void Read() {
    const auto h = sfs::platform::DiskOpen(Path, false, false,
                                           sfs::platform::DiskDisposition::OpenExisting, false);
    if (h == sfs::platform::kInvalidDiskHandle) {
      Why = CannotOpen(Path);
      return;
    }
    Opened = true;
    const int32_t n = sfs::platform::DiskReadSome(h, Data.get(), Want);
    if (n < 0) {
      ReadError = true;
      ReadWhy = sfs::platform::DiskLastErrorText();
    } else {
      Size = n;
      Ended = n < Want;
    }
    if (Ended || ReadError) {
      sfs::platform::DiskClose(h);
    } else {
      Handle = h;
    }
  }
};

// Several sources read by one task: a worker is woken once for all of them. Each file is read
// by whoever claims it first, so the writer waits for the file it needs only, never for the
// rest of the batch, and reads it itself when the task has not reached it.
struct TSourceReadAhead::TBatch {
  std::vector<std::shared_ptr<TContent>> Files;
  std::shared_ptr<sfs::TBackgroundTask> Task;
  std::mutex Mutex;
  std::condition_variable DoneCv;
  std::atomic<int32_t> Waiting{0};

  static bool Claim(TContent& C) {
    int expected = TContent::kWaiting;
    return C.State.compare_exchange_strong(expected, TContent::kReading);
  }
  // Reads a claimed file (unless cancelled) and tells a waiting writer.
  void Finish(TContent& C) {
    if (!C.Cancelled) C.Read();
    C.State.store(TContent::kDone, std::memory_order_release);
    if (Waiting.load() > 0) {
      std::lock_guard<std::mutex> lock(Mutex);
      DoneCv.notify_all();
    }
  }
  // Returns once C is done: read here when nobody has begun it (skipped when cancelled).
  void Await(TContent& C) {
    if (Claim(C)) return Finish(C);
    if (C.State.load(std::memory_order_acquire) == TContent::kDone) return;
    ++Waiting;
    std::unique_lock<std::mutex> lock(Mutex);
    DoneCv.wait(lock, [&] { return C.State.load(std::memory_order_acquire) == TContent::kDone; });
    --Waiting;
  }
};

struct TSourceReadAhead::TSlot {
  size_t Index = 0;
  bool Taken = false;
  std::shared_ptr<TContent> Content;
  std::shared_ptr<TBatch> Batch;
};

TSourceReadAhead::TSourceReadAhead(const std::vector<TSource>& Sources, std::vector<char> Wanted)
    : FSources(Sources), FWanted(std::move(Wanted)) {}

TSourceReadAhead::~TSourceReadAhead() {
  for (auto& s : FSlots) s->Content->Cancelled = true;
  for (auto& s : FSlots) {
    if (!s->Batch->Task) continue;  // its task could not be queued
    try {
      s->Batch->Task->Wait();
    } catch (...) {
    }
  }
}

bool TSourceReadAhead::ReadsAhead(size_t Index) const {
  const TSource& s = FSources[Index];
  return s.Regular && !s.IsFolder && !s.IsLink && s.Disk != "-" && s.Size < kMaxSize &&
         (FWanted.empty() || (Index < FWanted.size() && FWanted[Index]));
}

void TSourceReadAhead::Launch(size_t Through) {
  auto batch = std::make_shared<TBatch>();
  for (; FNext < FSources.size(); ++FNext) {
    if (batch->Files.size() == static_cast<size_t>(kBatchFiles)) break;
    if (FNext > Through && (FFilesWaiting >= kAheadFiles || FBytesWaiting >= kAheadBytes)) break;
    if (!ReadsAhead(FNext)) continue;
    auto slot = std::make_unique<TSlot>();
    slot->Index = FNext;
    slot->Content = std::make_shared<TContent>();
    TContent& c = *slot->Content;
    c.Path = FSources[FNext].Disk;
    c.Want = static_cast<int32_t>(FSources[FNext].Size) + 1;
    c.Data.reset(new char[static_cast<size_t>(c.Want)]);
    slot->Batch = batch;
    batch->Files.push_back(slot->Content);
    FBytesWaiting += c.Want;
    ++FFilesWaiting;
    FSlots.push_back(std::move(slot));
  }
  if (batch->Files.empty()) return;
  // The task keeps its batch (and the batch the task) until it has run: the writer may have
  // claimed every file and let the batch go before the task begins.
  batch->Task = sfs::RunInBackground([b = batch] {
    for (const auto& c : b->Files)
      if (TBatch::Claim(*c)) b->Finish(*c);
  });
}

void TSourceReadAhead::Pump() {
  // Only whole batches: waking a worker costs much more than reading a small file.
  while (FNext < FSources.size() && FFilesWaiting + kBatchFiles <= kAheadFiles &&
         FBytesWaiting < kAheadBytes)
    Launch(0);
}

void TSourceReadAhead::Drop(TSlot& Slot) {
  if (Slot.Taken) return;
  Slot.Taken = true;
  FBytesWaiting -= Slot.Content->Want;
  --FFilesWaiting;
}

TSourceReader TSourceReadAhead::Take(size_t Index, std::string& Why) {
  const TSource& s = FSources[Index];
  if (!ReadsAhead(Index)) return OpenSource(s, Why);
  while (FNext <= Index) Launch(Index);
  // Passed over already: read as any other source.
  TSlot* const found = const_cast<TSlot*>(SlotOf(Index));
  if (found == nullptr) return OpenSource(s, Why);
  TSlot& slot = *found;
  slot.Batch->Await(*slot.Content);
  Drop(slot);
  Pump();
  const std::shared_ptr<TContent> c = slot.Content;
  if (!c->Opened) {
    Why = c->Why;
    return TSourceReader();
  }
  // The bytes read ahead, then (a file that grew after the scan) the rest through the worker's
  // handle; a later reader of such a file opens it again.
  TSourceReader rest;
  if (!c->Ended && !c->ReadError) {
    if (c->Handle == sfs::platform::kInvalidDiskHandle) return OpenSource(s, Why);
    rest = DiskReader(c->Handle, s.Disk, true);
    c->Handle = sfs::platform::kInvalidDiskHandle;
  }
  auto done = std::make_shared<int32_t>(0);
  return [c, done, rest](char* Buf, int32_t Max) {
    if (Max <= 0) return 0;
    if (c->ReadError) ReadFailed(c->Path, c->ReadWhy);
    if (*done == c->Size) return rest ? rest(Buf, Max) : 0;
    const int32_t n = std::min(Max, c->Size - *done);
    std::memcpy(Buf, c->Data.get() + *done, static_cast<size_t>(n));
    *done += n;
    return n;
  };
}

const TSourceReadAhead::TSlot* TSourceReadAhead::SlotOf(size_t Index) const {
  const auto at = std::lower_bound(
      FSlots.begin(), FSlots.end(), Index,
      [](const std::unique_ptr<TSlot>& Slot, size_t I) { return Slot->Index < I; });
  return at == FSlots.end() || (*at)->Index != Index ? nullptr : at->get();
}

bool TSourceReadAhead::Whole(size_t Index, std::string_view& Bytes) const {
  const TSlot* slot = SlotOf(Index);
  if (slot == nullptr || !slot->Taken) return false;
  const TContent& c = *slot->Content;
  if (c.State.load(std::memory_order_acquire) != TContent::kDone || !c.Opened || !c.Ended ||
      c.ReadError)
    return false;
  Bytes = std::string_view(c.Data.get(), static_cast<size_t>(c.Size));
  return true;
}

void TSourceReadAhead::Pass(size_t Index) {
  while (!FSlots.empty() && FSlots.front()->Index < Index) {
    TSlot& front = *FSlots.front();
    if (!front.Taken) {
      front.Content->Cancelled = true;
      front.Batch->Await(*front.Content);
      Drop(front);
    }
    FSlots.pop_front();
  }
  Pump();
}

// The folders of one Prefetch: the workers' tasks and the scan take them from one counter, so
// each is listed once, by whoever comes first.
struct TFolderListAhead::TBatch {
  std::vector<std::string> Paths;
  std::vector<std::vector<sfs::platform::TFolderEntry>> Entries;
  std::vector<char> Listed;  // ListFolder's answer
  std::unique_ptr<std::atomic<bool>[]> Done;
  // The folders listed below each one (see ListBelow); the writer takes them only once BelowDone
  // is set, and leaves them to the scan to list otherwise.
  std::vector<std::vector<TListing>> Below;
  std::unique_ptr<std::atomic<bool>[]> BelowDone;
  std::atomic<size_t> Next{0};
  std::atomic<bool> Cancelled{false};
  std::atomic<int32_t> Waiting{0};
  std::mutex Mutex;
  std::condition_variable DoneCv;
  std::vector<std::shared_ptr<sfs::TBackgroundTask>> Tasks;

  // Lists the next folders nobody has taken yet, until none is left or one at Until or beyond
  // is taken.
  void Work(size_t Until) {
    while (!Cancelled) {
      const size_t i = Next.fetch_add(1);
      if (i >= Paths.size()) return;
      Listed[i] = sfs::platform::ListFolder(Paths[i], Entries[i]);
      // The folders below are listed from a copy: the scan may take this listing at once.
      std::vector<sfs::platform::TFolderEntry> entries;
      if (Listed[i] && Until == SIZE_MAX) entries = Entries[i];
      Done[i].store(true);
      if (Waiting.load() > 0) {
        std::lock_guard<std::mutex> lock(Mutex);
        DoneCv.notify_all();
      }
      if (i >= Until) return;
      ListBelow(Paths[i], entries, Below[i]);
      BelowDone[i].store(true);
    }
  }
  // Lists the subfolders of a folder with fewer than kMinFolders of them, and theirs in turn,
  // into Out, kFoldersPerTask at most.
  void ListBelow(const std::string& Folder, const std::vector<sfs::platform::TFolderEntry>& Entries,
                 std::vector<TListing>& Out) {
    using sfs::platform::TDiskEntryKind;
    size_t folders = 0;
    for (const auto& e : Entries)
      if (e.IsFolder && e.Kind != TDiskEntryKind::Special) ++folders;
    if (folders >= kMinFolders) return;
    for (const auto& e : Entries) {
      if (!e.IsFolder || e.Kind != TDiskEntryKind::Folder) continue;
      if (Cancelled || Out.size() >= kFoldersPerTask) return;
      TListing l;
      l.Path = sfs::platform::JoinPath(Folder, e.Name);
      l.Listed = sfs::platform::ListFolder(l.Path, l.Entries);
      Out.push_back(std::move(l));
      const size_t at = Out.size() - 1;
      if (Out[at].Listed) {
        // Copies: Out grows on.
        const std::string path = Out[at].Path;
        const std::vector<sfs::platform::TFolderEntry> below = Out[at].Entries;
        ListBelow(path, below, Out);
      }
    }
  }
};

TFolderListAhead::~TFolderListAhead() {
  for (auto& b : FBatches) b->Cancelled = true;
  for (auto& b : FBatches)
    for (auto& t : b->Tasks) {
      try {
        t->Wait();
      } catch (...) {
      }
    }
}

void TFolderListAhead::Prefetch(std::vector<std::string> Folders) {
  if (Folders.size() < kMinFolders) return;
  auto b = std::make_shared<TBatch>();
  const size_t n = Folders.size();
  b->Paths = std::move(Folders);
  b->Entries.resize(n);
  b->Listed.assign(n, 0);
  b->Done.reset(new std::atomic<bool>[n]);
  b->Below.resize(n);
  b->BelowDone.reset(new std::atomic<bool>[n]);
  for (size_t i = 0; i < n; ++i) {
    b->Done[i] = false;
    b->BelowDone[i] = false;
    FAhead[b->Paths[i]] = {b, i};
  }
  const size_t tasks = std::min(kMaxTasks, (n + kFoldersPerTask - 1) / kFoldersPerTask);
  for (size_t t = 0; t < tasks; ++t)
    b->Tasks.push_back(sfs::RunInBackground([b] { b->Work(SIZE_MAX); }));
  FBatches.push_back(std::move(b));
}

bool TFolderListAhead::List(const std::string& Folder,
                            std::vector<sfs::platform::TFolderEntry>& Entries) {
  const auto it = FAhead.find(Folder);
  if (it == FAhead.end()) {
    const auto below = FBelow.find(Folder);
    if (below == FBelow.end()) return sfs::platform::ListFolder(Folder, Entries);
    Entries = std::move(below->second.Entries);
    const bool listed = below->second.Listed;
    FBelow.erase(below);
    return listed;
  }
  const std::shared_ptr<TBatch> b = it->second.first;
  const size_t i = it->second.second;
  FAhead.erase(it);
  // Not reached by a worker yet: the folders up to it are listed here.
  while (!b->Done[i].load() && b->Next.load() <= i) b->Work(i);
  if (!b->Done[i].load()) {
    // A worker lists it now.
    ++b->Waiting;
    std::unique_lock<std::mutex> lock(b->Mutex);
    b->DoneCv.wait(lock, [&] { return b->Done[i].load(); });
    --b->Waiting;
  }
  Entries = std::move(b->Entries[i]);
  b->Entries[i].clear();
  if (b->BelowDone[i].load()) {
    for (TListing& l : b->Below[i]) FBelow[l.Path] = std::move(l);
    b->Below[i].clear();
  }
  return b->Listed[i] != 0;
}

}  // namespace tavor::cli
