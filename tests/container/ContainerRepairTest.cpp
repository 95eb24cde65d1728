// Allocation damage: what the inspector's allocation check finds, what a repair makes of it, and
// that check-style opens never write while a repair cut short is itself undone.

#include "container/ContainerRepair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ContainerFiles.h"
#include "common/FastPasswordClock.h"
#include "common/TestUtil.h"
#include "container/ContainerInspector.h"
#include "container/Journal.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/FreeSpaceManager.h"
#include "engine/SortedArrays.h"
#include "engine/UserFilePageMapManager.h"
#include "platform/DiskFile.h"

namespace sfs {
namespace {

// Builds a container on disk with known contents, damages it through the engine's own managers,
// and compares what a check and then a repair report with what each kind of damage should give.
// Nearly every step opens the container in a scope of its own, so that the next step, or a byte
// comparison of the files, sees what closing left on disk. Checks open with kModeKeepJournal and
// must leave the bytes alone; repairs open with the mode below and are committed. The later tests
// add a hook that refuses disk changes from a chosen one on, which stands in for a process dying
// there.
constexpr uint16_t kReadWrite = 2 | kModeExclusive;

using testutil::GetFile;
using testutil::PutFile;

// Every byte of every part file and of the journal (when there is one).
std::string AllBytes(const std::string& Path) {
  // The name goes in before the bytes, so a part that appears or vanishes changes the result even
  // when it is empty.
  std::string all;
  for (const std::string& part : TContainerInspector::ChainFiles(Path))
    all += part + "\n" + testutil::ReadFileBytes(part);
  const std::string journal = TRollbackJournal::JournalName(Path);
  // The word "journal" is added even for an empty journal, so creating or deleting one shows up in
  // a comparison too.
  if (platform::DiskFileExists(journal)) all += "journal\n" + testutil::ReadFileBytes(journal);
  return all;
}

// A file's map pages followed by its data pages; the lists stay the page-map cache's own.
void Maps(TSingleFileSystem& Fs, const std::string& Name, TIntegerArray*& MapPages,
          TIntegerArray*& DataPages) {
  const int32_t item = Fs.Directory().FindItem(Name);
  // A failed assertion returns from this function only. The two pointers then keep what the caller
  // gave them, so callers start them at nullptr and test them afterwards.
  ASSERT_GE(item, 0) << Name;
  Fs.PageMaps().GetMaps(Fs.Directory().ReadItem(item), MapPages, DataPages);
}

// Makes data page Index of file Name the page Page (the page it named before is left leaked).
void Repoint(TSingleFileSystem& Fs, const std::string& Name, int32_t Index, int32_t Page) {
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  Maps(Fs, Name, maps, data);
  // Stops here when Maps failed, before the null list is used.
  ASSERT_NE(data, nullptr);
  (*data)[Index] = Page;
  // The list edited above belongs to the cache, so the change is handed back through WriteMaps.
  // The number of pages stays the same; one entry just names another page.
  ASSERT_TRUE(Fs.PageMaps().WriteMaps(0, 1, *maps, *data));
}

int32_t DataPage(TSingleFileSystem& Fs, const std::string& Name, int32_t Index) {
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  Maps(Fs, Name, maps, data);
  // Fatal assertions need a function returning void, so a failed lookup is passed on as -1 here.
  return data ? (*data)[Index] : -1;
}

// One container and the bytes its files must hold. Path, and Password and PartSize where a test
// wants them, have to be set before Build; the contents come from fixed seeds, so each box holds
// the same data.
struct TBox {
  std::string Path;
  std::string Password;
  // The default leaves the container in one file; the part tests set 100000.
  int64_t PartSize = -1;
  // Files no damage touches: they come through every repair byte for byte.
  std::map<std::string, std::string> Healthy = {
      {"\\keep0", testutil::RandomBytes(9000, 11)},
      {"\\dir\\keep1", testutil::RandomBytes(300000, 12)},
      {"\\keep8", std::string(150000, 'k') + testutil::RandomBytes(3000, 13)}};
  std::string Victim = testutil::RandomBytes(50000, 14);  // \victim, method 1
  // \raw: written through the handle calls, no block stream: nothing tells its bytes wrong.
  std::string Raw = testutil::RandomBytes(20000, 15);

