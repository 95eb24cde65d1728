/*
 * Allocates and frees pages through three bitmaps, held in memory as byte strings and stored on
 * map pages: a 1 in FPFSMap marks a free page, in FGAMMap a free extent, in FSGAMMap a mixed
 * extent that non-uniform requests may share. The constructor sizes, loads and counts the maps.
 * GetPages takes pages near its hint, then by a scan, then from appended extents, journalling each
 * change so a refusal can undo it. FreePages and MarkPagesInUse set page bits, then settle the
 * touched extents; TrimFreeTail cuts the unused end. Bits, counters and scan cursors must change
 * together before changed map pages are written.
 */
#include "engine/FreeSpaceManager.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "base/Exception.h"
#include "engine/PageFileManager.h"
#include "engine/ReferencePaths.h"
#include "engine/SortedArrays.h"

namespace sfs {

namespace {

bool GetBit(const std::string& Map, int64_t I) {
  return (static_cast<uint8_t>(Map[static_cast<size_t>(I >> 3)]) >> (I & 7)) & 1;
}

// Changes a bit without a journal entry, so it suits the release methods; code serving a GetPages
// request goes through TRequest::Put, or a refusal could not undo the change.
void PutBit(std::string& Map, int64_t I, bool On) {
  const char mask = static_cast<char>(1 << (I & 7));
  char& b = Map[static_cast<size_t>(I >> 3)];
  b = On ? static_cast<char>(b | mask) : static_cast<char>(b & ~mask);
}

void ZeroItems(TIntegerArray& List) {
  for (int32_t i = 0; i < List.ItemCount(); ++i) List[i] = 0;
}

}  // namespace

// The state of one GetPages call: its change lists and an undo journal, so that a request the
// page file cannot satisfy leaves the maps, counters and header exactly as they were.
struct TFreeSpaceManager::TRequest {
  // The whole byte is kept by map and index rather than by address, because AddExtents appends to
  // the maps and may move their storage while the journal is alive.
  struct TUndo {
    std::string* Map;
    size_t Index;
    char Old;
  };

  // Both change lists start with one 0 per existing map page; an entry set to 1 has its page
  // written when the request succeeds.
  TRequest(int32_t PFSPages, int32_t GAMPages)
      : PFSChanged(PFSPages, 1, 10), GAMChanged(GAMPages, 1, 10) {
    ZeroItems(PFSChanged);
    ZeroItems(GAMChanged);
  }

  // Changes one map bit, remembering the byte it was in before.
  void Put(std::string& Map, int64_t I, bool On) {
    const size_t index = static_cast<size_t>(I >> 3);
    const char old = Map[index];
    const char mask = static_cast<char>(1 << (I & 7));
    const char now = On ? static_cast<char>(old | mask) : static_cast<char>(old & ~mask);
    // A bit that already has the wanted value leaves no entry. A byte changed twice, say FF to FE
    // to FC, leaves FF and then FE, which is why the undo must run backwards to end at FF.
    if (now == old) return;
    Journal.push_back({&Map, index, old});
    Map[index] = now;
  }

