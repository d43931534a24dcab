#include "browser/link/BrowserWindowState.h"

#include <QLoggingCategory>
#include <QUuid>
#include <cstdio>
#include <mutex>

#include "browser/ActivityDatabase.h"
#include "browser/BrowserChannels.h"
#include "browser/link/TabTracking.h"
#include "common/DispatchQueue.h"
#include "common/Failure.h"
#include "common/MainThread.h"
#include "monitor/WindowFacts.h"
#include "platform/RunningApplication.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(browserLog, "MnemixKit.Browser")

std::mutex staticMutex;
std::optional<nlohmann::json>& storedWindowList() {
    static std::optional<nlohmann::json> list;
    return list;
}
double waitLimitSeconds = 20.0;

std::string freshGroup() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

void installActiveTabURLs() {
    WindowFacts::setActiveTabURLs(&BrowserWindowState::activeTabURL);
}

// --- Errors

BrowserWindowStateError::BrowserWindowStateError(Kind kind)
    : std::runtime_error(rawValue(kind)), kind_(kind) {}

const char* BrowserWindowStateError::rawValue(Kind kind) {
    switch (kind) {
        case Kind::cannotHandle:
            return "cannotHandle";
        case Kind::invalidParameter:
            return "invalidParameter";
        case Kind::unhandledMessage:
            return "unhandledMessage";
    }
    return "";
}

// --- Process-wide

std::atomic<bool> BrowserWindowState::ignoreIncognitoWindows{true};
std::function<void(const std::string&)> BrowserWindowState::logger;

const UpdatePublisher<CodableTab>& BrowserWindowState::tabUpdates() {
    static const UpdatePublisher<CodableTab> publisher(UpdateRoom::tabUpdates);
    return publisher;
}

std::optional<nlohmann::json> BrowserWindowState::lastWindowList() {
    std::lock_guard lock(staticMutex);
    return storedWindowList();
}

double BrowserWindowState::detectionWaitLimit() {
    std::lock_guard lock(staticMutex);
    return waitLimitSeconds;
}

void BrowserWindowState::setDetectionWaitLimit(double seconds) {
    std::lock_guard lock(staticMutex);
    waitLimitSeconds = seconds;
}

// --- Life

BrowserWindowState::BrowserWindowState(std::shared_ptr<WebSession> webSession, Date date,
                                       std::shared_ptr<AppToBrowserProtocol> browserService)
    : webSession(std::move(webSession)), browserService(std::move(browserService)), currentMsgTime_(date) {}

std::shared_ptr<BrowserWindowState> BrowserWindowState::make(
    std::shared_ptr<WebSession> webSession, Date date, std::shared_ptr<AppToBrowserProtocol> browserService) {
    return std::shared_ptr<BrowserWindowState>(
        new BrowserWindowState(std::move(webSession), date, std::move(browserService)));
}

BrowserWindowState::~BrowserWindowState() {
    qInfo("%s", ("BrowserWindowState " + description() + " deinit").c_str());
    // Tabs still held go away with the state; their visits end as closed.
    for (auto& tab : tabs) tab->discard(currentMsgTime_);
    if (webSession && webSession->id) browser::webSessionUpdates().post("disconnected", *webSession->id);
}

void BrowserWindowState::setCurrentMsgTime(Date date) {
    if (currentMsgTime_ > date) {
        const std::string diff = std::to_string(currentMsgTime_.timeIntervalSince(date));
        qCCritical(browserLog, "currentMsgTime: receicved out-of-band message %s", diff.c_str());
        return;
    }
    currentMsgTime_ = date;
}

// --- Lookups and changes

std::shared_ptr<BrowserWindowState::Window> BrowserWindowState::windowById(std::int64_t id) const {
    for (const auto& w : windows)
        if (w->id == id) return w;
    return nullptr;
}

std::shared_ptr<BrowserWindowState::Tab> BrowserWindowState::tabById(std::int64_t id) const {
    for (const auto& t : tabs)
        if (t->tabId == id) return t;
    return nullptr;
}

void BrowserWindowState::addWindow(const WindowDetection::AppWindow& appWindow) {
    const auto& cg = appWindow.cgWindow;
    if (shouldNeverHappen(!cg.browserWindow || !cg.browserWindow->browserWindow,
                          "addWindow without browser window"))
        return;
    auto window = cg.browserWindow->browserWindow;
    window->applicationWindowId = appWindow.appWindow.id;
    window->cgWindowID = cg.cgWindow.number();
    adoptBundleIdentifier(cg.cgWindow.windowInfoDict.value(platform::WindowKey::ownerPID).toInt());
    const std::string text =
        "windowId:" + std::to_string(window->id) + ", cg:" + std::to_string(window->cgWindowID) +
        ", app:" + std::to_string(window->applicationWindowId) +
        ", group:" + (appWindow.appWindow.groupId ? std::to_string(*appWindow.appWindow.groupId) : "nil");
    qInfo("BrowserWindowState add window %s", text.c_str());
    windows.push_back(std::move(window));
    TabTracking::setNeedsPublish();
}

