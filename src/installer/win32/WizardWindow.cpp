/*
 * Builds the wizard window from plain Win32 controls and serves as the installer's view of it.
 * Create must come first: it makes the fonts, the frame, the tab control with its six pages and
 * the controls, which are afterwards looked up by their TControl number. User input runs from the
 * message loop through MainProc or PageProc to HandleMain and HandleCommand, which call
 * FInstaller; the installer answers through the view methods further down, which change the
 * controls. FInstaller is dropped when the window closes, so later clicks find no one to call.
 */
#include "installer/win32/WizardWindow.h"

#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>

#include "BuildSettings.h"
#include "base/Exception.h"
#include "installer/Installer.h"
#include "installer/win32/ControlIds.h"
#include "platform/win32/WideName.h"

namespace tavor {

namespace {

using sfs::platform::NarrowTo1252;
using sfs::platform::WideFrom1252;
using wizard::ControlId;

// Every text of the window is Windows-1252 for the logic and UTF-16 for the window: the window
// works through the wide calls, so the system's ANSI code page changes nothing it shows or reads.

constexpr int kClientWidth = 603;
constexpr int kClientHeight = 335;
// The bar is taken off the bottom and the panel off the left, which leaves 603 - 113 = 490 by 335
// - 40 = 295 for the tab control.
constexpr int kBarHeight = 40;
constexpr int kPanelWidth = 113;
constexpr wchar_t kPageClass[] = L"TavorWizardPage";
constexpr wchar_t kInputClass[] = L"TavorInputBox";
constexpr int kResSidePicture = 101;

const TControl kPageControls[][8] = {
    {TControl::TitleLabel, TControl::IntroIcon, TControl::IntroMessage},
    {TControl::LicenseHeading, TControl::LicenseText, TControl::AgreeRadio,
     TControl::DisagreeRadio},
    {TControl::ReadmeText},
    {TControl::DestDirLabel, TControl::DestDirEdit, TControl::BrowseButton, TControl::AllUsersRadio,
     TControl::ThisUserRadio, TControl::DesktopCheck, TControl::QuickLaunchCheck},
    {TControl::InstallIcon, TControl::InstallText, TControl::StatusLabel, TControl::ProgressBar},
    {TControl::CompleteLabel, TControl::LaunchCheck},
};

bool IsRadio(TControl c) {
  return c == TControl::AgreeRadio || c == TControl::DisagreeRadio ||
         c == TControl::AllUsersRadio || c == TControl::ThisUserRadio;
}

// The default case is meant for ThisUserRadio but answers for non-radio controls as well, so
// callers must ask IsRadio first.
TControl RadioPartner(TControl c) {
  switch (c) {
    case TControl::AgreeRadio:
      return TControl::DisagreeRadio;
    case TControl::DisagreeRadio:
      return TControl::AgreeRadio;
    case TControl::AllUsersRadio:
      return TControl::ThisUserRadio;
    default:
      return TControl::AllUsersRadio;
  }
}

std::string WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  // One character more than the length, for the terminator. The length may be an overestimate, so
  // the string is cut afterwards to what was really copied.
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return NarrowTo1252(s);
}

std::wstring MainClassName() { return WideFrom1252(wizard::kMainWindowClass); }

// Line breaks shown by static controls and edit boxes are CR LF; the logic speaks CR alone.
std::string ToDisplayBreaks(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a CR without a following LF is expanded, so text that already has CR LF is not doubled:
    // "a\rb\r\nc" becomes "a\r\nb\r\nc".
    if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) {
      r += "\r\n";
    } else {
      r += s[i];
    }
  }
  return r;
}

// Carries a string through the rich edit control's stream callbacks: In and Pos serve loading, Out
// serves saving. It can live on the caller's stack because the stream messages return only when
// the transfer has ended.
struct StreamCookie {
  const std::string* In = nullptr;
  size_t Pos = 0;
  std::string* Out = nullptr;
};

DWORD CALLBACK StreamInProc(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* done) {
  auto* c = reinterpret_cast<StreamCookie*>(cookie);
  // Hands out at most what the buffer holds and remembers the position. With a 4096-byte buffer,
  // 10000 bytes go as 4096, 4096 and 1808; a further call gets 0, which ends the stream.
  size_t n = std::min<size_t>(static_cast<size_t>(cb), c->In->size() - c->Pos);
  std::memcpy(buf, c->In->data() + c->Pos, n);
  c->Pos += n;
  *done = static_cast<LONG>(n);
  return 0;
}

DWORD CALLBACK StreamOutProc(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* done) {
  auto* c = reinterpret_cast<StreamCookie*>(cookie);
  c->Out->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(cb));
  *done = cb;
  // Zero tells the control to go on; another value would abort the transfer.
  return 0;
}

