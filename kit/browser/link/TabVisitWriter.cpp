#include <cstdio>

#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/link/BrowserWindowState.h"
#include "common/Debouncer.h"
#include "common/Failure.h"
#include "db/HistorizedValue.h"

// A tab's navigation state and how it becomes a row of the visit table: the
// first write of a page inserts a visit, later writes update the changed
// columns of that visit.

namespace mnemix {

namespace {

using State = BrowserWindowStateTab::State;

template <class T>
void copyIf(const nlohmann::json& json, const char* key, std::optional<T>& into) {
    auto it = json.find(key);
    if (it == json.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) into = it->get<bool>();
    } else {
        if (it->is_string()) into = it->get<std::string>();
    }
}

bool neverWritten(const std::string& url) {
    return url.empty() || url == "chrome://newtab/";
}

// The navigation event that says how the page was reached.
const State::TransitionInfo* firstTransition(const State& s) {
    if (s.onCommittedInfo) return &*s.onCommittedInfo;
    if (s.onHistoryStateUpdatedInfo) return &*s.onHistoryStateUpdatedInfo;
    if (s.onReferenceFragmentUpdated) return &*s.onReferenceFragmentUpdated;
    return nullptr;
}

std::string idOrMinusOne(const WebURLVisitRef& visit) {
    return std::to_string(visit && visit->id ? *visit->id : -1);
}

}  // namespace

State::State(std::weak_ptr<BrowserWindowStateTab> owner) : tab(std::move(owner)) {
    // The callback reaches the state through its tab: a replaced state's
    // writer is destroyed with it and never fires.
    writer_ = std::make_unique<Debouncer>(
        0.1,
        [weak = tab] {
            if (auto t = weak.lock()) t->state.write();
        },
        BrowserWindowStateTab::timers());
}

State::~State() = default;
State::State(State&&) noexcept = default;
State& State::operator=(State&&) noexcept = default;

void State::update(const nlohmann::json& json) {
    if (json.is_object()) {
        copyIf(json, "selected", selected);
        copyIf(json, "pinned", pinned);
        copyIf(json, "title", title);
        copyIf(json, "status", status);
        copyIf(json, "url", url);
        copyIf(json, "favIconUrl", favIconUrl);
    }
    changed();
}

void State::changed() {
    if (url && neverWritten(*url)) return;
    if (writer_) writer_->call();
}

std::optional<std::string> State::transition() const {
    if (auto info = firstTransition(*this)) return info->transitionType;
    return std::nullopt;
}

std::optional<std::vector<std::string>> State::transitionQualifiers() const {
    if (auto info = firstTransition(*this)) return info->transitionQualifiers;
    return std::nullopt;
}

std::optional<Date> State::navigationTime() const {
    if (onBeforeNavigateAt) return onBeforeNavigateAt->date;
    if (onReferenceFragmentUpdated) return onReferenceFragmentUpdated->date;
    return std::nullopt;
}

std::optional<Date> State::documentReadyTime() const {
    if (onDOMContentLoadedAt) return onDOMContentLoadedAt->date;
    return std::nullopt;
}

std::optional<std::string> State::addressToRecord() const {
    if (url) return url;
    if (onBeforeNavigateAt) return onBeforeNavigateAt->url;
    return std::nullopt;
}

void State::write() {
    if (auto t = tab.lock(); !t || t->discarded_) return;
    try {
        if (sql::Database* current = detail::currentDatabase()) {
            save(*current);
        } else if (auto pool = browser::activityPool()) {
            pool->write([&](sql::Database& db) { save(db); });
        } else {
            throw TextError("no database");
        }
    } catch (const std::exception& error) {
        std::printf("ERR State.writer %s\n", error.what());
        std::fflush(stdout);
    }
}

void State::save(sql::Database& db) {
    auto t = tab.lock();
    if (!t) {
        breakPoint("!!! shouldNeverHappen tab == nil in save ");
        return;
    }
    auto windowState = t->windowState.lock();
    auto window = windowState ? windowState->windowById(t->windowId()) : nullptr;
    if (!window) {
        breakPoint("!!! shouldNeverHappen tab.window == nil in save ");
        return;
    }
    if (BrowserWindowState::ignoreIncognitoWindows && window->incognito) return;
    const std::optional<std::int64_t> applicationWindowId = window->applicationWindowId;
    if (t->currentVisit) {
        updateCurrentVisit(*t, db, applicationWindowId);
        return;
    }
    // A visit started now would take the place of the one the restore or
    // the history lookup brings.
    if (windowState->restorePending || waitsForHistory) return;
    const auto address = addressToRecord();
    if (!address) {
        std::printf("save: url not yet set\n");
        std::fflush(stdout);
        return;
    }
    insertVisit(*t, *windowState, db, *address, applicationWindowId);
}

void State::updateCurrentVisit(BrowserWindowStateTab& t, sql::Database& db,
                               std::optional<std::int64_t> applicationWindowId) {
    const WebURLVisitRef visit = t.currentVisit;
    const WebURLVisitRef stored = WebURLVisit::copyOf(*visit);
    // A visit taken over from the browser's history keeps the way it was
    // reached while the tab's own events tell none.
    if (auto how = transition()) {
        visit->transition = std::move(how);
        visit->transitionQualifiers = transitionQualifiers();
    }
    visit->navigatedToAt = navigationTime();
    visit->domReadyAt = documentReadyTime();
    visit->title = title;
    visit->windowId = t.windowId();
    visit->applicationWindowId = applicationWindowId;
    visit->index = t.index();
    visit->hasFocus = hasFocus;
    visit->updateHistory(t.currentMsgTime());
    const bool wrote = visit->updateChanges(db, *stored);
    t.scheduleUpdate();
    if (wrote) WebURLVisit::publisher().post("update", visit);
}

void State::insertVisit(BrowserWindowStateTab& t, BrowserWindowState& windowState, sql::Database& db,
                        const std::string& address, std::optional<std::int64_t> applicationWindowId) {
    WebURLVisitRef referrer;
    const auto how = transition();
    if (how == "typed" || how == "auto_bookmark") {
        // The user went there directly: no page led to it.
    } else if (auto pending = windowState.takePendingVisit(address)) {
        referrer = pending->webUrlVisit;
        std::printf("referrer: connect pending %s\n", idOrMinusOne(referrer).c_str());
    } else {
        referrer = t.previousVisit;
        std::printf("referrer: connect previous %s\n", idOrMinusOne(referrer).c_str());
    }
    std::fflush(stdout);

    const WebURL webURL = WebURL::findOrCreate(db, address);
    const std::int64_t sessionId =
        windowState.webSession && windowState.webSession->id ? *windowState.webSession->id : 0;
    auto visit =
        WebURLVisit::make(std::nullopt, t.currentMsgTime(), sessionId, t.tabId, webURL.id.value_or(0),
                          referrer ? referrer->id : std::nullopt, transition(), transitionQualifiers(),
                          navigationTime(), documentReadyTime(), std::nullopt, std::nullopt, title,
                          t.windowId(), applicationWindowId, t.index(), hasFocus);
    visit->insert(db);
    visit->webURL = webURL.url;
    visit->referringWebURLVisit = referrer;
    if (t.currentVisit) t.previousVisit = t.currentVisit;
    t.currentVisit = visit;
    t.scheduleUpdate();
}

}  // namespace mnemix
