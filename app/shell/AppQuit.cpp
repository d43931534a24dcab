#include "shell/AppQuit.h"

#include <signal.h>

#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "account/MnemixSession.h"
#include "alerts/ModalAlert.h"
#include "common/Log.h"
#include "config/AppConfig.h"
#include "edgedb/EdgeDB.h"
#include "extensions/ExtensionManager.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox {

namespace {

// The two things quitting waits for: the reply to `terminate:` and the
// child's exit. Each is marked once, from whichever thread sees it.
//
// On the main thread the wait goes on answering what is posted to it, user
// input, sockets and timers left out: the recorder reads the app's own
// windows over the accessibility bus, whose questions the app answers on
// its main thread, and one it asked as the quit began (a menu that just
// closed) would wait out its time-out, a second each, before the recorder
// could close.
class ShutdownWait {
public:
    void markReplied() { mark(replied_); }
    void markExited() { mark(exited_); }

    bool waitForBoth(std::chrono::milliseconds limit) {
        return waitUntil(limit, [&] { return replied_ && exited_; });
    }
    bool waitForExit(std::chrono::milliseconds limit) {
        return waitUntil(limit, [&] { return exited_; });
    }

private:
    // How soon a question that comes between two passes is answered.
    static constexpr std::chrono::milliseconds answerEvery{2};

    template <typename Done>
    bool waitUntil(std::chrono::milliseconds limit, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const auto* app = QCoreApplication::instance();
        const bool answering = app && app->thread() == QThread::currentThread();
        std::unique_lock lock(mutex_);
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            if (!answering) {
                changed_.wait_until(lock, deadline);
                continue;
            }
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::ExcludeSocketNotifiers |
                                            QEventLoop::X11ExcludeTimers);
            lock.lock();
            changed_.wait_until(lock, std::min(deadline, now + answerEvery));
        }
        return true;
    }

    void mark(bool& flag) {
        {
            std::lock_guard lock(mutex_);
            flag = true;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool replied_ = false;
    bool exited_ = false;
};

// Set while a quit ends the recorder and the services: its wait answers
// what is posted to the main thread, and a quit asked for meanwhile joins
// this one.
bool ending = false;

bool holds(const std::function<bool()>& condition) {
    return condition && condition();
}

}  // namespace

AppQuitHooks userQuitHooks(AppConfig& config, std::function<bool()> userSignedIn) {
    AppQuitHooks hooks;
    hooks.recordingPaused = [&config] { return config.recordingPaused(); };
    hooks.isOnboardingAccessibilityDone = [&config] { return config.isOnboardingAccessibilityDone(); };
    hooks.isOnboardingScreenRecordingDone = [&config] { return config.isOnboardingScreenRecordingDone(); };
    hooks.userSignedIn = std::move(userSignedIn);
    return hooks;
}

void userQuit() {
    AppQuit(userQuitHooks(AppConfig::shared(), [] {
        return mnemix::MnemixSession::shared().started();
    })).terminateApp();
}

AppQuit::AppQuit(AppQuitHooks hooks, RecorderShutdownTimes times) : hooks_(std::move(hooks)), times_(times) {
    if (!hooks_.extensionManagerShutdown)
        hooks_.extensionManagerShutdown = [] { extensions::ExtensionManager::shared().shutdown(); };
    if (!hooks_.edgeDBShutdown) hooks_.edgeDBShutdown = [] { edgedb::EdgeDB::shared().shutdown(); };
    if (!hooks_.abandonNetwork)
        hooks_.abandonNetwork = [] { mnemix::offline::MovieOfflineManager::abandonAllForQuit(); };
    // The app's timeline, when it has been made.
    if (!hooks_.timelineVisible)
        hooks_.timelineVisible = [] {
            auto* controller = MnemixModeController::existing();
            return controller && controller->mnemixWindow() && controller->mnemixWindow()->isVisible();
        };
    if (!hooks_.hideTimeline)
        hooks_.hideTimeline = [] {
            if (auto* controller = MnemixModeController::existing()) controller->quit();
        };
}

void AppQuit::terminateApp() {
    if (ending) return;
    if (holds(hooks_.timelineVisible) && hooks_.hideTimeline) hooks_.hideTimeline();
    if (applicationShouldTerminate() == Reply::terminateCancel) return;
    applicationWillTerminate();
    if (hooks_.exitApplication) {
        hooks_.exitApplication();
    } else {
        QCoreApplication::quit();
    }
}

