#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "EventLoop.h"
#include "browser/link/BrowserServer.h"

namespace {

using testsupport::spinUntil;

QByteArray lengthHeader(std::uint32_t length) {
    QByteArray bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

QByteArray nativeFrame(const QByteArray& body) {
    return lengthHeader(static_cast<std::uint32_t>(body.size())) + body;
}

// A browser's view of the proxy: the executable started through a link
// named after a loopback WebSocket server, frames through its stdin/stdout.
struct ProxyHarness {
    ProxyHarness() {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            client_ = server_.nextPendingConnection();
            client_->setParent(&server_);
            QObject::connect(client_, &QWebSocket::binaryMessageReceived,
                             [this](const QByteArray& m) { received_.push_back(m); });
            QObject::connect(client_, &QWebSocket::textMessageReceived,
                             [this](const QString&) { textReceived_ = true; });
        });
    }
    ~ProxyHarness() {
        if (proxy_.state() != QProcess::NotRunning) {
            proxy_.kill();
            proxy_.waitForFinished();
        }
    }

    void start(const std::string& host = "127.0.0.1", quint16 port = 0) {
        const auto link = std::filesystem::path(dir_.path().toStdString()) /
                          ("nmhProxy_ws_" + host + "_" + std::to_string(port ? port : server_.serverPort()));
        std::filesystem::create_symlink(PILVAR_TAVRINOX, link);
        QObject::connect(&proxy_, &QProcess::readyReadStandardOutput,
                         [this] { output_ += proxy_.readAllStandardOutput(); });
        QObject::connect(&proxy_, &QProcess::readyReadStandardError,
                         [this] { errors_ += proxy_.readAllStandardError(); });
        proxy_.start(QString::fromStdString(link.string()), {"chrome-extension://abc/"});
        ASSERT_TRUE(proxy_.waitForStarted(testsupport::hangGuardMs));
    }

    bool finished() {
        return spinUntil([&] { return proxy_.state() == QProcess::NotRunning; }, testsupport::hangGuard);
    }

    // The whole frames written so far.
    std::vector<QByteArray> outputFrames() const {
        std::vector<QByteArray> frames;
        qsizetype at = 0;
        while (output_.size() - at >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, output_.constData() + at, 4);
            if (output_.size() - at - 4 < static_cast<qsizetype>(length)) break;
            frames.push_back(output_.mid(at + 4, length));
            at += 4 + length;
        }
        return frames;
    }

    QTemporaryDir dir_;
    QWebSocketServer server_{"test", QWebSocketServer::NonSecureMode};
    QWebSocket* client_ = nullptr;
    std::vector<QByteArray> received_;
    bool textReceived_ = false;
    QProcess proxy_;
    QByteArray output_, errors_;
};

TEST(NMHProxy, RelaysFramesBothWays) {
    ProxyHarness h;
    h.start();
    const QByteArray connect = R"({"type":"connect","id":"secret-page-title"})";
    const QByteArray notText("\xff\xfe\x00", 3);
    h.proxy_.write(nativeFrame(connect) + nativeFrame({}) + nativeFrame(notText));
    ASSERT_TRUE(spinUntil([&] { return h.received_.size() == 3; }));
    EXPECT_EQ(h.received_, (std::vector<QByteArray>{connect, {}, notText}));
    EXPECT_FALSE(h.textReceived_) << "browser frames go as binary messages";

    h.client_->sendTextMessage(R"({"type":"connect","ok":true})");
    h.client_->sendTextMessage(QString::fromUtf8("\xc3\xa9"));
    h.client_->sendBinaryMessage("first");
    h.client_->sendBinaryMessage("second");
    ASSERT_TRUE(spinUntil([&] { return h.outputFrames().size() == 4; }));
    EXPECT_EQ(h.outputFrames(),
              (std::vector<QByteArray>{R"({"type":"connect","ok":true})", "\xc3\xa9", "first", "second"}));

    // Bodies hold the user's pages: the log has their sizes only.
    EXPECT_FALSE(h.errors_.contains("secret-page-title")) << h.errors_.toStdString();
    EXPECT_TRUE(h.errors_.contains("read: 43 bytes")) << h.errors_.toStdString();
}

