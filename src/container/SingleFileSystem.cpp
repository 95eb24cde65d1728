#include "container/SingleFileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "container/Journal.h"
#include "crypto/SFSPassword.h"
#include "engine/Collation.h"
#include "engine/DIRArray.h"
#include "engine/DIRManager.h"
#include "engine/FileTime.h"
#include "engine/FreeSpaceManager.h"
#include "engine/PageFileManager.h"
#include "engine/ReferencePaths.h"
#include "engine/SortedArrays.h"
#include "engine/UserFilePageMapManager.h"
#include "platform/InputBox.h"

// LastError() values of TSingleFileSystem (named in base/EngineCodes.h):
//     0  no error (set at the start of FileRead and FileWrite)
//    -7  page header could not be read whole          (page file)
//    -8  page header could not be written whole       (page file)
//    -9  page data could not be read whole            (page file)
//   -10  page data could not be written whole         (page file)
//   -11  page checksum mismatch                       (page file)
//   -12  page could not be decrypted                  (page file)
//   -13  page could not be encrypted                  (page file)
//   -17  no free page could be allocated (FileCreate, FileWrite, FileSetSize, CreateDir);
//        OnNoFreeSpace is raised
// Other negative values are copied unchanged from the directory or the page-map manager.
// Not stored in LastError(): FileOpen's -1, FileCreate's -16 (the file exists and is open, or is
// a folder), FileSetSize's -6 (unknown handle).

