// Crash safety: a change cut after any of its writes (torn, or with unflushed writes lost) leaves
// a container that opens with every old file intact and the change wholly there or not at all;
// writers exclude every other opener.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ContainerFiles.h"
#include "common/TestUtil.h"
#include "container/Journal.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "platform/DiskFile.h"
#include "volume/SFSFileCtrl.h"

namespace sfs {
namespace {

constexpr uint16_t kReadWrite = 2 | 0x10;
constexpr uint16_t kRead = 0;

using testutil::GetFile;
using testutil::PutFile;

// Simulated crashes. Every change of a disk file is counted; at change CutAt the process "dies":
// that change and all later ones never reach the disk (a write at CutAt may be torn instead, its
// first half landing). Writes not yet flushed when it dies can be lost afterwards (Lose).
class TCrash {
 public:
  enum class TLoss { None, All, LaterHalf };

  explicit TCrash(int64_t CutAt, bool Torn) : FCutAt(CutAt), FTorn(Torn) {
    platform::SetDiskChangeHook(&TCrash::Hook, this);
  }
  ~TCrash() { platform::SetDiskChangeHook(nullptr, nullptr); }

  bool Died() const { return FDead; }
  // The changes seen so far, the one cut at included.
  int64_t Changes() const { return FCount; }

  // Undoes the unflushed writes chosen by Loss, as a power cut may: all of them, or the later
  // half of each file's.
  void Lose(TLoss Loss) {
    platform::SetDiskChangeHook(nullptr, nullptr);
    if (Loss == TLoss::None) return;
    for (auto& [h, writes] : FUnflushed) {
      const std::string path = FPaths[h];
      platform::DiskHandle f =
          platform::DiskOpen(path, true, false, platform::DiskDisposition::OpenExisting, false);
      if (f == platform::kInvalidDiskHandle) continue;  // deleted since
      const size_t keep = Loss == TLoss::All ? 0 : writes.size() / 2;
      for (size_t i = writes.size(); i-- > keep;)
        platform::DiskWriteAt(f, writes[i].Offset, writes[i].Before.data(),
                              static_cast<int32_t>(writes[i].Before.size()));
      platform::DiskClose(f);
    }
  }

 private:
  struct TWrite {
    int64_t Offset;
    std::string Before;
  };

  static int64_t Hook(void* Context, const platform::DiskChange& C) {
    return static_cast<TCrash*>(Context)->Seen(C);
  }

  int64_t Seen(const platform::DiskChange& C) {
    using K = platform::DiskChangeKind;
    if (C.Kind == K::Opened) {
      FPaths[C.Handle] = *C.Path;
      FUnflushed.erase(C.Handle);
      return 0;
    }
    if (FDead) return -1;
    const int64_t n = ++FCount;
    if (n >= FCutAt) {
      FDead = true;
      if (!(FTorn && C.Kind == K::Write && C.Count > 1)) return -1;
      Record(C, C.Count / 2);
      return C.Count / 2;
    }
    if (C.Kind == K::Write) Record(C, C.Count);
    if (C.Kind == K::Flush) FUnflushed.erase(C.Handle);
    return C.Kind == K::Write ? C.Count : 0;
  }

  // Keeps what the write replaces, read before it lands.
  void Record(const platform::DiskChange& C, int64_t Count) {
    if (FPaths.find(C.Handle) == FPaths.end() || Count <= 0) return;
    TWrite w;
    w.Offset = C.Offset;
    w.Before.assign(static_cast<size_t>(Count), '\0');
    const int32_t got =
        platform::DiskReadAt(C.Handle, C.Offset, w.Before.data(), static_cast<int32_t>(Count));
    w.Before.resize(static_cast<size_t>(got > 0 ? got : 0));
    FUnflushed[C.Handle].push_back(w);
  }

