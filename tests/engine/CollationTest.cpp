/*
 * Checks how names are ordered, matched against masks and split into folder and name, mostly by
 * running tables of cases through one function. InitCollation sets up shared tables for a locale,
 * and CompareNames and Collation then work from them, so a test has to call it before it relies on
 * either. Two kinds of collation are covered: one ranks single characters (RankMode), the other
 * has to agree with the system's own comparison, and tests that suit one kind skip themselves
 * under the other. The platform, mask and path tests call their functions directly and need no
 * such setup.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/Collation.h"
#include "platform/Locale.h"

namespace sfs {
namespace {

// Comparisons promise a sign and not a particular number, so results are reduced to -1, 0 or 1
// before they are compared.
int Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Two names and the expected sign of comparing a with b: -1 when a comes first, 0 when they count
// as the same name.
struct NamePair {
  const char* a;
  const char* b;
  int sign;
};

TEST(CollationTest, TurkishTablesFollowDottedAndDotlessI) {
  InitCollation(platform::kTurkishLocaleId);
  const TCollation& st = Collation();
  // The cases below describe the order of single characters, so without rank tables there is no
  // point in going on.
  ASSERT_TRUE(st.RankMode);
  // Some literals are split because a hex escape takes in all hex digits that follow: "\xE7ay"
  // would read the "a" as part of the number, and "\xFEey" the "e".
  const NamePair cases[] = {
      {"i", "\xDD", 0},       // i equals dotted capital I
      {"\xFD", "I", 0},       // dotless i equals capital I
      {"dosya", "DOSYA", 0},  // plain letters ignore case
      {"\xE7"
       "ay",
       "\xC7"
       "AY",
       0},  // c-cedilla pairs with its capital
      {"\xFE"
       "ey",
       "\xDE"
       "EY",
       0},  // s-cedilla pairs with its capital
      {"a", "b", -1},
      {"z", "\xE7", 1},  // the table places c-cedilla before z
  };
  for (const NamePair& c : cases)
    EXPECT_EQ(Sign(CompareNames(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
  // i and I are different letters in Turkish, and the order between them is consistent.
  EXPECT_NE(CompareNames("i", "I"), 0);
  // Swapping the names must swap the sign; a sort could go wrong with an order that says "less"
  // both ways.
  EXPECT_EQ(Sign(CompareNames("i", "I")), -Sign(CompareNames("I", "i")));
}

TEST(CollationTest, TurkishRankTableIsAPermutation) {
  // 256 characters have to fill 256 ranks. If two shared a rank, another rank would stay unseen
  // and its check would fail, so this one pass finds both duplicates and gaps.
  bool seen[256] = {};
  for (int c = 0; c < 256; ++c) seen[kTurkishRankTable[c]] = true;
  for (int r = 0; r < 256; ++r) EXPECT_TRUE(seen[r]) << r;
  // The two pairs cross the usual ASCII one: 0x69 (i) goes to 0xDD and not to 0x49, while 0x49 (I)
  // is the capital of 0xFD.
  EXPECT_EQ(TurkishUpperChar(0x69), 0xDD);
  EXPECT_EQ(TurkishUpperChar(0xFD), 0x49);
  EXPECT_EQ(TurkishUpperChar(0xFE), 0xDE);
  // These must come back unchanged, among them 0x41, already a capital, and 0x7B, the first code
  // after "z", where a range check that is off by one would show.
  for (uint8_t same : {0xF7, 0xF8, 0xFF, 0x41, 0x7B}) EXPECT_EQ(TurkishUpperChar(same), same);
}

// Runs each test once per locale id. TearDown puts the default collation back, because the tables
// are shared and later tests would otherwise inherit the Turkish ones.
class CollationInLocaleTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { InitCollation(GetParam()); }
  void TearDown() override { InitCollation(); }
};

TEST_P(CollationInLocaleTest, NamesIgnoreCaseButNotBlanks) {
  // No pair depends on i matching I, since these are different letters in Turkish and the same
  // expectations must hold in both locales.
  const NamePair cases[] = {
      {"Readme.TXT", "readme.txt", 0},
      {"name", "name ", -1},  // a blank appended makes another name
      {"my file", "my", 1},   // and so does cutting at a blank
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abd", -1},
  };
  for (const NamePair& c : cases) {
    EXPECT_EQ(Sign(CompareNames(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    // Each pair is also compared the other way round: "name" before "name " must mean "name "
    // after "name".
    EXPECT_EQ(Sign(CompareNames(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST_P(CollationInLocaleTest, NameEndsAtZeroByteOrEndOfView) {
  // The length 7 is given so that the zero byte and "zzz" become part of the string; without it
  // the string would end after "abc". The comparison must still stop at the zero byte.
  const std::string withNul("abc\0zzz", 7);
  EXPECT_EQ(CompareNames(withNul, "ABC"), 0);
  // No zero byte follows this view: the next character in memory is "d", so a comparison that
  // ignored the view's length would find a longer name.
  const std::string_view cut("abcdef", 3);
  EXPECT_EQ(CompareNames(cut, "abc"), 0);
}

// The second locale depends on the machine, so the shared cases have to hold for whatever the user
// has set.
INSTANTIATE_TEST_SUITE_P(Locales, CollationInLocaleTest,
                         ::testing::Values(platform::kTurkishLocaleId,
                                           platform::UserDefaultLocaleId()));

TEST(CollationTest, UserLocaleTablesAreConsistent) {
  InitCollation();
  const TCollation& st = Collation();
  // Rank tables need a strict order of the single characters. In a locale with ties they are not
  // used, and there is nothing to check here.
  if (!st.RankMode) GTEST_SKIP() << "the user's locale has ties between single characters";
  // Upper-casing a character never changes its upper-case rank.
  for (int c = 0; c < 256; ++c) {
    // UpperRankTable is indexed by rank, not by character, so a character goes through RankTable
    // first. Looking up the result again must change nothing.
    const uint8_t r = st.RankTable[c];
    EXPECT_EQ(st.UpperRankTable[st.UpperRankTable[r]], st.UpperRankTable[r]) << c;
  }
  EXPECT_EQ(st.UpperRankTable[st.RankTable['a']], st.RankTable['A']);
}

// Fixes the basics that the collation builds on: the direction of the order, no difference between
// cases, and upper-casing that leaves capitals and digits alone. A letter outranks case here, so
// "abc" comes before "ABD".
TEST(UserLocaleTest, PlatformComparisonAndUpperCasing) {
  EXPECT_LT(platform::CompareCharsInUserLocale('a', 'b'), 0);
  EXPECT_GT(platform::CompareCharsInUserLocale('b', 'a'), 0);
  EXPECT_EQ(platform::CompareCharsInUserLocale('x', 'x'), 0);
  EXPECT_EQ(platform::UpperCharInUserLocale('a'), 'A');
  EXPECT_EQ(platform::UpperCharInUserLocale('Z'), 'Z');
  EXPECT_EQ(platform::UpperCharInUserLocale('1'), '1');
  EXPECT_EQ(platform::CompareTextIgnoreCaseInUserLocale("Setup.EXE", "setup.exe"), 0);
  EXPECT_LT(platform::CompareTextIgnoreCaseInUserLocale("abc", "ABD"), 0);
  EXPECT_LT(platform::CompareTextIgnoreCaseInUserLocale("", "a"), 0);
}

// Names that differ by case, accents, punctuation, digits and length; every pair must order by
// sort keys exactly as the system's comparison orders the names.
const char* const kKeyNames[] = {"",
                                 "a",
                                 "A",
                                 "b",
                                 "B",
                                 "ab",
                                 "aB",
                                 "Ab",
                                 "abc",
                                 "ab-c",
                                 "abc-",
                                 "a-bc",
                                 "-abc",
                                 "ab_c",
                                 "ab.c",
                                 "ab c",
                                 "ab'c",
                                 "co-op",
                                 "coop",
                                 "co op",
                                 "file1.txt",
                                 "file2.txt",
                                 "file10.txt",
                                 "File10.TXT",
                                 "file01.txt",
                                 "9",
                                 "10",
                                 "100",
                                 "\xE9t\xE9",
                                 "\xC9T\xC9",
                                 "ete",
                                 "ETE",
                                 "\xE9"
                                 "te",
                                 "r\xE9"
                                 "sum\xE9",
                                 "resume",
                                 "RESUME",
                                 "\xFC"
                                 "ber",
                                 "\xDC"
                                 "BER",
                                 "uber",
                                 "\xDF",
                                 "ss",
                                 "SS",
                                 "\xE6",
                                 "ae",
                                 "AE",
                                 "\xF1",
                                 "n",
                                 "~x",
                                 "!x",
                                 "#x",
                                 "$x",
                                 "{x}",
                                 "[x]",
                                 "x\x7F",
                                 "x\x01",
                                 "\x80",
                                 "\x9F",
                                 "\xFF",
                                 "\xFF"
                                 "a",
                                 "readme",
                                 "README",
                                 "ReadMe.1st",
                                 "libz.so.1",
                                 "libz.so.1.2.13",
                                 "libz.so.12"};

TEST(UserLocaleTest, SortKeysOrderAsTheSystemComparison) {
  // Windows makes no key for the empty string; the collation then compares the names.
  for (const char* a : kKeyNames) {
    if (*a == 0) continue;
    std::string ka;
    // A missing key ends the test, since comparing an empty key would give misleading results for
    // all pairs with this name.
    ASSERT_TRUE(platform::SortKeyIgnoreCaseInUserLocale(a, ka)) << a;
    // Each name meets each other one in both orders, and itself, where the two keys must be equal.
    for (const char* b : kKeyNames) {
      if (*b == 0) continue;
      std::string kb;
      ASSERT_TRUE(platform::SortKeyIgnoreCaseInUserLocale(b, kb)) << b;
      // std::string compares its characters as unsigned bytes, which is the order sort keys are
      // made for; a signed comparison would misplace bytes from 0x80 up.
      EXPECT_EQ(Sign(ka.compare(kb)), Sign(platform::CompareTextIgnoreCaseInUserLocale(a, b)))
          << "'" << a << "' vs '" << b << "'";
    }
  }
  // A zero byte ends the string.
  std::string k1, k2;
  // The length 4 includes the zero byte and the "c" after it. The key must equal that of "AB", so
  // neither the tail nor the case may leave a trace in it.
  ASSERT_TRUE(platform::SortKeyIgnoreCaseInUserLocale(std::string_view("ab\0c", 4), k1));
  ASSERT_TRUE(platform::SortKeyIgnoreCaseInUserLocale("AB", k2));
  EXPECT_EQ(k1, k2);
}

TEST(UserLocaleTest, CompareNamesOrdersAsTheSystemComparison) {
  InitCollation();
  // With rank tables CompareNames goes by single characters and may differ from the system's
  // order, so this comparison applies to the other mode.
  if (Collation().RankMode) GTEST_SKIP() << "the locale's characters form a strict order";
  for (int round = 0; round < 2; ++round) {  // the second round answers from kept keys
    for (const char* a : kKeyNames)
      for (const char* b : kKeyNames)
        EXPECT_EQ(Sign(CompareNames(a, b)), Sign(platform::CompareTextIgnoreCaseInUserLocale(a, b)))
            << "'" << a << "' vs '" << b << "'";
  }
}

// One call of MatchesMask: its arguments and the expected answer.
struct MaskCase {
  const char* name;
  const char* mask;
  bool ignoreCase;
  bool match;
};

TEST(MatchesMaskTest, Table) {
  // "*.*" on its own accepts names without a dot, even the empty one, but in "a*.*" the dot is
  // literal, so "abc" fails. Ignoring case treats codes 32 apart as equal whether or not they are
  // letters: 0x5B + 0x20 = 0x7B makes "[" match "{".
  const MaskCase cases[] = {
      {"file.txt", "*.*", false, true},
      {"noext", "*.*", false, true},
      {"", "*.*", false, true},
      {"noext", "*", false, true},
      {"a.b", "a*.*", false, true},
      {"abc.def", "a*.*", false, true},
      {"a", "a*.*", false, false},  // the letter alone has no dot after it
      {"abc", "a*.*", false, false},
      {"b.txt", "a*.*", false, false},
      {"[", "{", true, true},  // 5B and 7B differ by 32
      {"[", "{", false, false},
      {".", "N", true, true},  // so do 2E and 4E
      {"README.TXT", "readme.txt", true, true},
      {"README.TXT", "readme.txt", false, false},
      {"abc", "a?c", false, true},
      {"ac", "a?c", false, false},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"ab ", "ab", true, false},  // the end of the mask matches nothing
      {"data.bin", "*.bin", false, true},
      {"data.bin", "*.txt", false, false},
      {"x.tar.gz", "*.gz", false, true},
      {"abab", "*ab", false, true},
      {"ab", "ab*", false, true},
      {"", "", false, true},
      {"a", "", false, false},
      {"", "?", false, false},
  };
  for (const MaskCase& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask, c.ignoreCase), c.match)
        << '"' << c.name << "\" ~ \"" << c.mask << '"';
}

TEST(MatchesMaskTest, ManyStarsStayCheap) {
  // A matcher that tried all ways to share out the letters among the stars would practically not
  // finish on this name, because the missing "b" makes each attempt fail at the very end. No time
  // is measured; a slow matcher shows up as a hanging test.
  const std::string name(259, 'a');
  EXPECT_FALSE(MatchesMask(name, "*a*a*a*a*a*a*a*a*a*a*b", false));
  EXPECT_TRUE(MatchesMask(name + "b", "*a*a*a*a*a*a*a*a*a*a*b", false));
}

// The folder and name expected from a path. They are compared when ok is true, so the failing rows
// leave them empty.
struct SplitCase {
  const char* path;
  bool ok;
  const char* folder;
  const char* name;
};

TEST(SplitPathTest, Table) {
  // Both kinds of slash separate, and those inside the folder stay as they are. One separator at
  // the end is ignored: "\dir\name\" still gives "name", while "dir\" has no other separator and
  // fails.
  const SplitCase cases[] = {
      {"name", false, "", ""},
      {"\\", false, "", ""},
      {"", false, "", ""},
      {"\\name", true, "", "name"},
      {"/name", true, "", "name"},
      {"\\dir\\name", true, "\\dir", "name"},
      {"dir/sub\\name.txt", true, "dir/sub", "name.txt"},
      {"\\dir\\name\\", true, "\\dir", "name"},
      {"dir\\", false, "", ""},  // the separator is looked for before the last character
  };
  for (const SplitCase& c : cases) {
    // The "?" shows whether an output was really written: for "\name" the folder must become
    // empty, and a value left untouched would fail.
    std::string folder = "?", name = "?";
    ASSERT_EQ(SplitPath(c.path, folder, name), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(folder, c.folder) << c.path;
      EXPECT_EQ(name, c.name) << c.path;
    }
  }
}

}  // namespace
}  // namespace sfs
