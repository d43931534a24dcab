// test-labels: display slow dbus keyring
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <filesystem>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "OfflineRecorder.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "browser/views/ThreadsViewControllerWindow.h"
#include "common/views/HostedViewWindow.h"
#include "framekit/MoviePreviewPlayer.h"
#include "framekit/tests/CodedMovies.h"
#include "framekit/views/StorageConfigView.h"
#include "monitor/SystemMonitor.h"
#include "platform/x11/CGWindow.h"
#include "platform/x11/WindowDesktops.h"
#include "recorder/FrameGrabber.h"
#include "recorder/Recorder.h"
#include "recorder/RecordingComparisonViewModel.h"
#include "recorder/ScreenRecorderViewModel.h"
#include "recorder/views/MainView.h"
#include "recorder/views/RecordingComparisonView.h"
#include "recorder/views/ScreenRecorderView.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

using testsupport::clickAt;

void click(QWidget* widget) {
    ASSERT_TRUE(widget);
    clickAt(*widget, widget->rect().center());
}

bool exposed(QWidget* window) {
    return testsupport::spinUntil(
        [&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
}

void shot(QWidget& window, const std::string& name) {
    QDir().mkpath(testsupport::screenshotFolder() + "/DebugWindowTest");
    window.repaint();
    QApplication::processEvents();
    EXPECT_FALSE(testsupport::saveScreenshot(window, "DebugWindowTest/" + name).empty()) << name;
}

Data tiffOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "TIFF");
    return Data(bytes.begin(), bytes.end());
}

QImage numbered(int n) {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 30) % 360, 160, 230));
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(48);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(n));
    return image;
}

std::vector<QString> tabLabels(const QTabWidget& tabs) {
    std::vector<QString> labels;
    for (int i = 0; i < tabs.count(); ++i) labels.push_back(tabs.tabText(i));
    return labels;
}

// Clicks the tab, first scrolling the bar with its arrow buttons until the
// tab shows, as a person would in a narrow window.
void clickTab(QTabWidget& tabs, const QString& label) {
    int target = -1;
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i) == label) target = i;
    ASSERT_NE(target, -1) << "no tab " << label.toStdString();
    QTabBar& bar = *tabs.tabBar();
    auto* right = bar.findChild<QToolButton*>(QStringLiteral("ScrollRightButton"));
    for (int step = 0; step < 20 && !bar.rect().contains(bar.tabRect(target)); ++step) {
        ASSERT_TRUE(right && right->isVisible() && right->isEnabled());
        const QRect before = bar.tabRect(target);
        click(right);
        ASSERT_TRUE(testsupport::spinUntil([&] { return bar.tabRect(target) != before; }));
    }
    clickAt(bar, bar.tabRect(target).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return tabs.currentIndex() == target; })) << label.toStdString();
}

MainView* openDebugWindow() {
    const int before = ThreadsViewControllerWindow::openedCount();
    makeThreadsViewWindow();
    EXPECT_EQ(ThreadsViewControllerWindow::openedCount(), before + 1);
    MainView* view = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<ThreadsViewControllerWindow*>(widget);
        if (!window || !window->isVisible()) continue;
        if (auto* main = qobject_cast<MainView*>(window->controller()->hostView())) view = main;
    }
    EXPECT_TRUE(view);
    if (view) {
        EXPECT_TRUE(exposed(view->window()));
    }
    return view;
}

void closeAllWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<ThreadsViewControllerWindow*>(widget) && widget->isVisible()) widget->close();
    QApplication::processEvents();
}

}  // namespace

// Frames published by the grabber become shots, newest first, ten at most;
// deliveries without a picture are dropped; Start twice subscribes once.
TEST(DebugWindowTest, ScreenShotsPaneKeepsTheTenNewestFramesAndStartsOnce) {
    ScreenRecorderViewModel model(FrameGrabber::frameUpdates());
    ScreenRecorderView view(model);
    view.resize(600, 800);
    view.show();
    ASSERT_TRUE(exposed(&view));
    EXPECT_EQ(view.button()->text(), "Start");

    click(view.button());
    ASSERT_TRUE(testsupport::spinUntil([&] { return model.running(); }));
    EXPECT_TRUE(FrameGrabber::livePreview);
    EXPECT_EQ(view.button()->text(), "Stop");
    model.start();  // a second start subscribes nothing more

    const std::int64_t t0 = 1'765'022'400LL * 600;
    FrameGrabber::frameUpdates().post("frameGrabbed", FrameForPublish{CMTime::make(t0, 600)});
    FrameGrabber::frameUpdates().post("frameGrabbed", FrameForPublish{CMTime::make(t0, 600)}, Data{1, 2, 3});
    for (int n = 1; n <= 12; ++n)
        FrameGrabber::frameUpdates().post("frameGrabbed", FrameForPublish{CMTime::make(t0 + n * 600, 600)},
                                          tiffOf(numbered(n)));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return !model.shots().empty() &&
               model.shots().front().date == Date::fromTimeIntervalSince1970((t0 + 12 * 600) / 600.0);
    }));
    testsupport::spin(100);
    ASSERT_EQ(model.shots().size(), 10u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(model.shots()[i].date, Date::fromTimeIntervalSince1970((t0 + (12 - int(i)) * 600) / 600.0))
            << i;
    shot(view, "ScreenShots-ten-newest");

    click(view.button());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !model.running(); }));
    EXPECT_FALSE(FrameGrabber::livePreview);
    model.stop();  // stopped: nothing changes
    FrameGrabber::frameUpdates().post("frameGrabbed", FrameForPublish{CMTime::make(t0 + 99 * 600, 600)},
                                      tiffOf(numbered(99)));
    testsupport::spin(100);
    EXPECT_EQ(model.shots().size(), 10u);
    EXPECT_EQ(model.shots().front().date, Date::fromTimeIntervalSince1970((t0 + 12 * 600) / 600.0));
}

