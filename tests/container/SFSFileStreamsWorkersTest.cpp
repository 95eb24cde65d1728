#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/WorkerPool.h"
#include "codecs/SFSCompress.h"
#include "common/TestUtil.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/PageFileManager.h"
#include "platform/FileSystem.h"
#include "volume/HugeFile.h"

namespace sfs {
namespace {

// Words in random order, which every method compresses, with a stretch of noise in the middle
// when Noise is set.
std::string Content(size_t n, uint32_t seed, bool Noise) {
  static const char* const kWords[] = {"page ",      "block ", "stream ", "folder ",
                                       "container ", "setup ", "zlib ",   "ppmd ",
                                       "the ",       "of ",    "and\n",   "bzip2 "};
  const std::string noise = testutil::RandomBytes(n, seed);
  std::string s;
  while (s.size() < n) {
    if (Noise && s.size() > n / 3 && s.size() < n / 2) {
      s += noise.substr(s.size(), n / 2 - s.size());
    } else {
      s += kWords[static_cast<uint8_t>(noise[s.size()]) % 12];
    }
  }
  s.resize(n);
  return s;
}

struct FileCase {
  std::string Name;
  uint8_t Method;
  std::string Bytes;
  int32_t Chunk;  // write size; 0: the stream's preferred one
};

// The same work under different worker counts: methods 0 to 9 written in whole groups of
// blocks and in odd pieces, overwritten in the middle (which recompresses and relays blocks),
// read back in pieces and copied whole, in a protected container of several part files.
// (Files with a password of their own get a random key each time, so they cannot be compared
// byte for byte; their pages go through the same run paths with another key.)
class WorkerCountTest : public ::testing::Test {
 protected:
  static constexpr size_t kNoise = 20000;

  static std::vector<FileCase> MakeCases() {
    std::vector<FileCase> cases;
    for (uint8_t m = 0; m <= 9; ++m) {
      // PPMd is slow on noise: two blocks of text for it, more and mixed data for the others.
      const bool ppmd = ModelMemoryForMethod(m) > 0;
      const size_t bs = static_cast<size_t>(BlockSizeForMethod(m));
      const size_t size = ppmd ? bs + 65536 : 2 * bs + bs / 3 + 11;
      cases.push_back({"\\m" + std::to_string(m) + ".bin", m, Content(size, 100 + m, !ppmd),
                       m == 0 || m == 2 || m == 7 ? 700001 : 0});
    }
    cases.push_back({"\\small.txt", 1, Content(5000, 7, false), 0});
    return cases;
  }

