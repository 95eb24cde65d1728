/*
 * Pins down the behaviour of three growable array classes: how capacity grows and shrinks, how
 * edits shift items, how sorted lookups answer for missing keys, and how a block header is laid
 * out in bytes. Each test builds its own array, so no array state passes from one test to the
 * next. Several tests depend on the order of calls inside them, because every growth or cut also
 * changes the step that the next one uses. The exact capacities are part of what is checked, not
 * just the contents.
 */
#include <gtest/gtest.h>

#include "common/TestUtil.h"

#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "engine/SortedArrays.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

std::vector<int32_t> Items(const TIntegerArray& a) {
  return std::vector<int32_t>(a.Items(), a.Items() + a.ItemCount());
}

TIntegerArray* Fill(TIntegerArray& a, const std::vector<int32_t>& values) {
  for (int32_t v : values) a.Add(v);
  return &a;
}

// ---- Growth policy ----

struct GrowthCase {
  // First step given to the constructor, and the ceiling that doubling stops at.
  int32_t delta, maxDelta;
  std::vector<int32_t> capacities;  // capacity after the 1st, 2nd, ... growth
};

// The step is doubled before it is used, then capped. With 10 and 1000 the steps are 20, 40, 80,
// 160, 320, 640 and 1000, which add up to 20, 60, 140, 300, 620, 1260 and 2260. When both numbers
// are equal the cap holds from the start and growth is linear.
TEST(ArrayGrowthTest, GrowthStepsDoubleUpToTheLargestStep) {
  const GrowthCase cases[] = {
      {10, 10, {10, 20, 30}},         {10, 1000, {20, 60, 140, 300, 620, 1260, 2260}},
      {1, 1, {1, 2, 3, 4}},           {1, 100, {2, 6, 14, 30, 62, 126, 226}},
      {100, 10000, {200, 600, 1400}},
  };
  for (const auto& c : cases) {
    TIntegerArray a(0, c.delta, c.maxDelta);
    EXPECT_EQ(0, a.Capacity());
    std::vector<int32_t> seen;
    // Matches the capacity of an empty array, so the first value recorded is the one after the
    // first growth.
    int32_t last = 0;
    while (seen.size() < c.capacities.size()) {
      a.Add(static_cast<int32_t>(a.ItemCount()));
      if (a.Capacity() != last) {
        last = a.Capacity();
        seen.push_back(last);
      }
    }
    EXPECT_EQ(c.capacities, seen) << c.delta << "/" << c.maxDelta;
  }
}

// Past the largest step the capacity grows by that step, but the storage must not be copied at
// each step: an array with a place per file of a 200,000-file container did that 2,000 times,
// copying 800 MB. Shrinking still cuts the storage.
TEST(ArrayGrowthTest, StorageMovesRarelyWhileGrowingByTheLargestStep) {
  TIntegerArray a(0, 10, 100);
  const int32_t* storage = nullptr;
  int moves = 0;
  for (int32_t i = 0; i < 200000; ++i) {
    a.Add(i);
    // A changed address is what counts as a move. Capacity takes about 2,000 steps in this loop,
    // so the reported capacity and the real allocation must be allowed to differ.
    if (a.Items() != storage) {
      storage = a.Items();
      ++moves;
    }
  }
  // Three steps reach 140, and 1,999 steps of 100 then give 200040, the first such value that
  // holds 200,000 items.
  EXPECT_EQ(200040, a.Capacity());  // 20, 60, 140 ... then steps of 100
  EXPECT_LT(moves, 64);
  for (int32_t i = 0; i < 200000; i += 997) ASSERT_EQ(i, a[i]);

  a.SetItemCount(1000);
  EXPECT_EQ(1000, a.Capacity());
  // Place 1200 held 1200 before the cut, so a zero there shows that the old value does not come
  // back.
  a.SetItemCount(1500);  // places beyond the capacity it was cut to start at 0
  EXPECT_EQ(0, a[1200]);
  EXPECT_EQ(999, a[999]);
}

