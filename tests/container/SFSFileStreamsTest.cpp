// The container file streams over real containers in a temporary folder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/StringList.h"
#include "common/FastPasswordClock.h"
#include "common/TestUtil.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRManager.h"
#include "engine/SortedArrays.h"
#include "engine/UserFilePageMapManager.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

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
    const std::string w = ThrowMessage([&] { s.Write("!", 1); });
    const std::string z = ThrowMessage([&] { s.SetSize(3); });
    const std::string z32 = ThrowMessage([&] { s.SetSize32(3); });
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
  EXPECT_EQ(ThrowMessage([&] { TSFSFileStream s(fs.get(), "\\no\\such \"file\".txt", 0); }),
            "TSFSUserFileStream.Create - unable to open file \"\\no\\such \"\"file\"\".txt\"");
  EXPECT_EQ(ThrowMessage([&] { TSFSUserFileStream s(nullptr, "\\x", 0, "", "", ""); }),
            "TSFSUserFileStream.Create - Single file system = nil!");
  EXPECT_EQ(ThrowMessage([&] { TSFSFileStream s(nullptr, "\\x", 0); }),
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

// ---- failure kinds ---------------------------------------------------------------------------
// Every way of opening, reading and writing that fails tells why through Exception::Kind(),
// whatever its message says.

constexpr int64_t kPartRecord = 280;
constexpr int64_t kPage = 4096;

// The kind of what f throws; the test fails when f throws nothing or no Exception.
TFailureKind KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Kind();
  }
  ADD_FAILURE() << "nothing was thrown";
  return TFailureKind::General;
}

// The number of the last page of the given kind, -1 when there is none.
int32_t LastPageOfKind(const std::string& bytes, uint8_t kind) {
  const int64_t pages = (static_cast<int64_t>(bytes.size()) - kPartRecord) / kPage;
  for (int64_t p = pages - 1; p >= 1; --p)
    if (static_cast<uint8_t>(bytes[static_cast<size_t>(kPartRecord + p * kPage + 8)]) == kind)
      return static_cast<int32_t>(p);
  return -1;
}

TEST(FailureKindTest, OpeningAContainer) {
  testutil::TempDir dir;
  const std::string good = dir.File("good.sfs");
  {
    TSingleFileSystem fs(good, kCreateMode, "secret");
    PutFile(fs, "\\a.txt", "alpha", 1);
  }
  const std::string bytes = testutil::ReadFileBytes(good);
  testutil::WriteFileBytes(dir.File("junk.bin"), testutil::RandomBytes(70000, 5));
  // A header byte covered by its checksum.
  testutil::WriteFileBytes(dir.File("header.sfs"),
                           testutil::PatchByte(bytes, kPartRecord + 200, 0, 0x40));
  struct Case {
    const char* name;
    std::string file;
    std::string password;
    TFailureKind kind;
  };
  const Case cases[] = {
      {"missing file", dir.File("none.sfs"), "secret", TFailureKind::NotFound},
      {"no container in it", dir.File("junk.bin"), "", TFailureKind::NotContainer},
      {"header fails its checksum", dir.File("header.sfs"), "secret", TFailureKind::Damaged},
      {"wrong password", good, "guess", TFailureKind::WrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindOf([&] { TSingleFileSystem fs(c.file, 0, c.password); }), c.kind);
  }
}