  // Pages wanted in all; taking stops as soon as Pages holds that many.
  int32_t Count = 0;
  // A uniform request scans free extents only and leaves the extents it enters unmixed, so later
  // scans do not give their remaining pages to others.
  bool Uniform = false;
  TIntegerArray* Pages = nullptr;
  // These lists must stay as long as the page maps, which SavePFS and SaveGAM check; AddExtents
  // therefore adds an entry with each new map page.
  TIntegerArray PFSChanged;
  TIntegerArray GAMChanged;
  std::vector<TUndo> Journal;
};

// ---------------------------------------------------------------------------------------------
// Construction

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& PageFile) : FPageFile(PageFile) {
  const TSFSHeader& header = FPageFile.Header();
  FPageDataSize = FPageFile.PageDataSize();
  FExtentPageCount = header.ExtentPageCount();
  const int32_t pageCount = header.PageCount();
  const int32_t firstExtentPage = header.FirstExtentPage();

  // The first extent carries the PFS, GAM and SGAM pages, and the map pages are placed as if
  // extents began at page 1.
  const int64_t bits = static_cast<int64_t>(FPageDataSize) * 8;
  if (FExtentPageCount < 3)
    throw Exception("TFreeSpaceManager.Create - extent page count should be >= 3 Pages.");
  if (FExtentPageCount > bits)
    throw Exception("TFreeSpaceManager.Create - extent page count does not fit a map page.");
  if (firstExtentPage != 1)
    throw Exception("TFreeSpaceManager.Create - FirstExtentPage should be 1.");

  // Bytes used on each map page and the extents they cover. With 4,000 data bytes and 8-page
  // extents, 32,000 bits give 4,000 PFS bytes for 4,000 extents; at one bit per extent, the 4,000
  // GAM bytes then cover 32,000 extents.
  FPFSBytes = static_cast<int32_t>((bits - bits % FExtentPageCount) / 8);
  FExtentsPerPFSPage =
      static_cast<int32_t>((static_cast<int64_t>(FPFSBytes) * 8) / FExtentPageCount);
  FGAMBytes = static_cast<int32_t>((bits - bits % FExtentsPerPFSPage) / 8);
  FExtentsPerGAMPage = FGAMBytes * 8;
  // Only whole extents count. With 20 pages and 8-page extents, 19 / 8 gives 2 extents, and the
  // last 3 pages stay outside the maps.
  FExtentCount = std::max(0, (pageCount - firstExtentPage) / FExtentPageCount);
  FInitialPageCount = pageCount - firstExtentPage;

  const int64_t pfsPages = header.PFSPageCount();
  const int64_t gamPages = header.GAMPageCount();
  if (pfsPages * FExtentsPerPFSPage < FExtentCount)
    throw Exception("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!",
                    TFailureKind::Damaged);
  if (gamPages * FExtentsPerGAMPage < FExtentCount)
    throw Exception("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!",
                    TFailureKind::Damaged);
  // More map pages than the extents need would lie beyond the page file; they are never
  // written by this manager, so the header is damaged.
  const int64_t pfsNeeded = (FExtentCount + FExtentsPerPFSPage - 1) / FExtentsPerPFSPage;
  // Both needs are rounded up: at 4,000 extents per PFS page, 4,001 extents need 2 pages, and a
  // file without extents needs none.
  const int64_t gamNeeded = (FExtentCount + FExtentsPerGAMPage - 1) / FExtentsPerGAMPage;
  if (pfsPages != pfsNeeded)
    throw Exception("TFreeSpaceManager.Create - PFSPageCount does not match PageCount.",
                    TFailureKind::Damaged);
  if (gamPages != gamNeeded)
    throw Exception("TFreeSpaceManager.Create - GAMPageCount does not match PageCount.",
                    TFailureKind::Damaged);

  FPFSPageMap = std::make_unique<TIntegerArray>(0, 10, 10);
  FGAMPageMap = std::make_unique<TIntegerArray>(0, 10, 10);
  LoadPFS();
  LoadGAM();

  // The counters are not stored but counted from the maps. The count stops at FExtentCount because
  // the last map page also has bits for extents that do not exist yet, and AddExtents fills those
  // as free.
  for (int32_t e = 0; e < FExtentCount; ++e) {
    if (GetBit(FGAMMap, e)) ++FFreeExtentCount;
    if (GetBit(FSGAMMap, e)) ++FMixedExtentCount;
  }
}

TFreeSpaceManager::~TFreeSpaceManager() = default;

// ---------------------------------------------------------------------------------------------
// Map pages

void TFreeSpaceManager::ReadMapPage(int32_t PageNo, uint8_t* Dest, int32_t Length,
                                    const char* What) {
  TPageRecord page;
  page.pData = Dest;
  if (!FPageFile.ReadPage(page, PageNo, Length))
    throw PageFailure(std::string(What) + std::to_string(PageNo), FPageFile.LastError());
}

// Map pages are written without encryption and without a successor: they form no chain, since
// their positions follow from the extent arithmetic.
void TFreeSpaceManager::WriteMapPage(int32_t PageNo, uint8_t* Source, int32_t Length, uint8_t Kind,
                                     const char* What) {
  TPageRecord page;
  page.NextPageNo = -1;
  page.PageKind = Kind;
  page.EncryptionType = kEncryptionNone;
  page.ChecksumType = kChecksumXor;
  page.pData = Source;
  if (!FPageFile.WritePage(page, PageNo, Length))
    throw PageFailure(std::string(What) + std::to_string(PageNo), FPageFile.LastError());
}

