#include "shell/AppDelegate.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>

#include "alerts/Alert.h"
#include "alerts/ModalAlert.h"
#include "browser/ActivityDatabase.h"
#include "browser/BrowserThreadStore.h"
#include "browser/BrowserTreesViewModel.h"
#include "browser/WebURL.h"
#include "calls/ExtrasData.h"
#include "cloud/AppCloudSession.h"
#include "common/Date.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "db/DBStorage.h"
#include "db/UpdatePublisher.h"
#include "edgedb/CorvaneIntegration.h"
#include "framekit/FramesChecker.h"
#include "monitor/SystemMonitor.h"
#include "platform/UserDefaults.h"
#include "recorder/RecorderIPCUpdates.h"
#include "recorder/StatsData.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/StatusMenuWarnings.h"
#include "recorderlink/StorageDialogs.h"
#include "recorderlink/XPCManager.h"
#include "shell/AppQuit.h"
#include "tags/folders/FolderManager.h"

namespace tavrinox {

namespace {

AppDelegate* delegateInstance = nullptr;

void lifecycle(const char* text) {
    qCInfo(mnemix::OSLog::lifecycle(), "%s", text);
}

PanelCloser showAlertPanel(const std::string& info, bool preparing) {
    auto panel = std::make_shared<Alert>("", info, std::nullopt, std::vector<Alert::Button>{}, !preparing);
    if (preparing)
        panel->fadeIn(std::nullopt, 0.2);
    else
        panel->show();
    return [panel](double fade) { panel->fadeOut(fade); };
}

StorageCheck fileSystemStorageStatus(const LaunchPaths& paths) {
    // The limits all in place before the one check.
    mnemix::LocalStorageManager manager(
        paths.recordingsURL.string(),
        mnemix::LocalStorageManager::LimitTexts{paths.minimumFreeSpace, paths.requiredFreeSpace,
                                                paths.maximumUsedSpace});
    return {manager.status(), storageStatusReason(manager, platform::UserDefaults::standard().filePath())};
}

// Opening for writing runs the pending migrations; the pools are dropped,
// the app reads both databases read-only later.
void migrateBothDatabases(const LaunchPaths& paths) {
    try {
        mnemix::DBStorage::open(paths.recordingsURL / "app.db", false);
        const mnemix::sql::DatabaseMigrator extrasMigrator = mnemix::ExtrasData::migrator();
        mnemix::DBStorage::open(paths.extrasURL() / "extras.db", false, &extrasMigrator);
    } catch (const std::exception& error) {
        // The read-only opening of the feature start reports it.
        qWarning("database migration failed: %s", error.what());
    }
}

void checkFramesOffMain(const std::filesystem::path& root, std::function<void(double)> progress,
                        std::function<void()> done) {
    mnemix::startInPool(*QThreadPool::globalInstance(),
                        [root, progress = std::move(progress), done = std::move(done)] {
                            try {
                                mnemix::FramesChecker(root).check(std::nullopt, progress, [] {});
                            } catch (const std::exception& error) {
                                qWarning("frame check failed: %s", error.what());
                            }
                            mnemix::runOnMain(done);
                        });
}

}  // namespace

AppDelegate::AppDelegate(LaunchPaths paths, LaunchServices services, std::vector<std::string> arguments,
                         LaunchTimeouts timeouts)
    : paths_(std::move(paths)),
      services_(std::move(services)),
      arguments_(std::move(arguments)),
      timeouts_(timeouts) {
    if (!services_.config && services_.defaults) {
        AppConfigEnvironment environment;
        environment.defaults = services_.defaults;
        ownConfig_ = std::make_unique<AppConfig>(std::move(environment));
    }
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
    if (!services_.runModalAlert) services_.runModalAlert = runModalAlert;
    if (!services_.exitApplication)
        services_.exitApplication = [](int status) { QCoreApplication::exit(status); };
    if (!services_.terminate) services_.terminate = [] { AppQuit().terminateApp(); };
    if (!services_.showPanel) services_.showPanel = showAlertPanel;
    if (!services_.storageStatus) services_.storageStatus = fileSystemStorageStatus;
    if (!services_.showAlert) services_.showAlert = showAlert;
    if (!services_.migrateDatabases) services_.migrateDatabases = migrateBothDatabases;
    // Reads the folder when it runs: the base-folder chooser may move it.
    if (!services_.checkFrames)
        services_.checkFrames = [this](std::function<void(double)> progress, std::function<void()> done) {
            checkFramesOffMain(paths_.recordingsURL, std::move(progress), std::move(done));
        };
    if (!services_.showProgressWindow)
        services_.showProgressWindow = [](const std::string& title) -> std::unique_ptr<ProgressWindow> {
            return std::make_unique<FrameCheckProgressWindow>(title);
        };
    if (!services_.startWebURLCache) services_.startWebURLCache = mnemix::WebURL::loadAndStartRealTimeCache;
    if (!services_.startBrowserThreads)
        services_.startBrowserThreads = [] {
            mnemix::BrowserTreesViewModel::shared();
            mnemix::BrowserThreadStore::shared().loadExistingThreads();
        };
    if (!services_.recorder) services_.recorder = [] { return theXPCManager().recorderCommunicator(); };
    if (!services_.startCapture)
        services_.startCapture = [recorder = services_.recorder] {
            if (auto communicator = recorder()) communicator->start([](bool, RequestError) {});
        };
    if (!services_.connectRecorder)
        services_.connectRecorder = [this](std::function<void()> connected) {
            RecorderLaunchConfiguration configuration;
            configuration.bundleIdentifier = paths_.bundleIdentifier;
            configuration.recordingsPath = paths_.recordingsURL.string();
            // The limits of this moment: a change made since the folders
            // were read found no recorder to tell.
            configuration.requiredFreeSpace = config().requiredFreeSpace();
            configuration.minimumFreeSpace = config().minimumFreeSpace();
            configuration.maximumUsedSpace = config().maximumUsedSpace();
            theXPCManager().connect(std::move(configuration), std::move(connected), {}, services_.statusMenu);
        };
    if (!services_.openAppDbRO)
        services_.openAppDbRO = [](const std::filesystem::path& url) {
            mnemix::SystemMonitor::shared().openRO(url);
            // The browser records (the address cache first) read through it.
            mnemix::browser::setActivityPool(mnemix::SystemMonitor::shared().db());
            // The tag folders load as soon as they can be read.
            FolderManager::shared();
        };
    if (!services_.openExtrasDbRO)
        services_.openExtrasDbRO = [](const std::filesystem::path& url) {
            mnemix::ExtrasData::shared().openRO(url);
        };
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    if (delegateInstance == this) delegateInstance = nullptr;
}

platform::UserDefaults& AppDelegate::defaults() const {
    return services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
}

AppConfig& AppDelegate::config() const {
    if (services_.config) return *services_.config;
    return ownConfig_ ? *ownConfig_ : AppConfig::shared();
}

bool AppDelegate::flag(const std::string& key) const {
    return defaults().boolValue(key).value_or(false);
}

int AppDelegate::alert(const std::string& message, const std::vector<std::string>& buttons) {
    return services_.runModalAlert(message, buttons);
}

void AppDelegate::after(double seconds, std::function<void()> step) {
    auto timer = services_.timers(std::move(step));
    timer->start(seconds);
    timers_.push_back(std::move(timer));
}

// --- A ---

void AppDelegate::applicationDidFinishLaunching() {
    qCInfo(mnemix::OSLog::lifecycle(), "applicationDidFinishLaunching %s", "menu-bar role");
    delegateInstance = this;
    const std::uint32_t flags = (services_.currentModifierFlags ? services_.currentModifierFlags() : 0) &
                                modifierFlags::deviceIndependentMask;
    const bool canAutoUpdate = services_.canAutoUpdate && services_.canAutoUpdate();
    if (canAutoUpdate && defaults().integerValue("TNpid").value_or(0) != 0 &&
        config().promptUpdateAfterCrash()) {
        const int answer = alert(crashPromptMessage, {"Check for update.", "Start without checking."});
        if (answer == firstButtonReturn) {
            if (services_.checkForUpdates) {
                updateCheckCompletion_ = [this, flags] { scheduleContinueLaunching(flags); };
                services_.checkForUpdates([this, alive = std::weak_ptr<bool>(alive_)] {
                    if (alive.lock()) updateCheckEnded();
                });
                // A check that never reports back must not hold the launch.
                after(timeouts_.updateCheck, [this] {
                    if (!updateCheckCompletion_) return;
                    qWarning("update check did not end in time; launching");
                    updateCheckEnded();
                });
                return;
            }
            scheduleContinueLaunching(flags);
            return;
        }
    }
    continueLaunching(flags);
}

void AppDelegate::updateCheckEnded() {
    if (auto completion = std::exchange(updateCheckCompletion_, {})) completion();
}

void AppDelegate::scheduleContinueLaunching(std::uint32_t modifierFlags) {
    after(1.0, [this, modifierFlags] { continueLaunching(modifierFlags); });
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    lifecycle("applicationShouldTerminateAfterLastWindowClosed? - returning false");
    return false;
}

// --- B ---

void AppDelegate::continueLaunching(std::uint32_t modifierFlags) {
    if (started_) return;  // a late update-check answer after the time-out
    started_ = true;
    updateCheckCompletion_ = {};
    auto& store = defaults();
    store.set("TNpid", static_cast<std::int64_t>(::getpid()));
    if (!store.object("firstAppLaunch"))
        store.set("firstAppLaunch",
                  platform::DefaultsDate{mnemix::Date::now().timeIntervalSinceReferenceDate()});
    if (modifierFlags == modifierFlags::updateCheck && services_.checkForUpdates)
        services_.checkForUpdates({});
    store.set("logWindowIsOpen", false);
    if (!flag("disableCrashReporting") && services_.startCrashReporting) services_.startCrashReporting();
    if (modifierFlags == modifierFlags::option && services_.chooseBaseFolder) {
        services_.chooseBaseFolder([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock()) return;
            if (loadLaunchPaths()) onboardAndStartApp();
        });
        return;
    }
    if (loadLaunchPaths()) onboardAndStartApp();
}