// The content size read from a file's record answers what an opened stream reports, raises
// where opening raises, and leaves to an open what only an open can tell; it writes nothing,
// not even the repair an open for writing makes of a cut-short block chain.
TEST_F(SFSFileStreams, PlainFileContentSizeAnswersLikeAnOpenedStream) {
  for (const int variant : {0, 1, 2}) {
    // Read-only, read-write (no look at stored bytes), protected.
    const bool protectedContainer = variant == 2;
    const uint16_t mode = variant == 0 ? 0 : 2;
    SCOPED_TRACE(variant);
    const std::string file = dir.File(std::string("sizes").append(std::to_string(variant)));
    int32_t damagedPage = -1;
    const std::string password = protectedContainer ? "secret" : "";
    {
      TSingleFileSystem fs(file, kCreateMode, password);
      PutFile(fs, "\\empty0", "", 0);
      PutFile(fs, "\\short0", "abc", 0);
      PutFile(fs, "\\plain0", testutil::RandomBytes(9000, 1), 0);
      // Stored as they are, yet beginning like a stream header.
      PutFile(fs, "\\looks0", "AACS" + std::string(200, '\0'), 0);
      PutFile(fs, "\\bad0", "AACS" + std::string(200, '\xFF'), 0);
      // Its first data page fails its checksum (below): read as nothing, so as stored.
      PutFile(fs, "\\damaged0", testutil::RandomBytes(9000, 4), 0);
      PutFile(fs, "\\empty1", "", 1);
      PutFile(fs, "\\multi1", testutil::RandomBytes(1200000, 2), 1);
      PutFile(fs, "\\cut1", testutil::RandomBytes(1100000, 3), 1);
      {
        TSFSFileStream own(&fs, "\\own", kCreateMode, "filepw");
        own.WriteBuffer("own", 3);
      }
      fs.CreateDir("\\folder");
      // The last block's header cut off below the block stream.
      TSFSUserFileStream raw(&fs, "\\cut1", 2, "", "", "");
      raw.SetSize(raw.GetSize() - 100000);
      TIntegerArray pages(0, 1, 100);
      fs.PageMaps().GetPagesForRead(
          fs.Directory().Items().Item(fs.Directory().FindItem("\\damaged0")), pages, 1, 0);
      damagedPage = pages[0];
    }
    testutil::WriteFileBytes(
        file, testutil::PatchByte(testutil::ReadFileBytes(file),
                                  testutil::PageOffset(damagedPage) + 32 + 100, 0, 0x08));
    TSingleFileSystem fs(file, mode, password);
    const std::string cutBefore = RawBytes(fs, "\\cut1");
    for (const char* path : {"\\empty0", "\\short0", "\\plain0", "\\looks0", "\\bad0", "\\damaged0",
                             "\\empty1", "\\multi1", "\\cut1", "\\own", "\\folder"}) {
      SCOPED_TRACE(path);
      const int32_t item = fs.Directory().FindItem(path);
      ASSERT_GE(item, 0);
      std::string opened, peeked;
      try {
        opened = std::to_string(TSFSFileStream(&fs, path, 0).GetSize());
      } catch (const std::exception& e) {
        opened = std::string("raises ") + e.what();
      }
      try {
        int64_t size = -1;
        peeked = PlainFileContentSize(fs, item, size) ? std::to_string(size) : "ask an open";
      } catch (const std::exception& e) {
        peeked = std::string("raises ") + e.what();
      }
      const std::string p = path;
      if (p == "\\own" || p == "\\folder")
        EXPECT_EQ(peeked, "ask an open");
      else
        EXPECT_EQ(peeked, opened);
    }
    int64_t size = 0;
    ASSERT_TRUE(PlainFileContentSize(fs, fs.Directory().FindItem("\\multi1"), size));
    EXPECT_EQ(size, 1200000);
    ASSERT_TRUE(PlainFileContentSize(fs, fs.Directory().FindItem("\\damaged0"), size));
    EXPECT_EQ(size, 9000);
    EXPECT_EQ(RawBytes(fs, "\\cut1"), cutBefore);
  }
}

