#pragma once
// Directory records and the in-memory directory with its name and parent indexes.
//
// TDIRItem is the 512-byte record of one file or folder, the same bytes in memory and on the
// directory pages. Its fields are read and written through little-endian accessors:
//
//   0 int32 FirstMapPageNo   4 int64 FileSize        12 FILETIME CreationTime
//  20 FILETIME LastWriteTime 28 FILETIME LastAccessTime 36 uint32 Attributes
//  40 int32 ParentID  44 reserved  48 PasswordRec[172]  220 OpenBlocked  221 Deleted
// 222 Encryption  223 reserved  224 FileName[260] (NUL-terminated)  484 reserved[28]
//
// TDIRArray holds every record of an open container. Item number = index in the array, from
// 0; folders form a tree through ParentID (-1 = the root, which has no record). Live records
// (Deleted = 0) are kept in two sorted indexes, by FileName under CompareNames and by ParentID.
// Among equal keys the index order follows from FindPosition, and that order is the order in
// which FindFirst/FindNext list a folder. Searches are snapshots taken by FindFirst; every
// FindFirst takes a search slot (even when it finds nothing) that FindClose gives back.
//
// Faults (bad item numbers, shrinking below ItemCount, an index that lost an entry) raise
// sfs::Exception; lookups answer negative codes:
//   FindPath:  -1 the root, -2 bad argument / empty inner component / name found nowhere,
//              -3 a name that exists, but not in that folder.
//   FindFirst/FindNext: 0 delivered, -2 folder part does not resolve, -4 slot closed,
//              -5 nothing (more) found.

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/EngineCodes.h"
#include "base/LittleEndian.h"
#include "engine/Collation.h"

namespace sfs {

class TIntegerArray;

inline constexpr int32_t kDIRItemSize = 512;
inline constexpr int32_t kDIRPasswordRecSize = 172;

// Windows file attribute bits used in records.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrVolumeLabel = 0x08;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

struct TDIRItem {
  // Field offsets; see docs/FORMAT.md, "Directory pages and directory record".
  static constexpr int kFirstMapPageNoOfs = 0;
  static constexpr int kFileSizeOfs = 4;
  static constexpr int kCreationTimeOfs = 12;
  static constexpr int kLastWriteTimeOfs = 20;
  static constexpr int kLastAccessTimeOfs = 28;
  static constexpr int kAttributesOfs = 36;
  static constexpr int kParentIDOfs = 40;
  static constexpr int kPasswordRecOfs = 48;
  static constexpr int kOpenBlockedOfs = 220;
  static constexpr int kDeletedOfs = 221;
  static constexpr int kEncryptionOfs = 222;
  static constexpr int kFileNameOfs = 224;
  static constexpr int kFileNameSize = 260;

  uint8_t Bytes[kDIRItemSize] = {};

