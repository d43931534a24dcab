#pragma once

#include <QMenu>
#include <memory>

namespace mnemix {

// The minimal main menu of a process that runs its own application loop:
// "Main Menu" with an untitled application item (About, Hide, Hide Others,
// Show All, Quit) and an untitled window item ("Window": Minmize, Close).
// Each item's data() names its action (for example "terminate:"). Quit,
// Hide, Minmize and Close act on this process's windows; the other actions
// are left for the caller to connect. Main thread only.
std::unique_ptr<QMenu> basicMainMenu();

}  // namespace mnemix
