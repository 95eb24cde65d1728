/*
 * Holds the directory of an open container in memory and mirrors it to a linked chain of directory
 * pages. The constructor loads the whole chain; lookups, searches and record reads are then
 * answered from the array, while a change goes into the array first and then rewrites the one page
 * that holds the record. An item number fixes its place: chain position itemNo / FItemsPerPage,
 * slot itemNo % FItemsPerPage. FDirPages, FDirHeaders and FUnwritten are indexed by chain position
 * and FOpenCounts by item number, so each must grow in step with what it describes.
 */
#include "engine/DIRManager.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/Exception.h"
#include "crypto/SFSPassword.h"
#include "engine/FileTime.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/ReferencePaths.h"
#include "engine/SortedArrays.h"

namespace sfs {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Cuts a path at its first NUL, as a C string would end. Stored names are NUL-terminated too, so
// bytes behind it could not take part in a match.
std::string_view UpToNul(std::string_view s) {
  const size_t p = s.find('\0');
  return p == std::string_view::npos ? s : s.substr(0, p);
}

}  // namespace

// Both pointers are used for as long as the manager lives, so their objects must outlive it. Load
// runs last because it needs the page arithmetic and the arrays; if it throws, no manager comes
// into being.
TDIRManager::TDIRManager(TPageFileManager* pageFile, TFreeSpaceManager* freeSpace)
    : FFreeSpace(freeSpace),
      FDirPages(std::make_unique<TIntegerArray>(0, 10, 100)),
      FPageFile(pageFile),
      FOpenCounts(std::make_unique<TIntegerArray>(0, 10, 100)) {
  if (FPageFile == nullptr || FFreeSpace == nullptr)
    throw Exception("TDIRManager.Create - page file or free-space manager is nil.");
  // Records never straddle pages. With 4000 data bytes per page, 7 records fit, FPageBytes becomes
  // 3584 and the last 416 bytes stay unused.
  FItemsPerPage = FPageFile->PageDataSize() / kDIRItemSize;
  // Without room for one record per page the chain arithmetic would divide by zero.
  if (FItemsPerPage < 1)
    throw Exception("TDIRManager.Create - page size too small for directory records, page size = " +
                    std::to_string(FPageFile->Header().PageSize()) + ".");
  FPageBytes = FItemsPerPage * kDIRItemSize;
  FItems = std::make_unique<TDIRArray>(FItemsPerPage, FItemsPerPage * 10);
  Load();
}

// Nothing is flushed here, since each change is written to its page by the call that makes it.
TDIRManager::~TDIRManager() {
  FDirPages.reset();
  FItems.reset();
  FOpenCounts.reset();
}

