/*
 * Orders names under a locale, matches them against wildcard masks and splits container paths.
 * CompareNames and NameSortKey reach the shared state through Collation, which builds it on first
 * use; RankMode then decides between the rank tables and the cached sort keys. Each build drops
 * the cached keys and advances Generation, so a change of locale has to go through InitCollation.
 * MatchesMask and SplitPath use none of this state, so a mask can treat letter case differently
 * from CompareNames.
 */
#include "engine/Collation.h"

#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/Locale.h"

namespace sfs {

const uint8_t kTurkishRankTable[256] = {
    0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
    0x01, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x48, 0x52, 0x54, 0x58, 0x5E, 0x64, 0x66, 0x6A, 0x70, 0x78, 0x7A, 0x7C, 0x7E, 0x81, 0x88,
    0x90, 0x92, 0x94, 0x96, 0x9B, 0xA0, 0xA7, 0xA9, 0xAB, 0xAE, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5,
    0xB6, 0x41, 0x51, 0x53, 0x57, 0x59, 0x63, 0x65, 0x69, 0x75, 0x77, 0x79, 0x7B, 0x7D, 0x7F, 0x83,
    0x8F, 0x91, 0x93, 0x95, 0x9A, 0x9C, 0xA6, 0xA8, 0xAA, 0xAC, 0xAF, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB,
    0xF8, 0xF9, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xFA, 0xFB, 0xFC,
    0xFD, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xFE, 0xFF, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x4A, 0x4C, 0x4B, 0x4D, 0x50, 0x49, 0x4E, 0x56, 0x62, 0x5F, 0x60, 0x61, 0x74, 0x71, 0x72, 0x73,
    0x68, 0x82, 0x8B, 0x89, 0x8A, 0x8C, 0x8E, 0xF4, 0xF5, 0xA3, 0xA1, 0xA2, 0xA5, 0x76, 0x99, 0x97,
    0x43, 0x45, 0x44, 0x46, 0x4F, 0x42, 0x47, 0x55, 0x5D, 0x5A, 0x5B, 0x5C, 0x6F, 0x6E, 0x6D, 0x6C,
    0x67, 0x80, 0x85, 0x84, 0x86, 0x87, 0x8D, 0xF6, 0xF7, 0x9E, 0x9F, 0x9D, 0xA4, 0x6B, 0x98, 0xAD,
};

uint8_t TurkishUpperChar(uint8_t c) {
  // Must come before the a-z range below, which would turn 0x69 into 0x49, the dotless capital.
  if (c == 0x69) return 0xDD;  // i -> dotted capital I
  if (c >= 0x61 && c <= 0x7A) return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xF6) return static_cast<uint8_t>(c - 0x20);
  if (c >= 0xF9 && c <= 0xFC) return static_cast<uint8_t>(c - 0x20);
  if (c == 0xFD) return 0x49;  // dotless i -> I
  if (c == 0xFE) return 0xDE;
  return c;
}

