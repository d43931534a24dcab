#pragma once

#include <QRectF>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser/WebURLVisit.h"
#include "browser/link/AppToBrowserProtocol.h"
#include "browser/link/BrowserWindowStateTab.h"
#include "browser/link/BrowserWindowStateWindow.h"
#include "browser/link/WindowDetection.h"
#include "common/Date.h"
#include "common/Promise.h"
#include "db/UpdatePublisher.h"
#include "db/WebSession.h"

namespace mnemix {

namespace sql {
class Database;
}

// What the event handling throws; its text is the case name.
class BrowserWindowStateError : public std::runtime_error {
public:
    enum class Kind { cannotHandle, invalidParameter, unhandledMessage };

    explicit BrowserWindowStateError(Kind kind);
    Kind kind() const { return kind_; }

    static const char* rawValue(Kind kind);

private:
    Kind kind_;
};

// The recorder's model of one connected browser (one web session): its
// windows and tabs, held-back messages, pending link clicks and the channel
// to its extension. Lives on the main thread.
class BrowserWindowState : public std::enable_shared_from_this<BrowserWindowState> {
public:
    using Tab = BrowserWindowStateTab;
    using Window = BrowserWindowStateWindow;
    using ReplyHandler = std::function<void(const std::optional<nlohmann::json>& reply,
                                            const std::optional<std::string>& error)>;

    // A message held back while window detection runs.
    struct Msg {
        std::string message;
        Date date;
        std::vector<nlohmann::json> arguments;
        ReplyHandler replyHandler;
    };

    // A link click that waits for the tab's visit of the same address.
    struct PendingVisit {
        std::string type;
        double time = 0;  // the event's raw "timeStamp", ms since 1970
        std::string baseURI;
        std::string target;
        std::string href;
        WebURLVisitRef webUrlVisit;
        Date date;
    };

    // An empty state; `date` starts currentMsgTime.
    static std::shared_ptr<BrowserWindowState> make(std::shared_ptr<WebSession> webSession, Date date,
                                                    std::shared_ptr<AppToBrowserProtocol> browserService);
    ~BrowserWindowState();
    BrowserWindowState(const BrowserWindowState&) = delete;
    BrowserWindowState& operator=(const BrowserWindowState&) = delete;

    // Asks the extension for its windows, detects each on screen and yields
    // the state; rejected with the first error. Call on the main thread; the
    // promise settles there.
    static Promise<std::shared_ptr<BrowserWindowState>> create(
        std::shared_ptr<AppToBrowserProtocol> connection, std::shared_ptr<WebSession> webSession);
    static Promise<std::shared_ptr<BrowserWindowState>> create(
        const nlohmann::json& windowList, Date date, std::shared_ptr<WebSession> webSession,
        std::shared_ptr<AppToBrowserProtocol> browserService);

    // --- Fields
    std::vector<PendingVisit> pendingVisits;
    std::weak_ptr<Tab> focusTab;
    std::vector<Msg> delayedMessages;
    std::int64_t delayMessages = 0;
    std::set<std::int64_t> detectingWindowIds;
    std::vector<std::shared_ptr<Window>> windows;
    std::vector<std::shared_ptr<Tab>> tabs;
    std::int64_t focusWindowId = -1;
    std::set<std::int64_t> removedWindowIds;
    const std::shared_ptr<WebSession> webSession;
    const std::shared_ptr<AppToBrowserProtocol> browserService;

    // The latest message time seen; never moves back (an earlier one is
    // logged as out-of-band and ignored).
    Date currentMsgTime() const { return currentMsgTime_; }
    void setCurrentMsgTime(Date date);

    // --- Model
    std::shared_ptr<Window> windowById(std::int64_t id) const;
    std::shared_ptr<Tab> tabById(std::int64_t id) const;
    void addWindow(const WindowDetection::AppWindow& appWindow);
    void removeWindow(std::int64_t id);
    std::shared_ptr<Tab> addTab(const nlohmann::json& json);
    // Takes the tab out of the list; the caller discards it.
    std::shared_ptr<Tab> removeTab(std::int64_t tabId);
    // Marks each tab inactive; each one's "tabUpdated" follows 0.1 s after
    // its last change.
    void deactivateTabs(const std::vector<std::shared_ptr<Tab>>& tabs);
    // The place of the first element with this id (a tab's tabId, a
    // window's id).
    static std::optional<std::size_t> firstIndex(std::int64_t withId,
                                                 const std::vector<std::shared_ptr<Tab>>& in);
    static std::optional<std::size_t> firstIndex(std::int64_t withId,
                                                 const std::vector<std::shared_ptr<Window>>& in);
    std::vector<CodableTab> codableTabs() const;
    std::optional<PendingVisit> takePendingVisit(const std::string& href);
    void dropStalePendingVisits(Date now = Date::now());
    void adoptBundleIdentifier(std::int32_t pid);
    std::string description() const;
    // Origin ("left", "top") and size ("width", "height"); none when one is
    // not an integer.
    static std::optional<QRectF> windowBounds(const nlohmann::json& json);

    // --- Event handling
    // Answers exactly once: {"ok": 1}, or the error text
    // "<case> <event> <pretty arguments|->".
    void handle(const std::string& message, Date date, const std::vector<nlohmann::json>& arguments,
                ReplyHandler replyHandler);
    void process(const std::string& message, Date date, const std::vector<nlohmann::json>& arguments);
    bool detectUnknownWindows(const std::vector<nlohmann::json>& arguments);
    static std::vector<std::int64_t> windowIds(const std::vector<nlohmann::json>& arguments);
    void setFocus(const std::shared_ptr<Tab>& tab);
    std::vector<std::string> currentHistory() const;

    // --- Visit recovery
    // Set while a connection's state waits for its stored visits: its tabs
    // start no visit of their own until restoreSession has given them theirs.
    bool restorePending = false;
    void connectionLost();
    // Inside the caller's write; throws the database's errors.
    void restoreSession(sql::Database& db);
    void updateUnendedVisits();

    // --- Process-wide
    // Safe from any thread: they read the copy the main thread publishes.
    static std::optional<std::string> activeTabURL(std::uint32_t windowNumber);
    static std::vector<WebURLVisitRef> allCurrentVisits();
    static const UpdatePublisher<CodableTab>& tabUpdates();
    static std::atomic<bool> ignoreIncognitoWindows;
    static std::function<void(const std::string&)> logger;
    static std::optional<nlohmann::json> lastWindowList();

    // How long the creation queue waits for one window's detection before
    // it gives the creation up, in seconds.
    static double detectionWaitLimit();
    static void setDetectionWaitLimit(double seconds);

private:
    BrowserWindowState(std::shared_ptr<WebSession> webSession, Date date,
                       std::shared_ptr<AppToBrowserProtocol> browserService);

    void shift(std::int64_t windowId, std::int64_t position, std::int64_t delta);
    void requestGrab(double after);
    void processCustomEvent(const std::string& message, const std::vector<nlohmann::json>& arguments);

    Date currentMsgTime_;
};

// The window filter's facts (kit/monitor, below the link) reach the
// connected browsers' tabs through activeTabURL from then on.
void installActiveTabURLs();

}  // namespace mnemix
