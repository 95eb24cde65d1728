/*
 * Presents a chain of part files as one run of bytes, with logical positions counted from the
 * first data byte. Opening walks the chain from record to record and fixes the base offset and
 * part size; creating deletes the old chain and writes a single empty part. Reads and writes then
 * turn the current position into a part index and an offset with MapPosition, move that part and
 * transfer up to its end, then go on in the next one. Writes and SetSize add parts as needed, and
 * changes to existing parts are told to the observer before they happen. FPosition, FSize,
 * FBaseOffset and FPartDataSize are shared by nearly every method, so they must agree with FParts
 * before any transfer.
 */
#include "volume/HugeFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/LittleEndian.h"
#include "platform/DiskFile.h"
#include "platform/Path.h"
#include "platform/VolumeInfo.h"

namespace sfs {

namespace {

constexpr char kPartMarker[8] = {'A', 'A', 'M', 'V', 'H', 'F', 'S', 'S'};
constexpr char kContainerSignature[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};
// 2,147,483,647 bytes, one short of 2 GiB. The constructor also falls back on it when
// GetMaxPartSize answers 0 or less.
constexpr int64_t kDefaultPartSize = 0x7FFFFFFF;
// The part size of file systems without a file size limit of their own (NTFS and the like).
constexpr int64_t kNoPartLimit = 0x7FFFFFFFFFFFFFFELL;

// The 280-byte part record as it lies on disk; see docs/FORMAT.md, "Part record".
struct PartRecord {
  // The marker takes bytes 0 to 7, the part size bytes 8 to 15 and the name bytes 16 to 276. The
  // last three of the 280 bytes belong to no field and are written as zero.
  static constexpr int kMarker = 0;
  static constexpr int kPartSize = 8;
  static constexpr int kNextPartName = 16;

  // Zeroed from the start, so a read that falls short leaves no stray marker or name behind.
  uint8_t Bytes[TSFSHugeFile::kPartRecordSize] = {};

  bool HasMarker() const { return std::memcmp(Bytes + kMarker, kPartMarker, 8) == 0; }
  int64_t PartSize() const { return GetLE64s(Bytes + kPartSize); }
  // The name up to its first zero byte (all 261 bytes when there is none).
  std::string NextPartName() const {
    const char* p = reinterpret_cast<const char*>(Bytes + kNextPartName);
    size_t n = 0;
    while (n < static_cast<size_t>(TSFSHugeFile::kPartNameSize) && p[n] != '\0') ++n;
    return std::string(p, n);
  }
  void Build(int64_t partSize, const std::string& nextName) {
    // Clearing first ends the name with a zero and wipes whatever a longer, earlier name would
    // have left. A name over 260 bytes is cut, and the chain could then not be followed by it.
    std::memset(Bytes, 0, sizeof Bytes);
    std::memcpy(Bytes + kMarker, kPartMarker, 8);
    PutLE64(Bytes + kPartSize, partSize);
    // One byte is kept for the terminating zero.
    size_t n = std::min(nextName.size(), static_cast<size_t>(TSFSHugeFile::kPartNameSize - 1));
    std::memcpy(Bytes + kNextPartName, nextName.data(), n);
  }
};
static_assert(sizeof(PartRecord) == 280, "part record image");

bool SamePartName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // Windows file names ignore case, so "Vol.sfs1" and "vol.SFS1" count as one file when looking
  // for loops in the chain. Only the letters a to z are folded; other bytes must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
#else
  return a == b;
#endif
}

}  // namespace

TSFSHugeFile::TSFSHugeFile(const std::string& FileName, uint8_t ReadOnly, uint8_t Exclusive,
                           uint8_t InMemory, int64_t PartSize)
    : FFileName(FileName),
      FExclusive(Exclusive),
      FReadOnly(ReadOnly),
      FInMemory(InMemory),
      FPosition(0),
      FSize(0),
      FPartSize(0),
      FPartDataSize(0),
      FOpened(0),
      FBaseOffset(0) {
  if (PartSize == -1) {
    FPartSize = GetMaxPartSize(FileName);
    if (FPartSize <= 0) FPartSize = kDefaultPartSize;
  } else {
    FPartSize = PartSize;
  }
  // Compared before subtracting so that no part size can overflow the data size.
  if (FPartSize < kMinPartSize)
    throw Exception("File part size is too small. Minimal part size is " +
                    std::to_string(kMinPartSize));
  // At the smallest part size, 380, this leaves 100 data bytes. It can't be zero, which matters
  // because MapPosition divides by it.
  FPartDataSize = FPartSize - kPartRecordSize;
}

TSFSHugeFile::~TSFSHugeFile() {
  // Close keeps the parts of a memory volume for a later Open; clearing the flag makes it release
  // them here as well.
  FInMemory = 0;
  Close();
}

bool TSFSHugeFile::Open(bool Create, bool Force) { return InternalOpen(FFileName, Create, Force); }

