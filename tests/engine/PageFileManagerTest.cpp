#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "base/WorkerPool.h"
#include "common/FastPasswordClock.h"
#include "common/TestUtil.h"
#include "crypto/SFSCipher.h"
#include "crypto/SFSHash.h"
#include "engine/PageFileManager.h"
#include "platform/DiskFile.h"
#include "volume/HugeFile.h"

namespace sfs {
namespace {

using testutil::kPartRecordSize;

using testutil::PageOffset;

using testutil::ThrowMessage;

class PageFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return FDir.File("c.sfs"); }

  std::unique_ptr<TPageFileManager> Create(const std::string& password = "",
                                           int32_t pageSize = 4096, int32_t extent = 8) {
    return std::make_unique<TPageFileManager>(Path(), kCreateMode, password, "", "", 0, pageSize,
                                              extent, -1);
  }
  std::unique_ptr<TPageFileManager> Open(uint16_t mode, const std::string& password = "") {
    return std::make_unique<TPageFileManager>(Path(), mode, password, "", "", 0, 4096, 8, -1);
  }
  // A container with PageCount 9 (one extent of 8 pages behind the header page).
  void MakeExtended(const std::string& password = "") {
    auto pf = Create(password);
    ASSERT_TRUE(pf->Extend(8));
  }
  std::string Bytes() const { return testutil::ReadFileBytes(Path()); }
  void PutBytes(const std::string& b) const { testutil::WriteFileBytes(Path(), b); }
  // The stored bytes of page N (page header first) in the single part file.
  std::string StoredPage(int32_t n, size_t length) const {
    return Bytes().substr(PageOffset(n), length);
  }

  testutil::TempDir FDir;
};

TEST_F(PageFileTest, NewContainerHeaderBytes) {
  {
    auto pf = Create();
    EXPECT_EQ(pf->Header().PageCount(), 1);
    EXPECT_EQ(pf->PageDataSize(), 4064);
    EXPECT_FALSE(pf->ReadOnly());
    EXPECT_TRUE(pf->Exclusive());
    EXPECT_TRUE(pf->Key().empty());
  }
  std::string expected(256, '\0');
  std::memcpy(&expected[0], "AASFSSGN", 8);
  PutLE32(&expected[8], static_cast<uint32_t>(0x4007AE14u ^ 4096u ^ 8u));
  PutLE32(&expected[12], static_cast<uint32_t>(0x4007AE14u));
  PutLE32(&expected[16], 4096);
  PutLE32(&expected[20], 8);
  PutLE32(&expected[24], 1);
  PutLE32(&expected[48], 1);
  const std::string file = Bytes();
  ASSERT_EQ(file.size(), kPartRecordSize + 256);  // the volume holds the header only
  EXPECT_EQ(file.substr(kPartRecordSize), expected);
}

TEST_F(PageFileTest, CreateArgumentChecks) {
  struct Case {
    int32_t pageSize, extent;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {599, 8, "TPageFileManager.Create - page size should be >= 600bytes ."},
      {600, 8, ""},
      {4096, 0, "TPageFileManager.Create - extent page count should be >= 1 Page."},
      {4096, -3, "TPageFileManager.Create - extent page count should be >= 1 Page."},
      {4096, 1, ""},
      {kMaxPageSize + 1, 8, "TPageFileManager.Create - page size should be <= 1048576bytes ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageSize);
    const std::string msg = ThrowMessage([&] { Create("", c.pageSize, c.extent); });
    EXPECT_EQ(msg, c.message);
  }
}

TEST_F(PageFileTest, OpeningFailures) {
  const std::string missing = FDir.File("none.sfs");
  EXPECT_EQ(ThrowMessage([&] { TPageFileManager pf(missing, 2, "", "", "", 0, 4096, 8, -1); }),
            "File '" + missing + "' not found");

  PutBytes(testutil::RandomBytes(5000, 7));
  EXPECT_EQ(ThrowMessage([&] { Open(2); }), "File c.sfs has corrupted header.");

  Create();
  PutBytes(Bytes().substr(0, kPartRecordSize + 100));
  EXPECT_EQ(ThrowMessage([&] { Open(2); }), "TSFSHugeFile.ReadBuffer - Stream read error");
}

TEST_F(PageFileTest, HeaderValidation) {
  Create();
  const std::string good = Bytes();
  const std::string corrupted =
      "TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.";
  struct Case {
    size_t offset;
    uint32_t value;
    bool fixChecksum;
    bool opens;
  };
  const Case cases[] = {
      {0, 0x46535341, false, false},   // signature
      {12, 0x40000000, false, false},  // version without checksum
      {255 - 3, 1, false, false},      // last reserved word
      {100, 5, false, false},          // password record area
      {12, 0x40000000, true, true},    // version with checksum: not examined
      {16, 599, true, false},          // page size below the minimum
      {16, 0x7FFFFFF0, true, false},   // absurd page size
      {48, 0, true, false},            // no pages at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string b = good;
    uint8_t* h = reinterpret_cast<uint8_t*>(&b[kPartRecordSize]);
    PutLE32(h + c.offset, c.value);
    if (c.fixChecksum) {
      TSFSHeader hdr;
      std::memcpy(hdr.Bytes(), h, 256);
      PutLE32(h + 8, hdr.ComputeChecksum());
    }
    PutBytes(b);
    const std::string msg = ThrowMessage([&] { Open(2); });
    EXPECT_EQ(msg, c.opens ? "" : corrupted);
  }
}

TEST_F(PageFileTest, ExtendGrowsByWholePagesAndSavesHeader) {
  {
    auto pf = Create();
    ASSERT_TRUE(pf->Extend(8));
    EXPECT_EQ(pf->Header().PageCount(), 9);
    EXPECT_TRUE(pf->Extend(0));
    EXPECT_FALSE(pf->Extend(-1));
    EXPECT_EQ(pf->Header().PageCount(), 9);
  }
  EXPECT_EQ(Bytes().size(), kPartRecordSize + 36864);
  auto pf = Open(2);
  EXPECT_EQ(pf->Header().PageCount(), 9);
}

#ifndef _WIN32
// Where the volume cannot take the room Extend would add ahead of the page file, it still
// takes the exact size, and the page file then ends where its pages end.
TEST_F(PageFileTest, ExtendTakesTheExactSizeWhereNoRoomAheadIsLeft) {
  {
    auto pf = Create();
    pf->SetWriteBack(true);
    // Room for a few pages beyond these, far less than the room Extend would take.
    testutil::FileSizeLimit limit(PageOffset(20));
    ASSERT_TRUE(pf->Extend(16));
    EXPECT_FALSE(pf->Extend(8));
    EXPECT_EQ(pf->Header().PageCount(), 17);
    ASSERT_TRUE(pf->Flush());
  }
  EXPECT_EQ(Bytes().size(), static_cast<size_t>(PageOffset(17)));
}
#endif

struct RoundTrip {
  uint8_t checksumType;
  uint8_t encryption;
  int32_t length;
  bool protectedContainer;
};

class PageRoundTripTest : public PageFileTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PageRoundTripTest, WriteThenRead) {
  const RoundTrip c = GetParam();
  MakeExtended(c.protectedContainer ? "pw" : "");
  auto pf = Open(2, c.protectedContainer ? "pw" : "");
  const std::string key = c.protectedContainer ? std::string() : std::string("own key");
  const std::string keyText = c.protectedContainer ? pf->Key() : key;
  const int32_t n = c.length < 0 ? pf->PageDataSize() : c.length;
  const std::string plain = testutil::RandomBytes(static_cast<size_t>(pf->PageDataSize()), 11);

