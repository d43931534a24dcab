// test-labels: threads
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "LogCapture.h"
#include "MainQueue.h"
#include "ManualTimers.h"
#include "OfflineRecorder.h"
#include "browser/link/SupportedBrowsers.h"
#include "common/MainThread.h"
#include "communicator/IOLoop.h"
#include "db/ApplicationWindowTable.h"
#include "db/DBStorage.h"
#include "db/LocalStorageManager.h"
#include "monitor/HIDEvent.h"
#include "monitor/SystemMonitor.h"
#include "monitor/VisitedLocation.h"
#include "ocr/OCREngine.h"
#include "ocr/TaggedMoment.h"
#include "platform/UserDefaults.h"
#include "recorder/CommunicationHandler.h"
#include "recorder/Communicator.h"
#include "recorder/Folder.h"
#include "recorder/Recorder.h"
#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

namespace mnemix {
namespace {

using recordertest::offlineRecorderServices;
using recordertest::quietMonitorServices;

namespace fs = std::filesystem;
using ostrivan::Connection;
using testsupport::spinUntil;
using P = AppToRecorderProtocol;

// MARK: reply values as text, so a table can name what each reply carries

std::string shown(bool v) {
    return v ? "YES" : "NO";
}
std::string shown(const std::string& v) {
    return "'" + v + "'";
}
std::string shown(const Data& v) {
    return "<" + std::string(v.begin(), v.end()) + ">";
}
std::string shown(const Date&) {
    return "date";
}
std::string shown(const QImage& v) {
    return "image " + std::to_string(v.width()) + "x" + std::to_string(v.height());
}
std::string shown(const ScreenInfo& v) {
    return "screens " + std::to_string(v.data().size());
}
std::string shown(double v) {
    return std::to_string(v);
}
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)std::string shown(T v) {
    return std::to_string(v);
}
template <class T>
std::string shown(const std::optional<T>& v);
template <class T>
std::string shown(const std::vector<T>& v);
template <class K, class V>
std::string shown(const std::map<K, V>& v);

template <class T>
std::string shown(const std::optional<T>& v) {
    return v ? shown(*v) : "nil";
}
template <class T>
std::string shown(const std::vector<T>& v) {
    std::string text = "[";
    for (std::size_t i = 0; i < v.size(); ++i) text += (i ? "," : "") + shown(v[i]);
    return text + "]";
}
template <class K, class V>
std::string shown(const std::map<K, V>& v) {
    std::string text = "{";
    for (const auto& [key, value] : v) text += (text.size() > 1 ? "," : "") + shown(key) + ":" + shown(value);
    return text + "}";
}

// Reply blocks that write down every call; each must be called exactly once.
class Replies {
public:
    class Named {
    public:
        Named(Replies& replies, std::string name) : replies_(replies), name_(std::move(name)) {}
        template <class F>
        F as() {
            return Maker<F>::make(replies_.state_, name_);
        }

    private:
        Replies& replies_;
        std::string name_;
    };

    Named named(const std::string& name) {
        std::lock_guard lock(state_->mutex);
        state_->calls[name];
        return Named(*this, name);
    }
    std::vector<std::string> callsOf(const std::string& name) const {
        std::lock_guard lock(state_->mutex);
        auto it = state_->calls.find(name);
        return it == state_->calls.end() ? std::vector<std::string>{} : it->second;
    }
    bool allAnswered() const {
        std::lock_guard lock(state_->mutex);
        for (const auto& [name, calls] : state_->calls)
            if (calls.empty()) return false;
        return true;
    }
    std::map<std::string, std::vector<std::string>> all() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::vector<std::string>> calls;
    };
    template <class F>
    struct Maker;
    template <class... R>
    struct Maker<std::function<void(R...)>> {
        static std::function<void(R...)> make(std::shared_ptr<State> state, std::string name) {
            return [state, name](R... values) {
                std::string text;
                ((text += (text.empty() ? "" : " | ") + shown(values)), ...);
                std::lock_guard lock(state->mutex);
                state->calls[name].push_back(text);
            };
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The app end as the recorder sees it: records imAlive: and nothing else.
class FakeApp : public RecorderToAppProtocol {
public:
    std::vector<std::int32_t> alive() const {
        std::lock_guard lock(mutex_);
        return alive_;
    }
    void imAlive(std::int32_t pid) override {
        std::lock_guard lock(mutex_);
        alive_.push_back(pid);
    }
    void updateStatistics(RecorderStatistics) override {}
    void permissionsDidChange() override {}
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool) override {}
    void didRaiseException(std::int64_t, std::optional<Data>) override {}
    void extensionsAreConnected(bool) override {}
    void callMonitorNotificationWithName(std::int64_t, std::int64_t) override {}
    void publishExtensionMessageWithChannel(std::string, std::string, std::optional<Data>) override {}
    void didCaptureOCRWithId(std::int64_t id, CMTime, std::string title, std::string appName, std::string,
                             std::string url, std::string text) override {
        std::lock_guard lock(mutex_);
        readings_.push_back(std::to_string(id) + " " + title + " " + appName + " " + url + " " + text);
    }
    std::vector<std::string> readings() const {
        std::lock_guard lock(mutex_);
        return readings_;
    }
    void didCloseWritersWithBrackets(std::vector<std::string>) override {}
    void storageDidUpdate(Data) override {}

private:
    mutable std::mutex mutex_;
    std::vector<std::int32_t> alive_;
    std::vector<std::string> readings_;
};

// A volume whose free space the test sets.
class FakeVolume : public StorageDriver {
public:
    std::uint64_t free = LocalStorageManager::GB(500);
    std::uint64_t spaceTotal(const std::string&) override { return LocalStorageManager::GB(1000); }
    std::uint64_t spaceFree(const std::string&) override { return free; }
    std::uint64_t spaceUsed(const std::string&) override { return LocalStorageManager::GB(1); }
    std::vector<std::string> allFiles(const std::string&) override { return {}; }
    void mkdir_p(const std::string&) override {}
};

// One app⇄recorder link over a socket pair: the real handler and dispatcher
// on the recorder end, the real proxy on the app end.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void TearDown() override {
        if (appEnd) appEnd->invalidate();
        if (recorderEnd) recorderEnd->invalidate();
        if (handler) handler->setRecorder(nullptr);
        // The closes run on the I/O thread and fail outstanding replies into
        // this fixture (some of them by way of the main queue): both must be
        // done before the fixture goes.
        std::promise<void> closed;
        ostrivan::IOLoop::shared().post([&closed] { closed.set_value(); });
        closed.get_future().wait();
        testsupport::drainMainQueue();
    }

