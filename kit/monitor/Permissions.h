#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "common/MainTimer.h"

namespace mnemix {

// The privacy permissions of the desktop. On Linux most of them are not
// granted by the user but are there when the service behind them is
// usable; each answer below says what it reads.
class PermissionBackend {
public:
    enum class Allowance { partial, full, none };
    enum class SettingsPage { location, screenRecording, microphone, notifications, automation };

    virtual ~PermissionBackend() = default;

    // Location: GeoClue2 is available (its Qt plugin is installed and the
    // service is on the system bus, running or activatable).
    virtual bool isLocationAccessAllowed() = 0;
    // Accessibility: the AT-SPI bus the screen-text reader finds is
    // reachable (platform::ax::isAccessibilityBusReachable) and
    // org.a11y.Status says IsEnabled, where the session bus has it.
    virtual bool isAccessibilityAllowed() = 0;
    // Screen recording: X11 capture is possible (the display is connected).
    virtual bool isScreenRecordingAllowed() = 0;
    // Microphone: a PulseAudio/PipeWire source (else an ALSA capture
    // device) exists.
    virtual bool isMicrophoneAllowed() = 0;
    // Input monitoring: the display has XInput 2 raw events.
    virtual bool isKeyboardAllowed() = 0;
    // Notifications: org.freedesktop.Notifications is on the session bus.
    // The completion runs once on the main thread; none when the bus did not
    // answer.
    virtual void isNotificationAllowed(std::function<void(std::optional<bool>)> completion) = 0;
    // Automation: Linux has no permission for driving other programs, so
    // the answer is always `full` (on the main thread).
    virtual void isAppleScriptAllowed(std::function<void(Allowance)> completion) = 0;

    // Accessibility: sets org.a11y.Status IsEnabled to true.
    virtual void requestAccessibility() = 0;
    // Screen recording: nothing to ask for on X11.
    virtual void requestScreenRecording() = 0;
    // Microphone and notifications have no prompt: the completions get the
    // current answer.
    virtual void requestMicrophone(std::function<void(bool)> completion) = 0;
    virtual void requestNotification(std::function<void(bool)> completion) = 0;
    // Input monitoring: nothing to ask for.
    virtual void requestKeyboard() = 0;
    // Location: starts GeoClue updates (its agent may ask the user); the
    // completion runs on the first answer, on the main thread.
    virtual void requestLocation(std::function<void(bool)> completion) = 0;
    // Opens the desktop's settings with xdg-open and the page's constant URL.
    virtual void openSettings(SettingsPage page) = 0;

    // The desktop's answers.
    static std::shared_ptr<PermissionBackend> makeLinux();
};

// The checks, requests and settings pages as type-level calls, over one
// process-wide backend (tests install their own).
class Permissions {
public:
    using Allowance = PermissionBackend::Allowance;

    static std::shared_ptr<PermissionBackend> backend();
    static void setBackend(std::shared_ptr<PermissionBackend> backend);

    static bool isLocationAccessAllowed() { return backend()->isLocationAccessAllowed(); }
    static bool isMicrophoneAllowed() { return backend()->isMicrophoneAllowed(); }
    static bool isKeyboardAllowed() { return backend()->isKeyboardAllowed(); }
    static void isNotificationAllowed(std::function<void(bool)> completion);
    static void isAppleScriptAllowed(std::function<void(Allowance)> completion);
    static void showPreferencesLocationDialog();

    // Keeps the completion (replacing an earlier one) and asks for location
    // updates; the completion gets whether access is granted, at every
    // later answer.
    void requestLocationPermission(std::function<void(bool)> completion);
    // Shared with the pending request, which holds it weakly: an answer
    // after this object is gone does nothing.
    std::shared_ptr<std::function<void(bool)>> requestLocationCompletionHandler =
        std::make_shared<std::function<void(bool)>>();
    // The backend of the instance's request; empty: the process-wide one.
    std::shared_ptr<PermissionBackend> instanceBackend;
};

// The permission states for the onboarding and settings screens, refreshed
// by polling every 0.5 s for a bounded time. Main thread only.
//
// Every refresh assigns each state again, and every assignment emits
// objectWillChange() and the state's own signal, also for an equal value.
class PermissionStateMonitor : public QObject {
    Q_OBJECT
public:
    using Allowance = Permissions::Allowance;

    // Empty: the desktop's answers and Qt timers.
    explicit PermissionStateMonitor(std::shared_ptr<PermissionBackend> backend = {},
                                    MainTimerFactory timers = {}, QObject* parent = nullptr);
    ~PermissionStateMonitor() override;

    // None: not looked at yet.
    std::optional<bool> hasLocationAccess() const { return hasLocationAccess_; }
    std::optional<bool> hasAccessibilityAccess() const { return hasAccessibilityAccess_; }
    std::optional<bool> hasScreenRecordingPermission() const { return hasScreenRecordingPermission_; }
    std::optional<bool> hasNotificationPermission() const { return hasNotificationPermission_; }
    std::optional<Allowance> appleScriptAllowance() const { return appleScriptAllowance_; }

    // Polls for `timeout` seconds (0 or less: until stop()). The tick count
    // is kept across starts, so a later start polls only for what its
    // timeout adds; a refresh is queued at once in any case.
    void start(double timeout);
    void stop();
    void refresh();

    void requestLocation(bool showPreferences);
    void requestAccessibility();
    void requestScreenRecording(bool showPreferences);
    void requestMicrophone(bool showPreferences);
    void requestNotification(bool showPreferences);

    int nFired() const { return nFired_; }
    bool isPolling() const { return timer_ != nullptr; }

signals:
    void objectWillChange();
    void hasLocationAccessPublished(std::optional<bool> value);
    void hasAccessibilityAccessPublished(std::optional<bool> value);
    void hasScreenRecordingPermissionPublished(std::optional<bool> value);
    void hasNotificationPermissionPublished(std::optional<bool> value);
    void appleScriptAllowancePublished(std::optional<PermissionBackend::Allowance> value);
    void hasMicrophonePermissionPublished(std::optional<bool> value);

private:
    void tick();
    template <class T, class Signal>
    void publish(std::optional<T>& field, std::optional<T> value, Signal signal);

    std::shared_ptr<PermissionBackend> backend_;
    MainTimerFactory timers_;
    std::optional<bool> hasLocationAccess_;
    std::optional<bool> hasAccessibilityAccess_;
    std::optional<bool> hasScreenRecordingPermission_;
    std::optional<bool> hasNotificationPermission_;
    std::optional<Allowance> appleScriptAllowance_;
    std::optional<bool> hasMicrophonePermission_;
    Permissions permissions_;
    std::unique_ptr<MainTimer> timer_;
    bool checkingNotifications_ = false;
    bool checkingScript_ = false;
    int maxFired_ = 0;
    int nFired_ = 0;
};

}  // namespace mnemix