// Works in two passes: the whole chain is read into buffers, then the records are added in item
// order. A fault in the chain therefore throws before FItems is touched.
void TDIRManager::Load() {
  const TSFSHeader& h = FPageFile->Header();
  const int32_t dirPages = h.DirPageCount();
  const int32_t recordCount = h.DirRecordCount();
  const int32_t pageCount = h.PageCount();
  // The header is checked against itself before anything is read or allocated: a damaged or
  // hostile header must not make the load run away.
  if (dirPages < 0 || recordCount < 0)
    throw Exception(
        "TDIRManager.Load - invalid directory counts, DirPageCount = " + std::to_string(dirPages) +
            ", DirRecordCount = " + std::to_string(recordCount) + ".",
        TFailureKind::Damaged);
  // Widened to 64 bits because the product of two large header values could overflow. Fewer
  // records than slots is normal, as the last page may be partly filled: 3 pages of 7 slots accept
  // 0 to 21 records.
  if (static_cast<int64_t>(dirPages) * FItemsPerPage < recordCount)
    throw Exception(
        "TDIRManager.Load - DirRecordCount does not fit the directory pages, "
        "DirRecordCount = " +
            std::to_string(recordCount) + ", DirPageCount = " + std::to_string(dirPages) + ".",
        TFailureKind::Damaged);
  // Page 0 is never a directory page, so a file of 5 pages can hold at most 4 of them.
  if (dirPages > 0 && dirPages >= pageCount)
    throw Exception("TDIRManager.Load - more directory pages than pages, DirPageCount = " +
                        std::to_string(dirPages) + ", PageCount = " + std::to_string(pageCount) +
                        ".",
                    TFailureKind::Damaged);

  // One buffer per page actually read, so memory is bounded by the file and nothing is moved as
  // the chain is read.
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  std::unordered_set<int32_t> seen;
  FDirPages->SetItemCount(0);
  FDirHeaders.clear();
  int32_t p = h.FirstDirPage();
  for (int32_t i = 0; i < dirPages; ++i) {
    // The header's count, not the end mark -1, decides how many pages are read. A chain that ends
    // early is an error, while the link on the last counted page is not looked at.
    if (p == -1)
      throw Exception("TDIRManager.Load - directory chain ends after " + std::to_string(i) +
                          " pages, DirPageCount = " + std::to_string(dirPages) + ".",
                      TFailureKind::Damaged);
    if (p < 1 || p >= pageCount)
      throw Exception("TDIRManager.Load - directory page out of range, pageNo = " +
                          std::to_string(p) + ", PageCount = " + std::to_string(pageCount) + ".",
                      TFailureKind::Damaged);
    // The loop would end anyway after dirPages rounds, but a page held at two chain positions
    // would have its records overwritten by a rewrite of the other position.
    if (!seen.insert(p).second)
      throw Exception(
          "TDIRManager.Load - directory chain loops, pageNo = " + std::to_string(p) + ".",
          TFailureKind::Damaged);
    FDirPages->Add(p);
    // Filled by the read, so not cleared first.
    buffers.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FPageBytes)));
    // The last argument of the read is the number of chain pages still to come, 0 for the final
    // one.
    TPageRecord page;
    page.pData = buffers.back().get();
    // The directory's pages mostly fill their extents one after the other.
    if (!FPageFile->ReadPageInChain(page, p, FPageBytes, dirPages - i - 1))
      throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(p),
                      TFailureKind::Damaged);
    RememberHeader(i, page);
    p = page.NextPageNo;
  }
  // Emptying the array also drops its search slots. Deferring must come before the first Add, as
  // it covers only records added afterwards.
  FItems->SetSize(0);
  FItems->DeferNameIndex();
  FOpenCounts->SetItemCount(0);
  FItems->Reserve(recordCount);
  TDIRItem record;
  // With 7 records per page, item 16 comes from buffer 2, slot 2, byte offset 1024. The count
  // check above keeps the buffer index below dirPages.
  for (int32_t k = 0; k < recordCount; ++k) {
    std::memcpy(record.Bytes,
                buffers[static_cast<size_t>(k / FItemsPerPage)].get() +
                    static_cast<size_t>(k % FItemsPerPage) * kDIRItemSize,
                kDIRItemSize);
    FItems->Add(record);
    // Deleted records get a counter too, so that the position in FOpenCounts stays equal to the
    // item number.
    FOpenCounts->Add(0);
  }
}

bool TDIRManager::AddItem(const TDIRItem& record) {
  int32_t itemNo = -1;
  return AddItemAt(record, itemNo);
}

