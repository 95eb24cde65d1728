#pragma once
// The directory of a container: its records in memory and on the chain of directory pages.
// Layout: see docs/FORMAT.md, "Directory pages and directory record".
//
// TDIRManager loads every directory record from the chain of directory pages (PageKind 1)
// into a TDIRArray when it is created, and from then on keeps memory and pages in step: a new
// record is appended to the last directory page (a new page is taken from the free-space
// manager when the last one is full), a changed record is written back by rewriting the page
// that holds it. Item number k lives on the (k div ItemsPerPage)-th page of the chain at byte
// (k mod ItemsPerPage) * 512 of the page data; ItemsPerPage = PageDataSize div 512 (7 with
// 4,096-byte pages). Directory pages are enciphered with the container's page key.
//
// The page file and the free-space manager are used, not owned; they must outlive the
// manager. Paths that do not begin with a separator are resolved from CurrentFolder (the
// root). Page transfers that fail raise sfs::Exception naming the page; the page file's
// LastError keeps the reason. A failed page allocation answers false / -1 and sets
// LastError() to -17. A damaged directory (counts that do not fit the page chain, page numbers
// outside the page file, a chain that loops) is refused with an exception when loading.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DIRArray.h"

namespace sfs {

class TPageFileManager;
class TFreeSpaceManager;
class TIntegerArray;
struct TPageRecord;

class TDIRManager {
 public:
  // Builds the manager and loads the directory; raises for a damaged directory.
  TDIRManager(TPageFileManager* pageFile, TFreeSpaceManager* freeSpace);
  ~TDIRManager();
  TDIRManager(const TDIRManager&) = delete;
  TDIRManager& operator=(const TDIRManager&) = delete;

  // Reads all directory pages into Items(); open counters restart at 0.
  void Load();
  // Stores a new record, reusing the lowest deleted slot when there is one. False (LastError
  // -17) when no page could be allocated.
  bool AddItem(const TDIRItem& record);
  // Replaces a record in memory and on its page. A deleted record resets its open counter.
  void WriteItem(int32_t itemNo, const TDIRItem& record);
  // A copy of a record; raises for a bad item number.
  TDIRItem ReadItem(int32_t itemNo) const;
  // The item number of a path (see TDIRArray::FindPath).
  int32_t FindItem(std::string_view path) const;
  // Creates a file entry in an existing folder, with a password of its own when password is
  // not empty. Answers its item number, or -1 (root or empty path, unresolved folder, no free
  // page, a last name that is empty or holds a separator). Does not look for an existing entry
  // of the same name. Raises for a password over 32 bytes or a question over 100 bytes. The
  // record goes to its page once, with its attributes (kAttrDirectory for a folder) in place.
  int32_t CreateItem(std::string_view path, const std::string& password,
                     const std::string& question, const std::string& answer,
                     uint32_t attributes = 0);
  // Opens an entry: counts the open, derives the file's page key (empty without a password of
  // its own; a wrong password yields a wrong key) and, unless read-only, stamps
  // LastAccessTime. Answers the item number, or -1 for the root, a missing or blocked entry.
  int32_t OpenItem(std::string_view path, const std::string& password, std::string& key);
  // OpenItem for an item number as FindItem answers it (negative: -1).
  int32_t OpenItemNo(int32_t itemNo, const std::string& password, std::string& key);
  // Ends one open (no lower bound); ignores bad numbers.
  void CloseItem(int32_t itemNo);
  // The open counter, -1 for a bad number.
  int32_t GetOpenCount(int32_t itemNo) const;
  // False for a path naming no item; true unless the item has a password of its own that
  // password does not open.
  bool CheckItemPassword(std::string_view path, const std::string& password);
  // CheckItemPassword for an item number as FindItem answers it.
  bool CheckItemPasswordNo(int32_t itemNo, const std::string& password) const;
  int32_t FindFirst(std::string_view path, int32_t attr, TSFSSearchRec& searchRec);
  int32_t FindNext(TSFSSearchRec& searchRec);
  void FindClose(TSFSSearchRec& searchRec);
  // FItems.FindFirstIn: a search in the folder with that item number.
  int32_t FindFirstIn(int32_t folder, std::string_view mask, int32_t attr,
                      TSFSSearchRec& searchRec);
  // True for the root ("\\", "/", ".") and for any item the path names that is not hidden,
  // system or a volume label.
  bool PathExists(std::string_view path);

  int32_t LastError() const { return FLastError; }
  int32_t ItemsPerPage() const { return FItemsPerPage; }
  int32_t PageBytes() const { return FPageBytes; }
  int32_t ItemCount() const { return FItems->ItemCount(); }
  // Page number of the n-th page of the directory chain; DirPageCount() pages in all.
  int32_t DirPage(int32_t n) const;
  int32_t DirPageCount() const;
  // The records in memory. Searches may go through it directly; changes must go through
  // AddItem and WriteItem, or they never reach the directory pages.
  TDIRArray& Items() { return *FItems; }
  const TDIRArray& Items() const { return *FItems; }
  int32_t CurrentFolder() const { return FCurrentFolder; }
  const std::string& CurrentPath() const { return FCurrentPath; }

 private:
  bool AddItemAt(const TDIRItem& record, int32_t& itemNo);
  int32_t StartFolderFor(std::string_view path) const;
  void WriteDirPage(int32_t chainIndex, bool freshHeader, const char* operation);

  // The page header stored on a directory page, as last read or written; a rewrite of the
  // page's records keeps it without reading it back first.
  struct TDirPageHeader {
    int32_t NextPageNo = -1;
    uint8_t PageKind = 0;
    uint8_t EncryptionType = 0;
    uint8_t ChecksumType = 0;
  };
  void RememberHeader(int32_t chainIndex, const TPageRecord& page);

  TFreeSpaceManager* FFreeSpace;
  std::unique_ptr<TIntegerArray> FDirPages;
  std::vector<TDirPageHeader> FDirHeaders;
  std::vector<uint8_t> FPageBuffer;  // the page image WriteDirPage builds
  // Chain indexes of pages whose last write did not go through: their stored records may differ
  // from those in memory.
  std::vector<bool> FUnwritten;
  int32_t FItemsPerPage = 0;
  int32_t FPageBytes = 0;
  TPageFileManager* FPageFile;
  std::unique_ptr<TDIRArray> FItems;
  std::unique_ptr<TIntegerArray> FOpenCounts;
  int32_t FLastError = 0;
  std::string FCurrentPath = "\\";
  int32_t FCurrentFolder = -1;
};

}  // namespace sfs