void TFreeSpaceManager::LoadPFS() {
  // Fresh bits may make any extent available again, so what the cursors learned from the old map
  // no longer holds.
  Reopen(0);
  FPFSPageMap->SetItemCount(0);
  FPFSMap.clear();
  const int32_t count = FPageFile.Header().PFSPageCount();
  // Distance in pages between PFS pages. With 4,000 extents of 8 pages it is 32,000, so the PFS
  // pages are 1, 32,001, 64,001 and so on.
  const int64_t stride = static_cast<int64_t>(FExtentsPerPFSPage) * FExtentPageCount;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t p = static_cast<int32_t>(1 + k * stride);
    FPFSPageMap->Add(p);
    // Grown page by page, so a header that claims many pages costs memory only for pages
    // that really are there.
    FPFSMap.resize(static_cast<size_t>(k + 1) * FPFSBytes, '\0');
    ReadMapPage(p, reinterpret_cast<uint8_t*>(&FPFSMap[static_cast<size_t>(k) * FPFSBytes]),
                FPFSBytes, "TFreeSpaceManager.LoadPFS - can not load page, pageNo = ");
  }
}

void TFreeSpaceManager::LoadGAM() {
  Reopen(0);
  FGAMPageMap->SetItemCount(0);
  FGAMMap.clear();
  FSGAMMap.clear();
  const int32_t count = FPageFile.Header().GAMPageCount();
  const int64_t stride = static_cast<int64_t>(FExtentsPerGAMPage) * FExtentPageCount;
  for (int32_t g = 0; g < count; ++g) {
    // GAM pages start at page 2, right behind the first PFS page, and each has its SGAM page
    // directly after it.
    const int32_t p = static_cast<int32_t>(2 + g * stride);
    FGAMPageMap->Add(p);
    const size_t at = static_cast<size_t>(g) * FGAMBytes;
    FGAMMap.resize(at + FGAMBytes, '\0');
    FSGAMMap.resize(at + FGAMBytes, '\0');
    ReadMapPage(p, reinterpret_cast<uint8_t*>(&FGAMMap[at]), FGAMBytes,
                "TFreeSpaceManager.LoadGAM - can not load page, pageNo = ");
    ReadMapPage(p + 1, reinterpret_cast<uint8_t*>(&FSGAMMap[at]), FGAMBytes,
                "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = ");
  }
}

void TFreeSpaceManager::SavePFS(const TIntegerArray& Changed) {
  if (Changed.ItemCount() != FPFSPageMap->ItemCount())
    throw Exception("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  for (int32_t k = 0; k < Changed.ItemCount(); ++k) {
    if (Changed[k] != 1) continue;
    WriteMapPage(
        (*FPFSPageMap)[k], reinterpret_cast<uint8_t*>(&FPFSMap[static_cast<size_t>(k) * FPFSBytes]),
        FPFSBytes, kPageKindPFS, "TFreeSpaceManager.SavePFS - can not save page, pageNo = ");
  }
}

// A GAM page and its SGAM page share one entry in Changed and are written as a pair, because most
// changes to an extent's state touch both bits.
void TFreeSpaceManager::SaveGAM(const TIntegerArray& Changed) {
  if (Changed.ItemCount() != FGAMPageMap->ItemCount())
    throw Exception("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  for (int32_t g = 0; g < Changed.ItemCount(); ++g) {
    if (Changed[g] != 1) continue;
    const int32_t p = (*FGAMPageMap)[g];
    const size_t at = static_cast<size_t>(g) * FGAMBytes;
    WriteMapPage(p, reinterpret_cast<uint8_t*>(&FGAMMap[at]), FGAMBytes, kPageKindGAM,
                 "TFreeSpaceManager.SaveGAM - can not save page, pageNo = ");
    WriteMapPage(p + 1, reinterpret_cast<uint8_t*>(&FSGAMMap[at]), FGAMBytes, kPageKindSGAM,
                 "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = ");
  }
}

// ---------------------------------------------------------------------------------------------
// Queries

bool TFreeSpaceManager::IsPageFree(int32_t PageNo) const {
  // Bit 0 stands for the first extent page, so page 1 is bit 0. Numbers before it or beyond the
  // map answer false; the limit is the size of the map, not of the page file.
  const int64_t r = static_cast<int64_t>(PageNo) - FPageFile.Header().FirstExtentPage();
  if (r < 0 || (r >> 3) >= static_cast<int64_t>(FPFSMap.size())) return false;
  return GetBit(FPFSMap, r);
}

