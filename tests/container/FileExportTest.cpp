// Export of container folder trees to disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/TestUtil.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/Collation.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

using platform::JoinPath;

// Builds small containers, exports folders from them to disk, and compares the files, attributes,
// dates and progress reports that result. The usual path is to write a tree into a new container,
// close it, reopen it with mode 0, attach recording callbacks and call ExportFiles. The fixture
// holds the temporary folder, the destination and the recorded events; the callbacks append, so
// tests that export several times clear the records and pick a new destination for each case. The
// order of entries within a folder is the directory's choice, and several tests are written to
// accept either order.
void PutFile(TSingleFileSystem& fs, const std::string& path, const std::string& content) {
  TSFSFileStream s(&fs, path, kCreateMode);
  if (!content.empty()) s.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
}

struct Tree {
  // Parents have to come before their children, as the folders are created in this order.
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> files;  // container path, content
};

// The base folder with a.txt and sub\b.txt.
Tree SmallTree() {
  return {{"\\base", "\\base\\sub"}, {{"\\base\\a.txt", "alpha"}, {"\\base\\sub\\b.txt", "bravo"}}};
}

// Shared setup for the export tests, which also checks after each of them that an export left the
// process's current folder as it was.
class FileExport : public ::testing::Test {
 protected:
  void SetUp() override {
    cwdBefore = platform::GetCurrentFolder();
    // A path only: the folder isn't created here, so an export normally has to make it.
    dest = dir.File("dest");
  }
  void TearDown() override { EXPECT_EQ(platform::GetCurrentFolder(), cwdBefore); }

  // A fresh container holding the tree, opened read-only as the installer does.
  std::unique_ptr<TSingleFileSystem> Container(const Tree& t, uint8_t method = 1) {
    // The first container of a test is c0.sfs, the next c1.sfs. Tests that reopen one by name rely
    // on this numbering.
    const std::string name = dir.File(std::string("c").append(std::to_string(n++)).append(".sfs"));
    {
      // The writing container must be closed before the same file is opened again below.
      TSingleFileSystem fs(name, kCreateMode, "", "", "", method);
      for (const auto& f : t.folders) EXPECT_TRUE(fs.CreateDir(f)) << f;
      for (const auto& [path, content] : t.files) PutFile(fs, path, content);
    }
    return std::make_unique<TSingleFileSystem>(name, 0);
  }

  // Records every event of an export.
  void Record(TSingleFileSystem& fs) {
    // Assigning replaces an earlier callback, so calling Record again doesn't report twice, but
    // the vectors keep their content until a test clears them.
    fs.OnProgress = [this](TSingleFileSystem*, bool& abort, double p) {
      progress.push_back(p);
      // The opening report of 0 is let through, so the abort comes with the first entry that is
      // done.
      if (abortAfterFirst && p > 0) abort = true;
    };
    fs.OnFileProgress = [this](TSingleFileSystem*, const std::string& name, double p) {
      fileProgress.emplace_back(name, p);
    };
  }

  // Reads below the current dest, which several tests change for each case.
  std::string Disk(const std::string& relative) {
    return testutil::ReadFileBytes(JoinPath(dest, relative));
  }

  testutil::TempDir dir;
  std::string cwdBefore, dest;
  int n = 0;
  bool abortAfterFirst = false;
  std::vector<double> progress;
  std::vector<std::pair<std::string, double>> fileProgress;
};

// Built with the platform's separator, because it is compared with reported names as well as used
// as a disk path.
const std::string kSubB = JoinPath("sub", "b.txt");

TEST_F(FileExport, RecursiveExportOfASmallTree) {
  auto fs = Container(SmallTree());
  Record(*fs);
  fs->ExportFiles("\\base\\*.*", dest, 63, true, 0);
  // Three entries count, the folder sub included: 1/3 gives 33, 2/3 gives 67 and 3/3 gives 100.
  // The 0 comes before the first and the second 100 is the final report.
  EXPECT_EQ(progress, (std::vector<double>{0, 33, 67, 100, 100}));
  EXPECT_EQ(Disk("a.txt"), "alpha");
  EXPECT_EQ(Disk(kSubB), "bravo");
  // Each file reports 0, 100 after its only block and 100 at the end, one file after the other.
  ASSERT_EQ(fileProgress.size(), 6u);
  // Events 0 to 2 belong to one file and 3 to 5 to the other; which file comes first is left open.
  for (size_t first : {size_t{0}, size_t{3}}) {
    const std::string& name = fileProgress[first].first;
    EXPECT_TRUE(name == "a.txt" || name == kSubB) << name;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(fileProgress[first + i].first, name);
      EXPECT_EQ(fileProgress[first + i].second, i == 0 ? 0 : 100);
    }
  }
  // Without this, the same file reported twice would pass the loop above.
  EXPECT_NE(fileProgress[0].first, fileProgress[3].first);
}

