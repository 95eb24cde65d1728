/*
 * Keeps lines in a vector, with CompareText alone deciding order, equality and key matches, so
 * sorting, duplicate removal and lookups agree. Loading runs from file to stream to SetText, which
 * splits the bytes and passes each line to Add, where sorted mode places or drops it. Saving
 * writes the joined Text.
 */
#include "base/StringList.h"

#include <algorithm>

namespace sfs {

namespace {
inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
}  // namespace

// Letters fold to upper case, so '_' sorts after them. If one string is a prefix of the other, the
// shorter comes first: "ab" before "ABC".
int TStringList::CompareText(const std::string& A, const std::string& B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = FoldAscii(static_cast<unsigned char>(A[i]));
    unsigned char b = FoldAscii(static_cast<unsigned char>(B[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

// Binary search that needs FItems in CompareText order. On a miss Index is where S belongs: for
// "d" in "a", "c", "e" it is 2, just before "e".
bool TStringList::FindSorted(const std::string& S, int32_t& Index) const {
  int32_t lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int c = CompareText(FItems[static_cast<size_t>(mid)], S);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      Index = mid;
      return true;
    }
  }
  Index = lo;
  return false;
}

void TStringList::SetString(int32_t Index, const std::string& S) {
  FItems.at(static_cast<size_t>(Index)) = S;
}

int32_t TStringList::Add(const std::string& S) {
  if (!FSorted) {
    FItems.push_back(S);
    return Count() - 1;
  }
  int32_t idx;
  if (FindSorted(S, idx)) return -1;
  FItems.insert(FItems.begin() + idx, S);
  return idx;
}

void TStringList::Insert(int32_t Index, const std::string& S) {
  // A sorted list chooses the place itself: Index is ignored, even out of range, and an equal line
  // is dropped.
  if (FSorted) {
    Add(S);
    return;
  }
  if (Index < 0 || Index > Count())
    throw Exception("TStringList.Insert - list index out of bounds.");
  FItems.insert(FItems.begin() + Index, S);
}

void TStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count())
    throw Exception("TStringList.Delete - list index out of bounds.");
  FItems.erase(FItems.begin() + Index);
}

int32_t TStringList::IndexOf(const std::string& S) const {
  if (FSorted) {
    int32_t idx;
    return FindSorted(S, idx) ? idx : -1;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (CompareText(FItems[static_cast<size_t>(i)], S) == 0) return i;
  return -1;
}

void TStringList::SetSorted(bool Value) {
  if (Value == FSorted) return;
  FSorted = Value;
  if (!FSorted) return;
  // The sort is stable, so among lines differing only in case the earliest survives: "b", "A", "a"
  // becomes "A", "b".
  std::stable_sort(FItems.begin(), FItems.end(), [](const std::string& a, const std::string& b) {
    return CompareText(a, b) < 0;
  });
  // Sorted mode holds each line once.
  FItems.erase(std::unique(FItems.begin(), FItems.end(),
                           [](const std::string& a, const std::string& b) {
                             return CompareText(a, b) == 0;
                           }),
               FItems.end());
}

std::string TStringList::Names(int32_t Index) const {
  const std::string& s = (*this)[Index];
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

int32_t TStringList::IndexOfName(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string& s = FItems[static_cast<size_t>(i)];
    size_t eq = s.find('=');
    if (eq != std::string::npos && CompareText(s.substr(0, eq), Name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Value(const std::string& Name) const {
  int32_t i = IndexOfName(Name);
  if (i < 0) return std::string();
  const std::string& s = FItems[static_cast<size_t>(i)];
  // IndexOfName matches only lines holding "=", so find succeeds here. "a=b=c" gives "b=c"; an
  // empty result can also mean a present key with no value.
  return s.substr(s.find('=') + 1);
}

std::string TStringList::Text() const {
  std::string r;
  for (const auto& s : FItems) {
    r += s;
    r += "\r\n";
  }
  return r;
}

void TStringList::SetText(const std::string& Text) {
  FItems.clear();
  size_t i = 0, n = Text.size();
  std::vector<std::string> lines;
  while (i < n) {
    size_t start = i;
    while (i < n && Text[i] != '\r' && Text[i] != '\n' && Text[i] != '\0') ++i;
    lines.emplace_back(Text, start, i - start);
    // The line before a NUL has already been kept, even when it is empty.
    if (i >= n || Text[i] == '\0') break;
    if (Text[i] == '\r') ++i;
    // Takes the LF of a CR LF pair too, so "a\r\n\r\nb" gives "a", "" and "b".
    if (i < n && Text[i] == '\n') ++i;
  }
  for (auto& l : lines) Add(l);
}

void TStringList::LoadFromStream(TStream& Stream) {
  int64_t size = Stream.GetSize() - Stream.GetPosition();
  std::string buf;
  if (size > 0) {
    buf.resize(static_cast<size_t>(size));
    int64_t got = 0;
    // Read may move less than asked, so it is repeated; an early end is no error here, and the
    // buffer is cut to what arrived.
    while (got < size) {
      int32_t n = Stream.Read(buf.data() + got,
                              static_cast<int32_t>(std::min<int64_t>(size - got, 1 << 30)));
      if (n <= 0) break;
      got += n;
    }
    buf.resize(static_cast<size_t>(got));
  }
  SetText(buf);
}

void TStringList::LoadFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TStringList::SaveToStream(TStream& Stream) const {
  std::string t = Text();
  Stream.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStringList::SaveToFile(const std::string& FileName) const {
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

}  // namespace sfs