// Picks the largest image of a .ico file and makes an icon of it.
HICON IconFromIcoFile(const std::string& ico) {
  const auto* b = reinterpret_cast<const uint8_t*>(ico.data());
  // The header is 6 bytes: a reserved zero word, the type word 1 for icons, and the number of
  // images, low byte first.
  if (ico.size() < 6 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0) return nullptr;
  const int count = b[4] | (b[5] << 8);
  int best = -1, bestSize = -1;
  for (int i = 0; i < count; ++i) {
    // Directory entries of 16 bytes follow the header, so entry 2 starts at 6 + 32 = 38. A count
    // larger than the file can hold ends the loop at the first entry that does not fit.
    size_t e = 6 + static_cast<size_t>(i) * 16;
    if (e + 16 > ico.size()) break;
    // The width has a single byte, in which 0 stands for 256.
    int w = b[e] ? b[e] : 256;
    uint32_t size =
        b[e + 8] | (b[e + 9] << 8) | (b[e + 10] << 16) | (static_cast<uint32_t>(b[e + 11]) << 24);
    uint32_t off =
        b[e + 12] | (b[e + 13] << 8) | (b[e + 14] << 16) | (static_cast<uint32_t>(b[e + 15]) << 24);
    // off is checked first so that the subtraction cannot wrap; adding off and size in 32 bits
    // could. Entries that point outside the file are passed over, not treated as an error.
    if (off > ico.size() || size > ico.size() - off || size == 0) continue;
    // Strictly larger, so the first of several images of equal width is kept.
    if (w > bestSize) {
      bestSize = w;
      best = i;
    }
  }
  if (best < 0) return nullptr;
  size_t e = 6 + static_cast<size_t>(best) * 16;
  uint32_t size =
      b[e + 8] | (b[e + 9] << 8) | (b[e + 10] << 16) | (static_cast<uint32_t>(b[e + 11]) << 24);
  uint32_t off =
      b[e + 12] | (b[e + 13] << 8) | (b[e + 14] << 16) | (static_cast<uint32_t>(b[e + 15]) << 24);
  // The image bytes are passed straight out of ico, at the offset that passed the bounds check
  // above.
  return CreateIconFromResourceEx(const_cast<PBYTE>(b + off), size, TRUE, 0x00030000, bestSize,
                                  bestSize, LR_DEFAULTCOLOR);
}

}  // namespace

TWizardWindow::TWizardWindow(HINSTANCE Instance) : FInstance(Instance) {}

// The window goes first, because its controls still use the fonts, brush and icons freed after it.
// The rich edit library goes last, since it holds the code of the rich edit window class.
TWizardWindow::~TWizardWindow() {
  if (FMain && IsWindow(FMain)) DestroyWindow(FMain);
  for (auto& [c, icon] : FIcons) DestroyIcon(icon);
  for (auto& [k, font] : FFonts) DeleteObject(font);
  if (FUiFont) DeleteObject(FUiFont);
  if (FPageBrush) DeleteObject(FPageBrush);
  if (FRichEditLib) FreeLibrary(FRichEditLib);
}

// Fonts are cached by height and weight and shared between controls, so no control may delete its
// font; the destructor does. The negative height asks for the character height rather than the
// cell height.
HFONT TWizardWindow::MakeFont(int Height, bool Bold) {
  auto key = std::make_pair(Height, Bold);
  auto it = FFonts.find(key);
  if (it != FFonts.end()) return it->second;
  HFONT f = CreateFontW(-Height, 0, 0, 0, Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, L"Arial");
  FFonts[key] = f;
  return f;
}

// Creates a visible child, gives it the identifier HandleCommand decodes, and enters it in
// FControls, where Ctl finds it. A null Font means the system's message font, so FUiFont must
// exist before the first call. Throws when Windows refuses the control.
HWND TWizardWindow::MakeControl(TControl Control, HWND Parent, const char* Class, const char* Text,
                                DWORD Style, int X, int Y, int W, int H, HFONT Font,
                                DWORD ExStyle) {
  HWND h = CreateWindowExW(ExStyle, WideFrom1252(Class).c_str(), WideFrom1252(Text).c_str(),
                           WS_CHILD | WS_VISIBLE | Style, X, Y, W, H, Parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(Control))),
                           FInstance, nullptr);
  if (!h) throw sfs::Exception("TWizardWindow.Create - cannot create a control.");
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Font ? Font : FUiFont), FALSE);
  FControls[Control] = h;
  return h;
}

// The main window and the tab control are kept in fields of their own. A control that does not
// exist gives null, which the view methods take as nothing to do.
HWND TWizardWindow::Ctl(TControl Control) const {
  if (Control == TControl::kForm) return FMain;
  if (Control == TControl::Pages) return FTabs;
  auto it = FControls.find(Control);
  return it == FControls.end() ? nullptr : it->second;
}

