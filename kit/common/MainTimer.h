#pragma once

#include <functional>
#include <memory>

namespace mnemix {

// A restartable one-shot timer that fires on the main thread. Debouncers and
// throttlers take theirs from a MainTimerFactory, so tests can drive time by
// hand instead of waiting on the event loop.
class MainTimer {
public:
    virtual ~MainTimer() = default;
    // Arms the timer `seconds` from now; an earlier arming is dropped.
    // Called on the main thread only.
    virtual void start(double seconds) = 0;
    virtual void stop() = 0;
};

// Makes a timer that runs `fire` when it goes off. Called on the main thread.
using MainTimerFactory = std::function<std::unique_ptr<MainTimer>(std::function<void()> fire)>;

// The real one: a precise single-shot QTimer with the main thread's affinity.
// It may be destroyed on any thread.
std::unique_ptr<MainTimer> makeQtMainTimer(std::function<void()> fire);

// A Qt timer interval for a period in seconds: rounded up to whole
// milliseconds, negative or NaN periods become 0, huge ones are capped.
int timerIntervalMs(double seconds);

}  // namespace mnemix
