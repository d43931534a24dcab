// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "EventLoop.h"
#include "LogCapture.h"
#include "MainQueue.h"
#include "ManualTimers.h"
#include "ServedObject.h"
#include "common/Promise.h"
#include "communicator/SocketListener.h"
#include "recorder/zezaz/RendezvousAgent.h"
#include "recorder/zezaz/RendezvousHandler.h"

using namespace mnemix::zezaz;
using namespace std::chrono_literals;
using zezaztest::Numbered;
using zezaztest::pingThrough;

namespace {

// What the reply handlers were told, in order, from any thread.
class Told {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string describe(const std::optional<ListenerEndpoint>& endpoint,
                     const std::optional<ZEZazError>& error) {
    if (endpoint) return "endpoint " + endpoint->description();
    if (error) return "error " + error->domain + " " + std::to_string(error->code);
    return "nothing";
}

// The agent's rooms with hand-driven timers and a recorded process exit;
// clients call the handler as their connections would.
class Rooms : public ::testing::Test {
protected:
    std::shared_ptr<ClientConnection> client() {
        clients_.push_back(std::make_shared<ClientConnection>(handler_));
        return clients_.back();
    }

    // The entries hold their clients and the clients the handler: the
    // clients go as their connections would.
    void TearDown() override {
        for (const auto& c : clients_) handler_->connectionClosed(c);
        status();
    }

    // A real listener's endpoint, told apart by its descriptor.
    ListenerEndpoint endpoint() {
        listeners_.push_back(ostrivan::SocketListener::anonymous());
        return listeners_.back()->endpoint();
    }

    void publish(const std::shared_ptr<ClientConnection>& c, const ListenerEndpoint& e,
                 const std::string& room, bool once, const std::string& tag) {
        c->publish(e, room, once,
                   [this, tag](std::optional<std::string> text, std::optional<ZEZazError> error) {
                       told_.add(tag + " " + text.value_or("-") + (error ? " error" : ""));
                   });
    }
    void retrieve(const std::shared_ptr<ClientConnection>& c, const std::string& room, bool wait,
                  const std::string& tag) {
        c->retrieveEnpoint(room, wait,
                           [this, tag](std::optional<ListenerEndpoint> e, std::optional<ZEZazError> error) {
                               told_.add(tag + " " + describe(e, error));
                           });
    }

    // Waits until every step queued so far has run, and the timers they
    // set are armed; the status line then.
    std::string status() {
        mnemix::Promise<std::string> text;
        handler_->info([text](std::optional<std::string> t, std::optional<ZEZazError>) { text.fulfill(*t); });
        EXPECT_TRUE(text.waitFor(testsupport::hangGuard));
        testsupport::drainMainQueue();
        return text.value().value_or("");
    }

