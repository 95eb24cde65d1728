/*
 * Converts between ShellLinkData and the bytes of a shortcut file. Building derives a flag word
 * from the fields that are not empty, then writes the header, the link info and the strings in the
 * fixed order those flags announce. Parsing checks the header, reads the same flag word and walks
 * the sections in that order with a bounds-checked Reader. A section has no tag of its own, so
 * both directions must agree on flags and order. The two code page functions convert the string
 * data on the way.
 */
#include "shell/ShellLinkFormat.h"

#include <cstring>

#include "base/LittleEndian.h"

namespace tavor {

namespace {

using sfs::GetLE16;
using sfs::GetLE32;
using sfs::GetLE32s;
using sfs::PutLE16;
using sfs::PutLE32;

// 76 bytes; the value is also the file's first field, which the parser uses as a signature check.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kShellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bits of the header's flag word. The optional sections follow the header in the order of these
// bits, from the lowest up; kIsUnicode announces no section but sets the width of the string data.
enum : uint32_t {
  kHasLinkTargetIDList = 0x01,
  kHasLinkInfo = 0x02,
  kHasName = 0x04,
  kHasRelativePath = 0x08,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};

// Seven 32-bit fields, 28 bytes. The offsets stored in them count from the start of the link info
// block, not of the file.
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr uint32_t kDriveFixed = 3;

// Windows-1252 code points of the bytes 0x80..0x9F (0 = unassigned).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void PutU16(std::string& out, uint16_t v) {
  char b[2];
  PutLE16(b, v);
  out.append(b, 2);
}
void PutU32(std::string& out, uint32_t v) {
  char b[4];
  PutLE32(b, v);
  out.append(b, 4);
}

void PutStringData(std::string& out, const std::string& s) {
  std::u16string w = Cp1252ToUtf16(s);
  // CountCharacters is 16-bit; longer texts are cut rather than wrapped.
  if (w.size() > 0xFFFF) w.resize(0xFFFF);
  // The count is in UTF-16 units, not bytes, and no terminator follows: "abc" is stored as 3 and
  // then six bytes.
  PutU16(out, static_cast<uint16_t>(w.size()));
  for (char16_t c : w) PutU16(out, static_cast<uint16_t>(c));
}

// The offsets are worked out first and the bytes must then be appended in exactly that layout. For
// "C:\a.exe", 8 characters, the volume part starts at 28, the path at 28 + 17 = 45, the suffix at
// 45 + 8 + 1 = 54, and the whole block takes 55 bytes.
std::string BuildLinkInfo(const std::string& path) {
  const uint32_t volumeIdSize = 0x10 + 1;  // fixed fields + empty label
  const uint32_t volumeIdOffset = kLinkInfoHeaderSize;
  const uint32_t localBasePathOffset = volumeIdOffset + volumeIdSize;
  const uint32_t commonPathSuffixOffset =
      localBasePathOffset + static_cast<uint32_t>(path.size()) + 1;
  const uint32_t size = commonPathSuffixOffset + 1;
  std::string out;
  PutU32(out, size);
  PutU32(out, kLinkInfoHeaderSize);
  PutU32(out, kVolumeIdAndLocalBasePath);
  PutU32(out, volumeIdOffset);
  PutU32(out, localBasePathOffset);
  PutU32(out, 0);  // no network location
  PutU32(out, commonPathSuffixOffset);
  PutU32(out, volumeIdSize);
  PutU32(out, kDriveFixed);
  PutU32(out, 0);     // drive serial number
  // Counted from the start of the volume part, so it points at the single zero byte pushed next,
  // the empty label.
  PutU32(out, 0x10);  // volume label offset
  out.push_back('\0');
  out += path;
  out.push_back('\0');
  out.push_back('\0');  // empty common path suffix
  return out;
}

// A forward cursor over the file's bytes. U16, U32 and Skip check the remaining length first and
// do not move when it is too short. It holds a reference, so the string must outlive the Reader.
class Reader {
 public:
  explicit Reader(const std::string& b) : FBytes(b) {}
  // Comparing with the bytes left, rather than adding n to FPos, keeps a huge n from a damaged
  // file from wrapping round.
  bool Has(size_t n) const { return FPos <= FBytes.size() && FBytes.size() - FPos >= n; }
  bool U16(uint16_t& v) {
    if (!Has(2)) return false;
    v = GetLE16(FBytes.data() + FPos);
    FPos += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Has(4)) return false;
    v = GetLE32(FBytes.data() + FPos);
    FPos += 4;
    return true;
  }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    FPos += n;
    return true;
  }
  // The stored count is in characters, so Unicode text takes twice as many bytes. ANSI text is
  // copied byte for byte, without conversion.
  bool StringData(bool unicode, std::string& s) {
    uint16_t count;
    if (!U16(count)) return false;
    if (unicode) {
      if (!Has(size_t{count} * 2)) return false;
      std::u16string w;
      for (uint16_t i = 0; i < count; ++i)
        w.push_back(static_cast<char16_t>(GetLE16(FBytes.data() + FPos + 2 * i)));
      FPos += size_t{count} * 2;
      s = Utf16ToCp1252(w);
    } else {
      if (!Has(count)) return false;
      s.assign(FBytes, FPos, count);
      FPos += count;
    }
    // Some writers count a terminating zero; the text ends there.
    size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return true;
  }
  size_t Pos() const { return FPos; }

 private:
  const std::string& FBytes;
  size_t FPos = 0;
};

