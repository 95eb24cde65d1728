#pragma once
// The page file: a container volume seen as an array of fixed-size pages, and the owner of the
// 256-byte container header.
//
// Layout. Page N starts at byte N * PageSize of the volume. Page 0 holds the container header in
// its first 256 bytes; every other page is a 32-byte page header followed by PageDataSize() =
// PageSize - 32 data bytes. PageCount (in the header) counts all pages, page 0 included.
//
// Contract of TPageFileManager:
// - The constructor creates a new container (Mode 0xFFFF, replacing any chain of that name) or
//   opens an existing one (any other Mode: the two low bits give the access, 0 = read-only;
//   bit 0x10 asks for exclusive sharing: no other opener, reader or writer, while it lives;
//   without it the container is shared with other non-exclusive openers). It raises
//   EInUse when another opener holds the container, and Exception on bad arguments, a missing file,
//   a volume that is not a container and a header that fails its signature, checksum or
//   geometry checks; nothing stays open when it raises.
// - The header image in memory is the authority while the container is open; it reaches the
//   volume only through SaveHeader, which does nothing on a read-only page file.
// - ReadPage / WritePage answer false on ordinary failures and leave the reason in LastError()
//   (the kPageError* codes below); they raise only on misuse (a null data buffer, an unknown
//   encryption type on writing). Only pages 1 .. PageCount-1 are transferred: page 0 and pages
//   at or beyond PageCount are refused with the header read / header write code, and nothing is
//   read beyond the end of the volume. A read-only page file refuses every WritePage the same
//   way, and its Extend answers false.
// - A Length below zero means PageDataSize(); a Length of 0 moves the page header alone. Only
//   the first Length data bytes are transferred, checksummed and enciphered.
// - An empty key text means the page file's own Key() (the container's page key).
// - After WritePage the caller's buffer holds the bytes as stored (enciphered when the page's
//   EncryptionType is 1), unless write-back keeps the page (see SetWriteBack).
// - Extend never raises; the page file grows only through it.
//
// Not thread-safe; one container object uses it from one thread.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/EngineCodes.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "platform/DiskFile.h"

namespace sfs {

class TSFSHugeFile;
class TSFSVolumeObserver;
class TCipher_Rijndael;
class TBackgroundTask;

// See docs/FORMAT.md, "Container header" and "Page header".
inline constexpr int32_t kContainerHeaderSize = 256;
inline constexpr int32_t kPageHeaderSize = 32;
inline constexpr int32_t kDefaultPageSize = 4096;
inline constexpr int32_t kDefaultExtentPageCount = 8;
inline constexpr int32_t kMinPageSize = 600;
// Larger pages are refused: a hostile header must not make every page buffer huge.
inline constexpr int32_t kMaxPageSize = 1 << 20;
inline constexpr uint32_t kContainerVersion = 0x4007AE14;  // 2.12 as an IEEE-754 single

// Field offsets of the 32-byte page header; see docs/FORMAT.md, "Page header".
struct TPageHeaderLayout {
  static constexpr int kNextPageNo = 0;
  static constexpr int kChecksum = 4;
  static constexpr int kPageKind = 8;
  static constexpr int kEncryptionType = 9;
  static constexpr int kChecksumType = 10;
};

// PageKind values.
inline constexpr uint8_t kPageKindDirectory = 1;
inline constexpr uint8_t kPageKindGAM = 2;
inline constexpr uint8_t kPageKindSGAM = 3;
inline constexpr uint8_t kPageKindPFS = 4;
inline constexpr uint8_t kPageKindFileMap = 5;
inline constexpr uint8_t kPageKindFileData = 6;

// EncryptionType values.
inline constexpr uint8_t kEncryptionNone = 0;
inline constexpr uint8_t kEncryptionRijndael = 1;

// ChecksumType values.
inline constexpr uint8_t kChecksumXor = 0;
inline constexpr uint8_t kChecksumCRC16 = 1;

// The exception for a failure whose reason is the container code Code: NoFreeSpace for -17,
// Damaged for a page that could not be read, failed its checksum or could not be deciphered,
// the disk's NoFreeSpace or IOError (with the system's code) for a page that could not be
// written, General otherwise.
Exception PageFailure(const std::string& Message, int32_t Code);

// A page in memory: the 32-byte page header (its reserved bytes are always written as zero and
// ignored when read) and pData, the data buffer to read into or write from. pData may point at
// any buffer of the caller; InitPage points it at a buffer the record owns (Owned), which
// FreePage or the record's destruction releases.
struct TPageRecord {
  int32_t NextPageNo = -1;
  uint32_t Checksum = 0;
  uint8_t PageKind = 0;
  uint8_t EncryptionType = kEncryptionNone;
  uint8_t ChecksumType = kChecksumXor;
  uint8_t* pData = nullptr;
  std::unique_ptr<uint8_t[]> Owned;
};

// The 256-byte container header as its stored byte image, with named little-endian fields
// (offsets: see docs/FORMAT.md, "Container header").
class TSFSHeader {
 public:
  static constexpr int kSignature = 0;
  static constexpr int kHeaderChecksum = 8;
  static constexpr int kVersion = 12;
  static constexpr int kPageSize = 16;
  static constexpr int kExtentPageCount = 20;
  static constexpr int kFirstExtentPage = 24;
  static constexpr int kGAMPageCount = 28;
  static constexpr int kPFSPageCount = 32;
  static constexpr int kDirPageCount = 36;
  static constexpr int kFirstDirPage = 40;
  static constexpr int kDirRecordCount = 44;
  static constexpr int kPageCount = 48;
  static constexpr int kPasswordRecord = 52;
  static constexpr int kEncrypted = 224;
  static constexpr int kCompressionMethod = 225;

