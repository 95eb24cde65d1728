#pragma once
// TStringList: an ordered list of byte-string lines (the "text list" of the system).
//
// - LoadFromStream/LoadFromFile split the bytes at CR, LF or CR LF and stop at the first NUL byte;
//   a last line without a line break is kept, a final line break adds no empty line.
// - SaveToStream/SaveToFile write each line followed by CR LF.
// - Value(Name) is the rest of the first line whose text before its first "=" equals Name under
//   a case-insensitive comparison; empty when no line matches. Names(i) is that text of line i.
// - In sorted mode lines are kept in case-insensitive order and a line equal (case-insensitively)
//   to one present is not added; leaving sorted mode keeps the current order.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Stream.h"

namespace sfs {

class TStringList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::string& operator[](int32_t Index) const {
    return FItems.at(static_cast<size_t>(Index));
  }
  const std::string& Strings(int32_t Index) const { return (*this)[Index]; }
  void SetString(int32_t Index, const std::string& S);

  // Answers the index of the new line, or -1 when a sorted list already holds it.
  int32_t Add(const std::string& S);
  void Insert(int32_t Index, const std::string& S);
  void Delete(int32_t Index);
  void Clear() { FItems.clear(); }
  int32_t IndexOf(const std::string& S) const;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);

  std::string Value(const std::string& Name) const;
  std::string Names(int32_t Index) const;
  int32_t IndexOfName(const std::string& Name) const;

  // All lines, each followed by CR LF.
  std::string Text() const;
  void SetText(const std::string& Text);

  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
  std::vector<std::string>::const_iterator end() const { return FItems.end(); }

  // Case-insensitive comparison of two byte strings (ASCII letters fold; other bytes compare
  // by value). Answers <0, 0 or >0.
  static int CompareText(const std::string& A, const std::string& B);

 private:
  bool FindSorted(const std::string& S, int32_t& Index) const;

  std::vector<std::string> FItems;
  bool FSorted = false;
};

}  // namespace sfs