namespace sfs {

namespace {

constexpr int32_t kContainerPageSize = 4096;
constexpr int32_t kContainerExtentPageCount = 8;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

}  // namespace

namespace {

// A record as a writer leaves it: a parent inside the directory (or the root), a size that is
// not negative, a map page inside the page file, flag bytes that are 0 or 1.
bool PlausibleRecord(const TDIRItem& r, int32_t itemNo, int32_t recordCount, int32_t pageCount) {
  const int32_t parent = r.ParentID();
  const int32_t map = r.FirstMapPageNo();
  return parent >= -1 && parent < recordCount && parent != itemNo && r.FileSize() >= 0 &&
         (map == -1 || (map >= 1 && map < pageCount)) && r.Bytes[TDIRItem::kDeletedOfs] <= 1 &&
         r.Bytes[TDIRItem::kEncryptionOfs] <= 1 && r.Bytes[TDIRItem::kOpenBlockedOfs] <= 1;
}

// Whether the password opens a protected container: the record accepted it (16 bits of check)
// and the first directory page, deciphered with the key it gave, holds plausible records. A
// wrong password that passes the record's check is caught here, before anything is written.
// A page that cannot be read at all is damage, left for the directory to report.
bool PasswordOpens(TPageFileManager& pageFile) {
  if (pageFile.Header().Encrypted() == 0) return true;
  if (!pageFile.PasswordAccepted()) return false;
  const TSFSHeader& h = pageFile.Header();
  const int32_t perPage = pageFile.PageDataSize() / kDIRItemSize;
  const int32_t records = std::min(h.DirRecordCount(), perPage);
  if (h.DirPageCount() <= 0 || records <= 0 || h.FirstDirPage() < 1 ||
      h.FirstDirPage() >= h.PageCount())
    return true;
  std::vector<uint8_t> buffer(static_cast<size_t>(perPage) * kDIRItemSize);
  TPageRecord page;
  page.pData = buffer.data();
  if (!pageFile.ReadPage(page, h.FirstDirPage(), perPage * kDIRItemSize)) return true;
  for (int32_t i = 0; i < records; ++i) {
    TDIRItem r;
    std::memcpy(r.Bytes, buffer.data() + static_cast<size_t>(i) * kDIRItemSize, kDIRItemSize);
    if (!PlausibleRecord(r, i, h.DirRecordCount(), h.PageCount())) return false;
  }
  return true;
}

}  // namespace

bool CheckPassword(const std::string& FileName, const std::string& Password, bool RollBack) {
  // A half-done change is rolled back before anything of the container is read.
  if (RollBack) TRollbackJournal::Recover(FileName);
  TPageFileManager pageFile(FileName, 0, Password, std::string(), std::string(), 0,
                            kContainerPageSize, kContainerExtentPageCount, -1);
  if (!RollBack) TRollbackJournal::RefuseHot(FileName);
  return PasswordOpens(pageFile);
}

TSingleFileSystem::TSingleFileSystem(const std::string& FileName, uint16_t Mode,
                                     const std::string& Password, const std::string& Question,
                                     const std::string& Answer, uint8_t CompressionMethod,
                                     int64_t PartSize) {
  this->Mode = Mode;
  this->FileName = FileName;
  this->Password = Password;
  OpenStorage(Question, Answer, CompressionMethod, PartSize);
  if (!Encrypted()) this->Password.clear();
}

void TSingleFileSystem::OpenStorage(const std::string& Question, const std::string& Answer,
                                    uint8_t CompressionMethod, int64_t PartSize) {
  // A half-done change is rolled back before anything of the container is read.
  const bool keepJournal = Mode != kCreateMode && (Mode & kModeKeepJournal) != 0;
  if (Mode != kCreateMode && !keepJournal) TRollbackJournal::Recover(FileName);
  // A throw below destroys the members built so far, closing the volume again. The page file
  // verifies the password once; nothing is written before it has been found right.
  FPageFile =
      std::make_unique<TPageFileManager>(FileName, Mode, Password, Question, Answer, 0,
                                         kContainerPageSize, kContainerExtentPageCount, PartSize);
  // With the part files open, no writer can start or die before the reads below.
  if (keepJournal) TRollbackJournal::RefuseHot(FileName);
  if (Mode != kCreateMode && !PasswordOpens(*FPageFile)) {
    throw Exception(
        "TSingleFileSystem.Create - invalid password specified, file name = " + QuoteName(FileName),
        TFailureKind::WrongPassword);
  }
  // Metadata pages stay in memory until Flush (or the end of the object), so a page that many
  // calls change is written once.
  if (!ReferencePaths()) FPageFile->SetWriteBack(true);
  if (Mode == kCreateMode) SetCompressionMethod(CompressionMethod);
  if (!FPageFile->ReadOnly() && Mode != kCreateMode && TRollbackJournal::Enabled()) {
    FJournal = std::make_unique<TRollbackJournal>(FileName, FPageFile->Header().PageSize());
    FPageFile->SetVolumeObserver(FJournal.get());
  }
  FFreeSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
  FDirectory = std::make_unique<TDIRManager>(FPageFile.get(), FFreeSpace.get());
  FPageMaps = std::make_unique<TUserFilePageMapManager>(*FPageFile, *FFreeSpace);
  FHandles = std::make_unique<TSortedPtrArray>(0, 10, 1000);
  ReadOnly = FPageFile->ReadOnly();
  Exclusive = FPageFile->Exclusive();
}

bool TSingleFileSystem::CloseStorage(bool Discard) {
  if (FHandles) {
    for (int32_t i = 0; i < FHandles->ItemCount(); ++i) {
      delete static_cast<TUserFileHandle*>(FHandles->Value(i));
    }
    FHandles->SetItemCount(0);
  }
  bool written = true;
  if (FPageFile) {
    if (Discard)
      FPageFile->DiscardWriteBack();
    else
      written = FPageFile->Flush();
  }
  FPageMaps.reset();
  FDirectory.reset();
  FFreeSpace.reset();
  FPageFile.reset();
  FHandles.reset();
  return written;
}

TSingleFileSystem::~TSingleFileSystem() {
  // Changes still held in memory count: the transaction they belong to may not have begun on
  // disk yet.
  const bool undo = RollbackOnDestroy && (InTransaction() || (FPageFile && FPageFile->Pending()));
  // The held metadata is written first (the journal keeps the original of every page it
  // overwrites), or dropped when the change is undone; only a complete write is committed.
  bool written = false;
  try {
    written = CloseStorage(undo);
  } catch (const std::exception&) {
    // Nothing can report a failed flush from a destructor; a journal left behind undoes the
    // change at the next open.
  }
  if (!FJournal || !FJournal->InTransaction()) return;
  try {
    if (undo || !written) {
      FJournal->Abandon();
      TRollbackJournal::Recover(FileName);
    } else {
      FJournal->Commit();
    }
  } catch (const std::exception&) {
    // The journal stays; the next open finishes the rollback.
  }
}

void TSingleFileSystem::NamePartsAfter(const std::string& FileName) {
  FPageFile->NamePartsAfter(FileName);
}

bool TSingleFileSystem::InTransaction() const { return FJournal && FJournal->InTransaction(); }

void TSingleFileSystem::Commit() {
  if (!FPageFile || ReadOnly) return;
  // The held metadata goes to the volume first, so that the journal keeps the original of each
  // page it overwrites; the transaction may well begin with this write.
  if (!FPageFile->Flush()) {
    FLastError = FPageFile->LastError();
    // The kind (a full disk, another failure of the disk) goes with it, as for a failed write.
    throw PageFailure("TSingleFileSystem.Commit - cannot write the container, file name = " +
                          QuoteName(FileName) + ", error " + std::to_string(FLastError),
                      FLastError);
  }
  if (InTransaction()) FJournal->Commit();
}

void TSingleFileSystem::Rollback() {
  if (!FJournal || !FPageFile) return;
  // What is held in memory was never written: it is dropped, not written and then undone.
  if (!InTransaction()) {
    if (!FPageFile->Pending()) return;
    CloseStorage(true);
    OpenStorage(std::string(), std::string(), 0, -1);
    return;
  }
  CloseStorage(true);
  FJournal->Abandon();
  FJournal.reset();
  TRollbackJournal::Recover(FileName);
  OpenStorage(std::string(), std::string(), 0, -1);
}

bool TSingleFileSystem::Flush() {
  if (FPageFile->Flush()) return true;
  FLastError = FPageFile->LastError();
  return false;
}

TUserFileHandle* TSingleFileSystem::FindHandle(int32_t Handle) const {
  if (Handle < 0) return nullptr;
  return static_cast<TUserFileHandle*>(FHandles->Find(Handle));
}

int32_t TSingleFileSystem::OpenHandleCount() const { return FHandles->ItemCount(); }

void TSingleFileSystem::NoFreeSpace() {
  if (OnNoFreeSpace) OnNoFreeSpace(this);
}

bool TSingleFileSystem::Encrypted() const { return FPageFile->Header().Encrypted() != 0; }

uint8_t TSingleFileSystem::CompressionMethod() const {
  return FPageFile->Header().CompressionMethod();
}

void TSingleFileSystem::SetCompressionMethod(uint8_t Value) {
  FPageFile->Header().SetCompressionMethod(Value);
  FPageFile->SaveHeader();
}

int32_t TSingleFileSystem::TrimFreeTail() {
  if (ReadOnly || OpenHandleCount() > 0) return 0;
  return FFreeSpace->TrimFreeTail();
}

bool TSingleFileSystem::FileExists(const std::string& FileName) {
  return FDirectory->FindItem(FileName) >= 0;
}

bool TSingleFileSystem::DirectoryExists(const std::string& Path) {
  return FDirectory->PathExists(Path);
}

int32_t TSingleFileSystem::FileGetAttr(const std::string& FileName) {
  const int32_t i = FDirectory->FindItem(FileName);
  if (i < 0) return 0;
  return static_cast<int32_t>(FDirectory->Items().Item(i).Attributes());
}

bool TSingleFileSystem::HasOwnPassword(const std::string& FileName) {
  const int32_t i = FDirectory->FindItem(FileName);
  return i >= 0 && FDirectory->Items().Item(i).Encryption() != 0;
}

int32_t TSingleFileSystem::FindFirst(const std::string& Path, int32_t Attr, TSFSSearchRec& F) {
  return FDirectory->FindFirst(Path, Attr, F);
}

int32_t TSingleFileSystem::FindFirstIn(int32_t Folder, const std::string& Mask, int32_t Attr,
                                       TSFSSearchRec& F) {
  return FDirectory->FindFirstIn(Folder, Mask, Attr, F);
}

int32_t TSingleFileSystem::FindNext(TSFSSearchRec& F) { return FDirectory->FindNext(F); }

void TSingleFileSystem::FindClose(TSFSSearchRec& F) { FDirectory->FindClose(F); }

int32_t TSingleFileSystem::FileCreate(const std::string& FileName, const std::string& Password,
                                      const std::string& Question, const std::string& Answer) {
  if (ReadOnly) return -1;
  if (FileExists(FileName) && !FileDelete(FileName)) return kErrorFileInUse;
  const int32_t r = FDirectory->CreateItem(FileName, Password, Question, Answer);
  if (r < 0) {
    FLastError = FDirectory->LastError();
    if (FLastError == kErrorNoFreeSpace) NoFreeSpace();
  }
  return r;
}

bool TSingleFileSystem::AskPassword(const std::string& FileName, std::string& Password) {
  bool cancel = true;
  if (OnPassword) {
    OnPassword(this, FileName, Password, cancel);
  } else {
    std::string value = Password;
    if (platform::InputQuery("Password for \"" + FileName + "\"", "Enter password: ", value)) {
      Password = value;
      cancel = false;
    }
  }
  return !cancel;
}

int32_t TSingleFileSystem::FileOpen(const std::string& FileName, uint16_t Mode,
                                    const std::string& Password, const std::string& Question,
                                    const std::string& Answer) {
  std::string password = Password;
  FLastOpenFailure = TFailureKind::General;
  int32_t item;
  if (Mode == kCreateMode) {
    const int32_t created = FileCreate(FileName, password, Question, Answer);
    if (created < 0) {
      if (created == kErrorFileInUse)
        FLastOpenFailure = TFailureKind::InUse;
      else if (FLastError == kErrorNoFreeSpace)
        FLastOpenFailure = TFailureKind::NoFreeSpace;
      return kErrorOpenFailed;
    }
    // FileCreate answers the new entry's index: no second lookup of the path.
    item = created;
  } else {
    // One lookup serves the password check and the open; only a password prompt, whose
    // handler may change the directory, makes it look again.
    item = FDirectory->FindItem(FileName);
    if (item >= 0 && !FDirectory->CheckItemPasswordNo(item, password)) {
      bool ok = false;
      while (AskPassword(FileName, password)) {
        ok = FDirectory->CheckItemPassword(FileName, password);
        if (ok) break;
      }
      if (!ok) {
        FLastOpenFailure = TFailureKind::WrongPassword;
        return kErrorOpenFailed;
      }
      item = FDirectory->FindItem(FileName);
    }
  }
  // A folder entry has no content; opening it as a file would let a write give it pages.
  if (item < 0) FLastOpenFailure = TFailureKind::NotFound;
  if (item >= 0 && FDirectory->Items().Item(item).IsDirectory()) return kErrorOpenFailed;

  std::string key;
  const int32_t index = FDirectory->OpenItemNo(item, password, key);
  if (index < 0) return kErrorOpenFailed;
  auto handle = std::make_unique<TUserFileHandle>();
  handle->DirIndex = index;
  handle->Position = 0;
  handle->Mode = Mode;
  handle->Key = std::move(key);
  const int32_t number = FHandles->NextKey();
  FHandles->Add(number, handle.release());
  return number;
}

void TSingleFileSystem::FileClose(int32_t Handle) {
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return;
  FDirectory->CloseItem(h->DirIndex);
  FHandles->Delete(Handle);
  delete h;
}

std::string TSingleFileSystem::PageKeyFor(const TUserFileHandle& H, uint8_t Encryption) const {
  if (Encryption != 0) return H.Key;
  if (Encrypted()) return FPageFile->Key();
  return std::string();
}

int32_t TSingleFileSystem::FileRead(int32_t Handle, void* Buffer, int32_t Count) {
  FLastError = 0;
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return 0;
  const TDIRItem& rec = FDirectory->Items().Item(h->DirIndex);
  const int32_t done =
      ReadContent(rec, PageKeyFor(*h, rec.Encryption()), h->Position, Buffer, Count);
  h->Position += done;
  return done;
}

int32_t TSingleFileSystem::ReadContent(const TDIRItem& rec, const std::string& key,
                                       int64_t Position, void* Buffer, int32_t Count) {
  const int64_t size = rec.FileSize();
  // Positions before the start of a file hold nothing.
  if (Position < 0 || Count <= 0) return 0;
  int64_t n = Count;
  if (Position > size - n) n = size - Position;
  if (n <= 0) return 0;

  TIntegerArray pages(0, 1, 100);
  FPageMaps->GetPagesForRead(rec, pages, n, Position);
  if (pages.ItemCount() == 0) {
    throw Exception("TSingleFileSystem.FileRead - no pages were found by UFM.",
                    TFailureKind::Damaged);
  }
  const int32_t dataSize = FPageFile->PageDataSize();
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  // Pages that follow each other in the page file are read as one run; the page file checks
  // and decodes each of them as it would a single page, and stops at the first it refuses.
  for (int32_t i = 0; i < pages.ItemCount() && done < n;) {
    int32_t run = 1;
    while (i + run < pages.ItemCount() && run < TPageFileManager::kMaxRunPages &&
           pages[i + run] == pages[i] + run) {
      ++run;
    }
    const int32_t offset = i == 0 ? static_cast<int32_t>(Position % dataSize) : 0;
    const int32_t bytes = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(run) * dataSize - offset, n - done));
    const int32_t got = FPageFile->ReadPageRun(pages[i], run, offset, bytes, out + done, key);
    done += got;
    if (got < bytes) {
      FLastError = FPageFile->LastError();
      break;
    }
    i += run;
  }
  return static_cast<int32_t>(done);
}

