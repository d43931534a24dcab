// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <thread>

#include "EventLoop.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "common/views/HostedViewWindow.h"
#include "offline/MovieOfflineManager.h"
#include "offline/views/OfflineStatusViews.h"
#include "platform/UserDefaults.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/StorageViews.h"

namespace mnemix::offline {
namespace {

using testsupport::spinUntil;

// A real click (through the X server) in the middle of the widget, and the
// events it causes handled.
void click(QWidget* widget) {
    ASSERT_TRUE(widget);
    testsupport::clickAt(*widget, widget->rect().center());
    testsupport::spin(150);
}

bool exposed(QWidget* window) {
    return spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
}

void shot(QWidget& window, const std::string& name) {
    QDir().mkpath(testsupport::screenshotFolder() + "/OfflineStatusViewsTest");
    window.repaint();
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::saveScreenshot(window, "OfflineStatusViewsTest/" + name).empty()) << name;
}

constexpr char keyId[] = "AKIAEXAMPLEKEYID0001";

// A sealed, prefixed bucket, as a destination made for a recordings folder
// is; nothing here talks to it.
std::shared_ptr<EncryptedStorage> sealedBucket(const std::string& secret, const std::string& keyText) {
    auto bucket = std::make_shared<CloudStorageS3>("S3", "http://127.0.0.1:9", keyId, secret, "bucket");
    auto prefixed = std::make_shared<PrefixedStorage>("dest", bucket, "recordings-1");
    return std::make_shared<EncryptedStorage>("dest", prefixed, keyText);
}

template <class W>
W* child(QWidget& parent, const char* name) {
    W* found = parent.findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

int windowsTitled(const QString& title) {
    int n = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title) ++n;
    return n;
}

struct ManagerFixture {
    QTemporaryDir dir;
    std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    std::string keyText = EncryptedStorage::generateKey();
    platform::UserDefaults defaults{"views", dir.path().toStdString() + "/defaults"};
    std::shared_ptr<MovieOfflineManager> manager;
    ManagerFixture() {
        const std::string root = dir.path().toStdString() + "/recordings";
        std::filesystem::create_directories(root);
        manager = std::make_shared<MovieOfflineManager>(Path(root), sealedBucket(secret, keyText), defaults);
    }
};

// The status bar and the storage window: opened by clicks, the details
// show the chain with every secret masked, and off-line turns the bar red.
TEST(OfflineStatusViews, TheStorageWindowShowsTheChainWithoutItsSecrets) {
    ManagerFixture fixture;
    QWidget bar;
    auto* status = new StatusView(fixture.manager, &bar);
    (void)status;
    bar.resize(520, 160);
    bar.move(0, 0);
    bar.setWindowTitle("status bar");
    bar.show();
    ASSERT_TRUE(exposed(&bar));
    testsupport::spin(300);
    shot(bar, "status-bar");

    click(child<QPushButton>(bar, "storage"));
    HostedViewWindow* window = HostedViewWindow::registered("MOM-Storage");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(exposed(window));
    EXPECT_EQ(window->size(), QSize(480, 300));
    auto* details = child<QLabel>(*window, "details");
    EXPECT_FALSE(details->isVisible());
    click(child<QPushButton>(*window, "toggleDetails"));
    ASSERT_TRUE(spinUntil([&] { return details->isVisible(); }));
    const std::string shown = details->text().toStdString();
    EXPECT_NE(shown.find("\"type\": \"EncryptedStorage\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("CloudStorageS3"), std::string::npos) << shown;
    for (const std::string& secret : {fixture.secret, std::string(keyId), fixture.keyText})
        EXPECT_EQ(shown.find(secret), std::string::npos) << "shown: " << secret;
    EXPECT_EQ(child<QPushButton>(*window, "toggleDetails")->text(), "Hide");
    testsupport::spin(200);
    shot(*window, "storage-details");

    // Two secrets of different length show the same.
    EXPECT_EQ(StorageInfoView::maskedDetails(*sealedBucket("short", fixture.keyText)),
              StorageInfoView::maskedDetails(*sealedBucket(std::string(300, 'x'), fixture.keyText)));

    auto* online = child<QPushButton>(*window, "online");
    EXPECT_EQ(online->text(), "bring off-line");
    click(online);
    EXPECT_FALSE(fixture.manager->storage()->isOnline());
    EXPECT_EQ(online->text(), "bring on-line");
    auto* storageButton = child<QPushButton>(bar, "storage");
    EXPECT_TRUE(spinUntil([&] { return storageButton->palette().color(QPalette::ButtonText).red() > 150; }));
    shot(bar, "status-bar-offline");
    window->close();
}

// The configuration window opens once however often "Config" is pressed,
// and a tap on a row inverts that switch alone.
TEST(OfflineStatusViews, ConfigOpensOneWindowAndARowInvertsItsSwitch) {
    ManagerFixture fixture;
    MovieOfflineConfig start = MovieOfflineConfig::defaultConfig();
    start.uploadHigh = true;
    fixture.manager->setConfig(start);
    StatusView bar(fixture.manager);
    bar.move(0, 0);
    bar.show();
    ASSERT_TRUE(exposed(&bar));
    auto* config = child<QPushButton>(bar, "config");
    click(config);
    HostedViewWindow* window = HostedViewWindow::registered("MOM-Config");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(exposed(window));
    click(config);
    testsupport::spin(200);
    EXPECT_EQ(HostedViewWindow::registered("MOM-Config"), window);
    EXPECT_EQ(windowsTitled("MOM-Config"), 1);

    auto* row = child<QLabel>(*window, "uploadHigh");
    EXPECT_GT(row->palette().color(QPalette::WindowText).green(), 100);
    EXPECT_NE(child<QLabel>(*window, "uploadAuxFiles"), nullptr);
    click(row);
    MovieOfflineConfig expected = start;
    expected.uploadHigh = false;
    EXPECT_EQ(fixture.manager->config(), expected);
    EXPECT_EQ(MovieOfflineConfig::load(fixture.defaults), expected);
    EXPECT_GT(row->palette().color(QPalette::WindowText).red(), 150);
    testsupport::spin(200);
    shot(*window, "config");
    window->close();
}

// A suspended queue with 501 operations: the row and the window count
// them all, the window lists 500; the limit's "-" stops at 1; "Clear"
// empties the queue and leaves it suspended; "Scan" is off meanwhile.
TEST(OfflineStatusViews, AQueueWindowListsFiveHundredAndClears) {
    ManagerFixture fixture;
    StatusView bar(fixture.manager);
    bar.move(0, 0);
    bar.show();
    ASSERT_TRUE(exposed(&bar));
    auto* scan = child<QPushButton>(bar, "scan");
    ASSERT_TRUE(spinUntil([&] { return scan->isEnabled(); }));

    QWidget* upload = child<QWidget>(bar, "upload");
    ASSERT_NE(upload, nullptr);
    click(child<QLabel>(*upload, "queueName"));
    ObservableOperationQueue& queue = fixture.manager->uploadQueue();
    ASSERT_TRUE(queue.isSuspended());
    std::atomic<int> ran{0};
    for (int i = 0; i < 501; ++i) queue.addOperation([&] { ++ran; });
    auto* count = child<QLabel>(*upload, "queueCount");
    ASSERT_TRUE(spinUntil([&] { return count->text() == "[501]"; })) << count->text().toStdString();
    EXPECT_TRUE(spinUntil([&] { return !scan->isEnabled(); }));

    click(count);
    HostedViewWindow* window = HostedViewWindow::registered("upload");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(exposed(window));
    EXPECT_EQ(child<QListWidget>(*window, "operations")->count(), 500);
    EXPECT_EQ(child<QLabel>(*window, "count")->text(), "[501]");
    EXPECT_EQ(child<QPushButton>(*window, "pause")->text(), "Continue");
    testsupport::spin(200);
    shot(*window, "queue-501");

    auto* limit = child<QLabel>(*window, "limit");
    EXPECT_EQ(limit->text(), "4");
    for (int i = 0; i < 4; ++i) click(child<QLabel>(*window, "minus"));
    ASSERT_TRUE(spinUntil([&] { return limit->text() == "1"; }));
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
    click(child<QLabel>(*window, "plus"));
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 2);

    auto* clear = child<QPushButton>(*window, "clear");
    EXPECT_TRUE(clear->isVisible());
    click(clear);
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_TRUE(queue.isSuspended());
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(spinUntil([&] { return !clear->isVisible(); }));
    EXPECT_TRUE(spinUntil([&] { return count->text() == "[0]" && scan->isEnabled(); }));
    shot(*window, "queue-cleared");

    // Running again with room for one: "+" lets a second operation start.
    click(child<QPushButton>(*window, "pause"));
    ASSERT_FALSE(queue.isSuspended());
    EXPECT_EQ(child<QPushButton>(*window, "pause")->text(), "Pause");
    click(child<QLabel>(*window, "minus"));
    ASSERT_EQ(queue.maxConcurrentOperationCount(), 1);
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&] {
            ++started;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    ASSERT_TRUE(spinUntil([&] { return started == 1; }));
    testsupport::spin(200);
    EXPECT_EQ(started, 1);
    click(child<QLabel>(*window, "plus"));
    EXPECT_TRUE(spinUntil([&] { return started == 2; }));
    release = true;
    queue.waitUntilAllOperationsAreFinished();
    window->close();
}

}  // namespace
}  // namespace mnemix::offline