    testsupport::ManualTimers timers_;
    std::atomic<int> timersMade_{0};
    std::atomic<int> exitStatus_{-1};
    std::shared_ptr<RendezvousHandler> handler_ = std::make_shared<RendezvousHandler>(
        RendezvousHandler::Environment{[this](std::function<void()> fire) {
                                           ++timersMade_;
                                           return timers_.factory()(std::move(fire));
                                       },
                                       [this](int status) { exitStatus_ = status; }});
    std::vector<std::unique_ptr<ostrivan::SocketListener>> listeners_;
    std::vector<std::shared_ptr<ClientConnection>> clients_;
    Told told_;
};

TEST_F(Rooms, AOnceEndpointGoesToTheFirstWaiterAndTheSecondWaits) {
    auto publisher = client(), first = client(), second = client();
    const auto e = endpoint();
    publish(publisher, e, "A", true, "pub");
    retrieve(first, "A", true, "first");
    retrieve(second, "A", true, "second");
    EXPECT_EQ(status(), "status: requests:[\"" + second->description() + ":A:wait\"] endpoints:[] calls:3");
    // The seeker is answered first, then the publisher hears of it.
    EXPECT_EQ(told_.lines(),
              (std::vector<std::string>{"first endpoint " + e.description(),
                                        "pub " + publisher->description() + ":A:once connected"}));
}

TEST_F(Rooms, AWaitingRequestIsAnsweredByALatePublication) {
    auto publisher = client(), seeker = client();
    const auto e = endpoint();
    retrieve(seeker, "A", true, "seeker");
    EXPECT_EQ(status(), "status: requests:[\"" + seeker->description() + ":A:wait\"] endpoints:[] calls:1");
    EXPECT_TRUE(told_.lines().empty());
    publish(publisher, e, "A", false, "pub");
    EXPECT_EQ(status(), "status: requests:[] endpoints:[\"" + publisher->description() + ":A\"] calls:2");
    EXPECT_EQ(told_.lines(), (std::vector<std::string>{"seeker endpoint " + e.description(),
                                                       "pub " + publisher->description() + ":A connected"}));
}

TEST_F(Rooms, NonWaitingRequestsAreAnsweredInTheirStep) {
    auto publisher = client(), seeker = client();
    const auto older = endpoint(), newer = endpoint();
    publish(publisher, older, "Room", false, "older");
    publish(publisher, newer, "Room", false, "newer");
    // Rooms are exact texts; without an endpoint the answer is noEndpint.
    retrieve(seeker, "room", false, "lower");
    retrieve(seeker, "Room", false, "r1");
    retrieve(seeker, "Room", false, "r2");
    EXPECT_EQ(status(), "status: requests:[] endpoints:[\"" + publisher->description() + ":Room\", \"" +
                            publisher->description() + ":Room\"] calls:5");
    const std::string connected = "older " + publisher->description() + ":Room connected";
    EXPECT_EQ(told_.lines(), (std::vector<std::string>{"lower error RendezvousHandlerError -1",
                                                       "r1 endpoint " + older.description(), connected,
                                                       "r2 endpoint " + older.description(), connected}));
}

TEST_F(Rooms, InfoAndPingAreNotCounted) {
    auto c = client();
    publish(c, endpoint(), "A", false, "pub");
    retrieve(c, "B", true, "wait");
    retrieve(c, "A", false, "hit");
    std::atomic<int> pongs = 0;
    for (int i = 0; i < 3; ++i)
        c->ping("Hi!", [&](const std::string& text) {
            EXPECT_EQ(text, "RendezvousHandler.pong");
            ++pongs;
        });
    status();
    EXPECT_EQ(pongs, 3);
    EXPECT_EQ(status(), "status: requests:[\"" + c->description() + ":B:wait\"] endpoints:[\"" +
                            c->description() + ":A\"] calls:3");
}

TEST_F(Rooms, AClientThatGoesTakesItsEntriesAlongUnanswered) {
    auto publisher = client(), other = client(), seeker = client();
    publish(publisher, endpoint(), "A", false, "pub");
    retrieve(publisher, "B", true, "publisher's own wait");
    retrieve(other, "C", true, "other");
    status();
    handler_->connectionClosed(publisher);
    EXPECT_EQ(status(), "status: requests:[\"" + other->description() + ":C:wait\"] endpoints:[] calls:3");
    retrieve(seeker, "A", false, "late");
    status();
    EXPECT_EQ(told_.lines(), (std::vector<std::string>{"late error RendezvousHandlerError -1"}));
}

TEST_F(Rooms, AnEmptyAgentEndsThirtySecondsAfterTheStepThatEmptiedIt) {
    testsupport::LogCapture log;
    retrieve(client(), "A", false, "miss");
    EXPECT_EQ(status(), "status: requests:[] endpoints:[] calls:1");
    timers_.advance(29.9);
    status();
    EXPECT_EQ(exitStatus_, -1);
    timers_.advance(0.2);
    EXPECT_TRUE(testsupport::spinUntil([&] { return exitStatus_ == 0; }, testsupport::hangGuard));
    EXPECT_TRUE(log.contains("RendezvousHandler empty : exiting"));
}

TEST_F(Rooms, TheEmptyExitLooksAgainWhenItFires) {
    auto c = client(), d = client();
    retrieve(c, "A", false, "miss");
    status();
    timers_.advance(10);
    publish(c, endpoint(), "A", false, "pub");
    retrieve(d, "B", true, "waiting");
    status();
    timers_.advance(25);
    status();
    EXPECT_EQ(exitStatus_, -1) << "the agent would have taken a publication and a waiting request with it";

    // Emptied by disconnections: no exit is set. The next emptying step
    // sets one.
    handler_->connectionClosed(c);
    handler_->connectionClosed(d);
    EXPECT_EQ(status(), "status: requests:[] endpoints:[] calls:3");
    timers_.advance(60);
    status();
    EXPECT_EQ(exitStatus_, -1);
    retrieve(client(), "A", false, "miss again");
    status();
    timers_.advance(30);
    EXPECT_TRUE(testsupport::spinUntil([&] { return exitStatus_ == 0; }, testsupport::hangGuard));
}

TEST_F(Rooms, ForceExitEndsOnTheNextTurnOfTheMainQueue) {
    testsupport::LogCapture log;
    client()->forceExit(0);
    status();
    EXPECT_EQ(exitStatus_, -1);
    timers_.advance(0);
    EXPECT_EQ(exitStatus_, 0);
    EXPECT_TRUE(log.contains("RendezvousHandler.forceExit"));
    EXPECT_TRUE(log.contains("RendezvousHandler.forceExit - exiting"));
}

TEST(RoomsInsideAHost, NeverEndTheirProcess) {
    std::atomic<int> timersMade = 0;
    auto handler = std::make_shared<RendezvousHandler>(
        RendezvousHandler::Environment{[&](std::function<void()> fire) {
                                           ++timersMade;
                                           return mnemix::makeQtMainTimer(std::move(fire));
                                       },
                                       nullptr});
    auto c = std::make_shared<ClientConnection>(handler);
    c->retrieveEnpoint("A", false, nullptr);
    c->forceExit(0);
    mnemix::Promise<bool> done;
    handler->info([done](auto, auto) { done.fulfill(true); });
    ASSERT_TRUE(done.waitFor(testsupport::hangGuard));
    testsupport::drainMainQueue();
    EXPECT_EQ(timersMade, 0);
}

// The same rooms across real connections: the in-process agent.
class LocalAgent : public ::testing::Test {
protected:
    static std::string room() {
        static std::atomic<int> n = 0;
        return "room-" + std::to_string(++n);
    }
};

TEST_F(LocalAgent, PublishRetrieveAndConnectAcrossConnections) {
    const std::string r = room();
    std::atomic<int> made = 0;
    AgentManager publisher(RendezvousAgent::local());
    AgentManager seeker(RendezvousAgent::local());

    // Not published yet: without wait the answer comes at once, code -1
    // across the link.
    auto miss = seeker.remoteObject<RendezvousHandlerProtocol>(r, false);
    ASSERT_TRUE(miss.waitFor(testsupport::hangGuard));
    try {
        std::rethrow_exception(miss.error());
    } catch (const ZEZazError& error) {
        EXPECT_TRUE(error == RendezvousHandlerError::noEndpint);
        EXPECT_EQ(error.code, -1);
    }
    EXPECT_THROW(seeker.syncRemoteObject<RendezvousHandlerProtocol>(r), ZEZazError);

    // With wait the lookup stays until the publication.
    auto waiting = seeker.remoteObject<RendezvousHandlerProtocol>(r, true);
    auto handler =
        publisher.manage<RendezvousHandlerProtocol>(r, [&] { return std::make_shared<Numbered>(++made); });
    ASSERT_TRUE(waiting.waitFor(testsupport::hangGuard));
    ASSERT_TRUE(waiting.isFulfilled());
    EXPECT_EQ(pingThrough(*waiting.value()), "App from 1");

    // Each lookup gets a new object of its own.
    auto second = seeker.syncRemoteObject<RendezvousHandlerProtocol>(r);
    EXPECT_EQ(pingThrough(second), "App from 2");
    EXPECT_EQ(publisher.connectionCount(), 2u);
    second.reset();
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return publisher.connectionCount() == 1; }, testsupport::hangGuard));
}

