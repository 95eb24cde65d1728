#pragma once
// TSingleFileSystem: one open container file and its handle-based file interface.
//
// Everything outside the storage engine uses a container through this object. Constructing it
// opens (or, with mode 0xFFFF, creates) the container, checks the container password first and
// builds the storage managers: the page file, the free-space maps, the directory and the
// per-file page maps. It then offers calls modelled on the operating system's file calls:
// create, open, read, write, seek, set size and close by integer handle; existence tests,
// attributes, folder operations and a find-first/find-next search.
//
// Contract:
// - Construction either yields a usable object or throws (wrong password, missing file,
//   corrupted header); a throwing constructor leaves no open file behind.
// - Handles are non-negative and never reused during the object's life; a negative FileOpen
//   result is a failure. Several handles on one file keep independent positions.
// - Faults and misuse throw sfs::Exception with "Class.Operation - what is wrong." messages.
//   Ordinary failures (a page that cannot be read or written, no free page) do not throw: the
//   call answers a short count, false or a negative code and leaves the reason in LastError
//   (0 none, -7..-13 page transfers, -17 no free page; see the .cpp for the full table).
// - When a page cannot be allocated, OnNoFreeSpace is raised; the rest of the container stays
//   consistent and readable.
// - Container paths use backslashes (a slash is accepted too); names compare case-insensitively.
// - Single-threaded: events and the password prompt run synchronously on the calling thread.
// - Exclusive: an object opened with mode bit 0x10 locks out every other opener of the
//   container for its whole life (also in other processes); other objects share the container
//   with each other. An open that meets such a lock throws EInUse. A writer that shares the
//   container gets no protection from another writer: writers should ask for 0x10.
// - All-or-nothing: the changes a read-write object makes form a transaction that Commit ends
//   (the destructor commits too, unless RollbackOnDestroy is set). Before anything of the
//   container is overwritten, its original bytes go to a rollback journal beside it; a crash
//   or a power cut before Commit leaves that journal, and the next open of the container (by
//   any opener, read-only ones included) rolls the change back first. An open that cannot roll
//   a journal back (no write access) throws rather than read a half-changed container. An
//   open with kModeKeepJournal never rolls back: it throws (TFailureKind::Interrupted) when it
//   finds a journal to roll back, and writes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/EngineCodes.h"
#include "base/Exception.h"
#include "base/Stream.h"

namespace sfs {

class TPageFileManager;
class TFreeSpaceManager;
class TDIRManager;
class TUserFilePageMapManager;
class TSortedPtrArray;
class TRollbackJournal;
struct TSFSSearchRec;
struct TDIRItem;

// One open file of a TSingleFileSystem.
struct TUserFileHandle {
  int32_t DirIndex = -1;  // item number of the file's directory record
  int64_t Position = 0;   // byte position of this handle
  uint32_t Mode = 0;      // open mode given to FileOpen
  std::string Key;        // page-key text of the file's own password; empty without one
};

// Attribute bits of directory entries.
inline constexpr int32_t kSFSAttrReadOnly = 0x01;
inline constexpr int32_t kSFSAttrHidden = 0x02;
inline constexpr int32_t kSFSAttrSysFile = 0x04;
inline constexpr int32_t kSFSAttrVolumeID = 0x08;
inline constexpr int32_t kSFSAttrDirectory = 0x10;
inline constexpr int32_t kSFSAttrArchive = 0x20;
inline constexpr int32_t kSFSAttrAnyFile = 0x3F;
// Set when the upper 16 bits of the attribute word hold a POSIX st_mode (type and permission
// bits), as common archivers store it. Neither the flag nor the mode is a Windows attribute.
inline constexpr int32_t kSFSAttrPosixMode = 0x8000;

// The Windows attribute bits of an attribute word: without the POSIX mode and its flag.
inline uint32_t WindowsAttributes(int32_t Attr) {
  const uint32_t a = static_cast<uint32_t>(Attr);
  return (a & kSFSAttrPosixMode) ? a & 0x7FFFu : a;
}
// The POSIX st_mode of an attribute word; 0 when it holds none.
inline uint32_t PosixMode(int32_t Attr) {
  const uint32_t a = static_cast<uint32_t>(Attr);
  return (a & kSFSAttrPosixMode) ? a >> 16 : 0;
}

class TSingleFileSystem {
  friend class TContainerInspector;