// The debug window on a recorder that captures the real display: the tab
// set (no cloud session, no call capture), then the recording comparison
// started by a click: the grabbed frame and one player of the "high" movie
// the recorder is writing, reloaded at its end; stopping keeps both and
// leaves no timer behind.
TEST(DebugWindowTest, DebugWindowComparesTheLiveFrameWithTheMovieBeingWritten) {
    closeAllWindows();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = fs::path(dir.path().toStdString()) / "Recordings";

    QLabel subject("Pilvar records this label");
    QFont font = subject.font();
    font.setPixelSize(36);
    subject.setFont(font);
    subject.setStyleSheet("QLabel { background: #fff4d6; color: #222; padding: 20px; }");
    subject.setGeometry(1250, 60, 600, 200);
    subject.show();
    ASSERT_TRUE(exposed(&subject));

    SystemMonitor monitor{recordertest::quietMonitorServices()};
    testsupport::ManualTimers timers, grabberTimers;
    RecorderServices services =
        recordertest::offlineRecorderServices(monitor, grabberTimers, timers, "pilvar.test.debugwindow");
    services.makeGrabber = [](double interval) {
        FrameGrabberServices g;
        g.recordScreen = [] { return true; };
        return FrameGrabber::create(interval, std::move(g));
    };
    auto recorder = Recorder::create(folder, nullptr, 300, 30, 0.5, std::move(services));
    ASSERT_TRUE(recorder);
    RecordingComparisonViewModel& comparison = RecordingComparisonViewModel::shared();
    comparison.setRecorderSource([weak = std::weak_ptr<Recorder>(recorder)] { return weak.lock(); });
    recorder->start();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder->currentWriter() != nullptr; }, testsupport::hangGuard));

    MainView* view = openDebugWindow();
    ASSERT_TRUE(view);
    QTabWidget& tabs = *view->tabs();
    EXPECT_EQ(tabLabels(tabs),
              (std::vector<QString>{"Preferences", "Windows", "Visits", "TabShots", "ScreenShots", "Focus",
                                    "WindowMonitor", "Stats", "RecordingComparison"}));
    for (const char* label : {"Quit", "Grab", "Close", "Player", "StoragePlayer"})
        EXPECT_TRUE(view->button(label));
    EXPECT_FALSE(view->button("StoragePlayer")->isEnabled())
        << "no storage configurations without cloud storage";
    // No recorder actions in this process: the buttons do nothing.
    click(view->button("Close"));
    testsupport::spin(200);
    EXPECT_FALSE(recorder->isClosed());
    EXPECT_TRUE(recorder->currentWriter()) << "the writers stay open";
    shot(*view->window(), "MainView-tabs");

    clickTab(tabs, "RecordingComparison");
    auto* pane = qobject_cast<RecordingComparisonView*>(view->pane(tabs.currentIndex()));
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->button()->text(), "Start");
    click(pane->button());
    ASSERT_TRUE(testsupport::spinUntil([&] { return comparison.running(); }));
    EXPECT_TRUE(FrameGrabber::livePreview);
    EXPECT_EQ(pane->button()->text(), "Stop");
    comparison.start();  // started twice: still one timer
    const QTimer* timer = comparison.timer();
    ASSERT_TRUE(timer);

    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !comparison.cgImage().isNull(); }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !comparison.uniqueAVPlayers().empty(); },
                                       testsupport::hangGuard));
    ASSERT_EQ(comparison.uniqueAVPlayers().size(), 1u) << "one player, for the high rendition";
    EXPECT_EQ(comparison.uniqueAVPlayers()[0].name, "high");
    EXPECT_EQ(comparison.timer(), timer);
    const auto& player = *comparison.uniqueAVPlayers()[0].avPlayer;
    // The second tick reopens the movie and shows its end again.
    ASSERT_TRUE(testsupport::spinUntil([&] { return player.reloads() >= 2; }, testsupport::hangGuard));
    EXPECT_EQ(player.status(), MoviePreviewPlayer::Status::readyToPlay);
    EXPECT_FALSE(player.image().isNull());
    shot(*view->window(), "RecordingComparison-running");
    auto* playerView = pane->findChild<PlayerView*>();
    ASSERT_TRUE(playerView);
    EXPECT_GE(playerView->height(), 400);
    EXPECT_FALSE(testsupport::saveScreenshot(playerView->grab().toImage(),
                                             "DebugWindowTest/RecordingComparison-high-player")
                     .empty());

    click(pane->button());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !comparison.running(); }));
    EXPECT_FALSE(FrameGrabber::livePreview);
    EXPECT_EQ(comparison.timer(), nullptr) << "a stopped comparison keeps no timer";
    EXPECT_EQ(comparison.uniqueAVPlayers().size(), 1u);
    EXPECT_FALSE(comparison.cgImage().isNull());

    // "Player" opens the recordings player on PLAYER_PATH; a second press
    // only brings it to the front.
    qputenv("PLAYER_PATH", QByteArray::fromStdString(folder.string()));
    click(view->button("Player"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return MainView::recordingsPlayerWindow() != nullptr; }));
    HostedViewWindow* playerWindow = MainView::recordingsPlayerWindow();
    EXPECT_EQ(playerWindow->windowTitle(), "RecordingsPlayer");
    ASSERT_TRUE(exposed(playerWindow));
    click(view->button("Player"));
    testsupport::spin(200);
    EXPECT_EQ(MainView::recordingsPlayerWindow(), playerWindow);
    shot(*playerWindow, "RecordingsPlayer");
    playerWindow->close();
    EXPECT_EQ(MainView::recordingsPlayerWindow(), nullptr);
    qunsetenv("PLAYER_PATH");

    closeAllWindows();
    comparison.setRecorderSource({});
    bool closed = false;
    recorder->close([&] { closed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed; }, testsupport::hangGuard));
}