  // Stores the files with methods 0, 1 and 8, so repairs meet differently stored data. The
  // container closes on return, and tests then reopen it or copy its files.
  void Build() {
    TSingleFileSystem fs(Path, kCreateMode, Password, "", "", 1, PartSize);
    ASSERT_TRUE(fs.ForceDirectories("\\dir"));
    PutFile(fs, "\\keep0", Healthy["\\keep0"], 0);
    PutFile(fs, "\\dir\\keep1", Healthy["\\dir\\keep1"], 1);
    PutFile(fs, "\\keep8", Healthy["\\keep8"], 8);
    PutFile(fs, "\\victim", Victim, 1);
    const int32_t h = fs.FileOpen("\\raw", kCreateMode);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs.FileWrite(h, Raw.data(), static_cast<int32_t>(Raw.size())),
              static_cast<int32_t>(Raw.size()));
    fs.FileClose(h);
  }
  // Uses non-fatal checks, so one damaged file doesn't hide the state of the others. What is put
  // before the name in the message.
  void ExpectHealthy(TSingleFileSystem& Fs, const std::string& What) {
    for (const auto& [name, bytes] : Healthy) EXPECT_EQ(GetFile(Fs, name), bytes) << What << name;
  }
};

// Opens, checks and closes in one call. The mode matters: RunDamageCases compares the bytes before
// and after this call and expects no difference.
TAllocationReport Allocation(const std::string& Path, const std::string& Password) {
  TSingleFileSystem fs(Path, kModeKeepJournal, Password);
  return TContainerInspector(fs).CheckAllocation();
}

// One kind of damage, made through the engine's managers as a faulty writer would leave it.
struct TDamageCase {
  const char* Name;
  // Runs on an open container that the caller closes afterwards. An assertion that fails inside
  // ends the damage function, not the test around it.
  std::function<void(TSingleFileSystem&)> Damage;
  // What the check finds (Leaked -1: some).
  int Leaked;
  // Exact counts of pages, unlike Leaked, which can be -1.
  size_t MarkedFree, Shared;
  // What repair does: the entries it removes, whether \victim and \raw come through intact,
  // and whether damage remains.
  std::vector<std::string> Removed;
  bool VictimKept, RawKept, Remains;
};

// The table is built on first use and shared by the three table tests. The functions in it capture
// nothing, so they can run on any box.
const std::vector<TDamageCase>& DamageCases() {
  static const std::vector<TDamageCase> cases = {
      {"leaked pages",
       [](TSingleFileSystem& Fs) {
         TIntegerArray pages(0, 8, 64);
         // Three pages are taken from the free-space manager and no file is given them, so the
         // check must report 3 leaked and the repair must free exactly 3.
         ASSERT_TRUE(Fs.FreeSpace().GetPages(3, 1, false, pages));
       },
       3,
       0,
       0,
       {},
       true,
       true,
       false},
      {"pages of a live file marked free",
       [](TSingleFileSystem& Fs) {
         TIntegerArray* maps = nullptr;
         TIntegerArray* data = nullptr;
         Maps(Fs, "\\victim", maps, data);
         TIntegerArray pages(0, 8, 64);
         // One map page and two data pages make the 3 expected under MarkedFree. Index 5 needs
         // \victim to have at least six data pages. No content changes, which is why the file is
         // expected to survive.
         pages.Add((*maps)[0]);
         pages.Add((*data)[0]);
         pages.Add((*data)[5]);
         Fs.FreeSpace().FreePages(pages);
       },
       0,
       3,
       0,
       {},
       true,
       true,
       false},
      {"a page in two files",
       [](TSingleFileSystem& Fs) { Repoint(Fs, "\\victim", 2, DataPage(Fs, "\\dir\\keep1", 3)); },
       1,
       0,
       1,
       {"\\victim"},
       false,
       true,
       false},
      {"a page of a file and the directory",
       [](TSingleFileSystem& Fs) { Repoint(Fs, "\\victim", 0, Fs.Directory().DirPage(0)); },
       1,
       0,
       1,
       {"\\victim"},
       false,
       true,
       false},
      // Raw content has no checksums: neither holder can be told wrong, so both stay.
      {"a page in two files that both read back",
       [](TSingleFileSystem& Fs) { Repoint(Fs, "\\raw", 1, DataPage(Fs, "\\keep0", 0)); },
       1,
       0,
       1,
       {},
       true,
       false,
       true},
      {"a page map that cannot be read",
       [](TSingleFileSystem& Fs) {
         const int32_t item = Fs.Directory().FindItem("\\victim");
         // A copy of the record: the directory stays intact until WriteItem, so DataPage can still
         // follow the real map below.
         TDIRItem rec = Fs.Directory().ReadItem(item);
         // The record now names one of its own data pages as its map.
         rec.SetFirstMapPageNo(DataPage(Fs, "\\victim", 0));
         Fs.Directory().WriteItem(item, rec);
       },
       -1,
       0,
       0,
       {"\\victim"},
       false,
       true,
       false},
  };
  return cases;
}

// Runs each table row against the same starting container: restore, damage, check, repair, check
// again, compare contents, and repair once more.
void RunDamageCases(TBox& Box) {
  testutil::TempDir dir;
  Box.Path = dir.File("box.tsfs");
  Box.Build();
  const std::vector<std::string> parts = TContainerInspector::ChainFiles(Box.Path);
  std::map<std::string, std::string> partBytes;
  // Taken once after the build and written back before each case, so damage and repairs don't
  // carry over from one row to the next.
  for (const auto& p : parts) partBytes[p] = testutil::ReadFileBytes(p);
  {
    // A baseline: if the fresh container already had findings, the counts below would mean
    // nothing.
    const TAllocationReport clean = Allocation(Box.Path, Box.Password);
    EXPECT_TRUE(clean.Sound());
    EXPECT_TRUE(clean.Leaked.empty());
  }
  for (const TDamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.Name);
    for (const auto& [p, bytes] : partBytes) testutil::WriteFileBytes(p, bytes);
    {
      TSingleFileSystem fs(Box.Path, kReadWrite, Box.Password);
      // No commit is asked for; closing at the end of this scope puts the damage on disk, where
      // AllBytes and the check then read it.
      c.Damage(fs);
    }
    const std::string damaged = AllBytes(Box.Path);
    const TAllocationReport found = Allocation(Box.Path, Box.Password);
    if (c.Leaked >= 0) {
      EXPECT_EQ(found.Leaked.size(), static_cast<size_t>(c.Leaked));
    }
    if (c.Leaked < 0) {
      EXPECT_FALSE(found.Leaked.empty());
    }
    EXPECT_EQ(found.MarkedFree.size(), c.MarkedFree);
    EXPECT_EQ(found.Shared.size(), c.Shared);
    // Leaks alone leave a container sound: "leaked pages" has 3, 0, 0 and no removals, so true is
    // expected. The unreadable map has 0 and 0 as well, but its one removal makes the expected
    // value false.
    EXPECT_EQ(found.Sound(), c.MarkedFree == 0 && c.Shared == 0 && c.Removed.empty());
    EXPECT_EQ(AllBytes(Box.Path), damaged) << "the check wrote";

    TRepairReport r;
    {
      TSingleFileSystem fs(Box.Path, kReadWrite, Box.Password);
      r = RepairContainer(fs, false);
      fs.Commit();
    }
    std::vector<std::string> removed;
    for (const auto& e : r.Removed) removed.push_back(e.Path);
    // Compares order as well as content, though no row expects more than one removal.
    EXPECT_EQ(removed, c.Removed);
    EXPECT_EQ(!r.Remaining.empty(), c.Remains);
    if (c.MarkedFree) {
      // Entries are counted per file, not per page: the three pages marked free give a single
      // entry for \victim.
      ASSERT_EQ(r.Reclaimed.size(), 1u);
      EXPECT_EQ(r.Reclaimed[0].Path, "\\victim");
    }
    // A removed entry's own pages go free with the leaked ones.
    if (c.Removed.empty()) {
      // The row with Leaked -1 removes an entry and so doesn't get here; a real count is compared.
      EXPECT_EQ(r.FreedPages, c.Leaked);
    }
    if (!c.Removed.empty()) {
      // The maximum turns -1 into 0. With 1 leaked page, at least 2 must be freed, since the
      // removed file gives up pages too.
      EXPECT_GT(r.FreedPages, std::max(c.Leaked, 0));
    }

    const TAllocationReport after = Allocation(Box.Path, Box.Password);
    // Only the row where neither holder can be told wrong stays unsound; its leaked page must be
    // freed all the same.
    EXPECT_EQ(after.Sound(), !c.Remains);
    EXPECT_TRUE(after.Leaked.empty());
    TSingleFileSystem fs(Box.Path, kReadWrite, Box.Password);
    Box.ExpectHealthy(fs, c.Name);
    // GetFile answers "<missing>" for a file that isn't there, so a removal is checked with the
    // same comparison.
    EXPECT_EQ(GetFile(fs, "\\victim"), c.VictimKept ? Box.Victim : "<missing>");
    // When \raw has taken over a page of \keep0 it stays in the directory with foreign bytes in
    // it, so its content isn't compared.
    if (c.RawKept) {
      EXPECT_EQ(GetFile(fs, "\\raw"), Box.Raw);
    }
    // A second repair finds nothing more to do.
    const TRepairReport again = RepairContainer(fs, false);
    // Remaining is left out on purpose of the row that keeps its damage: a second repair can't
    // settle that one either.
    EXPECT_TRUE(again.Removed.empty());
    EXPECT_TRUE(again.Reclaimed.empty());
    EXPECT_EQ(again.FreedPages, 0);
  }
}

