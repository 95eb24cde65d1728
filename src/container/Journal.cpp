/*
 * Makes changes to a container's part files undoable by writing the original bytes to a side file
 * before they are overwritten. The first announced change starts a transaction with a header of
 * part sizes and names; later changes append checksummed records, flushed before the caller may
 * write. Commit ends the transaction by deleting the journal, while Recover replays a journal left
 * behind and then deletes it. Granule keys in FKept, FFresh and FFreed decide which bytes still
 * need an image, so page use must be reported through PagesChangeUse before the affected pages are
 * written.
 */
#include "container/Journal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "platform/Path.h"

namespace sfs {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'F', 'S', 'J', 'R', 'N', 'L'};
constexpr uint32_t kVersion = 1;
constexpr uint8_t kKindImage = 1;
constexpr uint8_t kKindNewPart = 2;
// Original bytes beyond this go into further records, so that no record is huge.
constexpr int64_t kMaxRecordBytes = 1 << 20;

// A granule of a part (granule numbers count from the part's data start; the part record and
// foreign bytes in front of it have negative ones).
uint64_t GranuleKey(int32_t Part, int64_t Granule) {
  // The added 1 maps granule -1 to 0, so the usual small numbers stay clear of the part bits:
  // granule 5 of part 2 gives (2 << 44) ^ 6.
  return (static_cast<uint64_t>(Part) << 44) ^ static_cast<uint64_t>(Granule + 1);
}

uint32_t Fnv1a(const uint8_t* Data, size_t Length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < Length; ++i) {
    h ^= Data[i];
    h *= 16777619u;
  }
  return h;
}

void Put8(std::vector<uint8_t>& Out, uint8_t V) { Out.push_back(V); }
void Put16(std::vector<uint8_t>& Out, uint16_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void Put64(std::vector<uint8_t>& Out, int64_t V) {
  for (int i = 0; i < 8; ++i)
    Out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * i)));
}
// A two-byte length and then the raw bytes, the layout TReader::Name expects.
void PutName(std::vector<uint8_t>& Out, const std::string& Name) {
  Put16(Out, static_cast<uint16_t>(Name.size()));
  Out.insert(Out.end(), Name.begin(), Name.end());
}
// Closes what Start began: the check value of Out's bytes from Start on.
void PutCheck(std::vector<uint8_t>& Out, size_t Start) {
  Put32(Out, Fnv1a(Out.data() + Start, Out.size() - Start));
}

// Reads a journal image front to back; every read past the end fails the reader.
struct TReader {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  bool Ok = true;
  // At never passes Size, so the subtraction cannot wrap. Ok is sticky: after one failed read
  // every later one fails too, which lets callers read several fields and test Ok once.
  bool Have(size_t N) {
    if (Size - At < N) Ok = false;
    return Ok;
  }
  // Little-endian, matching the Put functions. A failed read returns 0 and leaves At in place, so
  // a 0 means something only while Ok holds.
  uint64_t Get(int Bytes) {
    if (!Have(static_cast<size_t>(Bytes))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < Bytes; ++i) v |= static_cast<uint64_t>(Data[At + i]) << (8 * i);
    At += static_cast<size_t>(Bytes);
    return v;
  }
  std::string Name() {
    const size_t n = static_cast<size_t>(Get(2));
    if (!Have(n)) return std::string();
    std::string s(reinterpret_cast<const char*>(Data + At), n);
    At += n;
    return s;
  }
  // True when the check value behind [Start, At) matches.
  bool Checked(size_t Start) {
    // The hash is taken before Get moves At past the stored value. The test of Ok is needed
    // because a failed Get returns 0, which a hash could equal.
    const uint32_t want = Fnv1a(Data + Start, At - Start);
    return static_cast<uint32_t>(Get(4)) == want && Ok;
  }
};

std::string FolderOf(const std::string& Path) { return platform::ExtractFileDir(Path); }

// One part file opened for the rollback.
struct TPartFile {
  std::string Path;
  int64_t Size = 0;
  platform::DiskHandle Handle = platform::kInvalidDiskHandle;
  // Closes the handle on every way out of Recover, exceptions included. The parts are held by
  // unique_ptr, so growing the list never duplicates a handle.
  ~TPartFile() { platform::DiskClose(Handle); }
};

[[noreturn]] void CannotRecover(const std::string& ContainerName, const std::string& Why) {
  throw Exception("TRollbackJournal.Recover - the unfinished change of " +
                  QuoteName(ContainerName) + " cannot be rolled back: " + Why);
}

}  // namespace

