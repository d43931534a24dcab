#pragma once

#include <QPointer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/MainTimer.h"
#include "common/OperationQueue.h"
#include "extensions/Extension.h"
#include "extensions/ExtensionBus.h"
#include "extensions/ExtensionError.h"
#include "extensions/windows/ExtensionWindowHost.h"
#include "menubar/ExtensionFunction.h"

namespace mnemix::sql {
class Database;
class DatabasePool;
}  // namespace mnemix::sql

namespace tavrinox {
class AIChatModelNew;
class MnemixModeController;
class MnemixModeLauncher;
}  // namespace tavrinox

namespace tavrinox::extensions {

inline constexpr const char* messagesChannel = "messages";
inline constexpr const char* systemChannel = "system";
inline constexpr const char* recorderChannel = "recorder";
inline constexpr const char* callsChannel = "calls";
inline constexpr const char* uiChannel = "ui";

// Seconds between 1970-01-01 and 2001-01-01: application events on
// "system" count their dates from 2001, every other record from 1970.
inline constexpr double appBroadcastEpochOffset = 978307200.0;

// The app's typed message on the bus. Absent fields are left out; "origin"
// is always written.
struct Message {
    std::optional<std::string> event;
    std::string origin = "app";
    std::optional<std::string> extensionID;
    std::optional<std::string> responseID;
    std::optional<nlohmann::json> data;
    nlohmann::json toJSON() const;
};

// The extension host: owns this run's bus server, the app's two connections
// and the request tasks.
class ExtensionManager : public ExtensionWindowOwners {
public:
    // Runs one request by name: the extension's id, the method, the data as
    // JSON text (absent when the request had none). Returns the answer's
    // value (absent for none) or throws.
    using RequestHandler = std::function<std::optional<nlohmann::json>(
        const std::string& extensionID, const std::string& method, const std::optional<std::string>& data)>;

    struct Configuration {
        // Holds redis-server-universal and python3.11/python3.11.
        std::filesystem::path resources;
        // This user's bus folder; empty for busFolder().
        std::filesystem::path busFolder;
        int connectAttempts = 20;
        std::chrono::milliseconds retryDelay{250};
        // The Extensions folder (<base>/Extensions); empty: none is loaded.
        std::function<std::filesystem::path()> extensionsFolder;
        // Whether a user is signed in to the cloud account.
        std::function<bool()> signedIn;
        std::function<void(const std::string& title, const std::string& text)> alert;
        // The read-only query pools; empty: the app's own.
        std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> activityPool;
        std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> extrasPool;
        // How long an extension's query may run before it is stopped.
        std::chrono::milliseconds queryDeadline{5000};
        // What the "ui." requests ask and move; absent: the app's own.
        tavrinox::AIChatModelNew* chat = nullptr;
        tavrinox::MnemixModeController* timeline = nullptr;
        tavrinox::MnemixModeLauncher* launcher = nullptr;
        // The server's restarts: after `serverRestartLimit` ends in a row
        // within 10 s of their start the user is told once and it is tried
        // again `serverRetryLater` seconds on (or when an extension is
        // turned on). Timers: empty for the main thread's Qt timers.
        mnemix::MainTimerFactory timers;
        int serverRestartLimit = 5;
        double serverRetryLater = 600;
        // The log the alert names; empty: the app's log file.
        std::filesystem::path logFile;
    };
    static constexpr std::size_t maximumRows = 100;

    ExtensionManager();
    explicit ExtensionManager(Configuration configuration);
    ~ExtensionManager() override;
    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;

    static ExtensionManager& shared();
    // The app's own wiring (folder, sign-in, alerts); before start().
    void configure(std::function<std::filesystem::path()> extensionsFolder, std::function<bool()> signedIn,
                   std::function<void(const std::string& title, const std::string& text)> alert);