// A memory volume keeps FSize together with its parts, since a later Open without Create reuses
// both and doesn't compute the size again.
void TSFSHugeFile::Close() {
  if (!FInMemory) {
    FParts.clear();
    FSize = 0;
  }
  FPosition = 0;
  FOpened = 0;
}

bool TSFSHugeFile::Flush() {
  bool flushed = true;
  // The call stands before "&& flushed" so that a failure in one part doesn't keep the later parts
  // from being flushed.
  for (auto& p : FParts) flushed = p->Flush() && flushed;
  return flushed;
}

// Three ways lead to an open volume: memory parts kept from an earlier Open are reused as they
// are, Create starts a new chain, and otherwise the chain is read from disk. Whichever is taken,
// the position starts at 0.
bool TSFSHugeFile::InternalOpen(const std::string& FileName, bool Create, bool Force) {
  if (FOpened) throw Exception("TSFSHugeFile.InternalOpen - File is already open.");
  bool answer = false;
  if (FInMemory && !FParts.empty() && !Create) {
    answer = true;
  } else {
    if (!FParts.empty()) throw Exception("TSFSHugeFile.InternalOpen - File was not closed.");
    FInUse = false;
    if (Create) {
      // Must run before FBaseOffset is cleared, because it looks for the first record at that
      // offset. Its answer isn't used: when no earlier file exists it is false, and creation goes
      // on.
      DeleteParts();
      // A new volume starts with its record at the beginning of its first file.
      FBaseOffset = 0;
      FSize = 0;
      answer = AddPartFile();
    } else {
      bool complete = OpenParts(FileName);
      if ((complete || Force) && !FParts.empty()) {
        int64_t size = 0;
        // Each part gives its length without the record, and the foreign bytes are taken off once
        // at the end. With parts of 380 and 330 bytes and a base of 30 this is 100 + 50 - 30 =
        // 120.
        for (auto& p : FParts) size += p->GetSize() - kPartRecordSize;
        FSize = size - FBaseOffset;
        answer = true;
      }
    }
    // A volume that did not open holds no files, so that it can be opened again.
    if (!answer) {
      FParts.clear();
      FSize = 0;
    }
  }
  FPosition = 0;
  FOpened = answer ? 1 : 0;
  if (answer) PositionCurrentPart();
  return answer;
}

// Only makes the object; the caller has to open it before use.
std::unique_ptr<TSFSAbstractFile> TSFSHugeFile::NewPart(const std::string& Name) const {
  if (FInMemory) return std::make_unique<TSFSMemoryFile>(Name, FReadOnly, FExclusive);
  return std::make_unique<TSFSDiskFile>(Name, FReadOnly, FExclusive);
}

void TSFSHugeFile::SetObserver(TSFSVolumeObserver* Observer) {
  for (auto& p : FParts) p->PutGathered();
  FObserver = Observer;
}

