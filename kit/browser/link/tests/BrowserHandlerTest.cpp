// test-labels: threads
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrowserWindowStateFixture.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "browser/ActivityDatabase.h"
#include "browser/BrowserChannels.h"
#include "browser/WebURL.h"
#include "browser/link/BrowserCommunicator.h"
#include "browser/link/BrowserHandler.h"
#include "browser/link/SupportedBrowsers.h"
#include "db/DBStorage.h"
#include "db/WebSession.h"
#include "platform/CrashReporting.h"
#include "sql/Row.h"

namespace {

using statetest::openActivityDatabase;
using testsupport::spinUntil;

using namespace mnemix;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* chromeUA =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
constexpr const char* edgeUA =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36 Edg/120.0.2210.91";
constexpr std::int64_t startedMillis = 1'700'000'000'123;
constexpr const char* initFailure = "Failed to read initial state from browser";

json connectArgs(const std::string& guid, const std::string& userAgent = chromeUA) {
    return {{"userAgent", userAgent}, {"sessionGuid", guid}, {"portName", "port-1"},
            {"extensionId", "ext-1"}, {"version", "1.0.13"}, {"sessionStartedAt", startedMillis}};
}

using Extension = statetest::LoopbackExtension;
using statetest::windowsReply;

struct CapturingReporter : platform::CrashReporter {
    void event(platform::CrashEventLevel level, const std::string& message) override {
        std::lock_guard lock(mutex);
        events.emplace_back(platform::crashEventLevelName(level), message);
    }
    std::vector<std::pair<std::string, std::string>> all() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

template <class T>
struct Received {
    std::vector<std::pair<std::string, T>> posts;
    UpdateSubscription subscription;
    explicit Received(const UpdatePublisher<T>& publisher) {
        subscription = publisher.subscribe([this](const std::string& a, const T& v,
                                                  const std::optional<Data>&) { posts.emplace_back(a, v); });
    }
};

// A communicator on a free port in front of a fresh app.db; handlers build
// their window state for real from what the extension answers.
class BrowserHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = openActivityDatabase(dir.path());
        ASSERT_TRUE(pool);
        BrowserHandler::lastInitFailureReport().reset();
        previousReporter = platform::CrashReporter::setShared(reporter);
        BrowserExtensionsHelper::setShared(std::make_shared<BrowserExtensionsHelper>(
            helperTimers.factory(), [] { return std::set<std::string>{}; }));

        auto& env = BrowserHandlerEnvironment::shared();
        env.db = [this] { return recorderRunning ? pool : nullptr; };
        env.outputPath = [] { return std::optional<std::string>("/home/someone/Pilvar"); };
        env.windowList = [] { return json::array({{{"kCGWindowNumber", 7}}}); };
        env.dumpFolder = [this] { return dumps(); };
        env.retryDelay = 0.01;
    }

    void TearDown() override {
        EXPECT_TRUE(statetest::stopCommunicator(communicator)) << "a handler outlived its connection";
        BrowserHandlerEnvironment::reset();
        BrowserExtensionsHelper::setShared(nullptr);
        platform::CrashReporter::setShared(previousReporter);
        WebURL::resetCacheForTesting();
        browser::setActivityPool(nullptr);
        pool.reset();
    }

    void start() {
        communicator = statetest::listeningCommunicator();
        ASSERT_TRUE(communicator);
    }

    std::unique_ptr<Extension> extension() {
        auto e = std::make_unique<Extension>(*communicator->webSocketServer->listeningPort());
        EXPECT_TRUE(e->connected());
        e->time = startedMillis + 1000;
        return e;
    }

    fs::path dumps() const { return fs::path(dir.path().toStdString()) / "private" / "BrowserWindowState"; }

