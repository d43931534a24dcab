#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "common/Date.h"
#include "framekit/FramePlayer.h"

namespace tavrinox {

// What the calls windows and models reach of the timeline. The timeline sits
// above the calls, so the app's start hands these in; until then the calls
// see no timeline: it is not shown, and the rest does nothing.
struct CallsTimeline {
    // Whether the timeline's window is on screen.
    std::function<bool()> isVisible;
    // The timeline to a moment.
    std::function<void(mnemix::Date, mnemix::FramePlayer::Positioning)> seek;
    // Pauses the timeline's frames.
    std::function<void()> pause;
    // Opens the timeline at a moment (none: the newest frames).
    std::function<void(std::optional<mnemix::Date> at)> open;
    // The timeline's video-call button.
    std::function<void()> toggleVideoCall;
    // `changed` on each launch and quit of the timeline while `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> watch;
};

// Members left absent do nothing (`isVisible` answers false).
void setCallsTimeline(CallsTimeline timeline);
const CallsTimeline& callsTimeline();

}  // namespace tavrinox