// Attribute words that carry a POSIX mode (flag 0x8000, mode in the upper half) reach the disk
// with their Windows bits only.
TEST_F(FileExport, PosixModeInTheAttributeWordNeverReachesWindowsAttributes) {
  const std::string name = dir.File("modes.sfs");
  {
    TSingleFileSystem fs(name, kCreateMode, "", "", "", 1);
    ASSERT_TRUE(fs.CreateDir("\\base"));
    PutFile(fs, "\\base\\ro.txt", "read-only");
    PutFile(fs, "\\base\\exec.sh", "run me");
    // The upper half is a regular file with mode 0444; below it, 0x8000 is the flag and 0x01 the
    // read-only bit. Written to disk as it stands, the word would carry bits that mean something
    // else there.
    ASSERT_TRUE(fs.FileSetAttr("\\base\\ro.txt", static_cast<int32_t>((0100444u << 16) | 0x8001u)));
    ASSERT_TRUE(
        fs.FileSetAttr("\\base\\exec.sh", static_cast<int32_t>((0100755u << 16) | 0x8020u)));
  }
  // Dropping the upper half and the flag leaves 0x01 of 0x8001.
  EXPECT_EQ(WindowsAttributes(static_cast<int32_t>((0100444u << 16) | 0x8001u)), 0x01u);
  EXPECT_EQ(PosixMode(static_cast<int32_t>((0100755u << 16) | 0x8020u)), 0100755u);
  EXPECT_EQ(WindowsAttributes(0x27), 0x27u);  // a word without the flag is left as it is
  EXPECT_EQ(PosixMode(0x27), 0u);
  TSingleFileSystem fs(name, 0);
  fs.ExportFiles("\\base\\*.*", dest, 63, true, 0);
  EXPECT_EQ(Disk("ro.txt"), "read-only");
  // Compares three bits only, since a disk file may carry others, such as the archive bit, that
  // don't matter here.
  EXPECT_EQ(
      platform::GetDiskFileAttributes(JoinPath(dest, "ro.txt")) &
          (platform::kFileAttrReadOnly | platform::kFileAttrHidden | platform::kFileAttrSystem),
      platform::kFileAttrReadOnly);
  EXPECT_EQ(
      platform::GetDiskFileAttributes(JoinPath(dest, "exec.sh")) &
          (platform::kFileAttrReadOnly | platform::kFileAttrHidden | platform::kFileAttrSystem),
      0u);
  // Windows doesn't delete read-only files, and the temporary folder has to be removable.
  platform::SetDiskFileAttributes(JoinPath(dest, "ro.txt"), 0);
}

TEST_F(FileExport, ProgressRoundsHalvesToEven) {
  struct Case {
    int files;
    std::vector<double> expected;
  };
  // With 8 files the steps are 12.5: 12.5 becomes 12 and 62.5 becomes 62, while 37.5 becomes 38
  // and 87.5 becomes 88. Rounding halves upwards would give 13 and 63. Four files give whole
  // numbers and serve as a control.
  for (const Case& c : std::vector<Case>{
           {4, {0, 25, 50, 75, 100, 100}},
           {8, {0, 12, 25, 38, 50, 62, 75, 88, 100, 100}},
       }) {
    SCOPED_TRACE(c.files);
    Tree t{{"\\base"}, {}};
    // File number i has i bytes, so the first is empty and still counts as a full step.
    for (int i = 0; i < c.files; ++i)
      t.files.emplace_back("\\base\\f" + std::to_string(i) + ".dat", std::string(i, 'x'));
    auto fs = Container(t);
    progress.clear();
    Record(*fs);
    fs->ExportFiles("\\base\\", dest + std::to_string(c.files), 63, false, 0);
    EXPECT_EQ(progress, c.expected);
  }
}