  TSFSHeader() { Clear(); }
  void Clear() { std::memset(FBytes, 0, sizeof(FBytes)); }

  uint8_t* Bytes() { return FBytes; }
  const uint8_t* Bytes() const { return FBytes; }

  // True when the first 8 bytes are "AASFSSGN".
  bool HasSignature() const;
  void SetSignature();
  // XOR of the 61 little-endian words at offsets 12..255.
  uint32_t ComputeChecksum() const;

  uint32_t HeaderChecksum() const { return GetLE32(FBytes + kHeaderChecksum); }
  void SetHeaderChecksum(uint32_t v) { PutLE32(FBytes + kHeaderChecksum, v); }
  uint32_t Version() const { return GetLE32(FBytes + kVersion); }
  void SetVersion(uint32_t v) { PutLE32(FBytes + kVersion, v); }

  int32_t PageSize() const { return Get(kPageSize); }
  void SetPageSize(int32_t v) { Put(kPageSize, v); }
  int32_t ExtentPageCount() const { return Get(kExtentPageCount); }
  void SetExtentPageCount(int32_t v) { Put(kExtentPageCount, v); }
  int32_t FirstExtentPage() const { return Get(kFirstExtentPage); }
  void SetFirstExtentPage(int32_t v) { Put(kFirstExtentPage, v); }
  int32_t GAMPageCount() const { return Get(kGAMPageCount); }
  void SetGAMPageCount(int32_t v) { Put(kGAMPageCount, v); }
  int32_t PFSPageCount() const { return Get(kPFSPageCount); }
  void SetPFSPageCount(int32_t v) { Put(kPFSPageCount, v); }
  int32_t DirPageCount() const { return Get(kDirPageCount); }
  void SetDirPageCount(int32_t v) { Put(kDirPageCount, v); }
  int32_t FirstDirPage() const { return Get(kFirstDirPage); }
  void SetFirstDirPage(int32_t v) { Put(kFirstDirPage, v); }
  int32_t DirRecordCount() const { return Get(kDirRecordCount); }
  void SetDirRecordCount(int32_t v) { Put(kDirRecordCount, v); }
  int32_t PageCount() const { return Get(kPageCount); }
  void SetPageCount(int32_t v) { Put(kPageCount, v); }

  // The 172-byte password record.
  uint8_t* PasswordRecord() { return FBytes + kPasswordRecord; }
  const uint8_t* PasswordRecord() const { return FBytes + kPasswordRecord; }

  uint8_t Encrypted() const { return FBytes[kEncrypted]; }
  void SetEncrypted(uint8_t v) { FBytes[kEncrypted] = v; }
  uint8_t CompressionMethod() const { return FBytes[kCompressionMethod]; }
  void SetCompressionMethod(uint8_t v) { FBytes[kCompressionMethod] = v; }

 private:
  int32_t Get(int offset) const { return GetLE32s(FBytes + offset); }
  void Put(int offset, int32_t v) { PutLE32(FBytes + offset, v); }

