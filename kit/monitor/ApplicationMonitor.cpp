#include "monitor/ApplicationMonitor.h"

#include <QLoggingCategory>
#include <QUrl>
#include <cstdio>
#include <exception>
#include <utility>

#include "db/DBStorage.h"
#include "db/SystemNotification.h"
#include "monitor/WorkspaceApplications.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(appMonitorLog, "MnemixKit.ApplicationMonitor")

constexpr const char* closeRuns =
    "update ApplicationRun set terminatedAt = (select aliveAt from ApplicationMonitorHeartbeat), "
    "reveivedDidTerminate = false where terminatedAt IS NULL";
constexpr const char* closeStates =
    "update ApplicationState set endedAt = (select aliveAt from ApplicationMonitorHeartbeat), didEnd = false "
    "where endedAt IS NULL";
constexpr const char* heartbeat =
    "update ApplicationMonitorHeartbeat set aliveAt = CURRENT_TIMESTAMP where id = 1";

constexpr const char* systemChannel = "system";

std::optional<std::string> fileURL(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    return QUrl::fromLocalFile(QString::fromStdString(*path)).toString(QUrl::FullyEncoded).toStdString();
}

void print(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

ApplicationMonitor::Services withDefaults(ApplicationMonitor::Services services) {
    if (!services.database) services.database = [] { return std::shared_ptr<sql::DatabasePool>(); };
    if (!services.runningApplications)
        services.runningApplications = [] { return WorkspaceApplications::current(); };
    if (!services.log) services.log = [](const std::string& line) { print(line); };
    if (!services.markLostWindows)
        services.markLostWindows = [](sql::Database& db) { ApplicationWindowDB::markLostWindows(db); };
    if (!services.timerFactory) services.timerFactory = makeQtMainTimer;
    return services;
}

}  // namespace

// ---- AppBroadcastInfo ---------------------------------------------------

AppBroadcastInfo AppBroadcastInfo::make(const RunningApplication& app, Date timestamp) {
    AppBroadcastInfo info;
    info.pid = app.processIdentifier;
    info.appName = app.localizedName;
    info.bundleID = app.bundleIdentifier;
    info.bundleURL = fileURL(app.bundleURL);
    info.executableURL = fileURL(app.executableURL);
    if (app.launchDateMs)
        info.launchDate = Date::fromTimeIntervalSince1970(static_cast<double>(*app.launchDateMs) / 1000.0);
    info.isActive = app.isActive;
    info.timestamp = timestamp;
    return info;
}

nlohmann::ordered_json AppBroadcastInfo::json() const {
    nlohmann::ordered_json j;
    j["pid"] = pid;
    if (appName) j["appName"] = *appName;
    if (bundleID) j["bundleID"] = *bundleID;
    if (bundleURL) j["bundleURL"] = *bundleURL;
    if (executableURL) j["executableURL"] = *executableURL;
    if (launchDate) j["launchDate"] = launchDate->timeIntervalSinceReferenceDate();
    j["isActive"] = isActive;
    j["timestamp"] = timestamp.timeIntervalSinceReferenceDate();
    return j;
}

// ---- ApplicationMonitor -------------------------------------------------

ApplicationMonitor::ApplicationMonitor(Services services) : services_(withDefaults(std::move(services))) {}

ApplicationMonitor::~ApplicationMonitor() {
    *alive_ = false;
}

ApplicationMonitor& ApplicationMonitor::shared() {
    static ApplicationMonitor monitor;
    return monitor;
}

void ApplicationMonitor::setServices(Services services) {
    std::lock_guard lock(mutex_);
    services_ = withDefaults(std::move(services));
}

ApplicationMonitor::Services ApplicationMonitor::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}

RunningApplications ApplicationMonitor::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<db::ApplicationRun> ApplicationMonitor::applicationRun(std::int32_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = state_.find(pid);
    if (it == state_.end()) return std::nullopt;
    return it->second;
}