TEST_F(LocalAgent, ThePublisherHearsOfEachHandOutAndItsEndpointsGoWithIt) {
    const std::string r = room();
    auto publisher = RendezvousAgent::local();
    auto seeker = RendezvousAgent::local();
    auto listener = ListenHandler::make(ostrivan::SocketListener::anonymous(), [](auto) {});
    Told told;
    publisher->remote()->publish(listener->endpoint(), r, false,
                                 [&](std::optional<std::string> text, std::optional<ZEZazError> error) {
                                     told.add(text.value_or("-") + (error ? " error" : ""));
                                 });
    for (int i = 0; i < 2; ++i) {
        std::optional<ListenerEndpoint> got;
        seeker->syncRemote()->retrieveEnpoint(r, true, [&](auto e, auto) { got = e; });
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->connect().valid());
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return told.lines().size() == 2; }, testsupport::hangGuard));
    const auto lines = told.lines();
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[0].substr(8), ":" + r + " connected");

    // The publisher's connection ends: its endpoint is gone.
    publisher.reset();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            std::optional<ZEZazError> error;
            seeker->syncRemote()->retrieveEnpoint(r, false, [&](auto, auto e) { error = e; });
            return error && *error == RendezvousHandlerError::noEndpint;
        },
        testsupport::hangGuard));
}

}  // namespace
