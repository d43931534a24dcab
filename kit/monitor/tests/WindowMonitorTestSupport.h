#pragma once

#include <QRectF>
#include <optional>
#include <vector>

#include "FakeAccessibility.h"
#include "monitor/WindowMonitor/MonitorWorkspace.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/WindowList.h"

namespace wmtest {

inline platform::CGWindow entry(std::uint32_t number, std::int32_t pid, QRectF bounds = {0, 0, 100, 100},
                                std::optional<QString> title = std::nullopt, std::int64_t layer = 0,
                                bool onScreen = true) {
    platform::WindowInfoDict d;
    d[platform::WindowKey::number] = quint32(number);
    d[platform::WindowKey::ownerPID] = qint32(pid);
    d[platform::WindowKey::bounds] = platform::boundsDictionary(bounds);
    d[platform::WindowKey::layer] = qint64(layer);
    d[platform::WindowKey::isOnscreen] = onScreen;
    if (title) d[platform::WindowKey::name] = *title;
    return platform::CGWindow(d);
}

// A workspace the test drives: it sets the fields, then calls the handler.
class FakeWorkspace : public mnemix::MonitorWorkspace {
public:
    std::vector<RunningApplication> apps;
    std::optional<std::int32_t> frontmost;
    std::optional<std::uint32_t> active;
    Handlers handlers;

    std::vector<RunningApplication> runningApplications() const override { return apps; }
    std::optional<std::int32_t> frontmostApplicationPid() const override { return frontmost; }
    std::optional<std::uint32_t> activeWindow() const override { return active; }
    void observe(Handlers h) override { handlers = std::move(h); }

    void activate(std::int32_t pid, std::optional<std::uint32_t> window) {
        frontmost = pid;
        active = window;
        if (handlers.frontmostChanged) handlers.frontmostChanged();
    }
    void setApps(std::vector<RunningApplication> list) {
        apps = std::move(list);
        if (handlers.runningApplicationsChanged) handlers.runningApplicationsChanged();
    }
};

// The desktop as the test lays it out: what is on screen, and what exists
// but is off screen (minimised, hidden).
struct Desk {
    std::vector<platform::CGWindow> onScreen;
    std::vector<platform::CGWindow> offScreen;
    int onScreenReads = 0;
    int allReads = 0;

    mnemix::WindowMonitorEnvironment environment(platform::ax::Accessibility& accessibility,
                                                 std::shared_ptr<mnemix::MonitorWorkspace> workspace) {
        mnemix::WindowMonitorEnvironment env;
        env.onScreenWindows = [this] {
            ++onScreenReads;
            return onScreen;
        };
        env.allWindows = [this] {
            ++allReads;
            auto all = onScreen;
            all.insert(all.end(), offScreen.begin(), offScreen.end());
            return all;
        };
        env.captureAvailable = [] { return true; };
        env.accessibility = &accessibility;
        env.workspace = std::move(workspace);
        // Tests drive cycles with refresh(); the poll never comes.
        env.pollInterval = 3600;
        env.debounceDelay = 3600;
        return env;
    }
};

// A window element of the fake accessibility with a number and a role.
inline std::pair<platform::ax::AXUIElement, std::shared_ptr<axfake::FakeElement>> windowElement(
    std::uint32_t number, std::optional<QString> title = std::nullopt) {
    auto [element, fake] = axfake::makeElement();
    fake->set(platform::ax::attr::role, QStringLiteral("AXWindow"));
    fake->windowNumberCode = platform::ax::AXErrorCode::success;
    fake->number = number;
    fake->name = QStringLiteral("<window %1>").arg(number);
    if (title) fake->set(platform::ax::attr::title, *title);
    return {element, fake};
}

}  // namespace wmtest
