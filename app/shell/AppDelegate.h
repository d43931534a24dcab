#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/RunningAppServices.h"
#include "common/Data.h"
#include "common/MainTimer.h"
#include "config/AppConfig.h"
#include "config/ModifierFlags.h"
#include "db/LocalStorageManager.h"
#include "platform/UserDefaults.h"
#include "shell/FrameCheckProgress.h"

namespace tavrinox {

class AppConfig;
class RecorderCommunicator;
class StatusMenuWarnings;

// Where the launch finds the recordings and how much space they may take.
struct LaunchPaths {
    std::string bundleIdentifier = "ai.t52.meta";
    std::filesystem::path recordingsURL;
    // recordingsURL/Extras unless set.
    std::optional<std::filesystem::path> recordingsExtrasURL;
    std::optional<std::string> requiredFreeSpace;
    std::optional<std::string> minimumFreeSpace;
    std::optional<std::string> maximumUsedSpace;

    std::filesystem::path extrasURL() const { return recordingsExtrasURL.value_or(recordingsURL / "Extras"); }
};

// A floating panel the launch shows and later closes with a fade of the
// given seconds.
using PanelCloser = std::function<void(double fadeDuration)>;

// What a storage check found: its status and, when it is not ok, why, in
// words for the user (the measured space against the limit and how to
// change the limit). Made from a status alone the reason is empty.
struct StorageCheck {
    StorageCheck(mnemix::LocalStorageManager::Status status = mnemix::LocalStorageManager::Status::unknown,
                 std::string reason = {})
        : status(status), reason(std::move(reason)) {}
    mnemix::LocalStorageManager::Status status;
    std::string reason;
};

// What the launch uses of the rest of the system. Every member may be
// absent: the step is skipped, or takes the path of an absent service (no
// session = no signed-in user, no updater = no update check, no onboarding
// = nothing shown).
struct LaunchServices {
    // Default: the standard domain.
    platform::UserDefaults* defaults = nullptr;
    // The settings. Default: AppConfig::shared(), or with `defaults` set a
    // configuration of the launch's own over them.
    AppConfig* config = nullptr;
    // Default: Qt main-thread timers.
    mnemix::MainTimerFactory timers;
    // The device-independent modifier flags held now; absent = none.
    std::function<std::uint32_t()> currentModifierFlags;
    // Default: runModalAlert.
    std::function<int(const std::string& message, const std::vector<std::string>& buttons)> runModalAlert;
    // Ends the process's event loop with a status; default
    // QCoreApplication::exit.
    std::function<void(int status)> exitApplication;
    // Asks for the normal quit; default AppQuit's.
    std::function<void()> terminate;

    // --- Updater: whether a feed address exists, and a check started by
    // the user. The launch waits for `checkEnded` after the crash prompt.
    std::function<bool()> canAutoUpdate;
    std::function<void(std::function<void()> checkEnded)> checkForUpdates;

    // --- Account session: starts it; `didStart` runs at once with whether
    // a user is signed in.
    std::function<void(std::function<void(bool started)> didStart,
                       std::function<void(const std::string& email)> didLogIn,
                       std::function<void()> didLogOut)>
        startSession;
    std::function<std::optional<std::string>()> userEmail;
    std::function<void()> signOut;
    std::function<void()> markLastActive;

    // --- Onboarding at a step index; calls back once done.
    std::function<void(int index, std::function<void()> done)> showOnboarding;
    std::function<void()> readDownloadParameters;
    std::function<void(std::function<void()> chosen)> chooseBaseFolder;
    // The folders as the settings give them, read once the launch knows
    // whether the base-folder chooser is shown (after it has closed) and
    // before anything uses them. Throws when a folder cannot be made: the
    // launch stops with the message. Absent: the paths given stay.
    std::function<LaunchPaths()> reloadLaunchPaths;
    // The accessibility request the onboarding's accessibility page makes;
    // the launch makes it itself while there is no onboarding to show.
    std::function<void()> requestAccessibility;
    std::function<void()> startCrashReporting;

    // --- Panels: "Preparing Pilvar..." (fading in) and "Performing
    // migrations..."; default the alert panel.
    std::function<PanelCloser(const std::string& info, bool preparing)> showPanel;
    // The status item's space warning; absent = no status item yet.
    StatusMenuWarnings* statusMenu = nullptr;

    // --- Storage, databases, frames, recorder.
    // The status of a storage manager made now; throws when it cannot be
    // made. Default: LocalStorageManager with the file-system driver.
    std::function<StorageCheck(const LaunchPaths&)> storageStatus;
    // An alert the launch does not wait for; the answer comes later.
    // Default: showAlert (ModalAlert.h).
    std::function<void(const std::string& message, const std::vector<std::string>& buttons,
                       std::function<void(int)> answered)>
        showAlert;
    // Frame image cache; absent = the timeline has no cache yet.
    std::function<void()> createImageCache;
    // Opens app.db and extras.db read-write so their migrations run.
    // Default: DBStorage::open for both.
    std::function<void(const LaunchPaths&)> migrateDatabases;
    std::function<void()> registerNotificationCategories;
    // Logs whether notifications can be shown; absent = nothing logged.
    std::function<void()> requestNotificationPermission;
    // Runs the frame check off the main thread; `progress` (0...1) from any
    // thread, `done` on main. Default: FramesChecker over the recordings.
    std::function<void(std::function<void(double)> progress, std::function<void()> done)> checkFrames;
    // Shows the frame check's progress window until the handle goes.
    // Default: FrameCheckProgressWindow.
    std::function<std::unique_ptr<ProgressWindow>(const std::string& title)> showProgressWindow;
    // Launches the recorder; `connected` on main after the handshake.
    // Default: theXPCManager().connect.
    std::function<void(std::function<void()> connected)> connectRecorder;
    // Names to the recorder the app's windows shown before its link was
    // up (the launch panels), ahead of the first frame.
    std::function<void()> blockEarlierWindows;
    // Default: theXPCManager()'s communicator.
    std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
    // Sends `start:`; default through recorder().
    std::function<void()> startCapture;
    std::function<void()> setUpStatusItem;
    std::function<void()> startExtensions;
    // The app version, the download e-mail merge and the periodic usage
    // reports, once the recorder link is up.
    std::function<void()> startAnalytics;

