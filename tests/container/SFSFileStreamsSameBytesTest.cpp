// The engine's shortcuts (the folder-and-name lookup, index position hints, the allocator's
// scan cursor, metadata pages held until a flush, the kept time stamp) must leave exactly the
// bytes the plain paths leave, and list folders in the same order. Each case runs one workload
// twice, with the shortcuts and with the plain paths, and compares every file the two runs
// wrote and the listing of the open container.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/SFSCompress.h"
#include "common/TestUtil.h"
#include "container/AdvancedFileStream.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/ReferencePaths.h"

using namespace sfs;

namespace {

// 2024-05-06 07:08:10 UTC as a FILETIME.
constexpr uint64_t kFixedTime = 133594072900000000ull;

struct Workload {
  std::string Password;
  int64_t PartSize = -1;
  bool FromCopy = false;  // open a container made beforehand instead of creating one
};

class ReferenceScope {
 public:
  explicit ReferenceScope(bool On) {
    SetReferencePaths(On);
    SetFixedFileTime(kFixedTime);
  }
  ~ReferenceScope() {
    SetReferencePaths(false);
    SetFixedFileTime(0);
  }
};

// prefix + decimal number, built with append (operator+ here trips a false warning of one of the
// compilers we build with).
std::string Numbered(const std::string& prefix, int n) {
  std::string s(prefix);
  s.append(std::to_string(n));
  return s;
}

std::string Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"page ", "block ", "folder ", "stream ", "tavor ", "\n"};
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 6];
  }
  out.resize(n);
  return out;
}

// How PutFile writes a file's content.
enum class TWriter {
  Pieces,       // several writes of 70,000 bytes, so that files grow through more than one call
  WholeBlocks,  // one write per block, as the tool writes
  Ahead,        // blocks compressed ahead, several files at once, and appended (TSFSCompressAhead)
};
TWriter gWriter = TWriter::Pieces;

// Files PutFile holds back in Ahead mode until Sync writes them.
struct THeld {
  std::string Name;
  std::string Data;
  uint8_t Method;
};
std::vector<THeld> gHeld;

// Writes the held files one after the other, their blocks compressed ahead.
void Sync(TSingleFileSystem& fs) {
  if (gHeld.empty()) return;
  TSFSCompressAhead ahead(fs.CompressionMethod() ? fs.CompressionMethod() : 1);
  for (size_t i = 0; i < gHeld.size(); ++i) {
    const THeld& h = gHeld[i];
    if (h.Method == 0 && fs.CompressionMethod() == 0) continue;  // stored as it is
    auto at = std::make_shared<size_t>(0);
    ahead.Add(
        static_cast<int64_t>(i),
        [&h, at] {
          return TSFSCompressAhead::TReader([&h, at](char* Buffer, int32_t Count) {
            // In odd pieces, as a pipe hands them out.
            const size_t n = std::min<size_t>(
                {h.Data.size() - *at, static_cast<size_t>(Count), static_cast<size_t>(123457)});
            std::memcpy(Buffer, h.Data.data() + *at, n);
            *at += n;
            return static_cast<int32_t>(n);
          });
        },
        h.Method);
  }
  for (size_t i = 0; i < gHeld.size(); ++i) {
    const THeld& h = gHeld[i];
    TSFSFileStream out(&fs, h.Name, kCreateMode, "", "", "", h.Method);
    if (out.BlockStream().PassThrough()) {
      if (!h.Data.empty()) out.WriteBuffer(h.Data.data(), static_cast<int64_t>(h.Data.size()));
      continue;
    }
    ASSERT_TRUE(ahead.Begin(static_cast<int64_t>(i)));
    TSFSPreparedBlock block;
    while (ahead.Next(block)) out.BlockStream().AppendPrepared(block);
  }
  gHeld.clear();
}

void PutFile(TSingleFileSystem& fs, const std::string& name, const std::string& data,
             uint8_t method) {
  if (gWriter == TWriter::Ahead) {
    gHeld.push_back({name, data, method});
    return;
  }
  TSFSFileStream out(&fs, name, kCreateMode, "", "", "", method);
  const size_t piece = gWriter == TWriter::Pieces        ? 70000
                       : out.BlockStream().PassThrough() ? 1048576
                                                         : out.BlockStream().BlockSize();
  size_t at = 0;
  while (at < data.size()) {
    const size_t n = std::min<size_t>(data.size() - at, piece);
    out.WriteBuffer(data.data() + at, static_cast<int32_t>(n));
    at += n;
  }
}

