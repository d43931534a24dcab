#include "monitor/WorkspaceApplications.h"

#include <algorithm>
#include <any>
#include <map>
#include <set>

#include "monitor/ApplicationMonitor.h"
#include "platform/RunningApplication.h"
#include "platform/x11/AppIdentity.h"

namespace mnemix {

namespace {

Notification appNotification(const char* name, const RunningApplication& app) {
    return Notification{name, std::map<std::string, std::any>{{NSWorkspaceApplicationKey, app}}};
}

const RunningApplication* find(const std::vector<RunningApplication>& apps, pid_t pid) {
    for (const auto& app : apps)
        if (app.processIdentifier == pid) return &app;
    return nullptr;
}

const RunningApplication* active(const std::vector<RunningApplication>& apps) {
    for (const auto& app : apps)
        if (app.isActive) return &app;
    return nullptr;
}

// The same process: same pid and, when both know it, the same launch.
bool sameProcess(const RunningApplication& a, const RunningApplication& b) {
    return a.processIdentifier == b.processIdentifier &&
           (!a.launchDateMs || !b.launchDateMs || *a.launchDateMs == *b.launchDateMs);
}

}  // namespace

NotificationCenter& workspaceNotificationCenter() {
    static NotificationCenter center;
    return center;
}

std::vector<RunningApplication> WorkspaceApplications::current() {
    const auto windows = platform::windowInfoList(platform::windowListOptionAll);
    if (windows.empty()) return {};
    return fromWindows(windows, platform::activeWindowPid(),
                       [](pid_t pid, const std::optional<std::string>& desktopId,
                          const std::optional<std::string>& desktopFile) {
                           return RunningApplication::fromProcess(pid, desktopId, desktopFile);
                       });
}

std::vector<RunningApplication> WorkspaceApplications::fromWindows(
    const std::vector<platform::WindowInfoDict>& windows, std::optional<std::int32_t> activePid,
    const ProcessReader& readProcess) {
    std::vector<RunningApplication> apps;
    std::map<std::int32_t, bool> anyOnScreen;
    std::vector<std::pair<std::int32_t, const platform::WindowInfoDict*>> owners;
    for (const auto& window : windows) {
        const std::int32_t pid = window.value(platform::WindowKey::ownerPID).toInt();
        if (pid <= 0) continue;
        const bool onScreen = window.value(platform::WindowKey::isOnscreen).toBool();
        auto [it, inserted] = anyOnScreen.emplace(pid, onScreen);
        if (inserted)
            owners.emplace_back(pid, &window);
        else
            it->second = it->second || onScreen;
    }
    for (const auto& [pid, window] : owners) {
        const platform::ApplicationIdentity identity = platform::applicationIdentity(*window);
        std::optional<std::string> desktopId;
        std::optional<std::string> desktopFile;
        if (identity.desktopFilePath) {
            desktopId = identity.bundleIdentifier.toStdString();
            desktopFile = identity.desktopFilePath->toStdString();
        }
        auto app = readProcess(pid, desktopId, desktopFile);
        if (!app) continue;
        app->isActive = activePid && *activePid == pid;
        app->isHidden = !anyOnScreen[pid];
        apps.push_back(std::move(*app));
    }
    return apps;
}

std::vector<Notification> WorkspaceApplications::changes(const std::vector<RunningApplication>& before,
                                                         const std::vector<RunningApplication>& after) {
    std::vector<Notification> out;
    const RunningApplication* oldActive = active(before);
    const RunningApplication* newActive = active(after);
    const bool activeChanged = (oldActive == nullptr) != (newActive == nullptr) ||
                               (oldActive && newActive && !sameProcess(*oldActive, *newActive));
    if (oldActive && activeChanged) {
        RunningApplication deactivated = *oldActive;
        deactivated.isActive = false;
        out.push_back(appNotification(WorkspaceNotification::didDeactivateApplication, deactivated));
    }
    for (const auto& app : before) {
        const RunningApplication* now = find(after, app.processIdentifier);
        if (!now || !sameProcess(app, *now)) {
            RunningApplication gone = app;
            gone.isActive = false;
            out.push_back(appNotification(WorkspaceNotification::didTerminateApplication, gone));
        }
    }
    for (const auto& app : after) {
        const RunningApplication* was = find(before, app.processIdentifier);
        if (!was || !sameProcess(*was, app)) {
            out.push_back(appNotification(WorkspaceNotification::didLaunchApplication, app));
            if (app.isHidden) out.push_back(appNotification(WorkspaceNotification::didHideApplication, app));
        } else if (was->isHidden != app.isHidden) {
            out.push_back(appNotification(app.isHidden ? WorkspaceNotification::didHideApplication
                                                    : WorkspaceNotification::didUnhideApplication,
                                       app));
        }
    }
    if (newActive && activeChanged)
        out.push_back(appNotification(WorkspaceNotification::didActivateApplication, *newActive));
    return out;
}

WorkspaceApplicationWatcher::WorkspaceApplicationWatcher(Handler handler, Source source, double pollInterval,
                                                         MainTimerFactory timerFactory,
                                                         StillRunning stillRunning)
    : handler_(std::move(handler)),
      source_(std::move(source)),
      pollInterval_(pollInterval),
      timerFactory_(std::move(timerFactory)),
      stillRunning_(std::move(stillRunning)) {}

WorkspaceApplicationWatcher::~WorkspaceApplicationWatcher() = default;

void WorkspaceApplicationWatcher::start() {
    applications_ = source_();
    timer_ = timerFactory_([this] {
        check();
        timer_->start(pollInterval_);
    });
    timer_->start(pollInterval_);
}

void WorkspaceApplicationWatcher::check() {
    std::vector<RunningApplication> next = source_();
    // Applications without windows now: still running while the process is.
    for (const auto& app : applications_) {
        if (find(next, app.processIdentifier)) continue;
        if (!stillRunning_(app)) continue;
        RunningApplication windowless = app;
        windowless.isActive = false;
        windowless.isHidden = false;
        next.push_back(std::move(windowless));
    }
    const auto notifications = WorkspaceApplications::changes(applications_, next);
    applications_ = std::move(next);
    for (const auto& n : notifications) handler_(n);
}

bool WorkspaceApplicationWatcher::processStillRunning(const RunningApplication& app) {
    auto now = RunningApplication::fromProcess(app.processIdentifier);
    return now && sameProcess(app, *now);
}

}  // namespace mnemix
