#pragma once
// Control identifiers of the wizard window, shared with programs that drive the window (the
// end-to-end test driver finds each control by its identifier).

#include "installer/InstallerView.h"

namespace tavor::wizard {

// Identifier of a control: 1000 + its TControl number.
constexpr int ControlId(TControl c) { return 1000 + static_cast<int>(c); }

// Window class of the wizard's main window.
inline constexpr char kMainWindowClass[] = "TavorInstallerWizard";

}  // namespace tavor::wizard
