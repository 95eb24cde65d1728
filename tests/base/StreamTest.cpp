/*
 * Pins down how the memory and file streams move their position, change size and report short
 * reads, and how integers are laid out in little-endian order. Read() answers with a smaller count
 * at the end of the data, while ReadBuffer() and CopyFrom() raise EReadError.
 */
#include <gtest/gtest.h>

#include "base/LittleEndian.h"
#include "base/Stream.h"
#include "common/TestUtil.h"

using namespace sfs;

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.GetSize(), 11);
  EXPECT_EQ(m.GetPosition(), 11);
  m.SetPosition(6);
  char buf[16] = {};
  // Only 5 of the 16 bytes asked for remain after position 6; the zeroed buffer ends the string.
  EXPECT_EQ(m.Read(buf, 16), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(m.Read(buf, 16), 0);
  // Writing past the end fills the gap with zero bytes.
  m.Seek(4, soEnd);
  // The position is 11 + 4 = 15, so this byte makes the size 16.
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Data(), std::string("hello world\0\0\0\0!", 16));
  m.SetSize(5);
  // Shrinking pulls the position back from 16 to the new end.
  EXPECT_EQ(m.GetPosition(), 5);
  EXPECT_EQ(m.Data(), "hello");
}

TEST(MemoryStream, ReadBufferRaisesOnShortRead) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.SetPosition(0);
  char buf[4];
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
}

TEST(Stream, CopyFromWholeAndPartial) {
  TMemoryStream src, dst;
  std::string data = testutil::RandomBytes(3 << 20, 7);
  src.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Count 0 copies the whole source from its start, wherever its position is.
  EXPECT_EQ(dst.CopyFrom(src, 0), static_cast<int64_t>(data.size()));
  EXPECT_EQ(dst.Data(), data);
  TMemoryStream part;
  src.SetPosition(10);
  EXPECT_EQ(part.CopyFrom(src, 5), 5);
  EXPECT_EQ(part.Data(), data.substr(10, 5));
  TMemoryStream tooMuch;
  // Two bytes are left, fewer than the five asked for.
  src.SetPosition(data.size() - 2);
  EXPECT_THROW(tooMuch.CopyFrom(src, 5), EReadError);
}

TEST(FileStream, CreateOpenAndModes) {
  testutil::TempDir dir;
  std::string path = dir.File("f.bin");
  EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("0123456789", 10);
    // Truncates the ten bytes just written, with the position beyond the new end.
    f.SetSize(4);
    EXPECT_EQ(f.GetSize(), 4);
  }
  EXPECT_EQ(testutil::ReadFileBytes(path), "0123");
  {
    TFileStream f(path, fmOpenRead);
    EXPECT_EQ(f.Write("x", 1), 0);  // read-only handle
    char b[4];
    f.ReadBuffer(b, 4);
    EXPECT_EQ(std::string(b, 4), "0123");
  }
  {
    TFileStream f(path, fmOpenReadWrite);
    f.Seek(0, soEnd);
    f.WriteBuffer("45", 2);
    // The append ended at 6, so one back is 5.
    EXPECT_EQ(f.Seek32(-1, soCurrent), 5);
  }
  EXPECT_EQ(testutil::ReadFileBytes(path), "012345");
}

TEST(LittleEndian, RoundTripsAndByteOrder) {
  uint8_t b[8];
  PutLE32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(GetLE32(b), 0x11223344u);
  // As two's complement, -2 is FE followed by seven FF bytes.
  PutLE64(b, int64_t{-2});
  EXPECT_EQ(GetLE64s(b), -2);
  EXPECT_EQ(b[7], 0xFF);
  PutLE16(b, uint16_t{0xBEEF});
  EXPECT_EQ(GetLE16(b), 0xBEEF);
}