  uint8_t FBytes[kContainerHeaderSize];
};
static_assert(sizeof(TSFSHeader) == kContainerHeaderSize);

// Page checksum of Length bytes: type 0 XORs the whole little-endian 32-bit words (trailing
// bytes do not count), type 1 is Checksum16 from 0, zero-extended; any other type answers 0.
uint32_t PageChecksum(const void* Data, uint32_t Length, uint8_t ChecksumType);
// True when Expected matches PageChecksum; false for any type other than 0 and 1 (a damaged
// page header).
bool VerifyPageChecksum(const void* Data, uint32_t Length, uint8_t ChecksumType, uint32_t Expected);

class TPageFileManager {
 public:
  // The container object passes (file name, its mode, password, question, answer, 0, 4096, 8,
  // -1). PartSize is the largest part file of a new container (-1: the volume's default).
  TPageFileManager(const std::string& FileName, uint16_t Mode, const std::string& Password,
                   const std::string& Question, const std::string& Answer, uint8_t InMemory,
                   int32_t PageSize, int32_t ExtentPageCount, int64_t PartSize);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  // Reads the header at offset 0; raises when it is not a valid container header.
  void LoadHeader();
  // Reads 256 bytes at Offset into the header image; true when signature and checksum hold.
  bool ReadHeader(int64_t Offset);
  // Stores the header with a fresh checksum; nothing on a read-only page file.
  void SaveHeader();

  int64_t PageOffset(int32_t PageNo) const;
  int32_t PageDataSize() const { return FHeader.PageSize() - kPageHeaderSize; }

  // NextPageNo -1, encryption and checksum type 0, a zero-filled owned buffer of PageDataSize
  // bytes in pData. PageKind is left to the caller.
  void InitPage(TPageRecord& Page);
  void FreePage(TPageRecord& Page);

  bool ReadPage(TPageRecord& Page, int32_t PageNo, int32_t Length = -1,
                const std::string& Key = std::string(), bool NoDecrypt = false);
  bool WritePage(TPageRecord& Page, int32_t PageNo, int32_t Length = -1,
                 const std::string& Key = std::string());
  // ReadPage over the full data length that, in a page file opened for reading, brings the
  // stored bytes of page PageNo + 1 along in the same transfer (its header and NextBytes data
  // bytes): a ReadPageRun that starts with that page right after takes a whole page brought
  // so instead of reading it again (and checks and decodes it as usual), ReadStoredStart takes
  // its first bytes. Any other read drops them. For a page whose successor is likely read next
  // (a small file's map page and its first data page).
  bool ReadPageWithNext(TPageRecord& Page, int32_t PageNo, const std::string& Key = std::string(),
                        int32_t NextBytes = 1 << 30);
  // The header and the first Length stored data bytes of a page, neither checked against the
  // page checksum nor decoded (Page.pData is not used): for a look at how a page begins where
  // reading it whole is not needed. Only in a page file opened for reading (false otherwise,
  // and when the bytes cannot be read).
  bool ReadStoredStart(int32_t PageNo, TPageRecord& Page, uint8_t* Out, int32_t Length);
  // ReadPage of page PageNo over Length data bytes (0 <= Length <= PageDataSize()), with the key
  // of the page file, for the pages of a chain that mostly follow each other in their extents
  // (the directory): in a page file opened for reading, the transfer brings along the stored
  // bytes of the pages after it up to the end of its extent (Ahead of them at most), and a call
  // for one of those pages that follows takes it from there, checked and decoded exactly as
  // ReadPage checks and decodes it. Otherwise, and where the volume ends early, it is ReadPage.
  bool ReadPageInChain(TPageRecord& Page, int32_t PageNo, int32_t Length, int32_t Ahead);
  // The first Bytes stored bytes from the start of page PageNo on, its header first (more than a
  // page reaches into the pages after it), straight from the volume (TSFSHugeFile::ReadAt),
  // neither checked nor decoded: safe on several threads at once, beside this object's own
  // reads, while nothing writes the container. Only in a page file opened for reading (-1
  // otherwise, and for a page outside the page file); answers the bytes read, which stop at the
  // end of the page file and of the volume.
  int32_t ReadStoredAt(int32_t PageNo, uint8_t* Out, int32_t Bytes) const;
  // The checks ReadPage makes of a page it has read: Got bytes of the page, its header at Header
  // and its data at Page.pData. Loads the header into Page and answers 0 when ReadPage would go
  // on to decode Length data bytes (or, for a Length of 0, answer the header), else the error
  // code it leaves in LastError(). Touches nothing else: safe on any thread.
  static int32_t CheckReadPage(const uint8_t* Header, int32_t Got, TPageRecord& Page,
                               int32_t Length);

