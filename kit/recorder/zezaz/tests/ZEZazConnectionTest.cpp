// test-labels: threads
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "EventLoop.h"
#include "ServedObject.h"
#include "communicator/SocketListener.h"
#include "recorder/zezaz/RendezvousAgent.h"

using namespace mnemix::zezaz;
using namespace std::chrono_literals;
using zezaztest::Numbered;
using zezaztest::pingThrough;

namespace {

class Errors {
public:
    ErrorHandler handler() {
        return [this](const ZEZazError& error) {
            std::lock_guard lock(mutex_);
            errors_.push_back(error);
        };
    }
    std::vector<ZEZazError> list() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ZEZazError> errors_;
};

// Serves a Numbered object on every accepted connection and keeps the
// wrappers, as an owner that serves its connections must.
class Served {
public:
    ListenHandler::OnConnect onConnect() {
        return [this](std::shared_ptr<ostrivan::Connection> connection) {
            auto wrapper = Connection<>::make<RendezvousHandlerProtocol>(std::move(connection),
                                                                         std::make_shared<Numbered>());
            std::lock_guard lock(mutex_);
            wrappers_.push_back(wrapper);
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return wrappers_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ConnectionCore>> wrappers_;
};

TEST(ZEZazConnection, APeerProcessThatExitsEndsTheConnection) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Holds the other end until told, then exits.
        ::close(pair[0]);
        char byte;
        [[maybe_unused]] auto n = ::read(go[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pair[1]);
    ::close(go[0]);
    auto connection = AgentConnection::make(ostrivan::Connection::make(ostrivan::UniqueFd(pair[0])));
    // The proxy is there before the wrapper is handed out.
    ASSERT_NE(connection->remote(), nullptr);
    Errors errors;
    connection->setOnError(errors.handler());
    EXPECT_TRUE(connection->connection()->isValid());

    [[maybe_unused]] auto n = ::write(go[1], "x", 1);
    ::close(go[1]);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto list = errors.list();
            return !list.empty() && list.back() == XPC3ConnectionError::invalidated;
        },
        testsupport::hangGuard));
    // An interruption may come first; nothing else does.
    for (const auto& error : errors.list())
        EXPECT_TRUE(error == XPC3ConnectionError::interrupted || error == XPC3ConnectionError::invalidated)
            << error.what();
    EXPECT_FALSE(connection->connection()->isValid());
    // A call on the ended connection fails at once, through onError too.
    const auto before = errors.list().size();
    EXPECT_EQ(pingThrough(connection, "x"), "<none>");
    EXPECT_GT(errors.list().size(), before);
}

TEST(ZEZazConnection, EachSyncRemoteIsANewProxyOnTheSameConnection) {
    Served served;
    auto listener = ListenHandler::make(ostrivan::SocketListener::anonymous(), served.onConnect());
    auto connection = AgentConnection::make(ostrivan::Connection::make(listener->endpoint().connect()));
    const auto first = connection->syncRemote();
    const auto second = connection->syncRemote();
    EXPECT_NE(first, second);
    std::string a, b;
    first->ping("1", [&](const std::string& t) { a = t; });
    second->ping("2", [&](const std::string& t) { b = t; });
    EXPECT_EQ(a, "1 from 0");
    EXPECT_EQ(b, "2 from 0");
}

TEST(ZEZazListenHandler, AThrowingOnConnectRefusesThatConnectionAndTheNextIsServed) {
    std::atomic<int> calls = 0;
    Served served;
    auto listener =
        ListenHandler::make(ostrivan::SocketListener::anonymous(),
                            [&, serve = served.onConnect()](std::shared_ptr<ostrivan::Connection> c) {
                                if (++calls == 1) throw std::runtime_error("not this one");
                                serve(std::move(c));
                            });
    auto refused = AgentConnection::make(ostrivan::Connection::make(listener->endpoint().connect()));
    Errors errors;
    refused->setOnError(errors.handler());
    EXPECT_EQ(pingThrough(refused, "x"), "<none>");
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return !refused->connection()->isValid(); }, testsupport::hangGuard));

    auto accepted = AgentConnection::make(ostrivan::Connection::make(listener->endpoint().connect()));
    EXPECT_EQ(pingThrough(accepted, "x"), "x from 0");
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(errors.list().empty());
}

// A process of another user that holds the endpoint (it could only have
// been handed it) is refused before onConnect runs.
TEST(ZEZazListenHandler, AnotherUsersConnectionIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Served served;
    auto listener = ListenHandler::make(ostrivan::SocketListener::anonymous(), served.onConnect());
    const ListenerEndpoint endpoint = listener->endpoint();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ostrivan::UniqueFd ours = endpoint.connect();
        if (!ours) ::_exit(3);
        // Refused: the listener closes its end without a word.
        pollfd p{ours.get(), POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) ::_exit(4);
        char byte;
        ::_exit(::recv(ours.get(), &byte, 1, 0) == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(served.count(), 0u);

    // The listener goes on serving its own user.
    auto ours = AgentConnection::make(ostrivan::Connection::make(endpoint.connect()));
    EXPECT_EQ(pingThrough(ours, "x"), "x from 0");
    EXPECT_EQ(served.count(), 1u);
}

TEST(ZEZazListenHandler, AGoneListenerRefusesNewConnections) {
    auto listener = ListenHandler::make(ostrivan::SocketListener::anonymous(), [](auto) {});
    const ListenerEndpoint endpoint = listener->endpoint();
    EXPECT_TRUE(endpoint.connect().valid());
    // The connection just made may still hold the handler on the I/O
    // thread for a moment; then it goes with its listener.
    listener.reset();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !endpoint.connect().valid(); }, testsupport::hangGuard));
}

}  // namespace
