#pragma once
// TContainerInspector: what a container holds, answered without changing it.
//
// Inspection tools (info, check) and the installer read a container's layout through this object
// instead of reaching into its storage managers: header facts, the part files of its volume, the
// free-space maps and a check of single pages.
//
// Contract:
// - Every call is const and leaves the container as it was: nothing is written, no page is
//   allocated or freed, and the container's LastError is not touched.
// - The inspector refers to the TSingleFileSystem it was made for, which must outlive it.
// - Page numbers run from 0 to PageCount() - 1; a number outside that range is not in use and
//   does not check (CheckPage answers kErrorPageNumber).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sfs {

class TSingleFileSystem;

// Who holds a page, as the container's structures name it: the header (page 0), a free-space
// map page, a directory page, or a live directory entry (its page map or its data); kNone for
// nobody.
struct TPageOwner {
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kHeader = -2;
  static constexpr int32_t kSpaceMap = -3;
  static constexpr int32_t kDirectory = -4;
  int32_t Item = kNone;  // a directory item number (>= 0) or one of the values above
  bool IsEntry() const { return Item >= 0; }
};

// What CheckAllocation finds: how the free-space maps agree with the pages their owners claim.
struct TAllocationReport {
  // A page that an owner claims while the maps mark it free: the allocator may hand it out.
  struct TFreeClaim {
    int32_t Page;
    TPageOwner Owner;
  };
  // A page claimed twice: by two owners, or twice by one entry's page map.
  struct TSharedPage {
    int32_t Page;
    TPageOwner First;
    TPageOwner Second;
  };
  // An entry whose page map cannot be followed (the pages it names are then unknown).
  struct TBadMap {
    int32_t Item;
    std::string Why;
  };
  std::vector<TFreeClaim> MarkedFree;
  std::vector<TSharedPage> Shared;
  std::vector<TBadMap> BadMaps;
  // Pages the maps mark in use that no owner claims: space lost, no damage.
  std::vector<int32_t> Leaked;
  // Live entries no path reaches: their folder is gone (deleted, not a folder, outside the
  // directory) or their folders run in a circle. Each listed one heads such a lost tree; what
  // lies below it is not listed.
  std::vector<int32_t> Unreachable;

  // True when nothing but leaked pages was found.
  bool Sound() const {
    return MarkedFree.empty() && Shared.empty() && BadMaps.empty() && Unreachable.empty();
  }
};

class TContainerInspector {
 public:
  // CheckPage's answer for a page number outside the container.
  static constexpr int32_t kErrorPageNumber = -1;

  explicit TContainerInspector(const TSingleFileSystem& Fs) : FFs(Fs) {}

  // The part files of the part chain that starts at FileName, as far as it can be followed,
  // without opening the container: FileName alone when it holds no part chain, nothing when
  // there is no such file.
  static std::vector<std::string> ChainFiles(const std::string& FileName);

  // --- header --------------------------------------------------------------------------------
  int32_t PageSize() const;
  int32_t PageCount() const;
  int32_t DirRecordCount() const;

  // --- volume --------------------------------------------------------------------------------
  // Bytes in front of the container in its first part file (an installer's own program); 0 for
  // a bare container.
  int64_t BaseOffset() const;
  // The largest part file the volume writes.
  int64_t PartSize() const;
  // Bytes of the container over all its part files, without the base offset.
  int64_t Size() const;
  // The part files' names, first part first.
  std::vector<std::string> PartFileNames() const;

  // --- free space ----------------------------------------------------------------------------
  // True when the free-space maps mark the page as allocated.
  bool PageInUse(int32_t Page) const;
  // The pages the free-space maps mark as allocated.
  int32_t PagesInUse() const;

  // Every page's owner against the free-space maps: each page of every live entry (page-map
  // and data pages), of the directory and of the maps must be marked in use and claimed once;
  // pages in use that nothing claims are leaked. Pages past what the maps cover are left out.
  TAllocationReport CheckAllocation() const;
  // The heads of the lost trees (see TAllocationReport::Unreachable), in item order.
  std::vector<int32_t> UnreachableEntries() const;
  // The container path of a directory item ("\docs\a.txt"), built through its parents; a
  // parent chain that leaves the directory or runs in circles ends the path with "?".
  std::string ItemPath(int32_t Item) const;
  // The damage of a report in words, one (where, what) pair per owner or pair of owners:
  // where is an entry's path (or another owner's name), what says which pages are wrong.
  // Leaked pages are not damage and are left out.
  std::vector<std::pair<std::string, std::string>> Describe(const TAllocationReport& Report) const;
  // A page's owner in words: "the container header", "a free-space map", "the directory" or the
  // entry's path.
  std::string OwnerName(const TPageOwner& Owner) const;

  // --- pages ---------------------------------------------------------------------------------
  // Reads the page back and checks its header and checksum over the data length its owner
  // writes (the data stays encrypted: a file's pages may carry the file's own key); answers 0
  // when it is sound, else the page file's error code. Page 0 holds the container header, which
  // opening has checked: 0.
  int32_t CheckPage(int32_t Page) const;
  // The data length the page's owner writes and checks: directory pages carry whole records
  // only and map pages their map bytes; -1 (the whole page data) for every other page. The rest
  // of a directory page lies outside its checksum and may keep what an earlier owner left.
  int32_t StoredDataLength(int32_t Page) const;

 private:
  const TSingleFileSystem& FFs;
  // The directory's pages in ascending order, taken when the chain length last changed.
  mutable std::vector<int32_t> FDirPages;
};

}  // namespace sfs
