#pragma once

#include <functional>
#include <memory>

#include "common/MainTimer.h"

namespace mnemix {

// Folds a burst of events into one handler call on the main thread, made
// `throttleInterval` after the last event of the burst with that event's
// value. Without a handler the delivery is dropped; a handler set before the
// delivery is due receives it. Destroying the throttler drops a pending
// delivery.
class EventThrottler {
public:
    // `timers` is for tests; empty means real Qt timers.
    explicit EventThrottler(MainTimerFactory timers = {});
    ~EventThrottler();
    EventThrottler(const EventThrottler&) = delete;
    EventThrottler& operator=(const EventThrottler&) = delete;

    // Main thread only.
    const std::function<void(double)>& handler() const;
    void setHandler(std::function<void(double)> handler);

    // `after` is only handed on to the handler, never used as a delay.
    // From another thread the event is posted to the main thread.
    void handleChange(double throttleInterval, double after);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace mnemix
