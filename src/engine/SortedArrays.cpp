#include "engine/SortedArrays.h"

#include <algorithm>
#include <string>

#include "base/Exception.h"
#include "base/LittleEndian.h"

namespace sfs {

namespace {

// The shared growth policy. Updates the steps and answers the capacity the storage must have
// for n items; the caller resizes its storage to it when it differs from the current one.
int32_t PlanCapacity(int32_t n, int32_t count, int32_t capacity, int32_t& growDelta,
                     int32_t& shrinkDelta, int32_t maxDelta) {
  if (n <= 0) return 0;
  if (n > capacity) {
    growDelta = std::min(2 * growDelta, maxDelta);
    return std::max(capacity + growDelta, n);
  }
  if (n < count && capacity - n > shrinkDelta) {
    shrinkDelta = std::min(2 * shrinkDelta, maxDelta);
    return n;
  }
  return capacity;
}

// A small buffer is kept when the array shrinks: an array filled and emptied over and over (the
// open-handle table, one handle per file written) would otherwise allocate on every fill.
constexpr size_t kKeptStorage = 64;

// The storage is cut when the array shrinks. When it grows, the vector keeps the room its own
// growth leaves: the growth steps stop at the largest step, and an array of a record or a page
// per file (100,000 and more) would otherwise be copied whole at every step.
template <typename T>
void ResizeStorage(std::vector<T>& v, int32_t capacity) {
  const bool cut = static_cast<size_t>(capacity) < v.size();
  v.resize(static_cast<size_t>(capacity));
  if (cut && v.capacity() > v.size() && v.capacity() > kKeptStorage) v.shrink_to_fit();
}

}  // namespace

// ---- TIntegerArray ----

TIntegerArray::TIntegerArray(int32_t InitialCount, int32_t Delta, int32_t MaxDelta)
    : FGrowDelta(Delta), FShrinkDelta(Delta), FMaxDelta(MaxDelta) {
  SetItemCount(InitialCount);
}

void TIntegerArray::SetItemCount(int32_t N) {
  if (N < 0) N = 0;
  int32_t cap = PlanCapacity(N, FItemCount, FCapacity, FGrowDelta, FShrinkDelta, FMaxDelta);
  if (cap != FCapacity) {
    ResizeStorage(FItems, cap);
    FCapacity = cap;
  }
  FItemCount = N;
}

void TIntegerArray::Add(int32_t Value) {
  SetItemCount(FItemCount + 1);
  FItems[FItemCount - 1] = Value;
}

void TIntegerArray::Insert(int32_t Index, int32_t Value) {
  SetItemCount(FItemCount + 1);
  if (FItemCount == 1) {
    FItems[0] = Value;
  } else if (Index < FItemCount - 1) {
    std::copy_backward(FItems.begin() + Index, FItems.begin() + (FItemCount - 1),
                       FItems.begin() + FItemCount);
    FItems[Index] = Value;
  } else {
    FItems[FItemCount - 1] = Value;
  }
}

void TIntegerArray::DeleteAt(int32_t Index) {
  std::copy(FItems.begin() + Index + 1, FItems.begin() + FItemCount, FItems.begin() + Index);
  SetItemCount(FItemCount - 1);
}

void TIntegerArray::Move(int32_t From, int32_t To) {
  if (From == To) return;
  auto first = FItems.begin();
  if (To > From) {
    // The item ends just before the insertion point.
    std::rotate(first + From, first + From + 1, first + To);
  } else {
    std::rotate(first + To, first + From, first + From + 1);
  }
}

// ---- TSortedPtrArray ----

TSortedPtrArray::TSortedPtrArray(int32_t InitialCount, int32_t Delta, int32_t MaxDelta)
    : FGrowDelta(Delta), FShrinkDelta(Delta), FMaxDelta(MaxDelta) {
  SetItemCount(InitialCount);
}

void TSortedPtrArray::SetItemCount(int32_t N) {
  if (N < 0) N = 0;
  int32_t cap = PlanCapacity(N, FItemCount, FCapacity, FGrowDelta, FShrinkDelta, FMaxDelta);
  if (cap != FCapacity) {
    ResizeStorage(FKeys, cap);
    ResizeStorage(FValues, cap);
    FCapacity = cap;
  }
  FItemCount = N;
}

int32_t TSortedPtrArray::FindPos(int32_t Key) const {
  return static_cast<int32_t>(std::lower_bound(FKeys.begin(), FKeys.begin() + FItemCount, Key) -
                              FKeys.begin());
}

int32_t TSortedPtrArray::IndexOf(int32_t Key) const {
  int32_t i = FindPos(Key);
  return (i < FItemCount && FKeys[i] == Key) ? i : -1;
}

void* TSortedPtrArray::Find(int32_t Key) const {
  int32_t i = IndexOf(Key);
  return i < 0 ? nullptr : FValues[i];
}

void TSortedPtrArray::InsertAt(int32_t Index, int32_t Key, void* Value) {
  SetItemCount(FItemCount + 1);
  int32_t last = FItemCount - 1;
  if (FItemCount > 1 && Index < last) {
    std::copy_backward(FKeys.begin() + Index, FKeys.begin() + last, FKeys.begin() + FItemCount);
    std::copy_backward(FValues.begin() + Index, FValues.begin() + last,
                       FValues.begin() + FItemCount);
  } else {
    Index = last;
  }
  FKeys[Index] = Key;
  FValues[Index] = Value;
}

void TSortedPtrArray::Add(int32_t Key, void* Value) {
  int32_t pos;
  if (FItemCount == 0) {
    pos = 0;
  } else if (FItemCount == 1) {
    pos = Key >= FKeys[0] ? 1 : 0;
  } else {
    pos = FindPos(Key);
  }
  InsertAt(pos, Key, Value);
}

void TSortedPtrArray::DeleteAt(int32_t Index) {
  std::copy(FKeys.begin() + Index + 1, FKeys.begin() + FItemCount, FKeys.begin() + Index);
  std::copy(FValues.begin() + Index + 1, FValues.begin() + FItemCount, FValues.begin() + Index);
  SetItemCount(FItemCount - 1);
}

void TSortedPtrArray::Delete(int32_t Key) {
  if (FItemCount == 0) throw Exception("TSortedPtrArray.Delete - no elements in array!");
  int32_t i = IndexOf(Key);
  if (i < 0) {
    throw Exception("TSortedPtrArray.Delete - element not found, key = " + std::to_string(Key) +
                    ", itemCount = " + std::to_string(FItemCount) + "!");
  }
  DeleteAt(i);
}

int32_t TSortedPtrArray::NextKey() { return ++FKeyCounter; }

// ---- TSFSBlockHeader ----

TSFSBlockHeader TSFSBlockHeader::Decode(const uint8_t* p) {
  TSFSBlockHeader h;
  h.CompressedSize = GetLE32s(p + 0);
  h.UncompressedSize = GetLE32s(p + 4);
  h.Checksum = GetLE32(p + 8);
  h.NextHeaderPos = GetLE32s(p + 12);
  return h;
}

void TSFSBlockHeader::Encode(uint8_t* p) const {
  PutLE32(p + 0, CompressedSize);
  PutLE32(p + 4, UncompressedSize);
  PutLE32(p + 8, Checksum);
  PutLE32(p + 12, NextHeaderPos);
}

// ---- TSFSHeadersArray ----

TSFSHeadersArray::TSFSHeadersArray() = default;

TSFSHeadersArray::~TSFSHeadersArray() { SetItemCount(0); }

void TSFSHeadersArray::SetItemCount(int32_t N) {
  if (N < 0) N = 0;
  int32_t cap = PlanCapacity(N, FItemCount, FCapacity, FGrowDelta, FShrinkDelta, FMaxDelta);
  if (cap != FCapacity) {
    ResizeStorage(FHeaders, cap);
    ResizeStorage(FOffsets, cap);
    FCapacity = cap;
  }
  for (int32_t i = FItemCount; i < N; ++i) {
    FHeaders[i] = TSFSBlockHeader{};
    FOffsets[i] = 0;
  }
  FItemCount = N;
}

void TSFSHeadersArray::Add(const TSFSBlockHeader& Header, int64_t Offset) {
  SetItemCount(FItemCount + 1);
  FHeaders[FItemCount - 1] = Header;
  FOffsets[FItemCount - 1] = Offset;
}

int32_t TSFSHeadersArray::Find(int64_t Offset) const {
  auto end = FOffsets.begin() + FItemCount;
  int32_t upper =
      static_cast<int32_t>(std::upper_bound(FOffsets.begin(), end, Offset) - FOffsets.begin());
  return upper > 0 ? upper - 1 : 0;
}

}  // namespace sfs
