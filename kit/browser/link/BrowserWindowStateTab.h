#pragma once

#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "browser/WebURLVisit.h"
#include "common/Data.h"
#include "common/Date.h"
#include "common/MainTimer.h"
#include "db/UpdatePublisher.h"

namespace mnemix {

class BrowserWindowState;
class Debouncer;

namespace sql {
class Database;
}

// A snapshot of one tab, the payload of the "TabUpdates" notices. Absent
// optional fields are left out of the JSON form.
struct CodableTab {
    std::int64_t id = 0;
    std::int64_t webSessionId = 0;
    std::string creationGroup;
    std::optional<std::string> userProfileName;
    std::optional<std::int64_t> windowID;
    std::optional<std::uint32_t> cgWindowID;
    std::optional<std::int64_t> webURLVisitID;
    bool windowIsFocused = false;
    std::optional<QRectF> bounds;  // [[x, y], [width, height]]
    std::string url;
    std::optional<std::string> title;
    std::string userAgent;
    std::optional<std::string> bundleID;
    std::optional<std::string> faviconURL;
    std::int64_t tabIndex = 0;
    bool active = false;
    std::optional<std::int64_t> referrerID;
    std::optional<std::int64_t> referrerTabID;

    nlohmann::ordered_json json() const;
    // Throws nlohmann's errors for a missing or mistyped required key.
    static CodableTab fromJSON(const nlohmann::json& j);
    Data data() const;
    static CodableTab from(const Data& bytes);
    bool operator==(const CodableTab&) const = default;
};

// One tab of a connected browser. Main thread only.
class BrowserWindowStateTab : public std::enable_shared_from_this<BrowserWindowStateTab> {
public:
    // What the browser has told about the page the tab shows now. A short
    // quiet period after its last change it writes itself to the visit table.
    class State {
    public:
        struct OnCreatedNavigationTargetInfo {
            Date date;
            std::int64_t sourceProcessId = 0;
            std::int64_t sourceFrameId = 0;
            std::int64_t sourceTabId = 0;
            std::string url;
        };
        struct DateAndUrl {
            Date date;
            std::string url;
        };
        struct TransitionInfo {
            Date date;
            std::string transitionType;
            std::vector<std::string> transitionQualifiers;
        };

        explicit State(std::weak_ptr<BrowserWindowStateTab> tab = {});
        ~State();
        State(State&&) noexcept;
        State& operator=(State&&) noexcept;

        std::weak_ptr<BrowserWindowStateTab> tab;
        std::optional<OnCreatedNavigationTargetInfo> onCreatedNavigationTargetInfo;
        std::optional<DateAndUrl> onDOMContentLoadedAt;
        std::optional<DateAndUrl> onBeforeNavigateAt;
        std::optional<DateAndUrl> onCompletedAt;
        std::optional<TransitionInfo> onReferenceFragmentUpdated;
        std::optional<TransitionInfo> onHistoryStateUpdatedInfo;
        std::optional<TransitionInfo> onCommittedInfo;
        std::optional<bool> selected;
        std::optional<bool> pinned;
        std::optional<std::string> title;
        std::optional<std::string> status;
        std::optional<std::string> url;
        std::optional<std::string> favIconUrl;
        std::optional<bool> hasFocus;
        // Set while the browser's history is asked where this page's visit
        // began: its answer makes the visit, so the writer starts none.
        bool waitsForHistory = false;

        // Copies "selected", "pinned", "title", "status", "url" and
        // "favIconUrl" when present with the right type, then changed().
        void update(const nlohmann::json& json);
        // Asks for a write 0.1 s after the last change; never for
        // "chrome://newtab/" or an empty address.
        void changed();
        // Inserts or updates the tab's visit, inside the caller's write.
        // Throws the database's errors.
        void save(sql::Database& db);

