// The compressed block stream over an in-memory data stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/LittleEndian.h"
#include "base/Stream.h"
#include "base/WorkerPool.h"
#include "codecs/SFSCompress.h"
#include "common/TestUtil.h"
#include "container/AdvancedFileStream.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

constexpr uint16_t kOpen = 2;
const int32_t kBS1 = BlockSizeForMethod(1);  // 524,288

// A data stream that forwards to a memory stream the test keeps, so the stored bytes can be
// inspected, altered and opened again. Counts the bytes read through it.
class BorrowedStream : public TStream {
 public:
  // Neither the memory stream nor the counter is owned, so both must outlive this object. That
  // lets a test drop the compressed stream and still look at the stored bytes. The position lives
  // in the memory stream, so two streams opened over the same one move each other's position.
  explicit BorrowedStream(TMemoryStream& m, int64_t* bytesRead = nullptr)
      : FMem(m), FBytesRead(bytesRead) {}
  void SetSize(int64_t NewSize) override { FMem.SetSize(NewSize); }
  // Counts what the memory stream returned, not what was asked for, so a read cut off at the end
  // adds only the bytes delivered. Seeks and writes add nothing.
  int32_t Read(void* Buffer, int32_t Count) override {
    int32_t n = FMem.Read(Buffer, Count);
    if (FBytesRead) *FBytesRead += n;
    return n;
  }
  int32_t Write(const void* Buffer, int32_t Count) override { return FMem.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FMem.Seek(Offset, Origin); }

 private:
  TMemoryStream& FMem;
  int64_t* FBytesRead;
};

std::unique_ptr<TSFSAdvancedFileStream> Open(TMemoryStream& m, uint16_t mode, uint8_t method,
                                             int64_t* bytesRead = nullptr) {
  return std::make_unique<TSFSAdvancedFileStream>(std::make_unique<BorrowedStream>(m, bytesRead),
                                                  mode, method, "\\file.bin");
}

// Takes the length from GetSize, so a comparison with the expected content checks the reported
// size as well. The position is moved, and callers that care about it must seek again.
std::string ReadAll(TStream& s) {
  std::string r(static_cast<size_t>(s.GetSize()), '\0');
  s.Seek(0, soBeginning);
  if (!r.empty()) s.ReadBuffer(r.data(), static_cast<int64_t>(r.size()));
  return r;
}