TEST(ContainerRepairTest, DamageTable) {
  TBox box;
  RunDamageCases(box);
}

TEST(ContainerRepairTest, DamageTableProtected) {
  TBox box;
  box.Password = "pw";
  RunDamageCases(box);
}

TEST(ContainerRepairTest, DamageTableMultiPart) {
  TBox box;
  // \dir\keep1 alone holds 300000 random bytes, so the container must spread over several part
  // files, and the snapshot and restore cover each of them.
  box.PartSize = 100000;
  RunDamageCases(box);
}

// Every change of a disk file from change CutAt on is refused, as if the process had died there.
class TCut {
 public:
  // Changes count from 1: CutAt 1 refuses the very first, CutAt 3 lets two through and refuses the
  // third and all later ones. The hook holds a pointer to this object, so the destructor takes it
  // out again.
  explicit TCut(int64_t CutAt) : FCutAt(CutAt) { platform::SetDiskChangeHook(&TCut::Hook, this); }
  ~TCut() { platform::SetDiskChangeHook(nullptr, nullptr); }
  // False means the work ended with fewer than FCutAt changes, so nothing was refused.
  bool Died() const { return FCount >= FCutAt; }

 private:
  static int64_t Hook(void* Context, const platform::DiskChange& C) {
    auto* self = static_cast<TCut*>(Context);
    // Opening a file changes nothing on disk and doesn't use up a number.
    if (C.Kind == platform::DiskChangeKind::Opened) return 0;
    if (++self->FCount >= self->FCutAt) return -1;
    // A write is allowed at its full length, so a cut falls between changes and doesn't tear one.
    return C.Kind == platform::DiskChangeKind::Write ? C.Count : 0;
  }
  int64_t FCutAt;
  int64_t FCount = 0;
};