// The whole road a browser takes: the proxy in front of the recorder's own
// extension server answers "connect".
TEST(NMHProxy, ReachesTheExtensionServer) {
    mnemix::BrowserBridge bridge(0);
    bridge.start();
    ASSERT_TRUE(spinUntil([&] { return bridge.listeningPort().has_value(); }));

    ProxyHarness h;
    h.start("127.0.0.1", *bridge.listeningPort());
    h.proxy_.write(nativeFrame(R"({"id":"c1","type":"call","time":1,"call":"connect","args":[]})"));
    ASSERT_TRUE(spinUntil([&] { return !h.outputFrames().empty(); })) << h.errors_.toStdString();
    const auto reply = nlohmann::json::parse(h.outputFrames().front().toStdString());
    EXPECT_EQ(reply.value("id", ""), "c1");
    EXPECT_EQ(reply.value("type", ""), "reply");
    EXPECT_TRUE(reply["reply"].contains("outputPath")) << reply.dump();

    bridge.stop();
    ASSERT_TRUE(h.finished());
    EXPECT_EQ(h.proxy_.exitCode(), 255) << "the server went away";
}

TEST(NMHProxy, OversizedFrameIsSkippedWhole) {
    ProxyHarness h;
    h.start();
    constexpr std::uint32_t tooBig = 100'000'001;
    // The rejected body begins like a frame of its own; it must not be taken as one.
    QByteArray body = nativeFrame("inside");
    body.resize(tooBig, 'x');
    h.proxy_.write(lengthHeader(tooBig) + body + nativeFrame("after"));
    ASSERT_TRUE(spinUntil([&] { return !h.received_.empty(); }, testsupport::hangGuard));
    EXPECT_EQ(h.received_, std::vector<QByteArray>{"after"});
    EXPECT_TRUE(h.errors_.contains("runInForegound")) << h.errors_.toStdString();
}

// Frames read before the WebSocket opens wait for it, but only up to a bound;
// a frame to the browser over its 1 MB limit is dropped instead of sent.
TEST(NMHProxy, WaitingFramesAndFramesToTheBrowserAreBounded) {
    ProxyHarness h;
    // The handshake cannot finish while the server does not accept.
    h.server_.pauseAccepting();
    h.start();
    const QByteArray mebibyte(1 << 20, 'm');
    QByteArray all;
    for (int i = 0; i < 40; ++i) all += nativeFrame(mebibyte);
    h.proxy_.write(all);
    ASSERT_TRUE(spinUntil([&] { return h.errors_.contains("while not connected"); }, testsupport::hangGuard))
        << h.errors_.toStdString();
    h.server_.resumeAccepting();
    ASSERT_TRUE(spinUntil([&] { return h.client_ && !h.received_.empty(); }, testsupport::hangGuard));
    h.proxy_.write(nativeFrame("last"));
    ASSERT_TRUE(spinUntil([&] { return h.received_.back() == "last"; }, testsupport::hangGuard));
    // Some waited and came through whole; the rest was dropped.
    EXPECT_GT(h.received_.size(), 2u);
    EXPECT_LT(h.received_.size(), 41u);
    for (std::size_t i = 0; i + 1 < h.received_.size(); ++i) EXPECT_EQ(h.received_[i], mebibyte);

    h.client_->sendBinaryMessage(QByteArray((1 << 20) + 1, 'b'));
    h.client_->sendBinaryMessage("small");
    ASSERT_TRUE(spinUntil([&] { return !h.outputFrames().empty(); }));
    EXPECT_EQ(h.outputFrames(), std::vector<QByteArray>{"small"});
    EXPECT_TRUE(h.errors_.contains("over the browser's limit")) << h.errors_.toStdString();
}

