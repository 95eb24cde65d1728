/*
 * Exercises handle reads and writes that span many pages in one call. A string kept beside the
 * container takes the same writes and says what reads must return, across part boundaries,
 * enciphered pages and a gap. Two further tests flip one bit of a stored page, then check how far
 * a read or write gets before that page and what LastError reports. The page numbers come from the
 * directory entry and its page map, so the container is opened to find them and closed before its
 * bytes are changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/TestUtil.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"
#include "engine/UserFilePageMapManager.h"
#include "volume/HugeFile.h"

namespace sfs {
namespace {

using testutil::PageOffset;

using testutil::PageDataOffset;

// File bytes held by one page. The tests below assert that 12 * kData bytes take exactly 12 pages,
// and their offsets are built on it.
constexpr int64_t kData = 4064;

// Writes `bytes` at `at` through a handle in calls of `step` bytes.
void WriteAt(TSingleFileSystem& box, int32_t h, int64_t at, const std::string& bytes, size_t step) {
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(box.FileSeek(h, at, soBeginning), at);
  for (size_t done = 0; done < bytes.size(); done += step) {
    // The last call takes what is left: 162683 bytes in steps of 12209 make 13 full calls and one
    // of 3966.
    const int32_t n = static_cast<int32_t>(std::min(step, bytes.size() - done));
    ASSERT_EQ(box.FileWrite(h, bytes.data() + done, n), n) << "at " << at + done;
  }
}

// Answers only the bytes that were read, so the length of the result shows a short read. A
// negative count is raised to 0, as it would turn into a huge size in resize.
std::string ReadAt(TSingleFileSystem& box, int32_t h, int64_t at, int32_t count) {
  std::string out(static_cast<size_t>(count), '\0');
  box.FileSeek(h, at, soBeginning);
  out.resize(static_cast<size_t>(std::max(box.FileRead(h, out.data(), count), 0)));
  return out;
}

class HandleRunTest : public ::testing::Test {
 protected:
  std::string Path() const { return FDir.File("box.sfs"); }
  testutil::TempDir FDir;
};

// Small part files put part boundaries inside runs of pages; a password enciphers every page.
TEST_F(HandleRunTest, OddOffsetsAcrossRunsAndPartFiles) {
  struct Case {
    const char* name;
    std::string password;
    int64_t partSize;
  };
  // The part size ends 2048 bytes into a page, so a part boundary cuts through a page and not just
  // between two.
  const Case cases[] = {{"one part", "", -1},
                        {"parts of 5.5 pages", "", static_cast<int64_t>(PageOffset(5)) + 2048},
                        {"parts, protected", "pw", static_cast<int64_t>(PageOffset(5)) + 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string model;
    auto put = [&](int64_t at, const std::string& bytes) {
      // Growing the model fills with zeros, which is what the container must show in the gap
      // between the end of the first write, 162683, and the start of the last, 182887.
      if (model.size() < at + bytes.size())
        model.resize(static_cast<size_t>(at) + bytes.size(), '\0');
      model.replace(static_cast<size_t>(at), bytes.size(), bytes);
    };
    {
      TSingleFileSystem box(Path(), kCreateMode, c.password, "", "", 0, c.partSize);
      const int32_t h = box.FileOpen("\\f.bin", kCreateMode);
      ASSERT_GE(h, 0);
      const std::string a = testutil::RandomBytes(40 * kData + 123, 1);
      WriteAt(box, h, 0, a, 3 * kData + 17);
      put(0, a);
      // Overwrites that start and end inside pages, and a write past the end leaving a gap.
      const std::string b = testutil::RandomBytes(9 * kData, 2);
      // One call, since the step exceeds the 36576 bytes. It starts on the last byte of file page
      // 4 and stops one byte short of the end of page 13, so both edge pages keep old bytes.
      WriteAt(box, h, 5 * kData - 1, b, 65536);
      put(5 * kData - 1, b);
      const std::string d = testutil::RandomBytes(2 * kData + 5, 3);
      WriteAt(box, h, 45 * kData + 7, d, 1000);
      put(45 * kData + 7, d);
      EXPECT_EQ(box.LastError(), 0);
      box.FileClose(h);
      if (c.partSize > 0) {
        // Guards the setup: without many parts the runs would not cross part boundaries.
        EXPECT_GT(box.PageFile().Volume().PartCount(), 8);
      }
    }
    TSingleFileSystem box(Path(), 0, c.password);
    const int32_t h = box.FileOpen("\\f.bin", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(box.FileSeek(h, 0, soEnd), static_cast<int64_t>(model.size()));
    // The last start, 178816, lies in the gap, so longer reads from it pass from zeros into
    // written bytes. The count 300000 exceeds the whole file of 191020 bytes.
    const int64_t starts[] = {0, 1, kData - 1, kData, 7 * kData + 100, 44 * kData};
    const int32_t counts[] = {1, 2, static_cast<int32_t>(kData), 65536, 300000};
    for (int64_t at : starts) {
      for (int32_t n : counts) {
        // Packs both values into one number: offset 4063 with count 2 shows as 4063000002.
        SCOPED_TRACE(at * 1000000 + n);
        const size_t expect = std::min<size_t>(n, model.size() - static_cast<size_t>(at));
        EXPECT_TRUE(ReadAt(box, h, at, n) == model.substr(static_cast<size_t>(at), expect));
        EXPECT_EQ(box.LastError(), 0);
      }
    }
  }
}

// Pages before the damaged one are delivered and the read stops there, although all of them are
// fetched as one run. A read that starts behind the damage is not affected.
TEST_F(HandleRunTest, ADamagedPageInTheMiddleOfARunShortensTheRead) {
  const std::string content = testutil::RandomBytes(12 * kData, 5);
  int32_t damaged = -1;
  {
    TSingleFileSystem box(Path(), kCreateMode);
    const int32_t h = box.FileOpen("\\f.bin", kCreateMode);
    WriteAt(box, h, 0, content, content.size());
    box.FileClose(h);
    TDIRItem rec = box.Directory().ReadItem(box.Directory().FindItem("\\f.bin"));
    TIntegerArray pages(0, 1, 100);
    box.PageMaps().GetPagesForRead(rec, pages, content.size(), 0);
    ASSERT_EQ(pages.ItemCount(), 12);
    // The pages follow each other, so reads take them as one run.
    for (int32_t i = 1; i < 12; ++i) ASSERT_EQ(pages[i], pages[0] + i);
    damaged = pages[6];
  }
  std::string bytes = testutil::ReadFileBytes(Path());
  bytes[PageDataOffset(damaged) + 1000] ^= 0x20;
  testutil::WriteFileBytes(Path(), bytes);

  TSingleFileSystem box(Path(), 0);
  const int32_t h = box.FileOpen("\\f.bin", 0);
  struct Case {
    int64_t at;
    int32_t count;
    int32_t got;  // the bytes before file page 6
    int32_t error;
  };
  // Expected counts run up to file page 6 at 24384: a read from 4069 gets 20315 bytes, which is 5
  // * kData - 5. The last case also shows that a good read sets LastError back to 0.
  const Case cases[] = {
      {0, 12 * kData, 6 * kData, kPageErrorChecksum},
      {kData + 5, 8 * kData, 5 * kData - 5, kPageErrorChecksum},
      {6 * kData + 3, 10, 0, kPageErrorChecksum},
      {7 * kData, 2 * kData, 2 * kData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const std::string got = ReadAt(box, h, c.at, c.count);
    EXPECT_EQ(static_cast<int32_t>(got.size()), c.got);
    EXPECT_EQ(box.LastError(), c.error);
    EXPECT_TRUE(got == content.substr(static_cast<size_t>(c.at), got.size()));
    // The position moves by the bytes read.
    EXPECT_EQ(box.FileSeek(h, 0, soCurrent), c.at + c.got);
  }
}

// A write that covers a damaged page in part cannot keep that page's other bytes: it stops
// there, after the pages before it, with the page's read error.
TEST_F(HandleRunTest, AWriteStopsAtADamagedPageItCoversInPart) {
  const std::string content = testutil::RandomBytes(12 * kData, 6);
  int32_t first = -1;
  {
    TSingleFileSystem box(Path(), kCreateMode);
    const int32_t h = box.FileOpen("\\f.bin", kCreateMode);
    WriteAt(box, h, 0, content, content.size());
    box.FileClose(h);
    TDIRItem rec = box.Directory().ReadItem(box.Directory().FindItem("\\f.bin"));
    TIntegerArray pages(0, 1, 100);
    box.PageMaps().GetPagesForRead(rec, pages, content.size(), 0);
    // The damage below is placed at first + 6, which is file page 6 only if the pages follow each
    // other.
    ASSERT_EQ(pages[11], pages[0] + 11);
    first = pages[0];
  }
  std::string bytes = testutil::ReadFileBytes(Path());
  // File page 6 is damaged.
  bytes[PageDataOffset(first + 6) + 77] ^= 0x01;
  testutil::WriteFileBytes(Path(), bytes);
  struct Case {
    int64_t at;
    int64_t count;
    int32_t written;
    int32_t error;
  };
  const Case cases[] = {
      {kData + 10, 5 * kData + 100, 5 * kData - 10, kPageErrorChecksum},  // ends inside page 6
      {6 * kData + 1, 100, 0, kPageErrorChecksum},                        // starts inside it
      {3 * kData, 3 * kData, 3 * kData, 0},                               // ends right before it
      {6 * kData, kData, kData, 0},                                       // replaces it whole
  };
  const std::string patch = testutil::RandomBytes(6 * kData, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // Each case starts from the same damaged image, because the writes change the container and
    // the last case replaces the damaged page.
    testutil::WriteFileBytes(Path(), bytes);
    TSingleFileSystem box(Path(), 2);
    const int32_t h = box.FileOpen("\\f.bin", 2);
    box.FileSeek(h, c.at, soBeginning);
    EXPECT_EQ(box.FileWrite(h, patch.data(), static_cast<int32_t>(c.count)), c.written);
    EXPECT_EQ(box.LastError(), c.error);
    std::string model = content;
    // With nothing written this replaces nothing, and the model stays the original content.
    model.replace(static_cast<size_t>(c.at), static_cast<size_t>(c.written),
                  patch.substr(0, c.written));
    // Everything but the damaged page reads back as the model says.
    EXPECT_TRUE(ReadAt(box, h, 0, 6 * kData) == model.substr(0, 6 * kData));
    EXPECT_TRUE(ReadAt(box, h, 7 * kData, 5 * kData) == model.substr(7 * kData));
    box.FileClose(h);
  }
}

}  // namespace
}  // namespace sfs
