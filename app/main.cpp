#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/BrowserThread.h"
#include "browser/link/BrowserCommunicator.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/SupportedBrowsers.h"
#include "calls/transcription/WhisperLibrary.h"
#include "common/Log.h"
#include "common/ResourceUsage.h"
#include "communicator/MatchmakingAgent.h"
#include "config/AppConfig.h"
#include "config/ProcessIdentity.h"
#include "db/ApplicationWindowTable.h"
#include "extensions/PlatformHooks.h"
#include "framekit/StandalonePlayer.h"
#include "moviechunks/MovieChunkTask.h"
#include "nmh/BrowserBridge.h"
#include "nmh/NMHProxy.h"
#include "ocr/TaggedMoment.h"
#include "platform/LogFile.h"
#include "platform/x11/WithoutOpenGL.h"
#include "recorder/process/RecorderAppDelegate.h"
#include "recorder/zezaz/LaunchCtl.h"
#include "shell/EntryHooks.h"
#include "shell/Roles.h"
#include "shell/URLForwarding.h"
#include "shell/URLSchemeHandler.h"
#include "start/MenuBarParts.h"
#include "storage/StorageLocationManager.h"
#include "storageutil/CloudStorageUtil.h"
#include "tour/TourHooks.h"
#include "workflows/EmbeddedWorkflows.h"

namespace {
// The bundle identifier the system's names derive from ("ai.t52.meta.46382",
// "ai.t52.meta.storage"); it names the log subsystem and the defaults domain.
const std::string bundleIdentifier = tavrinox::AppConfig::bundleIdentifier();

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

// The menu-bar role: each room wired in turn, then the launch chain and the
// event loop until the app quits. The parts end in reverse at the return.
int runMenuBarApp(QApplication& app, const std::vector<std::string>& args,
                  const std::optional<std::filesystem::path>& socketPath, const std::optional<QString>& url) {
    namespace wiring = tavrinox::wiring;
    wiring::MenuBarParts parts(app, wiring::setUpApplication(app));
    auto& config = parts.config;
    parts.session = wiring::wireAccount(config);
    if (!parts.session) return 1;
    auto* const session = parts.session;
    auto& services = parts.services;
    wiring::wireWindowGroups(config, session, parts.dockVisibility, parts.windowGroups);
    wiring::wireAddresses(config, *parts.windowGroups, parts.hintTarget, parts.addresses, socketPath, url);
    wiring::wireReminders(config, session, services, parts.notifications);
    wiring::wireStorageSession(config, session, services);
    wiring::wireAccountSteps(config, session, services);
    wiring::wireHotKeys(services, parts.hotKeys);
    auto& keys = parts.hotKeys->targets();
    wiring::wireTimeline(config, session, services, keys, parts.windowBlocker, parts.timelineShown,
                         parts.userQuit);
    // The rooms above the timeline and the calls window hand them their
    // hooks before either is made: the extension platform (the position
    // broadcast, frame and call functions) and the product tour; the
    // workflows, above the platform, before it loads an extension.
    tavrinox::extensions::installExtensionPlatformHooks();
    tavrinox::installTourHooks();
    tavrinox::installEmbeddedWorkflows();
    wiring::connectLowerRoomsToTimeline();
    parts.searchServices = wiring::wireSearch(session, services, keys);
    wiring::wireAsk(services, keys);
    wiring::wireTaskSwitcherServices(config, session, keys, parts.timelineShown, parts.switcherServices);
    wiring::wireTagging(keys, parts.overlay);
    wiring::wireOverview(services, parts.overlay, parts.overview, parts.schedule);
    wiring::wireAudioCapture(config, keys, parts.pauseOwner, parts.togglePause, parts.setAudioCapture);
    wiring::makeTaskSwitcher(keys, parts.overlay, parts.togglePause, parts.setAudioCapture,
                             parts.switcherServices, parts.taskSwitcher);
    wiring::wireTour(config, session, *parts.taskSwitcher, keys, parts.overlay, parts.hintTarget);
    wiring::wireOnboarding(session, services, *parts.taskSwitcher, keys);
    wiring::wireFloatingButton(services, {.overlay = parts.overlay,
                                          .overview = *parts.overview,
                                          .schedule = *parts.schedule,
                                          .taskSwitcher = *parts.taskSwitcher,
                                          .timelineShown = parts.timelineShown,
                                          .togglePause = parts.togglePause,
                                          .setAudioCapture = parts.setAudioCapture,
                                          .toggleTimeline = parts.toggleTimeline,
                                          .showIntro = parts.addresses.showIntro,
                                          .userQuit = parts.userQuit});
    wiring::wireStatusMessages(parts.overlay);
    wiring::wireAccountMenuActions(session, parts.userQuit, parts.menuServices);
    wiring::wireWindowMenuActions(config, *parts.windowGroups, *parts.schedule, *parts.overview,
                                  parts.pauseOwner, parts.toggleTimeline, parts.searchServices,
                                  parts.menuServices);
    wiring::wireSettings(config, session, *parts.hotKeys, parts.togglePause, parts.pauseOwner);
    wiring::wireDeveloperMenuActions(*parts.notifications, parts.menuServices);
    wiring::makeStatusMenu(parts.setAudioCapture, parts.menuServices, parts.statusMenu, parts.pauseOwner,
                           parts.hintTarget);
    wiring::wireCallPrompt(config, parts.overlay);
    wiring::wireRecorderLink(session, services, parts.statusMenu);
    wiring::wireExtensions(config, session, services);
    wiring::wireStatusItem(services, keys, *parts.notifications, parts.statusMenu, parts.newBuilds);
    wiring::wireEdgeDB(services);
    return wiring::runLaunch(app, *session, services, args);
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
            tavrinox::setUpProcessIdentity("agent");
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
            tavrinox::setUpProcessIdentity("proxy", platform::StandardStreams::keep);
            mnemix::NMH2WebSock::NMHProxy::runIfLaunchedAsProxy(choice.arguments);
            return 0;
        }
        case mnemix::Role::framePlayer:
            tavrinox::setUpProcessIdentity("player", platform::StandardStreams::keep);
            mnemix::RunFrameKitTestIfRequested(true, argc, argv);
            return 0;
        case mnemix::Role::recorder:
            tavrinox::setUpProcessIdentity("recorder");
            // The recorder draws nothing with GL: Qt's GL integration, and
            // any GL driver it would load, stays out of it.
            platform::startQtWithoutOpenGL();
            // Call transcription and the voice detectors run on whisper.cpp.
            mnemix::whisper::installTranscription();
            return mnemix::startRecorderApp(choice.arguments);
        case mnemix::Role::menuBar:
            break;
    }

    // The web engine runs in a process of its own (the web windows'), which
    // makes its GL context; this one draws with no GL.
    mnemix::configureAllocator();
    // As root, that process runs the engine without its sandbox (set for it
    // alone as it starts).
    const bool rootWithoutSandbox = ::geteuid() == 0;
    QApplication app(argc, argv);
    // What a closed window freed goes back to the system.
    const mnemix::FreedMemoryOnHide freedMemoryOnHide;
    tavrinox::setUpProcessIdentity("app", platform::StandardStreams::keep);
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