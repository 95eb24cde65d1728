#include "tools/tavor/SourceReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/TestUtil.h"
#include "platform/DiskFile.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "tools/tavor/Options.h"

namespace tavor::cli {
namespace {

using sfs::platform::DiskDisposition;
using sfs::platform::DiskOpen;
using sfs::platform::kInvalidDiskHandle;

// What a source gave: whether it opened (and why not), its bytes, and the error its reader
// raised.
struct TOutcome {
  bool Opened = false;
  std::string Why;
  std::string Bytes;
  std::string Error;
};

// Reads everything, Piece bytes a call, as the writer's copy loop does: until a call answers 0.
TOutcome Drain(const TSourceReader& Reader, const std::string& Why, int32_t Piece) {
  TOutcome o;
  o.Opened = static_cast<bool>(Reader);
  o.Why = Why;
  if (!Reader) return o;
  std::vector<char> buf(static_cast<size_t>(Piece));
  try {
    for (;;) {
      const int32_t n = Reader(buf.data(), Piece);
      if (n <= 0) break;
      o.Bytes.append(buf.data(), static_cast<size_t>(n));
    }
  } catch (const ToolError& e) {
    o.Error = e.what();
  }
  return o;
}

// Prefix followed by N in decimal.
std::string Numbered(const char* Prefix, size_t N) {
  std::string s = Prefix;
  s += std::to_string(N);
  return s;
}

TSource FileSource(const std::string& Path, int64_t Size) {
  TSource s;
  s.Disk = Path;
  s.Container = "\\x";
  s.Regular = true;
  s.Size = Size;
  return s;
}

enum class TChange { None, Removed, Grown, Shrunk, Locked };

struct TCase {
  const char* Name;
  std::string Scanned;  // the content when the sources were gathered
  TChange Change;
  std::string Now;  // the content when it is read (Grown, Shrunk)
};

// Each case sits among other small files, inside the window read ahead, and is changed after
// the scan; the read ahead must answer what opening it at its turn answers.
TEST(SourceReadAhead, AnswersWhatOpeningTheSourceAnswers) {
  const std::string big(static_cast<size_t>(TSourceReadAhead::kMaxSize) + 5, 'b');
  const std::vector<TCase> cases = {
      {"small file", "hello, tavor\n", TChange::None, ""},
      {"empty file", "", TChange::None, ""},
      {"too big to read ahead", big, TChange::None, ""},
      {"removed after the scan", "gone soon", TChange::Removed, ""},
      {"held by another opener", "locked", TChange::Locked, ""},
      {"grown after the scan", "short", TChange::Grown,
       testutil::RandomBytes(300000, 7) + "the end"},
      {"grown from empty", "", TChange::Grown, "now there is something"},
      {"shrunk after the scan", std::string(5000, 's'), TChange::Shrunk, "tiny"},
  };
  for (const int32_t piece : {7, 1 << 20}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      testutil::TempDir dir;
      std::vector<TSource> sources;
      for (int i = 0; i < 40; ++i) {
        const std::string p = dir.File(Numbered("before", i));
        testutil::WriteFileBytes(p, std::string(static_cast<size_t>(i), 'a'));
        sources.push_back(FileSource(p, i));
      }
      const std::string path = dir.File("case");
      testutil::WriteFileBytes(path, c.Scanned);
      const size_t at = sources.size();
      sources.push_back(FileSource(path, static_cast<int64_t>(c.Scanned.size())));
      for (int i = 0; i < 5; ++i) {
        const std::string p = dir.File(Numbered("after", i));
        testutil::WriteFileBytes(p, "after");
        sources.push_back(FileSource(p, 5));
      }
      auto lock = kInvalidDiskHandle;
      switch (c.Change) {
        case TChange::Removed:
          ASSERT_EQ(std::remove(path.c_str()), 0);
          break;
        case TChange::Grown:
        case TChange::Shrunk:
          testutil::WriteFileBytes(path, c.Now);
          break;
        case TChange::Locked:
          lock = DiskOpen(path, false, true, DiskDisposition::OpenExisting, false);
          ASSERT_NE(lock, kInvalidDiskHandle);
          break;
        case TChange::None:
          break;
      }
      std::string why;
      const TOutcome direct = Drain(OpenSource(sources[at], why), why, piece);
      {
        TSourceReadAhead ahead(sources);
        for (size_t i = 0; i < sources.size(); ++i) {
          ahead.Pass(i);
          std::string whyAhead;
          const TOutcome got = Drain(ahead.Take(i, whyAhead), whyAhead, piece);
          // The content in memory, where all of it was read ahead, is what the reader yields.
          std::string_view whole;
          const bool inMemory = ahead.Whole(i, whole);
          if (inMemory) {
            EXPECT_EQ(std::string(whole), got.Bytes) << i;
          }
          if (i != at) {
            EXPECT_TRUE(inMemory) << i;
            EXPECT_EQ(got.Bytes, testutil::ReadFileBytes(sources[i].Disk)) << i;
            continue;
          }
          const bool readWhole = (c.Change == TChange::None || c.Change == TChange::Shrunk) &&
                                 c.Scanned.size() < static_cast<size_t>(TSourceReadAhead::kMaxSize);
          EXPECT_EQ(inMemory, readWhole);
          EXPECT_EQ(got.Opened, direct.Opened);
          EXPECT_EQ(got.Why, direct.Why);
          EXPECT_EQ(got.Bytes, direct.Bytes);
          EXPECT_EQ(got.Error, direct.Error);
          // Taken a second time (the compressing-ahead and the writer both take a file): the
          // same again.
          std::string whyAgain;
          const TOutcome again = Drain(ahead.Take(i, whyAgain), whyAgain, piece);
          EXPECT_EQ(again.Opened, direct.Opened);
          EXPECT_EQ(again.Why, direct.Why);
          EXPECT_EQ(again.Bytes, direct.Bytes);
        }
      }
      sfs::platform::DiskClose(lock);
      // What the file holds at its turn, or why it cannot be read.
      const bool unreadable = c.Change == TChange::Removed || c.Change == TChange::Locked;
      EXPECT_EQ(direct.Opened, !unreadable);
      EXPECT_EQ(!direct.Why.empty(), unreadable);
      if (!unreadable) {
        EXPECT_EQ(direct.Bytes, c.Change == TChange::None ? c.Scanned : c.Now);
      }
      EXPECT_EQ(direct.Error, "");
    }
  }
}

// Files read ahead but never taken (passed over, or left when the writer stops early) are
// closed: afterwards every one of them can be opened exclusively.
TEST(SourceReadAhead, LeavesNoFileOpen) {
  testutil::TempDir dir;
  std::vector<TSource> sources;
  for (int i = 0; i < 100; ++i) {
    const std::string p = dir.File(Numbered("f", i));
    testutil::WriteFileBytes(p, "content");
    // Every third file grew after the scan: its handle is kept for the reader that takes it.
    sources.push_back(FileSource(p, i % 3 == 0 ? 2 : 7));
  }
  for (const size_t stopAt : {size_t{1}, size_t{50}, size_t{99}}) {
    SCOPED_TRACE(Numbered("stopped at ", stopAt));
    {
      TSourceReadAhead ahead(sources);
      std::string why;
      ahead.Take(0, why);
      ahead.Pass(stopAt);
      ahead.Take(stopAt, why);
    }
    for (const auto& s : sources) {
      const auto h = DiskOpen(s.Disk, false, true, DiskDisposition::OpenExisting, false);
      EXPECT_NE(h, kInvalidDiskHandle) << s.Disk;
      sfs::platform::DiskClose(h);
    }
  }
}

// Only what the writer wants and what is a small regular file is read ahead; everything else is
// read as before (a link's target text, a file an update skips, a source taken after the writer
// passed it).
TEST(SourceReadAhead, OtherSourcesAreReadAsBefore) {
  testutil::TempDir dir;
  std::vector<TSource> sources;
  for (int i = 0; i < 3; ++i) {
    const std::string p = dir.File(Numbered("f", i));
    testutil::WriteFileBytes(p, Numbered("file ", i));
    sources.push_back(FileSource(p, 6));
  }
  TSource link;
  link.Disk = dir.File("link");
  link.IsLink = true;
  link.LinkTarget = "../elsewhere";
  sources.push_back(link);
  TSourceReadAhead ahead(sources, {1, 0, 1, 1});
  std::string why;
  EXPECT_EQ(Drain(ahead.Take(1, why), why, 64).Bytes, "file 1");
  EXPECT_EQ(Drain(ahead.Take(3, why), why, 64).Bytes, "../elsewhere");
  ahead.Pass(3);
  EXPECT_EQ(Drain(ahead.Take(0, why), why, 64).Bytes, "file 0");
  EXPECT_EQ(Drain(ahead.Take(2, why), why, 64).Bytes, "file 2");
}

// The names and kinds of a listing, for comparing two of them.
std::vector<std::string> Names(const std::vector<sfs::platform::TFolderEntry>& Entries) {
  std::vector<std::string> r;
  for (const auto& e : Entries)
    r.push_back(e.Name + (e.IsFolder ? "/" : "") + ":" + std::to_string(e.Size));
  return r;
}

// Folders listed ahead answer what listing them answers, also when they changed after the scan
// saw them (a folder removed, a file added), when they are asked for in another order than
// given, and when one is asked for twice.
TEST(FolderListAhead, AnswersWhatListingTheFolderAnswers) {
  struct TListCase {
    const char* Name;
    size_t Folders;  // given to Prefetch
    bool Reversed;   // asked for in the reverse order
  };
  const std::vector<TListCase> cases = {
      {"too few to list ahead", TFolderListAhead::kMinFolders - 1, false},
      {"a few", TFolderListAhead::kMinFolders, false},
      {"many, in order", 3 * TFolderListAhead::kFoldersPerTask + 5, false},
      {"many, asked for backwards", 2 * TFolderListAhead::kFoldersPerTask, true},
  };
  for (const TListCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testutil::TempDir dir;
    std::vector<std::string> folders;
    for (size_t i = 0; i < c.Folders; ++i) {
      const std::string f = dir.File(Numbered("d", i));
      ASSERT_TRUE(sfs::platform::CreateFolder(f));
      for (size_t k = 0; k < i % 5; ++k)
        testutil::WriteFileBytes(sfs::platform::JoinPath(f, Numbered("f", k)), std::string(k, 'z'));
      if (i % 4 == 1) {
        ASSERT_TRUE(sfs::platform::CreateFolder(sfs::platform::JoinPath(f, "sub")));
      }
      folders.push_back(f);
    }
    folders.push_back(dir.File("never-made"));
    // Changed after the folder holding them was listed.
    ASSERT_TRUE(sfs::platform::RemoveFolder(folders[0]));
    testutil::WriteFileBytes(sfs::platform::JoinPath(folders[1], "late"), "late");
    TFolderListAhead ahead;
    ahead.Prefetch(folders);
    std::vector<size_t> order;
    for (size_t i = 0; i < folders.size(); ++i)
      order.push_back(c.Reversed ? folders.size() - 1 - i : i);
    order.push_back(order.front());  // asked for again
    for (const size_t i : order) {
      std::vector<sfs::platform::TFolderEntry> got, want;
      const bool listed = ahead.List(folders[i], got);
      const bool wanted = sfs::platform::ListFolder(folders[i], want);
      EXPECT_EQ(listed, wanted) << folders[i];
      EXPECT_EQ(Names(got), Names(want)) << folders[i];
    }
  }
}

// The folders below a folder listed ahead, listed with it when it holds few of them, answer
// what listing them answers: as a scan asks for them (each folder, then the folders in it), and
// asked for twice. The trees hold chains and forks of folders, one folder with as many
// subfolders as are prefetched instead, and more folders than one worker lists below another.
TEST(FolderListAhead, FoldersBelowAnswerWhatListingThemAnswers) {
  testutil::TempDir dir;
  // Makes Depth levels of Width folders each below Folder, with a file or two in each.
  std::function<void(const std::string&, size_t, size_t)> grow = [&](const std::string& Folder,
                                                                     size_t Width, size_t Depth) {
    testutil::WriteFileBytes(sfs::platform::JoinPath(Folder, "f"), Folder);
    if (Depth % 2) testutil::WriteFileBytes(sfs::platform::JoinPath(Folder, "g"), "gg");
    if (Depth == 0) return;
    for (size_t k = 0; k < Width; ++k) {
      const std::string sub = sfs::platform::JoinPath(Folder, Numbered("s", k));
      ASSERT_TRUE(sfs::platform::CreateFolder(sub));
      grow(sub, Width, Depth - 1);
    }
  };
  struct TTree {
    size_t Width, Depth;
  };
  const std::vector<TTree> trees = {{1, 4},
                                    {2, 3},
                                    {0, 0},
                                    {TFolderListAhead::kMinFolders, 2},
                                    {3, 5}};  // more than kFoldersPerTask below
  std::vector<std::string> top;
  for (size_t i = 0; i < trees.size(); ++i) {
    top.push_back(dir.File(Numbered("t", i)));
    ASSERT_TRUE(sfs::platform::CreateFolder(top.back()));
    grow(top.back(), trees[i].Width, trees[i].Depth);
  }
  TFolderListAhead ahead;
  ahead.Prefetch(top);
  size_t asked = 0;
  std::function<void(const std::string&)> scan = [&](const std::string& Folder) {
    std::vector<sfs::platform::TFolderEntry> got, want;
    EXPECT_TRUE(ahead.List(Folder, got)) << Folder;
    ASSERT_TRUE(sfs::platform::ListFolder(Folder, want));
    EXPECT_EQ(Names(got), Names(want)) << Folder;
    ++asked;
    for (const auto& e : want)
      if (e.IsFolder) scan(sfs::platform::JoinPath(Folder, e.Name));
  };
  for (const std::string& t : top) scan(t);
  EXPECT_GT(asked, TFolderListAhead::kFoldersPerTask);
  for (const std::string& t : top) scan(t);
}

#ifndef _WIN32
// A file that opens and then fails to read: the reader raises the message a direct read gives,
// at its first call, with nothing read before.
TEST(SourceReadAhead, ReadErrorComesOutOfTheReader) {
  // Reading a process's memory at offset 0 fails (nothing is mapped there).
  const std::vector<TSource> sources = {FileSource("/proc/self/mem", 0)};
  std::string why;
  const TOutcome direct = Drain(OpenSource(sources[0], why), why, 4096);
  ASSERT_TRUE(direct.Opened);
  ASSERT_NE(direct.Error, "");
  EXPECT_EQ(direct.Error.rfind("reading /proc/self/mem failed: ", 0), 0u) << direct.Error;
  TSourceReadAhead ahead(sources);
  const TOutcome got = Drain(ahead.Take(0, why), why, 4096);
  EXPECT_TRUE(got.Opened);
  EXPECT_EQ(got.Bytes, "");
  EXPECT_EQ(got.Error, direct.Error);
}
#endif

}  // namespace
}  // namespace tavor::cli
