#pragma once

#include <vector>

#include "menubar/StatusMenuBuilder.h"

namespace tavrinox {

// The part of the status menu the intro's start page draws: "Show
// Tutorial" with the two shown rows before and after it, and the
// separators between them (none doubled, none at either end). Empty when
// the menu has no "Show Tutorial".
std::vector<StatusMenuRow> statusMenuAroundTutorial(const std::vector<StatusMenuRow>& menu);

}  // namespace tavrinox
