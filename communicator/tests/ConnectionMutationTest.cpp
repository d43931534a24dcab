// test-labels: threads
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCborArray>
#include <QCborMap>
#include <chrono>
#include <future>
#include <memory>

#include "HangGuard.h"
#include "Mutation.h"
#include "communicator/Connection.h"

namespace {

using namespace ostrivan;
using namespace std::chrono_literals;
using Bytes = testsupport::Mutator::Bytes;

class MutationEcho : public ExportedObject {
public:
    void handleRequest(Request request) override { request.responder.reply(request.args); }
};

// One frame as a peer writes it: big-endian length, then the CBOR map.
void appendFrame(Bytes& stream, const QCborMap& message) {
    const QByteArray body = message.toCborValue().toCbor();
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0}) stream.push_back(static_cast<std::uint8_t>(size >> shift));
    stream.insert(stream.end(), body.begin(), body.end());
}

QCborMap request(qint64 id, const QString& method, const QCborValue& args) {
    QCborMap m;
    m.insert(QStringLiteral("id"), id);
    m.insert(QStringLiteral("method"), method);
    m.insert(QStringLiteral("args"), args);
    m.insert(QStringLiteral("fds"), 0);
    return m;
}

std::vector<Bytes> seedStreams() {
    QCborMap args;
    args.insert(QStringLiteral("windowIds"), QCborArray{1, 2, 3});
    args.insert(QStringLiteral("name"), QStringLiteral("Caf\u00e9 \u2014 notes"));
    args.insert(QStringLiteral("png"), QCborValue(QByteArray(300, '\x89')));
    args.insert(QStringLiteral("at"), 1.5e9);
    QCborMap reply;
    reply.insert(QStringLiteral("reply"), 7);
    reply.insert(QStringLiteral("value"), QCborArray{true, QCborValue(), -1});
    reply.insert(QStringLiteral("fds"), 0);
    QCborMap failed;
    failed.insert(QStringLiteral("reply"), 8);
    failed.insert(QStringLiteral("error"), QStringLiteral("No reply."));
    failed.insert(QStringLiteral("fds"), 0);

    std::vector<Bytes> seeds(4);
    appendFrame(seeds[0], request(1, handshakeMethod, {}));
    appendFrame(seeds[1], request(2, QStringLiteral("echo"), args));
    appendFrame(seeds[1], request(3, QStringLiteral("echo"), QCborArray{args, args}));
    appendFrame(seeds[2], reply);
    appendFrame(seeds[2], failed);
    appendFrame(seeds[2], request(4, QStringLiteral("unknown"), 5));
    appendFrame(seeds[3], request(5, QStringLiteral("echo"), QStringLiteral("x")));
    appendFrame(seeds[3], reply);
    appendFrame(seeds[3], request(6, handshakeMethod, QCborMap{}));
    return seeds;
}

// Writes `stream` into a fresh connection, ends the stream and waits for the
// connection to end: every damaged stream must end it cleanly, with no crash,
// no sanitizer report and no reply left waiting.
bool feed(const Bytes& stream) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    UniqueFd peer(fds[1]);
    auto connection = Connection::make(UniqueFd(fds[0]));
    connection->setExportedInterface(InterfaceDescription{"Test", {handshakeMethod, "echo"}});
    connection->setExportedObject(std::make_shared<MutationEcho>());
    auto ended = std::make_shared<std::promise<void>>();
    auto endedFuture = ended->get_future();
    connection->setInvalidationHandler([ended] { ended->set_value(); });
    connection->resume();
    // Streams are far smaller than the socket buffer; a write fails only when
    // the connection already ended.
    std::size_t written = 0;
    while (written < stream.size()) {
        const ssize_t n = ::send(peer.get(), stream.data() + written, stream.size() - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::shutdown(peer.get(), SHUT_WR);
    const bool done = endedFuture.wait_for(testsupport::hangGuard) == std::future_status::ready;
    connection->invalidate();
    return done;
}

TEST(ConnectionMutation, DamagedStreamsEndTheConnectionCleanly) {
    const auto seeds = seedStreams();
    testsupport::Mutator mutator(0xC0B0);
    const std::size_t before = testsupport::residentBytes();
    for (int round = 0; round < 6000; ++round) {
        // A damaged frame, sometimes after an intact one and before another.
        Bytes stream;
        const Bytes& seed = seeds[round % seeds.size()];
        if (round % 3 == 0) stream = seeds[0];
        const Bytes damaged = mutator.mutate(seed);
        stream.insert(stream.end(), damaged.begin(), damaged.end());
        if (round % 5 == 0) stream.insert(stream.end(), seeds[1].begin(), seeds[1].end());
        ASSERT_TRUE(feed(stream)) << "round " << round << ": the connection did not end";
    }
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
}

// The plain cases by name: garbage, a length of all ones, a frame cut short
// inside its header and inside its body, a frame with more descriptors than
// arrived.
TEST(ConnectionMutation, BrokenFramesEndTheConnection) {
    const Bytes intact = seedStreams()[1];
    Bytes allOnes = {0xff, 0xff, 0xff, 0xff};
    allOnes.insert(allOnes.end(), 64, 'x');
    Bytes wantsFds;
    QCborMap m = request(9, QStringLiteral("echo"), 1);
    m.insert(QStringLiteral("fds"), 3);
    appendFrame(wantsFds, m);
    Bytes notAMap;
    appendFrame(notAMap, QCborMap{});
    notAMap[3] = 0;  // an empty body: no CBOR item at all
    notAMap.resize(4);
    const struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"garbage", Bytes(200, 0x5a)},
        {"0xFFFFFFFF length", allOnes},
        {"cut inside the header", Bytes(intact.begin(), intact.begin() + 2)},
        {"cut inside the body", Bytes(intact.begin(), intact.begin() + 40)},
        {"descriptors that never came", wantsFds},
        {"empty body", notAMap},
    };
    for (const auto& c : cases) EXPECT_TRUE(feed(c.stream)) << c.what;
}

}  // namespace