  int64_t FCutAt;
  bool FTorn;
  bool FDead = false;
  int64_t FCount = 0;
  std::map<platform::DiskHandle, std::string> FPaths;
  std::map<platform::DiskHandle, std::vector<TWrite>> FUnflushed;
};

struct TFixture {
  std::string Password;
  std::string Keep0 = testutil::RandomBytes(9000, 1);
  std::string Keep1 = testutil::RandomBytes(700000, 2);
  std::string Keep8 = std::string(300000, 'k') + testutil::RandomBytes(5000, 3);
  std::string Old = testutil::RandomBytes(20000, 4);
  std::string Gone = testutil::RandomBytes(30000, 5);
  std::string New = testutil::RandomBytes(600000, 6);
  std::string Added = testutil::RandomBytes(12000, 7);
  std::string Pristine;  // the container's bytes before the change
  // Small files in \\many that the change deletes as well: their records fill many directory
  // pages, all rewritten by the commit in one batch.
  int Many = 0;
  // A file of this size deleted (and committed) before the change: the change then writes
  // into pages that were free when it began, as well as into the pages of \\old it frees.
  size_t Spare = 0;

  std::string ManyName(int I) const { return "\\many\\f" + std::to_string(I); }
  std::string ManyBytes(int I) const { return "small file " + std::to_string(I); }

  void Build(const std::string& Path) {
    {
      TSingleFileSystem fs(Path, kCreateMode, Password);
      PutFile(fs, "\\keep0", Keep0, 0);
      PutFile(fs, "\\keep1", Keep1, 1);
      if (Many > 0) fs.ForceDirectories("\\many");
      for (int i = 0; i < Many; ++i) PutFile(fs, ManyName(i), ManyBytes(i), i % 2);
      PutFile(fs, "\\keep8", Keep8, 8);
      PutFile(fs, "\\old", Old, 1);
      PutFile(fs, "\\gone", Gone, 1);
      if (Spare > 0) PutFile(fs, "\\spare", testutil::RandomBytes(Spare, 8), 0);
    }
    if (Spare > 0) {
      TSingleFileSystem fs(Path, kReadWrite, Password);
      EXPECT_TRUE(fs.FileDelete("\\spare"));
    }
    Pristine = testutil::ReadFileBytes(Path);
  }

  // The change under test: replace a file, add one, delete one.
  void Change(TSingleFileSystem& Fs) {
    Fs.FileDelete("\\old");
    PutFile(Fs, "\\old", New, 1);
    Fs.ForceDirectories("\\dir");
    PutFile(Fs, "\\dir\\added", Added, 8);
    for (int i = 0; i < Many; ++i) Fs.FileDelete(ManyName(i));
    Fs.FileDelete("\\gone");
    Fs.Commit();
  }

