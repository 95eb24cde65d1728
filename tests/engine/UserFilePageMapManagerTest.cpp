#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "common/TestUtil.h"
#include "engine/DIRArray.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"
#include "engine/UserFilePageMapManager.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace sfs {
namespace {

using testutil::PageOffset;

using testutil::ThrowMessage;

constexpr int32_t kD = 4064;        // data bytes per page
constexpr int32_t kEntries = 1016;  // entries per map page

// A page file with its free-space maps and page maps on a fresh container.
class Store {
 public:
  Store() : FPath(FDir.File("maps.sfs")) {
    FPageFile = std::make_unique<TPageFileManager>(FPath, kCreateMode, "", "", "", 0, 4096, 8, -1);
    Build();
  }
  // Drops every manager (and with them the caches) and opens the container again.
  void Reopen() {
    FMaps.reset();
    FFree.reset();
    FPageFile.reset();
    FPageFile = std::make_unique<TPageFileManager>(FPath, 2, "", "", "", 0, 4096, 8, -1);
    Build();
  }
  TPageFileManager& PageFile() { return *FPageFile; }
  TFreeSpaceManager& Free() { return *FFree; }
  TUserFilePageMapManager& Maps() { return *FMaps; }

  // Lists of a file as plain vectors.
  std::vector<int32_t> MapPages(const TDIRItem& rec) { return Lists(rec).first; }
  std::vector<int32_t> DataPages(const TDIRItem& rec) { return Lists(rec).second; }

  // The header and entries of a stored map page.
  struct MapPage {
    int32_t Next;
    uint8_t Kind;
    std::vector<int32_t> Entries;
  };
  MapPage ReadMapPage(int32_t pageNo) {
    TPageRecord page;
    FPageFile->InitPage(page);
    EXPECT_TRUE(FPageFile->ReadPage(page, pageNo));
    MapPage m{page.NextPageNo, page.PageKind, {}};
    for (int32_t k = 0; k < kEntries; ++k) m.Entries.push_back(GetLE32s(page.pData + 4 * k));
    return m;
  }
  void WriteMapPage(int32_t pageNo, const MapPage& m) {
    TPageRecord page;
    FPageFile->InitPage(page);
    page.NextPageNo = m.Next;
    page.PageKind = m.Kind;
    for (size_t k = 0; k < m.Entries.size(); ++k) PutLE32(page.pData + 4 * k, m.Entries[k]);
    ASSERT_TRUE(FPageFile->WritePage(page, pageNo));
  }

 private:
  void Build() {
    FFree = std::make_unique<TFreeSpaceManager>(*FPageFile);
    FMaps = std::make_unique<TUserFilePageMapManager>(*FPageFile, *FFree);
  }
  std::pair<std::vector<int32_t>, std::vector<int32_t>> Lists(const TDIRItem& rec) {
    TIntegerArray* map = nullptr;
    TIntegerArray* list = nullptr;
    FMaps->GetMaps(rec, map, list);
    return {std::vector<int32_t>(map->Items(), map->Items() + map->ItemCount()),
            std::vector<int32_t>(list->Items(), list->Items() + list->ItemCount())};
  }

  testutil::TempDir FDir;
  std::string FPath;
  std::unique_ptr<TPageFileManager> FPageFile;
  std::unique_ptr<TFreeSpaceManager> FFree;
  std::unique_ptr<TUserFilePageMapManager> FMaps;
};

TDIRItem NewFile() {
  TDIRItem rec;
  rec.SetFirstMapPageNo(-1);
  return rec;
}

// Grows a file record to Size bytes the way the container object does.
void Resize(TUserFilePageMapManager& maps, TDIRItem& rec, int64_t size) {
  ASSERT_TRUE(maps.SetMapSize(rec, true, size));
  rec.SetFileSize(size);
}

TEST(UserFilePageMapManager, PageCountForSizeRoundsUp) {
  Store s;
  const std::pair<int64_t, int32_t> cases[] = {
      {0, 0}, {1, 1}, {kD, 1}, {kD + 1, 2}, {int64_t{kD} * kEntries, kEntries}};
  for (auto [size, pages] : cases) EXPECT_EQ(s.Maps().PageCountForSize(size), pages) << size;
  EXPECT_EQ(s.Maps().EntriesPerMapPage(), kEntries);
}

TEST(UserFilePageMapManager, FirstPageOfAnEmptyFileTakesOneMapPageAndOneZeroedDataPage) {
  Store s;
  TDIRItem rec = NewFile();
  ASSERT_TRUE(s.Maps().AppendPages(rec, 1, true));
  const int32_t first = rec.FirstMapPageNo();
  EXPECT_EQ(first, 4);  // first free page after the map pages of extent 0
  const auto data = s.DataPages(rec);
  ASSERT_EQ(data.size(), 1u);
  const auto stored = s.ReadMapPage(first);
  EXPECT_EQ(stored.Next, -1);
  EXPECT_EQ(stored.Kind, kPageKindFileMap);
  EXPECT_EQ(stored.Entries[0], data[0]);

  TPageRecord page;
  s.PageFile().InitPage(page);
  ASSERT_TRUE(s.PageFile().ReadPage(page, data[0]));
  EXPECT_EQ(page.PageKind, kPageKindFileData);
  EXPECT_EQ(page.EncryptionType, kEncryptionNone);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page.pData), kD), std::string(kD, '\0'));
  EXPECT_FALSE(s.Free().IsPageFree(first));
  EXPECT_FALSE(s.Free().IsPageFree(data[0]));
}