  TPageRecord page;
  pf->InitPage(page);
  std::memcpy(page.pData, plain.data(), plain.size());
  page.PageKind = kPageKindFileData;
  page.NextPageNo = 7;
  page.ChecksumType = c.checksumType;
  page.EncryptionType = c.encryption;
  ASSERT_TRUE(pf->WritePage(page, 3, c.length, key));
  EXPECT_EQ(pf->LastError(), 0);

  // The caller's buffer now holds what was stored: the plaintext, or what a fresh cipher
  // keyed from the same text makes of it.
  std::string stored = plain.substr(0, static_cast<size_t>(n));
  if (c.encryption == kEncryptionRijndael) {
    TCipher_Rijndael fresh(keyText);
    fresh.EncryptBuffer(stored.data(), stored.data(), n);
    EXPECT_NE(stored, plain.substr(0, static_cast<size_t>(n)));
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page.pData), static_cast<size_t>(n)), stored);
  EXPECT_EQ(page.Checksum, PageChecksum(stored.data(), static_cast<uint32_t>(n), c.checksumType));

  // On disk: 32 header bytes, then exactly n data bytes; the rest of the page stays zero.
  const std::string disk = StoredPage(3, 4096);
  EXPECT_EQ(GetLE32s(&disk[0]), 7);
  EXPECT_EQ(GetLE32(&disk[4]), page.Checksum);
  EXPECT_EQ(static_cast<uint8_t>(disk[8]), kPageKindFileData);
  EXPECT_EQ(static_cast<uint8_t>(disk[9]), c.encryption);
  EXPECT_EQ(static_cast<uint8_t>(disk[10]), c.checksumType);
  EXPECT_EQ(disk.substr(11, 21), std::string(21, '\0'));
  EXPECT_EQ(disk.substr(32, static_cast<size_t>(n)), stored);
  EXPECT_EQ(disk.substr(32 + static_cast<size_t>(n)),
            std::string(4064 - static_cast<size_t>(n), '\0'));

  TPageRecord back;
  pf->InitPage(back);
  ASSERT_TRUE(pf->ReadPage(back, 3, c.length, key));
  EXPECT_EQ(back.NextPageNo, 7);
  EXPECT_EQ(back.PageKind, kPageKindFileData);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pData), static_cast<size_t>(n)),
            plain.substr(0, static_cast<size_t>(n)));

  TPageRecord raw;
  pf->InitPage(raw);
  ASSERT_TRUE(pf->ReadPage(raw, 3, c.length, key, /*NoDecrypt=*/true));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.pData), static_cast<size_t>(n)), stored);

  if (c.encryption == kEncryptionRijndael) {
    TPageRecord wrong;
    pf->InitPage(wrong);
    ASSERT_TRUE(pf->ReadPage(wrong, 3, c.length, "another key"));
    EXPECT_NE(std::string(reinterpret_cast<char*>(wrong.pData), static_cast<size_t>(n)),
              plain.substr(0, static_cast<size_t>(n)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageRoundTripTest,
    ::testing::Values(RoundTrip{kChecksumXor, kEncryptionNone, -1, false},
                      RoundTrip{kChecksumCRC16, kEncryptionNone, -1, false},
                      RoundTrip{kChecksumXor, kEncryptionNone, 100, false},
                      RoundTrip{kChecksumCRC16, kEncryptionNone, 101, false},
                      RoundTrip{kChecksumXor, kEncryptionRijndael, -1, false},
                      RoundTrip{kChecksumCRC16, kEncryptionRijndael, 100, false},
                      RoundTrip{kChecksumXor, kEncryptionRijndael, -1, true},
                      RoundTrip{kChecksumCRC16, kEncryptionRijndael, 37, true}));

TEST_F(PageFileTest, KeptCipherGivesFreshCipherBytesForEveryPage) {
  MakeExtended();
  auto pf = Open(2);
  // Alternating key texts and lengths, each page compared with a cipher made for it alone.
  const std::string keys[] = {"alpha", "beta", "alpha", "gamma", "alpha", "beta"};
  const int32_t lengths[] = {4064, 100, 17, 4064, 4064, 33};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::string plain = testutil::RandomBytes(4064, 100 + i);
    TPageRecord page;
    pf->InitPage(page);
    std::memcpy(page.pData, plain.data(), plain.size());
    page.EncryptionType = kEncryptionRijndael;
    ASSERT_TRUE(pf->WritePage(page, 1 + i, lengths[i], keys[i]));
    std::string expect = plain.substr(0, static_cast<size_t>(lengths[i]));
    TCipher_Rijndael fresh(keys[i]);
    fresh.EncryptBuffer(expect.data(), expect.data(), lengths[i]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.pData), expect.size()), expect);
  }
  for (int i = 5; i >= 0; --i) {
    TPageRecord page;
    pf->InitPage(page);
    ASSERT_TRUE(pf->ReadPage(page, 1 + i, lengths[i], keys[i]));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.pData), static_cast<size_t>(lengths[i])),
              testutil::RandomBytes(4064, 100 + i).substr(0, static_cast<size_t>(lengths[i])));
  }
}

