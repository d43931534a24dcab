#include "calls/CallsTimeline.h"

#include <utility>

namespace tavrinox {

namespace {

CallsTimeline withNoOps(CallsTimeline t) {
    if (!t.isVisible) t.isVisible = [] { return false; };
    if (!t.seek) t.seek = [](mnemix::Date, mnemix::FramePlayer::Positioning) {};
    if (!t.pause) t.pause = [] {};
    if (!t.open) t.open = [](std::optional<mnemix::Date>) {};
    if (!t.toggleVideoCall) t.toggleVideoCall = [] {};
    if (!t.watch) t.watch = [](QObject*, std::function<void()>) {};
    return t;
}

CallsTimeline& current() {
    static CallsTimeline timeline = withNoOps({});
    return timeline;
}

}  // namespace

void setCallsTimeline(CallsTimeline timeline) {
    current() = withNoOps(std::move(timeline));
}

const CallsTimeline& callsTimeline() {
    return current();
}

}  // namespace tavrinox
