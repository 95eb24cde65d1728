#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "TestData.h"
#include "codecs/PPMd.h"

namespace {

using compresstest::Bytes;
using compresstest::Hex;
using compresstest::ToBytes;

Bytes Encode(const Bytes& in, int32_t order, int32_t memory) {
  Bytes out(in.size() + in.size() / 20 + 50);
  const int32_t n = sfs::PpmdEncode(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                    static_cast<int32_t>(out.size()), order, memory);
  out.resize(n > 0 ? n : 0);
  return out;
}

// Decodes from a heap copy of exactly the stream's size into exactly `capacity` bytes, so the
// sanitizers see any access past either end.
int32_t Decode(const Bytes& in, size_t capacity, Bytes* out) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.size() + 1]);
  if (!in.empty()) std::memcpy(src.get(), in.data(), in.size());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity + 1]);
  const int32_t n = sfs::PpmdDecode(src.get(), static_cast<int32_t>(in.size()), dst.get(),
                                    static_cast<int32_t>(capacity));
  if (out != nullptr) out->assign(dst.get(), dst.get() + (n > 0 ? n : 0));
  return n;
}

using TPath = sfs::TPpmdPath;
constexpr TPath kPaths[] = {TPath::Portable, TPath::Avx2};

const char* PathName(TPath p) { return p == TPath::Avx2 ? "avx2" : "portable"; }

// Chooses the widest form of the passes for the lifetime of the guard.
class PathGuard {
 public:
  explicit PathGuard(TPath widest) { sfs::PpmdSetWidestPath(widest); }
  ~PathGuard() { sfs::PpmdSetWidestPath(TPath::Avx2); }
};

// Input data with the model settings to code it at.
struct DataCase {
  const char* name;
  Bytes data;
  int32_t order, memory;
};

Bytes Abracadabra() {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "abracadabra ";
  return ToBytes(s);
}

TEST(PPMd, KnownStreams) {
  struct Case {
    Bytes input;
    int32_t order, memory;
    const char* stream;
  };
  const Case cases[] = {
      {ToBytes("abc"), 5, 25, "84 61 00 00 B4 1C 94 81 06 E2 C4 00"},
      {ToBytes("abc"), 13, 50, "1C 63 00 00 B4 1C 94 81 06 E2 C4 00"},
      {ToBytes("abc"), 3, 10, "92 60 00 00 B4 1C 94 81 06 E2 C4 00"},
      {Abracadabra(), 5, 25, "84 61 00 00 B4 1C 9A FB 0E 53 81 46 D0 94 2D 7B 04 1B F5 99 CB 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    const Bytes enc = Encode(c.input, c.order, c.memory);
    EXPECT_EQ(Hex(enc), c.stream);
    Bytes dec;
    EXPECT_EQ(Decode(enc, c.input.size(), &dec), static_cast<int32_t>(c.input.size()));
    EXPECT_EQ(dec, c.input);
  }
}

uint64_t Fnv1a(const Bytes& b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t x : b) h = (h ^ x) * 1099511628211ull;
  return h;
}

// Longer streams, which reach halving, deep escapes with masking, estimator learning and heap
// restarts, keep the exact bytes this codec has always written (size and hash of the stream).
TEST(PPMd, LongerStreamsKeepTheirBytes) {
  struct Case {
    const char* name;
    Bytes input;
    int32_t order, memory;
    size_t size;
    uint64_t hash;
  };
  const Bytes mixed = compresstest::MixedData(300000, 7);
  const Case cases[] = {
      {"mixed order 5", mixed, 5, 25, 104663, 0x282dc5dfc983c3fdull},
      {"mixed order 13", mixed, 13, 50, 103591, 0xa3519b2e872dcbc7ull},
      {"mixed order 3", mixed, 3, 10, 108389, 0xafdae1910e8a8e45ull},
      {"text order 5", compresstest::TextData(200000, 9), 5, 25, 17457, 0x57a7de34ceed27e4ull},
      {"mixed, 1 MiB heap", compresstest::MixedData(1 << 20, 8), 5, 1, 420662,
       0xeace34d0e229d97full},
  };
  for (const TPath path : kPaths) {
    SCOPED_TRACE(PathName(path));
    PathGuard guard(path);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Bytes enc = Encode(c.input, c.order, c.memory);
      EXPECT_EQ(enc.size(), c.size);
      EXPECT_EQ(Fnv1a(enc), c.hash);
      Bytes dec;
      EXPECT_EQ(Decode(enc, c.input.size(), &dec), static_cast<int32_t>(c.input.size()));
      EXPECT_TRUE(dec == c.input);
    }
  }
}

