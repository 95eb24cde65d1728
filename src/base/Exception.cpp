/*
 * Sorts any caught exception into a failure kind by a dynamic cast, and builds quoted names for
 * error messages.
 */
#include "base/Exception.h"

namespace sfs {

TFailureKind FailureKindOf(const std::exception& e) {
  const auto* ours = dynamic_cast<const Exception*>(&e);
  return ours ? ours->Kind() : TFailureKind::General;
}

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