    std::vector<fs::path> dumpFiles() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dumps(), ec)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    std::shared_ptr<BrowserHandler> registered(std::size_t index = 0) {
        spinUntil([&] { return BrowserHandler::connectedHandlers().size() > index; });
        auto all = BrowserHandler::connectedHandlers();
        return all.size() > index ? all[index] : nullptr;
    }

    std::int64_t sessionRows() {
        return pool->read([](sql::Database& d) {
            return sql::fetchValue<std::int64_t>(d, "select count(*) from WebSession").value_or(-1);
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    bool recorderRunning = true;
    std::shared_ptr<CapturingReporter> reporter = std::make_shared<CapturingReporter>();
    std::shared_ptr<platform::CrashReporter> previousReporter;
    testsupport::ManualTimers helperTimers;
    testsupport::ManualTimers handlerTimers;
    std::unique_ptr<BrowserCommunicator> communicator;
};

TEST_F(BrowserHandlerTest, HandshakeStoresTheSessionRegistersAndDisconnects) {
    Received<WebSession> connections(browser::connectionUpdates());
    Received<std::int64_t> sessions(browser::webSessionUpdates());
    start();
    auto ext = extension();
    ext->rules["getAllWindows"] = windowsReply(json::array());

    auto answer = ext->call("connect", connectArgs("guid-1"));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->value("type", ""), "reply") << answer->dump();
    const json& reply = (*answer)["reply"];
    EXPECT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply.value("outputPath", ""), "/home/someone/Pilvar");
    for (const char* key : {"CFBundleDisplayName", "CFBundleVersion", "CFBundleShortVersionString"}) {
        ASSERT_TRUE(reply.contains(key) && reply[key].is_string()) << key;
        EXPECT_FALSE(reply[key].get<std::string>().empty()) << key;
    }

    auto stored = pool->read([](sql::Database& d) { return WebSession::fetchAll(d); });
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].guid, "guid-1");
    EXPECT_EQ(stored[0].userAgent, chromeUA);
    EXPECT_EQ(stored[0].portName, "port-1");
    EXPECT_EQ(stored[0].extensionId, "ext-1");
    EXPECT_EQ(stored[0].extensionVersion, "1.0.13");
    EXPECT_EQ(pool->read([](sql::Database& d) {
        return sql::fetchValue<std::string>(d, "select startedAt from WebSession").value_or("");
    }),
              "2023-11-14 22:13:20.123");
    EXPECT_EQ(stored[0].bundleIdentifier, "") << "no nmhInfo";
    EXPECT_EQ(stored[0].bundleURL, "");

    // The window state is asked for once and, with no windows, built at once.
    auto handler = registered();
    ASSERT_TRUE(handler);
    EXPECT_EQ(ext->callsOf("getAllWindows"), 1u);
    EXPECT_EQ(ext->calls.at(0).value("async", false), true);
    ASSERT_TRUE(handler->webSession);
    EXPECT_EQ(handler->webSession->id, stored[0].id);
    EXPECT_TRUE(handler->windowState);
    auto chrome = SupportedBrowsers::chrome();
    EXPECT_EQ(chrome->status(), BrowserState::connected);
    EXPECT_EQ(chrome->connections.size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return !connections.posts.empty() && !sessions.posts.empty(); }));
    EXPECT_EQ(connections.posts[0].first, "connect");
    EXPECT_EQ(connections.posts[0].second.guid, "guid-1");
    EXPECT_EQ(sessions.posts[0], std::make_pair(std::string("connected"), *stored[0].id));

    // The development-only history call is answered only in a build that
    // asks for it; otherwise it is an unknown function.
    auto history = ext->call("app:getCurrentHistory", json::object());
    ASSERT_TRUE(history);
#ifdef PILVAR_DEV_BROWSER_HISTORY
    EXPECT_EQ(history->value("type", ""), "reply");
    EXPECT_TRUE((*history)["reply"]["history"].is_array());
#else
    EXPECT_EQ(history->value("type", ""), "error");
    EXPECT_EQ(history->value("reason", ""), "unknownFunction app:getCurrentHistory {}");
    EXPECT_FALSE(history->contains("reply"));
#endif

    // The extension goes: the handler leaves the registry and its browser.
    ext->socket.close();
    ASSERT_TRUE(spinUntil([&] { return BrowserHandler::connectedHandlers().empty(); }));
    EXPECT_TRUE(chrome->connections.empty());
    EXPECT_EQ(chrome->status(), BrowserState::runningAndNotConnected);
    EXPECT_FALSE(handler->webSession);
    EXPECT_FALSE(handler->browserConnection);
    ASSERT_TRUE(spinUntil([&] { return connections.posts.size() == 2; }));
    EXPECT_EQ(connections.posts[1].first, "disconnect");
    EXPECT_EQ(connections.posts[1].second.guid, "guid-1");
    EXPECT_EQ(connections.posts[1].second.id, stored[0].id);
}

