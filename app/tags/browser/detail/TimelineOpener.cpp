#include "tags/browser/detail/TimelineOpener.h"

namespace tavrinox {

namespace {
TimelineOpener* sharedOpener = nullptr;
}

TimelineOpener* TimelineOpener::shared() {
    return sharedOpener;
}

void TimelineOpener::setShared(TimelineOpener* opener) {
    sharedOpener = opener;
}

}  // namespace tavrinox