// Answers false only when no page can be had for a new record, with itemNo left unchanged; page
// failures throw.
bool TDIRManager::AddItemAt(const TDIRItem& record, int32_t& itemNo) {
  // The lowest deleted slot is reused; the header's counts stay as they are.
  const int32_t reuse = FItems->FirstDeletedItem();
  if (reuse >= 0) {
    WriteItem(reuse, record);
    itemNo = reuse;
    return true;
  }
  TSFSHeader& h = FPageFile->Header();
  // Equality means that every slot of the chain is taken, which also holds for an empty directory
  // (0 == 0). With 7 slots per page, 21 records on 3 pages need a new page, while 20 leave slot 6
  // of the last page free.
  if (static_cast<int64_t>(h.DirPageCount()) * FItemsPerPage == h.DirRecordCount()) {
    const bool first = h.DirPageCount() == 0;
    // The count tested for uniform does not yet include the new page: it is still false with 8
    // pages present and first true with 9, that is, for the tenth page.
    const int32_t hint = first ? h.FirstExtentPage() : (*FDirPages)[FDirPages->ItemCount() - 1];
    // A fixed 8 (not the extent size): the first pages share mixed extents with other data.
    const bool uniform = !first && h.DirPageCount() > 8;
    TIntegerArray pages(0, 1, 1);
    // Header, chain and array are still untouched here, so a failed allocation leaves the
    // directory as it was.
    if (!FFreeSpace->GetPages(1, hint, uniform, pages) || pages.ItemCount() < 1) {
      FLastError = kErrorNoFreeSpace;
      return false;
    }
    const int32_t newPage = pages[0];
    if (first) {
      h.SetFirstDirPage(newPage);
    } else {
      const int32_t lastPage = (*FDirPages)[FDirPages->ItemCount() - 1];
      TPageRecord last;
      if (!FPageFile->ReadPage(last, lastPage, 0))
        throw Exception(
            "TDIRManager.AddItem - can not load last page, pageNo = " + std::to_string(lastPage),
            TFailureKind::Damaged);
      last.NextPageNo = newPage;
      if (!FPageFile->WritePage(last, lastPage, 0))
        throw PageFailure(
            "TDIRManager.AddItem - can not save last page, pageNo = " + std::to_string(lastPage),
            FPageFile->LastError());
      // Without this the remembered header would keep the old end mark, and the next rewrite of
      // that page would cut the new page off the chain.
      RememberHeader(FDirPages->ItemCount() - 1, last);
    }
    // Must come before WriteDirPage, which looks up the page number and the following link in
    // FDirPages.
    FDirPages->Add(newPage);
    h.SetDirPageCount(h.DirPageCount() + 1);
  }
  h.SetDirRecordCount(h.DirRecordCount() + 1);
  // The record has to be in the array before the page is written, because WriteDirPage copies its
  // records from there.
  FItems->Add(record);
  FOpenCounts->Add(0);
  itemNo = FItems->ItemCount() - 1;

  const int32_t slot = h.DirRecordCount() - 1;
  // Slot 0 means that the record is the first on its page, so the page needs a new header. With 7
  // per page, slot 21 gives chain position 3 and a fresh header, slot 22 the same page with its
  // existing one.
  WriteDirPage(slot / FItemsPerPage, slot % FItemsPerPage == 0, "AddItem");
  // Saved after the page, so that the stored record count takes in the new record only once its
  // page has been written.
  FPageFile->SaveHeader();
  return true;
}

// Rewrites the records of one page of the chain. A fresh page gets a new page header; an
// existing one keeps the header stored on it (and with it its encryption type).
void TDIRManager::WriteDirPage(int32_t chainIndex, bool freshHeader, const char* operation) {
  const int32_t pageNo = (*FDirPages)[chainIndex];
  TPageRecord page;
  if (freshHeader) {
    // A fresh page is the last of the chain; should a damaged header make an inner page look
    // fresh, its link is kept so that the chain stays whole.
    page.NextPageNo = chainIndex + 1 < FDirPages->ItemCount() ? (*FDirPages)[chainIndex + 1] : -1;
    page.PageKind = kPageKindDirectory;
    page.EncryptionType = FPageFile->Header().Encrypted();
    page.ChecksumType = kChecksumXor;
  } else if (!ReferencePaths() && chainIndex < static_cast<int32_t>(FDirHeaders.size())) {
    // The remembered fields spare a read of the page before each rewrite. They must match what is
    // stored, which is why a header that is read or changed goes through RememberHeader.
    const TDirPageHeader& known = FDirHeaders[static_cast<size_t>(chainIndex)];
    page.NextPageNo = known.NextPageNo;
    page.PageKind = known.PageKind;
    page.EncryptionType = known.EncryptionType;
    page.ChecksumType = known.ChecksumType;
  } else if (!FPageFile->ReadPage(page, pageNo, 0)) {
    throw Exception(std::string("TDIRManager.") + operation +
                        " - can not load  page, pageNo = " + std::to_string(pageNo),
                    TFailureKind::Damaged);
  }
  // One buffer serves every rewrite; what the records leave of it is zero each time.
  std::vector<uint8_t>& buffer = FPageBuffer;
  buffer.resize(static_cast<size_t>(FPageBytes));
  const int32_t firstItem = chainIndex * FItemsPerPage;
  size_t used = 0;
  // The last page may be partly filled: with 23 items and 7 per page, chain position 3 starts at
  // item 21, copies 2 records (1024 bytes) and leaves 2560 bytes to be zeroed.
  for (int32_t k = 0; k < FItemsPerPage && firstItem + k < FItems->ItemCount(); ++k) {
    std::memcpy(buffer.data() + used, FItems->Item(firstItem + k).Bytes, kDIRItemSize);
    used += kDIRItemSize;
  }
  std::memset(buffer.data() + used, 0, buffer.size() - used);
  page.pData = buffer.data();
  const size_t at = static_cast<size_t>(chainIndex);
  if (FUnwritten.size() <= at) FUnwritten.resize(at + 1);
  // Set before the write and cleared only after it succeeds, so a failure by return value or by
  // exception leaves the mark. WriteItem then rewrites the page even for an unchanged record.
  FUnwritten[at] = true;
  if (!FPageFile->WritePage(page, pageNo, FPageBytes))
    throw PageFailure(std::string("TDIRManager.") + operation +
                          " - can not save page, pageNo = " + std::to_string(pageNo),
                      FPageFile->LastError());
  FUnwritten[at] = false;
  RememberHeader(chainIndex, page);
}