bool AppDelegate::loadLaunchPaths() {
    if (!services_.reloadLaunchPaths) return true;
    try {
        paths_ = services_.reloadLaunchPaths();
    } catch (const std::exception& error) {
        // Nothing may run without its folders, the recorder least of all.
        failStartup(error.what());
        return false;
    }
    return true;
}

// --- C, D, E, F ---

void AppDelegate::onboardAndStartApp() {
    qInfo("Startup: onboardAndStartApp");
    applyOfflineManagerSettings(config());
    lifecycle("Will start MnemixSession");
    if (!services_.startSession) {
        sessionDidStart(false);
        return;
    }
    services_.startSession([this](bool started) { sessionDidStart(started); },
                           [this](const std::string& email) { sessionDidLogIn(email); },
                           [this] { sessionDidLogOut(); });
}

void AppDelegate::sessionDidStart(bool started) {
    lifecycle("Did start MnemixSession");
    after(1.0, [this, started] { onboardIfNeeded(started); });
}

void AppDelegate::onboardIfNeeded(bool started) {
    lifecycle("Will onboard if needed");
    int index = 5;
    if (started) {
        if (config().isOnboardingAccessibilityDone()) {
            // The consent stands, but the desktop's accessibility switch is
            // the session's: it is off again after a new login.
            if (services_.requestAccessibility) services_.requestAccessibility();
            didOnboard(false, started);
            return;
        }
    } else {
        if (services_.readDownloadParameters) services_.readDownloadParameters();
        index = 0;
    }
    if (!services_.showOnboarding) {
        if (services_.requestAccessibility) services_.requestAccessibility();
        didOnboard(false, started);
        return;
    }
    services_.showOnboarding(index, [this, started] { didOnboard(true, started); });
}

