#include "browser/link/BrowserLaunch.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <algorithm>
#include <memory>
#include <mutex>

#include "browser/link/BrowserHandler.h"
#include "browser/link/SupportedBrowsers.h"
#include "common/Failure.h"
#include "common/MainThread.h"
#include "db/WebSession.h"
#include "monitor/WorkspaceApplications.h"
#include "platform/x11/AppIdentity.h"

namespace mnemix {
namespace {

Q_LOGGING_CATEGORY(lcConnectBrowser, "Recorder.ConnectBrowser")

using SessionIds = BrowserHandler::SessionIds;

// The waiting requests are read and changed from the link's threads and the
// main thread; the timers and observers that belong to them live on main.
std::mutex waitingMutex;
std::vector<BrowserHandler::WaitingForConnection>& waiting() {
    static std::vector<BrowserHandler::WaitingForConnection> list;
    return list;
}

struct RequestTimers {
    Promise<SessionIds> promise;
    std::unique_ptr<MainTimer> timeout;
    // The running-applications poll of a launch that waits for the browser
    // to appear; none once it did.
    std::unique_ptr<MainTimer> launchObserver;
};
// Main thread only.
std::vector<RequestTimers>& requestTimers() {
    static std::vector<RequestTimers> list;
    return list;
}

RequestTimers& timersOf(const Promise<SessionIds>& promise) {
    auto& list = requestTimers();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.promise == promise; });
    if (it != list.end()) return *it;
    list.push_back({promise, nullptr, nullptr});
    return list.back();
}

MainTimerFactory timerFactory() {
    auto& env = BrowserLaunchEnvironment::shared();
    return env.timers ? env.timers : MainTimerFactory(makeQtMainTimer);
}

bool matches(const WebSession& session, const std::string& bundleId,
             const std::optional<std::string>& profile) {
    const auto id = browserBundleId(session);
    if (!id || *id != bundleId) return false;
    return !profile || (session.profileName && *session.profileName == *profile);
}

std::optional<std::string> desktopFileOf(const std::string& bundleId) {
    const auto* known = platform::knownApplication(QString::fromStdString(bundleId));
    if (!known) return std::nullopt;
    for (const QString& id : known->desktopIds)
        if (auto entry = platform::DesktopFileIndex::shared().byId(id); entry && !entry->command.isEmpty())
            return entry->path.toStdString();
    return std::nullopt;
}

std::optional<std::string> startDesktopFile(const std::string& location,
                                            const std::vector<std::string>& arguments) {
    const auto entry = platform::DesktopFileIndex::shared().byPath(QString::fromStdString(location));
    if (!entry || entry->command.isEmpty()) return "The application has no command to start it";
    QStringList words = entry->command;
    const QString program = words.takeFirst();
    for (const std::string& a : arguments) words << QString::fromStdString(a);
    // Each argument is one word of the program's argument list: no shell
    // ever sees a profile name.
    if (!QProcess::startDetached(program, words))
        return "The program " + program.toStdString() + " cannot start";
    return std::nullopt;
}

BrowserLaunchEnvironment defaultLaunchEnvironment() {
    BrowserLaunchEnvironment env;
    env.applicationLocation = desktopFileOf;
    env.launchApplication = startDesktopFile;
    env.runningApplications = [] { return WorkspaceApplications::current(); };
    return env;
}

// The request is over: its entry, time-out and launch poll go with it.
void settled(const Promise<SessionIds>& promise) {
    {
        std::lock_guard lock(waitingMutex);
        std::erase_if(waiting(), [&](const auto& w) { return w.promise == promise; });
    }
    std::erase_if(requestTimers(), [&](const auto& t) { return t.promise == promise; });
}

void armTimeout(const std::string& bundleId, const Promise<SessionIds>& promise, double startTimeout) {
    auto& timers = timersOf(promise);
    timers.timeout = timerFactory()([bundleId, promise] {
        promise.rejectWith(
            TextError("NSWorkspace.shared.launchApplication failed " + bundleId + " timed out"));
    });
    timers.timeout->start(startTimeout);
}

std::optional<RunningApplication> runningApplication(const std::string& bundleId) {
    auto& env = BrowserLaunchEnvironment::shared();
    if (!env.runningApplications) return std::nullopt;
    for (const auto& app : env.runningApplications())
        if (isApplication(app, bundleId)) return app;
    return std::nullopt;
}

// Polls the running applications until the launched browser is among them.
// The profile already went with the launch arguments, so seeing it only
// ends the poll; the request's end ends it too.
void observeLaunch(const std::string& bundleId, const Promise<SessionIds>& promise) {
    auto appeared = [bundleId] {
        if (!runningApplication(bundleId)) return false;
        qCInfo(lcConnectBrowser, "%s", "Browser launch detected; selecting profile from menu");
        return true;
    };
    if (appeared()) return;
    const double interval = BrowserLaunchEnvironment::shared().observeInterval;
    timersOf(promise).launchObserver = timerFactory()([appeared, promise, interval] {
        auto& list = requestTimers();
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.promise == promise; });
        if (it == list.end() || !it->launchObserver || !promise.isPending() || appeared()) return;
        it->launchObserver->start(interval);
    });
    timersOf(promise).launchObserver->start(interval);
}

