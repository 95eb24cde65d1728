// TSFSCompressAhead with AppendPrepared: the stream it fills holds the bytes that writing the
// same content in whole blocks gives, and failures reach the writer where its own reading
// would have met them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Stream.h"
#include "base/WorkerPool.h"
#include "codecs/SFSCompress.h"
#include "common/TestUtil.h"
#include "container/AdvancedFileStream.h"

namespace sfs {
namespace {

std::string Bytes(TMemoryStream& m) {
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

// A stream over a memory stream; Raw gives the bytes it stored.
struct TBox {
  TMemoryStream* Raw;
  std::unique_ptr<TSFSAdvancedFileStream> Stream;
  explicit TBox(uint8_t Method) {
    auto raw = std::make_unique<TMemoryStream>();
    Raw = raw.get();
    Stream = std::make_unique<TSFSAdvancedFileStream>(std::move(raw), kCreateMode, Method);
  }
};

// A reader over Data that hands out at most Piece bytes a call and raises once FailAt bytes
// are out (FailAt < 0: never).
TSFSCompressAhead::TOpener Source(const std::string& Data, size_t Piece, int64_t FailAt = -1) {
  return [Data, Piece, FailAt] {
    auto at = std::make_shared<size_t>(0);
    return TSFSCompressAhead::TReader([Data, Piece, FailAt, at](char* Buffer, int32_t Count) {
      if (FailAt >= 0 && *at >= static_cast<size_t>(FailAt)) throw std::runtime_error("disk gone");
      const size_t n = std::min({Data.size() - *at, Piece, static_cast<size_t>(Count)});
      std::memcpy(Buffer, Data.data() + *at, n);
      *at += n;
      return static_cast<int32_t>(n);
    });
  };
}

std::string Mixed(size_t n, uint32_t seed) {
  std::string s = testutil::RandomBytes(n, seed);
  for (size_t i = 0; i < n; ++i)
    if (i % 5) s[i] = static_cast<char>('a' + (static_cast<uint8_t>(s[i]) % 4));
  return s;
}

TEST(CompressAhead, StreamsGetTheBytesOfWholeBlockWrites) {
  for (int32_t workers : {1, 5}) {
    const int32_t old = WorkerCount();
    SetWorkerCount(workers);
    for (uint8_t m : {1, 6, 8}) {
      SCOPED_TRACE(testing::Message() << "method " << int(m) << ", " << workers << " workers");
      const size_t bs = static_cast<size_t>(BlockSizeForMethod(m));
      const std::vector<std::string> contents = {Mixed(100, 1), std::string(), Mixed(bs, 2),
                                                 Mixed(3 * bs + 17, 3), Mixed(4000, 4)};
      TSFSCompressAhead ahead(m);
      for (size_t i = 0; i < contents.size(); ++i)
        ahead.Add(static_cast<int64_t>(i), Source(contents[i], 70001 + i));
      for (size_t i = 0; i < contents.size(); ++i) {
        TBox plain(m), fast(m);
        for (size_t at = 0; at < contents[i].size(); at += bs)
          plain.Stream->WriteBuffer(contents[i].data() + at,
                                    static_cast<int64_t>(std::min(bs, contents[i].size() - at)));
        ASSERT_TRUE(ahead.Begin(static_cast<int64_t>(i)));
        TSFSPreparedBlock b;
        while (ahead.Next(b)) fast.Stream->AppendPrepared(b);
        EXPECT_TRUE(Bytes(*plain.Raw) == Bytes(*fast.Raw)) << i;
        EXPECT_EQ(fast.Stream->GetSize(), static_cast<int64_t>(contents[i].size()));
      }
    }
    SetWorkerCount(old);
  }
}

TEST(CompressAhead, FailuresComeWhereTheWriterWouldMeetThem) {
  const size_t bs = static_cast<size_t>(BlockSizeForMethod(1));
  const std::string data = Mixed(3 * bs, 9);
  TSFSCompressAhead ahead(1);
  ahead.Add(0, Source(data, 50000));
  ahead.Add(1, [] { return TSFSCompressAhead::TReader(); });  // cannot be opened
  ahead.Add(2, Source(data, 50000, static_cast<int64_t>(bs + 10)));
  ahead.Add(4, Source(data, 50000));
  ahead.Add(5, Source(Mixed(10, 1), 50000));
  // 0 is passed over by the writer; 1 it must read itself; 3 was never added.
  EXPECT_FALSE(ahead.Begin(1));
  ASSERT_TRUE(ahead.Begin(2));
  TSFSPreparedBlock b;
  TBox box(1);
  ASSERT_TRUE(ahead.Next(b));
  box.Stream->AppendPrepared(b);
  EXPECT_THROW(ahead.Next(b), std::runtime_error);
  EXPECT_FALSE(ahead.Begin(3));
  // A file begun and left halfway is dropped by the next Begin.
  ASSERT_TRUE(ahead.Begin(4));
  ASSERT_TRUE(ahead.Next(b));
  ASSERT_TRUE(ahead.Begin(5));
  ASSERT_TRUE(ahead.Next(b));
  EXPECT_EQ(b.Header.UncompressedSize, 10);
  EXPECT_FALSE(ahead.Next(b));

  // A block that does not fit: another method, or a stream not ending on a block boundary.
  TBox other(2);
  EXPECT_THROW(other.Stream->AppendPrepared(b), Exception);
  TBox partial(1);
  partial.Stream->WriteBuffer("abc", 3);
  TSFSCompressAhead again(1);
  again.Add(0, Source(data, 50000));
  ASSERT_TRUE(again.Begin(0));
  ASSERT_TRUE(again.Next(b));
  EXPECT_THROW(partial.Stream->AppendPrepared(b), Exception);
  EXPECT_EQ(partial.Stream->GetSize(), 3);
}

}  // namespace
}  // namespace sfs