namespace {

TCollation& State() {
  static TCollation state;
  return state;
}

bool& Built() {
  static bool built = false;
  return built;
}

int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Byte at position i of a name; a name ends at the end of its view.
inline uint8_t At(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

// Matching a name suffix against a mask suffix is a pure function of the two start positions,
// so remembering answers keeps masks with many stars linear in the name length per star.
class MaskMatcher {
 public:
  MaskMatcher(std::string_view name, std::string_view mask, bool ignoreCase)
      : FName(name),
        FMask(mask),
        FIgnoreCase(ignoreCase),
        FMemo((name.size() + 1) * (mask.size() + 1), -1) {}

  bool Match(size_t n, size_t m) {
    // One row per name position and one column per mask position, both including the end; -1 means
    // not yet known. The reference survives the recursion in Walk because FMemo is never resized.
    int8_t& memo = FMemo[n * (FMask.size() + 1) + m];
    if (memo < 0) memo = Walk(n, m) ? 1 : 0;
    return memo == 1;
  }

 private:
  bool Walk(size_t n, size_t m) {
    // Tested only where a walk starts, at the front of the mask or just after a star. So "a*.*"
    // does not match "abc": after the 'a' the rest is read as a star followed by a literal dot.
    if (FMask.substr(m) == "*.*") return true;
    for (;;) {
      if (FMask.substr(m) == "*") return true;
      if (n >= FName.size()) return m >= FMask.size();
      if (m >= FMask.size()) return false;  // mask used up while the name goes on
      const uint8_t mc = static_cast<uint8_t>(FMask[m]);
      if (mc == '*') {
        for (size_t k = n; k < FName.size(); ++k)
          if (Match(k, m + 1)) return true;
        return false;
      }
      if (mc != '?') {
        const uint8_t nc = static_cast<uint8_t>(FName[n]);
        // The sums are computed as int, so 0xF0 + 32 gives 272 and matches nothing instead of
        // wrapping round to a low byte.
        const bool same = nc == mc || (FIgnoreCase && (nc + 32 == mc || mc + 32 == nc));
        if (!same) return false;
      }
      ++n;
      ++m;
    }
  }

  std::string_view FName;
  std::string_view FMask;
  bool FIgnoreCase;
  std::vector<int8_t> FMemo;
};

std::string_view UpToNul(std::string_view s) {
  const size_t p = s.find('\0');
  return p == std::string_view::npos ? s : s.substr(0, p);
}

// Without RankMode every comparison would be a call into the system's collation, which is slow
// where it matters most (sorting and searching a directory compares each name many times). Each
// name's sort key is made once and kept; keys compare as the system compares the names.
class SortKeyCache {
 public:
  // The key of a name, or nullptr when the system gave none.
  const std::string* Find(std::string_view name) {
    auto it = FKeys.find(name);
    if (it != FKeys.end()) return it->second.Valid ? &it->second.Key : nullptr;
    if (FKeys.size() >= kMaxEntries) FKeys.clear();
    TEntry entry;
    // A failure is stored too, so the system is not asked again for a name it gave no key.
    entry.Valid = platform::SortKeyIgnoreCaseInUserLocale(name, entry.Key);
    auto placed = FKeys.emplace(std::string(name), std::move(entry)).first;
    return placed->second.Valid ? &placed->second.Key : nullptr;
  }

  void Clear() { FKeys.clear(); }

 private:
  static constexpr size_t kMaxEntries = 1 << 16;

  struct TEntry {
    bool Valid = false;
    std::string Key;
  };
  // Lets find take a string_view directly, so a hit builds no temporary string.
  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  std::unordered_map<std::string, TEntry, THash, std::equal_to<>> FKeys;
};

SortKeyCache& SortKeys() {
  static SortKeyCache cache;
  return cache;
}

}  // namespace

void InitCollation() { InitCollation(platform::UserDefaultLocaleId()); }

void InitCollation(int32_t localeId) {
  TCollation& st = State();
  const bool turkish = localeId == platform::kTurkishLocaleId;
  if (turkish) {
    std::memcpy(st.RankTable, kTurkishRankTable, 256);
  } else {
    for (int c = 0; c < 256; ++c) {
      // The rank is the number of characters sorting before c, so tied characters share one. If
      // two tie with five below them, both get 5 and no character gets 6.
      int32_t rank = 0;
      for (int d = 0; d < 256; ++d)
        if (platform::CompareCharsInUserLocale(static_cast<uint8_t>(d), static_cast<uint8_t>(c)) <
            0)
          ++rank;
      // 256 characters cannot all sort before one, so the rank fits a byte.
      st.RankTable[c] = static_cast<uint8_t>(rank);
    }
  }
  // There are as many ranks as characters, so a rank nobody holds means that two characters tie,
  // and RankMode goes off.
  bool seen[256] = {};
  for (int c = 0; c < 256; ++c) seen[st.RankTable[c]] = true;
  st.RankMode = true;
  for (int r = 0; r < 256; ++r) st.RankMode = st.RankMode && seen[r];
  std::memset(st.UpperRankTable, 0, 256);
  if (st.RankMode) {
    for (int c = 0; c < 256; ++c) {
      const uint8_t up = turkish ? TurkishUpperChar(static_cast<uint8_t>(c))
                                 : platform::UpperCharInUserLocale(static_cast<uint8_t>(c));
      // Indexed by rank, not by byte, which works only because in RankMode each rank belongs to a
      // single character.
      st.UpperRankTable[st.RankTable[c]] = st.RankTable[up];
    }
  }
  SortKeys().Clear();
  ++st.Generation;
  Built() = true;
}

void InitCollationBySortKeys() {
  InitCollation();
  TCollation& st = State();
  // Has to follow InitCollation, which sets RankMode itself.
  st.RankMode = false;
  std::memset(st.UpperRankTable, 0, 256);
}

bool NameSortKey(std::string_view name, std::string& key) {
  if (Collation().RankMode) return false;
  const std::string* k = SortKeys().Find(UpToNul(name));
  if (k == nullptr) return false;
  // Copied out because a later lookup may empty the cache.
  key.assign(*k);
  return true;
}

const TCollation& Collation() {
  // InitCollation writes through State; calling Collation from there would recurse, as Built is
  // set only at its end.
  if (!Built()) InitCollation();
  return State();
}

int32_t CompareNames(std::string_view a, std::string_view b) {
  const TCollation& st = Collation();
  if (!st.RankMode) {
    a = UpToNul(a);
    b = UpToNul(b);
    const std::string* ka = SortKeys().Find(a);
    const std::string* kb = ka != nullptr ? SortKeys().Find(b) : nullptr;
    // Find(b) may have emptied the cache when it was full; look a up again then.
    if (kb != nullptr) ka = SortKeys().Find(a);
    // Looking a up again cannot invalidate kb: after a clear the cache holds little more than b. A
    // name without a key sends the pair to the system's comparison.
    if (ka == nullptr || kb == nullptr) return platform::CompareTextIgnoreCaseInUserLocale(a, b);
    return Sign(ka->compare(*kb));
  }
  for (size_t i = 0;; ++i) {
    const uint8_t x = At(a, i);
    const uint8_t y = At(b, i);
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    // Where one name has ended, its zero byte is ranked like any other and compared with the other
    // name's next character.
    const int32_t X = st.UpperRankTable[st.RankTable[x]];
    const int32_t Y = st.UpperRankTable[st.RankTable[y]];
    if (X == Y) {
      if (X == 0) return 0;
      continue;
    }
    return Sign(X - Y);
  }
}

bool MatchesMask(std::string_view name, std::string_view mask, bool ignoreCase) {
  name = UpToNul(name);
  mask = UpToNul(mask);
  // Answers before the matcher allocates its table. An empty mask goes on to the matcher and
  // matches only an empty name.
  if (mask == "*.*") return true;
  MaskMatcher matcher(name, mask, ignoreCase);
  return matcher.Match(0, 0);
}

bool SplitPath(std::string_view path, std::string& folderPart, std::string& lastName) {
  // Also keeps size() - 1 from wrapping on an empty path. On false both outputs are left
  // untouched.
  if (path.size() < 2) return false;
  for (size_t i = path.size() - 1; i-- > 0;) {
    if (path[i] == '\\' || path[i] == '/') {
      // The path must not view either output string, since folderPart is overwritten before the
      // rest is read.
      folderPart.assign(path.substr(0, i));
      std::string_view rest = path.substr(i + 1);
      // The search skipped the last character, so a closing separator is still here: "a\b\" gives
      // "a" and "b", while "a\\" gives "a" and an empty name.
      if (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
      lastName.assign(rest);
      return true;
    }
  }
  return false;
}

}  // namespace sfs
