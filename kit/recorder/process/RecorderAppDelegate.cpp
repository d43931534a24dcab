#include "recorder/process/RecorderAppDelegate.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "browser/link/BrowserCommunicator.h"
#include "browser/link/TabScreenshotTaker.h"
#include "browser/views/ThreadsViewControllerWindow.h"
#include "calls/AudioCaptureView.h"
#include "common/FileLogger.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/MediaTime.h"
#include "communicator/IOLoop.h"
#include "communicator/OstrivanPeer.h"
#include "db/RecorderException.h"
#include "db/SingleInstanceLock.h"
#include "framekit/FramesChecker.h"
#include "framekit/views/StorageConfigView.h"
#include "monitor/SystemMonitor.h"
#include "ocr/OCRLog.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "platform/atspi/AXObserver.h"
#include "platform/x11/WindowDesktops.h"
#include "recorder/CommunicationHandler.h"
#include "recorder/Communicator.h"
#include "recorder/Recorder.h"
#include "recorder/RecorderIPCUpdates.h"
#include "recorder/RecordingComparisonViewModel.h"
#include "recorder/process/SignalNotifier.h"
#include "recorder/views/MainView.h"
#include "recorder/views/ThreadsViewWindow.h"
#include "spaces/DesktopSpaceJournal.h"

namespace mnemix {
namespace {

void printLineOut(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string nowAsDate() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return CMTime::withSeconds(seconds, 600).asDate();
}

bool environmentIsTrue(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string(value) == "true";
}

// 3.0 and 0.1, as the interval has always been printed.
std::string secondsText(double seconds) {
    std::string text = fmt::format("{}", seconds);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string joined(const std::vector<std::string>& args) {
    std::string text = "[";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", \"" : "\"") + args[i] + "\"";
    return text + "]";
}

}  // namespace

std::shared_ptr<RecorderAppDelegate> RecorderAppDelegate::create(RecorderArguments arguments,
                                                                 std::shared_ptr<StorageDriver> driver) {
    auto delegate = std::make_shared<RecorderAppDelegate>(Key{}, std::move(arguments));
    const auto& args = delegate->arguments_;
    std::weak_ptr<RecorderAppDelegate> weak = delegate;

    CommunicationHandlerServices services;
    services.storageManager = [weak]() -> LocalStorageManager* {
        auto self = weak.lock();
        return self ? self->storageManager() : nullptr;
    };
    services.closeRecorderAndTerminate = [weak](std::function<void()> completion) {
        if (auto self = weak.lock())
            self->closeRecorderAndTermiate(std::move(completion));
        else if (completion)
            completion();
    };
    services.showDebugPreview = [weak] {
        if (auto self = weak.lock()) self->showThreads();
    };
    delegate->communicationHandler_ = std::make_shared<CommunicationHandler>(std::move(services));

    // One check with every limit in place, not one per limit.
    delegate->storageManager_ = std::make_unique<LocalStorageManager>(
        *args.outputPath,
        LocalStorageManager::LimitTexts{args.minimumFreeSpace, args.requiredFreeSpace, args.maximumUsedSpace},
        driver ? std::move(driver) : std::make_shared<FSDriver>());
    qInfo("LocalStorageManager.started %s", delegate->storageManager_->description().c_str());
    if (delegate->storageManager_->status() == LocalStorageManager::Status::critical)
        throw std::runtime_error("Filesystem " + delegate->storageManager_->description());
    delegate->storageManager_->setDelegate(delegate);
    return delegate;
}

RecorderAppDelegate::RecorderAppDelegate(Key, RecorderArguments arguments)
    : arguments_(std::move(arguments)) {}

RecorderAppDelegate::~RecorderAppDelegate() = default;

std::string RecorderAppDelegate::debugWaitMarkerPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base =
        runtime && runtime[0] == '/' ? std::string(runtime) : "/tmp/pilvar-" + std::to_string(::getuid());
    return base + "/Pilvar/recorder.wait";
}