void TWizardWindow::Create() {
  INITCOMMONCONTROLSEX icc{
      sizeof(icc), ICC_TAB_CLASSES | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  // May fail and leave null. The license and readme boxes then become plain edit controls, and the
  // rich text methods take their plain path.
  FRichEditLib = LoadLibraryW(L"riched20.dll");

  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
  FUiFont = CreateFontIndirectW(&ncm.lfMessageFont);
  FPageBrush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));

  static const std::wstring mainClass = MainClassName();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = MainProc;
  wc.hInstance = FInstance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIconW(FInstance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = mainClass.c_str();
  RegisterClassExW(&wc);
  // The page class differs from the main one in its procedure, background, icon and name; the rest
  // is copied.
  WNDCLASSEXW pc = wc;
  pc.lpfnWndProc = PageProc;
  pc.hbrBackground = FPageBrush;
  pc.hIcon = nullptr;
  pc.lpszClassName = kPageClass;
  RegisterClassExW(&pc);

  // A dialog-style frame with a caption but no system menu, hence no caption buttons.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
  RECT r{0, 0, kClientWidth, kClientHeight};
  // Grows the wanted client area by the frame and caption, since CreateWindowExW takes the outer
  // size.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centres in the work area, which leaves out the taskbar: with 1920 pixels of width and a window
  // 609 wide, x is 655 from its left edge.
  const int x = work.left + ((work.right - work.left) - w) / 2;
  const int y = work.top + ((work.bottom - work.top) - h) / 2;
  // Passing this lets MainProc link the window to its object at WM_NCCREATE, while this call is
  // still running.
  FMain = CreateWindowExW(exStyle, mainClass.c_str(), WideFrom1252(settings::kWindowTitle).c_str(),
                          style, x, y, w, h, nullptr, nullptr, FInstance, this);
  if (!FMain) throw sfs::Exception("TWizardWindow.Create - cannot create the window.");

  // Side picture.
  if (HRSRC res =
          FindResourceW(FInstance, MAKEINTRESOURCEW(kResSidePicture), MAKEINTRESOURCEW(10))) {
    HGLOBAL g = LoadResource(FInstance, res);
    const char* p = static_cast<const char*>(LockResource(g));
    // A picture that cannot be decoded stays empty, and HandleDraw then fills the area with a
    // plain colour.
    if (p) FSidePicture = wizard::DecodeJpeg(std::string(p, SizeofResource(FInstance, res)));
  }
  MakeControl(TControl::SidePicture, FMain, "STATIC", "", SS_OWNERDRAW | SS_NOTIFY, 1, 1, 111,
              kClientHeight - kBarHeight - 2, nullptr);

  // Bottom bar: a separator line and the three buttons.
  CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0,
                  kClientHeight - kBarHeight, kClientWidth, 2, FMain, nullptr, FInstance, nullptr);
  const int barY = kClientHeight - kBarHeight + 8;
  MakeControl(TControl::BackButton, FMain, "BUTTON", "< Back", BS_PUSHBUTTON | WS_TABSTOP, 336,
              barY, 75, 25, nullptr);
  MakeControl(TControl::NextButton, FMain, "BUTTON", "Next >", BS_DEFPUSHBUTTON | WS_TABSTOP, 424,
              barY, 75, 25, nullptr);
  MakeControl(TControl::CancelButton, FMain, "BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 512,
              barY, 75, 25, nullptr);

  // Page control and its six pages.
  FTabs = CreateWindowExW(WS_EX_CONTROLPARENT, WC_TABCONTROLW, L"",
                          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, kPanelWidth, 0,
                          kClientWidth - kPanelWidth, kClientHeight - kBarHeight, FMain,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(TControl::Pages))),
                          FInstance, nullptr);
  SendMessageW(FTabs, WM_SETFONT, reinterpret_cast<WPARAM>(FUiFont), FALSE);
  const wchar_t* captions[] = {L"Intro",   L"License", L"Readme",
                               L"Options", L"Install", L"Complete"};
  // The order of the captions has to follow the TPage numbers, because SetCurrentPage uses one
  // number for both the tab and the entry in FPages.
  for (int i = 0; i < 6; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(captions[i]);
    SendMessageW(FTabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  RECT area{0, 0, kClientWidth - kPanelWidth, kClientHeight - kBarHeight};
  // With FALSE, the message shrinks the tab control's whole area to the part below the tabs, which
  // is where the pages go.
  SendMessageW(FTabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  const int pw = area.right - area.left, ph = area.bottom - area.top;
  for (int i = 0; i < 6; ++i) {
    // Pages are created without WS_VISIBLE, so none shows until SetCurrentPage picks one.
    FPages[i] = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS,
                                area.left, area.top, pw, ph, FTabs, nullptr, FInstance, this);
    // PageProc does not handle WM_NCCREATE, so the link is set here; messages that arrive earlier
    // get the default treatment.
    SetWindowLongPtrW(FPages[i], GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  HWND* pg = FPages;
  const int labelW = pw - 24;

  // Intro
  MakeControl(TControl::TitleLabel, pg[0], "STATIC", "", SS_CENTER | SS_NOPREFIX, 8, 8, 433, 33,
              MakeFont(27, true));
  MakeControl(TControl::IntroIcon, pg[0], "STATIC", "", SS_OWNERDRAW, 8, 48, 57, 57, nullptr);
  MakeControl(TControl::IntroMessage, pg[0], "STATIC", "", SS_LEFT | SS_NOPREFIX, 32, 120, 385, 129,
              MakeFont(16, false));
  // License
  MakeControl(TControl::LicenseHeading, pg[1], "STATIC", "License Agreement", SS_LEFT, 152, 16, 240,
              20, MakeFont(16, true));
  MakeControl(TControl::LicenseText, pg[1], FRichEditLib ? "RichEdit20W" : "EDIT", "",
              ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP, 8, 40, 473,
              169, nullptr, WS_EX_CLIENTEDGE);
  // Plain radio buttons, not the automatic kind: a click changes nothing until HandleCommand calls
  // SetChecked. WS_GROUP on the first of the pair starts the group for the arrow keys.
  MakeControl(TControl::AgreeRadio, pg[1], "BUTTON", "Agree",
              BS_RADIOBUTTON | WS_TABSTOP | WS_GROUP, 24, 216, 200, 20, nullptr);
  MakeControl(TControl::DisagreeRadio, pg[1], "BUTTON", "Do not agree", BS_RADIOBUTTON, 24, 240,
              200, 20, nullptr);
  // Readme
  MakeControl(TControl::ReadmeText, pg[2], FRichEditLib ? "RichEdit20W" : "EDIT", "",
              ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL | WS_TABSTOP, 0, 0, pw, ph,
              nullptr, WS_EX_CLIENTEDGE);
  // Options
  MakeControl(TControl::DestDirLabel, pg[3], "STATIC", "Select destination directory", SS_LEFT, 16,
              24, labelW, 16, MakeFont(13, false));
  MakeControl(TControl::DestDirEdit, pg[3], "EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, 16, 40, 433,
              20, nullptr, WS_EX_CLIENTEDGE);
  MakeControl(TControl::BrowseButton, pg[3], "BUTTON", "Browse", BS_PUSHBUTTON | WS_TABSTOP, 376,
              80, 75, 25, nullptr);
  MakeControl(TControl::AllUsersRadio, pg[3], "BUTTON", "Install for all users",
              BS_RADIOBUTTON | WS_TABSTOP | WS_GROUP, 32, 112, 250, 20, nullptr);
  MakeControl(TControl::ThisUserRadio, pg[3], "BUTTON", "Install only for this user",
              BS_RADIOBUTTON, 32, 136, 250, 20, nullptr);
  // Automatic check boxes toggle themselves, so HandleCommand needs no case for them. WS_GROUP
  // here also ends the radio group above.
  MakeControl(TControl::DesktopCheck, pg[3], "BUTTON", "Desktop Icon",
              BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 32, 176, 250, 20, nullptr);
  MakeControl(TControl::QuickLaunchCheck, pg[3], "BUTTON", "Quick launch shortcut",
              BS_AUTOCHECKBOX | WS_TABSTOP, 32, 208, 250, 20, nullptr);
  // Install
  MakeControl(TControl::InstallIcon, pg[4], "STATIC", "", SS_OWNERDRAW, 8, 8, 97, 73, nullptr);
  MakeControl(TControl::InstallText, pg[4], "STATIC", "none", SS_LEFT | SS_NOPREFIX, 16, 96, 457,
              120, MakeFont(16, false));
  MakeControl(TControl::ProgressBar, pg[4], "msctls_progress32", "", PBS_SMOOTH, 8, 222, pw - 16,
              18, nullptr);
  // Positions given to SetProgress run from 0 to 1000, so 250 is a quarter.
  SendMessageW(Ctl(TControl::ProgressBar), PBM_SETRANGE32, 0, 1000);
  MakeControl(TControl::StatusLabel, pg[4], "STATIC", "Status",
              SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 8, 248, pw - 16, 18, nullptr);
  // Complete
  MakeControl(TControl::CompleteLabel, pg[5], "STATIC",
              "Congratulations, installation is now complete!", SS_LEFT | SS_NOPREFIX, 80, 40,
              labelW - 56, 56, MakeFont(16, false));
  MakeControl(TControl::LaunchCheck, pg[5], "BUTTON", "Lauch", BS_AUTOCHECKBOX | WS_TABSTOP, 152,
              104, 300, 20, nullptr);

  for (HWND re : {Ctl(TControl::LicenseText), Ctl(TControl::ReadmeText)}) {
    // This message belongs to rich edit controls; a plain edit box has no use for it.
    if (FRichEditLib) SendMessageW(re, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_WINDOW));
  }
  // Starting choices. The two license radio buttons get none, so neither is chosen at first.
  SendMessageW(Ctl(TControl::AllUsersRadio), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Ctl(TControl::DesktopCheck), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Ctl(TControl::QuickLaunchCheck), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Ctl(TControl::LaunchCheck), BM_SETCHECK, BST_CHECKED, 0);

  // Hints.
  FTooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FMain,
                             nullptr, FInstance, nullptr);
  // Has to follow the creation of the tooltip window, since SetHint does nothing without one.
  SetHint(TControl::SidePicture, "Visit the Tavor web site");
  SetCurrentPage(TPage::Intro);
}

void TWizardWindow::Show() {
  ShowWindow(FMain, SW_SHOW);
  UpdateWindow(FMain);
  SetFocus(Ctl(TControl::NextButton));
}

// IsDialogMessageW provides Tab, arrow and Enter handling. A message it has taken is already
// processed and must not be dispatched a second time.
bool TWizardWindow::PumpOne(MSG& Msg) {
  if (FMain && IsWindow(FMain) && IsDialogMessageW(FMain, &Msg)) return true;
  TranslateMessage(&Msg);
  DispatchMessageW(&Msg);
  return true;
}

int TWizardWindow::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) PumpOne(msg);
  // The loop stops at WM_QUIT, whose wParam is the code given to PostQuitMessage.
  return static_cast<int>(msg.wParam);
}