  int32_t FirstMapPageNo() const { return GetLE32s(Bytes + kFirstMapPageNoOfs); }
  void SetFirstMapPageNo(int32_t v) { PutLE32(Bytes + kFirstMapPageNoOfs, v); }
  int64_t FileSize() const { return GetLE64s(Bytes + kFileSizeOfs); }
  void SetFileSize(int64_t v) { PutLE64(Bytes + kFileSizeOfs, v); }
  uint64_t CreationTime() const { return GetLE64(Bytes + kCreationTimeOfs); }
  void SetCreationTime(uint64_t v) { PutLE64(Bytes + kCreationTimeOfs, v); }
  uint64_t LastWriteTime() const { return GetLE64(Bytes + kLastWriteTimeOfs); }
  void SetLastWriteTime(uint64_t v) { PutLE64(Bytes + kLastWriteTimeOfs, v); }
  uint64_t LastAccessTime() const { return GetLE64(Bytes + kLastAccessTimeOfs); }
  void SetLastAccessTime(uint64_t v) { PutLE64(Bytes + kLastAccessTimeOfs, v); }
  uint32_t Attributes() const { return GetLE32(Bytes + kAttributesOfs); }
  void SetAttributes(uint32_t v) { PutLE32(Bytes + kAttributesOfs, v); }
  int32_t ParentID() const { return GetLE32s(Bytes + kParentIDOfs); }
  void SetParentID(int32_t v) { PutLE32(Bytes + kParentIDOfs, v); }
  // The item's own password record (all zero when it has none).
  uint8_t* PasswordRec() { return Bytes + kPasswordRecOfs; }
  const uint8_t* PasswordRec() const { return Bytes + kPasswordRecOfs; }
  uint8_t OpenBlocked() const { return Bytes[kOpenBlockedOfs]; }
  void SetOpenBlocked(uint8_t v) { Bytes[kOpenBlockedOfs] = v; }
  uint8_t Deleted() const { return Bytes[kDeletedOfs]; }
  void SetDeleted(uint8_t v) { Bytes[kDeletedOfs] = v; }
  // 0: no password of its own; otherwise the page encryption type of its data pages.
  uint8_t Encryption() const { return Bytes[kEncryptionOfs]; }
  void SetEncryption(uint8_t v) { Bytes[kEncryptionOfs] = v; }
  // The name up to its NUL, never reaching past the 260-byte field (also in a damaged record).
  std::string_view FileNameView() const {
    const char* p = reinterpret_cast<const char*>(Bytes + kFileNameOfs);
    const void* end = std::memchr(p, 0, kFileNameSize);
    return std::string_view(p, end ? static_cast<size_t>(static_cast<const char*>(end) - p)
                                   : static_cast<size_t>(kFileNameSize));
  }
  std::string FileName() const { return std::string(FileNameView()); }
  bool IsDirectory() const { return (Attributes() & kAttrDirectory) != 0; }
};

// Stores name into record.FileName: at most kMaxNameLength bytes, followed by a NUL.
void SetItemName(TDIRItem& record, std::string_view name);
static_assert(sizeof(TDIRItem) == kDIRItemSize, "a directory record is 512 bytes");

// The members of the Windows find-data structure that a search fills. FILETIMEs are UTC.
struct TFindData {
  uint32_t dwFileAttributes = 0;
  uint64_t ftCreationTime = 0;
  uint64_t ftLastAccessTime = 0;
  uint64_t ftLastWriteTime = 0;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  uint32_t dwReserved0 = 0;
  uint32_t dwReserved1 = 0;
  char cFileName[260] = {};
  char cAlternateFileName[14] = {};
};

// A folder search in progress, filled by FindFirst and FindNext.
struct TSFSSearchRec {
  int32_t Time = 0;         // LastWriteTime as local DOS date (high 16 bits) and time (low 16)
  int32_t Size = 0;         // low 32 bits of FileSize
  int32_t Attr = 0;         // Attributes
  std::string Name;         // FileName
  int32_t ExcludeAttr = 0;  // attribute bits that exclude a record from the search
  int32_t FindHandle = -1;  // search slot, -1 until one is taken
  int32_t ItemNo = -1;      // item number of the record delivered
  TFindData FindData;
};

// A directory index: item numbers in index order, kept in chunks of a few hundred so that an insert
// or removal moves a few hundred entries instead of half the directory. Positions, Insert, DeleteAt
// and Move behave as those of TIntegerArray.
class TPositionIndex {
 public:
  TPositionIndex();
  int32_t ItemCount() const { return FCount; }
  int32_t operator[](int32_t pos) const;
  void Insert(int32_t pos, int32_t value);
  void DeleteAt(int32_t pos);
  void Move(int32_t from, int32_t to);
  void Clear();
  // Counts the changes of the index (inserts, removals, moves, clears).
  uint64_t Version() const { return FVersion; }

 private:
  // The chunk holding pos (pos == ItemCount(): the last chunk).
  size_t ChunkOf(int32_t pos) const;
  std::vector<std::vector<int32_t>> FChunks;
  std::vector<int32_t> FStarts;  // index position of each chunk's first entry
  int32_t FCount = 0;
  uint64_t FVersion = 0;
  mutable size_t FLastChunk = 0;
};

class TDIRArray {
 public:
  // An empty array; its record storage grows in steps that double from growDelta up to
  // maxGrowDelta.
  TDIRArray(int32_t growDelta, int32_t maxGrowDelta);
  ~TDIRArray();
  TDIRArray(const TDIRArray&) = delete;
  TDIRArray& operator=(const TDIRArray&) = delete;

