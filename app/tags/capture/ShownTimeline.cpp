#include "tags/capture/ShownTimeline.h"

namespace tavrinox {

namespace {
ShownTimeline* registered = nullptr;
}

ShownTimeline* ShownTimeline::active() {
    return registered;
}

void ShownTimeline::setActive(ShownTimeline* timeline) {
    registered = timeline;
}

}  // namespace tavrinox
