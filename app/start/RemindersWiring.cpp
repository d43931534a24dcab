// Reminders, posted as desktop notifications, and the notifications'
// answers.
#include <cstdint>
#include <optional>
#include <string>

#include "alerts/UserNotifications.h"
#include "menubar/SoftwareUpdate.h"
#include "platform/UserDefaults.h"
#include "reminders/RemindersController.h"
#include "start/MenuBarParts.h"

namespace tavrinox::wiring {

void wireReminders(AppConfig& config, mnemix::MnemixSession* const session, LaunchServices& services,
                   std::optional<UserNotifications>& answered) {
    // Reminders: the controller posts them as desktop notifications, whose
    // answers open, snooze (kept across restarts) or move a reminder.
    // "Install" on a new build: the account records the update asked for
    // and the check says where updates come from (the package manager); the
    // next start on another version completes it.
    auto& reminders = tavrinox::RemindersController::shared();
    tavrinox::NotificationActions notificationActions;
    notificationActions.checkForUpdates = [&config, session] {
        config.setAppVersionBeforeUpdate(PILVAR_VERSION);
        const auto build =
            platform::UserDefaults::standard().integerValue(mnemix::Notifications::lastBuildKey);
        if (session->user && build) session->user->setUpdateRequested(PILVAR_VERSION, std::to_string(*build));
        tavrinox::checkForUpdates();
    };
    notificationActions.showReminder = [&reminders](const std::string& id) { reminders.openReminder(id); };
    notificationActions.redeliver = [&reminders](const std::string& id, double s) {
        reminders.snooze(id, s);
    };
    notificationActions.reschedule = [&reminders](std::int64_t id, double at) {
        reminders.reschedule(id, mnemix::Date::fromTimeIntervalSince1970(at));
    };
    auto& notifications = answered.emplace(notificationActions);
    reminders.setDelivery(
        [&notifications](const tavrinox::UserNotificationContent& c,
                         tavrinox::RemindersControllerServices::PostFailed failed) {
            notifications.add(c, [failed](std::optional<std::uint32_t>, const std::string& error) {
                if (!error.empty()) failed(error);
            });
        },
        [&notifications](const std::string& id) { notifications.remove(id); });
    reminders.start();
    services.registerNotificationCategories = [&] { notifications.registerCategories(); };
    services.requestNotificationPermission = [&] { notifications.requestAuthorization(); };
}

}  // namespace tavrinox::wiring