  // Opens the container after a crash and checks it; answers whether the change is there.
  bool Verify(const std::string& Path, const std::string& What) {
    TSingleFileSystem fs(Path, kRead, Password);
    EXPECT_FALSE(platform::DiskFileExists(TRollbackJournal::JournalName(Path))) << What;
    EXPECT_EQ(GetFile(fs, "\\keep0"), Keep0) << What;
    EXPECT_EQ(GetFile(fs, "\\keep1"), Keep1) << What;
    EXPECT_EQ(GetFile(fs, "\\keep8"), Keep8) << What;
    const std::string old = GetFile(fs, "\\old");
    const bool changed = old != Old;
    if (changed) {
      EXPECT_EQ(old, New) << What;
      EXPECT_EQ(GetFile(fs, "\\dir\\added"), Added) << What;
      EXPECT_EQ(GetFile(fs, "\\gone"), "<missing>") << What;
      for (int i = 0; i < Many; ++i) EXPECT_EQ(GetFile(fs, ManyName(i)), "<missing>") << What << i;
    } else {
      EXPECT_EQ(GetFile(fs, "\\dir\\added"), "<missing>") << What;
      EXPECT_FALSE(fs.FileExists("\\dir")) << What;
      EXPECT_EQ(GetFile(fs, "\\gone"), Gone) << What;
      for (int i = 0; i < Many; ++i) EXPECT_EQ(GetFile(fs, ManyName(i)), ManyBytes(i)) << What << i;
    }
    return changed;
  }
};

// Runs the change with a crash at change CutAt; false when the change ended before it.
bool CrashOnce(TFixture& F, const std::string& Path, int64_t CutAt, bool Torn, TCrash::TLoss Loss) {
  testutil::WriteFileBytes(Path, F.Pristine);
  platform::DiskDeleteFile(TRollbackJournal::JournalName(Path));
  TCrash crash(CutAt, Torn);
  try {
    TSingleFileSystem fs(Path, kReadWrite, F.Password);
    fs.RollbackOnDestroy = true;
    F.Change(fs);
  } catch (const std::exception&) {
    EXPECT_TRUE(crash.Died()) << "cut at " << CutAt;
  }
  // Closing writes too: a cut there counts.
  if (!crash.Died()) return false;
  crash.Lose(Loss);
  F.Verify(Path, "cut at " + std::to_string(CutAt) + (Torn ? " torn" : "") +
                     (Loss == TCrash::TLoss::All         ? " all unflushed lost"
                      : Loss == TCrash::TLoss::LaterHalf ? " later unflushed lost"
                                                         : ""));
  return true;
}

// The number of disk changes the uncut change makes.
int64_t CountChanges(TFixture& F, const std::string& Path) {
  testutil::WriteFileBytes(Path, F.Pristine);
  platform::DiskDeleteFile(TRollbackJournal::JournalName(Path));
  TCrash count(INT64_MAX, false);
  {
    TSingleFileSystem fs(Path, kReadWrite, F.Password);
    fs.RollbackOnDestroy = true;
    F.Change(fs);
  }
  return count.Changes();
}

// Cuts the change after every write (Samples 0) or after about Samples writes spread over all
// of them. Each cut of a full sweep is tried whole and torn, with nothing, all or the later half
// of the unflushed writes lost; a sampled cut gets one of those in turn.
void Sweep(TFixture& F, int64_t Samples) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  F.Build(path);
  const int64_t changes = CountChanges(F, path);
  EXPECT_GT(changes, 10) << "the change makes too few writes for the sweep to mean anything";
  const int64_t step = Samples > 0 ? std::max<int64_t>(1, changes / Samples) : 1;
  const TCrash::TLoss losses[] = {TCrash::TLoss::None, TCrash::TLoss::All,
                                  TCrash::TLoss::LaterHalf};
  int64_t cut = 1;
  for (; cut <= changes; cut += step) {
    for (int variant = 0; variant < 6; ++variant) {
      if (Samples > 0 && variant != cut % 6) continue;
      EXPECT_TRUE(CrashOnce(F, path, cut, variant % 2 == 1, losses[variant / 2]))
          << "cut at " << cut << " of " << changes << ": the change ended before it";
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Cut past its last write, the change is complete.
  EXPECT_FALSE(CrashOnce(F, path, changes + 1, false, TCrash::TLoss::None));
  testutil::WriteFileBytes(path, F.Pristine);
  {
    TSingleFileSystem fs(path, kReadWrite, F.Password);
    F.Change(fs);
  }
  EXPECT_TRUE(F.Verify(path, "uncut"));
}

// Counts the writes and flushes of a container and of its journal from its creation until
// Stop (or its end).
struct TWriteCount {
  explicit TWriteCount(const std::string& Container)
      : Journal(TRollbackJournal::JournalName(Container)) {
    platform::SetDiskChangeHook(&TWriteCount::Hook, this);
  }
  ~TWriteCount() { Stop(); }
  void Stop() { platform::SetDiskChangeHook(nullptr, nullptr); }

  std::string Journal;
  std::map<platform::DiskHandle, std::string> Paths;
  int JournalFlushes = 0;
  int64_t JournalBytes = 0;
  int64_t ContainerPages = 0;  // written (pages back to back go in one write)
  int ContainerWritesBeforeFlush = 0;

 private:
  static int64_t Hook(void* C, const platform::DiskChange& Ch) {
    auto& n = *static_cast<TWriteCount*>(C);
    using K = platform::DiskChangeKind;
    if (Ch.Kind == K::Opened) n.Paths[Ch.Handle] = *Ch.Path;
    const bool journal = n.Paths.count(Ch.Handle) && n.Paths[Ch.Handle] == n.Journal;
    if (Ch.Kind == K::Flush && journal) ++n.JournalFlushes;
    if (Ch.Kind == K::Write && journal) n.JournalBytes += Ch.Count;
    if (Ch.Kind == K::Write && !journal) {
      n.ContainerPages += (Ch.Count + 4095) / 4096;
      if (n.JournalFlushes == 0) ++n.ContainerWritesBeforeFlush;
    }
    return Ch.Kind == K::Write ? Ch.Count : 0;
  }
};

TEST(JournalTest, ChangeCutAfterAnyWriteIsAllOrNothing) {
  TFixture f;
  Sweep(f, 0);
}

TEST(JournalTest, ProtectedContainerCutAtSampledWrites) {
  TFixture f;
  f.Password = "pw";
  Sweep(f, 12);
}

// The change writes into pages that were free when it began, which need no original, and into
// the pages of the file it replaces, freed by the change itself, which do.
TEST(JournalTest, ChangeIntoFreePagesCutAtSampledWrites) {
  TFixture f;
  f.Spare = 400000;
  f.Old = testutil::RandomBytes(500000, 4);  // whole extents, which the new content takes
  Sweep(f, 40);
}

// Writing into pages that were free when the change began keeps nothing of them: a file as
// large as the deleted one it replaces costs the journal a small part of its size.
TEST(JournalTest, PagesFreeWhenTheChangeBeganNeedNoOriginals) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  const std::string big = testutil::RandomBytes(4 << 20, 9);
  const std::string other = testutil::RandomBytes(4 << 20, 10);
  {
    TSingleFileSystem fs(path, kCreateMode);
    PutFile(fs, "\\keep", "kept", 0);
    PutFile(fs, "\\big", big, 0);
  }
  {
    TSingleFileSystem fs(path, kReadWrite);
    ASSERT_TRUE(fs.FileDelete("\\big"));
  }
  const int64_t size = static_cast<int64_t>(testutil::ReadFileBytes(path).size());
  int64_t journalBytes = 0;
  {
    TWriteCount count(path);
    TSingleFileSystem fs(path, kReadWrite);
    PutFile(fs, "\\other", other, 0);
    fs.Commit();
    journalBytes = count.JournalBytes;
  }
  // The free pages took the whole file.
  EXPECT_EQ(static_cast<int64_t>(testutil::ReadFileBytes(path).size()), size);
  EXPECT_GT(journalBytes, 0);
  EXPECT_LT(journalBytes, static_cast<int64_t>(other.size() / 16));
  TSingleFileSystem fs(path, kRead);
  EXPECT_EQ(GetFile(fs, "\\other"), other);
  EXPECT_EQ(GetFile(fs, "\\keep"), "kept");
}

// The commit writes many held pages in place, their originals kept in one batch (the full sweep
// above cuts a smaller batch at every write).
TEST(JournalTest, ManyPagesChangedInPlaceCutAtSampledWrites) {
  TFixture f;
  f.Many = 30;
  Sweep(f, 12);
}

// Every page the commit of a delete rewrites has its original kept before it is overwritten,
// all of them with one flush of the journal (not one per page).
TEST(JournalTest, CommitKeepsTheOriginalsOfAllItsPagesWithOneFlush) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  TFixture f;
  f.Many = 120;
  f.Build(path);
  TWriteCount count(path);
  {
    TSingleFileSystem fs(path, kReadWrite);
    for (int i = 0; i < f.Many; ++i) ASSERT_TRUE(fs.FileDelete(f.ManyName(i)));
    fs.Commit();
  }
  count.Stop();
  EXPECT_EQ(count.JournalFlushes, 1);
  EXPECT_GT(count.ContainerPages, 20);
  EXPECT_EQ(count.ContainerWritesBeforeFlush, 0);
  TSingleFileSystem fs(path, kRead);
  EXPECT_FALSE(fs.FileExists(f.ManyName(0)));
  EXPECT_EQ(GetFile(fs, "\\keep8"), f.Keep8);
}

TEST(JournalTest, RollbackRestoresTheOpenState) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  TFixture f;
  f.Build(path);
  {
    TSingleFileSystem fs(path, kReadWrite);
    fs.FileDelete("\\old");
    PutFile(fs, "\\old", f.New, 1);
    EXPECT_TRUE(fs.InTransaction());
    fs.Rollback();
    EXPECT_FALSE(fs.InTransaction());
    EXPECT_EQ(GetFile(fs, "\\old"), f.Old);
    PutFile(fs, "\\added", f.Added, 0);
    fs.Commit();
  }
  TSingleFileSystem fs(path, kRead);
  EXPECT_EQ(GetFile(fs, "\\old"), f.Old);
  EXPECT_EQ(GetFile(fs, "\\added"), f.Added);
}

