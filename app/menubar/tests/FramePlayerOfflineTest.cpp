// test-labels: display
//
// The status menu's frame player over a recordings folder connected to a
// destination: the player takes the folder's offline-movie manager and
// shows its status bar, whose windows open by real clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "HangGuard.h"
#include "LoopbackHttp.h"
#include "RealInput.h"
#include "common/views/HostedViewWindow.h"
#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/SingleMovie.h"
#include "framekit/tests/CodedMovies.h"
#include "framekit/views/DebugPlayerView.h"
#include "menubar/DebugWindows.h"
#include "offline/MovieOfflineManager.h"
#include "offline/views/OfflineStatusViews.h"
#include "storage/LocalStorage.h"
#include "storage/S3Signer.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageViews.h"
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
        testsupport::hangGuard));
    uitest::paintedShot(*window, "FramePlayerOfflineTest/frame-player-with-status");

    // Its buttons open the manager's windows, once each.
    ASSERT_TRUE(uitest::activate(*window));
    for (const auto& [button, title] :
         {std::pair{"config", "MOM-Config"}, std::pair{"storage", "MOM-Storage"}}) {
        auto* target = status->findChild<QPushButton*>(button);
        ASSERT_NE(target, nullptr) << button;
        testsupport::clickAt(*target, target->rect().center());
        ASSERT_TRUE(testsupport::spinUntil(
            [&title = title] { return mnemix::HostedViewWindow::registered(title); }, testsupport::hangGuard))
            << title;
        auto* opened = mnemix::HostedViewWindow::registered(title);
        ASSERT_TRUE(uitest::showAndWait(*opened));
        uitest::paintedShot(*opened, std::string("FramePlayerOfflineTest/") + title);
        opened->close();
        ASSERT_TRUE(uitest::activate(*window));
    }

    // "Requests" lists the reader's cloud fetches while its window is open.
    auto* requests = view->findChild<QPushButton*>("requests");
    ASSERT_NE(requests, nullptr);
    testsupport::clickAt(*requests, requests->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return mnemix::HostedViewWindow::registered("Requests"); },
                                       testsupport::hangGuard));
    auto* history = mnemix::HostedViewWindow::registered("Requests");
    EXPECT_EQ(history->size(), QSize(700, 500));
    ASSERT_TRUE(uitest::showAndWait(*history));
    auto* monitor = &window->findChild<mnemix::FramePlayerModel*>()->requestMonitor();
    ASSERT_TRUE(testsupport::spinUntil([&] { return monitor->isActive(); }));
    // A segment the clean-up removed, kept in the manager's storage.
    const std::string segment = "/rec-a/_segs_/movie-high-1/seg7.m4s";
    mnemix::SingleFileHeader header;
    header.key = "0D1B2C3A-0000-4000-8000-000000000007";
    header.path = segment.substr(1);
    const mnemix::Data bytes(2048, 7);
    header.size = bytes.size();
    // As stores record it: a header without a digest has its segment decoded first.
    header.sha256 =
        mnemix::sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto plainView = manager->storage()->subdir("hlsNoEnc");
    plainView->write(bytes, header.dataPath(), false, {});
    const mnemix::Path marker = mnemix::offlinePath(mnemix::Path(root.string() + segment), "hlsNoEnc");
    std::filesystem::create_directories(marker.dirname().string());
    const mnemix::Data markerBytes = mnemix::offlineHeaderBytes(header, plainView->destinationId());
    std::ofstream(marker.string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(markerBytes.data()), std::streamsize(markerBytes.size()));
    const std::string mapped = mnemix::SingleMovie::hlsPathMapper(root.string() + segment);
    const std::size_t portEnd = mapped.find('/', 17);
    const auto port = std::uint16_t(std::stoi(mapped.substr(17, portEnd - 17)));
    EXPECT_EQ(testsupport::httpRequest(port, "GET", mapped.substr(portEnd)).body.size(), bytes.size());
    EXPECT_EQ(testsupport::httpRequest(port, "GET",
                                       mapped.substr(portEnd, mapped.rfind('/') - portEnd) + "/seg8.m4s")
                  .status,
              500);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return monitor->requests().size() == 1 && monitor->requests()[0].complete; },
        testsupport::hangGuard))
        << "the fetch of no bytes leaves no row";
    // A rebuilt list's rows show at the next turn of the event loop, laid
    // out: until then a click at a row's place lands on the list.
    QWidget* row = nullptr;
    const auto rowShown = [&] {
        row = history->findChild<QWidget*>("request");
        auto* totals = history->findChild<QWidget*>("totals");
        return row && row->isVisible() && totals && totals->isVisible();
    };
    ASSERT_TRUE(testsupport::spinUntil(rowShown, testsupport::hangGuard));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    uitest::paintedShot(*history, "FramePlayerOfflineTest/requests");
    ASSERT_TRUE(uitest::activate(*history));
    // The list is rebuilt as it refreshes: the row of now, not of before.
    ASSERT_TRUE(testsupport::spinUntil(rowShown, testsupport::hangGuard));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    testsupport::clickAt(*row, row->rect().center());
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return QApplication::clipboard()->text() == "\"rec-a/_segs_/movie-high-1/seg7.m4s\""; },
        testsupport::hangGuard))
        << QApplication::clipboard()->text().toStdString();
    history->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !monitor->isActive(); }, testsupport::hangGuard));
    EXPECT_TRUE(monitor->requests().empty()) << "closing the window empties the history";

    static_cast<QWidget*>(window.data())->close();
    ASSERT_TRUE(testsupport::spinUntil([&] { return window.isNull(); }, testsupport::hangGuard));
    EXPECT_EQ(reader.movieOfflineManager(), manager) << "the reader keeps its manager";
    testsupport::drainMainQueue();
}