    CommunicationHandlerServices services() {
        CommunicationHandlerServices s;
        s.activityDb = [this] { return db; };
        s.callDb = [this] { return callDb; };
        s.storageManager = [this] { return storage.get(); };
        s.closeRecorderAndTerminate = [this](std::function<void()> completion) {
            std::lock_guard lock(mutex);
            ++closes;
            if (holdClose)
                heldClose = std::move(completion);
            else
                completion();
        };
        s.crashProcess = [this] {
            std::lock_guard lock(mutex);
            ++crashes;
        };
        s.showDebugPreview = [] {};
        s.recordScreenDebug = [] { return std::string("recordScreen: test"); };
        s.toggleDictation = [this] { ++dictationToggles; };
        return s;
    }

    void link(AppToRecorderDispatcher::PeerCheck trusted = {}) {
        handler = std::make_shared<CommunicationHandler>(services());
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        appEnd = Connection::make(ostrivan::UniqueFd(fds[0]));
        recorderEnd = Connection::make(ostrivan::UniqueFd(fds[1]));
        recorderEnd->setExportedInterface(appToRecorderInterface());
        recorderEnd->setExportedObject(
            std::make_shared<AppToRecorderDispatcher>(handler, std::move(trusted)));
        appEnd->resume();
        recorderEnd->resume();
        // A reply the recorder drops or refuses reaches the app as an error;
        // the table tests expect none.
        app = std::make_shared<AppToRecorderProxy>(
            appEnd, [this](const QString& selector, const QString& error) {
                std::lock_guard lock(mutex);
                linkErrors.push_back(selector.toStdString() + ": " + error.toStdString());
            });
    }

    std::vector<std::string> errors() {
        std::lock_guard lock(mutex);
        return linkErrors;
    }

    void openAppDb() {
        db = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(db);
    }

    // Waits until every reply block so far has been called, then a little
    // more, so that a second call would show.
    void settle() {
        ASSERT_TRUE(spinUntil([&] { return replies.allAnswered(); }, testsupport::hangGuard));
        testsupport::spin(50);
    }

    template <class T>
    T onMain(const std::function<T()>& read) {
        std::optional<T> value;
        runOnMain([&] { value = read(); });
        EXPECT_TRUE(spinUntil([&] { return value.has_value(); }));
        return value.value_or(T{});
    }

    QTemporaryDir dir;
    std::mutex mutex;
    std::shared_ptr<sql::DatabasePool> db;
    std::shared_ptr<sql::DatabasePool> callDb;
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>();
    std::unique_ptr<LocalStorageManager> storage;
    int closes = 0;
    int crashes = 0;
    std::atomic<int> dictationToggles{0};
    bool holdClose = false;
    std::function<void()> heldClose;
    std::vector<std::string> linkErrors;

    std::shared_ptr<CommunicationHandler> handler;
    std::shared_ptr<Connection> appEnd, recorderEnd;
    std::shared_ptr<AppToRecorderProxy> app;
    Replies replies;
};

// MARK: every request without an engine

struct DefaultRow {
    std::string name;
    std::function<void(P&, Replies::Named)> send;
    std::string reply;
};

Data json(const std::string& text) {
    return Data(text.begin(), text.end());
}

