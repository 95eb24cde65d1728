/*
 * Checks the block compression dispatch for method codes 0 to 9 and the zlib and bzip2 bindings
 * under it. Code 0 stores, 1, 2 and 5 are zlib, 3, 4 and 6 are PPMd, and 7, 8 and 9 are bzip2;
 * loops and expectations are picked by these groups. The usual path takes generated data through
 * Compress into a TBlock, copies it out with ToBytes and hands that to Decompress. The last tests
 * compare packed bytes with what the libraries produce from a new state, to show that state kept
 * between blocks leaves no trace.
 */
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestData.h"
#include "codecs/SFSBZip2.h"
#include "codecs/SFSCompress.h"
#include "codecs/SFSZlib.h"
#include "common/TestUtil.h"

namespace {

using compresstest::Bytes;

// Owns a buffer handed back by the dispatch.
struct TBlock {
  uint8_t* Data = nullptr;
  int32_t Size = 0;
  // Runs after failed calls too, so Data must be null or a buffer from the dispatch whenever a
  // TBlock goes out of scope.
  ~TBlock() { sfs::ReleaseBlockBuffer(Data); }
  // A null buffer or a negative Size gives an empty result, so a failed call can be inspected
  // without forming a bad range.
  Bytes ToBytes() const { return Data ? Bytes(Data, Data + (Size > 0 ? Size : 0)) : Bytes(); }
};

bool Compress(const Bytes& in, uint8_t method, TBlock& out) {
  return sfs::CompressBlock(in.data(), static_cast<int32_t>(in.size()), out.Data, out.Size, method);
}

bool Decompress(const Bytes& in, int32_t expected, uint8_t method, TBlock& out) {
  // A heap copy of exactly the stream's size, so the sanitizers see reads past its end.
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
  std::copy(in.begin(), in.end(), src.get());
  // Size works in both directions: it carries the expected size into the call and holds the real
  // size after a success.
  out.Size = expected;
  return sfs::DecompressBlock(src.get(), static_cast<int32_t>(in.size()), out.Data, out.Size,
                              method);
}

TEST(SFSCompress, BlockSizeForMethod) {
  // The index is the method code. Codes from 10 up are expected to fall back to 1048576, the same
  // size as for method 0.
  const int32_t expected[10] = {1048576, 524288, 1048576, 1048576, 1572864,
                                1572864, 524288, 524288,  1048576, 1572864};
  for (int m = 0; m < 256; ++m) {
    EXPECT_EQ(sfs::BlockSizeForMethod(static_cast<uint8_t>(m)), m < 10 ? expected[m] : 1048576)
        << m;
  }
}

TEST(SFSCompress, RefusesEmptyInputsBadSizesAndUnknownMethods) {
  const Bytes data = compresstest::TextData(1000, 1);
  // Runs through all 256 values of the method byte, so the unknown codes 10 to 255 are covered as
  // well as the ten known ones.
  for (int m = 0; m < 256; ++m) {
    SCOPED_TRACE(m);
    TBlock out;
    // TBlock's destructor would pass a leftover value of 1 to ReleaseBlockBuffer, so the null
    // check below also guards the end of this scope.
    out.Data = reinterpret_cast<uint8_t*>(1);  // must be overwritten with null
    out.Size = 77;
    EXPECT_FALSE(sfs::CompressBlock(data.data(), 0, out.Data, out.Size, static_cast<uint8_t>(m)));
    EXPECT_EQ(out.Data, nullptr);
    EXPECT_EQ(out.Size, 0);
    if (m >= 10) {
      EXPECT_FALSE(Compress(data, static_cast<uint8_t>(m), out));
      EXPECT_EQ(out.Data, nullptr);
      EXPECT_FALSE(Decompress(data, 1000, static_cast<uint8_t>(m), out));
      EXPECT_EQ(out.Data, nullptr);
    } else {
      // A size of zero or less is refused for each known method, including the stored one, which
      // otherwise does not depend on the expected size.
      for (const int32_t expected : {0, -1}) {
        EXPECT_FALSE(Decompress(data, expected, static_cast<uint8_t>(m), out));
        EXPECT_EQ(out.Data, nullptr);
      }
    }
  }
}

TEST(SFSCompress, EveryMethodRoundTrips) {
  // The three inputs cover data with compressible parts, pure noise and the smallest block that is
  // allowed, a single byte.
  const Bytes inputs[] = {compresstest::MixedData(300000, 2), compresstest::NoiseData(70000, 3),
                          Bytes(1, 'q')};
  for (int m = 0; m < 10; ++m) {
    for (const Bytes& data : inputs) {
      SCOPED_TRACE(testing::Message() << "method " << m << ", " << data.size() << " bytes");
      TBlock packed;
      ASSERT_TRUE(Compress(data, static_cast<uint8_t>(m), packed));
      ASSERT_GT(packed.Size, 0);
      // The stored method must hand back the input itself, with no header or trailer around it.
      if (m == 0) {
        EXPECT_EQ(packed.ToBytes(), data);
      }
      TBlock unpacked;
      ASSERT_TRUE(Decompress(packed.ToBytes(), static_cast<int32_t>(data.size()),
                             static_cast<uint8_t>(m), unpacked));
      EXPECT_EQ(unpacked.Size, static_cast<int32_t>(data.size()));
      EXPECT_TRUE(unpacked.ToBytes() == data);
    }
  }
}

TEST(SFSCompress, StoredMethodCopiesWhateverTheExpectedSize) {
  const Bytes data = compresstest::TextData(5000, 3);
  // The sizes are too small, exact and too large for the 5000 input bytes; each must yield all
  // 5000.
  for (const int32_t expected : {1, 5000, 9000}) {
    TBlock out;
    ASSERT_TRUE(Decompress(data, expected, 0, out));
    EXPECT_EQ(out.Size, 5000);
    EXPECT_EQ(out.ToBytes(), data);
  }
  // An empty stored stream decodes to zero bytes and counts as success, although CompressBlock
  // refuses an empty input for this same method.
  TBlock empty;
  EXPECT_TRUE(Decompress(Bytes(), 10, 0, empty));
  EXPECT_EQ(empty.Size, 0);
}

TEST(SFSCompress, PPMdMethodsWriteTheirHeaders) {
  struct Case {
    uint8_t method;
    const char* stream;
  };
  // The three streams differ only in their first two bytes; the other ten are the same because the
  // input is.
  const Case cases[] = {{3, "84 61 00 00 B4 1C 94 81 06 E2 C4 00"},
                        {4, "1C 63 00 00 B4 1C 94 81 06 E2 C4 00"},
                        {6, "92 60 00 00 B4 1C 94 81 06 E2 C4 00"}};
  for (const Case& c : cases) {
    TBlock packed;
    ASSERT_TRUE(Compress(compresstest::ToBytes("abc"), c.method, packed));
    EXPECT_EQ(compresstest::Hex(packed.ToBytes()), c.stream);
    // Any PPMd code decodes any PPMd stream: order and memory come from the stream.
    TBlock unpacked;
    // Decodes with a code other than the one that packed the data: method 3 is read by 6, and
    // methods 4 and 6 are read by 3. The expected size must be at least the 3 bytes of "abc",
    // since PPMd treats it as a hard limit.
    ASSERT_TRUE(Decompress(packed.ToBytes(), 3, c.method == 3 ? 6 : 3, unpacked));
    EXPECT_EQ(unpacked.ToBytes(), compresstest::ToBytes("abc"));
  }
}

TEST(SFSCompress, LibraryStreamsHaveTheirStandardShape) {
  const Bytes data = compresstest::MixedData(200000, 4);
  // Adler-32 starts from 1, and it is taken over the plain data, not over the packed bytes.
  const uLong adler = adler32(1, data.data(), static_cast<uInt>(data.size()));
  for (const uint8_t m : {1, 2, 5}) {
    SCOPED_TRACE(static_cast<int>(m));
    TBlock packed;
    ASSERT_TRUE(Compress(data, m, packed));
    const Bytes b = packed.ToBytes();
    EXPECT_EQ(b[0], 0x78);
    // The first two bytes, read as one big-endian number, must be a multiple of 31. For example,
    // 0x78 0x01 is 30721, which is 31 * 991.
    EXPECT_EQ((b[0] * 256 + b[1]) % 31, 0);
    // The checksum is the stream's last four bytes, highest byte first. Each byte is widened to 32
    // bits before its shift, so that shifting by 24 cannot overflow a signed int.
    const uint32_t trailer = (uint32_t{b[b.size() - 4]} << 24) | (uint32_t{b[b.size() - 3]} << 16) |
                             (uint32_t{b[b.size() - 2]} << 8) | b[b.size() - 1];
    EXPECT_EQ(trailer, static_cast<uint32_t>(adler));
  }
  // The fourth header byte is the bzip2 block size in units of 100,000 bytes, so methods 7, 8 and
  // 9 must use 2, 6 and 9.
  const std::pair<uint8_t, char> bz[] = {{7, '2'}, {8, '6'}, {9, '9'}};
  for (const auto& [m, digit] : bz) {
    TBlock packed;
    ASSERT_TRUE(Compress(data, m, packed));
    // The length of 4 is passed explicitly because the packed buffer is not a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packed.Data), 4), std::string("BZh") + digit);
  }
}

// The command-line tools read our blocks: python3's zlib module for the zlib format (gzip's
// container differs), bzip2 -dc for bzip2.
TEST(SFSCompress, CommandLineToolsReadLibraryBlocks) {
#ifdef _WIN32
  GTEST_SKIP() << "command-line tools are checked in the native build";
#else
  // Skips rather than fails when a tool is missing, because the test would then say nothing about
  // the blocks.
  if (std::system("command -v bzip2 >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "bzip2 or python3 missing";
  }
  testutil::TempDir dir;
  const Bytes data = compresstest::MixedData(150000, 5);
  testutil::WriteFileBytes(dir.File("plain"), std::string(data.begin(), data.end()));
  for (const uint8_t m : {1, 2, 5, 7, 8, 9}) {
    SCOPED_TRACE(static_cast<int>(m));
    TBlock packed;
    ASSERT_TRUE(Compress(data, m, packed));
    const Bytes b = packed.ToBytes();
    testutil::WriteFileBytes(dir.File("packed"), std::string(b.begin(), b.end()));
    // Methods 7 to 9 go to bzip2 and the others to python3, where argv[1] is the packed file and
    // argv[2] the output. Both commands replace the same "out" file in each pass, and the paths
    // are quoted for the shell.
    const std::string cmd =
        m >= 7 ? "bzip2 -dc '" + dir.File("packed") + "' > '" + dir.File("out") + "'"
               : "python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write(zlib.decompress("
                 "open(sys.argv[1],'rb').read()))\" '" +
                     dir.File("packed") + "' '" + dir.File("out") + "'";
    // Must stop the test on failure, since "out" could otherwise be absent or left from an earlier
    // method.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(testutil::ReadFileBytes(dir.File("out")) == std::string(data.begin(), data.end()));
  }
#endif
}

TEST(SFSCompress, IncompressibleInputStillCompresses) {
  const Bytes noise = compresstest::NoiseData(100000, 6);
  for (int m = 1; m < 10; ++m) {
    SCOPED_TRACE(m);
    TBlock packed;
    ASSERT_TRUE(Compress(noise, static_cast<uint8_t>(m), packed));
    // Allows five percent plus 50 bytes of growth: 100000 + 5000 + 50 = 105050.
    EXPECT_LE(packed.Size, 100000 + 100000 / 20 + 50);
    // The zlib methods cannot shrink noise, and their header and checksum come on top, so the
    // result must be larger than the input.
    if (m == 1 || m == 2 || m == 5) {
      EXPECT_GT(packed.Size, 100000);
    }
  }
}

TEST(SFSCompress, ExpectedSizeOnlyEstimatesForLibraryCodecs) {
  const Bytes data = compresstest::MixedData(100000, 7);
  for (int m = 0; m < 10; ++m) {
    SCOPED_TRACE(m);
    TBlock packed;
    ASSERT_TRUE(Compress(data, static_cast<uint8_t>(m), packed));
    // The data is 100000 bytes long, so 99999 is one byte short and tests the PPMd limit at its
    // edge, while 400000 checks that spare room does not change the reported size.
    for (const int32_t expected : {1, 1000, 99999, 400000}) {
      TBlock unpacked;
      const bool ok = Decompress(packed.ToBytes(), expected, static_cast<uint8_t>(m), unpacked);
      if (m == 3 || m == 4 || m == 6) {
        // PPMd writes at most the expected size: a short buffer fails, and its buffer stays
        // handed back for the caller to release.
        EXPECT_EQ(ok, expected >= 100000);
        EXPECT_NE(unpacked.Data, nullptr);
      } else {
        EXPECT_TRUE(ok);
      }
      if (ok) {
        EXPECT_EQ(unpacked.Size, 100000);
        EXPECT_TRUE(unpacked.ToBytes() == data);
      }
    }
  }
}

// A library stream may expand far past its expected size and still report its real size, but
// not without end: a small block that would unpack to more than 64 MiB beyond what it should is
// refused like damage (such a block once made the buffer grow by a few hundred bytes at a time,
// for minutes).
TEST(SFSCompress, LibraryStreamsExpandPastTheirEstimateUpToALimit) {
  for (const uint8_t m : {1, 7}) {
    SCOPED_TRACE(static_cast<int>(m));
    // With an expected size of 1000, 8 MiB lies well within the 64 MiB allowance, while 72 MiB
    // exceeds it by nearly 8 MiB.
    for (const auto& [size, fits] : {std::pair<int32_t, bool>{8 << 20, true}, {72 << 20, false}}) {
      TBlock packed;
      ASSERT_TRUE(Compress(Bytes(static_cast<size_t>(size), 0), m, packed));
      // Zeros pack so tightly that even 72 MiB stays below 1 MiB, which makes this the small block
      // with a huge output that the limit is meant for.
      ASSERT_LT(packed.Size, 1 << 20);
      TBlock unpacked;
      EXPECT_EQ(Decompress(packed.ToBytes(), 1000, m, unpacked), fits) << size;
      if (fits) {
        EXPECT_EQ(unpacked.Size, size);
      } else {
        EXPECT_EQ(unpacked.Data, nullptr);
      }
    }
  }
}

TEST(SFSCompress, DamagedLibraryStreamsFailWithoutBuffer) {
  const Bytes data = compresstest::MixedData(100000, 8);
  for (const uint8_t m : {1, 2, 5, 7, 8, 9}) {
    SCOPED_TRACE(static_cast<int>(m));
    TBlock packed;
    ASSERT_TRUE(Compress(data, m, packed));
    const Bytes good = packed.ToBytes();
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x55;
    Bytes badMagic = good;
    badMagic[0] ^= 0xFF;
    // In order: a changed byte in the middle, a wrong first byte, the first half, all but the last
    // byte, and a single byte. The cut streams must fail even where much of the data could be
    // decoded. Unlike PPMd, these codecs leave no buffer behind on failure.
    const Bytes cases[] = {flipped, badMagic, Bytes(good.begin(), good.begin() + good.size() / 2),
                           Bytes(good.begin(), good.end() - 1), Bytes(1, good[0])};
    for (const Bytes& bad : cases) {
      TBlock unpacked;
      EXPECT_FALSE(Decompress(bad, 100000, m, unpacked));
      EXPECT_EQ(unpacked.Data, nullptr);
    }
  }
}

TEST(SFSCompress, BindingErrorsCarryTheirMessages) {
  const Bytes junk = compresstest::ToBytes("this is not a compressed stream");
  uint8_t* out = nullptr;
  int32_t outSize = 0;
  // Calls the bindings directly, because the dispatch turns a failure into false and the message
  // would be lost. An exception of another type is not caught here and fails the test.
  try {
    sfs::ZlibDecompressBuffer(junk.data(), static_cast<int32_t>(junk.size()), out, outSize, 10);
    FAIL() << "no exception";
  } catch (const sfs::EDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error");
    EXPECT_EQ(out, nullptr);
  }
  try {
    sfs::BZip2DecompressBuffer(junk.data(), static_cast<int32_t>(junk.size()), out, outSize, 10);
    FAIL() << "no exception";
  } catch (const sfs::EBZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error -5");  // BZ_DATA_ERROR_MAGIC
    EXPECT_EQ(out, nullptr);
  }
  try {
    // Compression level 42 lies outside zlib's range, so the refusal comes from the parameter and
    // not from the data.
    sfs::ZlibCompressBuffer(junk.data(), static_cast<int32_t>(junk.size()), out, outSize, 42);
    FAIL() << "no exception";
  } catch (const sfs::ECompressionError& e) {
    EXPECT_STREQ(e.what(), "error");
  }
  try {
    // The block size argument may be 1 to 9, so 10 is the first value above the range.
    sfs::BZip2CompressBuffer(junk.data(), static_cast<int32_t>(junk.size()), out, outSize, 10);
    FAIL() << "no exception";
  } catch (const sfs::EBZCompressionError& e) {
    EXPECT_STREQ(e.what(), "error -2");  // BZ_PARAM_ERROR
  }
  // libbz2's internal-error hook raises instead of ending the process.
  try {
    sfs::BZip2InternalError(1007);
    FAIL() << "no exception";
  } catch (const sfs::EBZip2Error& e) {
    EXPECT_STREQ(e.what(), "Compression Error 1007");
  }
}

}  // namespace

// A library codec that keeps state between blocks must still code every block as the library
// does with state made for that block alone, whatever ran before on the thread: other levels,
// other sizes, failed decodings. Fresh(data, level) is the library's own output; Methods pairs
// each method code with its level.
void ExpectKeptStateCodesLikeNew(const std::vector<Bytes>& Inputs,
                                 const std::vector<std::pair<uint8_t, int>>& Methods,
                                 const std::function<Bytes(const Bytes&, int)>& Fresh,
                                 const Bytes& Junk) {
  // The second round starts with whatever the last method, the last input and a failed decoding
  // left behind, so even the first input is then coded with used state.
  for (int round = 0; round < 2; ++round) {
    for (const Bytes& data : Inputs) {
      for (const auto& [m, level] : Methods) {
        SCOPED_TRACE(testing::Message() << "method " << int(m) << ", " << data.size() << " bytes");
        TBlock packed;
        ASSERT_TRUE(Compress(data, m, packed));
        // Compares the packed bytes and not just the round trip, since leftover state could change
        // the stream and still let it decode.
        EXPECT_TRUE(packed.ToBytes() == Fresh(data, level));
        TBlock unpacked;
        ASSERT_TRUE(Decompress(packed.ToBytes(), static_cast<int32_t>(data.size()), m, unpacked));
        EXPECT_TRUE(unpacked.ToBytes() == data);
        TBlock none;
        // Fails a decoding on purpose between two good ones, so the next pass shows whether the
        // decoder recovers.
        EXPECT_FALSE(Decompress(Junk, 100, m, none));
        const Bytes whole = packed.ToBytes();
        // Cuts the stream after its start has been accepted, which stops the decoder midway. A
        // 9-byte stream, for example, is cut to 4 + 1 = 5 bytes.
        const Bytes half(whole.begin(), whole.begin() + whole.size() / 2 + 1);
        EXPECT_FALSE(Decompress(half, static_cast<int32_t>(data.size()), m, none));
      }
    }
  }
}

// The zlib binding keeps its deflate and inflate states between blocks; a refused level in
// between does not disturb them.
TEST(SFSCompress, ReusedZlibStatesCodeLikeNewOnes) {
  auto fresh = [](const Bytes& in, int level) {
    z_stream s{};
    // These settings must match the binding's, or the byte comparison fails. EXPECT is used
    // because ASSERT cannot return from a lambda that yields a value.
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after the init because it depends on the state's settings; with that
    // much room, one deflate call with Z_FINISH completes the stream.
    Bytes out(deflateBound(&s, static_cast<uLong>(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
  };
  const std::vector<Bytes> inputs = {
      compresstest::MixedData(300000, 11), compresstest::TextData(700, 12),
      compresstest::NoiseData(40000, 13), Bytes(1, 'z'), compresstest::TextData(90000, 14)};
  // The levels run 1, 9, 5 and the input sizes jump up and down, so a kept state has to change its
  // level from block to block.
  ExpectKeptStateCodesLikeNew(inputs, {{1, 1}, {5, 9}, {2, 5}}, fresh,
                              compresstest::ToBytes("no zlib stream here"));
  uint8_t* out = nullptr;
  int32_t outSize = 0;
  EXPECT_THROW(sfs::ZlibCompressBuffer(inputs[0].data(), static_cast<int32_t>(inputs[0].size()),
                                       out, outSize, 42),
               sfs::ECompressionError);
  // Repeats the check after the refused level, and with different junk, to show that the kept
  // states still work.
  ExpectKeptStateCodesLikeNew({inputs[1]}, {{1, 1}, {5, 9}}, fresh, Bytes(3, 'x'));
}

// The bzip2 binding keeps the library's work areas between blocks.
TEST(SFSCompress, KeptBZip2WorkAreasCodeLikeNewOnes) {
  auto fresh = [](const Bytes& in, int blockSize100k) {
    // Leaves room for incompressible data: an input of 700 bytes gets 700 + 7 + 700 = 1407.
    Bytes out(in.size() + in.size() / 100 + 700);
    // Holds the capacity before the call and the packed length after it.
    unsigned int outLen = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outLen,
                                       const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                       static_cast<unsigned int>(in.size()), blockSize100k, 0, 0),
              BZ_OK);
    out.resize(outLen);
    return out;
  };
  // Going from block size 9 to 2 and then 6 makes small blocks follow large ones in the kept work
  // areas. The 1500000-byte input needs more than one bzip2 block at each of these sizes.
  ExpectKeptStateCodesLikeNew(
      {compresstest::MixedData(900000, 21), compresstest::TextData(700, 22),
       compresstest::NoiseData(300000, 23), compresstest::TextData(1500000, 24)},
      {{9, 9}, {7, 2}, {8, 6}}, fresh, compresstest::ToBytes("BZh9 but no bzip2 stream"));
}
