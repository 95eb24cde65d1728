// Tavor Demo: the sample application the demo installer installs. It leaves a note that it was
// started ("TavorDemo.started" beside itself) and shows a small window until it is closed.

#include <windows.h>

#include <string>

namespace {

// Writes a marker file beside the executable, then opens one window and handles messages until
// that window is destroyed. OwnFolder cuts the module's full path at its last backslash; WinMain
// uses the result to place the marker and Proc paints it as text.
std::string OwnFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of('\\'));
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      std::string text = "Tavor Demo is installed and running from\n" + OwnFolder();
      SetBkMode(dc, TRANSPARENT);
      SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      InflateRect(&r, -16, -16);
      DrawTextA(dc, text.c_str(), -1, &r, DT_CENTER | DT_WORDBREAK);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY:
      // Posts WM_QUIT, for which GetMessageA returns 0, ending the loop in WinMain.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  const std::string marker = OwnFolder() + "\\TavorDemo.started";
  HANDLE f = CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A marker that cannot be created is skipped, and the window still opens.
  if (f != INVALID_HANDLE_VALUE) {
    const char note[] = "started\r\n";
    DWORD n;
    WriteFile(f, note, sizeof note - 1, &n, nullptr);
    CloseHandle(f);
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour is passed as its index plus one, so that index 0 is not taken for a null
  // brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "TavorDemoWindow";
  RegisterClassA(&wc);
  HWND h = CreateWindowA("TavorDemoWindow", "Tavor Demo", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, 420, 160, nullptr, nullptr, instance, nullptr);
  ShowWindow(h, show);
  MSG msg;
  // GetMessageA returns -1 on an error, so comparing with 0 ends the loop then too.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
