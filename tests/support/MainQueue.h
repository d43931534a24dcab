#pragma once

#include <memory>

#include "EventLoop.h"
#include "common/MainThread.h"

namespace testsupport {

// Runs the main queue until all queued so far, and what that queues, has
// run. The queue runs in order and one task per event-loop pass, so a fixed
// number of passes is no barrier; a marker queued behind everything is.
// Three rounds let tasks that queue further tasks finish too.
inline void drainMainQueue() {
    for (int round = 0; round < 3; ++round) {
        auto ran = std::make_shared<bool>(false);
        mnemix::runOnMain([ran] { *ran = true; });
        spinUntil([&] { return *ran; });
    }
}

}  // namespace testsupport
