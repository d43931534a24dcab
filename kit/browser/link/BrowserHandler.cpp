#include "browser/link/BrowserHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QVariantList>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "browser/BrowserChannels.h"
#include "browser/link/BrowserConnection.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/PrettyJSON.h"
#include "browser/link/SupportedBrowsers.h"
#include "browser/link/UserAgent.h"
#include "common/DateFormatting.h"
#include "common/Debouncer.h"
#include "common/JSONCoding.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "common/OpTask.h"
#include "common/Stats.h"
#include "db/AsyncWrites.h"
#include "db/Window.h"
#include "monitor/SystemMonitor.h"
#include "platform/CrashReporting.h"

namespace mnemix {
namespace {

Q_LOGGING_CATEGORY(lcHandler, "MnemixKit.BrowserLink")

std::atomic<std::int64_t> nextHandlerId{0};
std::mutex registryMutex;
std::vector<std::shared_ptr<BrowserHandler>>& registry() {
    static std::vector<std::shared_ptr<BrowserHandler>> handlers;
    return handlers;
}

constexpr const char* initFailure = "Failed to read initial state from browser";

std::string text(const nlohmann::json& object, const char* key) {
    const auto& v = jsonMember(object, key);
    if (!v.is_string()) throw BrowserHandlerCallError(BrowserHandlerCallError::Kind::argumentError);
    return v.get<std::string>();
}

std::string appInfo(const QString& value) {
    return value.isEmpty() ? "?" : value.toStdString();
}

// Written only by us, never through a link someone put in our place.
void writePrivateFile(const std::filesystem::path& path, const std::string& contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

nlohmann::json currentWindowList() {
    QVariantList list;
    for (const auto& w : copyWindowInfoList(0)) list.push_back(w.windowInfoDict);
    const QByteArray bytes = QJsonDocument::fromVariant(list).toJson(QJsonDocument::Compact);
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

BrowserHandlerEnvironment defaultHandlerEnvironment() {
    BrowserHandlerEnvironment env;
    env.db = [] { return SystemMonitor::shared().db(); };
    env.outputPath = [] { return SystemMonitor::shared().outputPath(); };
    env.createWindowState = [](std::shared_ptr<AppToBrowserProtocol> connection,
                               std::shared_ptr<WebSession> session) {
        return BrowserWindowState::create(std::move(connection), std::move(session));
    };
    env.windowList = currentWindowList;
    env.dumpFolder = [] {
        return platform::EventLogCrashReporter::defaultPath().parent_path() / "BrowserWindowState";
    };
    return env;
}

}  // namespace

BrowserHandlerCallError::BrowserHandlerCallError(Kind kind)
    : std::runtime_error(kind == Kind::argumentError ? "argumentError" : "unknownFunction"), kind_(kind) {}

BrowserHandlerEnvironment& BrowserHandlerEnvironment::shared() {
    static BrowserHandlerEnvironment env = defaultHandlerEnvironment();
    return env;
}

void BrowserHandlerEnvironment::reset() {
    shared() = defaultHandlerEnvironment();
}

BrowserHandler::BrowserHandler(Token, std::shared_ptr<BrowserConnection> connection)
    : browserConnection(std::move(connection)), id(nextHandlerId++) {
    qCInfo(lcHandler, "%s", ("BrowserHandler " + std::to_string(id) + " init").c_str());
}

BrowserHandler::~BrowserHandler() {
    qCInfo(lcHandler, "%s", ("BrowserHandler " + std::to_string(id) + " deinit").c_str());
}

std::shared_ptr<BrowserHandler> BrowserHandler::make(std::shared_ptr<BrowserConnection> browserConnection) {
    auto handler = std::make_shared<BrowserHandler>(Token{}, std::move(browserConnection));
    std::weak_ptr<BrowserHandler> weak = handler;
    auto& env = BrowserHandlerEnvironment::shared();
    handler->heartbeatDebouncer_ = std::make_unique<Debouncer>(
        1.0,
        [weak] {
            if (auto self = weak.lock()) self->heartbeat();
        },
        env.timers);
    const MainTimerFactory timers = env.timers ? env.timers : MainTimerFactory(makeQtMainTimer);
    handler->connectWait_ = timers([weak] {
        auto self = weak.lock();
        if (self && !self->windowState)
            printLine("BrowserConnection: waited 20 secs for 'connect' " + std::to_string(self->id));
    });
    handler->connectWait_->start(20.0);
    return handler;
}

void BrowserHandler::_call(const std::string& function, std::int64_t time, const nlohmann::json& args,
                           ReplyHandler replyHandler) {
    runOnMain([self = shared_from_this(), function, time, args, replyHandler = std::move(replyHandler)] {
        self->handleCall(function, time, args, replyHandler);
    });
}

void BrowserHandler::handleCall(const std::string& function, std::int64_t time, const nlohmann::json& args,
                                const ReplyHandler& replyHandler) {
    Stats::global()->count(Stats::Event::browserMessage);
    std::string label = function;
    if (function == "app:listenerCalled") {
        const auto& name = jsonMember(args, "name");
        label = "app:listenerCalled:" + (name.is_string() ? name.get<std::string>() : std::string("?"));
        if (name.is_string() && name.get<std::string>() == "runtime.onMessage") {
            const auto& list = jsonMember(args, "args");
            const auto& event =
                list.is_array() && !list.empty() ? jsonMember(list[0], "event") : jsonMember(list, "event");
            label += ":" + (event.is_string() ? event.get<std::string>() : std::string("?"));
        }
    }
    Measure::sync("BrowserHandler._call", label, [&] {
        // Arguments and replies carry addresses and titles: they stay out of
        // the log; the function and the outcome go in.
        const std::string head = "\nid:" + std::to_string(id) + " func:" + function;
        ReplyHandler reply = [head, replyHandler](const std::optional<nlohmann::json>& value,
                                                  const std::optional<std::string>& error) {
            if (value)
                qCInfo(OSLog::browserCommunication(), "BrowserHandler.call %s",
                       (head + "\nresult:ok").c_str());
            else if (error)
                qCWarning(OSLog::browserCommunication(), "BrowserHandler.call %s",
                          (head + "\nerror:" + error->substr(0, error->find(' '))).c_str());
            replyHandler(value, error);
        };
        heartbeatDebouncer_->call();
        const Date date = Date::fromTimeIntervalSince1970(static_cast<double>(time) / 1000.0);
        try {
            auto& env = BrowserHandlerEnvironment::shared();
            auto db = env.db ? env.db() : nullptr;
            if (!db) throw std::runtime_error("recorder not running");
            if (function == "connect") {
                connect(args, reply);
            } else if (function == "app:listenerCalled") {
                const auto& name = jsonMember(args, "name");
                const auto& list = jsonMember(args, "args");
                if (!name.is_string() || !list.is_array())
                    throw BrowserHandlerCallError(BrowserHandlerCallError::Kind::argumentError);
                if (windowState) {
                    windowState->handle(name.get<std::string>(), date,
                                        std::vector<nlohmann::json>(list.begin(), list.end()), reply);
                } else {
                    reply(std::nullopt, std::string("no window state"));
                    qCCritical(lcHandler, "app:listenerCalled with no window state %s",
                               (name.get<std::string>() + "(…)").c_str());
                }
#ifdef PILVAR_DEV_BROWSER_HISTORY
            } else if (function == "app:getCurrentHistory") {
                // A development aid: it hands any local client the tab history.
                if (windowState)
                    reply(nlohmann::json{{"history", windowState->currentHistory()}}, std::nullopt);
                else
                    reply(std::nullopt, std::string("no window state"));
#endif
            } else {
                throw BrowserHandlerCallError(BrowserHandlerCallError::Kind::unknownFunction);
            }
        } catch (const std::exception& e) {
            reply(std::nullopt, std::string(e.what()) + " " + function + " " + prettyJSON(args));
        }
    });
}

void BrowserHandler::connect(const nlohmann::json& args, const ReplyHandler& reply) {
    using Kind = BrowserHandlerCallError::Kind;
    if (!browserConnection) throw BrowserHandlerCallError(Kind::argumentError);
    const std::string userAgent = text(args, "userAgent");
    auto browserFound = SupportedBrowsers::shared().byDetectedName(UserAgent::parse(userAgent).browserName);
    if (!browserFound) throw BrowserHandlerCallError(Kind::argumentError);
    const std::string guid = text(args, "sessionGuid");
    const std::string portName = text(args, "portName");
    const std::string extensionId = text(args, "extensionId");
    const std::string version = text(args, "version");
    const auto& started = jsonMember(args, "sessionStartedAt");
    if (!started.is_number()) throw BrowserHandlerCallError(Kind::argumentError);
    const Date startedAt = Date::fromTimeIntervalSince1970(started.get<double>() / 1000.0);
    const auto& nmhInfo = jsonMember(args, "nmhInfo");
    const auto& bundleIdValue = jsonMember(nmhInfo, "bundleIdentifier");
    const auto& bundleURLValue = jsonMember(nmhInfo, "bundleURL");
    const std::string bundleIdentifier = bundleIdValue.is_string() ? bundleIdValue.get<std::string>() : "";
    const std::string bundleURL = bundleURLValue.is_string() ? bundleURLValue.get<std::string>() : "";

    const std::string connectionId = std::to_string(browserConnection->id());
    std::shared_ptr<BrowserHandler> other;
    for (const auto& h : connectedHandlers())
        if (h->webSession && h->webSession->guid == guid) {
            other = h;
            break;
        }
    if (other) {
        qCInfo(lcHandler, "%s",
               ("webSocketServer connect " + connectionId + " replaces " + std::to_string(other->id) + " " +
                guid)
                   .c_str());
        if (other->browserConnection) other->browserConnection->close("replaced");
    } else {
        qCInfo(lcHandler, "%s", ("webSocketServer connect " + connectionId + " " + guid).c_str());
    }
    browserGuid = guid;

    auto db = BrowserHandlerEnvironment::shared().db();
    webSession = db->write([&](sql::Database& d) {
        return WebSession::findOrCreate(d, guid, userAgent, portName, extensionId, version, startedAt,
                                        bundleIdentifier, bundleURL);
    });
    browserFound->add(shared_from_this());
    printLine("webSession " + (webSession ? webSession->description() : std::string("unset")));

    auto& env = BrowserHandlerEnvironment::shared();
    const auto outputPath = env.outputPath ? env.outputPath() : std::nullopt;
    reply(nlohmann::json{{"outputPath", outputPath.value_or("?")},
                         {"CFBundleDisplayName", appInfo(QCoreApplication::applicationName())},
                         {"CFBundleVersion", appInfo(QCoreApplication::applicationVersion())},
                         {"CFBundleShortVersionString", appInfo(QCoreApplication::applicationVersion())}},
          std::nullopt);
    qCInfo(lcHandler, "BrowserWindowState get %s", guid.c_str());
    buildWindowState(1);
}

void BrowserHandler::buildWindowState(int attempt) {
    auto connection = browserConnection;
    if (!connection || !webSession) return;
    auto& env = BrowserHandlerEnvironment::shared();
    std::weak_ptr<BrowserHandler> weak = weak_from_this();
    Promise<std::shared_ptr<BrowserWindowState>> promise;
    try {
        promise = env.createWindowState(connection, webSession);
    } catch (const std::exception& e) {
        promise = Promise<std::shared_ptr<BrowserWindowState>>::rejectedWith(std::runtime_error(e.what()));
    }
    promise.then(
        executors::main,
        [weak](const std::shared_ptr<BrowserWindowState>& state) {
            if (auto self = weak.lock()) self->windowStateReady(state);
        },
        [weak, attempt, retryDelay = env.retryDelay](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            // A connection that has gone needs no state; its close path
            // takes the handler out of its browser.
            if (!self->browserConnection || self->browserConnection->isClosed()) return;
            if (attempt < 4) {
                self->retryTimer_ = makeQtMainTimer([weak, attempt] {
                    if (auto s = weak.lock()) s->buildWindowState(attempt + 1);
                });
                self->retryTimer_->start(retryDelay);
                return;
            }
            self->windowStateFailed(errorText(error));
        });
}

void BrowserHandler::windowStateReady(const std::shared_ptr<BrowserWindowState>& state) {
    const std::string guid = browserGuid.value_or("");
    if (!browserConnection || browserConnection->isClosed() || !webSession) {
        qCInfo(lcHandler, "BrowserWindowState got %s after its connection closed", guid.c_str());
        return;
    }
    qCInfo(lcHandler, "BrowserWindowState got %s", guid.c_str());
    updateUnendedVisits(state);
    windowState = state;
    qCInfo(lcHandler, "BrowserWindowState addConnection %s", guid.c_str());
    addConnection(shared_from_this());
    if (webSession->id) browser::webSessionUpdates().post("connected", *webSession->id);
}

void BrowserHandler::windowStateFailed(const std::string& error) {
    auto& env = BrowserHandlerEnvironment::shared();
    const std::string T = asSortableDate(Date::now());
    // Window titles and tab addresses: kept in the user's own folder, 0600.
    std::error_code ec;
    const auto folder = env.dumpFolder();
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    if (auto list = BrowserWindowState::lastWindowList())
        writePrivateFile(folder / ("BrowserWindowState-browser-" + T + ".json"), prettyJSON(*list));
    if (env.windowList)
        writePrivateFile(folder / ("BrowserWindowState-windows-" + T + ".json"),
                         prettyJSON(env.windowList()));
    writePrivateFile(folder / ("BrowserWindowState-error-" + T + ".json"), error);

    const std::string guid = browserGuid.value_or("");
    qCCritical(lcHandler, "BrowserWindowState failed to initialize %s", (guid + " - " + error).c_str());
    auto& last = lastInitFailureReport();
    const Date now = Date::now();
    if (!last || now.timeIntervalSince(*last) > 3600) {
        platform::CrashReporter::shared()->event(platform::CrashEventLevel::error,
                                                 std::string(initFailure) + " info: " + error);
        last = now;
    }
    // Unregistered, but it joined its browser during "connect": leave it,
    // or the browser would stay "connected" for ever.
    if (auto b = browser.lock()) b->remove(shared_from_this());
    if (browserConnection) browserConnection->close(initFailure);
}

void BrowserHandler::heartbeat() {
    if (!windowState) return;
    auto db = BrowserHandlerEnvironment::shared().db();
    if (!db) return;
    AsyncWrites::shared().write(db, [session = windowState->webSession](sql::Database& d) {
        if (session) session->updateLastSeenAt(d);
    });
}

void BrowserHandler::disconnect() {
    Stats::global()->count(Stats::Event::browserDisconnected);
    auto self = shared_from_this();
    if (auto b = browser.lock()) b->remove(self);
    {
        std::lock_guard lock(registryMutex);
        std::erase_if(registry(), [&](const auto& h) { return *h == *self; });
    }
    auto session = webSession;
    windowState.reset();
    webSession.reset();
    browserConnection.reset();
    if (session) browser::connectionUpdates().post("disconnect", *session);
}

std::vector<std::shared_ptr<BrowserHandler>> BrowserHandler::connectedHandlers() {
    std::lock_guard lock(registryMutex);
    return registry();
}

void BrowserHandler::addConnection(const std::shared_ptr<BrowserHandler>& handler) {
    {
        std::lock_guard lock(registryMutex);
        registry().push_back(handler);
    }
    Stats::global()->count(Stats::Event::browserConnected);
    if (handler->webSession) {
        browser::connectionUpdates().post("connect", *handler->webSession);
        fulfilWaiting(*handler->webSession);
    }
}

void BrowserHandler::updateUnendedVisits(const std::shared_ptr<BrowserWindowState>& windowState) {
    auto db = BrowserHandlerEnvironment::shared().db();
    try {
        if (db) db->write([&](sql::Database& d) { windowState->restoreSession(d); });
    } catch (const std::exception& e) {
        qCCritical(lcHandler, "||updateUnendedVisits: %s", e.what());
    }
    windowState->restorePending = false;
    windowState->updateUnendedVisits();
}

std::optional<Date>& BrowserHandler::lastInitFailureReport() {
    static std::optional<Date> last;
    return last;
}

}  // namespace mnemix
