#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/Notifications.h"
#include "alerts/RunningAppServices.h"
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
    // `answerLimitMs` is how long the server may take to answer a post.
    UserNotifications(NotificationActions actions, mnemix::MainTimerFactory timers = mnemix::makeQtMainTimer,
                      std::function<double()> now = {},
                      int answerLimitMs = platform::DesktopNotifications::defaultAnswerLimitMs);
    ~UserNotifications() override;
    UserNotifications(const UserNotifications&) = delete;
    UserNotifications& operator=(const UserNotifications&) = delete;

    // Logs whether notifications can be shown.
    void requestAuthorization();
    // Remembers the update and the reminder categories' buttons.
    void registerCategories();

    // The server's id of a post, or why it was not shown.
    using Posted = std::function<void(std::optional<std::uint32_t> serverId, const std::string& error)>;

    // Shows the notification with its category's buttons, replacing the one
    // shown under the same identifier. Never waits for the server: `posted`
    // runs once it answered. A post while the same identifier's answer is
    // on its way follows that answer, so it replaces instead of stacking.
    void add(const UserNotificationContent& content, Posted posted = {});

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
    // Posts whose server answer is awaited, and the newest post of the
    // same identifier waiting for it.
    std::map<std::string, std::optional<std::pair<UserNotificationContent, Posted>>> sending_;
    // Snoozes waiting; one per identifier, a later snooze replaces it.
    std::map<std::string, std::unique_ptr<mnemix::MainTimer>> snoozes_;
};

}  // namespace tavrinox
