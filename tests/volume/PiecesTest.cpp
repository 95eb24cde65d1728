/*
 * Compares transfers in several pieces with the same bytes moved as one buffer, checks reads at a
 * given position from several threads at once, and checks that a refused seek leaves a disk file
 * where it was. Cut slices a string into pieces that the volume reads from or fills in place. The
 * volumes have 100 data bytes per part, so the longer transfers cross part boundaries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/TestUtil.h"
#include "volume/HugeFile.h"
#include "volume/SFSFileCtrl.h"

namespace sfs {
namespace {

// Pieces of 1, 0, 7, 150 and 300 bytes: 458 in all.
std::vector<platform::DiskIoPiece> Cut(std::string& bytes) {
  // The pieces point into the caller's string, which must hold at least 458 bytes and must not be
  // resized while they are in use. The empty piece must not end a transfer early.
  std::vector<platform::DiskIoPiece> pieces;
  size_t at = 0;
  for (int32_t n : {1, 0, 7, 150, 300}) {
    pieces.push_back({bytes.data() + at, n});
    at += static_cast<size_t>(n);
  }
  return pieces;
}

TEST(VolumePiecesTest, PiecesMoveLikeOneBufferAcrossParts) {
  for (uint8_t inMemory : {0, 1}) {
    SCOPED_TRACE(inMemory);
    testutil::TempDir dir;
    // 100 data bytes per part: the 458 bytes written at 37 span six parts.
    TSFSHugeFile pieces(dir.File("p"), 0, 1, inMemory, 380);
    TSFSHugeFile whole(dir.File("w"), 0, 1, inMemory, 380);
    ASSERT_TRUE(pieces.Open(true, false));
    ASSERT_TRUE(whole.Open(true, false));
    std::string data = testutil::RandomBytes(458, 4);
    const std::string copy = data;
    auto cut = Cut(data);
    pieces.SetPosition(37);
    whole.SetPosition(37);
    EXPECT_EQ(pieces.WritePieces(cut.data(), static_cast<int32_t>(cut.size())), 458);
    EXPECT_EQ(whole.Write(copy.data(), 458), 458);
    EXPECT_EQ(pieces.GetPosition(), 37 + 458);
    EXPECT_EQ(pieces.GetSize(), whole.GetSize());
    EXPECT_EQ(pieces.PartCount(), whole.PartCount());

    std::string back(458, '\0');
    auto into = Cut(back);
    pieces.SetPosition(37);
    EXPECT_EQ(pieces.ReadPieces(into.data(), static_cast<int32_t>(into.size())), 458);
    EXPECT_EQ(back, copy);
    // At the end the pieces take what there is.
    std::string tail(458, '\0');
    auto end = Cut(tail);
    // From 437 there are 58 bytes left: 1, 0 and 7 fill the first three pieces, 50 go into the
    // fourth, and the last stays untouched.
    pieces.SetPosition(37 + 400);
    EXPECT_EQ(pieces.ReadPieces(end.data(), static_cast<int32_t>(end.size())), 58);
    EXPECT_EQ(tail.substr(0, 58), copy.substr(400));
  }
}

// Positioned reads take the bytes across part boundaries, stop at the end, leave the volume's
// position alone and may run on several threads at once; memory parts are not read so.
TEST(VolumePiecesTest, ReadAtTakesTheBytesAtAPositionOnAnyThread) {
  testutil::TempDir dir;
  TSFSHugeFile v(dir.File("a"), 0, 1, 0, 380);  // 100 data bytes per part
  ASSERT_TRUE(v.Open(true, false));
  const std::string data = testutil::RandomBytes(458, 5);
  ASSERT_EQ(v.Write(data.data(), 458), 458);
  // An arbitrary place that no case starts from; it is checked again after the threads have ended.
  v.SetPosition(123);
  struct TCase {
    int64_t At;
    int32_t Count;
    int32_t Got;
  };
  // {99, 2} takes one byte from each of two parts. A position at or past the end, or below 0,
  // gives 0 and not an error.
  const std::vector<TCase> cases = {{0, 458, 458},   {37, 300, 300}, {99, 2, 2},
                                    {100, 100, 100}, {450, 20, 8},   {458, 1, 0},
                                    {600, 5, 0},     {-1, 5, 0},     {10, 0, 0}};
  std::vector<std::thread> threads;
  // Each thread writes to its own slot, so no lock is needed, and the slots are read after the
  // joins.
  std::vector<std::string> failures(4);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (const TCase& c : cases) {
          std::string back(static_cast<size_t>(std::max(c.Count, 1)), '\0');
          const int32_t got = v.ReadAt(c.At, back.data(), c.Count);
          if (got != c.Got ||
              (got > 0 && back.substr(0, static_cast<size_t>(got)) !=
                              data.substr(static_cast<size_t>(c.At), static_cast<size_t>(got))))
            failures[t] = "at " + std::to_string(c.At) + ": " + std::to_string(got);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(v.GetPosition(), 123);

  TSFSHugeFile memory(dir.File("m"), 0, 1, 1, 380);
  ASSERT_TRUE(memory.Open(true, false));
  ASSERT_EQ(memory.Write(data.data(), 458), 458);
  char byte = 0;
  EXPECT_EQ(memory.ReadAt(0, &byte, 1), 0);
}

TEST(VolumePiecesTest, DiskFileKeepsItsPositionWhenASeekIsRefused) {
  testutil::TempDir dir;
  TSFSDiskFile f(dir.File("d"), 0, 0);
  ASSERT_TRUE(f.Open(true));
  ASSERT_EQ(f.Write("abcdef", 6), 6);
  EXPECT_EQ(f.Seek(2, soBeginning), 2);
  // From 2 this would be -1 and the next one 6 - 7 = -1, so both answer -1 and the position stays
  // 2.
  EXPECT_EQ(f.Seek(-3, soCurrent), -1);
  EXPECT_EQ(f.Seek(-7, soEnd), -1);
  EXPECT_EQ(f.GetPosition(), 2);
  EXPECT_EQ(f.Seek(-1, soEnd), 5);
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1);
  EXPECT_EQ(c, 'f');
  EXPECT_EQ(f.Read(&c, 1), 0);
  EXPECT_EQ(f.GetSize(), 6);
  EXPECT_EQ(f.GetPosition(), 6);
}

}  // namespace
}  // namespace sfs
