#include "engine/UserFilePageMapManager.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "engine/DIRArray.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/SortedArrays.h"

namespace sfs {

namespace {

// Both caches are emptied once they hold more than this many files.
constexpr int32_t kMaxCachedMaps = 100;

const char kGetMaps[] = "TUserFilePageMapManager.GetMaps - ";

// A file's lists grow a few pages at a time as the file is written; a step that keeps doubling
// (up to a million entries) keeps that from copying the whole list on every write.
std::unique_ptr<TIntegerArray> NewFileList() {
  return std::make_unique<TIntegerArray>(0, 10, 1 << 20);
}

int64_t CeilDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

void AppendAll(TIntegerArray& dest, const TIntegerArray& src) {
  const int32_t at = dest.ItemCount();
  if (src.ItemCount() == 0) return;
  dest.SetItemCount(at + src.ItemCount());
  std::copy(src.Items(), src.Items() + src.ItemCount(), dest.Items() + at);
}

}  // namespace

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& PageFile,
                                                 TFreeSpaceManager& FreeSpace)
    : FPageFile(PageFile),
      FFreeSpace(FreeSpace),
      FMapCache(std::make_unique<TSortedPtrArray>(0, 10, 25)),
      FPageListCache(std::make_unique<TSortedPtrArray>(0, 10, 25)),
      FEntriesPerMapPage(PageFile.PageDataSize() / 4),
      FNewPages(std::make_unique<TIntegerArray>(0, 10, 100)) {
  if (FEntriesPerMapPage < 1) {
    throw Exception("TUserFilePageMapManager.Create - page data size is too small.");
  }
}

TUserFilePageMapManager::~TUserFilePageMapManager() { ClearCaches(); }

