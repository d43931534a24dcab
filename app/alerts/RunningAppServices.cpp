#include "alerts/RunningAppServices.h"

#include <charconv>
#include <optional>
#include <vector>

namespace tavrinox {

namespace {

// The moment id is the last non-empty ":" part of "reminder:<id>".
std::optional<std::int64_t> momentID(const std::string& identifier) {
    std::string last;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        const auto end = std::min(identifier.find(':', start), identifier.size());
        if (end > start) last = identifier.substr(start, end - start);
        start = end + 1;
    }
    if (last.empty()) return std::nullopt;
    std::int64_t id = 0;
    const auto [ptr, ec] = std::from_chars(last.data(), last.data() + last.size(), id);
    if (ec != std::errc() || ptr != last.data() + last.size()) return std::nullopt;
    return id;
}

}  // namespace

void handleNotificationResponse(const NotificationResponse& response, const NotificationActions& actions,
                                double now) {
    using namespace notificationIds;
    const bool isDefault = response.action == defaultActionId;
    if (response.category == updateCategoryId) {
        if ((response.action == updateActionId || isDefault) && actions.checkForUpdates)
            actions.checkForUpdates();
        return;
    }
    if (response.category != reminderCategoryId) return;
    if (response.action == reminderOpenActionId || isDefault) {
        if (actions.showReminder) actions.showReminder(response.identifier);
        return;
    }
    double snooze = 0;
    if (response.action == reminder15MinutesLaterActionId) snooze = 900;
    if (response.action == reminder30MinutesLaterActionId) snooze = 1800;
    if (response.action == reminderOneHourLaterActionId) snooze = 3600;
    if (snooze > 0) {
        if (actions.redeliver) actions.redeliver(response.identifier, snooze);
        return;
    }
    if (response.action == reminderTomorrowActionId) {
        if (auto id = momentID(response.identifier); id && actions.reschedule)
            actions.reschedule(*id, now + 86'400);
    }
}

PauseReminder::PauseReminder(mnemix::MainTimerFactory timers, std::function<void()> tick)
    : timers_(std::move(timers)), tick_(std::move(tick)) {}

void PauseReminder::recordingPausedChanged(bool paused) {
    // The old timer goes first: two would remind twice a minute.
    timer_.reset();
    if (!paused) return;
    timer_ = timers_([this] {
        timer_->start(interval);
        tick_();
    });
    timer_->start(interval);
}

std::unique_ptr<mnemix::MainTimer> pauseReminderTick(const PauseReminderTick& hooks,
                                                     const mnemix::MainTimerFactory& timers) {
    if (hooks.timelineVisible && hooks.timelineVisible()) return nullptr;
    if (!hooks.playPauseSounds || !hooks.playPauseSounds()) return nullptr;
    if (hooks.playSound) hooks.playSound();
    if (!hooks.toggleRing) return nullptr;
    auto counter = std::make_shared<int>(0);
    auto timer = std::make_shared<std::unique_ptr<mnemix::MainTimer>>();
    auto blink = timers([toggle = hooks.toggleRing, counter, weak = std::weak_ptr(timer)] {
        toggle();
        if ((*counter)++ == 4) return;
        if (auto holder = weak.lock(); holder && *holder) (*holder)->start(0.3);
    });
    blink->start(0.3);
    // The handle owns the blink; the shared slot lets the tick re-arm it.
    struct Owner : mnemix::MainTimer {
        std::shared_ptr<std::unique_ptr<mnemix::MainTimer>> slot;
        void start(double seconds) override { (*slot)->start(seconds); }
        void stop() override { (*slot)->stop(); }
    };
    *timer = std::move(blink);
    auto owner = std::make_unique<Owner>();
    owner->slot = timer;
    return owner;
}

}  // namespace tavrinox
