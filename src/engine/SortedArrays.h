#pragma once
// The engine's in-memory lists: TIntegerArray, TSortedPtrArray and TSFSHeadersArray.
//
// All three share one growth policy, driven by three steps (GrowDelta, ShrinkDelta, MaxDelta).
// Setting the item count to N:
//   - N == 0 releases the storage (Count and Capacity become 0; a buffer of up to 64 items
//     stays allocated for the next fill);
//   - N > Capacity doubles GrowDelta (limited to MaxDelta) and sets
//     Capacity = max(Capacity + GrowDelta, N);
//   - N < Count with Capacity - N > ShrinkDelta (the step before doubling) doubles ShrinkDelta
//     (limited to MaxDelta) and cuts the storage to exactly N items;
//   - Count = N in every case.
// So an array created with step 10 and largest step 10 first grows by 10; with step 10 and
// largest step 1000 by 20, then 40, 80 ... up to 1000. The memory behind a growing array may
// hold more than Capacity items, so that growing one item at a time copies the items only a few
// times; a cut makes it exact.
//
// Items that become visible when the count grows within the old capacity keep whatever they
// held before (callers that need zeros clear them); places beyond the old capacity start at 0.
// Index arguments are not validated: callers pass valid indexes. None of the arrays is safe for
// concurrent use.

#include <cstdint>
#include <vector>

namespace sfs {

// A list of int32 values (page numbers, flags, directory indexes).
class TIntegerArray {
 public:
  // GrowDelta = ShrinkDelta = Delta; the item count is then set to InitialCount.
  TIntegerArray(int32_t InitialCount, int32_t Delta, int32_t MaxDelta);
  ~TIntegerArray() = default;
  TIntegerArray(const TIntegerArray&) = delete;
  TIntegerArray& operator=(const TIntegerArray&) = delete;

  int32_t ItemCount() const { return FItemCount; }
  void SetItemCount(int32_t N);
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowDelta() const { return FGrowDelta; }
  int32_t ShrinkDelta() const { return FShrinkDelta; }
  int32_t MaxDelta() const { return FMaxDelta; }

  // The storage; valid for ItemCount() items until the next count change.
  int32_t* Items() { return FItems.data(); }
  const int32_t* Items() const { return FItems.data(); }
  int32_t& operator[](int32_t Index) { return FItems[Index]; }
  int32_t operator[](int32_t Index) const { return FItems[Index]; }

  // Appends Value.
  void Add(int32_t Value);
  // Count + 1; the value goes to Index, the items from Index on moving up by one; an Index at or
  // past the old count appends.
  void Insert(int32_t Index, int32_t Value);
  // Removes the item at Index; the items after it move down by one.
  void DeleteAt(int32_t Index);
  // Moves the item at From to the insertion point To, computed while the item is still at From
  // (the index of the first item that should follow it): for To > From + 1 it ends at To - 1,
  // for To < From at To; From == To changes nothing.
  void Move(int32_t From, int32_t To);

 private:
  std::vector<int32_t> FItems;  // size() is the capacity
  int32_t FItemCount = 0;
  int32_t FGrowDelta;
  int32_t FShrinkDelta;
  int32_t FMaxDelta;
  int32_t FCapacity = 0;
};

// Pairs of an int32 key and a pointer, kept in ascending key order as long as callers insert
// only through Add. The array never owns what the pointers point to: callers free their
// objects before removing or clearing entries. NextKey issues 0, 1, 2 ... (never reused) and is
// how the container object numbers its open-file handles.
class TSortedPtrArray {
 public:
  TSortedPtrArray(int32_t InitialCount, int32_t Delta, int32_t MaxDelta);
  ~TSortedPtrArray() = default;
  TSortedPtrArray(const TSortedPtrArray&) = delete;
  TSortedPtrArray& operator=(const TSortedPtrArray&) = delete;

  int32_t ItemCount() const { return FItemCount; }
  // The growth policy, applied to the keys and the values together.
  void SetItemCount(int32_t N);
  int32_t Capacity() const { return FCapacity; }

  int32_t* Keys() { return FKeys.data(); }
  const int32_t* Keys() const { return FKeys.data(); }
  void** Values() { return FValues.data(); }
  void* const* Values() const { return FValues.data(); }
  int32_t Key(int32_t Index) const { return FKeys[Index]; }
  void* Value(int32_t Index) const { return FValues[Index]; }