TEST_F(PageFileTest, HeaderOnlyReadLeavesDataAlone) {
  MakeExtended();
  auto pf = Open(2);
  TPageRecord page;
  pf->InitPage(page);
  page.NextPageNo = 5;
  page.PageKind = kPageKindDirectory;
  ASSERT_TRUE(pf->WritePage(page, 2));
  TPageRecord head;  // no data buffer at all
  ASSERT_TRUE(pf->ReadPage(head, 2, 0));
  EXPECT_EQ(head.NextPageNo, 5);
  EXPECT_EQ(head.PageKind, kPageKindDirectory);
  EXPECT_EQ(head.pData, nullptr);
  EXPECT_EQ(ThrowMessage([&] { pf->ReadPage(head, 2); }),
            "TPageFileManager.ReadPage - pData is nil.");
  // A header-only write keeps the stored data.
  head.NextPageNo = 6;
  ASSERT_TRUE(pf->WritePage(head, 2, 0));
  TPageRecord again;
  pf->InitPage(again);
  EXPECT_TRUE(pf->ReadPage(again, 2));
  EXPECT_EQ(again.NextPageNo, 6);
}

TEST_F(PageFileTest, ReadErrorCodes) {
  MakeExtended();
  {
    auto pf = Open(2);
    TPageRecord page;
    pf->InitPage(page);
    ASSERT_TRUE(pf->WritePage(page, 4));
    page.EncryptionType = kEncryptionRijndael;
    ASSERT_TRUE(pf->WritePage(page, 5, -1, "k"));
  }
  const std::string good = Bytes();
  const size_t page4 = PageOffset(4);

  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    int32_t pageNo;
    std::string key;
    int32_t code;
  };
  const Case cases[] = {
      {"page zero", [](std::string b) { return b; }, 0, "", kPageErrorHeaderRead},
      {"negative page", [](std::string b) { return b; }, -1, "", kPageErrorHeaderRead},
      {"beyond PageCount", [](std::string b) { return b; }, 9, "", kPageErrorHeaderRead},
      {"file cut before the page", [&](std::string b) { return b.substr(0, page4 + 10); }, 4, "",
       kPageErrorHeaderRead},
      {"file cut inside the data", [&](std::string b) { return b.substr(0, page4 + 32 + 100); }, 4,
       "", kPageErrorDataRead},
      {"data byte changed",
       [&](std::string b) { return testutil::PatchByte(std::move(b), page4 + 40, 0, 1); }, 4, "",
       kPageErrorChecksum},
      {"unknown encryption type",
       [&](std::string b) { return testutil::PatchByte(std::move(b), page4 + 9, 2, 0); }, 4, "",
       kPageErrorDecrypt},
      {"enciphered page without a key", [](std::string b) { return b; }, 5, "", kPageErrorDecrypt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutBytes(c.damage(good));
    auto pf = Open(2);
    TPageRecord page;
    pf->InitPage(page);
    EXPECT_FALSE(pf->ReadPage(page, c.pageNo, -1, c.key));
    EXPECT_EQ(pf->LastError(), c.code);
    // The next good transfer clears the code.
    if (c.code != kPageErrorHeaderRead && c.code != kPageErrorDataRead) {
      EXPECT_TRUE(pf->ReadPage(page, 5, -1, "k"));
      EXPECT_EQ(pf->LastError(), 0);
    }
  }
}