std::vector<DefaultRow> defaultRows() {
    const std::string folderJSON =
        R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","createdAt":700000000,"name":"Trips"})";
    const std::string missing = "'activity database is not open'";
    return {
        {"handshake", [](P& p, auto n) { p.handshakeWithCompletionHandler(n.template as<P::Empty>()); }, ""},
        {"start:", [](P& p, auto n) { p.start(n.template as<P::BoolReply>()); }, "NO"},
        {"grabFrame2After::",
         [](P& p, auto n) { p.grabFrame2After(0, n.template as<GrabFrame2Requester::Reply>()); },
         "nil | nil"},
        {"grabFrameAfter::", [](P& p, auto n) { p.grabFrameAfter(0.01, n.template as<P::GrabFrameReply>()); },
         "date | nil | nil"},
        {"flush:", [](P& p, auto n) { p.flush(n.template as<P::Empty>()); }, ""},
        {"getFramesSinceFlush:",
         [](P& p, auto n) { p.getFramesSinceFlush(true, true, 0, n.template as<P::FramesReply>()); },
         "[] | [] | [] | {}"},
        {"terminate:", [](P& p, auto n) { p.terminate(n.template as<P::Empty>()); }, ""},
        {"isRunning:", [](P& p, auto n) { p.isRunning(n.template as<P::BoolReply>()); }, "NO"},
        {"callJSWithWebSessionId:",
         [](P& p, auto n) {
             p.callJSWithWebSessionId(77, "getSelection", json("{}"), n.template as<P::OptionalDataReply>());
         },
         "nil"},
        {"connectBrowserWithBundleId:",
         [](P& p, auto n) {
             // Safari has no Linux build: nothing to launch.
             p.connectBrowserWithBundleId("com.apple.Safari", std::nullopt, 1.0,
                                          n.template as<P::ConnectBrowserReply>());
         },
         "[] | 'NSWorkspace.shared.launchApplication no app found com.apple.Safari'"},
        {"getInstalledPluginVersions:",
         [](P& p, auto n) { p.getInstalledPluginVersions(n.template as<P::PluginVersionsReply>()); }, "[]"},
        {"getTabScreenshotWithTabID:",
         [](P& p, auto n) { p.getTabScreenshotWithTabID(3, 77, n.template as<P::TabScreenshotReply>()); },
         "nil | nil"},
        {"getAllBrowserTabs:",
         [](P& p, auto n) { p.getAllBrowserTabs(n.template as<P::OptionalDataReply>()); }, "<[]>"},
        {"updateVisitedLocationAliasWithId:",
         [](P& p, auto n) {
             p.updateVisitedLocationAliasWithId("p1", "Home", n.template as<P::BoolTextReply>());
         },
         "NO | " + missing},
        {"tagMomentWithDate:",
         [](P& p, auto n) {
             p.tagMomentWithDate(Date{1.0}, "tag:moment", std::nullopt, std::nullopt,
                                 n.template as<P::BoolTextReply>());
         },
         "NO | " + missing},
        {"taggedMomentAction:::",
         [](P& p, auto n) {
             p.taggedMomentAction("save", json(R"({"date":1,"type":"tag:moment"})"),
                                  n.template as<P::BoolReply>());
         },
         "NO"},
        {"folderAction:::",
         [folderJSON](P& p, auto n) {
             p.folderAction("save", json(folderJSON), n.template as<P::BoolReply>());
         },
         "NO"},
        {"videoCallAction:::",
         [](P& p, auto n) {
             p.videoCallAction("deleteData", json(R"({"id":4})"), n.template as<P::BoolReply>());
         },
         "NO"},
        {"updateCallRecordingWithSaveAudio:",
         [](P& p, auto n) {
             p.updateCallRecordingWithSaveAudio(false, false, n.template as<P::BoolReply>());
         },
         "YES"},
        {"startAudioCapture:", [](P& p, auto n) { p.startAudioCapture(n.template as<P::BoolReply>()); },
         "NO"},
        {"stopAudioCapture:", [](P& p, auto n) { p.stopAudioCapture(n.template as<P::BoolReply>()); }, "YES"},
        {"startCallRecordingWithPid: gone",
         [](P& p, auto n) { p.startCallRecordingWithPid(-7, n.template as<P::CallRecordingReply>()); },
         "'No running app with pid -7'"},
        {"startCallRecordingWithPid: running",
         [](P& p, auto n) {
             p.startCallRecordingWithPid(static_cast<std::int32_t>(::getpid()),
                                         n.template as<P::CallRecordingReply>());
         },
         "nil"},
        {"stopCallRecordingWithPid:",
         [](P& p, auto n) { p.stopCallRecordingWithPid(12345, n.template as<P::Empty>()); }, ""},
        {"getCG2AppWindowMapping:",
         [](P& p, auto n) { p.getCG2AppWindowMappingWithCompletion(n.template as<P::WindowMappingReply>()); },
         "{}"},
        {"getAppWindowFromCG:",
         [](P& p, auto n) { p.getAppWindowFromCGWithCgWindowId(4242, n.template as<P::AppWindowReply>()); },
         "NO | -1 | NO | -1"},
        {"getMovieWriters:",
         [](P& p, auto n) { p.getMovieWritersWithCompletion(n.template as<P::TextReply>()); },
         "'recordScreen: test\n'"},
        {"getOCRUtilityStatus:",
         [](P& p, auto n) { p.getOCRUtilityStatusWithCompletion(n.template as<P::OCRStatusReply>()); },
         "NO | NO | 0 | 0 | 0 | 0.000000"},
        {"handleExtensionMessage::",
         [](P& p, auto n) {
             p.handleExtensionMessage("any", json("x"), n.template as<P::OptionalDataReply>());
         },
         "nil"},
    };
}

