#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "common/TestUtil.h"
#include "engine/Collation.h"
#include "engine/DIRArray.h"
#include "engine/FileTime.h"
#include "engine/ReferencePaths.h"
#include "engine/SortedArrays.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

TDIRItem MakeRecord(const std::string& name, int32_t parent, uint32_t attr = 0) {
  TDIRItem r;
  SetItemName(r, name);
  r.SetParentID(parent);
  r.SetAttributes(attr);
  r.SetFirstMapPageNo(-1);
  return r;
}

// Lists a folder through FindFirst/FindNext and closes the search.
std::vector<std::string> List(TDIRArray& a, const std::string& path, int32_t attr = 0x3F,
                              int32_t start = -1) {
  std::vector<std::string> names;
  TSFSSearchRec sr;
  for (int32_t r = a.FindFirst(path, attr, start, sr); r == 0; r = a.FindNext(sr))
    names.push_back(sr.Name);
  a.FindClose(sr);
  return names;
}

// prefix + decimal number (built without operator+, which trips a false warning in one of the
// compilers we build with).
std::string Numbered(const char* prefix, uint32_t n) {
  std::string s(prefix);
  s.append(std::to_string(n));
  return s;
}

// \Docs (0), \readme.txt (1), \Docs\a.txt (2), \Docs\Sub (3), \Docs\Sub\b.txt (4),
// \other (5), \other\only.txt (6), \Docs\hidden.txt (7, hidden), \.hid folder (8, hidden).
class DIRArrayTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCollation();
    a.Add(MakeRecord("Docs", -1, kAttrDirectory));
    a.Add(MakeRecord("readme.txt", -1, kAttrArchive));
    a.Add(MakeRecord("a.txt", 0));
    a.Add(MakeRecord("Sub", 0, kAttrDirectory));
    a.Add(MakeRecord("b.txt", 3));
    a.Add(MakeRecord("other", -1, kAttrDirectory));
    a.Add(MakeRecord("only.txt", 5));
    a.Add(MakeRecord("hidden.txt", 0, kAttrHidden));
    a.Add(MakeRecord("hid", -1, kAttrDirectory | kAttrHidden));
  }
  TDIRArray a{7, 70};
};