TEST_F(PageFileTest, WriteErrorCodes) {
  MakeExtended();
  auto pf = Open(2);
  TPageRecord page;
  pf->InitPage(page);
  const std::string before = Bytes();
  for (int32_t pageNo : {0, -1, 9, 1000}) {
    SCOPED_TRACE(pageNo);
    EXPECT_FALSE(pf->WritePage(page, pageNo));
    EXPECT_EQ(pf->LastError(), kPageErrorHeaderWrite);
  }
  EXPECT_EQ(Bytes(), before);  // neither the header page nor the file size changed

  // An unprotected container has no key of its own to encipher with.
  page.EncryptionType = kEncryptionRijndael;
  std::memset(page.pData, 0x5A, 4064);
  EXPECT_FALSE(pf->WritePage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrorEncrypt);

  page.EncryptionType = 7;
  EXPECT_EQ(ThrowMessage([&] { pf->WritePage(page, 1); }),
            "TPageFileManager.EncodeBuffer - Unknown encryption type");
}

TEST_F(PageFileTest, ReadOnlyPageFileWritesNothing) {
  MakeExtended();
  const std::string before = Bytes();
  auto pf = Open(0);
  EXPECT_TRUE(pf->ReadOnly());
  EXPECT_FALSE(pf->Exclusive());
  pf->Header().SetDirRecordCount(12);
  pf->SaveHeader();
  EXPECT_FALSE(pf->Extend(8));
  TPageRecord page;
  pf->InitPage(page);
  EXPECT_FALSE(pf->WritePage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrorHeaderWrite);
  EXPECT_TRUE(pf->ReadPage(page, 1, 0));
  pf.reset();
  EXPECT_EQ(Bytes(), before);
}

TEST_F(PageFileTest, OpenModes) {
  MakeExtended();
  struct Case {
    uint16_t mode;
    bool readOnly, exclusive;
  };
  for (const Case& c : {Case{0, true, false}, Case{1, false, false}, Case{2, false, false},
                        Case{0x12, false, true}, Case{0x10, true, true}}) {
    SCOPED_TRACE(c.mode);
    auto pf = Open(c.mode);
    EXPECT_EQ(pf->ReadOnly(), c.readOnly);
    EXPECT_EQ(pf->Exclusive(), c.exclusive);
  }
}

TEST_F(PageFileTest, ProtectedContainerKey) {
  std::string key;
  {
    auto pf = Create("secret");
    EXPECT_EQ(pf->Header().Encrypted(), 1);
    key = pf->Key();
    ASSERT_EQ(key.size(), 33u);
    EXPECT_EQ(key.back(), '\0');
  }
  EXPECT_EQ(Open(0, "secret")->Key(), key);
  EXPECT_NE(Open(0, "wrong")->Key(), key);
}

TEST(PageChecksumTest, Types) {
  const std::string digits = "123456789";
  struct Case {
    std::string data;
    uint8_t type;
    uint32_t expected;
  };
  const Case cases[] = {
      {digits, kChecksumCRC16, 0xBB3D},
      {"abc", kChecksumCRC16, 0x9738},
      {"", kChecksumCRC16, 0},
      // Only whole words count: "1234" "5678", the "9" is left out.
      {digits, kChecksumXor, 0x34333231u ^ 0x38373635u},
      {"abc", kChecksumXor, 0},
      {digits, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " " + std::to_string(c.type));
    EXPECT_EQ(PageChecksum(c.data.data(), static_cast<uint32_t>(c.data.size()), c.type),
              c.expected);
    EXPECT_EQ(
        VerifyPageChecksum(c.data.data(), static_cast<uint32_t>(c.data.size()), c.type, c.expected),
        c.type == kChecksumXor || c.type == kChecksumCRC16);
  }
  EXPECT_FALSE(VerifyPageChecksum(digits.data(), 9, kChecksumXor, 1));
  // An undefined type is a damaged header: nothing matches it, not even its own answer 0.
  EXPECT_FALSE(VerifyPageChecksum(digits.data(), 9, 9, 12345));
  EXPECT_FALSE(VerifyPageChecksum(digits.data(), 9, 7, 0));
}

}  // namespace
}  // namespace sfs