namespace {

std::int64_t idOf(const BrowserWindowState::Tab& tab) {
    return tab.tabId;
}
std::int64_t idOf(const BrowserWindowState::Window& window) {
    return window.id;
}

template <class T>
std::optional<std::size_t> firstIndexOf(std::int64_t id, const std::vector<std::shared_ptr<T>>& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (idOf(*list[i]) == id) return i;
    return std::nullopt;
}

// Removes every element with the id: the ones before the first match stay
// where they are, the rest close up in order. Returns the removed ones.
template <class T>
std::vector<std::shared_ptr<T>> removeAllWithId(std::int64_t id, std::vector<std::shared_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> removed;
    const auto first = BrowserWindowState::firstIndex(id, list);
    if (!first) return removed;
    std::size_t kept = *first;
    for (std::size_t i = *first; i < list.size(); ++i) {
        if (idOf(*list[i]) == id)
            removed.push_back(std::move(list[i]));
        else
            list[kept++] = std::move(list[i]);
    }
    list.resize(kept);
    return removed;
}

}  // namespace

std::optional<std::size_t> BrowserWindowState::firstIndex(std::int64_t withId,
                                                          const std::vector<std::shared_ptr<Tab>>& in) {
    return firstIndexOf(withId, in);
}

std::optional<std::size_t> BrowserWindowState::firstIndex(std::int64_t withId,
                                                          const std::vector<std::shared_ptr<Window>>& in) {
    return firstIndexOf(withId, in);
}

void BrowserWindowState::removeWindow(std::int64_t id) {
    removedWindowIds.insert(id);
    removeAllWithId(id, windows);
    TabTracking::setNeedsPublish();
}

std::shared_ptr<BrowserWindowState::Tab> BrowserWindowState::removeTab(std::int64_t tabId) {
    auto removed = removeAllWithId(tabId, tabs);
    return removed.empty() ? nullptr : removed.front();
}

void BrowserWindowState::deactivateTabs(const std::vector<std::shared_ptr<Tab>>& list) {
    for (const auto& tab : list) tab->setActive(false);
}

std::optional<std::string> BrowserWindowState::activeTabURL(std::uint32_t windowNumber) {
    return TabTracking::activeTabURL(windowNumber);
}

std::vector<WebURLVisitRef> BrowserWindowState::allCurrentVisits() {
    return TabTracking::allCurrentVisits();
}

std::shared_ptr<BrowserWindowState::Tab> BrowserWindowState::addTab(const nlohmann::json& json) {
    auto tab = Tab::make(json, shared_from_this(), freshGroup());
    tabs.push_back(tab);
    return tab;
}

std::vector<CodableTab> BrowserWindowState::codableTabs() const {
    std::vector<CodableTab> out;
    for (const auto& t : tabs) out.push_back(t->codableTab());
    return out;
}

std::optional<BrowserWindowState::PendingVisit> BrowserWindowState::takePendingVisit(
    const std::string& href) {
    std::optional<PendingVisit> found;
    for (const auto& p : pendingVisits)
        if (p.href == href) {
            found = p;
            break;
        }
    if (found) {
        std::printf("found pending %s\n", found->href.c_str());
        std::erase_if(pendingVisits, [&](const PendingVisit& p) { return p.href == href; });
    }
    dropStalePendingVisits();
    return found;
}

void BrowserWindowState::dropStalePendingVisits(Date now) {
    std::erase_if(pendingVisits, [&](const PendingVisit& p) { return now.timeIntervalSince(p.date) > 5.0; });
}

void BrowserWindowState::adoptBundleIdentifier(std::int32_t pid) {
    if (!webSession || !webSession->bundleIdentifier.empty()) return;
    auto app = platform::RunningApplication::fromProcess(pid);
    if (!app || !app->bundleIdentifier || app->bundleIdentifier->empty()) return;
    runOnMain([session = webSession, bundleId = *app->bundleIdentifier] {
        auto pool = browser::activityPool();
        if (!pool) return;
        session->bundleIdentifier = bundleId;
        try {
            pool->write([&](sql::Database& db) { session->update(db); });
        } catch (const std::exception&) {
            // The row keeps its old value; the next connection tries again.
        }
    });
}

std::string BrowserWindowState::description() const {
    std::string out;
    for (std::size_t i = 0; i < windows.size(); ++i) out += (i ? ", " : "") + windows[i]->description();
    return out;
}