void RecorderAppDelegate::applicationDidFinishLaunching() {
    qCInfo(ocrLog(), "RECORDER APPLICATION DID LAUNCH");

    // Events stay on this machine, and the logger's own text (which can hold
    // addresses and titles) is left out of them.
    const auto disable = platform::UserDefaults::standard().boolValue("disableCrashReporting");
    if (!disable.value_or(false)) {
        FileLogger::setOnError([](const std::system_error& error, const std::string&) {
            platform::CrashReporter::shared()->event(platform::CrashEventLevel::error,
                                                     std::string("FileLogger error: ") + error.what());
        });
        qInfo("crash reporting enabled (local event log)");
    }

#ifndef NDEBUG
    // A developer holds a fresh recorder here to attach a debugger. Only a
    // marker of this user counts, so no one else can stall the recorder.
    const std::string marker = debugWaitMarkerPath();
    for (struct stat st{}; ::lstat(marker.c_str(), &st) == 0 && st.st_uid == ::getuid();) {
        qCDebug(OSLog::lifecycle(), "%s exists, sleeping 1 s", marker.c_str());
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
#endif

    qCInfo(OSLog::lifecycle(), "applicationDidFinishLaunching %s", "RecorderAppDelegate");
    BrowserExtensionsHelper::shared().delegate = weak_from_this();

    if (arguments_.autostop) startAutostop();

    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    if (arguments_.xpcMode) {
        // Made before a forced start-up so the engine gets its link to the app.
        communicator_ = std::make_shared<Communicator>();
        communicator_->delegate = communicationHandler_;
        // The system monitor's messages reach the app the same way.
        SystemMonitor::setAppLink(communicator_);
        // Every stored reading is reported to the app.
        OCRCaptureDelegate::install(communicator_);
        if (arguments_.forceStart) startRecorder();
        if (closing_) return;
        communicator_->start(arguments_.serviceName, [weak] {
            runOnMain([weak] {
                if (auto self = weak.lock()) self->startRecorder();
            });
        });
        if (arguments_.parentPid) watchParent(*arguments_.parentPid);
    } else {
        startRecorder();
    }

    if (environmentIsTrue("RUN_AS_APP")) {
        // A plain window is what puts a process into the task bar.
        dockWindow_ = std::make_unique<QWindow>();
        dockWindow_->setTitle(QCoreApplication::applicationName() + QStringLiteral(" (Helper)"));
        dockWindow_->resize(320, 80);
        dockWindow_->show();
        dockWindow_->requestActivate();
    }
}

void RecorderAppDelegate::applicationWillTerminate() {
    qCInfo(OSLog::lifecycle(), "applicationWillTerminate %s", "aboutToQuit");
}

void RecorderAppDelegate::startAutostop() {
    printLineOut(nowAsDate() + " running debug build for 15 seconds");
    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    autostopTimer_ = std::make_unique<QTimer>();
    autostopTimer_->setSingleShot(true);
    autostopTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(autostopTimer_.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock()) self->closeRecorderAndTermiate();
    });
    autostopTimer_->start(15000);

    debugFlushTimer_ = std::make_unique<QTimer>();
    debugFlushTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(debugFlushTimer_.get(), &QTimer::timeout, [weak] {
        auto self = weak.lock();
        if (!self || !self->recorder_) return;
        self->recorder_->flush([] { printLineOut("[RecorderAppDelegate] recorder flushed"); });
    });
    debugFlushTimer_->start(5000);
}

void RecorderAppDelegate::watchParent(std::int32_t pid) {
    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    ostrivan::ParentWatch::start(
        QStringList{QStringLiteral("--parent_pid=") + QString::number(pid)}, [weak, pid] {
            qCInfo(OSLog::lifecycle(), "DispatchSource.makeProcessSource eventHandler called");
            // The end that follows is the app's, not the recorder's own.
            qCWarning(OSLog::lifecycle(), "the app (pid %d) has ended; the recorder stops with it", pid);
            runOnMain([weak] {
                auto self = weak.lock();
                qCInfo(OSLog::lifecycle(), "DispatchSource.makeProcessSource eventHandler  %s",
                       self ? "" : "self == nil");
                if (self) self->closeRecorderAndTermiate();
            });
        });
}

void RecorderAppDelegate::startSpaceJournal() {
    // Without a window manager's desktops there is nothing to keep.
    const auto file = spaces::DesktopSpaceJournal::defaultFile();
    if (!file || !platform::virtualDesktops()) return;
    try {
        spaceJournal_ = std::make_unique<spaces::DesktopSpaceJournal>(*file);
    } catch (const std::exception& error) {
        qCWarning(OSLog::recorder(), "desktop spaces not recorded: %s", error.what());
    }
}

