// Reading many files through a TSFSReadQueue, which opens the next ones ahead and decompresses
// their blocks in the background, gives what opening each file when it is reached gives: the
// same bytes, the same failures at the same places, the same password questions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/WorkerPool.h"
#include "codecs/SFSCompress.h"
#include "common/TestUtil.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"

namespace sfs {
namespace {

std::string Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"page ", "block ", "stream ", "queue ", "ahead\n"};
  uint32_t x = seed * 2654435761u + 7;
  std::string s;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 5];
  }
  s.resize(n);
  return s;
}

// What reading a file gives: its bytes up to the first failure, and that failure's message.
struct TOutcome {
  std::string Bytes;
  std::string Failure;
  bool operator==(const TOutcome&) const = default;
};

TOutcome ReadAll(TSFSFileStream& s) {
  TOutcome o;
  std::string buf(300000, '\0');
  try {
    for (;;) {
      const int32_t n = s.Read(buf.data(), static_cast<int32_t>(buf.size()));
      if (n <= 0) break;
      o.Bytes.append(buf.data(), static_cast<size_t>(n));
    }
  } catch (const std::exception& e) {
    o.Failure = e.what();
  }
  return o;
}

class ReadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = FDir.File("box.sfs");
    {
      TSingleFileSystem box(FPath, kCreateMode, "", "", "", 1);
      Fill(box);
    }
    // Damage: a byte inside the second block of one file, a byte inside a small one.
    Damage("\\f5", BlockSizeForMethod(5) / 4);
    Damage("\\f22", 160);
    FPaths.push_back("\\missing");
  }

  void Fill(TSingleFileSystem& box) {
    for (int i = 0; i < 60; ++i) {
      const uint8_t m = static_cast<uint8_t>(i % 10);
      // Mostly small files, some of several blocks, some empty.
      const size_t size = i % 7 == 3    ? 0
                          : i % 11 == 5 ? static_cast<size_t>(BlockSizeForMethod(m)) * 2 + 999
                                        : static_cast<size_t>(100 + i * 397);
      const std::string name = "\\f" + std::to_string(i);
      const std::string data = ModelMemoryForMethod(m) > 0 && size > 200000
                                   ? Words(size, i)
                                   : (i % 2 ? Words(size, i) : testutil::RandomBytes(size, i));
      TSFSFileStream out(&box, name, kCreateMode, i == 17 ? "own" : "", "", "", m);
      if (!data.empty()) out.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
      FPaths.push_back(name);
    }
  }

  void Damage(const std::string& Name, int64_t BlockOffset) {
    TSingleFileSystem box(FPath, 2);
    TSFSFileStream probe(&box, Name, 0);
    const auto& headers = probe.BlockStream().Headers();
    const int32_t k = headers.ItemCount() > 1 ? 1 : 0;
    const int64_t at = headers.Offset(k) + 16 +
                       std::min<int64_t>(BlockOffset, headers.Header(k).CompressedSize / 2);
    const int32_t h = box.FileOpen(Name, 2);
    ASSERT_GE(h, 0);
    box.FileSeek(h, at, soBeginning);
    uint8_t b = 0;
    ASSERT_EQ(box.FileRead(h, &b, 1), 1);
    b ^= 0x5A;
    box.FileSeek(h, at, soBeginning);
    ASSERT_EQ(box.FileWrite(h, &b, 1), 1);
    box.FileClose(h);
  }

  // Reads the chosen paths one by one, through a queue or each opened when reached.
  std::vector<TOutcome> Read(const std::vector<size_t>& Chosen, bool Queued, int* Asked) {
    TSingleFileSystem box(FPath, 0);
    box.OnPassword = [Asked](TSingleFileSystem*, const std::string&, std::string& Password,
                             bool& Cancel) {
      ++*Asked;
      Password = "own";
      Cancel = false;
    };
    std::vector<TOutcome> out;
    std::unique_ptr<TSFSReadQueue> queue;
    if (Queued) queue = std::make_unique<TSFSReadQueue>(box, FPaths);
    for (size_t i : Chosen) {
      const int before = *Asked;
      try {
        if (Queued) {
          out.push_back(ReadAll(queue->Open(FPaths[i])));
        } else {
          TSFSFileStream s(&box, FPaths[i], 0);
          out.push_back(ReadAll(s));
        }
      } catch (const std::exception& e) {
        out.push_back({"", std::string("open: ") + e.what()});
      }
      // A file's password is asked for when that file is reached, never before.
      if (i == 17)
        EXPECT_EQ(*Asked, before + 1);
      else
        EXPECT_EQ(*Asked, before) << FPaths[i];
    }
    return out;
  }

  testutil::TempDir FDir;
  std::string FPath;
  std::vector<std::string> FPaths;
};