    // Main thread. Loads the private and the product's own extensions once
    // (only while signed in); the product's own are turned on.
    void loadExtensions();
    // Main thread. Rescans the Extensions folder: new folders are listed
    // (not enabled), vanished ones unlisted (not stopped), the rest keep
    // their objects; the product's own are reloaded when asked. Throws the
    // file system's error.
    void refreshExtensions(bool reloadBuiltIn);
    // The product's own extensions of <Extensions>/.pilvar, created when
    // missing, in listing order. Throws the file system's error.
    std::vector<std::shared_ptr<Extension>> loadPilvarExtensions();
    // Main thread. A new private extension from the template, with one
    // "Default Workflow". Throws ExtensionError or the file system's error.
    std::shared_ptr<Extension> createExtension();
    // The functions of the enabled private extensions for a capability, as
    // (extension id, function), in list and registered order.
    std::vector<std::pair<std::string, Extension::Function>> functions(
        Extension::Capability capability) const;
    // The same as the menus list them.
    std::vector<ExtensionFunction> functionEntries(Extension::Capability capability) const;
    // Whether any private extension, enabled or not, offers a function there.
    bool hasFunctions(Extension::Capability capability) const;
    // The workflows of the private, then the product's own extensions.
    tavrinox::Workflows allScripts() const;
    // Turns on the private extensions named in "enabledExtensions".
    void enableStoredExtensions();
    const std::vector<std::shared_ptr<Extension>>& privateExtensions() const { return privateExtensions_; }
    // The private extension of that id, else the product's own; none.
    std::shared_ptr<Extension> extensionWithId(const std::string& id) const;
    const std::vector<std::shared_ptr<Extension>>& pilvarExtensions() const { return pilvarExtensions_; }
    std::shared_ptr<Extension> pilvarExtensionWithId(const std::string& id) const;
    // Main thread. Loads a folder of <Extensions>/.pilvar and replaces the
    // entry of the same id in place or appends it. Throws ExtensionError.
    std::shared_ptr<Extension> registerPilvarExtension(const std::filesystem::path& folder);
    // Whether the user switched this product's extension off: loads and
    // syncs then leave it off.
    bool userTurnedOff(const Extension& extension) const;
    // <base>/Extensions; throws ExtensionError when none is configured.
    std::filesystem::path extensionsFolder() const;
    // Main thread. Run after every load of the extensions (the product's own
    // extensions kept current from their library).
    void setAfterLoad(std::function<void()> afterLoad) { afterLoad_ = std::move(afterLoad); }
    bool didLoadExtensions() const { return didLoadExtensions_; }
    // Main thread. Copies the folder into the Extensions folder unless it
    // lies there already (an existing folder of that name is never
    // replaced), loads it, and replaces the entry of the same id in place or
    // appends it. Throws ExtensionError or the file system's error.
    std::shared_ptr<Extension> importExtension(const std::filesystem::path& folder);
    // Main thread. Unlists the extension and deletes its folder, which must
    // lie directly in the Extensions folder.
    void deleteExtension(const std::shared_ptr<Extension>& extension);

    // Off the main thread, once per run: ends leftover interpreters, starts
    // the server, connects and subscribes. Throws ExtensionError; the app
    // then carries on without extensions.
    void start();
    // Server, connections, request tasks. Blocks until they are done.
    void shutdown();
    bool isConnected() const { return client_.connected(); }
    // The bus is down, or was lost within the last 10 s.
    bool busTroubled() const;
    // Main thread. A server given up after failed restarts is tried again
    // now (the user turned an extension on); nothing otherwise.
    void retryBus();
    // Request tasks that wait for the main thread give up once this is set.
    bool shuttingDown() const { return shutDown_; }
    // The address extension processes get on descriptor 3; absent before
    // start() succeeded.
    std::optional<BusAddress> busAddress() const;
    std::filesystem::path interpreterPath() const;

    // Publishing never throws and never waits: failures are logged.
    void publish(const Message& message, const std::string& channel = messagesChannel);
    void publishJSON(const std::string& extensionID, const std::optional<std::string>& event,
                     const std::optional<std::string>& responseID, const std::optional<nlohmann::json>& data);
    void publish(const std::string& channel, const std::string& bytes);
    // An event for one extension on "messages" (a function the user picked,
    // a window's events): origin "app", no response id.
    void publishEvent(const std::string& extensionID, const std::string& event,
                      const std::optional<nlohmann::json>& data = std::nullopt) override;
    // The extension of that id as its windows know it.
    std::optional<WindowExtension> windowExtension(const std::string& id) const override;

    // The subscriber's receiver (on the bus thread): parses and starts a task.
    void handleIncomingMessage(const std::string& payload);
    void handleRequest(const std::string& event, const std::string& extensionID,
                       const std::optional<std::string>& responseID, const std::optional<std::string>& data);
    // Routes by name: "extension.", "sql." and "ui." here, everything else to
    // the extension API's handler when one is installed.
    std::optional<nlohmann::json> handleBridgeMessage(const std::string& extensionID,
                                                      const std::string& method,
                                                      const std::optional<std::string>& data);
    // The windows, or throws ExtensionError without the web engine.
    ExtensionWindowHost& availableWindows();
    // "extension.register": replaces the calling extension's capabilities
    // as a whole (on the main thread); a bad request changes nothing.
    void handleRegister(const std::string& extensionID, const std::optional<std::string>& data);
    // "sql.runSQL": {"result": the first 100 rows} of one read-only statement.
    nlohmann::json handleRunSQLRequest(const std::optional<std::string>& data);
    // "ui.renderHTML" and "ui.closeWindow", carried out on the main thread.
    std::optional<nlohmann::json> handleWindowRequest(const std::string& extensionID,
                                                      const std::string& method,
                                                      const std::optional<std::string>& data);
    // Main thread. The extension windows, made on first use (with the
    // services set before, else the app's own): those of the web windows'
    // process, or of the windows' code where a program links it in.
    ExtensionWindowHost* windows();
    void setWindowServices(ExtensionWindowServices services) { windowServices_ = std::move(services); }