// The sizes a listing looks up ahead answer exactly what PlainFileContentSize answers on its
// own, for files of every kind and for maps damaged in every way its checks catch: the files
// whose first page the workers look at and those left to the plain path alike.
TEST_F(SFSFileStreams, LookedUpAheadSizesAnswerLikeThePlainLookup) {
  const std::string file = dir.File("ahead.sfs");
  struct TCase {
    const char* Path;
    std::string Content;
    uint8_t Method;
    // What is done to the stored map page (its page bytes in the container file) or the record.
    enum {
      kNone,
      kMapChecksum,
      kMapKind,
      kMapEntryOut,
      kMapEntryToPlain,
      kMapEntryToStream,
      kMapEnciphered,
      kHugeSize,
      kSharedMap
    } Damage;
  };
  const std::vector<TCase> cases = {
      {"\\empty0", "", 0, TCase::kNone},
      {"\\short0", "abc", 0, TCase::kNone},
      {"\\plain0", testutil::RandomBytes(9000, 1), 0, TCase::kNone},
      {"\\looks0", "AACS" + std::string(200, '\0'), 0, TCase::kNone},
      {"\\bad0", "AACS" + std::string(200, '\xFF'), 0, TCase::kNone},
      {"\\big0", testutil::RandomBytes(4200000, 2), 0, TCase::kNone},
      {"\\multi1", testutil::RandomBytes(1200000, 3), 1, TCase::kNone},
      {"\\text1", std::string(5000, 'x'), 1, TCase::kNone},
      {"\\sum0", testutil::RandomBytes(9000, 4), 0, TCase::kMapChecksum},
      {"\\kind0", testutil::RandomBytes(9000, 5), 0, TCase::kMapKind},
      {"\\out0", testutil::RandomBytes(9000, 6), 0, TCase::kMapEntryOut},
      {"\\toplain0", testutil::RandomBytes(9000, 7), 0, TCase::kMapEntryToPlain},
      {"\\tostream0", testutil::RandomBytes(9000, 8), 0, TCase::kMapEntryToStream},
      {"\\enciphered0", testutil::RandomBytes(9000, 9), 0, TCase::kMapEnciphered},
      {"\\huge0", testutil::RandomBytes(9000, 10), 0, TCase::kHugeSize},
      {"\\shared0", testutil::RandomBytes(300, 11), 0, TCase::kSharedMap},
      {"\\after0", testutil::RandomBytes(9000, 12), 0, TCase::kNone},
  };
  std::vector<std::pair<size_t, uint32_t>> patches;  // (offset in the file, word to XOR in)
  {
    TSingleFileSystem fs(file, kCreateMode);
    for (const TCase& c : cases) PutFile(fs, c.Path, c.Content, c.Method);
    {
      TSFSFileStream own(&fs, "\\own", kCreateMode, "filepw");
      const std::string text(250, 'o');
      own.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    fs.CreateDir("\\folder");
    TDIRManager& d = fs.Directory();
    auto mapPage = [&](const char* path) {
      return d.Items().Item(d.FindItem(path)).FirstMapPageNo();
    };
    auto firstDataPage = [&](const char* path) {
      TIntegerArray pages(0, 1, 100);
      fs.PageMaps().GetPagesForRead(d.Items().Item(d.FindItem(path)), pages, 1, 0);
      return pages[0];
    };
    // Entry K of a map page changed from Was to Entry, with an entry past the file's pages
    // changed too so that the page's XOR checksum still holds.
    auto setEntry = [&](const char* path, int k, uint32_t was, uint32_t entry) {
      const size_t at = testutil::PageDataOffset(mapPage(path));
      patches.push_back({at + 4 * k, was ^ entry});
      patches.push_back({at + 4 * 900, was ^ entry});
    };
    auto setFirstEntry = [&](const char* path, uint32_t entry) {
      setEntry(path, 0, static_cast<uint32_t>(firstDataPage(path)), entry);
    };
    for (const TCase& c : cases) {
      const size_t page = testutil::PageOffset(mapPage(c.Path));
      switch (c.Damage) {
        case TCase::kMapChecksum:
          patches.push_back({page + 32 + 2000, 0x01});
          break;
        case TCase::kMapKind:
          patches.push_back({page + 8, 0x03});
          break;
        case TCase::kMapEntryOut:
          setFirstEntry(c.Path, 0x7FFFFFF0u);
          break;
        case TCase::kMapEntryToPlain:
          setFirstEntry(c.Path, firstDataPage("\\plain0"));
          break;
        case TCase::kMapEntryToStream:
          setFirstEntry(c.Path, firstDataPage("\\looks0"));
          break;
        case TCase::kMapEnciphered:
          patches.push_back({page + 9, 0x01});
          break;
        case TCase::kHugeSize: {
          TDIRItem rec = d.ReadItem(d.FindItem(c.Path));
          rec.SetFileSize(int64_t{1} << 40);
          d.WriteItem(d.FindItem(c.Path), rec);
          break;
        }
        case TCase::kSharedMap: {
          // Its record now heads its map with the map page of the file after it, whose last
          // entry names no page: asked first, it has that page read as a one-entry map, which is
          // then cached for the other file as well, so that the bad entry goes unnoticed there.
          TDIRItem rec = d.ReadItem(d.FindItem(c.Path));
          rec.SetFirstMapPageNo(mapPage("\\after0"));
          d.WriteItem(d.FindItem(c.Path), rec);
          TIntegerArray pages(0, 1, 100);
          fs.PageMaps().GetPagesForRead(d.Items().Item(d.FindItem("\\after0")), pages, 9000, 0);
          setEntry("\\after0", 2, static_cast<uint32_t>(pages[2]), 0x7FFFFFF0u);
          break;
        }
        case TCase::kNone:
          break;
      }
    }
    ASSERT_TRUE(fs.Flush());
  }
  std::string bytes = testutil::ReadFileBytes(file);
  for (const auto& [at, word] : patches)
    for (int b = 0; b < 4; ++b)
      bytes = testutil::PatchByte(bytes, at + b, 0, static_cast<uint8_t>(word >> (8 * b)));
  testutil::WriteFileBytes(file, bytes);

  auto answer = [](const std::function<bool(int64_t&)>& Size) {
    try {
      int64_t size = -1;
      return Size(size) ? std::to_string(size) : std::string("ask an open");
    } catch (const std::exception& e) {
      return std::string("raises ") + e.what();
    }
  };
  // Each way on a container object of its own, asked in the same order, so that both start
  // from empty caches.
  TSingleFileSystem plain(file, 0);
  TSingleFileSystem ahead(file, 0);
  TPlainSizeLookahead sizes(ahead);
  std::vector<std::string> paths;
  for (const TCase& c : cases) paths.push_back(c.Path);
  paths.push_back("\\own");
  paths.push_back("\\folder");
  int plainBytes = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const int32_t item = plain.Directory().FindItem(path);
    ASSERT_GE(item, 0);
    const std::string expected =
        answer([&](int64_t& size) { return PlainFileContentSize(plain, item, size); });
    EXPECT_EQ(answer([&](int64_t& size) { return sizes.ContentSize(item, size); }), expected);
    if (expected == std::to_string(plain.Directory().Items().Item(item).FileSize())) ++plainBytes;
  }
  // The damage reached what it was meant to: the cases cover refusals and plain answers.
  EXPECT_GE(plainBytes, 6);
}

