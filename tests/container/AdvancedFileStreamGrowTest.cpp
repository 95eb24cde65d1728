// Writes that extend a partly filled last block and add blocks in the same call.

#include <gtest/gtest.h>

#include "base/Stream.h"
#include "codecs/SFSCompress.h"
#include "common/TestUtil.h"
#include "container/AdvancedFileStream.h"

using namespace sfs;

namespace {

// Writes Data in pieces of Chunk bytes into a new stream of Method, reopens the bytes and
// reads everything back.
std::string RoundTrip(const std::string& Data, int32_t Chunk, uint8_t Method) {
  auto raw = std::make_unique<TMemoryStream>();
  TMemoryStream* rawPtr = raw.get();
  std::string image;
  {
    TSFSAdvancedFileStream s(std::move(raw), kCreateMode, Method);
    for (size_t at = 0; at < Data.size(); at += static_cast<size_t>(Chunk)) {
      const int32_t n =
          static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Chunk), Data.size() - at));
      s.WriteBuffer(Data.data() + at, n);
    }
    image = rawPtr->Data();
  }
  auto again = std::make_unique<TMemoryStream>();
  again->WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
  again->SetPosition(0);
  TSFSAdvancedFileStream r(std::move(again), 0, Method);
  std::string back(static_cast<size_t>(r.GetSize()), '\0');
  r.SetPosition(0);
  if (!back.empty()) r.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  return back;
}

}  // namespace

TEST(AdvancedFileStreamGrow, PartialLastBlockExtendedIntoNewBlocks) {
  // 1 MiB writes into 1.5 MiB blocks: the second write completes block 0 and starts block 1.
  const std::string data = testutil::RandomBytes(1600000, 11);
  for (uint8_t method : {5, 9}) {
    ASSERT_EQ(BlockSizeForMethod(method), 1572864);
    EXPECT_EQ(RoundTrip(data, 1048576, method), data) << "method " << int(method);
  }
  // Odd write sizes against 512 KiB and 1 MiB blocks.
  for (uint8_t method : {1, 7})
    EXPECT_EQ(RoundTrip(data, 700001, method), data) << "method " << int(method);
}