TEST_F(DIRArrayTreeTest, FindPathResults) {
  struct Case {
    const char* path;
    int32_t start;
    int32_t expected;
  };
  const std::string longName(300, 'n');
  const Case cases[] = {
      {"\\", -1, -1},
      {"/", -1, -1},
      {"\\", 3, -1},
      {"\\Docs", -1, 0},
      {"Docs", -1, 0},
      {"\\Docs\\", -1, 0},     // one trailing separator is allowed
      {"\\Docs\\\\", -1, -2},  // two in a row are not
      {"\\\\Docs", -1, -2},
      {"\\\\", -1, -2},
      {"\\docs\\A.TXT", -1, 2},
      {"/Docs/Sub/b.txt", -1, 4},
      {"\\Docs/Sub\\b.txt", -1, 4},
      {"\\Docs\\only.txt", -1, -3},  // exists, but in another folder
      {"\\Docs\\Sub\\a.txt", -1, -3},
      {"\\nothing", -1, -2},  // exists nowhere
      {"\\Docs\\nothing\\b.txt", -1, -2},
      {"\\Docs\\Sub\\..\\a.txt", -1, 2},
      {"\\..", -1, -1},  // the parent of the root is the root
      {"\\..\\Docs", -1, 0},
      {".", -1, -2},  // "." is an ordinary name
      {"a.txt", 0, 2},
      {"Sub\\b.txt", 0, 4},
      {"..\\readme.txt", 0, 1},
      {"\\readme.txt", 3, 1},
      {"b.txt", 0, -3},
      {"Docs", -2, -2},  // bad start folders
      {"Docs", 9, -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(a.FindPath(c.path, c.start), c.expected) << c.path << " from " << c.start;
}

TEST_F(DIRArrayTreeTest, LongNamesAreCutTo259Bytes) {
  const std::string longName(300, 'n');
  a.Add(MakeRecord(longName, 0));
  EXPECT_EQ(a.ReadItem(9).FileName(), longName.substr(0, 259));
  EXPECT_EQ(a.FindPath("\\Docs\\" + longName, -1), 9);
  EXPECT_EQ(a.FindPath("\\Docs\\" + longName.substr(0, 259), -1), 9);
  EXPECT_EQ(a.FindPath("\\Docs\\" + longName.substr(0, 258), -1), -2);
}

TEST_F(DIRArrayTreeTest, SearchesByMaskAndAttributes) {
  struct Case {
    const char* path;
    int32_t attr;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"\\*.*", 0, {"readme.txt"}},
      {"\\*.*", kAttrDirectory, {"Docs", "readme.txt", "other"}},
      {"\\*.*", 0x3F, {"Docs", "readme.txt", "other", "hid"}},
      {"\\Docs\\*.*", 0, {"a.txt"}},
      {"\\Docs\\*.*", kAttrHidden, {"a.txt", "hidden.txt"}},
      {"\\Docs\\*.txt", 0x3F, {"a.txt", "hidden.txt"}},
      {"\\Docs\\S*", 0x3F, {"Sub"}},
      {"/docs/sub/*", 0, {"b.txt"}},
      {"\\Docs\\Sub\\", 0x3F, {"Sub"}},  // a trailing separator names the folder itself
      {"\\Docs\\", 0x3F, {"Docs"}},
      {"\\Nothing\\*.*", 0x3F, {}},
      {"\\Docs\\x*", 0x3F, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = List(a, c.path, c.attr);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.path << " attr " << c.attr;
  }
  TSFSSearchRec sr;
  EXPECT_EQ(a.FindFirst("\\Nothing\\*.*", 0x3F, -1, sr), kDirNotFound);
  a.FindClose(sr);
  EXPECT_EQ(a.FindFirst("\\Docs\\x*", 0x3F, -1, sr), kDirNoMoreFiles);
  a.FindClose(sr);
  // Relative paths start at the given folder.
  EXPECT_EQ(List(a, "*.txt", 0, 0), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(List(a, "", 0x3F, 0), std::vector<std::string>{});
}

// A search by folder item number finds what the search by the folder's path finds, and takes
// a search slot just the same.
TEST_F(DIRArrayTreeTest, SearchInAFolderByItemMatchesTheSearchByPath) {
  auto listIn = [this](int32_t folder, const std::string& mask, int32_t attr) {
    std::vector<std::string> names;
    TSFSSearchRec sr;
    for (int32_t r = a.FindFirstIn(folder, mask, attr, sr); r == 0; r = a.FindNext(sr)) {
      EXPECT_EQ(a.ReadItem(sr.ItemNo).FileName(), sr.Name);
      names.push_back(sr.Name);
    }
    a.FindClose(sr);
    return names;
  };
  EXPECT_EQ(listIn(-1, "*", 0x3F), List(a, "\\*"));
  EXPECT_EQ(listIn(0, "*", 0x3F), List(a, "\\Docs\\*"));
  EXPECT_EQ(listIn(0, "*.txt", 0), List(a, "\\Docs\\*.txt", 0));
  EXPECT_EQ(listIn(3, "*", 0x3F), List(a, "\\Docs\\Sub\\*"));
  EXPECT_TRUE(listIn(1, "*", 0x3F).empty());  // a file has no entries
  TSFSSearchRec sr;
  EXPECT_EQ(a.FindFirstIn(99, "*", 0x3F, sr), -2);
  EXPECT_EQ(sr.FindHandle, 0);
  a.FindClose(sr);
  EXPECT_EQ(a.FindFirstIn(-2, "*", 0x3F, sr), -2);
  a.FindClose(sr);
}

TEST_F(DIRArrayTreeTest, SearchSlotsAreTakenAndReused) {
  TSFSSearchRec s1, s2, s3;
  EXPECT_EQ(s1.FindHandle, -1);
  ASSERT_EQ(a.FindFirst("\\*.*", 0x3F, -1, s1), 0);
  ASSERT_EQ(a.FindFirst("\\nothing*", 0x3F, -1, s2), kDirNoMoreFiles);
  EXPECT_EQ(s1.FindHandle, 0);
  EXPECT_EQ(s2.FindHandle, 1);  // a slot is taken even when nothing is found
  EXPECT_EQ(a.SlotCount(), 2);
  a.FindClose(s1);
  EXPECT_EQ(a.FindNext(s1), kDirSlotClosed);
  ASSERT_EQ(a.FindFirst("\\Docs\\*.*", 0, -1, s3), 0);
  EXPECT_EQ(s3.FindHandle, 0);  // the closed slot is reused
  EXPECT_EQ(s3.Name, "a.txt");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.FindNext(s3), kDirNoMoreFiles);
  a.FindClose(s2);
  a.FindClose(s3);
  EXPECT_EQ(a.SlotCount(), 2);

  TSFSSearchRec bad;
  EXPECT_EQ(a.FindNext(bad), kDirNoMoreFiles);  // handle -1
  bad.FindHandle = 99;
  EXPECT_EQ(a.FindNext(bad), kDirNoMoreFiles);
  a.FindClose(bad);  // harmless
}

TEST_F(DIRArrayTreeTest, SearchIsASnapshot) {
  TSFSSearchRec sr;
  ASSERT_EQ(a.FindFirst("\\Docs\\*.txt", 0x3F, -1, sr), 0);
  a.Add(MakeRecord("late.txt", 0));
  std::vector<std::string> names{sr.Name};
  while (a.FindNext(sr) == 0) names.push_back(sr.Name);
  a.FindClose(sr);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(List(a, "\\Docs\\*.txt").size(), 3u);
}

TEST_F(DIRArrayTreeTest, DeletedRecordsLeaveTheIndexesButKeepTheirSlot) {
  TDIRItem r = a.ReadItem(2);
  r.SetDeleted(1);
  a.UpdateItem(2, r);
  EXPECT_EQ(a.ItemCount(), 9);
  EXPECT_EQ(a.IndexedCount(), 8);
  EXPECT_EQ(a.FirstDeletedItem(), 2);
  EXPECT_EQ(a.ReadItem(2).FileName(), "a.txt");
  EXPECT_EQ(a.FindPath("\\Docs\\a.txt", -1), -2);
  std::vector<std::string> left = List(a, "\\Docs\\*.*", 0x3F);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Sub", "hidden.txt"}));
  // Deleted again: nothing to do; brought back: indexed again.
  a.UpdateItem(2, r);
  EXPECT_EQ(a.IndexedCount(), 8);
  r.SetDeleted(0);
  a.UpdateItem(2, r);
  EXPECT_EQ(a.IndexedCount(), 9);
  EXPECT_EQ(a.FirstDeletedItem(), -1);
  EXPECT_EQ(a.FindPath("\\Docs\\a.txt", -1), 2);
  // A deleted record added directly is stored but not indexed.
  TDIRItem gone = MakeRecord("gone", -1);
  gone.SetDeleted(1);
  a.Add(gone);
  EXPECT_EQ(a.ItemCount(), 10);
  EXPECT_EQ(a.IndexedCount(), 9);
  EXPECT_EQ(a.FindPath("\\gone", -1), -2);
  EXPECT_EQ(a.FirstDeletedItem(), 9);
  a.SetSize(0);
  EXPECT_EQ(a.FirstDeletedItem(), -1);
}

TEST_F(DIRArrayTreeTest, RenameAndMoveKeepIndexesConsistent) {
  TDIRItem r = a.ReadItem(2);
  SetItemName(r, "zz.txt");
  r.SetParentID(5);
  a.UpdateItem(2, r);
  EXPECT_EQ(a.FindPath("\\Docs\\a.txt", -1), -2);
  EXPECT_EQ(a.FindPath("\\other\\zz.txt", -1), 2);
  // Every record renamed in turn: all stay findable.
  for (int32_t i = 0; i < a.ItemCount(); ++i) {
    TDIRItem x = a.ReadItem(i);
    SetItemName(x, Numbered("R", 8 - i).append(x.FileName()));
    a.UpdateItem(i, x);
  }
  EXPECT_EQ(a.FindPath("\\R8Docs\\R5Sub\\R4b.txt", -1), 4);
  EXPECT_EQ(a.FindPath("\\R3other\\R6zz.txt", -1), 2);
}

// Items with equal keys: each new entry goes in front of the equal entry the search meets
// first, so the listing order follows from the order of additions and updates.
TEST(DIRArrayOrderTest, EqualKeysLandWhereTheSearchMeetsThem) {
  InitCollation();
  TDIRArray a(7, 70);
  for (int i = 0; i < 6; ++i) a.Add(MakeRecord(Numbered("f", i), -1));
  const int32_t parentOrder[] = {1, 3, 5, 4, 2, 0};
  for (int p = 0; p < 6; ++p) EXPECT_EQ(a.ParentIndexAt(p), parentOrder[p]) << p;
  for (int p = 0; p < 6; ++p) EXPECT_EQ(a.NameIndexAt(p), p) << p;
  EXPECT_EQ(List(a, "\\*.*"), (std::vector<std::string>{"f1", "f3", "f5", "f4", "f2", "f0"}));

  // Updating a record (its size here) searches for its insert position again: item 0 meets
  // the equal entry at position 3 and moves in front of it.
  TDIRItem r = a.ReadItem(0);
  r.SetFileSize(1234);
  a.UpdateItem(0, r);
  EXPECT_EQ(List(a, "\\*.*"), (std::vector<std::string>{"f1", "f3", "f5", "f0", "f4", "f2"}));
  // An update that meets its own entry (or the one after it) leaves the order alone.
  r = a.ReadItem(0);
  r.SetFileSize(99);
  a.UpdateItem(0, r);
  EXPECT_EQ(List(a, "\\*.*"), (std::vector<std::string>{"f1", "f3", "f5", "f0", "f4", "f2"}));
}

TEST(DIRArrayOrderTest, FindPositionBoundsAndFirstMatch) {
  InitCollation();
  TDIRArray a(7, 70);
  // Parent keys 1, 3, 3, 3, 5 (folders 1, 3 and 5 need not exist for the index).
  for (int32_t parent : {3, 1, 5, 3, 3}) a.Add(MakeRecord("x", parent));
  struct Case {
    int32_t key;
    bool insert;
    bool first;
    int32_t expected;
  };
  const Case cases[] = {
      {0, true, false, 0},   {2, true, false, 1},   {4, true, false, 4},   {6, true, false, 5},
      {0, false, false, -1}, {2, false, false, -1}, {6, false, false, -1}, {1, false, true, 0},
      {5, false, true, 4},   {3, false, true, 1},
  };
  for (const Case& c : cases) {
    TDIRItem key;
    key.SetParentID(c.key);
    EXPECT_EQ(a.FindPosition(key, false, c.insert, c.first), c.expected)
        << "key " << c.key << " insert " << c.insert << " first " << c.first;
  }
  TDIRItem three;
  three.SetParentID(3);
  const int32_t any = a.FindPosition(three, false, false, false);
  EXPECT_GE(any, 1);
  EXPECT_LE(any, 3);
  TDIRArray empty(7, 70);
  EXPECT_EQ(empty.FindPosition(three, false, true, false), 0);
  EXPECT_EQ(empty.FindPosition(three, true, false, true), -1);
}

TEST(DIRArrayOrderTest, ManyRecordsStaySortedAndFindable) {
  InitCollation();
  TDIRArray a(7, 70);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const int kCount = 700;
  for (int i = 0; i < kCount; ++i) {
    const int32_t parent = static_cast<int32_t>(next() % 7) - 1;
    a.Add(MakeRecord(Numbered("n", next() % 50), parent));
  }
  for (int p = 1; p < a.IndexedCount(); ++p) {
    EXPECT_LE(a.ReadItem(a.ParentIndexAt(p - 1)).ParentID(),
              a.ReadItem(a.ParentIndexAt(p)).ParentID());
    EXPECT_LE(CompareNames(a.ReadItem(a.NameIndexAt(p - 1)).FileNameView(),
                           a.ReadItem(a.NameIndexAt(p)).FileNameView()),
              0);
  }
  for (int32_t i = 0; i < kCount; ++i) {
    const TDIRItem r = a.ReadItem(i);
    const int32_t found = a.FindPosition(r, true, false, true);
    ASSERT_GE(found, 0);
    EXPECT_EQ(CompareNames(a.ReadItem(a.NameIndexAt(found)).FileNameView(), r.FileNameView()), 0);
    if (found > 0) {
      EXPECT_NE(CompareNames(a.ReadItem(a.NameIndexAt(found - 1)).FileNameView(), r.FileNameView()),
                0);
    }
  }
}

// A name index built late holds the same order as one built record by record, also where
// names repeat (the order among equal names is the search's) and records are deleted, and
// whatever first needs it: a lookup, an update, another record.
TEST(DIRArrayOrderTest, DeferredNameIndexMatchesTheEagerOne) {
  InitCollation();
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  std::vector<TDIRItem> records;
  for (int i = 0; i < 600; ++i) {
    TDIRItem r = MakeRecord(Numbered(next() % 3 ? "Name" : "name", next() % 40),
                            static_cast<int32_t>(next() % 5) - 1);
    r.SetDeleted(next() % 11 == 0 ? 1 : 0);
    records.push_back(r);
  }
  TDIRItem extra = MakeRecord("Name7", 2);
  const std::vector<std::function<void(TDIRArray&)>> firstUses = {
      [](TDIRArray& a) { a.NameIndexAt(0); },
      [](TDIRArray& a) { a.FindPath("\\NAME7", -1); },
      [](TDIRArray& a) {
        TDIRItem r = a.ReadItem(5);
        r.SetFileSize(10);
        a.UpdateItem(5, r);
      },
      [&extra](TDIRArray& a) { a.Add(extra); },
  };
  for (size_t use = 0; use < firstUses.size(); ++use) {
    TDIRArray eager(7, 70), deferred(7, 70);
    deferred.DeferNameIndex();
    for (const TDIRItem& r : records) {
      eager.Add(r);
      deferred.Add(r);
    }
    firstUses[use](eager);
    firstUses[use](deferred);
    ASSERT_EQ(eager.IndexedCount(), deferred.IndexedCount()) << use;
    for (int32_t p = 0; p < eager.IndexedCount(); ++p) {
      ASSERT_EQ(eager.NameIndexAt(p), deferred.NameIndexAt(p)) << "use " << use << " pos " << p;
      ASSERT_EQ(eager.ParentIndexAt(p), deferred.ParentIndexAt(p)) << "use " << use;
    }
    for (const char* path : {"\\name3", "\\NAME39", "\\nothing", "\\Name7"})
      EXPECT_EQ(eager.FindPath(path, -1), deferred.FindPath(path, -1)) << path;
  }
}

TEST(DIRArrayTest, StorageGrowsInDoublingStepsUpToTheLimit) {
  TDIRArray a(7, 70);
  const int32_t expected[] = {14, 14, 42, 42, 98, 98, 168, 168};  // after 1, 14, 15, 42, ...
  const int32_t counts[] = {1, 14, 15, 42, 43, 98, 99, 168};
  int32_t added = 0;
  for (int i = 0; i < 8; ++i) {
    while (added < counts[i]) {
      a.Add(MakeRecord(Numbered("r", added), -1));
      ++added;
    }
    EXPECT_EQ(a.Capacity(), expected[i]) << counts[i];
  }
  EXPECT_EQ(a.GrowDelta(), 70);
  a.SetSize(0);
  EXPECT_EQ(a.ItemCount(), 0);
  EXPECT_EQ(a.IndexedCount(), 0);
  EXPECT_EQ(a.Capacity(), 0);
  a.SetSize(500);  // a jump past capacity + step takes the count itself
  EXPECT_EQ(a.Capacity(), 500);
  EXPECT_EQ(a.ReadItem(499).ParentID(), 0);
}

TEST(DIRArrayTest, FaultsRaiseWithTheirMessages) {
  TDIRArray a(7, 70);
  a.Add(MakeRecord("a", -1));
  a.Add(MakeRecord("b", -1));
  EXPECT_EQ(ThrowMessage([&] { a.SetSize(1); }),
            "TDIRArray.SetSize - newSize < itemCount error.  newSize = 1 itemCount = 2");
  EXPECT_EQ(ThrowMessage([&] { a.ReadItem(2); }), "TDIRArray.ReadItem - invalid itemNo = 2");
  EXPECT_EQ(ThrowMessage([&] { a.ReadItem(-1); }), "TDIRArray.ReadItem - invalid itemNo = -1");
  EXPECT_EQ(ThrowMessage([&] { a.UpdateItem(5, TDIRItem()); }),
            "TDIRArray.UpdateItem - invalid itemNo = 5");
}

TEST(DIRArrayTest, SearchRecordCarriesTheRecordFields) {
  TDIRArray a(7, 70);
  TDIRItem r = MakeRecord("big.bin", -1, kAttrArchive | kAttrReadOnly);
  r.SetFileSize(0x1'2345'6789LL);
  const uint64_t t = CurrentFileTime();
  r.SetCreationTime(t - 10000000ULL * 3600);
  r.SetLastWriteTime(t);
  r.SetLastAccessTime(t + 20000000ULL);
  a.Add(r);
  TSFSSearchRec sr;
  ASSERT_EQ(a.FindFirst("\\big.bin", 0, -1, sr), 0);
  a.FindClose(sr);
  EXPECT_EQ(sr.Name, "big.bin");
  EXPECT_EQ(sr.Size, 0x2345'6789);
  EXPECT_EQ(sr.Attr, 0x21);
  EXPECT_EQ(sr.Time, FileTimeToDosTime(t));
  EXPECT_EQ(sr.ExcludeAttr, 0x1E);
  EXPECT_EQ(sr.FindData.dwFileAttributes, 0x21u);
  EXPECT_EQ(sr.FindData.ftCreationTime, r.CreationTime());
  EXPECT_EQ(sr.FindData.ftLastWriteTime, t);
  EXPECT_EQ(sr.FindData.ftLastAccessTime, t + 20000000ULL);
  EXPECT_EQ(sr.FindData.nFileSizeHigh, 0u);
  EXPECT_EQ(sr.FindData.nFileSizeLow, 0x2345'6789u);
  EXPECT_STREQ(sr.FindData.cFileName, "big.bin");
}

TEST(DIRItemTest, FieldsSitAtTheirOffsets) {
  TDIRItem r;
  r.SetFirstMapPageNo(-1);
  r.SetFileSize(0x0102030405060708LL);
  r.SetAttributes(0x10);
  r.SetParentID(7);
  r.SetDeleted(1);
  r.SetEncryption(1);
  r.SetOpenBlocked(2);
  SetItemName(r, "N");
  const uint8_t want[][2] = {{0, 0xFF}, {3, 0xFF}, {4, 0x08}, {11, 0x01}, {36, 0x10}, {40, 7},
                             {220, 2},  {221, 1},  {222, 1},  {224, 'N'}, {225, 0}};
  for (const auto& w : want) EXPECT_EQ(r.Bytes[w[0]], w[1]) << int(w[0]);
  // A name field without its NUL never reads past the field.
  std::memset(r.Bytes + TDIRItem::kFileNameOfs, 'q', TDIRItem::kFileNameSize);
  r.Bytes[TDIRItem::kFileNameOfs + TDIRItem::kFileNameSize] = 'X';
  EXPECT_EQ(r.FileName(), std::string(260, 'q'));
}

TEST(SetItemNameTest, CutsAt259BytesAndTerminates) {
  TDIRItem record;
  std::memset(record.Bytes + TDIRItem::kFileNameOfs, 'x', TDIRItem::kFileNameSize);
  std::string longName;
  for (int i = 0; i < 300; ++i) longName.push_back(static_cast<char>('a' + i % 26));
  SetItemName(record, longName);
  EXPECT_EQ(record.FileName(), longName.substr(0, 259));
  EXPECT_EQ(record.Bytes[TDIRItem::kFileNameOfs + 259], 0);

  SetItemName(record, "short");
  EXPECT_EQ(record.FileName(), "short");
  SetItemName(record, "");
  EXPECT_EQ(record.FileName(), "");
}

}  // namespace
}  // namespace sfs

namespace sfs {
namespace {

// FindPath and the folder listing through the folder-and-name lookup and the position hints
// answer what the plain index walk answers, with repeated names across folders, several
// entries of one name in a folder, names that differ in case only, deletions, renames and
// moves between folders; names that differ by a trailing blank only. Both ways of comparing
// names: by ranks where the locale allows, and by sort keys.
class DIRArrayLookupTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      InitCollationBySortKeys();
    else
      InitCollation();
  }
  void TearDown() override {
    SetReferencePaths(false);
    InitCollation();
  }
};

TEST_P(DIRArrayLookupTest, AnswersLikeTheIndexWalk) {
  if (GetParam()) {
    ASSERT_FALSE(Collation().RankMode);
  }
  TDIRArray a(7, 70);
  constexpr int kFolders = 30;
  for (int f = 0; f < kFolders; ++f)
    a.Add(MakeRecord(Numbered("pkg", static_cast<uint32_t>(f)), -1, kAttrDirectory));
  const char* const names[] = {"copyright", "COPYRIGHT", "readme", "Changelog", "x", "readme "};
  for (int f = 0; f < kFolders; ++f)
    for (int k = 0; k < 6; ++k)
      if ((f + k) % 3 != 0) a.Add(MakeRecord(names[k], f));
  // The same name in every folder.
  for (int f = 0; f < kFolders; ++f) a.Add(MakeRecord("license", f));
  // Two entries of one name in one folder: the walk decides which one a lookup finds.
  a.Add(MakeRecord("twice", 4));
  a.Add(MakeRecord("TWICE", 4));
  auto check = [&](const char* when) {
    for (int f = -1; f < kFolders; ++f) {
      const std::string folder =
          f < 0 ? std::string() : Numbered("\\pkg", static_cast<uint32_t>(f));
      for (const char* n : {"copyright", "Copyright", "README", "changelog", "x", "twice", "none",
                            "readme ", "README ", "readme  ", "License", "LICENSE "}) {
        const std::string path = folder + "\\" + n;
        SetReferencePaths(true);
        const int32_t plain = a.FindPath(path, -1);
        SetReferencePaths(false);
        EXPECT_EQ(a.FindPath(path, -1), plain) << path << " " << when;
      }
      SetReferencePaths(true);
      const std::vector<std::string> plain = List(a, folder + "\\*");
      SetReferencePaths(false);
      EXPECT_EQ(List(a, folder + "\\*"), plain) << folder << " " << when;
    }
  };
  check("after adding");
  // Delete some, rename some, move some to another folder, bring a deleted one back.
  for (int32_t i = kFolders; i < a.ItemCount(); i += 4) {
    TDIRItem r = a.ReadItem(i);
    r.SetDeleted(1);
    a.UpdateItem(i, r);
  }
  for (int32_t i = kFolders + 1; i < a.ItemCount(); i += 6) {
    TDIRItem r = a.ReadItem(i);
    if (r.Deleted() != 0) continue;
    SetItemName(r, "Copyright");
    r.SetParentID((r.ParentID() + 7) % kFolders);
    a.UpdateItem(i, r);
  }
  TDIRItem back = a.ReadItem(kFolders);
  back.SetDeleted(0);
  a.UpdateItem(kFolders, back);
  check("after changes");
}

// A path in the folder of the path looked up before answers what the walk answers after any
// change that bears on the walk to that folder: a folder on the way renamed, deleted, moved or
// brought back, an entry of a clashing name added beside one, another start folder, the same
// folder named with other letter case or through "..".
TEST_P(DIRArrayLookupTest, APathInTheFolderOfTheLastOneAnswersLikeTheWalk) {
  // \a (0), \a\b (1), \a\b\c (2), \a\b\c\f1 (3), \a\b\c\f2 (4), \x (5), \x\c (6), \x\c\f1 (7)
  TDIRArray a(7, 70);
  a.Add(MakeRecord("a", -1, kAttrDirectory));
  a.Add(MakeRecord("b", 0, kAttrDirectory));
  a.Add(MakeRecord("c", 1, kAttrDirectory));
  a.Add(MakeRecord("f1", 2));
  a.Add(MakeRecord("f2", 2));
  a.Add(MakeRecord("x", -1, kAttrDirectory));
  a.Add(MakeRecord("c", 5, kAttrDirectory));
  a.Add(MakeRecord("f1", 6));
  auto change = [&](int32_t item, const std::function<void(TDIRItem&)>& edit) {
    TDIRItem r = a.ReadItem(item);
    edit(r);
    a.UpdateItem(item, r);
  };
  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Step> steps = {
      {"nothing", [] {}},
      {"rename b", [&] { change(1, [](TDIRItem& r) { SetItemName(r, "b2"); }); }},
      {"rename b back", [&] { change(1, [](TDIRItem& r) { SetItemName(r, "B"); }); }},
      {"delete c", [&] { change(2, [](TDIRItem& r) { r.SetDeleted(1); }); }},
      {"bring c back", [&] { change(2, [](TDIRItem& r) { r.SetDeleted(0); }); }},
      {"move c under x", [&] { change(2, [](TDIRItem& r) { r.SetParentID(5); }); }},
      {"move c back", [&] { change(2, [](TDIRItem& r) { r.SetParentID(1); }); }},
      {"a file c beside c", [&] { a.Add(MakeRecord("C", 1)); }},
      {"a folder a beside a", [&] { a.Add(MakeRecord("A", -1, kAttrDirectory)); }},
      {"move x's c under b", [&] { change(6, [](TDIRItem& r) { r.SetParentID(1); }); }},
      {"delete a", [&] { change(0, [](TDIRItem& r) { r.SetDeleted(1); }); }},
  };
  const char* const paths[] = {
      "\\a\\b\\c\\f2",        "\\a\\b\\c\\f1",  "\\a\\b\\c",  "\\A\\B\\C\\f2",
      "\\a\\b\\c\\none",      "\\a\\b2\\c\\f1", "\\x\\c\\f1", "b\\c\\f1",
      "\\a\\b\\..\\b\\c\\f1", "\\a\\b\\c\\",    "c\\f2"};
  for (const Step& step : steps) {
    // The last walk leaves \a\b\c (or \x\c) behind.
    a.FindPath("\\a\\b\\c\\f1", -1);
    step.apply();
    for (const int32_t start : {-1, 0, 1}) {
      for (const char* path : paths) {
        SetReferencePaths(true);
        const int32_t plain = a.FindPath(path, start);
        SetReferencePaths(false);
        EXPECT_EQ(a.FindPath(path, start), plain)
            << path << " from " << start << " after " << step.what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Collations, DIRArrayLookupTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BySortKeys" : "ByLocale";
                         });

}  // namespace
}  // namespace sfs

namespace sfs {
namespace {

// The chunked index keeps exactly the order a flat TIntegerArray keeps, through inserts at
// the front, middle and end, removals that empty chunks, and moves both ways across chunks.
TEST(PositionIndexTest, KeepsTheOrderOfAFlatArray) {
  TPositionIndex chunked;
  TIntegerArray flat(0, 10, 100);
  uint32_t x = 7;
  auto next = [&](int32_t n) {
    x = x * 1103515245u + 12345u;
    return n <= 0 ? 0 : static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(n));
  };
  for (int step = 0; step < 20000; ++step) {
    const int32_t n = flat.ItemCount();
    const int32_t what = next(10);
    if (n > 0 && what < 3) {
      const int32_t at = next(n);
      chunked.DeleteAt(at);
      flat.DeleteAt(at);
    } else if (n > 1 && what < 5) {
      const int32_t from = next(n);
      const int32_t to = next(n + 1);
      chunked.Move(from, to);
      flat.Move(from, to);
    } else {
      // Inserts bunch at a few places, so that some chunks grow past their split size.
      const int32_t at = what == 9 ? n : (what == 8 ? 0 : next(n + 1) / 64 * 64);
      chunked.Insert(at, step);
      flat.Insert(at, step);
    }
    ASSERT_EQ(chunked.ItemCount(), flat.ItemCount());
    if (step % 997 != 0 && step != 19999) continue;
    for (int32_t i = 0; i < flat.ItemCount(); ++i)
      ASSERT_EQ(chunked[i], flat[i]) << "step " << step << " position " << i;
  }
  chunked.Clear();
  EXPECT_EQ(chunked.ItemCount(), 0);
  chunked.Insert(5, 42);
  EXPECT_EQ(chunked[0], 42);
}

}  // namespace
}  // namespace sfs
