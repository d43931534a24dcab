#pragma once

#include <functional>
#include <memory>

#include "common/MainTimer.h"
#include "shell/WindowGroups.h"

namespace tavrinox {

// The app's presence on the desktop. On Linux there is no Dock:
// `regular` puts the app's windows in the taskbar and lets them take the
// focus, `accessory` leaves only the tray icon (windows skip the taskbar),
// `prohibited` is the short step between the two and changes nothing itself.
enum class ActivationPolicy { regular, accessory, prohibited };

class ActivationPolicyHost {
public:
    virtual ~ActivationPolicyHost() = default;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Brings the app forward with all its windows, ahead of other apps.
    virtual void activate() = 0;
};

// Counts the windows that need the app in the taskbar and switches the
// activation policy to match. Main thread only.
class DockModeManager {
public:
    // Whether the timeline window exists, is visible and is in full screen.
    using FullscreenTimelineCheck = std::function<bool()>;

    // An empty `fullscreenTimeline` counts as no full-screen timeline.
    DockModeManager(ActivationPolicyHost& host, mnemix::MainTimerFactory timers,
                    FullscreenTimelineCheck fullscreenTimeline = {});
    ~DockModeManager();
    DockModeManager(const DockModeManager&) = delete;
    DockModeManager& operator=(const DockModeManager&) = delete;

    // The process-wide manager of this app's windows, made on first use.
    static DockModeManager& shared();

    // The timeline's answer, set once the timeline exists.
    void setFullscreenTimelineCheck(FullscreenTimelineCheck check);

    // A holder starts to need the app in the taskbar. The closure, which
    // replaces an earlier one that has not run, runs once the switch is done.
    void retain(std::function<void()> onRetainFinished = {});
    // A holder no longer needs it.
    void release();
    // Applies the policy for the current count.
    void update();
    // The second step of the switch, 0.01 s after the first.
    void applyPolicyAfterDelay();

    // Holders read and write these.
    int retainCount = 0;
    bool activateApp = true;
    std::function<void()> onRetainFinished;

private:
    void runRetainFinished();

    ActivationPolicyHost& host_;
    FullscreenTimelineCheck fullscreenTimeline_;
    // Owned, so the delayed step ends with the manager.
    std::unique_ptr<mnemix::MainTimer> switchTimer_;
};

// Lets window groups hold the app in the taskbar.
class DockModeVisibility : public mnemix::DockVisibility {
public:
    explicit DockModeVisibility(DockModeManager& manager = DockModeManager::shared()) : manager_(manager) {}
    void retain() override { manager_.retain(); }
    void release() override { manager_.release(); }

private:
    DockModeManager& manager_;
};

// The real host: applies the policy to this app's top-level windows, and to
// each such window as it is shown.
class DesktopActivationPolicy : public ActivationPolicyHost {
public:
    DesktopActivationPolicy();
    ~DesktopActivationPolicy() override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override;
    void activate() override;

private:
    class ShowWatcher;
    ActivationPolicy policy_ = ActivationPolicy::accessory;
    std::unique_ptr<ShowWatcher> watcher_;
};

}  // namespace tavrinox