std::string TRollbackJournal::JournalName(const std::string& ContainerName) {
  return ContainerName + "-journal";
}

// Journaling is on unless the variable is exactly "1"; unset, empty or any other value leaves it
// on.
bool TRollbackJournal::Enabled() {
  const char* v = std::getenv("SFS_NO_JOURNAL");
  return v == nullptr || std::strcmp(v, "1") != 0;
}

// Tells a journal somebody holds open (InUse) from one left behind (Hot). When the open fails for
// another reason, the file is looked for again: if it has vanished meanwhile there is nothing to
// roll back, otherwise it counts as hot.
TRollbackJournal::TState TRollbackJournal::Probe(const std::string& ContainerName) {
  const std::string name = JournalName(ContainerName);
  if (!platform::DiskFileExists(name)) return TState::None;
  platform::DiskHandle h =
      platform::DiskOpen(name, false, true, platform::DiskDisposition::OpenExisting, false);
  if (h == platform::kInvalidDiskHandle) {
    if (platform::DiskLastErrorInUse()) return TState::InUse;
    return platform::DiskFileExists(name) ? TState::Hot : TState::None;
  }
  platform::DiskClose(h);
  return TState::Hot;
}

void TRollbackJournal::RefuseHot(const std::string& ContainerName) {
  switch (Probe(ContainerName)) {
    case TState::None:
      return;
    case TState::InUse:
      throw EInUse(ContainerName);
    case TState::Hot:
      throw Exception("TRollbackJournal.RefuseHot - a change of " + QuoteName(ContainerName) +
                          " was interrupted; its journal " + QuoteName(JournalName(ContainerName)) +
                          " awaits the rollback.",
                      TFailureKind::Interrupted);
  }
}

