#pragma once
// Name collation and the small path routines shared by the directory code.
//
// Names inside a container compare without regard to letter case under a collation taken from
// the user's locale. The collation state (RankMode, RankTable, UpperRankTable) is process-wide:
// it is built once, by InitCollation or lazily by the first CompareNames, and only read
// afterwards. No locks: the whole engine runs on one thread.
//
// When the single characters of the locale form a strict total order (RankMode), a comparison
// is one table lookup per character: each byte is replaced by the rank of its upper-case form.
// Otherwise names compare by the sort keys of the system's case-insensitive comparison; each
// name's key is made once and kept in a bounded process-wide cache.

#include <cstdint>
#include <string>
#include <string_view>

namespace sfs {

// Longest name of one path component, in bytes (the record field holds one more for the NUL).
inline constexpr int32_t kMaxNameLength = 259;

// The process-wide collation state.
struct TCollation {
  bool RankMode = false;
  // RankTable[c]: the rank of byte value c among all single characters.
  uint8_t RankTable[256] = {};
  // UpperRankTable[r]: the rank of the upper-case form of the character of rank r.
  uint8_t UpperRankTable[256] = {};
  // Counts the builds of the state, so that what was worked out under one collation can tell
  // that another one has taken its place.
  uint32_t Generation = 0;
};

// Builds the collation state from the user's default locale (platform::UserDefaultLocaleId).
void InitCollation();
// Builds the collation state for the given locale identifier: 1055 (Turkish) takes the built-in
// tables; any other identifier takes the user's locale comparison and upper-casing.
void InitCollation(int32_t localeId);
// The current collation state (built from the user's locale on first use).
const TCollation& Collation();
// Builds the state from the user's locale as InitCollation() does, but compares names by their
// sort keys even where the single characters form a strict order, as on a locale with ties.
// For tests, which can so take the sort-key path on any machine.
void InitCollationBySortKeys();

// The sort key a name compares by when the collation is not in RankMode: two names compare
// equal exactly when their keys are equal. False in RankMode and when the system gives the name
// no key (it then compares through the system's comparison).
bool NameSortKey(std::string_view name, std::string& key);

// The built-in rank table and upper-case mapping of locale 1055 (code page 1254).
extern const uint8_t kTurkishRankTable[256];
uint8_t TurkishUpperChar(uint8_t c);

// Compares two names; negative, zero or positive as a sorts before, equal to or after b. Only
// the sign carries meaning. A name ends at its first zero byte or at the end of the view.
int32_t CompareNames(std::string_view a, std::string_view b);

// Wildcard match of a name against a mask with '*' and '?'. "*.*" matches everything. With
// ignoreCase two bytes also match when they differ by exactly 32.
bool MatchesMask(std::string_view name, std::string_view mask, bool ignoreCase);

// Splits a container path at its last separator ('\\' or '/'), searched from the second-to-
// last character back. False when there is none. folderPart is the text before the separator
// (empty for a leading one); lastName the text after it, without one trailing separator.
bool SplitPath(std::string_view path, std::string& folderPart, std::string& lastName);

}  // namespace sfs