  // ReadPage over the full data length for Count consecutive pages from FirstPageNo, moved
  // from the volume in one transfer: each page is checked and decoded exactly as ReadPage does
  // it. Copies Bytes data bytes to Out, from byte Skip of the first page's data on and then
  // page after page (Skip + Bytes must not exceed Count * PageDataSize()). Answers the bytes
  // copied: all of them, or those of the pages before the first one that ReadPage would have
  // refused, with LastError() left as that ReadPage would have left it (0 on success). Bytes
  // of Out beyond the answer are undefined.
  int32_t ReadPageRun(int32_t FirstPageNo, int32_t Count, int32_t Skip, int32_t Bytes, uint8_t* Out,
                      const std::string& Key = std::string());
  // WritePage over the full data length for Count consecutive pages from FirstPageNo, page k
  // taking the PageDataSize() bytes at In + k * PageDataSize(), with the page header NextPageNo
  // -1 and the given kind, encryption and checksum types; moved to the volume in one transfer.
  // In is not changed. Answers the pages written: all of them, or those before the first one
  // that WritePage would have refused, with LastError() left as that WritePage would have left
  // it. Raises as WritePage does (after writing the pages before the refused one).
  int32_t WritePageRun(int32_t FirstPageNo, int32_t Count, const uint8_t* In, uint8_t PageKind,
                       uint8_t EncryptionType, uint8_t ChecksumType,
                       const std::string& Key = std::string());
  // The same with the data of page k at Data[k] and its NextPageNo from NextPageNos[k]. Without
  // MayKeep the run goes to the volume at once even where write-back would keep it.
  int32_t WritePageRun(int32_t FirstPageNo, int32_t Count, const uint8_t* const* Data,
                       const int32_t* NextPageNos, uint8_t PageKind, uint8_t EncryptionType,
                       uint8_t ChecksumType, const std::string& Key = std::string(),
                       bool MayKeep = true);
  // Longest run ReadPageRun / WritePageRun move in one transfer (1 MiB at most); longer runs
  // are split.
  static constexpr int32_t kMaxRunPages = 256;
  // Longest run of file data write-back keeps (see SetWriteBack); longer runs are written at
  // once.
  static constexpr int32_t kMaxKeptRunPages = 16;

  // The encryption dispatch, in place. Type 0 changes nothing; type 1 is Rijndael keyed from
  // the key text with a chain started afresh for this buffer. Cipher failures answer false;
  // EncodeBuffer raises on an unknown type, DecodeBuffer answers false.
  bool EncodeBuffer(uint8_t* Data, int32_t Length, const std::string& Key, uint8_t EncryptionType);
  bool DecodeBuffer(uint8_t* Data, int32_t Length, const std::string& Key, uint8_t EncryptionType);

  // Grows the page file by Count pages and saves the header; false (never an exception) when
  // the volume cannot take the new size. New pages read as zeros until written. With write-back
  // on and no observer, the volume may grow further than the page file (so that many small
  // extensions cost one change of its size); Flush, turning write-back off and the destructor
  // cut it back to the page file.
  bool Extend(int32_t Count);
  // Cuts the last Count pages off (the caller has taken them out of the maps): the header is
  // saved first, then the page file cut. False when the volume is read-only or refuses the cut.
  bool Shrink(int32_t Count);
  // Writes every page and the header that write-back holds, then asks the volume to flush its
  // buffers. False when a held page or the header could not be written, or the volume could not
  // flush what it was given (LastError() names the
  // first failure; the held pages are gone either way). The one point at which the metadata of
  // an open container reaches the volume while write-back is on. The volume ends at the page
  // file's end afterwards.
  bool Flush();

