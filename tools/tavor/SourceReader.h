#pragma once
// The disk side of storing files: what a source to store is, reading its content, and reading
// the next small sources ahead of the writer on the worker threads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace tavor::cli {

struct TSource {
  std::string Disk;       // disk path; "-" for standard input
  std::string Container;  // canonical container path
  bool IsFolder = false;
  bool IsLink = false;   // a symbolic link stored as a link: LinkTarget is its content
  bool Regular = false;  // a regular file on disk (also behind a followed link)
  std::string LinkTarget;
  int64_t Size = 0;
  uint64_t Time = 0;
  uint32_t Attr = 0;  // the attribute word to store (Windows bits, and a POSIX mode when known)
  // A further hard link to a file stored already (that file's disk path): entries cannot share
  // content, so this one is stored as a copy.
  std::string CopyOf;
};

// Reads the content of a source piece by piece: Read answers the bytes placed, 0 at the end.
// A read that fails raises ToolError ("reading PATH failed: <system text>").
using TSourceReader = std::function<int32_t(char*, int32_t)>;

// Opens the content of a source; an empty reader (with Why set) when it cannot be read.
TSourceReader OpenSource(const TSource& S, std::string& Why);

// Reads the small regular files among the sources of a store ahead of their writing: each is
// opened, read whole and closed on the worker threads, a window of files ahead of the writer,
// which then takes the bytes in its own order.
//
// Contract:
// - Sources is the list the writer goes through in order; it must outlive this object. Only
//   regular files below kMaxSize bytes (as the scan saw them), for which Wanted (when given) is
//   set, are read ahead; everything else is opened by Take with OpenSource, as before.
// - Take(I, Why) answers what OpenSource(Sources[I], Why) would: a reader of the same bytes with
//   the same end, or an empty reader with the same Why; a read error comes out of the reader's
//   first call with OpenSource's message. A file that grew after the scan is read on, through
//   the handle the worker left open, to its end. Whether another process holds the file is
//   decided, by the same lock, when the worker opens it.
// - Take may be called again for the same source (the compressing-ahead and the writer each
//   take it once) until Pass moves beyond it: a file read whole is shared, not opened again; a
//   file read only in part is opened again with OpenSource.
// - Pass(I): the writer has reached source I; what is kept for the sources before it is
//   dropped, and further sources are read ahead.
// - At most kAheadFiles sources and about kAheadBytes of content are read and not yet taken,
//   except that a Take beyond the window reads ahead up to the source it asks for.
// - Freeing the object waits for its work on the workers; sources not begun are left unread.
class TSourceReadAhead {
 public:
  static constexpr int64_t kMaxSize = int64_t{1} << 20;
  static constexpr int32_t kAheadFiles = 160;
  static constexpr int64_t kAheadBytes = int64_t{16} << 20;
  static constexpr int32_t kBatchFiles = 32;  // read by one task of the workers

  explicit TSourceReadAhead(const std::vector<TSource>& Sources,
                            std::vector<char> Wanted = std::vector<char>());
  ~TSourceReadAhead();
  TSourceReadAhead(const TSourceReadAhead&) = delete;
  TSourceReadAhead& operator=(const TSourceReadAhead&) = delete;

  const TSource& Source(size_t Index) const { return FSources[Index]; }
  TSourceReader Take(size_t Index, std::string& Why);
  // After Take(Index): the whole content of the source when a worker read all of it (what a
  // reader from Take yields, to its end), valid until Pass moves beyond it; false otherwise.
  bool Whole(size_t Index, std::string_view& Bytes) const;
  void Pass(size_t Index);

 private:
  struct TContent;
  struct TBatch;
  struct TSlot;
  bool ReadsAhead(size_t Index) const;
  // The slot of source Index, or null when it is not read ahead.
  const TSlot* SlotOf(size_t Index) const;
  // Starts a task reading the next few sources; Through: up to that one whatever the window.
  void Launch(size_t Through);
  // Reads further sources ahead while the window has room.
  void Pump();
  void Drop(TSlot& Slot);

  const std::vector<TSource>& FSources;
  std::vector<char> FWanted;
  std::deque<std::unique_ptr<TSlot>> FSlots;  // by increasing index
  size_t FNext = 0;                           // the next source to consider reading ahead
  int32_t FFilesWaiting = 0;                  // read ahead, not yet taken
  int64_t FBytesWaiting = 0;
};

// Lists the subfolders of a folder being gathered on the worker threads while the folders before
// them are looked at, for a scan that enters them one after the other.
//
// Contract:
// - Prefetch(Folders) starts listing the disk folders given, in that order (a few at a time, on
//   several workers). Fewer than kMinFolders are left to List to read at once: waking a worker
//   would cost more than listing them. A worker that lists a folder holding fewer than
//   kMinFolders subfolders (links aside) lists those too, and theirs, up to kFoldersPerTask
//   folders: the scan would list them one by one itself, as none of them is prefetched.
// - List(Folder, Entries) answers what sfs::platform::ListFolder(Folder, Entries) answers: the
//   listing started ahead for that path (taken once; the listing is made again for a later
//   call), or one made now. When no worker has reached a folder yet, List lists it itself.
// - Freeing the object stops the listings no thread has begun and waits for the others.
class TFolderListAhead {
 public:
  static constexpr size_t kMinFolders = 4;
  static constexpr size_t kFoldersPerTask = 64;
  static constexpr size_t kMaxTasks = 4;  // per call of Prefetch

  TFolderListAhead() = default;
  ~TFolderListAhead();
  TFolderListAhead(const TFolderListAhead&) = delete;
  TFolderListAhead& operator=(const TFolderListAhead&) = delete;

  void Prefetch(std::vector<std::string> Folders);
  bool List(const std::string& Folder, std::vector<sfs::platform::TFolderEntry>& Entries);

 private:
  struct TBatch;
  struct TListing {
    std::string Path;
    std::vector<sfs::platform::TFolderEntry> Entries;
    bool Listed = false;
  };
  std::vector<std::shared_ptr<TBatch>> FBatches;
  // A folder listed ahead: its batch and its place there.
  std::map<std::string, std::pair<std::shared_ptr<TBatch>, size_t>> FAhead;
  // Folders below a folder listed ahead, listed with it (taken once).
  std::map<std::string, TListing> FBelow;
};

}  // namespace tavor::cli
