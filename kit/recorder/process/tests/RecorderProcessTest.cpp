// test-labels: display slow threads
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "AgentRole.h"
#include "RealInput.h"
#include "TestRendezvous.h"
#include "communicator/ChildTask.h"
#include "communicator/MatchmakingAgent.h"
#include "communicator/OstrivanProcess.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/OstrivanRunningProcess.h"
#include "communicator/VIDOZUAgent.h"
#include "recorder/AppToRecorderProtocol.h"
#include "recorder/RecorderToAppProtocol.h"
#include "spaces/DesktopSpaceJournal.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace std::chrono_literals;
using mnemix::Data;

// Starts the real Tavrinox in its recorder role, as the app does, and
// checks what only the whole process shows: the handshake, the lock file,
// signals and the parent watch.

namespace {

const std::string servicePrefix = "pilvar-rectest-" + std::to_string(::getpid());

// What the recorder tells the app; waited on from the test thread.
class FakeApp : public mnemix::RecorderToAppProtocol {
public:
    void imAlive(std::int32_t pid) override { add(alive_, pid); }
    void didRaiseException(std::int64_t code, std::optional<Data>) override { add(exceptions_, code); }

    bool waitForAlive(std::size_t count) { return waitFor(alive_, count); }
    std::vector<std::int64_t> alive() { return copy(alive_); }
    std::vector<std::int64_t> exceptions() { return copy(exceptions_); }

    void updateStatistics(mnemix::RecorderStatistics) override {}
    void permissionsDidChange() override {}
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool) override {}
    void extensionsAreConnected(bool) override {}
    void callMonitorNotificationWithName(std::int64_t, std::int64_t) override {}
    void publishExtensionMessageWithChannel(std::string, std::string, std::optional<Data>) override {}
    void didCaptureOCRWithId(std::int64_t, mnemix::CMTime, std::string, std::string, std::string, std::string,
                             std::string) override {}
    void didCloseWritersWithBrackets(std::vector<std::string>) override {}
    void storageDidUpdate(Data) override {}

private:
    void add(std::vector<std::int64_t>& into, std::int64_t value) {
        std::lock_guard lock(mutex_);
        into.push_back(value);
        cv_.notify_all();
    }
    bool waitFor(std::vector<std::int64_t>& list, std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 120s, [&] { return list.size() >= count; });
    }
    std::vector<std::int64_t> copy(const std::vector<std::int64_t>& list) {
        std::lock_guard lock(mutex_);
        return list;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::int64_t> alive_, exceptions_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The end of every stretch in the recorder's desktop-space file, oldest
// first; empty while the file is missing or locked.
std::vector<std::optional<std::string>> spaceStretchEnds(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return {};
    try {
        mnemix::sql::Configuration readOnly;
        readOnly.readonly = true;
        return mnemix::sql::DatabasePool::open(file.string(), readOnly)->read([](mnemix::sql::Database& db) {
            std::vector<std::optional<std::string>> ends;
            for (const auto& row :
                 mnemix::sql::Row::fetchAll(db, "SELECT endDate FROM SpaceActivation ORDER BY id"))
                ends.push_back(row.get<std::string>(0));
            return ends;
        });
    } catch (const std::exception&) {
        return {};
    }
}

// A recorder started straight from the test, without the app's rendezvous.
// Its output goes to a file: the process runs through ChildTask, so no
// other library's descriptor handling mixes with the link's.
class RecorderProcess {
public:
    RecorderProcess(const std::string& outputFile, const std::vector<std::string>& arguments)
        : outputFile_(outputFile) {
        // A start-up without capture: the lock and the engine, no frames.
        std::vector<std::string> args{
            "-c", "DISABLE_FRAMEGRABBER=true exec \"$0\" \"$@\" >'" + outputFile + "' 2>&1", PILVAR_TAVRINOX,
            "-mode=recorder"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        task_ = std::make_shared<ostrivan::ChildTask>("/bin/sh", args, false);
        std::string error;
        if (!task_->launch(error)) ADD_FAILURE() << error;
    }
    ~RecorderProcess() {
        if (task_->isRunning()) {
            task_->sendSignal(SIGKILL);
            finished();
        }
    }
    pid_t pid() const { return task_->processIdentifier(); }
    bool finished(std::chrono::seconds limit = 120s) {
        return eventually([&] { return !task_->isRunning(); }, limit);
    }
    // Exit code, or the signal that ended it.
    int exitStatus() const { return task_->terminationStatus(); }
    std::string output() const { return readFile(outputFile_); }
    bool waitForOutput(const std::string& text) {
        return eventually([&] { return output().find(text) != std::string::npos || !task_->isRunning(); }) &&
               output().find(text) != std::string::npos;
    }

private:
    std::string outputFile_;
    std::shared_ptr<ostrivan::ChildTask> task_;
};

}  // namespace

class RecorderProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rendezvous_ = std::make_unique<testsupport::TestRendezvous>(servicePrefix);
    }
    static void TearDownTestSuite() { rendezvous_.reset(); }

    std::string folder() const { return recordings_.path().toStdString(); }
    std::string lockFile() const { return folder() + "/recorder.lock"; }
    std::string outputFile(const std::string& name) const {
        return logs_.filePath(QString::fromStdString(name)).toStdString();
    }

    // Starts a recorder the way the app does; its lock exists after the
    // first handshake.
    std::shared_ptr<ostrivan::OstrivanProcess> launchAsApp(const std::shared_ptr<FakeApp>& app) {
        auto launcher = ostrivan::OstrivanProcess::make(
            PILVAR_TAVRINOX,
            {"-mode=recorder", "-xpc_mode", "-service=" + servicePrefix, "-disableBrowserCommunicator",
             folder()},
            mnemix::recorderToAppInterface(), mnemix::appToRecorderInterface(),
            std::make_shared<mnemix::RecorderToAppDispatcher>(app), "recorder", false);
        if (launcher) launcher->run();
        return launcher;
    }

    static inline std::unique_ptr<testsupport::TestRendezvous> rendezvous_;
    QTemporaryDir recordings_;
    QTemporaryDir logs_;
};

