/*
 * Tests the directory of a container against a real file on disk: how records fill pages, how
 * pages link into a chain, and how both survive a reopen. The Container helper stacks a page file
 * manager, a free-space manager on top of it and a directory manager on top of both. A typical
 * test creates a container, adds items, checks header counts and page links, then reopens and
 * looks the items up again. Reopening drops the in-memory state, so what is found afterwards came
 * from the file. The damage tests step in between loading the header and loading the directory.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "common/FastPasswordClock.h"
#include "common/TestUtil.h"
#include "engine/Collation.h"
#include "engine/DIRManager.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"
#include "platform/DiskFile.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

constexpr uint16_t kReadOnly = 0;
constexpr uint16_t kReadWrite = 2;

// One container on disk with its page file, free-space manager and directory manager, opened
// and closed as a test needs.
class Container {
 public:
  // Collation is set up before a directory manager exists, because lookups and the sorted indexes
  // compare names through it.
  explicit Container(std::string password = "") : FPassword(std::move(password)) {
    InitCollation();
  }
  ~Container() { Close(); }

  void Create() {
    Close();
    // The order of construction matters: the free-space manager works on the page file, and the
    // directory manager receives plain pointers to both without owning them.
    FPageFile =
        std::make_unique<TPageFileManager>(Path(), kCreateMode, FPassword, "", "", 0, 4096, 8, -1);
    FFreeSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
    FDir = std::make_unique<TDIRManager>(FPageFile.get(), FFreeSpace.get());
  }
  // Opens the page file and free-space maps; damage(pageFile) may then alter the header image
  // before the directory loads.
  void Open(uint16_t mode, const std::function<void(TPageFileManager&)>& damage = nullptr) {
    // Closing first ends the previous managers before the same path is opened again; two sets of
    // managers on one file would each hold their own copy of its state.
    Close();
    FPageFile = std::make_unique<TPageFileManager>(Path(), mode, FPassword, "", "", 0, 4096, 8, -1);
    FFreeSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
    // Runs once the header is in memory but before TDIRManager reads it. If the directory then
    // throws, FDir stays empty while the other two managers remain for Close to release.
    if (damage) damage(*FPageFile);
    FDir = std::make_unique<TDIRManager>(FPageFile.get(), FFreeSpace.get());
  }
  // Tears down in the reverse of the construction order, since the directory manager points at the
  // other two. Resetting an empty pointer does nothing, so closing twice, or before the first
  // Create, is fine. Dir(), PageFile(), FreeSpace() and Header() must not be used until the next
  // Create or Open.
  void Close() {
    FDir.reset();
    FFreeSpace.reset();
    FPageFile.reset();
  }

  std::string Path() const { return FTemp.File("dir.sfs"); }
  TDIRManager& Dir() { return *FDir; }
  TPageFileManager& PageFile() { return *FPageFile; }
  TFreeSpaceManager& FreeSpace() { return *FFreeSpace; }
  const TSFSHeader& Header() const { return FPageFile->Header(); }

  // Returns the page as read from the page file, bypassing the directory manager. A failed read is
  // reported but does not stop the test, so the checks that follow may fail as well.
  TPageRecord PageHeader(int32_t pageNo) {
    TPageRecord page;
    EXPECT_TRUE(FPageFile->ReadPage(page, pageNo, 0)) << pageNo;
    return page;
  }

  // Makes \f<from> up to but not including \f<to>, and expects item numbers equal to the numbers
  // in the names. That holds only if the directory already has exactly `from` records and no
  // deleted slot to reuse. A failed assertion leaves this helper, not the calling test.
  void CreateFiles(int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i)
      ASSERT_EQ(FDir->CreateItem("\\f" + std::to_string(i), "", "", ""), i);
  }

 private:
  testutil::TempDir FTemp;
  std::string FPassword;
  std::unique_ptr<TPageFileManager> FPageFile;
  std::unique_ptr<TFreeSpaceManager> FFreeSpace;
  std::unique_ptr<TDIRManager> FDir;
};

TEST(DIRManagerTest, FirstItemTakesAPageNearTheFirstExtent) {
  Container c;
  c.Create();
  EXPECT_EQ(c.Header().DirPageCount(), 0);
  EXPECT_EQ(c.Dir().ItemsPerPage(), 7);
  EXPECT_EQ(c.Dir().CurrentFolder(), -1);
  EXPECT_EQ(c.Dir().CurrentPath(), "\\");
  ASSERT_EQ(c.Dir().CreateItem("\\first.txt", "", "", ""), 0);
  EXPECT_EQ(c.Header().DirPageCount(), 1);
  EXPECT_EQ(c.Header().DirRecordCount(), 1);
  EXPECT_EQ(c.Header().FirstDirPage(), 4);  // behind the three map pages of extent 0
  const TPageRecord page = c.PageHeader(4);
  EXPECT_EQ(page.PageKind, kPageKindDirectory);
  EXPECT_EQ(page.NextPageNo, -1);
  EXPECT_EQ(page.EncryptionType, kEncryptionNone);
  EXPECT_EQ(page.ChecksumType, kChecksumXor);

  const TDIRItem r = c.Dir().ReadItem(0);
  EXPECT_EQ(r.FileName(), "first.txt");
  EXPECT_EQ(r.ParentID(), -1);
  EXPECT_EQ(r.FirstMapPageNo(), -1);
  EXPECT_EQ(r.FileSize(), 0);
  EXPECT_EQ(r.Attributes(), 0u);
  EXPECT_EQ(r.Encryption(), 0);
  EXPECT_NE(r.CreationTime(), 0u);
  EXPECT_EQ(r.LastWriteTime(), r.CreationTime());
  EXPECT_EQ(r.LastAccessTime(), r.CreationTime());

  // The header and the page survive a reopen.
  c.Open(kReadOnly);
  EXPECT_EQ(c.Dir().ItemCount(), 1);
  EXPECT_EQ(c.Dir().FindItem("\\FIRST.TXT"), 0);
  // Comparing the raw bytes covers the whole record, including the times and fields not checked
  // one by one above.
  EXPECT_EQ(std::memcmp(c.Dir().ReadItem(0).Bytes, r.Bytes, kDIRItemSize), 0);
}

// A folder's record reaches its page with the folder bit already set: nothing but CreateItem
// writes here, and the reopened directory still sees a folder that holds the file made in it.
TEST(DIRManagerTest, FolderRecordIsWrittenWithItsFolderBit) {
  Container c;
  c.Create();
  ASSERT_EQ(c.Dir().CreateItem("\\docs", "", "", "", kAttrDirectory), 0);
  EXPECT_TRUE(c.Dir().ReadItem(0).IsDirectory());
  ASSERT_EQ(c.Dir().CreateItem("\\docs\\a.txt", "", "", ""), 1);
  c.Open(kReadOnly);
  ASSERT_EQ(c.Dir().ItemCount(), 2);
  const TDIRItem folder = c.Dir().ReadItem(0);
  EXPECT_EQ(folder.Attributes(), kAttrDirectory);
  EXPECT_EQ(folder.FirstMapPageNo(), -1);
  EXPECT_EQ(c.Dir().ReadItem(1).ParentID(), 0);
  EXPECT_FALSE(c.Dir().ReadItem(1).IsDirectory());
  EXPECT_EQ(c.Dir().FindItem("\\docs\\a.txt"), 1);
}

TEST(DIRManagerTest, EighthRecordStartsASecondLinkedPage) {
  Container c;
  c.Create();
  // Seven records fill the first page exactly, so the page count must still be 1; the record with
  // number 7 is the first to need another page.
  c.CreateFiles(0, 7);
  EXPECT_EQ(c.Header().DirPageCount(), 1);
  c.CreateFiles(7, 8);
  ASSERT_EQ(c.Header().DirPageCount(), 2);
  EXPECT_EQ(c.Header().DirRecordCount(), 8);
  // Adding a page also means rewriting the page before it: its link changes from -1 to the new
  // page, and the new page becomes the end of the chain.
  EXPECT_EQ(c.PageHeader(c.Dir().DirPage(0)).NextPageNo, c.Dir().DirPage(1));
  EXPECT_EQ(c.PageHeader(c.Dir().DirPage(1)).NextPageNo, -1);
  c.Open(kReadWrite);
  ASSERT_EQ(c.Dir().ItemCount(), 8);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(c.Dir().FindItem("\\f" + std::to_string(i)), i) << i;
}

TEST(DIRManagerTest, TenthDirectoryPageIsTakenUniformly) {
  Container c;
  c.Create();
  // Four data pages first, so that the ninth directory page ends extent 1 and the tenth must
  // start an extent of its own.
  TIntegerArray data(0, 1, 1);
  ASSERT_TRUE(c.FreeSpace().GetPages(4, 1, false, data));
  ASSERT_EQ(data.ItemCount(), 4);
  EXPECT_EQ(data[0], 4);
  EXPECT_EQ(data[3], 7);

  // Page 0 is the header, so extent 0 covers pages 1 to 8 and extent 1 covers 9 to 16. With 4 to 7
  // taken by data, the first directory page gets 8, the last of extent 0, and the second opens
  // extent 1.
  c.CreateFiles(0, 8);
  EXPECT_EQ(c.Dir().DirPage(0), 8);
  EXPECT_EQ(c.Dir().DirPage(1), 9);
  // The second page was asked for without the uniform flag: its extent is shared.
  EXPECT_TRUE(c.FreeSpace().IsExtentMixed(1));

  // 63 records are 9 full pages: one in extent 0 and eight that use up extent 1, ending at page
  // 16.
  c.CreateFiles(8, 63);
  ASSERT_EQ(c.Header().DirPageCount(), 9);
  EXPECT_EQ(c.Dir().DirPage(8), 16);

  c.CreateFiles(63, 64);
  ASSERT_EQ(c.Header().DirPageCount(), 10);
  EXPECT_EQ(c.Dir().DirPage(9), 17);
  // Uniform: the new extent belongs to the directory, it is neither free nor shared.
  EXPECT_FALSE(c.FreeSpace().IsExtentMixed(2));
  EXPECT_FALSE(c.FreeSpace().IsExtentFree(2));

  // Record 70 is the first on the eleventh page, since ten pages hold 70 records.
  c.CreateFiles(64, 71);
  EXPECT_EQ(c.Dir().DirPage(10), 18);  // the hint keeps the chain together
  for (int32_t n = 0; n + 1 < c.Dir().DirPageCount(); ++n)
    EXPECT_EQ(c.PageHeader(c.Dir().DirPage(n)).NextPageNo, c.Dir().DirPage(n + 1)) << n;

  c.Open(kReadOnly);
  EXPECT_EQ(c.Dir().ItemCount(), 71);
  EXPECT_EQ(c.Dir().FindItem("\\f70"), 70);
}

TEST(DIRManagerTest, DeletedSlotIsReusedByTheNextCreate) {
  Container c;
  c.Create();
  c.CreateFiles(0, 10);
  std::string key;
  // Two opens without a close leave a count of 2. If it outlived the deletion, the next file
  // placed in slot 3 would seem to be open already.
  ASSERT_EQ(c.Dir().OpenItem("\\f3", "", key), 3);
  ASSERT_EQ(c.Dir().OpenItem("\\f3", "", key), 3);
  EXPECT_EQ(c.Dir().GetOpenCount(3), 2);
  // Deleting 6 before 3 tells reuse by lowest number apart from reuse by order of deletion.
  for (int32_t victim : {6, 3}) {
    TDIRItem r = c.Dir().ReadItem(victim);
    r.SetDeleted(1);
    c.Dir().WriteItem(victim, r);
  }
  EXPECT_EQ(c.Dir().GetOpenCount(3), 0);  // writing a deleted record resets its counter
  EXPECT_EQ(c.Dir().FindItem("\\f3"), -2);

  const int32_t pages = c.Header().DirPageCount();
  EXPECT_EQ(c.Dir().CreateItem("\\new", "", "", ""), 3);  // the lowest deleted slot
  EXPECT_EQ(c.Dir().CreateItem("\\newer", "", "", ""), 6);
  // With both deleted slots taken again, the record is appended as number 10. Eleven records still
  // fit the 14 places of two pages, so the page count stays as it was.
  EXPECT_EQ(c.Dir().CreateItem("\\newest", "", "", ""), 10);
  EXPECT_EQ(c.Header().DirRecordCount(), 11);
  EXPECT_EQ(c.Header().DirPageCount(), pages);

  c.Open(kReadWrite);
  EXPECT_EQ(c.Dir().FindItem("\\new"), 3);
  EXPECT_EQ(c.Dir().FindItem("\\newer"), 6);
  EXPECT_EQ(c.Dir().FindItem("\\f3"), -2);
  EXPECT_EQ(c.Dir().ReadItem(3).Deleted(), 0);
}

TEST(DIRManagerTest, CreateItemPaths) {
  Container c;
  c.Create();
  TDIRItem folder;
  SetItemName(folder, "Dir");
  folder.SetParentID(-1);
  folder.SetAttributes(kAttrDirectory);
  folder.SetFirstMapPageNo(-1);
  ASSERT_TRUE(c.Dir().AddItem(folder));
  struct Case {
    const char* path;
    int32_t expected;  // item number, or -1
    // Only looked at when the item is created; the 0 in the failing rows is a filler.
    int32_t parent;
  };
  // The order of the rows matters, because successful creations number the items 1, 2, 3 and 4
  // after the folder, item 0. "rel.txt" lands in the root because the current folder is still -1.
  const Case cases[] = {
      {"", -1, 0},
      {"\\", -1, 0},
      {"/", -1, 0},
      {"\\root.txt", 1, -1},
      {"rel.txt", 2, -1},
      {"\\Dir\\in.txt", 3, 0},
      {"/dir/in2.txt", 4, 0},
      {"\\Nope\\x.txt", -1, 0},
      {"\\Dir\\\\", -1, 0},
  };
  for (const Case& k : cases) {
    const int32_t got = c.Dir().CreateItem(k.path, "", "", "");
    EXPECT_EQ(got, k.expected) << k.path;
    if (got >= 0) {
      EXPECT_EQ(c.Dir().ReadItem(got).ParentID(), k.parent) << k.path;
    }
  }
  // The folder plus four created files: a refused path must leave no record behind.
  EXPECT_EQ(c.Dir().ItemCount(), 5);
  EXPECT_EQ(c.Dir().FindItem("\\Dir\\in.txt"), 3);
}

TEST(DIRManagerTest, OpenCountsAndAccessTimes) {
  Container c;
  c.Create();
  c.CreateFiles(0, 2);
  TDIRItem r = c.Dir().ReadItem(1);
  // An impossible old stamp makes it visible whether a later open sets the access time, without
  // comparing against the clock.
  r.SetLastAccessTime(1);  // far in the past
  c.Dir().WriteItem(1, r);

  // Items 0 and 1 exist, so 2 is the first number past the end.
  for (int32_t bad : {-1, 2, 100}) {
    EXPECT_EQ(c.Dir().GetOpenCount(bad), -1) << bad;
    c.Dir().CloseItem(bad);  // ignored
  }
  // Filled in beforehand so that the check below shows the key being emptied for an item without a
  // password, not merely left alone.
  std::string key = "stale";
  EXPECT_EQ(c.Dir().OpenItem("\\", "", key), -1);
  EXPECT_EQ(c.Dir().OpenItem("\\missing", "", key), -1);
  ASSERT_EQ(c.Dir().OpenItem("\\f1", "", key), 1);
  EXPECT_EQ(key, "");
  EXPECT_EQ(c.Dir().GetOpenCount(1), 1);
  EXPECT_NE(c.Dir().ReadItem(1).LastAccessTime(), 1u);
  c.Dir().CloseItem(1);
  c.Dir().CloseItem(1);
  // This is also the answer for an invalid item number, so -1 alone does not tell the two
  // situations apart.
  EXPECT_EQ(c.Dir().GetOpenCount(1), -1);  // no lower bound: 1 open, 2 closes

  // Blocked records cannot be opened.
  r = c.Dir().ReadItem(0);
  r.SetOpenBlocked(1);
  c.Dir().WriteItem(0, r);
  EXPECT_EQ(c.Dir().OpenItem("\\f0", "", key), -1);
  EXPECT_EQ(c.Dir().GetOpenCount(0), 0);

  // Read-only: the open is counted, but nothing is stamped or written.
  r = c.Dir().ReadItem(1);
  r.SetLastAccessTime(1);
  c.Dir().WriteItem(1, r);
  // Closed before the bytes are taken, so that the comparison at the end is between two files at
  // rest.
  c.Close();
  const std::string before = testutil::ReadFileBytes(c.Path());
  c.Open(kReadOnly);
  ASSERT_EQ(c.Dir().OpenItem("\\f1", "", key), 1);
  // The count was -1 before the reopen; a freshly loaded directory counts from 0 again.
  EXPECT_EQ(c.Dir().GetOpenCount(1), 1);
  EXPECT_EQ(c.Dir().ReadItem(1).LastAccessTime(), 1u);
  c.Close();
  EXPECT_EQ(testutil::ReadFileBytes(c.Path()), before);
}

// A record whose page could not be written is held in memory all the same; writing it again
// once the disk takes writes stores the page, so that the record reaches the disk after all.
TEST(DIRManagerTest, ARecordWrittenAgainAfterAFailedWriteReachesTheDisk) {
  // Simulates a disk that refuses writes while On is set. The hook gets its own object back
  // through Context; for a write it answers -1 to make it fail, or the full byte count to let it
  // through.
  struct TRefuse {
    bool On = false;
    static int64_t Hook(void* Context, const platform::DiskChange& C) {
      const bool on = static_cast<TRefuse*>(Context)->On;
      return C.Kind == platform::DiskChangeKind::Write ? (on ? -1 : C.Count) : 0;
    }
  };
  Container c;
  c.Create();
  c.CreateFiles(0, 3);
  TDIRItem r = c.Dir().ReadItem(1);
  r.SetFileSize(12345);
  TRefuse refuse;
  platform::SetDiskChangeHook(&TRefuse::Hook, &refuse);
  refuse.On = true;
  EXPECT_THROW(c.Dir().WriteItem(1, r), Exception);
  refuse.On = false;
  EXPECT_EQ(c.Dir().ReadItem(1).FileSize(), 12345);
  // The record now equals the copy in memory. Skipping the write because nothing seems changed
  // would leave the old size on disk.
  c.Dir().WriteItem(1, r);
  c.Close();
  // Removed only after Close, so the hook covers writes made while closing, and before `refuse`,
  // which it points at, goes out of scope.
  platform::SetDiskChangeHook(nullptr, nullptr);
  c.Open(kReadOnly);
  EXPECT_EQ(c.Dir().ReadItem(1).FileSize(), 12345);
}

TEST(DIRManagerTest, FilePasswords) {
  Container c;
  c.Create();
  ASSERT_EQ(c.Dir().CreateItem("\\plain", "", "", ""), 0);
  ASSERT_EQ(c.Dir().CreateItem("\\locked", "secret", "Which?", "That"), 1);
  const TDIRItem r = c.Dir().ReadItem(1);
  EXPECT_EQ(r.Encryption(), 1);
  bool allZero = true;
  for (int i = 0; i < kDIRPasswordRecSize; ++i) allZero = allZero && r.PasswordRec()[i] == 0;
  EXPECT_FALSE(allZero);

  EXPECT_TRUE(c.Dir().CheckItemPassword("\\locked", "secret"));
  EXPECT_FALSE(c.Dir().CheckItemPassword("\\locked", "wrong"));
  // An item without a password accepts whatever is given, while a missing item and the root answer
  // false.
  EXPECT_TRUE(c.Dir().CheckItemPassword("\\plain", "anything"));
  EXPECT_FALSE(c.Dir().CheckItemPassword("\\missing", "secret"));
  EXPECT_FALSE(c.Dir().CheckItemPassword("\\", "secret"));

  std::string right, wrong;
  ASSERT_EQ(c.Dir().OpenItem("\\locked", "secret", right), 1);
  // OpenItem does not judge the password; a caller who wants a wrong one refused has to ask
  // CheckItemPassword.
  ASSERT_EQ(c.Dir().OpenItem("\\locked", "wrong", wrong), 1);  // opens, with a wrong key
  // 32 characters of key and a closing NUL that is counted in the string's size.
  EXPECT_EQ(right.size(), 33u);
  EXPECT_EQ(right.back(), '\0');
  EXPECT_NE(right, wrong);

  const int32_t count = c.Dir().ItemCount();
  // An overlong password raises an exception instead of answering -1, and does so before a record
  // is added, as the unchanged count shows.
  EXPECT_EQ(ThrowMessage([&] { c.Dir().CreateItem("\\long", std::string(33, 'p'), "", ""); }),
            "Password length should be shorter then 32");
  EXPECT_EQ(c.Dir().ItemCount(), count);
}

TEST(DIRManagerTest, PathExists) {
  Container c;
  c.Create();
  TDIRItem folder;
  SetItemName(folder, "Dir");
  folder.SetParentID(-1);
  folder.SetAttributes(kAttrDirectory);
  ASSERT_TRUE(c.Dir().AddItem(folder));
  ASSERT_EQ(c.Dir().CreateItem("\\Dir\\file.txt", "", "", ""), 1);
  ASSERT_EQ(c.Dir().CreateItem("\\secret.txt", "", "", ""), 2);
  TDIRItem hidden = c.Dir().ReadItem(2);
  hidden.SetAttributes(kAttrHidden);
  c.Dir().WriteItem(2, hidden);
  struct Case {
    const char* path;
    bool exists;
  };
  // "." counts as existing here, although TDIRArray::FindPath treats it as an ordinary name. One
  // trailing separator after a folder is accepted, and the empty path does not exist.
  const Case cases[] = {
      {"\\", true},
      {"/", true},
      {".", true},
      {"\\Dir", true},
      {"\\dir\\", true},
      {"Dir", true},
      {"\\Dir\\FILE.TXT", true},
      {"/Dir/file.txt", true},
      {"\\file.txt", false},
      {"\\secret.txt", false},  // hidden
      {"\\nothing", false},
      {"\\nothing\\file.txt", false},
      {"", false},
  };
  for (const Case& k : cases) EXPECT_EQ(c.Dir().PathExists(k.path), k.exists) << k.path;
  // Every search it made was closed again.
  TSFSSearchRec sr;
  ASSERT_EQ(c.Dir().FindFirst("\\*.*", 0x3F, sr), 0);
  // A search left open would still hold slot 0, and this one would get a higher handle.
  EXPECT_EQ(sr.FindHandle, 0);
  c.Dir().FindClose(sr);
}

TEST(DIRManagerTest, ProtectedContainerEnciphersItsDirectoryPages) {
  Container c("container-pw");
  c.Create();
  // Eight records take two pages, so both the first page and one linked later are checked for
  // encryption. The marker, record 8, sits on the second.
  c.CreateFiles(0, 8);
  const std::string marker = "clear-text-marker-name";
  ASSERT_EQ(c.Dir().CreateItem("\\" + marker, "", "", ""), 8);
  EXPECT_EQ(c.PageHeader(c.Dir().DirPage(0)).EncryptionType, kEncryptionRijndael);
  EXPECT_EQ(c.PageHeader(c.Dir().DirPage(1)).EncryptionType, kEncryptionRijndael);
  c.Close();
  EXPECT_EQ(testutil::ReadFileBytes(c.Path()).find(marker), std::string::npos);
  c.Open(kReadOnly);
  ASSERT_EQ(c.Dir().ItemCount(), 9);
  EXPECT_EQ(c.Dir().FindItem("\\" + marker), 8);
  EXPECT_EQ(c.Dir().FindItem("\\f7"), 7);
}

TEST(DIRManagerTest, NoFreePageAnswersFalseWithLastError) {
  Container c;
  c.Create();
  c.Close();
  c.Open(kReadOnly);  // a read-only page file cannot grow
  // An empty directory has no page yet, so even the first item needs one from the page file.
  EXPECT_EQ(c.Dir().CreateItem("\\x", "", "", ""), -1);
  EXPECT_EQ(c.Dir().LastError(), kErrorNoFreeSpace);
  // The failed attempt must leave header and memory in step: no page and no record counted.
  EXPECT_EQ(c.Header().DirPageCount(), 0);
  EXPECT_EQ(c.Header().DirRecordCount(), 0);
  EXPECT_EQ(c.Dir().ItemCount(), 0);
}

// A directory of three pages (15 records), damaged in one way each, must be refused when it
// loads, with a message naming what is wrong.
TEST(DIRManagerTest, DamagedDirectoriesAreRefused) {
  // `damage` is run by Container::Open, and `message` is the complete text expected from loading
  // the directory.
  struct Case {
    const char* what;
    std::function<void(TPageFileManager&)> damage;
    std::string message;
  };
  // 15 records take three pages with 21 places, so 22 is the smallest count that no longer fits.
  const Case cases[] = {
      {"more records than pages hold",
       [](TPageFileManager& pf) { pf.Header().SetDirRecordCount(22); },
       "TDIRManager.Load - DirRecordCount does not fit the directory pages, DirRecordCount = 22, "
       "DirPageCount = 3."},
      {"negative record count", [](TPageFileManager& pf) { pf.Header().SetDirRecordCount(-1); },
       "TDIRManager.Load - invalid directory counts, DirPageCount = 3, DirRecordCount = -1."},
      {"more directory pages than pages",
       [](TPageFileManager& pf) { pf.Header().SetDirPageCount(0x7FFFFFFF); },
       "TDIRManager.Load - more directory pages than pages, DirPageCount = 2147483647, "
       "PageCount = 9."},
      {"chain ends early", [](TPageFileManager& pf) { pf.Header().SetDirPageCount(4); },
       "TDIRManager.Load - directory chain ends after 3 pages, DirPageCount = 4."},
      {"first page beyond the file",
       [](TPageFileManager& pf) { pf.Header().SetFirstDirPage(pf.Header().PageCount()); },
       "TDIRManager.Load - directory page out of range, pageNo = 9, PageCount = 9."},
      {"first page is the header page",
       [](TPageFileManager& pf) { pf.Header().SetFirstDirPage(0); },
       "TDIRManager.Load - directory page out of range, pageNo = 0, PageCount = 9."},
      {"chain loops",
       [](TPageFileManager& pf) {
         // A count of 4 makes the loader follow the link of the third page, which now leads back
         // to the first. With the link left at -1, the same count gives the "chain ends" message
         // instead.
         pf.Header().SetDirPageCount(4);
         TPageRecord last;
         ASSERT_TRUE(pf.ReadPage(last, 6, 0));
         ASSERT_EQ(last.NextPageNo, -1);
         last.NextPageNo = pf.Header().FirstDirPage();
         ASSERT_TRUE(pf.WritePage(last, 6, 0));
       },
       "TDIRManager.Load - directory chain loops, pageNo = 4."},
      {"page checksum broken",
       [](TPageFileManager& pf) {
         TPageRecord page;
         ASSERT_TRUE(pf.ReadPage(page, 5, 0));
         // Works because WritePage stores the checksum it is handed; one flipped bit is enough for
         // the load to refuse page 5.
         page.Checksum ^= 1;
         ASSERT_TRUE(pf.WritePage(page, 5, 0));
       },
       "TDIRManager.Load - can not load page, pageNo = 5"},
  };
  for (const Case& k : cases) {
    // A new container for each case, since some of the damage is written to the file itself.
    Container c;
    c.Create();
    c.CreateFiles(0, 15);
    // The expected messages and the page numbers in the damage functions rely on this layout:
    // directory pages 4, 5 and 6 in a file of 9 pages.
    ASSERT_EQ(c.Dir().DirPage(0), 4);
    ASSERT_EQ(c.Dir().DirPage(1), 5);
    ASSERT_EQ(c.Dir().DirPage(2), 6);
    ASSERT_EQ(c.Header().PageCount(), 9);
    EXPECT_EQ(ThrowMessage([&] { c.Open(kReadWrite, k.damage); }), k.message) << k.what;
  }
}

// A header that counts fewer records than its pages imply is tolerated; writing into what looks
// like a fresh first page must not cut the chain behind it.
TEST(DIRManagerTest, ShortRecordCountKeepsTheChainWhole) {
  Container c;
  c.Create();
  c.CreateFiles(0, 15);
  // The header now claims no records but still counts three directory pages.
  c.Open(kReadWrite, [](TPageFileManager& pf) { pf.Header().SetDirRecordCount(0); });
  EXPECT_EQ(c.Dir().ItemCount(), 0);
  ASSERT_EQ(c.Dir().CreateItem("\\again", "", "", ""), 0);
  // Had the first page been written as a new one, its link would be -1, and the next load would
  // find one page where the header counts three.
  EXPECT_EQ(c.PageHeader(c.Dir().DirPage(0)).NextPageNo, c.Dir().DirPage(1));
  c.Open(kReadOnly);
  // The header's count decides what is loaded: the older records behind the first slot do not come
  // back.
  EXPECT_EQ(c.Dir().ItemCount(), 1);
  EXPECT_EQ(c.Dir().FindItem("\\again"), 0);
}

TEST(DIRManagerTest, FolderSearchThroughTheManager) {
  Container c;
  c.Create();
  c.CreateFiles(0, 5);
  std::vector<std::string> names;
  TSFSSearchRec sr;
  for (int32_t r = c.Dir().FindFirst("\\f*", 0, sr); r == 0; r = c.Dir().FindNext(sr))
    names.push_back(sr.Name);
  c.Dir().FindClose(sr);
  EXPECT_EQ(names.size(), 5u);
  // FindClose leaves the handle in the search record, so a later FindNext can tell a closed slot
  // from a search that has run out.
  EXPECT_EQ(c.Dir().FindNext(sr), kDirSlotClosed);
  EXPECT_EQ(c.Dir().FindFirst("\\nothing\\*", 0, sr), kDirNotFound);
  // A search that finds nothing takes a slot as well, so it needs closing too.
  c.Dir().FindClose(sr);
}

}  // namespace
}  // namespace sfs