namespace sfs {
namespace {

// One step of a page sequence: a write (whole data, a shorter length, the header alone with the
// checksum a header read gave, another kind) or a page run over pages.
struct PageStep {
  enum Kind { kWrite, kHeaderLink, kRunWrite, kRead } What;
  int32_t PageNo;
  int32_t Length;
  uint8_t PageKind;
  uint8_t Fill;
};

// Runs the steps on a copy of the container start, with write-back on or off, and answers the
// container's bytes after Flush together with everything the reads saw.
std::string RunSteps(const std::string& path, const std::string& start, const std::string& password,
                     bool writeBack, const std::vector<PageStep>& steps) {
  testutil::WriteFileBytes(path, start);
  std::string seen;
  {
    TPageFileManager pf(path, 2, password, "", "", 0, 4096, 8, -1);
    pf.SetWriteBack(writeBack);
    const uint8_t enc = password.empty() ? kEncryptionNone : kEncryptionRijndael;
    const size_t dataSize = static_cast<size_t>(pf.PageDataSize());
    // Two pages of data, for the runs.
    std::vector<uint8_t> data(2 * dataSize);
    for (const PageStep& s : steps) {
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(s.Fill + i * 7);
      TPageRecord page;
      page.pData = data.data();
      switch (s.What) {
        case PageStep::kWrite:
          page.PageKind = s.PageKind;
          page.EncryptionType = enc;
          page.NextPageNo = s.PageNo + 1;
          EXPECT_TRUE(pf.WritePage(page, s.PageNo, s.Length));
          break;
        case PageStep::kHeaderLink:
          EXPECT_TRUE(pf.ReadPage(page, s.PageNo, 0));
          page.NextPageNo = 1000 + s.Fill;
          EXPECT_TRUE(pf.WritePage(page, s.PageNo, 0));
          break;
        case PageStep::kRunWrite:
          EXPECT_EQ(pf.WritePageRun(s.PageNo, 2, data.data(), kPageKindFileData, enc, kChecksumXor),
                    2);
          break;
        case PageStep::kRead: {
          const bool ok = pf.ReadPage(page, s.PageNo, s.Length);
          seen += std::to_string(ok) + ":" + std::to_string(pf.LastError()) + ":" +
                  std::to_string(page.NextPageNo) + ":" + std::to_string(page.PageKind) + ":" +
                  std::to_string(page.Checksum) + ":";
          if (ok) seen.append(reinterpret_cast<const char*>(data.data()), 64);
          break;
        }
      }
    }
    EXPECT_TRUE(pf.Flush());
  }
  return testutil::ReadFileBytes(path) + seen;
}

TEST(PageFileWriteBackTest, LeavesTheBytesOfWritingThrough) {
  const uint8_t dir = kPageKindDirectory, map = kPageKindFileMap, pfs = kPageKindPFS;
  const std::vector<PageStep> steps = {
      {PageStep::kWrite, 3, -1, dir, 1},
      {PageStep::kWrite, 3, -1, dir, 2},
      {PageStep::kRead, 3, -1, 0, 0},
      {PageStep::kHeaderLink, 3, 0, 0, 5},
      {PageStep::kRead, 3, 0, 0, 0},
      {PageStep::kWrite, 4, 3584, dir, 3},
      {PageStep::kWrite, 4, 512, dir, 4},
      {PageStep::kRead, 4, 3584, 0, 0},
      {PageStep::kWrite, 5, -1, map, 6},
      {PageStep::kRunWrite, 5, 0, 0, 7},
      {PageStep::kWrite, 7, 100, pfs, 8},
      {PageStep::kRead, 7, 100, 0, 0},
      {PageStep::kRead, 7, 50, 0, 0},
      {PageStep::kWrite, 8, -1, kPageKindFileData, 9},
      {PageStep::kWrite, 8, -1, map, 10},
      {PageStep::kHeaderLink, 8, 0, 0, 11},
      {PageStep::kWrite, 8, -1, map, 12},
      {PageStep::kWrite, 9, 0, dir, 13},
      {PageStep::kRead, 9, 0, 0, 0},
      // Pages back to back, of every kind, go out together; a short one ends such a transfer,
      // a header alone too.
      {PageStep::kRunWrite, 10, 0, 0, 14},
      {PageStep::kWrite, 12, -1, map, 15},
      {PageStep::kWrite, 13, -1, dir, 16},
      {PageStep::kWrite, 14, 3584, dir, 17},
      {PageStep::kWrite, 15, -1, kPageKindFileData, 18},
      {PageStep::kWrite, 16, 0, pfs, 19},
      {PageStep::kWrite, 17, -1, map, 20},
      {PageStep::kRunWrite, 18, 0, 0, 21},
      {PageStep::kRead, 11, -1, 0, 0},
      {PageStep::kRunWrite, 11, 0, 0, 22},
  };
  for (const std::string password : {"", "pw"}) {
    testutil::TempDir dir;
    const std::string path = dir.File("a.sfs");
    {
      TPageFileManager pf(path, kCreateMode, password, "", "", 0, 4096, 8, -1);
      ASSERT_TRUE(pf.Extend(24));
    }
    const std::string start = testutil::ReadFileBytes(path);
    const std::string through = RunSteps(path, start, password, false, steps);
    const std::string held = RunSteps(path, start, password, true, steps);
    size_t at = 0;
    while (at < through.size() && at < held.size() && through[at] == held[at]) ++at;
    EXPECT_TRUE(through == held) << "password '" << password << "' first difference at " << at
                                 << " of " << through.size();
  }
}

// Counts the writes that reach the disk; with TearFirst the first lands only in part (a little
// more than half of it).
struct TWriteCounter {
  bool TearFirst = false;
  int Writes = 0;
  static int64_t Hook(void* Context, const platform::DiskChange& C) {
    auto* self = static_cast<TWriteCounter*>(Context);
    if (C.Kind != platform::DiskChangeKind::Write) return 0;
    return ++self->Writes == 1 && self->TearFirst ? C.Count / 2 + 100 : C.Count;
  }
};

// Held pages that lie back to back reach the disk in one write; a write that falls short is
// finished page by page, leaving the same bytes.
TEST(PageFileWriteBackTest, PagesBackToBackGoOutTogether) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.sfs");
  {
    TPageFileManager pf(path, kCreateMode, "", "", "", 0, 4096, 8, -1);
    ASSERT_TRUE(pf.Extend(16));
  }
  const std::string start = testutil::ReadFileBytes(path);
  auto run = [&](bool writeBack, bool tear, int& writes) {
    testutil::WriteFileBytes(path, start);
    TWriteCounter counter;
    counter.TearFirst = tear;
    {
      TPageFileManager pf(path, 2, "", "", "", 0, 4096, 8, -1);
      pf.SetWriteBack(writeBack);
      std::vector<uint8_t> data(static_cast<size_t>(pf.PageDataSize()));
      for (int32_t p = 3; p < 11; ++p) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(p * 31 + i);
        TPageRecord page;
        page.pData = data.data();
        page.PageKind = p % 2 ? kPageKindFileData : kPageKindFileMap;
        page.NextPageNo = p + 1;
        if (writeBack && p == 3) platform::SetDiskChangeHook(&TWriteCounter::Hook, &counter);
        EXPECT_TRUE(pf.WritePage(page, p, -1));
        if (!writeBack && p == 3) platform::SetDiskChangeHook(&TWriteCounter::Hook, &counter);
      }
      EXPECT_TRUE(pf.Flush());
      platform::SetDiskChangeHook(nullptr, nullptr);
    }
    writes = counter.Writes;
    return testutil::ReadFileBytes(path);
  };
  int through = 0, together = 0, torn = 0;
  const std::string expected = run(false, false, through);
  EXPECT_TRUE(run(true, false, together) == expected);
  EXPECT_EQ(together, 1);
  EXPECT_TRUE(run(true, true, torn) == expected);
  // The torn write stopped in the 5th page of 8: that page and the 3 after it, one by one.
  EXPECT_EQ(torn, 1 + 4);
}