bool TSingleFileSystem::PlainFileLacksPrefix(int32_t ItemNo, std::string_view Prefix) {
  if (ItemNo < 0 || ItemNo >= FDirectory->Items().ItemCount() || Encrypted()) return false;
  const TDIRItem& rec = FDirectory->Items().Item(ItemNo);
  const int32_t n = static_cast<int32_t>(Prefix.size());
  if (rec.Deleted() != 0 || rec.IsDirectory() || rec.Encryption() != 0 || rec.OpenBlocked() != 0 ||
      n <= 0 || n > 64 || rec.FileSize() < n)
    return false;
  TIntegerArray pages(0, 1, 100);
  // The map page brings no more of the page after it than the look needs.
  struct TBringGuard {
    TUserFilePageMapManager& Maps;
    ~TBringGuard() { Maps.SetBringAlong(TUserFilePageMapManager::kBringWholePage); }
  } guard{*FPageMaps};
  FPageMaps->SetBringAlong(n);
  FPageMaps->GetPagesForRead(rec, pages, n, 0);
  if (pages.ItemCount() == 0) return false;
  TPageRecord page;
  uint8_t start[64];
  if (!FPageFile->ReadStoredStart(pages[0], page, start, n)) return false;
  return page.EncryptionType == kEncryptionNone &&
         std::memcmp(start, Prefix.data(), Prefix.size()) != 0;
}