  // Write-back of metadata (off unless turned on). With it on, WritePage of a directory, GAM,
  // SGAM, PFS or file map page only keeps the page in memory (the caller's buffer is left as
  // given, not enciphered), SaveHeader only marks the header, and ReadPage answers a kept page
  // as the volume would after the write. While no observer watches the volume, file data pages
  // written one by one or in runs of up to 16 pages are kept the same way (a watched volume, a
  // journal's, gets each data write when it is made, so that a full disk shows there). Flush
  // tells the observer of all kept writes at once, then writes the kept pages once each, in
  // page order, pages that lie back to back in one transfer, then the header; so does turning
  // write-back off and the destructor. Keeping more than a bounded amount hands what is kept
  // to a background thread that writes it the same way while holding goes on (where no
  // observer watches; otherwise it is written at once); whatever uses the volume next waits
  // for that write first, so reads always see it, and its failure is reported by the next
  // Flush or by the WritePage that next fills the bounded amount. Runs read over kept
  // pages and page writes that are not kept write them out first; a run that is written at once
  // replaces the kept pages it covers, which then never reach the volume. A write that fails is
  // reported by Flush, not by the WritePage that kept it. While write-back is on and no observer
  // watches, a run of file data that is not kept goes to a volume that may gather it with the
  // runs that follow (TSFSHugeFile::WritePieces): a failure to write it then fails a later run
  // or Flush.
  void SetWriteBack(bool On);
  bool WriteBack() const { return FWriteBack; }
  // True while write-back holds a page or the header that the volume has not been given.
  bool Pending() const { return !FPending.empty() || FHeaderDirty; }
  // Drops every page and the header that write-back holds, unwritten (a change being undone).
  // The header in memory then no longer matches the volume: the caller reopens the page file.
  void DiscardWriteBack();

  TSFSHeader& Header() { return FHeader; }
  const TSFSHeader& Header() const { return FHeader; }
  const std::string& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly != 0; }
  bool Exclusive() const { return FExclusive != 0; }
  // The page-key text (33 bytes for a protected container, empty otherwise).
  const std::string& Key() const { return FKey; }
  // Whether the password record accepted the password given to the constructor (verified
  // once, there); false for an unprotected container.
  bool PasswordAccepted() const { return FPasswordAccepted; }
  int32_t LastError() const { return FLastError; }
  // The volume under the pages (part files, base offset), for inspection tools.
  // After any background write of held pages has finished.
  const TSFSHugeFile& Volume() const;
  // Tells Observer of every change of the volume's part files from now on (a rollback journal
  // keeps the bytes about to be overwritten). nullptr stops it. Not owned.
  void SetVolumeObserver(TSFSVolumeObserver* Observer);
  // Tells the observer that Count pages from Pages on (page numbers) are taken from free space
  // for new data (Taken) or given back to it: a journal need not keep what a page held while it
  // was free (see TSFSVolumeObserver::PagesChangeUse).
  void NotePageUse(const int32_t* Pages, int32_t Count, bool Taken);
  // Part files added from now on are named FileName followed by a number (see
  // TSFSHugeFile::NamePartsAfter).
  void NamePartsAfter(const std::string& FileName);

 private:
  // A cipher keyed from one key text, kept so that consecutive pages with the same key do not
  // pay for key derivation again.
  struct TKeyedCipher;

  TCipher_Rijndael* CipherFor(const std::string& Key);
  // Deciphers in place, spread over the worker threads, the Length data bytes at Data[k] of the
  // pages k < Count whose Types[k] is Rijndael; false (nothing done) when the work is too small
  // to share, the AES instructions make one thread faster, or the key gives no cipher. Every page
  // gets the bytes DecodeBuffer gives it.
  bool DecipherPagesTogether(uint8_t* const* Data, const uint8_t* Types, int32_t Count,
                             int32_t Length, const std::string& Key);
  // Enciphers Count pages of Length bytes from Source[k] into Dest[k] as EncodeInto does, spread
  // over the worker threads on the portable cipher, on the calling thread on the AES
  // instructions; several pages in step per thread. Raises on a cipher failure.
  void EncipherPagesTogether(const uint8_t* const* Source, uint8_t* const* Dest, int32_t Count,
                             int32_t Length, const std::string& Key);
  // The ciphers for Pieces pieces of a run under one key (the first is CipherFor's), keyed here
  // on the calling thread; null when the key gives no cipher.
  TCipher_Rijndael* const* RunCiphers(int32_t Pieces, const std::string& Key);
  // Pieces a run of Count pages is split into for the worker threads (1: not split).
  static int32_t RunPieces(int32_t Count);
  // EncodeBuffer from Source into Dest (Length bytes each; they may be the same buffer).
  bool EncodeInto(const uint8_t* Source, uint8_t* Dest, int32_t Length, const std::string& Key,
                  uint8_t EncryptionType);
  // The page-by-page forms of the runs, for runs that cannot be moved in one transfer.
  int32_t ReadPagesOneByOne(int32_t FirstPageNo, int32_t Count, int32_t Skip, int32_t Bytes,
                            uint8_t* Out, const std::string& Key);
  int32_t ReadRunPart(int32_t FirstPageNo, int32_t Count, int32_t Skip, int32_t Bytes, uint8_t* Out,
                      const std::string& Key);
  // With Gather the volume may gather the run with the writes that follow it.
  int32_t WriteRunPart(int32_t FirstPageNo, int32_t Count, const uint8_t* const* Data,
                       const int32_t* NextPageNos, uint8_t PageKind, uint8_t EncryptionType,
                       uint8_t ChecksumType, const std::string& Key, bool Gather = false);
  // Pages one transfer of a run moves: kMaxRunPages, fewer for large pages.
  int32_t RunLimit() const;
  // A buffer of at least Size bytes, kept between calls (its contents are not kept).
  uint8_t* Scratch(size_t Size);
  bool IsPageInFile(int32_t PageNo) const;
  void CheckGeometry() const;

