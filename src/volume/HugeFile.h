#pragma once
// TSFSHugeFile: the volume under the page file — one logical, 64-bit addressable byte space kept
// in a chain of part files.
//
// Every part file starts with a 280-byte part record ("AAMVHFSS", the part size, the file name
// of the next part); every part but the last is filled to the part size. The first part may sit
// behind foreign bytes (an installer's executable): opening scans the first part for a part
// record followed by the container signature "AASFSSGN" and takes its offset as the base.
// Logical offset 0 is the first byte after the first part's record.
//
// Contract:
// - Parts are TSFSDiskFile objects, or TSFSMemoryFile objects when InMemory is 1 (memory parts
//   are filled from the disk chain when opened and survive Close for a later Open).
// - Open(true, ...) deletes an existing chain of that name and creates the first part.
//   Open(false, Force) opens the chain; a missing or broken later part makes it answer false,
//   or with Force leaves the volume open with the parts before it.
// - Part names read from a record are taken only as plain file names in the folder of the
//   volume; any other name (a folder separator, a drive colon, "." or "..", a part already in the
//   chain) is a broken part.
// - Writing past the last part adds parts named <volume name><n>, n starting at the part count
//   and raised while a file of that name exists; SetSize grows or shrinks the chain.
// - Faults raise sfs::Exception with the messages of the methods below; short transfers end
//   Read/Write early with the count done.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "volume/SFSFileCtrl.h"

namespace sfs {

class TSFSHugeFile;

// Told by a volume before it changes its part files, so that a rollback journal can keep what
// is about to be overwritten. Offsets are those of the part file itself (the part record and
// any foreign bytes in front of the first one included). The observer may read the part files
// through the volume (it must leave their positions as it found them); an exception it raises
// stops the change before anything reached the file.
class TSFSVolumeObserver {
 public:
  virtual ~TSFSVolumeObserver() = default;
  // Bytes [Offset, Offset + Count) of part Part are about to be overwritten, or the part is about
  // to be cut to Offset bytes (Count: the bytes cut off) or grown (Count 0).
  virtual void BeforePartChange(TSFSHugeFile& Volume, int32_t Part, int64_t Offset,
                                int64_t Count) = 0;
  // A new part file of that name is about to be created behind the last one.
  virtual void BeforePartCreate(TSFSHugeFile& Volume, const std::string& Name) = 0;

  // Bytes [Offset, Offset + Count) of part Part.
  struct TStretch {
    int32_t Part;
    int64_t Offset;
    int64_t Count;
  };
  // The stretches are all about to be overwritten, none before the observer has answered, so
  // it may prepare for them together (a journal keeps their originals with one flush); each
  // write still comes with its own BeforePartChange. The default does nothing.
  virtual void BeforePartChanges(TSFSHugeFile& Volume, const std::vector<TStretch>& Stretches) {
    (void)Volume;
    (void)Stretches;
  }
  // The stretches hold pages that the container takes from its free space for new data (Taken),
  // or pages it gives back to free space (not Taken). What a page held while it was free matters
  // to no one, so a journal need not keep the original of a page that was free when the change
  // began. The default does nothing.
  virtual void PagesChangeUse(TSFSHugeFile& Volume, const std::vector<TStretch>& Stretches,
                              bool Taken) {
    (void)Volume;
    (void)Stretches;
    (void)Taken;
  }
};

class TSFSHugeFile {
 public:
  // See docs/FORMAT.md, "Part record" and "Installer file".
  static constexpr int32_t kPartRecordSize = 280;
  static constexpr int32_t kPartNameSize = 261;
  static constexpr int64_t kMinPartSize = 380;
  static constexpr int32_t kScanBufferSize = 65535;

  // PartSize -1 takes GetMaxPartSize(FileName) (2,147,483,647 when that answers 0 or less).
  // Raises "File part size is too small. Minimal part size is 380" below 380.
  TSFSHugeFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive, uint8_t InMemory,
               int64_t PartSize);
  ~TSFSHugeFile();
  TSFSHugeFile(const TSFSHugeFile&) = delete;
  TSFSHugeFile& operator=(const TSFSHugeFile&) = delete;

