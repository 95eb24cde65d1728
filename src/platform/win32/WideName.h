#pragma once
// Disk names on Windows: our paths are Windows-1252 bytes (the container's own encoding), and
// every file call goes through the wide API with the name converted from code page 1252, so the
// system's ANSI code page plays no part. Only Win32 code (the platform files, the wizard
// window) includes this.

#include <windows.h>

#include <string>
#include <string_view>

namespace sfs::platform {

// The UTF-16 form of Windows-1252 text.
inline std::wstring WideFrom1252(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int n =
      ::MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

// The Windows-1252 form of UTF-16 text; a character that code page lacks becomes '?'.
inline std::string NarrowTo1252(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(1252, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                      0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(1252, 0, text.data(), static_cast<int>(text.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// The system's message text for an error code (HRESULT or Win32 code), without the trailing
// line break, as Windows-1252 text; "" when the system has none. A text in the user's language
// that code page cannot hold is taken in English instead, where the system has it.
inline std::string SystemMessageText(DWORD code) {
  auto text = [code](DWORD language, std::wstring& out) {
    wchar_t* msg = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<LPWSTR>(&msg), 0, nullptr);
    out.assign(n && msg ? msg : L"", n && msg ? n : 0);
    if (msg) ::LocalFree(msg);
    while (!out.empty() && (out.back() == L'\r' || out.back() == L'\n' || out.back() == L' '))
      out.pop_back();
    return !out.empty();
  };
  std::wstring w;
  if (!text(0, w)) return std::string();
  BOOL lossy = FALSE;
  ::WideCharToMultiByte(1252, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, &lossy);
  std::wstring english;
  if (lossy && text(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), english)) w = english;
  return NarrowTo1252(w);
}

// A disk path ready for the wide file calls. A path too long for the classic limit (folders
// stop at MAX_PATH - 12) is made absolute and normalised (backslashes, no "." or "..": the
// extended form takes the path as it stands) and given the "\\?\" or "\\?\UNC\" prefix.
inline std::wstring WidePath(const std::string& path) {
  std::wstring w = WideFrom1252(path);
  if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0)
    return w;
  const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return w;
}

}  // namespace sfs::platform