void RecorderAppDelegate::startRecorder() {
    // Each handshake of the app asks again; a second lock attempt would fail
    // on our own lock and close the recorder the app just reconnected to.
    if (started_ || closing_) {
        qCInfo(OSLog::lifecycle(), "startRecorder: already started");
        return;
    }
    started_ = true;

    const double interval = arguments_.autostop ? 0.1 : 3.0;
    printLineOut(nowAsDate() + " start " + std::to_string(::getpid()) + " in " + *arguments_.outputPath +
                 " with default interval of " + secondsText(interval) +
                 ". Standalone: " + (arguments_.xpcMode ? "false" : "true"));

    if (!takeRecorderLock()) {
        if (arguments_.xpcMode) closeRecorderAndTermiate();
        return;
    }

    if (storageManager_ && storageManager_->status() == LocalStorageManager::Status::critical) {
        qCCritical(OSLog::recorder(), "Filesystem %s", LocalStorageManager::name(storageManager_->status()));
        quit(EXIT_FAILURE);
        return;
    }

    startSpaceJournal();

    if (arguments_.startBrowserCommunicator && !browserCommunicator_) {
        browserCommunicator_ = std::make_unique<BrowserCommunicator>();
        // Tab screenshots copy one window alone: a window that paints only
        // when exposed has its full image once it repainted after this.
        TabScreenshotTaker::startWindowImages();
    }

    qCInfo(ocrLog(), "INIT RECORDER");
    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    RecorderServices services;
    services.terminateRecorder = [weak] {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->closeRecorderAndTermiate();
        });
    };
    const auto parentPid = arguments_.parentPid;
    services.parentPid = [parentPid] { return parentPid; };
    services.checkRecording = [](const std::filesystem::path& folder) {
        FramesChecker().checkRecording(folder, false, {});
    };
    // A failed write goes the way of a full disk: status critical, the
    // app's dialog, and the recorder closes.
    services.storageWriteFailed = [weak](const std::string& reason) {
        auto self = weak.lock();
        if (self && self->storageManager_) self->storageManager_->writeDidFail(reason);
    };
    recorder_ = Recorder::create(std::filesystem::path(*arguments_.outputPath), communicator_, 300, 30,
                                 interval, std::move(services));
    // With the lock held, a folder still marked as being written was left
    // by a recorder that was killed: it is checked like a closed one.
    for (const auto& folder : FramesChecker::removeStaleRecorderPidFiles(*arguments_.outputPath))
        recorder_->checkFrames(folder);

    auto& filter = recorder_->frameGrabber()->windowListFilter;
    filter.blockedPids = arguments_.ignorePids;
    filter.includedWids = arguments_.whitelistWindows;
    filter.blockedWids = arguments_.ignoreWindows;

    if (communicator_) {
        // Sends to whichever app is linked at the time of each post.
        std::weak_ptr<Communicator> link = communicator_;
        updatePublisherNotificationCenter()->append(
            makeRecorderToAppUpdateForwarder([link]() -> std::shared_ptr<RecorderToAppProtocol> {
                auto communicator = link.lock();
                return communicator ? communicator->service() : nullptr;
            }));
    }

    if (arguments_.xpcMode) {
        qCInfo(ocrLog(), "SET RECORDER");
        communicationHandler_->setRecorder(recorder_);
    } else if (platform::ax::Accessibility::shared().isProcessTrusted()) {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->startCapture("Starting...");
        });
    } else {
        runOnMain([weak] {
            qCInfo(OSLog::recorder(), "Accessibility permission not given. Terminating...");
            if (auto self = weak.lock()) self->closeRecorderAndTermiate();
        });
    }

    if (arguments_.forceStart && !environmentIsTrue("DISABLE_FRAMEGRABBER")) {
        runOnMain([weak] {
            if (auto self = weak.lock()) self->startCapture("Force starting...");
        });
    }

    if (arguments_.debugPreview) showThreads();
}

bool RecorderAppDelegate::takeRecorderLock() {
    const std::string path = recorderLockPath(*arguments_.outputPath);
    try {
        // Locks first and only then writes our pid, so a recorder that loses
        // the race leaves the holder's pid in place.
        lockRecordingsFolder(*arguments_.outputPath);
        return true;
    } catch (const LockingFileError&) {
        qCInfo(OSLog::recorder(), "Recorder resource is locked (%s). Stopping...", path.c_str());
        if (arguments_.xpcMode)
            raiseException(rawValue(RecorderException::outputFolderLocked), nullptr);
        else
            closeRecorderAndTermiate();
        return false;
    }
}

