// Volume files: the disk and memory variants of TSFSAbstractFile.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/TestUtil.h"
#include "platform/DiskFile.h"
#include "volume/SFSFileCtrl.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

using testutil::ReadFileBytes;
using testutil::TempDir;
using testutil::WriteFileBytes;

std::string ReadAll(TSFSAbstractFile& f) {
  std::string s(static_cast<size_t>(f.GetSize() - f.GetPosition()), '\0');
  if (!s.empty()) f.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

// A memory file that notes the size of every read asked of it.
class RecordingFile : public TSFSMemoryFile {
 public:
  using TSFSMemoryFile::TSFSMemoryFile;
  int32_t Read(void* Buffer, int32_t Count) override {
    Reads.push_back(Count);
    return TSFSMemoryFile::Read(Buffer, Count);
  }
  std::vector<int32_t> Reads;
};

TEST(DiskFileTest, CreateReplacesAnExistingFileAndOpenKeepsIt) {
  TempDir dir;
  const std::string path = dir.File("part");
  WriteFileBytes(path, "old contents");
  {
    TSFSDiskFile f(path, 0, 0);
    ASSERT_TRUE(f.Open(false));
    EXPECT_EQ(f.GetSize(), 12);
    EXPECT_EQ(ReadAll(f), "old contents");
  }
  TSFSDiskFile f(path, 0, 0);
  ASSERT_TRUE(f.Open(true));
  EXPECT_EQ(f.GetSize(), 0);
  f.WriteBuffer("new", 3);
  f.Close();
  f.Close();  // closing twice is harmless
  EXPECT_EQ(ReadFileBytes(path), "new");
}

TEST(DiskFileTest, OpenFailuresAnswerFalse) {
  TempDir dir;
  TSFSDiskFile missing(dir.File("missing"), 1, 0);
  EXPECT_FALSE(missing.Open(false));
  EXPECT_EQ(missing.Read(nullptr, 4), -1);
  EXPECT_EQ(missing.Seek(0, soBeginning), -1);
  TSFSDiskFile tooLong(dir.File(std::string(300, 'n')), 0, 0);
  EXPECT_FALSE(tooLong.Open(true));
}

TEST(DiskFileTest, WriteOfZeroBytesTruncatesAtThePosition) {
  TempDir dir;
  const std::string path = dir.File("part");
  TSFSDiskFile f(path, 0, 0);
  ASSERT_TRUE(f.Open(true));
  f.WriteBuffer("0123456789", 10);
  f.SetPosition(4);
  EXPECT_EQ(f.Write("", 0), 0);
  EXPECT_EQ(f.GetSize(), 4);
  EXPECT_EQ(f.GetPosition(), 4);
  f.Close();
  EXPECT_EQ(ReadFileBytes(path), "0123");
}

// Flushes made along the way of a long write (on a worker) and the one Flush asks for: a failure
// of any of them fails Flush, also when the last one succeeds, since the system tells a write
// error to one flush only. A Flush after that, with nothing failed, succeeds.
TEST(DiskFileTest, AFailedFlushAlongTheWayFailsTheNextFlush) {
  testutil::TempDir dir;
  static std::atomic<int> flushes{0};
  flushes = 0;
  // Only the first flush of the file is refused.
  const auto refuseFirst = [](void*, const platform::DiskChange& C) -> int64_t {
    if (C.Kind == platform::DiskChangeKind::Flush) return flushes++ == 0 ? -1 : 0;
    return C.Kind == platform::DiskChangeKind::Write ? C.Count : 0;
  };
  TSFSDiskFile f(dir.File("long"), 0, 0);
  ASSERT_TRUE(f.Open(true));
  const std::vector<char> chunk(1 << 20, 'q');
  platform::SetDiskChangeHook(refuseFirst, nullptr);
  for (int i = 0; i < 48; ++i) f.WriteBuffer(chunk.data(), static_cast<int32_t>(chunk.size()));
  const bool first = f.Flush();
  const bool second = f.Flush();
  platform::SetDiskChangeHook(nullptr, nullptr);
  EXPECT_GE(flushes.load(), 2);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(f.GetSize(), 48 << 20);
}

// Gathered writes leave the bytes that writing at once leaves, whatever comes between them:
// reads and sizes see gathered bytes, a write elsewhere (over them too) lands after them, a cut
// and a close find them written. The system gets the writes that go on one behind the other
// in pieces that end on the boundaries of the gathering stretches.
TEST(DiskFileTest, GatheredWritesLeaveTheBytesOfWritingAtOnce) {
  constexpr int64_t kStretch = TSFSDiskFile::kGatherSize;
  const std::string noise = testutil::RandomBytes(3 << 20, 41);
  // Each step: a write of Count bytes at At (Count 0: the step's check only), then the check.
  enum Check { kNone, kRead, kSize, kCut, kWriteElsewhere };
  struct Step {
    int64_t At;
    int32_t Count;
    Check Then;
  };
  const Step steps[] = {
      {280, 65000, kNone},      {65280, 65536, kNone},    {130816, 1000000, kNone},
      {1130816, 4064, kRead},   {1134880, 300000, kSize}, {1434880, 70000, kWriteElsewhere},
      {1504880, 700000, kNone}, {2204880, 40000, kCut},   {2000000, 90000, kNone},
  };
  struct TSeen {
    std::vector<std::pair<int64_t, int64_t>> Writes;
    static int64_t Hook(void* Context, const platform::DiskChange& C) {
      if (C.Kind == platform::DiskChangeKind::Write)
        static_cast<TSeen*>(Context)->Writes.emplace_back(C.Offset, C.Count);
      return C.Kind == platform::DiskChangeKind::Write ? C.Count : 0;
    }
  };
  TempDir dir;
  std::string result[2];
  TSeen seen;
  for (const bool gather : {false, true}) {
    SCOPED_TRACE(gather);
    const std::string path = dir.File(gather ? "gathered" : "direct");
    TSFSDiskFile f(path, 0, 0);
    ASSERT_TRUE(f.Open(true));
    if (gather) platform::SetDiskChangeHook(&TSeen::Hook, &seen);
    for (const Step& s : steps) {
      platform::DiskIoPiece pieces[2] = {
          {const_cast<char*>(noise.data() + s.At), s.Count / 3},
          {const_cast<char*>(noise.data() + s.At + s.Count / 3), s.Count - s.Count / 3}};
      f.SetPosition(s.At);
      EXPECT_EQ(gather ? f.GatherPieces(pieces, 2) : f.WritePieces(pieces, 2), s.Count);
      const int64_t end = s.At + s.Count;
      std::string got(100, '\0');
      switch (s.Then) {
        case kRead:
          f.SetPosition(end - 50);
          EXPECT_EQ(f.Read(got.data(), 50), 50);
          EXPECT_EQ(got.substr(0, 50), noise.substr(static_cast<size_t>(end - 50), 50));
          break;
        case kSize:
          EXPECT_EQ(f.GetSize(), end);
          break;
        case kCut:
          f.SetSize(end - 10000);
          break;
        case kWriteElsewhere:
          f.SetPosition(end - 30);
          f.WriteBuffer("over the end of a gathered write", 32);
          break;
        case kNone:
          break;
      }
    }
    f.Close();
    platform::SetDiskChangeHook(nullptr, nullptr);
    result[gather] = ReadFileBytes(path);
  }
  EXPECT_EQ(result[0].size(), result[1].size());
  EXPECT_TRUE(result[0] == result[1]);
  // The writes that go on from 280 reach the system as [280, first boundary), then the rest.
  ASSERT_FALSE(seen.Writes.empty());
  EXPECT_EQ(seen.Writes[0], std::make_pair(int64_t{280}, kStretch - 280));
  for (const auto& [offset, count] : seen.Writes) EXPECT_LE(offset % kStretch + count, kStretch);
}

// The system's refusal of gathered bytes fails the GatherPieces that hands them over and the
// next Flush; the one after that succeeds.
TEST(DiskFileTest, RefusedGatheredBytesFailTheWriteThatHandsThemOverAndTheNextFlush) {
  TempDir dir;
  TSFSDiskFile f(dir.File("refused"), 0, 0);
  ASSERT_TRUE(f.Open(true));
  const std::vector<char> chunk(65536, 'g');
  platform::DiskIoPiece piece{const_cast<char*>(chunk.data()), 65536};
  const auto refuse = [](void*, const platform::DiskChange& C) -> int64_t {
    return C.Kind == platform::DiskChangeKind::Write ? -1 : 0;
  };
  platform::SetDiskChangeHook(refuse, nullptr);
  int32_t last = 0;
  int calls = 0;
  while (calls < 64 && (last = f.GatherPieces(&piece, 1)) == 65536) ++calls;
  platform::SetDiskChangeHook(nullptr, nullptr);
  // The call that fills the first stretch hands it over.
  EXPECT_EQ(calls, TSFSDiskFile::kGatherSize / 65536 - 1);
  EXPECT_EQ(last, -1);
  EXPECT_FALSE(f.Flush());
  EXPECT_TRUE(f.Flush());
}

TEST(DiskFileTest, GetSizeKeepsPositionsAbove4GiB) {
  TempDir dir;
  TSFSDiskFile f(dir.File("big"), 0, 0);
  ASSERT_TRUE(f.Open(true));
  const int64_t size = (5LL << 30) + 7;
  f.SetSize(size);
  const int64_t pos = (4LL << 30) + 12345;
  EXPECT_EQ(f.Seek(pos, soBeginning), pos);
  EXPECT_EQ(f.GetSize(), size);
  EXPECT_EQ(f.GetPosition(), pos);
  f.WriteBuffer("x", 1);
  EXPECT_EQ(f.GetPosition(), pos + 1);
  f.SetSize(10);
  EXPECT_EQ(f.GetSize(), 10);
}

TEST(DiskFileTest, FlagChangesReopenAtTheSamePosition) {
  TempDir dir;
  const std::string path = dir.File("part");
  WriteFileBytes(path, "abcdefgh");
  TSFSDiskFile f(path, 0, 0);
  ASSERT_TRUE(f.Open(false));
  f.SetPosition(5);
  f.SetReadOnly(1);
  EXPECT_EQ(f.ReadOnly(), 1);
  EXPECT_EQ(f.GetPosition(), 5);
  EXPECT_EQ(f.Write("z", 1), -1);
  EXPECT_THROW(f.SetSize(2), EOSError);
  f.SetPosition(5);
  f.SetExclusive(1);
  EXPECT_EQ(f.GetPosition(), 5);
  char c = 0;
  f.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'f');
  f.SetReadOnly(0);
  f.WriteBuffer("Z", 1);
  f.Close();
  EXPECT_EQ(ReadFileBytes(path), "abcdefZh");
}

