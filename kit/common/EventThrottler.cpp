#include "common/EventThrottler.h"

#include "common/MainThread.h"

namespace mnemix {

struct EventThrottler::Core : std::enable_shared_from_this<Core> {
    std::function<void(double)> handler;
    MainTimerFactory timers;
    std::unique_ptr<MainTimer> timer;
    double pendingValue = 0;

    void schedule(double throttleInterval, double after) {
        if (!timer) {
            timer = timers([weak = weak_from_this()] {
                auto core = weak.lock();
                if (!core || !core->handler) return;
                // A copy, so a handler that replaces itself stays alive while it runs.
                auto handler = core->handler;
                handler(core->pendingValue);
            });
        }
        pendingValue = after;
        timer->start(throttleInterval);
    }
};

EventThrottler::EventThrottler(MainTimerFactory timers) : core_(std::make_shared<Core>()) {
    core_->timers = timers ? std::move(timers) : MainTimerFactory(makeQtMainTimer);
}

EventThrottler::~EventThrottler() = default;

const std::function<void(double)>& EventThrottler::handler() const {
    return core_->handler;
}

void EventThrottler::setHandler(std::function<void(double)> handler) {
    core_->handler = std::move(handler);
}

void EventThrottler::handleChange(double throttleInterval, double after) {
    if (isMainThread()) {
        core_->schedule(throttleInterval, after);
        return;
    }
    runOnMain([weak = std::weak_ptr<Core>(core_), throttleInterval, after] {
        if (auto core = weak.lock()) core->schedule(throttleInterval, after);
    });
}

}  // namespace mnemix
