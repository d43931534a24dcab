#include "monitor/WindowMonitor/MonitorWorkspace.h"

#include <QObject>
#include <map>

#include "common/Stats.h"
#include "platform/x11/AppIdentity.h"
#include "platform/x11/WindowChangeWatcher.h"
#include "platform/x11/WindowList.h"

namespace mnemix {

X11MonitorWorkspace::X11MonitorWorkspace() {
    bool changed = false;
    std::set<std::int32_t> launched;
    readApplications(launched, changed);
    readActive(changed);
}

X11MonitorWorkspace::~X11MonitorWorkspace() = default;

void X11MonitorWorkspace::observe(Handlers handlers) {
    handlers_ = std::move(handlers);
    if (watcher_) return;
    watcher_ = std::make_unique<platform::WindowChangeWatcher>();
    QObject::connect(watcher_.get(), &platform::WindowChangeWatcher::changed, watcher_.get(),
                     [this](unsigned changes) {
                         using C = platform::WindowChangeWatcher::Change;
                         bool appsChanged = false;
                         bool activeChanged = false;
                         std::set<std::int32_t> launched;
                         if (changes & C::clientList) readApplications(launched, appsChanged);
                         if (changes & (C::activeWindow | C::clientList)) readActive(activeChanged);
                         if (!launched.empty() && handlers_.didLaunchApplication)
                             handlers_.didLaunchApplication();
                         if (appsChanged && handlers_.runningApplicationsChanged)
                             handlers_.runningApplicationsChanged();
                         if (activeChanged && handlers_.frontmostChanged) handlers_.frontmostChanged();
                         if (handlers_.windowsChanged) handlers_.windowsChanged();
                     });
}

void X11MonitorWorkspace::reload() {
    bool appsChanged = false;
    bool activeChanged = false;
    std::set<std::int32_t> launched;
    readApplications(launched, appsChanged);
    readActive(activeChanged);
    if (!launched.empty() && handlers_.didLaunchApplication) handlers_.didLaunchApplication();
    if (appsChanged && handlers_.runningApplicationsChanged) handlers_.runningApplicationsChanged();
    if (activeChanged && handlers_.frontmostChanged) handlers_.frontmostChanged();
}

void X11MonitorWorkspace::readApplications(std::set<std::int32_t>& launched, bool& changed) {
    Stats::global()->count(Stats::Event::windowList);
    // One entry per owning process, identified by its first window; ordered
    // by pid, which is roughly launch order.
    std::map<std::int32_t, RunningApplication> byPid;
    for (const RunningApplication& known : applications_) byPid.emplace(known.pid, known);
    std::map<std::int32_t, RunningApplication> now;
    for (const platform::WindowInfoDict& window : platform::windowInfoList(platform::windowListOptionAll)) {
        const std::int32_t pid = window.value(platform::WindowKey::ownerPID).toInt();
        // A client that does not name its process cannot be told apart.
        if (pid <= 0 || now.count(pid)) continue;
        if (auto it = byPid.find(pid); it != byPid.end()) {
            now.emplace(pid, it->second);
            continue;
        }
        const platform::ApplicationIdentity identity = platform::applicationIdentity(window);
        now.emplace(pid, RunningApplication{pid, identity.bundleIdentifier, identity.bundlePath});
        launched.insert(pid);
    }
    std::vector<RunningApplication> list;
    list.reserve(now.size());
    for (auto& [pid, app] : now) list.push_back(std::move(app));
    changed = list.size() != applications_.size() || !launched.empty();
    applications_ = std::move(list);
}

void X11MonitorWorkspace::readActive(bool& changed) {
    const std::optional<std::uint32_t> window = platform::activeWindow();
    const std::optional<std::int32_t> pid = window ? platform::activeWindowPid() : std::nullopt;
    const std::optional<std::int32_t> frontmost = pid && *pid > 0 ? pid : std::nullopt;
    changed = window != activeWindow_ || frontmost != frontmostPid_;
    activeWindow_ = window;
    frontmostPid_ = frontmost;
}

}  // namespace mnemix
