#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/WorkerPool.h"
#include "common/TestUtil.h"
#include "crypto/SFSCipher.h"
#include "engine/PageFileManager.h"
#include "platform/DiskFile.h"
#include "volume/HugeFile.h"

namespace sfs {
namespace {

constexpr int32_t kData = 4064;
constexpr int32_t kPages = 24;  // pages 1 .. 24 hold data, page 25 stays as Extend left it

// Parts of 3 pages and 1,000 bytes: part boundaries fall inside page headers and page data.
constexpr int64_t kSmallParts = static_cast<int64_t>(testutil::PageOffset(3)) + 1000;

class PageRunTest : public ::testing::Test {
 protected:
  std::unique_ptr<TPageFileManager> Create(const std::string& name, int64_t partSize,
                                           const std::string& password = "") {
    {
      TPageFileManager created(FDir.File(name), kCreateMode, password, "", "", 0, 4096, 8,
                               partSize);
      EXPECT_TRUE(created.Extend(kPages + 1));
    }
    // Opened again with shared access, so that the test can look at the part files meanwhile.
    return Open(name, 2, password);
  }
  std::unique_ptr<TPageFileManager> Open(const std::string& name, uint16_t mode = 2,
                                         const std::string& password = "") {
    return std::make_unique<TPageFileManager>(FDir.File(name), mode, password, "", "", 0, 4096, 8,
                                              -1);
  }
  // Every part file of a volume, concatenated.
  static std::string VolumeBytes(const TPageFileManager& pf) {
    std::string all;
    for (int32_t i = 0; i < pf.Volume().PartCount(); ++i)
      all += testutil::ReadFileBytes(pf.Volume().Part(i)->FileName());
    return all;
  }
  // What reading [skip, skip + bytes) of pages first.. page by page gives: the bytes before the
  // first page ReadPage refuses, and that refusal's code.
  static std::pair<std::string, int32_t> PageByPage(TPageFileManager& pf, int32_t first,
                                                    int32_t skip, int32_t bytes,
                                                    const std::string& key = "") {
    TPageRecord page;
    pf.InitPage(page);
    std::string out;
    for (int32_t k = 0; static_cast<int32_t>(out.size()) < bytes; ++k) {
      if (!pf.ReadPage(page, first + k, -1, key)) return {out, pf.LastError()};
      const int32_t from = k == 0 ? skip : 0;
      const int32_t n = std::min(kData - from, bytes - static_cast<int32_t>(out.size()));
      out.append(reinterpret_cast<const char*>(page.pData) + from, static_cast<size_t>(n));
    }
    return {out, 0};
  }
  static std::pair<std::string, int32_t> AsRun(TPageFileManager& pf, int32_t first, int32_t count,
                                               int32_t skip, int32_t bytes,
                                               const std::string& key = "") {
    std::string out(static_cast<size_t>(bytes), '\0');
    const int32_t got =
        pf.ReadPageRun(first, count, skip, bytes, reinterpret_cast<uint8_t*>(out.data()), key);
    out.resize(static_cast<size_t>(got));
    return {out, pf.LastError()};
  }