 public:
  // Event signatures; an empty std::function is not called.
  using TProgressEvent =
      std::function<void(TSingleFileSystem* Sender, bool& Abort, double Percent)>;
  using TFileProgressEvent =
      std::function<void(TSingleFileSystem* Sender, const std::string& FileName, double Percent)>;
  using TOverwriteEvent =
      std::function<void(TSingleFileSystem* Sender, const std::string& LocalFileName,
                         const std::string& SFSFileName, bool& Overwrite)>;
  using TNoFreeSpaceEvent = std::function<void(TSingleFileSystem* Sender)>;
  using TPasswordEvent = std::function<void(TSingleFileSystem* Sender, const std::string& FileName,
                                            std::string& Password, bool& Cancel)>;
  // LocalFileName as in OnOverwrite; Error is the failure (its message, kind and system code).
  using TExportFailureEvent = std::function<void(
      TSingleFileSystem* Sender, const std::string& LocalFileName, const std::exception& Error)>;

  // Opens FileName with Mode (0 read-only, other low bits read-write, 0x10 exclusive), or
  // creates it when Mode is 0xFFFF with the given password (empty: unprotected), recovery
  // question and answer, and default compression method for new files.
  // Throws "TSingleFileSystem.Create - invalid password specified, file name = "<name>" for a
  // wrong container password, and the page file's exceptions for a missing or damaged file.
  // PartSize: the largest part file of a new container (-1: the volume's default for its drive).
  TSingleFileSystem(const std::string& FileName, uint16_t Mode, const std::string& Password = "",
                    const std::string& Question = "", const std::string& Answer = "",
                    uint8_t CompressionMethod = 0, int64_t PartSize = -1);
  // Discards handles still open, flushes the page file and frees the managers; then commits
  // (or, with RollbackOnDestroy, rolls back) the changes not yet committed.
  ~TSingleFileSystem();
  // --- transactions --------------------------------------------------------------------------
  // Makes every change since the open or the last Commit durable (flushed to disk) and final.
  // Nothing on a read-only object. Throws when the container cannot be flushed.
  void Commit();
  // Undoes every change since the open or the last Commit; open handles are discarded and the
  // object goes on with the container as it was then. Nothing on a read-only object.
  void Rollback();
  // True when changes wait for Commit.
  bool InTransaction() const;
  // Part files this object adds from now on are named FileName followed by a number, as if
  // the container had that name (for a container built beside the one it is to replace).
  void NamePartsAfter(const std::string& FileName);

  TSingleFileSystem(const TSingleFileSystem&) = delete;
  TSingleFileSystem& operator=(const TSingleFileSystem&) = delete;

  // --- entries -------------------------------------------------------------------------------
  // True when the path names a file or a folder entry (the root is no entry: false).
  bool FileExists(const std::string& FileName);
  // True for the root ("\", "/" and "."), and for a path naming a folder or a plain file that is
  // neither hidden, system nor a volume label.
  bool DirectoryExists(const std::string& Path);
  // The entry's attribute word; 0 when the path names nothing.
  int32_t FileGetAttr(const std::string& FileName);
  // True when the path names a file that carries its own password record.
  bool HasOwnPassword(const std::string& FileName);

  // Folder search: Path is a folder part plus a mask ("\docs\*.txt"). Answers 0 when a record
  // was delivered, -2 folder not found, -4 search closed, -5 nothing (more). Every FindFirst must
  // be paired with a FindClose.
  int32_t FindFirst(const std::string& Path, int32_t Attr, TSFSSearchRec& F);
  int32_t FindNext(TSFSSearchRec& F);
  void FindClose(TSFSSearchRec& F);
  // The same search in the folder with item number Folder (-1: the root; the ItemNo of a
  // search record), Mask being the last part of a FindFirst path: no path is resolved.
  int32_t FindFirstIn(int32_t Folder, const std::string& Mask, int32_t Attr, TSFSSearchRec& F);