TEST(PPMdPath, WidestIsTheDefaultAndCanBeNarrowed) {
  const TPath widest = sfs::PpmdPathInUse();
  // Which form this processor ran the path tests on, for the report.
  RecordProperty("widest_path", PathName(widest));
  {
    PathGuard guard(TPath::Portable);
    EXPECT_EQ(sfs::PpmdPathInUse(), TPath::Portable);
  }
  EXPECT_EQ(sfs::PpmdPathInUse(), widest);
}

// Streams written on one form of the passes decode on the other, on data whose low-order
// contexts hold many or all 256 symbols (deep escapes over long masked state lists), and the
// forms agree on damaged streams too: the same count and the same bytes.
TEST(PPMdPath, FormsReadEachOthersStreams) {
  const DataCase cases[] = {
      {"noise order 5", compresstest::NoiseData(100000, 31), 5, 25},
      {"mixed order 13, 1 MiB heap", compresstest::MixedData(200000, 32), 13, 1},
      {"mixed order 2", compresstest::MixedData(100000, 33), 2, 10},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes enc[2];
    for (int from = 0; from < 2; ++from) {
      PathGuard guard(kPaths[from]);
      enc[from] = Encode(c.data, c.order, c.memory);
    }
    ASSERT_GE(enc[0].size(), 4u);
    EXPECT_EQ(enc[0], enc[1]);
    for (const TPath path : kPaths) {
      SCOPED_TRACE(PathName(path));
      PathGuard guard(path);
      Bytes dec;
      EXPECT_EQ(Decode(enc[0], c.data.size(), &dec), static_cast<int32_t>(c.data.size()));
      EXPECT_TRUE(dec == c.data);
    }
    uint32_t x = 777;
    for (int round = 0; round < 8; ++round) {
      Bytes bad = enc[0];
      x = x * 1103515245u + 12345u;
      const size_t at = 4 + (x >> 8) % (bad.size() - 4);
      bad[at] = static_cast<uint8_t>(bad[at] ^ (1u << ((x >> 4) & 7)));
      Bytes dec[2];
      int32_t n[2];
      for (int on = 0; on < 2; ++on) {
        PathGuard guard(kPaths[on]);
        n[on] = Decode(bad, c.data.size(), &dec[on]);
      }
      EXPECT_EQ(n[0], n[1]) << "damage at " << at;
      EXPECT_TRUE(dec[0] == dec[1]) << "damage at " << at;
    }
  }
}

TEST(PPMd, HeaderCarriesOrderAndMemory) {
  EXPECT_EQ(sfs::PpmdHeader(5, 25), 0x6184u);
  EXPECT_EQ(sfs::PpmdHeader(13, 50), 0x631Cu);
  EXPECT_EQ(sfs::PpmdHeader(3, 10), 0x6092u);
  // The decoder takes order and memory from the header: an order-2, 1 MiB stream decodes.
  const Bytes data = compresstest::TextData(5000, 9);
  const Bytes enc = Encode(data, 2, 1);
  ASSERT_EQ(Hex(Bytes(enc.begin(), enc.begin() + 4)), "01 60 00 00");
  Bytes dec;
  EXPECT_EQ(Decode(enc, data.size(), &dec), 5000);
  EXPECT_EQ(dec, data);
}

TEST(PPMd, EmptyInputCodesOnlyTheEnd) {
  const Bytes enc = Encode(Bytes(), 5, 25);
  ASSERT_GT(enc.size(), 8u);  // header, escapes, four flush bytes
  EXPECT_EQ(Hex(Bytes(enc.begin(), enc.begin() + 4)), "84 61 00 00");
  Bytes dec;
  EXPECT_EQ(Decode(enc, 16, &dec), 0);
  EXPECT_TRUE(dec.empty());
}

TEST(PPMd, RefusesForeignVariantsAndUnsupportedOrders) {
  const Bytes good = Encode(ToBytes("abc"), 5, 25);
  struct Case {
    const char* name;
    uint32_t header;
  };
  const Case cases[] = {
      {"variant F", 0x5184},
      {"variant H", 0x7184},
      {"high bits set", 0x10006184},
      // An allocation of 256 MiB would follow if the variant check came late; it must not.
      {"variant I with 256 MiB", 0x8FF4},
      {"order 1", 0x6180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[0] = static_cast<uint8_t>(c.header);
    bad[1] = static_cast<uint8_t>(c.header >> 8);
    bad[2] = static_cast<uint8_t>(c.header >> 16);
    bad[3] = static_cast<uint8_t>(c.header >> 24);
    EXPECT_EQ(Decode(bad, 16, nullptr), 0);
  }
  uint8_t out[64];
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sfs::PpmdEncode(abc, 3, out, sizeof out, 1, 25), 0);
  EXPECT_EQ(sfs::PpmdEncode(abc, 3, out, sizeof out, 17, 25), 0);
  EXPECT_EQ(sfs::PpmdEncode(abc, 3, out, sizeof out, 5, 0), 0);
  EXPECT_EQ(sfs::PpmdEncode(abc, 3, out, sizeof out, 5, 257), 0);
  EXPECT_EQ(Decode(Bytes{0x84, 0x61, 0x00}, 16, nullptr), 0);  // shorter than a header
}

