#include "base/Exception.h"

namespace sfs {

std::string QuoteName(const std::string& s) {
  std::string r;
  r.reserve(s.size() + 2);
  r += '"';
  for (char c : s) {
    if (c == '"') r += '"';
    r += c;
  }
  r += '"';
  return r;
}

}  // namespace sfs
