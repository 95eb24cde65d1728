#pragma once
// TWizardWindow: the installer's wizard window built from standard Windows controls.
//
// It implements TInstallerView for TInstaller and forwards the user's clicks to TInstaller's
// handlers. The window is a fixed-size dialog-style frame without caption buttons, centred on the
// screen, client area 603 x 335: a bottom bar with Back, Next (the default button) and Cancel, the
// side picture on the left and a six-page tab control. Clicking a tab never changes the page: the
// tab control asks TInstaller::PagesChanging, which refuses.
//
// Threading: everything runs on the thread that created the window.

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "installer/InstallerView.h"
#include "installer/win32/JpegImage.h"

namespace tavor {

class TInstaller;

class TWizardWindow : public TInstallerView {
 public:
  explicit TWizardWindow(HINSTANCE Instance);
  ~TWizardWindow() override;
  TWizardWindow(const TWizardWindow&) = delete;
  TWizardWindow& operator=(const TWizardWindow&) = delete;

  // Creates the window and its controls (hidden). Raises sfs::Exception when that fails.
  void Create();
  // The logic whose handlers the controls call; set before the window is shown.
  void SetForm(TInstaller* Form) { FInstaller = Form; }
  void Show();
  // Runs the message loop until the window is gone; answers the exit code.
  int Run();
  HWND Handle() const { return FMain; }

  // TInstallerView
  void SetText(TControl Control, const std::string& Text) override;
  std::string GetText(TControl Control) override;
  void SetHint(TControl Control, const std::string& Hint) override;
  void SetEnabled(TControl Control, bool Enabled) override;
  bool GetEnabled(TControl Control) override;
  void SetVisible(TControl Control, bool Visible) override;
  bool GetVisible(TControl Control) override;
  void SetChecked(TControl Control, bool Checked) override;
  bool GetChecked(TControl Control) override;
  void SetRichText(TControl Control, const std::string& Rtf) override;
  std::string GetRichText(TControl Control) override;
  void SetIcon(TControl Control, const std::string& IconFile) override;
  void SetPageCaption(TPage Page, const std::string& Caption) override;
  void SetCurrentPage(TPage Page) override;
  TPage GetCurrentPage() override;
  void ShowError(const std::string& Text) override;
  bool Confirm(const std::string& Text) override;
  void SetProgress(TControl Control, int32_t Position) override;
  bool BrowseFolder(const std::string& Title, std::string& Folder) override;
  bool InputBox(const std::string& Caption, const std::string& Prompt, std::string& Value) override;
  void ProcessMessages() override;
  void Close() override;

 private:
  static LRESULT CALLBACK MainProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK PageProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT HandleMain(HWND, UINT, WPARAM, LPARAM);
  LRESULT HandleCommand(int Id, int Code, HWND Control);
  LRESULT HandleDraw(DRAWITEMSTRUCT* Draw);
  HBRUSH HandleColor(HDC Dc, HWND Control);

  HWND MakeControl(TControl Control, HWND Parent, const char* Class, const char* Text, DWORD Style,
                   int X, int Y, int W, int H, HFONT Font, DWORD ExStyle = 0);
  HWND Ctl(TControl Control) const;
  HFONT MakeFont(int Height, bool Bold);
  // Calls a TInstaller handler; an exception escaping it is shown in a message box.
  template <class F>
  void Dispatch(F&& Handler);
  bool PumpOne(MSG& Msg);

  HINSTANCE FInstance;
  HWND FMain = nullptr;
  HWND FTabs = nullptr;
  HWND FTooltip = nullptr;
  HWND FPages[6] = {};
  std::map<TControl, HWND> FControls;
  std::map<TControl, HICON> FIcons;
  HFONT FUiFont = nullptr;
  std::map<std::pair<int, bool>, HFONT> FFonts;
  wizard::TDibImage FSidePicture;
  HMODULE FRichEditLib = nullptr;
  HBRUSH FPageBrush = nullptr;
  TPage FCurrent = TPage::kNoPage;
  TInstaller* FInstaller = nullptr;
  bool FClosing = false;
};

}  // namespace tavor