  testutil::TempDir FDir;
};

struct RunCase {
  const char* name;
  int64_t partSize;
  std::string password;
  uint8_t encryption;
  uint8_t checksum;
};

TEST_F(PageRunTest, RunsStoreAndReadTheBytesOfSinglePages) {
  const RunCase cases[] = {
      {"one part", -1, "", kEncryptionNone, kChecksumXor},
      {"small parts", kSmallParts, "", kEncryptionNone, kChecksumXor},
      {"small parts, CRC", kSmallParts, "", kEncryptionNone, kChecksumCRC16},
      {"small parts, enciphered", kSmallParts, "pw", kEncryptionRijndael, kChecksumXor},
  };
  const std::string content = testutil::RandomBytes(static_cast<size_t>(kPages) * kData, 7);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same pages written as runs and one by one into one container (whose key is its
    // own) must leave the same bytes.
    auto runs = Create("c.sfs", c.partSize, c.password);
    TPageFileManager& single = *runs;
    // Runs of 5, 1 and 18 pages; the input must stay as it was.
    const std::string input = content;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
    EXPECT_EQ(runs->WritePageRun(1, 5, in, kPageKindFileData, c.encryption, c.checksum), 5);
    EXPECT_EQ(runs->WritePageRun(6, 1, in + 5 * kData, kPageKindFileData, c.encryption, c.checksum),
              1);
    EXPECT_EQ(
        runs->WritePageRun(7, 18, in + 6 * kData, kPageKindFileData, c.encryption, c.checksum), 18);
    EXPECT_EQ(runs->LastError(), 0);
    EXPECT_EQ(input, content);
    const std::string asRuns = VolumeBytes(*runs);
    TPageRecord page;
    single.InitPage(page);
    for (int32_t k = 0; k < kPages; ++k) {
      std::memcpy(page.pData, content.data() + static_cast<size_t>(k) * kData, kData);
      page.NextPageNo = -1;
      page.PageKind = kPageKindFileData;
      page.EncryptionType = c.encryption;
      page.ChecksumType = c.checksum;
      ASSERT_TRUE(single.WritePage(page, 1 + k));
    }
    if (c.partSize > 0) {
      EXPECT_GT(runs->Volume().PartCount(), 5);
    }
    EXPECT_TRUE(VolumeBytes(*runs) == asRuns);

    // Reads at odd offsets, across part boundaries, longer than one transfer of the page file.
    struct Range {
      int32_t first, count, skip, bytes;
    };
    const Range ranges[] = {{1, 24, 0, 24 * kData},
                            {3, 1, 100, 50},
                            {2, 7, 4063, 5 * kData},
                            {4, 3, 1, 3 * kData - 1},
                            {9, 16, 2000, 14 * kData}};
    for (const Range& r : ranges) {
      SCOPED_TRACE(r.first * 1000 + r.skip);
      const auto expect = PageByPage(single, r.first, r.skip, r.bytes);
      ASSERT_EQ(expect.second, 0);
      EXPECT_EQ(expect.first,
                content.substr(static_cast<size_t>(r.first - 1) * kData + r.skip, r.bytes));
      EXPECT_EQ(AsRun(*runs, r.first, r.count, r.skip, r.bytes), expect);
    }
    // Opened for reading, the page before a run can bring the run's first page along; the
    // run that takes it answers the same, and so does one that does not start there.
    auto reader = Open("c.sfs", 0, c.password);
    TPageRecord before;
    reader->InitPage(before);
    for (const Range& r : ranges) {
      SCOPED_TRACE(r.first * 1000 + r.skip + 1000000);
      const auto expect = PageByPage(single, r.first, r.skip, r.bytes);
      ASSERT_TRUE(reader->ReadPageWithNext(before, r.first - 1 > 0 ? r.first - 1 : 1));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(before.pData), kData),
                content.substr(static_cast<size_t>(std::max(r.first - 2, 0)) * kData, kData));
      EXPECT_EQ(AsRun(*reader, r.first, r.count, r.skip, r.bytes), expect);
      // Bringing only the start of the next page along: a run does not take it, a look at the
      // stored start does, and sees the page as stored.
      ASSERT_TRUE(reader->ReadPageWithNext(before, r.first - 1 > 0 ? r.first - 1 : 1, "", 16));
      EXPECT_EQ(AsRun(*reader, r.first, r.count, r.skip, r.bytes), expect);
      for (int32_t look : {16, 40}) {
        if (r.first > 1) {
          ASSERT_TRUE(reader->ReadPageWithNext(before, r.first - 1, "", 16));
        }
        TPageRecord header;
        uint8_t start[40];
        ASSERT_TRUE(reader->ReadStoredStart(r.first, header, start, look));
        EXPECT_EQ(header.EncryptionType, c.encryption);
        EXPECT_EQ(header.ChecksumType, c.checksum);
        if (c.encryption == kEncryptionNone) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(look)),
                    content.substr(static_cast<size_t>(r.first - 1) * kData, look));
        }
      }
    }
    // Open for writing, pages may be held back: no look at stored bytes.
    TPageRecord header;
    uint8_t start[4];
    EXPECT_FALSE(runs->ReadStoredStart(2, header, start, 4));
    reader->FreePage(before);
  }
}

