/*
 * Answers questions about an open container's layout and looks for disagreements between the pages
 * its structures claim and the pages its free-space maps mark as used. The allocation check gives
 * pages to owners in a fixed order, structures before entries, then compares the result with the
 * maps and adds the heads of lost directory trees. The report it returns holds bare page and item
 * numbers; a separate step groups them and turns them into text, using paths built up through
 * parent links. The single-page check first works out how many bytes the page's owner covers,
 * because the page reader needs that length.
 */
#include "container/ContainerInspector.h"

#include <algorithm>
#include <exception>
#include <map>

#include "container/SingleFileSystem.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"
#include "engine/UserFilePageMapManager.h"
#include "platform/DiskFile.h"
#include "volume/HugeFile.h"

namespace sfs {

std::vector<std::string> TContainerInspector::ChainFiles(const std::string& FileName) {
  std::vector<std::string> files;
  // A missing file gives an empty list, while an existing file that cannot be opened as a chain
  // falls through to the fallback below and gives its own name.
  if (!platform::DiskFileExists(FileName)) return files;
  try {
    TSFSHugeFile chain(FileName, 1, 0, 0, -1);
    if (chain.Open(false, true))
      for (int32_t i = 0; i < chain.PartCount(); ++i) files.push_back(chain.Part(i)->FileName());
  } catch (const std::exception&) {
  }
  if (files.empty()) files.push_back(FileName);
  return files;
}

int32_t TContainerInspector::PageSize() const { return FFs.FPageFile->Header().PageSize(); }

int32_t TContainerInspector::PageCount() const { return FFs.FPageFile->Header().PageCount(); }

int32_t TContainerInspector::DirRecordCount() const {
  return FFs.FPageFile->Header().DirRecordCount();
}

int64_t TContainerInspector::BaseOffset() const { return FFs.FPageFile->Volume().BaseOffset(); }

int64_t TContainerInspector::PartSize() const { return FFs.FPageFile->Volume().PartSize(); }

int64_t TContainerInspector::Size() const { return FFs.FPageFile->Volume().GetSize(); }

std::vector<std::string> TContainerInspector::PartFileNames() const {
  const TSFSHugeFile& vol = FFs.FPageFile->Volume();
  std::vector<std::string> names;
  for (int32_t i = 0; i < vol.PartCount(); ++i) names.push_back(vol.Part(i)->FileName());
  return names;
}

bool TContainerInspector::PageInUse(int32_t Page) const {
  // The range test comes first, so the maps are not asked about a page the header does not count.
  if (Page < 0 || Page >= PageCount()) return false;
  return !FFs.FFreeSpace->IsPageFree(Page);
}

int32_t TContainerInspector::PagesInUse() const {
  int32_t used = 0;
  for (int32_t p = 0; p < PageCount(); ++p)
    if (!FFs.FFreeSpace->IsPageFree(p)) ++used;
  return used;
}

TAllocationReport TContainerInspector::CheckAllocation() const {
  TAllocationReport report;
  const int32_t pageCount = PageCount();
  // One slot per page holds its first claimant. The clamp to 0 matters because a negative count
  // cast to size_t would ask for an enormous vector.
  std::vector<int32_t> owner(static_cast<size_t>(std::max(pageCount, 0)), TPageOwner::kNone);
  auto claim = [&](int32_t page, int32_t by) {
    // A number outside the container is dropped here without an entry in the report, which also
    // keeps the index below in bounds.
    if (page < 0 || page >= pageCount) return;
    int32_t& held = owner[static_cast<size_t>(page)];
    if (held != TPageOwner::kNone) {
      // The first claimant keeps the slot, so a third claim is reported against the first owner,
      // not the second. If entries 4, 6 and 9 all list page 20, the report gets (20, 4, 6) and
      // (20, 4, 9).
      report.Shared.push_back({page, TPageOwner{held}, TPageOwner{by}});
      return;
    }
    held = by;
  };
  // The header, maps and directory claim before the entries do. When an entry overlaps one of
  // them, the structure is therefore First and the entry Second.
  claim(0, TPageOwner::kHeader);
  const TFreeSpaceManager& space = *FFs.FFreeSpace;
  for (const TIntegerArray* maps : {&space.PFSPageMap(), &space.GAMPageMap()})
    for (int32_t i = 0; i < maps->ItemCount(); ++i) {
      claim((*maps)[i], TPageOwner::kSpaceMap);
      // Each GAM page has its SGAM page right behind it.
      if (maps == &space.GAMPageMap()) claim((*maps)[i] + 1, TPageOwner::kSpaceMap);
    }
  const TDIRManager& dir = *FFs.FDirectory;
  for (int32_t k = 0; k < dir.DirPageCount(); ++k) claim(dir.DirPage(k), TPageOwner::kDirectory);
  TUserFilePageMapManager& maps = *FFs.FPageMaps;
  for (int32_t item = 0; item < dir.ItemCount(); ++item) {
    const TDIRItem rec = dir.ReadItem(item);
    // A first map page of -1 means the entry has no page map to follow, so it claims nothing.
    if (rec.Deleted() != 0 || rec.FirstMapPageNo() == -1) continue;
    std::vector<int32_t> pages;
    try {
      // The lists belong to the map cache and last only until its next use: copied out first.
      TIntegerArray* mapPages = nullptr;
      TIntegerArray* dataPages = nullptr;
      maps.GetMaps(rec, mapPages, dataPages);
      pages.assign(mapPages->Items(), mapPages->Items() + mapPages->ItemCount());
      pages.insert(pages.end(), dataPages->Items(), dataPages->Items() + dataPages->ItemCount());
    } catch (const std::exception& e) {
      // None of this entry's pages are claimed, so those marked in use that nobody else claims
      // turn up in Leaked as well. A caller must deal with the bad maps before treating leaked
      // pages as free.
      report.BadMaps.push_back({item, e.what()});
      continue;
    }
    for (int32_t p : pages) claim(p, item);
  }
  report.Unreachable = UnreachableEntries();
  // The maps cover whole extents from page 1 on; a page file longer than that holds pages no
  // map describes, which allocation never hands out.
  const int64_t mapped = std::min<int64_t>(
      pageCount, 1 + static_cast<int64_t>(space.ExtentCount()) * space.ExtentPageCount());
  // With 2 extents of 8 pages, mapped is at most 17 and pages 1 to 16 are described. An unclaimed
  // page 17 is then not called leaked, but a claimed one is still compared with the maps.
  for (int32_t p = 0; p < pageCount; ++p) {
    const int32_t by = owner[static_cast<size_t>(p)];
    const bool free = space.IsPageFree(p);
    if (by != TPageOwner::kNone && free) report.MarkedFree.push_back({p, TPageOwner{by}});
    if (by == TPageOwner::kNone && !free && p < mapped) report.Leaked.push_back(p);
  }
  return report;
}

// Walks up from each live entry not yet settled and gives the whole walk one verdict, so later
// walks stop at the first settled parent. Suppose entry 4 lies in 2, whose parent 9 is deleted:
// the walk from 2 lists 2 as a head, and the walk from 4 meets 2 already lost and lists nothing.
std::vector<int32_t> TContainerInspector::UnreachableEntries() const {
  const TDIRManager& dir = *FFs.FDirectory;
  const int32_t count = dir.ItemCount();
  enum : uint8_t { kUnknown, kReached, kLost, kOnWay };
  std::vector<uint8_t> state(static_cast<size_t>(std::max(count, 0)), kUnknown);
  auto liveFolder = [&](int32_t i) {
    if (i < 0 || i >= count) return false;
    const TDIRItem rec = dir.ReadItem(i);
    return rec.Deleted() == 0 && rec.IsDirectory();
  };
  std::vector<int32_t> heads;
  std::vector<int32_t> way;
  for (int32_t item = 0; item < count; ++item) {
    if (state[static_cast<size_t>(item)] != kUnknown || dir.ReadItem(item).Deleted() != 0) continue;
    // Up the parents until the root, a known entry, a broken link or the way itself.
    way.clear();
    int32_t i = item;
    // Holds unless the walk meets a broken link, a circle or a lost parent; arriving at the root
    // leaves it unchanged.
    uint8_t end = kReached;
    for (;;) {
      way.push_back(i);
      state[static_cast<size_t>(i)] = kOnWay;
      const int32_t parent = dir.ReadItem(i).ParentID();
      if (parent == -1) break;
      // This test must precede the state lookup below, since it also proves that parent is a valid
      // index.
      if (!liveFolder(parent)) {
        heads.push_back(i);
        end = kLost;
        break;
      }
      const uint8_t there = state[static_cast<size_t>(parent)];
      // If 2 lies in 5, 5 in 3 and 3 in 5, the walk from 2 meets 5 again and lists 5; entry 2 is
      // lost but hangs below the circle, so it is not a head.
      if (there == kOnWay) {  // a circle: its first member met heads it
        heads.push_back(parent);
        end = kLost;
        break;
      }
      if (there != kUnknown) {
        end = there;
        break;
      }
      i = parent;
    }
    // Clears the on-way mark from the whole walk; a mark left behind would make a later walk see a
    // circle that is not there.
    for (int32_t w : way) state[static_cast<size_t>(w)] = end;
  }
  // Heads are found at the top of a walk, so a low item can yield a high head first.
  std::sort(heads.begin(), heads.end());
  return heads;
}

std::string TContainerInspector::ItemPath(int32_t Item) const {
  const TDIRManager& dir = *FFs.FDirectory;
  std::vector<std::string> names;
  bool lost = false;
  for (int32_t i = Item; i != -1 && !lost;) {
    // A chain without a circle has at most ItemCount() names, so exceeding that number proves a
    // circle and ends the loop.
    lost = i < 0 || i >= dir.ItemCount() || names.size() > static_cast<size_t>(dir.ItemCount());
    if (lost) break;
    const TDIRItem rec = dir.ReadItem(i);
    names.push_back(rec.FileName());
    i = rec.ParentID();
  }
  // Names were gathered from the item upwards and are joined in reverse: "a.txt", "docs" gives
  // "\docs\a.txt". A broken chain puts "?" in front, "?\docs\a.txt", so the first character tells
  // the two apart. Item -1 gives the root, "\".
  std::string path = lost ? "?" : "";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path.append("\\").append(*it);
  return path.empty() ? "\\" : path;
}

std::vector<std::pair<std::string, std::string>> TContainerInspector::Describe(
    const TAllocationReport& Report) const {
  std::vector<std::pair<std::string, std::string>> lines;
  // Names at most five pages: one page gives "page 12", seven give "7 pages (3, 4, 5, 6, 7, ...)".
  auto pages = [](const std::vector<int32_t>& list) {
    std::string s = list.size() == 1 ? "page " : std::to_string(list.size()) + " pages (";
    for (size_t i = 0; i < list.size() && i < 5; ++i)
      s += (i ? ", " : "") + std::to_string(list[i]);
    if (list.size() > 5) s += ", ...";
    return list.size() == 1 ? s : s + ")";
  };
  std::map<int32_t, std::vector<int32_t>> free;
  for (const auto& f : Report.MarkedFree) free[f.Owner.Item].push_back(f.Page);
  for (const auto& [item, list] : free)
    lines.emplace_back(OwnerName(TPageOwner{item}),
                       pages(list) + " in use but marked free (the space may be handed out again)");
  std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> shared;
  // The later claimant comes first in the key and becomes the "where" of the line, so an overlap
  // with a structure is reported under the entry's path.
  for (const auto& s : Report.Shared) shared[{s.Second.Item, s.First.Item}].push_back(s.Page);
  for (const auto& [owners, list] : shared)
    lines.emplace_back(OwnerName(TPageOwner{owners.first}),
                       owners.first == owners.second
                           ? pages(list) + " listed twice in its page map"
                           : pages(list) + " also held by " + OwnerName(TPageOwner{owners.second}));
  for (const auto& b : Report.BadMaps)
    lines.emplace_back(ItemPath(b.Item), "page map unreadable (" + b.Why + ")");
  for (int32_t item : Report.Unreachable)
    lines.emplace_back(ItemPath(item), "no path reaches it: its folder is gone (entry " +
                                           std::to_string(item) + ")");
  return lines;
}

std::string TContainerInspector::OwnerName(const TPageOwner& Owner) const {
  switch (Owner.Item) {
    case TPageOwner::kNone:
      return "nothing";
    case TPageOwner::kHeader:
      return "the container header";
    case TPageOwner::kSpaceMap:
      return "a free-space map";
    case TPageOwner::kDirectory:
      return "the directory";
    default:
      return ItemPath(Owner.Item);
  }
}

int32_t TContainerInspector::CheckPage(int32_t Page) const {
  if (Page < 0 || Page >= PageCount()) return kErrorPageNumber;
  if (Page == 0) return 0;
  // Reading changes nothing on disk; the page file keeps only the reason of its last failure,
  // which every page transfer sets afresh.
  TPageFileManager& pf = *FFs.FPageFile;
  TPageRecord page;
  pf.InitPage(page);
  const bool ok = pf.ReadPage(page, Page, StoredDataLength(Page), std::string(), true);
  // The error code is fetched straight after the read, before the page is released; the release
  // runs for good and bad pages alike.
  const int32_t code = ok ? 0 : pf.LastError();
  pf.FreePage(page);
  return code;
}

int32_t TContainerInspector::StoredDataLength(int32_t Page) const {
  const TFreeSpaceManager& space = *FFs.FFreeSpace;
  const TIntegerArray& pfs = space.PFSPageMap();
  const TIntegerArray& gam = space.GAMPageMap();
  // The binary searches here rely on both map page lists being in ascending order.
  if (std::binary_search(pfs.Items(), pfs.Items() + pfs.ItemCount(), Page)) return space.PFSBytes();
  // Each GAM page has its SGAM page right behind it.
  if (std::binary_search(gam.Items(), gam.Items() + gam.ItemCount(), Page) ||
      std::binary_search(gam.Items(), gam.Items() + gam.ItemCount(), Page - 1))
    return space.GAMBytes();
  const TDIRManager& dir = *FFs.FDirectory;
  if (static_cast<int32_t>(FDirPages.size()) != dir.DirPageCount()) {
    FDirPages.clear();
    for (int32_t k = 0; k < dir.DirPageCount(); ++k) FDirPages.push_back(dir.DirPage(k));
    // The chain gives directory pages in its own order, so the copy is sorted for the search
    // below. It is kept between calls, which saves collecting the chain again for each page
    // checked.
    std::sort(FDirPages.begin(), FDirPages.end());
  }
  if (std::binary_search(FDirPages.begin(), FDirPages.end(), Page)) return dir.PageBytes();
  return -1;
}

}  // namespace sfs