TEST_F(FileExport, SelectionByMaskAttributesAndRecursion) {
  Tree t = SmallTree();
  t.files.emplace_back("\\base\\c.log", "charlie");
  auto fs = Container(t);
  struct Case {
    const char* name;
    std::string mask;
    int32_t attr;
    bool recursive;
    std::vector<std::string> present, absent;
  };
  // The value 16 is the folder bit: taken out of 63, it keeps sub from being exported even though
  // the call is recursive. A mask that ends in a backslash selects the same as one for all files.
  const std::vector<Case> cases = {
      {"mask ending in a backslash", "\\base\\", 63, true, {"a.txt", "c.log", kSubB}, {}},
      {"file mask", "\\base\\*.txt", 63, true, {"a.txt"}, {"c.log"}},
      {"no folder bit", "\\base\\*.*", 63 & ~16, true, {"a.txt", "c.log"}, {"sub"}},
      {"not recursive", "\\base\\*.*", 63, false, {"a.txt", "c.log"}, {"sub"}},
      {"missing base folder", "\\nothing\\*.*", 63, true, {}, {"a.txt"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new destination for each case, or files from an earlier one would spoil the checks for
    // absence.
    dest = dir.File("sel" + std::to_string(k++));
    progress.clear();
    Record(*fs);
    fs->ExportFiles(c.mask, dest, c.attr, c.recursive, 0);
    for (const auto& p : c.present) EXPECT_TRUE(platform::DiskFileExists(JoinPath(dest, p))) << p;
    // Asks for attributes rather than for a file, so that a folder such as sub would be noticed
    // too.
    for (const auto& p : c.absent)
      EXPECT_EQ(platform::GetDiskFileAttributes(JoinPath(dest, p)),
                platform::kInvalidFileAttributes)
          << p;
  }
  // The missing base folder reported 0 only.
  EXPECT_EQ(progress, (std::vector<double>{0}));
}

TEST_F(FileExport, DestinationThatCannotBeMadeReportsNothing) {
  auto fs = Container(SmallTree());
  Record(*fs);
  // An ordinary file stands where a parent folder of the destination would have to be, so the
  // folder can't be created. Unlike a missing base folder, this doesn't even report 0.
  const std::string blocker = dir.File("file");
  testutil::WriteFileBytes(blocker, "x");
  fs->ExportFiles("\\base\\*.*", JoinPath(blocker, "dest"), 63, true, 0);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(fileProgress.empty());
}

TEST_F(FileExport, OverwriteModes) {
  auto fs = Container(SmallTree());
  struct Case {
    const char* name;
    uint8_t mode;
    int handler;  // 0 none, 1 answers no, 2 answers yes
    bool replaced;
  };
  // Mode 1 keeps the old file even though the handler would say yes, and mode 2 keeps it unless a
  // handler says yes. Mode 7 behaves like 0.
  const std::vector<Case> cases = {
      {"replace", 0, 0, true},
      {"other value replaces", 7, 0, true},
      {"keep", 1, 2, false},
      {"ask without handler", 2, 0, false},
      {"ask, answered no", 2, 1, false},
      {"ask, answered yes", 2, 2, true},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dest = dir.File("ow" + std::to_string(k++));
    ASSERT_TRUE(platform::ForceFolders(dest));
    // Just a.txt is put in the way, so sub\b.txt shows what happens to a file without a conflict.
    testutil::WriteFileBytes(JoinPath(dest, "a.txt"), "old");
    std::vector<std::pair<std::string, std::string>> asked;
    // The container is shared by the cases, and the previous handler refers to a list that no
    // longer exists.
    fs->OnOverwrite = nullptr;
    // The answer is copied into the handler, while the list of questions is captured by reference
    // and read after the export.
    if (c.handler != 0)
      fs->OnOverwrite = [&, answer = c.handler == 2](TSingleFileSystem*, const std::string& local,
                                                     const std::string& inside, bool& ow) {
        asked.emplace_back(local, inside);
        ow = answer;
      };
    fs->ExportFiles("\\base\\*.*", dest, 63, true, c.mode);
    EXPECT_EQ(Disk("a.txt"), c.replaced ? "alpha" : "old");
    EXPECT_EQ(Disk(kSubB), "bravo");  // not in the way: always written
    if (c.mode == 2 && c.handler != 0) {
      // One question for the one file in the way. The disk name is given relative to the
      // destination, the container name as a full path.
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].first, "a.txt");
      EXPECT_EQ(asked[0].second, "\\base\\a.txt");
    }
  }
}

