// The multi-part volume: part chains, position mapping, the embedded-container search, damaged
// volumes and the default part size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/LittleEndian.h"
#include "common/TestUtil.h"
#include "platform/Path.h"
#include "volume/HugeFile.h"

namespace sfs {
namespace {

using testutil::RandomBytes;
using testutil::ReadFileBytes;
using testutil::TempDir;
using testutil::WriteFileBytes;

// With a 280-byte record in front, a part of this size carries 1457384 data bytes.
constexpr int64_t kFloppy = 1457664;

// A part record image built by hand, so that the volume is checked against the format itself.
std::string Record(int64_t partSize, const std::string& next, const char* marker = "AAMVHFSS") {
  // The marker sits at 0, the part size at 8 as a little-endian 64-bit number and the next part's
  // name at 16; the rest stays zero. An empty name therefore marks the last part. The name is
  // copied without a terminator of its own, so a name of 261 bytes fills its field with no zero
  // inside it, which one of the damaged cases relies on.
  std::string r(280, '\0');
  std::memcpy(r.data(), marker, 8);
  PutLE64(r.data() + 8, partSize);
  std::memcpy(r.data() + 16, next.data(), next.size());
  return r;
}

// The length is bounded by the 261-byte field, so a name without an end cannot run on into the
// data. Pass the record's offset as at when foreign bytes precede it; the string must reach past
// the whole record.
std::string NextNameOf(const std::string& fileBytes, size_t at = 0) {
  const char* p = fileBytes.data() + at + 16;
  return std::string(p, strnlen(p, 261));
}

// Random bytes without the letter A, so that no marker can appear in them by chance.
std::string Foreign(size_t n, uint32_t seed) {
  std::string s = RandomBytes(n, seed);
  std::replace(s.begin(), s.end(), 'A', 'B');
  return s;
}

// A container image: its part record, the container signature, then some data.
std::string Container(size_t dataBytes, uint32_t seed) {
  // The part size leaves room for everything in one part. A volume opened on this image should
  // read back as the image from byte 280 on, so the signature is the first thing in the volume's
  // own data and position 0 is its first letter.
  return Record(0x7FFFFFFF, "") + "AASFSSGN" + RandomBytes(dataBytes, seed);
}

// Moves the volume's position: it ends up behind the last byte. ReadBuffer raises on a short read,
// so a returned string also proves that every byte GetSize promised could be read. The cast to
// int32_t limits this helper to volumes below 2 GiB.
std::string ReadVolume(TSFSHugeFile& v) {
  std::string s(static_cast<size_t>(v.GetSize()), '\0');
  v.SetPosition(0);
  if (!s.empty()) v.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

void ExpectMessage(const std::function<void()>& f, const std::string& message) {
  EXPECT_EQ(testutil::ThrowMessage(f), message);
}

std::string TestExecutable() {
#ifdef _WIN32
  return platform::JoinPath(testutil::ExecutableDir(), "test_volume.exe");
#else
  return platform::JoinPath(testutil::ExecutableDir(), "test_volume");
#endif
}

// The bound leaves 380 - 280 = 100 data bytes in the smallest part. Sizes below it are refused in
// the constructor, before any Open, and INT64_MIN and INT64_MAX are there to show that the
// comparison and the subtraction of 280 hold at the ends of the range.
TEST(HugeFilePartSizeTest, SmallestPartSizeIs380) {
  struct Case {
    int64_t partSize;
    bool accepted;
  };
  const Case cases[] = {{379, false},       {380, true},     {0, false},       {-2, false},
                        {INT64_MIN, false}, {kFloppy, true}, {INT64_MAX, true}};
  TempDir dir;
  for (const Case& c : cases) {
    if (c.accepted) {
      TSFSHugeFile v(dir.File("v"), 0, 0, 0, c.partSize);
      EXPECT_EQ(v.PartDataSize(), c.partSize - 280);
    } else {
      ExpectMessage([&] { TSFSHugeFile v(dir.File("v"), 0, 0, 0, c.partSize); },
                    "File part size is too small. Minimal part size is 380");
    }
  }
  // Unlike -2, a part size of -1 is not refused but replaced by a size chosen for the place the
  // file lies in. That depends on the machine running the test, so just the lower bound can be
  // checked.
  TSFSHugeFile byDrive(dir.File("v"), 0, 0, 0, -1);
  EXPECT_GE(byDrive.PartSize(), 380);
}

TEST(HugeFilePartSizeTest, DefaultPartSizeByFileSystemAndVersion) {
  struct Case {
    bool haveVersion, isNT;
    uint32_t major, minor;
    const char* fs;
    const char* root;
    int64_t expected;
  };
  // The limits are 2^31 - 1, 2^32 - 1 and, for file systems treated as unlimited, one less than
  // the largest int64_t.
  const int64_t k2G = 2147483647, k4G = 4294967295LL, kNtfs = 0x7FFFFFFFFFFFFFFELL;
  const Case cases[] = {
      {true, true, 5, 1, "FAT32", "C:\\", k4G},
      {true, true, 5, 0, "FAT32", "C:\\", k4G},
      {true, true, 5, 2, "FAT32", "C:\\", k4G},
      {true, false, 4, 10, "FAT32", "C:\\", k2G},
      {true, false, 4, 90, "FAT32", "C:\\", k2G},
      {true, true, 4, 0, "FAT32", "C:\\", k2G},
      {true, true, 3, 51, "FAT32", "C:\\", k2G},
      {true, true, 6, 1, "FAT32", "C:\\", k4G},   // Windows 7 counts as 5.2
      {true, true, 10, 0, "FAT32", "C:\\", k4G},  // so does Windows 10
      {true, true, 5, 3, "NTFS", "C:\\", kNtfs},
      {false, false, 0, 0, "FAT32", "/", k4G},  // no Windows version to ask
      {true, true, 5, 1, "NTFS", "C:\\", kNtfs},
      {true, true, 5, 1, "FAT16", "C:\\", k2G},
      {true, true, 5, 1, "CDFS", "D:\\", 0},
      {true, true, 5, 1, "FS_UDF", "D:\\", 123456789},
      {true, true, 5, 1, "FAT", "A:\\", kFloppy},
      {true, true, 5, 1, "FAT", "B:\\", kFloppy},
      {true, true, 5, 1, "FAT", "C:\\", k2G},
      {true, true, 5, 1, "fat32", "C:\\", 0},  // names compare exactly
      {true, true, 5, 1, "ext4", "/", 0},
      // Without Windows (POSIX): the native file systems have no 2 GiB limit.
      {false, false, 0, 0, "ext4", "/", kNtfs},
      {false, false, 0, 0, "xfs", "/", kNtfs},
      {false, false, 0, 0, "btrfs", "/", kNtfs},
      {false, false, 0, 0, "tmpfs", "/", kNtfs},
      {false, false, 0, 0, "somefs", "/", 0},
  };
  for (const Case& c : cases) {
    // The last argument comes back as the answer in the FS_UDF row; the other rows ignore it, so
    // 123456789 would show up if it leaked into them. An expected 0 means that no part size is
    // known for that file system name.
    EXPECT_EQ(TSFSHugeFile::MaxPartSizeFor(c.haveVersion, c.isNT, c.major, c.minor, c.fs, c.root,
                                           123456789),
              c.expected)
        << c.major << "." << c.minor << " " << c.fs << " " << c.root;
  }
  struct Unknown {
    bool isNT;
    uint32_t major, minor;
  };
  // A version that fits no known system raises even though the file system is NTFS, whose limit is
  // the same in every NTFS row above. An NT flag with major 2 and a non-NT flag with 4.3 or 6.0
  // are such versions.
  for (const Unknown& u : {Unknown{true, 2, 0}, Unknown{false, 4, 3}, Unknown{false, 6, 0}}) {
    ExpectMessage(
        [&] { TSFSHugeFile::MaxPartSizeFor(true, u.isNT, u.major, u.minor, "NTFS", "C:\\", 0); },
        "Can't Identify OS version");
  }
}

TEST(HugeFileChainTest, FloppyPartsOf3000000Bytes) {
  TempDir dir;
  const std::string data = RandomBytes(3000000, 1);
  const std::string path = dir.File("data");
  {
    // The volume lives in a block of its own so that it is gone, and its files closed, before they
    // are read back directly.
    TSFSHugeFile v(path, 0, 0, 0, kFloppy);
    ASSERT_TRUE(v.Open(true, false));
    EXPECT_EQ(v.PartDataSize(), 1457384);
    v.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(v.GetSize(), 3000000);
    EXPECT_EQ(v.PartCount(), 3);
  }
  const std::string p0 = ReadFileBytes(path), p1 = ReadFileBytes(path + "1"),
                    p2 = ReadFileBytes(path + "2");
  EXPECT_EQ(p0.size(), static_cast<size_t>(kFloppy));
  EXPECT_EQ(p1.size(), static_cast<size_t>(kFloppy));
  // Two full parts take 2 * 1457384 = 2914768 bytes, which leaves 85232 for the third; with its
  // record that file is 85512 bytes long.
  EXPECT_EQ(p2.size(), 280u + 3000000u - 2u * 1457384u);
  // The records hold bare file names without a folder, so a chain can be moved to another folder
  // as a whole. The last record names nothing.
  EXPECT_EQ(p0.substr(0, 280), Record(kFloppy, "data1"));
  EXPECT_EQ(p1.substr(0, 280), Record(kFloppy, "data2"));
  EXPECT_EQ(p2.substr(0, 280), Record(kFloppy, ""));
  EXPECT_EQ(p0.substr(280) + p1.substr(280) + p2.substr(280), data);

  // Reopened with another part size: the record's part size wins.
  TSFSHugeFile v(path, 1, 0, 0, 0x7FFFFFFF);
  ASSERT_TRUE(v.Open(false, false));
  EXPECT_EQ(v.PartSize(), kFloppy);
  EXPECT_EQ(ReadVolume(v), data);
  // Reads in odd steps across the part boundaries.
  for (int64_t at : {int64_t{0}, int64_t{1457380}, int64_t{2914760}}) {
    std::string got(13, '\0');
    v.SetPosition(at);
    v.ReadBuffer(got.data(), 13);
    EXPECT_EQ(got, data.substr(static_cast<size_t>(at), 13)) << at;
  }
}

TEST(HugeFileChainTest, NewPartsNeverOverwriteAFile) {
  TempDir dir;
  const std::string path = dir.File("data");
  // This file takes the first number the volume would use, so the chain has to become data, data2,
  // data3. With 100 data bytes per part, 250 bytes need exactly these three.
  WriteFileBytes(path + "1", "someone else's file");
  const std::string data = RandomBytes(250, 2);
  {
    TSFSHugeFile v(path, 0, 0, 0, 380);
    ASSERT_TRUE(v.Open(true, false));
    v.WriteBuffer(data.data(), 250);
    EXPECT_EQ(v.PartCount(), 3);
  }
  EXPECT_EQ(ReadFileBytes(path + "1"), "someone else's file");
  EXPECT_EQ(NextNameOf(ReadFileBytes(path)), "data2");
  EXPECT_EQ(NextNameOf(ReadFileBytes(path + "2")), "data3");
  {
    TSFSHugeFile v(path, 0, 0, 0, 380);
    ASSERT_TRUE(v.Open(false, false));
    EXPECT_EQ(ReadVolume(v), data);
  }
  // Creating again deletes the old chain, and only it.
  {
    TSFSHugeFile v(path, 0, 0, 0, 380);
    // The old chain is found by following the names in its records, not by counting numbers
    // upwards. That is why data2 and data3 go while data1, which no record names, stays.
    ASSERT_TRUE(v.Open(true, false));
    EXPECT_EQ(v.GetSize(), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(path + "1"));
  EXPECT_FALSE(std::filesystem::exists(path + "2"));
  EXPECT_FALSE(std::filesystem::exists(path + "3"));
}

// A chain built under a temporary name takes the part names of the one it is to replace, and
// skips every number a file already bears (the old chain's parts).
TEST(HugeFileChainTest, PartsNamedAfterAnotherName) {
  TempDir dir;
  const std::string final = dir.File("box");
  WriteFileBytes(final + "1", "a part of the old chain");
  const std::string data = RandomBytes(250, 4);
  {
    TSFSHugeFile v(final + "-new", 0, 0, 0, 380);
    ASSERT_TRUE(v.Open(true, false));
    // This has to come before the write, because a part gets its name when it is created and that
    // name is stored in the record before it.
    v.NamePartsAfter(final);
    v.WriteBuffer(data.data(), 250);
    EXPECT_EQ(v.PartCount(), 3);
  }
  EXPECT_EQ(ReadFileBytes(final + "1"), "a part of the old chain");
  EXPECT_EQ(NextNameOf(ReadFileBytes(final + "-new")), "box2");
  EXPECT_EQ(NextNameOf(ReadFileBytes(final + "2")), "box3");
  EXPECT_FALSE(std::filesystem::exists(final + "-new1"));
  // Renaming the first file is enough to put the new chain in place: no record names the first
  // part, and the later parts already bear their final names box2 and box3.
  std::filesystem::rename(final + "-new", final);
  TSFSHugeFile v(final, 1, 0, 0, 380);
  ASSERT_TRUE(v.Open(false, false));
  EXPECT_EQ(ReadVolume(v), data);
}

// Announced writes reach the observer as stretches of part files, split where parts end; bytes
// beyond the parts are left out.
TEST(HugeFileChainTest, AnnouncedWritesAreToldPerPart) {
  struct TRecorder : TSFSVolumeObserver {
    std::vector<TStretch> Seen;
    int Calls = 0;
    void BeforePartChange(TSFSHugeFile&, int32_t, int64_t, int64_t) override {}
    void BeforePartCreate(TSFSHugeFile&, const std::string&) override {}
    void BeforePartChanges(TSFSHugeFile&, const std::vector<TStretch>& Stretches) override {
      ++Calls;
      Seen.insert(Seen.end(), Stretches.begin(), Stretches.end());
    }
  } recorder;
  TempDir dir;
  TSFSHugeFile v(dir.File("data"), 0, 0, 0, 380);  // 100 data bytes per part
  ASSERT_TRUE(v.Open(true, false));
  const std::string data = RandomBytes(250, 5);
  v.WriteBuffer(data.data(), 250);
  // The observer is attached after the write, so that creating the three parts is not mixed into
  // what it records.
  v.SetObserver(&recorder);
  // The offsets count in the volume's data, and the stretches are neither sorted nor clipped to
  // its size of 250. The one at 400 would lie in a fifth part, which does not exist, so it
  // vanishes without an error.
  v.AnnounceWrites({{90, 20}, {5, 3}, {240, 100}, {400, 10}});
  v.SetObserver(nullptr);
  EXPECT_EQ(recorder.Calls, 1);
  ASSERT_EQ(recorder.Seen.size(), 4u);
  // Offsets in a part file include the 280-byte record. {90, 20} splits into 10 bytes at 280 + 90
  // = 370 of part 0 and 10 bytes at 280 of part 1. {240, 100} starts 40 bytes into part 2, at 320,
  // and is cut to the 60 bytes up to the part's end at 380, which is beyond the last byte written.
  const int64_t expected[4][3] = {{0, 370, 10}, {1, 280, 10}, {0, 285, 3}, {2, 320, 60}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recorder.Seen[i].Part, expected[i][0]) << i;
    EXPECT_EQ(recorder.Seen[i].Offset, expected[i][1]) << i;
    EXPECT_EQ(recorder.Seen[i].Count, expected[i][2]) << i;
  }
}

TEST(HugeFileChainTest, GrowingAndShrinkingTheChain) {
  TempDir dir;
  const std::string path = dir.File("data");
  const std::string data = RandomBytes(230, 3);
  TSFSHugeFile v(path, 0, 0, 0, 380);
  ASSERT_TRUE(v.Open(true, false));
  v.WriteBuffer(data.data(), 230);
  ASSERT_EQ(v.PartCount(), 3);
  // The position was 230 after the write and is pulled back to the new end. Parts 1 and 2
  // disappear from the disk at once, and the first record must lose its next name, or the chain
  // would point to a missing file.
  v.SetSize(10);
  EXPECT_EQ(v.GetSize(), 10);
  EXPECT_EQ(v.GetPosition(), 10);
  EXPECT_EQ(v.PartCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(path + "1"));
  EXPECT_FALSE(std::filesystem::exists(path + "2"));
  v.Flush();
  EXPECT_EQ(ReadFileBytes(path), Record(380, "") + data.substr(0, 10));

  // Growing to exactly two full parts creates the (empty) third part.
  v.SetSize(200);
  EXPECT_EQ(v.PartCount(), 3);
  v.Flush();
  EXPECT_EQ(ReadFileBytes(path).size(), 380u);
  EXPECT_EQ(ReadFileBytes(path + "1").size(), 380u);
  // A SetSize that ends on a part boundary leaves an empty part behind it, a record with no data.
  // Plain writes differ: 200 bytes written to a new volume make two parts, as
  // SeekReadAndOpenMisuse checks.
  EXPECT_EQ(ReadFileBytes(path + "2"), Record(380, ""));
  // Shrinking to that size keeps it.
  v.SetSize(250);
  v.SetSize(200);
  EXPECT_EQ(v.PartCount(), 3);
  std::string head = ReadVolume(v);
  EXPECT_EQ(head.substr(0, 10), data.substr(0, 10));
  // Bytes 10 to 99 held random data before the cut to 10. They must come back as zeros after
  // growing, not as the old contents.
  EXPECT_EQ(head.substr(10), std::string(190, '\0'));
}

TEST(HugeFileChainTest, WritingBeyondTheSizeExtendsTheVolume) {
  TempDir dir;
  TSFSHugeFile v(dir.File("data"), 0, 0, 0, 380);
  ASSERT_TRUE(v.Open(true, false));
  // Moving past the end changes nothing by itself; the write then fills the gap with zeros.
  // Position 150 is byte 50 of the second part, so the first part has to be created full before
  // the three bytes can land.
  v.SetPosition(150);
  v.WriteBuffer("xyz", 3);
  EXPECT_EQ(v.GetSize(), 153);
  EXPECT_EQ(v.PartCount(), 2);
  EXPECT_EQ(ReadVolume(v), std::string(150, '\0') + "xyz");
}

TEST(HugeFileChainTest, TransfersEndingOnAPartBoundaryKeepTheNextPartInStep) {
  TempDir dir;
  const std::string data = RandomBytes(150, 4);
  TSFSHugeFile v(dir.File("data"), 0, 0, 0, 380);
  ASSERT_TRUE(v.Open(true, false));
  v.WriteBuffer(data.data(), 150);
  v.SetPosition(0);
  std::string a(100, '\0'), b(50, '\0');
  v.ReadBuffer(a.data(), 100);  // ends exactly at the end of the first part
  // Nothing sets the position between the two reads, so the second part must stand at its first
  // data byte on its own. If it kept the place the earlier write left, this read would return the
  // wrong bytes or none.
  v.ReadBuffer(b.data(), 50);
  EXPECT_EQ(a + b, data);
  v.SetPosition(0);
  v.WriteBuffer(data.data(), 100);
  // The same step for writing: the two letters must replace bytes 100 and 101 at the start of the
  // second part, and the bytes from 102 on must stay as they were.
  v.WriteBuffer("QQ", 2);
  EXPECT_EQ(ReadVolume(v), data.substr(0, 100) + "QQ" + data.substr(102));
}

TEST(HugeFileChainTest, SeekReadAndOpenMisuse) {
  TempDir dir;
  TSFSHugeFile v(dir.File("data"), 0, 0, 0, 380);
  ASSERT_TRUE(v.Open(true, false));
  v.WriteBuffer(RandomBytes(200, 5).data(), 200);  // the last part is exactly full
  EXPECT_EQ(v.Seek(0, soEnd), 200);
  char c;
  // Exactly at the end a read answers 0, and asking there must not create or look for a third
  // part. One byte further, at 201, the seek is still accepted but the read raises.
  EXPECT_EQ(v.Read(&c, 1), 0);
  EXPECT_EQ(v.PartCount(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.File("data2")));
  ExpectMessage([&] { v.Seek(-1, soBeginning); },
                "TSFSHugeFile.Seek - Offset < 0 from file beginning.");
  // From an end of 200 this would be position -1, so both refused seeks fail for the same reason
  // and raise instead of answering -1 as TSFSDiskFile does.
  ExpectMessage([&] { v.Seek(-201, soEnd); },
                "TSFSHugeFile.Seek - Offset < 0 from file beginning.");
  v.Seek(201, soBeginning);
  ExpectMessage([&] { v.Read(&c, 1); }, "TSFSHugeFile.Read - Stream read error.");
  v.Seek(199, soBeginning);
  // One byte is left at 199. ReadBuffer demands the full count and raises, where Read may return
  // less.
  ExpectMessage(
      [&] {
        char two[2];
        v.ReadBuffer(two, 2);
      },
      "TSFSHugeFile.ReadBuffer - Stream read error");
  ExpectMessage([&] { v.Open(false, false); }, "TSFSHugeFile.InternalOpen - File is already open.");
  v.Close();
  // A closed disk volume reports size 0 and gets its real size back on Open. A memory volume keeps
  // its size through Close.
  EXPECT_EQ(v.GetSize(), 0);
  ASSERT_TRUE(v.Open(false, false));
  EXPECT_EQ(v.GetSize(), 200);
}

TEST(HugeFileChainTest, ReadOnlyVolumeRefusesWrites) {
  TempDir dir;
  {
    TSFSHugeFile v(dir.File("data"), 0, 0, 0, 380);
    ASSERT_TRUE(v.Open(true, false));
    v.WriteBuffer("abc", 3);
  }
  TSFSHugeFile v(dir.File("data"), 1, 0, 0, 380);
  ASSERT_TRUE(v.Open(false, false));
  ExpectMessage([&] { v.WriteBuffer("x", 1); }, "TSFSHugeFile.WriteBuffer - Stream write error");
  EXPECT_EQ(ReadVolume(v), "abc");
}

TEST(HugeFileMemoryTest, MemoryPartsSurviveCloseAndLeaveTheDiskAlone) {
  TempDir dir;
  const std::string path = dir.File("data");
  const std::string data = RandomBytes(250, 6);
  {
    // The fourth argument keeps the parts in memory. They belong to the object rather than to one
    // opening, so Open without create finds them again after Close.
    TSFSHugeFile v(path, 0, 0, 1, 380);
    ASSERT_TRUE(v.Open(true, false));
    v.WriteBuffer(data.data(), 250);
    EXPECT_EQ(v.PartCount(), 3);
    v.Close();
    EXPECT_EQ(v.GetSize(), 250);
    ASSERT_TRUE(v.Open(false, false));
    EXPECT_EQ(ReadVolume(v), data);
    v.SetSize(20);
    EXPECT_EQ(v.PartCount(), 1);
  }
  // Writing, closing, reopening and cutting the volume never made a file under its path.
  EXPECT_FALSE(std::filesystem::exists(path));

  // A memory volume filled from a chain on disk.
  {
    TSFSHugeFile disk(path, 0, 0, 0, 380);
    ASSERT_TRUE(disk.Open(true, false));
    disk.WriteBuffer(data.data(), 250);
  }
  TSFSHugeFile v(path, 0, 0, 1, 0x7FFFFFFF);
  // This object holds no parts yet, so opening loads the chain from disk, and the part size 380
  // from the record replaces the one passed in. The write below then changes the memory copy
  // alone.
  ASSERT_TRUE(v.Open(false, false));
  EXPECT_EQ(v.PartSize(), 380);
  EXPECT_EQ(ReadVolume(v), data);
  v.SetPosition(0);
  v.WriteBuffer("changed", 7);
  EXPECT_EQ(ReadFileBytes(path).substr(280, 7), data.substr(0, 7));
}

TEST(HugeFileEmbeddedTest, ContainerBehindAnExecutableWithADecoyMarker) {
  TempDir dir;
  // The executable itself holds the marker text in its code; a decoy record follows it.
  std::string foreign = ReadFileBytes(TestExecutable());
  // The marker gets into the test program through the default argument of Record. Without this
  // check the test could pass while the program offered no false match at all.
  ASSERT_NE(foreign.find("AAMVHFSS"), std::string::npos);
  // The decoy is a well-formed record, so neither the marker nor the part size gives it away. Just
  // the eight bytes behind it, which are not the container signature, tell the search to go on.
  foreign += Record(0x7FFFFFFF, "") + "NOTASIGN" + Foreign(1000, 1);
  const std::string container = Container(5000, 2);
  const std::string path = dir.File("setup.exe");
  WriteFileBytes(path, foreign + container);
  for (uint8_t inMemory : {0, 1}) {
    TSFSHugeFile v(path, 1, 0, inMemory, -1);
    ASSERT_TRUE(v.Open(false, true));
    EXPECT_EQ(v.BaseOffset(), static_cast<int64_t>(foreign.size()));
    EXPECT_EQ(ReadVolume(v), container.substr(280));
  }
}

TEST(HugeFileEmbeddedTest, RecordsAtReadBoundariesAreFound) {
  TempDir dir;
  const std::string container = Container(300, 3);
  // These offsets put the 8-byte marker across 65536 and 131072 in different ways. At 65531, five
  // of its bytes lie before the boundary and three behind it; at 131070, two and six. Base 0 is
  // the plain volume with nothing in front.
  for (size_t base : {0, 1, 65531, 65532, 65533, 65534, 65535, 65536, 131067, 131069, 131070}) {
    const std::string path = dir.File(std::string("c").append(std::to_string(base)));
    WriteFileBytes(path, Foreign(base, static_cast<uint32_t>(base)) + container);
    TSFSHugeFile v(path, 1, 0, 0, -1);
    ASSERT_TRUE(v.Open(false, false)) << base;
    EXPECT_EQ(v.BaseOffset(), static_cast<int64_t>(base));
    EXPECT_EQ(ReadVolume(v), container.substr(280)) << base;
  }
}

TEST(HugeFileEmbeddedTest, AFloodOfMarkersBeforeTheContainerIsPassedOver) {
  TempDir dir;
  std::string foreign;
  while (foreign.size() < 199998) foreign += "AAMVHFSSx";
  // The loop stops at 22222 markers of 9 bytes each, 199998 bytes. These three letters move the
  // container to 200001, off the 9-byte rhythm of the flood.
  foreign += "BBB";
  const std::string container = Container(300, 7);
  const std::string path = dir.File("flood.exe");
  WriteFileBytes(path, foreign + container);
  TSFSHugeFile v(path, 1, 0, 0, -1);
  ASSERT_TRUE(v.Open(false, false));
  EXPECT_EQ(v.BaseOffset(), static_cast<int64_t>(foreign.size()));
  EXPECT_EQ(ReadVolume(v), container.substr(280));
}

TEST(HugeFileEmbeddedTest, WritingAnEmbeddedContainerKeepsTheForeignBytes) {
  TempDir dir;
  const std::string foreign = Foreign(1000, 4);
  const std::string path = dir.File("setup.exe");
  // The part size counts from the start of the file, foreign bytes included: 1380 - 1000 - 280
  // leaves 100 data bytes in the first part.
  WriteFileBytes(path, foreign + Record(1000 + 380, "") + "AASFSSGN");
  const std::string data = RandomBytes(150, 5);
  {
    TSFSHugeFile v(path, 0, 0, 0, -1);
    ASSERT_TRUE(v.Open(false, false));
    EXPECT_EQ(v.BaseOffset(), 1000);
    // Behind the container signature; 92 bytes still fit into the first part.
    v.SetPosition(8);
    v.WriteBuffer(data.data(), 150);
    EXPECT_EQ(v.PartCount(), 2);
  }
  const std::string p0 = ReadFileBytes(path);
  // The signature and 92 bytes of data fill the first part to its limit of 1380. The other 58
  // bytes go to a second part, named after the whole file name, extension included.
  EXPECT_EQ(p0.size(), 1380u);
  EXPECT_EQ(p0.substr(0, 1000), foreign);
  EXPECT_EQ(NextNameOf(p0, 1000), "setup.exe1");
  TSFSHugeFile v(path, 1, 0, 0, -1);
  ASSERT_TRUE(v.Open(false, false));
  EXPECT_EQ(ReadVolume(v), "AASFSSGN" + data);
}

TEST(HugeFileEmbeddedTest, ContainerBeyond2GiB) {
  TempDir dir;
  const std::string path = dir.File("big.exe");
  const int64_t base = (2LL << 30) + 4097;
  // The first part is longer than 2 GiB, so its part size must allow that.
  std::string container = Container(100, 6);
  // The base is 2147487745, larger than the 0x7FFFFFFF that Container writes, and a record whose
  // part size ends before its own position is not accepted.
  PutLE64(container.data() + 8, int64_t{0x7FFFFFFFFFFFFFFE});
  {
    TSFSDiskFile f(path, 0, 0);
    ASSERT_TRUE(f.Open(true));
    f.SetSize(base);  // a sparse run of zeros
    f.SetPosition(base);
    // The block closes this file before the volume opens it.
    f.WriteBuffer(container.data(), static_cast<int32_t>(container.size()));
  }
  TSFSHugeFile v(path, 1, 0, 0, -1);
  ASSERT_TRUE(v.Open(false, false));
  EXPECT_EQ(v.BaseOffset(), base);
  EXPECT_EQ(ReadVolume(v), container.substr(280));
}

// Damaged volumes: each opens as far as it is sound, or not at all.
TEST(HugeFileDamagedTest, OpenAsFarAsTheChainIsSound) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // "vol" is the volume
    bool opens;                                              // without Force
    int32_t forcedParts;                                     // with Force; 0 = does not open
    int64_t forcedSize;
  };
  // Exactly one full part at size 380. A chain may go on only behind a full part, so most cases
  // use it to make the bad link itself the reason for stopping.
  const std::string full = RandomBytes(100, 7);
  // Damage in the first part leaves nothing to open, even with Force. Damage further on cuts the
  // chain before the bad part: the cycle of two keeps vol and vol1 with 200 bytes and stops where
  // vol would come a second time.
  const Case cases[] = {
      {"empty file", {{"vol", ""}}, false, 0, 0},
      {"short record", {{"vol", std::string("AAMVHFSS") + std::string(50, '\0')}}, false, 0, 0},
      {"wrong marker", {{"vol", Record(380, "", "AAMVHFSX") + full}}, false, 0, 0},
      {"part size below 380", {{"vol", Record(379, "") + full}}, false, 0, 0},
      {"negative part size", {{"vol", Record(INT64_MIN, "") + full}}, false, 0, 0},
      {"sound single part", {{"vol", Record(380, "") + "abc"}}, true, 1, 3},
      {"missing later part", {{"vol", Record(380, "vol1") + full}}, false, 1, 100},
      {"earlier part not full",
       {{"vol", Record(380, "vol1") + "ab"}, {"vol1", Record(380, "")}},
       false,
       1,
       2},
      {"later part with wrong marker",
       {{"vol", Record(380, "vol1") + full}, {"vol1", Record(380, "", "XXXXXXXX") + "ab"}},
       false,
       1,
       100},
      {"later part with short record",
       {{"vol", Record(380, "vol1") + full}, {"vol1", "AAMVHF"}},
       false,
       1,
       100},
      {"part naming itself", {{"vol", Record(380, "vol") + full}}, false, 1, 100},
      {"cycle of two",
       {{"vol", Record(380, "vol1") + full}, {"vol1", Record(380, "vol") + full}},
       false,
       2,
       200},
      {"parent folder", {{"vol", Record(380, "../outside") + full}}, false, 1, 100},
      {"sub folder", {{"vol", Record(380, "sub/part") + full}}, false, 1, 100},
      {"backslash", {{"vol", Record(380, "sub\\part") + full}}, false, 1, 100},
      {"drive", {{"vol", Record(380, "C:part") + full}}, false, 1, 100},
      {"dot", {{"vol", Record(380, ".") + full}}, false, 1, 100},
      {"dot dot", {{"vol", Record(380, "..") + full}}, false, 1, 100},
      {"name without end", {{"vol", Record(380, std::string(261, 'n')) + full}}, false, 1, 100},
      {"base beyond the first part",
       {{"vol", Foreign(1000, 8) + Record(380, "") + "AASFSSGN"}},
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The volume lies one folder down so that ../outside names a file within the temporary folder.
    // That file and sub/part are sound parts, so those links can fail only because of the form of
    // the name, not because the target is missing or damaged.
    const std::string folder = platform::JoinPath(dir.Path(), "in");
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(platform::JoinPath(folder, "sub"));
    WriteFileBytes(platform::JoinPath(folder, "sub/part"), Record(380, "") + full);
    WriteFileBytes(dir.File("outside"), Record(380, "") + full);
    for (const auto& [name, bytes] : c.files)
      WriteFileBytes(platform::JoinPath(folder, name), bytes);
    const std::string path = platform::JoinPath(folder, "vol");
    {
      TSFSHugeFile v(path, 1, 0, 0, 380);
      EXPECT_EQ(v.Open(false, false), c.opens);
      // A sound volume opens with the same size with or without Force, so forcedSize serves for
      // both.
      if (c.opens) {
        EXPECT_EQ(v.GetSize(), c.forcedSize);
      }
    }
    for (uint8_t inMemory : {0, 1}) {
      TSFSHugeFile v(path, 1, 0, inMemory, 380);
      const bool opened = v.Open(false, true);
      EXPECT_EQ(opened, c.forcedParts > 0);
      if (!opened) continue;
      EXPECT_EQ(v.PartCount(), c.forcedParts);
      EXPECT_EQ(v.GetSize(), c.forcedSize);
      // The two sizes agree by construction; the point is that ReadVolume does not raise, so the
      // parts kept hold all the bytes counted.
      EXPECT_EQ(ReadVolume(v).size(), static_cast<size_t>(c.forcedSize));
    }
    // Creating over the damaged volume touches nothing outside its own chain.
    {
      TSFSHugeFile v(path, 0, 0, 0, 380);
      // Creating removes the parts of the old chain, so a link accepted by mistake here would
      // delete a file elsewhere.
      ASSERT_TRUE(v.Open(true, false));
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("outside")));
    EXPECT_TRUE(std::filesystem::exists(platform::JoinPath(folder, "sub/part")));
  }
}

TEST(HugeFileDamagedTest, CreatingDeletesOnlyFilesThatArePartsOfTheChain) {
  TempDir dir;
  const std::string path = dir.File("vol");
  // The name is a plain one and the first part is full, so the link looks right. What saves
  // notes.txt is its content, which does not begin with a part record.
  WriteFileBytes(path, Record(380, "notes.txt") + RandomBytes(100, 9));
  WriteFileBytes(dir.File("notes.txt"), "not a part");
  TSFSHugeFile v(path, 0, 0, 0, 380);
  ASSERT_TRUE(v.Open(true, false));
  EXPECT_EQ(ReadFileBytes(dir.File("notes.txt")), "not a part");
}

TEST(HugeFileNameTest, OnlyPlainNamesArePartNames) {
  struct Case {
    const char* name;
    bool plain;
  };
  // A slash, backslash or colon is refused wherever it stands and on every platform, as are the
  // empty name and the names . and .. themselves. Three dots are an ordinary name.
  const Case cases[] = {{"data1", true}, {"setup.exe2", true}, {"", false},    {".", false},
                        {"..", false},   {"../x", false},      {"a/b", false}, {"a\\b", false},
                        {"C:x", false},  {"x:", false},        {"...", true},  {"/abs", false}};
  for (const Case& c : cases) EXPECT_EQ(TSFSHugeFile::IsPlainPartName(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace sfs