bool TSingleFileSystem::PlainFileLacksPrefixOnVolume(int32_t ItemNo,
                                                     std::string_view Prefix) const {
  if (ItemNo < 0 || ItemNo >= FDirectory->Items().ItemCount() || Encrypted() ||
      !FPageFile->ReadOnly())
    return false;
  const TDIRItem& rec = FDirectory->Items().Item(ItemNo);
  const int32_t n = static_cast<int32_t>(Prefix.size());
  if (rec.Deleted() != 0 || rec.IsDirectory() || rec.Encryption() != 0 || rec.OpenBlocked() != 0 ||
      n <= 0 || n > 64 || rec.FileSize() < n)
    return false;
  // The map page and, in the same transfer, the start of the page after it, which is usually
  // the file's first data page.
  const int32_t pageSize = FPageFile->Header().PageSize();
  const int32_t mapPage = rec.FirstMapPageNo();
  std::vector<uint8_t> stored(static_cast<size_t>(pageSize + kPageHeaderSize + n));
  const int32_t got =
      FPageFile->ReadStoredAt(mapPage, stored.data(), static_cast<int32_t>(stored.size()));
  const int32_t dataPage = FPageMaps->FirstDataPageFromStored(rec, stored.data(), got);
  if (dataPage < 0) return false;
  const uint8_t* start = stored.data() + pageSize;
  if (dataPage != mapPage + 1 || got < pageSize + kPageHeaderSize + n) {
    if (FPageFile->ReadStoredAt(dataPage, stored.data(), kPageHeaderSize + n) < kPageHeaderSize + n)
      return false;
    start = stored.data();
  }
  return start[TPageHeaderLayout::kEncryptionType] == kEncryptionNone &&
         std::memcmp(start + kPageHeaderSize, Prefix.data(), Prefix.size()) != 0;
}

