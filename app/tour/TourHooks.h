#pragma once

namespace tavrinox {

// The product tour as the timeline below it reaches it: the timeline cannot
// include it, so the tour hands it its hooks. main() calls this before any
// timeline is made.
void installTourHooks();

}  // namespace tavrinox
