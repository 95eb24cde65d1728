// End-to-end driver of the installer's wizard: starts an installer, works its window as a person
// would (button and radio clicks, typing, keys) and checks what the window shows. Windows only;
// run under Wine by scripts/e2e.sh, which checks the installed result afterwards.
//
//   E2EDriver install SETUP.EXE DEST JOBINI SHOTDIR   full installation for this user
//   E2EDriver nopayload SETUP.EXE                     the stub alone: the open error, then Intro
//   E2EDriver damaged SETUP.EXE DEST                  damaged payload: the file-copy message
//   E2EDriver cancel SETUP.EXE DEST SHOTDIR           Cancel during the copy: asks, rolls back
//   E2EDriver refused SETUP.EXE BADDEST DEST SHOTDIR  a bad destination first, then a payload
//                                                     whose aux.txt Windows refuses
//   E2EDriver uninstall UNINSTALL.EXE SHOTDIR         the uninstaller asked: Yes, then its report
//   E2EDriver folders OUTFILE                         writes the user's special folders
//   E2EDriver timeinstall SETUP.EXE DEST              times the installation step
//
// Prints one line per check and exits 0 when every check passed.

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer/win32/ControlIds.h"

using tavor::TControl;
using tavor::wizard::ControlId;

namespace {

// State shared by the whole driver, for one scenario per run, since nothing resets it. Check adds
// to failures, and each scenario turns that count into its result. Start or Uninstall fills
// setupPid, which FindBox uses to recognise the right message boxes, and setupProcess, which
// WaitExit, the exit code checks and the cleanup in main use.
int failures = 0;
DWORD setupPid = 0;
HANDLE setupProcess = nullptr;
// Null until Start finds the window, and Start's wait loop relies on that. Uninstall leaves it
// null, because it deals with message boxes alone. ShotOf swaps it for a moment.
HWND mainWnd = nullptr;

// A failed check is counted and the scenario goes on, so one run can report several failures. The
// flush keeps the lines already printed if the driver is killed while it waits.
void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// A CR directly before an LF is dropped and the LF itself becomes CR, so "a\r\nb\nc" gives
// "a\rb\rc". Blank lines survive: "\r\n\r\n" becomes "\r\r", which the expected texts in Install
// count on.
std::string Normalize(std::string s) {  // CR LF and CR alike
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    r += s[i] == '\n' ? '\r' : s[i];
  }
  return r;
}

// Windows copies the WM_GETTEXT buffer between processes, so this also reads controls of the
// installer, which GetWindowText does not do. The buffer starts zeroed: a null handle or a hung
// window gives an empty string, and the loops that wait for the title read that as "not yet". Text
// beyond 8191 characters is cut off.
std::string Text(HWND h) {
  char buf[8192] = {};
  SendMessageTimeoutA(h, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                      5000, nullptr);
  return buf;
}

