#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/MainTimer.h"

namespace mnemix {

// Runs `callback` once after a quiet period; every call restarts the period,
// and the last call's period wins. The callback runs on the main thread, also
// while a menu or a drag runs a nested event loop. Destroying the debouncer
// drops a pending callback.
class Debouncer {
public:
    // `timers` is for tests; empty means real Qt timers.
    Debouncer(double delay, std::function<void()> callback, MainTimerFactory timers = {});
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Arms the timer `after` seconds from now, or `delay` seconds without it.
    // From another thread the arming is posted to the main thread.
    void call(std::optional<double> after = std::nullopt);

    double delay() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace mnemix