        std::optional<std::string> transition() const;
        std::optional<std::vector<std::string>> transitionQualifiers() const;
        std::optional<Date> navigationTime() const;
        std::optional<Date> documentReadyTime() const;
        std::optional<std::string> addressToRecord() const;

    private:
        friend class BrowserWindowStateTab;
        void write();
        void updateCurrentVisit(BrowserWindowStateTab& tab, sql::Database& db,
                                std::optional<std::int64_t> applicationWindowId);
        void insertVisit(BrowserWindowStateTab& tab, BrowserWindowState& windowState, sql::Database& db,
                         const std::string& address, std::optional<std::int64_t> applicationWindowId);

        std::unique_ptr<Debouncer> writer_;
    };

    // From the extension's tab object: "id", "windowId", "index" (integers)
    // and "active" (bool) are required (BrowserWindowStateError
    // invalidParameter). Asks for the state's first write, posts "tabCreated".
    static std::shared_ptr<BrowserWindowStateTab> make(const nlohmann::json& json,
                                                       const std::shared_ptr<BrowserWindowState>& windowState,
                                                       const std::string& creationGroup);
    ~BrowserWindowStateTab();
    BrowserWindowStateTab(const BrowserWindowStateTab&) = delete;
    BrowserWindowStateTab& operator=(const BrowserWindowStateTab&) = delete;

    const std::int64_t tabId;
    State state;
    const std::string creationGroup;
    std::optional<Date> focusChangedAt;
    std::optional<Data> screenshot;
    Date screenshotTakenAt = Date::distantPast();
    WebURLVisitRef currentVisit;
    // Where a page reached without a pending link click takes its referrer
    // from: the tab's visit before the current page.
    WebURLVisitRef previousVisit;
    std::weak_ptr<BrowserWindowState> windowState;
    Date lastModified;

    std::int64_t windowId() const { return windowId_; }
    std::int64_t index() const { return index_; }
    bool active() const { return active_; }
    std::optional<bool> hasFocus() const { return hasFocus_; }

    // Each setter applies the tab's change rules (writes, update notices,
    // screenshots, focus time).
    void setWindowId(std::int64_t windowId);
    void setIndex(std::int64_t index);
    void setActive(bool active);
    void setHasFocus(std::optional<bool> hasFocus);

    // The state's address, empty without one.
    std::string url() const { return state.url.value_or(""); }
    std::optional<std::string> title() const { return state.title; }
    std::optional<QRectF> bounds() const;
    bool needsScreenshot() const { return lastModified > screenshotTakenAt; }
    // The window state's message time; now when the state is gone.
    Date currentMsgTime() const;

    // The tab shows `url` from now on: ends the current visit ("replaced")
    // and starts a fresh navigation state.
    void newState(const std::string& url);
    // Applies tabs.onUpdated.
    void update(const nlohmann::json& json);
    // Makes a stored, ended visit the current one again (inside the
    // caller's write); throws the database's errors.
    void reopen(const WebURLVisitRef& visit, sql::Database& db);
    void requestScreenshotIfNeeded();
    // "tabUpdated" 0.1 s after the last call.
    void scheduleUpdate();
    // Ends the current visit ("close") at `at` and posts "tabClosed". Once;
    // the owner calls it when it drops the tab.
    void discard(Date at);

    CodableTab codableTab() const;
    // "(<windowId>:<tabId>:<index> '<url>' '<title|nil>')"
    std::string description() const;

    // Tests: the timers of the update notices and the state writers; empty
    // goes back to Qt timers.
    static void setTimersForTesting(MainTimerFactory timers);
    static MainTimerFactory timers();

private:
    BrowserWindowStateTab(std::int64_t tabId, std::string creationGroup);

    std::int64_t windowId_ = -1;
    std::int64_t index_ = -1;
    bool active_ = false;
    std::optional<bool> hasFocus_;
    bool discarded_ = false;
    std::unique_ptr<MainTimer> updateDebouncer_;
};

}  // namespace mnemix
