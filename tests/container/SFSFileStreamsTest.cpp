// The container file streams over real containers in a temporary folder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/StringList.h"
#include "common/TestUtil.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"

namespace sfs {
namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

void PutFile(TSingleFileSystem& fs, const std::string& path, const std::string& content,
             uint8_t method = 0) {
  TSFSFileStream s(&fs, path, kCreateMode, "", "", "", method);
  if (!content.empty()) s.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
}

std::string GetFile(TSingleFileSystem& fs, const std::string& path) {
  TSFSFileStream s(&fs, path, 0);
  std::string r(static_cast<size_t>(s.GetSize()), '\0');
  if (!r.empty()) s.ReadBuffer(r.data(), static_cast<int64_t>(r.size()));
  return r;
}

// The raw bytes the container holds for a file, below the block stream.
std::string RawBytes(TSingleFileSystem& fs, const std::string& path) {
  TSFSUserFileStream s(&fs, path, 0, "", "", "");
  std::string r(static_cast<size_t>(s.GetSize()), '\0');
  s.Seek(0, soBeginning);
  if (!r.empty()) s.ReadBuffer(r.data(), static_cast<int64_t>(r.size()));
  return r;
}

class SFSFileStreams : public ::testing::Test {
 protected:
  std::unique_ptr<TSingleFileSystem> NewContainer(uint8_t method) {
    return std::make_unique<TSingleFileSystem>(
        dir.File(std::string("c").append(std::to_string(n++)).append(".sfs")), kCreateMode, "", "",
        "", method);
  }
  testutil::TempDir dir;
  int n = 0;
};

TEST_F(SFSFileStreams, ExistingFileLoadsIntoATextList) {
  auto fs = NewContainer(1);
  PutFile(*fs, "\\JOB.INI", "[Job]\r\nName=Demo\r\nVersion=2\r\n");
  TSFSFileStream s(fs.get(), "\\JOB.INI", 0);
  TStringList list;
  list.LoadFromStream(s);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "Name=Demo");
}

TEST_F(SFSFileStreams, ReadOnlyModesRefuseWritesAndResizes) {
  auto fs = NewContainer(1);
  PutFile(*fs, "\\a.txt", "hello");
  struct Case {
    uint16_t mode;
    bool writable;
  };
  for (const Case& c : std::vector<Case>{{0, false}, {0x10, false}, {2, true}, {1, true}}) {
    SCOPED_TRACE(c.mode);
    TSFSFileStream s(fs.get(), "\\a.txt", c.mode);
    EXPECT_EQ(s.ReadOnly, !c.writable);
    s.Seek(0, soEnd);
    const std::string w = ErrorOf([&] { s.Write("!", 1); });
    const std::string z = ErrorOf([&] { s.SetSize(3); });
    const std::string z32 = ErrorOf([&] { s.SetSize32(3); });
    if (c.writable) {
      EXPECT_EQ(w, "");
      EXPECT_EQ(z, "");
      EXPECT_EQ(z32, "");
    } else {
      EXPECT_EQ(w, "TSFSFileStream.Write - file is in read only mode.");
      EXPECT_EQ(z, "TSFSFileStream.SetSize - file is in read only mode.");
      EXPECT_EQ(z32, "TSFSFileStream.SetSize - file is in read only mode.");
    }
    if (c.writable) {
      s.Seek(0, soBeginning);
      s.WriteBuffer("hello", 5);
    }
  }
  EXPECT_EQ(GetFile(*fs, "\\a.txt"), "hello");
  EXPECT_EQ(fs->OpenHandleCount(), 0);
}

TEST_F(SFSFileStreams, CreateModeMakesANewFileOpenForWriting) {
  auto fs = NewContainer(2);
  EXPECT_FALSE(fs->FileExists("\\new.bin"));
  const std::string content = testutil::RandomBytes(3 * 1048576 + 5, 9);
  {
    TSFSFileStream s(fs.get(), "\\new.bin", kCreateMode);
    EXPECT_FALSE(s.ReadOnly);
    s.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
  }
  EXPECT_TRUE(fs->FileExists("\\new.bin"));
  EXPECT_EQ(GetFile(*fs, "\\new.bin"), content);
}

TEST_F(SFSFileStreams, OpeningFailuresNameTheirCause) {
  auto fs = NewContainer(1);
  EXPECT_EQ(ErrorOf([&] { TSFSFileStream s(fs.get(), "\\no\\such \"file\".txt", 0); }),
            "TSFSUserFileStream.Create - unable to open file \"\\no\\such \"\"file\"\".txt\"");
  EXPECT_EQ(ErrorOf([&] { TSFSUserFileStream s(nullptr, "\\x", 0, "", "", ""); }),
            "TSFSUserFileStream.Create - Single file system = nil!");
  EXPECT_EQ(ErrorOf([&] { TSFSFileStream s(nullptr, "\\x", 0); }),
            "TSFSAdvancedFileStream.Create - SingleFileSystem = nil.");
  EXPECT_EQ(fs->OpenHandleCount(), 0);
}

TEST_F(SFSFileStreams, MethodZeroTakesTheContainersDefault) {
  struct Case {
    uint8_t containerMethod;
    uint8_t fileMethod;
    bool header;
  };
  for (const Case& c : std::vector<Case>{{0, 0, false}, {1, 0, true}, {0, 7, true}}) {
    SCOPED_TRACE(std::to_string(c.containerMethod) + "/" + std::to_string(c.fileMethod));
    auto fs = NewContainer(c.containerMethod);
    PutFile(*fs, "\\f.txt", "some text", c.fileMethod);
    const std::string raw = RawBytes(*fs, "\\f.txt");
    if (c.header) {
      EXPECT_EQ(raw.substr(0, 4), "AACS");
      EXPECT_EQ(raw[20], c.fileMethod ? c.fileMethod : c.containerMethod);
    } else {
      EXPECT_EQ(raw, "some text");
    }
    EXPECT_EQ(GetFile(*fs, "\\f.txt"), "some text");
  }
}

TEST_F(SFSFileStreams, ProgressIsHandedOnAndSaveToFileCopiesEverything) {
  auto fs = NewContainer(1);
  const std::string content = testutil::RandomBytes(1048576 + 3, 4);  // three 512 KiB blocks
  PutFile(*fs, "\\big.bin", content);
  TSFSFileStream s(fs.get(), "\\big.bin", 0);
  std::vector<double> reports;
  s.SetOnProgress([&](TStream*, double p) { reports.push_back(p); });
  std::string buf(10, '\0');
  s.Read(buf.data(), 10);
  EXPECT_EQ(reports, (std::vector<double>{0, 0, 100}));
  reports.clear();
  const std::string out = dir.File("big.out");
  s.SaveToFile(out);
  EXPECT_EQ(testutil::ReadFileBytes(out), content);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports[3], 100);
  EXPECT_EQ(reports[4], 100);
}

}  // namespace
}  // namespace sfs