// The zero-terminated ANSI string at offset within [0, limit) of block.
bool CString(const std::string& block, uint32_t offset, std::string& s) {
  if (offset >= block.size()) return false;
  size_t end = block.find('\0', offset);
  // The terminator must lie inside the block; otherwise the text would run on into whatever
  // follows it.
  if (end == std::string::npos) return false;
  s.assign(block, offset, end - offset);
  return true;
}

}  // namespace

// The byte 0x80 becomes U+20AC. An unassigned byte such as 0x81 becomes U+0081, which
// Utf16ToCp1252 turns back into 0x81, so each byte value survives the round trip.
std::u16string Cp1252ToUtf16(const std::string& s) {
  std::u16string w;
  w.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80 && c < 0xA0) {
      char16_t m = kCp1252High[c - 0x80];
      w.push_back(m ? m : static_cast<char16_t>(c));
    } else {
      w.push_back(static_cast<char16_t>(c));
    }
  }
  return w;
}

// Each code unit is converted on its own, so a character stored as a surrogate pair gives two
// question marks.
std::string Utf16ToCp1252(const std::u16string& w) {
  std::string s;
  s.reserve(w.size());
  for (char16_t c : w) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
      s.push_back(static_cast<char>(c));
      continue;
    }
    char out = '?';
    // The table is searched backwards: U+2122 is found at index 25 and gives 0x99. The zero
    // entries cannot match, since a zero unit was already handled above.
    for (int i = 0; i < 32; ++i) {
      if (kCp1252High[i] == c) {
        out = static_cast<char>(0x80 + i);
        break;
      }
    }
    // Unassigned bytes of 0x80..0x9F travel as themselves.
    if (out == '?' && c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] == 0)
      out = static_cast<char>(c);
    s.push_back(out);
  }
  return s;
}

