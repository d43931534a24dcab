#pragma once

#include <functional>
#include <memory>

class QKeyEvent;

namespace platform {
class Keyboard;
}

namespace tavrinox {

class MnemixModeController;

// The timeline's keys: matched by their place on the keyboard
// (`platform/x11/Keyboard`), so layouts and Shift do not move them, and
// carried out through the controller. The controller owns one and hands it
// every key typed into its window while no text field has the keyboard.
// Main thread only.
class TimelineKeys {
public:
    TimelineKeys(MnemixModeController& controller, std::function<void()> startSearch);
    ~TimelineKeys();

    // True when the key was handled.
    bool handle(QKeyEvent* event);

private:
    MnemixModeController& c_;
    std::function<void()> startSearch_;
    // Made on the first key.
    std::unique_ptr<platform::Keyboard> keyboard_;
};

}  // namespace tavrinox
