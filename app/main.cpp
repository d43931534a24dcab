#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QSessionManager>
#include <QStandardPaths>
#include <QStringList>
#include <QTextCursor>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "account/MnemixSession.h"
#include "account/backend/BackendConfiguration.h"
#include "alerts/AppNames.h"
#include "alerts/ModalAlert.h"
#include "alerts/UserNotifications.h"
#include "analytics/Analytics.h"
#include "analytics/AnalyticsManager.h"
#include "ask/AIChatModel.h"
#include "ask/ChatPromptDebugView.h"
#include "ask/ChatWindow.h"
#include "ask/LLMRegistry.h"
#include "browser/BrowserThread.h"
#include "browser/link/BrowserCommunicator.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/SupportedBrowsers.h"
#include "browserlink/BrowserExtensionInstallChecker.h"
#include "calls/CallDetailsModel.h"
#include "calls/transcription/WhisperLibrary.h"
#include "calls/views/CallDetailsPopup.h"
#include "calls/views/LiveTranscriptionController.h"
#include "calls/views/TranscriptionModelDownloadView.h"
#include "cloud/AppCloudSession.h"
#include "cloud/PhoneScreenshots.h"
#include "cloud/views/StorageSessionDebugView.h"
#include "common/FFmpegLog.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "common/ResourceUsage.h"
#include "communicator/MatchmakingAgent.h"
#include "config/AppConfig.h"
#include "db/ApplicationWindowTable.h"
#include "dock/DockModeManager.h"
#include "edgedb/CallEDB.h"
#include "edgedb/CorvaneIntegration.h"
#include "edgedb/EdgeDB.h"
#include "edgedb/views/EdgeDBView.h"
#include "extensions/ExtensionLibrary.h"
#include "extensions/ExtensionManager.h"
#include "extensions/PlatformHooks.h"
#include "extensions/StatusMenuExtensions.h"
#include "extensions/WebEngineModule.h"
#include "extensions/views/ExtensionsWindow.h"
#include "framekit/RequestMonitor.h"
#include "framekit/StandalonePlayer.h"
#include "framekit/views/DebugPlayerView.h"
#include "frames/SharedFrameReader.h"
#include "hotkeys/AppHotKeys.h"
#include "menubar/DebugWindows.h"
#include "menubar/LogViewController.h"
#include "menubar/MetaOverlay/FloatingButtonSchedule.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "menubar/OverlayStatusManager.h"
#include "menubar/RendezvousTest.h"
#include "menubar/SoftwareUpdate.h"
#include "menubar/StatusMenuManager.h"
#include "monitor/ActivityQueries.h"
#include "monitor/Permissions.h"
#include "monitor/SystemMonitor.h"
#include "moviechunks/MovieChunkTask.h"
#include "nmh/BrowserBridge.h"
#include "nmh/NMHProxy.h"
#include "ocr/SharedMoment.h"
#include "ocr/TaggedMoment.h"
#include "offline/MovieOfflineManager.h"
#include "onboarding/OnboardingController.h"
#include "overview/DailyOverview.h"
#include "overview/UnsplashClient.h"
#include "platform/LogFile.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "platform/session/DesktopServices.h"
#include "platform/sound/SystemSound.h"
#include "platform/x11/SharedOpenGLContext.h"
#include "platform/x11/WithoutOpenGL.h"
#include "recorder/process/RecorderAppDelegate.h"
#include "recorder/process/SignalNotifier.h"
#include "recorder/views/ThreadsViewWindow.h"
#include "recorder/zezaz/LaunchCtl.h"
#include "recorderlink/RecorderStatus.h"
#include "recorderlink/WindowBlocking.h"
#include "recorderlink/XPCManager.h"
#include "recordings/RecordingsViewController.h"
#include "reminders/RemindersController.h"
#include "search/SearchWindow.h"
#include "settings/SettingsController.h"
#include "settings/SettingsStoragePage.h"
#include "shell/AppDelegate.h"
#include "shell/AppQuit.h"
#include "shell/AppStart.h"
#include "shell/BaseFolderChooser.h"
#include "shell/DownloadOrigin.h"
#include "shell/EntryHooks.h"
#include "shell/Roles.h"
#include "shell/URLForwarding.h"
#include "shell/URLSchemeHandler.h"
#include "shell/WindowGroups.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageStatsManager.h"
#include "storageutil/CloudStorageUtil.h"
#include "tags/browser/detail/TimelineOpener.h"
#include "tags/browser/window/TagBrowserController.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/CropEditor.h"
#include "tags/crop/CropOverlay.h"
#include "tags/flow/TaggingFlow.h"
#include "taskswitcher/SupportMailer.h"
#include "taskswitcher/TaskSwitcher.h"
#include "threads/ThreadsController.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/controller/TimelineCallDetails.h"
#include "timeline/details/SideMenu.h"
#include "timeline/launcher/MnemixModeLauncher.h"
#include "tour/TourGuide.h"
#include "tour/TourHooks.h"
#include "tour/TourSteps.h"
#include "tour/TutorialHint.h"
#include "tour/intro/IntroServices.h"
#include "ui/AppControlStyle.h"
#include "workflows/EmbeddedWorkflows.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/api/ExtensionAPI.h"

namespace {
// The bundle identifier the system's names derive from ("ai.t52.meta.46382",
// "ai.t52.meta.storage"); it names the log subsystem and the defaults domain.
const std::string bundleIdentifier = tavrinox::AppConfig::bundleIdentifier();

// Every role's lines also go to the one log file, tagged with the role. The
// recorder and the agent, whose standard streams the app discards, send
// those there too.
void setUpIdentity(const char* role,
                   platform::StandardStreams streams = platform::StandardStreams::captureWhenDiscarded) {
    QCoreApplication::setApplicationName("Pilvar");
    // The version library entries are matched against.
    QCoreApplication::setApplicationVersion(PILVAR_VERSION);
    platform::installLogHandler();
    platform::openLogFile(role, streams);
    mnemix::installFFmpegLogging();
    mnemix::OSLog::setTNsubsystem(bundleIdentifier);
    platform::UserDefaults::setStandardDomainName(bundleIdentifier);
}

// The link keeps the id and names it again to every relaunched recorder,
// not only to the one connected now.
void whitelistForTextRecognition(std::uint32_t id) {
    if (auto communicator = tavrinox::theXPCManager().recorderCommunicator())
        communicator->whitelistOCRWindowID(id);
}

// A workflow of any extension by its UUID text.
std::shared_ptr<tavrinox::PlaygroundModel> extensionScript(const std::string& id) {
    for (auto& script : tavrinox::extensions::ExtensionManager::shared().allScripts())
        if (script->id().toString(QUuid::WithoutBraces).toUpper().toStdString() == id) return script;
    return nullptr;
}

// What the user's key bindings reach: the extensions' workflows and bus,
// the timeline's frame and the call details' call.
tavrinox::CustomKeybindServices keybindServices() {
    namespace ext = tavrinox::extensions;
    tavrinox::CustomKeybindServices services;
    services.currentFrameTime = []() -> std::optional<std::int64_t> {
        auto* timeline = tavrinox::MnemixModeController::existing();
        const auto date = timeline ? timeline->currentFrameDate() : std::nullopt;
        if (!date) return std::nullopt;
        return std::llround(date->timeIntervalSince1970() * 600.0);
    };
    services.currentCall = []() -> std::optional<tavrinox::KeybindCall> {
        const auto call = tavrinox::CallDetailsModel::shared().currentCall();
        if (!call) return std::nullopt;
        return tavrinox::KeybindCall{call->id, mnemix::callJSON(*call, mnemix::CallDateEpoch::since1970),
                                     call->audioURL(), call->startDate, call->duration()};
    };
    services.callDetailsDate = [] { return tavrinox::CallDetailsModel::shared().date(); };
    services.publish = [](const tavrinox::ExtensionBusMessage& keyMessage) {
        ext::ExtensionManager::shared().publishEvent(keyMessage.extensionID, keyMessage.event,
                                                     keyMessage.data);
    };
    services.runScript = [](const std::string& id, const std::optional<std::string>& query) {
        auto script = extensionScript(id);
        if (!script) return;
        if (query) script->setQuery(*query);
        script->run([id](std::exception_ptr error) {
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                qWarning("key binding workflow %s: %s", id.c_str(), failure.what());
            }
        });
    };
    services.scriptTitle = [](const std::string& id) -> std::optional<std::string> {
        auto script = extensionScript(id);
        if (!script) return std::nullopt;
        return script->title();
    };
    services.extensionName = [](const std::string& id) -> std::optional<std::string> {
        auto& manager = ext::ExtensionManager::shared();
        for (const auto* list : {&manager.privateExtensions(), &manager.pilvarExtensions()})
            for (const auto& extension : *list)
                if (extension->id() == id) return extension->name();
        return std::nullopt;
    };
    return services;
}

