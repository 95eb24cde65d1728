#include "platform/Locale.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdlib>
#include <string>

namespace sfs::platform {

namespace {

// Windows-1252 bytes 0x80..0x9F; the other bytes are their own Unicode code points. The five
// undefined bytes map to the C1 controls of the same value, as the Windows conversion does.
constexpr wchar_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

wchar_t ToWide(uint8_t c) {
  if (c >= 0x80 && c <= 0x9F) return kCp1252High[c - 0x80];
  return static_cast<wchar_t>(c);
}

// Answers false when the character has no Windows-1252 byte.
bool FromWide(wchar_t w, uint8_t& c) {
  if (w < 0x100 && !(w >= 0x80 && w <= 0x9F)) {
    c = static_cast<uint8_t>(w);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == w) {
      c = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::string CollationLocaleName() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != 0) return v;
  }
  return "C";
}

struct UserLocale {
  // The locale the user asked for, and the one in use (they differ when it is not installed).
  std::string Requested;
  std::string Name;
  locale_t Handle = static_cast<locale_t>(0);

  UserLocale() : Requested(CollationLocaleName()), Name(Requested) {
    Handle = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, Name.c_str(), static_cast<locale_t>(0));
    if (Handle == static_cast<locale_t>(0)) {
      // A locale that is named but not installed: the portable order is the safe fallback.
      Name.assign(1, 'C');  // not = "C": GCC 12 warns falsely about that assignment
      Handle = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }
  }
  ~UserLocale() {
    if (Handle != static_cast<locale_t>(0)) freelocale(Handle);
  }
};

const UserLocale& User() {
  static const UserLocale user;
  return user;
}

std::wstring Widen(std::string_view s, bool upper) {
  std::wstring w;
  w.reserve(s.size());
  for (char ch : s) {
    if (ch == 0) break;
    wchar_t wc = ToWide(static_cast<uint8_t>(ch));
    if (upper) wc = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(wc), User().Handle));
    w.push_back(wc);
  }
  return w;
}

int32_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

int32_t UserDefaultLocaleId() {
  // Turkish takes built-in tables, so it does not need the locale installed.
  const std::string& name = User().Requested;
  if (name.size() >= 2 && (name[0] == 't' || name[0] == 'T') &&
      (name[1] == 'r' || name[1] == 'R') &&
      (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@'))
    return kTurkishLocaleId;
  if (User().Name == "C") return 0x007F;
  if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return 0x007F;
  return 0x0409;
}

int32_t CompareCharsInUserLocale(uint8_t a, uint8_t b) {
  // A NUL character is a one-character string too; as a wide C string it is the empty one,
  // which sorts before every other single character.
  wchar_t sa[2] = {ToWide(a), 0};
  wchar_t sb[2] = {ToWide(b), 0};
  return Sign(wcscoll_l(sa, sb, User().Handle));
}

int32_t CompareTextIgnoreCaseInUserLocale(std::string_view a, std::string_view b) {
  std::wstring wa = Widen(a, true);
  std::wstring wb = Widen(b, true);
  return Sign(wcscoll_l(wa.c_str(), wb.c_str(), User().Handle));
}

bool SortKeyIgnoreCaseInUserLocale(std::string_view s, std::string& key) {
  const std::wstring w = Widen(s, true);
  key.clear();
  const size_t n = wcsxfrm_l(nullptr, w.c_str(), 0, User().Handle);
  std::wstring x(n + 1, L'\0');
  wcsxfrm_l(x.data(), w.c_str(), n + 1, User().Handle);
  x.resize(n);
  // Big-endian bytes of each unit keep the order of the wide comparison.
  key.reserve(n * 4);
  for (wchar_t c : x) {
    const auto u = static_cast<uint32_t>(c);
    for (int shift = 24; shift >= 0; shift -= 8)
      key.push_back(static_cast<char>((u >> shift) & 0xFF));
  }
  return true;
}

uint8_t UpperCharInUserLocale(uint8_t c) {
  wchar_t up = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(ToWide(c)), User().Handle));
  uint8_t result;
  return FromWide(up, result) ? result : c;
}

bool DiskNameToWindows1252(std::string_view diskName, std::string& name) {
  name.clear();
  for (size_t i = 0; i < diskName.size();) {
    const auto b = static_cast<uint8_t>(diskName[i]);
    uint32_t cp = 0;
    int more = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      more = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      more = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      more = 3;
    } else {
      return false;
    }
    if (more && i + static_cast<size_t>(more) >= diskName.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<uint8_t>(diskName[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms and surrogates are no valid UTF-8.
    static constexpr uint32_t kMinOf[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinOf[more] || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    uint8_t out = 0;
    if (cp > 0xFFFF || !FromWide(static_cast<wchar_t>(cp), out)) return false;
    name += static_cast<char>(out);
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

std::string Windows1252ToDiskName(std::string_view name) {
  // Plain ASCII is the same in both.
  bool ascii = true;
  for (char ch : name) ascii = ascii && static_cast<uint8_t>(ch) < 0x80;
  if (ascii) return std::string(name);
  std::string r;
  r.reserve(name.size());
  for (char ch : name) {
    const auto w = static_cast<uint32_t>(ToWide(static_cast<uint8_t>(ch)));
    if (w < 0x80) {
      r += static_cast<char>(w);
    } else if (w < 0x800) {
      r += static_cast<char>(0xC0 | (w >> 6));
      r += static_cast<char>(0x80 | (w & 0x3F));
    } else {
      r += static_cast<char>(0xE0 | (w >> 12));
      r += static_cast<char>(0x80 | ((w >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (w & 0x3F));
    }
  }
  return r;
}

}  // namespace sfs::platform