TEST(ArrayGrowthTest, FirstAddAndEleventhAdd) {
  TIntegerArray a(0, 10, 10);
  a.Add(1);
  EXPECT_EQ(10, a.Capacity());
  for (int i = 0; i < 9; ++i) a.Add(i);
  EXPECT_EQ(10, a.Capacity());
  a.Add(11);
  EXPECT_EQ(20, a.Capacity());
  EXPECT_EQ(11, a.ItemCount());
}

// One growth step would give only 20 places, so the requested 500 is taken as it is. The step
// still doubles once, from 10 to 20. A starting count passed to the constructor follows the same
// rule: 7 items fit in the first step of 20.
TEST(ArrayGrowthTest, LargeJumpTakesTheRequestedCount) {
  TIntegerArray a(0, 10, 100);
  a.SetItemCount(500);
  EXPECT_EQ(500, a.Capacity());
  EXPECT_EQ(20, a.GrowDelta());
  TIntegerArray b(7, 10, 100);
  EXPECT_EQ(7, b.ItemCount());
  EXPECT_EQ(20, b.Capacity());
}

TEST(ArrayGrowthTest, ShrinkOnlyWhenMoreThanShrinkDeltaPlacesWouldBeEmpty) {
  TIntegerArray a(0, 10, 1000);
  a.SetItemCount(100);
  ASSERT_EQ(100, a.Capacity());
  a.SetItemCount(90);  // 10 empty places: not more than the step
  EXPECT_EQ(100, a.Capacity());
  EXPECT_EQ(10, a.ShrinkDelta());
  a.SetItemCount(89);  // 11 > 10: cut to exactly 89, step doubles
  EXPECT_EQ(89, a.Capacity());
  EXPECT_EQ(20, a.ShrinkDelta());
  a.SetItemCount(70);  // 19 empty places, step now 20
  EXPECT_EQ(89, a.Capacity());
  // 89 empty places exceed the step of 20, so the storage is cut to nothing.
  a.SetItemCount(0);
  EXPECT_EQ(0, a.Capacity());
  EXPECT_EQ(0, a.ItemCount());
}

// Dropping to 1 item leaves 9 empty places, not more than the step of 10, so nothing is cut and 8
// and 9 reappear when the count rises again. Callers that raise the count must not expect zeros
// there.
TEST(ArrayGrowthTest, ItemsWithinOldCapacityAreNotCleared) {
  TIntegerArray a(0, 10, 10);
  Fill(a, {7, 8, 9});
  a.SetItemCount(1);
  a.SetItemCount(3);
  EXPECT_EQ((std::vector<int32_t>{7, 8, 9}), Items(a));
  // Places beyond the old capacity start at zero.
  a.SetItemCount(25);
  EXPECT_EQ(0, a[24]);
}

// ---- TIntegerArray edits ----

struct EditCase {
  const char* name;
  std::vector<int32_t> before;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*edit)(TIntegerArray&);
  std::vector<int32_t> after;
};

// The target of Move is an index in the array as it was before the item was taken out. Move(0, 3)
// on 10, 20, 30, 40, 50 puts 10 in front of 40, so it ends at index 2, and a target equal to the
// count means the end.
TEST(IntegerArrayTest, Edits) {
  const EditCase cases[] = {
      {"insert into empty", {}, [](TIntegerArray& a) { a.Insert(5, 1); }, {1}},
      {"insert at front", {2, 3}, [](TIntegerArray& a) { a.Insert(0, 1); }, {1, 2, 3}},
      {"insert in middle", {1, 3}, [](TIntegerArray& a) { a.Insert(1, 2); }, {1, 2, 3}},
      {"insert at count appends", {1, 2}, [](TIntegerArray& a) { a.Insert(2, 3); }, {1, 2, 3}},
      {"insert past count appends", {1, 2}, [](TIntegerArray& a) { a.Insert(9, 3); }, {1, 2, 3}},
      {"delete first", {1, 2, 3}, [](TIntegerArray& a) { a.DeleteAt(0); }, {2, 3}},
      {"delete last", {1, 2, 3}, [](TIntegerArray& a) { a.DeleteAt(2); }, {1, 2}},
      {"move forward",
       {10, 20, 30, 40, 50},
       [](TIntegerArray& a) { a.Move(0, 3); },
       {20, 30, 10, 40, 50}},
      {"move backward",
       {10, 20, 30, 40, 50},
       [](TIntegerArray& a) { a.Move(3, 0); },
       {40, 10, 20, 30, 50}},
      {"move to end", {10, 20, 30}, [](TIntegerArray& a) { a.Move(0, 3); }, {20, 30, 10}},
      {"move to itself", {10, 20, 30}, [](TIntegerArray& a) { a.Move(1, 1); }, {10, 20, 30}},
  };
  for (const auto& c : cases) {
    TIntegerArray a(0, 10, 100);
    Fill(a, c.before);
    c.edit(a);
    EXPECT_EQ(c.after, Items(a)) << c.name;
  }
}