// The name is joined to the volume's folder and, in DeleteParts, handed on for deletion, so it
// must not lead out of that folder. Both kinds of separator are refused on every platform, because
// a volume may have been written on another one.
bool TSFSHugeFile::IsPlainPartName(const std::string& Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  for (char c : Name) {
    if (c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

namespace {

// A set of parts renamed together (p.sfs, p.sfs1, ... became q.sfs, q.sfs1, ...) still records
// the old names. The part a record names is then looked for under the first part's current name
// with the recorded name's number.
std::string RenamedPartName(const std::string& Dir, const std::string& FirstName,
                            const std::string& Recorded) {
  // The recorded name wins whenever such a file exists; the renamed form is only a second try.
  if (platform::DiskFileExists(platform::JoinPath(Dir, Recorded))) return Recorded;
  // Finds where the trailing number starts. With first part "q.sfs" and recorded name "p.sfs12"
  // the number is "12", and the file tried is "q.sfs12". A name without a number at its end is
  // returned unchanged.
  size_t digits = Recorded.size();
  while (digits > 0 && Recorded[digits - 1] >= '0' && Recorded[digits - 1] <= '9') --digits;
  if (digits == Recorded.size()) return Recorded;
  const std::string renamed = FirstName + Recorded.substr(digits);
  return platform::DiskFileExists(platform::JoinPath(Dir, renamed)) ? renamed : Recorded;
}

}  // namespace

// Follows the chain until a record names no successor, which is the only way to answer true. On
// false, FParts holds the parts accepted so far, and InternalOpen keeps them only under Force.
bool TSFSHugeFile::OpenParts(const std::string& FileName) {
  const std::string dir = platform::ExtractFileDir(FileName);
  std::string name = platform::ExtractFileName(FileName);
  const std::string firstName = name;
  std::vector<std::string> seen;
  for (;;) {
    const std::string path = platform::JoinPath(dir, name);
    // The part joins the chain before it is checked, since RecordOffset goes by its index. Each
    // failure that makes the part itself unusable has to pop it again.
    FParts.push_back(NewPart(path));
    TSFSAbstractFile& part = *FParts.back();
    const bool first = FParts.size() == 1;

    bool opened = false;
    if (FInMemory) {
      // The disk file is opened read-only and shared, whatever the volume's own flags, as it
      // serves only as the source of the copy.
      TSFSDiskFile disk(path, 1, 0);
      if (disk.Open(false)) {
        int64_t size = disk.GetSize();
        // A memory part addresses 32-bit positions only.
        if (size >= 0 && size <= std::numeric_limits<int32_t>::max() && part.Open(true)) {
          try {
            if (size > 0) part.CopyFrom(disk, size);
            part.SetPosition(0);
            opened = true;
          } catch (const Exception&) {
            opened = false;
          }
        }
      }
    } else {
      opened = part.Open(false);
    }
    if (!opened) {
      // The last error belongs to the latest disk call, so it is read before the failed part
      // object is released.
      FInUse = platform::DiskLastErrorInUse();
      FParts.pop_back();
      return false;
    }

    // Has to come before RecordOffset, which answers FBaseOffset for the first part. Later parts
    // have their record at byte 0.
    if (first) FindEmbeddedContainer(part);
    const int64_t recordAt = RecordOffset(FParts.size() - 1);
    part.SetPosition(recordAt);
    PartRecord rec;
    // The count isn't looked at here: a file that ends inside its record is caught by the size
    // test below.
    part.Read(rec.Bytes, kPartRecordSize);
    const std::string next = rec.NextPartName();
    const int64_t fileSize = part.GetSize();

    bool broken = !rec.HasMarker() || fileSize - recordAt < kPartRecordSize;
    if (first && !broken) {
      // The first part carries the volume's part size; its data must start inside it.
      if (rec.PartSize() < kMinPartSize || FBaseOffset > rec.PartSize() - kPartRecordSize) {
        broken = true;
      } else {
        // The size on disk replaces the one given to the constructor. Both values change together,
        // because positions would otherwise be mapped with a data size that doesn't fit the files.
        FPartSize = rec.PartSize();
        FPartDataSize = FPartSize - kPartRecordSize;
      }
    }
    if (broken) {
      FParts.pop_back();
      return false;
    }
    // A part that names a successor must be full, or the logical positions behind it would point
    // to the wrong bytes. The short part itself stays in the chain, so Force can still open the
    // volume up to its end.
    if (fileSize < FPartSize && !next.empty()) return false;
    if (next.empty()) return true;

    // The next part must be a file of this folder that is not yet in the chain.
    seen.push_back(name);
    if (!IsPlainPartName(next)) return false;
    const std::string found = RenamedPartName(dir, firstName, next);
    // Without this test, records that name each other would keep the loop running and adding parts
    // without end.
    for (const auto& s : seen) {
      if (SamePartName(s, found)) return false;
    }
    name = found;
  }
}

// Searches the first part from its start and takes the first confirmed candidate. When there is
// none the base stays 0, so a plain volume whose container isn't written yet still opens if its
// record stands at the beginning.
void TSFSHugeFile::FindEmbeddedContainer(TSFSAbstractFile& Part) {
  FBaseOffset = 0;
  const int64_t size = Part.GetSize();
  // Three bytes of the previous read are kept in front of the next one, so a marker that
  // straddles two reads is still seen whole.
  constexpr int32_t kKeep = 3;
  std::vector<char> buffer(static_cast<size_t>(kScanBufferSize + kKeep));
  Part.SetPosition(0);
  int32_t kept = 0;
  int64_t pos = 0;
  while (pos < size) {
    // The file offset of buffer[0], which lies the kept bytes before this read. After a first read
    // of 65535 bytes, 3 are kept and the next chunk starts at 65532.
    const int64_t chunkStart = pos - kept;
    int32_t n = Part.Read(buffer.data() + kept, kScanBufferSize);
    if (n <= 0) break;
    pos += n;
    const int32_t avail = kept + n;
    const char* data = buffer.data();
    for (int32_t i = 0; i + 4 <= avail;) {
      // Only starts with four bytes at hand are searched: the last one is avail - 4, which makes
      // avail - 3 - i starts from i on. The marker's other four bytes are left to ConfirmedAt, and
      // that is why keeping three bytes between reads is enough.
      const void* hit = std::memchr(data + i, 'A', static_cast<size_t>(avail - 3 - i));
      if (hit == nullptr) break;
      i = static_cast<int32_t>(static_cast<const char*>(hit) - data);
      if (std::memcmp(data + i, kPartMarker, 4) == 0 &&
          ConfirmedAt(Part, data, avail, i, chunkStart, size)) {
        FBaseOffset = chunkStart + i;
        Part.SetPosition(0);
        return;
      }
      ++i;
    }
    kept = std::min(avail, kKeep);
    std::memmove(buffer.data(), buffer.data() + avail - kept, static_cast<size_t>(kept));
  }
  Part.SetPosition(0);
}

// Judges a candidate at Data + I. With no check set, 280 + 8 = 288 bytes are needed; when fewer
// remain in the buffer, CheckCandidate reads them from the file instead.
bool TSFSHugeFile::ConfirmedAt(TSFSAbstractFile& Part, const char* Data, int32_t Avail, int32_t I,
                               int64_t ChunkStart, int64_t PartFileSize) {
  // Most candidates lie wholly in the bytes at hand; a file full of markers then costs no I/O.
  const int32_t need = std::max<int32_t>(8, FCandidateCheck ? FCandidateHeaderSize : 8);
  if (I + kPartRecordSize + need <= Avail)
    return std::memcmp(Data + I, kPartMarker, 8) == 0 &&
           std::memcmp(Data + I + kPartRecordSize, kContainerSignature, 8) == 0 &&
           (!FCandidateCheck ||
            FCandidateCheck(reinterpret_cast<const uint8_t*>(Data + I + kPartRecordSize), need));
  return CheckCandidate(Part, ChunkStart + I, PartFileSize);
}

bool TSFSHugeFile::CheckCandidate(TSFSAbstractFile& Part, int64_t C, int64_t PartFileSize) {
  const int64_t noted = Part.GetPosition();
  bool confirmed = false;
  const int32_t need = std::max<int32_t>(8, FCandidateCheck ? FCandidateHeaderSize : 8);
  if (PartFileSize - C >= kPartRecordSize + need) {
    Part.SetPosition(C);
    PartRecord rec;
    if (Part.Read(rec.Bytes, kPartRecordSize) == kPartRecordSize && rec.HasMarker()) {
      std::vector<uint8_t> header(static_cast<size_t>(need));
      confirmed = Part.Read(header.data(), need) == need &&
                  std::memcmp(header.data(), kContainerSignature, 8) == 0 &&
                  (!FCandidateCheck || FCandidateCheck(header.data(), need));
    }
  }
  // The scan reads on from the part's current position, so a candidate check that moved it would
  // make the scan skip or repeat bytes.
  Part.SetPosition(noted);
  return confirmed;
}

// Finds the index by comparing addresses, because the observer knows parts by index. A part
// outside the chain is passed over silently. It must be called before the change, while the old
// bytes are still in the file.
void TSFSHugeFile::Touch(const TSFSAbstractFile& Part, int64_t Offset, int64_t Count) {
  if (FObserver == nullptr) return;
  for (size_t i = 0; i < FParts.size(); ++i) {
    if (FParts[i].get() == &Part) {
      FObserver->BeforePartChange(*this, static_cast<int32_t>(i), Offset, Count);
      return;
    }
  }
}

void TSFSHugeFile::AnnounceWrites(const std::vector<std::pair<int64_t, int64_t>>& Stretches) {
  if (FObserver == nullptr) return;
  const std::vector<TSFSVolumeObserver::TStretch> parts = PartStretches(Stretches);
  if (!parts.empty()) FObserver->BeforePartChanges(*this, parts);
}

void TSFSHugeFile::AnnouncePageUse(const std::vector<std::pair<int64_t, int64_t>>& Stretches,
                                   bool Taken) {
  if (FObserver == nullptr) return;
  const std::vector<TSFSVolumeObserver::TStretch> parts = PartStretches(Stretches);
  if (!parts.empty()) FObserver->PagesChangeUse(*this, parts, Taken);
}

// Cuts each stretch at part borders and turns it into file offsets. With 100 data bytes per part
// and a base of 30, the stretch (60, 50) becomes 10 bytes at 370 in part 0, that is 60 + 280 + 30,
// and 40 bytes at 280 in part 1.
std::vector<TSFSVolumeObserver::TStretch> TSFSHugeFile::PartStretches(
    const std::vector<std::pair<int64_t, int64_t>>& Stretches) const {
  std::vector<TSFSVolumeObserver::TStretch> parts;
  for (const auto& [offset, count] : Stretches) {
    int64_t at = offset;
    int64_t left = count;
    while (left > 0 && at >= 0) {
      int64_t i, o;
      MapPosition(at, i, o);
      if (i >= static_cast<int64_t>(FParts.size())) break;
      const int64_t room = FPartDataSize - o - (i == 0 ? FBaseOffset : 0);
      const int64_t n = std::min(room, left);
      if (n <= 0) break;
      parts.push_back(
          {static_cast<int32_t>(i), o + kPartRecordSize + (i == 0 ? FBaseOffset : 0), n});
      at += n;
      left -= n;
    }
  }
  return parts;
}

void TSFSHugeFile::ResizePart(TSFSAbstractFile& Part, int64_t Size) {
  if (FObserver != nullptr) {
    // The position is noted and put back around GetSize, so asking for the size has no effect on
    // the caller.
    const int64_t noted = Part.GetPosition();
    const int64_t size = Part.GetSize();
    Part.SetPosition(noted);
    // Cutting 1000 bytes to 380 announces offset 380 with 620 bytes lost; growing gives a negative
    // difference, announced as 0.
    Touch(Part, Size, std::max<int64_t>(0, size - Size));
  }
  Part.SetSize(Size);
}

// Rewrites the whole record, with the volume's current part size. The part is left positioned
// behind the record, so callers that need the old position must restore it themselves.
void TSFSHugeFile::WriteRecord(TSFSAbstractFile& Part, int64_t At, const std::string& NextName) {
  PartRecord rec;
  rec.Build(FPartSize, NextName);
  Touch(Part, At, kPartRecordSize);
  Part.SetPosition(At);
  Part.WriteBuffer(rec.Bytes, kPartRecordSize);
}

// Appends an empty part and links it to the one before. The new part gets its own record first,
// and only then does the previous record name it, so a file that can't be created leaves the chain
// ending where it did. Filling the previous part is up to the caller.
bool TSFSHugeFile::AddPartFile() {
  std::string name = FFileName;
  if (!FParts.empty()) {
    for (size_t k = FParts.size();; ++k) {
      name = (FPartNameBase.empty() ? FFileName : FPartNameBase) + std::to_string(k);
      bool taken = platform::DiskFileExists(name);
      // Memory parts may have no file on disk, so the names already in the chain are compared too.
      for (auto& p : FParts) taken = taken || p->FileName() == name;
      if (!taken) break;
    }
  }
  if (FObserver != nullptr) FObserver->BeforePartCreate(*this, name);
  auto part = NewPart(name);
  // A part that did not open is not kept: the chain holds only parts that can be used.
  if (!part->Open(true)) return false;
  FParts.push_back(std::move(part));
  const size_t index = FParts.size() - 1;
  WriteRecord(*FParts[index], RecordOffset(index), std::string());
  if (index > 0) {
    TSFSAbstractFile& prev = *FParts[index - 1];
    const int64_t noted = prev.GetPosition();
    // Only the file name is recorded, not the folder, so the volume can be moved to another folder
    // as a set.
    WriteRecord(prev, RecordOffset(index - 1), platform::ExtractFileName(name));
    prev.SetPosition(noted);
  }
  return true;
}

void TSFSHugeFile::DeleteLastPartFile() {
  if (FParts.size() <= 1) throw Exception("TSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  const std::string name = FParts.back()->FileName();
  // Cutting the part to 0 announces all its bytes, which lets the observer keep them before the
  // file is gone.
  if (FObserver != nullptr) ResizePart(*FParts.back(), 0);
  // The part object is released before its file is deleted. The name was copied beforehand, as it
  // belongs to that object.
  FParts.pop_back();
  if (!FInMemory) platform::DiskDeleteFile(name);
  const size_t index = FParts.size() - 1;
  TSFSAbstractFile& last = *FParts[index];
  const int64_t noted = last.GetPosition();
  WriteRecord(last, RecordOffset(index), std::string());
  last.SetPosition(noted);
}

// Works from the records on disk rather than from FParts, which is empty at this point of a
// Create. It stops with false at the first file it can't open, recognize or delete, and files
// deleted before that stay deleted.
bool TSFSHugeFile::DeleteParts() {
  if (FInMemory) {
    FParts.clear();
    FSize = 0;
    return true;
  }
  const std::string dir = platform::ExtractFileDir(FFileName);
  std::string path = FFileName;
  std::vector<std::string> seen{platform::ExtractFileName(FFileName)};
  for (bool first = true;; first = false) {
    std::string next;
    {
      // The inner block ends the life of this object before the file is deleted; the successor's
      // name is carried out of it in next, since the record disappears with the file.
      TSFSDiskFile file(path, 1, 0);
      if (!file.Open(false)) return false;
      file.SetPosition(first ? FBaseOffset : 0);
      PartRecord rec;
      int32_t got = file.Read(rec.Bytes, kPartRecordSize);
      // Eight bytes are enough to recognize the marker. In a record cut off there, the name
      // remains empty and the walk ends with this file.
      const bool isPart = got >= 8 && rec.HasMarker();
      // Only the volume's own file is replaced whatever it holds; a file that a record names is
      // deleted only when it is a part itself.
      if (!first && !isPart) return false;
      if (isPart) next = rec.NextPartName();
    }
    if (!platform::DiskDeleteFile(path)) return false;
    if (next.empty()) return true;
    if (!IsPlainPartName(next)) return false;
    for (const auto& s : seen) {
      if (SamePartName(s, next)) return false;
    }
    seen.push_back(next);
    path = platform::JoinPath(dir, next);
  }
}

// The base counts as used data space of part 0, so only that part holds less. With 100 data bytes
// per part and a base of 30, position 50 gives part 0, offset 50, while position 70 gives 100 /
// 100 = part 1, offset 0. To get a file offset, callers add the record size and, in part 0, the
// base.
void TSFSHugeFile::MapPosition(int64_t P, int64_t& I, int64_t& O) const {
  if (P > std::numeric_limits<int64_t>::max() - FBaseOffset) {
    // Beyond any part that can exist.
    I = std::numeric_limits<int64_t>::max();
    O = 0;
    return;
  }
  const int64_t v = P + FBaseOffset;
  I = v / FPartDataSize;
  O = v - I * FPartDataSize;
  if (I == 0) O -= FBaseOffset;
}

void TSFSHugeFile::PositionCurrentPart() {
  if (FPosition > FSize) return;
  int64_t i, o;
  MapPosition(FPosition, i, o);
  // Happens at the end of a volume whose last part is full: the position belongs to a part that
  // doesn't exist yet. Write creates it when data arrives.
  if (i < 0 || i >= static_cast<int64_t>(FParts.size())) return;
  FParts[static_cast<size_t>(i)]->SetPosition(o + kPartRecordSize + (i == 0 ? FBaseOffset : 0));
}

// A position beyond the size is accepted here; a later Read raises an error and a later Write
// extends the volume. An unknown origin leaves the position as it is.
int64_t TSFSHugeFile::Seek(int64_t Offset, TSeekOrigin Origin) {
  const char* kNegative = "TSFSHugeFile.Seek - Offset < 0 from file beginning.";
  int64_t p = FPosition;
  switch (Origin) {
    case 0:
      if (Offset < 0) throw Exception(kNegative);
      p = Offset;
      break;
    case 1:
      // A sum too large for 64 bits becomes the largest position instead of wrapping round to a
      // negative one.
      if (__builtin_add_overflow(FPosition, Offset, &p))
        p = Offset < 0 ? -1 : std::numeric_limits<int64_t>::max();
      break;
    case 2:
      if (__builtin_add_overflow(FSize, Offset, &p))
        p = Offset < 0 ? -1 : std::numeric_limits<int64_t>::max();
      break;
    default:
      break;
  }
  // A position before the beginning is refused whichever origin it was reached from.
  if (p < 0) throw Exception(kNegative);
  FPosition = p;
  PositionCurrentPart();
  return FPosition;
}

int32_t TSFSHugeFile::Read(void* Buffer, int32_t Count) {
  if (FPosition > FSize) throw Exception("TSFSHugeFile.Read - Stream read error.");
  char* out = static_cast<char*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    int64_t i, o;
    MapPosition(FPosition, i, o);
    if (i < 0 || i >= static_cast<int64_t>(FParts.size())) break;
    // Data bytes from here to the end of the part. In part 0 the foreign bytes take their share:
    // of 100 with a base of 30, 70 remain at offset 0.
    int64_t room = FPartDataSize - o - (i == 0 ? FBaseOffset : 0);
    int32_t n = static_cast<int32_t>(std::min<int64_t>(room, Count - done));
    if (n <= 0) break;
    TSFSAbstractFile& part = *FParts[static_cast<size_t>(i)];
    // Every step positions its part: a transfer that ended on a part boundary left the next part
    // wherever it was.
    part.SetPosition(o + kPartRecordSize + (i == 0 ? FBaseOffset : 0));
    int32_t got = part.Read(out + done, n);
    if (got < 0) got = 0;
    FPosition += got;
    done += got;
    // A short answer ends the read, as going on in the next part would leave a hole in the middle
    // of the buffer.
    if (got < n) break;
  }
  return done;
}

void TSFSHugeFile::ReadBuffer(void* Buffer, int32_t Count) {
  // Returns before Read can look at the position, so an empty read beyond the end raises nothing.
  if (Count == 0) return;
  if (Read(Buffer, Count) < Count) ThrowReadFailure("TSFSHugeFile.ReadBuffer - Stream read error");
}

int32_t TSFSHugeFile::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (FPosition > FSize) {
    const int64_t p = FPosition;
    // SetSize fills the gap by growing the parts and leaves the position at the new end; the two
    // seeks bring it back to p whatever it was in between.
    Seek(0, soBeginning);
    SetSize(p);
    Seek(p, soBeginning);
    if (FPosition != p) return 0;
  }
  const char* in = static_cast<const char*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    int64_t i, o;
    MapPosition(FPosition, i, o);
    if (i < 0) break;
    if (i >= static_cast<int64_t>(FParts.size())) {
      // Only the part right after the last one can be added: data is never written into a gap.
      if (i != static_cast<int64_t>(FParts.size()) || !AddPartFile()) break;
    }
    int64_t room = FPartDataSize - o - (i == 0 ? FBaseOffset : 0);
    int32_t n = static_cast<int32_t>(std::min<int64_t>(room, Count - done));
    if (n <= 0) break;
    TSFSAbstractFile& part = *FParts[static_cast<size_t>(i)];
    Touch(part, o + kPartRecordSize + (i == 0 ? FBaseOffset : 0), n);
    part.SetPosition(o + kPartRecordSize + (i == 0 ? FBaseOffset : 0));
    int32_t got = part.Write(in + done, n);
    if (got < 0) got = 0;
    FPosition += got;
    // Raised after each step by the bytes really written, so a write that fails halfway still
    // leaves a size that covers them.
    if (FPosition > FSize) FSize = FPosition;
    done += got;
    if (got < n) break;
  }
  return done;
}

void TSFSHugeFile::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count == 0) return;
  if (Write(Buffer, Count) < Count)
    ThrowWriteFailure("TSFSHugeFile.WriteBuffer - Stream write error");
}