TEST_F(HandlerTest, WithoutAnEngineEveryRequestGetsItsDefaultReplyOnce) {
    link();
    for (const auto& row : defaultRows()) row.send(*app, replies.named(row.name));
    // Requests without a reply must not disturb the others.
    app->stop();
    app->toggleDictation();
    app->updateOCRUtilityWithRunning(true);
    app->toggleOCRUtility();
    app->showDebugPreview();
    app->setEmail("someone@example.org");
    app->setStoragePrefsWithMinimumFreeSpace("1 GB", std::nullopt, "10%");
    app->getStatsWithCompletion(replies.named("getStats").as<P::StatsReply>());
    settle();

    for (const auto& row : defaultRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(replies.callsOf(row.name), std::vector<std::string>{row.reply});
    }
    const auto stats = replies.callsOf("getStats");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_NE(stats[0].find("'time:uptime':"), std::string::npos) << stats[0];
    EXPECT_EQ(errors(), std::vector<std::string>{});
    EXPECT_EQ(closes, 1);  // terminate: went through the close path
    EXPECT_EQ(dictationToggles, 1);
}

TEST_F(HandlerTest, BrowserStateIsTheSupportedBrowsersAsJSON) {
    link();
    app->getBrowserState(replies.named("state").as<std::function<void(Data)>>());
    settle();
    const auto calls = replies.callsOf("state");
    ASSERT_EQ(calls.size(), 1u);
    // Shown as "<bytes>".
    const auto parsed = nlohmann::json::parse(calls[0].substr(1, calls[0].size() - 2));
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.size(), onMain<std::size_t>([] { return SupportedBrowsers::shared().browsers.size(); }));
}

TEST_F(HandlerTest, WindowLookupsAnswerFromTheLiveTable) {
    const auto add = [&](std::uint32_t number, std::optional<std::int64_t> id,
                         std::optional<std::int64_t> group) {
        auto row = std::make_shared<ApplicationWindowDB>();
        row->number = number;
        row->id = id;
        row->groupId = group;
        ApplicationWindowTable::shared().takeBack(number, row);
    };
    add(9, 42, 7);
    add(10, 43, std::nullopt);
    add(11, std::nullopt, std::nullopt);  // not stored yet: waits, and the wait runs out
    link();
    app->getCG2AppWindowMappingWithCompletion(replies.named("mapping").as<P::WindowMappingReply>());
    for (std::uint32_t number : {9u, 10u, 11u})
        app->getAppWindowFromCGWithCgWindowId(number,
                                              replies.named(std::to_string(number)).as<P::AppWindowReply>());
    settle();
    EXPECT_EQ(replies.callsOf("mapping"), std::vector<std::string>{"{9:42,10:43,11:-1}"});
    EXPECT_EQ(replies.callsOf("9"), std::vector<std::string>{"YES | 42 | YES | 7"});
    EXPECT_EQ(replies.callsOf("10"), std::vector<std::string>{"YES | 43 | NO | -1"});
    EXPECT_EQ(replies.callsOf("11"), std::vector<std::string>{"NO | -1 | NO | -1"});
}

// MARK: flush