  // One page write that write-back holds: the page header fields and the plain data bytes.
  struct TPendingPage {
    int32_t NextPageNo = -1;
    uint8_t PageKind = 0;
    uint8_t EncryptionType = kEncryptionNone;
    uint8_t ChecksumType = kChecksumXor;
    int32_t Length = 0;
    std::string Key;
    std::vector<uint8_t> Data;
    // The stored checksum, once a header read needed it.
    bool ChecksumKnown = false;
    uint32_t Checksum = 0;
  };
  bool WritePageNow(TPageRecord& Page, int32_t PageNo, int32_t Length, const std::string& Key);
  void SaveHeaderNow();
  bool KeepPage(const TPageRecord& Page, int32_t PageNo, int32_t Length, const std::string& Key);
  uint32_t PendingChecksum(TPendingPage& P);
  // Writes out the held page PageNo (if any) / those in a range / all of them and a marked
  // header; false (LastError set) when one could not be written.
  bool WritePending(int32_t PageNo);
  // WritePage for each page of a run; with Copy each page's data goes through the scratch
  // buffer first (WritePage enciphers what it writes in place). Answers the pages written.
  int32_t WritePagesOneByOne(int32_t FirstPageNo, int32_t Count, const uint8_t* const* Data,
                             const int32_t* NextPageNos, uint8_t PageKind, uint8_t EncryptionType,
                             uint8_t ChecksumType, const std::string& Key, bool Copy);
  // Writes one held page taken out of the held set (its buffer is enciphered in place).
  bool WriteHeldNow(TPendingPage& P, int32_t PageNo);
  bool WritePendingIn(int32_t FirstPageNo, int32_t Count);
  // Takes the held pages in [FirstPageNo, FirstPageNo + Count) out of the held set, for a run
  // that writes over them; RestorePending holds again those from FromPageNo on.
  std::vector<std::pair<int32_t, TPendingPage>> TakePendingIn(int32_t FirstPageNo, int32_t Count);
  void RestorePending(std::vector<std::pair<int32_t, TPendingPage>>& Taken, int32_t FromPageNo);
  // Tells the volume which held pages in [FirstPageNo, EndPageNo) (and, with Header, the
  // header) are about to be written, before the first of them is.
  void AnnouncePending(int32_t FirstPageNo, int64_t EndPageNo, bool Header);
  bool WriteAllPending();
  // Cuts the volume back to the page file where Extend grew it ahead; false when the volume
  // refused the cut.
  bool TrimGrowth();

  // Takes a held page out of the held set, or gives a written one back for a later page to
  // reuse (its entry and data buffer), so that holding a page seldom allocates.
  using TPendingNode = std::map<int32_t, TPendingPage>::node_type;
  TPendingNode TakeHeld(std::map<int32_t, TPendingPage>::iterator It);
  void Recycle(TPendingNode&& Node);

