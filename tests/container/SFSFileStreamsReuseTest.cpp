// Pages freed by replaced or deleted files and taken again by other files and by the directory:
// every page in use must read back over the length its owner writes, and belong to one owner.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/FastPasswordClock.h"
#include "common/TestUtil.h"
#include "container/ContainerInspector.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"
#include "engine/UserFilePageMapManager.h"

using namespace sfs;

namespace {

struct TReuseCase {
  const char* Name;
  uint8_t Method;
  const char* Password;
  bool RemoveFirst;  // delete the old files in a pass of their own before writing the new ones
};

std::string Content(int Set, int I, size_t Size) {
  return testutil::RandomBytes(Size, static_cast<uint32_t>(Set * 1000 + I));
}

std::string Name(const char* Folder, int I) {
  return std::string("\\") + Folder + "\\f" + std::to_string(I);
}

void Put(TSingleFileSystem& Fs, const std::string& Path, const std::string& Data, uint8_t Method) {
  if (Fs.FileExists(Path)) {
    ASSERT_TRUE(Fs.FileDelete(Path)) << Path;
  }
  TSFSFileStream out(&Fs, Path, kCreateMode, "", "", "", Method);
  out.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
}

std::string Get(TSingleFileSystem& Fs, const std::string& Path) {
  TSFSFileStream in(&Fs, Path, 0);
  std::string got(static_cast<size_t>(in.GetSize()), '\0');
  if (!got.empty()) in.ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
  return got;
}

// Every page in use reads back with its checksum over the length its owner writes; every page
// of a file map, a file and the directory is in use and has no second owner; no page in use
// is left without an owner (the map pages aside).
void ExpectPagesSound(TSingleFileSystem& Fs) {
  TPageFileManager& pf = Fs.PageFile();
  TFreeSpaceManager& space = Fs.FreeSpace();
  const int32_t pageCount = pf.Header().PageCount();
  const TContainerInspector inspect(Fs);
  for (int32_t p = 1; p < pageCount; ++p) {
    if (space.IsPageFree(p)) continue;
    EXPECT_EQ(inspect.CheckPage(p), 0) << "page " << p;
  }

  std::map<int32_t, std::vector<std::string>> owners;
  TDIRManager& dir = Fs.Directory();
  for (int32_t i = 0; i < dir.ItemCount(); ++i) {
    const TDIRItem rec = dir.ReadItem(i);
    if (rec.Deleted() || rec.IsDirectory() || rec.FirstMapPageNo() == -1) continue;
    TIntegerArray* map = nullptr;
    TIntegerArray* list = nullptr;
    Fs.PageMaps().GetMaps(rec, map, list);
    for (int32_t k = 0; k < map->ItemCount(); ++k)
      owners[(*map)[k]].push_back("map of record " + std::to_string(i));
    for (int32_t k = 0; k < list->ItemCount(); ++k)
      owners[(*list)[k]].push_back("data of record " + std::to_string(i));
  }
  for (int32_t k = 0; k < dir.DirPageCount(); ++k) owners[dir.DirPage(k)].push_back("directory");
  for (int32_t p = 1; p < pageCount; ++p) {
    const bool isMapPage = inspect.StoredDataLength(p) >= 0 && owners.count(p) == 0;
    const auto it = owners.find(p);
    const size_t n = it == owners.end() ? 0 : it->second.size();
    std::string who;
    if (it != owners.end())
      for (const std::string& s : it->second) who += " [" + s + "]";
    if (space.IsPageFree(p)) {
      EXPECT_EQ(n, 0u) << "free page " << p << " owned by" << who;
    } else if (!isMapPage) {
      EXPECT_EQ(n, 1u) << "page " << p << " owned by" << who;
    }
  }
}

class SFSFileStreamsReuse : public ::testing::TestWithParam<TReuseCase> {};

TEST_P(SFSFileStreamsReuse, ReplacedFilesLeaveEveryPageSoundAndOwnedOnce) {
  ASSERT_TRUE(testutil::kFastPasswordClock);
  const TReuseCase& c = GetParam();
  testutil::TempDir tmp;
  const std::string path = tmp.File("reuse.sfs");
  constexpr int kSmall = 50;  // 20 KB each: their pages are freed by the replacement
  constexpr int kLarge = 60;  // 50 KB each: enough new records to give the directory new pages
  {
    TSingleFileSystem fs(path, kCreateMode, c.Password);
    ASSERT_TRUE(fs.CreateDir("\\src"));
    for (int i = 0; i < kSmall; ++i) Put(fs, Name("src", i), Content(0, i, 20000), c.Method);
  }
  {
    TSingleFileSystem fs(path, 2, c.Password);
    if (c.RemoveFirst) {
      for (int i = 0; i < kSmall; ++i) ASSERT_TRUE(fs.FileDelete(Name("src", i)));
    }
    for (int i = 0; i < kSmall; ++i) Put(fs, Name("src", i), Content(1, i, 20000), c.Method);
  }
  {
    TSingleFileSystem fs(path, 2, c.Password);
    ASSERT_TRUE(fs.CreateDir("\\big"));
    for (int i = 0; i < kLarge; ++i) Put(fs, Name("big", i), Content(2, i, 50000), c.Method);
  }
  TSingleFileSystem fs(path, 0, c.Password);
  // The directory outgrew the pages it had and took pages that file data had used before.
  ASSERT_GT(fs.Directory().DirPageCount(), 8);
  ExpectPagesSound(fs);
  for (int i = 0; i < kSmall; ++i) EXPECT_EQ(Get(fs, Name("src", i)), Content(1, i, 20000)) << i;
  for (int i = 0; i < kLarge; ++i) EXPECT_EQ(Get(fs, Name("big", i)), Content(2, i, 50000)) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SFSFileStreamsReuse,
    ::testing::Values(TReuseCase{"stored", 0, "", false}, TReuseCase{"zlib", 1, "", false},
                      TReuseCase{"bzip2", 8, "", false}, TReuseCase{"protected", 1, "pw", false},
                      TReuseCase{"removedFirst", 1, "", true},
                      TReuseCase{"protectedRemovedFirst", 0, "pw", true}),
    [](const ::testing::TestParamInfo<TReuseCase>& i) { return std::string(i.param.Name); });

}  // namespace