  // Writes every case into a copy of the template container and answers its path.
  std::string Run(const std::string& Folder, int32_t Workers) {
    const int32_t old = WorkerCount();
    SetWorkerCount(Workers);
    platform::CreateFolder(FDir.File(Folder));
    const std::string path = FDir.File(Folder) + "/box.sfs";
    for (size_t i = 0; i < FTemplate.size(); ++i)
      testutil::WriteFileBytes(
          FPartNames[i].empty() ? path : FDir.File(Folder) + "/" + FPartNames[i], FTemplate[i]);
    {
      TSingleFileSystem box(path, 2, "secret");
      for (const FileCase& c : FCases) {
        SCOPED_TRACE(c.Name);
        {
          TSFSFileStream out(&box, c.Name, kCreateMode, "", "", "", c.Method);
          const int32_t chunk = c.Chunk ? c.Chunk : out.BlockStream().PreferredWriteSize();
          for (size_t at = 0; at < c.Bytes.size(); at += static_cast<size_t>(chunk))
            out.WriteBuffer(c.Bytes.data() + at,
                            std::min<int64_t>(chunk, static_cast<int64_t>(c.Bytes.size() - at)));
          if (ModelMemoryForMethod(c.Method) == 0 && c.Bytes.size() > 100000) {
            // An overwrite across a block boundary with noise: the block grows.
            const std::string noise = testutil::RandomBytes(kNoise, c.Method);
            const int64_t at = BlockSizeForMethod(c.Method) - kNoise / 2;
            out.Seek(at, soBeginning);
            out.WriteBuffer(noise.data(), static_cast<int64_t>(noise.size()));
          }
        }
        EXPECT_TRUE(box.FileSetDate(c.Name, 0x01D9000000000000ull));
      }
      for (const FileCase& c : FCases) {
        SCOPED_TRACE(c.Name);
        std::string expected = c.Bytes;
        if (ModelMemoryForMethod(c.Method) == 0 && c.Bytes.size() > 100000)
          expected.replace(static_cast<size_t>(BlockSizeForMethod(c.Method) - kNoise / 2), kNoise,
                           testutil::RandomBytes(kNoise, c.Method));
        TSFSFileStream in(&box, c.Name, 0);
        std::string back(expected.size(), '\0');
        for (size_t at = 0; at < back.size();) {
          const int32_t n = static_cast<int32_t>(std::min<size_t>(333333, back.size() - at));
          if (in.Read(back.data() + at, n) != n) break;
          at += static_cast<size_t>(n);
        }
        EXPECT_TRUE(back == expected);
        if (ModelMemoryForMethod(c.Method) > 0) continue;
        TMemoryStream whole;
        in.BlockStream().CopyToStream(whole);
        EXPECT_TRUE(std::string(static_cast<const char*>(whole.Memory()),
                                static_cast<size_t>(whole.GetSize())) == expected);
      }
      EXPECT_GT(box.PageFile().Volume().PartCount(), 3);
    }
    SetWorkerCount(old);
    return path;
  }

  void SetUp() override {
    FCases = MakeCases();
    // One template, so that both runs share the container's random page key.
    const std::string path = FDir.File("template.sfs");
    {
      TSingleFileSystem box(path, kCreateMode, "secret", "", "", 0, 1024 * 1024);
      for (int32_t i = 0; i < box.PageFile().Volume().PartCount(); ++i) {
        const std::string name = box.PageFile().Volume().Part(i)->FileName();
        FPartNames.push_back(i == 0 ? "" : name.substr(name.find_last_of("/\\") + 1));
        FPartFiles.push_back(name);
      }
    }
    for (const std::string& f : FPartFiles) FTemplate.push_back(testutil::ReadFileBytes(f));
  }

  testutil::TempDir FDir;
  std::vector<std::string> FPartNames, FPartFiles, FTemplate;
  std::vector<FileCase> FCases;
};

// Page by page the containers are the same as stored (enciphered), except for directory pages,
// which hold the time of writing.
TEST_F(WorkerCountTest, SharedWorkLeavesTheBytesOfOneThread) {
  const std::string one = Run("one", 1);
  const std::string many = Run("many", 6);
  TPageFileManager a(one, 0, "secret", "", "", 0, 4096, 8, -1);
  TPageFileManager b(many, 0, "secret", "", "", 0, 4096, 8, -1);
  ASSERT_TRUE(std::equal(a.Header().Bytes(), a.Header().Bytes() + kContainerHeaderSize,
                         b.Header().Bytes()));
  TPageRecord pa, pb;
  a.InitPage(pa);
  b.InitPage(pb);
  int32_t directoryPages = 0;
  for (int32_t n = 1; n < a.Header().PageCount(); ++n) {
    ASSERT_TRUE(a.ReadPage(pa, n, -1, "", true));
    ASSERT_TRUE(b.ReadPage(pb, n, -1, "", true));
    ASSERT_EQ(pa.PageKind, pb.PageKind) << n;
    if (pa.PageKind == kPageKindDirectory) {
      ++directoryPages;
      continue;
    }
    ASSERT_EQ(pa.NextPageNo, pb.NextPageNo) << n;
    ASSERT_EQ(pa.Checksum, pb.Checksum) << n;
    ASSERT_TRUE(std::equal(pa.pData, pa.pData + a.PageDataSize(), pb.pData)) << n;
  }
  EXPECT_GT(directoryPages, 0);
}

}  // namespace
}  // namespace sfs