TEST(FailureKindTest, OpeningAFile) {
  testutil::TempDir dir;
  TSingleFileSystem fs(dir.File("c.sfs"), kCreateMode);
  PutFile(fs, "\\plain.txt", "plain");
  {
    TSFSFileStream own(&fs, "\\own.txt", kCreateMode, "filepw");
    own.WriteBuffer("own", 3);
  }
  fs.OnPassword = [](TSingleFileSystem*, const std::string&, std::string&, bool& Cancel) {
    Cancel = true;
  };
  TSFSFileStream open(&fs, "\\plain.txt", 0);
  EXPECT_EQ(KindOf([&] { TSFSFileStream s(&fs, "\\none.txt", 0); }), TFailureKind::NotFound);
  EXPECT_EQ(KindOf([&] { TSFSFileStream s(&fs, "\\own.txt", 0); }), TFailureKind::WrongPassword);
  // Creating over a file that is open would rewrite it under its reader.
  EXPECT_EQ(KindOf([&] { TSFSFileStream s(&fs, "\\plain.txt", kCreateMode); }),
            TFailureKind::InUse);
  EXPECT_EQ(GetFile(fs, "\\plain.txt"), "plain");
}

TEST(FailureKindTest, ReadingADamagedFile) {
  testutil::TempDir dir;
  const std::string path = dir.File("c.sfs");
  const std::string content = testutil::RandomBytes(30000, 8);
  {
    TSingleFileSystem fs(path, kCreateMode);
    PutFile(fs, "\\a.bin", content, 1);
  }
  std::string bytes = testutil::ReadFileBytes(path);
  const int32_t data = LastPageOfKind(bytes, 6);
  ASSERT_GT(data, 0);
  testutil::WriteFileBytes(
      path, testutil::PatchByte(bytes, kPartRecord + data * kPage + 32 + 100, 0, 0x01));
  TSingleFileSystem fs(path, 0);
  EXPECT_EQ(KindOf([&] { GetFile(fs, "\\a.bin"); }), TFailureKind::Damaged);
}

#ifndef _WIN32
// A full disk while a file is written or created is NoFreeSpace, and a stream whose
// construction failed leaves no entry behind, at every fill level.
TEST(FailureKindTest, FullDiskIsNoFreeSpaceAndLeavesNoEmptyEntry) {
  testutil::TempDir dir;
  const std::string path = dir.File("c.sfs");
  {
    TSingleFileSystem fs(path, kCreateMode);
    PutFile(fs, "\\keep.txt", "kept", 1);
  }
  const std::string pristine = testutil::ReadFileBytes(path);
  const int64_t size = static_cast<int64_t>(pristine.size());
  int failures = 0;
  for (int64_t limit = size - kPage; limit <= size + 12 * kPage; limit += kPage / 2) {
    SCOPED_TRACE(limit);
    testutil::WriteFileBytes(path, pristine);
    {
      TSingleFileSystem fs(path, 2);
      bool failed = false;
      {
        testutil::FileSizeLimit full(static_cast<uint64_t>(limit));
        try {
          TSFSFileStream s(&fs, "\\new.bin", kCreateMode, "", "", "", 1);
        } catch (const Exception& e) {
          failed = true;
          EXPECT_EQ(e.Kind(), TFailureKind::NoFreeSpace) << e.Message();
        }
      }
      if (failed) {
        ++failures;
        EXPECT_FALSE(fs.FileExists("\\new.bin"));
      }
    }
    TSingleFileSystem again(path, 0);
    EXPECT_EQ(GetFile(again, "\\keep.txt"), "kept");
  }
  EXPECT_GT(failures, 0);

  testutil::WriteFileBytes(path, pristine);
  TSingleFileSystem fs(path, 2);
  TSFSFileStream s(&fs, "\\big.bin", kCreateMode, "", "", "", 1);
  const std::string noise = testutil::RandomBytes(600000, 3);
  testutil::FileSizeLimit full(static_cast<uint64_t>(size + 40 * kPage));
  EXPECT_EQ(KindOf([&] { s.WriteBuffer(noise.data(), static_cast<int64_t>(noise.size())); }),
            TFailureKind::NoFreeSpace);
}
#endif

}  // namespace
}  // namespace sfs