void ApplicationMonitor::start() {
    const Services s = services();
    std::vector<RunningApplication> applications;
    for (auto& app : s.runningApplications())
        if (app.processIdentifier != -1 && app.launchDateMs) applications.push_back(std::move(app));

    try {
        auto pool = s.database();
        if (!pool) throw std::runtime_error("no database");
        // The map changes only once the transaction has committed, so it
        // never holds a run whose row was rolled back.
        RunningApplications opened = pool->write([&](sql::Database& db) {
            db.execute(closeRuns);
            db.execute(closeStates);
            RunningApplications runs;
            for (const auto& app : applications) {
                try {
                    runs.insert_or_assign(app.processIdentifier, db::ApplicationRun::findOrCreate(db, app));
                } catch (const DBStorageError& error) {
                    // An application the records cannot name must not keep
                    // every crashed run, state and window open.
                    if (error.code() != DBStorageError::Code::appBundleInfoIncomplete) throw;
                }
            }
            s.markLostWindows(db);
            return runs;
        });
        std::lock_guard lock(mutex_);
        for (auto& [pid, run] : opened) state_.insert_or_assign(pid, std::move(run));
    } catch (const std::exception& error) {
        qCInfo(appMonitorLog, "start %s", error.what());
    }
    scheduleHeartbeat();
}

void ApplicationMonitor::scheduleHeartbeat() {
    std::weak_ptr<bool> alive = alive_;
    timer_ = services().timerFactory([this, alive] {
        auto living = alive.lock();
        if (!living || !*living) return;
        updateHeartbeat();
        if (timer_) timer_->start(heartbeatInterval);
    });
    timer_->start(heartbeatInterval);
}

void ApplicationMonitor::updateHeartbeat() {
    try {
        auto pool = services().database();
        if (!pool) throw std::runtime_error("updateHeartbeat: no database");
        pool->write([](sql::Database& db) { db.execute(heartbeat); });
    } catch (const std::exception& error) {
        print(error.what());
    }
}

void ApplicationMonitor::handleAppNotification(const Notification& notification) {
    const Services s = services();
    const std::optional<RunningApplication> app = runningApplication(notification);
    if (!app) {
        s.log("handleAppNotification " + notificationDescription(notification) +
              " runningApplication missing");
        return;
    }
    const std::int32_t pid = app->processIdentifier;
    const std::string& name = notification.name;
    std::optional<std::string> event;
    bool terminated = false;
    bool unhandled = false;
    try {
        auto pool = s.database();
        if (!pool) return;
        db::ApplicationRun run = pool->write([&](sql::Database& db) {
            std::optional<db::ApplicationRun> known = applicationRun(pid);
            const bool created = !known;
            db::ApplicationRun run = known ? std::move(*known) : db::ApplicationRun::findOrCreate(db, *app);
            // A run made just now already holds the states the application
            // reports; the notification that announced one of them must not
            // fail for finding it open.
            const bool activeFromCreation = created && run.activeState.has_value();
            const bool hiddenFromCreation = created && run.hiddenState.has_value();
            if (name == WorkspaceNotification::willLaunchApplication) {
            } else if (name == WorkspaceNotification::didLaunchApplication) {
                event = "applicationDidLaunch";
            } else if (name == WorkspaceNotification::didTerminateApplication) {
                // The run's open states end with it; left open they would
                // run on until the next start's close-out.
                if (run.activeState) run.endActive(db, true);
                if (run.hiddenState) run.endHidden(db, true);
                run.terminatedAt = Date::now();
                run.reveivedDidTerminate = true;
                run.update(db);
                terminated = true;
                event = "applicationDidTerminate";
            } else if (name == WorkspaceNotification::didHideApplication) {
                if (!hiddenFromCreation) run.startHidden(db, true);
            } else if (name == WorkspaceNotification::didUnhideApplication) {
                run.endHidden(db, true);
            } else if (name == WorkspaceNotification::didActivateApplication) {
                if (!activeFromCreation) run.startActive(db, true);
                event = "applicationDidActivate";
            } else if (name == WorkspaceNotification::didDeactivateApplication) {
                run.endActive(db, true);
                event = "applicationDidDeactivate";
            } else {
                unhandled = true;
            }
            return run;
        });
        std::lock_guard lock(mutex_);
        if (terminated)
            state_.erase(pid);
        else
            state_.insert_or_assign(pid, std::move(run));
    } catch (const std::exception&) {
        // Dropped as the workspace would: nothing stored, no broadcast.
        return;
    }
    if (unhandled) s.log("handleAppNotification: unhandled: " + notificationDescription(notification));
    if (event) broadcast(s, *event, *app);
}

void ApplicationMonitor::broadcast(const Services& s, const std::string& event,
                                   const RunningApplication& app) {
    if (!s.publish) return;
    std::optional<std::string> data;
    try {
        data = AppBroadcastInfo::make(app, Date::now()).json().dump();
    } catch (const std::exception&) {
        data.reset();
    }
    s.publish(systemChannel, event, data);
}

}  // namespace mnemix
