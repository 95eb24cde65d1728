/*
 * Tests how a string list is parsed from a stream, written back, searched as name=value pairs and
 * kept sorted.
 */
#include <gtest/gtest.h>

#include "base/StringList.h"

using namespace sfs;

namespace {
TStringList FromBytes(const std::string& bytes) {
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing left the position at the end, so it goes back to the start before loading.
  m.SetPosition(0);
  TStringList l;
  l.LoadFromStream(m);
  return l;
}
std::vector<std::string> Lines(const TStringList& l) { return {l.begin(), l.end()}; }
}  // namespace

TEST(StringList, LoadSplitsAtEveryLineBreakAndStopsAtNul) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\rc", {"a", "b", "c"}},
      {"a\nb\n\nc", {"a", "b", "", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {"", {}},
      {"\r\n", {""}},
  };
  // A line break ends a line and does not open another: "\r\n" gives one empty line, empty input
  // none, and a last line without a break still counts.
  for (const auto& c : cases) EXPECT_EQ(Lines(FromBytes(c.bytes)), c.lines) << c.bytes;
}

TEST(StringList, SaveWritesCrLfAfterEveryLine) {
  TStringList l;
  l.Add("x");
  l.Add("");
  l.Add("y");
  TMemoryStream m;
  l.SaveToStream(m);
  EXPECT_EQ(m.Data(), "x\r\n\r\ny\r\n");
}

TEST(StringList, ValuesTakeTheFirstCaseInsensitiveMatch) {
  TStringList l = FromBytes("title=One\nTITLE=Two\nkey =blank\nexpr=a=b\nnoequals\n=empty\n");
  EXPECT_EQ(l.Value("Title"), "One");
  EXPECT_EQ(l.Value("key"), "");  // "key " is not "key"
  EXPECT_EQ(l.Value("key "), "blank");
  // Only the first equals sign separates, so the value keeps the second one.
  EXPECT_EQ(l.Value("EXPR"), "a=b");
  EXPECT_EQ(l.Value("noequals"), "");
  EXPECT_EQ(l.Value(""), "empty");
  EXPECT_EQ(l.Names(0), "title");
  EXPECT_EQ(l.Names(4), "");
}

TEST(StringList, SortedModeIgnoresDuplicatesAndPlainModeKeepsOrder) {
  TStringList l;
  l.Add("b");
  l.Add("a");
  l.SetSorted(true);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "b"}));
  // "B" equals "b" when case is ignored, so nothing is added and -1 comes back.
  EXPECT_EQ(l.Add("B"), -1);
  l.Add("C");
  l.Add("aa");
  // By byte value "C" would come first; ignoring case puts it last.
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "aa", "b", "C"}));
  // Leaving sorted mode keeps the current order; from here Add appends and Insert takes the given
  // index.
  l.SetSorted(false);
  l.Add("0");
  l.Insert(0, "*first");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"*first", "a", "aa", "b", "C", "0"}));
  EXPECT_EQ(l.Count(), 6);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}
