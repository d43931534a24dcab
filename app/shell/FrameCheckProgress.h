#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/WindowHelpers.h"

namespace tavrinox {

// A window showing how far a long task has come; it closes when destroyed.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // `fraction` from 0 to 1.
    virtual void setProgress(double fraction) = 0;
};

// The app's progress window (ProgressWindowController), shown with the
// title at once and closed when destroyed. Main thread.
class FrameCheckProgressWindow : public ProgressWindow {
public:
    explicit FrameCheckProgressWindow(const std::string& title);
    ~FrameCheckProgressWindow() override;
    void setProgress(double fraction) override;

    const ProgressWindowController& controller() const { return controller_; }

private:
    ProgressWindowController controller_;
};

// Wraps a main-thread progress handler for calls from any thread: only the
// latest fraction is handed over, one main-queue hop at a time, so a check
// reporting every frame does not flood the main queue.
std::function<void(double)> serialisedProgress(std::function<void(double)> onMain);

}  // namespace tavrinox