bool TSingleFileSystem::ReadPlainFile(int32_t ItemNo, int64_t Position, void* Buffer, int32_t Count,
                                      int32_t& Read) {
  Read = 0;
  if (ItemNo < 0 || ItemNo >= FDirectory->Items().ItemCount()) return false;
  const TDIRItem& rec = FDirectory->Items().Item(ItemNo);
  // Only an open tells what these give: a password prompt, a refusal.
  if (rec.Deleted() != 0 || rec.IsDirectory() || rec.Encryption() != 0 || rec.OpenBlocked() != 0)
    return false;
  FLastError = 0;
  Read = ReadContent(rec, Encrypted() ? FPageFile->Key() : std::string(), Position, Buffer, Count);
  return true;
}

int32_t TSingleFileSystem::FileWrite(int32_t Handle, const void* Buffer, int32_t Count) {
  FLastError = 0;
  if (Count <= 0) return 0;
  TUserFileHandle* h = FindHandle(Handle);
  // Nothing is written before the start of a file or where the end would not fit 64 bits.
  if (h == nullptr || ReadOnly || h->Position < 0 ||
      h->Position > std::numeric_limits<int64_t>::max() - Count) {
    return 0;
  }
  TDIRItem rec = FDirectory->ReadItem(h->DirIndex);
  TIntegerArray pages(0, 1, 100);
  int32_t firstUnwritten = -1;
  if (!FPageMaps->GetPagesForWrite(rec, pages, Count, h->Position, firstUnwritten)) {
    FLastError = FPageMaps->LastError();
    if (FLastError == kErrorNoFreeSpace) NoFreeSpace();
    return 0;
  }
  const uint8_t encryption =
      rec.Encryption() != 0 ? rec.Encryption() : FPageFile->Header().Encrypted();
  const std::string key = PageKeyFor(*h, rec.Encryption());
  const int32_t dataSize = FPageFile->PageDataSize();
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  // Room for the two pages of a run that the write may cover in part (its first and last).
  std::unique_ptr<uint8_t[]> partial;
  const uint8_t* data[TPageFileManager::kMaxRunPages];
  int32_t next[TPageFileManager::kMaxRunPages];
  int32_t chunks[TPageFileManager::kMaxRunPages];
  int64_t done = 0;
  // Pages that follow each other in the page file are written as one run. A page the write
  // covers in part is read first (unless it is new and so all zeros), so that its other bytes
  // stay as they were, and then goes into the run like the others.
  for (int32_t i = 0; i < pages.ItemCount() && done < Count;) {
    int32_t run = 0;
    int64_t at = done;
    int32_t readError = 0;
    while (i + run < pages.ItemCount() && at < Count && run < TPageFileManager::kMaxRunPages &&
           (run == 0 || pages[i + run] == pages[i] + run)) {
      const int32_t k = i + run;
      const int32_t offset = k == 0 ? static_cast<int32_t>(h->Position % dataSize) : 0;
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(dataSize - offset, Count - at));
      // A last page covered in part goes on its own: write-back may keep it, and the next
      // write, which usually goes on in that page, then finds it without reading the volume
      // (and the volume gets that page once, complete).
      if (run > 0 && chunk < dataSize) break;
      if (chunk == dataSize) {
        data[run] = in + at;
        next[run] = -1;
      } else {
        if (!partial) partial.reset(new uint8_t[2 * static_cast<size_t>(dataSize)]);
        uint8_t* slot = partial.get() + (k == 0 ? 0 : dataSize);
        TPageRecord page;
        page.pData = slot;
        const int64_t fileIndex = h->Position / dataSize + k;
        if (firstUnwritten >= 0 && fileIndex >= firstUnwritten) {
          // A new page that was not zeroed: the bytes it would have read back are zeros.
          std::memcpy(slot, in + at, static_cast<size_t>(chunk));
          std::memset(slot + chunk, 0, static_cast<size_t>(dataSize - chunk));
        } else {
          if (!FPageFile->ReadPage(page, pages[k], -1, key)) {
            readError = FPageFile->LastError();
            break;
          }
          std::memcpy(slot + offset, in + at, static_cast<size_t>(chunk));
        }
        data[run] = slot;
        next[run] = page.NextPageNo;
      }
      chunks[run] = chunk;
      at += chunk;
      ++run;
    }
    // The pages of a long write go to the volume at once; only a small write's pages and a
    // long write's last page covered in part are left to write-back.
    const bool mayKeep = run > 0 && (pages.ItemCount() <= TPageFileManager::kMaxKeptRunPages ||
                                     chunks[run - 1] < dataSize);
    const int32_t written =
        run == 0 ? 0
                 : FPageFile->WritePageRun(pages[i], run, data, next, kPageKindFileData, encryption,
                                           kChecksumXor, key, mayKeep);
    for (int32_t k = 0; k < written; ++k) done += chunks[k];
    if (written < run) {
      FLastError = FPageFile->LastError();
      break;
    }
    if (readError != 0) {
      FLastError = readError;
      break;
    }
    i += run;
  }
  h->Position += done;
  if (h->Position > rec.FileSize() || rec.FileSize() == 0) rec.SetFileSize(h->Position);
  if (done < Count && firstUnwritten >= 0) {
    // New pages that were to receive this write's bytes and never did must leave the map:
    // it may only name pages that were written.
    const int32_t keep = std::max(FPageMaps->PageCountForSize(rec.FileSize()), firstUnwritten);
    TIntegerArray* map = nullptr;
    TIntegerArray* list = nullptr;
    FPageMaps->GetMaps(rec, map, list);
    if (list->ItemCount() > keep) FPageMaps->DeletePagesFromEOF(rec, list->ItemCount() - keep);
  }
  rec.SetLastWriteTime(CurrentFileTime());
  FDirectory->WriteItem(h->DirIndex, rec);
  return static_cast<int32_t>(done);
}

