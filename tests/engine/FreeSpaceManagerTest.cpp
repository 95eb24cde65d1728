#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "common/TestUtil.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"

namespace sfs {
namespace {

using testutil::kPartRecordSize;

using testutil::PageDataOffset;

using testutil::PageOffset;

using testutil::ThrowMessage;

std::vector<int32_t> ToVector(const TIntegerArray& a) {
  return std::vector<int32_t>(a.Items(), a.Items() + a.ItemCount());
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

void Fill(TIntegerArray& a, const std::vector<int32_t>& v) {
  a.SetItemCount(0);
  for (int32_t x : v) a.Add(x);
}

// A container with its page file and free-space manager, reopened on demand.
class FreeSpaceTest : public ::testing::Test {
 protected:
  void New(int32_t pageSize = 4096, int32_t extent = 8) {
    Close();
    FPageFile = std::make_unique<TPageFileManager>(Path(), kCreateMode, "", "", "", 0, pageSize,
                                                   extent, -1);
    FSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
  }
  void Reopen(uint16_t mode = 2) {
    FSpace.reset();
    FPageFile.reset();
    FPageFile = std::make_unique<TPageFileManager>(Path(), mode, "", "", "", 0, 4096, 8, -1);
    FSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
  }
  void Close() {
    FSpace.reset();
    FPageFile.reset();
  }
  std::vector<int32_t> Get(int32_t count, int32_t hint, bool uniform) {
    TIntegerArray pages(0, 1, 100);
    EXPECT_TRUE(FSpace->GetPages(count, hint, uniform, pages));
    return ToVector(pages);
  }
  void Free(const std::vector<int32_t>& v) {
    TIntegerArray pages(0, 1, 100);
    Fill(pages, v);
    FSpace->FreePages(pages);
  }
  std::string Path() const { return FDir.File("c.sfs"); }
  // The stored data of a map page, read back through the open page file (a container being
  // created is held exclusively, so the file itself cannot be read meanwhile).
  std::string MapData(int32_t n) {
    std::string data(4064, '\0');
    TPageRecord page;
    page.pData = reinterpret_cast<uint8_t*>(&data[0]);
    EXPECT_TRUE(FPageFile->ReadPage(page, n));
    return data;
  }
  // Stored page N of the single part file, page header first (page size 4096).
  std::string Stored(int32_t n, size_t length = 4096) const {
    return testutil::ReadFileBytes(Path()).substr(PageOffset(n), length);
  }

  testutil::TempDir FDir;
  std::unique_ptr<TPageFileManager> FPageFile;
  std::unique_ptr<TFreeSpaceManager> FSpace;
};

TEST_F(FreeSpaceTest, Geometry) {
  struct Case {
    int32_t pageSize, extent, pfsBytes, perPFS, gamBytes, perGAM;
  };
  const Case cases[] = {
      {4096, 8, 4064, 4064, 4064, 32512},
      {600, 8, 568, 568, 568, 4544},
      {4096, 3, 4063, 10834, 4062, 32496},  // 32512 bits: whole extents, then whole PFS pages
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageSize * 100 + c.extent);
    New(c.pageSize, c.extent);
    EXPECT_EQ(FSpace->PFSBytes(), c.pfsBytes);
    EXPECT_EQ(FSpace->ExtentsPerPFSPage(), c.perPFS);
    EXPECT_EQ(FSpace->GAMBytes(), c.gamBytes);
    EXPECT_EQ(FSpace->ExtentsPerGAMPage(), c.perGAM);
    EXPECT_EQ(FSpace->ExtentCount(), 0);
  }
}

TEST_F(FreeSpaceTest, FirstPageOfNewContainer) {
  New();
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{4});
  EXPECT_EQ(FPageFile->Header().PageCount(), 9);
  EXPECT_EQ(FPageFile->Header().PFSPageCount(), 1);
  EXPECT_EQ(FPageFile->Header().GAMPageCount(), 1);
  EXPECT_EQ(FSpace->MixedExtentCount(), 1);
  EXPECT_EQ(FSpace->FreeExtentCount(), 0);
  Close();

