// Shared images and wishes over the in-memory backend, and what the local
// backend says of sharing.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "EventLoop.h"
#include "MemoryBackend.h"
#include "PngBytes.h"
#include "PromiseWait.h"
#include "account/MnemixSession.h"
#include "account/SharedImage.h"
#include "account/Wish.h"
#include "account/backend/LocalBackend.h"

using mnemix::MnemixSession;
using mnemix::SharedImage;
using mnemix::backend::BackendError;
using testsupport::spinUntil;

namespace {

using testsupport::settled;

// A session signed in as `email` over a fresh in-memory backend.
struct Signed {
    explicit Signed(const std::string& email) {
        memory.account->book.create(email, "secret1");
        settled(memory.account->signIn(email, "secret1"));
        session = std::make_unique<MnemixSession>(memory.backend());
        spinUntil([&] { return session->started(); });
    }
    testsupport::MemoryBackend memory;
    std::unique_ptr<MnemixSession> session;
};

// Serves `body` once over plain HTTP on the loopback.
struct OneShotServer {
    explicit OneShotServer(QByteArray body) {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this, body] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/shared.png";
    }
    QTcpServer server;
};

TEST(SharedImage, UploadsUnderTheUidNeverTheEmailAndReadsBack) {
    const std::string email = "ada.b+share@example.org";
    Signed s(email);
    const auto uid = s.memory.account->currentUser()->uid;
    const QByteArray png = testsupport::pngBytes({4, 3}, Qt::red);
    auto first = std::make_shared<SharedImage>(png, mnemix::Date::now());
    auto second = std::make_shared<SharedImage>(png, mnemix::Date::now());
    ASSERT_TRUE(settled(first->upload()).isFulfilled());
    ASSERT_TRUE(settled(second->upload()).isFulfilled());
    ASSERT_TRUE(first->fileName && second->fileName);
    EXPECT_NE(*first->fileName, *second->fileName);
    for (const auto& image : {first, second}) {
        EXPECT_EQ(image->fileName->rfind(uid + "/", 0), 0u) << *image->fileName;
        EXPECT_EQ(image->fileName->find(email), std::string::npos);
        EXPECT_EQ(image->downloadURL->find("example.org"), std::string::npos) << *image->downloadURL;
        const auto& object = s.memory.storage->objects.at("imagesSharedByUser/" + *image->fileName);
        EXPECT_EQ(object.bytes, png);
        EXPECT_EQ(object.metadata.contentType, "image/png");
    }
    EXPECT_EQ(s.memory.storage->objects.size(), 2u);

    // Read back from a download address.
    OneShotServer server(png);
    SharedImage remote(server.url(), std::nullopt);
    const auto loaded = settled(remote.loadImage());
    ASSERT_TRUE(loaded.isFulfilled()) << mnemix::backend::errorText(loaded.error());
    EXPECT_EQ(loaded.value()->size(), QSize(4, 3));
    // Only https (http only to this machine) is read.
    for (const char* address :
         {"http://example.org/a.png", "file:///etc/hostname", "ftp://127.0.0.1/a.png"}) {
        const auto refused = settled(SharedImage(address, std::nullopt).loadImage());
        EXPECT_EQ(mnemix::backend::errorCode(refused.error()), BackendError::Code::refused) << address;
    }
}

TEST(SharedImage, ARefusedUploadLeavesTheFieldsEmpty) {
    Signed s("bea@example.org");
    s.memory.storage->refusal = BackendError(BackendError::Code::unreachable, "offline");
    auto image = std::make_shared<SharedImage>(testsupport::pngBytes({4, 3}, Qt::red), mnemix::Date::now());
    const auto upload = settled(image->upload());
    EXPECT_EQ(mnemix::backend::errorCode(upload.error()), BackendError::Code::unreachable);
    EXPECT_FALSE(image->fileName);
    EXPECT_FALSE(image->downloadURL);
}

TEST(SharedImage, TheLocalBackendSaysItNeedsACloudAccountAndStoresNothing) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.filePath("Backend").toStdString();
    MnemixSession session(mnemix::backend::makeLocalBackend(folder));
    ASSERT_TRUE(spinUntil([&] { return session.started(); }));
    auto image = std::make_shared<SharedImage>(testsupport::pngBytes({4, 3}, Qt::red), mnemix::Date::now());
    const auto upload = settled(image->upload());
    EXPECT_EQ(mnemix::backend::errorText(upload.error()), mnemix::backend::cloudAccountNeededText);
    EXPECT_FALSE(std::filesystem::exists(folder / "objects"));
    EXPECT_FALSE(image->fileName);
}

TEST(Wish, TwoEqualWishesAreTwoRecordsAndEachMatchesItsGoldenForm) {
    Signed s("cid@example.org");
    auto wish = mnemix::Wish::make("Dark mode, please");
    ASSERT_TRUE(wish);
    // A fixed moment and build for the golden record.
    wish->createdAt = mnemix::Date::fromTimeIntervalSince1970(1709294709.75);
    wish->buildNumber = 4711;
    ASSERT_TRUE(settled(wish->save()).isFulfilled());
    ASSERT_TRUE(settled(wish->save()).isFulfilled());
    const auto all = settled(s.memory.database->value("wishList")).value();
    ASSERT_TRUE(all && all->is_object());
    ASSERT_EQ(all->size(), 2u);
    QFile golden(QStringLiteral(PILVAR_TEST_FIXTURES "/wish.json"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const auto expected = nlohmann::json::parse(golden.readAll().toStdString());
    for (const auto& [key, record] : all->items()) {
        EXPECT_EQ(key.size(), 20u);
        EXPECT_EQ(record, expected) << record.dump(2);
    }
    // A refused write rejects with the database's error.
    s.memory.database->refusal = BackendError(BackendError::Code::refused, "full");
    EXPECT_EQ(mnemix::backend::errorText(settled(wish->save()).error()), "full");
}

}  // namespace