TEST(IntegerArrayTest, InsertAcrossGrowthKeepsOrder) {
  TIntegerArray a(0, 1, 100);
  // Inserting at the front shifts every earlier item, so an item lost or misplaced during a growth
  // would break the descending order checked below.
  for (int32_t i = 0; i < 300; ++i) a.Insert(0, i);
  ASSERT_EQ(300, a.ItemCount());
  for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(299 - i, a[i]);
}

// ---- TSortedPtrArray ----

int gValues[16];

TSortedPtrArray* Keys379(TSortedPtrArray& a) {
  a.Add(3, &gValues[3]);
  a.Add(7, &gValues[7]);
  a.Add(9, &gValues[9]);
  return &a;
}

// FindPos gives the index of the first key not below the one sought, which is where it would be
// inserted: 8 among 3, 7, 9 gives 2, and 10 gives 3, the item count. IndexOf gives -1 for a
// missing key, so only its answer tells whether the key exists.
TEST(SortedPtrArrayTest, Searches) {
  TSortedPtrArray a(0, 10, 1000);
  EXPECT_EQ(0, a.FindPos(5));
  EXPECT_EQ(-1, a.IndexOf(5));
  EXPECT_EQ(nullptr, a.Find(5));
  Keys379(a);
  struct Case {
    int32_t key, pos, index;
  };
  for (const Case c : {Case{7, 1, 1}, Case{8, 2, -1}, Case{1, 0, -1}, Case{10, 3, -1},
                       Case{3, 0, 0}, Case{9, 2, 2}}) {
    EXPECT_EQ(c.pos, a.FindPos(c.key)) << c.key;
    EXPECT_EQ(c.index, a.IndexOf(c.key)) << c.key;
  }
  EXPECT_EQ(&gValues[9], a.Find(9));
  EXPECT_EQ(nullptr, a.Find(8));
}

TEST(SortedPtrArrayTest, AddKeepsKeysAscending) {
  TSortedPtrArray a(0, 10, 1000);
  a.Add(5, &gValues[5]);
  a.Add(1, &gValues[1]);
  a.Add(3, &gValues[3]);
  ASSERT_EQ(3, a.ItemCount());
  EXPECT_EQ((std::vector<int32_t>{1, 3, 5}), std::vector<int32_t>(a.Keys(), a.Keys() + 3));
  EXPECT_EQ(&gValues[1], a.Value(0));
  EXPECT_EQ(&gValues[3], a.Value(1));
  EXPECT_EQ(&gValues[5], a.Value(2));

  // Many keys in scrambled order, across several growths.
  TSortedPtrArray b(0, 10, 25);
  // 37 and 200 share no factor, so the products modulo 200 hit each key from 0 to 199 exactly
  // once.
  for (int32_t i = 0; i < 200; ++i) b.Add((i * 37) % 200, nullptr);
  for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(i, b.Key(i));
}

TEST(SortedPtrArrayTest, NextKeyCountsFromZero) {
  TSortedPtrArray a(0, 10, 1000);
  // Nothing is added between the calls, so the counter advances by the call itself and not by the
  // item count.
  for (int32_t expected = 0; expected < 5; ++expected) EXPECT_EQ(expected, a.NextKey());
}