    // The extension API (workflows, recorder, ai ... requests) installs its
    // router here; without one those requests are answered unsupported.
    void setExtensionAPIHandler(RequestHandler handler);

private:
    // The "ui." requests but the two window ones (ExtensionUIRequests.cpp).
    static bool isUIRequest(const std::string& method);
    std::optional<nlohmann::json> handleUIRequest(const std::string& extensionID, const std::string& method,
                                                  const std::optional<std::string>& data);
    std::string handleShowNotificationMessage(const std::optional<std::string>& data,
                                              const std::string& extensionID);
    void handleOpenAskMessage(const std::optional<std::string>& data, const std::string& extensionID);
    void handleOpenSearchMessage(const std::optional<std::string>& data, const std::string& extensionID);
    void handleOpenViewMessage(const std::optional<std::string>& data, const std::string& extensionID);
    void handleViewPositionMessage(const std::optional<std::string>& data, const std::string& extensionID);

    void endLeftoverExtensionProcesses();
    std::vector<std::shared_ptr<Extension>> loadFolder(const std::filesystem::path& folder,
                                                       bool isPilvarExtension);
    std::vector<std::shared_ptr<Extension>> loadPrivateExtensions();
    Extension::Services extensionServices();
    void stopExtensions();
    // Its windows close when its program ends.
    void adopt(const std::shared_ptr<Extension>& extension);
    void send(const std::string& channel, const std::string& bytes);
    // Main thread: the restart policy for the server's ends.
    void serverEnded(const std::string& cause, bool shortLived);
    void armServerTimer(double seconds);

    Configuration configuration_;
    RedisServer server_;
    BusClient client_;
    mutable std::mutex mutex_;
    std::optional<BusAddress> address_;
    RequestHandler extensionAPI_;
    // Our own pool, not Qt's: its hand-overs (a request in, the end of every
    // request at shutdown) and its own bookkeeping are under locks
    // ThreadSanitizer sees.
    mnemix::OperationQueue requests_;
    std::atomic<bool> shutDown_{false};
    // Work handed to the main thread checks this first: it may run after
    // the manager is gone (a test's, or one whose shutdown outran it).
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::atomic<bool> started_{false};
    std::atomic<bool> warnedLoss_{false};
    // Main thread: the server's ends in a row, whether it was given up and
    // whether the user heard of it.
    int serverFailures_ = 0;
    bool serverGivenUp_ = false;
    bool serverAlerted_ = false;
    std::unique_ptr<mnemix::MainTimer> serverTimer_;
    std::vector<std::shared_ptr<Extension>> privateExtensions_;
    std::vector<std::shared_ptr<Extension>> pilvarExtensions_;
    bool didLoadExtensions_ = false;
    std::function<void()> afterLoad_;
    ExtensionWindowServices windowServices_;
    // Owned; the application object deletes it when it goes first.
    QPointer<ExtensionWindowHost> windows_;
    // The context of the extensions' links to the windows; goes first.
    std::unique_ptr<QObject> windowLink_ = std::make_unique<QObject>();
    // start() and shutdown() never overlap.
    std::mutex lifecycleMutex_;
};

// The rows of one statement (at most ExtensionManager::maximumRows), a
// later column of a name replacing an earlier one; dates as seconds since
// 1970, blobs as base64. Stopped at the deadline.
std::vector<nlohmann::json> fetchRows(mnemix::sql::Database& db, const std::string& sql,
                                      std::chrono::milliseconds deadline);

// The pids of processes of this user whose argv[0] is exactly the
// interpreter path and whose script lies in `extensionsFolder` (leftovers
// of an earlier run of this app), read from procRoot. Those of another
// program's folder (a second app, a test) are its own, running ones.
std::vector<int> leftoverInterpreters(const std::filesystem::path& procRoot, const std::string& interpreter,
                                      const std::filesystem::path& extensionsFolder);

}  // namespace tavrinox::extensions
