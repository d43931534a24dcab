#pragma once

#include <memory>

#include "tags/flow/TaggingFlow.h"

namespace tavrinox {

// The app's windows of the tagging flow: the selection overlay, the screen
// preview, the radial popup and the tag popover, each reporting to `flow`.
std::unique_ptr<TaggingFlowWindows> makeTaggingWindows(TaggingFlow& flow);

}  // namespace tavrinox
