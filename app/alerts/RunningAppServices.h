#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "account/Notifications.h"
#include "common/MainTimer.h"

namespace tavrinox {

// The kit's identifiers (mnemix::Notifications), by their short names.
namespace notificationIds {
inline const std::string& updateCategoryId = mnemix::Notifications::updateCategoryId;
inline const std::string& updateActionId = mnemix::Notifications::updateActionId;
inline const std::string& reminderCategoryId = mnemix::Notifications::reminderCategoryId;
inline const std::string& reminderOpenActionId = mnemix::Notifications::reminderOpenActionId;
inline const std::string& reminder15MinutesLaterActionId =
    mnemix::Notifications::reminder15MinutesLaterActionId;
inline const std::string& reminder30MinutesLaterActionId =
    mnemix::Notifications::reminder30MinutesLaterActionId;
inline const std::string& reminderOneHourLaterActionId = mnemix::Notifications::reminderOneHourLaterActionId;
inline const std::string& reminderTomorrowActionId = mnemix::Notifications::reminderTomorrowActionId;
// What a click on the notification itself answers.
inline const std::string defaultActionId = "default";
}  // namespace notificationIds

// The user's answer to one of the app's notifications.
struct NotificationResponse {
    std::string category;
    std::string action;
    std::string identifier;
};

// What the answers act on; an absent one is skipped.
struct NotificationActions {
    std::function<void()> checkForUpdates;
    std::function<void(const std::string& notificationIdentifier)> showReminder;
    // Shows the same notification again after `seconds`.
    std::function<void(const std::string& identifier, double seconds)> redeliver;
    std::function<void(std::int64_t momentID, double remindAt)> reschedule;
};

// Acts on one answer; `now` in seconds of the reminders' clock.
void handleNotificationResponse(const NotificationResponse& response, const NotificationActions& actions,
                                double now);

// The reminder while capture is paused: every 60 s until capture resumes.
// Main thread only.
class PauseReminder {
public:
    static constexpr double interval = 60.0;

    PauseReminder(mnemix::MainTimerFactory timers, std::function<void()> tick);

    // The current value of the pause switch. A second "paused" replaces the
    // running timer rather than adding one.
    void recordingPausedChanged(bool paused);
    bool isRunning() const { return timer_ != nullptr; }

private:
    mnemix::MainTimerFactory timers_;
    std::function<void()> tick_;
    std::unique_ptr<mnemix::MainTimer> timer_;
};

// One tick of the pause reminder: the sound and a blink of the floating
// button's ring, unless the timeline is on screen or sounds are off.
struct PauseReminderTick {
    std::function<bool()> timelineVisible;
    std::function<bool()> playPauseSounds;
    std::function<void()> playSound;
    // Flips the ring; absent when there is no floating button.
    std::function<void()> toggleRing;
};

// Runs one tick; the blink flips the ring five times, 0.3 s apart, on a
// timer the returned handle owns.
std::unique_ptr<mnemix::MainTimer> pauseReminderTick(const PauseReminderTick& hooks,
                                                     const mnemix::MainTimerFactory& timers);

}  // namespace tavrinox