// Carries the wanted id into the enumeration and the match back out. Found stays null when no
// child has the id.
struct FindCtx {
  int Id;
  HWND Found;
};
// Returning FALSE ends the enumeration, so the first child with the id wins.
BOOL CALLBACK FindChild(HWND h, LPARAM l) {
  auto* c = reinterpret_cast<FindCtx*>(l);
  if (GetDlgCtrlID(h) == c->Id) {
    c->Found = h;
    return FALSE;
  }
  return TRUE;
}
// EnumChildWindows also visits children of children, so a control is found whatever panel or page
// holds it; GetDlgItem would see direct children alone. The handle is looked up afresh on each
// call and is null when there is no such control.
HWND Ctl(TControl c) {
  FindCtx ctx{ControlId(c), nullptr};
  EnumChildWindows(mainWnd, FindChild, reinterpret_cast<LPARAM>(&ctx));
  return ctx.Found;
}
HWND Tabs() { return Ctl(TControl::Pages); }
// Page numbers used throughout: 0 Intro, 1 License, 2 Readme, 3 Options, 4 Install, 5 Complete.
// This call blocks until the installer's thread answers, so the loops that run during a copy send
// the same message with a timeout instead.
int Page() { return static_cast<int>(SendMessageA(Tabs(), TCM_GETCURSEL, 0, 0)); }
bool Checked(TControl c) { return SendMessageA(Ctl(c), BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool Enabled(TControl c) { return IsWindowEnabled(Ctl(c)) != FALSE; }

// The sleep has to come first: a sent message is taken ahead of posted ones, so a reply to WM_NULL
// alone would not show that an earlier posted click was handled. The reply then shows that the
// thread is serving messages again, with up to 20 seconds allowed for a slow handler.
void Settle(int ms = 300) {
  // Let the installer handle what was posted: wait until its thread is idle again.
  Sleep(ms);
  DWORD_PTR r;
  SendMessageTimeoutA(mainWnd, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &r);
}

// The click is posted, because a sent one would not return while its handler shows a message box,
// and the driver could then not answer that box. Steps that expect a box or a long copy post
// BM_CLICK themselves and start polling at once instead of settling.
void Click(TControl c) {
  PostMessageA(Ctl(c), BM_CLICK, 0, 0);
  Settle();
}

// Receives the box that FindBox accepts; it stays null when there is none.
struct BoxCtx {
  HWND Box;
};
// Message boxes are top-level windows of the system dialog class "#32770", so they are not among
// the children of mainWnd. The process id keeps out dialogs of other programs, and the visibility
// test keeps out a box that is not shown yet or is already hidden.
BOOL CALLBACK FindBox(HWND h, LPARAM l) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (pid == setupPid && std::string(cls) == "#32770" && IsWindowVisible(h)) {
    reinterpret_cast<BoxCtx*>(l)->Box = h;
    return FALSE;
  }
  return TRUE;
}
HWND MessageBoxWindow() {
  BoxCtx ctx{nullptr};
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&ctx));
  return ctx.Box;
}
// The text of a message box: its static control that is not the icon.
std::string BoxText(HWND box) {
  HWND s = GetDlgItem(box, 0xFFFF);
  return s ? Text(s) : std::string();
}
// Presses OK or, in a box without that id, Cancel. The half second afterwards lets the box
// disappear, so that the next MessageBoxWindow call does not find the same one again.
void CloseBox(HWND box) {
  HWND ok = GetDlgItem(box, IDOK);
  if (!ok) ok = GetDlgItem(box, IDCANCEL);
  PostMessageA(ok, BM_CLICK, 0, 0);
  Sleep(500);
}

// Polls ten times a second and closes the box once its text is read. On a timeout it returns a
// placeholder that matches no text the callers expect, so their check fails and prints a readable
// reason.
std::string WaitForBox(int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (HWND box = MessageBoxWindow()) {
      // A box can be visible before its controls are complete, hence the short wait before its
      // text is read.
      Sleep(200);
      std::string t = BoxText(box);
      CloseBox(box);
      return t;
    }
    Sleep(100);
  }
  return "(no message box)";
}