TEST_F(ReadQueueTest, GivesWhatOpeningEachFileGives) {
  std::vector<size_t> all, some;
  for (size_t i = 0; i < FPaths.size(); ++i) {
    all.push_back(i);
    if (i % 4 != 1) some.push_back(i);  // a reader that passes files over
  }
  for (int32_t workers : {1, 4}) {
    const int32_t old = WorkerCount();
    SetWorkerCount(workers);
    for (const auto* chosen : {&all, &some}) {
      int askedPlain = 0, askedQueued = 0;
      const auto plain = Read(*chosen, false, &askedPlain);
      const auto queued = Read(*chosen, true, &askedQueued);
      ASSERT_EQ(plain.size(), queued.size());
      for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_TRUE(plain[i] == queued[i]) << FPaths[(*chosen)[i]] << ": " << queued[i].Failure;
      EXPECT_EQ(askedPlain, askedQueued);
    }
    SetWorkerCount(old);
  }
  // The damage is seen, after the bytes before the damaged block.
  int asked = 0;
  const auto o = Read({5, 22, 60}, true, &asked);
  EXPECT_EQ(o[0].Failure, "TSFSAdvancedFileStream.LoadBlock - decompression error.");
  EXPECT_LE(o[0].Bytes.size(), static_cast<size_t>(BlockSizeForMethod(5)));
  EXPECT_GT(o[0].Bytes.size(), static_cast<size_t>(BlockSizeForMethod(5) / 2));
  EXPECT_FALSE(o[1].Failure.empty());
  EXPECT_EQ(o[2].Failure.rfind("open: ", 0), 0u);
}

TEST_F(ReadQueueTest, PathsOutsideTheListAndTheSamePathAgain) {
  int asked = 0;
  TSingleFileSystem box(FPath, 0);
  TSFSReadQueue queue(box, {FPaths[1], FPaths[2], FPaths[3]});
  TSFSFileStream plain(&box, FPaths[40], 0);
  const TOutcome expected40 = ReadAll(plain);
  EXPECT_TRUE(ReadAll(queue.Open(FPaths[40])) == expected40);
  for (int round = 0; round < 2; ++round) {
    TSFSFileStream direct(&box, FPaths[2], 0);
    EXPECT_TRUE(ReadAll(queue.Open(FPaths[2])) == ReadAll(direct));
  }
  EXPECT_THROW(queue.Open("\\missing"), Exception);
  EXPECT_EQ(asked, 0);
}

// Blocks are started in the order the reader reaches them: a file opened ahead with room for
// only some of its blocks gets the rest before any file after it gets one.
TEST(ReadQueue, AFileOpenedAheadGetsItsOtherBlocksBeforeTheFilesAfterIt) {
  const int32_t old = WorkerCount();
  SetWorkerCount(4);
  const int32_t inFlight = TSFSAdvancedFileStream::BlocksInFlight(1);
  ASSERT_EQ(inFlight, 8);
  const size_t bs = static_cast<size_t>(BlockSizeForMethod(1));
  // The first file leaves room for two blocks of the second.
  const std::vector<size_t> sizes = {6 * bs, 4 * bs + 10, 300, 300};
  testutil::TempDir dir;
  const std::string path = dir.File("box.sfs");
  std::vector<std::string> paths;
  {
    TSingleFileSystem box(path, kCreateMode, "", "", "", 1);
    for (size_t i = 0; i < sizes.size(); ++i) {
      paths.push_back("\\f" + std::to_string(i));
      const std::string data = Words(sizes[i], static_cast<uint32_t>(i));
      TSFSFileStream out(&box, paths.back(), kCreateMode, "", "", "", 1);
      out.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
  }
  TSingleFileSystem box(path, 0);
  TSFSReadQueue queue(box, paths);
  TSFSFileStream& first = queue.Open(paths[0]);
  std::string buf(300000, '\0');
  size_t got = 0;
  for (int32_t n; (n = first.Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0;) {
    got += static_cast<size_t>(n);
    queue.ReadAhead();
  }
  EXPECT_EQ(got, sizes[0]);
  TSFSFileStream& second = queue.Open(paths[1]);
  EXPECT_EQ(second.BlockStream().BlocksAhead(), 5);
  EXPECT_EQ(ReadAll(second).Bytes, Words(sizes[1], 1));
  SetWorkerCount(old);
}

}  // namespace
}  // namespace sfs
