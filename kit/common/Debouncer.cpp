#include "common/Debouncer.h"

#include "common/MainThread.h"

namespace mnemix {

struct Debouncer::Core : std::enable_shared_from_this<Core> {
    std::function<void()> callback;
    double delay = 0;
    MainTimerFactory timers;
    std::unique_ptr<MainTimer> timer;

    void arm(double seconds) {
        if (!timer) {
            // The timer holds the debouncer weakly: one freed before the timer
            // goes off gets no callback.
            timer = timers([weak = weak_from_this()] {
                if (auto core = weak.lock())
                    if (core->callback) core->callback();
            });
        }
        timer->start(seconds);
    }
};

Debouncer::Debouncer(double delay, std::function<void()> callback, MainTimerFactory timers)
    : core_(std::make_shared<Core>()) {
    core_->callback = std::move(callback);
    core_->delay = delay;
    core_->timers = timers ? std::move(timers) : MainTimerFactory(makeQtMainTimer);
}

Debouncer::~Debouncer() = default;

void Debouncer::call(std::optional<double> after) {
    const double seconds = after.value_or(core_->delay);
    if (isMainThread()) {
        core_->arm(seconds);
        return;
    }
    runOnMain([weak = std::weak_ptr<Core>(core_), seconds] {
        if (auto core = weak.lock()) core->arm(seconds);
    });
}

double Debouncer::delay() const {
    return core_->delay;
}

}  // namespace mnemix