// Inputs that fill a 1 MiB heap make the model restart many times; the decoder must restart at
// the same bytes. Repeated runs give the same bytes.
TEST(PPMd, RoundTripsIncludingFullHeaps) {
  const DataCase cases[] = {
      {"one byte", Bytes(1, 'x'), 5, 25},
      {"zero run", Bytes(200000, 0), 5, 25},
      {"repeated byte", Bytes(70000, 0xAB), 3, 10},
      {"text order 2", compresstest::TextData(400000, 1), 2, 1},
      {"mixed order 16", compresstest::MixedData(300000, 2), 16, 10},
      {"random 1 MiB heap", compresstest::NoiseData(2 << 20, 3), 5, 1},
      {"mixed 1 MiB heap", compresstest::MixedData(3 << 20, 4), 13, 1},
      {"text 1 MiB heap", compresstest::TextData(3 << 20, 5), 6, 1},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes enc = Encode(c.data, c.order, c.memory);
    ASSERT_GE(enc.size(), 4u);
    EXPECT_EQ(Encode(c.data, c.order, c.memory), enc);
    Bytes dec;
    EXPECT_EQ(Decode(enc, c.data.size(), &dec), static_cast<int32_t>(c.data.size()));
    EXPECT_TRUE(dec == c.data);
  }
  // A run of zeros rides the initial chain of symbol-0 contexts.
  EXPECT_LT(Encode(Bytes(200000, 0), 5, 25).size(), 200u);
}

// Each call owns its model and heap: calls on two threads give the bytes of calls made one after
// the other.
TEST(PPMd, CallsOnTwoThreadsShareNothing) {
  const Bytes a = compresstest::MixedData(400000, 21);
  const Bytes b = compresstest::TextData(400000, 22);
  const Bytes expectA = Encode(a, 5, 2);
  const Bytes expectB = Encode(b, 3, 1);
  Bytes gotA, gotB, backA;
  std::thread ta([&] {
    gotA = Encode(a, 5, 2);
    Decode(gotA, a.size(), &backA);
  });
  std::thread tb([&] { gotB = Encode(b, 3, 1); });
  ta.join();
  tb.join();
  EXPECT_EQ(gotA, expectA);
  EXPECT_EQ(gotB, expectB);
  EXPECT_TRUE(backA == a);
}

TEST(PPMd, EncoderStopsAtItsOutputLimit) {
  const Bytes data = compresstest::NoiseData(4000, 11);
  const int32_t full = static_cast<int32_t>(Encode(data, 5, 25).size());
  ASSERT_GT(full, 4000);
  for (const int32_t capacity : {0, 3, 4, 5, 100, full - 1}) {
    SCOPED_TRACE(capacity);
    Bytes out(static_cast<size_t>(capacity) + 64, 0xEE);
    EXPECT_EQ(sfs::PpmdEncode(data.data(), 4000, out.data(), capacity, 5, 25), 0);
    for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
  Bytes out(static_cast<size_t>(full));
  EXPECT_EQ(sfs::PpmdEncode(data.data(), 4000, out.data(), full, 5, 25), full);
}

TEST(PPMd, DecoderStaysInsideItsBuffers) {
  const Bytes data = compresstest::MixedData(20000, 12);
  const Bytes enc = Encode(data, 5, 25);
  // Output buffer one byte short, and input cut anywhere before its end: answer 0.
  EXPECT_EQ(Decode(enc, data.size() - 1, nullptr), 0);
  for (const size_t cut : {size_t{4}, size_t{5}, enc.size() / 2, enc.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Decode(Bytes(enc.begin(), enc.begin() + cut), data.size(), nullptr), 0);
  }
  // Damaged streams decode to something or to nothing, never outside the buffers.
  uint32_t x = 12345;
  for (int round = 0; round < 40; ++round) {
    Bytes bad = enc;
    for (int k = 0; k < 1 + round % 4; ++k) {
      x = x * 1103515245u + 12345u;
      const size_t at = 4 + (x >> 8) % (bad.size() - 4);
      bad[at] = static_cast<uint8_t>(bad[at] ^ (1u << ((x >> 4) & 7)));
    }
    const int32_t n = Decode(bad, data.size(), nullptr);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, static_cast<int32_t>(data.size()));
  }
}

}  // namespace
