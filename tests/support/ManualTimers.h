#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/MainTimer.h"

namespace testsupport {

using mnemix::MainTimer;
using mnemix::MainTimerFactory;

// Hand-driven time for main-thread timers: timers fire only inside
// advance(), in deadline order, with `now` set to their deadline.
class ManualTimers {
public:
    double now = 0;

    MainTimerFactory factory() {
        return [this](std::function<void()> fire) -> std::unique_ptr<MainTimer> {
            auto entry = std::make_shared<Entry>();
            entry->fire = std::move(fire);
            entries_.push_back(entry);
            return std::make_unique<Timer>(this, entry);
        };
    }

    void advance(double seconds) {
        const double target = now + seconds;
        for (;;) {
            std::shared_ptr<Entry> due;
            for (auto& e : entries_)
                if (e->deadline && *e->deadline <= target && (!due || *e->deadline < *due->deadline)) due = e;
            if (!due) break;
            now = *due->deadline;
            due->deadline.reset();
            auto fire = due->fire;
            fire();
        }
        now = target;
    }

    void advanceTo(double time) { advance(time - now); }

private:
    struct Entry {
        std::optional<double> deadline;
        std::function<void()> fire;
    };
    struct Timer : MainTimer {
        Timer(ManualTimers* owner, std::shared_ptr<Entry> entry) : owner(owner), entry(std::move(entry)) {}
        ~Timer() override { entry->deadline.reset(); }
        void start(double seconds) override { entry->deadline = owner->now + std::max(seconds, 0.0); }
        void stop() override { entry->deadline.reset(); }
        ManualTimers* owner;
        std::shared_ptr<Entry> entry;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace testsupport
