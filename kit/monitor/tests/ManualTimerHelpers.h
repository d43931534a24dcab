#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/MainTimer.h"

namespace monitortest {

// Timers that fire only when the test says so.
class ManualTimers {
public:
    struct State {
        std::function<void()> fire;
        std::optional<double> armedFor;  // seconds, while armed
    };

    mnemix::MainTimerFactory factory() {
        return [this](std::function<void()> fire) -> std::unique_ptr<mnemix::MainTimer> {
            auto state = std::make_shared<State>(State{std::move(fire), std::nullopt});
            timers.push_back(state);
            return std::make_unique<Timer>(state);
        };
    }

    // Fires every armed timer once; how many fired.
    int fireAll() {
        int fired = 0;
        auto current = timers;
        for (auto& weak : current) {
            auto state = weak.lock();
            if (!state || !state->armedFor) continue;
            state->armedFor.reset();
            state->fire();
            ++fired;
        }
        return fired;
    }

    std::optional<double> armedInterval() const {
        for (auto& weak : timers)
            if (auto state = weak.lock(); state && state->armedFor) return state->armedFor;
        return std::nullopt;
    }

    std::vector<std::weak_ptr<State>> timers;

private:
    struct Timer : mnemix::MainTimer {
        explicit Timer(std::shared_ptr<State> state) : state(std::move(state)) {}
        void start(double seconds) override { state->armedFor = seconds; }
        void stop() override { state->armedFor.reset(); }
        std::shared_ptr<State> state;
    };
};

}  // namespace monitortest