int64_t TSingleFileSystem::FileSeek(int32_t Handle, int64_t Offset, TSeekOrigin Origin) {
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return 0;
  switch (Origin) {
    case 0:
      h->Position = Offset;
      break;
    case 1:
      h->Position = SaturatingAdd(h->Position, Offset);
      break;
    case 2:
      h->Position = SaturatingAdd(FDirectory->Items().Item(h->DirIndex).FileSize(), Offset);
      break;
    default:
      break;
  }
  return h->Position;
}

int64_t TSingleFileSystem::FileSetSize(int32_t Handle, int64_t Size) {
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return kErrorUnknownHandle;
  if (ReadOnly || Size < 0) return -1;
  TDIRItem rec = FDirectory->ReadItem(h->DirIndex);
  const int64_t oldSize = rec.FileSize();
  if (!FPageMaps->SetMapSize(rec, true, Size)) {
    FLastError = FPageMaps->LastError();
    if (FLastError == kErrorNoFreeSpace) NoFreeSpace();
    return FLastError;
  }
  // Bytes cut off at the end of the new last page must not come back when the file grows
  // again: clear the rest of that page.
  const int32_t dataSize = FPageFile->PageDataSize();
  if (Size < oldSize && Size % dataSize != 0) {
    TIntegerArray pages(0, 1, 100);
    FPageMaps->GetPagesForRead(rec, pages, 1, Size);
    if (pages.ItemCount() == 1) {
      const std::string key = PageKeyFor(*h, rec.Encryption());
      TPageRecord page;
      FPageFile->InitPage(page);
      if (FPageFile->ReadPage(page, pages[0], -1, key)) {
        const int32_t offset = static_cast<int32_t>(Size % dataSize);
        std::memset(page.pData + offset, 0, static_cast<size_t>(dataSize - offset));
        page.PageKind = kPageKindFileData;
        FPageFile->WritePage(page, pages[0], -1, key);
      }
    }
  }
  rec.SetFileSize(Size);
  rec.SetLastWriteTime(CurrentFileTime());
  FDirectory->WriteItem(h->DirIndex, rec);
  h->Position = Size;
  return Size;
}

