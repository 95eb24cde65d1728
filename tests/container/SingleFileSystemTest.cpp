/*
 * Tests a container through its public calls: handles, folders, attributes, passwords, refused
 * files and failing disk writes. PutFile and GetFile carry most content in and out through
 * handles, in call sizes that tests vary to hit page boundaries. To check what was stored, a test
 * destroys the container object and opens a second one on the same path, or reads and patches the
 * raw file. Destroying it first matters, because the later steps work on the file as the closed
 * container left it. Disk-full cases run only off Windows, where a file size limit stands in for a
 * full disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "common/FastPasswordClock.h"
#include "common/TestUtil.h"
#include "container/SingleFileSystem.h"
#include "crypto/SFSPassword.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/PageFileManager.h"
#include "platform/DiskFile.h"
#include "platform/InputBox.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace sfs {
namespace {

using testutil::PageOffset;

using testutil::ThrowMessage;

// These modes serve both for opening a container and for opening a file inside one.
constexpr uint16_t kReadWrite = 2;
constexpr uint16_t kRead = 0;

// The caller owns the container, and reset() closes it. Tests do this before they reopen, copy or
// damage the file.
std::unique_ptr<TSingleFileSystem> CreateContainer(const std::string& path,
                                                   const std::string& password = "") {
  return std::make_unique<TSingleFileSystem>(path, kCreateMode, password);
}

// Writes bytes into a new file of the container in calls of `step` bytes.
void PutFile(TSingleFileSystem& sfs, const std::string& name, const std::string& bytes,
             size_t step = 10000, const std::string& password = "") {
  const int32_t h = sfs.FileOpen(name, kCreateMode, password);
  ASSERT_GE(h, 0) << name;
  // Empty content skips the loop and leaves a file of size 0 without a single write call.
  for (size_t done = 0; done < bytes.size(); done += step) {
    const int32_t n = static_cast<int32_t>(std::min(step, bytes.size() - done));
    ASSERT_EQ(sfs.FileWrite(h, bytes.data() + done, n), n) << name << " at " << done;
  }
  sfs.FileClose(h);
}

// The whole content of a file, read in calls of `step` bytes.
std::string GetFile(TSingleFileSystem& sfs, const std::string& name, size_t step = 7777,
                    const std::string& password = "") {
  const int32_t h = sfs.FileOpen(name, kRead, password);
  EXPECT_GE(h, 0) << name;
  // ASSERT needs a function returning void, so a failed open is reported by EXPECT and answered
  // with an empty string.
  if (h < 0) return {};
  std::string out;
  // The default step of 7777 is no multiple of the 4064 content bytes in a page, so successive
  // calls start at different places within a page.
  std::string buf(step, '\0');
  for (;;) {
    const int32_t n = sfs.FileRead(h, buf.data(), static_cast<int32_t>(step));
    // A count of 0 ends the loop both at the end of the file and after a failed read; only
    // LastError tells them apart.
    EXPECT_EQ(sfs.LastError(), 0);
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  sfs.FileClose(h);
  return out;
}

class SingleFileSystemTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so FDir and the default path are not shared between
  // tests.
  std::string Path(const std::string& name = "box.sfs") const { return FDir.File(name); }
  testutil::TempDir FDir;
};

TEST_F(SingleFileSystemTest, WritesAndReadsBackAcrossPageBoundaries) {
  const std::string small = "hello";
  const std::string big = testutil::RandomBytes(4064 * 3 + 123, 7);
  // 1016 full pages and one of 50 bytes, so the map must list 1017 pages.
  const std::string many = testutil::RandomBytes(4064 * 1016 + 50, 8);  // needs two map pages
  {
    auto sfs = CreateContainer(Path());
    PutFile(*sfs, "\\small.txt", small);
    PutFile(*sfs, "\\big.bin", big, 1000);
    PutFile(*sfs, "\\many.bin", many, 65536);
    EXPECT_EQ(GetFile(*sfs, "\\big.bin", 4064), big);
  }
  TSingleFileSystem sfs(Path(), kRead);
  EXPECT_TRUE(sfs.ReadOnly);
  EXPECT_EQ(GetFile(sfs, "\\small.txt"), small);
  // The name without a leading separator and the one with a forward slash must find the same
  // entries. A step of 1 makes 12315 separate reads, each continuing from the stored position.
  EXPECT_EQ(GetFile(sfs, "big.bin", 1), big.substr(0, big.size()));
  EXPECT_EQ(GetFile(sfs, "/many.bin", 100000), many);
}

TEST_F(SingleFileSystemTest, SeekAndReadAtTheEnd) {
  auto sfs = CreateContainer(Path());
  const std::string data = testutil::RandomBytes(10000, 3);
  PutFile(*sfs, "\\f", data);
  const int32_t h = sfs->FileOpen("\\f", kReadWrite);
  ASSERT_GE(h, 0);
  EXPECT_EQ(sfs->FileSeek(h, 0, soEnd), 10000);
  char c = 0;
  EXPECT_EQ(sfs->FileRead(h, &c, 1), 0);
  EXPECT_EQ(sfs->LastError(), 0);
  EXPECT_EQ(sfs->FileSeek(h, 4064, soBeginning), 4064);
  // Relative to the current position: 4064 - 4000 = 64. The one-byte read that follows moves it to
  // 65, the value the unknown origin must leave alone.
  EXPECT_EQ(sfs->FileSeek(h, -4000, soCurrent), 64);
  EXPECT_EQ(sfs->FileRead(h, &c, 1), 1);
  EXPECT_EQ(c, data[64]);
  EXPECT_EQ(sfs->FileSeek(h, 100, static_cast<TSeekOrigin>(7)),
            65);  // unknown origin leaves the position
  // A position before the start is accepted, and reads and writes nothing there.
  EXPECT_EQ(sfs->FileSeek(h, -10, soBeginning), -10);
  // Seeking there succeeds, so it is the read and the write that must turn the position down,
  // without touching the file.
  EXPECT_EQ(sfs->FileRead(h, &c, 1), 0);
  EXPECT_EQ(sfs->FileWrite(h, &c, 1), 0);
  // An unknown handle also answers 0, not an error code.
  EXPECT_EQ(sfs->FileSeek(999, 5, soBeginning), 0);
  // So is a position whose pages no page file could number.
  for (int64_t far : {int64_t{1} << 62, std::numeric_limits<int64_t>::max() - 1}) {
    // From the second value even adding the 3 bytes of the write would pass the int64 maximum, so
    // the range check must not rely on that sum.
    sfs->FileSeek(h, far, soBeginning);
    EXPECT_EQ(sfs->FileWrite(h, "abc", 3), 0);
    EXPECT_EQ(sfs->FileRead(h, &c, 1), 0);
  }
  // The size is still 10000, so none of the refused writes extended the file.
  EXPECT_EQ(sfs->FileSeek(h, 0, soEnd), 10000);
  // Writing past the end leaves zeros in the gap.
  EXPECT_EQ(sfs->FileSeek(h, 20000, soBeginning), 20000);
  // Both bytes land at 20000 and 20001, which makes the size 20002 and leaves 10000 bytes of gap
  // after the old end.
  EXPECT_EQ(sfs->FileWrite(h, "xy", 2), 2);
  sfs->FileClose(h);
  const std::string now = GetFile(*sfs, "\\f");
  ASSERT_EQ(now.size(), 20002u);
  EXPECT_EQ(now.substr(0, 10000), data);
  EXPECT_EQ(now.substr(10000, 10000), std::string(10000, '\0'));
  EXPECT_EQ(now.substr(20000), "xy");
}

// The position belongs to the handle, the content to the file. After the first reads a stands at 3
// and b at 2, so the write through a covers 3 and 4 and shows up in the middle of what b reads
// next.
TEST_F(SingleFileSystemTest, TwoHandlesOnOneFileKeepTheirOwnPositions) {
  auto sfs = CreateContainer(Path());
  PutFile(*sfs, "\\f", "0123456789");
  const int32_t a = sfs->FileOpen("\\f", kReadWrite);
  const int32_t b = sfs->FileOpen("\\f", kRead);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  char buf[4] = {};
  ASSERT_EQ(sfs->FileRead(a, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  ASSERT_EQ(sfs->FileRead(b, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "01");
  ASSERT_EQ(sfs->FileWrite(a, "AB", 2), 2);  // at 3..4
  ASSERT_EQ(sfs->FileRead(b, buf, 4), 4);    // at 2..5 sees the write
  EXPECT_EQ(std::string(buf, 4), "2AB5");
  EXPECT_EQ(sfs->FileSeek(a, 0, soCurrent), 5);
  EXPECT_EQ(sfs->FileSeek(b, 0, soCurrent), 6);
  EXPECT_EQ(sfs->OpenHandleCount(), 2);
  sfs->FileClose(a);
  sfs->FileClose(a);  // unknown now: ignored
  EXPECT_EQ(sfs->FileRead(a, buf, 1), 0);
  // Closing a leaves b usable, and b reads on from position 6.
  EXPECT_EQ(sfs->FileRead(b, buf, 1), 1);
  sfs->FileClose(b);
  // Numbers are never reused.
  const int32_t c = sfs->FileOpen("\\f", kRead);
  // A handle number kept after closing can therefore not reach a file opened later.
  EXPECT_GT(c, b);
  EXPECT_EQ(sfs->FileOpen("\\missing", kRead), -1);
  sfs->FileClose(c);
}

TEST_F(SingleFileSystemTest, EntriesAndExistence) {
  auto sfs = CreateContainer(Path());
  PutFile(*sfs, "\\top.txt", "x");
  ASSERT_TRUE(sfs->ForceDirectories("\\docs\\deep\\er"));
  PutFile(*sfs, "\\docs\\a.txt", "a");
  PutFile(*sfs, "\\docs\\b.dat", "b");
  ASSERT_TRUE(sfs->FileSetAttr("\\docs\\b.dat", kSFSAttrHidden));

  struct Case {
    const char* path;
    bool fileExists, dirExists;
    int32_t attr;
  };
  // Lookups accept either slash, ignore case and allow a trailing slash. The name top.txt exists
  // only in the root, so asking for it under docs finds nothing.
  const Case cases[] = {
      {"\\", false, true, 0},
      {"/", false, true, 0},
      {".", false, true, 0},
      {"\\top.txt", true, true, 0},
      {"\\docs", true, true, kSFSAttrDirectory},
      {"\\DOCS\\Deep", true, true, kSFSAttrDirectory},
      {"/docs/deep/er/", true, true, kSFSAttrDirectory},
      {"\\docs\\b.dat", true, false, kSFSAttrHidden},
      {"\\nothing", false, false, 0},
      {"\\docs\\top.txt", false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sfs->FileExists(c.path), c.fileExists) << c.path;
    EXPECT_EQ(sfs->DirectoryExists(c.path), c.dirExists) << c.path;
    EXPECT_EQ(sfs->FileGetAttr(c.path), c.attr) << c.path;
  }

  // Collects the names a search yields. FindFirst and FindNext answer 0 for a match, and -5 must
  // end the list. A set makes the comparison independent of the order in which entries come.
  auto list = [&](const std::string& mask, int32_t attr) {
    std::set<std::string> names;
    TSFSSearchRec f;
    int32_t r = sfs->FindFirst(mask, attr, f);
    while (r == 0) {
      names.insert(f.Name);
      r = sfs->FindNext(f);
    }
    EXPECT_EQ(r, -5);
    sfs->FindClose(f);
    return names;
  };
  EXPECT_EQ(list("\\docs\\*.*", kSFSAttrAnyFile),
            (std::set<std::string>{"a.txt", "b.dat", "deep"}));
  // With no attributes asked for, the hidden b.dat and the folder deep are left out.
  EXPECT_EQ(list("\\docs\\*.*", 0), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(list("\\*.txt", kSFSAttrAnyFile), (std::set<std::string>{"top.txt"}));
  TSFSSearchRec f;
  // A folder that does not exist answers -2, unlike a search that simply runs out of matches with
  // -5.
  EXPECT_EQ(sfs->FindFirst("\\nowhere\\*.*", kSFSAttrAnyFile, f), -2);
  sfs->FindClose(f);
}

TEST_F(SingleFileSystemTest, FolderOperations) {
  auto sfs = CreateContainer(Path());
  PutFile(*sfs, "\\file", "data");
  struct Case {
    std::function<bool()> op;
    bool want;
    const char* what;
  };
  // The lambdas run later, in table order, and build on each other: the second CreateDir fails
  // because the first made the folder, and the folder four can be removed once and is then gone.
  const Case cases[] = {
      {[&] { return sfs->CreateDir("\\one"); }, true, "new folder in the root"},
      {[&] { return sfs->CreateDir("\\one"); }, false, "existing folder"},
      {[&] { return sfs->CreateDir("\\ONE\\two"); }, true, "folder in a folder"},
      {[&] { return sfs->CreateDir("\\missing\\two"); }, false, "missing parent"},
      {[&] { return sfs->CreateDir("\\file\\sub"); }, false, "parent is a file"},
      {[&] { return sfs->CreateDir("\\file"); }, false, "name of a file"},
      {[&] { return sfs->CreateDir("\\"); }, false, "root"},
      {[&] { return sfs->CreateDir(""); }, false, "empty"},
      {[&] { return sfs->ForceDirectories("\\one\\two\\three\\four"); }, true, "force"},
      {[&] { return sfs->ForceDirectories("\\file\\x"); }, false, "force through a file"},
      {[&] { return sfs->RemoveDir("\\one\\two"); }, false, "folder not empty"},
      {[&] { return sfs->RemoveDir("\\file"); }, false, "remove a file"},
      {[&] { return sfs->FileDelete("\\one"); }, false, "delete a folder as a file"},
      {[&] { return sfs->RemoveDir("\\one\\two\\three\\four"); }, true, "empty folder"},
      {[&] { return sfs->RemoveDir("\\one\\two\\three\\four"); }, false, "gone"},
      {[&] { return sfs->FileOpen("\\one", kRead) >= 0; }, false, "open a folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.op(), c.want) << c.what;

  EXPECT_EQ(sfs->FileCreate("\\one"), -16);  // a folder is not replaced by a file
  // Removing four took only the last folder of the chain; its parents stay.
  EXPECT_TRUE(sfs->DirectoryExists("\\one\\two\\three"));
  EXPECT_FALSE(sfs->FileExists("\\one\\two\\three\\four"));

  // Attributes keep the folder bit; dates are stored as given.
  EXPECT_TRUE(sfs->FileSetAttr("\\one", kSFSAttrReadOnly));
  // The call passed only the read-only bit, yet the entry must still count as a folder.
  EXPECT_EQ(sfs->FileGetAttr("\\one"), kSFSAttrReadOnly | kSFSAttrDirectory);
  EXPECT_TRUE(sfs->FileSetAttr("\\file", kSFSAttrArchive | kSFSAttrDirectory));
  // The reverse for a file: a folder bit in the given attributes is dropped, so a file cannot be
  // turned into a folder.
  EXPECT_EQ(sfs->FileGetAttr("\\file"), kSFSAttrArchive);
  const uint64_t when = 132000000000000000ull;
  EXPECT_TRUE(sfs->FileSetDate("\\file", when));
  EXPECT_FALSE(sfs->FileSetDate("\\none", when));
  const int32_t i = sfs->Directory().FindItem("\\file");
  EXPECT_EQ(sfs->Directory().ReadItem(i).LastWriteTime(), when);

  // Everything survives a reopen.
  sfs.reset();
  TSingleFileSystem again(Path(), kRead);
  EXPECT_TRUE(again.DirectoryExists("\\one\\two\\three"));
  EXPECT_EQ(again.FileGetAttr("\\one"), kSFSAttrReadOnly | kSFSAttrDirectory);
  EXPECT_EQ(GetFile(again, "\\file"), "data");
  // A container opened for reading refuses to make a folder by answering false, not by raising.
  EXPECT_FALSE(again.CreateDir("\\ro"));
}

// Setting the time and the attributes in one call leaves an entry as the two calls one after
// the other leave its twin; a time of 0 leaves the time as it was.
TEST_F(SingleFileSystemTest, DateAndAttributesInOneCallAsInTwo) {
  auto sfs = CreateContainer(Path());
  const uint64_t when = 132000000000000000ull;
  struct Case {
    bool folder;
    uint64_t time;
    uint32_t attr;
  };
  // The last value fills the upper 16 bits with 0x81A4. Its top bit is set, so it turns negative
  // in the int32_t casts below, and the comparison shows both ways of setting it agree.
  const Case cases[] = {
      {false, when, kSFSAttrReadOnly | kSFSAttrArchive},
      {false, 0, kSFSAttrArchive | kSFSAttrDirectory},
      {true, when, kSFSAttrHidden},
      {true, 0, 0},
      {false, when, (0100644u << 16) | kSFSAttrArchive},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string one = "\\one" + std::to_string(n), two = "\\two" + std::to_string(n);
    ++n;
    // Two entries of the same kind are made; one gets the combined call, the other the two
    // separate calls.
    for (const std::string& name : {one, two}) {
      if (c.folder) {
        ASSERT_TRUE(sfs->CreateDir(name));
      } else {
        PutFile(*sfs, name, "data");
      }
    }
    // Read before either entry is changed, since with a time of 0 the combined call must leave
    // exactly this value.
    const uint64_t before =
        sfs->Directory().ReadItem(sfs->Directory().FindItem(one)).LastWriteTime();
    if (c.time) {
      ASSERT_TRUE(sfs->FileSetDate(two, c.time));
    }
    ASSERT_TRUE(sfs->FileSetAttr(two, static_cast<int32_t>(c.attr)));
    ASSERT_TRUE(sfs->FileSetDateAndAttr(one, c.time, static_cast<int32_t>(c.attr)));
    const TDIRItem a = sfs->Directory().ReadItem(sfs->Directory().FindItem(one));
    const TDIRItem b = sfs->Directory().ReadItem(sfs->Directory().FindItem(two));
    EXPECT_EQ(a.Attributes(), b.Attributes()) << one;
    // Without a given time the twin is no measure, as it was created separately; the entry is
    // compared with its own earlier time.
    EXPECT_EQ(a.LastWriteTime(), c.time ? b.LastWriteTime() : before) << one;
    EXPECT_EQ(a.FileSize(), b.FileSize()) << one;
  }
  EXPECT_FALSE(sfs->FileSetDateAndAttr("\\none", when, 0));
  sfs.reset();
  TSingleFileSystem ro(Path(), kRead);
  EXPECT_FALSE(ro.FileSetDateAndAttr("\\one0", when, 0));
  // The entry one2 comes from the third case, a folder set to hidden, so it must come back with
  // the folder bit added.
  EXPECT_EQ(ro.FileGetAttr("\\one2"), kSFSAttrHidden | kSFSAttrDirectory);
}

TEST_F(SingleFileSystemTest, CreateDeleteAndSetSize) {
  auto sfs = CreateContainer(Path());
  PutFile(*sfs, "\\f", testutil::RandomBytes(9000, 1));
  const int32_t h = sfs->FileOpen("\\f", kReadWrite);
  ASSERT_GE(h, 0);
  // An open handle protects the file: replacing it answers -16 and deleting it answers false.
  EXPECT_EQ(sfs->FileCreate("\\f"), -16);  // open: not replaced
  EXPECT_FALSE(sfs->FileDelete("\\f"));

  EXPECT_EQ(sfs->FileSetSize(h, 100), 100);
  // The handle stood at 0 after opening; setting the size has moved it to the new end.
  EXPECT_EQ(sfs->FileSeek(h, 0, soCurrent), 100);
  EXPECT_EQ(sfs->FileSetSize(h, 5000), 5000);
  // The two refusals differ: an unknown handle answers -6, a negative size -1.
  EXPECT_EQ(sfs->FileSetSize(h + 100, 5), -6);
  EXPECT_EQ(sfs->FileSetSize(h, -1), -1);
  sfs->FileClose(h);
  const std::string now = GetFile(*sfs, "\\f");
  ASSERT_EQ(now.size(), 5000u);
  // RandomBytes gives the same bytes again for the same length and seed, so the original content
  // need not be kept.
  EXPECT_EQ(now.substr(0, 100), testutil::RandomBytes(9000, 1).substr(0, 100));
  // The first page still had old bytes behind offset 100 when the file was cut. Growing to 5000
  // must show 4900 zeros there instead.
  EXPECT_EQ(now.substr(100), std::string(4900, '\0'));  // cut bytes do not come back

  EXPECT_TRUE(sfs->FileDelete("\\f"));
  EXPECT_FALSE(sfs->FileExists("\\f"));
  EXPECT_FALSE(sfs->FileDelete("\\f"));
  // A new file takes the freed slot and starts empty.
  const int32_t idx = sfs->FileCreate("\\g");
  EXPECT_GE(idx, 0);
  EXPECT_EQ(GetFile(*sfs, "\\g"), "");
  PutFile(*sfs, "\\g", "new");
  // Replacing a closed file keeps its directory index, while the content written before is gone.
  EXPECT_EQ(sfs->FileCreate("\\g"), idx);  // closed: replaced by an empty file
  EXPECT_EQ(GetFile(*sfs, "\\g"), "");
}

TEST_F(SingleFileSystemTest, CompressionMethodIsKeptInTheHeader) {
  {
    TSingleFileSystem sfs(Path(), kCreateMode, "", "", "", 5);
    EXPECT_EQ(sfs.CompressionMethod(), 5);
    EXPECT_FALSE(sfs.Encrypted());
    // No file is written after the change, so the method must reach the stored header on its own
    // account by the time the container closes.
    sfs.SetCompressionMethod(9);
  }
  TSingleFileSystem sfs(Path(), kRead);
  EXPECT_EQ(sfs.CompressionMethod(), 9);
  EXPECT_EQ(sfs.FileName, Path());
  EXPECT_EQ(sfs.Mode, kRead);
}

TEST_F(SingleFileSystemTest, ReadOfAFileWithoutPagesRaises) {
  auto sfs = CreateContainer(Path());
  PutFile(*sfs, "\\f", "");
  // The mismatch is made in the directory record itself: a file written with no bytes has size 0,
  // and the record is then stored with size 10.
  const int32_t i = sfs->Directory().FindItem("\\f");
  TDIRItem rec = sfs->Directory().ReadItem(i);
  rec.SetFileSize(10);  // claims content but has no map
  sfs->Directory().WriteItem(i, rec);
  const int32_t h = sfs->FileOpen("\\f", kRead);
  char buf[10];
  // A missing page map raises an exception here, where the end of the file would give a count of
  // 0.
  EXPECT_EQ(ThrowMessage([&] { sfs->FileRead(h, buf, 10); }),
            "TSingleFileSystem.FileRead - no pages were found by UFM.");
}

// Password questions: the container's own and a file's own, through OnPassword and through
// the platform's input box.
TEST_F(SingleFileSystemTest, PasswordsOfTheContainerAndOfAFile) {
  // The length of 6000 spreads the protected file over two pages.
  const std::string secret = testutil::RandomBytes(6000, 11);
  {
    auto sfs = CreateContainer(Path(), "boxpw");
    EXPECT_TRUE(sfs->Encrypted());
    EXPECT_EQ(sfs->Password, "boxpw");
    PutFile(*sfs, "\\plain", "visible to the box password");
    PutFile(*sfs, "\\secret", secret, 10000, "filepw");
  }
  EXPECT_TRUE(CheckPassword(Path(), "boxpw"));
  EXPECT_FALSE(CheckPassword(Path(), "nope"));
  // The constructor raises for a wrong password, while CheckPassword above answers false for the
  // same one.
  EXPECT_EQ(
      ThrowMessage([&] { TSingleFileSystem s(Path(), kRead, "nope"); }),
      "TSingleFileSystem.Create - invalid password specified, file name = \"" + Path() + "\"");
  // Neither file's bytes lie in the container in the clear.
  const std::string raw = testutil::ReadFileBytes(Path());
  // A search for plain text in the raw file. The second slice covers bytes 100 to 163 of the
  // content, all within the first page, so no page boundary could split it and hide a match.
  EXPECT_EQ(raw.find("visible to the box"), std::string::npos);
  EXPECT_EQ(raw.find(secret.substr(100, 64)), std::string::npos);

  TSingleFileSystem sfs(Path(), kRead, "boxpw");
  EXPECT_EQ(GetFile(sfs, "\\plain"), "visible to the box password");

  struct Case {
    const char* what;
    std::string given;
    std::vector<std::string> answers;  // what the handler answers, in turn; "" cancels
    bool opens;
  };
  // In the third case no password is given at all, which also leads to a question; the wrong
  // answer brings a second one.
  const Case cases[] = {
      {"right password at once", "filepw", {}, true},
      {"asked after a wrong one", "wrong", {"filepw"}, true},
      {"asked again until right", "", {"bad", "filepw"}, true},
      {"cancelled", "wrong", {""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t asked = 0;
    sfs.OnPassword = [&](TSingleFileSystem* sender, const std::string& name, std::string& pw,
                         bool& cancel) {
      EXPECT_EQ(sender, &sfs);
      EXPECT_EQ(name, "\\secret");
      // Stops the handler before it reads past the prepared answers if it is asked more often than
      // the case allows.
      ASSERT_LT(asked, c.answers.size());
      const std::string& answer = c.answers[asked++];
      cancel = answer.empty();
      pw = answer;
    };
    const int32_t h = sfs.FileOpen("\\secret", kRead, c.given);
    // Together with the bound in the handler this requires exactly as many questions as answers:
    // none for the right password, one when cancelled.
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(h >= 0, c.opens);
    if (h >= 0) {
      std::string got(secret.size(), '\0');
      EXPECT_EQ(sfs.FileRead(h, got.data(), static_cast<int32_t>(got.size())),
                static_cast<int32_t>(secret.size()));
      EXPECT_EQ(got, secret);
      sfs.FileClose(h);
    }
  }

  // Without a handler the platform's input box asks; by default it answers cancelled.
  sfs.OnPassword = nullptr;
  EXPECT_EQ(sfs.FileOpen("\\secret", kRead, "wrong"), -1);
  std::string caption, prompt, initial;
  auto previous = platform::SetInputQueryHandler(
      [&](const std::string& cap, const std::string& pr, std::string& value) {
        caption = cap;
        prompt = pr;
        initial = value;
        value = "filepw";
        return true;
      });
  const int32_t h = sfs.FileOpen("\\secret", kRead, "wrong");
  // Restored at once, because the handler writes to local variables of this test and would
  // otherwise stay installed after they are gone.
  platform::SetInputQueryHandler(previous);
  EXPECT_GE(h, 0);
  EXPECT_EQ(caption, "Password for \"\\secret\"");
  EXPECT_EQ(prompt, "Enter password: ");
  // The box starts with the password that was just refused.
  EXPECT_EQ(initial, "wrong");
  sfs.FileClose(h);
}

// Giving a password to a container that has none is no error; it opens, and the password is not
// kept.
TEST_F(SingleFileSystemTest, AnUnprotectedContainerForgetsThePassword) {
  CreateContainer(Path()).reset();
  TSingleFileSystem sfs(Path(), kRead, "anything");
  EXPECT_FALSE(sfs.Encrypted());
  EXPECT_EQ(sfs.Password, "");
}

// Bad input ends in the engine's message and leaves no open file behind.
TEST_F(SingleFileSystemTest, BadContainersAreRefused) {
  // A container of two parts whose directory lives in the second part.
  const std::string parts = Path("parts.sfs");
  { TPageFileManager create(parts, kCreateMode, "", "", "", 0, 4096, 8, 64 * 1024); }
  {
    TSingleFileSystem sfs(parts, kReadWrite);
    // At 100000 bytes this file alone is larger than the 64 KiB part, so the container has to go
    // on in a second part file.
    PutFile(sfs, "\\big", testutil::RandomBytes(100000, 2));
    for (int i = 0; i < 8; ++i) PutFile(sfs, "\\f" + std::to_string(i), "x");
  }
  // If the second part did not exist, the case that deletes it would test nothing.
  ASSERT_TRUE(platform::DiskFileExists(parts + "1"));

  struct Case {
    const char* what;
    std::string file;
    std::function<void()> prepare;
    std::string message;  // expected text, or its start when it ends with '*'
  };
  const std::string plain = Path("plain.sfs");
  const Case cases[] = {
      {"missing file", Path("none.sfs"), [] {}, "File '" + Path("none.sfs") + "' not found"},
      {"not a container", Path("junk.bin"),
       [&] { testutil::WriteFileBytes(Path("junk.bin"), testutil::RandomBytes(5000, 4)); },
       "File junk.bin has corrupted header."},
      {"empty file", Path("empty.sfs"), [&] { testutil::WriteFileBytes(Path("empty.sfs"), ""); },
       "File empty.sfs has corrupted header."},
      {"truncated in the header", plain,
       [&] {
         // 400 bytes keep the 280-byte part record and only the first 120 bytes of the 256-byte
         // header, so the header read runs short.
         CreateContainer(plain).reset();
         testutil::WriteFileBytes(plain, testutil::ReadFileBytes(plain).substr(0, 400));
       },
       "TSFSHugeFile.ReadBuffer - Stream read error"},
      {"truncated in the pages", plain,
       [&] {
         {
           // Here the header stays whole and the cut leaves just 100 bytes of page 1, so opening
           // gets further and fails on the first page it loads.
           auto sfs = CreateContainer(plain);
           PutFile(*sfs, "\\a", "abc");
         }
         testutil::WriteFileBytes(plain,
                                  testutil::ReadFileBytes(plain).substr(0, PageOffset(1) + 100));
       },
       "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1"},
      {"damaged header", plain,
       [&] {
         CreateContainer(plain).reset();
         // One changed bit leaves the file length and the part record as they were, so the refusal
         // has to come from the header itself.
         std::string bytes = testutil::ReadFileBytes(plain);
         bytes[testutil::kPartRecordSize + 30] ^= 1;
         testutil::WriteFileBytes(plain, bytes);
       },
       "TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted."},
      {"later part missing", parts, [&] { platform::DiskDeleteFile(parts + "1"); },
       "TDIRManager.Load - can not load page, pageNo = *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each bad file is made just before it is opened. Several cases share one path, so doing all
    // the preparations first would leave only the last damage in place.
    c.prepare();
    // Both modes must give the same message, so the failed attempt to open for reading may not
    // have changed the outcome for the second.
    for (uint16_t mode : {kRead, kReadWrite}) {
      std::unique_ptr<TSingleFileSystem> sfs;
      std::string text =
          ThrowMessage([&] { sfs = std::make_unique<TSingleFileSystem>(c.file, mode); });
      // The exception leaves make_unique before the assignment, so the pointer stays null.
      EXPECT_EQ(sfs, nullptr);
      if (c.message.back() == '*') {
        // A search from the back limited to position 0 tests for a prefix; the star stands for the
        // page number that ends the message.
        EXPECT_EQ(text.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << text;
      } else {
        EXPECT_EQ(text, c.message);
      }
    }
    // Nothing holds the file: it can be replaced by a fresh container at once.
    if (platform::DiskFileExists(c.file)) {
      // The missing file and any other path without a file are skipped. That \a is gone shows the
      // new container has replaced the old content.
      auto fresh = CreateContainer(c.file);
      EXPECT_FALSE(fresh->FileExists("\\a"));
    }
  }
}

#ifndef _WIN32
using testutil::FileSizeLimit;

// When the disk is full a write answers short with -17 and raises OnNoFreeSpace; everything
// else in the container stays readable, also after reopening.
TEST_F(SingleFileSystemTest, DiskFullWriteLeavesTheContainerConsistent) {
  const std::string a = testutil::RandomBytes(50000, 21);
  const std::string b = testutil::RandomBytes(12345, 22);
  auto sfs = CreateContainer(Path());
  PutFile(*sfs, "\\a", a);
  EXPECT_EQ(sfs->FileOpen("\\dir\\b", kCreateMode), -1);  // no such folder yet
  ASSERT_TRUE(sfs->CreateDir("\\dir"));
  PutFile(*sfs, "\\dir\\b", b);
  const int32_t c = sfs->FileOpen("\\c", kCreateMode);
  const int32_t ha = sfs->FileOpen("\\a", kReadWrite);
  ASSERT_GE(c, 0);
  ASSERT_GE(ha, 0);
  // Gives the file a page of its own before space runs out, so that the later check can tell old
  // content from bytes of the failed write.
  ASSERT_EQ(sfs->FileWrite(c, "start", 5), 5);

  int noSpace = 0;
  sfs->OnNoFreeSpace = [&](TSingleFileSystem* sender) {
    EXPECT_EQ(sender, sfs.get());
    ++noSpace;
  };
  const std::string chunk = testutil::RandomBytes(1 << 20, 23);
  struct stat st {};
  // The size now serves as the limit below: pages inside the file can still be rewritten, but it
  // cannot grow. The limit lasts until the inner block ends.
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  {
    FileSizeLimit limit(static_cast<rlim_t>(st.st_size));
    // The 1 MiB chunk needs far more pages than are free. The answer is 0, so not even the bytes
    // that would fit behind "start" in its page are taken.
    EXPECT_EQ(sfs->FileWrite(c, chunk.data(), static_cast<int32_t>(chunk.size())), 0);
    EXPECT_EQ(sfs->LastError(), -17);
    EXPECT_EQ(sfs->FileSeek(ha, 0, soEnd), 50000);
    EXPECT_EQ(sfs->FileWrite(ha, chunk.data(), static_cast<int32_t>(chunk.size())), 0);
    EXPECT_EQ(sfs->LastError(), -17);
    // Unlike a write, which answers a count and leaves the reason to LastError, setting the size
    // returns the error code itself.
    EXPECT_EQ(sfs->FileSetSize(ha, 10 << 20), -17);
    EXPECT_EQ(sfs->LastError(), -17);
  }
  // Two writes and one size change failed, and each raised the event once.
  EXPECT_EQ(noSpace, 3);
  EXPECT_EQ(GetFile(*sfs, "\\a"), a);
  sfs->FileClose(ha);
  sfs->FileClose(c);
  sfs.reset();

  TSingleFileSystem again(Path(), kReadWrite);
  EXPECT_EQ(GetFile(again, "\\a"), a);
  EXPECT_EQ(GetFile(again, "\\dir\\b"), b);
  EXPECT_EQ(GetFile(again, "\\c"), "start");
  // With room again the same write goes through.
  const int32_t h = again.FileOpen("\\c", kReadWrite);
  again.FileSeek(h, 0, soEnd);
  // The container is open for writing and the limit is gone, so the whole chunk must be accepted
  // and follow the five bytes kept from before.
  EXPECT_EQ(again.FileWrite(h, chunk.data(), static_cast<int32_t>(chunk.size())),
            static_cast<int32_t>(chunk.size()));
  again.FileClose(h);
  EXPECT_EQ(GetFile(again, "\\c"), "start" + chunk);
  EXPECT_EQ(GetFile(again, "\\a"), a);
}
// A write whose pages are allocated but cannot be written answers short with the page file's
// error; the map keeps only pages that were written, so the file reads back as reported.
TEST_F(SingleFileSystemTest, FailedPageWritesShortenTheWrite) {
  auto sfs = CreateContainer(Path());
  // Room inside the container file: pages that can be taken without growing it.
  PutFile(*sfs, "\\scratch", testutil::RandomBytes(2 << 20, 30), 65536);
  // Deleting 2 MiB frees over 500 pages, more than the 257 new ones the write below needs. Taking
  // pages then succeeds, and only writing them can fail.
  ASSERT_TRUE(sfs->FileDelete("\\scratch"));
  const std::string head = testutil::RandomBytes(3000, 31);
  PutFile(*sfs, "\\f", head);
  const int32_t h = sfs->FileOpen("\\f", kReadWrite);
  ASSERT_GE(h, 0);
  sfs->FileSeek(h, 0, soEnd);
  // Ends on a page boundary: every new page is one this write fills, and the first that
  // cannot be written cuts the write short.
  const std::string chunk = testutil::RandomBytes(4064 * 258 - 3000, 32);
  // Starts at -1 so that a write that never ran cannot pass for one that wrote nothing.
  int32_t written = -1;
  {
    // The header, the free-space maps and the first pages stay writable; later ones do not.
    FileSizeLimit limit(testutil::PageOffset(40));
    written = sfs->FileWrite(h, chunk.data(), static_cast<int32_t>(chunk.size()));
  }
  // Both bounds are needed: some pages must have been written and some refused, or the test would
  // not show a write that is cut short.
  EXPECT_GT(written, 4064 * 10);
  EXPECT_LT(written, static_cast<int32_t>(chunk.size()));
  EXPECT_TRUE(sfs->LastError() == -8 || sfs->LastError() == -10) << sfs->LastError();
  // The handle moves only by the bytes reported, starting from the 3000 of head.
  EXPECT_EQ(sfs->FileSeek(h, 0, soCurrent), 3000 + written);
  // Growing over the place of the unwritten pages shows zeros, not what those pages held.
  EXPECT_EQ(sfs->FileSetSize(h, 3000 + written + 20000), 3000 + written + 20000);
  sfs->FileClose(h);
  // The expected content is head, the part of the chunk reported as written, and 20000 zeros from
  // the growth. The lower bound of 0 keeps a negative result from becoming a huge length.
  const std::string expected =
      head + chunk.substr(0, static_cast<size_t>(std::max(written, 0))) + std::string(20000, '\0');
  EXPECT_EQ(GetFile(*sfs, "\\f"), expected);
  sfs.reset();
  TSingleFileSystem again(Path(), kReadWrite);
  EXPECT_EQ(GetFile(again, "\\f"), expected);
  // The same write succeeds once the pages can be written.
  const int32_t h2 = again.FileOpen("\\f", kReadWrite);
  // Appending starts behind the zeros, so the full chunk follows everything checked so far.
  again.FileSeek(h2, 0, soEnd);
  EXPECT_EQ(again.FileWrite(h2, chunk.data(), static_cast<int32_t>(chunk.size())),
            static_cast<int32_t>(chunk.size()));
  again.FileClose(h2);
  EXPECT_EQ(GetFile(again, "\\f"), expected + chunk);
}

#endif

// A candidate with both signatures whose header fails its checksum is passed over: a decoy in
// front of an appended container does not hide it.
TEST(SingleFileSystemEmbedded, DecoyWithABadHeaderDoesNotHideTheContainer) {
  testutil::TempDir dir;
  const std::string plain = dir.File("plain.sfs");
  {
    auto c = CreateContainer(plain);
    PutFile(*c, "\\a.txt", "the real one");
  }
  const std::string real = testutil::ReadFileBytes(plain);
  // The decoy: a copy of the part record and header with one header byte changed.
  const std::string decoy = testutil::PatchByte(real.substr(0, 280 + 256), 280 + 100, 0, 0x10);
  // The first stub puts the container at offset 5536 behind one decoy. The second starts with a
  // decoy and has another right before the container at 71072, so the search must go on after more
  // than one rejected candidate.
  for (const std::string& stub :
       {testutil::RandomBytes(5000, 1) + decoy, decoy + testutil::RandomBytes(70000, 2) + decoy}) {
    const std::string path = dir.File("setup.exe");
    testutil::WriteFileBytes(path, stub + real);
    // The appended bytes were written for a container at offset 0, so reading works only if its
    // offsets are counted from the start that was found.
    TSingleFileSystem fs(path, kRead);
    EXPECT_EQ(GetFile(fs, "\\a.txt"), "the real one");
  }
}

// About one password in 65,536 passes the record's 16-bit check. Such a password is still
// refused, by the directory it would decipher into garbage, and nothing is written.
TEST(SingleFileSystemPassword, WrongPasswordThatPassesTheRecordCheckIsRefused) {
  testutil::TempDir dir;
  const std::string path = dir.File("p.sfs");
  {
    auto c = CreateContainer(path, "owner");
    PutFile(*c, "\\a.txt", "owned");
  }
  std::string guess;
  {
    // Opened at page level without a password, just to reach the password record in the header. It
    // closes with the block, before the raw file is read.
    TPageFileManager pf(path, 0, "", "", "", 0, 4096, 8, -1);
    std::string key;
    // Tries g0, g1 and so on. Two million tries at one match in 65,536 give about 30 expected
    // matches, so finding none is very unlikely, and the loop stops at the first.
    for (uint32_t i = 0; i < 2000000 && guess.empty(); ++i) {
      std::string g(1, 'g');
      g.append(std::to_string(i));
      if (VerifyPasswordRecord(pf.Header().PasswordRecord(), g, key)) guess = g;
    }
  }
  ASSERT_FALSE(guess.empty());
  const std::string before = testutil::ReadFileBytes(path);
  // The guess passes the record check, so answering false takes more than looking at that record.
  EXPECT_FALSE(CheckPassword(path, guess));
  try {
    // Opened for writing, the mode in which a wrongly accepted password could change the file.
    TSingleFileSystem fs(path, kReadWrite, guess);
    ADD_FAILURE() << guess << " was accepted";
  } catch (const Exception& e) {
    // The kind must name the password as the cause, although it is the unreadable directory that
    // gives it away.
    EXPECT_EQ(e.Kind(), TFailureKind::WrongPassword);
  }
  EXPECT_TRUE(testutil::ReadFileBytes(path) == before);
  // Equal bytes and a working owner's password together show that the refused attempt left the
  // container usable.
  TSingleFileSystem owner(path, kRead, "owner");
  EXPECT_EQ(GetFile(owner, "\\a.txt"), "owned");
}

}  // namespace
}  // namespace sfs