void RecorderAppDelegate::startCapture(const std::string& text) {
    qCInfo(OSLog::recorder(), "%s", text.c_str());
    if (recorder_ && storageManager_ && storageManager_->status() == LocalStorageManager::Status::ok)
        recorder_->start();
}

void RecorderAppDelegate::showThreads() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qCWarning(OSLog::lifecycle(), "showThreads: no widget application");
        return;
    }
    installDebugWindowHooks();
    makeThreadsViewWindow();
}

void RecorderAppDelegate::installDebugWindowHooks() {
    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    // The debug windows are this process's own: never recorded.
    ThreadsViewControllerWindow::setWillShowHandler([weak](std::uint32_t windowId) {
        auto self = weak.lock();
        if (!self) return;
        if (self->recorder_ && self->recorder_->frameGrabber())
            self->recorder_->frameGrabber()->windowListFilter.blockWindow(windowId);
        else
            self->communicationHandler_->blockWindowID(windowId);
    });
    RecordingComparisonViewModel::shared().setRecorderSource([weak]() -> std::shared_ptr<Recorder> {
        auto self = weak.lock();
        return self ? self->recorder_ : nullptr;
    });
    RecorderDebugActions actions;
    actions.quit = [weak] {
        if (auto self = weak.lock()) self->closeRecorderAndTermiate();
    };
    actions.grab = [weak] {
        auto self = weak.lock();
        if (!self || !self->recorder_) return;
        self->recorder_->grabFrameWithMeta([](std::optional<QImage> image, std::optional<Data> data) {
            std::string text = image ? std::to_string(image->width()) + "x" + std::to_string(image->height())
                                     : std::string("no frame");
            if (data) text += " " + std::string(data->begin(), data->end());
            printLineOut("[RecorderAppDelegate] grab " + text);
        });
    };
    actions.close = [weak] {
        auto self = weak.lock();
        if (self && self->recorder_) self->recorder_->closeAllWriters();
    };
    MainView::setRecorderActions(std::move(actions));
    AudioCaptureViewModel::setMonitorSource([weak]() -> std::shared_ptr<RecorderCallMonitor> {
        auto self = weak.lock();
        return self && self->recorder_ ? self->recorder_->callMonitor() : nullptr;
    });
    MainView::setAudioCaptureViewFactory(
        [] { return std::make_unique<AudioCaptureView>(AudioCaptureViewModel::shared()); });
    MainView::setStorageConfigViewFactory(makeStorageConfigView);
}

void RecorderAppDelegate::raiseException(std::int64_t code, const LocalStorageManager* manager) {
    if (!communicator_) return;
    std::optional<Data> details;
    if (manager) details = manager->asData();
    communicator_->withService([&](RecorderToAppProtocol& app) { app.didRaiseException(code, details); });
}

void RecorderAppDelegate::statusDidChange(LocalStorageManager& manager) {
    qInfo("LocalStorageManager.statusDidChange %s", manager.description().c_str());
    using Status = LocalStorageManager::Status;
    // Every state but ok stops capture; ok does not restart it by itself.
    std::optional<RecorderException> code;
    switch (manager.status()) {
        case Status::full:
            code = RecorderException::storageFull;
            break;
        case Status::critical:
            code = RecorderException::storageCritical;
            break;
        case Status::quota:
            code = RecorderException::storageQuota;
            break;
        case Status::ok:
            code = RecorderException::storageOk;
            break;
        case Status::unknown:
            break;
    }
    if (recorder_ && code) {
        if (*code != RecorderException::storageOk)
            if (auto grabber = recorder_->frameGrabber()) grabber->isRunning = false;
        raiseException(rawValue(*code), &manager);
    }
    if (manager.status() == Status::critical) closeRecorderAndTermiate();
}

void RecorderAppDelegate::storageDidUpdate(LocalStorageManager& manager) {
    if (!communicator_) return;
    const Data data = manager.asData();
    communicator_->withService([&](RecorderToAppProtocol& app) { app.storageDidUpdate(data); });
}

void RecorderAppDelegate::didChangeBrowserState(bool partlyOK) {
    printLineOut(std::string("RecorderAppDelegate:didChangeBrowserState ") + (partlyOK ? "true" : "false"));
    if (communicator_)
        communicator_->withService([&](RecorderToAppProtocol& app) { app.extensionsAreConnected(partlyOK); });
}

