/*
 * Turns controls into the names used in the call log and applies check-state changes with the
 * exclusivity of radio buttons. SetChecked serves both the installer logic and the simulated user
 * clicks, so both follow the same grouping rules.
 */
#include "FakeView.h"

namespace sfxtest {

// Returns string literals, so the caller frees nothing. SetText and SetIcon build their log
// entries from these names; renaming one changes the recorded text.
const char* ControlName(TControl c) {
  switch (c) {
    case TControl::kForm:
      return "Form";
    case TControl::BackButton:
      return "BackButton";
    case TControl::NextButton:
      return "NextButton";
    case TControl::CancelButton:
      return "CancelButton";
    case TControl::SidePicture:
      return "SidePicture";
    case TControl::Pages:
      return "Pages";
    case TControl::TitleLabel:
      return "TitleLabel";
    case TControl::IntroIcon:
      return "IntroIcon";
    case TControl::IntroMessage:
      return "IntroMessage";
    case TControl::LicenseHeading:
      return "LicenseHeading";
    case TControl::LicenseText:
      return "LicenseText";
    case TControl::AgreeRadio:
      return "AgreeRadio";
    case TControl::DisagreeRadio:
      return "DisagreeRadio";
    case TControl::ReadmeText:
      return "ReadmeText";
    case TControl::DestDirLabel:
      return "DestDirLabel";
    case TControl::DestDirEdit:
      return "DestDirEdit";
    case TControl::BrowseButton:
      return "BrowseButton";
    case TControl::AllUsersRadio:
      return "AllUsersRadio";
    case TControl::ThisUserRadio:
      return "ThisUserRadio";
    case TControl::DesktopCheck:
      return "DesktopCheck";
    case TControl::QuickLaunchCheck:
      return "QuickLaunchCheck";
    case TControl::InstallIcon:
      return "InstallIcon";
    case TControl::InstallText:
      return "InstallText";
    case TControl::StatusLabel:
      return "StatusLabel";
    case TControl::ProgressBar:
      return "ProgressBar";
    case TControl::CompleteLabel:
      return "CompleteLabel";
    case TControl::LaunchCheck:
      return "LaunchCheck";
  }
  // Reached only by a value without a case above, so a new control logs as "?" until it gets one.
  return "?";
}

// Unchecking leaves the partner alone, so both buttons of a pair can be off. With AgreeRadio on,
// checking DisagreeRadio stores true for it and then false for AgreeRadio.
void FakeView::SetChecked(TControl c, bool v) {
  Checked[c] = v;
  if (!v) return;
  // Radio groups: checking one unchecks its partner.
  if (c == TControl::AgreeRadio) Checked[TControl::DisagreeRadio] = false;
  if (c == TControl::DisagreeRadio) Checked[TControl::AgreeRadio] = false;
  if (c == TControl::AllUsersRadio) Checked[TControl::ThisUserRadio] = false;
  if (c == TControl::ThisUserRadio) Checked[TControl::AllUsersRadio] = false;
}

}  // namespace sfxtest