  // 0 empties everything (records, indexes, search slots); otherwise sets ItemCount, growing
  // the storage with zero slots. Raises when newCount is below ItemCount.
  void SetSize(int32_t newCount);
  // Makes room for count records at once, so that adding them moves no record (Capacity, the
  // array's own growth step, is not changed).
  void Reserve(int32_t count) {
    if (count > 0)
      FRecords.reserve(static_cast<size_t>(count) + static_cast<size_t>(FMaxGrowDelta));
  }
  // Appends a record as item number ItemCount and indexes it when it is live.
  void Add(const TDIRItem& record);
  // Records added from now on enter the name index only when something first needs it, in
  // the order they were added, so the index ends up exactly as eager inserts would leave it.
  // A directory that is loaded only to be listed never builds it.
  void DeferNameIndex();
  // A copy of a record; raises for a bad item number.
  TDIRItem ReadItem(int32_t itemNo) const;
  // Replaces a record and brings both indexes up to date; raises for a bad item number or an
  // index that does not hold the old record (the slot then already holds the new record).
  void UpdateItem(int32_t itemNo, const TDIRItem& record);

  // Searches NameIndex (byName) or ParentIndex for the key's FileName or ParentID. Answers an
  // index position: in insert mode where a new entry goes; otherwise the position of an equal
  // entry (with firstMatch the first of a run of equal entries) or -1.
  int32_t FindPosition(const TDIRItem& key, bool byName, bool insertMode, bool firstMatch) const;

  // The item number a path names, relative to startFolder unless it begins with a separator.
  int32_t FindPath(std::string_view path, int32_t startFolder) const;

  // Folder enumeration by wildcard mask; see the result codes above. attr admits the hidden,
  // system, volume-label and folder bits it contains; other records with those bits are
  // excluded.
  int32_t FindFirst(std::string_view path, int32_t attr, int32_t startFolder,
                    TSFSSearchRec& searchRec);
  int32_t FindNext(TSFSSearchRec& searchRec);
  void FindClose(TSFSSearchRec& searchRec);
  // FindFirst in the folder with item number folder (-1: the root) without resolving a path;
  // mask as the last part of a FindFirst path. -2 for a folder that is no item number.
  int32_t FindFirstIn(int32_t folder, std::string_view mask, int32_t attr,
                      TSFSSearchRec& searchRec);
  // Fills the search record from a record (and ItemNo), all but ExcludeAttr and FindHandle.
  void FillSearchRec(int32_t itemNo, TSFSSearchRec& searchRec) const;

  int32_t ItemCount() const { return FItemCount; }
  int32_t IndexedCount() const { return FIndexedCount; }
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowDelta() const { return FGrowDelta; }
  int32_t MaxGrowDelta() const { return FMaxGrowDelta; }
  int32_t SlotCount() const { return static_cast<int32_t>(FFindSlots.size()); }
  // Item numbers at index positions 0 .. IndexedCount - 1.
  int32_t NameIndexAt(int32_t pos) const;
  int32_t ParentIndexAt(int32_t pos) const;
  // The lowest item number whose record is marked deleted, -1 when there is none.
  int32_t FirstDeletedItem() const { return FDeleted.empty() ? -1 : *FDeleted.begin(); }
  // Direct read access to a record without a copy; itemNo must be valid.
  const TDIRItem& Item(int32_t itemNo) const { return FRecords[static_cast<size_t>(itemNo)]; }

 private:
  struct TSearchList {
    std::vector<int32_t> Items;
    size_t Cursor = 0;
  };

  // Where an item was last put into an index; checked before use, since later inserts move it.
  // Settled is the index version right after an update left the entry where the insert search
  // puts it (0: not known). Until the index changes again, a further update with the same key
  // would leave it there, so that search is skipped.
  struct TPositionHint {
    int32_t ItemNo = -1;
    int32_t Pos = -1;
    uint64_t Settled = 0;
    uint32_t SettledCollation = 0;
  };