TEST_F(BrowserHandlerTest, SecondConnectionOfTheSameSessionReplacesTheFirst) {
    start();
    testsupport::LogCapture log;
    auto first = extension();
    first->rules["getAllWindows"] = windowsReply(json::array());
    ASSERT_TRUE(first->call("connect", connectArgs("guid-same")));
    auto older = registered();
    ASSERT_TRUE(older);

    auto second = extension();
    second->rules["getAllWindows"] = windowsReply(json::array());
    auto answer = second->call("connect", connectArgs("guid-same"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("type", ""), "reply");

    ASSERT_TRUE(spinUntil([&] { return first->closed; }));
    EXPECT_EQ(first->socket.closeReason(), "replaced");
    EXPECT_TRUE(log.contains(" replaces " + std::to_string(older->id) + " guid-same"));
    ASSERT_TRUE(spinUntil([&] {
        auto all = BrowserHandler::connectedHandlers();
        return all.size() == 1 && all[0] != older;
    }));
    auto newer = BrowserHandler::connectedHandlers().at(0);
    ASSERT_TRUE(newer->webSession);
    EXPECT_EQ(newer->webSession->guid, "guid-same");
    EXPECT_EQ(sessionRows(), 1) << "both connections share one session row";
    EXPECT_EQ(SupportedBrowsers::chrome()->connections.size(), 1u);
    EXPECT_EQ(SupportedBrowsers::chrome()->status(), BrowserState::connected);
    EXPECT_FALSE(second->closed);
}

TEST_F(BrowserHandlerTest, FailedCallsAnswerWithTheErrorTextAndChangeNothing) {
    start();
    auto ext = extension();
    const auto pretty = [](const std::optional<json>& args) { return args ? args->dump(2) : "null"; };

    json startedAsText = connectArgs("g");
    startedAsText["sessionStartedAt"] = "1700000000123";
    json noPortName = connectArgs("g");
    noPortName.erase("portName");
    json guidAsNumber = connectArgs("g");
    guidAsNumber["sessionGuid"] = 12;

    struct Case {
        const char* what;
        bool recorderRunning;
        std::string function;
        std::optional<json> args;
        std::string reasonHead;  // the reason is this, a blank, the function, a blank and the args
    };
    const std::vector<Case> cases = {
        {"sessionStartedAt given as text", true, "connect", startedAsText, "argumentError"},
        {"missing portName", true, "connect", noPortName, "argumentError"},
        {"sessionGuid not text", true, "connect", guidAsNumber, "argumentError"},
        {"browser that is not supported", true, "connect", connectArgs("g", edgeUA), "argumentError"},
        {"connect without arguments", true, "connect", std::nullopt, "argumentError"},
        {"listener call without a name", true, "app:listenerCalled", json{{"args", json::array()}},
         "argumentError"},
        {"listener call whose args are no list", true, "app:listenerCalled",
         json{{"name", "tabs.onUpdated"}, {"args", json::object()}}, "argumentError"},
        {"unknown function", true, "tabs.query", json{{"active", true}}, "unknownFunction"},
        {"unknown function without arguments", true, "tabs.query", std::nullopt, "unknownFunction"},
        {"recorder not running", false, "connect", connectArgs("g"), "recorder not running"},
        {"recorder not running, any function", false, "tabs.query", json::object(), "recorder not running"},
    };
    for (const Case& c : cases) {
        recorderRunning = c.recorderRunning;
        auto answer = ext->call(c.function, c.args);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->value("type", ""), "error") << c.what;
        EXPECT_EQ(answer->value("reason", ""), c.reasonHead + " " + c.function + " " + pretty(c.args))
            << c.what;
        EXPECT_FALSE(answer->contains("reply")) << c.what;
    }

    // Before a window state exists the state's own calls have nothing to ask.
    recorderRunning = true;
    const json listenerArgs{{"name", "tabs.onUpdated"}, {"args", json::array()}};
    for (const char* function : {"app:listenerCalled", "app:getCurrentHistory"}) {
        auto answer = ext->call(function, listenerArgs);
        ASSERT_TRUE(answer) << function;
#ifndef PILVAR_DEV_BROWSER_HISTORY
        if (std::string(function) == "app:getCurrentHistory") {
            EXPECT_EQ(answer->value("reason", ""),
                      "unknownFunction " + std::string(function) + " " + pretty(listenerArgs))
                << function;
            continue;
        }
#endif
        EXPECT_EQ(answer->value("reason", ""), "no window state") << function;
    }

    EXPECT_EQ(sessionRows(), 0);
    EXPECT_TRUE(SupportedBrowsers::shared().allConnections().empty());
    EXPECT_TRUE(ext->calls.empty()) << "no window state was asked for";
    EXPECT_FALSE(ext->closed);
}