TEST(PageFileWriteBackTest, HoldsPagesUntilFlush) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.sfs");
  std::vector<uint8_t> data(4064, 0x5A);
  {
    TPageFileManager pf(path, kCreateMode, "", "", "", 0, 4096, 8, -1);
    ASSERT_TRUE(pf.Extend(8));
    pf.SetWriteBack(true);
#ifndef _WIN32
    // (Windows keeps other openers off a file the page file has open, so only the result after
    // closing is looked at there.)
    const std::string before = testutil::ReadFileBytes(path);
#endif
    TPageRecord page;
    page.pData = data.data();
    page.PageKind = kPageKindDirectory;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pf.WritePage(page, 4, -1));
    pf.Header().SetCompressionMethod(3);
    pf.SaveHeader();
#ifndef _WIN32
    EXPECT_TRUE(testutil::ReadFileBytes(path) == before);
#endif
    ASSERT_TRUE(pf.Flush());
#ifndef _WIN32
    EXPECT_FALSE(testutil::ReadFileBytes(path) == before);
#endif
  }
  TPageFileManager reader(path, 0, "", "", "", 0, 4096, 8, -1);
  EXPECT_EQ(reader.Header().CompressionMethod(), 3);
  std::vector<uint8_t> got(data.size());
  TPageRecord r;
  r.pData = got.data();
  ASSERT_TRUE(reader.ReadPage(r, 4, -1));
  EXPECT_TRUE(got == data);
}

// The system's refusal to put the written bytes on the disk fails the flush, with write-back on
// and off: what only reached the system's cache is not reported as written.
TEST(PageFileWriteBackTest, AFlushTheDiskRefusesFailsTheFlush) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.sfs");
  {
    TPageFileManager pf(path, kCreateMode, "", "", "", 0, 4096, 8, -1);
    ASSERT_TRUE(pf.Extend(8));
  }
  const auto refuseFlush = [](void*, const platform::DiskChange& C) -> int64_t {
    if (C.Kind == platform::DiskChangeKind::Flush) return -1;
    return C.Kind == platform::DiskChangeKind::Write ? C.Count : 0;
  };
  for (const bool writeBack : {false, true}) {
    SCOPED_TRACE(writeBack ? "write-back" : "written at once");
    TPageFileManager pf(path, 2, "", "", "", 0, 4096, 8, -1);
    pf.SetWriteBack(writeBack);
    std::vector<uint8_t> data(static_cast<size_t>(pf.PageDataSize()), 0x5A);
    TPageRecord page;
    page.pData = data.data();
    page.PageKind = kPageKindFileData;
    ASSERT_TRUE(pf.WritePage(page, 4, -1));
    platform::SetDiskChangeHook(refuseFlush, nullptr);
    const bool flushed = pf.Flush();
    platform::SetDiskChangeHook(nullptr, nullptr);
    EXPECT_FALSE(flushed);
    EXPECT_EQ(pf.LastError(), kPageErrorDataWrite);
    // Once the disk takes the flush again, so does the page file.
    EXPECT_TRUE(pf.Flush());
  }
}

struct TSizeCounter {
  int SetSizes = 0;
  static int64_t Hook(void* Context, const platform::DiskChange& C) {
    if (C.Kind == platform::DiskChangeKind::SetSize)
      ++static_cast<TSizeCounter*>(Context)->SetSizes;
    return C.Kind == platform::DiskChangeKind::Write ? C.Count : 0;
  }
};