void connectOnMain(const std::string& bundleId, const std::optional<std::string>& profile,
                   double startTimeout, const Promise<SessionIds>& promise) {
    qCInfo(lcConnectBrowser, "CONNECT %s - %s", bundleId.c_str(), profile.value_or("None").c_str());
    const auto handlers = BrowserHandler::connectedHandlers();
    std::string sessions;
    for (const auto& h : handlers) {
        if (!sessions.empty()) sessions += ", ";
        const auto& s = h->webSession;
        sessions += std::to_string(s && s->id ? *s->id : -1) + " " +
                    (s && s->profileName ? *s->profileName : std::string("N/A"));
    }
    qCInfo(lcConnectBrowser, "Sessions: %s", sessions.c_str());

    std::vector<std::shared_ptr<BrowserHandler>> found;
    for (const auto& h : handlers)
        if (h->webSession && matches(*h->webSession, bundleId, profile)) found.push_back(h);
    if (!found.empty()) {
        const auto& first = found.front()->webSession;
        qCInfo(lcConnectBrowser, "Found active connection: %lld",
               static_cast<long long>(first->id.value_or(-1)));
        SessionIds ids;
        for (const auto& h : found)
            if (h->webSession->id) ids.push_back(*h->webSession->id);
        promise.fulfill(std::move(ids));
        return;
    }

    qCInfo(lcConnectBrowser, "%s", "No active connection found");
    {
        std::lock_guard lock(waitingMutex);
        waiting().push_back({bundleId, profile, Date::now(), promise});
    }
    promise.then(
        executors::main, [promise](const SessionIds&) { settled(promise); },
        [promise](std::exception_ptr) { settled(promise); });

    if (!profile) {
        qCInfo(lcConnectBrowser, "%s", "No profile requested; launching browser");
        BrowserHandler::launchBrowser(bundleId, promise, startTimeout);
        return;
    }
    if (auto app = runningApplication(bundleId)) {
        qCInfo(lcConnectBrowser, "%s", "Browser is already running; selecting profile from menu");
        BrowserHandler::selectProfileFromMenu(*profile, *app);
        // A profile that never connects must still be answered.
        armTimeout(bundleId, promise, startTimeout);
        return;
    }
    qCInfo(lcConnectBrowser, "%s", "Browser not running; launching now");
    observeLaunch(bundleId, promise);
    BrowserHandler::launchBrowser(bundleId, promise, startTimeout,
                                  profileLaunchArguments(bundleId, *profile));
}

}  // namespace

BrowserLaunchEnvironment& BrowserLaunchEnvironment::shared() {
    static BrowserLaunchEnvironment env = defaultLaunchEnvironment();
    return env;
}

void BrowserLaunchEnvironment::reset() {
    shared() = defaultLaunchEnvironment();
}

std::vector<std::string> profileLaunchArguments(const std::string& bundleId, const std::string& profile) {
    if (bundleId == SupportedBrowsers::firefox()->bundleId) return {"-P", profile};
    return {"--profile-directory=" + profile};
}

bool isApplication(const RunningApplication& application, const std::string& bundleId) {
    if (application.bundleIdentifier && *application.bundleIdentifier == bundleId) return true;
    const auto* known = platform::knownApplication(QString::fromStdString(bundleId));
    if (!known) return false;
    if (application.bundleIdentifier &&
        known->desktopIds.contains(QString::fromStdString(*application.bundleIdentifier)))
        return true;
    return application.executableURL &&
           known->executables.contains(
               QFileInfo(QString::fromStdString(*application.executableURL)).fileName());
}

Promise<SessionIds> BrowserHandler::connectBrowser(const std::string& bundleId,
                                                   const std::optional<std::string>& profile,
                                                   double startTimeout) {
    Promise<SessionIds> promise;
    if (isMainThread())
        connectOnMain(bundleId, profile, startTimeout, promise);
    else
        runOnMain([=] { connectOnMain(bundleId, profile, startTimeout, promise); });
    return promise;
}

void BrowserHandler::fulfilWaiting(const WebSession& session) {
    std::vector<WaitingForConnection> matched;
    {
        std::lock_guard lock(waitingMutex);
        auto& list = waiting();
        for (auto it = list.begin(); it != list.end();) {
            if (matches(session, it->bundleId, it->profile)) {
                matched.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Settled outside the lock: their handlers may look at the list.
    for (const auto& w : matched) w.promise.fulfill(SessionIds{session.id.value_or(-1)});
}

void BrowserHandler::launchBrowser(const std::string& bundleId, const Promise<SessionIds>& promise,
                                   double startTimeout, const std::vector<std::string>& arguments) {
    auto& env = BrowserLaunchEnvironment::shared();
    const auto location = env.applicationLocation ? env.applicationLocation(bundleId) : std::nullopt;
    if (!location) {
        promise.rejectWith(TextError("NSWorkspace.shared.launchApplication no app found " + bundleId));
        return;
    }
    if (const auto error = env.launchApplication(*location, arguments)) {
        promise.rejectWith(
            TextError("NSWorkspace.shared.launchApplication failed " + bundleId + " " + *error));
        return;
    }
    armTimeout(bundleId, promise, startTimeout);
}

void BrowserHandler::selectProfileFromMenu(const std::string& profile,
                                           const RunningApplication& application) {
    const QString desktopId = QString::fromStdString(application.bundleIdentifier.value_or(""));
    const QString executable =
        QFileInfo(QString::fromStdString(application.executableURL.value_or(""))).fileName();
    const auto bundleId = platform::macBundleIdentifier(desktopId, executable);
    if (!bundleId) return;
    auto& env = BrowserLaunchEnvironment::shared();
    const auto location =
        env.applicationLocation ? env.applicationLocation(bundleId->toStdString()) : std::nullopt;
    if (location)
        (void)env.launchApplication(*location, profileLaunchArguments(bundleId->toStdString(), profile));
}

std::vector<BrowserHandler::WaitingForConnection> BrowserHandler::waitingConnections() {
    std::lock_guard lock(waitingMutex);
    return waiting();
}

}  // namespace mnemix
