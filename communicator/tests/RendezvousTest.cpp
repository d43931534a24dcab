// test-labels: threads slow
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "HangGuard.h"
#include "LogCapture.h"
#include "TestRendezvous.h"
#include "communicator/ChildTask.h"
#include "communicator/MatchmakingAgent.h"
#include "communicator/OstrivanPeer.h"
#include "communicator/OstrivanProcess.h"
#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/OstrivanRunningProcess.h"
#include "communicator/RuntimeDirectory.h"
#include "communicator/VIDOZUAgent.h"

using namespace ostrivan;
using namespace std::chrono_literals;

namespace {

const InterfaceDescription parentSide{"RecorderToApp", {handshakeMethod}};
const InterfaceDescription childSide{"AppToRecorder", {handshakeMethod, "echo"}};

// Counts events from any thread; tests wait for a count with a generous bound.
class Events {
public:
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        log_.push_back(what);
        cv_.notify_all();
    }
    bool waitFor(const std::string& what, std::size_t count,
                 std::chrono::seconds bound = testsupport::hangGuard) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return countLocked(what) >= count; });
    }
    std::size_t count(const std::string& what) {
        std::lock_guard lock(mutex_);
        return countLocked(what);
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    std::size_t countLocked(const std::string& what) const {
        return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), what));
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> log_;
};

class Handshaker : public OstrivanProcessProtocol {
protected:
    void handleOtherRequest(Request request) override {
        if (request.method == "echo")
            request.responder.reply(request.args);
        else
            OstrivanProcessProtocol::handleOtherRequest(std::move(request));
    }
};

std::string argValue(const QString& prefix) {
    for (const QString& a : QCoreApplication::arguments())
        if (a.startsWith(prefix)) return a.mid(prefix.size()).toStdString();
    return {};
}

void appendLine(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << std::endl;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

double monotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

const std::string servicePrefix = "pilvar-test-" + std::to_string(::getpid());

std::vector<std::string> childArguments(const std::string& mode, const std::string& report) {
    return {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildRole.DISABLED_Run",
            "--child-mode=" + mode, "--report=" + report, "--prefix=" + servicePrefix};
}

// Receives one descriptor that a process of another user made: the kernel
// records that user as the pair's owner.
UniqueFd socketOfAnotherUser() {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) ::_exit(1);
        char byte = 'x';
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pair[1], sizeof(int));
        ::_exit(::sendmsg(channel[1], &msg, 0) == 1 ? 0 : 1);
    }
    ::close(channel[1]);
    UniqueFd ours(channel[0]);
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    UniqueFd received;
    if (::recvmsg(ours.get(), &msg, 0) == 1)
        if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
            received.reset(fd);
        }
    ::waitpid(child, nullptr, 0);
    return received;
}

}  // namespace

// The agent role of this program, started detached by the agent set-up.
TEST(AgentRole, DISABLED_Serve) {
    EXPECT_EQ(runMatchmakingAgent(QCoreApplication::arguments().last().toStdString()), 0);
}

// The child roles: "peer" registers and stays; "exit" leaves at once;
// "watch" only watches its parent.
TEST(ChildRole, DISABLED_Run) {
    const std::string mode = argValue("--child-mode=");
    const std::string report = argValue("--report=");
    appendLine(report, "start " + std::to_string(::getpid()));
    if (mode == "exit") ::_exit(3);
    OstrivanProcessCommunicator::setupConnection(
        OstrivanProcessCommunicator::CustomServiceNamePrefix{argValue("--prefix=")}, std::nullopt);
    auto peer = OstrivanPeer::make(std::make_shared<Handshaker>(), childSide, parentSide, "recorder");
    peer->setOnParentProcessTermination([report] {
        appendLine(report, "parent-exited " + std::to_string(monotonicSeconds()));
        ::_exit(0);
    });
    appendLine(report, "armed");
    if (mode == "peer") peer->connect();
    for (;;) std::this_thread::sleep_for(1s);
}

class Rendezvous : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rendezvous_ = std::make_unique<testsupport::TestRendezvous>(servicePrefix);
    }
    static void TearDownTestSuite() { rendezvous_.reset(); }

    std::string reportFile() const { return dir_.filePath("report").toStdString(); }
    std::size_t starts() const {
        std::size_t n = 0;
        for (auto& l : readLines(reportFile())) n += l.rfind("start ", 0) == 0;
        return n;
    }

    static inline std::unique_ptr<testsupport::TestRendezvous> rendezvous_;
    QTemporaryDir dir_;
};

