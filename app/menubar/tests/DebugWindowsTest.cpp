// test-labels: display
//
// The status menu's debug windows in the app's process: the frame player
// over a recorded folder ("FramePlayer", 1024 × 800, stopped when closed,
// one at a time) and the recorder's debug view ("App Runtime-Info").
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <filesystem>

#include "HangGuard.h"
#include "browser/views/ThreadsViewControllerWindow.h"
#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/tests/CodedMovies.h"
#include "framekit/views/DebugPlayerView.h"
#include "menubar/DebugWindows.h"
#include "recorder/views/MainView.h"
#include "tests/support/MainQueue.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using namespace std::chrono_literals;

namespace {

// A named part of the debug view.
template <class T>
T* part(QWidget* view, const char* name) {
    return view->findChild<T*>(QLatin1String(name));
}

template <class T>
T* find(QWidget* window) {
    return window ? window->findChild<T*>() : nullptr;
}

}  // namespace

TEST(DebugWindows, TheFramePlayerWindowPlaysTheReadersFramesAndStopsWhenClosed) {
    QTemporaryDir root;
    codedmovies::writeRecording(std::filesystem::path(root.path().toStdString()) / "rec-a", 30,
                                codedmovies::threeRenditions());
    mnemix::FrameReader reader(root.path().toStdString(), nullptr, true);
    ASSERT_EQ(reader.currentResult().frameCount(), 30);

    QPointer<mnemix::HostedViewWindow> window = openFramePlayerWindow(reader);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "FramePlayer");
    EXPECT_EQ(window->size(), QSize(1024, 800));
    ASSERT_TRUE(uitest::showAndWait(*window));
    auto* view = find<mnemix::DebugPlayerView>(window);
    auto* model = window->findChild<mnemix::FramePlayerModel*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return part<QLabel>(view, "counter")->text() == "0/30"; },
                                       testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto image = model->framePlayer()->getImage();
            return image && codedmovies::decodedIndex(*image) == 0;
        },
        testsupport::hangGuard));
    EXPECT_EQ(part<QLabel>(view, "offlineStatus")->text(), mnemix::FramePlayerModel::offlineStatusText);

    // The keyboard steps the player; the controls follow.
    ASSERT_TRUE(uitest::activate(*window));
    model->framePlayer()->setFocus();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return model->framePlayer()->hasFocus(); }, testsupport::hangGuard));
    uitest::key("Right");
    ASSERT_TRUE(testsupport::spinUntil([&] { return part<QLabel>(view, "counter")->text() == "1/30"; },
                                       testsupport::hangGuard))
        << part<QLabel>(view, "counter")->text().toStdString();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto image = model->framePlayer()->getImage();
            return image && codedmovies::decodedIndex(*image) == 1;
        },
        testsupport::hangGuard));
    uitest::paintedShot(*window, "DebugWindowsTest/frame-player");

    // A second open brings the same window to the front.
    EXPECT_EQ(openFramePlayerWindow(reader), window.data());

    // Closed as by its title bar's button (a close event): the player no
    // longer follows the reader, and the window goes with its model.
    static_cast<QWidget*>(window.data())->close();
    EXPECT_EQ(model->framePlayer() ? model->framePlayer()->frameReader() : nullptr, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return window.isNull(); }, testsupport::hangGuard));
    testsupport::drainMainQueue();
}

TEST(DebugWindows, AppRuntimeInfoOpensTheDebugViewInTheAppsProcess) {
    const int before = mnemix::ThreadsViewControllerWindow::openedCount();
    mnemix::makeThreadsViewWindow();
    EXPECT_EQ(mnemix::ThreadsViewControllerWindow::openedCount(), before + 1);
    QWidget* window = nullptr;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->findChild<mnemix::MainView*>()) window = top;
            return window && window->windowHandle() && window->windowHandle()->isExposed();
        },
        testsupport::hangGuard));
    auto* tabs = find<QTabWidget>(window);
    ASSERT_NE(tabs, nullptr);
    EXPECT_GT(tabs->count(), 3);
    uitest::paintedShot(*window, "DebugWindowsTest/app-runtime-info");
    window->close();
    testsupport::drainMainQueue();
}
