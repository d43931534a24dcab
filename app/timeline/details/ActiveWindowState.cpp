#include "timeline/details/ActiveWindowState.h"

#include <cstdio>
#include <exception>

#include "common/OpTask.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "tags/capture/WindowDetails.h"

namespace tavrinox {

ActiveWindowState& ActiveWindowState::shared() {
    static auto* state = new ActiveWindowState();
    return *state;
}

ActiveWindowState::ActiveWindowState(mnemix::MainTimerFactory timers, QObject* parent)
    : QObject(parent),
      debouncedUpdater_(
          updateDelay, [this] { update(); }, std::move(timers)) {}

void ActiveWindowState::setHistorizedActiveWindowState(
    std::shared_ptr<mnemix::HistorizedActiveWindowState> source) {
    source_ = std::move(source);
    debouncedUpdater_.call();
}

void ActiveWindowState::requestUpdate() {
    if (dataIsShown_) {
        emit objectWillChange();
        windows_.clear();
        dataIsShown_ = false;
        if (delegate) delegate->windowsDidUpdate(windows_);
    }
    debouncedUpdater_.call();
}

void ActiveWindowState::update() {
    if (!source_) return;
    source_->windowState(date, [this](const mnemix::HistorizedActiveWindowState::Result& result) {
        if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
            if (*error) std::printf("%s\n", mnemix::errorText(*error).c_str());
            std::fflush(stdout);
            return;
        }
        dataIsShown_ = true;
        emit objectWillChange();
        windows_ = onscreenInOrder(std::get<std::vector<mnemix::ActiveWindow>>(result));
        if (delegate) delegate->windowsDidUpdate(windows_);
    });
}

void ActiveWindowState::showFrame(mnemix::Date at) {
    emit objectWillChange();
    mnemix::FramePlayer* player = delegate ? delegate->framePlayer() : nullptr;
    mnemix::FrameReader* reader = player ? player->frameReader() : nullptr;
    if (!reader) return;
    const auto time = static_cast<std::int64_t>(at.timeIntervalSince1970() * 600.0);
    if (auto index = reader->currentResult().nearestIndex(time))
        player->setFrameIndex(static_cast<int>(*index));
}

}  // namespace tavrinox