void RecorderAppDelegate::closeRecorderAndTermiate(std::function<void()> completion) {
    qCInfo(OSLog::lifecycle(), "RecorderAppDelegate.closeRecorderAndTermiate");
    if (debugFlushTimer_) {
        debugFlushTimer_->stop();
        debugFlushTimer_.reset();
    }
    if (completion) closeCompletions_.push_back(std::move(completion));
    spaceJournal_.reset();
    // A second way out while closing (a signal during terminate:) joins the
    // first; the recorder closes once and every completion still runs.
    if (closing_) return;
    closing_ = true;

    std::weak_ptr<RecorderAppDelegate> weak = weak_from_this();
    auto finish = [weak] {
        if (auto self = weak.lock()) self->finishClose();
    };
    if (recorder_ && !recorder_->isClosed())
        recorder_->close(finish);
    else
        runOnMain(finish);
}

void RecorderAppDelegate::finishClose() {
    qCInfo(OSLog::lifecycle(), "RecorderAppDelegate.closeRecorderAndTermiate recorder closed");
    // The lock file stays: a recorder that opened it just now would lock the
    // removed file while a third one locks a new file of the same name. The
    // kernel drops our lock with the process.
    auto completions = std::move(closeCompletions_);
    closeCompletions_.clear();
    for (auto& completion : completions) completion();
    qCInfo(OSLog::lifecycle(), "RecorderAppDelegate.closeRecorderAndTermiate NSApp.terminate");
    quit(EXIT_SUCCESS);
}

void RecorderAppDelegate::quit(int status) {
    if (!communicator_) {
        QCoreApplication::exit(status);
        return;
    }
    // Replies and notices to the app are written on the link's I/O thread;
    // a task queued behind them runs once they have been handed to the
    // socket, so the app hears them before the process ends.
    ostrivan::IOLoop::shared().post([status] { runOnMain([status] { QCoreApplication::exit(status); }); });
}

int startRecorderApp(const std::vector<std::string>& args) {
    qCInfo(OSLog::lifecycle(), "startRecorderApp %s", joined(args).c_str());
    std::atexit([] { qCInfo(OSLog::lifecycle(), "startRecorderApp exit() called"); });

    const QString displayName = QCoreApplication::applicationName();
    const std::string processName =
        (displayName.isEmpty() ? std::string("Pilvar-??") : displayName.toStdString()) + " (Helper)";
    SetProcessName(processName.c_str());

    RecorderArguments arguments = RecorderArguments::parse(args, static_cast<std::int32_t>(::getpid()));
    switch (arguments.outcome) {
        case RecorderArguments::Outcome::usage:
            printLineOut(RecorderArguments::usageText());
            return EXIT_SUCCESS;
        case RecorderArguments::Outcome::noOutputPath:
            qCInfo(OSLog::recorder(), "Output path not set");
            return EXIT_SUCCESS;
        case RecorderArguments::Outcome::run:
            qCDebug(OSLog::recorder(), "Output path: %s", arguments.outputPath->c_str());
            break;
    }

    // The communicator reads the rendezvous arguments from the application.
    static int argc = 0;
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage = args;
    argv.clear();
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(storage.size());
    // Widgets: the debug window may be asked for at any time.
    auto app = std::make_unique<QApplication>(argc, argv.data());
    QGuiApplication::setQuitOnLastWindowClosed(false);

    std::shared_ptr<RecorderAppDelegate> delegate;
    try {
        delegate = RecorderAppDelegate::create(std::move(arguments));
    } catch (const std::exception& error) {
        qCCritical(OSLog::recorder(), "%s", error.what());
        return EXIT_FAILURE;
    }

    // The delegate goes before the application it uses.
    std::weak_ptr<RecorderAppDelegate> weak = delegate;
    SignalNotifier signalWatch({SIGINT, SIGQUIT}, [weak](int signal) {
        qCInfo(OSLog::lifecycle(), signal == SIGINT ? "received SIGINT" : "received SIGQUIT");
        if (auto self = weak.lock()) self->closeRecorderAndTermiate();
    });
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, [weak] {
        if (auto self = weak.lock()) self->applicationWillTerminate();
    });
    QTimer::singleShot(0, app.get(), [weak] {
        if (auto self = weak.lock()) self->applicationDidFinishLaunching();
    });
    const int status = app->exec();
    delegate.reset();
    return status;
}

}  // namespace mnemix