// Keeps the header fields that WriteDirPage needs to rewrite a page without reading it. The list
// grows as needed, and a negative position is ignored.
void TDIRManager::RememberHeader(int32_t chainIndex, const TPageRecord& page) {
  if (chainIndex < 0) return;
  if (FDirHeaders.size() <= static_cast<size_t>(chainIndex))
    FDirHeaders.resize(static_cast<size_t>(chainIndex) + 1);
  TDirPageHeader& h = FDirHeaders[static_cast<size_t>(chainIndex)];
  h.NextPageNo = page.NextPageNo;
  h.PageKind = page.PageKind;
  h.EncryptionType = page.EncryptionType;
  h.ChecksumType = page.ChecksumType;
}

void TDIRManager::WriteItem(int32_t itemNo, const TDIRItem& record) {
  // A record stored as it is already (an open within the time stamp's 2 seconds) leaves its
  // page as it is, unless the page's last write failed.
  const size_t chainIndex = itemNo >= 0 ? static_cast<size_t>(itemNo / FItemsPerPage) : 0;
  // The range tests come first because Item does not check its argument. A bad number makes this
  // false, so UpdateItem raises before counters or pages are touched.
  const bool same = !ReferencePaths() && itemNo >= 0 && itemNo < FItems->ItemCount() &&
                    !(chainIndex < FUnwritten.size() && FUnwritten[chainIndex]) &&
                    std::memcmp(FItems->Item(itemNo).Bytes, record.Bytes, kDIRItemSize) == 0;
  if (!same) FItems->UpdateItem(itemNo, record);
  // A deleted slot will be reused by AddItemAt, and the next item in it must not inherit open
  // counts.
  if (record.Deleted() != 0 && itemNo < FOpenCounts->ItemCount()) (*FOpenCounts)[itemNo] = 0;
  if (!same) WriteDirPage(itemNo / FItemsPerPage, false, "WriteItem");
}

TDIRItem TDIRManager::ReadItem(int32_t itemNo) const { return FItems->ReadItem(itemNo); }

int32_t TDIRManager::FindItem(std::string_view path) const {
  return FItems->FindPath(path, FCurrentFolder);
}

int32_t TDIRManager::CreateItem(std::string_view path, const std::string& password,
                                const std::string& question, const std::string& answer,
                                uint32_t attributes) {
  path = UpToNul(path);
  // The root has no record, so a path that names only the root cannot be created.
  if (path.empty() || path == "\\" || path == "/") return -1;
  TDIRItem record;
  std::string folderPart, name;
  int32_t folder;
  if (SplitPath(path, folderPart, name)) {
    folder = folderPart.empty() ? FCurrentFolder : FItems->FindPath(folderPart, FCurrentFolder);
  } else {
    folder = FCurrentFolder;
    name.assign(path);
  }
  // A name that is empty or holds a separator could never be found again.
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) return -1;
  SetItemName(record, name);
  // Not a test for below zero: -1 is the root, which is a valid parent.
  if (folder <= kDirNotFound) return -1;
  record.SetParentID(folder);
  if (!password.empty()) {
    // A nonzero encryption type is what marks the item as protected for OpenItemNo and
    // CheckItemPasswordNo. Without a password both this byte and the password record keep the
    // zeros of the new record.
    record.SetEncryption(kEncryptionRijndael);
    CreatePasswordRecord(record.PasswordRec(), password, question, answer);
  }
  record.SetFirstMapPageNo(-1);
  record.SetFileSize(0);
  // The clock is read once, so the three time stamps of a new item are equal.
  const uint64_t now = CurrentFileTime();
  record.SetCreationTime(now);
  record.SetLastWriteTime(now);
  record.SetLastAccessTime(now);
  record.SetAttributes(attributes);
  record.SetOpenBlocked(0);
  int32_t itemNo = -1;
  if (!AddItemAt(record, itemNo)) return -1;
  return itemNo;
}

