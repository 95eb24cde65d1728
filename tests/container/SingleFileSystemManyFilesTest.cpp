// More files written in one open container than the page-map caches keep.

#include <gtest/gtest.h>

#include <string>

#include "common/TestUtil.h"
#include "container/SingleFileSystem.h"

using namespace sfs;

TEST(SingleFileSystemManyFiles, EveryFileWrittenInOneOpenReadsBack) {
  testutil::TempDir dir;
  const std::string path = dir.File("many.sfs");
  constexpr int kFiles = 130;  // past the 100 files the map caches hold
  auto content = [](int i) {
    return testutil::RandomBytes(5000 + static_cast<size_t>(i) * 37, static_cast<uint32_t>(i));
  };
  {
    TSingleFileSystem fs(path, kCreateMode);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "\\f" + std::to_string(i);
      const int32_t h = fs.FileOpen(name, kCreateMode);
      ASSERT_GE(h, 0) << name;
      const std::string data = content(i);
      // Two writes: the second grows a file whose map is already cached.
      ASSERT_EQ(fs.FileWrite(h, data.data(), 3000), 3000) << name;
      ASSERT_EQ(fs.FileWrite(h, data.data() + 3000, static_cast<int32_t>(data.size() - 3000)),
                static_cast<int32_t>(data.size() - 3000))
          << name;
      fs.FileClose(h);
    }
  }
  TSingleFileSystem fs(path, 0);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "\\f" + std::to_string(i);
    const std::string want = content(i);
    const int32_t h = fs.FileOpen(name, 0);
    ASSERT_GE(h, 0) << name;
    std::string got(want.size(), '\0');
    ASSERT_EQ(fs.FileRead(h, got.data(), static_cast<int32_t>(got.size())),
              static_cast<int32_t>(got.size()))
        << name;
    EXPECT_EQ(got, want) << name;
    fs.FileClose(h);
  }
}