// The published browser-extension versions: the backend's
// "releases/development", read once per call.
class BackendExtensionReleases : public mnemix::PublishedExtensionReleases {
public:
    explicit BackendExtensionReleases(std::shared_ptr<mnemix::backend::RealtimeDatabase> database)
        : database_(std::move(database)) {}
    mnemix::Promise<nlohmann::json> development() override {
        mnemix::Promise<nlohmann::json> result;
        // A read that finds no dictionary fails as one without a backend.
        database_->value("releases/development")
            .then(
                mnemix::executors::main,
                [result](const nlohmann::json& value) {
                    if (value.is_object())
                        result.fulfill(value);
                    else
                        result.rejectWith(std::runtime_error("observeSingleEvent failed"));
                },
                [result](std::exception_ptr) {
                    result.rejectWith(std::runtime_error("observeSingleEvent failed"));
                });
        return result;
    }

private:
    std::shared_ptr<mnemix::backend::RealtimeDatabase> database_;
};

// Saved moments in the account's records.
class BackendMomentsDatabase : public mnemix::MomentsDatabase {
public:
    explicit BackendMomentsDatabase(mnemix::backend::Backend backend) : backend_(std::move(backend)) {}
    std::optional<mnemix::MomentsUser> currentUser() override {
        const auto account = backend_.account->currentUser();
        if (!account) return std::nullopt;
        return mnemix::MomentsUser{account->uid, account->email.value_or("")};
    }
    std::string childByAutoId(const std::string& path) override {
        return path + "/" + mnemix::backend::newPushKey();
    }
    void setValue(const std::string& path, nlohmann::json value,
                  std::function<void(std::exception_ptr)> completion) override {
        backend_.database->setValue(path, value)
            .then(
                mnemix::executors::main, [completion](const mnemix::backend::Done&) { completion(nullptr); },
                [completion](std::exception_ptr error) { completion(error); });
    }
    void queryOrderedByChild(
        const std::string& path, const std::string& child, const std::string& value,
        std::function<void(std::vector<nlohmann::json>, std::exception_ptr)> completion) override {
        // Every match holds the same entry, so the order is the keys'.
        backend_.database->value(path).then(
            mnemix::executors::main,
            [completion, child, value](const nlohmann::json& entries) {
                std::vector<nlohmann::json> found;
                if (entries.is_object())
                    for (const auto& [key, entry] : entries.items())
                        if (entry.is_object() && entry.value(child, nlohmann::json()) == value)
                            found.push_back(entry);
                completion(std::move(found), nullptr);
            },
            [completion](std::exception_ptr error) { completion({}, error); });
    }

private:
    mnemix::backend::Backend backend_;
};

QStringList toStringList(const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    return list;
}

// Failures are only logged: the next start installs again.
void installNativeMessagingHost() {
    using namespace mnemix::NMH2WebSock;
    const auto locations = NativeHostLocations::forCurrentUser();
    if (!locations) return;
    try {
        // The host keeps the name the extensions ask for; its proxy reaches
        // the port the recorder really listens on.
        BrowserBridge::install(
            "ai.t52.meta.46382",
            "ws://127.0.0.1:" + std::to_string(mnemix::BrowserCommunicator::configuredPort()), *locations,
            ExtensionIds::fromUserDefaults());
    } catch (const std::exception& error) {
        qWarning("native-messaging host not installed: %s", error.what());
    }
}

void installURLSchemeHandler() {
    const auto folder = mnemix::URLSchemeHandler::applicationsFolder();
    if (!folder) return;
    try {
        mnemix::URLSchemeHandler::install(*folder, bundleIdentifier,
                                          QCoreApplication::applicationFilePath().toStdString());
        if (const auto list = mnemix::URLSchemeHandler::defaultApplicationsFile())
            mnemix::URLSchemeHandler::makeDefault(*list, bundleIdentifier);
    } catch (const std::exception& error) {
        qWarning("URL scheme handler not installed: %s", error.what());
    }
}