// Piece and Taken carry over between calls, so each part file gets the next share of the buffers.
// For pieces of 6 and 10 bytes and Count 8, the run is all 6 bytes and then 2, and the cursor ends
// at piece 1 with 2 taken.
void TSFSHugeFile::TakePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount,
                              int32_t& Piece, int32_t& Taken, int32_t Count) {
  FPieceRun.clear();
  while (Count > 0 && Piece < PieceCount) {
    const int32_t left = Pieces[Piece].Count - Taken;
    if (left <= 0) {
      ++Piece;
      Taken = 0;
      continue;
    }
    const int32_t n = std::min(left, Count);
    FPieceRun.push_back({static_cast<char*>(Pieces[Piece].Data) + Taken, n});
    Count -= n;
    Taken += n;
  }
}

namespace {
// Negative counts add nothing, in step with TakePieces, which skips such pieces. The sum is kept
// in 64 bits because many 32-bit counts can exceed 32 bits.
int64_t PiecesTotal(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  int64_t total = 0;
  for (int32_t i = 0; i < PieceCount; ++i) total += std::max(Pieces[i].Count, 0);
  return total;
}
}  // namespace

int32_t TSFSHugeFile::ReadPieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount) {
  if (FPosition > FSize) throw Exception("TSFSHugeFile.Read - Stream read error.");
  const int64_t total = PiecesTotal(Pieces, PieceCount);
  int32_t piece = 0, taken = 0;
  int64_t done = 0;
  while (done < total) {
    int64_t i, o;
    MapPosition(FPosition, i, o);
    if (i < 0 || i >= static_cast<int64_t>(FParts.size())) break;
    const int64_t room = FPartDataSize - o - (i == 0 ? FBaseOffset : 0);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(room, total - done));
    if (n <= 0) break;
    TSFSAbstractFile& part = *FParts[static_cast<size_t>(i)];
    part.SetPosition(o + kPartRecordSize + (i == 0 ? FBaseOffset : 0));
    TakePieces(Pieces, PieceCount, piece, taken, n);
    int32_t got = part.ReadPieces(FPieceRun.data(), static_cast<int32_t>(FPieceRun.size()));
    if (got < 0) got = 0;
    FPosition += got;
    done += got;
    // The cursor has already moved past n bytes. Carrying on after a short read would put the
    // following bytes into the wrong place in the pieces.
    if (got < n) break;
  }
  return static_cast<int32_t>(done);
}