// A delete changes only metadata, which the container holds in memory until it commits: the
// transaction begins with the commit's own writes, and an undo drops what was held.
TEST(JournalTest, ChangeHeldInMemoryCommitsOrIsDropped) {
  enum class TEnd { Commit, Rollback, UndoOnDestroy, CloseCommits };
  for (const TEnd end : {TEnd::Commit, TEnd::Rollback, TEnd::UndoOnDestroy, TEnd::CloseCommits}) {
    SCOPED_TRACE(static_cast<int>(end));
    testutil::TempDir dir;
    const std::string path = dir.File("box.tsfs");
    TFixture f;
    f.Build(path);
    {
      TSingleFileSystem fs(path, kReadWrite);
      fs.FileDelete("\\gone");
      if (end == TEnd::Commit) fs.Commit();
      if (end == TEnd::Rollback) {
        fs.Rollback();
        EXPECT_EQ(GetFile(fs, "\\gone"), f.Gone);
        // Reading through a writer stamps the access time: a change of its own, which may fall
        // in a later 2-second slot than the fixture's; it is dropped too.
        fs.Rollback();
      }
      if (end == TEnd::UndoOnDestroy) fs.RollbackOnDestroy = true;
    }
    EXPECT_FALSE(platform::DiskFileExists(TRollbackJournal::JournalName(path)));
    const bool kept = end == TEnd::Rollback || end == TEnd::UndoOnDestroy;
    EXPECT_EQ(testutil::ReadFileBytes(path) == f.Pristine, kept);
    TSingleFileSystem fs(path, kRead);
    EXPECT_EQ(GetFile(fs, "\\gone"), kept ? f.Gone : "<missing>");
    EXPECT_EQ(GetFile(fs, "\\keep8"), f.Keep8);
  }
}

