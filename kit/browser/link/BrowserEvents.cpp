#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "browser/link/BrowserWindowState.h"
#include "browser/link/PrettyJSON.h"
#include "common/Failure.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "monitor/SystemMonitor.h"

// The extension events of one browser: held back while a window they name is
// being matched on screen, then applied to the windows and tabs in order.

namespace mnemix {

namespace {

using Error = BrowserWindowStateError;
using json = nlohmann::json;

[[noreturn]] void invalid() {
    throw Error(Error::Kind::invalidParameter);
}

const json& arg(const std::vector<json>& arguments, std::size_t i) {
    if (i >= arguments.size()) invalid();
    return arguments[i];
}

const json& field(const json& object, const char* key) {
    if (!object.is_object()) invalid();
    auto it = object.find(key);
    if (it == object.end()) invalid();
    return *it;
}

std::int64_t asInt(const json& value) {
    if (!value.is_number_integer()) invalid();
    return value.get<std::int64_t>();
}
std::int64_t intField(const json& object, const char* key) {
    return asInt(field(object, key));
}
double numberField(const json& object, const char* key) {
    const json& v = field(object, key);
    if (!v.is_number()) invalid();
    return v.get<double>();
}
std::string stringField(const json& object, const char* key) {
    const json& v = field(object, key);
    if (!v.is_string()) invalid();
    return v.get<std::string>();
}
std::vector<std::string> stringsField(const json& object, const char* key) {
    const json& v = field(object, key);
    if (!v.is_array()) invalid();
    std::vector<std::string> out;
    for (const auto& s : v) {
        if (!s.is_string()) invalid();
        out.push_back(s.get<std::string>());
    }
    return out;
}
Date dateOf(double millis) {
    return Date::fromTimeIntervalSince1970(millis / 1000.0);
}

}  // namespace

// --- Entry and the detection gate

void BrowserWindowState::handle(const std::string& message, Date date, const std::vector<json>& arguments,
                                ReplyHandler replyHandler) {
    if (delayMessages != 0 || detectUnknownWindows(arguments)) {
        delayedMessages.push_back(Msg{message, date, arguments, std::move(replyHandler)});
        return;
    }
    try {
        process(message, date, arguments);
    } catch (const std::exception& error) {
        replyHandler(std::nullopt,
                     std::string(error.what()) + " " + message + " " + prettyJSON(json(arguments)));
        return;
    }
    replyHandler(json{{"ok", 1}}, std::nullopt);
}

std::vector<std::int64_t> BrowserWindowState::windowIds(const std::vector<json>& arguments) {
    std::vector<std::int64_t> ids;
    for (const auto& argument : arguments) {
        if (!argument.is_object()) continue;
        for (auto it = argument.begin(); it != argument.end(); ++it) {
            std::string key = it.key();
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (key.find("windowid") != std::string::npos && it->is_number_integer())
                ids.push_back(it->get<std::int64_t>());
        }
    }
    return ids;
}

bool BrowserWindowState::detectUnknownWindows(const std::vector<json>& arguments) {
    std::vector<std::int64_t> ids;
    for (auto id : windowIds(arguments))
        if (!windowById(id) && !removedWindowIds.count(id) && !detectingWindowIds.count(id) &&
            std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    if (ids.empty()) return false;

    std::string idText;
    for (auto id : ids) idText += " " + std::to_string(id);
    std::printf("detect%s\n", idText.c_str());
    for (auto id : ids) detectingWindowIds.insert(id);
    ++delayMessages;

    struct Outcome {
        std::optional<WindowDetection::AppWindow> window;
        std::exception_ptr error;
    };
    struct Batch {
        std::vector<Outcome> outcomes;
        std::size_t open = 0;
        std::exception_ptr lastError;
    };
    auto batch = std::make_shared<Batch>();
    batch->outcomes.resize(ids.size());
    batch->open = ids.size();
    auto self = shared_from_this();

    const auto settled = [self, batch] {
        bool anySucceeded = false;
        for (const auto& o : batch->outcomes) anySucceeded |= o.window.has_value();
        if (anySucceeded) {
            for (const auto& o : batch->outcomes) {
                if (o.window)
                    self->addWindow(*o.window);
                else
                    breakPoint("!!! shouldNeverHappen " + errorText(o.error) + " ");
            }
        } else {
            bool nullReply = false;
            try {
                std::rethrow_exception(batch->lastError);
            } catch (const WindowDetectionError& e) {
                nullReply = e.kind() == WindowDetectionError::Kind::getWindowReturnedNull;
            } catch (...) {
            }
            const std::string text = errorText(batch->lastError);
            if (nullReply)
                std::printf("detect WindowDetectionError.getWindowReturnedNull\n");
            else if (text.find("No window with id:") != std::string::npos)
                std::printf("detect No window with id\n");
            else
                breakPoint("!!! shouldNeverHappen " + text + " ");
        }
        if (--self->delayMessages == 0) {
            std::vector<Msg> taken;
            taken.swap(self->delayedMessages);
            for (auto& m : taken) self->handle(m.message, m.date, m.arguments, std::move(m.replyHandler));
        }
    };

    const double limit = detectionWaitLimit();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::int64_t id = ids[i];
        Promise<WindowDetection::AppWindow> detection;
        detection.then(
            executors::main,
            [batch, i, settled](const WindowDetection::AppWindow& w) {
                batch->outcomes[i].window = w;
                if (--batch->open == 0) settled();
            },
            [batch, i, settled](std::exception_ptr e) {
                batch->outcomes[i].error = e;
                batch->lastError = e;
                if (--batch->open == 0) settled();
            });
        // A browser that never answers must not keep the gate closed.
        QTimer::singleShot(static_cast<int>(limit * 1000), QCoreApplication::instance(), [detection, id] {
            detection.rejectWith(TextError("window detection timed out for window " + std::to_string(id)));
        });
        browserService->callJS("getWindowEx", json::array({id, true}), false)
            .then(
                executors::main,
                [self, id, detection](const AppToBrowserResult& reply) {
                    WindowDetection::browserWindow(reply, id, self)
                        .then(
                            executors::immediate,
                            [detection](const WindowDetection::BrowserWindow& bw) {
                                WindowDetection::detectAppWindow(bw).then(
                                    executors::immediate,
                                    [detection](const auto& w) { detection.fulfill(w); },
                                    [detection](std::exception_ptr e) { detection.reject(e); });
                            },
                            [detection](std::exception_ptr e) { detection.reject(e); });
                },
                [detection](std::exception_ptr e) { detection.reject(e); });
    }
    return true;
}

// --- Focus, positions, grabs, history

void BrowserWindowState::setFocus(const std::shared_ptr<Tab>& tab) {
    if (auto previous = focusTab.lock()) previous->setHasFocus(false);
    focusTab = tab;
    if (auto now = focusTab.lock()) now->setHasFocus(true);
}

void BrowserWindowState::shift(std::int64_t windowId, std::int64_t position, std::int64_t delta) {
    for (const auto& tab : tabs) {
        if (tab->windowId() != windowId || tab->index() == -1 || tab->index() < position) continue;
        tab->setIndex(tab->index() + delta);
    }
}

void BrowserWindowState::requestGrab(double after) {
    runOnMain([after] {
        if (auto grabber = SystemMonitor::shared().systemMonitorDelegate.lock()) grabber->requestGrab(after);
    });
}

std::vector<std::string> BrowserWindowState::currentHistory() const {
#ifdef PILVAR_BUNDLE_ID
    if (std::string(PILVAR_BUNDLE_ID).find("dev") == std::string::npos) return {};
#endif
    auto window = windowById(focusWindowId);
    auto tab = window ? window->activeTab() : nullptr;
    if (!tab || !tab->currentVisit) return {};
    std::vector<std::string> urls;
    for (const auto& visit : tab->currentVisit->referringVisitAncestry()) urls.push_back(visit->urlString());
    return urls;
}

// --- Dispatch

void BrowserWindowState::process(const std::string& message, Date date, const std::vector<json>& arguments) {
    setCurrentMsgTime(date);
    if (!arguments.empty() && arguments[0].is_object()) {
        auto p = arguments[0].find("parentFrameId");
        if (p != arguments[0].end() && p->is_number_integer() && p->get<std::int64_t>() != -1) return;
    }
    const auto knownTab = [this](std::int64_t id) {
        auto tab = tabById(id);
        if (!tab) invalid();
        return tab;
    };

    if (message == "windows.onCreated") {
        std::printf("windows.onCreated %s\n", json(arguments).dump().c_str());
    } else if (message == "windows.onRemoved") {
        removeWindow(asInt(arg(arguments, 0)));
    } else if (message == "windows.onFocusChanged") {
        const std::int64_t id = asInt(arg(arguments, 0));
        focusWindowId = id;
        auto window = windowById(id);
        setFocus(window ? window->activeTab() : nullptr);
    } else if (message == "tabs.onUpdated") {
        auto tab = knownTab(asInt(arg(arguments, 0)));
        const json& object = arg(arguments, 2);
        tab->update(object);
    } else if (message == "tabs.onCreated") {
        addTab(arg(arguments, 0));
    } else if (message == "tabs.onActivated") {
        const json& details = arg(arguments, 0);
        const std::int64_t windowId = intField(details, "windowId");
        const std::int64_t tabId = intField(details, "tabId");
        std::vector<std::shared_ptr<Tab>> inWindow;
        for (const auto& tab : tabs)
            if (tab->windowId() == windowId) inWindow.push_back(tab);
        deactivateTabs(inWindow);
        auto tab = tabById(tabId);
        if (focusWindowId == windowId) setFocus(tab);
        if (tab) tab->setActive(true);
        requestGrab(0.1);
    } else if (message == "tabs.onDetached") {
        auto tab = knownTab(asInt(arg(arguments, 0)));
        const json& info = arg(arguments, 1);
        const std::int64_t oldPosition = intField(info, "oldPosition");
        const std::int64_t oldWindowId = intField(info, "oldWindowId");
        tab->setIndex(-1);
        shift(oldWindowId, oldPosition, -1);
    } else if (message == "tabs.onAttached") {
        auto tab = knownTab(asInt(arg(arguments, 0)));
        const json& info = arg(arguments, 1);
        const std::int64_t newWindowId = intField(info, "newWindowId");
        const std::int64_t newPosition = intField(info, "newPosition");
        shift(newWindowId, newPosition, +1);
        tab->setWindowId(newWindowId);
        tab->setIndex(newPosition);
    } else if (message == "tabs.onMoved") {
        auto tab = knownTab(asInt(arg(arguments, 0)));
        const json& info = arg(arguments, 1);
        const std::int64_t windowId = intField(info, "windowId");
        const std::int64_t toIndex = intField(info, "toIndex");
        const std::int64_t fromIndex = intField(info, "fromIndex");
        tab->setIndex(-1);
        shift(windowId, fromIndex, -1);
        shift(windowId, toIndex, +1);
        tab->setIndex(toIndex);
    } else if (message == "tabs.onHighlighted" || message == "tabs.onZoomChange") {
    } else if (message == "history.onVisited") {
        stringField(arg(arguments, 0), "url");
    } else if (message == "history.onVisitRemoved") {
        const json& urls = field(arg(arguments, 0), "urls");
        if (!urls.is_array()) invalid();
    } else if (message == "webNavigation.onCreatedNavigationTarget") {
        const json& d = arg(arguments, 0);
        Tab::State::OnCreatedNavigationTargetInfo info;
        info.sourceProcessId = intField(d, "sourceProcessId");
        info.sourceTabId = intField(d, "sourceTabId");
        info.sourceFrameId = intField(d, "sourceFrameId");
        auto tab = knownTab(intField(d, "tabId"));
        info.url = stringField(d, "url");
        info.date = dateOf(numberField(d, "timeStamp"));
        tab->state.onCreatedNavigationTargetInfo = info;
    } else if (message == "webNavigation.onDOMContentLoaded" || message == "webNavigation.onCompleted" ||
               message == "webNavigation.onBeforeNavigate") {
        const json& d = arg(arguments, 0);
        auto tab = knownTab(intField(d, "tabId"));
        const std::string url = stringField(d, "url");
        const Date at = dateOf(numberField(d, "timeStamp"));
        if (message == "webNavigation.onDOMContentLoaded") {
            tab->state.onDOMContentLoadedAt = Tab::State::DateAndUrl{at, url};
        } else if (message == "webNavigation.onCompleted") {
            tab->state.onCompletedAt = Tab::State::DateAndUrl{at, url};
        } else {
            tab->newState(url);
            tab->state.onBeforeNavigateAt = Tab::State::DateAndUrl{at, url};
        }
        tab->state.changed();
    } else if (message == "webNavigation.onReferenceFragmentUpdated" ||
               message == "webNavigation.onHistoryStateUpdated" || message == "webNavigation.onCommitted") {
        const json& d = arg(arguments, 0);
        auto tab = knownTab(intField(d, "tabId"));
        stringField(d, "url");
        Tab::State::TransitionInfo info;
        info.date = dateOf(numberField(d, "timeStamp"));
        info.transitionType = stringField(d, "transitionType");
        info.transitionQualifiers = stringsField(d, "transitionQualifiers");
        if (message == "webNavigation.onReferenceFragmentUpdated")
            tab->state.onReferenceFragmentUpdated = info;
        else if (message == "webNavigation.onHistoryStateUpdated")
            tab->state.onHistoryStateUpdatedInfo = info;
        else
            tab->state.onCommittedInfo = info;
        tab->state.changed();
    } else if (message == "webNavigation.onErrorOccurred") {
        const json& d = arg(arguments, 0);
        const std::string error = stringField(d, "error");
        const std::string url = stringField(d, "url");
        if (url != "about:blank" && error != "net::ERR_BLOCKED_BY_CLIENT")
            std::printf("onErrorOccurred %s '%s'\n", error.c_str(), url.c_str());
    } else if (message == "tabs.onRemoved") {
        knownTab(asInt(arg(arguments, 0)));
        auto removed = removeTab(asInt(arg(arguments, 0)));
        shift(removed->windowId(), removed->index(), -1);
        removed->discard(currentMsgTime());
    } else if (message == "runtime.onMessage") {
        processCustomEvent(stringField(arg(arguments, 0), "event"), arguments);
    } else {
        throw Error(Error::Kind::unhandledMessage);
    }
}

void BrowserWindowState::processCustomEvent(const std::string& event, const std::vector<json>& arguments) {
    const json& message = arg(arguments, 0);
    const auto senderTab = [&] {
        const json& sender = arg(arguments, 1);
        auto tab = tabById(intField(field(sender, "tab"), "id"));
        if (!tab) invalid();
        return tab;
    };
    const auto time = [&] { return dateOf(numberField(field(message, "eventInfo"), "timeStamp")); };

    if (event == "custom:click") {
    } else if (event == "custom:scroll") {
        const Date at = time();
        for (const char* key :
             {"scrollTop", "scrollHeight", "clientHeight", "scrollLeft", "scrollWidth", "clientWidth"})
            intField(message, key);
        auto tab = senderTab();
        std::printf("scroll tab:%lld %s\n", static_cast<long long>(tab->tabId),
                    std::to_string(at.timeIntervalSince1970()).c_str());
        tab->lastModified = at;
        tab->requestScreenshotIfNeeded();
        requestGrab(0.3);
    } else if (event == "custom:mouseEvent") {
        const json& info = field(message, "eventInfo");
        PendingVisit pending;
        pending.type = stringField(info, "type");
        pending.time = numberField(info, "timeStamp");
        const json& element = field(message, "element");
        pending.baseURI = stringField(element, "baseURI");
        pending.target = stringField(element, "target");
        pending.href = stringField(element, "href");
        auto tab = senderTab();
        pending.webUrlVisit = tab->currentVisit;
        pending.date = Date::now();
        std::printf("pending %s %s\n", pending.type.c_str(), pending.href.c_str());
        pendingVisits.push_back(std::move(pending));
    } else if (event == "custom:windowResize") {
        const Date at = time();
        std::string values;
        for (const char* key :
             {"screenX", "screenY", "outerWidth", "outerHeight", "innerWidth", "innerHeight"})
            values += " " + std::to_string(intField(message, key));
        auto tab = senderTab();
        std::printf("windowResize tab:%lld%s\n", static_cast<long long>(tab->tabId), values.c_str());
        tab->lastModified = at;
        tab->requestScreenshotIfNeeded();
    } else if (event == "custom:MutationObserver") {
        intField(arg(arguments, 1), "frameId");
        const Date at = time();
        auto tab = senderTab();
        tab->lastModified = at;
        tab->requestScreenshotIfNeeded();
    } else if (event == "custom:gotReferrer") {
        if (stringField(message, "referrer").empty()) invalid();
        intField(arg(arguments, 1), "frameId");
        senderTab();
    } else if (event == "custom:foundVideo" || event == "custom:playVideo" || event == "custom:pauseVideo") {
        const std::string video = stringField(message, "video");
        auto tab = senderTab();
        std::printf("%s: %lld '%s'\n", event.c_str(), static_cast<long long>(tab->tabId), video.c_str());
    } else {
        throw Error(Error::Kind::unhandledMessage);
    }
}

}  // namespace mnemix