// Saves the screen area of the main window as SHOTDIR\name.bmp, once the window has settled
// (settleMs 0: at once, for a moment that will not last).
void Screenshot(const std::string& dir, const std::string& name, int settleMs = 400) {
  // An empty directory turns pictures off.
  if (dir.empty()) return;
  if (settleMs > 0) Settle(settleMs);
  RECT r;
  GetWindowRect(mainWnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The pixels come from the screen, not from the window, so whatever lies over the window is in
  // the picture too. The Cancel scenario uses this to show the question on top of the Install
  // page.
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so the old one goes
  // back first.
  SelectObject(mem, old);
  BITMAPINFOHEADER bh{};
  bh.biSize = sizeof bh;
  bh.biWidth = w;
  // A positive height means that rows run from bottom to top, the usual order in a BMP file, so
  // the bits can be written just as GetDIBits delivers them.
  bh.biHeight = h;
  bh.biPlanes = 1;
  bh.biBitCount = 24;
  // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes of colour: 15 + 3 =
  // 18, and clearing the two low bits gives 16.
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> bits(static_cast<size_t>(stride) * h);
  // At 24 bits per pixel there is no colour table, so the bare header can stand in for a
  // BITMAPINFO.
  GetDIBits(mem, bmp, 0, h, bits.data(), reinterpret_cast<BITMAPINFO*>(&bh), DIB_RGB_COLORS);
  BITMAPFILEHEADER fh{};
  // The letters "BM" in little-endian order. The pixels follow the two headers directly, at offset
  // 14 + 40 = 54.
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bh;
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(bits.size());
  std::ofstream f(dir + "\\" + name + ".bmp", std::ios::binary);
  f.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  f.write(reinterpret_cast<const char*>(&bh), sizeof bh);
  f.write(bits.data(), static_cast<std::streamsize>(bits.size()));
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// Saves the screen area of window h (a message box, say) as SHOTDIR\name.bmp.
void ShotOf(HWND h, const std::string& dir, const std::string& name) {
  // Screenshot and the Settle inside it both work on mainWnd, so h takes its place for the call
  // and the real window is put back afterwards.
  HWND keep = mainWnd;
  mainWnd = h;
  Screenshot(dir, name);
  mainWnd = keep;
}

// Waits for a message box, answers it with the button id, and returns its text.
std::string AnswerBox(int seconds, int button, const std::string& shots, const std::string& shot) {
  // Works like WaitForBox, but the caller picks the button and the picture is taken before the
  // press, while the box is still there. On a timeout the same placeholder text comes back.
  for (int i = 0; i < seconds * 10; ++i) {
    if (HWND box = MessageBoxWindow()) {
      Sleep(300);
      std::string t = BoxText(box);
      if (!shots.empty()) ShotOf(box, shots, shot);
      PostMessageA(GetDlgItem(box, button), BM_CLICK, 0, 0);
      Sleep(500);
      return t;
    }
    Sleep(100);
  }
  return "(no message box)";
}

// Starts the installer and waits up to a minute for its main window. On false the failure is
// already counted, so callers just return 1; a process that did start is ended by main.
bool Start(const std::string& setup) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The quotes keep a path with blanks together as the first argument.
  std::string cmd = "\"" + setup + "\"";
  if (!CreateProcessA(setup.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    Check(false, "start " + setup);
    return false;
  }
  setupPid = pi.dwProcessId;
  // This handle stays open for the rest of the run: it is needed to wait for the end, to read the
  // exit code and to stop a process left over. The thread handle has no use here and is closed.
  setupProcess = pi.hProcess;
  CloseHandle(pi.hThread);
  for (int i = 0; i < 600 && !mainWnd; ++i) {
    HWND h = nullptr;
    // Passing the last hit back in continues the search behind it, so all windows of the class are
    // looked at. The process id then picks the one that belongs to this run, even if another
    // installer is open.
    while ((h = FindWindowExA(nullptr, h, tavor::wizard::kMainWindowClass, nullptr))) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      if (pid == setupPid) mainWnd = h;
    }
    if (!mainWnd) Sleep(100);
  }
  Check(mainWnd != nullptr, "the wizard window appears");
  return mainWnd != nullptr;
}

// False means the process is still running when the time is up; main then terminates it.
bool WaitExit(int seconds) {
  return WaitForSingleObject(setupProcess, seconds * 1000) == WAIT_OBJECT_0;
}

// Returns the text after the first "=" of the first line whose key matches, ignoring case:
// "Title=A=B" gives "A=B". Section headers play no part and blanks are not trimmed. A missing file
// or key gives an empty string.
std::string IniValue(const std::string& file, const std::string& key) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string line;
  std::string all = ss.str();
  size_t i = 0;
  while (i <= all.size()) {
    // Cutting at either character handles all line endings. CR LF merely adds an empty line, which
    // has no "=" and is passed over.
    size_t e = all.find_first_of("\r\n", i);
    if (e == std::string::npos) e = all.size();
    line = all.substr(i, e - i);
    size_t eq = line.find('=');
    if (eq != std::string::npos && lstrcmpiA(line.substr(0, eq).c_str(), key.c_str()) == 0)
      return line.substr(eq + 1);
    i = e + 1;
  }
  return "";
}

// The buffer starts zeroed, so a folder that cannot be found gives an empty string.
std::string SpecialFolder(int csidl) {
  char p[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, csidl, nullptr, 0, p);
  return p;
}

void ClickTabs() {
  // Clicks along the whole tab strip: no click may change the page.
  const int before = Page();
  // Thirty clicks, 16 pixels apart from x = 8 to x = 472, close enough together to hit each tab in
  // that stretch without knowing where the tabs begin.
  for (int x = 8; x < 480; x += 16) {
    PostMessageA(Tabs(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 10));
    PostMessageA(Tabs(), WM_LBUTTONUP, 0, MAKELPARAM(x, 10));
  }
  Settle();
  Check(Page() == before, "clicking the tabs leaves the page as it was");
}

