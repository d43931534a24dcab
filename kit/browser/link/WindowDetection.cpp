#include "browser/link/WindowDetection.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <mutex>
#include <set>

#include "browser/link/BrowserWindowState.h"
#include "common/Failure.h"
#include "db/ApplicationWindowDB.h"

namespace mnemix {

namespace {

std::mutex servicesMutex;

WindowDetection::Services defaultServices() {
    return {
        [] { return copyWindowInfoList(platform::windowListOptionAll); },
        [](const Window& window) {
            auto row = window.appWindow();
            if (!row || !row->id)
                throw TextError("no application window for " + std::to_string(window.number()));
            return WindowDetection::ApplicationWindowRef{*row->id, row->groupId};
        },
    };
}

WindowDetection::Services& storedServices() {
    static WindowDetection::Services services = defaultServices();
    return services;
}

WindowDetection::Services services() {
    std::lock_guard lock(servicesMutex);
    return storedServices();
}

// Runs `fn` on the main thread after `seconds`.
void after(double seconds, std::function<void()> fn) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), std::move(fn));
}

std::string boundsText(const QRectF& r) {
    char text[128];
    std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.x(), r.y(), r.width(), r.height());
    return text;
}

std::optional<QRectF> entryBounds(const Window& entry) {
    return platform::boundsFromDictionary(entry.windowInfoDict.value(platform::WindowKey::bounds));
}

std::string entryTitle(const Window& entry) {
    std::string title = entry.title();
    return title == "Start Page" ? std::string() : title;
}

template <class E>
bool isDetectionError(std::exception_ptr error, WindowDetectionError::Kind kind) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.kind() == kind;
    } catch (...) {
        return false;
    }
}

// Six looks for the UUID-titled window, 0.1 s apart.
void findUUIDAttempt(std::string uuid, int attemptsLeft, Promise<Window> out) {
    std::printf("UUID find %s\n", uuid.c_str());
    std::fflush(stdout);
    findSysWindow(uuid, services().windowList())
        .then(
            executors::immediate, [out](const Window& w) { out.fulfill(w); },
            [uuid, attemptsLeft, out](std::exception_ptr e) {
                if (attemptsLeft <= 1) {
                    out.reject(e);
                    return;
                }
                after(WindowDetection::retryDelay,
                      [uuid, attemptsLeft, out] { findUUIDAttempt(uuid, attemptsLeft - 1, out); });
            });
}

void detectAttempt(const WindowDetection::BrowserWindow& window, int repeatsLeft,
                   Promise<WindowDetection::CGWindow> out) {
    WindowDetection::getCGWindowFromWindowlist(window).then(
        executors::immediate, [out](const WindowDetection::CGWindow& cg) { out.fulfill(cg); },
        [window, repeatsLeft, out](std::exception_ptr e) {
            if (isDetectionError<WindowDetectionError>(e, WindowDetectionError::Kind::noWindowFound) &&
                repeatsLeft > 0) {
                after(WindowDetection::retryDelay,
                      [window, repeatsLeft, out] { detectAttempt(window, repeatsLeft - 1, out); });
            } else if (isDetectionError<WindowDetectionError>(
                           e, WindowDetectionError::Kind::moreThanOneCandidate)) {
                WindowDetection::detectWithUUIDTab(window).then(
                    executors::immediate, [out](const WindowDetection::CGWindow& cg) { out.fulfill(cg); },
                    [out](std::exception_ptr e) { out.reject(e); });
            } else {
                out.reject(e);
            }
        });
}

}  // namespace

// --- Errors

WindowDetectionError::WindowDetectionError(Kind kind, const std::string& what, std::string text,
                                           std::int64_t windowId)
    : std::runtime_error(what), kind_(kind), text_(std::move(text)), windowId_(windowId) {}

