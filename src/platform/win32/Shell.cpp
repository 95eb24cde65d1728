// The Windows shell services: COM runtime, CLSID_ShellLink through IShellLinkW and
// IPersistFile, SHGetFolderLocation / SHGetPathFromIDListW, ShellExecuteW; every text crosses
// as UTF-16 converted from and to Windows-1252.

#include "platform/Shell.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <vector>

#include "platform/win32/WideName.h"

namespace sfs::platform {

namespace {

// The shell's answer in a wide buffer of n characters, as Windows-1252 text.
std::vector<wchar_t> MakeBuffer(int32_t size) {
  // A size of zero or less still gives one character, so the pointer is valid. The zero fill
  // leaves a terminator for Narrow to stop at, even when the call that should fill the buffer
  // fails.
  return std::vector<wchar_t>(size > 0 ? size : 1, L'\0');
}
std::string Narrow(const std::vector<wchar_t>& b) { return NarrowTo1252(b.data()); }

// Our texts are Windows-1252 bytes: the wide interface takes them as the same characters on
// every system, whatever its ANSI code page.
class Win32ShellLink : public ShellLinkObject {
 public:
  // Takes over the caller's reference without adding one; the destructor gives it back, so the
  // caller must not release the pointer itself.
  explicit Win32ShellLink(IShellLinkW* link) : FLink(link) {}
  ~Win32ShellLink() override { FLink->Release(); }

  // The HRESULT passes through as int32_t here and in the methods below: negative values are
  // failures.
  int32_t SetDescription(const std::string& t) override {
    return FLink->SetDescription(WideFrom1252(t).c_str());
  }
  // n is the buffer size in wide characters with the terminating zero, so at most n - 1 characters
  // come back. The text is replaced even on failure, and is then empty if the shell wrote nothing.
  // The other text getters work the same way.
  int32_t GetDescription(std::string& t, int32_t n) override {
    auto b = MakeBuffer(n);
    HRESULT hr = FLink->GetDescription(b.data(), static_cast<int>(b.size()));
    t = Narrow(b);
    return hr;
  }
  int32_t SetArguments(const std::string& t) override {
    return FLink->SetArguments(WideFrom1252(t).c_str());
  }
  int32_t GetArguments(std::string& t, int32_t n) override {
    auto b = MakeBuffer(n);
    HRESULT hr = FLink->GetArguments(b.data(), static_cast<int>(b.size()));
    t = Narrow(b);
    return hr;
  }
  int32_t SetWorkingDirectory(const std::string& t) override {
    return FLink->SetWorkingDirectory(WideFrom1252(t).c_str());
  }
  int32_t GetWorkingDirectory(std::string& t, int32_t n) override {
    auto b = MakeBuffer(n);
    HRESULT hr = FLink->GetWorkingDirectory(b.data(), static_cast<int>(b.size()));
    t = Narrow(b);
    return hr;
  }
  int32_t SetIconLocation(const std::string& path, int32_t index) override {
    return FLink->SetIconLocation(WideFrom1252(path).c_str(), index);
  }
  int32_t GetIconLocation(std::string& path, int32_t n, int32_t& index) override {
    auto b = MakeBuffer(n);
    // The shell wants a pointer to int, so a local takes the index; it stays 0 if the call leaves
    // it unset.
    int i = 0;
    HRESULT hr = FLink->GetIconLocation(b.data(), static_cast<int>(b.size()), &i);
    path = Narrow(b);
    index = i;
    return hr;
  }
  int32_t SetPath(const std::string& p) override { return FLink->SetPath(WideFrom1252(p).c_str()); }
  int32_t GetPath(std::string& p, int32_t n, int32_t flags) override {
    auto b = MakeBuffer(n);
    WIN32_FIND_DATAW fd{};
    DWORD f = 0;
    // The caller's constants are matched as whole values, not as bits: a combination of them
    // matches none and leaves f at 0. The find data is requested but not handed on.
    if (flags == kGetPathShortPath) f = SLGP_SHORTPATH;
    if (flags == kGetPathUncPriority) f = SLGP_UNCPRIORITY;
    if (flags == kGetPathRawPath) f = SLGP_RAWPATH;
    HRESULT hr = FLink->GetPath(b.data(), static_cast<int>(b.size()), &fd, f);
    p = Narrow(b);
    return hr;
  }
  int32_t SetShowCmd(int32_t s) override { return FLink->SetShowCmd(s); }
  int32_t GetShowCmd(int32_t& s) override {
    int v = 0;
    HRESULT hr = FLink->GetShowCmd(&v);
    s = v;
    return hr;
  }
  int32_t SetHotkey(uint16_t h) override { return FLink->SetHotkey(h); }
  int32_t GetHotkey(uint16_t& h) override {
    WORD v = 0;
    HRESULT hr = FLink->GetHotkey(&v);
    h = v;
    return hr;
  }
  // The .lnk file itself may lie beyond the classic path limit: it gets the long-path form.
  int32_t Save(const std::string& fileName, bool remember) override {
    IPersistFile* pf = nullptr;
    // Files are written through a second interface of the same COM object. It carries its own
    // reference, which is released here while FLink keeps the object alive.
    HRESULT hr = FLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf));
    if (FAILED(hr)) return hr;
    // With remember set, the object takes this file as its current one; otherwise a copy is
    // written and the current file stays as it was.
    hr = pf->Save(WidePath(fileName).c_str(), remember ? TRUE : FALSE);
    pf->Release();
    return hr;
  }
  int32_t Load(const std::string& fileName) override {
    IPersistFile* pf = nullptr;
    HRESULT hr = FLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf));
    if (FAILED(hr)) return hr;
    // Reads the link's stored fields into the object, where the getters then find them; the link's
    // target is not resolved.
    hr = pf->Load(WidePath(fileName).c_str(), STGM_READ);
    pf->Release();
    return hr;
  }

 private:
  IShellLinkW* FLink;
};

}  // namespace