TEST(JournalTest, WriterExcludesWritersAndReaders) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  TFixture f;
  f.Build(path);
  {
    TSingleFileSystem writer(path, kReadWrite);
    EXPECT_THROW(TSingleFileSystem(path, kReadWrite), EInUse);
    EXPECT_THROW(TSingleFileSystem(path, kRead), EInUse);
    // Mid-change, a second opener meets the writer's journal: still in use, never rolled back.
    PutFile(writer, "\\added", f.Added, 1);
    ASSERT_TRUE(platform::DiskFileExists(TRollbackJournal::JournalName(path)));
    EXPECT_EQ(TRollbackJournal::Probe(path), TRollbackJournal::TState::InUse);
    EXPECT_THROW(TSingleFileSystem(path, kRead), EInUse);
    writer.Commit();
    EXPECT_EQ(TRollbackJournal::Probe(path), TRollbackJournal::TState::None);
  }
  TSingleFileSystem reader1(path, kRead);
  TSingleFileSystem reader2(path, kRead);
  EXPECT_EQ(GetFile(reader2, "\\added"), f.Added);
  EXPECT_THROW(TSingleFileSystem(path, kReadWrite), EInUse);
}

TEST(JournalTest, ReadOnlyOpenPaysNothing) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  TFixture f;
  f.Build(path);
  int64_t changes = 0;
  platform::SetDiskChangeHook(
      [](void* C, const platform::DiskChange& Ch) -> int64_t {
        if (Ch.Kind != platform::DiskChangeKind::Opened &&
            Ch.Kind != platform::DiskChangeKind::Flush)
          ++*static_cast<int64_t*>(C);
        return Ch.Kind == platform::DiskChangeKind::Write ? Ch.Count : 0;
      },
      &changes);
  {
    TSingleFileSystem fs(path, kRead);
    EXPECT_EQ(GetFile(fs, "\\keep1"), f.Keep1);
  }
  platform::SetDiskChangeHook(nullptr, nullptr);
  // Closing a part file flushes it; nothing else may touch the disk.
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(platform::DiskFileExists(TRollbackJournal::JournalName(path)));
}

}  // namespace
}  // namespace sfs