WindowDetectionError WindowDetectionError::noWindowFound(std::string boundsAndTitle) {
    return WindowDetectionError(Kind::noWindowFound, "noWindowFound(\"" + boundsAndTitle + "\")",
                                boundsAndTitle, 0);
}
WindowDetectionError WindowDetectionError::getWindowReturnedNull(std::int64_t windowId) {
    return WindowDetectionError(Kind::getWindowReturnedNull,
                                "getWindowReturnedNull(" + std::to_string(windowId) + ")", {}, windowId);
}
WindowDetectionError WindowDetectionError::noCandidates() {
    return WindowDetectionError(Kind::noCandidates, "noCandidates", {}, 0);
}
WindowDetectionError WindowDetectionError::moreThanOneCandidate() {
    return WindowDetectionError(Kind::moreThanOneCandidate, "moreThanOneCandidate", {}, 0);
}

// --- Services

void WindowDetection::setServices(Services s) {
    std::lock_guard lock(servicesMutex);
    storedServices() = std::move(s);
}

void WindowDetection::resetServices() {
    setServices(defaultServices());
}

// --- Steps

Promise<WindowDetection::BrowserWindow> WindowDetection::browserWindow(
    const AppToBrowserResult& reply, std::int64_t windowId,
    const std::shared_ptr<BrowserWindowState>& windowState) {
    const nlohmann::json& j = reply.json;
    if (!(j.is_array() || j.is_object()) || j.empty())
        return Promise<BrowserWindow>::rejectedWith(WindowDetectionError::getWindowReturnedNull(windowId));
    const nlohmann::json& object = j.is_array() ? j[0] : j;
    try {
        return Promise<BrowserWindow>::fulfilled(
            BrowserWindow{std::make_shared<BrowserWindowStateWindow>(object, windowState)});
    } catch (...) {
        return Promise<BrowserWindow>::rejected(std::current_exception());
    }
}

Promise<WindowDetection::AppWindow> WindowDetection::detectAppWindow(const BrowserWindow& window) {
    Promise<AppWindow> out;
    detect(window).then(
        executors::main,
        [out](const CGWindow& cg) {
            try {
                out.fulfill(appWindow(cg));
            } catch (...) {
                out.reject(std::current_exception());
            }
        },
        [out](std::exception_ptr e) { out.reject(e); });
    return out;
}

Promise<WindowDetection::CGWindow> WindowDetection::detect(const BrowserWindow& window) {
    Promise<CGWindow> out;
    detectAttempt(window, 3, out);
    return out;
}

Promise<WindowDetection::CGWindow> WindowDetection::getCGWindowFromWindowlist(const BrowserWindow& window) {
    std::printf("detect getCGWindowFromWindowlist for %lld\n",
                static_cast<long long>(window.browserWindow->id));
    std::fflush(stdout);
    return matchWindow(window);
}

std::vector<Window> WindowDetection::candidateWindows(const BrowserWindow& window) {
    std::set<std::uint32_t> used;
    if (auto state = window.browserWindow->windowState.lock())
        for (const auto& w : state->windows) used.insert(w->cgWindowID);
    std::vector<Window> out;
    for (auto& entry : services().windowList()) {
        const QVariant layer = entry.windowInfoDict.value(platform::WindowKey::layer);
        if (!layer.isValid() || layer.toLongLong() != 0) continue;
        if (used.count(entry.number())) continue;
        out.push_back(std::move(entry));
    }
    return out;
}