// A server that stops reading while the browser goes on sending: the proxy
// holds a bounded amount and refuses the rest, each call with the
// protocol's error for its id, instead of keeping all of it.
TEST(NMHProxy, WhatTheServerDoesNotTakeIsBoundedAndTheRestRefused) {
    ProxyHarness h;
    h.start();
    ASSERT_TRUE(spinUntil([&] { return h.client_ != nullptr; }, testsupport::hangGuard));
    // The server has the connection before the proxy hears its handshake
    // answer; frames before that are another case (dropped while not
    // connected).
    ASSERT_TRUE(spinUntil([&] { return h.errors_.contains("onConnected"); }, testsupport::hangGuard))
        << h.errors_.toStdString();
    // 64 frames of 1 MiB against the proxy's 32 MiB bound: at least half is
    // refused, and the case stays quick under a sanitizer on a small machine.
    constexpr int count = 64;
    const std::string filler((1 << 20) - 200, 'x');
    QByteArray all;
    for (int i = 0; i < count; ++i) {
        const std::string call = nlohmann::json{
            {"id", "c" + std::to_string(i)},
            {"type", "call"},
            {"time", 1},
            {"call", "saveVisit"},
            {"args", {filler}}}.dump();
        all += nativeFrame(QByteArray(call.data(), static_cast<qsizetype>(call.size())));
    }
    // Written without running the event loop: the server reads nothing
    // meanwhile.
    h.proxy_.write(all);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (h.proxy_.bytesToWrite() > 0 && std::chrono::steady_clock::now() < deadline)
        h.proxy_.waitForBytesWritten(1000);
    ASSERT_EQ(h.proxy_.bytesToWrite(), 0);

    // Now the server reads again: what was held arrives, the rest was refused.
    const auto refusals = [&] {
        std::vector<nlohmann::json> out;
        for (const auto& f : h.outputFrames())
            out.push_back(nlohmann::json::parse(f.toStdString(), nullptr, false));
        return out;
    };
    ASSERT_TRUE(
        spinUntil([&] { return h.received_.size() + refusals().size() == count; }, std::chrono::seconds(120)))
        << h.received_.size() << " received, " << refusals().size() << " refused\n"
        << h.errors_.toStdString();
    // The bound, plus what the kernel's socket buffers took off it.
    EXPECT_LE(h.received_.size(), 40u) << "held far more than the bound";
    EXPECT_GE(refusals().size(), 24u);
    std::set<std::string> ids;
    for (const auto& message : h.received_) ids.insert(nlohmann::json::parse(message.toStdString())["id"]);
    for (const auto& refusal : refusals()) {
        EXPECT_EQ(refusal.value("type", ""), "error") << refusal.dump();
        EXPECT_FALSE(refusal.value("reason", "").empty());
        EXPECT_TRUE(ids.insert(refusal.value("id", "")).second)
            << "refused and delivered: " << refusal.dump();
    }
    EXPECT_EQ(ids.size(), std::size_t(count));
    EXPECT_TRUE(h.errors_.contains("refused: ")) << h.errors_.toStdString();
    EXPECT_FALSE(h.errors_.contains("xxxx")) << "the log has sizes only";
}

TEST(NMHProxy, ExitStatus) {
    struct Case {
        const char* name;
        std::function<void(ProxyHarness&)> act;
        int status;
    };
    const Case cases[] = {
        {"server closes",
         [](ProxyHarness& h) {
             h.start();
             ASSERT_TRUE(spinUntil([&] { return h.client_ != nullptr; }));
             h.client_->close();
         },
         255},
        {"no server",
         [](ProxyHarness& h) {
             const auto port = h.server_.serverPort();
             h.server_.close();
             h.start("127.0.0.1", port);
         },
         254},
        {"not this machine", [](ProxyHarness& h) { h.start("192.0.2.1"); }, 254},
        {"input ends at once",
         [](ProxyHarness& h) {
             h.start();
             h.proxy_.closeWriteChannel();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHarness harness;
        c.act(harness);
        ASSERT_TRUE(harness.finished());
        EXPECT_EQ(harness.proxy_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(harness.proxy_.exitCode(), c.status) << harness.errors_.toStdString();
        EXPECT_TRUE(harness.received_.empty());
    }
}

}  // namespace