// Uses neither FPosition nor FPieceRun and moves no part itself, which is what lets calls run side
// by side. Sharing either of them would break that.
int32_t TSFSHugeFile::ReadAt(int64_t Position, void* Buffer, int32_t Count) const {
  if (Position < 0 || Count <= 0 || Position >= FSize) return 0;
  // At position 90 of a 100-byte volume, a request for 50 bytes is cut to 10.
  const int32_t total = static_cast<int32_t>(std::min<int64_t>(Count, FSize - Position));
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < total) {
    int64_t i, o;
    MapPosition(Position + done, i, o);
    if (i < 0 || i >= static_cast<int64_t>(FParts.size())) break;
    const int64_t room = FPartDataSize - o - (i == 0 ? FBaseOffset : 0);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(room, total - done));
    if (n <= 0) break;
    const int32_t got = FParts[static_cast<size_t>(i)]->ReadAt(
        o + kPartRecordSize + (i == 0 ? FBaseOffset : 0), out + done, n);
    if (got <= 0) break;
    done += got;
    if (got < n) break;
  }
  return done;
}

int32_t TSFSHugeFile::WritePieces(const platform::DiskIoPiece* Pieces, int32_t PieceCount,
                                  bool Gather) {
  const int64_t total = PiecesTotal(Pieces, PieceCount);
  if (total <= 0) return 0;
  if (FPosition > FSize) {
    const int64_t p = FPosition;
    Seek(0, soBeginning);
    SetSize(p);
    Seek(p, soBeginning);
    if (FPosition != p) return 0;
  }
  int32_t piece = 0, taken = 0;
  int64_t done = 0;
  while (done < total) {
    int64_t i, o;
    MapPosition(FPosition, i, o);
    if (i < 0) break;
    if (i >= static_cast<int64_t>(FParts.size())) {
      if (i != static_cast<int64_t>(FParts.size()) || !AddPartFile()) break;
    }
    const int64_t room = FPartDataSize - o - (i == 0 ? FBaseOffset : 0);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(room, total - done));
    if (n <= 0) break;
    TSFSAbstractFile& part = *FParts[static_cast<size_t>(i)];
    Touch(part, o + kPartRecordSize + (i == 0 ? FBaseOffset : 0), n);
    part.SetPosition(o + kPartRecordSize + (i == 0 ? FBaseOffset : 0));
    TakePieces(Pieces, PieceCount, piece, taken, n);
    const int32_t count = static_cast<int32_t>(FPieceRun.size());
    // Gathered bytes reach the file later than this call, so they are allowed only while no
    // observer is set. SetObserver writes out what was gathered before it installs one.
    int32_t got = Gather && FObserver == nullptr ? part.GatherPieces(FPieceRun.data(), count)
                                                 : part.WritePieces(FPieceRun.data(), count);
    if (got < 0) got = 0;
    FPosition += got;
    if (FPosition > FSize) FSize = FPosition;
    done += got;
    if (got < n) break;
  }
  return static_cast<int32_t>(done);
}