TEST_F(Rendezvous, HandshakeRelaunchOnAFreshEndpointAndKill) {
    auto launcher = OstrivanProcess::make(QCoreApplication::applicationFilePath().toStdString(),
                                          childArguments("peer", reportFile()), parentSide, childSide,
                                          std::make_shared<Handshaker>(), "recorder", false);
    ASSERT_TRUE(launcher);
    Events events;
    launcher->setOnHandshake([&] { events.add("handshake"); });
    launcher->setOnLaunchFailure([&] { events.add("failure"); });
    launcher->run();
    ASSERT_TRUE(events.waitFor("handshake", 1));
    auto first = launcher->process();
    auto firstService = launcher->service();
    ASSERT_TRUE(first && firstService);

    // The child's handler answers through the proxy.
    std::promise<QCborValue> echoed;
    firstService->call("echo", QCborMap{{"k", 7}},
                       [&](const QCborValue& v, std::vector<UniqueFd>) { echoed.set_value(v); });
    EXPECT_EQ(echoed.get_future().get().toMap().value("k").toInteger(), 7);

    first->sendSignal(SIGKILL);
    ASSERT_TRUE(events.waitFor("handshake", 2));
    auto second = launcher->process();
    ASSERT_TRUE(second);
    EXPECT_NE(second->processIdentifier(), first->processIdentifier());
    EXPECT_NE(launcher->service(), firstService);
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(launcher->currentLaunch(), 2);

    const pid_t secondPid = second->processIdentifier();
    second.reset();
    launcher->kill();
    EXPECT_EQ(launcher->process(), nullptr);
    // The killed child is reaped in the background; wait until it is gone.
    for (int i = 0; i < 600 && ::kill(secondPid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_NE(::kill(secondPid, 0), 0);
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(events.count("failure"), 0u);
}

TEST_F(Rendezvous, FiveQuickExitsEndInLaunchFailure) {
    auto launcher = OstrivanProcess::make(QCoreApplication::applicationFilePath().toStdString(),
                                          childArguments("exit", reportFile()), parentSide, childSide,
                                          std::make_shared<Handshaker>(), "recorder", false);
    ASSERT_TRUE(launcher);
    auto now = std::make_shared<std::atomic<long long>>(0);
    launcher->setClock([now] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(now->fetch_add(1) + 1000));
    });
    RelaunchBackoff fast;
    fast.initialDelay = 10ms;
    fast.maximumDelay = 40ms;
    launcher->setRelaunchBackoff(fast);
    Events events;
    launcher->setOnLaunchFailure([&] { events.add("failure"); });
    launcher->run();
    ASSERT_TRUE(events.waitFor("failure", 1));
    // The limit is reached in the fifth child's exit, so all five have run.
    EXPECT_EQ(starts(), 5u);
    EXPECT_EQ(launcher->currentLaunch(), 5);
    launcher->run();
    EXPECT_EQ(events.count("failure"), 2u);
    EXPECT_EQ(starts(), 5u);
}

// A child that crashes as soon as it starts; each start is noted.
std::string crashingChild(const QTemporaryDir& dir, const std::string& report) {
    const std::string file = dir.filePath("crash.sh").toStdString();
    std::ofstream(file) << "#!/bin/sh\necho start $$ >>'" << report << "'\nkill -SEGV $$\n";
    QFile::setPermissions(QString::fromStdString(file), QFile::ReadOwner | QFile::ExeOwner);
    return file;
}

