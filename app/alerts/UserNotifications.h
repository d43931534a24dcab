#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/RunningAppServices.h"
#include "account/Notifications.h"
#include "common/MainTimer.h"
#include "platform/session/Notifications.h"

namespace tavrinox {

// One notification of the app; the identifier names it in the answers.
struct UserNotificationContent {
    std::string identifier;
    std::string categoryIdentifier;
    std::string title;
    std::string body;
};

// The app's notifications over the desktop's notification server: the two
// categories and their buttons, the permission line, the answers handed to
// handleNotificationResponse, and the snoozes. The server cannot deliver
// later, so a snoozed notification waits on an app-side timer. Main thread
// only.
class UserNotifications : public mnemix::UserNotificationCenter {
public:
    // `now` is the reminders' clock in seconds; default the wall clock.
    // Without `actions.redeliver` the snoozes are this object's own (kept
    // in memory only).
    UserNotifications(NotificationActions actions, mnemix::MainTimerFactory timers = mnemix::makeQtMainTimer,
                      std::function<double()> now = {});
    ~UserNotifications() override;
    UserNotifications(const UserNotifications&) = delete;
    UserNotifications& operator=(const UserNotifications&) = delete;

    // Logs whether notifications can be shown.
    void requestAuthorization();
    // Remembers the update and the reminder categories' buttons.
    void registerCategories();

    // Shows the notification with its category's buttons; the server's id,
    // none when it was not shown.
    std::optional<std::uint32_t> add(const UserNotificationContent& content);

    // Takes the delivered notification `identifier` away.
    void remove(const std::string& identifier);

    // The kit's view: a server on the bus is the permission.
    bool notificationsAuthorized() override;
    std::optional<std::string> deliver(const std::string& identifier, const std::string& categoryIdentifier,
                                       const std::string& title, const std::string& body) override;

    // An answer from the server for its notification `serverId`; answers
    // to notifications of other programs are ignored.
    void actionInvoked(std::uint32_t serverId, const std::string& actionKey);

private:
    void redeliver(const std::string& identifier, double seconds);

    struct Delivered {
        UserNotificationContent content;
        std::uint32_t serverId = 0;
    };

    NotificationActions actions_;
    mnemix::MainTimerFactory timers_;
    std::function<double()> now_;
    platform::DesktopNotifications desktop_;
    std::map<std::string, std::vector<platform::DesktopNotifications::Action>> categories_;
    // By notification identifier; a re-sent one replaces its entry.
    std::map<std::string, Delivered> delivered_;
    // Snoozes waiting; one per identifier, a later snooze replaces it.
    std::map<std::string, std::unique_ptr<mnemix::MainTimer>> snoozes_;
};

}  // namespace tavrinox
