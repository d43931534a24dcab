#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/EventExtensions.h"
#include "common/MainTimer.h"
#include "db/Location.h"
#include "platform/session/SessionEvents.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/InputEvents.h"
#include "sql/DatabasePool.h"

namespace mnemix {

class Debouncer;
class EventThrottler;
class RecorderAppLink;

// Receiver of early grab requests: the frame grabber. 0 asks for a grab at
// once, a positive delay for one after that many seconds.
class SystemMonitorProtocol {
public:
    virtual ~SystemMonitorProtocol() = default;
    virtual void requestGrab(double after) = 0;
};

// Thrown by openRO: "cannot open DB".
class SystemMonitorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The names of the notifications the monitor observes, as stored.
namespace SystemNotificationName {
inline constexpr char willLaunchApplication[] = "NSWorkspaceWillLaunchApplicationNotification";
inline constexpr char didLaunchApplication[] = "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr char didTerminateApplication[] = "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr char didHideApplication[] = "NSWorkspaceDidHideApplicationNotification";
inline constexpr char didUnhideApplication[] = "NSWorkspaceDidUnhideApplicationNotification";
inline constexpr char didActivateApplication[] = "NSWorkspaceDidActivateApplicationNotification";
inline constexpr char didDeactivateApplication[] = "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr char didMount[] = "NSWorkspaceDidMountNotification";
inline constexpr char didUnmount[] = "NSWorkspaceDidUnmountNotification";
inline constexpr char willUnmount[] = "NSWorkspaceWillUnmountNotification";
inline constexpr char didRenameVolume[] = "NSWorkspaceDidRenameVolumeNotification";
inline constexpr char willPowerOff[] = "NSWorkspaceWillPowerOffNotification";
inline constexpr char willSleep[] = "NSWorkspaceWillSleepNotification";
inline constexpr char didWake[] = "NSWorkspaceDidWakeNotification";
inline constexpr char screensDidSleep[] = "NSWorkspaceScreensDidSleepNotification";
inline constexpr char screensDidWake[] = "NSWorkspaceScreensDidWakeNotification";
inline constexpr char sessionDidBecomeActive[] = "NSWorkspaceSessionDidBecomeActiveNotification";
inline constexpr char sessionDidResignActive[] = "NSWorkspaceSessionDidResignActiveNotification";
inline constexpr char didChangeFileLabels[] = "NSWorkspaceDidChangeFileLabelsNotification";
inline constexpr char activeSpaceDidChange[] = "NSWorkspaceActiveSpaceDidChangeNotification";
inline constexpr char didChangeScreenParameters[] = "NSApplicationDidChangeScreenParametersNotification";
inline constexpr char systemTimeZoneDidChange[] = "NSSystemTimeZoneDidChangeNotification";
inline constexpr char screenIsLocked[] = "com.apple.screenIsLocked";
inline constexpr char screenIsUnlocked[] = "com.apple.screenIsUnlocked";
inline constexpr char screensaverDidStart[] = "com.apple.screensaver.didstart";
inline constexpr char screensaverWillStop[] = "com.apple.screensaver.willstop";
inline constexpr char screensaverDidStop[] = "com.apple.screensaver.didstop";
}  // namespace SystemNotificationName

// The notification a session event stands for.
const char* notificationName(platform::SessionEventKind kind);

// The input event an XInput 2 transition stands for; none for the wheel's
// button releases (one scroll step is one event).
std::optional<InputEvent> inputEventFrom(const platform::RawInputEvent& raw);

// What the monitor uses of other parts of the recorder. Each entry may be
// empty: the monitor then goes on as if that service were not there.
struct SystemMonitorServices {
    // The application monitor.
    std::function<void()> startApplicationMonitor;
    std::function<void(const Notification&)> handleAppNotification;
    // Records of app.db: queue the insert of one notification row
    // {now, name, description}, and of one input event {date, type name,
    // cleaned description}.
    std::function<void(std::shared_ptr<sql::DatabasePool>, const std::string& name, std::string description)>
        storeSystemNotification;
    std::function<void(std::shared_ptr<sql::DatabasePool>, const InputEvent& event)> storeHIDEvent;
    // The frame grabber's screen layout: load the newest stored one (throws
    // on failure), and store the current one when it differs.
    std::function<void(sql::DatabasePool&)> loadLastScreenSetup;
    std::function<void(sql::DatabasePool&)> storeScreenSetupIfChanged;
    // The location tracker.
    std::function<void(sql::DatabasePool&)> startLocationTracker;
    // The window monitor: permission, start, visible windows, and a
    // subscription to its changes and to its focused window id (which hands
    // over the current id at once).
    std::function<bool()> hasScreenRecordingPermission;
    std::function<void()> startWindowMonitor;
    std::function<std::vector<platform::CGWindow>()> visibleCGWindows;
    std::function<void(std::function<void()> changed,
                       std::function<void(std::optional<std::uint32_t>)> focus)>
        subscribeWindowMonitor;
    // Other sources of notifications (the workspace's applications): called
    // at start with the notification handler; the returned token keeps the
    // source alive until stop.
    std::function<std::shared_ptr<void>(std::function<void(const Notification&)> post)> observeNotifications;
    // The frontmost application's focus data.
    std::function<std::map<std::string, std::string>()> focusData;
    // One-way message to the connected app: channel, event, JSON or none.
    std::function<void(const std::string& channel, const std::string& event,
                       const std::optional<std::string>& data)>
        sendExtensionMessage;
    // The session's event sources, made at start. Empty: logind on the
    // system bus and the screensaver on the session bus.
    std::function<std::vector<std::unique_ptr<platform::SessionEventSource>>()> makeSessionSources;
    // Whether start watches the display's input through XInput 2.
    bool watchInput = true;
    // Timers of the debouncer and the throttler; empty means Qt timers.
    MainTimerFactory timers;
};

// The recorder's activity monitor and the holder of app.db's pool. Started
// once in the recorder; the app only opens the database read-only. Every
// member except openRO, lastHeartbeat, recordScreen and recordScreenDebug
// belongs to the main thread.
class SystemMonitor {
public:
    explicit SystemMonitor(SystemMonitorServices services = {});
    ~SystemMonitor();
    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;