  // Held pages taken out of the held set to be written together: each run is a page and the
  // held pages right behind it in the page file, moved in one transfer (as long as each page
  // before the last of a run carries its whole data, the pages lie back to back). Pages are
  // enciphered when the batch is taken; writing it (page headers with their checksums, then
  // the transfers) touches only the batch and the volume, so it may run on another thread
  // while nothing else touches the volume.
  struct TWriteRun {
    int64_t Offset = 0;  // of the run's first page in the volume
    int32_t FirstPageNo = 0;
    int32_t FirstNode = 0;  // index of its first page in Nodes
    int32_t Count = 0;
    int64_t Total = 0;  // bytes of the transfer; -1: not to be transferred
    int64_t Got = -1;   // bytes written; -1 before (or instead of) the transfer
  };
  struct TWriteBatch {
    std::vector<TPendingNode> Nodes;
    std::vector<TWriteRun> Runs;
    std::vector<const uint8_t*> Data;           // the stored data of each node
    std::vector<platform::DiskIoPiece> Pieces;  // of the run being written
    std::vector<uint8_t> Headers;               // the page headers, kPageHeaderSize per node
    std::vector<uint8_t> Stored;  // enciphered data, PageDataSize() per node, when any is
    // The container header, written after the pages when WithHeader.
    bool WithHeader = false;
    bool HeaderWritten = false;
    uint8_t Header[kContainerHeaderSize] = {};
  };
  // Moves every held page into Batch, enciphers what is to be and cuts it into runs.
  void TakeBatch(TWriteBatch& Batch);
  // The page headers and the transfers of the runs; touches only Batch and the volume.
  void WriteBatch(TWriteBatch& Batch);
  // Writes the pages of each run whose transfer fell short one by one from their plain bytes,
  // so that the failure is told at the page where it happens, and gives the entries back for
  // reuse. Answers the first error (0: none; a header that could not be written counts).
  int32_t FinishBatch(TWriteBatch& Batch);
  // A full held set is written on a background thread while holding goes on (not while an
  // observer watches the volume: it is told of each write as it is made). Answers false, with
  // LastError(), when an earlier such write failed.
  bool WriteBehind();
  // Waits for the background write and finishes it; its error is kept for the next Flush.
  void JoinBehind();
  // The volume, for any use on this thread: once the background write has finished.
  TSFSHugeFile& Disk() {
    if (FBehindTask) JoinBehind();
    return *FFile;
  }

  std::unique_ptr<TSFSHugeFile> FFile;
  std::string FFileName;
  uint8_t FInMemory = 0;
  TSFSHeader FHeader;
  uint8_t FReadOnly = 0;
  uint8_t FExclusive = 0;
  std::string FKey;
  bool FPasswordAccepted = false;
  int32_t FLastError = 0;
  std::string FPassword;
  std::unique_ptr<TKeyedCipher> FCiphers[2];
  // The extra ciphers of RunCiphers, keyed from FRunKey.
  std::vector<std::unique_ptr<TCipher_Rijndael>> FRunCiphers;
  std::string FRunKey;
  std::vector<TCipher_Rijndael*> FRunCipherList;
  std::unique_ptr<uint8_t[]> FScratch;  // page headers and partial pages of a run
  // The stored page that ReadPageWithNext brought along (-1: none), header and data.
  int32_t FNextPageNo = -1;
  int32_t FNextLength = 0;  // data bytes of it brought along
  int32_t FBringNext = -1;  // data bytes of the next page ReadPage brings along (-1: none)
  std::unique_ptr<uint8_t[]> FNextPage;
  size_t FScratchSize = 0;
  // The stored pages ReadPageInChain brought along: FChainCount pages from FChainFirst, each
  // with its header and FChainLength data bytes, one page size apart.
  std::vector<uint8_t> FChain;
  int32_t FChainFirst = -1;
  int32_t FChainCount = 0;
  int32_t FChainLength = 0;
  bool FWriteBack = false;
  bool FObserved = false;  // an observer watches the volume
  bool FHeaderDirty = false;
  std::map<int32_t, TPendingPage> FPending;
  size_t FPendingBytes = 0;
  std::vector<TPendingNode> FSpareHeld;  // written entries kept for reuse
  TWriteBatch FBatch;                    // the held pages written together now
  TWriteBatch FBehind;                   // the held pages FBehindTask writes
  std::shared_ptr<TBackgroundTask> FBehindTask;
  int32_t FBehindError = 0;  // the first failure of a background write not reported yet
  // The volume size Extend last grew the volume to ahead of the page file (0: none); every
  // byte between the page file's end and it is a zero the volume has not been given otherwise.
  int64_t FGrownTo = 0;
};

}  // namespace sfs
