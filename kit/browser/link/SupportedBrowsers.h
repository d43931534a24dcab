#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/EventExtensions.h"
#include "common/MainTimer.h"
#include "common/Promise.h"

namespace mnemix {

class BrowserHandler;
class WebSession;

enum class BrowserState { notStarted, runningAndNotConnected, appNeedsUpdate, extNeedsUpdate, connected };

const char* browserStateText(BrowserState state);
std::optional<BrowserState> browserStateFrom(const std::string& text);
// True while the user has something to do about the browser.
bool showIndicator(BrowserState state);

// One browser whose extension the system supports. Main thread only.
class Browser : public std::enable_shared_from_this<Browser> {
public:
    Browser(std::string name, std::string detectedName, std::string bundleId, std::string extensionUrl,
            std::string version);
    Browser(std::string name, std::string bundleId, std::string extensionUrl, std::string version);

    // The registered handlers, one per connection.
    std::vector<std::shared_ptr<BrowserHandler>> connections;
    // The browser's desktop file as a file:// address; none when not installed.
    std::optional<std::string> installURL;
    std::string name;
    std::string detectedName;
    std::string bundleId;
    std::string extensionUrl;
    std::string version;

    BrowserState status() const { return status_; }
    // A change prints "Browser.status <description>" and schedules a status
    // check 3 s later.
    void setStatus(BrowserState status);

    bool isInstalled() const;
    void launch() const;
    void open(const std::string& address) const;

    void add(const std::shared_ptr<BrowserHandler>& handler);
    void remove(const std::shared_ptr<BrowserHandler>& handler);

    // "<bundleId>: <status> [<guid>|nil, ...]"
    std::string description() const;

    // The extension version check: the recorder's connected extensions
    // paired with the versions published for their browsers.
    struct BrowserExtensionConnection {
        std::string browserName;
        std::string userAgent;
        std::string extensionVersion;
        bool operator==(const BrowserExtensionConnection&) const = default;
    };
    struct BrowserExtensionVersion {
        std::string browserName;  // "firefox" or "chrome"
        std::string version;
        bool operator==(const BrowserExtensionVersion&) const = default;
    };
    struct BrowserConnectionState {
        enum class State { upToDate, noPublishedVersionAvailable, newVersionAvailable, unkown };
        BrowserExtensionConnection connection;
        std::optional<BrowserExtensionVersion> lastPublishedVersion;
        State state = State::unkown;
        bool operator==(const BrowserConnectionState&) const = default;
    };
    // The recorder's dictionaries ("browserName", "userAgent",
    // "extensionVersion"; "<nil>" for a missing key), in order.
    static Promise<std::vector<BrowserExtensionConnection>> getBrowserExtensionConnections(
        Promise<std::vector<std::map<std::string, std::string>>> getData);
    // The published versions: texts under "firefoxExtensionVersion" and
    // "chromeExtensionVersion", in this order; other values are skipped.
    static Promise<std::vector<BrowserExtensionVersion>> getBrowserExtensionVersions(
        Promise<nlohmann::json> getData);
    // Each connection with the first published version of its browser (the
    // browser's name holds "chrome" or "firefox", any case): `unkown` with
    // it, `noPublishedVersionAvailable` without. The versions themselves are
    // not compared. Fails with the error of a failed input.
    static Promise<std::vector<BrowserConnectionState>> checkBrowserConnectionVersions(
        Promise<std::vector<BrowserExtensionConnection>> getConnections,
        Promise<std::vector<BrowserExtensionVersion>> getPublishedExtensions);
    nlohmann::ordered_json json() const;
    // Throws nlohmann's errors for a missing key and std::invalid_argument
    // for an unknown status.
    static std::shared_ptr<Browser> fromJSON(const nlohmann::json& j);

private:
    BrowserState status_ = BrowserState::notStarted;
};

// The versions of the browser extensions the backend publishes (its node
// "releases/development"), read once per call. The cloud client provides
// it; without one every read fails with "observeSingleEvent failed", as a
// read that finds no dictionary does.
class PublishedExtensionReleases {
public:
    virtual ~PublishedExtensionReleases() = default;
    virtual Promise<nlohmann::json> development() = 0;

    static void setShared(std::shared_ptr<PublishedExtensionReleases> releases);
    // The shared source's read, or the failure above without one.
    static Promise<nlohmann::json> readDevelopment();
};

class SupportedBrowsers {
public:
    static SupportedBrowsers& shared();
    static const std::shared_ptr<Browser>& chrome();
    static const std::shared_ptr<Browser>& firefox();
    static const std::shared_ptr<Browser>& safari();

    std::vector<std::shared_ptr<Browser>> browsers;
    std::vector<std::shared_ptr<BrowserHandler>> allConnections() const;
    // The first listed browser whose detectedName equals `name`.
    std::shared_ptr<Browser> byDetectedName(const std::optional<std::string>& name) const;
};

// The identifiers a supported browser's windows are stored under: each
// listed browser's bundle identifier and the Linux desktop ids and
// executable names the platform table gives it.
std::vector<std::string> supportedBrowserIdentities();
// Makes them the supported browsers of the window records
// (ActiveWindow::isSupportedBrowser). Each process runs it at start, before
// app.db is opened: its migrations ask.
void installSupportedBrowserIds();

// The bundle identifier of the session's browser: its own when stored, else
// the supported browser its user agent names; none otherwise.
std::optional<std::string> browserBundleId(const WebSession& session);

class BrowserExtensionsHelperDelegate {
public:
    virtual ~BrowserExtensionsHelperDelegate() = default;
    virtual void didChangeBrowserState(bool partlyOK) = 0;
};

// Follows which supported browsers run and folds their states into one flag
// for the delegate: true when none runs or one is connected.
class BrowserExtensionsHelper {
public:
    // The bundle identifiers of the running supported browsers.
    using RunningBrowsers = std::function<std::set<std::string>()>;

    // Starts observing and queues the first refresh. `pollInterval` is how
    // often the process list is read.
    explicit BrowserExtensionsHelper(MainTimerFactory timers = {}, RunningBrowsers running = {},
                                     double pollInterval = 2.0);
    ~BrowserExtensionsHelper();
    BrowserExtensionsHelper(const BrowserExtensionsHelper&) = delete;
    BrowserExtensionsHelper& operator=(const BrowserExtensionsHelper&) = delete;

    static BrowserExtensionsHelper& shared();
    // Tests put their own here; nullptr goes back to the default.
    static void setShared(std::shared_ptr<BrowserExtensionsHelper> helper);

    std::weak_ptr<BrowserExtensionsHelperDelegate> delegate;
    std::optional<bool> partlyOK() const { return partlyOK_; }

    void startObserveApplications();
    void stopObserveApplications();
    // Will-launch and did-terminate notifications of a listed browser set its
    // state; everything else is ignored.
    void notificationCenter(const Notification& notification);
    void checkExtensionStatus(double delay);
    // Every listed browser "notStarted", then the running ones
    // "runningAndNotConnected".
    void refresh();

    // Bundle identifiers of the supported browsers that have a process in /proc.
    static std::set<std::string> runningBrowsersFromProc();

private:
    void poll();

    MainTimerFactory timers_;
    RunningBrowsers running_;
    double pollInterval_;
    std::unique_ptr<MainTimer> pollTimer_;
    std::set<std::string> lastRunning_;
    std::vector<std::pair<std::shared_ptr<bool>, std::unique_ptr<MainTimer>>> checks_;
    std::optional<bool> partlyOK_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mnemix
