#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/EventExtensions.h"
#include "common/MainTimer.h"
#include "db/Application.h"
#include "db/ApplicationWindowDB.h"
#include "sql/DatabasePool.h"

namespace mnemix {

// The payload of the application broadcasts on channel "system".
struct AppBroadcastInfo {
    std::int32_t pid = 0;
    std::optional<std::string> appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> bundleURL;  // absolute URL text
    std::optional<std::string> executableURL;
    std::optional<Date> launchDate;
    bool isActive = false;
    Date timestamp;

    static AppBroadcastInfo make(const RunningApplication& app, Date timestamp);
    // Keys in declaration order, absent optionals left out, dates as
    // seconds since 2001.
    nlohmann::ordered_json json() const;
};

// The workspace's application notifications, by name.
namespace WorkspaceNotification {
inline constexpr const char* willLaunchApplication = "NSWorkspaceWillLaunchApplicationNotification";
inline constexpr const char* didLaunchApplication = "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr const char* didTerminateApplication = "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr const char* didHideApplication = "NSWorkspaceDidHideApplicationNotification";
inline constexpr const char* didUnhideApplication = "NSWorkspaceDidUnhideApplicationNotification";
inline constexpr const char* didActivateApplication = "NSWorkspaceDidActivateApplicationNotification";
inline constexpr const char* didDeactivateApplication = "NSWorkspaceDidDeactivateApplicationNotification";
}  // namespace WorkspaceNotification

// The screen-lock and screensaver notifications the system monitor observes,
// with the short names it uses for them.
struct DistributedNotificationName {
    const char* name;
    const char* shortName;
};

// Keeps ApplicationRun and ApplicationState of app.db in step with the
// running applications, writes the 10 s heartbeat, and closes at start what
// the previous recorder left open. Runs on the main thread; the run map may
// be read from any thread.
class ApplicationMonitor {
public:
    struct Services {
        // The system monitor's pool; nullptr until it is opened.
        std::function<std::shared_ptr<sql::DatabasePool>()> database;
        // The workspace's running applications, in its order.
        std::function<std::vector<RunningApplication>()> runningApplications;
        // A message to the connected app: (channel, event, JSON data); left
        // empty while there is no link to the app.
        std::function<void(const std::string&, const std::string&, const std::optional<std::string>&)>
            publish;
        // A line of the system monitor's log.
        std::function<void(const std::string&)> log;
        // Settles the windows a previous recorder left open; runs inside the
        // start transaction. Default: ApplicationWindowDB::markLostWindows.
        std::function<void(sql::Database&)> markLostWindows;
        MainTimerFactory timerFactory;  // default: Qt timers
    };

    static constexpr double heartbeatInterval = 10.0;

    explicit ApplicationMonitor(Services services = {});
    ~ApplicationMonitor();
    ApplicationMonitor(const ApplicationMonitor&) = delete;
    ApplicationMonitor& operator=(const ApplicationMonitor&) = delete;

    static ApplicationMonitor& shared();
    // Set before start(); the system monitor wires its pool, log and link.
    void setServices(Services services);

    void start();
    void updateHeartbeat();
    void handleAppNotification(const Notification& notification);

    // A copy of the open run of every process seen and not terminated.
    RunningApplications state() const;
    std::optional<db::ApplicationRun> applicationRun(std::int32_t pid) const;

private:
    Services services() const;
    void scheduleHeartbeat();
    void broadcast(const Services& services, const std::string& event, const RunningApplication& app);

    mutable std::mutex mutex_;  // guards services_ and state_
    Services services_;
    RunningApplications state_;
    std::unique_ptr<MainTimer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The window records' view of the application monitor: the open run of a
// process. The window and system monitors derive the rest of the services.
class ApplicationRunServices : public WindowRecordServices {
public:
    explicit ApplicationRunServices(const ApplicationMonitor& monitor = ApplicationMonitor::shared())
        : monitor_(monitor) {}
    std::optional<db::ApplicationRun> applicationRun(std::int32_t pid) const override {
        return monitor_.applicationRun(pid);
    }

private:
    const ApplicationMonitor& monitor_;
};

}  // namespace mnemix