bool TFreeSpaceManager::IsExtentFree(int32_t Extent) const {
  if (Extent < 0 || (Extent >> 3) >= static_cast<int64_t>(FGAMMap.size())) return false;
  return GetBit(FGAMMap, Extent);
}

bool TFreeSpaceManager::IsExtentMixed(int32_t Extent) const {
  if (Extent < 0 || (Extent >> 3) >= static_cast<int64_t>(FSGAMMap.size())) return false;
  return GetBit(FSGAMMap, Extent);
}

// ---------------------------------------------------------------------------------------------
// Allocation

// The counters follow the bits they count: a first page that is free in an extent already in
// use (freed alone earlier) does not make the extent count as taken from the free ones again.
void TFreeSpaceManager::TakeFromExtent(TRequest& Q, int32_t E) {
  const int64_t f = static_cast<int64_t>(E) * FExtentPageCount;
  const int32_t firstExtentPage = FPageFile.Header().FirstExtentPage();
  for (int64_t r = f; r < f + FExtentPageCount && Q.Pages->ItemCount() < Q.Count; ++r) {
    if (!GetBit(FPFSMap, r)) continue;
    Q.PFSChanged[E / FExtentsPerPFSPage] = 1;
    Q.Put(FPFSMap, r, false);
    Q.Pages->Add(static_cast<int32_t>(r + firstExtentPage));
    // Taking the first page settles what the extent becomes: it stops being free, and is mixed for
    // a non-uniform request or unmixed for a uniform one. One page taken from free 8-page extent 2
    // is page 17 and leaves GAM 0, SGAM 1.
    if (r == f) {
      if (GetBit(FGAMMap, E)) --FFreeExtentCount;
      Q.Put(FGAMMap, E, false);
      const bool wasMixed = GetBit(FSGAMMap, E);
      if (Q.Uniform) {
        if (wasMixed) --FMixedExtentCount;
        Q.Put(FSGAMMap, E, false);
      } else {
        if (!wasMixed) ++FMixedExtentCount;
        Q.Put(FSGAMMap, E, true);
        // The extent's other free pages are open to non-uniform scans from now on, and the cursor
        // may already have passed it while neither bit was set.
        Reopen(E);
      }
      Q.GAMChanged[E / FExtentsPerGAMPage] = 1;
    }
    // With its last page gone the extent is treated as full and leaves both maps. When a
    // non-uniform request takes all 8 pages of a free extent, the mixed counter goes up at the
    // first page and down again here.
    if (r == f + FExtentPageCount - 1) {
      if (GetBit(FSGAMMap, E)) --FMixedExtentCount;
      if (GetBit(FGAMMap, E)) --FFreeExtentCount;
      Q.Put(FGAMMap, E, false);
      Q.Put(FSGAMMap, E, false);
      Q.GAMChanged[E / FExtentsPerGAMPage] = 1;
    }
  }
}

