#pragma once
// The two ends of a container file's stream chain:
//   TSFSFileStream -> TSFSAdvancedFileStream (blocks) -> TSFSUserFileStream -> container handle.
//
// TSFSFileStream is what users of a container open: a stream of the rtl family (the generic
// routines of TStream, TStringList::LoadFromStream and the like work on it) with a read-only
// guard and a progress event. TSFSUserFileStream is the raw byte stream under the block stream:
// it holds one handle of a TSingleFileSystem and maps each stream operation onto it.
//
// Contract:
// - Opening a path that names nothing, an entry blocked from opening, or a file whose own
//   password is refused throws "TSFSUserFileStream.Create - unable to open file "<name>"";
//   no stream remains.
// - A TSFSFileStream opened with a mode whose two low bits are 0 refuses Write and SetSize with
//   "TSFSFileStream.Write - file is in read only mode." / "TSFSFileStream.SetSize - file is in
//   read only mode."; nothing is written.
// - Destroying the outer stream destroys the chain and closes the container handle. Streams
//   must be destroyed before their container object.
// - Read failures of single pages do not throw at the raw level: a short count comes back and
//   the container's LastError tells why; the block stream decides what that means.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/Stream.h"
#include "container/AdvancedFileStream.h"

namespace sfs {

class TBackgroundTask;
class TSingleFileSystem;

// The raw bytes of one container file, through one handle of its container object.
class TSFSUserFileStream : public TStream {
 public:
  // Throws "TSFSUserFileStream.Create - Single file system = nil!" for a null ASFS and the
  // "unable to open file" exception when FileOpen fails. Mode 0xFFFF creates the file.
  TSFSUserFileStream(TSingleFileSystem* ASFS, const std::string& FileName, uint16_t Mode,
                     const std::string& Password, const std::string& Question,
                     const std::string& Answer);
  // Closes the handle.
  ~TSFSUserFileStream() override;

  TSFSUserFileStream(const TSFSUserFileStream&) = delete;
  TSFSUserFileStream& operator=(const TSFSUserFileStream&) = delete;

  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  int32_t Handle() const { return FHandle; }
  std::string FileName;

 protected:
  // Short transfers carry the container's reason: NoFreeSpace, Damaged (a page that could not
  // be read, failed its checksum or could not be deciphered) or the disk's IOError.
  [[noreturn]] void ShortTransfer(bool Writing) override;

 private:
  TSingleFileSystem* FOwnerSystem = nullptr;  // not owned
  int32_t FHandle = -1;
};

// A file of a container as users open it.
class TSFSFileStream : public TStream {
 public:
  using TProgressEvent = TSFSAdvancedFileStream::TProgressEvent;

  // Opens FileName of ASFS with Mode (0xFFFF creates it with Password, Question, Answer and
  // CompressionMethod, 0 meaning the container's default; for other modes only Password is
  // used). The block stream's exceptions pass to the caller.
  TSFSFileStream(TSingleFileSystem* ASFS, const std::string& FileName, uint16_t Mode,
                 const std::string& Password = std::string(),
                 const std::string& Question = std::string(),
                 const std::string& Answer = std::string(), uint8_t CompressionMethod = 0);
  ~TSFSFileStream() override;

  TSFSFileStream(const TSFSFileStream&) = delete;
  TSFSFileStream& operator=(const TSFSFileStream&) = delete;

  void SetSize32(int32_t NewSize) override;
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek32(int32_t Offset, TSeekOrigin Origin) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;

  // Creates (or replaces) the disk file Name with the whole content of this file, reporting
  // progress through the progress event as the copy proceeds.
  void SaveToFile(const std::string& Name);
  // The same into a stream the caller holds open, from its current position on; Dest's
  // position is put back afterwards.
  void SaveToStream(TStream& Dest);

  // The progress handler; handed to the block stream before each read, write and save.
  void SetOnProgress(TProgressEvent Handler) { FOnProgress = std::move(Handler); }
  const TProgressEvent& OnProgress() const { return FOnProgress; }

  TSFSAdvancedFileStream& BlockStream() { return *FBlockStream; }

  uint16_t Mode = 0;
  std::string FileName;
  std::string Password;
  bool ReadOnly = false;