TEST_F(RecorderProcessTest, HandshakeGetsImAliveAndASecondHandshakeKeepsTheRecorder) {
    auto app = std::make_shared<FakeApp>();
    auto launcher = launchAsApp(app);
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(app->waitForAlive(1));
    auto child = launcher->process();
    ASSERT_TRUE(child);
    const pid_t pid = child->processIdentifier();
    EXPECT_EQ(app->alive(), std::vector<std::int64_t>{pid});
    ASSERT_TRUE(eventually([&] { return readFile(lockFile()) == std::to_string(pid); }))
        << readFile(lockFile());

    // The app reconnects: a second handshake runs the start-up once more.
    auto again = std::make_shared<FakeApp>();
    auto handle = ostrivan::OstrivanRunningProcess::make(
        mnemix::recorderToAppInterface(), mnemix::appToRecorderInterface(),
        std::make_shared<mnemix::RecorderToAppDispatcher>(again), "recorder");
    handle->connect();
    ASSERT_TRUE(again->waitForAlive(1));
    EXPECT_EQ(again->alive(), std::vector<std::int64_t>{pid});

    // flush: runs on the recorder's main thread, after the start-up that
    // the handshake queued there; its reply proves the start-up has run.
    mnemix::AppToRecorderProxy proxy(handle->processConnection());
    std::promise<void> flushed;
    proxy.flush([&] { flushed.set_value(); });
    ASSERT_EQ(flushed.get_future().wait_for(120s), std::future_status::ready);

    EXPECT_TRUE(child->isRunning());
    EXPECT_TRUE(app->exceptions().empty() && again->exceptions().empty())
        << "the recorder refused its own lock";
    EXPECT_EQ(readFile(lockFile()), std::to_string(pid));
    launcher->kill();
}

