#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/User.h"
#include "account/backend/Backend.h"

namespace platform {
class UserDefaults;
}

namespace mnemix {

// Where notifications are shown; the app's notification server.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;
    // Whether a notification can be shown now.
    virtual bool notificationsAuthorized() = 0;
    // Shows it at once; none when it was shown, else why not.
    virtual std::optional<std::string> deliver(const std::string& identifier,
                                               const std::string& categoryIdentifier,
                                               const std::string& title, const std::string& body) = 0;
};

// The identifiers of the app's notifications and the new-build listener:
// it follows "releases/<branch key>" and announces a release newer than the
// running build, the same one at most once in two days of a run. Main
// thread only.
class Notifications {
public:
    static inline const std::string updateNotificationId = "UpdateNotificationId";
    static inline const std::string updateCategoryId = "UpdateCategoryId";
    static inline const std::string updateActionId = "UpdateActionId";
    static inline const std::string reminderCategoryId = "ReminderCategoryId";
    static inline const std::string reminderOpenActionId = "ReminderOpenActionId";
    static inline const std::string reminder15MinutesLaterActionId = "Reminder15MinutesLaterActionId";
    static inline const std::string reminder30MinutesLaterActionId = "Reminder30MinutesLaterActionId";
    static inline const std::string reminderOneHourLaterActionId = "ReminderOneHourLaterActionId";
    static inline const std::string reminderTomorrowActionId = "ReminderTomorrowActionId";

    static inline const std::string lastDateKey = "LastNotificationDateKey-AppRelease";
    static inline const std::string lastBuildKey = "LastNotificationBuildNumber-AppRelease";
    static constexpr double repeatInterval = 172800;

    // What the listener uses; each absent one is the process's own.
    struct Environment {
        UserNotificationCenter* center = nullptr;
        platform::UserDefaults* defaults = nullptr;
        std::shared_ptr<backend::RealtimeDatabase> database;
        // Seconds since 1970.
        std::function<double()> now;
        std::optional<std::int64_t> runningBuild;
    };

    Notifications(std::optional<std::string> newVersionListenerBranch, Environment environment);
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    std::shared_ptr<User> user;
    std::optional<std::string> newVersionListenerBranch;
    std::optional<backend::ObserverHandle> newAppVersionObserver;
    // The path of the watched release record.
    std::optional<std::string> newAppVersionRef;

    void listenForNewVersions();

    // "feature/sync" → "feature_sync", as one database key.
    static std::string branchKey(const std::string& branch);

private:
    void releaseChanged(const nlohmann::json& release);

    Environment environment_;
};

}  // namespace mnemix