  struct MapPage {
    int32_t pageNo;
    uint8_t kind;
    uint8_t first;
    char rest;
  };
  for (const MapPage& m :
       {MapPage{1, kPageKindPFS, 0xF0, '\xFF'}, MapPage{2, kPageKindGAM, 0xFE, '\xFF'},
        MapPage{3, kPageKindSGAM, 0x01, '\0'}}) {
    SCOPED_TRACE(m.pageNo);
    const std::string page = Stored(m.pageNo);
    EXPECT_EQ(GetLE32s(&page[0]), -1);
    EXPECT_EQ(static_cast<uint8_t>(page[8]), m.kind);
    EXPECT_EQ(page[9], 0);   // never enciphered
    EXPECT_EQ(page[10], 0);  // XOR checksum
    const std::string data = page.substr(32, 4064);
    EXPECT_EQ(static_cast<uint8_t>(data[0]), m.first);
    EXPECT_EQ(data.substr(1), std::string(4063, m.rest));
    EXPECT_EQ(GetLE32(&page[4]), PageChecksum(data.data(), 4064, kChecksumXor));
  }

  // The maps come back from the file as they were left.
  Reopen();
  EXPECT_FALSE(FSpace->IsPageFree(4));
  EXPECT_TRUE(FSpace->IsPageFree(5));
  EXPECT_TRUE(FSpace->IsExtentMixed(0));
  EXPECT_EQ(FSpace->MixedExtentCount(), 1);
  EXPECT_EQ(ToVector(FSpace->PFSPageMap()), std::vector<int32_t>{1});
  EXPECT_EQ(ToVector(FSpace->GAMPageMap()), std::vector<int32_t>{2});
  EXPECT_EQ(Get(2, 1, false), (std::vector<int32_t>{5, 6}));
}

TEST_F(FreeSpaceTest, UniformRequestTakesAWholeExtent) {
  New();
  EXPECT_EQ(Get(8, 1, true), Range(9, 16));
  EXPECT_EQ(FPageFile->Header().PageCount(), 17);
  EXPECT_FALSE(FSpace->IsExtentFree(1));
  EXPECT_FALSE(FSpace->IsExtentMixed(1));
  EXPECT_TRUE(FSpace->IsExtentMixed(0));  // the map pages' extent, its pages 4..8 still free
  EXPECT_EQ(FSpace->FreeExtentCount(), 0);
}

TEST_F(FreeSpaceTest, FreeingAndRetakingAnExtent) {
  New();
  ASSERT_EQ(Get(8, 1, true), Range(9, 16));
  const std::string gamBefore = MapData(2);
  EXPECT_EQ(static_cast<uint8_t>(gamBefore[0]), 0xFC);  // extents 0 and 1 in use

  // One page alone: only the PFS map changes.
  Free({9});
  EXPECT_TRUE(FSpace->IsPageFree(9));
  EXPECT_FALSE(FSpace->IsExtentFree(1));
  EXPECT_EQ(FSpace->FreeExtentCount(), 0);
  EXPECT_EQ(MapData(2), gamBefore);
  EXPECT_EQ(static_cast<uint8_t>(MapData(1)[1]), 0x01);  // PFS: page 9 free

  Free(Range(10, 16));
  EXPECT_TRUE(FSpace->IsExtentFree(1));
  EXPECT_EQ(FSpace->FreeExtentCount(), 1);
  EXPECT_EQ(static_cast<uint8_t>(MapData(2)[0]), 0xFE);  // extent 1 free again

  // A second free of the same pages changes nothing.
  Free(Range(9, 16));
  EXPECT_EQ(FSpace->FreeExtentCount(), 1);

  // The hint selects extent 1, searched from its first page.
  EXPECT_EQ(Get(3, 10, false), (std::vector<int32_t>{9, 10, 11}));
  EXPECT_FALSE(FSpace->IsExtentFree(1));
  EXPECT_TRUE(FSpace->IsExtentMixed(1));
  EXPECT_EQ(FSpace->FreeExtentCount(), 0);
  EXPECT_EQ(FSpace->MixedExtentCount(), 2);
  EXPECT_EQ(FPageFile->Header().PageCount(), 17);
}

TEST_F(FreeSpaceTest, FreePagesSkipsPagesOutsideTheMaps) {
  New();
  ASSERT_EQ(Get(5, 1, false), Range(4, 8));
  Free({0, 1, 2, 3, -5, 9, 1000, 4});
  EXPECT_TRUE(FSpace->IsPageFree(4));
  for (int32_t p : {1, 2, 3}) EXPECT_FALSE(FSpace->IsPageFree(p)) << p;
  EXPECT_EQ(FSpace->FreeExtentCount(), 0);
  // The map pages are never handed out again.
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{4});
  EXPECT_EQ(Get(1, 1, false), std::vector<int32_t>{9});
}