std::optional<QRectF> BrowserWindowState::windowBounds(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    double v[4];
    const char* keys[4] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto it = json.find(keys[i]);
        if (it == json.end() || !it->is_number_integer()) return std::nullopt;
        v[i] = static_cast<double>(it->get<std::int64_t>());
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

// --- Creation

Promise<std::shared_ptr<BrowserWindowState>> BrowserWindowState::create(
    std::shared_ptr<AppToBrowserProtocol> connection, std::shared_ptr<WebSession> webSession) {
    Promise<std::shared_ptr<BrowserWindowState>> result;
    connection->callJS("getAllWindows", std::nullopt, true)
        .then(
            executors::main,
            [result, connection, webSession](const AppToBrowserResult& reply) {
                const nlohmann::json list =
                    reply.json.is_array() && !reply.json.empty() ? reply.json[0] : nlohmann::json();
                create(list, reply.date, webSession, connection)
                    .then(
                        executors::immediate, [result](const auto& state) { result.fulfill(state); },
                        [result](std::exception_ptr e) { result.reject(e); });
            },
            [result](std::exception_ptr e) { result.reject(e); });
    return result;
}

namespace {

// One creation's serial queue, released on the main thread once its last
// task has run (a queue cannot be destroyed from its own worker).
struct CreationQueue {
    std::unique_ptr<DispatchQueue> queue = std::make_unique<DispatchQueue>("ai.t52.browserstate");
};

template <class T>
std::optional<T> waitOnQueue(const Promise<T>& promise, double seconds) {
    if (!promise.waitFor(std::chrono::duration<double>(seconds))) return std::nullopt;
    return promise.value();
}

}  // namespace

Promise<std::shared_ptr<BrowserWindowState>> BrowserWindowState::create(
    const nlohmann::json& windowList, Date date, std::shared_ptr<WebSession> webSession,
    std::shared_ptr<AppToBrowserProtocol> browserService) {
    {
        std::lock_guard lock(staticMutex);
        storedWindowList() = windowList;
    }
    const long long sessionId = webSession && webSession->id ? *webSession->id : -1;
    qInfo("BrowserWindowState create: %lld", sessionId);

    auto state = make(webSession, date, browserService);
    // The first windows' tabs are in before the last window is detected.
    state->restorePending = true;
    std::vector<std::shared_ptr<Window>> newWindows;
    try {
        if (windowList.is_array())
            for (const auto& element : windowList)
                newWindows.push_back(std::make_shared<Window>(element, state));
    } catch (...) {
        return Promise<std::shared_ptr<BrowserWindowState>>::rejected(std::current_exception());
    }
    if (newWindows.empty()) return Promise<std::shared_ptr<BrowserWindowState>>::fulfilled(state);

    std::printf("## BrowserWindowState.create %s\n", webSession ? webSession->description().c_str() : "-");
    for (const auto& w : newWindows) {
        std::printf("##\n##%s\n", w->description().c_str());
        if (auto t = w->fullJSON.find("tabs"); t != w->fullJSON.end() && t->is_array())
            for (const auto& tab : *t) std::printf("##    %s\n", tab.dump().c_str());
    }
    std::printf("## BrowserWindowState\n");
    std::fflush(stdout);

    Promise<std::shared_ptr<BrowserWindowState>> result;
    auto holder = std::make_shared<CreationQueue>();
    DispatchQueue* queue = holder->queue.get();
    const double limit = detectionWaitLimit();
    queue->async([holder, state, newWindows, result, limit]() mutable {
        std::exception_ptr failure;
        for (const auto& window : newWindows) {
            // Detection runs on the main thread; this queue only waits for it,
            // and never longer than the limit, so a browser that stops
            // answering cannot hold it for ever.
            Promise<WindowDetection::AppWindow> detected;
            runOnMain([window, detected] {
                WindowDetection::detectAppWindow(WindowDetection::BrowserWindow{window})
                    .then(
                        executors::immediate, [detected](const auto& app) { detected.fulfill(app); },
                        [detected](std::exception_ptr e) { detected.reject(e); });
            });
            if (!detected.waitFor(std::chrono::duration<double>(limit))) {
                detected.rejectWith(TextError("window detection did not finish within " +
                                              std::to_string(limit) + " s for window " +
                                              std::to_string(window->id)));
            }
            if (auto e = detected.error()) {
                failure = e;
                break;
            }
            const auto appWindow = *detected.value();
            Promise<bool> added;
            runOnMain([state, window, appWindow, added] {
                try {
                    state->addWindow(appWindow);
                    const std::string group = freshGroup();
                    if (auto t = window->fullJSON.find("tabs"); t != window->fullJSON.end() && t->is_array())
                        for (const auto& tab : *t) state->tabs.push_back(Tab::make(tab, state, group));
                    added.fulfill(true);
                } catch (...) {
                    added.reject(std::current_exception());
                }
            });
            if (!waitOnQueue(added, limit)) {
                failure = added.error()
                              ? added.error()
                              : std::make_exception_ptr(TextError("adding a detected window timed out"));
                break;
            }
        }
        // Settle and let go of the state and the queue on the main thread.
        runOnMain([holder = std::move(holder), state = std::move(state), windows = std::move(newWindows),
                   result, failure]() mutable {
            if (failure)
                result.reject(failure);
            else
                result.fulfill(state);
            windows.clear();
            state.reset();
            holder.reset();
        });
    });
    return result;
}

}  // namespace mnemix