// Works through the environment of the whole process, so the setting outlives the call and a test
// that turns the journal off has to turn it on again.
void SetJournal(bool On) {
#ifdef _WIN32
  // On Windows an empty value removes the variable.
  _putenv_s("SFS_NO_JOURNAL", On ? "" : "1");
#else
  if (On) {
    unsetenv("SFS_NO_JOURNAL");
  } else {
    setenv("SFS_NO_JOURNAL", "1", 1);
  }
#endif
}

// Runs Body on a freshly built box in each configuration a check and a repair must handle alike:
// plain, protected, in part files.
void ForEachBox(const std::function<void(TBox&)>& Body) {
  // Each round gets its own folder and box, and an assertion that fails in Body ends that round
  // only.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind == 0 ? "plain" : kind == 1 ? "protected" : "parts");
    TBox box;
    if (kind == 1) box.Password = "pw";
    if (kind == 2) box.PartSize = 100000;
    testutil::TempDir dir;
    box.Path = dir.File("box.tsfs");
    box.Build();
    Body(box);
  }
}

TEST(ContainerRepairTest, CheckOpenLeavesAHotJournalAloneAndRepairRollsItBack) {
  ForEachBox([](TBox& box) {
    {
      // A change that dies half-way: the new file's pages are written, the commit never is.
      auto fs = std::make_unique<TSingleFileSystem>(box.Path, kReadWrite, box.Password);
      PutFile(*fs, "\\new", testutil::RandomBytes(400000, 21), 1);
      ASSERT_TRUE(fs->InTransaction());
      // Set after the file is written, so the first change refused is one that closing the
      // container tries to make.
      TCut die(1);
      fs.reset();
    }
    // The premise of the test: without a hot journal the opens below would have nothing to refuse.
    ASSERT_EQ(TRollbackJournal::Probe(box.Path), TRollbackJournal::TState::Hot);
    const std::string hot = AllBytes(box.Path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        // The object lives for this one statement; just opening it should throw.
        if (attempt == 0) TSingleFileSystem fs(box.Path, kModeKeepJournal, box.Password);
        if (attempt == 1) CheckPassword(box.Path, box.Password, false);
        ADD_FAILURE() << "a container with a hot journal opened for checking";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Kind(), TFailureKind::Interrupted) << e.what();
      }
      // Checked after each attempt, so the second one starts from the same hot journal as the
      // first.
      EXPECT_EQ(AllBytes(box.Path), hot) << "the check wrote";
    }
    {
      TSingleFileSystem fs(box.Path, kReadWrite, box.Password);
      // The read-write open has already rolled the change back, so the repair must find no entry
      // to remove and no page to free.
      const TRepairReport r = RepairContainer(fs, false);
      EXPECT_TRUE(r.Removed.empty());
      EXPECT_TRUE(r.Remaining.empty());
      EXPECT_EQ(r.FreedPages, 0);
      fs.Commit();
    }
    EXPECT_EQ(TRollbackJournal::Probe(box.Path), TRollbackJournal::TState::None);
    TSingleFileSystem fs(box.Path, kModeKeepJournal, box.Password);
    box.ExpectHealthy(fs, "rolled back");
    EXPECT_EQ(GetFile(fs, "\\new"), "<missing>");
    EXPECT_TRUE(TContainerInspector(fs).CheckAllocation().Sound());
  });
}

