#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/EventExtensions.h"
#include "common/MainTimer.h"
#include "common/NotificationCenter.h"
#include "platform/x11/WindowList.h"

namespace mnemix {

// The running applications of an X11 session: every process that owns a
// client window of the display, named by its desktop entry (or executable)
// and read from /proc. Active is the owner of the active window; hidden is
// an application all of whose windows are off screen (minimised).
struct WorkspaceApplications {
    using ProcessReader = std::function<std::optional<RunningApplication>(
        pid_t pid, const std::optional<std::string>& desktopId,
        const std::optional<std::string>& desktopFile)>;

    // One read of the display and /proc; empty without a display.
    static std::vector<RunningApplication> current();
    // The applications of a window list (front to back), one per owner
    // process in order of its front-most window.
    static std::vector<RunningApplication> fromWindows(const std::vector<platform::WindowInfoDict>& windows,
                                                       std::optional<std::int32_t> activePid,
                                                       const ProcessReader& readProcess);

    // The workspace notifications that lead from `before` to `after`, in
    // this order: deactivation of the old active application, terminations,
    // launches, hides and unhides, activation of the new one. Each carries
    // its application under NSWorkspaceApplicationKey.
    static std::vector<Notification> changes(const std::vector<RunningApplication>& before,
                                             const std::vector<RunningApplication>& after);
};

// The workspace's application notifications of this process, as the system
// monitor's watcher posts them (on the main thread); components that follow
// launches and terminations observe it.
NotificationCenter& workspaceNotificationCenter();

// Posts the workspace's application notifications on Linux: re-reads the
// running applications every `pollInterval` seconds and whenever check()
// is called (on X client-list or active-window changes), and posts the
// differences. A process that closed its last window stays running until it
// exits. Main thread only.
class WorkspaceApplicationWatcher {
public:
    using Source = std::function<std::vector<RunningApplication>()>;
    using Handler = std::function<void(const Notification&)>;
    // Whether the process of an application seen before is still the same
    // running process (not exited, its pid not reused).
    using StillRunning = std::function<bool(const RunningApplication&)>;

    explicit WorkspaceApplicationWatcher(Handler handler, Source source = WorkspaceApplications::current,
                                         double pollInterval = 1.0,
                                         MainTimerFactory timerFactory = makeQtMainTimer,
                                         StillRunning stillRunning = processStillRunning);
    ~WorkspaceApplicationWatcher();
    WorkspaceApplicationWatcher(const WorkspaceApplicationWatcher&) = delete;
    WorkspaceApplicationWatcher& operator=(const WorkspaceApplicationWatcher&) = delete;

    // Takes the first snapshot without posting and starts polling.
    void start();
    void check();

    static bool processStillRunning(const RunningApplication& app);

private:
    Handler handler_;
    Source source_;
    double pollInterval_;
    MainTimerFactory timerFactory_;
    StillRunning stillRunning_;
    std::unique_ptr<MainTimer> timer_;
    std::vector<RunningApplication> applications_;
};

}  // namespace mnemix