  // --- files by handle -----------------------------------------------------------------------
  // Creates a file entry (replacing a closed file of that name); answers its directory index,
  // -16 when a file of that name is open or the name is a folder's, -1 on a read-only
  // container, or another negative code (LastError; -17 no space).
  int32_t FileCreate(const std::string& FileName, const std::string& Password = "",
                     const std::string& Question = "", const std::string& Answer = "");
  // Opens a file (Mode 0xFFFF creates it first). A file with its own password is checked first;
  // on a wrong password OnPassword (or, without a handler, the platform's input box) is asked
  // until the password fits or the user cancels. Answers a handle, or -1 (missing, blocked,
  // a folder, a wrong password).
  int32_t FileOpen(const std::string& FileName, uint16_t Mode, const std::string& Password = "",
                   const std::string& Question = "", const std::string& Answer = "");
  // Closes a handle; unknown handles are ignored.
  void FileClose(int32_t Handle);
  // Reads up to Count bytes from the handle's position; answers the bytes read (short on a
  // page failure, with LastError set). Throws "TSingleFileSystem.FileRead - no pages were found
  // by UFM." when a non-empty range has no pages.
  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count);
  // Writes Count bytes at the handle's position, growing the file; answers the bytes written
  // (0 with LastError -17 and OnNoFreeSpace when no page could be allocated; short with the
  // page file's code when a page could not be written; 0 on a read-only container and at a
  // negative position).
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count);
  // From the start, the current position or the end. No bounds apply. Answers the new position (0
  // for an unknown handle).
  int64_t FileSeek(int32_t Handle, int64_t Offset, TSeekOrigin Origin);
  // Gives the file exactly Size bytes (new bytes read as zero) and moves the position to Size.
  // Answers Size, -6 for an unknown handle, -1 for a negative Size or a read-only container,
  // or the negative code also left in LastError.
  int64_t FileSetSize(int32_t Handle, int64_t Size);
  // Reads up to Count bytes of file ItemNo's content from Position straight from its record:
  // no handle, no open counted, nothing written. False, reading nothing, for an entry only an
  // open can read (no file, a password of its own, blocked from opening); otherwise true with
  // Read set (short on a page failure, with LastError set).
  bool ReadPlainFile(int32_t ItemNo, int64_t Position, void* Buffer, int32_t Count, int32_t& Read);
  // True when no read of file ItemNo (a plain file as ReadPlainFile reads it, at least as long
  // as Prefix) can yield a content beginning with Prefix: its first data page is stored without
  // encipherment and begins otherwise, so a read gives those bytes or, should the page fail
  // its checks, nothing. Looks at the page's first bytes alone; false where they cannot tell
  // (a protected container, an enciphered page, a page file open for writing). Raises as a
  // read raises for a damaged page map.
  bool PlainFileLacksPrefix(int32_t ItemNo, std::string_view Prefix);
  // PlainFileLacksPrefix for a file whose map is a single page, answered from the volume alone
  // (TPageFileManager::ReadStoredAt) with the same checks: true only where PlainFileLacksPrefix
  // reading the map from its page answers true; false where it answers false or raises, and
  // where only it can tell (a larger map, a page it would decode first). Uses no cache and
  // changes nothing, so it is safe on several threads at once, beside this object's reads,
  // while nothing changes the container. A map cached from another entry's record that shares
  // the same first map page (a damaged container) can make PlainFileLacksPrefix answer
  // otherwise: callers rule that out.
  bool PlainFileLacksPrefixOnVolume(int32_t ItemNo, std::string_view Prefix) const;
  // Deletes a file that exists and is not open; folders are removed with RemoveDir.
  bool FileDelete(const std::string& FileName);

  // --- folders and entry details -------------------------------------------------------------
  // Creates a folder entry under an existing parent folder. False when the parent does not
  // resolve, the name already exists there, the path is empty or the root, or no space (LastError).
  bool CreateDir(const std::string& Path);
  // Creates every missing folder of Path; true when all of Path is a folder afterwards.
  bool ForceDirectories(const std::string& Path);
  // Removes an empty folder entry; false for a file, a missing or a non-empty folder.
  bool RemoveDir(const std::string& Path);
  // Replaces the attribute word of an entry, keeping its folder bit as it is.
  bool FileSetAttr(const std::string& FileName, int32_t Attr);
  // Sets the last-write time of an entry (a Windows FILETIME value, UTC).
  bool FileSetDate(const std::string& FileName, uint64_t LastWriteTime);
  // FileSetDate (unless LastWriteTime is 0, which leaves the time) and then FileSetAttr, with
  // one lookup and one write of the record: the record ends as the two calls leave it.
  bool FileSetDateAndAttr(const std::string& FileName, uint64_t LastWriteTime, int32_t Attr);

  // --- container -----------------------------------------------------------------------------
  // Writes the directory, map and free-space pages and the header that this object holds in
  // memory, once each, and flushes the volume. Until then (or the end of the object) a change
  // of metadata may exist only in memory; the data of files is written as it comes. False,
  // with LastError, when a page could not be written.
  bool Flush();
  // True when the container is password-protected.
  bool Encrypted() const;
  // The container's default compression method for new files; setting it saves the header.
  uint8_t CompressionMethod() const;
  void SetCompressionMethod(uint8_t Value);
  // Cuts the free pages at the end of the page file off (whole extents, with their maps), so
  // the container is no larger than what it holds there; for use when no file is open (after a
  // failed write or a delete). Answers the pages cut; 0 with a file open or when read-only.
  int32_t TrimFreeTail();

  // Copies a folder of the container to disk (Mask = container folder + file mask, Attr the
  // attribute set taking part, OverwriteMode 1 keep, 2 ask OnOverwrite, other replace).
  // Without OnExportFailure the first entry that cannot be exported ends the call with its
  // exception. With it, such an entry is reported there (its partial disk file removed) and the
  // export goes on with the next entry; the final OnProgress report of 100 is then made too.
  void ExportFiles(const std::string& Mask, const std::string& DestDir, int32_t Attr,
                   bool Recursive, uint8_t OverwriteMode);

  // The storage managers, for the container's own modules and for tests that look at or damage
  // a container's innards; inspection (the tool, the installer) goes through TContainerInspector.
  // Changing the container through them bypasses this object's bookkeeping.
  TPageFileManager& PageFile() const { return *FPageFile; }
  TFreeSpaceManager& FreeSpace() const { return *FFreeSpace; }
  TDIRManager& Directory() const { return *FDirectory; }
  TUserFilePageMapManager& PageMaps() const { return *FPageMaps; }
  // The number of handles currently open.
  int32_t OpenHandleCount() const;

  // --- state (public fields) -----------------------------------------------------------------
  bool ReadOnly = false;           // opened for reading only
  bool Exclusive = false;          // opened with exclusive sharing
  bool Abort = false;              // set by an OnProgress handler to stop ExportFiles
  bool RollbackOnDestroy = false;  // the destructor rolls back what was not committed
  std::string Password;            // container password; empty when the container is unprotected
  std::string FileName;            // container file name given at construction
  uint16_t Mode = 0;               // open mode given at construction

  TProgressEvent OnProgress;
  TFileProgressEvent OnFileProgress;
  TOverwriteEvent OnOverwrite;
  TNoFreeSpaceEvent OnNoFreeSpace;
  TPasswordEvent OnPassword;
  TExportFailureEvent OnExportFailure;

  std::string CurrentFileName;  // local path of the file being exported
  int32_t LastError() const { return FLastError; }
  // Why the last FileOpen answered -1: NotFound (the path names nothing), WrongPassword (the
  // file's own password was refused), InUse (creation found the file open), NoFreeSpace
  // (creation found no free page) or General (a folder, an entry blocked from opening, a
  // read-only container).
  TFailureKind LastOpenFailure() const { return FLastOpenFailure; }

 private:
  int32_t FLastError = 0;
  TFailureKind FLastOpenFailure = TFailureKind::General;
  TUserFileHandle* FindHandle(int32_t Handle) const;
  // Asks OnPassword or the platform's input box; answers false when the user cancelled.
  bool AskPassword(const std::string& FileName, std::string& Password);
  // Reads up to Count bytes of a file's content from Position with the page key Key; answers
  // the bytes read (short on a page failure, with LastError set).
  int32_t ReadContent(const TDIRItem& rec, const std::string& Key, int64_t Position, void* Buffer,
                      int32_t Count);
  // Key text for the pages of a file record: its own key, the container's key or empty.
  std::string PageKeyFor(const TUserFileHandle& H, uint8_t Encryption) const;
  void NoFreeSpace();
  // Builds the managers over FileName (opened with Mode, or created) and the journal.
  void OpenStorage(const std::string& Question, const std::string& Answer,
                   uint8_t CompressionMethod, int64_t PartSize);
  // Discards the open handles and frees the managers. The metadata held in memory is written
  // (false when that failed) or, with Discard, dropped.
  bool CloseStorage(bool Discard = false);

  // Declared in reverse of their release order (page maps, directory, free space, page file,
  // handle table), so the implicit member destruction matches it as well. The journal outlives
  // them all: the page file may write while it is freed.
  std::unique_ptr<TRollbackJournal> FJournal;
  std::unique_ptr<TSortedPtrArray> FHandles;
  std::unique_ptr<TPageFileManager> FPageFile;
  std::unique_ptr<TFreeSpaceManager> FFreeSpace;
  std::unique_ptr<TDIRManager> FDirectory;
  std::unique_ptr<TUserFilePageMapManager> FPageMaps;

  long double FProcessed = 0;  // entries exported so far
  long double FTotal = 0;      // entries to export
};

// True when the container file is not protected or Password is its password. Throws the page
// file's exceptions for a missing or damaged file.
// A hot rollback journal is rolled back first, or, with RollBack false, refused as
// kModeKeepJournal refuses it (nothing is written then).
bool CheckPassword(const std::string& FileName, const std::string& Password, bool RollBack = true);

}  // namespace sfs
