/*
 * Turns a command line into a TInstallOptions, then drives the installer through an unattended run
 * with no window to answer it. Parsing does not throw for a bad switch: it keeps the first problem
 * in Error, and the run raises it inside its own try block so that it reaches the log and the exit
 * code. The view stands in for the wizard: choices are written to its controls, the installer
 * reads them there, and messages collect in it until they are copied to the log.
 */
#include "installer/SilentInstall.h"

#include <exception>
#include <stdexcept>

#include "base/StringList.h"
#include "installer/Installer.h"

namespace tavor {

namespace {

// name has to be in upper case, since only arg is folded, and only for a to z. The whole text must
// match: "/s" equals "/S", "/SX" does not.
bool SameSwitch(const std::string& arg, const char* name) {
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i >= arg.size()) return false;
    char a = arg[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != name[i]) return false;
  }
  return i == arg.size();
}

bool StartsWithSwitch(const std::string& arg, const char* prefix) {
  const std::string p = prefix;
  return arg.size() >= p.size() && SameSwitch(arg.substr(0, p.size()), prefix);
}

std::string Unquoted(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != '"') r += c;
  return r;
}

}  // namespace

TInstallOptions ParseCommandLine(const std::string& Line) {
  TInstallOptions o;
  size_t at = 0;
  while (at < Line.size()) {
    while (at < Line.size() && (Line[at] == ' ' || Line[at] == '\t')) ++at;
    if (at >= Line.size()) break;
    // /D= takes the rest of the line, blanks included. A launcher that quotes arguments with
    // blanks (Wine's, for one) turns it into "/D=...": the quotes go.
    const bool quotedDest = Line[at] == '"';
    // The prefix is tested before the argument is cut at blanks, because the path may hold blanks.
    // For "/D=C:\My App" three characters are skipped and Dest is "C:\My App"; with a leading
    // quote four are skipped and one closing quote is dropped.
    if (StartsWithSwitch(Line.substr(at + (quotedDest ? 1 : 0), 3), "/D=")) {
      o.Dest = Line.substr(at + (quotedDest ? 4 : 3));
      while (!o.Dest.empty() && (o.Dest.back() == ' ' || o.Dest.back() == '\t')) o.Dest.pop_back();
      if (quotedDest && !o.Dest.empty() && o.Dest.back() == '"') o.Dest.pop_back();
      break;
    }
    size_t end = at;
    bool quoted = false;
    // A blank ends an argument only outside quotes, so /LOG="my log.txt" stays whole and Unquoted
    // later yields my log.txt.
    while (end < Line.size() && (quoted || (Line[end] != ' ' && Line[end] != '\t'))) {
      if (Line[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string arg = Line.substr(at, end - at);
    at = end;
    if (SameSwitch(arg, "/S")) {
      o.Silent = true;
    } else if (SameSwitch(arg, "/ALLUSERS")) {
      o.AllUsers = true;
    } else if (SameSwitch(arg, "/CURRENTUSER")) {
      o.CurrentUser = true;
    } else if (SameSwitch(arg, "/NOSHORTCUTS")) {
      o.NoShortcuts = true;
    } else if (StartsWithSwitch(arg, "/LOG=")) {
      o.LogFile = Unquoted(arg.substr(5));
      if (o.LogFile.empty() && o.Error.empty()) o.Error = "/LOG= needs a file name";
    } else if (o.Error.empty()) {
      o.Error = "unknown switch " + arg;
    }
  }
  // Tested after the loop, so the order of the two switches does not matter and an earlier error
  // is kept.
  if (o.AllUsers && o.CurrentUser && o.Error.empty())
    o.Error = "/ALLUSERS and /CURRENTUSER exclude each other";
  return o;
}

// Checking one radio button clears its partner, as the window does; unchecking one leaves the
// partner alone.
void TSilentView::SetChecked(TControl Control, bool Checked) {
  FChecked[Control] = Checked;
  if (!Checked) return;
  static const std::pair<TControl, TControl> kGroups[] = {
      {TControl::AgreeRadio, TControl::DisagreeRadio},
      {TControl::AllUsersRadio, TControl::ThisUserRadio}};
  for (const auto& [a, b] : kGroups) {
    if (Control == a) FChecked[b] = false;
    if (Control == b) FChecked[a] = false;
  }
}

int32_t RunSilentInstall(TInstaller& Form, TSilentView& View, const TInstallOptions& Options) {
  int32_t code = kExitInstalled;
  std::vector<std::string> errors;
  auto fail = [&](const std::string& why) {
    errors.push_back(why);
    code = kExitFailed;
  };
  try {
    // Thrown here rather than returned, so the log is still written and FormClose still runs.
    if (!Options.Error.empty()) throw std::runtime_error(Options.Error);
    Form.FormCreate();
    Form.FormShow();
    if (!Form.Container()) throw std::runtime_error("the payload cannot be opened");
    if (!Options.Dest.empty()) View.SetText(TControl::DestDirEdit, Options.Dest);
    if (Options.CurrentUser) {
      View.SetChecked(TControl::ThisUserRadio, true);
    } else {
      // The probe of the Options page; /ALLUSERS insists on its answer.
      View.SetChecked(TControl::AllUsersRadio, true);
      Form.AllUsersClick();
      if (Options.AllUsers && !View.GetChecked(TControl::AllUsersRadio))
        throw std::runtime_error("/ALLUSERS: the all-users folders cannot be written to");
    }
    Form.NoShortcuts = Options.NoShortcuts;
    const std::string problem = Form.DestinationProblem();
    if (!problem.empty()) throw std::runtime_error(problem);
    View.SetCurrentPage(TPage::Install);
    Form.Install();
    if (!Form.Failures().empty()) code = kExitFailed;
  } catch (const std::exception& e) {
    fail(e.what());
  }
  for (const auto& m : View.Messages) errors.push_back(m);

  if (!Options.LogFile.empty()) {
    try {
      sfs::TStringList log;
      if (const sfs::TStringList* lines = Form.InstallLog())
        for (int32_t i = 0; i < lines->Count(); ++i) log.Add(lines->Strings(i));
      // Works on a copy of each message and flattens its line breaks, so one error stays one line
      // of the log.
      for (std::string e : errors) {
        for (char& c : e)
          if (c == '\r' || c == '\n') c = ' ';
        log.Add("Error:" + e);
      }
      log.SaveToFile(Options.LogFile);
    } catch (...) {
      code = kExitFailed;
    }
  }
  Form.FormClose();
  return code;
}

}  // namespace tavor
