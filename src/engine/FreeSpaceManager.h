#pragma once
// The free-space maps of a container: which pages are free, which extents are wholly free and
// which are shared, and the allocator that hands out pages and grows the page file.
// Layout: see docs/FORMAT.md, "Free-space map pages (PFS, GAM, SGAM)".
//
// Maps (bit I = bit I mod 8 of byte I div 8, least significant bit first):
// - PFS: one bit per page (relative index = page number - FirstExtentPage); set = free.
// - GAM: one bit per extent; set = every page of the extent is free.
// - SGAM: one bit per extent; set = a mixed extent whose free pages any non-uniform request may
//   take.
// An extent is ExtentPageCount consecutive pages from FirstExtentPage on. PFS page K is the
// first page of extent K * ExtentsPerPFSPage; GAM page G is the second page of extent
// G * ExtentsPerGAMPage and its SGAM page the third. Map pages carry only their map bytes
// (PFSBytes or GAMBytes), with checksum type 0, never enciphered.
//
// Contract of TFreeSpaceManager:
// - The constructor reads the maps; it raises Exception when the header's map page counts do
//   not fit its page count, when the geometry cannot hold the maps (extents of fewer than three
//   pages) or when a map page cannot be read.
// - GetPages(Count, Hint, Uniform, Pages) empties Pages and fills it with Count page numbers in
//   the order taken; every page it answers lies below PageCount and the changed map pages are
//   written before it returns. It answers false only when the page file cannot grow (the
//   caller's out-of-space case); the maps, counters and header are then as before the call.
//   With Uniform only wholly free extents are taken, and the rest of such an extent is left
//   for a later request with a hint inside it.
// - FreePages marks the listed pages free (numbers outside the page file are skipped) and
//   writes the changed map pages. The page file shrinks only through TrimFreeTail.
// - TrimFreeTail cuts the trailing extents that hold no page in use (with a last map page when
//   nothing else of its extents is in use), then the header's counts and the page file; it
//   answers the pages cut (0 when nothing could be cut or the page file ends in pages the maps
//   do not cover).
// - Map page write failures raise Exception.
//
// The page file is shared, not owned; it must outlive the manager. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>

namespace sfs {

class TPageFileManager;
class TIntegerArray;

class TFreeSpaceManager {
 public:
  explicit TFreeSpaceManager(TPageFileManager& PageFile);
  ~TFreeSpaceManager();
  TFreeSpaceManager(const TFreeSpaceManager&) = delete;
  TFreeSpaceManager& operator=(const TFreeSpaceManager&) = delete;

  bool GetPages(int32_t Count, int32_t Hint, bool Uniform, TIntegerArray& Pages);
  void FreePages(const TIntegerArray& Pages);
  // The reverse of FreePages for pages an owner already holds (a repair of maps that lost
  // them): marks the listed pages in use, takes their extents out of the wholly free ones
  // (their other free pages stay open to mixed requests) and writes the changed map pages.
  // Numbers outside what the maps cover are skipped.
  void MarkPagesInUse(const TIntegerArray& Pages);
  int32_t TrimFreeTail();

  // Read the map pages (the constructor calls them).
  void LoadPFS();
  void LoadGAM();
  // Write the map pages whose entry in Changed is 1 (one entry per PFS page / per GAM page).
  void SavePFS(const TIntegerArray& Changed);
  void SaveGAM(const TIntegerArray& Changed);

  // Map queries, by page number and by extent number.
  bool IsPageFree(int32_t PageNo) const;
  bool IsExtentFree(int32_t Extent) const;   // GAM bit
  bool IsExtentMixed(int32_t Extent) const;  // SGAM bit

  int32_t FreeExtentCount() const { return FFreeExtentCount; }
  int32_t MixedExtentCount() const { return FMixedExtentCount; }
  int32_t ExtentCount() const { return FExtentCount; }
  int32_t PageDataSize() const { return FPageDataSize; }
  int32_t GAMBytes() const { return FGAMBytes; }
  int32_t PFSBytes() const { return FPFSBytes; }
  int32_t ExtentsPerGAMPage() const { return FExtentsPerGAMPage; }
  int32_t ExtentsPerPFSPage() const { return FExtentsPerPFSPage; }
  int32_t ExtentPageCount() const { return FExtentPageCount; }
  const TIntegerArray& PFSPageMap() const { return *FPFSPageMap; }
  const TIntegerArray& GAMPageMap() const { return *FGAMPageMap; }

 private:
  struct TRequest;

  void TakeFromExtent(TRequest& Request, int32_t Extent);
  int32_t AddExtents(TRequest& Request, int32_t Needed);
  void ScanExtents(TRequest& Request, int32_t& Extent);
  // After pages of Extent were freed: marks it wholly free when no page of it is in use.
  void CheckExtent(int32_t Extent, TIntegerArray& GAMChanged);
  // After pages of Extent were marked in use: takes it out of the wholly free extents, and
  // keeps it open to mixed requests while it still has a free page.
  void TakeExtent(int32_t Extent, TIntegerArray& GAMChanged);
  // FreePages (Free) or MarkPagesInUse (not Free).
  void SetPagesFree(const TIntegerArray& Pages, bool Free);
  // The first extent a scan for a uniform (or any) request can take pages from; the extents
  // before it have no free page or no map bit that admits them.
  int32_t ScanStart(bool Uniform);
  bool MayTakeFrom(int32_t Extent, bool Uniform) const;
  // A map bit of Extent went on: the scan cursors must not lie beyond it.
  void Reopen(int32_t Extent);
  // True for the relative page index of a PFS, GAM or SGAM page.
  bool IsMapPage(int64_t R) const;
  void ReadMapPage(int32_t PageNo, uint8_t* Dest, int32_t Length, const char* What);
  void WriteMapPage(int32_t PageNo, uint8_t* Source, int32_t Length, uint8_t Kind,
                    const char* What);

  TPageFileManager& FPageFile;
  std::string FPFSMap;
  std::string FGAMMap;
  std::string FSGAMMap;
  std::unique_ptr<TIntegerArray> FPFSPageMap;
  std::unique_ptr<TIntegerArray> FGAMPageMap;
  int32_t FPageDataSize = 0;
  int32_t FGAMBytes = 0;
  int32_t FExtentsPerGAMPage = 0;
  int32_t FExtentsPerPFSPage = 0;
  int32_t FPFSBytes = 0;
  int32_t FExtentPageCount = 0;
  int32_t FFreeExtentCount = 0;
  int32_t FMixedExtentCount = 0;
  int32_t FExtentCount = 0;
  int32_t FInitialPageCount = 0;
  int32_t FCursorUniform = 0;
  int32_t FCursorAny = 0;
};

}  // namespace sfs