// With write-back on, the volume grows ahead of the page file instead of once per extension;
// new pages still read as zeros, and the volume ends at the page file's end after Flush, after
// Shrink and Flush, and once the page file is gone.
TEST(PageFileWriteBackTest, GrowthAheadIsCutBackToThePageFile) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.sfs");
  const int64_t pageSize = 4096;
  int32_t pages = 0;
  {
    TPageFileManager pf(path, kCreateMode, "", "", "", 0, 4096, 8, -1);
    pf.SetWriteBack(true);
    TSizeCounter counter;
    platform::SetDiskChangeHook(&TSizeCounter::Hook, &counter);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(pf.Extend(1));
    platform::SetDiskChangeHook(nullptr, nullptr);
    EXPECT_LT(counter.SetSizes, 5);
    std::vector<uint8_t> got(static_cast<size_t>(pf.PageDataSize()), 0xEE);
    TPageRecord r;
    r.pData = got.data();
    ASSERT_TRUE(pf.ReadPage(r, 40, -1));
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_TRUE(pf.Flush());
    EXPECT_EQ(pf.Volume().GetSize(), 41 * pageSize);
    ASSERT_TRUE(pf.Extend(3));
    ASSERT_TRUE(pf.Shrink(10));
    ASSERT_TRUE(pf.Flush());
    EXPECT_EQ(pf.Volume().GetSize(), 34 * pageSize);
    ASSERT_TRUE(pf.Extend(5));
    pages = pf.Header().PageCount();
  }
  TPageFileManager reader(path, 0, "", "", "", 0, 4096, 8, -1);
  EXPECT_EQ(reader.Header().PageCount(), pages);
  EXPECT_EQ(reader.Volume().GetSize(), pages * pageSize);
}

// A run written at once replaces the held pages it covers: their held bytes never reach the
// disk, and what the run wrote is what is read back, before and after Flush.
TEST(PageFileWriteBackTest, ARunReplacesTheHeldPagesItCovers) {
  testutil::TempDir dir;
  const std::string path = dir.File("a.sfs");
  constexpr int32_t kRun = 24;
  std::vector<uint8_t> run(static_cast<size_t>(kRun) * 4064);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 7 + 3);
  {
    TPageFileManager pf(path, kCreateMode, "", "", "", 0, 4096, 8, -1);
    ASSERT_TRUE(pf.Extend(40));
    ASSERT_TRUE(pf.Flush());
    pf.SetWriteBack(true);
    std::vector<uint8_t> held(static_cast<size_t>(pf.PageDataSize()), 0xAA);
    TPageRecord page;
    page.pData = held.data();
    page.PageKind = kPageKindFileData;
    ASSERT_TRUE(pf.WritePage(page, 5, -1));
    page.PageKind = kPageKindFileMap;
    ASSERT_TRUE(pf.WritePage(page, 5 + kRun - 1, -1));
    ASSERT_TRUE(pf.WritePage(page, 5 + kRun, -1));  // just behind the run: stays held
    TWriteCounter counter;
    platform::SetDiskChangeHook(&TWriteCounter::Hook, &counter);
    ASSERT_EQ(
        pf.WritePageRun(5, kRun, run.data(), kPageKindFileData, kEncryptionNone, kChecksumXor),
        kRun);
    std::vector<uint8_t> got(held.size());
    TPageRecord r;
    r.pData = got.data();
    ASSERT_TRUE(pf.ReadPage(r, 5, -1));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), run.begin()));
    ASSERT_TRUE(pf.Flush());
    platform::SetDiskChangeHook(nullptr, nullptr);
    // The run, then the page behind it with the header.
    EXPECT_LE(counter.Writes, 3);
  }
  TPageFileManager reader(path, 0, "", "", "", 0, 4096, 8, -1);
  std::vector<uint8_t> got(run.size());
  EXPECT_EQ(reader.ReadPageRun(5, kRun, 0, static_cast<int32_t>(got.size()), got.data()),
            static_cast<int32_t>(got.size()));
  EXPECT_TRUE(got == run);
  std::vector<uint8_t> behind(4064);
  TPageRecord r;
  r.pData = behind.data();
  ASSERT_TRUE(reader.ReadPage(r, 5 + kRun, -1));
  EXPECT_EQ(r.PageKind, kPageKindFileMap);
  EXPECT_TRUE(std::all_of(behind.begin(), behind.end(), [](uint8_t b) { return b == 0xAA; }));
}

// Lets every write through, or refuses all of them (Refuse), or tears the first one in part.
struct TWriteGate {
  bool Refuse = false;
  bool TearFirst = false;
  int Writes = 0;
  static int64_t Hook(void* Context, const platform::DiskChange& C) {
    auto* self = static_cast<TWriteGate*>(Context);
    if (C.Kind != platform::DiskChangeKind::Write) return 0;
    if (self->Refuse) return -1;
    return ++self->Writes == 1 && self->TearFirst ? C.Count / 2 + 100 : C.Count;
  }
};