TEST_F(HandlerTest, FlushesCountTheInputEventsAndSkipTheMinutesWhenTheTenMinutesFail) {
    openAppDb();
    const Date tenOClock = *sql::dateFromDatabaseString("2024-03-01 10:00:00");
    auto store = [&](int count, double offset) {
        for (int i = 0; i < count; ++i)
            HIDEvent::store(HIDEvent(tenOClock.addingTimeInterval(offset + i), "keyDown", std::nullopt), db);
    };
    auto buckets = [&](const char* table) {
        std::map<std::string, std::int64_t> out;
        db->read([&](sql::Database& database) {
            for (auto& r : sql::Row::fetchAll(database, std::string("select date, count from ") + table))
                out[*r.get<std::string>("date")] = *r.get<std::int64_t>("count");
        });
        return out;
    };
    using Buckets = std::map<std::string, std::int64_t>;

    // Events queued just before the request are counted by it.
    store(3, 0);
    link();
    app->flush(replies.named("flush").as<P::Empty>());
    settle();
    EXPECT_EQ(buckets("UserInputEventsBy10Min"), (Buckets{{"2024-03-01 10:00:00", 3}}));
    EXPECT_EQ(buckets("UserInputEventsBy1Min"), (Buckets{{"2024-03-01 10:00:00", 3}}));

    // The 10-minute refresh fails: the error is printed, the 1-minute table
    // is left as it was and the request is still answered.
    db->write([](sql::Database& database) { database.execute("DROP TABLE UserInputEventsBy10Min"); });
    store(2, 120);
    ::testing::internal::CaptureStdout();
    app->getFramesSinceFlush(false, false, 0, replies.named("frames").as<P::FramesReply>());
    settle();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("UserInputEventsBy10Min"), std::string::npos) << printed;
    EXPECT_EQ(buckets("UserInputEventsBy1Min"), (Buckets{{"2024-03-01 10:00:00", 3}}));
    EXPECT_EQ(replies.callsOf("flush").size(), 1u);
    EXPECT_EQ(replies.callsOf("frames"), std::vector<std::string>{"[] | [] | [] | {}"});
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// MARK: the close path and a lost link

TEST_F(HandlerTest, TerminateRepliesOnlyAfterTheCloseAndALostLinkFailsItOnce) {
    holdClose = true;
    link();
    app->terminate(replies.named("terminate").as<P::Empty>());
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(mutex);
        return closes == 1;
    }));
    testsupport::spin(50);
    EXPECT_TRUE(replies.callsOf("terminate").empty()) << "replied before the recorder was closed";

    // The app goes away while the close still runs: its reply fails once,
    // and the late completion changes nothing.
    appEnd->invalidate();
    settle();
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex);
        completion = std::move(heldClose);
    }
    ASSERT_TRUE(completion);
    completion();
    testsupport::spin(50);
    EXPECT_EQ(replies.callsOf("terminate").size(), 1u);
}

// MARK: the peer check

TEST(CommunicatorPeer, TrustsOnlyTheSameUserAndTheParentWhenKnown) {
    const uid_t me = ::getuid();
    struct Case {
        const char* name;
        std::optional<ostrivan::PeerCredentials> peer;
        std::optional<pid_t> parent;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"same user, no parent given", ostrivan::PeerCredentials{400, me, 0}, std::nullopt, true},
        {"same user, the parent", ostrivan::PeerCredentials{400, me, 0}, 400, true},
        {"same user, another process", ostrivan::PeerCredentials{401, me, 0}, 400, false},
        {"another user", ostrivan::PeerCredentials{400, me + 1, 0}, std::nullopt, false},
        {"no credentials", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Communicator::isTrustedPeer(c.peer, c.parent), c.trusted) << c.name;
}

TEST_F(HandlerTest, AnUnverifiedPeerCannotCrashTerminateOrCallTheBrowser) {
    link([](const std::optional<ostrivan::PeerCredentials>&) { return false; });
    app->crash();
    app->terminate(replies.named("terminate").as<P::Empty>());
    app->callJSWithWebSessionId(1, "f", json("{}"), replies.named("callJS").as<P::OptionalDataReply>());
    app->isRunning(replies.named("isRunning").as<P::BoolReply>());
    settle();
    // Each refused request still answers once, with its failure values.
    EXPECT_EQ(replies.callsOf("terminate"), std::vector<std::string>{""});
    EXPECT_EQ(replies.callsOf("callJS"), std::vector<std::string>{"nil"});
    EXPECT_EQ(replies.callsOf("isRunning"), std::vector<std::string>{"NO"});
    const std::string refused = ": " + AppToRecorderDispatcher::refusedError.toStdString();
    auto seen = errors();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"callJSWithWebSessionId:function:args:completion:" + refused,
                                              "crash" + refused, "terminate:" + refused}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(closes, 0);
}

TEST_F(HandlerTest, AVerifiedPeerCanCrash) {
    link([](const std::optional<ostrivan::PeerCredentials>& peer) {
        return Communicator::isTrustedPeer(peer, ::getpid());
    });
    app->crash();
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(mutex);
        return crashes == 1;
    }));
}

// MARK: database edits

class DatabaseEditTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        openAppDb();
        db->write([](sql::Database& d) {
            VisitedLocation place("place-1", 59.43, 24.75, "Old Town", "Old Town", "Estonia", "Tallinn", "",
                                  100, Date{700000000}, 3, "", "Harju", "EE");
            place.insert(d);
        });
        link();
    }
    void TearDown() override {
        EXPECT_EQ(errors(), std::vector<std::string>{}) << "a reply was dropped or refused";
        HandlerTest::TearDown();
    }

    std::string alias(const std::string& id) {
        return db->read([&](sql::Database& d) {
            auto row = sql::Row::fetchOne(d, "SELECT alias FROM VisitedLocation WHERE id = ?", {id});
            return row ? row->get<std::string>(0).value_or("<null>") : "<none>";
        });
    }
    std::int64_t count(const std::string& table) {
        return db->read([&](sql::Database& d) {
            return sql::Row::fetchOne(d, "SELECT count(*) FROM " + table)
                ->template get<std::int64_t>(0)
                .value();
        });
    }
};