TEST(ContainerRepairTest, WriteCutShortWithoutJournalIsRemoved) {
  ForEachBox([](TBox& box) {
    // With no journal there is nothing to roll back, and the half-written file stays in the
    // container for the repair to find.
    SetJournal(false);
    {
      auto fs = std::make_unique<TSingleFileSystem>(box.Path, kReadWrite, box.Password);
      auto s = std::make_unique<TSFSFileStream>(fs.get(), "\\partial", kCreateMode, "", "", "", 1);
      const std::string bytes = testutil::RandomBytes(900000, 22);
      s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      // What was written is flushed (metadata included); then the process dies before the
      // stream is closed.
      fs->Commit();
      // Comes after the commit, so the pages and the entry are on disk, while what closing the
      // stream would still write is refused.
      TCut die(1);
      try {
        // The stream works on fs and has to go first; its closing may throw because of the refused
        // writes.
        s.reset();
      } catch (const std::exception&) {
      }
      fs.reset();
    }
    // Back on before the next open, and before ForEachBox builds its next box.
    SetJournal(true);
    {
      TSingleFileSystem fs(box.Path, kModeKeepJournal, box.Password);
      TSFSFileStream s(&fs, "\\partial", 0);
      // Shows that the file can still be opened and is known to be unfinished before the repair
      // judges it.
      EXPECT_TRUE(s.BlockStream().Incomplete());
    }
    TSingleFileSystem fs(box.Path, kReadWrite, box.Password);
    const TRepairReport r = RepairContainer(fs, false);
    ASSERT_EQ(r.Removed.size(), 1u);
    EXPECT_EQ(r.Removed[0].Path, "\\partial");
    EXPECT_EQ(r.Removed[0].Why, "its writing never finished");
    EXPECT_TRUE(r.Remaining.empty());
    EXPECT_GT(r.FreedPages, 100);
    fs.Commit();
    const TAllocationReport after = TContainerInspector(fs).CheckAllocation();
    EXPECT_TRUE(after.Sound());
    EXPECT_TRUE(after.Leaked.empty());
    box.ExpectHealthy(fs, "after the repair");
    EXPECT_EQ(GetFile(fs, "\\victim"), box.Victim);
  });
}