void WriteAt(TStream& s, int64_t pos, const std::string& bytes) {
  s.Seek(pos, soBeginning);
  ASSERT_EQ(s.Write(bytes.data(), static_cast<int32_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
}

// A stream of the given content written in one call, closed again; answers the stored bytes.
void MakeStream(TMemoryStream& m, const std::string& content, uint8_t method = 1) {
  // With empty content nothing is written and only what creation stores remains. The stream is
  // destroyed on return, so the being-written mark is already cleared when the caller looks at m.
  auto s = Open(m, kCreateMode, method);
  if (!content.empty()) WriteAt(*s, 0, content);
}

// The header offsets of a block table, for comparing two tables.
std::vector<int64_t> OffsetList(const TSFSHeadersArray& table) {
  return std::vector<int64_t>(table.Offsets(), table.Offsets() + table.ItemCount());
}

// Repeats a pattern of 91 bytes: 13 neighbouring characters, each seven times. With salt 'a',
// indexes 0 to 6 give 'a', index 7 gives 'b', index 90 gives 'm' and index 91 starts again at 'a'.
// Such blocks shrink a lot, which leaves room for a change that makes one grow.
std::string Compressible(size_t n, char salt = 'a') {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(salt + (i / 7) % 13);
  return s;
}

int32_t HeaderInt(const TMemoryStream& m, size_t off) { return GetLE32s(m.Data().data() + off); }
// Changes the stored bytes behind the stream's back. No checksum or chain value is adjusted, so a
// test that needs the rest to stay consistent has to patch it as well.
void PutInt(TMemoryStream& m, size_t off, int32_t v) { PutLE32(m.Memory() + off, v); }

TEST(AdvancedFileStream, NewMethod1StreamIsA128ByteHeader) {
  TMemoryStream m;
  MakeStream(m, "");
  const std::string& d = m.Data();
  ASSERT_EQ(d.size(), 128u);
  EXPECT_EQ(d.substr(0, 4), "AACS");
  EXPECT_EQ(HeaderInt(m, 4), 524288);
  EXPECT_EQ(HeaderInt(m, 12), 0);
  // The length is passed because the literal begins with a zero byte; without it the string would
  // end up empty.
  EXPECT_EQ(d.substr(16, 4), std::string("\x00\x00\x00\x40", 4));
  EXPECT_EQ(d[20], 1);
  for (size_t i : std::vector<size_t>{8, 9, 10, 11, 21, 22, 23, 24, 25, 26})
    EXPECT_EQ(d[i], 0) << i;
  EXPECT_EQ(d.substr(27), std::string(101, '\0'));
}

TEST(AdvancedFileStream, MethodZeroCreatesAHeaderlessPassThrough) {
  TMemoryStream m;
  {
    auto s = Open(m, kCreateMode, 0);
    EXPECT_TRUE(s->PassThrough());
    WriteAt(*s, 0, "plain");
  }
  EXPECT_EQ(m.Data(), "plain");
}

struct LayoutCase {
  const char* name;
  int64_t size;
  std::vector<int32_t> blockSizes;
};

TEST(AdvancedFileStream, OneWriteLaysOutFullBlocksAndAShortLastOne) {
  const std::vector<LayoutCase> cases = {
      {"ten bytes", 10, {10}},
      {"block plus one", kBS1 + 1, {kBS1, 1}},
      {"exact two blocks", 2 * static_cast<int64_t>(kBS1), {kBS1, kBS1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = testutil::RandomBytes(static_cast<size_t>(c.size), 7);
    TMemoryStream m;
    MakeStream(m, content);
    EXPECT_EQ(HeaderInt(m, 12), static_cast<int32_t>(c.blockSizes.size()));
    // Walk the stored chain: blocks follow each other from offset 128.
    int64_t o = 128;
    // Each header is 16 bytes and its compressed data follows directly, so a block at 128 with 15
    // compressed bytes puts the next header at 128 + 16 + 15 = 159.
    for (size_t i = 0; i < c.blockSizes.size(); ++i) {
      TSFSBlockHeader h =
          TSFSBlockHeader::Decode(reinterpret_cast<const uint8_t*>(m.Data().data() + o));
      EXPECT_EQ(h.UncompressedSize, c.blockSizes[i]);
      EXPECT_EQ(h.NextHeaderPos, o + 16 + h.CompressedSize);
      o = h.NextHeaderPos;
    }
    // The last block has no successor, yet its next position is set too: it points just past the
    // stored data.
    EXPECT_EQ(o, static_cast<int64_t>(m.Data().size()));
    auto r = Open(m, kOpen, 1);
    EXPECT_FALSE(r->PassThrough());
    EXPECT_EQ(r->GetSize(), c.size);
    EXPECT_EQ(ReadAll(*r), content);
  }
}

TEST(AdvancedFileStream, RewriteThatDoesNotGrowStaysInPlace) {
  // Random bytes are stored by deflate: changing one byte keeps the compressed size.
  std::string content = testutil::RandomBytes(3 * static_cast<size_t>(kBS1), 11);
  TMemoryStream m;
  MakeStream(m, content);
  auto s = Open(m, kOpen, 1);
  const TSFSHeadersArray before = s->Headers();
  content[100] = static_cast<char>(content[100] ^ 0x5A);
  WriteAt(*s, 100, content.substr(100, 1));
  const TSFSHeadersArray& after = s->Headers();
  // A block that shrinks keeps its slot: the compressed size may fall while the next header
  // position stays the same, so later headers need not move. Code that walks the chain should
  // therefore follow NextHeaderPos and not compute it from the compressed size.
  EXPECT_LE(after.Header(0).CompressedSize, before.Header(0).CompressedSize);
  EXPECT_EQ(OffsetList(after), OffsetList(before));
  EXPECT_EQ(after.Header(0).NextHeaderPos, before.Header(0).NextHeaderPos);
  s.reset();
  EXPECT_EQ(ReadAll(*Open(m, kOpen, 1)), content);
}

TEST(AdvancedFileStream, GrowingMiddleBlockMovesLaterBlocks) {
  std::string content = Compressible(3 * static_cast<size_t>(kBS1));
  TMemoryStream m;
  MakeStream(m, content);
  auto s = Open(m, kOpen, 1);
  const TSFSHeadersArray before = s->Headers();
  const std::string noise = testutil::RandomBytes(4096, 3);
  // Bytes 1000 to 5095 of block 1 are replaced, so the noise touches neither neighbour. Random
  // bytes in a repetitive block compress badly, which forces it to grow.
  const int64_t at = kBS1 + 1000;
  content.replace(static_cast<size_t>(at), noise.size(), noise);
  WriteAt(*s, at, noise);
  const TSFSHeadersArray& after = s->Headers();
  EXPECT_GT(after.Header(1).CompressedSize, before.Header(1).CompressedSize);
  EXPECT_EQ(after.Offset(1), before.Offset(1));
  EXPECT_GT(after.Offset(2), before.Offset(2));
  // Block 1 keeps its start because nothing before it changed; block 2 must now begin right behind
  // the grown data, without a gap or an overlap.
  EXPECT_EQ(after.Offset(2), after.Offset(1) + 16 + after.Header(1).CompressedSize);
  EXPECT_EQ(ReadAll(*s), content);
  s.reset();
  EXPECT_EQ(ReadAll(*Open(m, kOpen, 1)), content);
}

TEST(AdvancedFileStream, WritePastTheEndFillsTheGapWithZeros) {
  TMemoryStream m;
  auto s = Open(m, kCreateMode, 1);
  WriteAt(*s, 0, "0123456789");
  // From size 10 this lands on 110, so the single byte written there makes the size 111.
  s->Seek(100, soEnd);
  ASSERT_EQ(s->Write("x", 1), 1);
  EXPECT_EQ(s->GetSize(), 111);
  s.reset();
  EXPECT_EQ(ReadAll(*Open(m, kOpen, 1)), "0123456789" + std::string(100, '\0') + "x");
}

TEST(AdvancedFileStream, SetSizeCutsAtAndInsideBlocks) {
  const std::string content = Compressible(3 * static_cast<size_t>(kBS1));
  struct Case {
    const char* name;
    int64_t newSize;
    int32_t blocks;
  };
  // A size of kBS1 + 777 is 525,065 bytes, which needs a second block holding 777; zero leaves no
  // block at all.
  for (const Case& c : std::vector<Case>{{"block multiple", 2 * static_cast<int64_t>(kBS1), 2},
                                         {"inside a block", kBS1 + 777, 2},
                                         {"to zero", 0, 0}}) {
    SCOPED_TRACE(c.name);
    TMemoryStream m;
    MakeStream(m, content);
    auto s = Open(m, kOpen, 1);
    const TSFSHeadersArray before = s->Headers();
    const std::string storedBefore = m.Data();
    s->SetSize(c.newSize);
    EXPECT_EQ(s->GetSize(), c.newSize);
    EXPECT_EQ(HeaderInt(m, 12), c.blocks);
    if (c.newSize % kBS1 == 0 && c.blocks > 0) {
      // The last kept block is untouched, header and data.
      const size_t end = static_cast<size_t>(before.Header(1).NextHeaderPos);
      // The comparison begins at 128 because the stream header in front does change: it holds the
      // block count, now 2 instead of 3.
      EXPECT_EQ(m.Data().substr(128, end - 128), storedBefore.substr(128, end - 128));
    }
    if (c.newSize % kBS1 != 0) {
      const TSFSBlockHeader& h = s->Headers().Header(1);
      EXPECT_EQ(h.UncompressedSize, 777);
      // Stored data must end exactly with the shortened block; nothing of the old blocks may
      // remain behind it.
      EXPECT_EQ(static_cast<int64_t>(m.Data().size()),
                s->Headers().Offset(1) + 16 + h.CompressedSize);
    }
    s.reset();
    EXPECT_EQ(ReadAll(*Open(m, kOpen, 1)), content.substr(0, static_cast<size_t>(c.newSize)));
  }
}

TEST(AdvancedFileStream, AlteredBlocksFailWithTheirMessages) {
  const std::string content = Compressible(1000);
  struct Case {
    const char* name;
    std::function<void(TMemoryStream&)> alter;
    std::string message;
  };
  // Offsets count from the first block header at 128: compressed size at 0, uncompressed size at
  // 4, checksum at 8, next header at 12, data from 16. The content is 1000 bytes, so there is one
  // block and the read of 1000 bytes has to load it.
  const std::vector<Case> cases = {
      {"checksum", [](TMemoryStream& m) { m.Memory()[128 + 8] ^= 1; },
       "TSFSAdvancedFileStream.LoadBlock - decompression crc error."},
      {"uncompressed size", [](TMemoryStream& m) { PutInt(m, 128 + 4, 999); },
       "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size."},
      {"uncompressed size above block", [](TMemoryStream& m) { PutInt(m, 128 + 4, kBS1 + 1); },
       "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size."},
      {"negative uncompressed size", [](TMemoryStream& m) { PutInt(m, 128 + 4, -5); },
       "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size."},
      {"compressed data", [](TMemoryStream& m) { m.Memory()[128 + 16 + 5] ^= 0x40; },
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
      {"data cut short", [](TMemoryStream& m) { m.SetSize(m.GetSize() - 3); },
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
      {"zero compressed size", [](TMemoryStream& m) { PutInt(m, 128, 0); },
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
      {"compressed size beyond any codec",
       [](TMemoryStream& m) {
         // A consistent chain over a large stream, but no block compresses to this.
         m.SetSize(1 << 20);
         PutInt(m, 128, 700000);
         // The next header lands at 700,144, inside the 1,048,576 bytes, so the chain itself holds
         // and the compressed size is left as the thing to reject.
         PutInt(m, 128 + 12, 128 + 16 + 700000);
       },
       "TSFSAdvancedFileStream.LoadBlock - decompression error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream m;
    MakeStream(m, content);
    c.alter(m);
    std::unique_ptr<TSFSAdvancedFileStream> s;
    // Opening and reading are guarded together, so the message counts wherever it is raised.
    std::string err = ThrowMessage([&] {
      s = Open(m, kOpen, 1);
      std::string buf(1000, '\0');
      s->Read(buf.data(), 1000);
    });
    EXPECT_EQ(err, c.message);
  }
}

TEST(AdvancedFileStream, HostileHeadersNeverCrash) {
  // Two blocks; each mutation breaks the header or the chain. Whatever is reported must be one
  // of the stream's messages, at open or at read.
  const std::string content = Compressible(static_cast<size_t>(kBS1) + 500);
  const size_t h1 = 128;
  struct Case {
    const char* name;
    std::function<void(TMemoryStream&)> alter;
  };
  // Cases using h1 patch the first block's header; the plain offsets 4, 12 and 23 lie in the
  // stream header.
  const std::vector<Case> cases = {
      {"huge compressed size", [=](TMemoryStream& m) { PutInt(m, h1, 0x7FFFFFF0); }},
      {"negative compressed size", [=](TMemoryStream& m) { PutInt(m, h1, -100); }},
      {"next header backwards", [=](TMemoryStream& m) { PutInt(m, h1 + 12, 0); }},
      {"next header into itself", [=](TMemoryStream& m) { PutInt(m, h1 + 12, 128); }},
      {"next header far away", [=](TMemoryStream& m) { PutInt(m, h1 + 12, 0x7FFFFFF0); }},
      {"negative next header", [=](TMemoryStream& m) { PutInt(m, h1 + 12, -16); }},
      {"block size zero", [](TMemoryStream& m) { PutInt(m, 4, 0); }},
      {"block size huge", [](TMemoryStream& m) { PutInt(m, 4, 0x40000000); }},
      {"block count huge", [](TMemoryStream& m) { PutInt(m, 12, 0x7FFFFFFF); }},
      {"negative extra header", [](TMemoryStream& m) { PutInt(m, 23, -64); }},
      {"extra header past end", [](TMemoryStream& m) { PutInt(m, 23, 0x7000000); }},
  };
  const std::vector<std::string> known = {
      "", "TSFSAdvancedFileStream.LoadBlock - decompression error.",
      "TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size.",
      "TSFSAdvancedFileStream.LoadBlock - decompression crc error."};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream m;
    MakeStream(m, content);
    // Taken before the change. The cases overwrite bytes in place, so a larger size afterwards
    // could come only from the stream, which is open for writing here.
    const int64_t storedSize = m.GetSize();
    c.alter(m);
    std::string err = ThrowMessage([&] {
      auto s = Open(m, kOpen, 1);
      std::string buf(content.size(), '\0');
      s->Read(buf.data(), static_cast<int32_t>(buf.size()));
    });
    EXPECT_NE(std::find(known.begin(), known.end(), err), known.end()) << err;
    EXPECT_LE(m.GetSize(), storedSize);  // never grown by a repair
  }
}

// A stream opened for reading shows the complete blocks and reports the damage, but never
// writes: the stored bytes stay as they were.
TEST(AdvancedFileStream, HeaderClaimingTooManyBlocksIsRepairedInMemoryWhenReading) {
  const std::string content = Compressible(2 * static_cast<size_t>(kBS1) + 10);
  TMemoryStream m;
  MakeStream(m, content);
  PutInt(m, 12, 5);
  const std::string stored = m.Data();
  auto s = Open(m, 0, 1);
  EXPECT_TRUE(s->Damaged());
  EXPECT_EQ(s->Headers().ItemCount(), 3);
  EXPECT_EQ(ReadAll(*s), content);
  s.reset();
  // Compared after closing, so a repair written at close would show as well.
  EXPECT_TRUE(m.Data() == stored);
  // Opened for writing, the repair is stored.
  Open(m, kOpen, 1).reset();
  EXPECT_EQ(HeaderInt(m, 12), 3);
  EXPECT_FALSE(Open(m, 0, 1)->Damaged());
}

// A stream that has changed carries the being-written mark until it is closed; a copy of its
// bytes taken before opens as incomplete, a closed one does not.
TEST(AdvancedFileStream, UnfinishedWritesAreMarkedIncomplete) {
  const std::string content = Compressible(static_cast<size_t>(kBS1) + 500);
  TMemoryStream m;
  {
    auto s = Open(m, kCreateMode, 1);
    EXPECT_EQ(m.Data()[TSFSStreamHeader::kBeingWrittenOfs], 1);
    WriteAt(*s, 0, content);
    TMemoryStream copy;
    // A copy taken while s is still open is what would remain if the writer stopped here. Opening
    // it separately also leaves alone the position that s uses.
    copy.Write(m.Data().data(), static_cast<int32_t>(m.Data().size()));
    auto torn = Open(copy, 0, 1);
    EXPECT_TRUE(torn->Incomplete());
    EXPECT_EQ(ReadAll(*torn), content);  // what was written is still readable
  }
  EXPECT_EQ(m.Data()[TSFSStreamHeader::kBeingWrittenOfs], 0);
  EXPECT_FALSE(Open(m, 0, 1)->Incomplete());
  {
    // Reopened for writing: unmarked until the first change, marked from then on.
    auto s = Open(m, kOpen, 1);
    EXPECT_FALSE(s->Incomplete());
    EXPECT_EQ(m.Data()[TSFSStreamHeader::kBeingWrittenOfs], 0);
    WriteAt(*s, 10, "changed");
    EXPECT_EQ(m.Data()[TSFSStreamHeader::kBeingWrittenOfs], 1);
    // A reader in between sees the change as unfinished.
    EXPECT_TRUE(Open(m, 0, 1)->Incomplete());
  }
  EXPECT_FALSE(Open(m, 0, 1)->Incomplete());
  // A cut marks as well.
  {
    auto s = Open(m, kOpen, 1);
    s->SetSize(100);
    EXPECT_EQ(m.Data()[TSFSStreamHeader::kBeingWrittenOfs], 1);
  }
  EXPECT_EQ(m.Data()[TSFSStreamHeader::kBeingWrittenOfs], 0);
}

TEST(AdvancedFileStream, HeaderClaimingTooManyBlocksIsRepairedOnOpen) {
  const std::string content = Compressible(2 * static_cast<size_t>(kBS1) + 10);
  struct Case {
    const char* name;
    int32_t claimed;
    int64_t cutBytes;  // bytes removed from the end: into the third block's header
    int32_t kept;
  };
  for (const Case& c :
       std::vector<Case>{{"claims five of three", 5, 0, 3}, {"third header cut", 3, 0, 2}}) {
    SCOPED_TRACE(c.name);
    TMemoryStream m;
    MakeStream(m, content);
    // The probe only supplies the offset of the third header and is closed before the bytes are
    // altered, so no open stream holds a table that no longer fits.
    auto probe = Open(m, kOpen, 1);
    const int64_t thirdHeader = probe->Headers().Offset(2);
    probe.reset();
    // Nine of the header's 16 bytes remain, too few to read it, so the block cannot be kept.
    if (c.kept == 2) m.SetSize(thirdHeader + 9);
    PutInt(m, 12, c.claimed);
    auto s = Open(m, kOpen, 1);
    // Checked while s is still open: the corrected count is stored by opening, not by closing.
    EXPECT_EQ(HeaderInt(m, 12), c.kept);
    EXPECT_EQ(s->Headers().ItemCount(), c.kept);
    const int64_t expectSize =
        c.kept == 3 ? static_cast<int64_t>(content.size()) : 2 * static_cast<int64_t>(kBS1);
    EXPECT_EQ(s->GetSize(), expectSize);
    if (c.kept == 2) {
      // The nine leftover bytes are cut off, so the stored data ends where the second block ends.
      EXPECT_EQ(m.GetSize(), thirdHeader);
    }
    EXPECT_EQ(ReadAll(*s), content.substr(0, static_cast<size_t>(expectSize)));
  }
}

TEST(AdvancedFileStream, ShortAndForeignDataPassThrough) {
  // The first is shorter than the 128 byte header; the second is long enough but does not begin
  // with AACS.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"shorter than a header", testutil::RandomBytes(50, 1)},
      {"foreign bytes", "ZZZZ" + testutil::RandomBytes(400, 2)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // The method given must not matter: what is stored decides that the bytes pass through, even
    // if a compressing method is asked for.
    for (uint8_t method : {0, 1, 7}) {
      TMemoryStream m;
      m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      auto s = Open(m, kOpen, method);
      EXPECT_TRUE(s->PassThrough());
      EXPECT_EQ(s->GetSize(), static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(ReadAll(*s), bytes);
    }
  }
}

TEST(AdvancedFileStream, CopyToStreamDecompressesEachBlockOnce) {
  const std::string content = Compressible(3 * static_cast<size_t>(kBS1) + 17);
  TMemoryStream m;
  MakeStream(m, content);
  int64_t bytesRead = 0;
  auto s = Open(m, kOpen, 1, &bytesRead);
  int64_t stored = 0;
  for (int32_t i = 0; i < s->Headers().ItemCount(); ++i)
    stored += s->Headers().Header(i).CompressedSize;
  std::vector<double> reports;
  s->OnProgress = [&](TStream*, double p) { reports.push_back(p); };
  // A position other than 0 shows two things at once: the copy starts at the beginning regardless,
  // and the position comes back afterwards.
  s->Seek(5, soBeginning);
  // Opening reads headers, and those bytes must not count toward the copy.
  bytesRead = 0;
  TMemoryStream dest;
  dest.Write("ab", 2);
  s->CopyToStream(dest);
  // Equal to the sum of the compressed sizes: the copy reads each block's data once and no header
  // again, since the table is already in memory.
  EXPECT_EQ(bytesRead, stored);
  EXPECT_EQ(dest.Data(), "ab" + content);
  EXPECT_EQ(dest.Seek(0, soCurrent), 2);  // both positions restored
  EXPECT_EQ(s->Seek(0, soCurrent), 5);
  ASSERT_EQ(reports.size(), 6u);  // 0, one per block, 100
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports[4], 100);
  EXPECT_EQ(reports[5], 100);
  // Copy progress goes by bytes: 524,288 of 1,572,881 is about 33.33, where counting the four
  // blocks would give 25.
  EXPECT_NEAR(reports[1], 100.0 * kBS1 / static_cast<double>(content.size()), 1e-9);
}

// Blocks read ahead and already decompressed hold only their bytes: however many readers keep
// theirs, a further stream still gets its blocks started in the background.
TEST(AdvancedFileStream, FinishedBlocksOfOtherReadersLeaveRoomToReadAhead) {
  const int32_t oldWorkers = WorkerCount();
  SetWorkerCount(4);
  for (uint8_t method : {3, 4}) {
    SCOPED_TRACE(testing::Message() << "method " << int(method));
    // More readers, each with its one block kept, than there is model memory for at once.
    std::vector<std::unique_ptr<TMemoryStream>> stored;
    // Declared after stored so that the readers are destroyed first; they refer to those memory
    // streams to the end.
    std::vector<std::unique_ptr<TSFSAdvancedFileStream>> readers;
    for (int i = 0; i < 64; ++i) {
      stored.push_back(std::make_unique<TMemoryStream>());
      MakeStream(*stored.back(), Compressible(100, static_cast<char>('a' + i % 20)), method);
      readers.push_back(Open(*stored.back(), kOpen, method));
      ASSERT_EQ(ReadAll(*readers.back()), Compressible(100, static_cast<char>('a' + i % 20)));
      // Having read its content, each reader holds on to its one block; that is the state that
      // must not use up the room.
      ASSERT_EQ(readers.back()->BlocksAhead(), 1);
    }
    const std::string content =
        Compressible(static_cast<size_t>(BlockSizeForMethod(method)) + 1000, 'k');
    TMemoryStream m;
    MakeStream(m, content, method);
    auto s = Open(m, kOpen, method);
    // Precondition of the next check: with a limit below two, failing to start both blocks would
    // prove nothing.
    ASSERT_GE(TSFSAdvancedFileStream::BlocksInFlight(method), 2);
    EXPECT_EQ(s->StartReadAhead(2), 2);
    EXPECT_EQ(ReadAll(*s), content);
  }
  SetWorkerCount(oldWorkers);
}

TEST(AdvancedFileStream, ProgressOfReadsAndWrites) {
  const std::string content = Compressible(static_cast<size_t>(kBS1) + 100);
  TMemoryStream m;
  MakeStream(m, content);
  auto s = Open(m, kOpen, 1);
  std::vector<double> reports;
  s->OnProgress = [&](TStream*, double p) { reports.push_back(p); };
  std::string buf(content.size() + 10, '\0');
  // A read asking for more than there is ends past the last block.
  EXPECT_EQ(s->Read(buf.data(), static_cast<int32_t>(buf.size())),
            static_cast<int32_t>(content.size()));
  // Read progress goes by blocks: with two of them the steps are 0 and 50, although the second
  // holds only 100 bytes. The first 0 and the 100 frame them.
  EXPECT_EQ(reports, (std::vector<double>{0, 0, 50, 100}));
  // A write into the last block right after it expects no blocks: no step, 0 then 100.
  reports.clear();
  // The read stopped at the end of the content, so these four bytes are appended to the second
  // block, which has room.
  ASSERT_EQ(s->Write("tail", 4), 4);
  EXPECT_EQ(reports, (std::vector<double>{0, 0, 0, 100}));
  EXPECT_EQ(ReadAll(*s), content + "tail");
  // FNoProgress silences everything.
  reports.clear();
  s->FNoProgress = true;
  s->Seek(0, soBeginning);
  s->Read(buf.data(), 10);
  s->Write("x", 1);
  EXPECT_TRUE(reports.empty());
}

TEST(AdvancedFileStream, SeekRules) {
  TMemoryStream m;
  MakeStream(m, Compressible(1000));
  auto s = Open(m, kOpen, 1);
  // A target before the start is clamped to 0, and the next seek counts from there. One past the
  // end is kept: 1000 + 5000 gives 6000, and only reading there yields nothing.
  EXPECT_EQ(s->Seek(-50, soBeginning), 0);
  EXPECT_EQ(s->Seek(10, soCurrent), 10);
  EXPECT_EQ(s->Seek(-10, soEnd), 990);
  EXPECT_EQ(s->Seek(5000, soEnd), 6000);
  std::string buf(4, 'x');
  EXPECT_EQ(s->Read(buf.data(), 4), 0);  // past the end
  EXPECT_EQ(s->Seek32(20, soBeginning), 20);
}

}  // namespace
}  // namespace sfs
