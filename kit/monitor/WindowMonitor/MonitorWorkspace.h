#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace platform {
class WindowChangeWatcher;
}

namespace mnemix {

// What the window monitor learns from the workspace: the running
// applications, the frontmost one and launches. On X11 the workspace is the
// display: an application is a process that owns a client window (a process
// without one has nothing the monitor could show), the frontmost
// application owns the active window.
class MonitorWorkspace {
public:
    struct RunningApplication {
        std::int32_t pid = -1;
        std::optional<QString> bundleIdentifier;
        std::optional<QString> bundlePath;
    };

    // Called on the main thread. `frontmostChanged` also when only the active
    // window changed, since X11 names the focused window directly.
    struct Handlers {
        std::function<void()> frontmostChanged;
        std::function<void()> runningApplicationsChanged;
        std::function<void()> didLaunchApplication;
        // The window list may have changed (a move, a restack, a title).
        std::function<void()> windowsChanged;
    };

    virtual ~MonitorWorkspace() = default;

    // The running applications, without pid -1 and without those that may
    // never be frontmost; as last taken in.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // The frontmost application's pid; none without one.
    virtual std::optional<std::int32_t> frontmostApplicationPid() const = 0;
    // The window that has the keyboard focus; none when unknown.
    virtual std::optional<std::uint32_t> activeWindow() const = 0;
    // Starts delivering changes to `handlers`.
    virtual void observe(Handlers handlers) = 0;
};

// The X11 workspace: reads the client list and the active window, and
// re-reads them when the display reports a change.
class X11MonitorWorkspace : public MonitorWorkspace {
public:
    X11MonitorWorkspace();
    ~X11MonitorWorkspace() override;

    std::vector<RunningApplication> runningApplications() const override { return applications_; }
    std::optional<std::int32_t> frontmostApplicationPid() const override { return frontmostPid_; }
    std::optional<std::uint32_t> activeWindow() const override { return activeWindow_; }
    void observe(Handlers handlers) override;

    // Reads the display again and reports what changed. Main thread.
    void reload();

private:
    void readApplications(std::set<std::int32_t>& launched, bool& changed);
    void readActive(bool& changed);

    Handlers handlers_;
    std::unique_ptr<platform::WindowChangeWatcher> watcher_;
    std::vector<RunningApplication> applications_;
    std::optional<std::int32_t> frontmostPid_;
    std::optional<std::uint32_t> activeWindow_;
};

}  // namespace mnemix