// The menu-bar role: the window groups, the URL listener and the launch
// chain, then the event loop until the app quits.
int runMenuBarApp(QApplication& app, const std::vector<std::string>& args,
                  const std::optional<std::filesystem::path>& socketPath, const std::optional<QString>& url) {
    QApplication::setQuitOnLastWindowClosed(
        tavrinox::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // No button or text field of the app draws a focus ring.
    tavrinox::installAppControlRules(app);
    const auto environment = tavrinox::processEnvironment();
    tavrinox::answerAlertsFromEnvironment(environment);
    // Loads the settings once and brings the login entry in line with them.
    auto& config = tavrinox::AppConfig::shared();
    qCInfo(mnemix::OSLog::lifecycle(), "Pilvar %s, %s, branch %s", PILVAR_VERSION, bundleIdentifier.c_str(),
           tavrinox::AppConfig::gitBranch().value_or("<none>").c_str());
    // The account session, before the launch: its first sign-in state is
    // in by the time the launch starts it, and the base folder is named by
    // its account. A configuration file that cannot be used ends the start.
    mnemix::MnemixSession* session = nullptr;
    try {
        session = &mnemix::MnemixSession::shared();
    } catch (const mnemix::backend::BackendConfigurationError& error) {
        qCCritical(mnemix::OSLog::lifecycle(), "%s", error.what());
        tavrinox::runModalAlert(error.what(), {"Application will terminate!"});
        return 1;
    }
    mnemix::SharedMoment::setDatabase(std::make_shared<BackendMomentsDatabase>(session->backend()));
    mnemix::PublishedExtensionReleases::setShared(
        std::make_shared<BackendExtensionReleases>(session->backend().database));
    config.setSignedInUserId([session]() -> std::optional<std::string> {
        const auto account = session->backend().account->currentUser();
        if (!account) return std::nullopt;
        return account->uid;
    });
    tavrinox::trackAnalyticsEvent(mnemix::LogEvent::didLaunchApp);
    // Views register with the groups as their subsystems land.
    tavrinox::DockModeVisibility dockVisibility;
    mnemix::WindowGroups windowGroups(&dockVisibility, platform::UserDefaults::standard());
    // The Ask window and the prompt editor, over the process's conversation
    // and registry, made when first opened.
    windowGroups.registerView("chat", [](mnemix::WindowGroups&) {
        return std::make_unique<tavrinox::ChatWindow>(tavrinox::AIChatModelNew::shared(),
                                                      tavrinox::LLMRegistry::shared());
    });
    windowGroups.registerView("debugChat", [](mnemix::WindowGroups& groups) {
        return std::make_unique<tavrinox::ChatPromptDebugView>(groups.chatDebugInstructions());
    });
    windowGroups.registerView("edgedb", [](mnemix::WindowGroups&) {
        return std::make_unique<tavrinox::edgedb::EdgeDBView>(tavrinox::edgedb::EdgeDB::shared());
    });
    windowGroups.registerView("transcriptionModels", [](mnemix::WindowGroups&) {
        return std::make_unique<tavrinox::TranscriptionModelDownloadView>(
            tavrinox::TranscriptionModelDownloader::shared(), tavrinox::AppConfig::shared());
    });
    // The Extensions window ("Extension Manager", pilvar://extensions).
    {
        tavrinox::extensions::ExtensionsWindowServices services;
        services.extensionsFolder = [] { return tavrinox::AppConfig::shared().baseURL() / "Extensions"; };
        services.chatDebugAllowed = [session] { return session->user && session->user->chatDebugAllowed; };
        tavrinox::extensions::ExtensionsWindow::registerWith(windowGroups, services);
    }
    tavrinox::setChatWindowOpener([&windowGroups] { windowGroups.open("chat"); });
    // The intro's hint points at the status item once that exists.
    std::weak_ptr<tavrinox::StatusMenuManager> hintTarget;
    const auto showIntro = [&hintTarget](bool hintOnClose) {
        tavrinox::IntroServices intro;
        intro.hint.statusItem = [&hintTarget] {
            const auto menu = hintTarget.lock();
            return menu ? menu->statusItemGeometry() : QRect();
        };
        if (auto* web = tavrinox::webEngineModule()) web->showIntro(hintOnClose, std::move(intro));
    };
    const auto openURL = [&windowGroups, showIntro](const QString& address) {
        // A web link the desktop handed over ("pilvar://link?url=...").
        if (const auto activity = tavrinox::activityForAddress(address)) {
            tavrinox::continueUserActivity(
                *activity, QString::fromStdString(tavrinox::AppConfig::shared().productWebHost()),
                [](const QUrl& page) { QDesktopServices::openUrl(page); });
            return;
        }
        if (address == QLatin1String("pilvar://intro")) return showIntro(true);
        if (!tavrinox::SettingsController::shared().openURL(address)) windowGroups.openURL(address);
    };
    mnemix::URLListener listener(openURL);
    if (socketPath) listener.listen(*socketPath);
    // Once the settings' services below are in place.
    if (url) QTimer::singleShot(0, [openURL, address = *url] { openURL(address); });

    // Reminders: the controller posts them as desktop notifications, whose
    // answers open, snooze (kept across restarts) or move a reminder.
    // "Install" on a new build: the account records the update asked for
    // and the check says where updates come from (the package manager); the
    // next start on another version completes it.
    auto& reminders = tavrinox::RemindersController::shared();
    tavrinox::NotificationActions notificationActions;
    notificationActions.checkForUpdates = [session] {
        auto& config = tavrinox::AppConfig::shared();
        config.setAppVersionBeforeUpdate(PILVAR_VERSION);
        const auto build =
            platform::UserDefaults::standard().integerValue(mnemix::Notifications::lastBuildKey);
        if (session->user && build) session->user->setUpdateRequested(PILVAR_VERSION, std::to_string(*build));
        tavrinox::checkForUpdates();
    };
    notificationActions.showReminder = [&reminders](const std::string& id) { reminders.openReminder(id); };
    notificationActions.redeliver = [&reminders](const std::string& id, double s) {
        reminders.snooze(id, s);
    };
    notificationActions.reschedule = [&reminders](std::int64_t id, double at) {
        reminders.reschedule(id, mnemix::Date::fromTimeIntervalSince1970(at));
    };
    tavrinox::UserNotifications notifications(notificationActions);
    reminders.setDelivery(
        [&notifications](const tavrinox::UserNotificationContent& c,
                         tavrinox::RemindersControllerServices::PostFailed failed) {
            notifications.add(c, [failed](std::optional<std::uint32_t>, const std::string& error) {
                if (!error.empty()) failed(error);
            });
        },
        [&notifications](const std::string& id) { notifications.remove(id); });
    reminders.start();
    tavrinox::LaunchServices services;
    services.registerNotificationCategories = [&] { notifications.registerCategories(); };
    services.requestNotificationPermission = [&] { notifications.requestAuthorization(); };
    services.currentModifierFlags = tavrinox::currentModifierFlags;
    services.startSession = [session, &config](std::function<void(bool)> didStart,
                                               std::function<void(const std::string&)> didLogIn,
                                               std::function<void()> didLogOut) {
        // The storage session of the recordings folder, which the launch
        // has fixed by now; it follows the account's sign-ins and sign-outs
        // from here on.
        tavrinox::AppCloudSession::start(config.recordingsURL());
        // Phone screenshots come to the first account signed in.
        const auto phoneSync = [&config] { tavrinox::startPhoneScreenshotSync(config.screenshotsURL()); };
        // Another version than the one an update was asked from: it is done.
        if (const auto before = config.appVersionBeforeUpdate();
            !before.empty() && before != PILVAR_VERSION) {
            config.setAppVersionBeforeUpdate("");
            session->setUpdateCompletedAfterLogin = true;
        }
        session->start(
            [didStart, didLogIn, phoneSync](mnemix::MnemixSession& started) {
                // The state the session found before the launch asked.
                if (started.user) didLogIn(started.user->email);
                if (started.user) phoneSync();
                started.reportUpdateCompleted();
                didStart(started.started());
            },
            [didLogIn, phoneSync](mnemix::MnemixSession& s) {
                if (s.user) didLogIn(s.user->email);
                if (s.user) phoneSync();
                s.reportUpdateCompleted();
            },
            [didLogOut](mnemix::MnemixSession&) { didLogOut(); });
    };
    services.userEmail = [session]() -> std::optional<std::string> {
        if (!session->user) return std::nullopt;
        return session->user->email;
    };
    services.signOut = [session] {
        if (session->user) session->user->signOut();
    };
    services.markLastActive = [session] {
        if (session->user) session->user->markLastActive();
    };
    services.updateDockMode = [] { tavrinox::DockModeManager::shared().update(); };
    services.chooseBaseFolder = [](std::function<void()> chosen) {
        tavrinox::BaseFolderChooser::show(platform::UserDefaults::standard(), std::move(chosen));
    };
    // The folders are chosen at their first read, after the base-folder
    // chooser and before the recorder starts.
    services.reloadLaunchPaths = [&config] { return tavrinox::launchPathsFromConfig(config); };
    services.requestAccessibility = [] { mnemix::Permissions::backend()->requestAccessibility(); };
    services.readDownloadParameters = [] { tavrinox::DownloadOrigin().readDownloadParameters(); };
    services.startAnalytics = [session] {
        auto& analytics = tavrinox::AnalyticsManager::shared();
        analytics.reportAppVersion();
        analytics.mergeWithDownloadEmail(session->user ? std::optional(session->user->email) : std::nullopt);
        analytics.startReporting();
    };
    // The global keys, registered late in the launch; they outlive the
    // delegate and are let go when the app quits. Windows fill in the
    // targets of their keys as they land.
    tavrinox::AppHotKeys hotKeys({}, keybindServices());
    services.registerHotKeys = [&hotKeys] { hotKeys.registerHotKeys(); };
    services.pauseHotKeys = [&hotKeys] { hotKeys.pauseHotKeys(); };
    hotKeys.targets().showReminders = [&reminders](bool listAll) { reminders.showReminders(listAll); };
    // The browser threads panel (development mode only).
    hotKeys.targets().threadsIsVisible = [] {
        return tavrinox::ThreadsController::shared().threadsIsVisible();
    };
    hotKeys.targets().hideThreads = [] { tavrinox::ThreadsController::shared().hide(); };
    hotKeys.targets().showThreads = [] { tavrinox::ThreadsController::shared().show(); };
    // Every window of the app is named to the recorder before it first
    // shows; those shown before the recorder runs once it does.
    tavrinox::OwnWindowBlocker windowBlocker;
    // The timeline window is made once, hidden, after the recorder is up;
    // the launch names it to the recorder before anything shows it.
    const auto timelineVisible = [] {
        auto* controller = tavrinox::MnemixModeController::existing();
        return controller && controller->mnemixWindow() && controller->mnemixWindow()->isVisible();
    };
    services.timelineWindowID = [&config, &windowBlocker, session]() -> std::optional<std::uint32_t> {
        windowBlocker.sendPending();
        auto& timeline = tavrinox::MnemixModeController::shared();
        static bool tracked = false;
        if (!std::exchange(tracked, true)) {
            QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidLaunch, &timeline,
                             [session] {
                                 tavrinox::trackAnalyticsEvent(mnemix::LogEvent::didEnterMnemixMode);
                                 if (session->user) session->user->markLastMnemix();
                             });
            QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidQuit, &timeline,
                             [] { tavrinox::trackAnalyticsEvent(mnemix::LogEvent::didExitMnemixMode); });
        }
        return tavrinox::makeTimelineWindow(timeline, config);
    };
    services.timelineVisible = timelineVisible;
    // A quit the user asks for from a menu confirms while capture runs for
    // an onboarded, signed-in user; a signal (the session ending) and the
    // dialogs that end the app quit without asking.
    const auto userQuit = [] { tavrinox::userQuit(); };
    tavrinox::DockModeManager::shared().setFullscreenTimelineCheck([timelineVisible] {
        return timelineVisible() && tavrinox::MnemixModeController::existing()->isFullscreen();
    });
    auto& timelineKeys = hotKeys.targets();
    timelineKeys.isTimelineVisible = timelineVisible;
    // The keys open and close it through the launcher, which reads the
    // presentation the user chose last itself.
    timelineKeys.quitTimeline = [] { tavrinox::MnemixModeLauncher::shared().close(); };
    timelineKeys.launchTimeline = [](bool) {
        tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular());
    };
    timelineKeys.launchInstant = [](mnemix::sql::Database& db) {
        tavrinox::MnemixModeLauncher::shared().openForActiveWindow(db);
    };
    // The rooms above the timeline and the calls window hand them their
    // hooks before either is made: the extension platform (the position
    // broadcast, frame and call functions) and the product tour; the
    // workflows, above the platform, before it loads an extension.
    tavrinox::extensions::installExtensionPlatformHooks();
    tavrinox::installTourHooks();
    tavrinox::installEmbeddedWorkflows();
    // The search and the calls sit below the timeline: they reach it through
    // what is handed in here.
    tavrinox::appSearchWindowServices().openTimelineAt = [](mnemix::Date date,
                                                            std::function<void()> onLaunch) {
        tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular(date), std::move(onLaunch));
    };
    tavrinox::connectCallsToSharedTimeline();
    timelineKeys.isSearchPanelKey = [] { return tavrinox::SearchPanel::isKey(); };
    timelineKeys.orderOutSearchPanel = [] {
        if (auto* panel = tavrinox::SearchPanel::existing()) panel->hide();
    };
    // The search shows developer options to an account the backend allows.
    const auto searchServices = [session] {
        tavrinox::SearchWindowServices search;
        search.signedInUserChatDebugAllowed = [session]() -> std::optional<bool> {
            if (!session->user) return std::nullopt;
            return session->user->chatDebugAllowed;
        };
        return search;
    };
    timelineKeys.showSearchWindow = [searchServices](bool activate, bool disabled) {
        tavrinox::SearchPanel::showSearchWindow(activate, disabled, searchServices());
    };
    services.dismissLauncherHelper = [] { tavrinox::dismissLauncherHelper(); };
    timelineKeys.isChatVisible = [] {
        auto* window = tavrinox::chatWindow();
        return window && window->isVisible();
    };
    timelineKeys.closeChat = [] {
        if (auto* window = tavrinox::chatWindow()) window->close();
    };
    timelineKeys.openAIChat = [](bool activate) { tavrinox::openAIChat(activate); };
    // The task switcher: ask, search or view, by the switch key or the
    // floating button.
    tavrinox::TaskSwitcherServices switcherServices;
    switcherServices.isChatVisible = timelineKeys.isChatVisible;
    switcherServices.closeChat = timelineKeys.closeChat;
    switcherServices.openAIChat = timelineKeys.openAIChat;
    switcherServices.isSearchVisible = [] {
        auto* panel = tavrinox::SearchPanel::existing();
        return panel && panel->isVisible();
    };
    switcherServices.orderOutSearch = timelineKeys.orderOutSearchPanel;
    switcherServices.showSearchWindow = timelineKeys.showSearchWindow;
    switcherServices.isTimelineVisible = timelineVisible;
    switcherServices.quitTimeline = timelineKeys.quitTimeline;
    // The launcher reads the presentation itself.
    switcherServices.launchTimeline = timelineKeys.launchTimeline;
    switcherServices.isOnboardingStarted = [&config] { return config.isOnboardingStarted(); };
    // While the onboarding window shows, the switch key is its main action.
    switcherServices.onboardingVisible = [] {
        auto* onboarding = tavrinox::OnboardingController::current();
        return onboarding && onboarding->isVisible();
    };
    switcherServices.onboardingPress = [] {
        if (auto* onboarding = tavrinox::OnboardingController::current()) onboarding->startActionClicked();
    };
    switcherServices.sticky = [&config] { return config.stickyTaskSwitcher(); };
    switcherServices.openInWindow = [&config] { return config.openInWindow(); };
    switcherServices.composeSupportRequest = [session] {
        tavrinox::SupportMailer mailer;
        mailer.supportEmail = tavrinox::AppConfig::shared().supportEmail();
        mailer.settingsFile = QString::fromStdString(platform::UserDefaults::standard().filePath().string());
        mailer.tellNoAddress = [](const QString& how) { tavrinox::showAlert(how.toStdString(), {"OK"}); };
        mailer.userId = [session]() -> std::optional<std::string> {
            if (!session->user) return std::nullopt;
            return session->user->uid;
        };
        mailer.buildDescription = [] { return tavrinox::buildDescription(); };
        mailer.composeSupportRequest();
    };
    services.loadModelRegistry = [] {
        tavrinox::LLMRegistry::shared().load(tavrinox::LLMRegistry::defaultFileURL());
    };

    // The floating button, made late in the launch; when a hidden one comes
    // back and the evening's overview are timed from stored dates.
    std::unique_ptr<tavrinox::OverlayViewController> overlay;
    // Likes and area captures: the like key, the two fixed capture keys.
    {
        tavrinox::TagMakerServices tagging;
        tagging.playLikeAnimation = [&overlay] {
            if (overlay) overlay->mnemixButton()->playLikeCapturedAnimation();
        };
        const auto buttonWindow = [&overlay]() -> QWidget* {
            return overlay ? overlay->overlayWindow() : nullptr;
        };
        tagging.openCropEditor = [&overlay, buttonWindow](std::shared_ptr<tavrinox::CropData> crop) {
            tavrinox::CropEditorServices editor;
            editor.floatingButtonWindow = buttonWindow;
            editor.floatingButtonFrame = [&overlay]() -> std::optional<QRect> {
                auto* button = overlay ? overlay->mnemixButton() : nullptr;
                if (!button || !button->isVisible()) return std::nullopt;
                return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
            };
            (new tavrinox::CropEditorWindow(std::move(crop), std::move(editor)))->show();
        };
        tavrinox::TagMaker::shared().setServices(std::move(tagging));
        // The tag browser's "Open in Viewer" reaches the timeline through it.
        tavrinox::TimelineOpener::setShared(&tavrinox::MnemixModeLauncher::shared());
        hotKeys.targets().like = [] { tavrinox::TagMaker::shared().like(); };
        // The tag key runs the tagging flow; the flow checks the timeline.
        hotKeys.targets().isTaggingFlowIdle = [] { return tavrinox::TaggingFlow::shared().isIdle(); };
        hotKeys.targets().startTaggingFlow = [] { tavrinox::TaggingFlow::shared().start(); };
        hotKeys.targets().crop = [](QRect rect) { tavrinox::TagMaker::shared().capture(QRectF(rect)); };
        hotKeys.targets().showCropOverlay = [buttonWindow] {
            tavrinox::CropOverlayServices area;
            area.floatingButtonWindow = buttonWindow;
            tavrinox::CropOverlay::show(std::move(area));
        };
    }
    // The daily overview at the floating button; its photo comes from the
    // photo service when one is configured, else the window is plain.
    tavrinox::DailyOverviewServices overviewServices;
    overviewServices.floatingButton = [&overlay] { return overlay.get(); };
    if (const auto photos = tavrinox::UnsplashClient::configured(platform::UserDefaults::standard()))
        overviewServices.photoClient =
            std::make_shared<tavrinox::UnsplashClient>(photos->first, photos->second);
    // The credit's links go to the service's web pages (https only).
    if (const auto web = platform::UserDefaults::standard().stringValue("photoServiceWebAddress"))
        overviewServices.photoWebHost = QUrl(QString::fromStdString(*web));
    tavrinox::DailyOverview overview(std::move(overviewServices));
    tavrinox::FloatingButtonScheduleServices scheduleServices;
    scheduleServices.showDailyOverview = [&overview] { overview.showToday(); };
    scheduleServices.showFloatingButton = [&overlay] {
        if (!overlay) return false;
        overlay->showAtReshowPlace();
        return true;
    };
    scheduleServices.setFloatingButtonHidden = [&overlay](bool hidden) {
        if (!overlay) return false;
        overlay->setContentHidden(hidden);
        return true;
    };
    tavrinox::FloatingButtonSchedule schedule(std::move(scheduleServices));
    services.restoreTimers = [&schedule] {
        schedule.restoreTNButtonTimer();
        schedule.restoreDailyOverviewTimer();
    };
    // Updates come through the package manager: the check reports the
    // installed version.
    services.checkForUpdates = [](std::function<void()> ended) {
        tavrinox::checkForUpdates(std::move(ended));
    };
    std::weak_ptr<tavrinox::StatusMenuManager> pauseOwner;
    const auto togglePause = [&pauseOwner] {
        auto owner = pauseOwner.lock();
        return owner ? owner->togglePausePlayRecording() : false;
    };
    tavrinox::AudioCaptureLink audioLink;
    audioLink.recordingPaused = [&config] { return config.recordingPaused(); };
    audioLink.togglePausePlayRecording = togglePause;
    audioLink.sendAudioCapture = [](bool on) {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        auto proxy = communicator ? communicator->service() : nullptr;
        if (!proxy) return false;
        if (on)
            proxy->startAudioCapture([](bool) {});
        else
            proxy->stopAudioCapture([](bool) {});
        return true;
    };
    audioLink.announce = [](const QString& text) {
        tavrinox::OverlayStatusManager::shared().showStatus(text, {}, 2.5);
    };
    const auto setAudioCapture = [audioLink](bool on) { tavrinox::setAudioCapture(on, audioLink); };
    // The key reaches the same switch as the menus.
    hotKeys.targets().setAudioCapture = setAudioCapture;
    switcherServices.showSettings = [](std::optional<tavrinox::SettingsGroup::ID> group) {
        tavrinox::SettingsController::shared().show(group);
    };
    switcherServices.togglePausePlayRecording = [togglePause] { togglePause(); };
    switcherServices.setAudioCapture = setAudioCapture;
    switcherServices.floatingButtonFrame = [&overlay]() -> std::optional<QRect> {
        auto* button = overlay ? overlay->mnemixButton() : nullptr;
        if (!button || !button->isVisible()) return std::nullopt;
        return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    };
    switcherServices.tourHasSteps = [] { return tavrinox::TourGuide::shared().isRunning(); };
    timelineKeys.tourHasSteps = switcherServices.tourHasSteps;
    tavrinox::TaskSwitcher taskSwitcher(std::move(switcherServices));
    {
        // The product tour drives the real switcher, Ask, search and timeline.
        tavrinox::TourGuideServices tour;
        auto& targets = tour.targets;
        targets.switcherPanel = [&taskSwitcher] { return taskSwitcher.panel(); };
        targets.showTaskSwitcher = [&taskSwitcher](bool disabled) {
            taskSwitcher.showTaskSwitcher(disabled);
        };
        targets.closeTaskSwitcher = [&taskSwitcher] { taskSwitcher.closeTaskSwitcher(); };
        targets.keepSwitcherHintsClear = [&taskSwitcher](std::optional<QRect> callout, bool taskHint) {
            taskSwitcher.keepHintsClear(callout, taskHint);
        };
        targets.setActiveTask = [&taskSwitcher](int task) {
            taskSwitcher.setActiveTask(static_cast<tavrinox::SwitcherTask>(task));
        };
        targets.openAIChat = [](bool activate) { tavrinox::openAIChat(activate); };
        targets.chatWindow = []() -> QWidget* { return tavrinox::chatWindow(); };
        targets.typeIntoChat = [](const QString& text) {
            auto* window = tavrinox::chatWindow();
            auto* input = window ? window->findChild<tavrinox::ChatInputField*>("inputField") : nullptr;
            if (!input) return;
            QTextCursor cursor(input->document());
            cursor.setPosition(0);
            cursor.insertText(text);
        };
        targets.takeBackFromChat = [](const QString& text) {
            auto* window = tavrinox::chatWindow();
            auto* input = window ? window->findChild<tavrinox::ChatInputField*>("inputField") : nullptr;
            if (input && input->toPlainText() == text) input->clear();
        };
        targets.showSearchWindow = timelineKeys.showSearchWindow;
        targets.searchPanel = []() -> QWidget* { return tavrinox::SearchPanel::existing(); };
        targets.runSearch = [](const std::string& text) {
            auto& model = tavrinox::SearchModel::shared();
            model.setSearchStr(text);
            model.search();
        };
        targets.timelineWindow = []() -> QWidget* {
            auto* controller = tavrinox::MnemixModeController::existing();
            return controller ? controller->mnemixWindow() : nullptr;
        };
        targets.timelineView = []() -> QWidget* {
            auto* controller = tavrinox::MnemixModeController::existing();
            return controller && controller->isViewLoaded() ? controller->view() : nullptr;
        };
        targets.launchTimeline = [](bool inWindow) {
            auto& timeline = tavrinox::MnemixModeController::shared();
            timeline.launch(inWindow, tavrinox::MnemixMode::regular(), false);
            // Opened without the keyboard, the launch loads nothing: the
            // tour shows the newest frames the recorder holds, as Return does.
            timeline.reloadFrames();
        };
        targets.quitTimeline = [] {
            if (auto* controller = tavrinox::MnemixModeController::existing()) controller->quit();
        };
        targets.toggleFullscreen = [] {
            if (auto* controller = tavrinox::MnemixModeController::existing())
                controller->toggleFullscreen(true);
        };
        targets.endTourModes = [] {
            if (auto* controller = tavrinox::MnemixModeController::existing()) controller->resetStateNow();
            tavrinox::SearchModel::shared().setDisabled(false);
        };
        targets.openInWindow = [&config] { return config.openInWindow(); };
        targets.setOpenInWindow = [&config](bool inWindow) { config.setOpenInWindow(inWindow); };
        targets.whitelistWindow = whitelistForTextRecognition;
        // The step kinds beyond the default tour: the floating button, the
        // status item and the timeline's panels.
        targets.floatingButton = [&overlay]() -> QWidget* {
            return overlay ? overlay->mnemixButton() : nullptr;
        };
        targets.floatingButtonWindow = [&overlay]() -> QWidget* {
            return overlay ? overlay->overlayWindow() : nullptr;
        };
        targets.floatingMenu = [&overlay]() -> QWidget* { return overlay ? overlay->menu() : nullptr; };
        targets.openFloatingMenu = [&overlay] {
            if (overlay) overlay->showMenu();
        };
        targets.closeFloatingButtonPopups = [&overlay] {
            if (overlay) overlay->mnemixButton()->closePopups();
        };
        targets.statusItemGeometry = [&hintTarget] {
            const auto menu = hintTarget.lock();
            return menu ? menu->statusItemGeometry() : QRect();
        };
        targets.showHideControlsHint = [](bool force) {
            if (auto* controller = tavrinox::MnemixModeController::existing())
                controller->showHideControlsHint(force);
        };
        targets.startSearch = [timelineView = targets.timelineView] {
            QWidget* view = timelineView();
            if (auto* button = view ? view->findChild<QAbstractButton*>("searchButton") : nullptr)
                button->click();
        };
        targets.switchShortcut = [] { return tavrinox::AppConfig::shared().switchShortcut(); };
        tour.makeSteps = [targets] { return tavrinox::tourStepsWithClosingCard(targets); };
        tour.markTourCompleted = [session] {
            if (session->user) session->user->markTourCompleted();
        };
        tour.tagUser = [session](const std::string& tag) {
            if (session->user) session->user->setUserTag(tag);
        };
        tavrinox::TourGuide::shared().setServices(std::move(tour));
    }
    services.startTour = [] { tavrinox::TourGuide::shared().showCurrentStep(); };
    timelineKeys.toggleTaskSwitcher = [&taskSwitcher](bool backward) {
        taskSwitcher.toggleTaskSwitcher(backward);
    };
    services.showOnboarding = [&taskSwitcher, &services, session](int index, std::function<void()> done) {
        tavrinox::OnboardingServices onboarding;
        onboarding.whitelistWindow = whitelistForTextRecognition;
        onboarding.terminate = [] { tavrinox::AppQuit().terminateApp(); };
        onboarding.toggleTaskSwitcher = [&taskSwitcher](bool backward) {
            taskSwitcher.toggleTaskSwitcher(backward);
        };
        onboarding.startTour = services.startTour;
        // The local backend's account is the desktop user: nothing to sign
        // up for.
        onboarding.accountPages = session->backend().kind != "local";
        tavrinox::OnboardingController::show(index, std::move(done), std::move(onboarding));
    };
    const auto toggleTimeline = [timelineVisible] {
        if (timelineVisible())
            tavrinox::MnemixModeLauncher::shared().close();
        else
            tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular());
    };
    services.makeFloatingButton = [&overlay, &overview, &schedule, &config, &taskSwitcher, togglePause,
                                   showIntro, setAudioCapture, timelineVisible, toggleTimeline, userQuit] {
        tavrinox::OverlayServices overlayServices;
        // A click opens the switcher, or moves its selection while it is up.
        overlayServices.toggleTaskSwitcher = [&taskSwitcher] { taskSwitcher.toggleTaskSwitcher(false); };
        overlayServices.whitelistWindow = whitelistForTextRecognition;
        overlayServices.timelineVisible = timelineVisible;
        overlayServices.launchTimeline = [] {
            tavrinox::MnemixModeLauncher::shared().open(tavrinox::MnemixMode::regular());
        };
        overlayServices.quitTimeline = [] { tavrinox::MnemixModeLauncher::shared().close(); };
        overlayServices.isAudioRecording = [] {
            return tavrinox::RecorderStatus::shared().isAudioRecording();
        };
        overlayServices.showLiveTranscription = [&overlay] {
            tavrinox::showLiveTranscription(tavrinox::CallDetailsModel::shared(),
                                            tavrinox::LiveTranscriptionController::shared(),
                                            [&overlay]() -> std::optional<QRect> {
                                                if (!overlay) return std::nullopt;
                                                return overlay->popoverAnchor();
                                            });
        };
        overlayServices.closeLiveTranscription = [] {
            if (auto* live = tavrinox::LiveTranscriptionController::existing()) live->close();
        };
        overlayServices.closeDailyOverviewPopup = [&overview] { overview.closePopup(); };
        overlayServices.buttonWasHidden = [&schedule] { schedule.floatingButtonWasHidden(); };
        overlayServices.tourRunning = [] { return tavrinox::TourGuide::shared().isRunning(); };
        overlayServices.tourWatchesButton = [] {
            return tavrinox::TourGuide::shared().isOverlayButtonStepActive();
        };
        overlayServices.statusPopupVisible = [] {
            auto* popup = tavrinox::OverlayStatusManager::shared().statusPopup();
            return popup && popup->isVisible();
        };
        auto& menu = overlayServices.menu;
        menu.togglePausePlayRecording = togglePause;
        menu.setAudioCapture = setAudioCapture;
        menu.isAudioRecording = overlayServices.isAudioRecording;
        menu.actions[tavrinox::MetaMenuKind::mnemix] = toggleTimeline;
        menu.actions[tavrinox::MetaMenuKind::chat] = [] { tavrinox::openAIChat(true); };
        menu.actions[tavrinox::MetaMenuKind::reminder] = [] {
            tavrinox::RemindersController::shared().showReminders(true);
        };
        menu.actions[tavrinox::MetaMenuKind::tags] = [] { tavrinox::TagBrowserController::show(); };
        menu.actions[tavrinox::MetaMenuKind::screenshots] = [] { tavrinox::TagBrowserController::show(); };
        menu.actions[tavrinox::MetaMenuKind::intro] = [showIntro] { showIntro(false); };
        menu.actions[tavrinox::MetaMenuKind::tutorial] = [] {
            tavrinox::TourGuide::shared().showCurrentStep();
        };
        menu.actions[tavrinox::MetaMenuKind::update] = [] { tavrinox::checkForUpdates(); };
        menu.actions[tavrinox::MetaMenuKind::quit] = userQuit;
        menu.actions[tavrinox::MetaMenuKind::settings] = [] {
            tavrinox::SettingsController::shared().show();
        };
        menu.openStorageSettings = [] {
            tavrinox::SettingsController::shared().show(tavrinox::SettingsGroup::ID::storage);
        };
        // The data folder as measured, as the settings show it; the open
        // menu follows the measurement it starts.
        menu.dataFolderSize = []() -> std::optional<std::int64_t> {
            auto& stats = tavrinox::StorageStatsManager::shared();
            const std::uint64_t size = stats.dataFolderSize();
            if (!stats.dataFolderLastUpdated() && size == 0) return std::nullopt;
            return static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
        };
        menu.updateDataFolderSize = [] { tavrinox::StorageStatsManager::shared().updateDataFolderSize(); };
        menu.onDataFolderChanged = [](QObject* context, std::function<void()> changed) {
            return QObject::connect(&tavrinox::StorageStatsManager::shared(),
                                    &tavrinox::StorageStatsManager::changed, context, std::move(changed));
        };
        menu.taggedMoments = [] {
            std::vector<tavrinox::ReminderMoment> moments;
            auto pool = mnemix::SystemMonitor::shared().db();
            if (!pool) return moments;
            try {
                for (const auto& moment : mnemix::ActivityQueries(pool).getTaggedMoments())
                    moments.push_back(tavrinox::reminderMoment(moment.type, moment.data));
            } catch (const std::exception& error) {
                qWarning("reminder count: %s", error.what());
            }
            return moments;
        };
        menu.standaloneFunctions = [] {
            return tavrinox::extensions::ExtensionManager::shared().functionEntries(
                tavrinox::extensions::Extension::Capability::standalone);
        };
        menu.runFunction = [](const tavrinox::ExtensionFunction& function) {
            tavrinox::extensions::ExtensionManager::shared().publishEvent(function.extensionId,
                                                                          function.event);
        };
        menu.openActivityMonitor = [] {
            for (const char* name : {"gnome-system-monitor", "plasma-systemmonitor", "mate-system-monitor",
                                     "xfce4-taskmanager", "lxtask"})
                if (!QStandardPaths::findExecutable(name).isEmpty()) {
                    QProcess::startDetached(QString::fromLatin1(name), {});
                    return;
                }
        };
        overlay = tavrinox::OverlayViewController::create(std::move(overlayServices));
        auto* controller = overlay.get();
        QObject::connect(&tavrinox::RecorderStatus::shared(),
                         &tavrinox::RecorderStatus::isAudioRecordingChanged, controller,
                         [controller](bool on) { controller->audioRecordingChanged(on); });
        auto& timeline = tavrinox::MnemixModeController::shared();
        QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidLaunch, controller,
                         [controller, &timeline] {
                             controller->timelineDidLaunch(timeline.mnemixWindow() &&
                                                           timeline.mnemixWindow()->isActiveWindow());
                         });
        QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidQuit, controller,
                         [controller] { controller->timelineDidQuit(); });
        (void)config;
        schedule.floatingButtonCreated();
    };
    services.toggleHighlightRing = [&overlay] {
        if (overlay) overlay->mnemixButton()->toggleHighlightRing();
    };

    // Status messages sit on the timeline while it is on screen.
    tavrinox::OverlayStatusServices statusServices;
    statusServices.floatingButtonView = [&overlay]() -> QWidget* {
        if (!overlay || !overlay->overlayWindow() || !overlay->overlayWindow()->isVisible() ||
            overlay->view()->isHidden())
            return nullptr;
        return overlay->mnemixButton();
    };
    statusServices.timelineView = []() -> QWidget* {
        auto* controller = tavrinox::MnemixModeController::existing();
        return controller && controller->isViewLoaded() ? controller->view() : nullptr;
    };
    tavrinox::OverlayStatusManager::shared().setServices(std::move(statusServices));
    // The menu-bar item and the one pause toggle. The recorder's callbacks
    // reach its warnings for as long as the link lives, which is the
    // process's life.
    tavrinox::StatusMenuServices menuServices;
    menuServices.menuExtensions = [] {
        return tavrinox::extensions::statusMenuExtensions(tavrinox::extensions::ExtensionManager::shared());
    };
    menuServices.runExtensionFunction = [](const tavrinox::ExtensionFunction& function) {
        tavrinox::extensions::ExtensionManager::shared().publishEvent(function.extensionId, function.event);
    };
    menuServices.actions["closeApplication:"] = userQuit;
    menuServices.currentModifierFlags = tavrinox::currentModifierFlags;
    tavrinox::appSideMenuServices().quitApp = [] { tavrinox::userQuit(); };
    tavrinox::appSideMenuServices().openSettings = [] { tavrinox::SettingsController::shared().show(); };
    menuServices.signedIn = [session] { return session->started(); };
    menuServices.canLogOut = [session] { return session->backend().account->canSignOut(); };
    menuServices.actions["logOut:"] = [session] {
        if (!session->user) return;
        session->user->signOut().then(mnemix::executors::main, {}, [](std::exception_ptr error) {
            tavrinox::showAlert("Logout failed: " + mnemix::backend::errorText(error), {"OK"});
        });
    };
    menuServices.actions["checkForUpdates:"] = [] { tavrinox::checkForUpdates(); };
    menuServices.showCloudStorageSettings = [] {
        tavrinox::SettingsController::shared().show(tavrinox::SettingsGroup::ID::pro);
    };
    menuServices.actions["toggleTNHidden:"] = [&schedule] { schedule.toggleTNHidden(); };
    menuServices.actions["showLogViewer:"] = [] { tavrinox::LogViewController::showLogViewerWindow(); };
    menuServices.actions["showPlayer:"] = toggleTimeline;
    menuServices.actions["showOverview:"] = [&overview] { overview.showToday(); };
    menuServices.actions["toggleFullScreen:"] = [&config] { config.setOpenInWindow(!config.openInWindow()); };
    menuServices.actions["toggleDemos"] = [&config] {
        config.setDisableOnboardingDemos(!config.disableOnboardingDemos());
    };
    menuServices.actions["togglePerformanceMonitor"] = [&config] {
        config.setPerformanceMonitorVisible(!config.performanceMonitorVisible());
    };
    menuServices.actions["toggleUpdatePrompt"] = [&config] {
        config.setPromptUpdateAfterCrash(!config.promptUpdateAfterCrash());
    };
    menuServices.actions["toggleOCRUtil"] = [] {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        if (auto proxy = communicator ? communicator->service() : nullptr) proxy->toggleOCRUtility();
    };
    menuServices.actions["showRecorderInfo"] = [] {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        if (auto proxy = communicator ? communicator->service() : nullptr) proxy->showDebugPreview();
    };
    menuServices.actions["toggleHotkeys"] = [&config] { config.setDisableHotkeys(!config.disableHotkeys()); };
    menuServices.actions["openSearch"] = [searchServices] {
        tavrinox::SearchPanel::showSearchWindow(true, false, searchServices());
    };
    menuServices.actions["openDebugPlayerNew:"] = [] {
        tavrinox::runRendezvousTest();
        tavrinox::RecordingsViewController::showRecordingsWindow();
    };
    menuServices.actions["openAIChat"] = [] { tavrinox::openAIChat(true); };
    menuServices.actions["startTour:"] = [] { tavrinox::TourGuide::shared().showCurrentStep(); };
    menuServices.actions["openStorageSessionDebug"] = [] { tavrinox::DozaDidIzaduvaTestView::showWindow(); };
    // The app's own addresses open their windows in this process.
    for (const auto& [action, address] : std::vector<std::pair<std::string, QString>>{
             {"openExtensions", "pilvar://extensions"},
             {"openTranscriptionModels", "pilvar://transcriptionModels"},
             {"openDB", "pilvar://edgedb"},
             {"openChatDebug", "pilvar://debugChat"}})
        menuServices.actions[action] = [&windowGroups, address = address] { windowGroups.openURL(address); };
    menuServices.actions["showSettings"] = [] { tavrinox::SettingsController::shared().show(); };
    menuServices.actions["showPermissionsView:"] = [] {
        tavrinox::SettingsController::shared().show(tavrinox::SettingsGroup::ID::permissionsExtensions);
    };
    menuServices.actions["showBrowserExtensionsView:"] = [&pauseOwner] {
        const auto menu = pauseOwner.lock();
        tavrinox::showBrowserExtensionsView(menu && menu->showExtensionsWarning);
    };
    {
        // What a change in the settings window reaches.
        tavrinox::SettingsServices settings;
        settings.togglePausePlayRecording = [togglePause] { togglePause(); };
        settings.layoutControls = [](bool simplified) {
            if (auto* timeline = tavrinox::MnemixModeController::existing())
                timeline->layoutControls(simplified);
        };
        settings.setShortcut = [&hotKeys](const std::string& keyPath,
                                          const tavrinox::AppConfig::Shortcut& v) {
            hotKeys.setShortcut(keyPath, v);
            return !hotKeys.isTakenElsewhere(keyPath);
        };
        settings.setSwitchShortcut = [&hotKeys](const tavrinox::AppConfig::Shortcut& v) {
            hotKeys.setSwitchShortcut(v);
            return !hotKeys.isTakenElsewhere("switchShortcut");
        };
        settings.isShortcutTaken = [&hotKeys](const std::string& keyPath) {
            return hotKeys.isTakenElsewhere(keyPath);
        };
        // The custom shortcuts' menus: the extensions' functions and the
        // workflows, named as the key bindings name them.
        const auto describe = [&hotKeys](const tavrinox::CustomKeybind::Action& action) {
            return hotKeys.keybinds().description(action);
        };
        settings.customShortcuts.functions = [describe] {
            auto& manager = tavrinox::extensions::ExtensionManager::shared();
            return tavrinox::extensionFunctionChoices(manager.privateExtensions(), manager.pilvarExtensions(),
                                                      describe);
        };
        settings.customShortcuts.scripts = [describe] {
            return tavrinox::workflowScriptChoices(
                tavrinox::extensions::ExtensionManager::shared().allScripts(), describe);
        };
        settings.customShortcuts.describe = describe;
        settings.browserChecker = &tavrinox::BrowserExtensionInstallChecker::shared();
        settings.checkForUpdates = [] { tavrinox::checkForUpdates(); };
        settings.llmRegistry = &tavrinox::LLMRegistry::shared();
        settings.llmsFile = [] { return tavrinox::LLMRegistry::defaultFileURL(); };
        settings.setRecorderWarning = [&pauseOwner](bool show) {
            if (auto menu = pauseOwner.lock())
                menu->setWarning(&tavrinox::StatusMenuWarnings::showRecorderWarning, show);
        };
        settings.corvaneDatabase = tavrinox::SettingsServices::defaultCorvaneDatabase();
        settings.connectCorvane = [] {
            mnemix::startInPool(*QThreadPool::globalInstance(), [] {
                try {
                    tavrinox::CorvaneIntegration::connectDB();
                } catch (const tavrinox::CorvaneIntegration::Error&) {
                    qInfo("Corvane database not connected");
                }
            });
        };
        settings.disconnectCorvane = [] { tavrinox::CorvaneIntegration::disconnect(); };
        settings.addSpaceFilterSection = [] {
            if (auto* timeline = tavrinox::MnemixModeController::existing())
                timeline->addSpaceFilterSection();
        };
        settings.removeSpaceFilterSection = [] {
            if (auto* timeline = tavrinox::MnemixModeController::existing())
                timeline->removeSpaceFilterSection();
        };
        auto& general = settings.general;
        general.getRanges = [](auto callback) {
            tavrinox::upToDateRecordedRanges(tavrinox::sharedFrameReader(), std::move(callback));
        };
        // Made at first use: the figures read the base folder, which the
        // launch may still let the user choose.
        const auto stats = []() -> tavrinox::StorageStatsManager& {
            return tavrinox::StorageStatsManager::shared();
        };
        general.dataFolderSize = [stats] { return stats().dataFolderSize(); };
        general.dataFolderMeasured = [stats] { return stats().dataFolderLastUpdated().has_value(); };
        general.updateDataFolderSize = [stats] { stats().updateDataFolderSize(); };
        general.onDataFolderChanged = [stats](QObject* context, std::function<void()> changed) {
            return QObject::connect(&stats(), &tavrinox::StorageStatsManager::changed, context,
                                    std::move(changed));
        };
        auto& browsers = tavrinox::BrowserExtensionInstallChecker::shared();
        general.connectedBrowsers = [&browsers] { return browsers.browsers().connectedCount(); };
        general.onBrowsersChanged = [&browsers](QObject* context, std::function<void()> changed) {
            return QObject::connect(&browsers, &tavrinox::BrowserExtensionInstallChecker::browsersChanged,
                                    context, std::move(changed));
        };
        general.browserChecks = [&browsers](bool run) { run ? browsers.start() : browsers.stop(); };
        general.buildDescription = [] { return tavrinox::buildDescription(); };
        general.userEmail = [session]() -> std::optional<QString> {
            if (!session->started() || !session->user) return std::nullopt;
            return QString::fromStdString(session->user->email);
        };
        general.canLogout = [session] { return session->backend().account->canSignOut(); };
        general.logout = [session](std::function<void(QString)> failed) {
            if (!session->user) return;
            session->user->signOut().then(mnemix::executors::main, {}, [failed](std::exception_ptr error) {
                failed(QString::fromStdString(mnemix::backend::errorText(error)));
            });
        };
        general.checkForUpdates = [] { tavrinox::checkForUpdates(); };
        settings.storage.stats = [stats] { return &stats(); };
        settings.storage.getRanges = general.getRanges;
        settings.storage.reveal = [](const std::filesystem::path& path) {
            platform::desktop::revealInFileManager(path.string());
        };
        // One body for both cloud-sync switches: the status menu's, which asks
        // to set up storage when there is nothing to resume.
        settings.storage.setCloudSyncing = [&pauseOwner, &config](bool on) {
            if (auto menu = pauseOwner.lock())
                menu->setCloudSyncing(on);
            else
                tavrinox::setCloudSyncing(config, on);
        };
        tavrinox::SettingsController::shared().setServices(std::move(settings));
    }
    menuServices.actions["newRecordingGrabFrame:"] = [] {
        if (auto communicator = tavrinox::theXPCManager().recorderCommunicator())
            communicator->grabFrame([](auto&&...) {});
    };
    menuServices.actions["updateFramesFromRecoder:"] = [] {
        tavrinox::sharedFrameReader().updateFromRecorder(true, true, [] {
            std::printf("updated frames from recorder\n");
            std::fflush(stdout);
        });
    };
    menuServices.actions["openFramePlayer:"] = [] {
        tavrinox::openFramePlayerWindow(tavrinox::sharedFrameReader());
    };
    menuServices.actions["openRequestHistory:"] = [] {
        // Made at the first use and kept: the window starts and stops it.
        static auto* monitor = new mnemix::RequestMonitor(tavrinox::sharedFrameReader());
        mnemix::openRequestHistory(*monitor);
    };
    // The recorder's debug window, made in this process over its own models.
    menuServices.actions["showUIInfo"] = [] { mnemix::makeThreadsViewWindow(); };
    menuServices.actions["forceCrash"] = [] {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        if (auto proxy = communicator ? communicator->service() : nullptr) proxy->crash();
        qCInfo(mnemix::OSLog::lifecycle(), "force crash");
        // A crash test: the crash marker and the log's last line tell the
        // next start about it. The request leaves on the link's thread
        // first.
        QTimer::singleShot(1000, [] { std::abort(); });
    };
    menuServices.actions["sendTestUpdateNotification"] = [&notifications] {
        // A notification server on the session bus is the permission.
        if (!platform::DesktopNotifications::isServerPresent()) {
            qCWarning(mnemix::OSLog::lifecycle(), "Warning: notifications not authorized");
            return;
        }
        tavrinox::UserNotificationContent content;
        content.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        content.categoryIdentifier = tavrinox::notificationIds::updateCategoryId;
        content.title = "[TEST] New update available";
        content.body = "Click install to update Pilvar";
        notifications.add(content, [](std::optional<std::uint32_t>, const std::string& error) {
            if (!error.empty())
                qCWarning(mnemix::OSLog::lifecycle(), "Error delivering test notification: %s",
                          error.c_str());
        });
    };
    menuServices.setAudioCapture = setAudioCapture;
    menuServices.storageStats = [] { return &tavrinox::StorageStatsManager::shared(); };
    const auto statusMenu = std::make_shared<tavrinox::StatusMenuManager>(std::move(menuServices));
    pauseOwner = statusMenu;
    hintTarget = statusMenu;
    tavrinox::RecorderHandlerHooks handlerHooks;
    handlerHooks.statusMenu = statusMenu;
    // The recorder's storage dialogs quit the app through its own quit path.
    handlerHooks.quit = [] { tavrinox::AppQuit().terminateApp(); };
    // The call log export reads the processes' shared log file.
    handlerHooks.readLog = [](const std::string& subsystem,
                              mnemix::Date since) -> std::optional<std::vector<tavrinox::LogEntry>> {
        const auto records = platform::readLogFileRecords(platform::defaultLogFilePath(), subsystem,
                                                          since.timeIntervalSince1970());
        if (!records) return std::nullopt;
        std::vector<tavrinox::LogEntry> entries;
        for (const auto& record : *records)
            entries.push_back({mnemix::Date::fromTimeIntervalSince1970(record.time), record.message});
        return entries;
    };
    // Closed movie writers leave finished chunks: the cloud session's
    // offline manager looks for them now rather than at its next pass.
    handlerHooks.readingStored = [] { tavrinox::SearchPanel::readingsStored(); };
    handlerHooks.rescanOfflineMovies = [] {
        mnemix::runOnMain([] {
            auto* storage = mnemix::cloud::DozaDidIzaduva::active();
            if (storage && storage->movieOfflineManager()) storage->movieOfflineManager()->scan([] {});
        });
    };
    handlerHooks.chatDebugAllowed = [session] { return session->user && session->user->chatDebugAllowed; };
    handlerHooks.showStatus = [](const std::string& text, double seconds) {
        tavrinox::OverlayStatusManager::shared().showStatus(QString::fromStdString(text), {}, seconds);
    };
    tavrinox::CallRecordingPromptServices promptServices;
    promptServices.showFloatingButton = [&overlay]() -> std::optional<QRect> {
        if (!overlay) return std::nullopt;
        overlay->showAtReshowPlace();
        return overlay->popoverAnchor();
    };
    promptServices.popupClosed = [&overlay] {
        auto* timeline = tavrinox::MnemixModeController::existing();
        const bool timelineShown =
            timeline && timeline->mnemixWindow() && timeline->mnemixWindow()->isVisible();
        if (overlay && (tavrinox::AppConfig::shared().TNButtonHidden() || timelineShown))
            overlay->setContentHidden(true);
    };
    tavrinox::CallRecordingPrompt::shared().setServices(std::move(promptServices));
    const auto callOf = [](const nlohmann::json& json) { return mnemix::callFromJSON(json.dump()); };
    handlerHooks.storeCall = [callOf](const nlohmann::json& json) {
        if (const auto call = callOf(json)) tavrinox::edgedb::upsertCallAndWait(*call);
    };
    handlerHooks.closeCallDetailsPopup = [] { tavrinox::CallRecordingPrompt::shared().close(); };
    handlerHooks.showCallDetailsPopup = [callOf](const nlohmann::json& json) {
        if (const auto call = callOf(json))
            tavrinox::CallRecordingPrompt::shared().showCallDetectedPrompt(*call);
    };
    handlerHooks.showSilencePrompt = [callOf](const nlohmann::json& json) {
        if (const auto call = callOf(json)) tavrinox::CallRecordingPrompt::shared().showSilencePrompt(*call);
    };
    handlerHooks.openCallDetailsPopupCallId = []() -> std::optional<std::int64_t> {
        auto* popup = tavrinox::CallRecordingPrompt::shared().popup();
        if (!popup || popup->mode() != tavrinox::CallDetailsPopup::Mode::callDetected) return std::nullopt;
        return popup->call().id;
    };
    // The recorder's broadcasts go out on the extension bus.
    handlerHooks.publish = [](const std::string& channel, const mnemix::Data& message) {
        tavrinox::extensions::ExtensionManager::shared().publish(channel,
                                                                 std::string(message.begin(), message.end()));
    };
    tavrinox::theXPCManager().setHandlerHooks(std::move(handlerHooks));
    services.statusMenu = statusMenu.get();
    // The extension host starts off the main thread once start-up is done;
    // when it fails the app carries on without extensions.
    services.startExtensions = [session] {
        // The requests of the families the host routes on, for the app's life.
        static tavrinox::extensionapi::ExtensionAPI extensionAPI(
            tavrinox::extensions::ExtensionManager::shared());
        extensionAPI.install();
        tavrinox::extensions::ExtensionManager::shared().configure(
            [] { return tavrinox::AppConfig::shared().baseURL() / "Extensions"; },
            [session] { return session->user != nullptr; },
            [](const std::string& title, const std::string& text) {
                tavrinox::showAlert(title + "\n\n" + text, {"Okay"});
            });
        // The product's own extensions kept current from their library after
        // every load; a failure is printed and what is on disk runs.
        tavrinox::extensions::ExtensionManager::shared().setAfterLoad([] {
            tavrinox::extensions::ExtensionLibrary::shared().syncPilvarExtensions().then(
                mnemix::executors::main, {}, [](std::exception_ptr error) {
                    std::printf("Cannot update the built-in extensions: %s\n",
                                mnemix::errorText(error).c_str());
                });
        });
        mnemix::startInPool(*QThreadPool::globalInstance(), [] {
            try {
                tavrinox::extensions::ExtensionManager::shared().start();
            } catch (const std::exception& error) {
                std::printf("%s\n", error.what());
            }
        });
    };
    // The new-build listener, once the recorder is connected, for the
    // process's life.
    std::unique_ptr<mnemix::Notifications> newBuilds;
    services.setUpStatusItem = [statusMenu, &newBuilds, &notifications] {
        statusMenu->setUp();
        if (newBuilds) return;
        mnemix::Notifications::Environment environment;
        environment.center = &notifications;
        newBuilds =
            std::make_unique<mnemix::Notifications>(tavrinox::AppConfig::gitBranch(), std::move(environment));
    };
    // EdgeDB mirrors the calls the calls window holds.
    tavrinox::edgedb::EdgeDB::shared().setRecordedCalls(
        [] { return tavrinox::CallDetailsModel::shared().calls(); });
    // Nothing waits for the local EdgeDB's start-up.
    services.startEdgeDB = [] { tavrinox::edgedb::EdgeDB::shared().start(); };
    services.playPauseSound = [] { platform::playSystemSound("pause2"); };
    hotKeys.targets().togglePauseRecording = [statusMenu] { statusMenu->togglePauseRecording(); };
    tavrinox::LaunchPaths paths;
    paths.bundleIdentifier = bundleIdentifier;
    tavrinox::AppDelegate delegate(std::move(paths), std::move(services), args);
    // Ctrl-C and a session's TERM take the normal quit, which ends the
    // recorder and removes the crash marker.
    mnemix::SignalNotifier quitSignals({SIGINT, SIGTERM}, [](int) { tavrinox::AppQuit().terminateApp(); });
    // The session manager asks before the user's session ends: quit then.
    QObject::connect(&app, &QGuiApplication::commitDataRequest,
                     [&](QSessionManager&) { delegate.userWillLogOut("commitDataRequest"); });
    // The launch starts once the session knows its first sign-in state, so
    // the base folder is the account's: at once for the local backend; the
    // cloud one reads its sign-in from the Secret Service first, which may
    // wait for the user to unlock it, so after 10 s the launch goes on.
    auto& account = *session->backend().account;
    mnemix::backend::ObserverHandle firstState = 0;
    bool launched = false;
    const auto launch = [&] {
        if (std::exchange(launched, true)) return;
        account.removeStateListener(firstState);
        delegate.applicationDidFinishLaunching();
    };
    firstState = account.addStateListener([&](const auto&) { QTimer::singleShot(0, &app, launch); });
    QTimer::singleShot(10000, &app, launch);
    return QApplication::exec();
}
}  // namespace