TEST(SortedPtrArrayTest, Delete) {
  TSortedPtrArray a(0, 10, 1000);
  // An empty array has its own message, distinct from the one for a missing key.
  EXPECT_EQ(ThrowMessage([&] { a.Delete(1); }), "TSortedPtrArray.Delete - no elements in array!");
  Keys379(a);
  EXPECT_EQ(ThrowMessage([&] { a.Delete(8); }),
            "TSortedPtrArray.Delete - element not found, key = 8, itemCount = 3!");
  a.Delete(7);
  EXPECT_EQ(2, a.ItemCount());
  EXPECT_EQ(-1, a.IndexOf(7));
  EXPECT_EQ(&gValues[9], a.Find(9));
  // Takes an index, unlike Delete, which takes a key. Keys 3 and 9 remain at this point, so 9
  // moves to the front.
  a.DeleteAt(0);
  EXPECT_EQ(9, a.Key(0));
}

// ---- TSFSHeadersArray ----

TEST(HeadersArrayTest, FindAnswersLastEntryAtOrBeforeOffset) {
  TSFSHeadersArray a;
  // Zero is also the answer for an empty array and for an offset before the first entry, so a
  // caller must check the item count before using the index.
  EXPECT_EQ(0, a.Find(5));
  for (int64_t off : {0, 128, 4000}) a.Add(TSFSBlockHeader{}, off);
  struct Case {
    int64_t offset;
    int32_t index;
  };
  for (const Case c : {Case{127, 0}, Case{128, 1}, Case{10000, 2}, Case{0, 0}, Case{-1, 0},
                       Case{3999, 1}, Case{4000, 2}}) {
    EXPECT_EQ(c.index, a.Find(c.offset)) << c.offset;
  }
}

TEST(HeadersArrayTest, StoresPairsAndCuts) {
  TSFSHeadersArray a;
  for (int32_t i = 0; i < 250; ++i) {
    TSFSBlockHeader h;
    h.CompressedSize = i;
    h.UncompressedSize = 2 * i;
    h.Checksum = static_cast<uint32_t>(i * 3);
    h.NextHeaderPos = i + 1000;
    a.Add(h, 16 * static_cast<int64_t>(i));
  }
  EXPECT_EQ(250, a.ItemCount());
  EXPECT_EQ(600, a.Capacity());  // 200, then 200 + 400
  EXPECT_EQ(498, a.Header(249).UncompressedSize);
  EXPECT_EQ(16 * 249, a.Offset(249));
  // The cut must keep headers and offsets paired: entry 2 still has 1002 and 32 afterwards.
  a.SetItemCount(3);
  EXPECT_EQ(3, a.ItemCount());
  EXPECT_EQ(3, a.Capacity());
  EXPECT_EQ(1002, a.Headers()[2].NextHeaderPos);
  EXPECT_EQ(32, a.Offsets()[2]);
  // Entries that come back into use after a cut start from zero, not from what they held.
  a.SetItemCount(5);
  EXPECT_EQ(0, a.Header(3).CompressedSize);
  EXPECT_EQ(0, a.Header(4).NextHeaderPos);
  EXPECT_EQ(0, a.Offset(4));
}

// The image is four 32-bit fields in declaration order, low byte first. The value -2 is stored in
// two's complement as FE FF FF FF, and the checksum 0xBB3D is padded with two zero bytes. Decoding
// must restore the sign as well as the byte order.
TEST(HeadersArrayTest, BlockHeaderImageIsLittleEndian) {
  TSFSBlockHeader h;
  h.CompressedSize = 0x01020304;
  h.UncompressedSize = -2;
  h.Checksum = 0xBB3D;
  h.NextHeaderPos = 0x7FFFFFF0;
  uint8_t bytes[16];
  h.Encode(bytes);
  const uint8_t expected[16] = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,
                                0x3D, 0xBB, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(0, std::memcmp(expected, bytes, 16));
  TSFSBlockHeader back = TSFSBlockHeader::Decode(bytes);
  EXPECT_EQ(h.CompressedSize, back.CompressedSize);
  EXPECT_EQ(h.UncompressedSize, back.UncompressedSize);
  EXPECT_EQ(h.Checksum, back.Checksum);
  EXPECT_EQ(h.NextHeaderPos, back.NextHeaderPos);
}

}  // namespace
}  // namespace sfs