TEST_F(BrowserHandlerTest, WindowStateBuiltOnTheFourthTry) {
    start();
    auto ext = extension();
    int tries = 0;
    ext->rules["getAllWindows"] = [&](const json&) -> std::optional<json> {
        if (++tries < 4) return json{{"reason", "not yet"}};
        return json{{"reply", json::array({json::array()})}};
    };
    ASSERT_TRUE(ext->call("connect", connectArgs("guid-late")));
    ASSERT_TRUE(registered());
    EXPECT_EQ(ext->callsOf("getAllWindows"), 4u);
    EXPECT_TRUE(dumpFiles().empty());
    EXPECT_TRUE(reporter->all().empty());
    EXPECT_FALSE(ext->closed);
}

TEST_F(BrowserHandlerTest, WindowStateThatCannotBeBuiltIsDumpedPrivatelyReportedOnceAndLeavesItsBrowser) {
    start();
    // A window without "incognito" or bounds cannot be read.
    const json unreadable = json::array({{{"id", 1}}});

    const auto failOnce = [&](const std::string& guid) {
        auto ext = extension();
        ext->rules["getAllWindows"] = windowsReply(unreadable);
        auto answer = ext->call("connect", connectArgs(guid));
        EXPECT_TRUE(answer && answer->value("type", "") == "reply");
        EXPECT_TRUE(spinUntil([&] { return ext->closed; })) << guid;
        EXPECT_EQ(ext->socket.closeReason().toStdString(), initFailure);
        EXPECT_EQ(ext->callsOf("getAllWindows"), 4u);
        // Not left behind in its browser, which would stay "connected".
        EXPECT_TRUE(spinUntil([] { return SupportedBrowsers::chrome()->connections.empty(); }));
        EXPECT_NE(SupportedBrowsers::chrome()->status(), BrowserState::connected);
        EXPECT_TRUE(BrowserHandler::connectedHandlers().empty());
    };

    failOnce("guid-a");
    const auto files = dumpFiles();
    ASSERT_EQ(files.size(), 3u);
    const std::regex name("BrowserWindowState-(browser|error|windows)-(.+)\\.json");
    std::set<std::string> stamps;
    for (const auto& f : files) {
        std::smatch m;
        const std::string base = f.filename().string();
        ASSERT_TRUE(std::regex_match(base, m, name)) << base;
        stamps.insert(m[2]);
        struct stat st {};
        ASSERT_EQ(::lstat(f.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << base;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << base;
    }
    EXPECT_EQ(stamps.size(), 1u) << "one failure, one time stamp";
    struct stat folder {};
    ASSERT_EQ(::stat(dumps().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::ifstream browserDump(files[0]);
    EXPECT_EQ(json::parse(browserDump), unreadable);
    std::ifstream windowsDump(files[2]);
    EXPECT_EQ(json::parse(windowsDump), json::array({{{"kCGWindowNumber", 7}}}));

    ASSERT_EQ(reporter->all().size(), 1u);
    EXPECT_EQ(reporter->all()[0].first, "error");
    EXPECT_EQ(reporter->all()[0].second.rfind(initFailure, 0), 0u) << reporter->all()[0].second;

    // Within the hour: dumped again, not reported again.
    failOnce("guid-b");
    EXPECT_EQ(dumpFiles().size(), 6u);
    EXPECT_EQ(reporter->all().size(), 1u);

    // An hour after the last report it is reported again.
    BrowserHandler::lastInitFailureReport() = Date::now().addingTimeInterval(-3601);
    failOnce("guid-c");
    EXPECT_EQ(reporter->all().size(), 2u);

    // Without a folder of our own the dumps would go to the user's state
    // folder, never to a shared one.
    BrowserHandlerEnvironment::reset();
    const char* previous = std::getenv("XDG_STATE_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_STATE_HOME", "/home/someone/.local/state", 1);
    EXPECT_EQ(BrowserHandlerEnvironment::shared().dumpFolder(),
              fs::path("/home/someone/.local/state/Pilvar/BrowserWindowState"));
    if (previous)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

TEST_F(BrowserHandlerTest, ClosingExtensionFailsOutstandingCallsAndLeavesItsBrowser) {
    start();
    auto ext = extension();  // never answers getAllWindows
    ASSERT_TRUE(ext->call("connect", connectArgs("guid-gone")));
    ASSERT_TRUE(spinUntil([&] { return ext->callsOf("getAllWindows") == 1; }));
    EXPECT_EQ(SupportedBrowsers::chrome()->connections.size(), 1u);

    auto connections = communicator->webSocketServer->connections();
    ASSERT_EQ(connections.size(), 1u);
    auto connection = *connections.begin();
    std::optional<json> error;
    connection->call(
        "tabs.query", json::object(), false,
        [&](const std::optional<json>&, const std::optional<json>& e, std::int64_t) { error = e; });
    ASSERT_TRUE(spinUntil([&] { return connection->outstandingCallCount() == 2; }));

    ext->socket.close();
    ASSERT_TRUE(spinUntil([&] { return error.has_value(); }));
    EXPECT_EQ(*error, json(BrowserConnection::connectionClosed));
    EXPECT_EQ(connection->outstandingCallCount(), 0u);
    ASSERT_TRUE(spinUntil([] { return SupportedBrowsers::chrome()->connections.empty(); }));
    EXPECT_EQ(SupportedBrowsers::chrome()->status(), BrowserState::runningAndNotConnected);
    testsupport::spin(100);
    // A creation cut short by the close is no failure of the browser.
    EXPECT_TRUE(dumpFiles().empty());
    EXPECT_TRUE(reporter->all().empty());
    EXPECT_TRUE(BrowserHandler::connectedHandlers().empty());
}

TEST_F(BrowserHandlerTest, ConnectionWithoutWindowStateIsReportedAfterTwentySeconds) {
    auto& timers = handlerTimers;
    BrowserHandlerEnvironment::shared().timers = timers.factory();
    start();
    auto silent = extension();
    // Its handler exists once the next one's does: handlers come in order.
    auto ready = extension();
    ready->rules["getAllWindows"] = windowsReply(json::array());
    ASSERT_TRUE(ready->call("connect", connectArgs("guid-ready")));
    auto handler = registered();
    ASSERT_TRUE(handler);
    const std::int64_t silentId = handler->id - 1;

    ::testing::internal::CaptureStdout();
    timers.advance(19.9);
    const std::string early = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    timers.advance(0.2);
    const std::string late = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(early.find("waited 20 secs"), std::string::npos) << early;
    EXPECT_NE(late.find("BrowserConnection: waited 20 secs for 'connect' " + std::to_string(silentId) + "\n"),
              std::string::npos)
        << late;
    EXPECT_EQ(late.find("'connect' " + std::to_string(handler->id)), std::string::npos) << late;
    testsupport::spin(50);
    EXPECT_FALSE(silent->closed) << "the connection stays open";

    // The handshake's calls started the heartbeat, which moved lastSeenAt.
    const auto lastSeen = [&] {
        return pool->read([&](sql::Database& d) { return WebSession::fetchOne(d, *handler->webSession->id); })
            ->lastSeenAt;
    };
    EXPECT_TRUE(spinUntil([&] { return lastSeen() > Date::fromTimeIntervalSince1970(1'700'000'001.0); }));
}

}  // namespace