bool AppQuit::needsConfirmation() const {
    return !holds(hooks_.recordingPaused) && holds(hooks_.isOnboardingAccessibilityDone) &&
           holds(hooks_.isOnboardingScreenRecordingDone) && holds(hooks_.userSignedIn);
}

AppQuit::Reply AppQuit::applicationShouldTerminate() {
    const auto& log = mnemix::OSLog::lifecycle();
    qCInfo(log, "applicationShouldTerminate");
    const bool updateInProgress = holds(hooks_.updateInProgress);
    qCInfo(log, "applicationShouldTerminate updateInProgress: %d", updateInProgress ? 1 : 0);
    if (!updateInProgress && needsConfirmation()) {
        const std::vector<std::string> buttons{keepRunningButton, quitButton};
        const int response = hooks_.runModalAlert ? hooks_.runModalAlert(confirmMessage, buttons)
                                                  : runModalAlert(confirmMessage, buttons);
        if (response == firstButtonReturn) return Reply::terminateCancel;
    }
    struct Ending {
        Ending() { ending = true; }
        ~Ending() { ending = false; }
    } whileEnding;
    terminateRecorder(
        hooks_.recorderCommunicator ? hooks_.recorderCommunicator() : theXPCManager().recorderCommunicator(),
        times_);
    if (hooks_.edgeDBShutdown) hooks_.edgeDBShutdown();
    if (hooks_.extensionManagerShutdown) hooks_.extensionManagerShutdown();
    return Reply::terminateNow;
}

void AppQuit::applicationWillTerminate() {
    qCInfo(mnemix::OSLog::lifecycle(), "applicationWillTerminate %s", "quit");
    if (hooks_.abandonNetwork) hooks_.abandonNetwork();
    auto& defaults = hooks_.defaults ? *hooks_.defaults : platform::UserDefaults::standard();
    defaults.remove("TNpid");
}

void AppQuit::terminateRecorder(const std::shared_ptr<RecorderCommunicator>& communicator,
                                RecorderShutdownTimes times) {
    const auto& log = mnemix::OSLog::lifecycle();
    if (!communicator || !communicator->recorderProcess()) return;
    auto task = communicator->process();
    if (!task) return;
    qCInfo(log, "recorderCommunicator.terminate");

    auto wait = std::make_shared<ShutdownWait>();
    task->setTerminationHandler([wait](ostrivan::ChildTask&) {
        qCInfo(mnemix::OSLog::lifecycle(), "recorderCommunicator.terminate terminationHandler");
        wait->markExited();
    });
    // A child that ended before the handler was replaced never calls it.
    if (!task->isRunning()) wait->markExited();

    communicator->setShouldTerminate();
    // A request that cannot reach the recorder (no link, or a broken one)
    // is not waited for: the signal asks it to close its files at once.
    communicator->terminate([wait, task](RequestError error) {
        if (error) {
            qCWarning(mnemix::OSLog::lifecycle(),
                      "recorderCommunicator.terminate not delivered (%s); send SIGQUIT", error->c_str());
            task->sendSignal(SIGQUIT);
        }
        qCInfo(mnemix::OSLog::lifecycle(), "recorderCommunicator.terminate done");
        wait->markReplied();
    });

    if (wait->waitForBoth(times.replyAndExit)) {
        qCInfo(log, "applicationShouldTerminate: Terminating normally");
    } else {
        qCCritical(log, "applicationShouldTerminate: Timed-out");
    }

    // Signals go through the child's pidfd: they cannot reach a process
    // that took over the number after the recorder ended.
    const int pid = static_cast<int>(task->processIdentifier());
    if (!task->sendSignal(SIGCONT)) return;
    qCCritical(log, "applicationShouldTerminate recorder still alive %d - send SIGQUIT", pid);
    task->sendSignal(SIGQUIT);
    wait->waitForExit(times.afterSIGQUIT);
    if (!task->sendSignal(SIGCONT)) return;
    qCCritical(log, "applicationShouldTerminate recorder still alive %d - send SIGKILL", pid);
    if (!task->sendSignal(SIGKILL))
        qCCritical(log, "applicationShouldTerminate recorder still alive %d!", pid);
}

}  // namespace tavrinox
