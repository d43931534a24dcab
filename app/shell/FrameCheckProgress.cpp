#include "shell/FrameCheckProgress.h"

#include <atomic>

#include "common/MainThread.h"

namespace tavrinox {

FrameCheckProgressWindow::FrameCheckProgressWindow(const std::string& title) {
    controller_.show(title);
}

FrameCheckProgressWindow::~FrameCheckProgressWindow() {
    controller_.close();
}

void FrameCheckProgressWindow::setProgress(double fraction) {
    controller_.setProgress(fraction);
}

std::function<void(double)> serialisedProgress(std::function<void(double)> onMain) {
    struct State {
        std::atomic<double> latest{0};
        std::atomic<bool> pending{false};
        std::function<void(double)> onMain;
    };
    auto state = std::make_shared<State>();
    state->onMain = std::move(onMain);
    return [state](double fraction) {
        state->latest.store(fraction);
        if (state->pending.exchange(true)) return;
        mnemix::runOnMain([state] {
            // Cleared before reading, so a value stored meanwhile posts again.
            state->pending.store(false);
            state->onMain(state->latest.load());
        });
    };
}

}  // namespace tavrinox