// Finds the part the new end falls into, adds or deletes parts until that one is the last, then
// sets its length. From 50 to 250 with 100 data bytes per part and no base, parts 0 and 1 become
// 380 bytes and part 2 becomes 50 + 280 = 330. An end exactly on a border, such as 200, leaves a
// last part holding only its record.
void TSFSHugeFile::SetSize(int64_t Size) {
  if (Size < 0) throw Exception("TSFSHugeFile.SetSize - Size < 0.");
  if (FParts.empty()) throw Exception("TSFSHugeFile.SetSize - File is not open.");
  if (Size != FSize) {
    int64_t i, o;
    MapPosition(Size, i, o);
    if (Size > FSize) {
      while (static_cast<int64_t>(FParts.size()) - 1 < i) {
        // Every part but the last must be full, or OpenParts would refuse the chain, so the
        // current last part is filled before another follows it.
        ResizePart(*FParts.back(), FPartSize);
        if (!AddPartFile())
          throw EOSError(platform::DiskLastErrorCode(), platform::DiskLastErrorText());
      }
    } else {
      while (static_cast<int64_t>(FParts.size()) - 1 > i) DeleteLastPartFile();
    }
    ResizePart(*FParts[static_cast<size_t>(i)], o + kPartRecordSize + (i == 0 ? FBaseOffset : 0));
  }
  FSize = Size;
  FPosition = Size;
  PositionCurrentPart();
}