void AppDelegate::didOnboard(bool onboardingShown, bool /*started*/) {
    lifecycle("Did onboard if needed");
    if (!onboardingShown) {
        // A set-up quit half-way leaves the flag set, and the task-switch
        // and search keys wait for it: without an onboarding now it ends.
        config().setIsOnboardingStarted(false);
        lifecycle("Showing 'Preparing Pilvar' message");
        preparingPanel_ = services_.showPanel("Preparing Pilvar...", true);
    }
    setUpStorage([this, onboardingShown] { finishStartup(onboardingShown); });
    if (services_.requestNotificationPermission) services_.requestNotificationPermission();
}

// --- G ---

void AppDelegate::failStartup(const std::string& message) {
    startupFailed_ = true;
    alert(message, {"Application will terminate!"});
    services_.exitApplication(1);
}

void AppDelegate::setUpStorage(std::function<void()> completion) {
    lifecycle("startApp");
    lifecycle("Creating local storage manager");
    using Status = mnemix::LocalStorageManager::Status;
    Status status = Status::unknown;
    try {
        status = services_.storageStatus(paths_).status;
    } catch (const std::exception& error) {
        failStartup(error.what());
        return;
    }
    const std::string path = paths_.recordingsURL.string();
    switch (status) {
        case Status::ok:
        case Status::full:
        case Status::quota:
            if (services_.statusMenu)
                services_.statusMenu->setWarning(&StatusMenuWarnings::showSpaceWarning, status != Status::ok);
            break;
        case Status::unknown:
            failStartup("Storage Manager detected some problem on '" + path + "'");
            return;
        case Status::critical:
            failStartup("Not enough space on '" + path + "'");
            return;
    }
    lifecycle("Creating image cache");
    if (services_.createImageCache) services_.createImageCache();
    PanelCloser migrationAlert;
    if (defaults().boolValue("hasMigratedWindowGroups") != true) {
        // A new recordings folder has no windows to migrate: no panel for it.
        std::error_code error;
        if (std::filesystem::exists(paths_.recordingsURL / "app.db", error)) {
            qInfo("Windows need group migration. Showing alert to user");
            migrationAlert = services_.showPanel("Performing migrations...", false);
        } else {
            qInfo("New recordings folder: no window groups to migrate");
        }
    }
    mnemix::runOnMain(
        [this, alive = std::weak_ptr<bool>(alive_), migrationAlert, completion = std::move(completion)] {
            if (alive.lock()) openDatabases(migrationAlert, completion);
        });
}