// Answers the extents added, or -1 when the page numbers would run past the int32 range (the
// page file cannot grow that far).
int32_t TFreeSpaceManager::AddExtents(TRequest& Q, int32_t Needed) {
  // Grows only the maps, header counts and extent count; GetPages extends the page file
  // afterwards. On -1 some of these have possibly changed already, so the caller must undo the
  // request.
  TSFSHeader& header = FPageFile.Header();
  const int32_t base = FExtentCount;
  const int32_t firstExtentPage = header.FirstExtentPage();
  int64_t gained = 0;
  int32_t added = 0;
  while (gained < Needed) {
    const int32_t e = base + added;
    if ((static_cast<int64_t>(e) + 1) * FExtentPageCount + firstExtentPage > INT32_MAX) return -1;
    const int64_t f = static_cast<int64_t>(e) * FExtentPageCount;
    // A new PFS page is due when extent e is the first one the existing pages do not cover. The
    // header count is raised at once, so the test is right for the next extent in the same loop.
    const bool needPFS =
        static_cast<int64_t>(e) == static_cast<int64_t>(FExtentsPerPFSPage) * header.PFSPageCount();
    const bool needGAM =
        static_cast<int64_t>(e) == static_cast<int64_t>(FExtentsPerGAMPage) * header.GAMPageCount();
    if (needPFS) {
      header.SetPFSPageCount(header.PFSPageCount() + 1);
      // New bits start as free, so ordinary extents added later need only the counter below and no
      // map write.
      FPFSMap.append(static_cast<size_t>(FPFSBytes), '\xFF');
      const int32_t n = FPFSPageMap->ItemCount();
      FPFSPageMap->Add(n == 0 ? 1 : (*FPFSPageMap)[n - 1] + FExtentsPerPFSPage * FExtentPageCount);
      Q.PFSChanged.Add(1);
      // The map pages live in the extent they begin to describe and must be marked used, or they
      // would be handed out as data pages: its first page for the PFS, the next two for GAM and
      // SGAM.
      Q.Put(FPFSMap, f, false);
      if (needGAM) {
        header.SetGAMPageCount(header.GAMPageCount() + 1);
        FGAMMap.append(static_cast<size_t>(FGAMBytes), '\xFF');
        FSGAMMap.append(static_cast<size_t>(FGAMBytes), '\0');
        const int32_t m = FGAMPageMap->ItemCount();
        FGAMPageMap->Add(m == 0 ? 2
                                : (*FGAMPageMap)[m - 1] + FExtentsPerGAMPage * FExtentPageCount);
        Q.GAMChanged.Add(1);
        Q.Put(FPFSMap, f + 1, false);
        Q.Put(FPFSMap, f + 2, false);
        // An extent carrying maps is mixed, so it yields nothing to a uniform request. For 8
        // pages, a uniform request that starts with such an extent gains 0 and then 8, adding 2
        // extents; a non-uniform request for 5 is met by the first, 8 - 3 = 5.
        if (!Q.Uniform) gained += FExtentPageCount - 3;
      } else {
        if (!Q.Uniform) gained += FExtentPageCount - 1;
        // No new GAM page starts here, so the bit of this extent lies on an existing one, which
        // must be written again.
        Q.GAMChanged[e / FExtentsPerGAMPage] = 1;
      }
      Q.Put(FGAMMap, e, false);
      Q.Put(FSGAMMap, e, true);
      ++FMixedExtentCount;
    } else {
      gained += FExtentPageCount;
      ++FFreeExtentCount;
    }
    ++added;
  }
  FExtentCount = base + added;
  return added;
}

// No extent below a cursor may have pages that its kind of scan could take. Any change that makes
// an extent available must therefore call this, or the scan would miss the pages and the file
// would grow instead.
void TFreeSpaceManager::Reopen(int32_t Extent) {
  FCursorUniform = std::min(FCursorUniform, Extent);
  FCursorAny = std::min(FCursorAny, Extent);
}

// The scan visits every extent from 0 on and takes pages only from extents that have a free
// page and an admitting bit; skipping the extents before the first such one changes nothing.
bool TFreeSpaceManager::MayTakeFrom(int32_t E, bool Uniform) const {
  // A free extent admits both kinds of request; a mixed one admits only non-uniform requests.
  if (!GetBit(FGAMMap, E) && (Uniform || !GetBit(FSGAMMap, E))) return false;
  const int64_t f = static_cast<int64_t>(E) * FExtentPageCount;
  for (int64_t r = f; r < f + FExtentPageCount; ++r)
    if (GetBit(FPFSMap, r)) return true;
  return false;
}

// Moves the cursor past extents that have nothing to give and keeps it there, so later requests do
// not test them again. With ReferencePaths the scan starts at extent 0 and the cursors stay as
// they are.
int32_t TFreeSpaceManager::ScanStart(bool Uniform) {
  if (ReferencePaths()) return 0;
  int32_t& cursor = Uniform ? FCursorUniform : FCursorAny;
  // TrimFreeTail can lower FExtentCount below a cursor, so the cursor is brought back into range
  // before it is used as an index.
  cursor = std::clamp(cursor, 0, FExtentCount);
  while (cursor < FExtentCount && !MayTakeFrom(cursor, Uniform)) ++cursor;
  return cursor;
}

// E belongs to the caller: after AddExtents, a second call goes on from where the first one ran
// out of extents.
void TFreeSpaceManager::ScanExtents(TRequest& Q, int32_t& E) {
  for (; E < FExtentCount && Q.Pages->ItemCount() < Q.Count; ++E) {
    if (GetBit(FGAMMap, E) || (!Q.Uniform && GetBit(FSGAMMap, E))) TakeFromExtent(Q, E);
  }
}

