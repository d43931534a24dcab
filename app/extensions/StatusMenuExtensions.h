#pragma once

#include <vector>

#include "menubar/StatusMenuManager.h"

namespace tavrinox::extensions {

class ExtensionManager;

// The status menu's "Extensions" submenu: every private extension in the
// manager's order, turned on or not (one that does not run has registered
// no function), with what it registered for its settings and to run alone.
std::vector<StatusMenuExtensionEntry> statusMenuExtensions(const ExtensionManager& manager);

}  // namespace tavrinox::extensions
