// test-labels: display
//
// The status menu's frame player over a recordings folder connected to a
// destination: the player takes the folder's offline-movie manager and
// shows its status bar, whose windows open by real clicks.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>

#include "RealInput.h"
#include "common/views/HostedViewWindow.h"
#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/tests/CodedMovies.h"
#include "framekit/views/DebugPlayerView.h"
#include "menubar/DebugWindows.h"
#include "offline/MovieOfflineManager.h"
#include "offline/views/OfflineStatusViews.h"
#include "storage/LocalStorage.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"
#include "tests/support/MainQueue.h"
#include "ui/tests/UiTestSupport.h"

using namespace std::chrono_literals;

TEST(FramePlayerOffline, TheFramePlayerShowsTheConnectedFoldersManagerAndOpensItsWindows) {
    QTemporaryDir dir;
    const std::filesystem::path root = std::filesystem::path(dir.path().toStdString()) / "Recordings";
    codedmovies::writeRecording(root / "rec-a", 30, codedmovies::threeRenditions());
    // The destinations as a developer build reads them from the environment,
    // before the process's location manager first reads them.
    std::string document;
    mnemix::StorageLocationManager locations(
        mnemix::ConfigStore{[&](const mnemix::Data& data) { document.assign(data.begin(), data.end()); },
                            [] { return mnemix::ConfigStore::Read{}; }, "memory"});
    auto backup = std::make_shared<mnemix::LocalStorage>("Backup", dir.filePath("backup").toStdString());
    mnemix::RecordingsInfo::connectRecordings(root.string(), backup, std::nullopt, locations);
    ASSERT_FALSE(document.empty());
    qputenv("T52_UNSAFE_KEYCHAIN_JSON", QByteArray::fromStdString(document));

    mnemix::FrameReader reader(root.string(), nullptr, true);
    EXPECT_EQ(reader.movieOfflineManager(), nullptr);
    QPointer<mnemix::HostedViewWindow> window = tavrinox::openFramePlayerWindow(reader);
    ASSERT_TRUE(window);
    const auto manager = reader.movieOfflineManager();
    ASSERT_TRUE(manager) << "the player hands the reader the folder's manager";
    EXPECT_EQ(manager->storage()->id().rfind("Backup-recordings-", 0), 0u) << manager->storage()->id();
    EXPECT_EQ(manager, mnemix::offline::MovieOfflineManager::forRecordings(mnemix::Path(root.string())))
        << "one manager per folder";
    ASSERT_TRUE(uitest::showAndWait(*window));
    auto* view = window->findChild<mnemix::DebugPlayerView*>();
    ASSERT_NE(view, nullptr);
    auto* status = view->findChild<mnemix::offline::StatusView*>("offlineStatus");
    ASSERT_NE(status, nullptr) << "the manager's status bar in place of \"no configured\"";
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto image = window->findChild<mnemix::FramePlayerModel*>()->framePlayer()->getImage();
            return image && codedmovies::decodedIndex(*image) == 0;
        },
        20s));
    uitest::paintedShot(*window, "FramePlayerOfflineTest/frame-player-with-status");

    // Its buttons open the manager's windows, once each.
    ASSERT_TRUE(uitest::activate(*window));
    for (const auto& [button, title] :
         {std::pair{"config", "MOM-Config"}, std::pair{"storage", "MOM-Storage"}}) {
        auto* target = status->findChild<QPushButton*>(button);
        ASSERT_NE(target, nullptr) << button;
        testsupport::clickAt(*target, target->rect().center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return mnemix::HostedViewWindow::registered(title); }, 10s))
            << title;
        auto* opened = mnemix::HostedViewWindow::registered(title);
        ASSERT_TRUE(uitest::showAndWait(*opened));
        uitest::paintedShot(*opened, std::string("FramePlayerOfflineTest/") + title);
        opened->close();
        ASSERT_TRUE(uitest::activate(*window));
    }

    static_cast<QWidget*>(window.data())->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window.isNull(); }, 10s));
    EXPECT_EQ(reader.movieOfflineManager(), manager) << "the reader keeps its manager";
    testsupport::drainMainQueue();
}