TEST_F(DatabaseEditTest, AliasOfAKnownPlaceIsStoredVerbatimAndAnUnknownOneIsNotFound) {
    const std::string hostile = "x' where 1; drop table VisitedLocation; --";
    app->updateVisitedLocationAliasWithId("place-1", hostile, replies.named("known").as<P::BoolTextReply>());
    app->updateVisitedLocationAliasWithId("place-2", "Work", replies.named("unknown").as<P::BoolTextReply>());
    settle();
    EXPECT_EQ(replies.callsOf("known"), std::vector<std::string>{"YES | ''"});
    EXPECT_EQ(replies.callsOf("unknown"), std::vector<std::string>{"NO | 'not found'"});
    EXPECT_EQ(alias("place-1"), hostile);
    EXPECT_EQ(count("VisitedLocation"), 1);
}

TEST_F(DatabaseEditTest, TaggedMomentsAreInsertedSavedAndDeleted) {
    const QUuid folder = QUuid::fromString(QStringLiteral("{7C9E6679-7425-40DE-944B-E07FC1F90AE7}"));
    app->tagMomentWithDate(Date{700000000}, "tag:moment", std::map<std::string, std::string>{{"note", "a"}},
                           folder, replies.named("tag").as<P::BoolTextReply>());
    settle();
    ASSERT_EQ(replies.callsOf("tag"), std::vector<std::string>{"YES | ''"});
    const auto stored =
        db->read([](sql::Database& d) { return TaggedMoment::fetchAll(d, "SELECT * FROM TaggedMoment"); });
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].folderId, folder);
    const std::int64_t id = stored[0].id.value();

    const auto send = [&](const std::string& name, const std::string& action, const std::string& body) {
        app->taggedMomentAction(action, json(body), replies.named(name).as<P::BoolReply>());
    };
    const std::string renamed = R"({"id":)" + std::to_string(id) + R"(,"date":700000000,"type":"tag:todo"})";
    send("save", "save", renamed);
    send("undecodable", "save", "{not json");
    send("unknown action", "archive", renamed);
    settle();
    EXPECT_EQ(replies.callsOf("save"), std::vector<std::string>{"YES"});
    EXPECT_EQ(replies.callsOf("undecodable"), std::vector<std::string>{"NO"});
    EXPECT_EQ(replies.callsOf("unknown action"), std::vector<std::string>{"NO"});
    EXPECT_EQ(count("TaggedMoment"), 1);
    EXPECT_EQ(db->read([](sql::Database& d) {
        return sql::Row::fetchOne(d, "SELECT type FROM TaggedMoment")->get<std::string>(0).value();
    }),
              "tag:todo");

    send("delete", "delete", renamed);
    settle();
    EXPECT_EQ(replies.callsOf("delete"), std::vector<std::string>{"YES"});
    EXPECT_EQ(count("TaggedMoment"), 0);
}

TEST_F(DatabaseEditTest, FoldersAreSavedOnceRenamedAndDeletedAndAnUnknownActionChangesNothing) {
    const auto body = [](const std::string& name) {
        return R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","createdAt":700000000,"name":")" + name +
               R"("})";
    };
    const auto send = [&](const std::string& name, const std::string& action, const std::string& folder) {
        app->folderAction(action, json(folder), replies.named(name).as<P::BoolReply>());
    };
    send("save", "save", body("Trips"));
    send("rename", "save", body("Journeys"));
    send("move", "rename", body("Elsewhere"));
    send("no name", "save", R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","createdAt":700000000})");
    settle();
    EXPECT_EQ(replies.callsOf("save"), std::vector<std::string>{"YES"});
    EXPECT_EQ(replies.callsOf("rename"), std::vector<std::string>{"YES"});
    EXPECT_EQ(replies.callsOf("move"), std::vector<std::string>{"NO"});
    EXPECT_EQ(replies.callsOf("no name"), std::vector<std::string>{"NO"});
    EXPECT_EQ(count("Folder"), 1);
    EXPECT_EQ(db->read([](sql::Database& d) {
        return sql::Row::fetchOne(d, "SELECT name FROM Folder")->get<std::string>(0).value();
    }),
              "Journeys");

    send("delete", "delete", body("Journeys"));
    settle();
    EXPECT_EQ(replies.callsOf("delete"), std::vector<std::string>{"YES"});
    EXPECT_EQ(count("Folder"), 0);
}

// MARK: the window cache and the engine

class EngineTest : public HandlerTest {
protected:
    void TearDown() override {
        if (recorder && !recorder->isClosed()) {
            bool done = false;
            recorder->close([&] { done = true; });
            EXPECT_TRUE(spinUntil([&] { return done; }));
        }
        HandlerTest::TearDown();
        recorder.reset();
    }