bool TSingleFileSystem::FileDelete(const std::string& FileName) {
  if (ReadOnly) return false;
  const int32_t i = FDirectory->FindItem(FileName);
  if (i < 0 || FDirectory->GetOpenCount(i) > 0) return false;
  TDIRItem rec = FDirectory->ReadItem(i);
  // A folder entry goes through RemoveDir, which makes sure nothing is left inside it.
  if (rec.IsDirectory()) return false;
  rec.SetDeleted(1);
  const uint64_t now = CurrentFileTime();
  rec.SetLastWriteTime(now);
  rec.SetLastAccessTime(now);
  // The record says deleted before any of its pages is free: a change cut short in between
  // leaves pages nobody owns (which check reports and repair frees), never a live file whose
  // pages are handed out again.
  FDirectory->WriteItem(i, rec);
  try {
    FPageMaps->SetMapSize(rec, true, 0);
  } catch (const Exception&) {
    // A damaged map cannot be trusted to name this file's pages only; releasing what it lists
    // could free pages of other files. Its pages stay allocated instead.
    rec.SetFirstMapPageNo(-1);
  }
  rec.SetFileSize(0);
  FDirectory->WriteItem(i, rec);
  return true;
}

bool TSingleFileSystem::CreateDir(const std::string& Path) {
  if (ReadOnly) return false;
  std::string folder;
  std::string name;
  if (!SplitPath(Path, folder, name)) {
    folder.clear();
    name = Path;
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/") != std::string::npos) {
    return false;
  }
  int32_t parent;
  if (folder.empty()) {
    parent = !Path.empty() && IsSeparator(Path[0]) ? -1 : FDirectory->CurrentFolder();
  } else {
    parent = FDirectory->FindItem(folder);
  }
  if (parent < -1) return false;
  if (parent >= 0 && !FDirectory->Items().Item(parent).IsDirectory()) return false;
  if (FDirectory->FindItem(Path) >= 0) return false;

  // The folder bit goes in with the record: a record written first as a file and marked a
  // folder afterwards would be left a plain file by an interruption in between.
  const int32_t index =
      FDirectory->CreateItem(Path, std::string(), std::string(), std::string(), kAttrDirectory);
  if (index < 0) {
    FLastError = FDirectory->LastError();
    if (FLastError == kErrorNoFreeSpace) NoFreeSpace();
    return false;
  }
  return true;
}

