#pragma once
// The per-file page maps of a container: which data pages hold a file's content.
// Layout: see docs/FORMAT.md, "Page-map page".
//
// Data page i of a file holds the file bytes i * D .. (i + 1) * D - 1, D = PageDataSize(). The
// page numbers of a file's data pages are kept in its page map: a chain of map pages (PageKind
// 5, never enciphered, checksum type 0, NextPageNo -1 in the last), each holding
// EntriesPerMapPage() = D div 4 little-endian int32 entries. Entry k of the m-th map page names
// data page m * EntriesPerMapPage() + k. A directory record points at its first map page
// through FirstMapPageNo (-1: the file has no data pages and no map).
//
// Contract of TUserFilePageMapManager:
// - Every operation takes the file's directory record. It reads FirstMapPageNo and FileSize,
//   may change FirstMapPageNo (the caller then stores the record) and never changes FileSize;
//   the caller keeps FileSize up to date.
// - Maps are cached in memory under FirstMapPageNo (map page list and data page list, always
//   the same keys in both caches). The lists handed out by GetMaps belong to the cache and stay
//   valid only until the next GetMaps, AppendPages, DeletePagesFromEOF or SetMapSize. Both
//   caches are emptied wholesale when they hold more than 100 files at the start of a GetMaps
//   of a file they do not hold, or when a new file's map enters them.
// - Growing: AppendPages / SetMapSize / GetPagesForRange answer false when a page cannot be
//   allocated (LastError = -17) or when a new data page or a map page cannot be written
//   (LastError = the page file's error code). A failed growth leaves the map, the record and
//   the free-space maps as they were before the call: pages taken in it are given back.
// - Damaged maps raise sfs::Exception with a "TUserFilePageMapManager.Operation - ..." message:
//   a map page that cannot be read, a chain that ends early, loops or names pages outside the
//   page file, a data entry outside the page file, a FileSize that the page file cannot hold.
//   Nothing of a refused map enters the caches.
//
// The page file and the free-space manager are shared, not owned; they must outlive the
// manager. Not thread-safe.

#include <cstdint>
#include <memory>

#include "base/EngineCodes.h"

namespace sfs {

class TPageFileManager;
class TFreeSpaceManager;
class TIntegerArray;
class TSortedPtrArray;
struct TDIRItem;

class TUserFilePageMapManager {
 public:
  TUserFilePageMapManager(TPageFileManager& PageFile, TFreeSpaceManager& FreeSpace);
  ~TUserFilePageMapManager();
  TUserFilePageMapManager(const TUserFilePageMapManager&) = delete;
  TUserFilePageMapManager& operator=(const TUserFilePageMapManager&) = delete;

  // Data pages that Size bytes need: ceil(Size / PageDataSize), 0 for Size <= 0.
  int32_t PageCountForSize(int64_t Size) const;

  // How many data bytes of the page after a file's first map page a read of that map page
  // brings along (see TPageFileManager::ReadPageWithNext); a whole page unless set.
  void SetBringAlong(int32_t Bytes) { FBringAlong = Bytes; }
  static constexpr int32_t kBringWholePage = 1 << 30;

  // The file's map page list and data page list, read from the map pages when not cached.
  // Raises for a file without a map and for a damaged map (see above).
  void GetMaps(const TDIRItem& FileRec, TIntegerArray*& UFPMMap, TIntegerArray*& PageList);

  // Adds PageCount data pages at the end of the file (raises for PageCount <= 0). With
  // writeNewPages the new data pages are first written once with zero data.
  bool AppendPages(TDIRItem& FileRec, int32_t PageCount, bool writeNewPages);

  // Releases the last PageCount data pages (all of them, and the map, when PageCount reaches
  // the page count: FirstMapPageNo becomes -1). Raises for a file without a map.
  void DeletePagesFromEOF(TDIRItem& FileRec, int32_t PageCount);

  // Writes map pages First .. First + Count - 1 from the two lists; false (LastError = the page
  // file's code) when a page cannot be written.
  bool WriteMaps(int32_t First, int32_t Count, const TIntegerArray& UFPMMap,
                 const TIntegerArray& PageList);