void RunWorkload(TSingleFileSystem& fs) {
  // Methods 0..9 on text and on random bytes, small and past one block.
  Sync(fs);
  ASSERT_TRUE(fs.CreateDir("\\methods"));
  for (uint8_t m = 0; m <= 9; ++m) {
    PutFile(fs, Numbered("\\methods\\t", m), Text(5000 + m * 9000u, m), m);
    PutFile(fs, Numbered("\\methods\\r", m), testutil::RandomBytes(3000 + m * 700u, m), m);
  }
  // Files of several blocks (written in pieces, they would be recompressed for every piece).
  if (gWriter != TWriter::Pieces)
    for (uint8_t m = 1; m <= 9; ++m)
      PutFile(fs, Numbered("\\methods\\big", m),
              Text(static_cast<size_t>(BlockSizeForMethod(m)) * 2 + 777, m + 50u), m);
  // Many files in one folder.
  Sync(fs);
  ASSERT_TRUE(fs.CreateDir("\\flat"));
  for (int i = 0; i < 300; ++i)
    PutFile(fs, Numbered("\\flat\\f", i), Text(static_cast<size_t>(i * 53 % 9000), i), 0);
  // The same few names in many folders, in both letter cases; some get their time and
  // attributes afterwards, as the tool stores them.
  Sync(fs);
  ASSERT_TRUE(fs.ForceDirectories("\\doc"));
  for (int d = 0; d < 40; ++d) {
    const std::string folder = Numbered("\\doc\\pkg", d);
    Sync(fs);
    ASSERT_TRUE(fs.CreateDir(folder));
    PutFile(fs, folder + "\\copyright", Text(700 + d, d), 0);
    PutFile(fs, folder + (d % 2 ? "\\README" : "\\readme"), Text(300 + d * 11, d + 1), 1);
    PutFile(fs, folder + "\\changelog.gz", testutil::RandomBytes(2000, d), 0);
    Sync(fs);
    if (d % 3 == 0) continue;
    ASSERT_TRUE(fs.FileSetDate(folder + "\\copyright", 130000000000000000ull + d));
    ASSERT_TRUE(fs.FileSetAttr(folder + "\\copyright", kSFSAttrArchive));
    ASSERT_TRUE(fs.FileSetDate(folder + "\\changelog.gz", 130000000000000000ull + d));
  }
  // Deletions, replacements, size changes and attributes, so that freed pages are reused.
  Sync(fs);
  for (int i = 0; i < 300; i += 3) ASSERT_TRUE(fs.FileDelete(Numbered("\\flat\\f", i)));
  for (int d = 0; d < 40; d += 4) {
    const std::string folder = Numbered("\\doc\\pkg", d);
    Sync(fs);
    ASSERT_TRUE(fs.FileDelete(folder + "\\copyright"));
    PutFile(fs, folder + "\\COPYRIGHT", Text(5000 + d, d + 7), 2);
  }
  for (int i = 1; i < 300; i += 7) {
    if (i % 3 == 0) continue;
    Sync(fs);
    const int32_t h = fs.FileOpen(Numbered("\\flat\\f", i), 2);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs.FileSetSize(h, (i % 2) ? 10 : 20000), (i % 2) ? 10 : 20000);
    fs.FileClose(h);
  }
  Sync(fs);
  ASSERT_TRUE(fs.FileSetAttr("\\flat\\f1", kSFSAttrReadOnly | kSFSAttrArchive));
  Sync(fs);
  ASSERT_TRUE(fs.FileSetDate("\\flat\\f2", 130000000000000000ull));
  for (int i = 0; i < 60; ++i)
    PutFile(fs, Numbered("\\flat\\g", i), testutil::RandomBytes(i * 977, i), i % 10);
  Sync(fs);
  ASSERT_TRUE(fs.FileDelete("\\doc\\pkg39\\changelog.gz"));
  Sync(fs);
  ASSERT_TRUE(fs.FileDelete("\\doc\\pkg39\\README"));
  Sync(fs);
  ASSERT_TRUE(fs.FileDelete("\\doc\\pkg39\\copyright"));
  Sync(fs);
  ASSERT_TRUE(fs.RemoveDir("\\doc\\pkg39"));
  Sync(fs);
}

// The names of a folder's entries in the order a search lists them, and those of its folders.
void AppendListing(TSingleFileSystem& fs, const std::string& folder, std::string& out) {
  TSFSSearchRec f;
  std::vector<std::string> folders;
  out += folder + ":";
  for (int32_t r = fs.FindFirst(folder + "\\*.*", kSFSAttrAnyFile, f); r == 0; r = fs.FindNext(f)) {
    out += " " + f.Name;
    if (f.Attr & kSFSAttrDirectory) folders.push_back(folder + "\\" + f.Name);
  }
  fs.FindClose(f);
  out += "\n";
  for (const auto& sub : folders) AppendListing(fs, sub, out);
}

// Every file of a folder by name.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out[e.path().filename().string()] = testutil::ReadFileBytes(e.path().string());
  return out;
}

