// test-labels: display slow
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "AgentRole.h"
#include "EventLoop.h"
#include "MainQueue.h"
#include "TestRendezvous.h"
#include "browser/BrowserThreadStore.h"
#include "communicator/MatchmakingAgent.h"
#include "communicator/OstrivanProcess.h"
#include "db/DBStorage.h"
#include "recorder/AppToRecorderProtocol.h"
#include "recorder/RecorderIPCUpdates.h"
#include "recorder/RecorderToAppProtocol.h"
#include "sql/Row.h"

using namespace std::chrono_literals;
using namespace mnemix;

// The thread channels between two real processes: this test plays the app
// (its thread store, its update forwarder) against the real Tavrinox in its
// recorder role, which stores what arrives in its app.db and answers.

namespace {

const std::string servicePrefix = "pilvar-thr-" + std::to_string(::getpid());

// The recorder's callbacks; updates go to this process's subscribers, as in
// the app.
class App : public RecorderToAppProtocol {
public:
    void imAlive(std::int32_t) override {
        std::lock_guard lock(mutex_);
        alive_ = true;
        cv_.notify_all();
    }
    bool waitForAlive() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 120s, [&] { return alive_; });
    }
    void updateStatistics(RecorderStatistics) override {}
    void permissionsDidChange() override {}
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool) override {}
    void didRaiseException(std::int64_t, std::optional<Data>) override {}
    void extensionsAreConnected(bool) override {}
    void callMonitorNotificationWithName(std::int64_t, std::int64_t) override {}
    void publishExtensionMessageWithChannel(std::string, std::string, std::optional<Data>) override {}
    void didCaptureOCRWithId(std::int64_t, CMTime, std::string, std::string, std::string, std::string,
                             std::string) override {}
    void didCloseWritersWithBrackets(std::vector<std::string>) override {}
    void storageDidUpdate(Data) override {}

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool alive_ = false;
};

struct Row {
    std::int64_t id;
    std::string title;
    std::string tagType;
    std::string tags;
    std::string rootIDs;
    std::int64_t tabCount;
    bool updated;
    bool operator==(const Row&) const = default;
};

}  // namespace

TEST(BrowserThreadProcesses, TheRecorderStoresCreationsAndChangesAndAnswersEachId) {
    testsupport::TestRendezvous rendezvous(servicePrefix);
    QTemporaryDir recordings;
    const std::string folder = recordings.path().toStdString();
    auto app = std::make_shared<App>();
    auto recorder = ostrivan::OstrivanProcess::make(
        PILVAR_TAVRINOX,
        {"-mode=recorder", "-xpc_mode", "-service=" + servicePrefix, "-disableBrowserCommunicator", folder},
        recorderToAppInterface(), appToRecorderInterface(), std::make_shared<RecorderToAppDispatcher>(app),
        "recorder", false);
    ASSERT_TRUE(recorder);
    auto linkClosed = std::make_shared<std::atomic<bool>>(false);
    recorder->setOnInvalidate([linkClosed] { *linkClosed = true; });
    recorder->run();
    ASSERT_TRUE(app->waitForAlive());
    ASSERT_TRUE(recorder->service());
    auto proxy = std::make_shared<AppToRecorderProxy>(recorder->service()->connection());
    // flush runs on the recorder's main thread after the start-up the
    // handshake queued there: its reply means the recorder listens.
    std::promise<void> flushed;
    proxy->flush([&] { flushed.set_value(); });
    ASSERT_EQ(flushed.get_future().wait_for(120s), std::future_status::ready);
    // As the app does: posts go to the recorder of the moment (none once it is gone).
    std::weak_ptr<AppToRecorderProxy> current = proxy;
    updatePublisherNotificationCenter()->append(makeAppToRecorderUpdateForwarder(
        [current]() -> std::shared_ptr<AppToRecorderProtocol> { return current.lock(); }));

    // The app reads app.db read-only, as the running app does.
    auto appDb = DBStorage::open(folder + "/app.db", true);
    ASSERT_TRUE(appDb);
    const auto rows = [&] {
        return appDb->read([](sql::Database& db) {
            std::vector<Row> out;
            for (const auto& r :
                 sql::Row::fetchAll(db,
                                    "select id, title, ifnull(tagType, '-'), tags, rootIDs, "
                                    "tabCount, dateUpdated is not null from BrowserThread order by id"))
                out.push_back({r.require<std::int64_t>(0), r.require<std::string>(1),
                               r.require<std::string>(2), r.require<std::string>(3),
                               r.require<std::string>(4), r.require<std::int64_t>(5), r.require<bool>(6)});
            return out;
        });
    };
    BrowserThreadStore store([appDb] { return appDb; });
    store.loadExistingThreads();
    testsupport::drainMainQueue();  // the loaded list is in place before the window edits it

    auto reading = store.createThread("Reading list", BrowserThread::TagType::tag, {"work"}, {3, 8}, 2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return reading->id.has_value(); }, testsupport::hangGuard))
        << "no id answer";
    EXPECT_EQ(rows(),
              (std::vector<Row>{{*reading->id, "Reading list", "tag", "[\"work\"]", "[3,8]", 2, false}}));

    store.updateThread(reading, "Reading list, done", std::nullopt, {"work", "done"}, {3}, 3);
    ASSERT_TRUE(testsupport::spinUntil([&] { return rows().at(0).updated; }, testsupport::hangGuard));
    EXPECT_EQ(rows().at(0),
              (Row{*reading->id, "Reading list, done", "-", "[\"work\",\"done\"]", "[3]", 3, true}));

    // Changed before its answer arrives: the answer still finds the thread,
    // and the change reaches the row.
    auto draft = store.createThread("Draft", std::nullopt, {}, {}, 0);
    store.updateThread(draft, "Trip to Lyon", BrowserThread::TagType::todo, {"travel"}, {5}, 1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return draft->id.has_value(); }, testsupport::hangGuard))
        << "no id answer";
    EXPECT_NE(*draft->id, *reading->id);
    ASSERT_TRUE(testsupport::spinUntil([&] { return rows().size() == 2 && rows()[1].updated; },
                                       testsupport::hangGuard));
    EXPECT_EQ(rows()[1], (Row{*draft->id, "Trip to Lyon", "todo", "[\"travel\"]", "[5]", 1, true}));

    // A later start of the app loads both, newest change first.
    BrowserThreadStore later([appDb] { return appDb; });
    later.loadExistingThreads();
    ASSERT_TRUE(testsupport::spinUntil([&] { return later.allThreads().size() == 2; }));
    EXPECT_EQ(later.allThreads()[0]->title, "Trip to Lyon");
    EXPECT_EQ(later.allThreads()[1]->title, "Reading list, done");

    recorder->kill();
    // The link lets go of its connection once it has seen the end.
    EXPECT_TRUE(testsupport::spinUntil([&] { return linkClosed->load(); }, testsupport::hangGuard));
    proxy.reset();
}