// Every role enters here and is chosen before any application object
// exists. The frame player is not built yet: it says so and exits cleanly.
int main(int argc, char** argv) {
    // Everything any role writes holds the user's history: files 0600 and
    // folders 0700, also where a library makes them with its own defaults.
    ::umask(077);
    // The unsafe keychain variables carry secrets: taken once, then gone
    // from the environment before any thread or child process starts.
    (void)mnemix::ConfigStore::unsafeVariables();
    // The storage tool (T52MAIN=CloudStorageUtil) runs before any role and
    // ends the process.
    mnemix::storageutil::RunCloudStorageUtilMainIfRequested(true, argc, argv);
    const auto choice = mnemix::chooseRole(std::vector<std::string>(argv, argv + argc));
    // Past the preview guard and before every other role: agent commands
    // end the process here, and "runService" serves for its life.
    if (choice.role != mnemix::Role::preview)
        mnemix::zezaz::ZEZazHandleAgentInvocation(std::vector<std::string>(argv, argv + argc));
    switch (choice.role) {
        case mnemix::Role::preview:
            return 0;
        case mnemix::Role::rendezvousAgent: {
            QCoreApplication app(argc, argv);
            setUpIdentity("agent");
            return ostrivan::runMatchmakingAgentIfRequested(toStringList(choice.arguments)).value_or(0);
        }
        default:
            break;
    }
    // The offline-movie manager's chunk-task factory makes MovieChunkTasks.
    mnemix::movieChunkTaskInstaller() = mnemix::installMovieChunkTask;
    mnemix::installMovieChunkTaskFactory();
    // Before either process opens app.db: a migration asks which windows
    // are a supported browser's, and the browser threads' and the tagged
    // moments' tables join the store's steps, in this order.
    mnemix::installSupportedBrowserIds();
    mnemix::addBrowserThreadMigrations();
    mnemix::addTaggedMomentMigrations();
    // The window filter reads the connected browsers' tabs; the recorder's
    // debug window (in either process) lists this process's live windows.
    mnemix::installActiveTabURLs();
    mnemix::installLiveWindowsSource();
    switch (choice.role) {
        case mnemix::Role::preview:
        case mnemix::Role::rendezvousAgent:
            return 0;
        case mnemix::Role::nativeMessagingProxy: {
            QCoreApplication app(argc, argv);
            // Standard output carries the browser's messages: never captured.
            setUpIdentity("proxy", platform::StandardStreams::keep);
            mnemix::NMH2WebSock::NMHProxy::runIfLaunchedAsProxy(choice.arguments);
            return 0;
        }
        case mnemix::Role::framePlayer:
            setUpIdentity("player", platform::StandardStreams::keep);
            mnemix::RunFrameKitTestIfRequested(true, argc, argv);
            return 0;
        case mnemix::Role::recorder:
            setUpIdentity("recorder");
            // The web engine, linked for the app's extension windows, turns
            // on shared OpenGL contexts as Qt starts, which would load the GL
            // driver (tens of MB) into the recorder, which draws nothing
            // with GL.
            platform::startQtWithoutOpenGL();
            // Call transcription and the voice detectors run on whisper.cpp.
            mnemix::whisper::installTranscription();
            return mnemix::startRecorderApp(choice.arguments);
        case mnemix::Role::menuBar:
            break;
    }

    // The web engine (a module loaded with the first web page) shares one GL
    // context between its windows; that context (and the GL driver) comes
    // with the first web page, not with the app.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::deferSharedOpenGLContext();
    mnemix::configureAllocator();
    // The web engine starts without its sandbox as root (its module does
    // so, for the engine alone).
    const bool rootWithoutSandbox = ::geteuid() == 0;
    QApplication app(argc, argv);
    // What a closed window freed goes back to the system.
    const mnemix::FreedMemoryOnHide freedMemoryOnHide;
    setUpIdentity("app", platform::StandardStreams::keep);
    // A second start with a URL hands it to the running app and ends.
    const std::vector<std::string> args(argv, argv + argc);
    const auto socketPath = mnemix::urlSocketPath(bundleIdentifier);
    const auto url = mnemix::urlArgument(args);
    if (url && socketPath && mnemix::forwardURL(*socketPath, *url)) return 0;
    // One app per user: a second would take over the extension bus's folder
    // (ending the running app's bus and extensions) and record twice.
    if (socketPath && !mnemix::holdInstanceLock(*socketPath)) {
        if (url && !mnemix::forwardURLWhenListening(*socketPath, *url, std::chrono::seconds(60)))
            qWarning("Pilvar already runs and did not take %s", qPrintable(*url));
        else
            qInfo("Pilvar already runs; this start ends");
        return 0;
    }
    platform::reportUnexpectedExit();
    if (rootWithoutSandbox)
        qCInfo(mnemix::OSLog::lifecycle(),
               "running as root: web pages open without the web engine's sandbox");
    installNativeMessagingHost();
    installURLSchemeHandler();
    const int status = runMenuBarApp(app, args, socketPath, url);
    platform::expectEnd();
    return status;
}
