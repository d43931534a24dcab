#include "browser/link/BrowserWindowStateTab.h"

#include <QLoggingCategory>
#include <cstdio>
#include <mutex>

#include "browser/link/BrowserWindowState.h"
#include "browser/link/SupportedBrowsers.h"
#include "browser/link/TabTracking.h"
#include "common/Debouncer.h"
#include "common/Failure.h"
#include "common/JSONCoding.h"
#include "db/BrowserJSON.h"
#include "db/DataRepresentable.h"

namespace mnemix {

namespace {

std::mutex timersMutex;
MainTimerFactory& tabTimerFactory() {
    static MainTimerFactory factory;
    return factory;
}

const nlohmann::json& requiredField(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);
    auto it = json.find(key);
    if (it == json.end()) throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);
    return *it;
}

std::int64_t requiredInt(const nlohmann::json& json, const char* key) {
    const auto& v = requiredField(json, key);
    if (!v.is_number_integer())
        throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);
    return v.get<std::int64_t>();
}

std::string optionalText(const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : "nil";
}

template <class T>
void putIf(nlohmann::ordered_json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

using browser::json::optional;

}  // namespace

// --- Snapshot

nlohmann::ordered_json CodableTab::json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["webSessionId"] = webSessionId;
    j["creationGroup"] = creationGroup;
    putIf(j, "userProfileName", userProfileName);
    putIf(j, "windowID", windowID);
    putIf(j, "cgWindowID", cgWindowID);
    putIf(j, "webURLVisitID", webURLVisitID);
    j["windowIsFocused"] = windowIsFocused;
    if (bounds) j["bounds"] = {{bounds->x(), bounds->y()}, {bounds->width(), bounds->height()}};
    j["url"] = url;
    putIf(j, "title", title);
    j["userAgent"] = userAgent;
    putIf(j, "bundleID", bundleID);
    putIf(j, "faviconURL", faviconURL);
    j["tabIndex"] = tabIndex;
    j["active"] = active;
    putIf(j, "referrerID", referrerID);
    putIf(j, "referrerTabID", referrerTabID);
    return j;
}

CodableTab CodableTab::fromJSON(const nlohmann::json& j) {
    CodableTab t;
    t.id = j.at("id").get<std::int64_t>();
    t.webSessionId = j.at("webSessionId").get<std::int64_t>();
    t.creationGroup = j.at("creationGroup").get<std::string>();
    t.userProfileName = optional<std::string>(j, "userProfileName");
    t.windowID = optional<std::int64_t>(j, "windowID");
    t.cgWindowID = optional<std::uint32_t>(j, "cgWindowID");
    t.webURLVisitID = optional<std::int64_t>(j, "webURLVisitID");
    t.windowIsFocused = j.at("windowIsFocused").get<bool>();
    if (auto b = j.find("bounds"); b != j.end() && !b->is_null())
        t.bounds = QRectF(b->at(0).at(0).get<double>(), b->at(0).at(1).get<double>(),
                          b->at(1).at(0).get<double>(), b->at(1).at(1).get<double>());
    t.url = j.at("url").get<std::string>();
    t.title = optional<std::string>(j, "title");
    t.userAgent = j.at("userAgent").get<std::string>();
    t.bundleID = optional<std::string>(j, "bundleID");
    t.faviconURL = optional<std::string>(j, "faviconURL");
    t.tabIndex = j.at("tabIndex").get<std::int64_t>();
    t.active = j.at("active").get<bool>();
    t.referrerID = optional<std::int64_t>(j, "referrerID");
    t.referrerTabID = optional<std::int64_t>(j, "referrerTabID");
    return t;
}

Data CodableTab::data() const {
    return compactJSON(nlohmann::json(json()));
}

CodableTab CodableTab::from(const Data& bytes) {
    return fromJSON(decodeJSON(bytes));
}

// --- Timers

void BrowserWindowStateTab::setTimersForTesting(MainTimerFactory timers) {
    std::lock_guard lock(timersMutex);
    tabTimerFactory() = std::move(timers);
}

MainTimerFactory BrowserWindowStateTab::timers() {
    std::lock_guard lock(timersMutex);
    return tabTimerFactory() ? tabTimerFactory() : MainTimerFactory(makeQtMainTimer);
}

// --- Life

BrowserWindowStateTab::BrowserWindowStateTab(std::int64_t tabId, std::string creationGroup)
    : tabId(tabId), creationGroup(std::move(creationGroup)), lastModified(Date::now()) {}