TEST_F(PageRunTest, ADamagedPageStopsTheRunWhereSinglePagesStop) {
  {
    auto pf = Create("c.sfs", -1);
    const std::string content = testutil::RandomBytes(static_cast<size_t>(kPages) * kData, 9);
    ASSERT_EQ(pf->WritePageRun(1, kPages, reinterpret_cast<const uint8_t*>(content.data()),
                               kPageKindFileData, kEncryptionNone, kChecksumXor),
              kPages);
  }
  const std::string path = FDir.File("c.sfs");
  const std::string good = testutil::ReadFileBytes(path);
  auto pageAt = [](int32_t n) { return static_cast<size_t>(280) + static_cast<size_t>(n) * 4096; };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    int32_t code;
  };
  const Case cases[] = {
      {"data byte of page 7",
       [&](std::string b) { return testutil::PatchByte(std::move(b), pageAt(7) + 32 + 9, 0, 1); },
       kPageErrorChecksum},
      {"checksum of page 5",
       [&](std::string b) { return testutil::PatchByte(std::move(b), pageAt(5) + 4, 0, 0x40); },
       kPageErrorChecksum},
      {"encryption type of page 6",
       [&](std::string b) { return testutil::PatchByte(std::move(b), pageAt(6) + 9, 3, 0); },
       kPageErrorDecrypt},
      {"file cut in the data of page 8",
       [&](std::string b) { return b.substr(0, pageAt(8) + 500); }, kPageErrorDataRead},
      {"file cut in the header of page 6",
       [&](std::string b) { return b.substr(0, pageAt(6) + 3); }, kPageErrorHeaderRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFileBytes(path, c.damage(good));
    auto pf = Open("c.sfs", 0);
    const auto expect = PageByPage(*pf, 2, 300, 9 * kData);
    EXPECT_EQ(expect.second, c.code);
    EXPECT_EQ(AsRun(*pf, 2, 10, 300, 9 * kData), expect);
    // The run's first page brought along with the page before it: checked the same.
    TPageRecord page;
    pf->InitPage(page);
    EXPECT_TRUE(pf->ReadPageWithNext(page, 1));
    EXPECT_EQ(AsRun(*pf, 2, 10, 300, 9 * kData), expect);
    pf->FreePage(page);
    // A good run afterwards clears the code.
    EXPECT_EQ(AsRun(*pf, 1, 2, 0, 2 * kData).second, 0);
  }
}

TEST_F(PageRunTest, RefusedPagesEndTheRunWithTheWritePageCode) {
  auto pf = Create("c.sfs", kSmallParts);
  const std::string content = testutil::RandomBytes(static_cast<size_t>(kPages + 3) * kData, 3);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(content.data());
  // Page 26 lies beyond PageCount (26): pages 23 .. 25 are written, then the run stops.
  EXPECT_EQ(pf->WritePageRun(23, 5, in, kPageKindFileData, kEncryptionNone, kChecksumXor), 3);
  EXPECT_EQ(pf->LastError(), kPageErrorHeaderWrite);
  EXPECT_EQ(AsRun(*pf, 23, 3, 0, 3 * kData), std::make_pair(content.substr(0, 3 * kData), 0));
  EXPECT_EQ(AsRun(*pf, 24, 4, 0, 4 * kData),
            std::make_pair(content.substr(kData, 2 * kData), int32_t{kPageErrorHeaderRead}));
  // No key to encipher with in an unprotected container: nothing is written.
  const std::string before = VolumeBytes(*pf);
  EXPECT_EQ(pf->WritePageRun(1, 4, in, kPageKindFileData, kEncryptionRijndael, kChecksumXor), 0);
  EXPECT_EQ(pf->LastError(), kPageErrorEncrypt);
  EXPECT_EQ(VolumeBytes(*pf), before);
  pf.reset();
  auto readOnly = Open("c.sfs", 0);
  EXPECT_EQ(readOnly->WritePageRun(1, 2, in, kPageKindFileData, kEncryptionNone, kChecksumXor), 0);
  EXPECT_EQ(readOnly->LastError(), kPageErrorHeaderWrite);
}