// --- H ---

void AppDelegate::openDatabases(PanelCloser migrationAlert, std::function<void()> completion) {
    services_.migrateDatabases(paths_);
    after(0.75, [migrationAlert] {
        if (migrationAlert) migrationAlert(0.2);
    });
    defaults().set("hasMigratedWindowGroups", true);
    lifecycle("startApp - 1");
    if (services_.registerNotificationCategories) services_.registerNotificationCategories();
    lifecycle("checkFrames");
    // The check may hang on a broken file system: the launch goes on after
    // the time-out, once.
    auto once = std::make_shared<bool>(false);
    auto next = [this, once, alive = std::weak_ptr<bool>(alive_), completion](const char* why) {
        if (*once || !alive.lock()) return;
        *once = true;
        if (why) qWarning("%s", why);
        std::printf("Checking frames completed.\n");
        std::fflush(stdout);
        frameCheckerProgressWindow_.reset();
        startRecorder(completion);
    };
    after(timeouts_.frameCheck, [next] { next("frame check did not end in time; launching"); });
    // Short checks show nothing; a window appears only for a check still
    // running after the delay.
    after(timeouts_.progressWindowDelay, [this, once] {
        if (!*once) frameCheckerProgressWindow_ = services_.showProgressWindow("Checking frames...");
    });
    services_.checkFrames(serialisedProgress([this, alive = std::weak_ptr<bool>(alive_)](double fraction) {
                              if (alive.lock() && frameCheckerProgressWindow_)
                                  frameCheckerProgressWindow_->setProgress(fraction);
                          }),
                          [next] { next(nullptr); });
}