std::string BuildShellLinkFile(const ShellLinkData& d) {
  // With just a path and arguments set, the flags come to 0x80 + 0x02 + 0x20 = 0xA2. An empty
  // field gets neither a flag nor a section.
  uint32_t flags = kIsUnicode;
  if (!d.Path.empty()) flags |= kHasLinkInfo;
  if (!d.Description.empty()) flags |= kHasName;
  if (!d.WorkingDirectory.empty()) flags |= kHasWorkingDir;
  if (!d.Arguments.empty()) flags |= kHasArguments;
  if (!d.IconLocation.empty()) flags |= kHasIconLocation;

  std::string out;
  PutU32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kShellLinkClsid), sizeof kShellLinkClsid);
  PutU32(out, flags);
  PutU32(out, 0);        // file attributes
  out.append(24, '\0');  // creation, access and write times
  PutU32(out, 0);        // file size
  PutU32(out, static_cast<uint32_t>(d.IconIndex));
  PutU32(out, static_cast<uint32_t>(d.ShowCmd));
  PutU16(out, d.HotKey);
  out.append(10, '\0');  // reserved
  static_assert(kHeaderSize == 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 10);

  if (flags & kHasLinkInfo) out += BuildLinkInfo(d.Path);
  if (flags & kHasName) PutStringData(out, d.Description);
  if (flags & kHasWorkingDir) PutStringData(out, d.WorkingDirectory);
  if (flags & kHasArguments) PutStringData(out, d.Arguments);
  if (flags & kHasIconLocation) PutStringData(out, d.IconLocation);
  PutU32(out, 0);  // terminal block
  return out;
}

bool ParseShellLinkFile(const std::string& bytes, ShellLinkData& d) {
  // This also covers the reads at fixed offsets below, which do no bounds checks of their own.
  if (bytes.size() < kHeaderSize) return false;
  if (GetLE32(bytes.data()) != kHeaderSize) return false;
  if (std::memcmp(bytes.data() + 4, kShellLinkClsid, sizeof kShellLinkClsid) != 0) return false;
  const uint32_t flags = GetLE32(bytes.data() + 20);
  // Fields that the file leaves out get their defaults. From here on a false return can leave d
  // partly filled.
  d = ShellLinkData();
  // The offsets add up the header fields before them: size 4, class identifier 16, flags 4,
  // attributes 4, times 24 and file size 4 make 56.
  d.IconIndex = GetLE32s(bytes.data() + 56);
  d.ShowCmd = GetLE32s(bytes.data() + 60);
  d.HotKey = GetLE16(bytes.data() + 64);

  Reader r(bytes);
  r.Skip(kHeaderSize);
  if (flags & kHasLinkTargetIDList) {
    uint16_t idListSize;
    // The list size does not include its own two bytes.
    if (!r.U16(idListSize) || !r.Skip(idListSize)) return false;
  }
  if (flags & kHasLinkInfo) {
    size_t start = r.Pos();
    uint32_t size;
    // Unlike the list size, this one includes its own four bytes, already read, hence size - 4.
    // The minimum is tested first so that the subtraction cannot wrap and the header fields read
    // below lie within the block.
    if (!r.U32(size) || size < kLinkInfoHeaderSize || !r.Has(size - 4)) return false;
    std::string block = bytes.substr(start, size);
    r.Skip(size - 4);
    uint32_t infoFlags = GetLE32(block.data() + 8);
    if (infoFlags & kVolumeIdAndLocalBasePath) {
      std::string base, suffix;
      if (!CString(block, GetLE32(block.data() + 16), base)) return false;
      // An unreadable suffix is not an error; it stays empty and the base alone is the path. A
      // base "C:\dir\" with the suffix "a.exe" gives "C:\dir\a.exe".
      CString(block, GetLE32(block.data() + 24), suffix);
      d.Path = base + suffix;
    }
  }
  const bool unicode = (flags & kIsUnicode) != 0;
  std::string relative;
  if ((flags & kHasName) && !r.StringData(unicode, d.Description)) return false;
  // The relative path is read only to move past it to the next string; its text is dropped.
  if ((flags & kHasRelativePath) && !r.StringData(unicode, relative)) return false;
  if ((flags & kHasWorkingDir) && !r.StringData(unicode, d.WorkingDirectory)) return false;
  if ((flags & kHasArguments) && !r.StringData(unicode, d.Arguments)) return false;
  if ((flags & kHasIconLocation) && !r.StringData(unicode, d.IconLocation)) return false;
  return true;
}

}  // namespace tavor