  // Live records by folder and by name, beside the name index: a lookup then costs the same
  // however many folders hold that name. Names are keyed so that two names compare equal
  // exactly when their keys are equal: while the collation compares by ranks, by the bytes
  // folded to upper-case ranks (which serves only where the terminator alone folds to rank 0);
  // otherwise by the names' sort keys (which serves while every live name has one). Where it
  // cannot serve, and where several live records of one name lie in one folder, the index walk
  // answers.
  struct TNameLookup {
    bool Built = false;
    bool Usable = false;
    bool BySortKeys = false;
    uint32_t Generation = 0;
    // Live records whose name has no sort key.
    int32_t Unkeyed = 0;
    uint8_t RankTable[256] = {};
    uint8_t UpperRankTable[256] = {};
    uint8_t Fold[256] = {};
    std::unordered_map<std::string, std::vector<int32_t>> ByFolderAndName;
    std::unordered_map<std::string, int32_t> NameCounts;
    // Kept between lookups so that making a key seldom allocates.
    std::string Key, Name, SortKey;
  };

  // The folder part of the last path FindPath walked (all of it but its last name) and the
  // item it named, so that the next path in the same folder is not walked again. It holds while
  // the lookup it was found with serves and no record is added to, taken from or changed in a
  // folder the walk looked into (Consulted: the folder of each of its names).
  struct TFolderCache {
    bool Valid = false;
    int32_t Start = 0;
    std::string Prefix;
    int32_t Folder = 0;
    std::vector<int32_t> Consulted;
    uint64_t LookupBuild = 0;
  };
  // Forgets the cached folder when a change in folder may alter what the walk finds.
  void ForgetFolderFor(int32_t folder) const;

  // Takes the first free search slot for a new, empty search list.
  TSearchList& TakeSearchSlot(int32_t attr, TSFSSearchRec& searchRec);
  // Lists folder's records that the search admits and the mask matches; the first into
  // searchRec.
  int32_t FillSearchList(TSearchList& list, int32_t folder, std::string_view mask,
                         TSFSSearchRec& searchRec);
  int32_t Compare(const TDIRItem& key, bool byName, int32_t pos) const;
  int32_t LocateEntry(const TDIRItem& old, bool byName, int32_t itemNo) const;
  void Reposition(bool byName, int32_t itemNo, int32_t located, bool sameKey);
  void Hint(bool byName, int32_t itemNo, int32_t pos) const {
    FHints[byName ? 0 : 1] = {itemNo, pos};
  }
  // The lookup, rebuilt when the collation changed; nullptr when it cannot serve.
  TNameLookup* Lookup() const;
  // The lookup's key of a name in a folder; false when the name has no sort key.
  static bool LookupKey(TNameLookup& lookup, std::string_view name, int32_t folder,
                        std::string& key);
  void LookupAdd(int32_t itemNo) const;
  void LookupRemove(int32_t itemNo) const;
  int32_t FindInFolder(std::string_view name, int32_t folder) const;
  // Puts the records whose name entry was deferred into the name index.
  void EnsureNameIndex() const;

  int32_t FGrowDelta;
  int32_t FMaxGrowDelta;
  int32_t FCapacity = 0;
  std::vector<std::unique_ptr<TSearchList>> FFindSlots;
  std::vector<TDIRItem> FRecords;
  std::unique_ptr<TPositionIndex> FNameIndex;
  std::unique_ptr<TPositionIndex> FParentIndex;
  int32_t FItemCount = 0;
  int32_t FIndexedCount = 0;
  // Item numbers of the records marked deleted, so that slot reuse needs no scan.
  std::set<int32_t> FDeleted;
  mutable TPositionHint FHints[2];
  mutable TNameLookup FLookup;
  mutable uint64_t FLookupBuilds = 0;  // how often FLookup was built
  mutable TFolderCache FFolderCache;
  // While FNamesDeferred, the name index holds only the live records below FNamedUpTo.
  mutable bool FNamesDeferred = false;
  mutable int32_t FNamedUpTo = 0;
};

}  // namespace sfs
