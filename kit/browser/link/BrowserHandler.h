#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/EventExtensions.h"
#include "common/MainTimer.h"
#include "common/Promise.h"
#include "db/WebSession.h"
#include "sql/DatabasePool.h"

namespace mnemix {

class AppToBrowserProtocol;
class Browser;
class BrowserConnection;
class BrowserWindowState;
class Debouncer;

// What a call of the extension fails with; the text is the case name.
class BrowserHandlerCallError : public std::runtime_error {
public:
    enum class Kind { argumentError, unknownFunction };
    explicit BrowserHandlerCallError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// What the handlers use of the rest of the recorder. Each has a default;
// tests replace them.
struct BrowserHandlerEnvironment {
    // app.db's pool; none while the recorder does not run.
    std::function<std::shared_ptr<sql::DatabasePool>()> db;
    std::function<std::optional<std::string>()> outputPath;
    std::function<Promise<std::shared_ptr<BrowserWindowState>>(std::shared_ptr<AppToBrowserProtocol>,
                                                               std::shared_ptr<WebSession>)>
        createWindowState;
    // The current screen window list as JSON, for the failure dump.
    std::function<nlohmann::json()> windowList;
    // Where the failure dumps go (made 0700, files 0600).
    std::function<std::filesystem::path()> dumpFolder;
    // The 20-s wait check and the heartbeat; empty means Qt timers.
    MainTimerFactory timers;
    double retryDelay = 0.5;

    static BrowserHandlerEnvironment& shared();
    // Everything back to the defaults.
    static void reset();
};

// The app side of one extension connection: answers the extension's calls,
// carries the "connect" handshake and builds the browser's window state.
// Lives on the main thread.
class BrowserHandler : public std::enable_shared_from_this<BrowserHandler> {
public:
    // (reply, error text): exactly one call per extension call.
    using ReplyHandler = std::function<void(const std::optional<nlohmann::json>& reply,
                                            const std::optional<std::string>& error)>;

    static std::shared_ptr<BrowserHandler> make(std::shared_ptr<BrowserConnection> browserConnection);
    ~BrowserHandler();
    BrowserHandler(const BrowserHandler&) = delete;
    BrowserHandler& operator=(const BrowserHandler&) = delete;

    std::shared_ptr<BrowserConnection> browserConnection;
    std::weak_ptr<Browser> browser;
    std::optional<std::string> browserGuid;
    std::shared_ptr<WebSession> webSession;
    std::shared_ptr<BrowserWindowState> windowState;
    const std::int64_t id;

    // Handles the call on a later turn of the main queue.
    void _call(const std::string& function, std::int64_t time, const nlohmann::json& args,
               ReplyHandler replyHandler);
    // The connection has closed: leaves the browser and the registry.
    void disconnect();

    // Equal when both serve the same connection object (or both none).
    bool operator==(const BrowserHandler& other) const {
        return browserConnection == other.browserConnection;
    }

    // The registry of handlers whose window state is built; safe from any
    // thread (copies).
    static std::vector<std::shared_ptr<BrowserHandler>> connectedHandlers();
    static void addConnection(const std::shared_ptr<BrowserHandler>& handler);
    static void updateUnendedVisits(const std::shared_ptr<BrowserWindowState>& windowState);
    // When the last window-state failure was reported; tests clear it.
    static std::optional<Date>& lastInitFailureReport();

    // Bringing a browser (and one of its profiles) to a connected extension
    // for the app. A request waits until a session of that browser and
    // profile registers, or fails.
    using SessionIds = std::vector<std::int64_t>;
    struct WaitingForConnection {
        std::string bundleId;
        std::optional<std::string> profile;  // none: any profile
        Date date;
        Promise<SessionIds> promise;
    };
    // The ids of the registered sessions of the browser (and profile) at
    // once, else launches it and waits for its extension. Every request
    // settles: fulfilled by a matching registration, rejected when the
    // browser is not installed, cannot start or does not connect within
    // `startTimeout` seconds. Any thread; the work runs on the main thread.
    static Promise<SessionIds> connectBrowser(const std::string& bundleId,
                                              const std::optional<std::string>& profile, double startTimeout);
    // A handler of `session` has registered: fulfils and drops every waiting
    // request it matches.
    static void fulfilWaiting(const WebSession& session);
    // Starts the browser with `arguments` and arms the request's time-out.
    static void launchBrowser(const std::string& bundleId, const Promise<SessionIds>& promise,
                              double startTimeout, const std::vector<std::string>& arguments = {});
    // Asks a running browser for a profile: on Linux by starting its program
    // again with the profile's launch arguments, which the running instance
    // takes over. Reports nothing; the request waits for the extension.
    static void selectProfileFromMenu(const std::string& profile, const RunningApplication& application);
    // The requests still waiting, in registration order (a copy).
    static std::vector<WaitingForConnection> waitingConnections();

private:
    struct Token {};

public:
    BrowserHandler(Token, std::shared_ptr<BrowserConnection> connection);

private:
    void handleCall(const std::string& function, std::int64_t time, const nlohmann::json& args,
                    const ReplyHandler& reply);
    void connect(const nlohmann::json& args, const ReplyHandler& reply);
    void buildWindowState(int attempt);
    void windowStateReady(const std::shared_ptr<BrowserWindowState>& state);
    void windowStateFailed(const std::string& error);
    void heartbeat();

    std::unique_ptr<Debouncer> heartbeatDebouncer_;
    std::unique_ptr<MainTimer> connectWait_;
    std::unique_ptr<MainTimer> retryTimer_;
};

}  // namespace mnemix