TEST_F(Rendezvous, RelaunchDelaysGrowToTheCapStartOverAfterAStableRunAndEndAtALimit) {
    struct Case {
        const char* name;
        std::vector<double> runs;       // how long each child seems to run, in seconds
        std::vector<long long> delays;  // ms before each relaunch; -1: none follows
    };
    // Delays 20, 40, 80 ms and no more; 60 s is a stable run; six ends in a
    // row without one are the limit.
    const Case cases[] = {
        {"instant crashes end at the fifth quick launch", {0.1, 0.1, 0.1, 0.1, 0.1}, {20, 40, 80, 80, -1}},
        {"crashes after 10 s end at the crash limit", {10, 10, 10, 10, 10, 10}, {20, 40, 80, 80, 80, -1}},
        {"a stable run starts the delays over",
         {10, 10, 100, 10, 10, 10, 10, 10},
         {20, 40, 20, 40, 80, 80, 80, -1}},
    };
    for (const auto& c : cases) {
        const std::string report = dir_.filePath(QString("report-%1").arg(&c - cases)).toStdString();
        auto launcher = OstrivanProcess::make(crashingChild(dir_, report), {}, parentSide, childSide,
                                              std::make_shared<Handshaker>(), "recorder", false);
        ASSERT_TRUE(launcher);
        RelaunchBackoff backoff;
        backoff.initialDelay = 20ms;
        backoff.maximumDelay = 80ms;
        backoff.stableRunTime = 60s;
        backoff.crashLimit = 6;
        launcher->setRelaunchBackoff(backoff);
        // Clock reads alternate: a launch, then that child's end.
        auto reads = std::make_shared<std::atomic<std::size_t>>(0);
        auto at = std::make_shared<std::atomic<double>>(3600);
        const auto runs = c.runs;
        launcher->setClock([reads, at, runs] {
            const std::size_t n = reads->fetch_add(1);
            if (n % 2 == 1 && n / 2 < runs.size()) *at = *at + runs[n / 2];
            return std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(at->load())));
        });
        Events events;
        std::mutex mutex;
        std::vector<long long> delays;
        std::vector<std::string> reasons;
        launcher->setOnUnexpectedExit([&](const ChildExit& exit) {
            {
                std::lock_guard lock(mutex);
                delays.push_back(exit.relaunchDelay ? exit.relaunchDelay->count() : -1);
                reasons.push_back(exit.reason());
            }
            events.add("exit");
        });
        launcher->setOnLaunchFailure([&] { events.add("failure"); });
        launcher->run();
        ASSERT_TRUE(events.waitFor("failure", 1)) << c.name;
        std::lock_guard lock(mutex);
        EXPECT_EQ(delays, c.delays) << c.name;
        EXPECT_EQ(reasons, std::vector<std::string>(c.delays.size(), "SIGSEGV")) << c.name;
        EXPECT_EQ(readLines(report).size(), c.delays.size()) << c.name;
        EXPECT_EQ(events.count("failure"), 1u) << c.name;
    }
}

TEST_F(Rendezvous, KillDuringTheRelaunchDelayLaunchesNothing) {
    auto launcher = OstrivanProcess::make(crashingChild(dir_, reportFile()), {}, parentSide, childSide,
                                          std::make_shared<Handshaker>(), "recorder", false);
    ASSERT_TRUE(launcher);
    RelaunchBackoff backoff;
    backoff.initialDelay = 300ms;
    launcher->setRelaunchBackoff(backoff);
    Events events;
    launcher->setOnUnexpectedExit([&](const ChildExit&) { events.add("exit"); });
    launcher->run();
    ASSERT_TRUE(events.waitFor("exit", 1));
    launcher->kill();
    // Past the delay: a relaunch would have started by now.
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(events.count("exit"), 1u);
}

TEST_F(Rendezvous, RelaunchRuleCountsQuickLaunchesAndResetsAfterAPause) {
    struct Case {
        const char* name;
        std::vector<double> gaps;  // seconds before each run() after the first
        std::vector<int> counts;   // currentLaunch after each run()
        int failures;
        const char* gaveUp;  // the give-up line's start
    };
    // The line counts every launch of the quick run, the one after the
    // pause too, and its span from that launch to the give-up.
    const Case cases[] = {
        {"quick", {1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 5}, 1, "The child was launched 5 times in 5 s,"},
        {"exactly 5.0 s is quick", {5.0, 5.0, 5.0, 5.0}, {1, 2, 3, 4, 5}, 0, nullptr},
        {"5.001 s resets", {5.001, 1, 5.001}, {1, 0, 1, 0}, 0, nullptr},
        {"long run then a burst",
         {1, 60, 1, 1, 1, 1, 1, 1},
         {1, 2, 0, 1, 2, 3, 4, 5, 5},
         1,
         "The child was launched 6 times in 6 s,"},
        {"limit is tested before the pause",
         {1, 1, 1, 1, 60},
         {1, 2, 3, 4, 5, 5},
         1,
         "The child was launched 5 times in 64 s,"},
    };
    for (const auto& c : cases) {
        // A program that cannot start: every run() counts, nothing is looked up.
        auto launcher = OstrivanProcess::make("/nonexistent/child", {}, parentSide, childSide,
                                              std::make_shared<Handshaker>(), "recorder", false);
        ASSERT_TRUE(launcher);
        auto at = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
        launcher->setClock([at] { return *at; });
        int failures = 0;
        launcher->setOnLaunchFailure([&] { ++failures; });
        testsupport::LogCapture log;
        std::vector<int> counts;
        for (std::size_t i = 0; i <= c.gaps.size(); ++i) {
            if (i > 0)
                *at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(c.gaps[i - 1]));
            launcher->run();
            counts.push_back(launcher->currentLaunch());
        }
        EXPECT_EQ(counts, c.counts) << c.name;
        EXPECT_EQ(failures, c.failures) << c.name;
        if (c.gaveUp)
            EXPECT_TRUE(log.contains(c.gaveUp)) << c.name << ::testing::PrintToString(log.messages());
    }
}