// Large pages split a run into several transfers; the bytes are the same.
TEST_F(PageRunTest, LargePagesSplitTheRun) {
  constexpr int32_t kPageSize = 1 << 18;
  constexpr int32_t kBig = kPageSize - 32;
  {
    TPageFileManager created(FDir.File("big.sfs"), kCreateMode, "", "", "", 0, kPageSize, 8, -1);
    ASSERT_TRUE(created.Extend(11));
  }
  TPageFileManager pf(FDir.File("big.sfs"), 2, "", "", "", 0, 4096, 8, -1);
  ASSERT_EQ(pf.PageDataSize(), kBig);
  const std::string content = testutil::RandomBytes(static_cast<size_t>(10) * kBig, 11);
  EXPECT_EQ(pf.WritePageRun(1, 10, reinterpret_cast<const uint8_t*>(content.data()),
                            kPageKindFileData, kEncryptionNone, kChecksumCRC16),
            10);
  std::string out(static_cast<size_t>(9) * kBig, '\0');
  EXPECT_EQ(pf.ReadPageRun(1, 10, 5, 9 * kBig, reinterpret_cast<uint8_t*>(out.data())), 9 * kBig);
  EXPECT_EQ(pf.LastError(), 0);
  EXPECT_TRUE(out == content.substr(5, out.size()));
  TPageRecord page;
  pf.InitPage(page);
  ASSERT_TRUE(pf.ReadPage(page, 10));
  EXPECT_EQ(page.ChecksumType, kChecksumCRC16);
  EXPECT_EQ(page.NextPageNo, -1);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(page.pData), kBig) ==
              content.substr(9 * static_cast<size_t>(kBig)));
}

