#include "alerts/UserNotifications.h"

#include <QtGlobal>

#include "common/Date.h"

namespace tavrinox {

namespace {

void logUndelivered(std::optional<std::uint32_t>, const std::string& error) {
    if (!error.empty()) qWarning("Error delivering notification: %s", error.c_str());
}

}  // namespace

UserNotifications::UserNotifications(NotificationActions actions, mnemix::MainTimerFactory timers,
                                     std::function<double()> now, int answerLimitMs)
    : actions_(std::move(actions)),
      timers_(std::move(timers)),
      now_(std::move(now)),
      desktop_(nullptr, answerLimitMs) {
    if (!now_) now_ = [] { return mnemix::Date::now().timeIntervalSince1970(); };
    if (!actions_.redeliver)
        actions_.redeliver = [this](const std::string& identifier, double seconds) {
            redeliver(identifier, seconds);
        };
    desktop_.actionInvoked = [this](std::uint32_t id, const std::string& key) { actionInvoked(id, key); };
}

UserNotifications::~UserNotifications() = default;

void UserNotifications::requestAuthorization() {
    // Desktop notification servers never ask the user: a server on the bus
    // is the permission.
    if (platform::DesktopNotifications::isServerPresent())
        qInfo("User notifications permission granted");
    else
        qInfo("User notifications permission denied");
}

void UserNotifications::registerCategories() {
    using namespace notificationIds;
    categories_[updateCategoryId] = {{updateActionId, "Install"}};
    categories_[reminderCategoryId] = {{reminder15MinutesLaterActionId, "Wait 15m"},
                                       {reminder30MinutesLaterActionId, "Wait 30m"},
                                       {reminderOneHourLaterActionId, "Wait 1h"},
                                       {reminderTomorrowActionId, "Tomorrow"}};
}

void UserNotifications::add(const UserNotificationContent& content, Posted posted) {
    if (auto sending = sending_.find(content.identifier); sending != sending_.end()) {
        // Superseded before it went out: it counts as shown.
        if (sending->second && sending->second->second) sending->second->second(std::nullopt, {});
        sending->second = std::pair(content, std::move(posted));
        return;
    }
    std::vector<platform::DesktopNotifications::Action> buttons;
    if (auto found = categories_.find(content.categoryIdentifier); found != categories_.end())
        buttons = found->second;
    // A click on the notification itself answers "default".
    buttons.insert(buttons.begin(), {notificationIds::defaultActionId, ""});
    std::uint32_t replaces = 0;
    if (auto old = delivered_.find(content.identifier); old != delivered_.end())
        replaces = old->second.serverId;
    sending_[content.identifier] = std::nullopt;
    desktop_.notify(replaces, content.title, content.body, buttons,
                    [this, content, posted](std::optional<std::uint32_t> id, const std::string& error) {
                        if (id) delivered_[content.identifier] = {content, *id};
                        auto next = std::move(sending_[content.identifier]);
                        sending_.erase(content.identifier);
                        if (posted) posted(id, error);
                        if (next) add(next->first, std::move(next->second));
                    });
}

void UserNotifications::remove(const std::string& identifier) {
    auto found = delivered_.find(identifier);
    if (found == delivered_.end()) return;
    desktop_.close(found->second.serverId);
    delivered_.erase(found);
    snoozes_.erase(identifier);
}

bool UserNotifications::notificationsAuthorized() {
    return platform::DesktopNotifications::isServerPresent();
}

std::optional<std::string> UserNotifications::deliver(const std::string& identifier,
                                                      const std::string& categoryIdentifier,
                                                      const std::string& title, const std::string& body) {
    // The server's answer is not waited for; a refusal is logged.
    add({identifier, categoryIdentifier, title, body}, logUndelivered);
    return std::nullopt;
}

void UserNotifications::actionInvoked(std::uint32_t serverId, const std::string& actionKey) {
    for (const auto& [identifier, delivered] : delivered_) {
        if (delivered.serverId != serverId) continue;
        // Copied: the handler may re-send and so replace the entry.
        const NotificationResponse response{delivered.content.categoryIdentifier, actionKey, identifier};
        handleNotificationResponse(response, actions_, now_());
        return;
    }
}

void UserNotifications::redeliver(const std::string& identifier, double seconds) {
    auto found = delivered_.find(identifier);
    if (found == delivered_.end()) return;
    // The fired timer stays until the next snooze of the same identifier.
    auto timer = timers_([this, content = found->second.content] { add(content, logUndelivered); });
    timer->start(seconds);
    snoozes_[identifier] = std::move(timer);
}

}  // namespace tavrinox