// Returns false when there is no journal and true once one has been dealt with. The journal is
// deleted last, so a rollback that is cut short can be run again: it writes the same bytes and
// sets the same sizes.
bool TRollbackJournal::Recover(const std::string& ContainerName) {
  const std::string name = JournalName(ContainerName);
  if (!platform::DiskFileExists(name)) return false;
  platform::DiskHandle jh =
      platform::DiskOpen(name, true, true, platform::DiskDisposition::OpenExisting, false);
  if (jh == platform::kInvalidDiskHandle) {
    if (platform::DiskLastErrorInUse()) throw EInUse(ContainerName);
    // It may have been committed by its writer in the meantime.
    if (!platform::DiskFileExists(name)) return false;
    CannotRecover(ContainerName, "the journal " + QuoteName(name) +
                                     " cannot be opened for writing (" +
                                     platform::DiskLastErrorText() + ")");
  }
  struct TClose {
    platform::DiskHandle H;
    ~TClose() { platform::DiskClose(H); }
  } closeJournal{jh};

  const int64_t size = platform::DiskGetSize(jh);
  // The image is read in one transfer whose length is an int32_t. This limit also makes the later
  // casts of record lengths to int32_t fit.
  if (size > INT32_MAX)
    CannotRecover(ContainerName, "the journal " + QuoteName(name) + " is too large");
  std::vector<uint8_t> image(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (size < 0 ||
      (size > 0 && platform::DiskReadAt(jh, 0, image.data(), static_cast<int32_t>(size)) != size))
    CannotRecover(ContainerName, "the journal " + QuoteName(name) + " cannot be read");

  TReader r{image.data(), image.size()};
  // Have comes first so that a file shorter than 8 bytes is never compared.
  bool valid = r.Have(8) && std::memcmp(image.data(), kMagic, 8) == 0;
  std::vector<std::unique_ptr<TPartFile>> parts;
  if (valid) {
    r.At = 8;
    const uint32_t version = static_cast<uint32_t>(r.Get(4));
    r.Get(4);  // granule
    const uint32_t count = static_cast<uint32_t>(r.Get(4));
    valid = r.Ok && version == kVersion && count > 0 && count < 65536;
    // Stops at the first unreadable entry, so a damaged count cannot make the loop run on past the
    // image.
    for (uint32_t i = 0; valid && i < count; ++i) {
      auto p = std::make_unique<TPartFile>();
      p->Size = static_cast<int64_t>(r.Get(8));
      p->Path = r.Name();
      valid = r.Ok && p->Size >= 0;
      parts.push_back(std::move(p));
    }
    // The check value covers everything from the magic to the last part name, where At stands now.
    valid = valid && r.Checked(0);
  }
  // A header that never reached the disk whole guarded nothing: no byte was overwritten yet.
  if (valid) {
    // All parts are opened before the first byte is written, so a part that is missing or in use
    // stops the rollback with the container unchanged.
    for (auto& p : parts) {
      p->Handle =
          platform::DiskOpen(p->Path, true, true, platform::DiskDisposition::OpenExisting, false);
      if (p->Handle == platform::kInvalidDiskHandle) {
        if (platform::DiskLastErrorInUse()) throw EInUse(ContainerName);
        CannotRecover(ContainerName, "the part file " + QuoteName(p->Path) + " cannot be opened (" +
                                         platform::DiskLastErrorText() + ")");
      }
    }
    std::vector<std::string> added;
    while (r.At < image.size()) {
      const size_t start = r.At;
      const uint8_t kind = static_cast<uint8_t>(r.Get(1));
      if (kind == kKindImage) {
        const uint32_t part = static_cast<uint32_t>(r.Get(4));
        const int64_t offset = static_cast<int64_t>(r.Get(8));
        const uint32_t length = static_cast<uint32_t>(r.Get(4));
        if (!r.Have(length)) break;
        const size_t bytesAt = r.At;
        r.At += length;
        // A record is verified before any of it is applied. The first bad one ends the replay:
        // records are flushed before the bytes they guard are overwritten, so a torn tail guards
        // bytes that are still original.
        if (!r.Checked(start) || part >= parts.size() || offset < 0) break;
        const TPartFile& p = *parts[part];
        if (platform::DiskWriteAt(p.Handle, offset, image.data() + bytesAt,
                                  static_cast<int32_t>(length)) != static_cast<int32_t>(length))
          CannotRecover(ContainerName, "writing " + QuoteName(p.Path) + " failed (" +
                                           platform::DiskLastErrorText() + ")");
      } else if (kind == kKindNewPart) {
        const std::string added1 = r.Name();
        if (!r.Checked(start)) break;
        added.push_back(added1);
      } else {
        break;
      }
    }
    // Sizes are set after the images, which cuts off whatever was appended and gives a shortened
    // part its old length. The flush must succeed before the journal goes, as nothing could repeat
    // the rollback afterwards.
    for (auto& p : parts) {
      if (!platform::DiskSetSize(p->Handle, p->Size) || !platform::DiskFlush(p->Handle))
        CannotRecover(ContainerName, "restoring " + QuoteName(p->Path) + " failed (" +
                                         platform::DiskLastErrorText() + ")");
    }
    for (const auto& a : added) {
      // A name is journaled before its file is created, so the file may not exist. A name that the
      // header also lists belongs to an original part and is kept.
      bool original = false;
      for (auto& p : parts) original = original || p->Path == a;
      if (!original && platform::DiskFileExists(a)) platform::DiskDeleteFile(a);
    }
    parts.clear();
  }
  platform::DiskClose(jh);
  // Keeps closeJournal from closing the same handle a second time.
  closeJournal.H = platform::kInvalidDiskHandle;
  // A failure here has to be reported: a journal that stays would be replayed by the next Recover
  // over any later changes.
  if (!platform::DiskDeleteFile(name))
    CannotRecover(ContainerName, "the journal " + QuoteName(name) + " cannot be deleted (" +
                                     platform::DiskLastErrorText() + ")");
  platform::DiskSyncFolder(FolderOf(name));
  return true;
}

TRollbackJournal::TRollbackJournal(const std::string& ContainerName, int32_t Granule)
    : FContainerName(ContainerName), FName(JournalName(ContainerName)), FGranule(Granule) {}

TRollbackJournal::~TRollbackJournal() { Abandon(); }

// Drops the transaction in memory but leaves the journal file on disk, so an uncommitted change
// stays open to Recover. The destructor relies on this.
void TRollbackJournal::Abandon() {
  platform::DiskClose(FHandle);
  FHandle = platform::kInvalidDiskHandle;
  FPending.clear();
  FKept.clear();
  FFresh.clear();
  FFreed.clear();
}

// Only builds the header in FPending; the first Sync writes it together with the first record.
// CreateAlways replaces a journal of the same name, so a hot one must be rolled back before any
// change starts.
void TRollbackJournal::Begin(TSFSHugeFile& Volume) {
  FHandle = platform::DiskOpen(FName, true, true, platform::DiskDisposition::CreateAlways, false);
  if (FHandle == platform::kInvalidDiskHandle) {
    if (platform::DiskLastErrorInUse()) throw EInUse(FContainerName);
    throw Exception("TRollbackJournal.Begin - cannot create the journal " + QuoteName(FName) +
                    ": " + platform::DiskLastErrorText());
  }
  // The journal's name must be on disk before anything relies on it.
  platform::DiskSyncFolder(FolderOf(FName));
  FEnd = 0;
  // FFresh and FFreed are not cleared here, because pages may have changed use since the last
  // commit but before this first write.
  FKept.clear();
  FPending.clear();
  FOriginalSize.clear();
  FDataStart.clear();
  const int32_t count = Volume.PartCount();
  for (char c : kMagic) Put8(FPending, static_cast<uint8_t>(c));
  Put32(FPending, kVersion);
  Put32(FPending, static_cast<uint32_t>(FGranule));
  Put32(FPending, static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TSFSAbstractFile& part = *Volume.Part(i);
    // The position is put back after the size is read, so the caller's next sequential access is
    // not disturbed.
    const int64_t noted = part.GetPosition();
    const int64_t size = part.GetSize();
    part.SetPosition(noted);
    FOriginalSize.push_back(size);
    FDataStart.push_back(Volume.PartDataStart(i));
    Put64(FPending, size);
    PutName(FPending, part.FileName());
  }
  PutCheck(FPending, 0);
}

void TRollbackJournal::Keep(TSFSHugeFile& Volume, int32_t Part, int64_t From, int64_t To) {
  const int64_t origin = FDataStart[static_cast<size_t>(Part)];
  const int64_t size = FOriginalSize[static_cast<size_t>(Part)];
  // Bytes past the original end need no image, since the rollback cuts the part back to that size.
  To = std::min(To, size);
  if (From >= To) return;
  auto granuleOf = [&](int64_t at) {
    const int64_t d = at - origin;
    // Rounds towards minus infinity. With origin 100 and granule 4096, offset 50 falls in granule
    // -1 and offset 100 in granule 0; plain division would put both in 0.
    return d >= 0 ? d / FGranule : -((-d + FGranule - 1) / FGranule);
  };
  TSFSAbstractFile& part = *Volume.Part(Part);
  const int64_t noted = part.GetPosition();
  // Granules not kept yet that follow one another go into one record, read in one transfer.
  int64_t runStart = 0, runEnd = 0;
  auto keepRun = [&] {
    if (runStart >= runEnd) return;
    const size_t recordAt = FPending.size();
    Put8(FPending, kKindImage);
    Put32(FPending, static_cast<uint32_t>(Part));
    Put64(FPending, runStart);
    Put32(FPending, static_cast<uint32_t>(runEnd - runStart));
    const size_t bytesAt = FPending.size();
    FPending.resize(bytesAt + static_cast<size_t>(runEnd - runStart));
    part.SetPosition(runStart);
    if (part.Read(FPending.data() + bytesAt, static_cast<int32_t>(runEnd - runStart)) !=
        runEnd - runStart) {
      // The unfinished record may stay in FPending here, as KeepAll trims it.
      part.SetPosition(noted);
      throw Exception("TRollbackJournal.Keep - the original bytes of " +
                      QuoteName(part.FileName()) + " cannot be read.");
    }
    PutCheck(FPending, recordAt);
    runStart = runEnd = 0;
  };
  // Whole granules are kept, not just the changed bytes. With origin 100, granule 4096 and size
  // 10000, a change of 5000 to 5010 keeps 4196 to 8292.
  for (int64_t g = granuleOf(From), last = granuleOf(To - 1); g <= last; ++g) {
    const uint64_t key = GranuleKey(Part, g);
    // A fresh granule held nothing in use at the last commit, and one already kept may have been
    // overwritten since, so imaging it again would record changed bytes. Either one ends the
    // current run.
    if (FFresh.count(key) != 0 || !FKept.insert(key).second) {
      keepRun();
      continue;
    }
    FNewKeys.push_back(key);
    const int64_t start = std::max<int64_t>(0, origin + g * FGranule);
    const int64_t end = std::min(size, origin + (g + 1) * FGranule);
    if (start >= end) continue;
    // With 4096-byte granules, 256 of them fill a record exactly and the next one starts a new
    // record.
    if (runStart < runEnd && (start != runEnd || end - runStart > kMaxRecordBytes)) keepRun();
    if (runStart >= runEnd) runStart = start;
    runEnd = end;
  }
  keepRun();
  part.SetPosition(noted);
}

// Taken rounds inwards and freed rounds outwards, so doubt always leads to keeping bytes. With
// granule 4096, a stretch from 1000 to 11000 past the data start makes only granule 1 fresh when
// taken, but marks 0, 1 and 2 when freed.
void TRollbackJournal::PagesChangeUse(TSFSHugeFile& Volume, const std::vector<TStretch>& Stretches,
                                      bool Taken) {
  for (const TStretch& s : Stretches) {
    if (s.Part < 0 || s.Part >= Volume.PartCount() || s.Count <= 0) continue;
    const int64_t origin = Volume.PartDataStart(s.Part);
    const int64_t from = s.Offset - origin;
    const int64_t to = from + s.Count;
    if (from < 0) continue;
    if (Taken) {
      // Only granules the stretch covers whole: a granule shared with other bytes is kept.
      for (int64_t g = (from + FGranule - 1) / FGranule; (g + 1) * FGranule <= to; ++g) {
        const uint64_t key = GranuleKey(s.Part, g);
        // A granule freed since the last commit held committed bytes, so taking it again must not
        // make it exempt from being kept.
        if (FFreed.count(key) == 0) FFresh.insert(key);
      }
    } else {
      // Every granule the stretch touches; one taken since the last commit stays fresh.
      for (int64_t g = from / FGranule; g * FGranule < to; ++g) {
        const uint64_t key = GranuleKey(s.Part, g);
        if (FFresh.count(key) == 0) FFreed.insert(key);
      }
    }
  }
}

// FEnd and FPending move on only after the flush succeeds, so a retry writes to the same place in
// the journal.
void TRollbackJournal::Sync() {
  if (FPending.empty()) return;
  const int32_t n = static_cast<int32_t>(FPending.size());
  if (platform::DiskWriteAt(FHandle, FEnd, FPending.data(), n) != n ||
      !platform::DiskFlush(FHandle))
    throw Exception("TRollbackJournal.Sync - cannot write the journal " + QuoteName(FName) + ": " +
                    platform::DiskLastErrorText());
  FEnd += n;
  FPending.clear();
}

void TRollbackJournal::BeforePartChange(TSFSHugeFile& Volume, int32_t Part, int64_t Offset,
                                        int64_t Count) {
  KeepAll(Volume, {{Part, Offset, Count}});
}

// Must return before any of the stretches is written. Passing related stretches together costs one
// flush instead of one each.
void TRollbackJournal::BeforePartChanges(TSFSHugeFile& Volume,
                                         const std::vector<TStretch>& Stretches) {
  KeepAll(Volume, Stretches);
}

void TRollbackJournal::KeepAll(TSFSHugeFile& Volume, const std::vector<TStretch>& Stretches) {
  if (!InTransaction()) Begin(Volume);
  // What this call adds is taken back when it fails: the change does not happen then, and a
  // later attempt must keep the same stretches again.
  const size_t pendingBefore = FPending.size();
  FNewKeys.clear();
  try {
    for (const TStretch& s : Stretches) {
      // Parts added since Begin have no original size and need no images, because the rollback
      // deletes them.
      if (s.Part >= 0 && static_cast<size_t>(s.Part) < FOriginalSize.size() && s.Count > 0)
        Keep(Volume, s.Part, s.Offset, s.Offset + s.Count);
    }
    // One flush for every stretch kept here: none of them is overwritten before it returns.
    Sync();
  } catch (...) {
    for (uint64_t k : FNewKeys) FKept.erase(k);
    if (FPending.size() > pendingBefore) FPending.resize(pendingBefore);
    throw;
  }
}

// Call it before the file is created; a crash in between then leaves at most a name without a
// file, which Recover tolerates.
void TRollbackJournal::BeforePartCreate(TSFSHugeFile& Volume, const std::string& Name) {
  if (!InTransaction()) Begin(Volume);
  const size_t recordAt = FPending.size();
  Put8(FPending, kKindNewPart);
  PutName(FPending, Name);
  PutCheck(FPending, recordAt);
  try {
    Sync();
  } catch (...) {
    // Removes only this record; a header not yet written stays pending for the next attempt.
    FPending.resize(recordAt);
    throw;
  }
}

// Deleting the journal is what makes the change final. No part file is flushed here, so the caller
// must have the changed parts on disk first.
void TRollbackJournal::Commit() {
  // Cleared even without a transaction, since page use may have been reported with no write
  // following it.
  FFresh.clear();
  FFreed.clear();
  if (!InTransaction()) return;
  platform::DiskClose(FHandle);
  FHandle = platform::kInvalidDiskHandle;
  FPending.clear();
  FKept.clear();
  if (!platform::DiskDeleteFile(FName))
    throw Exception("TRollbackJournal.Commit - cannot delete the journal " + QuoteName(FName) +
                    ": " + platform::DiskLastErrorText());
  platform::DiskSyncFolder(FolderOf(FName));
}

}  // namespace sfs