 private:
  std::unique_ptr<TSFSAdvancedFileStream> FBlockStream;
  TProgressEvent FOnProgress;
};

// Opens, for a reader that reads many files of a container one after the other (extracting,
// checking, copying them out), the next files ahead of time and starts decompressing their
// first blocks in the background, so that the blocks of several small files are decompressed at
// once. About BlocksInFlight() blocks are ahead at any time, those of the file being read
// counted.
//
// Contract:
// - Open(Path) answers the stream of Path opened read-only (mode 0), exactly as TSFSFileStream
//   would open it; it stays valid until the next Open or the queue's end. Path is normally the
//   next of the paths given; paths before it are passed over. Any other path is opened as usual.
// - Files are opened ahead only when that cannot be told apart from opening them when they are
//   reached: a file with its own password is not (its password is asked for when it is
//   reached), and a file whose opening fails is opened again, and fails again, when it is
//   reached.
// - The container must not change while the queue is in use, and the queue must be destroyed
//   before its container object.
class TSFSReadQueue {
 public:
  // Password: what the streams are opened with (it matters for a file with its own password).
  TSFSReadQueue(TSingleFileSystem& ASFS, std::vector<std::string> Paths,
                std::string Password = std::string());
  ~TSFSReadQueue();

  TSFSReadQueue(const TSFSReadQueue&) = delete;
  TSFSReadQueue& operator=(const TSFSReadQueue&) = delete;

  TSFSFileStream& Open(const std::string& Path);
  // When fewer blocks than the queue keeps are in flight, starts the remaining blocks of the
  // last file opened ahead, then opens further files ahead; a reader may call it between its
  // reads.
  void ReadAhead();

 private:
  struct TAhead {
    size_t Index;
    std::unique_ptr<TSFSFileStream> Stream;
  };
  TSingleFileSystem& FSystem;
  std::vector<std::string> FPaths;
  std::string FPassword;
  size_t FNext = 0;  // the next path to open ahead
  std::deque<TAhead> FAhead;
  std::unique_ptr<TSFSFileStream> FCurrent;
};

// The size of file ItemNo's content as a TSFSFileStream opened on it would report, found
// from its record without a handle or a path lookup and without writing anything (a stream
// header that an open for writing would repair is left as it is). Raises what opening that
// stream raises for a damaged stream header or page map. False, with nothing read, where only
// an open can tell (see TSingleFileSystem::ReadPlainFile).
bool PlainFileContentSize(TSingleFileSystem& ASFS, int32_t ItemNo, int64_t& Size);

// PlainFileContentSize for the many files of a listing, with the look at each file's first
// data page made ahead on the worker threads.
//
// Contract:
// - ContentSize(ItemNo, Size) answers exactly as PlainFileContentSize(ASFS, ItemNo, Size) does:
//   the same result, size and exceptions. For a file that the workers have found to be plain
//   bytes (TSingleFileSystem::PlainFileLacksPrefixOnVolume) the answer needs no read; every
//   other file is read as PlainFileContentSize reads it, when it is asked for.
// - The workers start when the object is made. Destroying it stops those that have not begun
//   and waits for the others.
// - The container must not change while the object lives, and the object must be destroyed
//   before its container object.
class TPlainSizeLookahead {
 public:
  // Items: the files to look at, best in the order they will be asked for.
  TPlainSizeLookahead(TSingleFileSystem& ASFS, const std::vector<int32_t>& Items);
  // Every live file of the container, in item order.
  explicit TPlainSizeLookahead(TSingleFileSystem& ASFS);
  ~TPlainSizeLookahead();

  TPlainSizeLookahead(const TPlainSizeLookahead&) = delete;
  TPlainSizeLookahead& operator=(const TPlainSizeLookahead&) = delete;

  bool ContentSize(int32_t ItemNo, int64_t& Size);

 private:
  TSingleFileSystem& FSystem;
  std::vector<int32_t> FItems;  // the files looked at, in the order the workers take them
  std::vector<int32_t> FSlot;   // item number -> index in FItems, -1 for a file not looked at
  std::vector<uint8_t> FPlain;  // 1: found to be plain bytes
  std::vector<std::shared_ptr<TBackgroundTask>> FTasks;  // one per run of FItems
  std::atomic<bool> FStop{false};
};

}  // namespace sfs