TEST_F(FileExport, ReadOnlyFileInTheWayIsReplacedAndAttributesFollow) {
  auto fs0 = Container(SmallTree());
  // Closes the container before it is opened for writing; the call above was needed only to create
  // the file.
  fs0.reset();
  // Mark b.txt read-only inside the container.
  const std::string name = dir.File("c0.sfs");
  {
    TSingleFileSystem rw(name, 2);
    ASSERT_TRUE(rw.FileSetAttr("\\base\\sub\\b.txt", kSFSAttrReadOnly | kSFSAttrArchive));
  }
  TSingleFileSystem fs(name, 0);
  ASSERT_TRUE(platform::ForceFolders(dest));
  const std::string inTheWay = JoinPath(dest, "a.txt");
  testutil::WriteFileBytes(inTheWay, "old");
  // A read-only file can't simply be opened for writing, so the export has to get past the
  // attribute as well.
  ASSERT_TRUE(platform::SetDiskFileAttributes(inTheWay, platform::kFileAttrReadOnly));
  fs.ExportFiles("\\base\\*.*", dest, 63, true, 0);
  EXPECT_EQ(Disk("a.txt"), "alpha");
  // The old file's read-only bit must not survive: the attributes come from the container's entry,
  // and that one is plain.
  EXPECT_EQ(platform::GetDiskFileAttributes(inTheWay) & platform::kFileAttrReadOnly, 0u);
  EXPECT_NE(platform::GetDiskFileAttributes(JoinPath(dest, kSubB)) & platform::kFileAttrReadOnly,
            0u);
  // Exporting again replaces the now read-only b.txt as well.
  fs.ExportFiles("\\base\\*.*", dest, 63, true, 0);
  EXPECT_EQ(Disk(kSubB), "bravo");
  platform::SetDiskFileAttributes(JoinPath(dest, kSubB), 0);
}

// Each file takes its entry's last-write time and attributes, a read-only one included (Windows
// lets a read-only file take no new date by name), also when a disk file was in the way.
TEST_F(FileExport, FilesTakeTheirEntrysDateAndAttributes) {
  auto fs0 = Container(SmallTree());
  fs0.reset();
  // 2001-02-03 04:05:06 and 1999-12-31 23:59:58 UTC, on the 2-second grid of the records.
  constexpr uint64_t kDateA = 126256467060000000ULL;
  constexpr uint64_t kDateB = 125911583980000000ULL;
  const std::string name = dir.File("c0.sfs");
  {
    TSingleFileSystem rw(name, 2);
    ASSERT_TRUE(rw.FileSetDate("\\base\\a.txt", kDateA));
    ASSERT_TRUE(rw.FileSetDate("\\base\\sub\\b.txt", kDateB));
    ASSERT_TRUE(rw.FileSetAttr("\\base\\sub\\b.txt", kSFSAttrReadOnly | kSFSAttrArchive));
  }
  TSingleFileSystem fs(name, 0);
  ASSERT_TRUE(platform::ForceFolders(dest));
  testutil::WriteFileBytes(JoinPath(dest, "a.txt"), "old");
  // In the first round a writable a.txt is in the way and b.txt is new; in the second both exist
  // and b.txt is read-only.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs.ExportFiles("\\base\\*.*", dest, 63, true, 0);
    platform::TFolderEntry a, b;
    ASSERT_TRUE(platform::DescribeEntry(JoinPath(dest, "a.txt"), a));
    ASSERT_TRUE(platform::DescribeEntry(JoinPath(dest, kSubB), b));
    EXPECT_EQ(a.LastWriteTime, kDateA);
    EXPECT_EQ(b.LastWriteTime, kDateB);
    EXPECT_EQ(a.Attributes & platform::kFileAttrReadOnly, 0u);
    EXPECT_NE(b.Attributes & platform::kFileAttrReadOnly, 0u);
    EXPECT_EQ(Disk("a.txt"), "alpha");
    EXPECT_EQ(Disk(kSubB), "bravo");
  }
  platform::SetDiskFileAttributes(JoinPath(dest, kSubB), 0);
}