TEST(DiskFileTest, ShortTransfersRaise) {
  TempDir dir;
  const std::string path = dir.File("part");
  WriteFileBytes(path, "abc");
  TSFSDiskFile f(path, 1, 0);
  ASSERT_TRUE(f.Open(false));
  char buf[8];
  f.ReadBuffer(buf, 0);
  EXPECT_EQ(ThrowMessage([&] { f.ReadBuffer(buf, 4); }),
            "TSFSAbstractFile.ReadBuffer - Stream read error");
  EXPECT_EQ(ThrowMessage([&] { f.WriteBuffer(buf, 2); }),
            "TSFSAbstractFile.WriteBuffer - Stream write error");
}

TEST(MemoryFileTest, OpensOnlyByCreating) {
  TSFSMemoryFile f("label", 0, 0);
  EXPECT_EQ(ThrowMessage([&] { f.Open(false); }),
            "TSFSMemoryFile.Open - File cannot be open, only creation is available.");
  ASSERT_TRUE(f.Open(true));
  f.WriteBuffer("hello", 5);
  EXPECT_EQ(f.Seek(0, soBeginning), 0);
  EXPECT_EQ(ReadAll(f), "hello");
  char c;
  EXPECT_EQ(f.Read(&c, 1), 0);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
}

TEST(MemoryFileTest, SeeksUse32BitPositions) {
  struct Case {
    uint16_t origin;
    int64_t offset;
    int64_t expected;
  };
  const Case cases[] = {
      {0, 3, 3},
      {0, 0x100000005LL, 5},  // only the low 32 bits count
      {0, 0xFFFFFFFFLL, -1},  // and the answer is sign-extended
      {0, 0x7FFFFFFFLL, 0x7FFFFFFF},
      {2, 0, 10},
      {2, 5, 15},  // beyond the end is allowed
      {1, 2, 6},   // from position 4
  };
  for (const Case& c : cases) {
    TSFSMemoryFile f("m", 0, 0);
    ASSERT_TRUE(f.Open(true));
    f.WriteBuffer("0123456789", 10);
    f.SetPosition(4);
    EXPECT_EQ(f.Seek(c.offset, static_cast<TSeekOrigin>(c.origin)), c.expected)
        << c.origin << " " << c.offset;
  }
}