std::shared_ptr<BrowserWindowStateTab> BrowserWindowStateTab::make(
    const nlohmann::json& json, const std::shared_ptr<BrowserWindowState>& windowState,
    const std::string& creationGroup) {
    const std::int64_t tabId = requiredInt(json, "id");
    const std::int64_t windowId = requiredInt(json, "windowId");
    const std::int64_t index = requiredInt(json, "index");
    const auto& active = requiredField(json, "active");
    if (!active.is_boolean()) throw BrowserWindowStateError(BrowserWindowStateError::Kind::invalidParameter);

    std::shared_ptr<BrowserWindowStateTab> tab(new BrowserWindowStateTab(tabId, creationGroup));
    tab->windowState = windowState;
    // Construction values carry none of the setters' side effects.
    tab->windowId_ = windowId;
    tab->index_ = index;
    tab->active_ = active.get<bool>();
    tab->state = State(tab);
    tab->state.update(json);
    BrowserWindowState::tabUpdates().post("tabCreated", tab->codableTab());
    TabTracking::setNeedsPublish();
    return tab;
}

BrowserWindowStateTab::~BrowserWindowStateTab() = default;

Date BrowserWindowStateTab::currentMsgTime() const {
    if (auto s = windowState.lock()) return s->currentMsgTime();
    breakPoint("!!! shouldNeverHappen windowState == nil in currentMsgTime ");
    return Date::now();
}

std::optional<QRectF> BrowserWindowStateTab::bounds() const {
    auto s = windowState.lock();
    auto window = s ? s->windowById(windowId_) : nullptr;
    if (!window) return std::nullopt;
    return window->bounds;
}

// --- Setters

void BrowserWindowStateTab::setWindowId(std::int64_t windowId) {
    if (windowId == windowId_) return;
    windowId_ = windowId;
    state.changed();
    scheduleUpdate();
    auto s = windowState.lock();
    if (!s || !s->windowById(windowId))
        breakPoint("!!! shouldNeverHappen window not known for tab:" + std::to_string(tabId) +
                   " windowId:" + std::to_string(windowId) + " ");
}

void BrowserWindowStateTab::setIndex(std::int64_t index) {
    index_ = index;
    state.changed();
    scheduleUpdate();
}

void BrowserWindowStateTab::setActive(bool active) {
    const bool becameActive = active && !active_;
    active_ = active;
    if (becameActive && needsScreenshot()) {
        auto s = windowState.lock();
        auto window = s ? s->windowById(windowId_) : nullptr;
        auto tab = window ? window->activeTab() : nullptr;
        if (tab && tab->needsScreenshot() && window->debouncedScreenShot) window->debouncedScreenShot->call();
    }
    scheduleUpdate();
}

void BrowserWindowStateTab::setHasFocus(std::optional<bool> hasFocus) {
    if (hasFocus == hasFocus_) return;
    hasFocus_ = hasFocus;
    focusChangedAt = currentMsgTime();
    if (state.hasFocus != hasFocus) {
        state.hasFocus = hasFocus;
        state.changed();
    }
}

// --- Pages and visits

void BrowserWindowStateTab::newState(const std::string& url) {
    if (state.url && *state.url == url) return;
    std::printf("newState %s\n", url.c_str());
    if (currentVisit) {
        currentVisit->didEnd(currentMsgTime(), "replaced");
        previousVisit = std::move(currentVisit);
        currentVisit.reset();
    }
    scheduleUpdate();
    // The old state goes with any write it still had pending.
    state = State(weak_from_this());
    state.url = url;
    if (hasFocus_ == true) {
        state.hasFocus = true;
        state.changed();
    }
}

void BrowserWindowStateTab::update(const nlohmann::json& json) {
    if (json.is_object())
        if (auto u = json.find("url"); u != json.end() && u->is_string() && u->get<std::string>() != url())
            newState(u->get<std::string>());
    state.update(json);
    lastModified = currentMsgTime();
    requestScreenshotIfNeeded();
    scheduleUpdate();
}