    void makeRecorder(const std::function<void(RecorderServices&)>& adjust = {}) {
        RecorderServices s =
            offlineRecorderServices(monitor, grabberTimers, timers, "pilvar.test.communicationhandler");
        if (adjust) adjust(s);
        recorder = Recorder::create(fs::path(dir.path().toStdString()) / "Recordings", nullptr, 300, 30, 3.0,
                                    std::move(s));
        ASSERT_TRUE(recorder);
    }

    // Runs after every request sent before it has been carried out on main.
    void drain() {
        app->isRunning(replies.named("drain" + std::to_string(++drains)).as<P::BoolReply>());
        settle();
    }

    SystemMonitor monitor{quietMonitorServices()};
    testsupport::ManualTimers timers;
    testsupport::ManualTimers grabberTimers;
    std::shared_ptr<Recorder> recorder;
    int drains = 0;
};

TEST_F(EngineTest, WindowsListedBeforeTheEngineReachItsFilterAndTheLastWordWins) {
    link();
    app->whitelistWindowID(5);
    app->blockWindowID(5);
    app->blockWindowID(6);
    app->whitelistWindowID(6);
    app->whitelistOCRWindowID(5);
    drain();
    EXPECT_EQ(handler->cachedIncludedWids(), (std::set<std::uint32_t>{6}));
    EXPECT_EQ(handler->cachedBlockedWids(), (std::set<std::uint32_t>{5}));
    EXPECT_EQ(handler->cachedIncludedOCRWids(), (std::set<std::uint32_t>{5}));

    makeRecorder();
    handler->setRecorder(recorder);
    const auto& filter = recorder->frameGrabber()->windowListFilter;
    EXPECT_EQ(filter.includedWids, (std::set<std::uint32_t>{6}));
    EXPECT_EQ(filter.blockedWids, (std::set<std::uint32_t>{5}));
    EXPECT_EQ(filter.includedOCRWids, (std::set<std::uint32_t>{5}));
    // The caches stay; later requests go to the filter.
    EXPECT_EQ(handler->cachedBlockedWids(), (std::set<std::uint32_t>{5}));
    app->whitelistWindowID(5);
    drain();
    EXPECT_EQ(filter.includedWids, (std::set<std::uint32_t>{5, 6}));
    EXPECT_TRUE(filter.blockedWids.empty());
    EXPECT_EQ(handler->cachedBlockedWids(), (std::set<std::uint32_t>{5}));
}

TEST_F(EngineTest, StartAnswersYesOnlyWhenItStartsTheEngine) {
    storage = std::make_unique<LocalStorageManager>(dir.path().toStdString(), std::nullopt, volume);
    link();
    auto startWith = [&](const std::string& name, std::uint64_t free) {
        volume->free = free;
        onMain<bool>([&] {
            storage->checkStorage();
            return true;
        });
        app->start(replies.named(name).as<P::BoolReply>());
        settle();
        return replies.callsOf(name);
    };
    auto running = [&] { return onMain<bool>([&] { return recorder->frameGrabber()->isRunning; }); };
    using Said = std::vector<std::string>;

    EXPECT_EQ(startWith("no engine yet", LocalStorageManager::GB(500)), Said{"NO"});

    // A closed recording gate: the grabs of a started engine read no screen.
    makeRecorder([this](RecorderServices& s) {
        s.makeGrabber = [this](double interval) {
            FrameGrabberServices g;
            g.recordScreen = [] { return false; };
            g.recordScreenDebug = [] { return std::string("closed"); };
            g.timers = grabberTimers.factory();
            return FrameGrabber::create(interval, std::move(g));
        };
    });
    handler->setRecorder(recorder);
    EXPECT_EQ(startWith("full", LocalStorageManager::GB(1)), Said{"NO"});
    EXPECT_EQ(startWith("critical", LocalStorageManager::MB(10)), Said{"NO"});
    EXPECT_FALSE(running());
    EXPECT_EQ(startWith("ok", LocalStorageManager::GB(500)), Said{"YES"});
    EXPECT_TRUE(running());

    bool closed = false;
    recorder->close([&] { closed = true; });
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    EXPECT_EQ(startWith("closed engine", LocalStorageManager::GB(500)), Said{"NO"});
    EXPECT_FALSE(running());
}