// Fills Pages with Count page numbers, or answers false through refuse with Pages empty when the
// file cannot grow. A Count of 0 takes nothing and succeeds. Failed map page writes raise.
bool TFreeSpaceManager::GetPages(int32_t Count, int32_t Hint, bool Uniform, TIntegerArray& Pages) {
  Pages.SetItemCount(0);
  TSFSHeader& header = FPageFile.Header();
  const int32_t firstExtentPage = header.FirstExtentPage();

  // What a refused request must restore.
  const int32_t oldPFSPages = header.PFSPageCount();
  const int32_t oldGAMPages = header.GAMPageCount();
  const size_t oldPFSMap = FPFSMap.size();
  const size_t oldGAMMap = FGAMMap.size();
  const int32_t oldExtentCount = FExtentCount;
  const int32_t oldFree = FFreeExtentCount;
  const int32_t oldMixed = FMixedExtentCount;
  const int32_t oldPFSPageMap = FPFSPageMap->ItemCount();
  const int32_t oldGAMPageMap = FGAMPageMap->ItemCount();

  TRequest q(FPFSPageMap->ItemCount(), FGAMPageMap->ItemCount());
  q.Count = Count;
  q.Uniform = Uniform;
  q.Pages = &Pages;

  // Journal entries may point into bytes that AddExtents appended, so the old bytes go back before
  // the maps are cut to their former size. The cursors return to 0 because pages taken by the
  // request are free again.
  auto refuse = [&]() {
    Reopen(0);
    for (auto it = q.Journal.rbegin(); it != q.Journal.rend(); ++it)
      (*it->Map)[it->Index] = it->Old;
    FPFSMap.resize(oldPFSMap);
    FGAMMap.resize(oldGAMMap);
    FSGAMMap.resize(oldGAMMap);
    FPFSPageMap->SetItemCount(oldPFSPageMap);
    FGAMPageMap->SetItemCount(oldGAMPageMap);
    header.SetPFSPageCount(oldPFSPages);
    header.SetGAMPageCount(oldGAMPages);
    FExtentCount = oldExtentCount;
    FFreeExtentCount = oldFree;
    FMixedExtentCount = oldMixed;
    Pages.SetItemCount(0);
    return false;
  };

  int32_t e = 0;
  // With 8-page extents, hint 19 gives (19 - 1) / 8 = 2, the extent of pages 17 to 24. A hint
  // below the first extent page leads to extent 0; one past the last extent takes nothing, and the
  // scan decides.
  if (Hint >= firstExtentPage) e = (Hint - firstExtentPage) / FExtentPageCount;
  if (e < FExtentCount)
    TakeFromExtent(q, e);
  else
    e = 0;

  // The counters spare a scan of the maps when no extent could admit this kind of request.
  if ((Uniform && FFreeExtentCount > 0) ||
      (!Uniform && (FMixedExtentCount > 0 || FFreeExtentCount > 0))) {
    e = ScanStart(Uniform);
    ScanExtents(q, e);
  }

  bool answer = true;
  if (Pages.ItemCount() < Count) {
    const int32_t added = AddExtents(q, Count - Pages.ItemCount());
    if (added < 0) return refuse();
    if (added < 1)
      throw Exception("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
    const int64_t grow = static_cast<int64_t>(FExtentPageCount) * added;
    if (grow > INT32_MAX || !FPageFile.Extend(static_cast<int32_t>(grow))) return refuse();
    // The added extents lie past every old one, so the extents the scan would pass over on the
    // way to them give nothing either.
    if (!ReferencePaths()) e = std::max(e, ScanStart(Uniform));
    ScanExtents(q, e);
    if (Pages.ItemCount() < Count)
      throw Exception("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
  }

  int32_t last = 0;
  for (int32_t i = 0; i < Pages.ItemCount(); ++i) last = std::max(last, Pages[i]);
  if (last > header.PageCount() - 1) answer = FPageFile.Extend(last - header.PageCount() + 1);
  if (answer) {
    // Written only after the file has grown, because a new map page lies inside the added extents.
    SaveGAM(q.GAMChanged);
    SavePFS(q.PFSChanged);
    FPageFile.NotePageUse(Pages.Items(), Pages.ItemCount(), true);
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Release

bool TFreeSpaceManager::IsMapPage(int64_t R) const {
  const int64_t e = R / FExtentPageCount;
  const int64_t inExtent = R - e * FExtentPageCount;
  if (e % FExtentsPerPFSPage == 0 && inExtent == 0) return true;
  return e % FExtentsPerGAMPage == 0 && (inExtent == 1 || inExtent == 2);
}

// Turns an extent back into a free one once all its pages are free. Until then its GAM and SGAM
// bits stay: after 3 of 8 pages of a full extent are freed, scans still pass over it, and those
// pages can be reached only through a hint.
void TFreeSpaceManager::CheckExtent(int32_t E, TIntegerArray& GAMChanged) {
  const int64_t f = static_cast<int64_t>(E) * FExtentPageCount;
  for (int64_t r = f; r < f + FExtentPageCount; ++r)
    if (!GetBit(FPFSMap, r)) return;
  // A page freed twice must not count its extent as newly free a second time.
  if (GetBit(FSGAMMap, E)) --FMixedExtentCount;
  if (!GetBit(FGAMMap, E)) ++FFreeExtentCount;
  PutBit(FGAMMap, E, true);
  Reopen(E);
  PutBit(FSGAMMap, E, false);
  GAMChanged[E / FExtentsPerGAMPage] = 1;
}

// Settles an extent after pages were marked used: it is no longer free, and counts as mixed
// exactly when it still has a free page. Each counter moves only when its bit really changes, so
// marking the same page again does not count twice.
void TFreeSpaceManager::TakeExtent(int32_t E, TIntegerArray& GAMChanged) {
  const int64_t f = static_cast<int64_t>(E) * FExtentPageCount;
  bool anyFree = false;
  for (int64_t r = f; r < f + FExtentPageCount; ++r) anyFree = anyFree || GetBit(FPFSMap, r);
  if (GetBit(FGAMMap, E)) --FFreeExtentCount;
  PutBit(FGAMMap, E, false);
  const bool wasMixed = GetBit(FSGAMMap, E);
  if (anyFree && !wasMixed) ++FMixedExtentCount;
  if (!anyFree && wasMixed) --FMixedExtentCount;
  PutBit(FSGAMMap, E, anyFree);
  if (anyFree) Reopen(E);
  GAMChanged[E / FExtentsPerGAMPage] = 1;
}

void TFreeSpaceManager::SetPagesFree(const TIntegerArray& Pages, bool Free) {
  const TSFSHeader& header = FPageFile.Header();
  const int32_t firstExtentPage = header.FirstExtentPage();
  const int32_t pageCount = header.PageCount();
  // Pages behind the last whole extent have no valid bits and are passed over, like pages before
  // the first extent.
  const int64_t mappedPages = static_cast<int64_t>(FExtentCount) * FExtentPageCount;

  TIntegerArray pfsChanged(FPFSPageMap->ItemCount(), 1, 10);
  TIntegerArray gamChanged(FGAMPageMap->ItemCount(), 1, 10);
  ZeroItems(pfsChanged);
  ZeroItems(gamChanged);
  std::vector<int32_t> touched;

  for (int32_t i = 0; i < Pages.ItemCount(); ++i) {
    const int32_t p = Pages[i];
    const int64_t r = static_cast<int64_t>(p) - firstExtentPage;
    if (r < 0 || r >= mappedPages) continue;
    // A damaged page list must not hand the map pages out as free pages, nor pages past the
    // page file.
    if (Free && (p >= pageCount || IsMapPage(r))) continue;
    PutBit(FPFSMap, r, Free);
    const int32_t e = static_cast<int32_t>(r / FExtentPageCount);
    touched.push_back(e);
    // CheckExtent leaves early while other pages of the extent are in use, yet a page freed in a
    // mixed extent can be taken at once, so the cursors must step back here.
    if (Free) Reopen(e);
    pfsChanged[e / FExtentsPerPFSPage] = 1;
  }
  // Extents are settled once each and only after all page bits are set. Freeing 8 pages of one
  // extent lists it 8 times, and the single check then sees it wholly free.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (int32_t e : touched) {
    if (Free)
      CheckExtent(e, gamChanged);
    else
      TakeExtent(e, gamChanged);
  }

  SaveGAM(gamChanged);
  SavePFS(pfsChanged);
}

void TFreeSpaceManager::FreePages(const TIntegerArray& Pages) {
  FPageFile.NotePageUse(Pages.Items(), Pages.ItemCount(), false);
  SetPagesFree(Pages, true);
}

void TFreeSpaceManager::MarkPagesInUse(const TIntegerArray& Pages) { SetPagesFree(Pages, false); }

// ---------------------------------------------------------------------------------------------
// Trim

int32_t TFreeSpaceManager::TrimFreeTail() {
  // Works only if the file ends exactly with the last mapped extent. With 20 pages and 8-page
  // extents, 1 + 2 * 8 is 17, and removing whole extents from the end would cut in the wrong
  // place. Answers the pages removed, 0 when there is nothing to cut.
  TSFSHeader& header = FPageFile.Header();
  const int32_t firstExtentPage = header.FirstExtentPage();
  if (FPageFile.ReadOnly() ||
      static_cast<int64_t>(header.PageCount()) !=
          firstExtentPage + static_cast<int64_t>(FExtentCount) * FExtentPageCount)
    return 0;
  auto put = [](std::string& map, int64_t i, bool on) {
    const char mask = static_cast<char>(1 << (i & 7));
    char& b = map[static_cast<size_t>(i >> 3)];
    b = on ? static_cast<char>(b | mask) : static_cast<char>(b & ~mask);
  };
  // True when every page of extent E but its map pages is free.
  auto onlyMaps = [&](int32_t E) {
    const int64_t f = static_cast<int64_t>(E) * FExtentPageCount;
    for (int64_t r = f; r < f + FExtentPageCount; ++r)
      if (!IsMapPage(r) && !GetBit(FPFSMap, r)) return false;
    return true;
  };
  TIntegerArray gamChanged(FGAMPageMap->ItemCount(), 1, 10);
  ZeroItems(gamChanged);
  int32_t pfsPages = header.PFSPageCount(), gamPages = header.GAMPageCount();
  int32_t n = FExtentCount;
  // The first extent holds the first maps and the directory's start: it stays.
  while (n > 1) {
    const int32_t e = n - 1;
    const int64_t f = static_cast<int64_t>(e) * FExtentPageCount;
    // A free extent already has the bits AddExtents expects of a new one, so only the counter
    // changes.
    if (GetBit(FGAMMap, e)) {
      --FFreeExtentCount;
    } else if (e % FExtentsPerPFSPage == 0 && onlyMaps(e)) {
      // The extent carries the maps of the extents from it on, which are gone: the maps go too.
      // Its bits return to what a new extent expects (free), as AddExtents appends them.
      for (int64_t r = f; r < f + FExtentPageCount; ++r) put(FPFSMap, r, true);
      if (GetBit(FSGAMMap, e)) --FMixedExtentCount;
      put(FGAMMap, e, true);
      put(FSGAMMap, e, false);
      // The page bits just reset lie on the PFS page dropped here, so no PFS page has to be saved.
      // The GAM page goes too if it starts at this extent; otherwise it stays and must be written
      // with the changed bit.
      --pfsPages;
      if (e % FExtentsPerGAMPage == 0)
        --gamPages;
      else
        gamChanged[e / FExtentsPerGAMPage] = 1;
    } else {
      // The first extent from the end that still holds data stops the walk, since pages can be cut
      // off only at the end of the file.
      break;
    }
    --n;
  }
  if (n == FExtentCount) return 0;
  const int32_t cut = (FExtentCount - n) * FExtentPageCount;
  FExtentCount = n;
  FPFSMap.resize(static_cast<size_t>(pfsPages) * FPFSBytes);
  FGAMMap.resize(static_cast<size_t>(gamPages) * FGAMBytes);
  FSGAMMap.resize(static_cast<size_t>(gamPages) * FGAMBytes);
  FPFSPageMap->SetItemCount(pfsPages);
  FGAMPageMap->SetItemCount(gamPages);
  // SaveGAM demands one entry per remaining GAM page, so the list shrinks with the page map.
  gamChanged.SetItemCount(gamPages);
  header.SetPFSPageCount(pfsPages);
  header.SetGAMPageCount(gamPages);
  SaveGAM(gamChanged);
  if (!FPageFile.Shrink(cut)) return 0;
  return cut;
}

}  // namespace sfs