int Install(const std::string& setup, const std::string& dest, const std::string& jobIni,
            const std::string& shots) {
  // Quick Launch exists in this profile, so the installer writes a shortcut there too.
  std::string ql = SpecialFolder(CSIDL_APPDATA) + "\\Microsoft\\Internet Explorer\\Quick Launch";
  SHCreateDirectoryExA(nullptr, ql.c_str(), nullptr);
  if (!Start(setup)) return 1;
  // The expected texts come from the job file, so the checks follow the job and need no change
  // when its title or message does.
  const std::string title = IniValue(jobIni, "Title");
  const std::string message = IniValue(jobIni, "InstMessage");
  const std::string app = IniValue(jobIni, "Appname");
  // The window exists before its texts are filled in, so up to ten seconds are allowed for the
  // title. Checks made earlier would compare empty labels.
  for (int i = 0; i < 100 && Text(Ctl(TControl::TitleLabel)).empty(); ++i) Sleep(100);
  Settle();
  Check(MessageBoxWindow() == nullptr, "no error on start");
  Check(Page() == 0, "the wizard starts on Intro");
  Check(Text(mainWnd) == title, "the caption is the job's Title: " + Text(mainWnd));
  Check(Text(Ctl(TControl::TitleLabel)) == title, "the title label is the job's Title");
  Check(Normalize(Text(Ctl(TControl::IntroMessage))) == Normalize(message),
        "the message label is InstMessage");
  Check(Enabled(TControl::NextButton) && Text(Ctl(TControl::NextButton)) == "Next >",
        "Next > is enabled on Intro");
  Check(!Enabled(TControl::BackButton), "Back is disabled on Intro");
  Check(
      Text(Ctl(TControl::BackButton)) == "< Back" && Text(Ctl(TControl::CancelButton)) == "Cancel",
      "Back and Cancel captions");
  Check(Text(Ctl(TControl::LaunchCheck)) == "Launch " + app,
        "the launch box reads Launch + Appname");
  Screenshot(shots, "1-intro");
  ClickTabs();
  // The key goes to a control, as it would from the keyboard, because a dialog-style message loop
  // turns Escape into Cancel for the whole window. Both existence and visibility are checked, so a
  // window that was merely hidden fails too.
  PostMessageA(Ctl(TControl::NextButton), WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageA(Ctl(TControl::NextButton), WM_KEYUP, VK_ESCAPE, 0);
  Settle();
  Check(IsWindow(mainWnd) && IsWindowVisible(mainWnd), "Escape does not close the window");

  Click(TControl::NextButton);
  Check(Page() == 1, "Next goes to License");
  Check(!Enabled(TControl::NextButton), "Next is disabled on License");
  Check(!Checked(TControl::AgreeRadio) && !Checked(TControl::DisagreeRadio),
        "both license choices start unchecked");
  Screenshot(shots, "2-license");
  Click(TControl::AgreeRadio);
  Check(Enabled(TControl::NextButton), "Agree enables Next");
  Click(TControl::DisagreeRadio);
  Check(!Enabled(TControl::NextButton) && !Checked(TControl::AgreeRadio),
        "Do not agree disables Next again");
  // Going back and forth must clear the choice: coming to License a second time starts with both
  // boxes unchecked and Next disabled, whatever was clicked before.
  Click(TControl::BackButton);
  Check(Page() == 0 && Enabled(TControl::NextButton), "Back goes to Intro with Next enabled");
  Click(TControl::NextButton);
  Check(Page() == 1 && !Checked(TControl::AgreeRadio) && !Checked(TControl::DisagreeRadio) &&
            !Enabled(TControl::NextButton),
        "License again: both unchecked, Next disabled");
  // Repeated here while Next is disabled, because a tab that reacted to clicks would let the user
  // go round the license.
  ClickTabs();
  Click(TControl::AgreeRadio);
  Click(TControl::NextButton);
  Check(Page() == 2 && Enabled(TControl::NextButton), "Next goes to Readme");
  Screenshot(shots, "3-readme");
  Click(TControl::NextButton);
  Check(Page() == 3, "Next goes to Options");
  Check(Checked(TControl::DesktopCheck) && Checked(TControl::QuickLaunchCheck),
        "desktop and Quick Launch are checked");
  Check(Text(Ctl(TControl::QuickLaunchCheck)) == "Quick launch shortcut",
        "the Quick Launch caption");
  Screenshot(shots, "4-options");
  Click(TControl::ThisUserRadio);
  Check(Checked(TControl::ThisUserRadio) && !Checked(TControl::AllUsersRadio),
        "this user only is chosen");
  // Typed with a trailing backslash: the installer removes it.
  SendMessageA(Ctl(TControl::DestDirEdit), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>((dest + "\\").c_str()));
  // Enter in the destination box presses the default button, Next.
  PostMessageA(Ctl(TControl::DestDirEdit), WM_KEYDOWN, VK_RETURN, 0);
  PostMessageA(Ctl(TControl::DestDirEdit), WM_KEYUP, VK_RETURN, 0);
  Settle();
  Check(Page() == 4, "Enter presses Next: the Install page");
  const std::string expected = app + " is now ready to be installed into \r\r" + dest +
                               "\\\r\rTo continue, click the Next button.";
  Check(Normalize(Text(Ctl(TControl::InstallText))) == expected, "the Install page text");
  Screenshot(shots, "5-install");

  PostMessageA(Ctl(TControl::NextButton), BM_CLICK, 0, 0);
  bool done = false;
  // At least five minutes of polling, at 0.1 second a round. A box counts as a failure but is
  // closed all the same, since the installation could not go on behind it.
  for (int i = 0; i < 3000 && !done; ++i) {
    if (HWND box = MessageBoxWindow()) {
      Check(false, "message during the installation: " + BoxText(box));
      CloseBox(box);
    }
    // The installer's thread may be busy copying, so the question has a time limit of one second.
    // No answer counts as "not there yet", like any page other than 5.
    DWORD_PTR r = 0;
    if (SendMessageTimeoutA(Tabs(), TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 1000, &r) && r == 5)
      done = true;
    else
      Sleep(100);
  }
  Check(done, "the installation ends on Complete");
  Settle();
  Check(Text(Ctl(TControl::NextButton)) == "Finish" && Enabled(TControl::NextButton),
        "Next reads Finish and is enabled");
  Check(!Enabled(TControl::BackButton) && !Enabled(TControl::CancelButton),
        "Back and Cancel are disabled");
  Check(Checked(TControl::LaunchCheck), "Launch is checked");
  // Here the destination appears without its backslash and is followed by the full stop: C:\App
  // gives "C:\App.".
  Check(Normalize(Text(Ctl(TControl::CompleteLabel))) ==
            "Congratulations, installation is now complete!\r" + app + " was installed into " +
                dest + ".",
        "the Complete page names the destination");
  Screenshot(shots, "6-complete");
  // Launch stays checked in this scenario, so Finish also starts the installed program. The others
  // that reach Complete uncheck it first.
  Click(TControl::NextButton);
  Check(WaitExit(30), "Finish closes the installer");
  return failures ? 1 : 0;
}

int NoPayload(const std::string& setup) {
  if (!Start(setup)) return 1;
  std::string text = WaitForBox(30);
  // rfind with position 0 is a test for the beginning of the text. back() is reached after that
  // has matched, so the text cannot be empty there.
  Check(text.rfind("Cannot open file '", 0) == 0 && text.back() == '\'', "the open error: " + text);
  Settle();
  Check(IsWindowVisible(mainWnd) && Page() == 0, "the window stays up on Intro");
  // Without a payload there is no job to supply an application name, so the box must still carry
  // the caption built into the window, compared letter for letter.
  Check(Text(Ctl(TControl::LaunchCheck)) == "Lauch", "the window's own texts stay");
  Click(TControl::CancelButton);
  Check(WaitExit(30), "Cancel closes the installer");
  return failures ? 1 : 0;
}

int Damaged(const std::string& setup, const std::string& dest) {
  if (!Start(setup)) return 1;
  // Waits for five seconds at most and goes on without a title, since a damaged payload may not
  // deliver one.
  for (int i = 0; i < 50 && Text(Ctl(TControl::TitleLabel)).empty(); ++i) Sleep(100);
  Settle();
  // A message at this point is noted and not counted as a failure; the check that matters is the
  // one on the file copy.
  if (HWND box = MessageBoxWindow()) {
    std::printf("note: message on start: %s\n", BoxText(box).c_str());
    CloseBox(box);
  }
  Click(TControl::NextButton);
  Click(TControl::AgreeRadio);
  Click(TControl::NextButton);
  Click(TControl::NextButton);
  Click(TControl::ThisUserRadio);
  // BM_SETCHECK changes the mark directly, without the click notification that BM_CLICK would send
  // to the parent.
  SendMessageA(Ctl(TControl::QuickLaunchCheck), BM_SETCHECK, BST_UNCHECKED, 0);
  SendMessageA(Ctl(TControl::DestDirEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(dest.c_str()));
  Click(TControl::NextButton);
  Check(Page() == 4, "on the Install page");
  PostMessageA(Ctl(TControl::NextButton), BM_CLICK, 0, 0);
  std::string text = WaitForBox(120);
  Check(
      text.rfind("There was an error in the file copy.  Installation may not be complete", 0) == 0,
      "the file-copy message: " + text);
  // Further messages are closed and noted, so that the wizard can reach Complete; how many come is
  // left open.
  for (int i = 0; i < 300; ++i) {
    if (HWND box = MessageBoxWindow()) {
      std::printf("note: further message: %s\n", BoxText(box).c_str());
      CloseBox(box);
    }
    DWORD_PTR r = 0;
    if (SendMessageTimeoutA(Tabs(), TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 1000, &r) && r == 5) break;
    Sleep(100);
  }
  Check(Page() == 5, "the installation still ends on Complete");
  Check(Text(Ctl(TControl::CompleteLabel)).rfind("The installation is incomplete.", 0) == 0,
        "the Complete page says the installation is incomplete");
  // Keeps Finish from starting a program out of an incomplete installation.
  SendMessageA(Ctl(TControl::LaunchCheck), BM_SETCHECK, BST_UNCHECKED, 0);
  Click(TControl::NextButton);
  Check(WaitExit(30), "Finish closes the installer");
  return failures ? 1 : 0;
}

// Starts the installer and goes to the Install page: agreed, this user only, dest typed in. With
// toInstall false it stops on Options with dest typed in.
bool StartAndWalkToInstall(const std::string& setup, const std::string& dest,
                           bool toInstall = true) {
  if (!Start(setup)) return false;
  for (int i = 0; i < 100 && Text(Ctl(TControl::TitleLabel)).empty(); ++i) Sleep(100);
  Settle();
  Click(TControl::NextButton);
  Click(TControl::AgreeRadio);
  Click(TControl::NextButton);
  Click(TControl::NextButton);
  Click(TControl::ThisUserRadio);
  SendMessageA(Ctl(TControl::DestDirEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(dest.c_str()));
  // The page check is also the return value, so a walk that went astray ends the scenario before
  // it clicks on the wrong page.
  if (!toInstall) {
    Check(Page() == 3, "on the Options page");
    return Page() == 3;
  }
  Click(TControl::NextButton);
  Check(Page() == 4, "on the Install page");
  return Page() == 4;
}

int Cancel(const std::string& setup, const std::string& dest, const std::string& shots) {
  if (!StartAndWalkToInstall(setup, dest)) return 1;
  // Both clicks wait in the queue: the copy starts and the first progress report sees Cancel.
  PostMessageA(Ctl(TControl::NextButton), BM_CLICK, 0, 0);
  PostMessageA(Ctl(TControl::CancelButton), BM_CLICK, 0, 0);
  std::string question;
  // The question must be up before the picture is taken, and it is left unanswered here; AnswerBox
  // below finds the same box and presses Yes.
  for (int i = 0; i < 300 && !MessageBoxWindow(); ++i) Sleep(100);
  Screenshot(shots, "7-install-cancel");  // the Install page with the progress bar and the question
  question = AnswerBox(10, IDYES, "", "");
  Check(question.find("cancel the installation") != std::string::npos,
        "Cancel during the copy asks first: " + question);
  // The rollback runs between the answer and this report, hence the longer wait.
  const std::string report = AnswerBox(60, IDOK, "", "");
  Check(report.rfind("The installation was cancelled.", 0) == 0, "then reports: " + report);
  Check(WaitExit(30), "the installer closes");
  DWORD code = 0;
  // Meaningful once the process has ended: for a running one Windows reports STILL_ACTIVE (259),
  // which fails the check as well.
  GetExitCodeProcess(setupProcess, &code);
  Check(code == 1, "exit code 1 (cancelled): " + std::to_string(code));
  return failures ? 1 : 0;
}

// A destination that is a file is refused on Options; then the copy of a payload holding a name
// Windows refuses (aux.txt) goes on past it, lists it, and ends on an incomplete Complete page.
int Refused(const std::string& setup, const std::string& badDest, const std::string& dest,
            const std::string& shots) {
  if (!StartAndWalkToInstall(setup, badDest, false)) return 1;
  PostMessageA(Ctl(TControl::NextButton), BM_CLICK, 0, 0);
  const std::string problem = AnswerBox(30, IDOK, shots, "b1-bad-destination");
  Check(problem.rfind("A file is in the way of the destination folder:", 0) == 0,
        "a bad destination is refused: " + problem);
  Settle();
  Check(Page() == 3, "the wizard stays on Options");
  // WM_SETTEXT replaces the whole content, so nothing of the refused path remains.
  SendMessageA(Ctl(TControl::DestDirEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(dest.c_str()));
  Click(TControl::NextButton);
  Check(Page() == 4, "a good destination leads on to Install");

  PostMessageA(Ctl(TControl::NextButton), BM_CLICK, 0, 0);
  // The Install page while the copy runs: the progress bar between empty and full.
  bool shot = false;
  // Samples the bar every 20 ms and takes one picture at a position between 50 and 900, clear of
  // both ends. A message box ends the loop early, because the copy is over or stuck by then.
  for (int i = 0; i < 600 && !shot && !MessageBoxWindow(); ++i) {
    DWORD_PTR pos = 0;
    if (SendMessageTimeoutA(Ctl(TControl::ProgressBar), PBM_GETPOS, 0, 0, SMTO_NORMAL, 1000,
                            &pos) &&
        pos > 50 && pos < 900) {
      // No settling here: the wait alone could outlast the copy and miss the moment.
      Screenshot(shots, "b2-install-progress", 0);
      shot = true;
    } else {
      Sleep(20);
    }
  }
  Check(shot, "the progress bar moves during the copy");
  std::string text;
  // Up to two minutes for the report. It is photographed before it is closed, because the list of
  // refused files is shown there.
  for (int i = 0; i < 1200 && text.empty(); ++i) {
    if (HWND box = MessageBoxWindow()) {
      Sleep(300);
      text = BoxText(box);
      ShotOf(box, shots, "b3-not-installed");
      CloseBox(box);
    } else {
      Sleep(100);
    }
  }
  Check(text.rfind("There was an error in the file copy.  Installation may not be complete", 0) ==
                0 &&
            text.find("Not installed:") != std::string::npos &&
            text.find("aux.txt - name refused by Windows") != std::string::npos,
        "the message lists the refused file with its cause: " + text);
  for (int i = 0; i < 300; ++i) {
    if (HWND box = MessageBoxWindow()) {
      // One message has to cover all refused files, so another one counts as a failure here,
      // unlike in Damaged.
      Check(false, "a further message: " + BoxText(box));
      CloseBox(box);
    }
    DWORD_PTR r = 0;
    if (SendMessageTimeoutA(Tabs(), TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 1000, &r) && r == 5) break;
    Sleep(100);
  }
  Settle();
  Check(Page() == 5, "the installation ends on Complete");
  Check(
      Normalize(Text(Ctl(TControl::CompleteLabel))).rfind("The installation is incomplete.\r", 0) ==
          0,
      "the Complete page says the installation is incomplete: " +
          Text(Ctl(TControl::CompleteLabel)));
  Screenshot(shots, "b4-complete-incomplete");
  SendMessageA(Ctl(TControl::LaunchCheck), BM_SETCHECK, BST_UNCHECKED, 0);
  Click(TControl::NextButton);
  Check(WaitExit(30), "Finish closes the installer");
  DWORD code = 0;
  GetExitCodeProcess(setupProcess, &code);
  Check(code == 2, "exit code 2 (incomplete): " + std::to_string(code));
  return failures ? 1 : 0;
}

// Does its own start, because Start would wait for a wizard window and the uninstaller is driven
// through message boxes alone.
int Uninstall(const std::string& uninstaller, const std::string& shots) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + uninstaller + "\"";
  if (!CreateProcessA(uninstaller.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    Check(false, "start " + uninstaller);
    return 1;
  }
  // FindBox compares with this id, so the question and the report must come from the very process
  // started here.
  setupPid = pi.dwProcessId;
  setupProcess = pi.hProcess;
  CloseHandle(pi.hThread);
  const std::string question = AnswerBox(60, IDYES, shots, "8-uninstall-question");
  Check(question.rfind("Remove ", 0) == 0, "the uninstaller asks first: " + question);
  const std::string report = AnswerBox(60, IDOK, shots, "9-uninstall-report");
  Check(report.find("was removed") != std::string::npos, "and reports: " + report);
  Check(WaitExit(30), "the uninstaller ends");
  DWORD code = 0;
  GetExitCodeProcess(setupProcess, &code);
  // A program still running from the destination (the one Finish launched) cannot go: then the
  // report names it and the exit code is 2.
  const bool partly = report.find("except for") != std::string::npos;
  Check(partly ? code == 2 : code == 0, "exit code " + std::to_string(code));
  return failures ? 1 : 0;
}

// Goes through the pages to Install and times the installation itself: from the click on Next
// to the Complete page. Prints "install-ms=N".
int TimeInstall(const std::string& setup, const std::string& dest) {
  if (!StartAndWalkToInstall(setup, dest)) return 1;
  // Taken before the click is posted, so the time includes the handling of the click.
  const DWORD start = GetTickCount();
  PostMessageA(Ctl(TControl::NextButton), BM_CLICK, 0, 0);
  bool done = false;
  // Polling every 20 ms keeps the error of the measurement small; the number of rounds allows at
  // least twenty minutes.
  for (int i = 0; i < 60000 && !done; ++i) {
    DWORD_PTR r = 0;
    if (SendMessageTimeoutA(Tabs(), TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 1000, &r) && r == 5)
      done = true;
    else
      Sleep(20);
  }
  // Unsigned subtraction stays right when the tick counter wraps around: from 0xFFFFFFF0 to 0x10
  // gives 32 ms.
  const DWORD ms = GetTickCount() - start;
  Check(done, "the installation ends on Complete");
  std::printf("install-ms=%lu\n", static_cast<unsigned long>(ms));
  SendMessageA(Ctl(TControl::LaunchCheck), BM_SETCHECK, BST_UNCHECKED, 0);
  Click(TControl::NextButton);
  WaitExit(30);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv, argv + argc);
  // Stays 2 when no command fits, which sets wrong usage apart from failed checks (1).
  int rc = 2;
  // The counts include the program name and the command, so install with its four arguments needs
  // six. Further arguments are ignored.
  if (a.size() >= 6 && a[1] == "install")
    rc = Install(a[2], a[3], a[4], a[5]);
  else if (a.size() >= 3 && a[1] == "nopayload")
    rc = NoPayload(a[2]);
  else if (a.size() >= 4 && a[1] == "damaged")
    rc = Damaged(a[2], a[3]);
  else if (a.size() >= 5 && a[1] == "cancel")
    rc = Cancel(a[2], a[3], a[4]);
  else if (a.size() >= 6 && a[1] == "refused")
    rc = Refused(a[2], a[3], a[4], a[5]);
  else if (a.size() >= 4 && a[1] == "uninstall")
    rc = Uninstall(a[2], a[3]);
  else if (a.size() >= 4 && a[1] == "timeinstall")
    rc = TimeInstall(a[2], a[3]);
  else if (a.size() >= 3 && a[1] == "folders") {
    // This command starts no process and makes no checks, so it returns before the cleanup and the
    // summary.
    std::ofstream f(a[2]);
    f << "programs=" << SpecialFolder(CSIDL_PROGRAMS) << "\n"
      << "desktop=" << SpecialFolder(CSIDL_DESKTOPDIRECTORY) << "\n"
      << "appdata=" << SpecialFolder(CSIDL_APPDATA) << "\n";
    return 0;
  } else {
    std::fprintf(stderr, "usage: E2EDriver install|nopayload|damaged|folders ...\n");
  }
  // A scenario that gave up early leaves its installer open. WAIT_TIMEOUT with a wait of zero
  // means it is still running, and it is stopped so that it cannot disturb the next run.
  if (setupProcess && WaitForSingleObject(setupProcess, 0) == WAIT_TIMEOUT)
    TerminateProcess(setupProcess, 1);
  std::printf("%d failed checks\n", failures);
  return rc;
}