Promise<WindowDetection::CGWindow> WindowDetection::matchWindow(const BrowserWindow& window) {
    const auto& w = *window.browserWindow;
    const QRectF b = w.bounds;
    const auto candidates = candidateWindows(window);
    if (candidates.empty()) return Promise<CGWindow>::rejectedWith(WindowDetectionError::noCandidates());

    std::vector<std::pair<Window, QRectF>> sized;
    for (const auto& entry : candidates)
        if (auto r = entryBounds(entry); r && r->width() == b.width() && r->height() == b.height())
            sized.emplace_back(entry, *r);
    const std::string text = boundsText(b) + " '" + w.createTitle.value_or("<nil>") + "'";
    if (sized.empty()) return Promise<CGWindow>::rejectedWith(WindowDetectionError::noWindowFound(text));

    const auto found = [&](const Window& entry) {
        return Promise<CGWindow>::fulfilled(CGWindow{entry, window});
    };
    const auto sameRect = [&](const QRectF& r) { return r.x() == b.x() && r.y() == b.y(); };
    const auto titleMatches = [&](const Window& entry) {
        return w.createTitle && *w.createTitle == entryTitle(entry);
    };

    std::vector<const Window*> exact, exactTitled, titled;
    for (const auto& [entry, r] : sized) {
        if (sameRect(r)) exact.push_back(&entry);
        if (sameRect(r) && titleMatches(entry)) exactTitled.push_back(&entry);
        if (titleMatches(entry)) titled.push_back(&entry);
    }
    if (exact.size() == 1) return found(*exact.front());
    if (exactTitled.size() == 1) return found(*exactTitled.front());
    if (exactTitled.size() > 1)
        return Promise<CGWindow>::rejectedWith(WindowDetectionError::moreThanOneCandidate());
    if (titled.size() == 1) return found(*titled.front());
    return Promise<CGWindow>::rejectedWith(WindowDetectionError::moreThanOneCandidate());
}

Promise<WindowDetection::CGWindow> WindowDetection::detectWithUUIDTab(const BrowserWindow& window) {
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    auto state = window.browserWindow->windowState.lock();
    if (!state || !state->browserService)
        return Promise<CGWindow>::rejectedWith(TextError("window state gone before detection"));
    auto service = state->browserService;
    Promise<CGWindow> out;
    createEmptyUUIDTab(*service, window.browserWindow->id, uuid)
        .then(
            executors::main,
            [uuid, service, window, out](const AppToBrowserResult& created) {
                findUUIDWindow(uuid, created, service)
                    .then(
                        executors::immediate,
                        [window, out](const Window& entry) {
                            out.fulfill(CGWindow{entry, window});
                        },
                        [out](std::exception_ptr e) { out.reject(e); });
            },
            [out](std::exception_ptr e) { out.reject(e); });
    return out;
}

Promise<Window> WindowDetection::findUUIDWindow(const std::string& uuid,
                                                const AppToBrowserResult& createResult,
                                                const std::shared_ptr<AppToBrowserProtocol>& browserService) {
    Promise<Window> attempts;
    Promise<Window> out;
    attempts.then(
        executors::immediate,
        [uuid, createResult, browserService, out](const Window& found) {
            std::printf("UUID remove %s\n", uuid.c_str());
            removeEmptyUUIDTab(*browserService, createResult.json);
            out.fulfill(found);
        },
        [uuid, createResult, browserService, out](std::exception_ptr e) {
            std::printf("UUID remove %s\n", uuid.c_str());
            removeEmptyUUIDTab(*browserService, createResult.json);
            out.reject(e);
        });
    runOnMain([uuid, attempts] { findUUIDAttempt(uuid, 6, attempts); });
    return out;
}

WindowDetection::AppWindow WindowDetection::appWindow(const CGWindow& window) {
    return AppWindow{services().appWindow(window.cgWindow), window};
}

// --- The temporary tab

Promise<AppToBrowserResult> createEmptyUUIDTab(AppToBrowserProtocol& service, std::int64_t windowId,
                                               const std::string& uuid) {
    return service.callJS("createEmptyUUIDTab", nlohmann::json{{"windowId", windowId}, {"uuid", uuid}},
                          false);
}

void removeEmptyUUIDTab(AppToBrowserProtocol& service, const nlohmann::json& createResult) {
    service.callJS("removeEmptyUUIDTab", createResult, false);
}

}  // namespace mnemix