  // The index of Key if present, else the index at which Key would be inserted to keep the
  // keys ascending (ItemCount() when all keys are smaller); 0 for an empty array.
  int32_t FindPos(int32_t Key) const;
  // FindPos(Key) when that index holds Key, else -1.
  int32_t IndexOf(int32_t Key) const;
  // The value stored under Key, or nullptr.
  void* Find(int32_t Key) const;
  // Inserts the pair at Index, as TIntegerArray::Insert does.
  void InsertAt(int32_t Index, int32_t Key, void* Value);
  // Inserts the pair at its sorted place.
  void Add(int32_t Key, void* Value);
  void DeleteAt(int32_t Index);
  // Removes the pair with that key. Raises Exception "TSortedPtrArray.Delete - no elements in
  // array!" on an empty array and "TSortedPtrArray.Delete - element not found, key = K,
  // itemCount = N!" when the key is absent.
  void Delete(int32_t Key);
  // Adds 1 to the key counter and answers it; the first call answers 0.
  int32_t NextKey();

 private:
  int32_t FKeyCounter = -1;
  int32_t FGrowDelta;
  int32_t FShrinkDelta;
  int32_t FMaxDelta;
  int32_t FCapacity = 0;
  std::vector<int32_t> FKeys;  // size() is the capacity
  std::vector<void*> FValues;  // parallel to FKeys
  int32_t FItemCount = 0;
};

// One 16-byte block header of a compressed stream, decoded. On disk it is four little-endian
// 32-bit fields in this order (see docs/FORMAT.md, "Block header"); Decode and Encode convert.
struct TSFSBlockHeader {
  int32_t CompressedSize = 0;    // bytes of compressed data after the header
  int32_t UncompressedSize = 0;  // bytes of file content in the block
  uint32_t Checksum = 0;         // Checksum16 of the uncompressed bytes, zero-extended
  int32_t NextHeaderPos = 0;     // data-stream offset of the next block's header

  static constexpr int32_t kSize = 16;
  // Reads a header from kSize little-endian bytes.
  static TSFSBlockHeader Decode(const uint8_t* p);
  // Writes the header as kSize little-endian bytes.
  void Encode(uint8_t* p) const;
};
static_assert(sizeof(TSFSBlockHeader) == TSFSBlockHeader::kSize, "block header is 16 bytes");

// The block table of a compressed stream: block headers with the data-stream offset at which
// each lies. Entries are appended in ascending offset order; Add does not sort. Steps are 100,
// 100 and 10,000. Entries that SetItemCount adds are zero.
class TSFSHeadersArray {
 public:
  TSFSHeadersArray();
  ~TSFSHeadersArray();
  // Copies hold the same entries (a snapshot of a stream's table).
  TSFSHeadersArray(const TSFSHeadersArray&) = default;
  TSFSHeadersArray& operator=(const TSFSHeadersArray&) = default;

  int32_t ItemCount() const { return FItemCount; }
  // The growth policy on both storages; also used to cut the list.
  void SetItemCount(int32_t N);
  int32_t Capacity() const { return FCapacity; }

  TSFSBlockHeader* Headers() { return FHeaders.data(); }
  const TSFSBlockHeader* Headers() const { return FHeaders.data(); }
  int64_t* Offsets() { return FOffsets.data(); }
  const int64_t* Offsets() const { return FOffsets.data(); }
  TSFSBlockHeader& Header(int32_t Index) { return FHeaders[Index]; }
  const TSFSBlockHeader& Header(int32_t Index) const { return FHeaders[Index]; }
  int64_t& Offset(int32_t Index) { return FOffsets[Index]; }
  int64_t Offset(int32_t Index) const { return FOffsets[Index]; }

  // Appends the pair.
  void Add(const TSFSBlockHeader& Header, int64_t Offset);
  // The index of the last entry whose offset is at most Offset; 0 when the array is empty or
  // all offsets are greater.
  int32_t Find(int64_t Offset) const;

 private:
  int32_t FGrowDelta = 100;
  int32_t FShrinkDelta = 100;
  int32_t FMaxDelta = 10000;
  int32_t FCapacity = 0;
  std::vector<TSFSBlockHeader> FHeaders;  // size() is the capacity
  std::vector<int64_t> FOffsets;          // parallel to FHeaders
  int32_t FItemCount = 0;
};

}  // namespace sfs