// One map page covers 1,016 data pages; one byte more chains a second map page, and cutting
// back to 1,016 pages releases it again.
TEST(UserFilePageMapManager, MapPageBoundaryAt1016Entries) {
  Store s;
  TDIRItem rec = NewFile();
  const int64_t full = int64_t{kD} * kEntries;
  ASSERT_EQ(full, 4129024);

  struct Step {
    int64_t size;
    size_t mapPages;
  };
  const Step steps[] = {{full, 1}, {full + 1, 2}, {full, 1}};
  std::vector<int32_t> released;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    const auto before = s.Maps().CachedMapCount() ? s.MapPages(rec) : std::vector<int32_t>{};
    Resize(s.Maps(), rec, step.size);
    const auto maps = s.MapPages(rec);
    const auto data = s.DataPages(rec);
    ASSERT_EQ(maps.size(), step.mapPages);
    ASSERT_EQ(data.size(), static_cast<size_t>(s.Maps().PageCountForSize(step.size)));

    // What is on disk reads back the same lists through a fresh manager.
    s.Reopen();
    EXPECT_EQ(s.MapPages(rec), maps);
    EXPECT_EQ(s.DataPages(rec), data);

    const auto head = s.ReadMapPage(maps[0]);
    EXPECT_EQ(head.Next, maps.size() > 1 ? maps[1] : -1);
    EXPECT_EQ(std::vector<int32_t>(head.Entries.begin(), head.Entries.begin() + 5),
              std::vector<int32_t>(data.begin(), data.begin() + 5));
    if (maps.size() > 1) {
      const auto tail = s.ReadMapPage(maps[1]);
      EXPECT_EQ(tail.Next, -1);
      EXPECT_EQ(tail.Entries[0], data[kEntries]);
    }
    if (before.size() > maps.size()) {
      EXPECT_TRUE(s.Free().IsPageFree(before.back()));
      released.push_back(before.back());
    }
  }
  EXPECT_EQ(released.size(), 1u);
}

TEST(UserFilePageMapManager, ShrinkingToZeroReleasesEveryPage) {
  Store s;
  TDIRItem rec = NewFile();
  Resize(s.Maps(), rec, int64_t{kD} * 20 + 7);
  const auto maps = s.MapPages(rec);
  const auto data = s.DataPages(rec);
  ASSERT_EQ(data.size(), 21u);
  EXPECT_EQ(s.Maps().CachedMapCount(), 1);

  Resize(s.Maps(), rec, 0);
  EXPECT_EQ(rec.FirstMapPageNo(), -1);
  EXPECT_EQ(s.Maps().CachedMapCount(), 0);
  for (int32_t p : maps) EXPECT_TRUE(s.Free().IsPageFree(p)) << p;
  for (int32_t p : data) EXPECT_TRUE(s.Free().IsPageFree(p)) << p;
  EXPECT_THROW(s.Maps().DeletePagesFromEOF(rec, 1), Exception);
}