// A folder the export makes is not searched for files in the way, yet a file that turns up there
// during the export (read-only and hidden: Windows creates over neither) is replaced like any
// other; entries keep their attributes, and a plain one gets none beyond what a new file has.
TEST_F(FileExport, FileThatTurnsUpInAFolderTheExportMadeIsReplaced) {
  const std::string name = dir.File("late.sfs");
  {
    TSingleFileSystem fs(name, kCreateMode, "", "", "", 1);
    ASSERT_TRUE(fs.CreateDir("\\base"));
    ASSERT_TRUE(fs.CreateDir("\\base\\sub"));
    PutFile(fs, "\\base\\sub\\one.txt", "first");
    PutFile(fs, "\\base\\sub\\two.txt", "second");
    ASSERT_TRUE(fs.FileSetAttr("\\base\\sub\\one.txt", kSFSAttrReadOnly | kSFSAttrArchive));
    ASSERT_TRUE(fs.FileSetAttr("\\base\\sub\\two.txt", kSFSAttrReadOnly | kSFSAttrArchive));
  }
  const std::string one = JoinPath("sub", "one.txt"), two = JoinPath("sub", "two.txt");
  // The bits compared after the export; others may differ from system to system.
  const uint32_t kept =
      platform::kFileAttrReadOnly | platform::kFileAttrHidden | platform::kFileAttrSystem;
  {
    TSingleFileSystem fs(name, 0);
    std::string intruder;
    fs.OnFileProgress = [&](TSingleFileSystem*, const std::string& file, double p) {
      // Acts once, at the first file that reports 100, so exactly one of the two files meets an
      // intruder.
      if (p != 100 || !intruder.empty()) return;
      // The file not yet exported appears behind the export's back.
      intruder = JoinPath(dest, file == one ? two : one);
      testutil::WriteFileBytes(intruder, "intruder");
      ASSERT_TRUE(platform::SetDiskFileAttributes(
          intruder, platform::kFileAttrReadOnly | platform::kFileAttrHidden));
    };
    fs.ExportFiles("\\base\\*.*", dest, 63, true, 0);
    // Makes sure the callback really planted a file; otherwise the checks below would pass without
    // testing anything.
    ASSERT_FALSE(intruder.empty());
    EXPECT_EQ(Disk(one), "first");
    EXPECT_EQ(Disk(two), "second");
    for (const std::string& f : {one, two}) {
      // Read-only comes from the entry, and the intruder's hidden bit must be gone.
      EXPECT_EQ(platform::GetDiskFileAttributes(JoinPath(dest, f)) & kept,
                platform::kFileAttrReadOnly);
      platform::SetDiskFileAttributes(JoinPath(dest, f), 0);
    }
  }

  // Plain entries into folders the export makes: nothing but what a new file has.
  {
    TSingleFileSystem rw(name, 2);
    ASSERT_TRUE(rw.FileSetAttr("\\base\\sub\\one.txt", kSFSAttrArchive));
    ASSERT_TRUE(rw.FileSetAttr("\\base\\sub\\two.txt", 0));
  }
  TSingleFileSystem plain(name, 0);
  // A destination that doesn't exist yet, so the export makes both folders itself.
  dest = dir.File("plain");
  plain.ExportFiles("\\base\\*.*", dest, 63, true, 0);
  EXPECT_EQ(Disk(one), "first");
  EXPECT_EQ(platform::GetDiskFileAttributes(JoinPath(dest, one)) & kept, 0u);
  EXPECT_EQ(platform::GetDiskFileAttributes(JoinPath(dest, two)) & kept, 0u);
}