// Two children watch a parent each; the first parent is killed, then the
// second. A watch fires after its own parent's end, however long noticing
// takes, and not while its parent lives: the second was armed first, so a
// watch that fires without its parent's end would fire there first.
TEST_F(Rendezvous, ParentWatchFiresWhenTheParentDies) {
    struct Watch {
        std::shared_ptr<ChildTask> parent, child;
        std::string report;
        std::vector<std::string> lines() const { return readLines(report); }
        // The time the child noticed its parent's end; empty if it did not.
        std::string exited() const {
            for (auto& l : lines())
                if (l.rfind("parent-exited ", 0) == 0) return l.substr(14);
            return {};
        }
    };
    auto arm = [&](const std::string& name) {
        Watch w;
        w.report = dir_.filePath(QString::fromStdString(name)).toStdString();
        w.parent = std::make_shared<ChildTask>("/bin/sleep", std::vector<std::string>{"120"}, false);
        std::string error;
        EXPECT_TRUE(w.parent->launch(error)) << error;
        auto args = childArguments("watch", w.report);
        args.push_back("--parent_pid=" + std::to_string(w.parent->processIdentifier()));
        w.child =
            std::make_shared<ChildTask>(QCoreApplication::applicationFilePath().toStdString(), args, false);
        EXPECT_TRUE(w.child->launch(error)) << error;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
        auto armed = [&] {
            auto l = w.lines();
            return std::count(l.begin(), l.end(), "armed") > 0;
        };
        while (!armed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
        return w;
    };
    auto killAndWait = [](const Watch& w) {
        const double killedAt = monotonicSeconds();
        w.parent->sendSignal(SIGKILL);
        const auto deadline = std::chrono::steady_clock::now() + testsupport::hangGuard;
        while (w.exited().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(w.exited().empty());
        EXPECT_GE(std::stod(w.exited()), killedAt) << "the watch fired before its parent died";
    };
    const Watch second = arm("second");
    const Watch first = arm("first");
    ASSERT_EQ(second.lines().size(), 2u);
    ASSERT_EQ(first.lines().size(), 2u);

    ASSERT_NO_FATAL_FAILURE(killAndWait(first));
    EXPECT_EQ(second.lines().size(), 2u) << "the watch fired while its parent lives";
    killAndWait(second);
}

TEST_F(Rendezvous, RunningProcessHandleConnectsToARegisteredPeer) {
    Events events;
    auto peer =
        OstrivanPeer::make(std::make_shared<Handshaker>(), childSide, parentSide, "running", {"prog"});
    peer->setOnConnect([&](const std::string& id) { events.add("peer registered " + id); });
    peer->setOnHandshake([&](std::shared_ptr<RemoteProxy>) { events.add("peer accepted"); });
    peer->connect();
    ASSERT_TRUE(events.waitFor("peer registered running", 1));

    auto handle =
        OstrivanRunningProcess::make(parentSide, childSide, std::make_shared<Handshaker>(), "running");
    handle->setOnConnect([&](const std::string& id) { events.add("onConnect " + id); });
    handle->setOnHandshake([&] { events.add("onHandshake"); });
    handle->setOnInvalidate([&] { events.add("invalidated"); });
    handle->connect();
    ASSERT_TRUE(events.waitFor("onHandshake", 1));
    auto log = events.log();
    auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
    EXPECT_LT(at("onConnect running"), at("onHandshake"));
    auto firstConnection = handle->processConnection();

    handle->connect();
    ASSERT_TRUE(events.waitFor("onHandshake", 2));
    EXPECT_NE(handle->processConnection(), firstConnection);
    EXPECT_TRUE(events.waitFor("invalidated", 1)) << "the replaced connection ends";
    EXPECT_EQ(events.count("peer accepted"), 2u);
}

// The agent in-process, with its clients on socket pairs.
class Matchmaking : public ::testing::Test {
protected:
    std::shared_ptr<Connection> client() {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        EXPECT_TRUE(agent_->addClient(UniqueFd(pair[0])));
        auto c = Connection::make(UniqueFd(pair[1]));
        return c;
    }
    // A registrant that takes every handed-over descriptor and counts it.
    struct Registrant : ExportedObject {
        std::shared_ptr<Events> events;
        std::string name;
        void handleRequest(Request request) override {
            events->add(name + " got " + request.method.toStdString());
            request.responder.reply(true);
        }
    };
    std::shared_ptr<Connection> registrant(const std::string& name) {
        auto c = client();
        auto handler = std::make_shared<Registrant>();
        handler->events = events_;
        handler->name = name;
        c->setExportedObject(handler);
        c->resume();
        c->send("register", QCborMap{{"identifier", "recorder"}}, {}, [events = events_, name](Reply r) {
            events->add(name + (r.value.toBool() ? " registered" : " refused"));
        });
        return c;
    }
    void retrieve(const std::shared_ptr<Connection>& seeker, const std::string& tag) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::vector<UniqueFd> fds;
        fds.emplace_back(pair[1]);
        ::close(pair[0]);
        seeker->send(
            "retrieve", QCborMap{{"identifier", "recorder"}}, std::move(fds),
            [events = events_, tag](Reply r) { events->add(tag + (r.error ? " failed" : " answered")); });
    }

    // Shared with the callbacks: a reply may still arrive on the I/O thread
    // after the test body has ended.
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<MatchmakingAgent> agent_ = MatchmakingAgent::make();
};

TEST_F(Matchmaking, RetrievalWaitsForALiveRegistration) {
    auto seeker = client();
    seeker->resume();
    retrieve(seeker, "early");
    auto first = registrant("first");
    ASSERT_TRUE(events_->waitFor("early answered", 1));
    EXPECT_EQ(events_->count("first got connect"), 1u);

    // The registrant goes: its endpoint must not be handed out again.
    first->invalidate();
    for (int i = 0; i < 6000 && agent_->clientCount() != 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(agent_->clientCount(), 1u);
    retrieve(seeker, "late");
    auto second = registrant("second");
    ASSERT_TRUE(events_->waitFor("late answered", 1));
    EXPECT_EQ(events_->count("second got connect"), 1u);
    EXPECT_EQ(events_->count("first got connect"), 1u);
}

TEST_F(Matchmaking, ALostSeekerDropsItsRetrievalAndAllRepliesFailOnce) {
    auto seeker = client();
    seeker->resume();
    retrieve(seeker, "a");
    retrieve(seeker, "b");
    seeker->invalidate();
    ASSERT_TRUE(events_->waitFor("a failed", 1));
    ASSERT_TRUE(events_->waitFor("b failed", 1));
    // The replies fail on this side at once; the agent hears of the hang-up
    // later, and only then are the retrievals gone.
    for (int i = 0; i < 6000 && agent_->clientCount() != 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(agent_->clientCount(), 0u);
    auto r = registrant("r");
    ASSERT_TRUE(events_->waitFor("r registered", 1));
    EXPECT_EQ(events_->count("r got connect"), 0u);
    EXPECT_EQ(events_->count("a failed") + events_->count("b failed"), 2u);
}

TEST(PeerCredentials, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket as another user";
    auto agent = MatchmakingAgent::make();
    UniqueFd foreign = socketOfAnotherUser();
    ASSERT_TRUE(foreign);
    EXPECT_EQ(peerCredentials(foreign.get())->uid, 65534u);
    EXPECT_FALSE(agent->addClient(std::move(foreign)));
    EXPECT_EQ(agent->clientCount(), 0u);

    auto peer =
        OstrivanPeer::make(std::make_shared<Handshaker>(), childSide, parentSide, "recorder", {"prog"});
    Events events;
    peer->setOnHandshake([&](std::shared_ptr<RemoteProxy>) { events.add("accepted"); });
    EXPECT_FALSE(peer->shouldAcceptNewConnection(socketOfAnotherUser()));
    EXPECT_EQ(peer->service(), nullptr);

    // Same user but not the named parent: refused as well.
    auto childOf = OstrivanPeer::make(std::make_shared<Handshaker>(), childSide, parentSide, "recorder",
                                      {"prog", QString("--parent_pid=%1").arg(::getppid())});
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd keep(pair[0]);
    EXPECT_FALSE(childOf->shouldAcceptNewConnection(UniqueFd(pair[1])));
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd keep2(pair[0]);
    EXPECT_TRUE(peer->shouldAcceptNewConnection(UniqueFd(pair[1])));
    EXPECT_TRUE(events.waitFor("accepted", 1));
}
