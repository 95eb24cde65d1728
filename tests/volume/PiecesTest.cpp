#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestUtil.h"
#include "volume/HugeFile.h"
#include "volume/SFSFileCtrl.h"

namespace sfs {
namespace {

// Pieces of 1, 0, 7, 150 and 300 bytes: 458 in all.
std::vector<platform::DiskIoPiece> Cut(std::string& bytes) {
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
    pieces.SetPosition(37 + 400);
    EXPECT_EQ(pieces.ReadPieces(end.data(), static_cast<int32_t>(end.size())), 58);
    EXPECT_EQ(tail.substr(0, 58), copy.substr(400));
  }
}

TEST(VolumePiecesTest, DiskFileKeepsItsPositionWhenASeekIsRefused) {
  testutil::TempDir dir;
  TSFSDiskFile f(dir.File("d"), 0, 0);
  ASSERT_TRUE(f.Open(true));
  ASSERT_EQ(f.Write("abcdef", 6), 6);
  EXPECT_EQ(f.Seek(2, soBeginning), 2);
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
