#include "FrameCheckProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/MainThread.h"

namespace tavrinox {

namespace {
constexpr int barSteps = 1000;
}

FrameCheckProgressWindow::FrameCheckProgressWindow(const std::string& title)
    : window_(std::make_unique<QWidget>()) {
    window_->setWindowTitle(QString::fromStdString(title));
    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(new QLabel(QString::fromStdString(title), window_.get()));
    bar_ = new QProgressBar(window_.get());
    bar_->setRange(0, barSteps);
    bar_->setValue(0);
    layout->addWidget(bar_);
    window_->setMinimumWidth(320);
    window_->show();
}

FrameCheckProgressWindow::~FrameCheckProgressWindow() {
    window_->close();
}

void FrameCheckProgressWindow::setProgress(double fraction) {
    if (std::isnan(fraction)) return;
    bar_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * barSteps)));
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
