/*
 * Compares the page view of a TContainerInspector with what a TSingleFileSystem does to its
 * container file. One inspector is built on an open file system and asked again after files are
 * written and deleted, so its answers have to follow the current state. The first test gathers the
 * used page numbers into sets and compares these between steps. The second closes the container,
 * damages one data page on disk, reopens it for reading and expects the page check to find it
 * without side effects.
 */
#include "container/ContainerInspector.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/EngineCodes.h"
#include "common/TestUtil.h"
#include "container/SingleFileSystem.h"

namespace {

using sfs::TContainerInspector;
using sfs::TSingleFileSystem;

// Asks for each page number singly, so that the size of the set can be held against the count that
// the inspector's own PagesInUse gives.
std::set<int32_t> PagesInUse(const TContainerInspector& In) {
  std::set<int32_t> used;
  for (int32_t p = 0; p < In.PageCount(); ++p)
    if (In.PageInUse(p)) used.insert(p);
  return used;
}

void WriteFile(TSingleFileSystem& Fs, const std::string& Name, const std::string& Bytes) {
  const int32_t h = Fs.FileOpen(Name, sfs::kCreateMode);
  ASSERT_GE(h, 0);
  ASSERT_EQ(Fs.FileWrite(h, Bytes.data(), static_cast<int32_t>(Bytes.size())),
            static_cast<int32_t>(Bytes.size()));
  Fs.FileClose(h);
}

TEST(ContainerInspectorTest, FollowsTheFreeSpaceMapsAsFilesComeAndGo) {
  testutil::TempDir dir;
  const std::string path = dir.File("c.sfs");
  TSingleFileSystem fs(path, sfs::kCreateMode);
  const TContainerInspector in(fs);
  EXPECT_EQ(in.PageSize(), 4096);
  EXPECT_EQ(in.BaseOffset(), 0);
  ASSERT_EQ(in.PartFileNames().size(), 1u);
  EXPECT_EQ(in.PartFileNames()[0], path);
  const std::set<int32_t> empty = PagesInUse(in);
  EXPECT_EQ(static_cast<int32_t>(empty.size()), in.PagesInUse());
  EXPECT_TRUE(in.PageInUse(0));  // the container header

  WriteFile(fs, "\\big", testutil::RandomBytes(40000, 7));
  const std::set<int32_t> full = PagesInUse(in);
  EXPECT_EQ(static_cast<int32_t>(full.size()), in.PagesInUse());
  // Ten pages of data at least, on pages that were free before.
  EXPECT_GE(full.size(), empty.size() + 10);
  for (int32_t p : empty) EXPECT_TRUE(full.count(p)) << p;
  for (int32_t p : full) EXPECT_EQ(in.CheckPage(p), 0) << p;

  ASSERT_TRUE(fs.FileDelete("\\big"));
  // The data pages come free again; the directory and map pages the file needed may stay.
  const std::set<int32_t> after = PagesInUse(in);
  EXPECT_LE(after.size() + 10, full.size());
  for (int32_t p : after) EXPECT_TRUE(full.count(p)) << p;
  EXPECT_EQ(static_cast<int32_t>(after.size()), in.PagesInUse());
  // Numbers outside the container are not in use and do not check.
  for (int32_t p : {-1, in.PageCount(), in.PageCount() + 100}) {
    EXPECT_FALSE(in.PageInUse(p)) << p;
    EXPECT_EQ(in.CheckPage(p), TContainerInspector::kErrorPageNumber) << p;
  }
}

TEST(ContainerInspectorTest, CheckPageFindsADamagedPageAndLeavesTheContainerAsItWas) {
  testutil::TempDir dir;
  const std::string path = dir.File("c.sfs");
  int32_t damaged = -1;
  {
    TSingleFileSystem fs(path, sfs::kCreateMode);
    const TContainerInspector in(fs);
    const std::set<int32_t> before = PagesInUse(in);
    WriteFile(fs, "\\big", testutil::RandomBytes(40000, 9));
    // The set is ordered, so the value left in damaged is the highest new page number.
    for (int32_t p : PagesInUse(in))
      if (!before.count(p)) damaged = p;  // the last new page: file data
  }
  ASSERT_GT(damaged, 0);
  // Read after the scope has closed the container, so the bytes on disk are complete before one is
  // changed.
  const std::string bytes = testutil::ReadFileBytes(path);
  testutil::WriteFileBytes(
      path, testutil::PatchByte(bytes, testutil::PageDataOffset(damaged) + 5, 0, 0x40));

  TSingleFileSystem fs(path, 0);
  const TContainerInspector in(fs);
  // Saved because the check reports its finding only through its result and must leave the file
  // system's own last error alone.
  const int32_t lastError = fs.LastError();
  EXPECT_EQ(in.CheckPage(damaged), sfs::kPageErrorChecksum);
  EXPECT_EQ(in.CheckPage(damaged - 1), 0);
  EXPECT_EQ(fs.LastError(), lastError);
  EXPECT_EQ(testutil::ReadFileBytes(path),
            testutil::PatchByte(bytes, testutil::PageDataOffset(damaged) + 5, 0, 0x40));
}

}  // namespace
