#pragma once

#include <functional>

#include "common/Date.h"
#include "common/RegisteredInstance.h"

namespace tavrinox {

// What the tag browser needs of the timeline window, which sits above the
// tags: the timeline's launcher is one, and the app makes it the shared one
// as it starts. Main thread.
class TimelineOpener {
public:
    virtual ~TimelineOpener() = default;

    virtual void close() = 0;
    // Opens the timeline at a date; `onQuit` runs once, at the first quit
    // after the call.
    virtual void openAt(mnemix::Date date, std::function<void()> onQuit) = 0;

    // The app's; null until the app set it.
    static TimelineOpener* shared() { return mnemix::registeredInstance<TimelineOpener>(); }
    static void setShared(TimelineOpener* opener) { mnemix::registeredInstance<TimelineOpener>() = opener; }
};

}  // namespace tavrinox