TEST_F(RecorderProcessTest, TerminateRepliesThenTheRecorderExitsZeroAndLeavesItsLockFile) {
    // Earlier recorders of this run kept theirs.
    const auto spaceFile = mnemix::spaces::DesktopSpaceJournal::defaultFile();
    ASSERT_TRUE(spaceFile);
    std::filesystem::remove(*spaceFile);
    // Started by hand with the rendezvous arguments, so that its exit is not
    // taken for a crash and relaunched.
    auto configuration = ostrivan::VIDOZUAgentConfiguration::currentConfiguration();
    ASSERT_TRUE(configuration);
    RecorderProcess recorder(outputFile("recorder"),
                             {configuration->agentServiceNameProcessArgument(),
                              configuration->processIdentifierArgumentForIdentifier("recorder"),
                              "--parent_pid=" + std::to_string(::getpid()), "-xpc_mode",
                              "-service=" + servicePrefix, "-disableBrowserCommunicator", folder()});
    // Connect only to this recorder's registration, not an ended one's.
    ASSERT_TRUE(recorder.waitForOutput("Register VIDOZUAgent handler: true")) << recorder.output();
    auto app = std::make_shared<FakeApp>();
    auto handle = ostrivan::OstrivanRunningProcess::make(
        mnemix::recorderToAppInterface(), mnemix::appToRecorderInterface(),
        std::make_shared<mnemix::RecorderToAppDispatcher>(app), "recorder");
    handle->connect();
    ASSERT_TRUE(app->waitForAlive(1)) << recorder.output();
    ASSERT_TRUE(eventually([&] { return readFile(lockFile()) == std::to_string(recorder.pid()); }));

    // The desktop spaces it saw: a stretch per switch, the last one ended
    // by the clean exit.
    ASSERT_TRUE(eventually([&] { return spaceStretchEnds(*spaceFile).size() == 1; })) << recorder.output();
    EXPECT_FALSE(spaceStretchEnds(*spaceFile)[0].has_value());
    ASSERT_TRUE(testsupport::xdotool({"set_desktop", "1"}));
    ASSERT_TRUE(eventually([&] { return spaceStretchEnds(*spaceFile).size() == 2; }));

    std::promise<QString> replied;
    mnemix::AppToRecorderProxy proxy(handle->processConnection(),
                                     [&](const QString&, const QString& error) { replied.set_value(error); });
    proxy.terminate([&] { replied.set_value({}); });
    auto reply = replied.get_future();
    ASSERT_EQ(reply.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(reply.get(), QString()) << "the reply was lost";

    ASSERT_TRUE(recorder.finished());
    EXPECT_EQ(recorder.exitStatus(), 0) << recorder.output();
    EXPECT_EQ(readFile(lockFile()), std::to_string(recorder.pid()));
    const auto ends = spaceStretchEnds(*spaceFile);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0] && ends[1]);
}

TEST_F(RecorderProcessTest, ASecondRecorderOnTheFolderLeavesAndTheFirstKeepsItsLock) {
    RecorderProcess first(outputFile("first"),
                          {"-xpc_mode", "-force_start", "-disableBrowserCommunicator", folder()});
    ASSERT_TRUE(eventually([&] { return readFile(lockFile()) == std::to_string(first.pid()); }))
        << readFile(lockFile());

    RecorderProcess second(outputFile("second"),
                           {"-xpc_mode", "-force_start", "-disableBrowserCommunicator", folder()});
    ASSERT_TRUE(second.finished());
    EXPECT_EQ(second.exitStatus(), 0) << second.output();
    EXPECT_NE(second.output().find("Recorder resource is locked"), std::string::npos);

    EXPECT_FALSE(first.finished(0s));
    EXPECT_EQ(readFile(lockFile()), std::to_string(first.pid()));
}