    // The process's instance, made on first use with the services of the
    // recorder's other parts (SystemMonitorWiring.cpp).
    static SystemMonitor& shared();
    // The recorder's link to the app, which the shared monitor's "system"
    // channel and the application monitor's messages take like the engine's
    // frame notices. Held weakly; messages are dropped while there is none.
    static void setAppLink(std::weak_ptr<RecorderAppLink> link);

    SystemMonitorServices& services() { return services_; }

    std::weak_ptr<SystemMonitorProtocol> systemMonitorDelegate;

    std::shared_ptr<sql::DatabasePool> db() const;
    std::shared_ptr<sql::DatabasePool> extrasDb() const;
    void setExtrasDb(std::shared_ptr<sql::DatabasePool> pool);
    std::optional<std::string> outputPath() const { return outputPath_; }

    // Opens app.db read-only into db(); throws "cannot open DB" and keeps
    // the earlier pool when it cannot.
    void openRO(const std::filesystem::path& url);

    // aliveAt of the heartbeat row; none when it cannot be read.
    std::optional<Date> lastHeartbeat() const;

    // The recording gate and its reasons.
    bool recordScreen() const;
    std::string recordScreenDebug() const;
    bool screenLocked() const { return screenLocked_; }
    bool screenSaver() const { return screenSaver_; }

    // Appends "<dd.MM.yyyy HH:mm:ss.SSSS> <message>" to systemmonitor.log
    // and prints the message to standard output.
    void log(const std::string& message);

    void start(std::shared_ptr<sql::DatabasePool> db, const std::string& outputPath);
    void stop();

    // Every observed notification comes here; `description` is what is
    // stored with it (the name when empty).
    void notificationCenter(const Notification& notification, const std::string& description = {});
    void checkFocusData();

    // The location tracker's delegate: counts and keeps the position (the
    // recorder's statistics show the last one) and queues its Location row.
    void didUpdateLocation(const GeoPosition& location);
    const std::optional<GeoPosition>& lastSavedLocation() const { return lastSavedLocation_; }

    // The window monitor's change and focused-window subscriptions.
    void windowMonitorDidChange();
    void broadcastFocusedWindow(std::optional<std::uint32_t> windowId);

    void startGlobalEventMonitor();
    void stopGlobalEventMonitor();
    void handleGlobalEvent(const InputEvent& event);
    // Whether the token of the global input monitor is held (XInput 2 is
    // watched).
    bool hasGlobalEventMonitor() const { return globalEventMonitor_ != nullptr; }

    // Key releases tell extensions when the user types, and their timing is
    // enough to guess what; they go out only when the user allowed it.
    void setKeyUpBroadcastAllowed(bool allowed) { keyUpBroadcastAllowed_ = allowed; }

    std::map<std::string, std::int64_t> systemEventStatistics() const { return systemEventStatistics_; }
    std::map<std::string, std::int64_t> globalEventStatistics() const { return globalEventStatistics_; }
    const std::map<std::string, std::string>& oldFocusData() const { return oldFocusData_; }

    // systemmonitor.log is moved to systemmonitor.log.1 at start once it is
    // larger than this.
    static constexpr std::uintmax_t logRotationSize = 8 * 1024 * 1024;

private:
    void closeLostWebVisits();
    void recordTimeZone();
    void openLog();
    void observeSession();
    void sendMessage(const std::string& event, const std::optional<std::string>& json);
    void requestGrab(double after);
    Debouncer& screenShotDebouncer();

    SystemMonitorServices services_;
    mutable std::mutex poolMutex_;
    std::shared_ptr<sql::DatabasePool> db_;
    std::shared_ptr<sql::DatabasePool> extrasDb_;
    std::optional<std::string> outputPath_;

    std::atomic<bool> sessionActive_{true};
    std::atomic<bool> screenActive_{true};
    std::atomic<bool> screenLocked_{false};
    std::atomic<bool> screenSaver_{false};
    bool started_ = false;

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> logfile_;

    std::map<std::string, std::int64_t> systemEventStatistics_;
    std::map<std::string, std::int64_t> globalEventStatistics_;
    std::map<std::string, std::string> oldFocusData_;
    std::optional<GeoPosition> lastSavedLocation_;
    std::unique_ptr<Debouncer> screenShotDebouncer_;
    std::unique_ptr<EventThrottler> eventThrottler_;
    std::unique_ptr<platform::InputEventSource> globalEventMonitor_;
    std::vector<std::unique_ptr<platform::SessionEventSource>> sessionSources_;
    std::shared_ptr<void> notificationSources_;
    bool keyUpBroadcastAllowed_ = false;
};

}  // namespace mnemix