TEST(UserFilePageMapManager, PagesForRange) {
  Store s;
  TDIRItem rec = NewFile();
  TIntegerArray pages(0, 1, 100);
  // Without growth a file without a map has no pages, and that is no error.
  s.Maps().GetPagesForRead(rec, pages, 10, 0);
  EXPECT_EQ(pages.ItemCount(), 0);

  Resize(s.Maps(), rec, int64_t{kD} * 3);
  const auto data = s.DataPages(rec);
  struct Case {
    int64_t offset, count;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {0, kD, {data[0]}},
      {kD - 1, 2, {data[0], data[1]}},
      {kD, kD, {data[1]}},
      {2 * kD + 5, 10 * kD, {data[2]}},  // past the end: only the pages that exist
      {5 * kD, 1, {}},
  };
  for (const Case& c : cases) {
    s.Maps().GetPagesForRead(rec, pages, c.count, c.offset);
    EXPECT_EQ(std::vector<int32_t>(pages.Items(), pages.Items() + pages.ItemCount()), c.want)
        << c.offset << "+" << c.count;
  }

  // With growth the range is allocated first.
  ASSERT_TRUE(s.Maps().GetPagesForRange(rec, pages, 2, 4 * kD - 1));
  EXPECT_EQ(pages.ItemCount(), 2);
  EXPECT_EQ(s.DataPages(rec).size(), 5u);
}

TEST(UserFilePageMapManager, DataPagesOfALargeFileComeFromWholeExtents) {
  Store s;
  TDIRItem rec = NewFile();
  Resize(s.Maps(), rec, int64_t{kD} * 4);
  Resize(s.Maps(), rec, int64_t{kD} * 24);
  const auto data = s.DataPages(rec);
  // The pages past the first four were taken uniformly: whole extents, in order.
  for (size_t i = 5; i < data.size(); ++i) EXPECT_EQ(data[i], data[i - 1] + 1) << i;
  EXPECT_EQ((data[4] - 1) % 8, 0);
}

// After 101 files have been read the next lookup empties both caches and reads again.
TEST(UserFilePageMapManager, CachesAreTrimmedPast100Files) {
  Store s;
  std::vector<TDIRItem> files(102, NewFile());
  for (size_t i = 0; i < files.size(); ++i) Resize(s.Maps(), files[i], int64_t{kD} * (i % 3 + 1));
  std::vector<std::vector<int32_t>> expected;
  for (const TDIRItem& f : files) expected.push_back(s.DataPages(f));

  s.Reopen();
  for (int i = 0; i < 101; ++i) s.DataPages(files[i]);
  EXPECT_EQ(s.Maps().CachedMapCount(), 101);
  EXPECT_EQ(s.DataPages(files[101]), expected[101]);
  EXPECT_EQ(s.Maps().CachedMapCount(), 1);
  EXPECT_EQ(s.DataPages(files[0]), expected[0]);
  EXPECT_EQ(s.Maps().CachedMapCount(), 2);
}

// New files enter the caches as they are written; past 100 files the next one empties them, so
// writing many files keeps the caches small, and every map still reads back as it was written.
TEST(UserFilePageMapManager, NewFilesTrimTheCachesToo) {
  Store s;
  std::vector<TDIRItem> files(250, NewFile());
  std::vector<std::vector<int32_t>> expected;
  for (size_t i = 0; i < files.size(); ++i) {
    Resize(s.Maps(), files[i], int64_t{kD} * (i % 3 + 1));
    EXPECT_LE(s.Maps().CachedMapCount(), 101) << i;
    expected.push_back(s.DataPages(files[i]));
  }
  EXPECT_EQ(s.Maps().CachedMapCount(), 48);  // files 202 to 249, after trims at 101 and 202
  s.Reopen();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(s.DataPages(files[i]), expected[i]) << i;
}