TEST_F(RecorderProcessTest, SigquitClosesAndTheNextRecorderTakesTheLockFileLeftBehind) {
    // A longer pid left by an earlier run must not leave digits behind.
    std::ofstream(lockFile()) << "99999999999";
    RecorderProcess recorder(outputFile("recorder"),
                             {"-xpc_mode", "-force_start", "-disableBrowserCommunicator", folder()});
    ASSERT_TRUE(eventually([&] { return readFile(lockFile()) == std::to_string(recorder.pid()); }));
    ASSERT_EQ(::kill(recorder.pid(), SIGQUIT), 0);
    ASSERT_TRUE(recorder.finished());
    const std::string output = recorder.output();
    EXPECT_EQ(recorder.exitStatus(), 0) << output;
    EXPECT_NE(output.find("received SIGQUIT"), std::string::npos);
    EXPECT_EQ(readFile(lockFile()), std::to_string(recorder.pid())) << "the lock file is never deleted";

    RecorderProcess next(outputFile("next"),
                         {"-xpc_mode", "-force_start", "-disableBrowserCommunicator", folder()});
    ASSERT_TRUE(
        eventually([&] { return readFile(lockFile()) == std::to_string(next.pid()) || next.finished(0s); }));
    EXPECT_FALSE(next.finished(0s)) << next.output();
    EXPECT_EQ(readFile(lockFile()), std::to_string(next.pid()));
    EXPECT_EQ(next.output().find("Recorder resource is locked"), std::string::npos) << next.output();
}

TEST_F(RecorderProcessTest, OfTwoRecordersStartedTogetherExactlyOneKeepsTheFolder) {
    // The first round creates the lock file in the race; later rounds race
    // for the file the round before left behind.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> arguments{"-xpc_mode", "-force_start", "-disableBrowserCommunicator",
                                                 folder()};
        std::vector<std::unique_ptr<RecorderProcess>> racers;
        for (const char* name : {"a", "b"})
            racers.push_back(
                std::make_unique<RecorderProcess>(outputFile(name + std::to_string(round)), arguments));

        // The loser ends by itself; the winner records on.
        ASSERT_TRUE(eventually([&] { return racers[0]->finished(0s) || racers[1]->finished(0s); }));
        const bool firstLost = racers[0]->finished(0s);
        RecorderProcess& winner = *racers[firstLost ? 1 : 0];
        RecorderProcess& loser = *racers[firstLost ? 0 : 1];
        EXPECT_EQ(loser.exitStatus(), 0) << loser.output();
        EXPECT_NE(loser.output().find("Recorder resource is locked"), std::string::npos) << loser.output();
        ASSERT_TRUE(eventually([&] { return readFile(lockFile()) == std::to_string(winner.pid()); }))
            << readFile(lockFile()) << "\n"
            << winner.output();
        EXPECT_FALSE(winner.finished(0s)) << winner.output();
        EXPECT_EQ(winner.output().find("Recorder resource is locked"), std::string::npos) << winner.output();

        // A clean close, so the next round meets the file it leaves.
        ASSERT_EQ(::kill(winner.pid(), SIGQUIT), 0);
        ASSERT_TRUE(winner.finished());
        EXPECT_EQ(winner.exitStatus(), 0) << winner.output();
    }
}

TEST_F(RecorderProcessTest, TheRecorderEndsWithItsParent) {
    auto parent = std::make_shared<ostrivan::ChildTask>("/bin/sleep", std::vector<std::string>{"300"}, false);
    std::string error;
    ASSERT_TRUE(parent->launch(error)) << error;
    RecorderProcess recorder(outputFile("recorder"),
                             {"-xpc_mode", "-disableBrowserCommunicator", folder(),
                              "--parent_pid=" + std::to_string(parent->processIdentifier())});
    ASSERT_TRUE(recorder.waitForOutput("applicationDidFinishLaunching")) << recorder.output();
    parent->sendSignal(SIGKILL);
    ASSERT_TRUE(recorder.finished());
    const std::string output = recorder.output();
    EXPECT_EQ(recorder.exitStatus(), 0) << output;
    EXPECT_NE(output.find("DispatchSource.makeProcessSource eventHandler called"), std::string::npos)
        << output;
}

TEST_F(RecorderProcessTest, EarlyExits) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"no arguments print the usage",
         {},
         0,
         "    -autostop       Uses interval of 0.1, flushes every 4 secs"},
        {"no folder", {"--parent_pid=1"}, 0, "Output path not set"},
        {"more free space required than the disk can have",
         {"-required_free_space=100%", folder()},
         1,
         "more bytes in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderProcess recorder(outputFile("early"), c.args);
        ASSERT_TRUE(recorder.finished());
        const std::string output = recorder.output();
        EXPECT_EQ(recorder.exitStatus(), c.exitCode) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}
