// test-labels: threads
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCborArray>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "HangGuard.h"
#include "Mutation.h"
#include "communicator/Connection.h"

namespace {

using namespace ostrivan;
using namespace std::chrono_literals;

// Answers "echo" with its arguments and "big" with a value over the limit.
class Echo : public ExportedObject {
public:
    void handleRequest(Request request) override {
        if (request.method == QStringLiteral("big"))
            request.responder.reply(QByteArray(static_cast<qsizetype>(Connection::maxMessageSize) + 1, 'x'));
        else
            request.responder.reply(request.args);
    }
};

struct Pair {
    std::shared_ptr<Connection> client;
    std::shared_ptr<Connection> server;
};

std::pair<UniqueFd, UniqueFd> socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Pair connectedPair() {
    auto [a, b] = socketPair();
    Pair p{Connection::make(std::move(a)), Connection::make(std::move(b))};
    p.server->setExportedObject(std::make_shared<Echo>());
    p.client->resume();
    p.server->resume();
    return p;
}

Reply call(Connection& c, const QString& method, const QCborValue& args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    c.send(
        method, args, {}, [promise](Reply r) { promise->set_value(std::move(r)); }, testsupport::hangGuard);
    // The call's own time-out answers within its hang guard.
    if (future.wait_for(2 * testsupport::hangGuard) != std::future_status::ready)
        return Reply{QStringLiteral("test: no answer"), {}, {}};
    return future.get();
}

TEST(ConnectionLimits, MessagesOverTheLimitAreRefusedToTheirSenderAndTheLinkStays) {
    Pair p = connectedPair();
    const QByteArray tooBig(static_cast<qsizetype>(Connection::maxMessageSize) + 1, 'x');

    struct Case {
        const char* what;
        QString method;
        QCborValue args;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"request over the limit is not sent", "echo", tooBig, Connection::tooLargeError},
        {"reply over the limit comes back as an error", "big", {}, Connection::tooLargeError},
        {"a small request afterwards goes through", "echo", QByteArray("hello"), std::nullopt},
    };
    for (const Case& c : cases) {
        const Reply r = call(*p.client, c.method, c.args);
        EXPECT_EQ(r.error, c.error) << c.what;
        if (!c.error) {
            EXPECT_EQ(r.value, c.args) << c.what;
        }
        EXPECT_TRUE(p.client->isValid()) << c.what;
        EXPECT_TRUE(p.server->isValid()) << c.what;
    }
    p.client->invalidate();
    p.server->invalidate();
}

QByteArray frame(const QByteArray& body) {
    QByteArray f(4, '\0');
    const auto size = static_cast<std::uint32_t>(body.size());
    f[0] = static_cast<char>(size >> 24);
    f[1] = static_cast<char>(size >> 16);
    f[2] = static_cast<char>(size >> 8);
    f[3] = static_cast<char>(size);
    return f + body;
}

// A map {"method": "echo", "args": [[[...]]]} nested `depth` arrays deep,
// built as bytes: a tree that deep could not even be made safely.
QByteArray nestedRequest(int depth) {
    QByteArray body;
    body.append(char(0xA3));  // map of three
    body.append(char(0x62)).append("id").append(char(0x01));
    body.append(char(0x66)).append("method").append(char(0x64)).append("echo");
    body.append(char(0x64)).append("args");
    body.append(QByteArray(depth, char(0x81)));  // array of one, `depth` times
    body.append(char(0x00));
    return body;
}

// Writes `bytes` to the raw end of a connection whose other end is `server`,
// then waits for `server` to end or to have answered.
struct RawPeer {
    RawPeer() {
        auto [a, b] = socketPair();
        raw = std::move(a);
        server = Connection::make(std::move(b));
        server->setExportedObject(std::make_shared<Echo>());
        // The handler may run after this peer is gone.
        server->setInvalidationHandler([ended = ended] { *ended = true; });
        server->resume();
    }
    ~RawPeer() { server->invalidate(); }
    // Writes until everything is written or the other end is gone.
    void write(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(raw.get(), bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += n;
        }
    }
    bool waitEnded() {
        const auto until = std::chrono::steady_clock::now() + testsupport::hangGuard;
        while (!*ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return *ended;
    }
    // Whether a reply frame's header arrives.
    bool answered() {
        char header[4];
        timeval tv{testsupport::hangGuard.count(), 0};
        ::setsockopt(raw.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return ::recv(raw.get(), header, sizeof header, MSG_WAITALL) == 4;
    }
    UniqueFd raw;
    std::shared_ptr<Connection> server;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

TEST(ConnectionLimits, DeepNestingEndsTheConnectionBeforeDecoding) {
    struct Case {
        const char* what;
        int depth;
        bool accepted;
    };
    const Case cases[] = {
        {"nesting at the bound is decoded", Connection::maxNesting - 1, true},
        {"one level more is refused", Connection::maxNesting, false},
        // The user's case: a message 300,000 levels deep.
        {"300,000 levels", 300'000, false},
    };
    for (const Case& c : cases) {
        RawPeer peer;
        peer.write(frame(nestedRequest(c.depth)));
        if (c.accepted) {
            EXPECT_TRUE(peer.answered()) << c.what;
            EXPECT_FALSE(*peer.ended) << c.what;
        } else {
            EXPECT_TRUE(peer.waitEnded()) << c.what;
        }
    }
}

TEST(ConnectionLimits, CborNestingWalk) {
    struct Case {
        const char* what;
        QByteArray cbor;
        int maxDepth;
        bool within;
    };
    const Case cases[] = {
        {"scalar", QCborValue(5).toCbor(), 0, true},
        {"one array at bound 1", QCborValue(QCborArray{1, 2}).toCbor(), 1, true},
        {"one array at bound 0", QCborValue(QCborArray{1, 2}).toCbor(), 0, false},
        {"indefinite arrays", QByteArray("\x9f\x9f\xff\xff", 4), 2, true},
        {"indefinite arrays too deep", QByteArray("\x9f\x9f\xff\xff", 4), 1, false},
        {"tagged nested map", QByteArray("\xc1\xa1\x01\x81\x02", 5), 2, true},
        {"truncated", QByteArray("\x82\x01", 2), 8, false},
        {"empty", QByteArray(), 8, false},
        {"a length past the end", QByteArray("\x5a\xff\xff\xff\xff", 5), 8, false},
    };
    for (const Case& c : cases) EXPECT_EQ(cborNestingWithin(c.cbor, c.maxDepth), c.within) << c.what;
}

TEST(ConnectionLimits, OversizedFramesEndTheConnectionWithoutGrowingMemory) {
    const std::size_t before = testsupport::residentBytes();
    struct Case {
        const char* what;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"one byte over the limit", static_cast<std::uint32_t>(Connection::maxMessageSize) + 1},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        RawPeer peer;
        QByteArray header(4, '\0');
        header[0] = static_cast<char>(c.length >> 24);
        header[1] = static_cast<char>(c.length >> 16);
        header[2] = static_cast<char>(c.length >> 8);
        header[3] = static_cast<char>(c.length);
        peer.write(header);
        // The body keeps coming, 50 MB of it, as from the user's test, from
        // one reused buffer; the reader stops at the header.
        const QByteArray chunk(1 << 20, 'x');
        for (int i = 0; i < 50 && !*peer.ended; ++i) peer.write(chunk);
        EXPECT_TRUE(peer.waitEnded()) << c.what;
    }
    // Generous: far below what buffering one such frame would take.
    EXPECT_LT(testsupport::residentBytes(), before + (48u << 20));
}

}  // namespace