int32_t TUserFilePageMapManager::PageCountForSize(int64_t Size) const {
  const int64_t n = CeilDiv(Size, FPageFile.PageDataSize());
  return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

int32_t TUserFilePageMapManager::CachedMapCount() const { return FMapCache->ItemCount(); }

void TUserFilePageMapManager::ClearCaches() {
  for (TSortedPtrArray* cache : {FMapCache.get(), FPageListCache.get()}) {
    for (int32_t i = 0; i < cache->ItemCount(); ++i) {
      delete static_cast<TIntegerArray*>(cache->Value(i));
    }
    cache->SetItemCount(0);
  }
}

void TUserFilePageMapManager::TrimCaches() {
  for (TSortedPtrArray* cache : {FMapCache.get(), FPageListCache.get()}) {
    if (cache->ItemCount() <= kMaxCachedMaps) continue;
    for (int32_t i = 0; i < cache->ItemCount(); ++i) {
      delete static_cast<TIntegerArray*>(cache->Value(i));
    }
    cache->SetItemCount(0);
  }
}

void TUserFilePageMapManager::DropFromCaches(int32_t FirstMapPageNo) {
  for (TSortedPtrArray* cache : {FMapCache.get(), FPageListCache.get()}) {
    const int32_t i = cache->IndexOf(FirstMapPageNo);
    if (i < 0) continue;
    delete static_cast<TIntegerArray*>(cache->Value(i));
    cache->DeleteAt(i);
  }
}

namespace {

// What GetMaps finds wrong with map page PageNo, read as Page, whose first Take entries name
// data pages of the file: the start of its message, with Named the page number that ends it;
// null when nothing is wrong.
const char* MapPageFault(const TPageRecord& Page, int32_t PageNo, int32_t Take, int32_t PageCount,
                         int32_t& Named) {
  Named = PageNo;
  if (Page.PageKind != kPageKindFileMap) return "Page is not a map page, pageNo = ";
  for (int32_t k = 0; k < Take; ++k) {
    Named = GetLE32s(Page.pData + 4 * k);
    if (Named < 1 || Named >= PageCount) return "Invalid data page No in map, pageNo = ";
  }
  return nullptr;
}

// True when GetMaps takes FileSize as a size the page file can hold.
bool SizeFits(int64_t FileSize, int32_t DataSize, int32_t PageCount) {
  return FileSize >= 0 && CeilDiv(FileSize, DataSize) <= static_cast<int64_t>(PageCount) - 1;
}

}  // namespace

int32_t TUserFilePageMapManager::FirstDataPageFromStored(const TDIRItem& FileRec,
                                                         const uint8_t* Stored, int32_t Got) const {
  const int32_t pageCount = FPageFile.Header().PageCount();
  const int32_t dataSize = FPageFile.PageDataSize();
  const int32_t first = FileRec.FirstMapPageNo();
  if (!SizeFits(FileRec.FileSize(), dataSize, pageCount) || first < 1 || first >= pageCount)
    return -1;
  const int32_t n = PageCountForSize(FileRec.FileSize());
  if (n < 1 || n > FEntriesPerMapPage) return -1;
  // Only read here: the checks look at the data, they do not change it.
  TPageRecord page;
  page.pData = const_cast<uint8_t*>(Stored) + kPageHeaderSize;
  int32_t named = 0;
  if (TPageFileManager::CheckReadPage(Stored, Got, page, dataSize) != 0 ||
      page.EncryptionType != kEncryptionNone ||
      MapPageFault(page, first, n, pageCount, named) != nullptr)
    return -1;
  return GetLE32s(page.pData);
}

void TUserFilePageMapManager::ReadMaps(const TDIRItem& FileRec, TIntegerArray& UFPMMap,
                                       TIntegerArray& PageList) {
  const int32_t pageCount = FPageFile.Header().PageCount();
  const int32_t dataSize = FPageFile.PageDataSize();
  const int64_t fileSize = FileRec.FileSize();
  // A size the page file cannot hold would make the lists below huge; such a record is damaged.
  if (!SizeFits(fileSize, dataSize, pageCount)) {
    throw Exception(
        std::string(kGetMaps) + "Invalid file size, FileSize = " + std::to_string(fileSize) + ".",
        TFailureKind::Damaged);
  }
  const int32_t n = PageCountForSize(fileSize);
  const int32_t mapCount = static_cast<int32_t>(CeilDiv(n, FEntriesPerMapPage));
  int32_t p = FileRec.FirstMapPageNo();
  auto checkMapPage = [&](int32_t pageNo) {
    if (pageNo < 1 || pageNo >= pageCount) {
      throw Exception(std::string(kGetMaps) +
                          "Invalid page No in map chain, pageNo = " + std::to_string(pageNo) + ".",
                      TFailureKind::Damaged);
    }
  };
  checkMapPage(p);
  if (mapCount == 0) {
    UFPMMap.Add(p);
    return;
  }

  TPageRecord page;
  FPageFile.InitPage(page);
  std::unordered_set<int32_t> seen;
  int32_t j = 0;
  for (int32_t m = 0; m < mapCount; ++m) {
    checkMapPage(p);
    if (!seen.insert(p).second) {
      throw Exception(
          std::string(kGetMaps) + "Map chain loops, pageNo = " + std::to_string(p) + ".",
          TFailureKind::Damaged);
    }
    // The first data page of a file usually follows its first map page; it comes along.
    const bool read = m == 0 ? FPageFile.ReadPageWithNext(page, p, std::string(), FBringAlong)
                             : FPageFile.ReadPage(page, p, -1);
    if (!read) {
      throw Exception(std::string(kGetMaps) + "Error on reading map page.", TFailureKind::Damaged);
    }
    const int32_t take = std::min(FEntriesPerMapPage, n - j);
    int32_t named = 0;
    if (const char* why = MapPageFault(page, p, take, pageCount, named))
      throw Exception(std::string(kGetMaps) + why + std::to_string(named) + ".",
                      TFailureKind::Damaged);
    UFPMMap.Add(p);
    for (int32_t k = 0; k < take; ++k) PageList.Add(GetLE32s(page.pData + 4 * k));
    j += FEntriesPerMapPage;
    p = page.NextPageNo;
    if (j < n && p == -1) {
      throw Exception(std::string(kGetMaps) + "Invalid page No in map chain.",
                      TFailureKind::Damaged);
    }
  }
}

void TUserFilePageMapManager::GetMaps(const TDIRItem& FileRec, TIntegerArray*& UFPMMap,
                                      TIntegerArray*& PageList) {
  const int32_t first = FileRec.FirstMapPageNo();
  if (first == -1) {
    throw Exception(std::string(kGetMaps) + "Invalid parameter FileRec.FirstMapPageNo",
                    TFailureKind::Damaged);
  }
  // Trimmed wholesale: cheaper than any per-entry bookkeeping, and a re-read is one chain walk.
  // A file whose lists are cached keeps them: while a write grows a file, its lists are ahead of
  // the size in its record, and re-reading the map by that size would lose the new pages.
  const bool cached = FMapCache->Find(first) != nullptr && FPageListCache->Find(first) != nullptr;
  if (!cached) TrimCaches();

  UFPMMap = static_cast<TIntegerArray*>(FMapCache->Find(first));
  PageList = static_cast<TIntegerArray*>(FPageListCache->Find(first));
  if (UFPMMap == nullptr) {
    auto newMap = NewFileList();
    auto newList = NewFileList();
    ReadMaps(FileRec, *newMap, *newList);
    // A page list left without its map (never by this class) would be replaced below.
    DropFromCaches(first);
    UFPMMap = newMap.get();
    PageList = newList.get();
    FMapCache->Add(first, newMap.release());
    FPageListCache->Add(first, newList.release());
  }

  if (UFPMMap == nullptr)
    throw Exception(std::string(kGetMaps) + "Cannot find UFPM page map", TFailureKind::Damaged);
  if (PageList == nullptr) {
    throw Exception(std::string(kGetMaps) + "Cannot find user file page map",
                    TFailureKind::Damaged);
  }
  if (UFPMMap->ItemCount() < 1 || (*UFPMMap)[0] != first) {
    throw Exception(std::string(kGetMaps) + "UFPMMap.Items[0] <> FirstMapPageNo",
                    TFailureKind::Damaged);
  }
}

bool TUserFilePageMapManager::WriteMaps(int32_t First, int32_t Count, const TIntegerArray& UFPMMap,
                                        const TIntegerArray& PageList) {
  TPageRecord page;
  FPageFile.InitPage(page);
  page.PageKind = kPageKindFileMap;
  page.EncryptionType = kEncryptionNone;
  page.ChecksumType = kChecksumXor;
  const int32_t mapCount = UFPMMap.ItemCount();
  // The buffer is deliberately not cleared between pages: entries past the file's last page
  // carry no meaning, and other writers of the format leave earlier values there too.
  for (int32_t i = First; i < First + Count && i < mapCount; ++i) {
    page.NextPageNo = i + 1 < mapCount ? UFPMMap[i + 1] : -1;
    const int64_t from = static_cast<int64_t>(i) * FEntriesPerMapPage;
    const int64_t to = std::min<int64_t>(from + FEntriesPerMapPage, PageList.ItemCount());
    for (int64_t k = from; k < to; ++k) {
      PutLE32(page.pData + 4 * (k - from), PageList[static_cast<int32_t>(k)]);
    }
    if (!FPageFile.WritePage(page, UFPMMap[i], -1)) {
      FLastError = FPageFile.LastError();
      return false;
    }
  }
  return true;
}

bool TUserFilePageMapManager::WriteZeroPages(const TIntegerArray& Pages, int64_t FirstIndex,
                                             int64_t SkipFrom, int64_t SkipTo) {
  TPageRecord page;
  const int32_t dataSize = FPageFile.PageDataSize();
  for (int32_t i = 0; i < Pages.ItemCount(); ++i) {
    if (FirstIndex + i >= SkipFrom && FirstIndex + i < SkipTo) continue;
    // Only a page that is written needs the buffer (most often every new page is skipped).
    if (page.pData == nullptr) FPageFile.InitPage(page);
    page.NextPageNo = -1;
    page.PageKind = kPageKindFileData;
    page.EncryptionType = kEncryptionNone;
    page.ChecksumType = kChecksumXor;
    std::fill(page.pData, page.pData + dataSize, uint8_t{0});
    if (!FPageFile.WritePage(page, Pages[i], -1)) {
      FLastError = FPageFile.LastError();
      return false;
    }
  }
  return true;
}

void TUserFilePageMapManager::GiveBack(const TIntegerArray& Pages) {
  if (Pages.ItemCount() == 0) return;
  try {
    FFreeSpace.FreePages(Pages);
  } catch (const Exception&) {
    // The map pages could not be saved (the same trouble that failed the growth); the pages
    // stay marked in use on disk, which wastes them but keeps every file intact.
  }
}

bool TUserFilePageMapManager::AppendPages(TDIRItem& FileRec, int32_t PageCount,
                                          bool writeNewPages) {
  return AppendPagesSkipping(FileRec, PageCount, writeNewPages, 0, 0);
}

bool TUserFilePageMapManager::AppendPagesSkipping(TDIRItem& FileRec, int32_t PageCount,
                                                  bool writeNewPages, int64_t SkipFrom,
                                                  int64_t SkipTo) {
  if (PageCount <= 0) {
    throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  }
  const int32_t oldFirst = FileRec.FirstMapPageNo();
  TIntegerArray* map = nullptr;
  TIntegerArray* list = nullptr;
  TIntegerArray takenMapPages(0, 10, 100);
  int32_t writeFirst = 0;
  int32_t writeCount = 0;
  int32_t oldMapCount = 0;

  if (oldFirst == -1) {
    const int64_t mapCount = CeilDiv(PageCount, FEntriesPerMapPage);
    auto newMap = NewFileList();
    if (!FFreeSpace.GetPages(static_cast<int32_t>(mapCount), 1, false, *newMap)) {
      FLastError = kErrorNoFreeSpace;
      return false;
    }
    const int32_t first = (*newMap)[0];
    AppendAll(takenMapPages, *newMap);
    // A new file's lists enter the caches too, so they are trimmed here as well: writing many
    // new files would otherwise grow them without bound.
    TrimCaches();
    DropFromCaches(first);
    auto newList = NewFileList();
    map = newMap.get();
    list = newList.get();
    FMapCache->Add(first, newMap.release());
    FPageListCache->Add(first, newList.release());
    FileRec.SetFirstMapPageNo(first);
    writeFirst = 0;
    writeCount = static_cast<int32_t>(mapCount);
  } else {
    GetMaps(FileRec, map, list);
    oldMapCount = map->ItemCount();
    const int64_t extra =
        CeilDiv(static_cast<int64_t>(list->ItemCount()) + PageCount, FEntriesPerMapPage) -
        oldMapCount;
    if (extra <= 0) {
      writeFirst = oldMapCount - 1;
      writeCount = 1;
    } else {
      if (!FFreeSpace.GetPages(static_cast<int32_t>(extra), (*map)[oldMapCount - 1] + 1, false,
                               *FNewPages)) {
        FLastError = kErrorNoFreeSpace;
        return false;
      }
      AppendAll(takenMapPages, *FNewPages);
      AppendAll(*map, *FNewPages);
      writeFirst = oldMapCount - 1;
      writeCount = static_cast<int32_t>(extra) + 1;
    }
  }

  const int32_t oldListCount = list->ItemCount();
  // Undo everything this call did, so that a failed growth leaves the file as it was.
  auto rollBack = [&](const TIntegerArray* takenDataPages) {
    if (takenDataPages != nullptr) GiveBack(*takenDataPages);
    GiveBack(takenMapPages);
    if (oldFirst == -1) {
      DropFromCaches(FileRec.FirstMapPageNo());
      FileRec.SetFirstMapPageNo(-1);
    } else {
      list->SetItemCount(oldListCount);
      map->SetItemCount(oldMapCount);
      // Best effort: the old last map page may already name pages given back above; readers
      // stop at the file size, so a failure here loses nothing.
      const int32_t saved = FLastError;
      WriteMaps(oldMapCount - 1, 1, *map, *list);
      FLastError = saved;
    }
  };

  const int32_t hint = oldListCount == 0 ? 1 : (*list)[oldListCount - 1] + 1;
  const bool uniform =
      static_cast<int64_t>(oldListCount) + PageCount > FPageFile.Header().ExtentPageCount();
  if (!FFreeSpace.GetPages(PageCount, hint, uniform, *FNewPages)) {
    FLastError = kErrorNoFreeSpace;
    rollBack(nullptr);
    return false;
  }
  AppendAll(*list, *FNewPages);

  // New data pages are written before the map names them: a map never points at a page that
  // was never written.
  if (writeNewPages && !WriteZeroPages(*FNewPages, oldListCount, SkipFrom, SkipTo)) {
    rollBack(FNewPages.get());
    return false;
  }
  if (!WriteMaps(writeFirst, writeCount, *map, *list)) {
    rollBack(FNewPages.get());
    return false;
  }
  return true;
}

void TUserFilePageMapManager::DeletePagesFromEOF(TDIRItem& FileRec, int32_t PageCount) {
  const int32_t first = FileRec.FirstMapPageNo();
  if (first == -1) {
    throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  }
  TIntegerArray* map = nullptr;
  TIntegerArray* list = nullptr;
  GetMaps(FileRec, map, list);
  const int32_t listCount = list->ItemCount();
  PageCount = std::clamp(PageCount, 0, listCount);
  const int32_t kept = static_cast<int32_t>(CeilDiv(listCount - PageCount, FEntriesPerMapPage));

  FNewPages->SetItemCount(0);
  if (kept < map->ItemCount()) {
    for (int32_t i = kept; i < map->ItemCount(); ++i) FNewPages->Add((*map)[i]);
    map->SetItemCount(kept);
  }
  for (int32_t i = listCount - PageCount; i < listCount; ++i) FNewPages->Add((*list)[i]);
  list->SetItemCount(listCount - PageCount);

  FFreeSpace.FreePages(*FNewPages);

  if (kept <= 0) {
    DropFromCaches(first);
    FileRec.SetFirstMapPageNo(-1);
  } else {
    // A failure leaves the old tail on the last map page; readers stop at the file size.
    WriteMaps(kept - 1, 1, *map, *list);
  }
}

bool TUserFilePageMapManager::SetMapSize(TDIRItem& FileRec, bool writeNewPages, int64_t NewSize) {
  const int64_t need = CeilDiv(NewSize, FPageFile.PageDataSize());
  if (need > std::numeric_limits<int32_t>::max()) {
    // More pages than a page file can number: no space can ever be found for it.
    FLastError = kErrorNoFreeSpace;
    return false;
  }
  if (FileRec.FirstMapPageNo() == -1) {
    if (need == 0) return true;
    return AppendPages(FileRec, static_cast<int32_t>(need), writeNewPages);
  }
  TIntegerArray* map = nullptr;
  TIntegerArray* list = nullptr;
  GetMaps(FileRec, map, list);
  const int64_t have = list->ItemCount();
  if (NewSize > FileRec.FileSize()) {
    const int64_t extra = need - have;
    if (extra <= 0) return true;
    return AppendPages(FileRec, static_cast<int32_t>(extra), writeNewPages);
  }
  if (NewSize < FileRec.FileSize()) {
    const int64_t surplus = have - need;
    if (surplus > 0) DeletePagesFromEOF(FileRec, static_cast<int32_t>(surplus));
  }
  return true;
}

namespace {

// A range that names no page: negative (positions before the file start hold nothing) or
// running past the largest position.
bool NamesNoPage(int64_t Count, int64_t Offset) {
  return Offset < 0 || Count < 0 || Offset > std::numeric_limits<int64_t>::max() - Count;
}

}  // namespace

bool TUserFilePageMapManager::GetPagesForRange(TDIRItem& FileRec, TIntegerArray& Pages,
                                               int64_t Count, int64_t Offset) {
  Pages.SetItemCount(0);
  if (NamesNoPage(Count, Offset)) return true;
  const int64_t end = Offset + Count;
  if (FileRec.FirstMapPageNo() == -1 || end > FileRec.FileSize()) {
    if (!SetMapSize(FileRec, true, end)) return false;
  }
  GetPagesForRead(FileRec, Pages, Count, Offset);
  return true;
}

void TUserFilePageMapManager::GetPagesForRead(const TDIRItem& FileRec, TIntegerArray& Pages,
                                              int64_t Count, int64_t Offset) {
  Pages.SetItemCount(0);
  if (NamesNoPage(Count, Offset) || FileRec.FirstMapPageNo() == -1 || Count == 0) return;
  TIntegerArray* map = nullptr;
  TIntegerArray* list = nullptr;
  GetMaps(FileRec, map, list);
  const int32_t dataSize = FPageFile.PageDataSize();
  const int64_t from = Offset / dataSize;
  const int64_t to = std::min<int64_t>((Offset + Count - 1) / dataSize, list->ItemCount() - 1);
  if (to >= from) {
    Pages.SetItemCount(static_cast<int32_t>(to - from + 1));
    std::copy(list->Items() + from, list->Items() + to + 1, Pages.Items());
  }
}

bool TUserFilePageMapManager::GetPagesForWrite(TDIRItem& FileRec, TIntegerArray& Pages,
                                               int64_t Count, int64_t Offset,
                                               int32_t& FirstUnwritten) {
  FirstUnwritten = -1;
  Pages.SetItemCount(0);
  if (Offset < 0 || Count <= 0 || Offset > std::numeric_limits<int64_t>::max() - Count) {
    return true;
  }
  const int64_t end = Offset + Count;
  const int32_t dataSize = FPageFile.PageDataSize();
  if (FileRec.FirstMapPageNo() == -1 || end > FileRec.FileSize()) {
    const int64_t need = CeilDiv(end, dataSize);
    if (need > std::numeric_limits<int32_t>::max()) {
      FLastError = kErrorNoFreeSpace;
      return false;
    }
    int64_t have = 0;
    if (FileRec.FirstMapPageNo() != -1) {
      TIntegerArray* map = nullptr;
      TIntegerArray* list = nullptr;
      GetMaps(FileRec, map, list);
      have = list->ItemCount();
    }
    if (need > have) {
      // New pages that the range covers from their first byte get the caller's bytes at once
      // (the caller fills the rest of a page it covers in part with zeros); zeroing them first
      // would write every new page twice.
      const int64_t skipFrom = std::max(CeilDiv(Offset, dataSize), have);
      const int64_t skipTo = need;
      if (skipFrom < skipTo) FirstUnwritten = static_cast<int32_t>(skipFrom);
      if (!AppendPagesSkipping(FileRec, static_cast<int32_t>(need - have), true, skipFrom,
                               skipTo)) {
        FirstUnwritten = -1;
        return false;
      }
    }
  }
  GetPagesForRead(FileRec, Pages, Count, Offset);
  return true;
}

}  // namespace sfs