// Files are opened with the container's password: a file protected by that same password needs
// no prompt, one with a password of its own is asked for when its turn comes, not before.
TEST_F(FileExport, FilesAreOpenedWithTheContainersPasswordAndAskedForInTurn) {
  const std::string name = dir.File("pw.sfs");
  {
    TSingleFileSystem fs(name, kCreateMode, "box", "", "", 1);
    ASSERT_TRUE(fs.CreateDir("\\base"));
    PutFile(fs, "\\base\\a.txt", "alpha");
    // The first file has the same password as the container, the second one of its own. Each holds
    // its own path as content, which the checks at the end compare.
    for (const auto& [path, password] :
         {std::pair<std::string, std::string>{"\\base\\b.txt", "box"}, {"\\base\\c.txt", "own"}}) {
      TSFSFileStream s(&fs, path, kCreateMode, password);
      s.WriteBuffer(path.data(), static_cast<int64_t>(path.size()));
    }
    PutFile(fs, "\\base\\d.txt", "delta");
  }
  TSingleFileSystem fs(name, 0, "box");
  std::vector<std::string> events;
  fs.OnFileProgress = [&](TSingleFileSystem*, const std::string& file, double p) {
    // A file with content reports 100 twice, after its block and at the end; comparing with the
    // last event keeps one entry for it.
    if (p == 100 && (events.empty() || events.back() != file)) events.push_back(file);
  };
  fs.OnPassword = [&](TSingleFileSystem*, const std::string& file, std::string& password,
                      bool& cancel) {
    // Goes into the same list as the finished files, so the order of prompts and exports can be
    // read from it.
    events.push_back("asked " + file);
    password = "own";
    cancel = false;
  };
  fs.ExportFiles("\\base\\*.*", dest, 63, true, 0);
  // In the directory's order; the one prompt comes right before its own file.
  ASSERT_EQ(events.size(), 5u) << testing::PrintToString(events);
  EXPECT_EQ(std::count(events.begin(), events.end(), "asked \\base\\c.txt"), 1);
  const auto c = std::find(events.begin(), events.end(), "c.txt");
  // There must be an element before c.txt, or stepping back one would leave the list.
  ASSERT_NE(c, events.begin());
  EXPECT_EQ(*(c - 1), "asked \\base\\c.txt");
  EXPECT_EQ(Disk("b.txt"), "\\base\\b.txt");
  EXPECT_EQ(Disk("c.txt"), "\\base\\c.txt");
  EXPECT_EQ(Disk("d.txt"), "delta");
}

TEST_F(FileExport, AbortStopsAfterTheEntryThatReported) {
  auto fs = Container(SmallTree());
  abortAfterFirst = true;
  Record(*fs);
  fs->ExportFiles("\\base\\*.*", dest, 63, true, 0);
  // The 33 is a.txt, the first of three entries. The abort skips the other two, but the final
  // report of 100 is still made.
  EXPECT_EQ(progress, (std::vector<double>{0, 33, 100}));
  EXPECT_EQ(Disk("a.txt"), "alpha");
  // The folder is an entry after a.txt, so it mustn't even be created.
  EXPECT_FALSE(platform::FolderExists(JoinPath(dest, "sub")));
}

TEST_F(FileExport, EmptyFileReportsOneHundredOnce) {
  auto fs = Container({{"\\base"}, {{"\\base\\empty.txt", ""}}});
  Record(*fs);
  fs->ExportFiles("\\base\\*.*", dest, 63, true, 0);
  EXPECT_TRUE(platform::DiskFileExists(JoinPath(dest, "empty.txt")));
  EXPECT_EQ(Disk("empty.txt"), "");
  using FP = std::pair<std::string, double>;
  // With no block to report, one 100 at the end remains, where a file with content has two.
  EXPECT_EQ(fileProgress, (std::vector<FP>{{"empty.txt", 0}, {"empty.txt", 100}}));
}