// Shell objects expect a single-threaded apartment. A repeated call on the same thread gives
// S_FALSE, which is not a failure; a thread already set up with the other model gives a negative
// result.
int32_t ComInitialize() { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

std::string ShellResultText(int32_t result) {
  std::string text = SystemMessageText(static_cast<DWORD>(result));
  if (text.empty()) {
    char buf[32];
    // Used when the system has no message for the code: E_FAIL becomes "Error 0x80004005".
    std::snprintf(buf, sizeof buf, "Error 0x%08lX", static_cast<unsigned long>(result));
    text = buf;
  }
  return text;
}

int32_t ShellResultFromOsError(int32_t osError) {
  // Wraps a plain Win32 code as an HRESULT: 2, file not found, becomes 0x80070002, and 0 stays 0.
  return HRESULT_FROM_WIN32(static_cast<DWORD>(osError));
}

// The major version is the lowest byte of the word. Newer Windows versions answer according to
// what the program's manifest declares, so this may be lower than the real one.
int32_t WindowsMajorVersion() { return static_cast<int32_t>(LOBYTE(LOWORD(GetVersion()))); }

// Creates the object as IUnknown first and asks for IShellLinkW afterwards, so that failing to
// create it can be told from lacking the interface. A null return with a negative result means the
// first, null with 0 the second.
std::unique_ptr<ShellLinkObject> CreateShellLinkObject(int32_t& result) {
  IUnknown* unk = nullptr;
  HRESULT hr =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                       IID_IUnknown, reinterpret_cast<void**>(&unk));
  result = hr;
  if (FAILED(hr) || !unk) return nullptr;
  IShellLinkW* link = nullptr;
  hr = unk->QueryInterface(IID_IShellLinkW, reinterpret_cast<void**>(&link));
  // The link pointer holds its own reference, so this one can go whether or not the query worked.
  unk->Release();
  if (FAILED(hr) || !link) {
    // An object came back but it is no shell link: reported as "no object", not as a failure.
    result = 0;
    return nullptr;
  }
  return std::make_unique<Win32ShellLink>(link);
}

std::string SpecialFolderPath(int32_t csidl) {
  PIDLIST_ABSOLUTE pidl = nullptr;
  // The shell allocates the item list, and it must go back through CoTaskMemFree.
  if (FAILED(SHGetFolderLocation(nullptr, csidl, nullptr, 0, &pidl)) || !pidl) return std::string();
  wchar_t buf[MAX_PATH] = {0};
  // Fails for virtual folders, which have no place in the file system; the caller then gets an
  // empty string.
  BOOL ok = SHGetPathFromIDListW(pidl, buf);
  CoTaskMemFree(pidl);
  return ok ? NarrowTo1252(buf) : std::string();
}

int32_t ShellOpen(const std::string& file, const std::string& parameters) {
  HINSTANCE h = ShellExecuteW(GetDesktopWindow(), L"Open", WideFrom1252(file).c_str(),
                              WideFrom1252(parameters).c_str(), nullptr, SW_SHOWNORMAL);
  // The returned HINSTANCE is not a real handle but a number: above 32 means success, and lower
  // values are error codes.
  return static_cast<int32_t>(reinterpret_cast<INT_PTR>(h));
}

}  // namespace sfs::platform