bool TSingleFileSystem::ForceDirectories(const std::string& Path) {
  std::string prefix;
  if (!Path.empty() && IsSeparator(Path[0])) prefix = "\\";
  size_t pos = 0;
  bool any = false;
  while (pos < Path.size()) {
    size_t end = pos;
    while (end < Path.size() && !IsSeparator(Path[end])) ++end;
    if (end > pos) {
      const std::string component = Path.substr(pos, end - pos);
      if (!prefix.empty() && !IsSeparator(prefix.back())) prefix += '\\';
      prefix += component;
      const int32_t i = FDirectory->FindItem(prefix);
      if (i >= 0) {
        if (!FDirectory->Items().Item(i).IsDirectory()) return false;
      } else if (!CreateDir(prefix)) {
        return false;
      }
      any = true;
    }
    pos = end + 1;
  }
  // A path made of separators only names the root, which always exists.
  return any || !prefix.empty();
}

bool TSingleFileSystem::RemoveDir(const std::string& Path) {
  if (ReadOnly) return false;
  const int32_t i = FDirectory->FindItem(Path);
  if (i < 0) return false;
  TDIRItem rec = FDirectory->ReadItem(i);
  if (!rec.IsDirectory()) return false;
  TSFSSearchRec search;
  const int32_t found = FDirectory->Items().FindFirst("*", kSFSAttrAnyFile, i, search);
  FDirectory->Items().FindClose(search);
  if (found == 0) return false;
  rec.SetDeleted(1);
  const uint64_t now = CurrentFileTime();
  rec.SetLastWriteTime(now);
  rec.SetLastAccessTime(now);
  FDirectory->WriteItem(i, rec);
  return true;
}

namespace {

void PutAttributes(TDIRItem& Rec, int32_t Attr) {
  // The folder bit tells folders from files; changing it would turn one into the other.
  const uint32_t folderBit = Rec.Attributes() & kAttrDirectory;
  Rec.SetAttributes((static_cast<uint32_t>(Attr) & ~kAttrDirectory) | folderBit);
}

}  // namespace

bool TSingleFileSystem::FileSetAttr(const std::string& FileName, int32_t Attr) {
  if (ReadOnly) return false;
  const int32_t i = FDirectory->FindItem(FileName);
  if (i < 0) return false;
  TDIRItem rec = FDirectory->ReadItem(i);
  PutAttributes(rec, Attr);
  FDirectory->WriteItem(i, rec);
  return true;
}

bool TSingleFileSystem::FileSetDate(const std::string& FileName, uint64_t LastWriteTime) {
  if (ReadOnly) return false;
  const int32_t i = FDirectory->FindItem(FileName);
  if (i < 0) return false;
  TDIRItem rec = FDirectory->ReadItem(i);
  rec.SetLastWriteTime(LastWriteTime);
  FDirectory->WriteItem(i, rec);
  return true;
}

bool TSingleFileSystem::FileSetDateAndAttr(const std::string& FileName, uint64_t LastWriteTime,
                                           int32_t Attr) {
  if (ReadOnly) return false;
  const int32_t i = FDirectory->FindItem(FileName);
  if (i < 0) return false;
  TDIRItem rec = FDirectory->ReadItem(i);
  if (LastWriteTime != 0) rec.SetLastWriteTime(LastWriteTime);
  PutAttributes(rec, Attr);
  FDirectory->WriteItem(i, rec);
  return true;
}

}  // namespace sfs