// --- I ---

void AppDelegate::startRecorder(std::function<void()> completion) {
    lifecycle("Did check frames");
    lifecycle("Will start and connect recorder");
    services_.connectRecorder([this, alive = std::weak_ptr<bool>(alive_), completion] {
        if (alive.lock()) startApp(completion);
    });
}

// --- J ---

void AppDelegate::startApp(std::function<void()> completion) {
    lifecycle("Did start and connect recorder");
    if (services_.blockEarlierWindows) services_.blockEarlierWindows();
    if (services_.setUpStatusItem) services_.setUpStatusItem();
    if (services_.startAnalytics) services_.startAnalytics();
    if (services_.restoreTimers) services_.restoreTimers();
    armDayChangeTimer();
    pauseReminder_ = std::make_unique<PauseReminder>(services_.timers, [this] {
        ringBlink_ =
            pauseReminderTick({services_.timelineVisible, [this] { return config().playPauseSounds(); },
                               services_.playPauseSound, services_.toggleHighlightRing},
                              services_.timers);
    });
    // The value of the moment decides, not the change.
    pausedObservation_ = config().observe([this](const std::string& property) {
        if (property == "recordingPaused") pauseReminder_->recordingPausedChanged(config().recordingPaused());
    });
    lifecycle("startApp - done");
    if (services_.startExtensions) services_.startExtensions();
    completion();
}

// --- K ---

void AppDelegate::finishStartup(bool onboardingShown) {
    zuvivOrez();
    recorderReady_ = true;
    if (auto panel = std::exchange(preparingPanel_, {})) panel(0.2);
    if (onboardingShown) return;
    if (services_.updateDockMode) services_.updateDockMode();
    if (!config().isTourGuideSeen() && services_.startTour) services_.startTour();
}

