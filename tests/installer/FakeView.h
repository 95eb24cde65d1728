/*
 * Setters store state in public maps, getters read it back from them, and tests can inspect or
 * preset the same members directly. Dialog calls record what they were asked and reply from answer
 * fields that must be filled in before the logic runs; left alone, they decline. User actions
 * enter through Click and through the OnPump callback, which runs inside ProcessMessages.
 */
#pragma once
// A recording stand-in for the installer window: keeps every control's state as the logic set
// it, records the calls in order and answers dialogs from a script.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/InstallerView.h"

namespace sfxtest {

using tavor::TControl;
using tavor::TPage;

const char* ControlName(TControl c);

class FakeView : public tavor::TInstallerView {
 public:
  void SetText(TControl c, const std::string& t) override {
    Log("SetText " + std::string(ControlName(c)) + "=" + t);
    Texts[c] = t;
  }
  // Indexing adds a missing entry, so a control never written reads as empty text.
  std::string GetText(TControl c) override { return Texts[c]; }
  void SetHint(TControl c, const std::string& h) override { Hints[c] = h; }
  // Stored inverted, as visibility is, because a missing map entry reads as false: untouched
  // controls count as enabled and visible.
  void SetEnabled(TControl c, bool e) override { Disabled[c] = !e; }
  bool GetEnabled(TControl c) override { return !Disabled[c]; }
  void SetVisible(TControl c, bool v) override { Hidden[c] = !v; }
  bool GetVisible(TControl c) override { return !Hidden[c]; }
  void SetChecked(TControl c, bool v) override;
  bool GetChecked(TControl c) override { return Checked[c]; }
  void SetRichText(TControl c, const std::string& rtf) override { RichTexts[c] = rtf; }
  std::string GetRichText(TControl c) override { return RichTexts[c]; }
  void SetIcon(TControl c, const std::string& icon) override {
    Log("SetIcon " + std::string(ControlName(c)));
    Icons[c] = icon;
  }
  void SetPageCaption(TPage p, const std::string& caption) override { PageCaptions[p] = caption; }
  void SetCurrentPage(TPage p) override { Page = p; }
  TPage GetCurrentPage() override { return Page; }
  void ShowError(const std::string& text) override {
    Log("ShowError " + text);
    Errors.push_back(text);
  }
  bool Confirm(const std::string& text) override {
    Log("Confirm " + text);
    Questions.push_back(text);
    return ConfirmAnswer;
  }
  void SetProgress(TControl, int32_t position) override { Progress.push_back(position); }
  bool BrowseFolder(const std::string& title, std::string& folder) override {
    BrowseTitle = title;
    // Saved before the assignment below overwrites the caller's start folder; on cancel that
    // folder stays unchanged.
    BrowseStart = folder;
    if (!BrowseAnswer) return false;
    folder = BrowseResult;
    return true;
  }
  // Answers from InputAnswers in turn (a missing answer cancels); records what was shown.
  bool InputBox(const std::string& caption, const std::string& prompt,
                std::string& value) override {
    // Recorded first, so the size is the number of this call and size minus one its answer. With
    // one scripted answer, the second call sees 2 > 1 and cancels, leaving value untouched.
    Prompts.push_back({caption, prompt, value});
    if (Prompts.size() > InputAnswers.size() || !InputAnswers[Prompts.size() - 1].Ok) return false;
    value = InputAnswers[Prompts.size() - 1].Value;
    return true;
  }
  // OnPump stands for what the user does while the logic lets messages through.
  void ProcessMessages() override {
    // Counted before the callback, so OnPump can tell which pump it is in.
    ++Pumps;
    if (OnPump) OnPump();
  }
  void Close() override {
    Log("Close");
    Closed = true;
  }

  // The user clicking a radio button or check box.
  void Click(TControl c) {
    // Check boxes toggle, while anything else is set to true, so clicking a selected radio button
    // keeps it selected. Only state changes here; the form's own click handler has to be called
    // separately.
    SetChecked(c, c == TControl::DesktopCheck || c == TControl::QuickLaunchCheck ||
                          c == TControl::LaunchCheck
                      ? !Checked[c]
                      : true);
  }

  std::map<TControl, std::string> Texts, Hints, RichTexts, Icons;
  std::map<TControl, bool> Disabled, Hidden, Checked;
  std::map<TPage, std::string> PageCaptions;
  TPage Page = TPage::kNoPage;
  std::vector<std::string> Errors;
  // Holds SetText, SetIcon, ShowError, Confirm and Close in call order; other setters leave no
  // entry.
  std::vector<std::string> Calls;
  int Pumps = 0;
  std::function<void()> OnPump;
  std::vector<std::string> Questions;
  bool ConfirmAnswer = false;
  std::vector<int32_t> Progress;
  bool Closed = false;
  bool BrowseAnswer = false;
  std::string BrowseResult, BrowseTitle, BrowseStart;
  struct Answer {
    bool Ok;
    std::string Value;
  };
  // Matched to Prompts by position, so clearing Prompts restarts the script.
  std::vector<Answer> InputAnswers;
  struct Prompt {
    std::string Caption, Text, Initial;
  };
  std::vector<Prompt> Prompts;

 private:
  void Log(const std::string& s) { Calls.push_back(s); }
};

}  // namespace sfxtest