// After a crash the app sends start: as soon as the new recorder links, so
// it waits on the main queue behind the start-up, and the engine starts
// before its preferences are delivered the first time. The timed grabs must
// go on after that delivery: on an idle screen nothing else asks for one.
TEST_F(EngineTest, AStartQueuedBehindTheStartUpKeepsItsTimedGrabs) {
    testsupport::LogCapture log;
    link();
    // Grabs through a closed gate, each asking why; the engine outlives the
    // test body.
    auto attempts = std::make_shared<int>(0);
    runOnMain([&] {
        makeRecorder([&](RecorderServices& s) {
            s.makeGrabber = [this, attempts](double interval) {
                FrameGrabberServices g;
                g.recordScreen = [] { return false; };
                g.recordScreenDebug = [attempts] {
                    ++*attempts;
                    return std::string("closed");
                };
                g.timers = grabberTimers.factory();
                return FrameGrabber::create(interval, std::move(g));
            };
        });
        handler->setRecorder(recorder);
    });
    handler->start(replies.named("start").as<P::BoolReply>());
    settle();
    ASSERT_EQ(replies.callsOf("start"), std::vector<std::string>{"YES"});
    auto reloads = [&] {
        const auto lines = log.messages();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.starts_with("reloadPreferences "); });
    };
    ASSERT_TRUE(spinUntil([&] { return reloads() == 2; })) << "set-up and first delivery";
    EXPECT_EQ(*attempts, 1) << "the start's own grab";

    grabberTimers.advance(10.5);  // the default interval of 2 s
    EXPECT_EQ(*attempts, 6);
}

TEST_F(EngineTest, StartOnACriticalDiskLeavesTheEngineStopped) {
    storage = std::make_unique<LocalStorageManager>(dir.path().toStdString(), std::nullopt, volume);
    volume->free = LocalStorageManager::MB(10);
    storage->checkStorage();
    ASSERT_EQ(storage->status(), LocalStorageManager::Status::critical);
    link();
    makeRecorder();
    handler->setRecorder(recorder);
    app->start(replies.named("start").as<P::BoolReply>());
    settle();
    EXPECT_EQ(replies.callsOf("start"), std::vector<std::string>{"NO"});
    EXPECT_FALSE(recorder->frameGrabber()->isRunning);
}

// MARK: the communicator

TEST(CommunicatorStart, WithoutADelegateNothingIsSetUp) {
    auto communicator = std::make_shared<Communicator>();
    communicator->start("pilvar-test-nodelegate", [] { FAIL() << "no connection expected"; }, {});
    EXPECT_FALSE(communicator->peer());
    EXPECT_FALSE(communicator->service());
}

TEST(CommunicatorStart, EveryHandshakeSendsImAliveWithThePidAndRunsTheConnectionAction) {
    auto handler = std::make_shared<CommunicationHandler>(CommunicationHandlerServices{});
    auto communicator = std::make_shared<Communicator>();
    communicator->delegate = handler;
    std::atomic<int> connections{0};
    communicator->start("pilvar-test-hC-" + std::to_string(::getpid()), [&] { ++connections; },
                        {"--parent_pid=" + std::to_string(::getpid())});
    ASSERT_TRUE(communicator->peer());

    struct AppSide {
        std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
        std::shared_ptr<Connection> connection;
    };
    // The listener's side of a new connection: the peer checks it, exports
    // the handler and takes the app's proxy.
    const auto connect = [&] {
        AppSide side;
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        side.connection = Connection::make(ostrivan::UniqueFd(fds[0]));
        side.connection->setExportedInterface(recorderToAppInterface());
        side.connection->setExportedObject(std::make_shared<RecorderToAppDispatcher>(side.app));
        side.connection->resume();
        EXPECT_TRUE(communicator->peer()->shouldAcceptNewConnection(ostrivan::UniqueFd(fds[1])));
        return side;
    };

    AppSide first = connect();
    ASSERT_TRUE(spinUntil([&] { return !first.app->alive().empty(); }));
    EXPECT_EQ(first.app->alive(), std::vector<std::int32_t>{::getpid()});
    EXPECT_EQ(connections, 1);
    const auto firstService = communicator->service();

    // The app's requests reach the handler over the accepted connection.
    AppToRecorderProxy toRecorder(first.connection);
    std::atomic<int> running{-1};
    toRecorder.isRunning([&](bool r) { running = r; });
    ASSERT_TRUE(spinUntil([&] { return running != -1; }));
    EXPECT_EQ(running, 0);

    AppSide second = connect();
    ASSERT_TRUE(spinUntil([&] { return !second.app->alive().empty(); }));
    testsupport::spin(50);
    EXPECT_EQ(second.app->alive(), std::vector<std::int32_t>{::getpid()});
    EXPECT_EQ(first.app->alive(), std::vector<std::int32_t>{::getpid()}) << "imAlive: repeated";
    EXPECT_EQ(connections, 2);
    EXPECT_NE(communicator->service(), firstService) << "callbacks must go to the newest app";

    // A stored reading goes to the newest app only; absent texts as empty ones.
    communicator->didCaptureOCR(7, CMTime{}, std::string("Invoice"), std::nullopt, std::nullopt,
                                std::string("https://example.org/"), "total 42");
    ASSERT_TRUE(spinUntil([&] { return !second.app->readings().empty(); }));
    EXPECT_EQ(second.app->readings(), std::vector<std::string>{"7 Invoice  https://example.org/ total 42"});
    EXPECT_TRUE(first.app->readings().empty());

    first.connection->invalidate();
    second.connection->invalidate();
}

}  // namespace
}  // namespace mnemix