// Runs the workload in a fresh folder and answers the files it left there.
std::map<std::string, std::string> Build(const Workload& w, bool reference,
                                         const std::map<std::string, std::string>& start,
                                         TWriter writer = TWriter::Pieces) {
  gWriter = writer;
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  for (const auto& [name, bytes] : start) testutil::WriteFileBytes(dir.File(name), bytes);
  std::string listing;
  {
    ReferenceScope scope(reference);
    // Two sessions: one that creates (or opens the copy) and one that opens again.
    {
      std::unique_ptr<TSingleFileSystem> fs;
      if (w.FromCopy)
        fs = std::make_unique<TSingleFileSystem>(path, 2, w.Password);
      else
        fs = std::make_unique<TSingleFileSystem>(path, kCreateMode, w.Password, "", "", 0,
                                                 w.PartSize);
      RunWorkload(*fs);
      // The listing order of the open container, before anything reloads the directory.
      AppendListing(*fs, "", listing);
    }
    TSingleFileSystem fs(path, 2, w.Password);
    PutFile(fs, "\\late", Text(100000, 99), 1);
    Sync(fs);
    EXPECT_TRUE(fs.FileDelete("\\flat\\f4"));
  }
  gWriter = TWriter::Pieces;
  auto files = Files(dir.Path());
  files["<listing>"] = listing;
  return files;
}

// Every file of one run has the same bytes in the other, and neither has a file more.
void ExpectSameFiles(const std::map<std::string, std::string>& plain,
                     const std::map<std::string, std::string>& fast) {
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(plain.size(), fast.size());
  for (const auto& [name, bytes] : plain) {
    auto it = fast.find(name);
    ASSERT_NE(it, fast.end()) << name;
    EXPECT_TRUE(bytes == it->second) << name << " differs";
  }
}

// Plain: the engine's plain paths, files written in pieces; with Ahead: the engine's shortcuts
// both times, files written in whole blocks one after the other against blocks compressed
// ahead, several files at once.
void ExpectSameBytes(const Workload& w, const std::map<std::string, std::string>& start = {},
                     bool Ahead = false) {
  const auto plain = Ahead ? Build(w, false, start, TWriter::WholeBlocks) : Build(w, true, start);
  const auto fast = Ahead ? Build(w, false, start, TWriter::Ahead) : Build(w, false, start);
  ExpectSameFiles(plain, fast);
}

}  // namespace

TEST(SameBytes, UnprotectedMixedWorkload) { ExpectSameBytes({}); }

TEST(SameBytes, MultiPartMixedWorkload) {
  Workload w;
  w.PartSize = 300000;
  ExpectSameBytes(w);
}

// The password record is random: both runs start from one protected container.
void ExpectSameBytesProtected(bool Ahead) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  { TSingleFileSystem fs(path, kCreateMode, "secret"); }
  Workload w;
  w.Password = "secret";
  w.FromCopy = true;
  ExpectSameBytes(w, Files(dir.Path()), Ahead);
}

TEST(SameBytes, ProtectedMixedWorkload) { ExpectSameBytesProtected(false); }

TEST(SameBytes, BlocksCompressedAheadUnprotected) {
  Workload w;
  w.PartSize = 300000;
  ExpectSameBytes(w, {}, true);
}

TEST(SameBytes, BlocksCompressedAheadProtected) { ExpectSameBytesProtected(true); }

namespace {

// Many small files in folders that repeat the same names: more held pages than write-back keeps
// in memory, so that full sets of them are written while the files go on coming, and files
// written long before are read back in between. Answers the container's files.
std::map<std::string, std::string> BuildManySmall(bool reference, const std::string& password,
                                                  const std::map<std::string, std::string>& start) {
  testutil::TempDir dir;
  const std::string path = dir.File("box.tsfs");
  for (const auto& [name, bytes] : start) testutil::WriteFileBytes(dir.File(name), bytes);
  {
    ReferenceScope scope(reference);
    std::unique_ptr<TSingleFileSystem> fs =
        password.empty()
            ? std::make_unique<TSingleFileSystem>(path, kCreateMode, "", "", "", 0, 3000000)
            : std::make_unique<TSingleFileSystem>(path, 2, password);
    constexpr int kFolders = 60, kNames = 80;
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = Numbered("\\pkg", f);
      EXPECT_TRUE(fs->CreateDir(folder));
      for (int k = 0; k < kNames; ++k) {
        const int i = f * kNames + k;
        PutFile(*fs, Numbered(folder + "\\name", k), Text(300 + (i * 37) % 3000, i), 0);
      }
      if (f >= 20 && f % 5 == 0) {
        const int old = f - 20;
        TSFSFileStream in(fs.get(), Numbered(Numbered("\\pkg", old) + "\\name", 7), 0);
        std::string got(static_cast<size_t>(in.GetSize()), '\0');
        in.ReadBuffer(got.data(), static_cast<int64_t>(got.size()));
        EXPECT_TRUE(got == Text(300 + ((old * kNames + 7) * 37) % 3000, old * kNames + 7)) << old;
      }
    }
  }
  return Files(dir.Path());
}

}  // namespace

TEST(SameBytes, ManySmallFilesPastWhatWriteBackHolds) {
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password);
    std::map<std::string, std::string> start;
    if (!password.empty()) {
      // The password record is random: both runs start from one protected container.
      testutil::TempDir dir;
      { TSingleFileSystem fs(dir.File("box.tsfs"), kCreateMode, password); }
      start = Files(dir.Path());
    }
    const auto plain = BuildManySmall(true, password, start);
    ExpectSameFiles(plain, BuildManySmall(false, password, start));
  }
}