// Runs an installer call made from a window message. Exceptions end here as an error box, because
// they must not pass through Windows' own code that called the window procedure. With no installer
// attached the action is dropped.
template <class F>
void TWizardWindow::Dispatch(F&& Handler) {
  if (!FInstaller) return;
  try {
    Handler();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

LRESULT CALLBACK TWizardWindow::MainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  TWizardWindow* self;
  // This message carries the pointer given to CreateWindowExW. Storing it, and FMain with it,
  // makes both usable for the remaining creation messages; a message that comes before it finds
  // null and goes to the default procedure.
  if (m == WM_NCCREATE) {
    self = static_cast<TWizardWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->FMain = h;
  } else {
    self = reinterpret_cast<TWizardWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  }
  return self ? self->HandleMain(h, m, w, l) : DefWindowProcW(h, m, w, l);
}

// Pages hand their controls' notifications to the main window.
LRESULT CALLBACK TWizardWindow::PageProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<TWizardWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (m) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
      // Passes FMain instead of the page, so the main window's handling sees the same handle
      // wherever the control sits.
      return self ? self->HandleMain(self->FMain, m, w, l) : 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (self)
        return reinterpret_cast<LRESULT>(
            self->HandleColor(reinterpret_cast<HDC>(w), reinterpret_cast<HWND>(l)));
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

// The returned brush paints behind the text, so labels and buttons blend into the page. It stays
// owned by the window, and the system does not free it.
HBRUSH TWizardWindow::HandleColor(HDC Dc, HWND Control) {
  SetBkMode(Dc, TRANSPARENT);
  SetTextColor(
      Dc, Control == Ctl(TControl::TitleLabel) ? RGB(0, 0, 0xC0) : GetSysColor(COLOR_WINDOWTEXT));
  return FPageBrush;
}

LRESULT TWizardWindow::HandleMain(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case DM_GETDEFID:
      // Enter presses Next.
      return MAKELRESULT(ControlId(TControl::NextButton), DC_HASDEFID);
    case WM_COMMAND:
      return HandleCommand(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(l);
      if (hdr->hwndFrom == FTabs && hdr->code == TCN_SELCHANGING) {
        // Lets the installer decide whether the user may switch tabs; TRUE refuses the change,
        // which is also the answer without an installer. SetCurrentPage does not pass through
        // here, because TCM_SETCURSEL sends no such notification.
        bool allow = false;
        if (FInstaller) allow = FInstaller->PagesChanging();
        return allow ? FALSE : TRUE;
      }
      if (hdr->hwndFrom == FTabs && hdr->code == TCN_SELCHANGE) {
        // Only reached when a change was allowed: show the tab's page.
        SetCurrentPage(static_cast<TPage>(SendMessageW(FTabs, TCM_GETCURSEL, 0, 0)));
      }
      return 0;
    }
    case WM_DRAWITEM:
      return HandleDraw(reinterpret_cast<DRAWITEMSTRUCT*>(l));
    case WM_CTLCOLORSTATIC:
      // The side picture is a direct child of the main window, so its colour request arrives here
      // and not in PageProc.
      if (reinterpret_cast<HWND>(l) == Ctl(TControl::SidePicture))
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      break;
    case WM_SETCURSOR:
      // wParam is the window under the pointer. Returning TRUE stops further processing, which
      // would put the arrow back.
      if (reinterpret_cast<HWND>(w) == Ctl(TControl::SidePicture)) {
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // Closing while the installation copies files would free the container under it: during
      // the copy it is a Cancel, which asks and rolls back.
      if (!FClosing && FInstaller && FInstaller->Copying()) {
        FInstaller->CancelClick();
        return 0;
      }
      // On the Install page a disabled Cancel button also blocks closing, unless Close has already
      // asked for it.
      if (!FClosing && !IsWindowEnabled(Ctl(TControl::CancelButton)) && FCurrent == TPage::Install)
        return 0;
      FClosing = true;
      if (FInstaller) {
        TInstaller* form = FInstaller;
        // Cleared before FormClose runs, so a message handled meanwhile, for example while an
        // error box is open, cannot call the installer again.
        FInstaller = nullptr;
        try {
          form->FormClose();
        } catch (const std::exception& e) {
          ShowError(e.what());
        }
      }
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      // Forgets the handle so that the destructor and the message boxes do not use a dead window.
      // The quit message then ends Run.
      FMain = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

LRESULT TWizardWindow::HandleCommand(int Id, int Code, HWND Control) {
  if (Code != BN_CLICKED && Code != STN_CLICKED) return 0;
  if (Id < 1000) return 0;  // IDOK/IDCANCEL from the dialog manager: Escape is not bound
  // Reverses ControlId: 1000 is taken off to get the TControl number back.
  const auto c = static_cast<TControl>(Id - 1000);
  HWND ctl = Ctl(c);
  // Drops commands from unknown or disabled controls, and those whose handle does not belong to
  // the identifier. A null handle is accepted, and the identifier alone then decides.
  if (!ctl || (Control && Control != ctl) || !IsWindowEnabled(ctl)) return 0;
  switch (c) {
    case TControl::NextButton:
      Dispatch([this] { FInstaller->NextClick(); });
      break;
    case TControl::BackButton:
      Dispatch([this] { FInstaller->BackClick(); });
      break;
    case TControl::CancelButton:
      Dispatch([this] { FInstaller->CancelClick(); });
      break;
    case TControl::BrowseButton:
      Dispatch([this] { FInstaller->BrowseClick(); });
      break;
    case TControl::SidePicture:
      Dispatch([this] { FInstaller->SidePictureClick(); });
      break;
    case TControl::AgreeRadio:
    case TControl::DisagreeRadio:
      // The pair is updated before the installer is called, so it reads the new choice.
      SetChecked(c, true);
      Dispatch([this] { FInstaller->AgreeClick(); });
      break;
    case TControl::AllUsersRadio:
      // Checked first, because AllUsersClick may change the choice again when it looks at the
      // folders.
      SetChecked(c, true);
      Dispatch([this] { FInstaller->AllUsersClick(); });
      break;
    case TControl::ThisUserRadio:
      SetChecked(c, true);
      break;
    default:
      break;
  }
  return 0;
}

// Paints the controls created with SS_OWNERDRAW. The side picture is stretched over its whole
// area; an icon box is cleared first, so a box without an icon shows as empty page.
LRESULT TWizardWindow::HandleDraw(DRAWITEMSTRUCT* d) {
  RECT r = d->rcItem;
  if (d->hwndItem == Ctl(TControl::SidePicture)) {
    if (!FSidePicture.Empty()) {
      SetStretchBltMode(d->hDC, HALFTONE);
      StretchDIBits(d->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0,
                    FSidePicture.Info.bmiHeader.biWidth, FSidePicture.Info.bmiHeader.biHeight,
                    FSidePicture.Bits.data(), &FSidePicture.Info, DIB_RGB_COLORS, SRCCOPY);
    } else {
      FillRect(d->hDC, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    return TRUE;
  }
  FillRect(d->hDC, &r, FPageBrush);
  for (TControl c : {TControl::InstallIcon, TControl::IntroIcon}) {
    if (d->hwndItem != Ctl(c)) continue;
    auto it = FIcons.find(c);
    if (it == FIcons.end()) break;
    ICONINFO info{};
    // Used when the icon's real size cannot be found out.
    int iw = 32, ih = 32;
    if (GetIconInfo(it->second, &info)) {
      BITMAP bm{};
      if (GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm)) {
        iw = bm.bmWidth;
        // An icon without a colour bitmap keeps two masks stacked in one bitmap, so a 32 by 64
        // mask means an icon 32 high.
        ih = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
      }
      // GetIconInfo makes copies of the bitmaps that the caller has to delete; otherwise each
      // repaint would leak them.
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    // Fit the icon into the box, keeping its proportions, never enlarging beyond twice.
    const int bw = r.right - r.left, bh = r.bottom - r.top;
    // The smallest factor wins. In the 97 by 73 box a 32-pixel icon could grow 2.28 times but
    // stops at 2, so it is drawn 64 by 64 at offset 16, 4. A 256-pixel icon shrinks to 73 by 73.
    double scale = std::min({static_cast<double>(bw) / iw, static_cast<double>(bh) / ih, 2.0});
    const int dw = static_cast<int>(iw * scale), dh = static_cast<int>(ih * scale);
    DrawIconEx(d->hDC, r.left + (bw - dw) / 2, r.top + (bh - dh) / 2, it->second, dw, dh, 0,
               nullptr, DI_NORMAL);
  }
  return TRUE;
}

// ---- TInstallerView ----

void TWizardWindow::SetText(TControl Control, const std::string& Text) {
  HWND h = Ctl(Control);
  if (!h) return;
  SetWindowTextW(h, WideFrom1252(ToDisplayBreaks(Text)).c_str());
  // Paints at once, so the status is visible even while a long handler keeps the message loop
  // waiting.
  if (Control == TControl::StatusLabel) UpdateWindow(h);
}

// Line breaks are not turned back: a text set with CR alone comes back with CR LF.
std::string TWizardWindow::GetText(TControl Control) {
  HWND h = Ctl(Control);
  return h ? WindowText(h) : std::string();
}

void TWizardWindow::SetHint(TControl Control, const std::string& Hint) {
  HWND h = Ctl(Control);
  if (!h || !FTooltip) return;
  const std::wstring hint = WideFrom1252(Hint);
  TOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = GetParent(h);
  ti.uId = reinterpret_cast<UINT_PTR>(h);
  ti.lpszText = const_cast<wchar_t*>(hint.c_str());
  // Removing before adding replaces an earlier hint instead of adding a second tool for the same
  // control. An empty hint only removes. The tool is identified by the parent and the control's
  // handle together.
  SendMessageW(FTooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  if (!Hint.empty()) SendMessageW(FTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void TWizardWindow::SetEnabled(TControl Control, bool Enabled) {
  if (HWND h = Ctl(Control)) EnableWindow(h, Enabled);
}

bool TWizardWindow::GetEnabled(TControl Control) {
  HWND h = Ctl(Control);
  return h && IsWindowEnabled(h);
}

void TWizardWindow::SetVisible(TControl Control, bool Visible) {
  if (HWND h = Ctl(Control)) ShowWindow(h, Visible ? SW_SHOW : SW_HIDE);
}

bool TWizardWindow::GetVisible(TControl Control) {
  HWND h = Ctl(Control);
  // Reads the control's own style bit. IsWindowVisible would also ask the parents and answer false
  // for each control on a page that is not showing.
  return h && (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0;
}

void TWizardWindow::SetChecked(TControl Control, bool Checked) {
  HWND h = Ctl(Control);
  if (!h) return;
  SendMessageW(h, BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
  // The radio buttons do not clear each other by themselves, so the partner is unchecked here.
  // Unchecking one leaves both clear.
  if (Checked && IsRadio(Control))
    SendMessageW(Ctl(RadioPartner(Control)), BM_SETCHECK, BST_UNCHECKED, 0);
}

bool TWizardWindow::GetChecked(TControl Control) {
  HWND h = Ctl(Control);
  return h && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWizardWindow::SetRichText(TControl Control, const std::string& Rtf) {
  HWND h = Ctl(Control);
  if (!h) return;
  if (!FRichEditLib) {
    // Without the rich edit library the text goes in as it stands, so RTF would show its markup.
    SetWindowTextW(h, WideFrom1252(Rtf).c_str());
    return;
  }
  StreamCookie cookie;
  cookie.In = &Rtf;
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&cookie), 0, StreamInProc};
  // Text that is not RTF shows as plain text, read as Windows-1252 (RTF names its own code page).
  const bool rtf = Rtf.compare(0, 5, "{\\rtf") == 0;
  // The code page goes in the high word and counts only together with SF_USECODEPAGE. The stream
  // replaces the previous content, and cookie and es need to last only for this call.
  SendMessageW(h, EM_STREAMIN, rtf ? SF_RTF : (1252 << 16) | SF_USECODEPAGE | SF_TEXT,
               reinterpret_cast<LPARAM>(&es));
}

// With the rich edit library the answer is RTF even if plain text was loaded; without it, it is
// the bare text.
std::string TWizardWindow::GetRichText(TControl Control) {
  HWND h = Ctl(Control);
  if (!h) return std::string();
  if (!FRichEditLib) return WindowText(h);
  std::string out;
  StreamCookie cookie;
  cookie.Out = &out;
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&cookie), 0, StreamOutProc};
  SendMessageW(h, EM_STREAMOUT, SF_RTF, reinterpret_cast<LPARAM>(&es));
  return out;
}

// The view owns the icon it makes, so the old one is destroyed before it is replaced. Bytes that
// give no icon leave the box empty, and the repaint makes that visible.
void TWizardWindow::SetIcon(TControl Control, const std::string& IconFile) {
  auto it = FIcons.find(Control);
  if (it != FIcons.end()) {
    DestroyIcon(it->second);
    FIcons.erase(it);
  }
  if (HICON icon = IconFromIcoFile(IconFile)) FIcons[Control] = icon;
  if (HWND h = Ctl(Control)) InvalidateRect(h, nullptr, TRUE);
}

void TWizardWindow::SetPageCaption(TPage Page, const std::string& Caption) {
  if (Page == TPage::kNoPage) return;
  std::wstring caption = WideFrom1252(Caption);
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  // Points into the local string, which is enough because the tab control copies the text during
  // the call.
  item.pszText = caption.data();
  SendMessageW(FTabs, TCM_SETITEMW, static_cast<WPARAM>(Page), reinterpret_cast<LPARAM>(&item));
}

// Shows one page and hides the other five. The installer is not asked, so this works for its own
// page changes as well as for a tab click it has allowed.
void TWizardWindow::SetCurrentPage(TPage Page) {
  FCurrent = Page;
  const int index = static_cast<int>(Page);
  SendMessageW(FTabs, TCM_SETCURSEL, index, 0);
  for (int i = 0; i < 6; ++i) ShowWindow(FPages[i], i == index ? SW_SHOW : SW_HIDE);
}

TPage TWizardWindow::GetCurrentPage() { return FCurrent; }

void TWizardWindow::ShowError(const std::string& Text) {
  // Titled like the window, which carries the job's title once it has loaded.
  std::string title = FMain ? WindowText(FMain) : std::string();
  if (title.empty()) title = settings::kWindowTitle;
  MessageBoxW(FMain, WideFrom1252(ToDisplayBreaks(Text)).c_str(), WideFrom1252(title).c_str(),
              MB_OK | MB_ICONERROR);
}

bool TWizardWindow::Confirm(const std::string& Text) {
  // Titled as in ShowError. Only Yes gives true.
  std::string title = FMain ? WindowText(FMain) : std::string();
  if (title.empty()) title = settings::kWindowTitle;
  return MessageBoxW(FMain, WideFrom1252(ToDisplayBreaks(Text)).c_str(),
                     WideFrom1252(title).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TWizardWindow::SetProgress(TControl Control, int32_t Position) {
  if (HWND h = Ctl(Control)) {
    SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(Position), 0);
    // Repaints at once for the same reason as the status text: the caller may be busy for long.
    UpdateWindow(h);
  }
}

namespace {
int CALLBACK BrowseCallback(HWND h, UINT m, LPARAM, LPARAM data) {
  // The start folder can be selected only once the dialog exists, hence the callback. TRUE says
  // that data is a path string and not an item list.
  if (m == BFFM_INITIALIZED && data) SendMessageW(h, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}
}  // namespace

bool TWizardWindow::BrowseFolder(const std::string& Title, std::string& Folder) {
  wchar_t display[MAX_PATH] = {};
  const std::wstring title = WideFrom1252(Title), start = WideFrom1252(Folder);
  BROWSEINFOW bi{};
  bi.hwndOwner = FMain;
  bi.pszDisplayName = display;
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  bi.lpfn = BrowseCallback;
  // The pointer refers to start, which outlives the dialog because the call below returns only
  // after it closes.
  bi.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
  LPITEMIDLIST pidl = SHBrowseForFolderW(&bi);
  if (!pidl) return false;
  wchar_t path[MAX_PATH] = {};
  // Fails for an item that has no place in the file system. Folder is then left as it was, just as
  // when the user cancels.
  const bool ok = SHGetPathFromIDListW(pidl, path) != FALSE;
  // The item list was allocated by the shell and belongs to the caller, so it is freed whether or
  // not a path was found.
  CoTaskMemFree(pidl);
  if (ok) Folder = NarrowTo1252(path);
  return ok;
}

namespace {

// Shared between InputBox and its window procedure. It lives on InputBox's stack, and Done ends
// the loop there.
struct InputState {
  bool Done = false;
  bool Ok = false;
  HWND Edit = nullptr;
};

LRESULT CALLBACK InputProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* st = reinterpret_cast<InputState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (m) {
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_COMMAND:
      if (st && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        st->Ok = LOWORD(w) == IDOK;
        st->Done = true;
      }
      return 0;
    case WM_CLOSE:
      // Closing only marks the end and leaves Ok false, so it counts as Cancel. InputBox destroys
      // the window itself once it is finished with it.
      if (st) st->Done = true;
      return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

bool TWizardWindow::InputBox(const std::string& Caption, const std::string& Prompt,
                             std::string& Value) {
  static bool registered = false;
  // A window class can be registered only once per process, while the prompt may open several
  // times.
  if (!registered) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = InputProc;
    wc.hInstance = FInstance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kInputClass;
    RegisterClassExW(&wc);
    registered = true;
  }
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT r{0, 0, 360, 110};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  RECT owner{};
  // Centres over the main window, or over the desktop when there is none.
  GetWindowRect(FMain ? FMain : GetDesktopWindow(), &owner);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HWND box = CreateWindowExW(exStyle, kInputClass, WideFrom1252(Caption).c_str(), style,
                             owner.left + ((owner.right - owner.left) - w) / 2,
                             owner.top + ((owner.bottom - owner.top) - h) / 2, w, h, FMain, nullptr,
                             FInstance, nullptr);
  if (!box) return false;
  InputState st;
  // Until this is set InputProc finds null, which its handlers check for.
  SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&st));
  auto child = [&](const char* cls, const char* text, DWORD s, int x, int y, int cw, int ch, int id,
                   DWORD ex = 0) {
    HWND c = CreateWindowExW(ex, WideFrom1252(cls).c_str(), WideFrom1252(text).c_str(),
                             WS_CHILD | WS_VISIBLE | s, x, y, cw, ch, box,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), FInstance, nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(FUiFont), FALSE);
    return c;
  };
  child("STATIC", Prompt.c_str(), SS_LEFT | SS_NOPREFIX, 12, 12, 336, 18, -1);
  // The text asked for is a password: it is masked as it is typed.
  st.Edit = child("EDIT", Value.c_str(), ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP, 12, 34, 336, 22,
                  100, WS_EX_CLIENTEDGE);
  child("BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 192, 72, 75, 25, IDOK);
  child("BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 273, 72, 75, 25, IDCANCEL);
  // Disabling the main window makes the prompt modal, although the loop below goes on dispatching
  // messages for the whole thread.
  if (FMain) EnableWindow(FMain, FALSE);
  ShowWindow(box, SW_SHOW);
  SetFocus(st.Edit);
  MSG msg;
  while (!st.Done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(box, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The loop ended through WM_QUIT, which it has taken out of the queue. Posting it again lets the
  // outer loop end too.
  if (!st.Done) PostQuitMessage(static_cast<int>(msg.wParam));
  // Read while the edit control still exists. Value keeps its old content unless OK was pressed.
  if (st.Ok) Value = WindowText(st.Edit);
  SetWindowTextW(st.Edit, L"");
  // Enabled before the prompt is destroyed; otherwise Windows would find the owner disabled and
  // activate a window of another program.
  if (FMain) EnableWindow(FMain, TRUE);
  DestroyWindow(box);
  if (FMain) SetActiveWindow(FMain);
  return st.Ok;
}

// Lets a long-running handler keep the window alive: waiting messages are handled and the call
// returns as soon as the queue is empty. Button clicks are dispatched from here too, so installer
// methods can be entered while another is still running.
void TWizardWindow::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // WM_QUIT is put back for the loop in Run. Without the break this loop would fetch it again
      // and never end.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    PumpOne(msg);
  }
}

void TWizardWindow::Close() {
  // Closed once the running handler has returned.
  FClosing = true;
  // Posted, not sent, so the window is not destroyed under the handler that asked for it.
  // FClosing, set above, carries the message past the checks in HandleMain that would refuse it.
  if (FMain) PostMessageW(FMain, WM_CLOSE, 0, 0);
}

}  // namespace tavor