TEST(MemoryFileTest, WritesBeyondTheEndGrowAndSetSizeCutsThePosition) {
  TSFSMemoryFile f("m", 0, 0);
  ASSERT_TRUE(f.Open(true));
  f.SetPosition(6);
  f.WriteBuffer("xy", 2);
  EXPECT_EQ(f.GetSize(), 8);
  f.SetSize(3);
  EXPECT_EQ(f.GetSize(), 3);
  EXPECT_EQ(f.GetPosition(), 3);
  f.SetPosition(-1);
  EXPECT_EQ(f.Write("z", 1), 0);
  EXPECT_THROW(f.SetSize(1LL << 32), Exception);
}

TEST(CopyFromTest, MovesChunksOfAtMost61440Bytes) {
  const std::string data = testutil::RandomBytes(150000, 7);
  RecordingFile src("src", 0, 0);
  ASSERT_TRUE(src.Open(true));
  src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  src.SetPosition(1000);
  src.Reads.clear();
  TSFSMemoryFile dst("dst", 0, 0);
  ASSERT_TRUE(dst.Open(true));
  EXPECT_EQ(dst.CopyFrom(src, 100000), 100000);
  EXPECT_EQ(src.Reads, (std::vector<int32_t>{61440, 38560}));
  dst.SetPosition(0);
  EXPECT_EQ(ReadAll(dst), data.substr(1000, 100000));
}

TEST(CopyFromTest, CountZeroCopiesTheWholeSourceFromItsStart) {
  TempDir dir;
  const std::string data = testutil::RandomBytes(70000, 9);
  WriteFileBytes(dir.File("src"), data);
  TSFSDiskFile src(dir.File("src"), 1, 0);
  ASSERT_TRUE(src.Open(false));
  src.SetPosition(500);
  TSFSDiskFile dst(dir.File("dst"), 0, 0);
  ASSERT_TRUE(dst.Open(true));
  EXPECT_EQ(dst.CopyFrom(src, 0), 70000);
  dst.Close();
  EXPECT_EQ(ReadFileBytes(dir.File("dst")), data);
}

}  // namespace
}  // namespace sfs