void BrowserWindowStateTab::reopen(const WebURLVisitRef& visit, sql::Database& db) {
    auto s = windowState.lock();
    auto window = s ? s->windowById(windowId_) : nullptr;
    std::vector<std::string> diffs;
    if (!visit->windowId || *visit->windowId != windowId_)
        diffs.push_back("windowId:" + optionalText(visit->windowId) + " -> " + std::to_string(windowId_));
    if (visit->tabId != tabId)
        diffs.push_back("tabId:" + std::to_string(visit->tabId) + " -> " + std::to_string(tabId));
    if (!visit->index || *visit->index != index_)
        diffs.push_back("index:" + optionalText(visit->index) + " -> " + std::to_string(index_));
    if (visit->title != state.title)
        diffs.push_back("title:" + visit->title.value_or("nil") + " -> " + state.title.value_or("nil"));
    std::string joined;
    for (std::size_t i = 0; i < diffs.size(); ++i) joined += (i ? ", " : "") + diffs[i];
    const std::string text = "re-open " + std::to_string(visit->id.value_or(-1)) + ":" +
                             std::to_string(visit->webURLId) + " '" + url() + "'  " + joined;
    qInfo("||updateUnendedVisits: %s", text.c_str());

    visit->endedAt.reset();
    visit->closeReason.reset();
    visit->title = state.title;
    visit->windowId = windowId_;
    visit->applicationWindowId =
        window ? std::optional<std::int64_t>(window->applicationWindowId) : std::nullopt;
    visit->index = index_;
    visit->tabId = tabId;
    visit->updateHistory(Date::now());
    visit->update(db);
    WebURLVisit::publisher().post("update", visit);
    currentVisit = visit;
    scheduleUpdate();
}

void BrowserWindowStateTab::requestScreenshotIfNeeded() {
    if (!active_) return;
    auto s = windowState.lock();
    if (!s) return;
    auto window = s->windowById(windowId_);
    if (!window) return;
    auto tab = window->activeTab();
    if (tab && tab->needsScreenshot() && window->debouncedScreenShot) window->debouncedScreenShot->call();
}

void BrowserWindowStateTab::scheduleUpdate() {
    if (updateDebouncer_) updateDebouncer_->stop();
    std::weak_ptr<BrowserWindowStateTab> weak = weak_from_this();
    updateDebouncer_ = timers()([weak] {
        if (auto tab = weak.lock(); tab && !tab->discarded_)
            BrowserWindowState::tabUpdates().post("tabUpdated", tab->codableTab());
    });
    updateDebouncer_->start(0.1);
    // Nearly every change of a tab passes here: the address snapshot for
    // other threads follows.
    TabTracking::setNeedsPublish();
}

void BrowserWindowStateTab::discard(Date at) {
    if (discarded_) return;
    discarded_ = true;
    if (currentVisit) currentVisit->didEnd(at, "close");
    currentVisit.reset();
    if (updateDebouncer_) updateDebouncer_->stop();
    // A closed tab writes nothing more; its snapshot keeps the page.
    state.writer_.reset();
    BrowserWindowState::tabUpdates().post("tabClosed", codableTab());
    TabTracking::setNeedsPublish();
}

CodableTab BrowserWindowStateTab::codableTab() const {
    auto s = windowState.lock();
    if (!s) breakPoint("!!! shouldNeverHappen windowState == nil in codableTab ");
    auto window = s ? s->windowById(windowId_) : nullptr;
    const WebSession* session = s ? s->webSession.get() : nullptr;

    CodableTab t;
    t.id = tabId;
    t.webSessionId = session && session->id ? *session->id : 0;
    t.creationGroup = creationGroup;
    if (session) t.userProfileName = session->profileName;
    t.windowID = windowId_;
    if (window) {
        t.cgWindowID = window->cgWindowID;
        t.bounds = window->bounds;
    }
    if (currentVisit) {
        t.webURLVisitID = currentVisit->id;
        t.referrerID = currentVisit->referringWebURLVisitId;
    }
    t.windowIsFocused = s && s->focusWindowId == windowId_;
    t.url = url();
    t.title = state.title;
    // Without a session there is no browser to name either.
    t.userAgent = session ? session->userAgent : std::string("!windowState");
    t.bundleID = session ? browserBundleId(*session).value_or("!windowState") : std::string("!windowState");
    t.faviconURL = state.favIconUrl;
    t.tabIndex = index_;
    t.active = active_;
    if (t.referrerID && s)
        for (const auto& other : s->tabs)
            if (other->currentVisit && other->currentVisit->id == t.referrerID) {
                t.referrerTabID = other->tabId;
                break;
            }
    return t;
}

std::string BrowserWindowStateTab::description() const {
    return "(" + std::to_string(windowId_) + ":" + std::to_string(tabId) + ":" + std::to_string(index_) +
           " '" + url() + "' '" + state.title.value_or("nil") + "')";
}

}  // namespace mnemix