// More held pages than write-back keeps in memory go to the disk while holding goes on (on a
// background thread where the pool has one): reads of pages on their way see what was written,
// pages written again after that reach the disk last, and the container ends with the bytes of
// writing through, with the held set written on the calling thread or not, in one transfer per
// run or torn and finished page by page, plain or enciphered.
TEST(PageFileWriteBackTest, AFullHeldSetIsWrittenWhileHoldingGoesOn) {
  constexpr int32_t kPages = 6000;  // more than 16 MiB of page data
  testutil::TempDir dir;
  const std::string path = dir.File("a.sfs");
  struct Case {
    bool writeBack;
    int32_t workers;
    bool tear;
  };
  const Case cases[] = {{false, 1, false}, {true, 1, false}, {true, 4, false}, {true, 4, true}};
  for (const std::string password : {"", "pw"}) {
    {
      TPageFileManager pf(path, kCreateMode, password, "", "", 0, 4096, 8, -1);
      ASSERT_TRUE(pf.Extend(kPages + 1));
    }
    const std::string start = testutil::ReadFileBytes(path);
    const uint8_t enc = password.empty() ? kEncryptionNone : kEncryptionRijndael;
    auto fill = [](std::vector<uint8_t>& d, int32_t p, int round) {
      for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(p * 13 + round * 5 + i);
    };
    std::string expected;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "password '" << password << "' write-back " << c.writeBack
                                      << " workers " << c.workers << " tear " << c.tear);
      testutil::WriteFileBytes(path, start);
      const int32_t oldWorkers = WorkerCount();
      SetWorkerCount(c.workers);
      TWriteGate gate;
      gate.TearFirst = c.tear;
      {
        TPageFileManager pf(path, 2, password, "", "", 0, 4096, 8, -1);
        pf.SetWriteBack(c.writeBack);
        std::vector<uint8_t> data(static_cast<size_t>(pf.PageDataSize()));
        std::vector<uint8_t> want(data.size()), got(data.size());
        TPageRecord page;
        page.pData = data.data();
        platform::SetDiskChangeHook(&TWriteGate::Hook, &gate);
        for (int32_t p = 1; p <= kPages; ++p) {
          fill(data, p, 0);
          // Data and map pages, alternating as for small files, and a short directory page
          // now and then.
          page.PageKind = p % 2 ? kPageKindFileData : kPageKindFileMap;
          page.EncryptionType = page.PageKind == kPageKindFileData ? enc : kEncryptionNone;
          page.NextPageNo = p % 2 ? -1 : p + 1;
          const int32_t length = p % 97 == 0 ? 512 : -1;
          if (p % 97 == 0) page.PageKind = kPageKindDirectory;
          ASSERT_TRUE(pf.WritePage(page, p, length));
          // Early pages, long since on their way to the disk, are read and written again.
          if (p % 1000 == 0) {
            const int32_t early = p - 999;
            TPageRecord r;
            r.pData = got.data();
            ASSERT_TRUE(pf.ReadPage(r, early, -1));
            fill(want, early, 0);
            EXPECT_TRUE(got == want) << "page " << early;
            fill(data, early, 1);
            page.PageKind = kPageKindFileMap;
            page.EncryptionType = kEncryptionNone;
            ASSERT_TRUE(pf.WritePage(page, early, -1));
          }
        }
        // Held pages went to the disk before the Flush.
        EXPECT_GT(gate.Writes, 0);
        EXPECT_TRUE(pf.Flush());
        platform::SetDiskChangeHook(nullptr, nullptr);
      }
      SetWorkerCount(oldWorkers);
      const std::string bytes = testutil::ReadFileBytes(path);
      if (expected.empty()) {
        expected = bytes;
      } else {
        EXPECT_TRUE(bytes == expected);
      }
    }
  }
}

// A failed write of a full held set is reported by the next Flush, which answers false, and
// the container is written in full once the disk takes writes again.
TEST(PageFileWriteBackTest, AFailedWriteOfAFullHeldSetIsReportedByFlush) {
  constexpr int32_t kPages = 5000;
  testutil::TempDir dir;
  const std::string path = dir.File("a.sfs");
  for (const int32_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    const int32_t oldWorkers = WorkerCount();
    SetWorkerCount(workers);
    TWriteGate gate;
    {
      TPageFileManager pf(path, kCreateMode, "", "", "", 0, 4096, 8, -1);
      ASSERT_TRUE(pf.Extend(kPages + 1));
      ASSERT_TRUE(pf.Flush());
      pf.SetWriteBack(true);
      std::vector<uint8_t> data(static_cast<size_t>(pf.PageDataSize()), 0x3C);
      TPageRecord page;
      page.pData = data.data();
      page.PageKind = kPageKindFileMap;
      gate.Refuse = true;
      platform::SetDiskChangeHook(&TWriteGate::Hook, &gate);
      for (int32_t p = 1; p <= kPages; ++p) pf.WritePage(page, p, -1);
      EXPECT_FALSE(pf.Flush());
      EXPECT_NE(pf.LastError(), 0);
      platform::SetDiskChangeHook(nullptr, nullptr);
      for (int32_t p = 1; p <= kPages; ++p) ASSERT_TRUE(pf.WritePage(page, p, -1));
      EXPECT_TRUE(pf.Flush());
    }
    SetWorkerCount(oldWorkers);
    TPageFileManager reader(path, 0, "", "", "", 0, 4096, 8, -1);
    std::vector<uint8_t> got(4064);
    TPageRecord r;
    r.pData = got.data();
    for (const int32_t p : {1, 2000, kPages}) {
      ASSERT_TRUE(reader.ReadPage(r, p, -1)) << p;
      EXPECT_EQ(got[100], 0x3C);
    }
  }
}

}  // namespace
}  // namespace sfs