// The allocation pattern of a growing chain of single pages: first page near the start, then
// each next one hinted at the last, uniform once the chain holds more than 8 pages.
TEST_F(FreeSpaceTest, HintedChainOfSinglePages) {
  New();
  std::vector<int32_t> chain;
  int32_t hint = 1;
  for (int i = 0; i < 12; ++i) {
    const std::vector<int32_t> got = Get(1, hint, chain.size() > 8);
    ASSERT_EQ(got.size(), 1u);
    chain.push_back(got[0]);
    hint = got[0];
  }
  EXPECT_EQ(chain, (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(FPageFile->Header().PageCount(), 17);
  // A uniform request without a usable hint starts a fresh extent.
  EXPECT_EQ(Get(1, 1, true), std::vector<int32_t>{17});
}

TEST_F(FreeSpaceTest, MapPagesAtTheirBoundaries) {
  // Small pages keep the files small: 568 extents per PFS page, 4544 per GAM page.
  struct Case {
    int32_t pageSize;
    int32_t boundaryExtent;
    int32_t freeBefore;  // pages of the extents before the boundary that are not map pages
    int32_t firstNewPage;
    std::vector<int32_t> pfs, gam;
  };
  const Case cases[] = {
      {600, 568, 568 * 8 - 3, 4546, {1, 4545}, {2}},
      {600,
       4544,
       4544 * 8 - 8 - 2,
       36356,
       {1, 4545, 9089, 13633, 18177, 22721, 27265, 31809, 36353},
       {2, 36354}},
      {4096, 4064, 4064 * 8 - 3, 32514, {1, 32513}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boundaryExtent);
    New(c.pageSize, 8);
    TIntegerArray pages(0, 10, 1000);
    ASSERT_TRUE(FSpace->GetPages(c.freeBefore, 1, false, pages));
    ASSERT_EQ(pages.ItemCount(), c.freeBefore);
    EXPECT_EQ(FSpace->ExtentCount(), c.boundaryExtent);
    EXPECT_EQ(FSpace->FreeExtentCount() + FSpace->MixedExtentCount(), 0);
    // No map page is handed out, and no page twice.
    std::set<int32_t> maps(c.pfs.begin(), c.pfs.end());
    for (int32_t g : c.gam) {
      maps.insert(g);
      maps.insert(g + 1);
    }
    std::set<int32_t> seen;
    for (int32_t i = 0; i < pages.ItemCount(); ++i) {
      ASSERT_EQ(maps.count(pages[i]), 0u) << pages[i];
      ASSERT_TRUE(seen.insert(pages[i]).second) << pages[i];
    }

    ASSERT_TRUE(FSpace->GetPages(1, 1, false, pages));
    EXPECT_EQ(ToVector(pages), std::vector<int32_t>{c.firstNewPage});
    EXPECT_EQ(ToVector(FSpace->PFSPageMap()), c.pfs);
    EXPECT_EQ(ToVector(FSpace->GAMPageMap()), c.gam);
    EXPECT_EQ(FPageFile->Header().PFSPageCount(), static_cast<int32_t>(c.pfs.size()));
    EXPECT_EQ(FPageFile->Header().GAMPageCount(), static_cast<int32_t>(c.gam.size()));
    EXPECT_EQ(FSpace->ExtentCount(), c.boundaryExtent + 1);
    EXPECT_EQ(FPageFile->Header().PageCount(), 1 + 8 * (c.boundaryExtent + 1));
    for (int32_t m : maps) EXPECT_FALSE(FSpace->IsPageFree(m)) << m;
  }
}

TEST_F(FreeSpaceTest, RefusedGrowthChangesNothing) {
  New();
  ASSERT_EQ(Get(3, 1, false), Range(4, 6));
  Close();
  Reopen(0);  // read-only: the page file cannot grow
  const int32_t free = FSpace->FreeExtentCount(), mixed = FSpace->MixedExtentCount();
  TIntegerArray pages(0, 1, 100);
  EXPECT_FALSE(FSpace->GetPages(20, 1, false, pages));
  EXPECT_EQ(pages.ItemCount(), 0);
  EXPECT_EQ(FSpace->ExtentCount(), 1);
  EXPECT_EQ(FSpace->FreeExtentCount(), free);
  EXPECT_EQ(FSpace->MixedExtentCount(), mixed);
  EXPECT_EQ(FPageFile->Header().PFSPageCount(), 1);
  EXPECT_EQ(FPageFile->Header().GAMPageCount(), 1);
  EXPECT_EQ(FPageFile->Header().PageCount(), 9);
  for (int32_t p = 7; p <= 8; ++p) EXPECT_TRUE(FSpace->IsPageFree(p)) << p;
  // A request that fits the maps still cannot store them.
  EXPECT_EQ(ThrowMessage([&] { FSpace->GetPages(1, 1, false, pages); }),
            "TFreeSpaceManager.SavePFS - can not save page, pageNo = 1");
}

TEST_F(FreeSpaceTest, DamagedMapCounts) {
  New();
  ASSERT_EQ(Get(8, 1, true), Range(9, 16));
  Close();
  const std::string good = testutil::ReadFileBytes(Path());
  struct Case {
    const char* name;
    int offset;
    int32_t value;
    std::string message;
  };
  const Case cases[] = {
      {"too few PFS pages", TSFSHeader::kPFSPageCount, 0,
       "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"},
      {"too few GAM pages", TSFSHeader::kGAMPageCount, 0,
       "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!"},
      {"too many PFS pages", TSFSHeader::kPFSPageCount, 100000,
       "TFreeSpaceManager.Create - PFSPageCount does not match PageCount."},
      {"too many GAM pages", TSFSHeader::kGAMPageCount, 2,
       "TFreeSpaceManager.Create - GAMPageCount does not match PageCount."},
      {"negative PFS pages", TSFSHeader::kPFSPageCount, -1,
       "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"},
      {"extents of two pages", TSFSHeader::kExtentPageCount, 2,
       "TFreeSpaceManager.Create - extent page count should be >= 3 Pages."},
      {"first extent not at page 1", TSFSHeader::kFirstExtentPage, 0,
       "TFreeSpaceManager.Create - FirstExtentPage should be 1."},
      {"page count beyond the file", TSFSHeader::kPageCount, 0x7FFFFFF1,
       "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = good;
    uint8_t* h = reinterpret_cast<uint8_t*>(&b[kPartRecordSize]);
    PutLE32(h + c.offset, c.value);
    TSFSHeader hdr;
    std::memcpy(hdr.Bytes(), h, 256);
    PutLE32(h + TSFSHeader::kHeaderChecksum, hdr.ComputeChecksum());
    testutil::WriteFileBytes(Path(), b);
    EXPECT_EQ(ThrowMessage([&] { Reopen(0); }), c.message);
  }

  // A map page that cannot be read: the file ends before the SGAM page.
  testutil::WriteFileBytes(Path(), good.substr(0, PageOffset(3) + 16));
  EXPECT_EQ(ThrowMessage([&] { Reopen(0); }),
            "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = 3");
  std::string b = good;
  b[PageDataOffset(1) + 8] ^= 0x10;  // PFS page data
  testutil::WriteFileBytes(Path(), b);
  EXPECT_EQ(ThrowMessage([&] { Reopen(0); }),
            "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1");
}

TEST_F(FreeSpaceTest, SaveChecksItsChangeList) {
  New();
  Get(1, 1, false);
  TIntegerArray wrong(3, 1, 10);
  EXPECT_EQ(ThrowMessage([&] { FSpace->SavePFS(wrong); }),
            "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  EXPECT_EQ(ThrowMessage([&] { FSpace->SaveGAM(wrong); }),
            "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
}

}  // namespace
}  // namespace sfs

namespace sfs {
namespace {

// Damaged headers and map pages: opening either refuses with an Exception or gives a manager
// whose requests and releases stay inside the page file.
TEST_F(FreeSpaceTest, TrimFreeTailCutsFreeExtentsAndTheirMaps) {
  // Small pages: 568 extents per PFS page, 4544 per GAM page. The freed tail reaches past a PFS
  // boundary, then past a GAM boundary too.
  for (const int32_t extents : {3, 570, 4546}) {
    SCOPED_TRACE(extents);
    New(600, 8);
    const std::vector<int32_t> kept = Get(10, 1, false);  // extents 0 and 1
    TIntegerArray pages(0, 10, 1000);
    ASSERT_TRUE(FSpace->GetPages(8 * (extents - 2), 1, false, pages));
    ASSERT_GE(FSpace->ExtentCount(), extents);
    FSpace->FreePages(pages);
    const int32_t tail = (FSpace->ExtentCount() - 2) * 8;
    EXPECT_EQ(FSpace->TrimFreeTail(), tail);
    EXPECT_EQ(FSpace->ExtentCount(), 2);
    EXPECT_EQ(FPageFile->Header().PageCount(), 17);
    EXPECT_EQ(FPageFile->Header().PFSPageCount(), 1);
    EXPECT_EQ(FPageFile->Header().GAMPageCount(), 1);
    EXPECT_EQ(FSpace->FreeExtentCount(), 0);
    EXPECT_EQ(FSpace->TrimFreeTail(), 0);  // nothing more to cut
    Close();
    EXPECT_EQ(testutil::ReadFileBytes(Path()).size(), 17u * 600 + kPartRecordSize);
    FPageFile = std::make_unique<TPageFileManager>(Path(), 2, "", "", "", 0, 600, 8, -1);
    FSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
    for (int32_t p : kept) EXPECT_FALSE(FSpace->IsPageFree(p)) << p;
    // Growing again lays the maps out as in a container that never held the tail.
    ASSERT_TRUE(FSpace->GetPages(8 * (extents - 2), 1, false, pages));
    std::vector<int32_t> pfs = {1}, gam = {2};
    if (extents > 568) pfs.push_back(4545);
    if (extents > 4544) {
      for (int32_t k = 2; k <= 8; ++k) pfs.push_back(1 + k * 4544);
      gam.push_back(36354);
    }
    EXPECT_EQ(ToVector(FSpace->PFSPageMap()), pfs);
    EXPECT_EQ(ToVector(FSpace->GAMPageMap()), gam);
  }
}

TEST(FreeSpaceDamageTest, DamagedContainersNeverLeaveThePageFile) {
  testutil::TempDir dir;
  const std::string path = dir.File("c.sfs");
  {
    TPageFileManager pf(path, kCreateMode, "", "", "", 0, 4096, 8, -1);
    TFreeSpaceManager fs(pf);
    TIntegerArray pages(0, 1, 100);
    ASSERT_TRUE(fs.GetPages(5, 1, false, pages));
    ASSERT_TRUE(fs.GetPages(16, 1, true, pages));
  }
  const std::string good = testutil::ReadFileBytes(path);
  const int fields[] = {TSFSHeader::kPageSize,        TSFSHeader::kExtentPageCount,
                        TSFSHeader::kFirstExtentPage, TSFSHeader::kGAMPageCount,
                        TSFSHeader::kPFSPageCount,    TSFSHeader::kPageCount};
  const int32_t values[] = {-1, 0, 1, 2, 3, 7, 9, 16, 17, 25, 600, 4095, 0x7FFFFFFF, INT32_MIN};
  uint32_t rng = 12345;
  auto next = [&rng] { return rng = rng * 1103515245u + 12345u; };
  for (int field : fields) {
    for (int32_t value : values) {
      SCOPED_TRACE(std::to_string(field) + " = " + std::to_string(value));
      std::string b = good;
      uint8_t* h = reinterpret_cast<uint8_t*>(&b[kPartRecordSize]);
      PutLE32(h + field, value);
      // A few flipped bits in the map pages as well, every other round.
      if (next() & 1)
        for (int i = 0; i < 4; ++i) b[PageDataOffset(1) + next() % (3 * 4096)] ^= 0x11;
      TSFSHeader hdr;
      std::memcpy(hdr.Bytes(), h, 256);
      PutLE32(h + TSFSHeader::kHeaderChecksum, hdr.ComputeChecksum());
      testutil::WriteFileBytes(path, b);
      try {
        TPageFileManager pf(path, 2, "", "", "", 0, 4096, 8, -1);
        TFreeSpaceManager fs(pf);
        TIntegerArray pages(0, 1, 100);
        for (int round = 0; round < 3; ++round) {
          const int32_t hint = static_cast<int32_t>(next() % 40) - 5;
          if (fs.GetPages(3, hint, (next() & 1) != 0, pages)) {
            for (int32_t i = 0; i < pages.ItemCount(); ++i) {
              EXPECT_GE(pages[i], 1);
              EXPECT_LT(pages[i], pf.Header().PageCount());
            }
          }
          pages.Add(static_cast<int32_t>(next() % 64) - 8);
          fs.FreePages(pages);
        }
      } catch (const Exception&) {
        // refused: fine
      }
    }
  }
}

}  // namespace
}  // namespace sfs