// Three windows: 400 apart from the left edge, frames 600 x 800 with their
// bottom edge 10 above the screen's, on every desktop; closing one does not
// move the next one back.
TEST(DebugWindowTest, ThreadsViewWindowsOpenSideBySideAboveTheBottomEdge) {
    closeAllWindows();
    const int first = ThreadsViewControllerWindow::openedCount();
    int appeared = 0;
    std::vector<ThreadsViewControllerWindow*> windows;
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QStringLiteral("threads view %1").arg(i));
        auto* controller =
            ThreadsViewControllerWindow::open(label, [&](ThreadsViewController&) { ++appeared; });
        ASSERT_TRUE(controller);
        windows.push_back(qobject_cast<ThreadsViewControllerWindow*>(controller->window()));
        ASSERT_TRUE(windows.back());
        ASSERT_TRUE(exposed(windows.back()));
    }
    EXPECT_EQ(appeared, 3);
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    for (int i = 0; i < 3; ++i) {
        const auto id = static_cast<std::uint32_t>(windows[i]->winId());
        const int n = first + i;
        QRectF frame;
        // The window manager frames the window a little later.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            auto info = platform::windowInfo(id);
            if (!info) return false;
            frame = platform::CGWindow(*info).bounds();
            return frame.x() == 400 * n && frame.height() == 800 && frame.bottom() == screenHeight - 10;
        })) << "window "
            << n << " at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_EQ(frame.width(), 600);
        // The window manager takes the request for every desktop a little later too.
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return platform::windowDesktop(id) == platform::allDesktops; }, testsupport::hangGuard))
            << "window " << n << " on desktop " << platform::windowDesktop(id).value_or(0);
        EXPECT_FALSE(windows[i]->windowTitle().isEmpty());
    }
    testsupport::saveScreenScreenshot("DebugWindowTest/threads-windows");
    windows[2]->close();
    auto* next = ThreadsViewControllerWindow::open(new QLabel("fourth"));
    EXPECT_EQ(ThreadsViewControllerWindow::openedCount(), first + 4);
    next->window()->close();
    for (int i = 0; i < 2; ++i) windows[i]->close();
}

// With the recorder's storage player installed, its button opens the
// "StoragePlayer" window over the destinations.
TEST(DebugWindowTest, StoragePlayerOpensTheDestinationsAndTheirPlayer) {
    closeAllWindows();
    MainView::setStorageConfigViewFactory(makeStorageConfigView);
    MainView* view = openDebugWindow();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->button("StoragePlayer")->isEnabled());
    // Each window opens further right; this one is brought into the screen.
    view->window()->move(40, 40);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QPushButton* button = view->button("StoragePlayer");
        return screen.contains(QRect(button->mapToGlobal(QPoint()), button->size()));
    }));
    testsupport::spin(300);
    click(view->button("StoragePlayer"));
    QWidget* player = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == "StoragePlayer") player = widget;
        return player && exposed(player);
    }));
    EXPECT_TRUE(player->findChild<StorageConfigView*>());
    EXPECT_TRUE(player->findChild<QWidget*>("storages"));
    EXPECT_TRUE(player->findChild<QWidget*>("add"));
    testsupport::spin(300);
    shot(*player, "StoragePlayer");
    player->close();
    MainView::setStorageConfigViewFactory({});
    closeAllWindows();
}