  // Raises "TSFSHugeFile.InternalOpen - File is already open." when open, and
  // "TSFSHugeFile.InternalOpen - File was not closed." when disk parts are still held.
  bool Open(bool Create, bool Force);
  // Given before Open: how the search for an embedded container judges the Size bytes that
  // follow a candidate's part record (the container header). A candidate they fail is passed
  // over and the search goes on, so a decoy in front of the real container cannot hide it.
  using THeaderCheck = std::function<bool(const uint8_t* Header, int32_t Size)>;
  void SetCandidateCheck(THeaderCheck Check, int32_t Size) {
    FCandidateCheck = std::move(Check);
    FCandidateHeaderSize = Size;
  }
  // Releases disk parts (FSize 0); memory parts stay. Position 0, not open.
  void Close();
  // Flushes every part; false when any of them could not be flushed.
  bool Flush();

  // Read raises "TSFSHugeFile.Read - Stream read error." at a position beyond the size.
  int32_t Read(void* Buffer, int32_t Count);
  void ReadBuffer(void* Buffer, int32_t Count);
  // Writing at a position beyond the size first extends the volume to it.
  int32_t Write(const void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Read / Write of the pieces one after the other, as of one buffer holding them: same
  // answers and faults. Each part file involved is asked once, for all of its bytes. With
  // Gather, and while no observer watches, the part files may gather the bytes with the writes
  // that follow (TSFSAbstractFile::GatherPieces): a failure to write them then fails a later
  // write or Flush.
  int32_t ReadPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount);
  int32_t WritePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount, bool Gather = false);
  // Count bytes at logical position Position, whatever the volume's position, which stays as it
  // is: safe on several threads at once, beside the volume's other reads, while nothing writes
  // the volume. Answers the bytes read: fewer at the end of the parts, at Size() and where a
  // part cannot be read so (see TSFSAbstractFile::ReadAt); nothing is raised.
  int32_t ReadAt(int64_t Position, void* Buffer, int32_t Count) const;
  // Raises "TSFSHugeFile.Seek - Offset < 0 from file beginning." for a negative result.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin);
  void SetPosition(int64_t P) { Seek(P, soBeginning); }
  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetSize(int64_t Size);
  int64_t GetSize() const { return FSize; }

  // The default part size for a file on the drive holding FileName; 0 when the file system
  // sets no useful limit or cannot be asked. Raises "Can't Identify OS version" on an
  // unknown Windows version.
  static int64_t GetMaxPartSize(const std::string& FileName);
  // The decision behind GetMaxPartSize. HaveVersion false: the platform has no Windows version
  // (treated like 5.2). IsNT: NT versions above 5.2 count as 5.2. Root: the drive root asked
  // ("A:\" ...). FreeBytes: the bytes available to the caller on the drive.
  static int64_t MaxPartSizeFor(bool HaveVersion, bool IsNT, uint32_t Major, uint32_t Minor,
                                const std::string& FileSystemName, const std::string& Root,
                                int64_t FreeBytes);
  // True when Name (from a part record) is a plain file name: not empty, no folder separator,
  // no drive colon, not "." or "..".
  static bool IsPlainPartName(const std::string& Name);

  const std::string& FileName() const { return FFileName; }
  int64_t PartSize() const { return FPartSize; }
  int64_t PartDataSize() const { return FPartDataSize; }
  int64_t BaseOffset() const { return FBaseOffset; }
  int32_t PartCount() const { return static_cast<int32_t>(FParts.size()); }
  TSFSAbstractFile* Part(int32_t I) const { return FParts[static_cast<size_t>(I)].get(); }
  bool Opened() const { return FOpened != 0; }
  // True when the last Open failed because a part file is held by another opener.
  bool InUse() const { return FInUse; }
  // The observer told of every change of the part files from now on (nullptr: none). Not owned.
  // What the part files gathered reaches them first: the observer sees the bytes written so far.
  void SetObserver(TSFSVolumeObserver* Observer);
  // Part files added from now on are named FileName followed by a number, by the same rule as
  // under the volume's own name (a number no file of the folder bears yet), instead of after
  // the volume's file name. A volume built under a temporary name for FileName, which it is to
  // replace, so gets the part names FileName's own would get.
  void NamePartsAfter(const std::string& FileName) { FPartNameBase = FileName; }
  // Tells the observer that the volume bytes [Offset, Offset + Count) of each of Stretches
  // (logical positions, as Seek takes them) are about to be written, before any of them is
  // (see TSFSVolumeObserver::BeforePartChanges). Bytes beyond the parts that exist are left
  // out: nothing is there to keep.
  void AnnounceWrites(const std::vector<std::pair<int64_t, int64_t>>& Stretches);
  // Tells the observer that the volume bytes of Stretches (logical positions) are pages taken
  // from free space for new data (Taken) or given back to it (see
  // TSFSVolumeObserver::PagesChangeUse).
  void AnnouncePageUse(const std::vector<std::pair<int64_t, int64_t>>& Stretches, bool Taken);
  // The start of the data bytes in part I: behind its record (and the foreign bytes in front of
  // the first part).
  int64_t PartDataStart(int32_t I) const {
    return RecordOffset(static_cast<size_t>(I)) + kPartRecordSize;
  }
  uint8_t InMemory() const { return FInMemory; }

 private:
  bool InternalOpen(const std::string& FileName, bool Create, bool Force);
  bool AddPartFile();
  void DeleteLastPartFile();
  bool OpenParts(const std::string& FileName);
  bool DeleteParts();
  // Logical position -> (part index, data offset in the part).
  void MapPosition(int64_t P, int64_t& I, int64_t& O) const;
  // Logical stretches -> the stretches of the part files that exist (offsets in the part files).
  std::vector<TSFSVolumeObserver::TStretch> PartStretches(
      const std::vector<std::pair<int64_t, int64_t>>& Stretches) const;
  void FindEmbeddedContainer(TSFSAbstractFile& Part);
  bool CheckCandidate(TSFSAbstractFile& Part, int64_t C, int64_t PartFileSize);
  bool ConfirmedAt(TSFSAbstractFile& Part, const char* Data, int32_t Avail, int32_t I,
                   int64_t ChunkStart, int64_t PartFileSize);
  std::unique_ptr<TSFSAbstractFile> NewPart(const std::string& Name) const;
  int64_t RecordOffset(size_t I) const { return I == 0 ? FBaseOffset : 0; }
  void WriteRecord(TSFSAbstractFile& Part, int64_t At, const std::string& NextName);
  void PositionCurrentPart();
  // Tell the observer about a change of Part (see TSFSVolumeObserver).
  void Touch(const TSFSAbstractFile& Part, int64_t Offset, int64_t Count);
  // Part->SetSize(Size), told to the observer first.
  void ResizePart(TSFSAbstractFile& Part, int64_t Size);
  // Fills FPieceRun with the next Count bytes of Pieces from the cursor (piece index, bytes
  // of it already taken) and moves the cursor past them.
  void TakePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount, int32_t& Piece,
                  int32_t& Taken, int32_t Count);

  std::string FFileName;
  uint8_t FExclusive;
  uint8_t FReadOnly;
  uint8_t FInMemory;
  int64_t FPosition;
  int64_t FSize;
  int64_t FPartSize;
  int64_t FPartDataSize;
  std::vector<std::unique_ptr<TSFSAbstractFile>> FParts;
  uint8_t FOpened;
  int64_t FBaseOffset;
  std::vector<platform::DiskIoPiece> FPieceRun;  // scratch of ReadPieces / WritePieces
  THeaderCheck FCandidateCheck;
  int32_t FCandidateHeaderSize = 8;
  TSFSVolumeObserver* FObserver = nullptr;
  std::string FPartNameBase;  // names new parts when set (NamePartsAfter)
  bool FInUse = false;
};

}  // namespace sfs
