#include "account/Notifications.h"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "account/Analytics.h"
#include "account/Wish.h"
#include "common/Date.h"
#include "platform/UserDefaults.h"

namespace mnemix {

namespace {
Q_LOGGING_CATEGORY(notificationsLog, "MnemixKit.Notifications")
}  // namespace

Notifications::Notifications(std::optional<std::string> branch, Environment environment)
    : newVersionListenerBranch(std::move(branch)), environment_(std::move(environment)) {
    std::printf("Startup Notifications.init\n");
    std::fflush(stdout);
    if (!environment_.defaults) environment_.defaults = &platform::UserDefaults::standard();
    if (!environment_.database) environment_.database = backend::configuredBackend().database;
    if (!environment_.now) environment_.now = [] { return Date::now().timeIntervalSince1970(); };
    if (!environment_.runningBuild) environment_.runningBuild = runningBuildNumber();
    listenForNewVersions();
}

Notifications::~Notifications() {
    std::printf("Notifications.deinit\n");
    std::fflush(stdout);
    if (newAppVersionObserver && environment_.database)
        environment_.database->removeObserver(*newAppVersionObserver);
}

std::string Notifications::branchKey(const std::string& branch) {
    std::string key = branch;
    std::replace(key.begin(), key.end(), '/', '_');
    return backend::databaseKey(key);
}

void Notifications::listenForNewVersions() {
    if (!newVersionListenerBranch || !environment_.database) return;
    // Every run may announce a pending release once more.
    environment_.defaults->set(lastDateKey, 0.0);
    newAppVersionRef = "releases/" + branchKey(*newVersionListenerBranch);
    newAppVersionObserver = environment_.database->observeValue(
        *newAppVersionRef, [this](const nlohmann::json& release) { releaseChanged(release); });
}

void Notifications::releaseChanged(const nlohmann::json& release) {
    auto& defaults = *environment_.defaults;
    const double now = environment_.now();
    const double last = defaults.doubleValue(lastDateKey).value_or(0);
    const double elapsed = last == 0 ? std::numeric_limits<double>::infinity() : now - last;
    const std::int64_t lastBuild = defaults.integerValue(lastBuildKey).value_or(0);
    const std::int64_t running = *environment_.runningBuild;
    const nlohmann::json number =
        release.is_object() ? release.value("buildNumber", nlohmann::json()) : nullptr;
    if (!number.is_number_integer()) return;
    const auto build = number.get<std::int64_t>();
    if (running >= build || (lastBuild >= build && elapsed < repeatInterval)) return;
    if (!environment_.center || !environment_.center->notificationsAuthorized()) {
        qCWarning(notificationsLog, "Warning: notifications not authorized");
        return;
    }
    const std::string identifier =
        updateNotificationId + ":" + std::to_string(build) + ":" + QString::number(now, 'f', 6).toStdString();
    if (auto error = environment_.center->deliver(identifier, updateCategoryId, "New update available",
                                                  "Click install to update Pilvar")) {
        // Not shown: the next value of the record tries again.
        qCWarning(notificationsLog, "Error delivering test notification: %s", error->c_str());
        return;
    }
    defaults.set(lastDateKey, now);
    defaults.set(lastBuildKey, build);
    Analytics::shared().log(LogEvent::didSeeUpdateNotification,
                            nlohmann::json{{"currentVersion", running}, {"newVersion", build}});
}

}  // namespace mnemix
