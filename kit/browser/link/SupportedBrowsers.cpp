#include "browser/link/SupportedBrowsers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "browser/link/BrowserHandler.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/UserAgent.h"
#include "common/MainThread.h"
#include "db/WebSession.h"
#include "history/ActiveWindow.h"
#include "monitor/SystemMonitor.h"
#include "platform/x11/AppIdentity.h"

namespace mnemix {
namespace {

constexpr const char* stateTexts[] = {"notStarted", "runningAndNotConnected", "appNeedsUpdate",
                                      "extNeedsUpdate", "connected"};

// The app's own settings that the store pages come from; built in, since
// there is no information property list here. No store page is known yet.
std::optional<std::string> infoDictionaryValue(const std::string& key) {
    static const std::map<std::string, std::string> values = {};
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

const platform::DesktopFileIndex::Entry* desktopEntry(
    const std::string& bundleId, std::optional<platform::DesktopFileIndex::Entry>& storage) {
    const auto* known = platform::knownApplication(QString::fromStdString(bundleId));
    if (!known) return nullptr;
    for (const QString& id : known->desktopIds) {
        storage = platform::DesktopFileIndex::shared().byId(id);
        if (storage) return &*storage;
    }
    return nullptr;
}

std::optional<std::string> installURLFor(const std::string& bundleId) {
    std::optional<platform::DesktopFileIndex::Entry> entry;
    if (!desktopEntry(bundleId, entry)) return std::nullopt;
    return QUrl::fromLocalFile(entry->path).toString().toStdString();
}

// The command that starts the browser: its desktop entry's Exec as written
// (the program's path and its own arguments; its base name alone need not be
// on PATH), else the first known executable.
QStringList commandFor(const std::string& bundleId) {
    std::optional<platform::DesktopFileIndex::Entry> entry;
    if (desktopEntry(bundleId, entry) && !entry->command.isEmpty()) return entry->command;
    const auto* known = platform::knownApplication(QString::fromStdString(bundleId));
    if (known && !known->executables.isEmpty()) return {known->executables.front()};
    return {};
}

void startProgram(const std::string& bundleId, const QStringList& arguments) {
    QStringList words = commandFor(bundleId);
    if (words.isEmpty()) return;
    const QString program = words.takeFirst();
    QProcess::startDetached(program, words + arguments);
}

std::shared_ptr<Browser> makeBrowser(const char* name, const char* detectedName, const char* bundleId,
                                     const char* plistKey) {
    return std::make_shared<Browser>(name, detectedName, bundleId, infoDictionaryValue(plistKey).value_or(""),
                                     "1.0.13");
}

std::mutex sharedHelperMutex;
std::shared_ptr<BrowserExtensionsHelper>& sharedHelperSlot() {
    static std::shared_ptr<BrowserExtensionsHelper> helper;
    return helper;
}

}  // namespace

const char* browserStateText(BrowserState state) {
    return stateTexts[static_cast<int>(state)];
}

std::optional<BrowserState> browserStateFrom(const std::string& text) {
    for (int i = 0; i < 5; ++i)
        if (text == stateTexts[i]) return static_cast<BrowserState>(i);
    return std::nullopt;
}

bool showIndicator(BrowserState state) {
    return state == BrowserState::runningAndNotConnected || state == BrowserState::appNeedsUpdate ||
           state == BrowserState::extNeedsUpdate;
}

Browser::Browser(std::string name, std::string detectedName, std::string bundleId, std::string extensionUrl,
                 std::string version)
    : installURL(installURLFor(bundleId)),
      name(std::move(name)),
      detectedName(std::move(detectedName)),
      bundleId(std::move(bundleId)),
      extensionUrl(std::move(extensionUrl)),
      version(std::move(version)) {}

Browser::Browser(std::string name, std::string bundleId, std::string extensionUrl, std::string version)
    : Browser(std::move(name), "", std::move(bundleId), std::move(extensionUrl), std::move(version)) {}

void Browser::setStatus(BrowserState status) {
    const BrowserState previous = status_;
    status_ = status;
    if (previous == status) return;
    const std::string line = "Browser.status " + description();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    BrowserExtensionsHelper::shared().checkExtensionStatus(3);
}

bool Browser::isInstalled() const {
    return installURLFor(bundleId).has_value();
}

void Browser::launch() const {
    startProgram(bundleId, {});
}

void Browser::open(const std::string& address) const {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return;
    startProgram(bundleId, {url.toString()});
}

void Browser::add(const std::shared_ptr<BrowserHandler>& handler) {
    const bool present =
        std::any_of(connections.begin(), connections.end(), [&](const auto& h) { return *h == *handler; });
    if (!present) connections.push_back(handler);
    handler->browser = weak_from_this();
    setStatus(BrowserState::connected);
}

void Browser::remove(const std::shared_ptr<BrowserHandler>& handler) {
    if (handler->windowState) handler->windowState->connectionLost();
    std::erase_if(connections, [&](const auto& h) { return *h == *handler; });
    handler->browser.reset();
    if (connections.empty()) setStatus(BrowserState::runningAndNotConnected);
}

std::string Browser::description() const {
    std::string text = bundleId + ": " + browserStateText(status_) + " [";
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (i) text += ", ";
        text += connections[i]->browserGuid.value_or("nil");
    }
    return text + "]";
}

nlohmann::ordered_json Browser::json() const {
    nlohmann::ordered_json j;
    j["name"] = name;
    j["bundleId"] = bundleId;
    j["extensionUrl"] = extensionUrl;
    j["status"] = browserStateText(status_);
    if (installURL) j["installURL"] = *installURL;
    return j;
}

std::shared_ptr<Browser> Browser::fromJSON(const nlohmann::json& j) {
    const auto status = browserStateFrom(j.at("status").get<std::string>());
    if (!status) throw std::invalid_argument("unknown browser status");
    auto browser =
        std::make_shared<Browser>(j.at("name").get<std::string>(), "", j.at("bundleId").get<std::string>(),
                                  j.at("extensionUrl").get<std::string>(), "");
    browser->installURL = std::nullopt;
    if (auto it = j.find("installURL"); it != j.end()) browser->installURL = it->get<std::string>();
    browser->status_ = *status;
    return browser;
}

Promise<std::vector<Browser::BrowserExtensionConnection>> Browser::getBrowserExtensionConnections(
    Promise<std::vector<std::map<std::string, std::string>>> getData) {
    Promise<std::vector<BrowserExtensionConnection>> result;
    getData.then(
        executors::main,
        [result](const std::vector<std::map<std::string, std::string>>& list) {
            auto value = [](const std::map<std::string, std::string>& d, const char* key) {
                auto it = d.find(key);
                return it == d.end() ? std::string("<nil>") : it->second;
            };
            std::vector<BrowserExtensionConnection> out;
            for (const auto& d : list)
                out.push_back({value(d, "browserName"), value(d, "userAgent"), value(d, "extensionVersion")});
            result.fulfill(std::move(out));
        },
        [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<std::vector<Browser::BrowserExtensionVersion>> Browser::getBrowserExtensionVersions(
    Promise<nlohmann::json> getData) {
    Promise<std::vector<BrowserExtensionVersion>> result;
    getData.then(
        executors::main,
        [result](const nlohmann::json& published) {
            std::vector<BrowserExtensionVersion> out;
            for (const auto& [key, name] : {std::pair{"firefoxExtensionVersion", "firefox"},
                                            std::pair{"chromeExtensionVersion", "chrome"}}) {
                if (!published.is_object()) break;
                auto it = published.find(key);
                if (it != published.end() && it->is_string()) out.push_back({name, it->get<std::string>()});
            }
            result.fulfill(std::move(out));
        },
        [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<std::vector<Browser::BrowserConnectionState>> Browser::checkBrowserConnectionVersions(
    Promise<std::vector<BrowserExtensionConnection>> getConnections,
    Promise<std::vector<BrowserExtensionVersion>> getPublishedExtensions) {
    Promise<std::vector<BrowserConnectionState>> result;
    getConnections.then(
        executors::main,
        [result, getPublishedExtensions](const std::vector<BrowserExtensionConnection>& connections) {
            getPublishedExtensions.then(
                executors::main,
                [result, connections](const std::vector<BrowserExtensionVersion>& published) {
                    std::vector<BrowserConnectionState> out;
                    for (const auto& connection : connections) {
                        const QString name = QString::fromStdString(connection.browserName);
                        BrowserConnectionState state{
                            connection, std::nullopt,
                            BrowserConnectionState::State::noPublishedVersionAvailable};
                        for (const auto& version : published) {
                            if ((version.browserName == "chrome" || version.browserName == "firefox") &&
                                name.contains(QString::fromStdString(version.browserName),
                                              Qt::CaseInsensitive)) {
                                state.lastPublishedVersion = version;
                                state.state = BrowserConnectionState::State::unkown;
                                break;
                            }
                        }
                        out.push_back(std::move(state));
                    }
                    result.fulfill(std::move(out));
                },
                [result](std::exception_ptr error) { result.reject(error); });
        },
        [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

namespace {
std::mutex releasesMutex;
std::shared_ptr<PublishedExtensionReleases>& releasesSlot() {
    static std::shared_ptr<PublishedExtensionReleases> slot;
    return slot;
}
}  // namespace

void PublishedExtensionReleases::setShared(std::shared_ptr<PublishedExtensionReleases> releases) {
    std::lock_guard lock(releasesMutex);
    releasesSlot() = std::move(releases);
}

Promise<nlohmann::json> PublishedExtensionReleases::readDevelopment() {
    std::shared_ptr<PublishedExtensionReleases> releases;
    {
        std::lock_guard lock(releasesMutex);
        releases = releasesSlot();
    }
    if (!releases)
        return Promise<nlohmann::json>::rejectedWith(std::runtime_error("observeSingleEvent failed"));
    return releases->development();
}

const std::shared_ptr<Browser>& SupportedBrowsers::chrome() {
    static const auto b =
        makeBrowser("Google Chrome", "Chrome", "com.google.Chrome", "T52ChromeExtensionUrl");
    return b;
}
const std::shared_ptr<Browser>& SupportedBrowsers::firefox() {
    static const auto b = makeBrowser("Firefox", "Firefox", "org.mozilla.firefox", "T52FirefoxExtensionUrl");
    return b;
}
const std::shared_ptr<Browser>& SupportedBrowsers::safari() {
    static const auto b = makeBrowser("Safari", "Safari", "com.apple.Safari", "T52SafariExtensionUrl");
    return b;
}

SupportedBrowsers& SupportedBrowsers::shared() {
    static SupportedBrowsers instance{{chrome(), firefox(), safari()}};
    return instance;
}

std::vector<std::shared_ptr<BrowserHandler>> SupportedBrowsers::allConnections() const {
    std::vector<std::shared_ptr<BrowserHandler>> all;
    for (const auto& b : browsers) all.insert(all.end(), b->connections.begin(), b->connections.end());
    return all;
}

std::shared_ptr<Browser> SupportedBrowsers::byDetectedName(const std::optional<std::string>& name) const {
    if (!name) return nullptr;
    for (const auto& b : browsers)
        if (b->detectedName == *name) return b;
    return nullptr;
}

std::vector<std::string> supportedBrowserIdentities() {
    std::vector<std::string> ids;
    const auto add = [&](const std::string& id) {
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    for (const auto& b : SupportedBrowsers::shared().browsers) {
        add(b->bundleId);
        if (const auto* known = platform::knownApplication(QString::fromStdString(b->bundleId)))
            for (const QStringList* list : {&known->desktopIds, &known->executables})
                for (const QString& id : *list) add(id.toStdString());
    }
    return ids;
}

void installSupportedBrowserIds() {
    ActiveWindow::setSupportedBrowserIds([] {
        static const std::vector<std::string> ids = supportedBrowserIdentities();
        return ids;
    });
}

std::optional<std::string> browserBundleId(const WebSession& session) {
    if (!session.bundleIdentifier.empty()) return session.bundleIdentifier;
    if (auto b = SupportedBrowsers::shared().byDetectedName(UserAgent::parse(session.userAgent).browserName))
        return b->bundleId;
    return std::nullopt;
}

BrowserExtensionsHelper::BrowserExtensionsHelper(MainTimerFactory timers, RunningBrowsers running,
                                                 double pollInterval)
    : timers_(timers ? std::move(timers) : MainTimerFactory(makeQtMainTimer)),
      running_(running ? std::move(running) : RunningBrowsers(runningBrowsersFromProc)),
      pollInterval_(pollInterval) {
    startObserveApplications();
    runOnMain([alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.lock()) refresh();
    });
}

BrowserExtensionsHelper::~BrowserExtensionsHelper() {
    stopObserveApplications();
}

BrowserExtensionsHelper& BrowserExtensionsHelper::shared() {
    std::lock_guard lock(sharedHelperMutex);
    auto& slot = sharedHelperSlot();
    if (!slot) slot = std::make_shared<BrowserExtensionsHelper>();
    return *slot;
}

void BrowserExtensionsHelper::setShared(std::shared_ptr<BrowserExtensionsHelper> helper) {
    std::lock_guard lock(sharedHelperMutex);
    sharedHelperSlot() = std::move(helper);
}

void BrowserExtensionsHelper::startObserveApplications() {
    if (pollTimer_) return;
    lastRunning_ = running_();
    pollTimer_ = timers_([alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.lock()) poll();
    });
    pollTimer_->start(pollInterval_);
}

void BrowserExtensionsHelper::stopObserveApplications() {
    pollTimer_.reset();
}

void BrowserExtensionsHelper::poll() {
    // Launches and terminations are seen as the process list changes.
    const std::set<std::string> now = running_();
    for (const auto& id : lastRunning_)
        if (!now.count(id))
            notificationCenter(
                {SystemNotificationName::didTerminateApplication,
                 std::map<std::string, std::any>{{NSWorkspaceApplicationKey, RunningApplication(0, id)}}});
    for (const auto& id : now)
        if (!lastRunning_.count(id))
            notificationCenter(
                {SystemNotificationName::willLaunchApplication,
                 std::map<std::string, std::any>{{NSWorkspaceApplicationKey, RunningApplication(0, id)}}});
    lastRunning_ = now;
    if (pollTimer_) pollTimer_->start(pollInterval_);
}

void BrowserExtensionsHelper::notificationCenter(const Notification& notification) {
    const bool terminated = notification.name == SystemNotificationName::didTerminateApplication;
    if (!terminated && notification.name != SystemNotificationName::willLaunchApplication) return;
    const auto app = runningApplication(notification);
    if (!app || !app->bundleIdentifier) return;
    for (const auto& b : SupportedBrowsers::shared().browsers) {
        if (b->bundleId != *app->bundleIdentifier) continue;
        b->setStatus(terminated ? BrowserState::notStarted : BrowserState::runningAndNotConnected);
        return;
    }
}

void BrowserExtensionsHelper::checkExtensionStatus(double delay) {
    std::erase_if(checks_, [](const auto& c) { return *c.first; });
    auto fired = std::make_shared<bool>(false);
    auto timer = timers_([alive = std::weak_ptr<bool>(alive_), fired, this] {
        if (!alive.lock()) return;
        *fired = true;
        const auto& list = SupportedBrowsers::shared().browsers;
        const bool anyStarted = std::any_of(
            list.begin(), list.end(), [](const auto& b) { return b->status() != BrowserState::notStarted; });
        const bool anyConnected = std::any_of(
            list.begin(), list.end(), [](const auto& b) { return b->status() == BrowserState::connected; });
        const bool flag = !anyStarted || anyConnected;
        const auto previous = partlyOK_;
        partlyOK_ = flag;
        if (previous != flag)
            if (auto d = delegate.lock()) d->didChangeBrowserState(flag);
    });
    timer->start(delay);
    checks_.emplace_back(std::move(fired), std::move(timer));
}

void BrowserExtensionsHelper::refresh() {
    const auto& list = SupportedBrowsers::shared().browsers;
    for (const auto& b : list) b->setStatus(BrowserState::notStarted);
    const std::set<std::string> running = running_();
    lastRunning_ = running;
    for (const auto& id : running)
        for (const auto& b : list)
            if (b->bundleId == id) {
                b->setStatus(BrowserState::runningAndNotConnected);
                break;
            }
}

std::set<std::string> BrowserExtensionsHelper::runningBrowsersFromProc() {
    std::set<std::string> running;
    std::map<QString, std::string> byExecutable;
    for (const auto& b : SupportedBrowsers::shared().browsers)
        if (const auto* known = platform::knownApplication(QString::fromStdString(b->bundleId)))
            for (const QString& exe : known->executables) byExecutable.emplace(exe, b->bundleId);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) continue;
        // Processes of other users cannot be read, and are not ours to watch.
        const QString exe =
            QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
        if (exe.isEmpty()) continue;
        auto it = byExecutable.find(QFileInfo(exe).fileName());
        if (it != byExecutable.end()) running.insert(it->second);
    }
    return running;
}

}  // namespace mnemix