// Runs long enough to be shared among worker threads: enciphered pages written and read with
// one worker and with several give the bytes of single pages, and a damaged page in the middle
// stops a shared read where single pages stop.
TEST_F(PageRunTest, SharedRunsGiveTheBytesOfSinglePages) {
  constexpr int32_t kLong = 200;
  const std::string content = testutil::RandomBytes(static_cast<size_t>(kLong) * kData, 21);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(content.data());
  // Runs are shared among workers only on the portable cipher (the AES instructions encipher a
  // run faster on one thread), so several workers go with the tables and one worker with the
  // instructions where the processor has them: the two forms are also checked against each other.
  auto withWorkers = [](int32_t n, const std::function<void()>& body) {
    const int32_t old = WorkerCount();
    SetWorkerCount(n);
    TCipher_Rijndael::SetHardwareAllowed(n == 1);
    body();
    TCipher_Rijndael::SetHardwareAllowed(true);
    SetWorkerCount(old);
  };
  const std::string path = FDir.File("w.sfs");
  std::string stored;
  {
    TPageFileManager created(path, kCreateMode, "pw", "", "", 0, 4096, 8, -1);
    ASSERT_TRUE(created.Extend(kLong + 1));
  }
  {
    // Shared access, so that the test can read the file meanwhile.
    auto opened = Open("w.sfs", 2, "pw");
    TPageFileManager& pf = *opened;
    std::string asRun[2];
    for (int32_t workers : {1, 6}) {
      withWorkers(workers, [&] {
        EXPECT_EQ(
            pf.WritePageRun(1, kLong, in, kPageKindFileData, kEncryptionRijndael, kChecksumXor),
            kLong);
      });
      asRun[workers > 1] = testutil::ReadFileBytes(path);
    }
    EXPECT_TRUE(asRun[0] == asRun[1]);
    TPageRecord page;
    pf.InitPage(page);
    for (int32_t k = 0; k < kLong; ++k) {
      std::memcpy(page.pData, content.data() + static_cast<size_t>(k) * kData, kData);
      page.PageKind = kPageKindFileData;
      page.EncryptionType = kEncryptionRijndael;
      ASSERT_TRUE(pf.WritePage(page, 1 + k));
    }
    stored = testutil::ReadFileBytes(path);
    EXPECT_TRUE(stored == asRun[1]);
    const auto bySingle = PageByPage(pf, 1, 7, 150 * kData);
    ASSERT_EQ(bySingle.second, 0);
    ASSERT_TRUE(bySingle.first == content.substr(7, 150 * kData));
    for (int32_t workers : {1, 6})
      withWorkers(workers, [&] { EXPECT_TRUE(AsRun(pf, 1, 160, 7, 150 * kData) == bySingle); });
  }
  auto pageAt = [](int32_t n) { return static_cast<size_t>(280) + static_cast<size_t>(n) * 4096; };
  struct Case {
    const char* name;
    size_t offset;
    uint8_t set, flip;
    int32_t code;
  };
  const Case cases[] = {
      {"data byte of page 70", pageAt(70) + 32 + 9, 0, 1, kPageErrorChecksum},
      {"encryption type of page 45", pageAt(45) + 9, 3, 0, kPageErrorDecrypt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFileBytes(path, testutil::PatchByte(stored, c.offset, c.set, c.flip));
    auto pf = Open("w.sfs", 0, "pw");
    const auto expect = PageByPage(*pf, 2, 300, 150 * kData);
    EXPECT_EQ(expect.second, c.code);
    for (int32_t workers : {1, 6})
      withWorkers(workers, [&] { EXPECT_TRUE(AsRun(*pf, 2, 151, 300, 150 * kData) == expect); });
  }
}

// A volume that stops taking bytes in the middle of a long enciphered run ends the run at the
// same page, with the same code and the same bytes on disk, with one worker and with several
// (where the run is enciphered in pieces side by side).
TEST_F(PageRunTest, AVolumeThatStopsEndsASharedRunWhereOneWorkerStops) {
  constexpr int32_t kLong = 240;
  const std::string content = testutil::RandomBytes(static_cast<size_t>(kLong) * kData, 23);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(content.data());
  struct TStop {
    int64_t Limit = 0;
    static int64_t Hook(void* Context, const platform::DiskChange& C) {
      if (C.Kind != platform::DiskChangeKind::Write) return 0;
      const int64_t limit = static_cast<TStop*>(Context)->Limit;
      if (C.Offset + C.Count <= limit) return C.Count;
      return C.Offset < limit ? limit - C.Offset : -1;
    }
  };
  const std::string path = FDir.File("s.sfs");
  {
    TPageFileManager created(path, kCreateMode, "pw", "", "", 0, 4096, 8, -1);
    ASSERT_TRUE(created.Extend(kLong + 1));
  }
  // The same container (and so the same key) for both.
  const std::string start = testutil::ReadFileBytes(path);
  std::string stored[2];
  for (int32_t workers : {1, 6}) {
    SCOPED_TRACE(workers);
    testutil::WriteFileBytes(path, start);
    auto pf = Open("s.sfs", 2, "pw");
    const int32_t old = WorkerCount();
    SetWorkerCount(workers);
    // Shared runs come with the portable cipher only (see SharedRunsGiveTheBytesOfSinglePages).
    TCipher_Rijndael::SetHardwareAllowed(workers == 1);
    // Inside the data of page 180: its header is written, its data is not.
    TStop stop;
    stop.Limit = 280 + static_cast<int64_t>(180) * 4096 + 100;
    platform::SetDiskChangeHook(&TStop::Hook, &stop);
    EXPECT_EQ(pf->WritePageRun(1, kLong, in, kPageKindFileData, kEncryptionRijndael, kChecksumXor),
              179);
    EXPECT_EQ(pf->LastError(), kPageErrorDataWrite);
    platform::SetDiskChangeHook(nullptr, nullptr);
    TCipher_Rijndael::SetHardwareAllowed(true);
    SetWorkerCount(old);
    EXPECT_EQ(AsRun(*pf, 1, 179, 0, 179 * kData),
              std::make_pair(content.substr(0, 179 * kData), 0));
    stored[workers > 1] = testutil::ReadFileBytes(path);
  }
  EXPECT_TRUE(stored[0] == stored[1]);
}

// Pages of a chain read with the pages after them brought along answer exactly what ReadPage
// answers for each: sound, damaged and enciphered pages, pages past the end of the volume, in
// the order of a chain and out of it.
TEST_F(PageRunTest, ChainReadsAnswerLikeReadPage) {
  const RunCase cases[] = {
      {"one part, CRC", -1, "", kEncryptionNone, kChecksumCRC16},
      {"small parts", kSmallParts, "", kEncryptionNone, kChecksumXor},
      {"small parts, enciphered", kSmallParts, "pw", kEncryptionRijndael, kChecksumCRC16},
  };
  const std::string content = testutil::RandomBytes(static_cast<size_t>(kPages) * kData, 11);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto pf = Create("chain.sfs", c.partSize, c.password);
      ASSERT_EQ(pf->WritePageRun(1, kPages, reinterpret_cast<const uint8_t*>(content.data()),
                                 kPageKindDirectory, c.encryption, c.checksum),
                kPages);
    }
    {
      // A data byte of page 7 and the encryption type of page 12 damaged; the volume cut inside
      // page 22.
      TSFSHugeFile volume(FDir.File("chain.sfs"), 0, 1, 0, c.partSize);
      ASSERT_TRUE(volume.Open(false, false));
      for (const auto& [at, flip] : {std::pair<int64_t, uint8_t>{7 * 4096 + 32 + 100, 0x04},
                                     std::pair<int64_t, uint8_t>{12 * 4096 + 9, 0x06}}) {
        uint8_t byte = 0;
        volume.SetPosition(at);
        ASSERT_EQ(volume.Read(&byte, 1), 1);
        byte ^= flip;
        volume.SetPosition(at);
        ASSERT_EQ(volume.Write(&byte, 1), 1);
      }
      volume.SetSize(22 * 4096 + 500);
    }
    const std::vector<std::vector<int32_t>> orders = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
        {5, 6, 8, 7, 2, 3, 12, 13, 20, 21, 22, 23, 25, 0, 26, 9}};
    for (const int32_t length : {3584, kData, 0}) {
      for (const auto& order : orders) {
        SCOPED_TRACE(length);
        auto plain = Open("chain.sfs", 0, c.password);
        auto chain = Open("chain.sfs", 0, c.password);
        std::vector<uint8_t> a(kData), b(kData);
        for (size_t k = 0; k < order.size(); ++k) {
          SCOPED_TRACE(order[k]);
          TPageRecord pa, pb;
          pa.pData = a.data();
          pb.pData = b.data();
          const bool okA = plain->ReadPage(pa, order[k], length);
          const bool okB = chain->ReadPageInChain(pb, order[k], length,
                                                  static_cast<int32_t>(order.size() - k - 1));
          EXPECT_EQ(okB, okA);
          EXPECT_EQ(chain->LastError(), plain->LastError());
          if (!okA) continue;
          EXPECT_EQ(pb.NextPageNo, pa.NextPageNo);
          EXPECT_EQ(pb.PageKind, pa.PageKind);
          EXPECT_EQ(pb.EncryptionType, pa.EncryptionType);
          EXPECT_EQ(pb.Checksum, pa.Checksum);
          EXPECT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(length)), 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace sfs