// Damaged maps are refused with the manager's exception and leave nothing in the caches.
TEST(UserFilePageMapManager, DamagedMapsAreRefused) {
  struct Damage {
    const char* name;
    void (*apply)(Store&, TDIRItem&, const std::vector<int32_t>& maps);
  };
  const Damage damages[] = {
      {"first map page past the page file",
       [](Store& s, TDIRItem& rec, const std::vector<int32_t>&) {
         rec.SetFirstMapPageNo(s.PageFile().Header().PageCount() + 5);
       }},
      {"first map page is the header page",
       [](Store&, TDIRItem& rec, const std::vector<int32_t>&) { rec.SetFirstMapPageNo(0); }},
      {"data entry past the page file",
       [](Store& s, TDIRItem&, const std::vector<int32_t>& maps) {
         auto m = s.ReadMapPage(maps[0]);
         m.Entries[3] = 1 << 30;
         s.WriteMapPage(maps[0], m);
       }},
      {"chain ends early",
       [](Store& s, TDIRItem&, const std::vector<int32_t>& maps) {
         auto m = s.ReadMapPage(maps[0]);
         m.Next = -1;
         s.WriteMapPage(maps[0], m);
       }},
      {"chain loops",
       [](Store& s, TDIRItem&, const std::vector<int32_t>& maps) {
         auto m = s.ReadMapPage(maps[0]);
         m.Next = maps[0];
         s.WriteMapPage(maps[0], m);
       }},
      {"chain leaves the page file",
       [](Store& s, TDIRItem&, const std::vector<int32_t>& maps) {
         auto m = s.ReadMapPage(maps[0]);
         m.Next = 0x7FFFFFF0;
         s.WriteMapPage(maps[0], m);
       }},
      {"file size larger than the page file",
       [](Store&, TDIRItem& rec, const std::vector<int32_t>&) {
         rec.SetFileSize(int64_t{1} << 50);
       }},
      {"negative file size",
       [](Store&, TDIRItem& rec, const std::vector<int32_t>&) { rec.SetFileSize(-5); }},
      {"map page of another kind",
       [](Store& s, TDIRItem&, const std::vector<int32_t>& maps) {
         auto m = s.ReadMapPage(maps[0]);
         m.Kind = kPageKindFileData;
         s.WriteMapPage(maps[0], m);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Store s;
    TDIRItem rec = NewFile();
    Resize(s.Maps(), rec, int64_t{kD} * (kEntries + 10));
    const auto maps = s.MapPages(rec);
    ASSERT_EQ(maps.size(), 2u);
    s.Reopen();
    d.apply(s, rec, maps);
    TIntegerArray* map = nullptr;
    TIntegerArray* list = nullptr;
    const std::string message = ThrowMessage([&] { s.Maps().GetMaps(rec, map, list); });
    EXPECT_EQ(message.rfind("TUserFilePageMapManager.GetMaps - ", 0), 0u) << message;
    EXPECT_EQ(s.Maps().CachedMapCount(), 0);
  }
}

TEST(UserFilePageMapManager, MisuseRaises) {
  Store s;
  TDIRItem rec = NewFile();
  TIntegerArray* map = nullptr;
  TIntegerArray* list = nullptr;
  struct Case {
    const char* message;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo",
       [&] { s.Maps().GetMaps(rec, map, list); }},
      {"TUserFilePageMapManager.AppendPages - PageCount <= 0.",
       [&] { s.Maps().AppendPages(rec, 0, true); }},
      {"TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.",
       [&] { s.Maps().DeletePagesFromEOF(rec, 1); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrowMessage(c.call), c.message);
  }
}

#ifndef _WIN32
using testutil::FileSizeLimit;

// A growth whose new pages cannot be written answers false with the page file's error and
// records nothing: the map, the record and the free-space maps stay as they were.
TEST(UserFilePageMapManager, FailedPageWritesAreReportedAndUndone) {
  Store s;
  // Make room at the end of the page file, then give it back, so that the growth below takes
  // pages without extending the file.
  TDIRItem scratch = NewFile();
  Resize(s.Maps(), scratch, int64_t{kD} * 64);
  Resize(s.Maps(), scratch, 0);

  TDIRItem rec = NewFile();
  Resize(s.Maps(), rec, kD);
  const auto mapsBefore = s.MapPages(rec);
  const auto dataBefore = s.DataPages(rec);
  const int32_t freeExtents = s.Free().FreeExtentCount();

  bool ok = true;
  {
    // Pages 0..3 (header, free-space maps) and the file's first pages stay writable; the
    // pages handed out next lie beyond the limit.
    FileSizeLimit limit(PageOffset(8));
    ok = s.Maps().AppendPages(rec, 40, true);
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(s.Maps().LastError() == kPageErrorHeaderWrite ||
              s.Maps().LastError() == kPageErrorDataWrite)
      << s.Maps().LastError();
  EXPECT_EQ(s.MapPages(rec), mapsBefore);
  EXPECT_EQ(s.DataPages(rec), dataBefore);
  EXPECT_EQ(s.Free().FreeExtentCount(), freeExtents);

  s.Reopen();
  EXPECT_EQ(s.DataPages(rec), dataBefore);
  // And once the pages can be written the same growth succeeds.
  Resize(s.Maps(), rec, int64_t{kD} * 41);
  EXPECT_EQ(s.DataPages(rec).size(), 41u);

  // A fresh file whose first pages cannot be written keeps no map at all.
  TDIRItem fresh = NewFile();
  {
    FileSizeLimit limit(PageOffset(4));
    ok = s.Maps().AppendPages(fresh, 3, true);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(fresh.FirstMapPageNo(), -1);
}
#endif

}  // namespace
}  // namespace sfs