int64_t TSFSHugeFile::MaxPartSizeFor(bool HaveVersion, bool IsNT, uint32_t Major, uint32_t Minor,
                                     const std::string& FileSystemName, const std::string& Root,
                                     int64_t FreeBytes) {
  // Without Windows to ask (POSIX), the common native file systems hold files far beyond 2 GiB.
  if (!HaveVersion) {
    static const char* const kLargeFileSystems[] = {
        "ext2", "ext3", "ext4", "xfs",     "btrfs", "tmpfs",    "zfs",     "f2fs",
        "jfs",  "nfs",  "nfs4", "overlay", "ramfs", "bcachefs", "reiserfs"};
    // The comparison is exact, including case. Names not in this list go on to the Windows rules
    // below.
    for (const char* n : kLargeFileSystems)
      if (FileSystemName == n) return kNoPartLimit;
  }
  // Without a Windows version to ask the newest known one stands in; later NT versions keep
  // the limits of 5.2.
  if (!HaveVersion || (IsNT && (Major > 5 || (Major == 5 && Minor > 2)))) {
    // An NT version such as 10.0 is treated as 5.2 and so passes the test below; an unlisted
    // version that isn't NT, or an unlisted older one, raises the exception.
    Major = 5;
    Minor = 2;
  }
  const bool known = Major == 3 || (Major == 4 && (Minor == 0 || Minor == 10 || Minor == 90)) ||
                     (Major == 5 && Minor <= 2);
  if (!known) throw Exception("Can't Identify OS version");
  // 4,294,967,295 bytes from version 5 on, and 2,147,483,647 on older ones.
  if (FileSystemName == "FAT32") return Major == 5 ? 0xFFFFFFFFLL : kDefaultPartSize;
  if (FileSystemName == "NTFS") return kNoPartLimit;
  if (FileSystemName == "FAT16") return kDefaultPartSize;
  if (FileSystemName == "CDFS") return 0;
  if (FileSystemName == "FS_UDF") return FreeBytes > 0 ? FreeBytes : 0;
  if (FileSystemName == "FAT") {
    const bool floppy = Root.size() == 3 && Root[1] == ':' && Root[2] == '\\' &&
                        (Root[0] == 'A' || Root[0] == 'B' || Root[0] == 'a' || Root[0] == 'b');
    return floppy ? 1457664 : kDefaultPartSize;
  }
  return 0;
}

int64_t TSFSHugeFile::GetMaxPartSize(const std::string& FileName) {
  const platform::OSVersionInfo v = platform::GetOSVersion();
  // An unknown version is refused before the drive is asked.
  MaxPartSizeFor(v.Known, v.IsNT, v.Major, v.Minor, std::string(), std::string(), 0);
  const std::string root = platform::DriveRoot(FileName);
  std::string fsName;
  if (!platform::GetFileSystemName(root, fsName)) return 0;
  // Free space is asked for only where MaxPartSizeFor uses it.
  const int64_t freeBytes = fsName == "FS_UDF" ? platform::GetFreeBytesAvailable(root) : 0;
  return MaxPartSizeFor(v.Known, v.IsNT, v.Major, v.Minor, fsName, root, freeBytes);
}

}  // namespace sfs
