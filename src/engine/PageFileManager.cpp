#include "engine/PageFileManager.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "base/WorkerPool.h"
#include "crypto/SFSCipher.h"
#include "crypto/SFSHash.h"
#include "crypto/SFSPassword.h"
#include "platform/DiskFile.h"
#include "platform/Path.h"
#include "volume/HugeFile.h"

namespace {

// Held metadata beyond this many bytes is written out, so write-back keeps memory bounded.
constexpr size_t kMaxPendingBytes = 16u << 20;

// Bounds of the room Extend adds ahead of the page file (see there).
constexpr int64_t kMinGrowAhead = int64_t{1} << 20;
constexpr int64_t kMaxGrowAhead = int64_t{64} << 20;

// Pages write-back may hold: metadata, and file data where WithData, plain or enciphered with
// Rijndael.
bool Holdable(uint8_t Kind, uint8_t EncryptionType, bool WithData) {
  const uint8_t last = WithData ? sfs::kPageKindFileData : sfs::kPageKindFileMap;
  return Kind >= sfs::kPageKindDirectory && Kind <= last &&
         (EncryptionType == sfs::kEncryptionNone || EncryptionType == sfs::kEncryptionRijndael);
}

}  // namespace

namespace sfs {

namespace {

const char kSignatureText[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};
using L = TPageHeaderLayout;

void StorePageHeader(const TPageRecord& Page, uint8_t* Bytes) {
  std::memset(Bytes, 0, kPageHeaderSize);
  PutLE32(Bytes + L::kNextPageNo, Page.NextPageNo);
  PutLE32(Bytes + L::kChecksum, Page.Checksum);
  Bytes[L::kPageKind] = Page.PageKind;
  Bytes[L::kEncryptionType] = Page.EncryptionType;
  Bytes[L::kChecksumType] = Page.ChecksumType;
}

void LoadPageHeader(const uint8_t* Bytes, TPageRecord& Page) {
  Page.NextPageNo = GetLE32s(Bytes + L::kNextPageNo);
  Page.Checksum = GetLE32(Bytes + L::kChecksum);
  Page.PageKind = Bytes[L::kPageKind];
  Page.EncryptionType = Bytes[L::kEncryptionType];
  Page.ChecksumType = Bytes[L::kChecksumType];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header image

bool TSFSHeader::HasSignature() const {
  return std::memcmp(FBytes + kSignature, kSignatureText, sizeof(kSignatureText)) == 0;
}

void TSFSHeader::SetSignature() {
  std::memcpy(FBytes + kSignature, kSignatureText, sizeof(kSignatureText));
}

uint32_t TSFSHeader::ComputeChecksum() const {
  return PageChecksum(FBytes + kVersion, kContainerHeaderSize - kVersion, kChecksumXor);
}

// ---------------------------------------------------------------------------------------------
// Checksums

uint32_t PageChecksum(const void* Data, uint32_t Length, uint8_t ChecksumType) {
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  switch (ChecksumType) {
    case kChecksumXor: {
      const uint32_t n = Length / 4;
      uint32_t i = 0;
      uint32_t sum = 0;
#if defined(__GNUC__)
      if constexpr (std::endian::native == std::endian::little) {
        // Four independent 16-byte lanes keep several loads in flight; on a little-endian
        // machine the lanes hold the words as they are stored.
        typedef uint32_t Lane __attribute__((vector_size(16)));
        Lane a = {0, 0, 0, 0}, b = a, c = a, d = a;
        for (; i + 16 <= n; i += 16) {
          Lane w0, w1, w2, w3;
          __builtin_memcpy(&w0, p + 4 * i, 16);
          __builtin_memcpy(&w1, p + 4 * i + 16, 16);
          __builtin_memcpy(&w2, p + 4 * i + 32, 16);
          __builtin_memcpy(&w3, p + 4 * i + 48, 16);
          a ^= w0;
          b ^= w1;
          c ^= w2;
          d ^= w3;
        }
        a ^= b ^ c ^ d;
        sum = a[0] ^ a[1] ^ a[2] ^ a[3];
      }
#endif
      for (; i < n; ++i) sum ^= GetLE32(p + 4 * i);
      return sum;
    }
    case kChecksumCRC16:
      return Checksum16(0, p, static_cast<int32_t>(Length));
    default:
      return 0;
  }
}

bool VerifyPageChecksum(const void* Data, uint32_t Length, uint8_t ChecksumType,
                        uint32_t Expected) {
  // Only the two defined types exist; any other value is a damaged page header, never a page
  // without a checksum.
  if (ChecksumType != kChecksumXor && ChecksumType != kChecksumCRC16) return false;
  return PageChecksum(Data, Length, ChecksumType) == Expected;
}

// ---------------------------------------------------------------------------------------------
// Cipher cache

struct TPageFileManager::TKeyedCipher {
  std::string Key;
  std::unique_ptr<TCipher_Rijndael> Cipher;
};

// Every page would otherwise pay for a hash and a key expansion; the chain is restarted per
// page by the callers, so a kept cipher produces the same bytes as a fresh one. Two slots cover
// the usual mix of the container's key and one file's own key.
TCipher_Rijndael* TPageFileManager::CipherFor(const std::string& Key) {
  for (auto& slot : FCiphers) {
    if (slot && slot->Key == Key) {
      if (&slot != &FCiphers[0]) std::swap(slot, FCiphers[0]);
      return FCiphers[0]->Cipher.get();
    }
  }
  auto fresh = std::make_unique<TKeyedCipher>();
  fresh->Cipher = std::make_unique<TCipher_Rijndael>(Key);
  fresh->Key = Key;
  FCiphers[1] = std::move(FCiphers[0]);
  FCiphers[0] = std::move(fresh);
  return FCiphers[0]->Cipher.get();
}

// ---------------------------------------------------------------------------------------------
// Construction

TPageFileManager::TPageFileManager(const std::string& FileName, uint16_t Mode,
                                   const std::string& Password, const std::string& Question,
                                   const std::string& Answer, uint8_t InMemory, int32_t PageSize,
                                   int32_t ExtentPageCount, int64_t PartSize) {
  if (PageSize < kMinPageSize)
    throw Exception("TPageFileManager.Create - page size should be >= " +
                    std::to_string(kMinPageSize) + "bytes .");
  if (PageSize > kMaxPageSize)
    throw Exception("TPageFileManager.Create - page size should be <= " +
                    std::to_string(kMaxPageSize) + "bytes .");
  if (ExtentPageCount <= 0)
    throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");

  FFileName = FileName;
  FInMemory = InMemory;
  if (Mode == kCreateMode) {
    FReadOnly = 0;
    FExclusive = 1;
    FPassword = Password;
    FFile = std::make_unique<TSFSHugeFile>(FileName, FReadOnly, FExclusive, FInMemory, PartSize);
    // Without a first part every later write would have nowhere to go.
    if (!FFile->Open(true, false))
      throw Exception("TPageFileManager.Create - can not create file " + QuoteName(FileName) + ".");
    FHeader.Clear();
    FHeader.SetSignature();
    FHeader.SetVersion(kContainerVersion);
    FHeader.SetPageSize(PageSize);
    FHeader.SetExtentPageCount(ExtentPageCount);
    FHeader.SetFirstExtentPage(1);
    FHeader.SetPageCount(1);
    FHeader.SetEncrypted(0);
    if (!Password.empty()) {
      FHeader.SetEncrypted(1);
      CreatePasswordRecord(FHeader.PasswordRecord(), Password, Question, Answer);
      // The record was made from this password a moment ago: its key needs no timed check.
      FPasswordAccepted = PageKeyOfRecord(FHeader.PasswordRecord(), Password, FKey);
    }
    SaveHeader();
  } else {
    FReadOnly = (Mode & kModeAccessMask) == 0 ? 1 : 0;
    FExclusive = (Mode & kModeExclusive) != 0 ? 1 : 0;
    FPassword = Password;
    if (!platform::DiskFileExists(FileName))
      throw Exception("File '" + FileName + "' not found", TFailureKind::NotFound);
    FFile = std::make_unique<TSFSHugeFile>(FileName, FReadOnly, FExclusive, FInMemory, -1);
    FFile->SetCandidateCheck(
        [](const uint8_t* Image, int32_t Size) {
          if (Size < kContainerHeaderSize) return false;
          TSFSHeader h;
          std::memcpy(h.Bytes(), Image, kContainerHeaderSize);
          return h.HasSignature() && h.HeaderChecksum() == h.ComputeChecksum();
        },
        kContainerHeaderSize);
    if (!FFile->Open(false, true)) {
      const bool inUse = FFile->InUse();
      FFile.reset();
      if (inUse) throw EInUse(FileName);
      throw Exception("File " + platform::ExtractFileName(FileName) + " has corrupted header.",
                      TFailureKind::NotContainer);
    }
    LoadHeader();
  }
  if (Mode != kCreateMode && FHeader.Encrypted() != 0) {
    // The one verification of this open: its answer is kept for the container object, which
    // refuses a wrong password; the key derived either way is what the pages are read with.
    FPasswordAccepted = VerifyPasswordRecord(FHeader.PasswordRecord(), Password, FKey);
  }
}

TPageFileManager::~TPageFileManager() {
  try {
    WriteAllPending();
    TrimGrowth();
  } catch (const std::exception&) {
    // Nothing can report it from here; Flush is where callers learn of a failed write.
  }
  // The background writer never outlives the volume.
  if (FBehindTask) FBehindTask->Wait();
}

// ---------------------------------------------------------------------------------------------
// Header

Exception PageFailure(const std::string& Message, int32_t Code) {
  switch (Code) {
    case kErrorNoFreeSpace:
      return Exception(Message, TFailureKind::NoFreeSpace);
    case kPageErrorHeaderRead:
    case kPageErrorDataRead:
    case kPageErrorChecksum:
    case kPageErrorDecrypt:
      return Exception(Message, TFailureKind::Damaged);
    case kPageErrorHeaderWrite:
    case kPageErrorDataWrite: {
      const int32_t os = platform::DiskLastErrorCode();
      return Exception(
          Message,
          platform::DiskErrorIsFull(os) ? TFailureKind::NoFreeSpace : TFailureKind::IOError, os);
    }
    default:
      return Exception(Message);
  }
}

void TPageFileManager::LoadHeader() {
  if (!ReadHeader(0))
    throw Exception("TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.",
                    TFailureKind::Damaged);
  CheckGeometry();
}

// A header can pass its checksum and still describe an impossible page file; such values would
// otherwise size buffers and page offsets from hostile input.
void TPageFileManager::CheckGeometry() const {
  const int32_t pageSize = FHeader.PageSize();
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize || FHeader.ExtentPageCount() < 1 ||
      FHeader.PageCount() < 1)
    throw Exception("TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.",
                    TFailureKind::Damaged);
}

bool TPageFileManager::ReadHeader(int64_t Offset) {
  Disk().SetPosition(Offset);
  Disk().ReadBuffer(FHeader.Bytes(), kContainerHeaderSize);
  return FHeader.HasSignature() && FHeader.HeaderChecksum() == FHeader.ComputeChecksum();
}

void TPageFileManager::SaveHeader() {
  if (FReadOnly) return;
  if (FWriteBack) {
    FHeaderDirty = true;
    return;
  }
  SaveHeaderNow();
}

void TPageFileManager::SaveHeaderNow() {
  FHeaderDirty = false;
  FHeader.SetHeaderChecksum(FHeader.ComputeChecksum());
  Disk().SetPosition(0);
  Disk().WriteBuffer(FHeader.Bytes(), kContainerHeaderSize);
}

int64_t TPageFileManager::PageOffset(int32_t PageNo) const {
  return static_cast<int64_t>(PageNo) * FHeader.PageSize();
}

// ---------------------------------------------------------------------------------------------
// Pages

void TPageFileManager::InitPage(TPageRecord& Page) {
  Page.NextPageNo = -1;
  Page.EncryptionType = kEncryptionNone;
  Page.ChecksumType = kChecksumXor;
  const int32_t size = PageDataSize();
  Page.Owned = std::make_unique<uint8_t[]>(static_cast<size_t>(size));  // zero-filled
  Page.pData = Page.Owned.get();
}

void TPageFileManager::FreePage(TPageRecord& Page) {
  Page.Owned.reset();
  Page.pData = nullptr;
}

// Pages live at 1 .. PageCount-1; page 0 is the header. A chain or map of a damaged container
// may name any number, and reading one must neither leave the page file nor overwrite the
// header.
bool TPageFileManager::IsPageInFile(int32_t PageNo) const {
  return PageNo >= 1 && PageNo < FHeader.PageCount();
}

bool TPageFileManager::ReadPageWithNext(TPageRecord& Page, int32_t PageNo, const std::string& Key,
                                        int32_t NextBytes) {
  FBringNext = FReadOnly != 0 ? std::clamp(NextBytes, 0, PageDataSize()) : -1;
  const bool ok = ReadPage(Page, PageNo, -1, Key);
  FBringNext = -1;
  return ok;
}

bool TPageFileManager::ReadStoredStart(int32_t PageNo, TPageRecord& Page, uint8_t* Out,
                                       int32_t Length) {
  // Held pages would have to be written first; only a page file opened for reading answers.
  if (FReadOnly == 0 || !FPending.empty() || Length < 0 || Length > PageDataSize() ||
      !IsPageInFile(PageNo))
    return false;
  if (FNextPageNo != PageNo || FNextLength < Length) {
    const int64_t offset = PageOffset(PageNo);
    if (!FNextPage)
      FNextPage = std::make_unique<uint8_t[]>(static_cast<size_t>(FHeader.PageSize()));
    platform::DiskIoPiece piece = {FNextPage.get(), kPageHeaderSize + Length};
    FNextPageNo = -1;
    try {
      if (offset + kPageHeaderSize + Length > Disk().GetSize()) return false;
      Disk().SetPosition(offset);
      if (Disk().ReadPieces(&piece, 1) != kPageHeaderSize + Length) return false;
    } catch (const Exception&) {
      return false;
    }
    FNextPageNo = PageNo;
    FNextLength = Length;
  }
  LoadPageHeader(FNextPage.get(), Page);
  if (Length > 0) std::memcpy(Out, FNextPage.get() + kPageHeaderSize, static_cast<size_t>(Length));
  return true;
}

bool TPageFileManager::ReadPageInChain(TPageRecord& Page, int32_t PageNo, int32_t Length,
                                       int32_t Ahead) {
  // Nothing of this object can change the pages brought along before they are asked for: the
  // file is open for reading and holds no pages back.
  if (FReadOnly == 0 || !FPending.empty() || Length < 0 || Length > PageDataSize() ||
      Page.pData == nullptr || !IsPageInFile(PageNo))
    return ReadPage(Page, PageNo, Length);
  const int32_t pageSize = FHeader.PageSize();
  const int32_t stored = kPageHeaderSize + Length;
  if (PageNo < FChainFirst || PageNo >= FChainFirst + FChainCount || Length != FChainLength) {
    FChainCount = 0;
    const int64_t extent = std::max(FHeader.ExtentPageCount(), 1);
    const int64_t firstExtent = FHeader.FirstExtentPage();
    int64_t end = PageNo + 1;
    if (PageNo >= firstExtent) end = firstExtent + ((PageNo - firstExtent) / extent + 1) * extent;
    end = std::min<int64_t>(
        {end, static_cast<int64_t>(PageNo) + 1 + std::max(Ahead, 0), FHeader.PageCount()});
    const int32_t count = static_cast<int32_t>(end - PageNo);
    const int32_t bytes = (count - 1) * pageSize + stored;
    if (FChain.size() < static_cast<size_t>(bytes)) FChain.resize(static_cast<size_t>(bytes));
    const int32_t got = Disk().ReadAt(PageOffset(PageNo), FChain.data(), bytes);
    // Only whole pages count; a short read is ReadPage's to tell.
    FChainFirst = PageNo;
    FChainLength = Length;
    FChainCount = got < stored ? 0 : (got - stored) / pageSize + 1;
    if (FChainCount == 0) return ReadPage(Page, PageNo, Length);
  }
  FLastError = 0;
  FNextPageNo = -1;
  const uint8_t* at = FChain.data() + static_cast<size_t>(PageNo - FChainFirst) * pageSize;
  if (Length > 0) std::memcpy(Page.pData, at + kPageHeaderSize, static_cast<size_t>(Length));
  FLastError = CheckReadPage(at, stored, Page, Length);
  if (FLastError != 0) return false;
  if (Length > 0 && !DecodeBuffer(Page.pData, Length, FKey, Page.EncryptionType)) {
    FLastError = kPageErrorDecrypt;
    return false;
  }
  return true;
}

int32_t TPageFileManager::ReadStoredAt(int32_t PageNo, uint8_t* Out, int32_t Bytes) const {
  // A read-only page file holds nothing back and has no background write: the volume is as the
  // page file would read it.
  if (FReadOnly == 0 || !IsPageInFile(PageNo) || Bytes < 0) return -1;
  const int64_t inFile = PageOffset(FHeader.PageCount()) - PageOffset(PageNo);
  return FFile->ReadAt(PageOffset(PageNo), Out,
                       static_cast<int32_t>(std::min<int64_t>(Bytes, inFile)));
}

int32_t TPageFileManager::CheckReadPage(const uint8_t* Header, int32_t Got, TPageRecord& Page,
                                        int32_t Length) {
  if (Got < kPageHeaderSize) return kPageErrorHeaderRead;
  LoadPageHeader(Header, Page);
  if (Length == 0) return 0;
  if (Page.pData == nullptr) throw Exception("TPageFileManager.ReadPage - pData is nil.");
  if (Got - kPageHeaderSize < Length) return kPageErrorDataRead;
  if (!VerifyPageChecksum(Page.pData, static_cast<uint32_t>(Length), Page.ChecksumType,
                          Page.Checksum))
    return kPageErrorChecksum;
  return 0;
}

bool TPageFileManager::ReadPage(TPageRecord& Page, int32_t PageNo, int32_t Length,
                                const std::string& Key, bool NoDecrypt) {
  FLastError = 0;
  FNextPageNo = -1;
  const std::string& key = Key.empty() ? FKey : Key;
  if (Length < 0) Length = PageDataSize();

  if (!IsPageInFile(PageNo)) {
    FLastError = kPageErrorHeaderRead;
    return false;
  }
  if (!FPending.empty()) {
    auto it = FPending.find(PageNo);
    if (it != FPending.end()) {
      TPendingPage& p = it->second;
      // A held page is answered as the volume would answer it once written; any other read of
      // it (another length or key, the stored bytes) gets the page written out first.
      const bool whole = Length == p.Length && Page.pData != nullptr && !NoDecrypt && key == p.Key;
      if (Length == 0 || whole) {
        Page.NextPageNo = p.NextPageNo;
        Page.PageKind = p.PageKind;
        Page.EncryptionType = p.EncryptionType;
        Page.ChecksumType = p.ChecksumType;
        Page.Checksum = PendingChecksum(p);
        if (whole && Length > 0)
          std::memcpy(Page.pData, p.Data.data(), static_cast<size_t>(Length));
        return true;
      }
      if (!WritePending(PageNo)) return false;
    }
  }
  const int64_t offset = PageOffset(PageNo);
  uint8_t header[kPageHeaderSize];
  // Header and data come in one transfer; the page header is the first piece.
  const bool withData = Length != 0 && Page.pData != nullptr;
  const int32_t pageSize = FHeader.PageSize();
  // Nothing of this object can change the next page before it is asked for: the file is open
  // for reading and holds no pages back.
  const int32_t nextBytes = kPageHeaderSize + FBringNext;
  const bool bringNext = FBringNext >= 0 && withData && Length == PageDataSize() &&
                         FPending.empty() && IsPageInFile(PageNo + 1) &&
                         offset + pageSize + nextBytes <= Disk().GetSize();
  if (bringNext && !FNextPage)
    FNextPage = std::make_unique<uint8_t[]>(static_cast<size_t>(pageSize));
  platform::DiskIoPiece pieces[3] = {{header, kPageHeaderSize},
                                     {Page.pData, withData ? Length : 0},
                                     {FNextPage.get(), bringNext ? nextBytes : 0}};
  int32_t got = 0;
  try {
    // The volume refuses reads from beyond its end with an exception; here a truncated file is
    // an ordinary short read.
    if (offset + kPageHeaderSize > Disk().GetSize()) {
      FLastError = kPageErrorHeaderRead;
      return false;
    }
    Disk().SetPosition(offset);
    got = Disk().ReadPieces(pieces, bringNext ? 3 : withData ? 2 : 1);
  } catch (const Exception&) {
    FLastError = kPageErrorHeaderRead;
    return false;
  }
  if (bringNext && got == pageSize + nextBytes) {
    FNextPageNo = PageNo + 1;
    FNextLength = FBringNext;
    got = pageSize;
  }
  FLastError = CheckReadPage(header, got, Page, Length);
  if (FLastError != 0) return false;
  if (Length == 0) return true;
  if (!NoDecrypt && !DecodeBuffer(Page.pData, Length, key, Page.EncryptionType)) {
    FLastError = kPageErrorDecrypt;
    return false;
  }
  return true;
}

bool TPageFileManager::WritePage(TPageRecord& Page, int32_t PageNo, int32_t Length,
                                 const std::string& Key) {
  FLastError = 0;
  const std::string& key = Key.empty() ? FKey : Key;
  if (Length < 0) Length = PageDataSize();
  // Refused before the buffer is touched: nothing may land on the header page, beyond the
  // page file, or in a file opened for reading.
  if (FReadOnly || !IsPageInFile(PageNo)) {
    FLastError = kPageErrorHeaderWrite;
    return false;
  }
  if (FWriteBack && Holdable(Page.PageKind, Page.EncryptionType, !FObserved))
    return KeepPage(Page, PageNo, Length, key);
  if (!FPending.empty() && !WritePending(PageNo)) return false;
  return WritePageNow(Page, PageNo, Length, key);
}

bool TPageFileManager::WritePageNow(TPageRecord& Page, int32_t PageNo, int32_t Length,
                                    const std::string& key) {
  const bool hasData = Page.pData != nullptr && Length > 0;
  if (hasData) {
    if (!EncodeBuffer(Page.pData, Length, key, Page.EncryptionType)) {
      FLastError = kPageErrorEncrypt;
      return false;
    }
    Page.Checksum = PageChecksum(Page.pData, static_cast<uint32_t>(Length), Page.ChecksumType);
  }
  uint8_t header[kPageHeaderSize];
  StorePageHeader(Page, header);
  const platform::DiskIoPiece pieces[2] = {{header, kPageHeaderSize},
                                           {Page.pData, hasData ? Length : 0}};
  int32_t got = 0;
  try {
    Disk().SetPosition(PageOffset(PageNo));
    got = Disk().WritePieces(pieces, hasData ? 2 : 1);
  } catch (const Exception&) {
    FLastError = kPageErrorHeaderWrite;
    return false;
  }
  if (got < kPageHeaderSize) {
    FLastError = kPageErrorHeaderWrite;
    return false;
  }
  if (hasData && got - kPageHeaderSize < Length) {
    FLastError = kPageErrorDataWrite;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Runs of pages

// At most 1 MiB per transfer (and at least one page), so that large pages do not make the
// scratch and the transfers huge.
int32_t TPageFileManager::RunLimit() const {
  return std::clamp((1 << 20) / FHeader.PageSize(), 1, kMaxRunPages);
}

uint8_t* TPageFileManager::Scratch(size_t Size) {
  if (FScratchSize < Size) {
    // Not zero-filled: every byte is written before it is read.
    FScratch.reset(new uint8_t[Size]);
    FScratchSize = Size;
  }
  return FScratch.get();
}

int32_t TPageFileManager::ReadPageRun(int32_t FirstPageNo, int32_t Count, int32_t Skip,
                                      int32_t Bytes, uint8_t* Out, const std::string& Key) {
  FLastError = 0;
  if (!FPending.empty() && !WritePendingIn(FirstPageNo, Count)) return 0;
  const int32_t dataSize = PageDataSize();
  if (Count <= 0 || Bytes <= 0 || Skip < 0) return 0;
  // Pages that hold none of the bytes asked for are not read.
  Count = static_cast<int32_t>(
      std::min<int64_t>(Count, (static_cast<int64_t>(Skip) + Bytes - 1) / dataSize + 1));
  int32_t done = 0;
  for (int32_t at = 0; at < Count && done < Bytes;) {
    const int32_t n = std::min(RunLimit(), Count - at);
    const int32_t skip = at == 0 ? Skip : 0;
    const int32_t part = static_cast<int32_t>(
        std::min<int64_t>(Bytes - done, static_cast<int64_t>(n) * dataSize - skip));
    const int32_t got = ReadRunPart(FirstPageNo + at, n, skip, part, Out + done, Key);
    FNextPageNo = -1;
    done += got;
    if (got < part) break;
    at += n;
  }
  FNextPageNo = -1;
  return done;
}

int32_t TPageFileManager::ReadRunPart(int32_t FirstPageNo, int32_t Count, int32_t Skip,
                                      int32_t Bytes, uint8_t* Out, const std::string& Key) {
  const int32_t dataSize = PageDataSize();
  const int32_t pageSize = FHeader.PageSize();
  const int64_t lastPage = static_cast<int64_t>(FirstPageNo) + Count - 1;
  const int64_t offset = PageOffset(FirstPageNo);
  // Anything unusual (pages outside the page file, a volume that ends early) goes page by page,
  // which sorts out which page fails and how.
  if (!IsPageInFile(FirstPageNo) || lastPage >= FHeader.PageCount() ||
      offset + static_cast<int64_t>(Count) * pageSize > Disk().GetSize()) {
    return ReadPagesOneByOne(FirstPageNo, Count, Skip, Bytes, Out, Key);
  }
  // Scratch: the page headers, then room for the two pages that may be taken in part.
  uint8_t* headers =
      Scratch(static_cast<size_t>(Count) * kPageHeaderSize + 2 * static_cast<size_t>(dataSize));
  uint8_t* partial[2] = {headers + static_cast<size_t>(Count) * kPageHeaderSize,
                         headers + static_cast<size_t>(Count) * kPageHeaderSize + dataSize};
  platform::DiskIoPiece pieces[2 * kMaxRunPages];
  uint8_t* data[kMaxRunPages];
  int32_t from[kMaxRunPages];
  int32_t length[kMaxRunPages];
  int32_t pos = 0;
  for (int32_t k = 0; k < Count; ++k) {
    from[k] = k == 0 ? Skip : 0;
    length[k] = std::min(dataSize - from[k], Bytes - pos);
    // Whole pages land in Out directly; a page taken in part goes through the scratch.
    data[k] = from[k] == 0 && length[k] == dataSize ? Out + pos : partial[k == 0 ? 0 : 1];
    pieces[2 * k] = {headers + static_cast<size_t>(k) * kPageHeaderSize, kPageHeaderSize};
    pieces[2 * k + 1] = {data[k], dataSize};
    pos += length[k];
  }
  int32_t got = 0;
  // The first page may have come along with the page before it.
  const bool brought = FNextPageNo == FirstPageNo && FNextLength == dataSize;
  if (brought) {
    std::memcpy(pieces[0].Data, FNextPage.get(), kPageHeaderSize);
    std::memcpy(pieces[1].Data, FNextPage.get() + kPageHeaderSize, static_cast<size_t>(dataSize));
    got = pageSize;
  }
  if (!brought || Count > 1) {
    try {
      Disk().SetPosition(offset + (brought ? pageSize : 0));
      const int32_t n =
          Disk().ReadPieces(pieces + (brought ? 2 : 0), 2 * Count - (brought ? 2 : 0));
      got = n < 0 ? -1 : got + n;
    } catch (const Exception&) {
      got = -1;
    }
  }
  if (got < static_cast<int64_t>(Count) * pageSize)
    return ReadPagesOneByOne(FirstPageNo, Count, Skip, Bytes, Out, Key);

  const std::string& key = Key.empty() ? FKey : Key;
  // The pages up to the first one that fails its checksum or has an unknown encryption type
  // may be deciphered side by side; the loop below then finds them done.
  int32_t checked = 0;
  uint8_t types[kMaxRunPages];
  bool enciphered = false;
  if (RunPieces(Count) > 1) {
    for (; checked < Count; ++checked) {
      TPageRecord page;
      LoadPageHeader(headers + static_cast<size_t>(checked) * kPageHeaderSize, page);
      if (page.EncryptionType > kEncryptionRijndael ||
          !VerifyPageChecksum(data[checked], static_cast<uint32_t>(dataSize), page.ChecksumType,
                              page.Checksum))
        break;
      types[checked] = page.EncryptionType;
      enciphered = enciphered || page.EncryptionType == kEncryptionRijndael;
    }
  }
  const int32_t decoded =
      enciphered && DecipherPagesTogether(data, types, checked, dataSize, key) ? checked : 0;
  pos = 0;
  for (int32_t k = 0; k < Count; ++k) {
    TPageRecord page;
    LoadPageHeader(headers + static_cast<size_t>(k) * kPageHeaderSize, page);
    if (k >= checked && !VerifyPageChecksum(data[k], static_cast<uint32_t>(dataSize),
                                            page.ChecksumType, page.Checksum)) {
      FLastError = kPageErrorChecksum;
      return pos;
    }
    if (k >= decoded && !DecodeBuffer(data[k], dataSize, key, page.EncryptionType)) {
      FLastError = kPageErrorDecrypt;
      return pos;
    }
    if (data[k] != Out + pos)
      std::memcpy(Out + pos, data[k] + from[k], static_cast<size_t>(length[k]));
    pos += length[k];
  }
  return pos;
}

int32_t TPageFileManager::ReadPagesOneByOne(int32_t FirstPageNo, int32_t Count, int32_t Skip,
                                            int32_t Bytes, uint8_t* Out, const std::string& Key) {
  const int32_t dataSize = PageDataSize();
  uint8_t* scratch = Scratch(static_cast<size_t>(dataSize));
  TPageRecord page;
  int32_t pos = 0;
  for (int32_t k = 0; k < Count && pos < Bytes; ++k) {
    const int32_t from = k == 0 ? Skip : 0;
    const int32_t length = std::min(dataSize - from, Bytes - pos);
    const bool whole = from == 0 && length == dataSize;
    page.pData = whole ? Out + pos : scratch;
    if (!ReadPage(page, FirstPageNo + k, -1, Key)) return pos;
    if (!whole) std::memcpy(Out + pos, scratch + from, static_cast<size_t>(length));
    pos += length;
  }
  return pos;
}

int32_t TPageFileManager::WritePageRun(int32_t FirstPageNo, int32_t Count, const uint8_t* In,
                                       uint8_t PageKind, uint8_t EncryptionType,
                                       uint8_t ChecksumType, const std::string& Key) {
  FLastError = 0;
  const int32_t dataSize = PageDataSize();
  const uint8_t* data[kMaxRunPages];
  int32_t next[kMaxRunPages];
  // A run short enough for write-back to keep goes in one piece, so that it may be kept whole.
  const bool mayKeep = Count <= kMaxKeptRunPages;
  int32_t written = 0;
  while (written < Count) {
    const int32_t n = std::min(kMaxRunPages, Count - written);
    for (int32_t k = 0; k < n; ++k) {
      data[k] = In + static_cast<size_t>(written + k) * dataSize;
      next[k] = -1;
    }
    const int32_t got = WritePageRun(FirstPageNo + written, n, data, next, PageKind, EncryptionType,
                                     ChecksumType, Key, mayKeep);
    written += got;
    if (got < n) break;
  }
  return written;
}

int32_t TPageFileManager::WritePageRun(int32_t FirstPageNo, int32_t Count,
                                       const uint8_t* const* Data, const int32_t* NextPageNos,
                                       uint8_t PageKind, uint8_t EncryptionType,
                                       uint8_t ChecksumType, const std::string& Key, bool MayKeep) {
  FLastError = 0;
  if (MayKeep && FWriteBack && Count <= kMaxKeptRunPages &&
      Holdable(PageKind, EncryptionType, !FObserved)) {
    // Page by page as WritePage takes them (it refuses a page outside the page file); held,
    // the buffers are copied, never changed.
    return WritePagesOneByOne(FirstPageNo, Count, Data, NextPageNos, PageKind, EncryptionType,
                              ChecksumType, Key, false);
  }
  std::vector<std::pair<int32_t, TPendingPage>> superseded = TakePendingIn(FirstPageNo, Count);
  // The data of a long write goes on in the next run: the volume may gather them, as
  // write-back would hold them.
  const bool gather = FWriteBack && !FObserved && PageKind == kPageKindFileData;
  int32_t written = 0;
  try {
    while (written < Count) {
      const int32_t n = std::min(RunLimit(), Count - written);
      const int32_t got =
          WriteRunPart(FirstPageNo + written, n, Data + written, NextPageNos + written, PageKind,
                       EncryptionType, ChecksumType, Key, gather);
      written += got;
      if (got < n) break;
    }
  } catch (...) {
    RestorePending(superseded, FirstPageNo);
    throw;
  }
  RestorePending(superseded, FirstPageNo + written);
  return written;
}

// A run writes the header and the whole data of each of its pages, so what is held for one of
// them would only be overwritten: it is not written first. The volume then never sees the
// superseded bytes (a page written in part by one call and completed by the next reaches it
// once).
std::vector<std::pair<int32_t, TPageFileManager::TPendingPage>> TPageFileManager::TakePendingIn(
    int32_t FirstPageNo, int32_t Count) {
  std::vector<std::pair<int32_t, TPendingPage>> taken;
  if (FPending.empty() || Count <= 0) return taken;
  const int64_t end = static_cast<int64_t>(FirstPageNo) + Count;
  for (auto it = FPending.lower_bound(FirstPageNo); it != FPending.end() && it->first < end;) {
    FPendingBytes -= it->second.Data.size();
    taken.emplace_back(it->first, std::move(it->second));
    it = FPending.erase(it);
  }
  return taken;
}

// Held pages from FromPageNo on that the run did not reach are held again, as they were.
void TPageFileManager::RestorePending(std::vector<std::pair<int32_t, TPendingPage>>& Taken,
                                      int32_t FromPageNo) {
  for (auto& [pageNo, page] : Taken) {
    if (pageNo < FromPageNo) continue;
    const auto [it, added] = FPending.emplace(pageNo, std::move(page));
    if (added) FPendingBytes += it->second.Data.size();
  }
}

int32_t TPageFileManager::WritePagesOneByOne(int32_t FirstPageNo, int32_t Count,
                                             const uint8_t* const* Data, const int32_t* NextPageNos,
                                             uint8_t PageKind, uint8_t EncryptionType,
                                             uint8_t ChecksumType, const std::string& Key,
                                             bool Copy) {
  const int32_t dataSize = PageDataSize();
  uint8_t* scratch = Copy ? Scratch(static_cast<size_t>(dataSize)) : nullptr;
  for (int32_t k = 0; k < Count; ++k) {
    TPageRecord page;
    page.NextPageNo = NextPageNos[k];
    page.PageKind = PageKind;
    page.EncryptionType = EncryptionType;
    page.ChecksumType = ChecksumType;
    if (Copy) std::memcpy(scratch, Data[k], static_cast<size_t>(dataSize));
    page.pData = Copy ? scratch : const_cast<uint8_t*>(Data[k]);
    if (!WritePage(page, FirstPageNo + k, -1, Key)) return k;
  }
  return Count;
}

int32_t TPageFileManager::WriteRunPart(int32_t FirstPageNo, int32_t Count,
                                       const uint8_t* const* Data, const int32_t* NextPageNos,
                                       uint8_t PageKind, uint8_t EncryptionType,
                                       uint8_t ChecksumType, const std::string& Key, bool Gather) {
  const int32_t dataSize = PageDataSize();
  const int32_t pageSize = FHeader.PageSize();
  const int64_t lastPage = static_cast<int64_t>(FirstPageNo) + Count - 1;
  if (FReadOnly || !IsPageInFile(FirstPageNo) || lastPage >= FHeader.PageCount()) {
    // WritePage refuses these; page by page it does so at the right page.
    return WritePagesOneByOne(FirstPageNo, Count, Data, NextPageNos, PageKind, EncryptionType,
                              ChecksumType, Key, true);
  }
  const std::string& key = Key.empty() ? FKey : Key;
  // Scratch: the page headers, then (for enciphered pages) the stored form of the data.
  const bool copy = EncryptionType != kEncryptionNone;
  uint8_t* headers = Scratch(static_cast<size_t>(Count) * kPageHeaderSize +
                             (copy ? static_cast<size_t>(Count) * dataSize : 0));
  uint8_t* stored = headers + static_cast<size_t>(Count) * kPageHeaderSize;
  platform::DiskIoPiece pieces[2 * kMaxRunPages];

  // Writes the first Prepared pages of the run: one transfer, and where that falls short the
  // page header and data of each page from the one it stopped in, as WritePage moves them.
  auto flush = [&](int32_t Prepared) -> int32_t {
    if (Prepared == 0) return 0;
    int32_t got = 0;
    try {
      Disk().SetPosition(PageOffset(FirstPageNo));
      got = Disk().WritePieces(pieces, 2 * Prepared, Gather);
    } catch (const Exception&) {
      got = 0;
    }
    if (got >= static_cast<int64_t>(Prepared) * pageSize) return Prepared;
    for (int32_t k = std::max(got, 0) / pageSize; k < Prepared; ++k) {
      try {
        Disk().SetPosition(PageOffset(FirstPageNo + k));
        if (Disk().Write(pieces[2 * k].Data, kPageHeaderSize) < kPageHeaderSize) {
          FLastError = kPageErrorHeaderWrite;
          return k;
        }
      } catch (const Exception&) {
        FLastError = kPageErrorHeaderWrite;
        return k;
      }
      try {
        if (Disk().Write(pieces[2 * k + 1].Data, dataSize) < dataSize) {
          FLastError = kPageErrorDataWrite;
          return k;
        }
      } catch (const Exception&) {
        FLastError = kPageErrorDataWrite;
        return k;
      }
    }
    return Prepared;
  };

  // Rijndael pages are enciphered together, several chains in step; a failure leaves the work
  // to the page-by-page form below, which reports it at the page where it happens.
  bool together = false;
  if (EncryptionType == kEncryptionRijndael) {
    try {
      uint8_t* targets[kMaxRunPages];
      for (int32_t k = 0; k < Count; ++k) targets[k] = stored + static_cast<size_t>(k) * dataSize;
      EncipherPagesTogether(Data, targets, Count, dataSize, key);
      together = true;
    } catch (const std::exception&) {
    }
  }
  for (int32_t k = 0; k < Count; ++k) {
    const uint8_t* source = Data[k];
    uint8_t* target =
        copy ? stored + static_cast<size_t>(k) * dataSize : const_cast<uint8_t*>(source);
    bool encoded = true;
    if (copy && !together) {
      try {
        encoded = EncodeInto(source, target, dataSize, key, EncryptionType);
      } catch (...) {
        flush(k);
        throw;
      }
    }
    if (!encoded) {
      const int32_t done = flush(k);
      if (done == k) FLastError = kPageErrorEncrypt;
      return done;
    }
    TPageRecord page;
    page.NextPageNo = NextPageNos[k];
    page.PageKind = PageKind;
    page.EncryptionType = EncryptionType;
    page.ChecksumType = ChecksumType;
    page.Checksum = PageChecksum(target, static_cast<uint32_t>(dataSize), ChecksumType);
    uint8_t* header = headers + static_cast<size_t>(k) * kPageHeaderSize;
    StorePageHeader(page, header);
    pieces[2 * k] = {header, kPageHeaderSize};
    pieces[2 * k + 1] = {target, dataSize};
  }
  return flush(Count);
}

int32_t TPageFileManager::RunPieces(int32_t Count) {
  // A piece of fewer pages costs more in hand-over than it gains.
  constexpr int32_t kMinPiecePages = 16;
  return std::clamp(std::min(WorkerCount(), Count / kMinPiecePages), 1, kMaxWorkers);
}

TCipher_Rijndael* const* TPageFileManager::RunCiphers(int32_t Pieces, const std::string& Key) {
  TCipher_Rijndael* first = CipherFor(Key);
  if (!first->Initialized()) return nullptr;
  if (FRunKey != Key) {
    FRunCiphers.clear();
    FRunKey = Key;
  }
  while (static_cast<int32_t>(FRunCiphers.size()) < Pieces - 1)
    FRunCiphers.push_back(std::make_unique<TCipher_Rijndael>(Key));
  FRunCipherList.assign(1, first);
  for (int32_t i = 0; i < Pieces - 1; ++i) FRunCipherList.push_back(FRunCiphers[i].get());
  return FRunCipherList.data();
}

bool TPageFileManager::DecipherPagesTogether(uint8_t* const* Data, const uint8_t* Types,
                                             int32_t Count, int32_t Length,
                                             const std::string& Key) {
  // On the AES instructions a page deciphers sixteen blocks at a time, a whole run (at most
  // 1 MiB) in a fraction of a millisecond: faster on the reading thread than spread over others.
  if (TCipher_Rijndael::HardwareInUse()) return false;
  const int32_t pieces = RunPieces(Count);
  if (pieces <= 1) return false;
  TCipher_Rijndael* const* ciphers = RunCiphers(pieces, Key);
  if (ciphers == nullptr) return false;
  ParallelFor(pieces, [&](int32_t piece) {
    TCipher_Rijndael* cipher = ciphers[piece];
    for (int32_t k = piece * Count / pieces; k < (piece + 1) * Count / pieces; ++k) {
      if (Types[k] != kEncryptionRijndael) continue;
      cipher->ResetChain();
      cipher->DecryptBuffer(Data[k], Data[k], Length);
    }
  });
  return true;
}

void TPageFileManager::EncipherPagesTogether(const uint8_t* const* Source, uint8_t* const* Dest,
                                             int32_t Count, int32_t Length,
                                             const std::string& Key) {
  // On the AES instructions one thread enciphers a whole run (at most 1 MiB) in well under a
  // millisecond, its pages in step, sixteen at a time with VAES; handing pieces of it to other
  // threads costs more in wake-ups and cache transfers than it saves.
  const int32_t pieces = TCipher_Rijndael::HardwareInUse() ? 1 : RunPieces(Count);
  TCipher_Rijndael* const* ciphers = pieces > 1 ? RunCiphers(pieces, Key) : nullptr;
  if (ciphers == nullptr) return CipherFor(Key)->EncryptBuffers(Source, Dest, Count, Length);
  ParallelFor(pieces, [&](int32_t piece) {
    const int32_t from = piece * Count / pieces;
    const int32_t to = (piece + 1) * Count / pieces;
    ciphers[piece]->EncryptBuffers(Source + from, Dest + from, to - from, Length);
  });
}

bool TPageFileManager::EncodeInto(const uint8_t* Source, uint8_t* Dest, int32_t Length,
                                  const std::string& Key, uint8_t EncryptionType) {
  switch (EncryptionType) {
    case kEncryptionNone:
      if (Source != Dest) std::memcpy(Dest, Source, static_cast<size_t>(Length));
      return true;
    case kEncryptionRijndael:
      try {
        TCipher_Rijndael* cipher = CipherFor(Key);
        cipher->ResetChain();
        cipher->EncryptBuffer(Source, Dest, Length);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    default:
      throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
}

bool TPageFileManager::EncodeBuffer(uint8_t* Data, int32_t Length, const std::string& Key,
                                    uint8_t EncryptionType) {
  return EncodeInto(Data, Data, Length, Key, EncryptionType);
}

bool TPageFileManager::DecodeBuffer(uint8_t* Data, int32_t Length, const std::string& Key,
                                    uint8_t EncryptionType) {
  switch (EncryptionType) {
    case kEncryptionNone:
      return true;
    case kEncryptionRijndael:
      try {
        TCipher_Rijndael* cipher = CipherFor(Key);
        cipher->ResetChain();
        cipher->DecryptBuffer(Data, Data, Length);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Growth

// ---------------------------------------------------------------------------------------------
// Write-back

void TPageFileManager::SetWriteBack(bool On) {
  if (!On) {
    WriteAllPending();
    TrimGrowth();
  }
  FWriteBack = On && !FReadOnly;
}

void TPageFileManager::DiscardWriteBack() {
  // What went to the background writer is the volume's already.
  if (FBehindTask) JoinBehind();
  FBehindError = 0;
  FPending.clear();
  FPendingBytes = 0;
  FHeaderDirty = false;
}

// The volume's result of the held write followed by this one is what is kept: a write that
// covers at least the held bytes replaces it; a header alone joins the held data when the
// checksum it carries is the held data's (it was read from the held page); anything else
// writes the held page out first.
bool TPageFileManager::KeepPage(const TPageRecord& Page, int32_t PageNo, int32_t Length,
                                const std::string& Key) {
  const bool hasData = Page.pData != nullptr && Length > 0;
  if (!hasData) Length = 0;
  // Pages taken from new extents come in rising order: one past the last held page needs no
  // search and goes in at the end.
  bool past = FPending.empty() || PageNo > FPending.rbegin()->first;
  auto it = past ? FPending.end() : FPending.find(PageNo);
  if (it != FPending.end()) {
    TPendingPage& p = it->second;
    if (Length < p.Length) {
      if (Length == 0 && Page.EncryptionType == p.EncryptionType &&
          Page.ChecksumType == p.ChecksumType && Page.Checksum == PendingChecksum(p)) {
        p.NextPageNo = Page.NextPageNo;
        p.PageKind = Page.PageKind;
        return true;
      }
      if (!WritePending(PageNo)) return false;
      it = FPending.end();
      past = FPending.empty() || PageNo > FPending.rbegin()->first;
    }
  }
  if (it == FPending.end()) {
    if (FSpareHeld.empty()) {
      it = past ? FPending.emplace_hint(FPending.end(), PageNo, TPendingPage())
                : FPending.emplace(PageNo, TPendingPage()).first;
    } else {
      TPendingNode node = std::move(FSpareHeld.back());
      FSpareHeld.pop_back();
      node.key() = PageNo;
      it = past ? FPending.insert(FPending.end(), std::move(node))
                : FPending.insert(std::move(node)).position;
    }
  }
  TPendingPage& p = it->second;
  FPendingBytes -= p.Data.size();
  p.NextPageNo = Page.NextPageNo;
  p.PageKind = Page.PageKind;
  p.EncryptionType = Page.EncryptionType;
  p.ChecksumType = Page.ChecksumType;
  p.Length = Length;
  p.Key = Key;
  p.Data.assign(Page.pData, Page.pData + Length);
  // Without data only the header moves, carrying the checksum the caller holds.
  p.ChecksumKnown = !hasData;
  p.Checksum = hasData ? 0 : Page.Checksum;
  FPendingBytes += p.Data.size();
  if (FPendingBytes > kMaxPendingBytes) return WriteBehind();
  return true;
}

uint32_t TPageFileManager::PendingChecksum(TPendingPage& P) {
  if (!P.ChecksumKnown) {
    std::vector<uint8_t> stored(P.Data);
    // A cipher failure leaves a checksum no read accepts, as the failed write would have.
    P.Checksum = EncodeInto(P.Data.data(), stored.data(), P.Length, P.Key, P.EncryptionType)
                     ? PageChecksum(stored.data(), static_cast<uint32_t>(P.Length), P.ChecksumType)
                     : ~0u;
    P.ChecksumKnown = true;
  }
  return P.Checksum;
}

TPageFileManager::TPendingNode TPageFileManager::TakeHeld(
    std::map<int32_t, TPendingPage>::iterator It) {
  FPendingBytes -= It->second.Data.size();
  return FPending.extract(It);
}

void TPageFileManager::Recycle(TPendingNode&& Node) {
  // As many as write-back holds at most: then holding allocates only while the held set grows
  // to its largest, and the spare entries never hold more memory than the held set did.
  const size_t maxSpare = kMaxPendingBytes / static_cast<size_t>(PageDataSize()) + 1;
  if (FSpareHeld.size() >= maxSpare) return;
  TPendingPage& p = Node.mapped();
  p.Data.clear();
  p.ChecksumKnown = false;
  p.Checksum = 0;
  FSpareHeld.push_back(std::move(Node));
}

bool TPageFileManager::WritePending(int32_t PageNo) {
  auto it = FPending.find(PageNo);
  if (it == FPending.end()) return true;
  TPendingNode node = TakeHeld(it);
  const bool written = WriteHeldNow(node.mapped(), PageNo);
  Recycle(std::move(node));
  return written;
}

bool TPageFileManager::WriteHeldNow(TPendingPage& P, int32_t PageNo) {
  TPageRecord page;
  page.NextPageNo = P.NextPageNo;
  page.PageKind = P.PageKind;
  page.EncryptionType = P.EncryptionType;
  page.ChecksumType = P.ChecksumType;
  page.Checksum = P.Checksum;
  page.pData = P.Data.empty() ? nullptr : P.Data.data();
  return WritePageNow(page, PageNo, P.Length, P.Key);
}

void TPageFileManager::TakeBatch(TWriteBatch& Batch) {
  const int32_t dataSize = PageDataSize();
  const int32_t limit = RunLimit();
  const size_t n = FPending.size();
  Batch.Nodes.clear();
  Batch.Runs.clear();
  Batch.Data.clear();
  bool enciphered = false;
  while (!FPending.empty()) {
    enciphered |= FPending.begin()->second.EncryptionType != kEncryptionNone;
    Batch.Nodes.push_back(TakeHeld(FPending.begin()));
  }
  if (enciphered) Batch.Stored.resize(n * static_cast<size_t>(dataSize));
  // The cipher serves this thread only: pages are enciphered here, the rest is WriteBatch's.
  for (size_t k = 0; k < n;) {
    TWriteRun run;
    run.FirstPageNo = Batch.Nodes[k].key();
    run.Offset = PageOffset(run.FirstPageNo);
    run.FirstNode = static_cast<int32_t>(k);
    bool encoded = true;
    for (; k < n && run.Count < limit; ++k) {
      if (Batch.Nodes[k].key() != run.FirstPageNo + run.Count) break;
      TPendingPage& p = Batch.Nodes[k].mapped();
      const uint8_t* data = p.Data.data();
      if (p.Length > 0 && p.EncryptionType != kEncryptionNone) {
        uint8_t* target = Batch.Stored.data() + k * static_cast<size_t>(dataSize);
        encoded = encoded && EncodeInto(p.Data.data(), target, p.Length, p.Key, p.EncryptionType);
        data = target;
      }
      Batch.Data.push_back(data);
      run.Total += kPageHeaderSize + p.Length;
      ++run.Count;
      if (p.Length < dataSize) {
        ++k;
        break;
      }
    }
    // A page that could not be enciphered is not transferred; FinishBatch tells its failure.
    run.Total = encoded ? run.Total : -1;
    Batch.Runs.push_back(run);
  }
}

void TPageFileManager::WriteBatch(TWriteBatch& Batch) {
  Batch.Headers.resize(Batch.Nodes.size() * kPageHeaderSize);
  for (TWriteRun& run : Batch.Runs) {
    if (run.Total < 0) continue;
    Batch.Pieces.clear();
    for (int32_t i = 0; i < run.Count; ++i) {
      const size_t k = static_cast<size_t>(run.FirstNode + i);
      const TPendingPage& p = Batch.Nodes[k].mapped();
      const uint8_t* data = Batch.Data[k];
      TPageRecord page;
      page.NextPageNo = p.NextPageNo;
      page.PageKind = p.PageKind;
      page.EncryptionType = p.EncryptionType;
      page.ChecksumType = p.ChecksumType;
      page.Checksum = p.Length > 0
                          ? PageChecksum(data, static_cast<uint32_t>(p.Length), p.ChecksumType)
                          : p.Checksum;
      uint8_t* header = Batch.Headers.data() + k * kPageHeaderSize;
      StorePageHeader(page, header);
      Batch.Pieces.push_back({header, kPageHeaderSize});
      if (p.Length > 0) Batch.Pieces.push_back({const_cast<uint8_t*>(data), p.Length});
    }
    try {
      FFile->SetPosition(run.Offset);
      run.Got = FFile->WritePieces(Batch.Pieces.data(), static_cast<int32_t>(Batch.Pieces.size()));
    } catch (const std::exception&) {
      run.Got = -1;
    }
  }
  if (!Batch.WithHeader) return;
  try {
    FFile->SetPosition(0);
    FFile->WriteBuffer(Batch.Header, kContainerHeaderSize);
    Batch.HeaderWritten = true;
  } catch (const std::exception&) {
    Batch.HeaderWritten = false;
  }
}

int32_t TPageFileManager::FinishBatch(TWriteBatch& Batch) {
  // Whatever way this ends, the entries go back for reuse.
  struct TRecycleBatch {
    TPageFileManager& Self;
    TWriteBatch& Batch;
    ~TRecycleBatch() {
      for (auto& node : Batch.Nodes) Self.Recycle(std::move(node));
      Batch.Nodes.clear();
      Batch.Runs.clear();
      Batch.Data.clear();
    }
  } recycle{*this, Batch};
  const int32_t pageSize = FHeader.PageSize();
  int32_t firstError = 0;
  for (const TWriteRun& run : Batch.Runs) {
    if (run.Total >= 0 && run.Got >= run.Total) continue;
    // From the page the transfer stopped in: page by page, each from its plain bytes.
    for (int32_t k = run.Got > 0 ? static_cast<int32_t>(run.Got / pageSize) : 0; k < run.Count;
         ++k) {
      TPendingNode& node = Batch.Nodes[static_cast<size_t>(run.FirstNode + k)];
      if (!WriteHeldNow(node.mapped(), node.key()) && firstError == 0) firstError = FLastError;
    }
  }
  if (Batch.WithHeader && !Batch.HeaderWritten && firstError == 0)
    firstError = kPageErrorHeaderWrite;
  Batch.WithHeader = false;
  return firstError;
}

bool TPageFileManager::WriteBehind() {
  if (FObserved) return WriteAllPending();
  if (FBehindTask) JoinBehind();
  const int32_t failed = FBehindError;
  FBehindError = 0;
  TakeBatch(FBehind);
  // The header goes with the pages, as when they are written at once.
  FBehind.WithHeader = FHeaderDirty;
  if (FHeaderDirty) {
    FHeaderDirty = false;
    FHeader.SetHeaderChecksum(FHeader.ComputeChecksum());
    std::memcpy(FBehind.Header, FHeader.Bytes(), kContainerHeaderSize);
  }
  FBehindTask = RunInBackground([this] { WriteBatch(FBehind); });
  FLastError = failed;
  return failed == 0;
}

void TPageFileManager::JoinBehind() {
  std::shared_ptr<TBackgroundTask> task = std::move(FBehindTask);
  FBehindTask.reset();
  task->Wait();  // WriteBatch raises nothing
  const int32_t error = FinishBatch(FBehind);
  if (FBehindError == 0) FBehindError = error;
}

const TSFSHugeFile& TPageFileManager::Volume() const {
  if (FBehindTask) FBehindTask->Wait();
  return *FFile;
}

void TPageFileManager::AnnouncePending(int32_t FirstPageNo, int64_t EndPageNo, bool Header) {
  std::vector<std::pair<int64_t, int64_t>> stretches;
  for (auto it = FPending.lower_bound(FirstPageNo); it != FPending.end() && it->first < EndPageNo;
       ++it)
    stretches.emplace_back(PageOffset(it->first), kPageHeaderSize + it->second.Length);
  if (Header) stretches.emplace_back(0, kContainerHeaderSize);
  if (stretches.size() < 2) return;
  try {
    Disk().AnnounceWrites(stretches);
  } catch (const Exception&) {
    // Each write then asks for itself, and a failure is reported where it stops that write.
  }
}

bool TPageFileManager::WritePendingIn(int32_t FirstPageNo, int32_t Count) {
  const int64_t end = static_cast<int64_t>(FirstPageNo) + std::max(Count, 0);
  AnnouncePending(FirstPageNo, end, false);
  for (auto it = FPending.lower_bound(FirstPageNo); it != FPending.end() && it->first < end;
       it = FPending.lower_bound(FirstPageNo)) {
    if (!WritePending(it->first)) return false;
  }
  return true;
}

bool TPageFileManager::WriteAllPending() {
  int32_t firstError = 0;
  // Announced together, so that a journal keeps the originals of all of them with one flush.
  AnnouncePending(std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::max(),
                  FHeaderDirty);
  if (FBehindTask) JoinBehind();
  std::swap(firstError, FBehindError);
  if (!FPending.empty()) {
    TakeBatch(FBatch);
    WriteBatch(FBatch);
    const int32_t error = FinishBatch(FBatch);
    if (firstError == 0) firstError = error;
  }
  if (FHeaderDirty) {
    try {
      SaveHeaderNow();
    } catch (const Exception&) {
      if (firstError == 0) firstError = kPageErrorHeaderWrite;
    }
  }
  FLastError = firstError;
  return firstError == 0;
}

bool TPageFileManager::Extend(int32_t Count) {
  // A read-only volume cannot grow, and a negative count would shrink the page file under
  // pages still in use.
  if (FReadOnly || Count < 0) return false;
  const int64_t newCount = static_cast<int64_t>(Count) + FHeader.PageCount();
  if (newCount > INT32_MAX) return false;
  const int64_t newSize = newCount * FHeader.PageSize();
  if (newSize > FGrownTo) {
    bool grown = false;
    // While held metadata keeps the header in memory and no observer watches the volume, the
    // volume grows by a share of its size at a time, so that a file written in many calls does
    // not cut the volume again for every call; the zeros beyond the page file go at Flush.
    if (FWriteBack && !FObserved) {
      const int64_t pageSize = FHeader.PageSize();
      const int64_t ahead = std::clamp<int64_t>(newSize / 8, kMinGrowAhead, kMaxGrowAhead);
      const int64_t target = std::min((newSize + ahead) / pageSize, int64_t{INT32_MAX}) * pageSize;
      try {
        Disk().SetSize(target);
        grown = Disk().GetSize() == target;
        if (grown) FGrownTo = target;
      } catch (const std::exception&) {
      }
    }
    if (!grown) {
      // Exactly the new size, as a volume short of room may still take that.
      FGrownTo = 0;
      try {
        Disk().SetSize(newSize);
        if (Disk().GetSize() != newSize) return false;
      } catch (const std::exception&) {
        return false;
      }
    }
  }
  FHeader.SetPageCount(static_cast<int32_t>(newCount));
  SaveHeader();
  return true;
}

bool TPageFileManager::TrimGrowth() {
  if (FGrownTo == 0) return true;
  FGrownTo = 0;
  try {
    Disk().SetSize(static_cast<int64_t>(FHeader.PageCount()) * FHeader.PageSize());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TPageFileManager::Shrink(int32_t Count) {
  if (FReadOnly || Count <= 0 || Count >= FHeader.PageCount()) return false;
  const int32_t newCount = FHeader.PageCount() - Count;
  FHeader.SetPageCount(newCount);
  FGrownTo = 0;
  // Held pages in the tail are free pages: they are dropped, not written past the new end.
  for (auto it = FPending.lower_bound(newCount); it != FPending.end(); it = FPending.erase(it))
    FPendingBytes -= it->second.Data.size();
  SaveHeader();
  // The header reaches the volume before the cut, held or not.
  if (FWriteBack && !WriteAllPending()) return false;
  try {
    Disk().SetSize(static_cast<int64_t>(newCount) * FHeader.PageSize());
  } catch (const std::exception&) {
    return false;  // the header already describes the shorter page file; the tail is unused
  }
  return true;
}

bool TPageFileManager::Flush() {
  const bool written = WriteAllPending();
  // Zeros the volume grew by ahead of the page file are not left behind; a failed cut leaves
  // only unused bytes beyond the last page.
  TrimGrowth();
  // Written but not on the disk is not written: a failed flush fails the flush.
  if (!Disk().Flush()) {
    if (written) FLastError = kPageErrorDataWrite;
    return false;
  }
  return written;
}

void TPageFileManager::NotePageUse(const int32_t* Pages, int32_t Count, bool Taken) {
  if (!FObserved || Count <= 0) return;
  const int64_t size = FHeader.PageSize();
  // Pages that follow one another make one stretch.
  std::vector<std::pair<int64_t, int64_t>> stretches;
  for (int32_t i = 0; i < Count; ++i) {
    if (Pages[i] < 0) continue;
    const int64_t at = PageOffset(Pages[i]);
    if (!stretches.empty() && stretches.back().first + stretches.back().second == at) {
      stretches.back().second += size;
    } else {
      stretches.emplace_back(at, size);
    }
  }
  Disk().AnnouncePageUse(stretches, Taken);
}

void TPageFileManager::SetVolumeObserver(TSFSVolumeObserver* Observer) {
  // An observer is told of every change of the volume's size, growth ahead included.
  if (Observer != nullptr) TrimGrowth();
  Disk().SetObserver(Observer);
  FObserved = Observer != nullptr;
}

void TPageFileManager::NamePartsAfter(const std::string& FileName) {
  Disk().NamePartsAfter(FileName);
}

}  // namespace sfs