  // Gives the map exactly the data pages that NewSize bytes need. Size 0 releases every page.
  bool SetMapSize(TDIRItem& FileRec, bool writeNewPages, int64_t NewSize);

  // Empties Pages and lists the data pages holding bytes [Offset, Offset + Count), growing the
  // file to Offset + Count first (false when a page cannot be had).
  bool GetPagesForRange(TDIRItem& FileRec, TIntegerArray& Pages, int64_t Count, int64_t Offset);
  // The same lookup for reading: only existing pages are listed (none for a file without a
  // map), the record is not changed and no page is allocated.
  void GetPagesForRead(const TDIRItem& FileRec, TIntegerArray& Pages, int64_t Count,
                       int64_t Offset);

  // The pages of a write of Count bytes at Offset: grows the file like GetPagesForRange, except
  // that new pages which the range covers from their first byte are not zero-written, since the
  // caller writes them next (a page covered in part as data followed by zeros, as if it had been
  // zeroed first). FirstUnwritten answers the file page index of the first such page, -1 when there
  // is none; they run to the end of the range. A caller that cannot write all of them must drop
  // every data page from max(FirstUnwritten, pages its file size needs) on with DeletePagesFromEOF,
  // so that the map never names a page that was never written.
  bool GetPagesForWrite(TDIRItem& FileRec, TIntegerArray& Pages, int64_t Count, int64_t Offset,
                        int32_t& FirstUnwritten);

  // The first data page of a file whose map is a single map page, from the stored bytes of that
  // page (Got bytes read from its start, its header first: TPageFileManager::ReadStoredAt), with
  // the checks GetMaps makes of the page and its entries when it reads the map. Reads nothing
  // and uses no cache, so it is safe on any thread. -1 where GetMaps would raise, where the map
  // is no single page (an empty file, more than EntriesPerMapPage() data pages) and where the
  // page is stored enciphered (GetMaps decodes it first).
  int32_t FirstDataPageFromStored(const TDIRItem& FileRec, const uint8_t* Stored,
                                  int32_t Got) const;

  int32_t EntriesPerMapPage() const { return FEntriesPerMapPage; }
  // Files whose maps are cached now.
  int32_t CachedMapCount() const;

  int32_t LastError() const { return FLastError; }

 private:
  int32_t FLastError = 0;
  int32_t FBringAlong = kBringWholePage;
  // Frees every cached list and empties both caches.
  void ClearCaches();
  // Empties each cache that holds more than 100 files, freeing its lists.
  void TrimCaches();
  // Removes one file's lists from both caches and frees them.
  void DropFromCaches(int32_t FirstMapPageNo);
  // Reads and checks a file's map from its pages into two new lists.
  void ReadMaps(const TDIRItem& FileRec, TIntegerArray& UFPMMap, TIntegerArray& PageList);
  // AppendPages, leaving the new pages with file page index in [SkipFrom, SkipTo) unwritten.
  bool AppendPagesSkipping(TDIRItem& FileRec, int32_t PageCount, bool writeNewPages,
                           int64_t SkipFrom, int64_t SkipTo);
  // Writes zero data over the pages of Pages, except those whose file page index (FirstIndex
  // + position in Pages) lies in [SkipFrom, SkipTo); false on a page failure.
  bool WriteZeroPages(const TIntegerArray& Pages, int64_t FirstIndex, int64_t SkipFrom,
                      int64_t SkipTo);
  // Gives pages back to the free-space manager after a failed growth, ignoring its faults.
  void GiveBack(const TIntegerArray& Pages);

  TPageFileManager& FPageFile;
  TFreeSpaceManager& FFreeSpace;
  std::unique_ptr<TSortedPtrArray> FMapCache;
  std::unique_ptr<TSortedPtrArray> FPageListCache;
  int32_t FEntriesPerMapPage = 0;
  std::unique_ptr<TIntegerArray> FNewPages;
};

}  // namespace sfs