void AppDelegate::zuvivOrez() {
    lifecycle("zuvivOrez");
    if (services_.dismissLauncherHelper) services_.dismissLauncherHelper();
    lifecycle("Opening database");
    try {
        services_.openAppDbRO(paths_.recordingsURL / "app.db");
        if (services_.openExtrasDbRO) services_.openExtrasDbRO(paths_.extrasURL() / "extras.db");
    } catch (const std::exception& error) {
        alert(error.what(), {"Ok"});
        // The app cannot work without its databases: stop here whether or
        // not the quit goes through.
        startupFailed_ = true;
        services_.terminate();
        return;
    }
    if (services_.startEdgeDB) services_.startEdgeDB();
    services_.startWebURLCache();

    if (config().recordingPaused()) {
        if (alert(manualPauseMessage, {"Start capturing now", "Continue without recording"}) ==
            firstButtonReturn)
            config().setRecordingPaused(false);
    }
    lifecycle("Starting recorder communicator");
    startCaptureIfAllowed();

    auto recorder = services_.recorder;
    if (auto communicator = recorder(); communicator && communicator->service()) {
        // The recorder of the moment, so a relaunched recorder gets the updates too.
        mnemix::updatePublisherNotificationCenter()->append(mnemix::makeAppToRecorderUpdateForwarder(
            [recorder]() -> std::shared_ptr<mnemix::AppToRecorderProtocol> {
                auto current = recorder();
                return current ? current->service() : nullptr;
            }));
        mnemix::StatsData::global().gatherMore = [recorder](mnemix::StatsData& stats) {
            auto current = recorder();
            auto proxy = current ? current->service() : nullptr;
            if (!proxy) return;
            QPointer<mnemix::StatsData> target(&stats);
            proxy->getStatsWithCompletion([target](std::map<std::string, std::uint64_t> counters) {
                mnemix::runOnMain([target, counters = std::move(counters)] {
                    if (target) target->fileMore(counters, mnemix::StatsData::recorderPrefix);
                });
            });
        };
    }

    lifecycle("Registering hotkeys");
    if (services_.registerHotKeys) services_.registerHotKeys();
    if (config().disableHotkeys() && services_.pauseHotKeys) services_.pauseHotKeys();
    if (services_.makeFloatingButton) services_.makeFloatingButton();

    auto communicator = recorder();
    if (services_.timelineWindowID && communicator)
        if (auto id = services_.timelineWindowID()) communicator->blockWindowID(*id);
    const std::string email = services_.userEmail ? services_.userEmail().value_or("") : "";
    if (communicator && communicator->service())
        communicator->setEmail(email);
    else
        std::printf("service not (yet) set!\n");
    lifecycle("Performing misc corvane/analytics setup actions");
    if (config().syncCorvaneData() && CorvaneIntegration::databaseExists()) {
        qInfo("Connecting to Corvane database");
        // The lock retry may wait seconds; the launch goes on without it.
        mnemix::startInPool(*QThreadPool::globalInstance(), [] {
            try {
                CorvaneIntegration::connectDB();
            } catch (const CorvaneIntegration::Error&) {
                qInfo("Corvane database not connected");
            }
        });
    }
    // After the update forwarder: the id answers of new threads come back
    // through it.
    services_.startBrowserThreads();
    if (services_.loadModelRegistry) services_.loadModelRegistry();
    lifecycle("zuvivOrez done");
}

void AppDelegate::startCaptureIfAllowed() {
    auto& settings = config();
    if (settings.recordingPaused() || !settings.isOnboardingAccessibilityDone() ||
        !settings.isOnboardingScreenRecordingDone())
        return;
    StorageCheck check;
    try {
        check = services_.storageStatus(paths_);
    } catch (const std::exception&) {
        return;
    }
    if (check.status != mnemix::LocalStorageManager::Status::ok) {
        // The reason and the way out; the launch goes on while it shows.
        const std::string message =
            "Not starting recording" + (check.reason.empty() ? std::string() : "\n\n" + check.reason);
        qCWarning(mnemix::OSLog::lifecycle(), "%s", message.c_str());
        services_.showAlert(message, {"Ok"}, {});
        return;
    }
    services_.startCapture();
}

// --- Running-app observers ---

void AppDelegate::armDayChangeTimer() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    if (!dayChangeTimer_)
        dayChangeTimer_ = services_.timers([this] {
            calendarDayDidChange();
            armDayChangeTimer();
        });
    dayChangeTimer_->start(std::max<qint64>(now.msecsTo(midnight), 1000) / 1000.0);
}

void AppDelegate::calendarDayDidChange() {
    if (services_.markLastActive) services_.markLastActive();
}

void AppDelegate::userWillLogOut(const std::string& notificationName) {
    qCInfo(mnemix::OSLog::lifecycle(), "userWillLogOut: %s", notificationName.c_str());
    services_.terminate();
}

// --- Session ---

void AppDelegate::sessionDidLogIn(const std::string& email) {
    // The address identifies the user: it stays out of the log.
    qInfo("[ANALYTICS] Signed in with email: %s", email.empty() ? "<none>" : "<private>");
    if (std::find(arguments_.begin(), arguments_.end(), "logout") != arguments_.end() && services_.signOut)
        mnemix::runOnMain([signOut = services_.signOut] { signOut(); });
}

void AppDelegate::sessionDidLogOut() {
    alert(signOutMessage, {"Ok"});
    services_.terminate();
}

}  // namespace tavrinox
