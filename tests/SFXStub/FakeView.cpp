/*
 * Supplies the test double's control names and its check box state, including the exclusion
 * between paired radio buttons that real controls would do themselves.
 */
#include "FakeView.h"

namespace sfxtest {

// The result is a string literal, so callers need not free or copy it. The switch has no default,
// which lets compilers warn about an enumerator without a case; a value outside the listed ones
// gives "?".
const char* ControlName(TControl c) {
  switch (c) {
    case TControl::kForm:
      return "Form";
    case TControl::bsSkinButton3:
      return "bsSkinButton3";
    case TControl::bNext:
      return "bNext";
    case TControl::bsSkinButton1:
      return "bsSkinButton1";
    case TControl::bsSkinLinkImage1:
      return "bsSkinLinkImage1";
    case TControl::PC1:
      return "PC1";
    case TControl::lTitle:
      return "lTitle";
    case TControl::Image2:
      return "Image2";
    case TControl::lInstMessage:
      return "lInstMessage";
    case TControl::bsSkinStdLabel1:
      return "bsSkinStdLabel1";
    case TControl::re1:
      return "re1";
    case TControl::cbAgree:
      return "cbAgree";
    case TControl::cbNoAgree:
      return "cbNoAgree";
    case TControl::re2:
      return "re2";
    case TControl::bsSkinStdLabel2:
      return "bsSkinStdLabel2";
    case TControl::eDestDir:
      return "eDestDir";
    case TControl::bsSkinButton2:
      return "bsSkinButton2";
    case TControl::cbAllUsers:
      return "cbAllUsers";
    case TControl::cbThisUser:
      return "cbThisUser";
    case TControl::cbDesktop:
      return "cbDesktop";
    case TControl::cbQuick:
      return "cbQuick";
    case TControl::Image1:
      return "Image1";
    case TControl::lInstall:
      return "lInstall";
    case TControl::lStatus:
      return "lStatus";
    case TControl::bsSkinStdLabel3:
      return "bsSkinStdLabel3";
    case TControl::cbLaunch:
      return "cbLaunch";
  }
  return "?";
}

// Unchecking leaves the partner alone, so both buttons of a pair can be off, but checking through
// here never leaves both on.
void FakeView::SetChecked(TControl c, bool v) {
  Checked[c] = v;
  if (!v) return;
  // Radio groups: checking one unchecks its partner.
  if (c == TControl::cbAgree) Checked[TControl::cbNoAgree] = false;
  // After cbAgree and then cbNoAgree are checked, only cbNoAgree is true. Controls outside the two
  // pairs, such as cbDesktop, change alone.
  if (c == TControl::cbNoAgree) Checked[TControl::cbAgree] = false;
  if (c == TControl::cbAllUsers) Checked[TControl::cbThisUser] = false;
  if (c == TControl::cbThisUser) Checked[TControl::cbAllUsers] = false;
}

}  // namespace sfxtest