    // --- Feature start.
    // Each throws when its database cannot be opened. Defaults:
    // SystemMonitor::shared().openRO for app.db, ExtrasData::shared().openRO
    // for extras.db.
    // Tells a running companion launcher of this app to go away.
    std::function<void()> dismissLauncherHelper;
    std::function<void(const std::filesystem::path&)> openAppDbRO;
    std::function<void(const std::filesystem::path&)> openExtrasDbRO;
    std::function<void()> startEdgeDB;
    // Default: WebURL::loadAndStartRealTimeCache.
    std::function<void()> startWebURLCache;
    // Makes the visit-tree model (it loads when a visit view shows) and loads
    // the browsing threads. Default: BrowserTreesViewModel::shared() and
    // BrowserThreadStore::shared().loadExistingThreads().
    std::function<void()> startBrowserThreads;
    // Reads the language-model backends (<base>/llms.json).
    std::function<void()> loadModelRegistry;
    std::function<void()> registerHotKeys;
    std::function<void()> pauseHotKeys;
    // Makes the floating button, right after the keys are registered.
    std::function<void()> makeFloatingButton;
    // The floating button's re-show and the daily overview's timers, armed
    // again from their stored dates once the status item is set up.
    std::function<void()> restoreTimers;
    // The timeline window's X window id, creating the window when needed.
    std::function<std::optional<std::uint32_t>()> timelineWindowID;
    std::function<void()> startTour;
    std::function<void()> updateDockMode;

    // --- Running app: the pause reminder's parts (see PauseReminderTick).
    std::function<bool()> timelineVisible;
    std::function<void()> playPauseSound;
    std::function<void()> toggleHighlightRing;
};

// How long the launch waits for services that may never answer.
struct LaunchTimeouts {
    double updateCheck = 120.0;
    double frameCheck = 600.0;
    // A check still running this long after it began shows its progress.
    double progressWindowDelay = 1.5;
};

// The menu-bar role's delegate: brings the app up in a fixed chain of
// steps, each started by the one before; no step blocks the main thread.
// Main thread only.
class AppDelegate {
public:
    static inline const std::string crashPromptMessage =
        "Pilvar was not shut down correctly.\nMaybe you encountered a bug that has been resolved.\nCheck for "
        "Update?";
    static inline const std::string signOutMessage = "Please restart Pilvar to login as a different user.";
    static inline const std::string manualPauseMessage =
        "You have manually paused Pilvar. Do you want to start capturing now or continue without?";

    AppDelegate(LaunchPaths paths, LaunchServices services, std::vector<std::string> arguments = {},
                LaunchTimeouts timeouts = {});
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Step A: starts the chain.
    void applicationDidFinishLaunching();
    static bool applicationShouldTerminateAfterLastWindowClosed();

    void continueLaunching(std::uint32_t modifierFlags);
    void scheduleContinueLaunching(std::uint32_t modifierFlags);
    void onboardAndStartApp();
    void sessionDidStart(bool started);
    void onboardIfNeeded(bool started);
    void didOnboard(bool onboardingShown, bool started);
    void setUpStorage(std::function<void()> completion);
    void openDatabases(PanelCloser migrationAlert, std::function<void()> completion);
    void startRecorder(std::function<void()> completion);
    void startApp(std::function<void()> completion);
    void finishStartup(bool onboardingShown);
    void zuvivOrez();

    // Running-app observers, armed by startApp.
    void calendarDayDidChange();
    void userWillLogOut(const std::string& notificationName);

    void sessionDidLogIn(const std::string& email);
    void sessionDidLogOut();

    // The update check ended. Updates come through the package manager, so
    // a check never downloads anything that would hold the launch.
    void updateCheckEnded();

    bool recorderReady() const { return recorderReady_; }
    bool startupFailed() const { return startupFailed_; }
    AppConfig& config() const;

private:
    platform::UserDefaults& defaults() const;
    // Reads the folders; false when the launch had to stop.
    bool loadLaunchPaths();
    int alert(const std::string& message, const std::vector<std::string>& buttons);
    void after(double seconds, std::function<void()> step);
    void failStartup(const std::string& message);
    void startCaptureIfAllowed();
    void armDayChangeTimer();
    bool flag(const std::string& key) const;

    LaunchPaths paths_;
    LaunchServices services_;
    std::vector<std::string> arguments_;
    LaunchTimeouts timeouts_;

    std::function<void()> updateCheckCompletion_;
    bool recorderReady_ = false;
    bool startupFailed_ = false;
    bool started_ = false;
    PanelCloser preparingPanel_;
    std::unique_ptr<ProgressWindow> frameCheckerProgressWindow_;
    std::unique_ptr<PauseReminder> pauseReminder_;
    std::unique_ptr<mnemix::MainTimer> ringBlink_;
    std::unique_ptr<mnemix::MainTimer> dayChangeTimer_;
    std::unique_ptr<AppConfig> ownConfig_;
    AppConfigObservation pausedObservation_;
    // Pending delays; a timer that fired stays until the delegate goes.
    std::vector<std::unique_ptr<mnemix::MainTimer>> timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