TEST(ContainerRepairTest, RepairCutAfterAnyWriteIsUndoneAndFinishedLater) {
  ForEachBox([](TBox& box) {
    {
      TSingleFileSystem fs(box.Path, kReadWrite, box.Password);
      TIntegerArray pages(0, 8, 64);
      // Three kinds of damage are combined: these three leaked pages, a page shared by \victim and
      // \dir\keep1, and a page of \raw marked free.
      ASSERT_TRUE(fs.FreeSpace().GetPages(3, 1, false, pages));
      Repoint(fs, "\\victim", 2, DataPage(fs, "\\dir\\keep1", 3));
      TIntegerArray* maps = nullptr;
      TIntegerArray* data = nullptr;
      Maps(fs, "\\raw", maps, data);
      // Drops the three leaked page numbers from the list; left in, FreePages would give them back
      // and undo the leak.
      pages.SetItemCount(0);
      pages.Add((*data)[1]);
      fs.FreeSpace().FreePages(pages);
    }
    std::map<std::string, std::string> damaged;
    for (const auto& p : TContainerInspector::ChainFiles(box.Path))
      damaged[p] = testutil::ReadFileBytes(p);
    int64_t cut = 1;
    // Each round starts from the damaged files and refuses one change later than the round before.
    for (; cut < 10000; ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      for (const auto& [p, bytes] : damaged) testutil::WriteFileBytes(p, bytes);
      // A round may have added part files; left behind, they would join the next round's
      // container.
      for (const auto& p : TContainerInspector::ChainFiles(box.Path))
        if (!damaged.count(p)) platform::DiskDeleteFile(p);
      bool died = false;
      {
        TCut c(cut);
        try {
          TSingleFileSystem fs(box.Path, kReadWrite, box.Password);
          // When a refused write throws, the container is being destroyed with half a repair in
          // it, and that half must not be committed.
          fs.RollbackOnDestroy = true;
          RepairContainer(fs, false);
          fs.Commit();
        } catch (const std::exception&) {
        }
        // Read after the container is gone, so changes made while closing count, but while the cut
        // still exists.
        died = c.Died();
      }
      {
        // Opens (rolling the cut repair back, or finding it done), old files intact.
        TSingleFileSystem fs(box.Path, 0, box.Password);
        box.ExpectHealthy(fs, "after the cut");
        EXPECT_EQ(GetFile(fs, "\\raw"), box.Raw);
      }
      {
        TSingleFileSystem fs(box.Path, kReadWrite, box.Password);
        const TRepairReport r = RepairContainer(fs, false);
        EXPECT_TRUE(r.Remaining.empty());
        fs.Commit();
        const TAllocationReport after = TContainerInspector(fs).CheckAllocation();
        EXPECT_TRUE(after.Sound());
        EXPECT_TRUE(after.Leaked.empty());
        box.ExpectHealthy(fs, "repaired");
        // The repair takes \victim out because its page 2 now holds data of \dir\keep1.
        EXPECT_EQ(GetFile(fs, "\\victim"), "<missing>");
        EXPECT_EQ(GetFile(fs, "\\raw"), box.Raw);
      }
      // The first round that isn't cut ends the sweep. If a repair makes 20 changes, cuts 1 to 20
      // die and cut 21 runs through; 10000 is just a bound.
      if (!died || ::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(cut, 5) << "the repair makes too few writes for the sweep to mean anything";
  });
}

TEST(ContainerRepairTest, EntriesNoPathReachesAreMovedToTheRoot) {
  ForEachBox([](TBox& box) {
    // The root already has a \keep1 with other content, so the lost file can't go there under its
    // plain name and neither may overwrite the other.
    const std::string clash = testutil::RandomBytes(3000, 31);
    int32_t keep1 = -1;
    {
      TSingleFileSystem fs(box.Path, kReadWrite, box.Password);
      ASSERT_TRUE(fs.ForceDirectories("\\a\\b"));
      PutFile(fs, "\\a\\b\\deep", "deep", 1);
      PutFile(fs, "\\keep1", clash, 1);
      // Looked up now, since no path leads to the entry once \dir is deleted.
      keep1 = fs.Directory().FindItem("\\dir\\keep1");
      // \dir is gone without its content; \a and \a\b name each other as their folder.
      TDIRManager& dir = fs.Directory();
      TDIRItem rec = dir.ReadItem(dir.FindItem("\\dir"));
      rec.SetDeleted(1);
      dir.WriteItem(dir.FindItem("\\dir"), rec);
      // Both numbers are fetched before the parent changes; afterwards no path from the root leads
      // to either folder.
      const int32_t a = dir.FindItem("\\a");
      const int32_t b = dir.FindItem("\\a\\b");
      rec = dir.ReadItem(a);
      rec.SetParentID(b);
      dir.WriteItem(a, rec);
    }
    {
      TSingleFileSystem fs(box.Path, kModeKeepJournal, box.Password);
      const TAllocationReport found = TContainerInspector(fs).CheckAllocation();
      // One for \dir\keep1 and one for the whole circle; what lies inside the circle isn't
      // reported separately.
      ASSERT_EQ(found.Unreachable.size(), 2u);
      EXPECT_EQ(found.Unreachable[0], keep1);
      EXPECT_FALSE(found.Sound());
      // Pages of unreachable entries still have an owner and mustn't count as leaked, or a repair
      // would free live data.
      EXPECT_TRUE(found.Leaked.empty());
    }
    TSingleFileSystem fs(box.Path, kReadWrite, box.Password);
    const TRepairReport r = RepairContainer(fs, false);
    ASSERT_EQ(r.Moved.size(), 2u);
    // The entry's directory number makes the new name unique: entry 5 would become "\keep1 (lost
    // 5)".
    EXPECT_EQ(r.Moved[0].Path, "\\keep1 (lost " + std::to_string(keep1) + ")");
    EXPECT_TRUE(r.Removed.empty());
    EXPECT_TRUE(r.Remaining.empty());
    fs.Commit();
    EXPECT_EQ(GetFile(fs, r.Moved[0].Path), box.Healthy["\\dir\\keep1"]);
    EXPECT_EQ(GetFile(fs, "\\keep1"), clash);
    // The circle is cut at one of its folders; \\a\\b\\deep lies below it either way.
    EXPECT_TRUE(GetFile(fs, r.Moved[1].Path + "\\b\\deep") == "deep" ||
                GetFile(fs, r.Moved[1].Path + "\\deep") == "deep")
        << r.Moved[1].Path;
    const TAllocationReport after = TContainerInspector(fs).CheckAllocation();
    EXPECT_TRUE(after.Sound());
    EXPECT_TRUE(after.Leaked.empty());
  });
}

}  // namespace
}  // namespace sfs
