/*
 * Keeps a container as equal-sized pages in one file volume, where page 0 is the container header
 * and later pages begin with a small header of their own. The constructor writes a fresh header or
 * loads and checks an existing one, then obtains FKey if the container is encrypted. WritePage
 * encrypts and then takes the checksum; ReadPage undoes this in reverse, checking first and
 * decrypting second. Both fall back to FKey when the caller gives no key, and leave the reason for
 * a failed call in FLastError. Pages become usable once Extend has enlarged the file and raised
 * the page count in the header.
 */
#include "SFSEngine/PageFileManager.h"

#include <exception>

#include "SFSCipher/SFSCipher.h"
#include "SFSCipher/SFSHash.h"
#include "SFSCipher/SFSPassword.h"
#include "SFSFileCtrl/HugeFile.h"
#include "platform/DiskFile.h"
#include "platform/Path.h"
#include "rtl/Exception.h"

namespace sfs {

namespace {

// Eight characters with no closing zero, so sizeof is exactly the number of bytes stored and
// compared.
const char kSignatureText[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};

// The layout is fixed and little-endian, and LoadPageHeader must use the same offsets. Clearing
// first gives the bytes no field covers a defined value, since WritePage passes an uninitialised
// stack buffer.
void StorePageHeader(const TPageRecord& Page, uint8_t* Bytes) {
  std::memset(Bytes, 0, kPageHeaderSize);
  PutLE32(Bytes + 0, Page.NextPageNo);
  PutLE32(Bytes + 4, Page.Checksum);
  Bytes[8] = Page.PageKind;
  Bytes[9] = Page.EncryptionType;
  Bytes[10] = Page.ChecksumType;
}

// Fills just the five stored fields and leaves pData and Owned alone, so a page keeps its buffer
// across reads. NextPageNo is read as signed, which lets -1 survive the round trip.
void LoadPageHeader(const uint8_t* Bytes, TPageRecord& Page) {
  Page.NextPageNo = GetLE32s(Bytes + 0);
  Page.Checksum = GetLE32(Bytes + 4);
  Page.PageKind = Bytes[8];
  Page.EncryptionType = Bytes[9];
  Page.ChecksumType = Bytes[10];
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

// The sum starts at kVersion, so the signature check and this check complement each other. Any
// change to a field from there on makes the stored checksum stale until SaveHeader runs.
uint32_t TSFSHeader::ComputeChecksum() const {
  return PageChecksum(FBytes + kVersion, kContainerHeaderSize - kVersion, kChecksumXor);
}

// ---------------------------------------------------------------------------------------------
// Checksums

uint32_t PageChecksum(const void* Data, uint32_t Length, uint8_t ChecksumType) {
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  switch (ChecksumType) {
    case kChecksumXor: {
      uint32_t sum = 0;
      // XORs whole little-endian 32-bit words, so the words 5 and 3 give 6. A length that is no
      // multiple of four is rounded down: 10 bytes count as two words.
      for (uint32_t i = 0, n = Length / 4; i < n; ++i) sum ^= GetLE32(p + 4 * i);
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
  // For other types PageChecksum has no value to offer, so the page counts as matching whatever
  // Expected holds.
  if (ChecksumType != kChecksumXor && ChecksumType != kChecksumCRC16) return true;
  return PageChecksum(Data, Length, ChecksumType) == Expected;
}

// ---------------------------------------------------------------------------------------------
// Cipher cache

struct TPageFileManager::TKeyedCipher {
  // The key the cipher was built from. CipherFor finds a slot by comparing it, so it must not
  // change without the cipher.
  std::string Key;
  std::unique_ptr<TCipher_Rijndael> Cipher;
};

// Every page would otherwise pay for a hash and a key expansion; the chain is restarted per
// page by the callers, so a kept cipher produces the same bytes as a fresh one. Two slots cover
// the usual mix of the container's key and one file's own key.
TCipher_Rijndael* TPageFileManager::CipherFor(const std::string& Key) {
  // Slot 0 holds the cipher used last. A hit in slot 1 is swapped to the front, after which the
  // loop reference names the other cipher, so the result is taken from FCiphers[0].
  for (auto& slot : FCiphers) {
    if (slot && slot->Key == Key) {
      if (&slot != &FCiphers[0]) std::swap(slot, FCiphers[0]);
      return FCiphers[0]->Cipher.get();
    }
  }
  auto fresh = std::make_unique<TKeyedCipher>();
  // Built before either slot is touched, so a constructor that throws leaves the cache as it was.
  fresh->Cipher = std::make_unique<TCipher_Rijndael>(Key, nullptr);
  fresh->Key = Key;
  // Drops the cipher used least recently: after keys A, B and C the slots hold C and B. A pointer
  // returned earlier for A is then dangling, so callers should fetch the cipher anew for each
  // buffer.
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
  // The limits are checked before any file is opened or created, so a bad argument leaves the disk
  // untouched.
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
    // The header itself fills page 0, so a new container counts one page and its first extent
    // begins at page 1.
    FHeader.SetFirstExtentPage(1);
    FHeader.SetPageCount(1);
    FHeader.SetEncrypted(0);
    if (!Password.empty()) {
      FHeader.SetEncrypted(1);
      // The record lies inside the header, so it has to be filled before SaveHeader computes the
      // checksum and writes the bytes.
      CreatePasswordRecord(FHeader.PasswordRecord(), Password, Question, Answer);
    }
    SaveHeader();
  } else {
    // The low two bits of Mode choose the access and 0x10 asks for exclusive use. Mode 0x12
    // therefore opens for writing and exclusively, while Mode 0 opens read-only and shared.
    FReadOnly = (Mode & 3) == 0 ? 1 : 0;
    FExclusive = (Mode & 0x10) != 0 ? 1 : 0;
    FPassword = Password;
    if (!platform::DiskFileExists(FileName)) throw Exception("File '" + FileName + "' not found");
    FFile = std::make_unique<TSFSHugeFile>(FileName, FReadOnly, FExclusive, FInMemory, -1);
    if (!FFile->Open(false, true)) {
      FFile.reset();
      throw Exception("File " + platform::ExtractFileName(FileName) + " has corrupted header.");
    }
    LoadHeader();
  }
  // Runs for new and existing containers alike, so FKey comes from the stored record in both
  // cases. Without encryption FKey is not set here.
  if (FHeader.Encrypted() != 0) {
    // The container object checks the password before it gets here; a wrong one leaves a
    // wrong key, which the page and block checksums then catch.
    VerifyPasswordRecord(FHeader.PasswordRecord(), Password, FKey);
  }
}

// Defined here because TKeyedCipher is complete only in this file, and destroying the unique_ptr
// slots needs the complete type.
TPageFileManager::~TPageFileManager() = default;

// ---------------------------------------------------------------------------------------------
// Header

void TPageFileManager::LoadHeader() {
  if (!ReadHeader(0))
    throw Exception("TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.");
  CheckGeometry();
}

// A header can pass its checksum and still describe an impossible page file; such values would
// otherwise size buffers and page offsets from hostile input.
void TPageFileManager::CheckGeometry() const {
  const int32_t pageSize = FHeader.PageSize();
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize || FHeader.ExtentPageCount() < 1 ||
      FHeader.PageCount() < 1)
    throw Exception("TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.");
}

// Reads straight into FHeader, so the previous header is gone even when the result is false.
bool TPageFileManager::ReadHeader(int64_t Offset) {
  FFile->SetPosition(Offset);
  FFile->ReadBuffer(FHeader.Bytes(), kContainerHeaderSize);
  return FHeader.HasSignature() && FHeader.HeaderChecksum() == FHeader.ComputeChecksum();
}

void TPageFileManager::SaveHeader() {
  // Returns without an error, so changes to the header of a read-only container stay in memory.
  if (FReadOnly) return;
  FHeader.SetHeaderChecksum(FHeader.ComputeChecksum());
  FFile->SetPosition(0);
  FFile->WriteBuffer(FHeader.Bytes(), kContainerHeaderSize);
}

int64_t TPageFileManager::PageOffset(int32_t PageNo) const {
  // Widened before multiplying: page 600000 at 4096 bytes starts at 2457600000, which no longer
  // fits in 32 bits.
  return static_cast<int64_t>(PageNo) * FHeader.PageSize();
}

// ---------------------------------------------------------------------------------------------
// Pages

void TPageFileManager::InitPage(TPageRecord& Page) {
  // A fresh page has no successor, no encryption and an XOR checksum. A caller that wants
  // encryption sets the type after this call and before WritePage.
  Page.NextPageNo = -1;
  Page.EncryptionType = kEncryptionNone;
  Page.ChecksumType = kChecksumXor;
  const int32_t size = PageDataSize();
  Page.Owned = std::make_unique<uint8_t[]>(static_cast<size_t>(size));  // zero-filled
  // pData only borrows the buffer in Owned. Calling InitPage on a page that already owns one frees
  // the old buffer.
  Page.pData = Page.Owned.get();
}

void TPageFileManager::FreePage(TPageRecord& Page) {
  Page.Owned.reset();
  // Cleared together with the buffer, so a later ReadPage with data throws and WritePage writes
  // just the header, instead of both using freed memory.
  Page.pData = nullptr;
}

// Pages live at 1 .. PageCount-1; page 0 is the header. A chain or map of a damaged container
// may name any number, and reading one must neither leave the page file nor overwrite the
// header.
bool TPageFileManager::IsPageInFile(int32_t PageNo) const {
  return PageNo >= 1 && PageNo < FHeader.PageCount();
}

bool TPageFileManager::ReadPage(TPageRecord& Page, int32_t PageNo, int32_t Length,
                                const std::string& Key, bool NoDecrypt) {
  FLastError = 0;
  const std::string& key = Key.empty() ? FKey : Key;
  // A negative length means the full data area, and zero means the page header alone. The checksum
  // covers exactly Length bytes, so a page is to be read with the length it was written with.
  if (Length < 0) Length = PageDataSize();

  if (!IsPageInFile(PageNo)) {
    FLastError = kPageErrorHeaderRead;
    return false;
  }
  const int64_t offset = PageOffset(PageNo);
  uint8_t header[kPageHeaderSize];
  try {
    // The volume refuses reads from beyond its end with an exception; here a truncated file is
    // an ordinary short read.
    if (offset + kPageHeaderSize > FFile->GetSize()) {
      FLastError = kPageErrorHeaderRead;
      return false;
    }
    FFile->SetPosition(offset);
    if (FFile->Read(header, kPageHeaderSize) < kPageHeaderSize) {
      FLastError = kPageErrorHeaderRead;
      return false;
    }
  } catch (const Exception&) {
    FLastError = kPageErrorHeaderRead;
    return false;
  }
  // The page takes over the stored header before the data is checked, so a call that fails later
  // still changes these fields.
  LoadPageHeader(header, Page);
  // Lets a caller follow NextPageNo through a chain without a data buffer.
  if (Length == 0) return true;

  if (Page.pData == nullptr) throw Exception("TPageFileManager.ReadPage - pData is nil.");
  try {
    // Continues where the header read stopped, so the data is taken from directly behind the page
    // header.
    if (FFile->Read(Page.pData, Length) < Length) {
      FLastError = kPageErrorDataRead;
      return false;
    }
  } catch (const Exception&) {
    FLastError = kPageErrorDataRead;
    return false;
  }
  // The checksum was taken over the bytes as stored, so it must be compared before DecodeBuffer
  // changes them in place.
  if (!VerifyPageChecksum(Page.pData, static_cast<uint32_t>(Length), Page.ChecksumType,
                          Page.Checksum)) {
    FLastError = kPageErrorChecksum;
    return false;
  }
  // With NoDecrypt the caller gets the stored bytes, already checked but still encrypted.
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
  // Without data just the page header is rewritten and Page.Checksum goes out unchanged. A page
  // whose header was read first can thus get a new NextPageNo while its data still matches.
  const bool hasData = Page.pData != nullptr && Length > 0;
  if (hasData) {
    // Encrypts in the caller's own buffer, so after this call pData holds the encrypted bytes and
    // no longer the plain ones.
    if (!EncodeBuffer(Page.pData, Length, key, Page.EncryptionType)) {
      FLastError = kPageErrorEncrypt;
      return false;
    }
    Page.Checksum = PageChecksum(Page.pData, static_cast<uint32_t>(Length), Page.ChecksumType);
  }
  uint8_t header[kPageHeaderSize];
  StorePageHeader(Page, header);
  try {
    FFile->SetPosition(PageOffset(PageNo));
    if (FFile->Write(header, kPageHeaderSize) < kPageHeaderSize) {
      FLastError = kPageErrorHeaderWrite;
      return false;
    }
  } catch (const Exception&) {
    FLastError = kPageErrorHeaderWrite;
    return false;
  }
  if (hasData) {
    try {
      if (FFile->Write(Page.pData, Length) < Length) {
        FLastError = kPageErrorDataWrite;
        return false;
      }
    } catch (const Exception&) {
      FLastError = kPageErrorDataWrite;
      return false;
    }
  }
  return true;
}

bool TPageFileManager::EncodeBuffer(uint8_t* Data, int32_t Length, const std::string& Key,
                                    uint8_t EncryptionType) {
  switch (EncryptionType) {
    case kEncryptionNone:
      return true;
    case kEncryptionRijndael:
      try {
        TCipher_Rijndael* cipher = CipherFor(Key);
        // Each buffer starts from the same chain state, so pages can be read in any order and the
        // cached cipher carries nothing over from the page before.
        cipher->ResetChain();
        cipher->EncryptBuffer(Data, Data, Length);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    default:
      // Here the type was set by the caller, and the exception passes through WritePage. In
      // DecodeBuffer it was read from the page, so there an unknown type is an ordinary failure.
      throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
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

bool TPageFileManager::Extend(int32_t Count) {
  // A read-only volume cannot grow, and a negative count would shrink the page file under
  // pages still in use.
  if (FReadOnly || Count < 0) return false;
  // Added in 64 bits, so a sum above INT32_MAX is noticed and refused instead of wrapping to a
  // negative page count.
  const int64_t newCount = static_cast<int64_t>(Count) + FHeader.PageCount();
  if (newCount > INT32_MAX) return false;
  try {
    // The size covers the header page too: one page plus 8 new ones at 4096 bytes makes 36864.
    const int64_t newSize = newCount * FHeader.PageSize();
    FFile->SetSize(newSize);
    if (FFile->GetSize() != newSize) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Raised only after the file has reached its new size, so a failed growth leaves the header
  // describing the pages that exist.
  FHeader.SetPageCount(static_cast<int32_t>(newCount));
  SaveHeader();
  return true;
}

void TPageFileManager::Flush() { FFile->Flush(); }

}  // namespace sfs