int32_t TDIRManager::OpenItem(std::string_view path, const std::string& password,
                              std::string& key) {
  return OpenItemNo(FindItem(path), password, key);
}

// Negative numbers, which stand for the root or a failed lookup, answer -1, as does a blocked
// item; a number past the last item raises in ReadItem.
int32_t TDIRManager::OpenItemNo(int32_t i, const std::string& password, std::string& key) {
  if (i <= -1) return -1;
  // A copy is needed: WriteItem compares the record with the stored one, and a change made in
  // place would look like no change and never reach the page.
  TDIRItem record = FItems->ReadItem(i);
  if (record.OpenBlocked() != 0) return -1;
  (*FOpenCounts)[i] += 1;
  // An item without its own password thus yields an empty key, not whatever the caller's string
  // held before.
  key.clear();
  // The answer is not examined: callers test the password with CheckItemPassword first, and a
  // wrong one yields a wrong key that the page and block checksums then catch.
  if (record.Encryption() != 0) VerifyPasswordRecord(record.PasswordRec(), password, key);
  // On a read-only file the access time is left alone in memory as well.
  if (!FPageFile->ReadOnly()) {
    record.SetLastAccessTime(CurrentFileTime());
    WriteItem(i, record);
  }
  return i;
}

// Balances one successful open. Out-of-range numbers are ignored, so passing on the -1 of a failed
// open changes nothing.
void TDIRManager::CloseItem(int32_t itemNo) {
  if (itemNo >= 0 && itemNo < FOpenCounts->ItemCount()) (*FOpenCounts)[itemNo] -= 1;
}

// -1 tells a bad item number apart from 0, an item that is not open.
int32_t TDIRManager::GetOpenCount(int32_t itemNo) const {
  if (itemNo < 0 || itemNo >= FOpenCounts->ItemCount()) return -1;
  return (*FOpenCounts)[itemNo];
}

bool TDIRManager::CheckItemPassword(std::string_view path, const std::string& password) {
  return CheckItemPasswordNo(FindItem(path), password);
}

// A bad number answers false instead of raising. An unprotected item accepts whatever password is
// given, and the key derived for a protected one is discarded.
bool TDIRManager::CheckItemPasswordNo(int32_t i, const std::string& password) const {
  if (i < 0 || i >= FItems->ItemCount()) return false;
  const TDIRItem& record = FItems->Item(i);
  if (record.Encryption() == 0) return true;
  std::string scratch;
  return VerifyPasswordRecord(record.PasswordRec(), password, scratch);
}

// A leading separator starts at the root; other paths, the empty one included, start at the
// current folder.
int32_t TDIRManager::StartFolderFor(std::string_view path) const {
  return !path.empty() && IsSeparator(path[0]) ? kDirRoot : FCurrentFolder;
}

int32_t TDIRManager::FindFirst(std::string_view path, int32_t attr, TSFSSearchRec& searchRec) {
  return FItems->FindFirst(path, attr, StartFolderFor(path), searchRec);
}

int32_t TDIRManager::FindFirstIn(int32_t folder, std::string_view mask, int32_t attr,
                                 TSFSSearchRec& searchRec) {
  return FItems->FindFirstIn(folder, mask, attr, searchRec);
}

int32_t TDIRManager::FindNext(TSFSSearchRec& searchRec) { return FItems->FindNext(searchRec); }

void TDIRManager::FindClose(TSFSSearchRec& searchRec) { FItems->FindClose(searchRec); }

// Runs a search, so a path ending in a wildcard mask exists when something matches it. Only the
// folder bit is admitted: plain files and folders are found, but hidden, system and volume-label
// records are not.
bool TDIRManager::PathExists(std::string_view path) {
  path = UpToNul(path);
  // These name a folder itself rather than an entry in one, so they are answered without a search.
  if (path == "\\" || path == "/" || path == ".") return true;
  TSFSSearchRec searchRec;
  const int32_t r = FItems->FindFirst(path, kAttrDirectory, StartFolderFor(path), searchRec);
  // Needed whatever the result, since FindFirst takes a slot even when it finds nothing.
  FItems->FindClose(searchRec);
  return r == 0;
}

// n is a position in the chain, 0 for the first page; the answer is the page number in the file.
int32_t TDIRManager::DirPage(int32_t n) const { return (*FDirPages)[n]; }

int32_t TDIRManager::DirPageCount() const { return FDirPages->ItemCount(); }

}  // namespace sfs