TEST_F(FileExport, UnreadableFileEndsTheExportAndKeepsEarlierFiles) {
  struct Case {
    const char* name;
    std::function<void(TSingleFileSystem&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"damaged block",
       [](TSingleFileSystem& fs) {
         // Opens the file below the block stream, so the stored bytes themselves can be changed
         // without being packed again.
         TSFSUserFileStream raw(&fs, "\\base\\b.txt", 2, "", "", "");
         raw.Seek(128 + 16 + 2, soBeginning);
         char c = 0;
         raw.ReadBuffer(&c, 1);
         // Any byte combined with a nonzero value this way changes, so the damage doesn't depend
         // on what was stored.
         c = static_cast<char>(c ^ 0x55);
         // Reading moved the position on by one; without stepping back, the next byte would be
         // overwritten instead.
         raw.Seek(-1, soCurrent);
         raw.WriteBuffer(&c, 1);
       },
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
      {"password refused",
       [](TSingleFileSystem& fs) {
         // Replaces the file with one under a password that the container doesn't have. No
         // password handler is set, so the export can't get it.
         fs.FileDelete("\\base\\b.txt");
         TSFSFileStream s(&fs, "\\base\\b.txt", kCreateMode, "secret");
         s.WriteBuffer("bravo", 5);
       },
       "TSFSUserFileStream.Create - unable to open file \"\\base\\b.txt\""},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.File("spoiled" + std::to_string(k) + ".sfs");
    // Container and destination share the number, which goes up here after both names are made.
    dest = dir.File("spoiled" + std::to_string(k++));
    {
      TSingleFileSystem fs(name, kCreateMode, "", "", "", 1);
      ASSERT_TRUE(fs.CreateDir("\\base"));
      PutFile(fs, "\\base\\a.txt", "alpha");
      PutFile(fs, "\\base\\b.txt", std::string(5000, 'b'));
      c.spoil(fs);
    }
    TSingleFileSystem fs(name, 0);
    progress.clear();
    fileProgress.clear();
    Record(fs);
    const std::string err = ThrowMessage([&] { fs.ExportFiles("\\base\\*.*", dest, 63, true, 0); });
    EXPECT_EQ(err, c.message);
    // The directory decides the order; whatever came before the spoiled file stays on disk,
    // and the final report is not made.
    const bool aFirst = !fileProgress.empty() && fileProgress.front().first == "a.txt";
    // Two entries make steps of 50: with a.txt first the reports are 0 and 50, with the spoiled
    // file first just 0. A final 100 would break both.
    const std::vector<double> expected =
        aFirst ? std::vector<double>{0, 50} : std::vector<double>{0};
    EXPECT_EQ(progress, expected);
    if (aFirst) {
      EXPECT_EQ(Disk("a.txt"), "alpha");
    }
    fileProgress.clear();  // no final report
  }
}

TEST_F(FileExport, HostileEntryNamesAreRefusedAndNothingLandsOutside) {
  struct Case {
    const char* name;
    std::string hostile;
    bool folder;  // rename a folder holding a file instead of a file
  };
  // Each name would, if joined to the destination as it stands, leave it, name a folder itself, or
  // mean something else to the system. For example, x/../../escape.txt below dest goes up twice
  // and ends as escape.txt in the outer folder.
  const std::vector<Case> cases = {
      {"dot dot file", "..", false},
      {"dot file", ".", false},
      {"dot dot folder", "..", true},
      {"slash", "x/../../escape.txt", false},
      {"backslash", "x\\..\\..\\escape.txt", false},
      {"drive colon", "c:escape.txt", false},
      {"slash folder", "../../escape", true},
#ifdef _WIN32
      // Names Windows would turn into a device or silently change.
      {"device name", "nul.txt", false},
      {"trailing dot", "escape.txt.", false},
      {"wildcard", "esc*pe.txt", false},
#endif
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // outer/ holds only dest/ before and after the export.
    const std::string outer = dir.File("outer" + std::to_string(k));
    dest = JoinPath(outer, "dest");
    // Made beforehand, so the outer folder has exactly one entry before the export and any other
    // must come from it.
    ASSERT_TRUE(platform::ForceFolders(dest));
    // The folder zz holds a file as well, so that renaming the folder gives that file a path
    // outside the destination.
    Tree t{{"\\base", "\\base\\zz"},
           {{"\\base\\aa.txt", "first"},
            {"\\base\\escape.txt", "evil"},
            {"\\base\\zz\\escape.txt", "evil"}}};
    const std::string name = dir.File("hostile" + std::to_string(k++) + ".sfs");
    {
      TSingleFileSystem fs(name, kCreateMode, "", "", "", 1);
      for (const auto& f : t.folders) ASSERT_TRUE(fs.CreateDir(f));
      for (const auto& [path, content] : t.files) PutFile(fs, path, content);
      TDIRManager& d = fs.Directory();
      // Has to be found under its original name, before the record is renamed.
      const int32_t item = d.FindItem(c.folder ? "\\base\\zz" : "\\base\\escape.txt");
      ASSERT_GE(item, 0);
      TDIRItem rec = d.ReadItem(item);
      // Changes the name in the record itself, without going through the calls that take a path;
      // WriteItem then stores it.
      SetItemName(rec, c.hostile);
      d.WriteItem(item, rec);
    }
    TSingleFileSystem fs(name, 0);
    const std::string err = ThrowMessage([&] { fs.ExportFiles("\\base\\*.*", dest, 63, true, 0); });
    EXPECT_NE(err.find("TSingleFileSystem.ExportFiles - invalid file name"), std::string::npos)
        << err;
    // The message must quote the refused name, so that the entry can be found.
    EXPECT_NE(err.find(c.hostile), std::string::npos) << err;
    std::vector<platform::TFolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(outer, entries));
    // Looks at the whole outer folder, so a file that escaped under any name would be noticed, not
    // just escape.txt.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "dest");
    // Covers the level above the outer folder, which the listing doesn't show.
    EXPECT_FALSE(platform::DiskFileExists(dir.File("escape.txt")));
  }
}

}  // namespace
}  // namespace sfs
