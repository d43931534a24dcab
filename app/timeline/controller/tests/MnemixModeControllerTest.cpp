// test-labels: display
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>

#include "../../../../tests/support/NamedChild.h"
#include "../../../../tests/support/RealInput.h"
#include "ControllerFixture.h"
#include "HangGuard.h"
#include "timeline/strip/MnemixIntervalItem.h"
#include "timeline/strip/MnemixIntervalsCollectionView.h"

using namespace controllertest;

namespace {

TEST(MnemixModeTest, EqualOnlyForTheSameCaseWithEqualPayloads) {
    const Date day = Date::fromTimeIntervalSince1970(1'700'000'000);
    const std::vector<mnemix::HalfOpenDateRange> ranges{{day, day.addingTimeInterval(60)}};
    struct Case {
        const char* name;
        MnemixMode a, b;
        bool equal;
    };
    const Case cases[] = {
        {"regular without dates", MnemixMode::regular(), MnemixMode::regular(), true},
        {"regular, one date", MnemixMode::regular(day), MnemixMode::regular(), false},
        {"playback, other frames", MnemixMode::playback({1, 2}, day), MnemixMode::playback({1, 3}, day),
         false},
        {"filtered, other text", MnemixMode::filtered(ranges, "a"), MnemixMode::filtered(ranges, "b"), false},
        {"filtered, same", MnemixMode::filtered(ranges, "a"), MnemixMode::filtered(ranges, "a"), true},
        {"window, same", MnemixMode::window(7, {1, 2, 3, 4}, ranges),
         MnemixMode::window(7, {1, 2, 3, 4}, ranges), true},
        // QRectF's own comparison would call these equal.
        {"window, height off by a hair", MnemixMode::window(7, {1, 2, 3, 4}, ranges),
         MnemixMode::window(7, {1, 2, 3, 4.0000000001}, ranges), false},
        {"window, other id", MnemixMode::window(7, {1, 2, 3, 4}, ranges),
         MnemixMode::window(8, {1, 2, 3, 4}, ranges), false},
        {"window, other ranges", MnemixMode::window(7, {1, 2, 3, 4}, ranges),
         MnemixMode::window(7, {1, 2, 3, 4}, {}), false},
        {"different cases", MnemixMode::regular(), MnemixMode::filtered({}, ""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.name;
}

// Launch: will-launch first, then the window, then did-launch (after the
// refresh started); quit: the window goes, then did-quit.
TEST_F(MnemixModeControllerTest, LaunchAndQuitNoticesComeInOrder) {
    for (const bool inWindow : {false, true}) {
        SCOPED_TRACE(inWindow ? "in a window" : "full screen");
        makeController();
        std::vector<std::string> events;
        QObject::connect(controller.get(), &MnemixModeController::mnemixModeWillLaunch, [&] {
            events.push_back(window->isVisible() ? "will-launch, visible" : "will-launch");
        });
        QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch, [&] {
            events.push_back(window->isVisible() ? "did-launch, visible" : "did-launch");
            if (recorder->flushed + recorder->plain > 0 || controller->loadingTasks() > 0)
                events.push_back("refresh started");
        });
        QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidQuit,
                         [&] { events.push_back(window->isVisible() ? "did-quit, visible" : "did-quit"); });
        ASSERT_TRUE(launchAndWait(inWindow));
        uitest::shot(*window, inWindow ? "MnemixModeControllerTest/launched-windowed"
                                       : "MnemixModeControllerTest/launched-fullscreen");
        controller->quit();
        EXPECT_EQ(events, (std::vector<std::string>{"will-launch", "did-launch, visible", "refresh started",
                                                    "did-quit"}));
        // Quitting a hidden window does nothing.
        controller->quit();
        EXPECT_EQ(events.size(), 4u);
        controller.reset();
        window.reset();
    }
}

// A recorder whose flushing answer comes when the test lets it.
class HeldRecorder : public mnemix::RecorderCommunicable {
public:
    void flush(std::function<void()> done) override { done(); }
    void getFramesSince(bool flush, bool, std::int64_t, FramesCompletion done) override {
        if (!flush) return done({}, {}, {}, {});
        std::lock_guard lock(mutex);
        held.push_back(std::move(done));
    }
    bool answer() {
        std::vector<FramesCompletion> answers;
        {
            std::lock_guard lock(mutex);
            answers.swap(held);
        }
        for (auto& done : answers) done({}, {}, {}, {});
        return !answers.empty();
    }
    std::size_t waiting() {
        std::lock_guard lock(mutex);
        return held.size();
    }
    std::mutex mutex;
    std::vector<FramesCompletion> held;
};

// The first open shows the timeline only once the recorder's newest frames
// are in, on the newest frame: never an empty timeline, nor the newest frame
// read before (one from before a restart). A recorder that does not answer
// holds the window back only for a while.
TEST_F(MnemixModeControllerTest, TheFirstOpenShowsTheWindowOnceTheNewestFramesAreIn) {
    auto held = std::make_shared<HeldRecorder>();
    reader = std::make_unique<mnemix::FrameReader>(path("recordings"), held, false);
    recordFrames(30);
    makeController();
    bool launched = false;
    QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch, [&] { launched = true; });
    std::vector<std::pair<int, int>> atShow;  // loading tasks and frame index when the window first shows
    struct ShowWatch : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show && onShow) onShow();
            return false;
        }
    } showWatch;
    showWatch.onShow = [&] {
        atShow.emplace_back(controller->loadingTasks(), controller->framePlayer()->frameIndex());
    };
    window->installEventFilter(&showWatch);
    controller->launch(false, MnemixMode::regular(), true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return held->waiting() == 1; }));
    testsupport::spin(300);
    EXPECT_FALSE(window->isVisible()) << "held back while the recorder flushes";
    EXPECT_FALSE(launched);
    ASSERT_TRUE(held->answer());
    ASSERT_TRUE(testsupport::spinUntil([&] { return launched && window->isVisible(); }));
    ASSERT_EQ(atShow.size(), 1u);
    EXPECT_EQ(atShow[0].first, 0) << "the frames were in when the window showed";
    EXPECT_EQ(atShow[0].second, controller->framePlayer()->frameCount() - 1) << "on the newest frame";
    controller->quit();

    // A recorder that never answers, to a new start: the window comes after
    // the wait.
    window->removeEventFilter(&showWatch);
    controller.reset();
    window.reset();
    held->answer();
    makeController();
    launched = false;
    QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch, [&] { launched = true; });
    controller->launch(false, MnemixMode::regular(), true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return held->waiting() == 1; }));
    testsupport::spin(200);
    EXPECT_FALSE(window->isVisible());
    timers.advance(MnemixModeController::newestFramesWait);
    ASSERT_TRUE(testsupport::spinUntil([&] { return launched && window->isVisible(); }));
    held->answer();
}

// Hidden (made at start-up, or closed) the timeline keeps no movie player
// nor picture of a real recording; each open decodes its frame again.
TEST_F(MnemixModeControllerTest, TheHiddenTimelineHoldsNoPictureNorStripCellAndEachOpenShowsThem) {
    const std::int64_t first = frameTime(Date::now().addingTimeInterval(-20));
    mnemix::Frame frame;
    frame.cgImage = QImage(320, 200, QImage::Format_RGB32);
    frame.cgImage.fill(QColor(40, 160, 90));
    frame.config = {320, 200, "sRGB"};
    recordMovies(frame, first, 6);
    ASSERT_EQ(reader->currentResult().frames.size(), 6u);
    // The kernel tells which files are opened: a movie opened out of sight
    // keeps its decoder's memory in the app that has no window open.
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(inotify_add_watch(opens, (path("recordings") + "/rec").c_str(), IN_OPEN), 0);
    makeController();
    auto* player = controller->framePlayer();
    // Time for a decode that would have been started.
    testsupport::spin(1500);
    EXPECT_FALSE(player->getImage()) << "the timeline made at start-up decoded a frame out of sight";
    std::vector<std::string> movies;
    alignas(inotify_event) char events[8192];
    for (ssize_t got; (got = ::read(opens, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len && std::string_view(event->name).ends_with(".mov"))
                movies.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    ::close(opens);
    EXPECT_TRUE(movies.empty()) << "the hidden timeline opened " << movies.front();
    // Nor the strip's cells, whose date texts load the locale's formats.
    auto* strip =
        testsupport::namedChild<MnemixIntervalsCollectionView>(controller->view(), "collectionView");
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->indexPathsForVisibleItems().empty()) << "the hidden timeline made strip cells";

    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        ASSERT_TRUE(launchAndWait(false));
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return player->getImage().has_value(); }, testsupport::hangGuard));
        EXPECT_EQ(player->frameIndex(), 5);
        const auto cells = strip->indexPathsForVisibleItems();
        ASSERT_FALSE(cells.empty()) << "the open timeline's strip has no cell";
        EXPECT_FALSE(strip->item(cells.back())->legend().empty());
        controller->quit();
        EXPECT_TRUE(testsupport::spinUntil([&] { return !player->getImage(); }, testsupport::hangGuard))
            << "the closed timeline keeps its picture";
    }
}

TEST_F(MnemixModeControllerTest, LaunchWithoutActivationShowsTheWindowWithoutRefresh) {
    makeController();
    bool launched = false;
    QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidLaunch, [&] { launched = true; });
    controller->launch(true, MnemixMode::regular(), false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return launched; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(recorder->flushed + recorder->plain, 0);
}

// Within 45 minutes of closing, a launch keeps the filter and only pulls
// new frames; after that, or at once when asked, the state is reset and the
// newest frame shown.
TEST_F(MnemixModeControllerTest, StateResetFollowsTheInjectedClock) {
    // The player's span is the hour of the timeline's clock: at half past,
    // the recorded half minute lies inside it whatever the hour of the run.
    const Date now =
        Date::fromTimeIntervalSince1970(QDateTime(QDate(2024, 3, 11), QTime(10, 30)).toSecsSinceEpoch());
    customize = [now](MnemixModeServices& services) { services.now = [now] { return now; }; };
    recordFrames(30, now);
    makeController();
    ASSERT_TRUE(launchAndWait(false));
    ASSERT_EQ(recorder->flushed, 1) << "the first launch loads the newest frames";
    auto* player = controller->framePlayer();
    ASSERT_EQ(player->frameCount(), 30);
    EXPECT_EQ(player->frameIndex(), 29);

    controller->setFilter({{now.addingTimeInterval(-3600), now}}, "the last hour");
    controller->quit();
    ASSERT_TRUE(controller->stateResetPending());

    timers.advance(44 * 60);
    ASSERT_TRUE(launchAndWait(false));
    EXPECT_EQ(recorder->flushed, 1) << "within 45 minutes only a plain refresh runs";
    EXPECT_EQ(recorder->plain, 1);
    EXPECT_TRUE(controller->filter().has_value());
    EXPECT_FALSE(controller->stateResetPending());

    controller->quit();
    timers.advance(46 * 60);
    EXPECT_FALSE(controller->stateResetPending());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder->flushed == 2 && controller->loadingTasks() == 0; }));
    EXPECT_FALSE(controller->filter().has_value());
    ASSERT_TRUE(launchAndWait(false));
    EXPECT_EQ(recorder->flushed, 3) << "a launch after the reset starts afresh";
    EXPECT_EQ(player->frameIndex(), player->frameCount() - 1);

    // A visit the user did not make (the tour's) is forgotten when asked:
    // the reset runs at once, and the next launch starts afresh. The open
    // timeline keeps its state.
    controller->setFilter({{now.addingTimeInterval(-3600), now}}, "the last hour");
    controller->resetStateNow();
    EXPECT_TRUE(controller->filter().has_value()) << "the open timeline lost its filter";
    controller->quit();
    ASSERT_TRUE(controller->stateResetPending());
    controller->resetStateNow();
    EXPECT_FALSE(controller->stateResetPending());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return recorder->flushed == 4 && controller->loadingTasks() == 0; }));
    EXPECT_FALSE(controller->filter().has_value());
    ASSERT_TRUE(launchAndWait(false));
    EXPECT_EQ(recorder->flushed, 5) << "the next launch only refreshed, standing on the frame it left";
    EXPECT_EQ(recorder->plain, 1);
    EXPECT_EQ(player->frameIndex(), player->frameCount() - 1);
}

TEST_F(MnemixModeControllerTest, WindowedLaunchSitsInsideTheScreenAndFullScreenCoversIt) {
    makeController();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(launchAndWait(true));
    EXPECT_FALSE(controller->isFullscreen());
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return window->geometry() == screen.adjusted(40, 40, -40, -40);
    })) << "windowed at "
        << window->geometry().x() << "," << window->geometry().y() << " " << window->geometry().width() << "x"
        << window->geometry().height();
    controller->quit();
    // The window manager's word on the first frame comes before the unmap:
    // a frame set earlier would be overwritten by it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->windowHandle()->isExposed(); }));

    // A second windowed launch keeps the frame the user gave the window.
    window->setGeometry(100, 120, 900, 600);
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->geometry() == QRect(100, 120, 900, 600); }));
    controller->quit();

    ASSERT_TRUE(launchAndWait(false));
    EXPECT_TRUE(controller->isFullscreen());
    EXPECT_TRUE(window->windowState().testFlag(Qt::WindowFullScreen));
    ASSERT_TRUE(testsupport::spinUntil([&] { return window->geometry() == screen; }));
    uitest::shot(*window, "MnemixModeControllerTest/fullscreen-layout");

    // Toggling stores the new choice for later launches.
    controller->toggleFullscreen(false);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->isFullscreen(); }));
    EXPECT_TRUE(config->openInWindow());
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return window->geometry() == screen.adjusted(40, 40, -40, -40); }));
}

TEST_F(MnemixModeControllerTest, ToggleIsIgnoredInWindowMode) {
    makeController();
    ASSERT_TRUE(launchAndWait(false, MnemixMode::window(42, {100, 100, 800, 500}, {})));
    const bool before = config->openInWindow();
    controller->toggleFullscreen(false);
    testsupport::spin(50);
    EXPECT_TRUE(controller->isFullscreen());
    EXPECT_EQ(config->openInWindow(), before);
    // The recorded window's size, centred on the screen.
    EXPECT_EQ(window->size(), QSize(800, 500));
}

// The toolbar and the bottom controls keep their distances to the view's
// edges at any size.
TEST_F(MnemixModeControllerTest, ControlsKeepTheirPlaces) {
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    for (const QSize size : {QSize(1840, 1000), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QWidget* view = controller->view();
        ASSERT_TRUE(testsupport::spinUntil([&] { return view->size() == size; }));
        const int w = view->width();
        struct Place {
            const char* name;
            int x, y;
        };
        const Place places[] = {
            {"closeButton", 24, 40},
            {"searchButton", 80, 40},
            {"settingsButton", w - 24 - 40, 40},
            {"locationButton", w - 24 - 40 - 56, 40},
            {"taggingButton", w - 24 - 40 - 2 * 56, 40},
            {"xRayButton", w - 24 - 40 - 3 * 56, 40},
        };
        for (const auto& p : places) {
            QWidget* button = child(p.name);
            ASSERT_NE(button, nullptr) << p.name;
            EXPECT_EQ(button->geometry(), QRect(p.x, p.y, 40, 40)) << p.name;
        }
        QWidget* slider = child("slider");
        QWidget* bar = child("intervalsBar");
        EXPECT_EQ(slider->geometry().left(), 20);
        EXPECT_EQ(slider->geometry().right() + 1, w - 20);
        EXPECT_EQ(slider->geometry().bottom() + 1, view->height() - 10);
        EXPECT_EQ(bar->geometry().bottom() + 1, slider->y() + 6) << "the bar and the slider overlap by 6";
        // The screen shows the new size only once the window has painted it.
        window->repaint();
        QCoreApplication::processEvents();
        uitest::shot(*window, "MnemixModeControllerTest/controls-" + std::to_string(size.width()));
    }
}

// All displays fitted, one display enlarged, a display that is gone falls
// back to the first: the player widget follows.
TEST_F(MnemixModeControllerTest, PlayerFollowsTheRecordedScreens) {
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    window->resize(1600, 1000);
    QWidget* view = controller->view();
    ASSERT_TRUE(testsupport::spinUntil([&] { return view->size() == QSize(1600, 1000); }));
    QWidget* player = controller->framePlayer();
    const std::vector<QRectF> one{{0, 0, 1920, 1080}};
    const std::vector<QRectF> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    struct Case {
        const char* name;
        std::vector<QRectF> screens;
        int current;
        QRect frame;
        int currentAfter;
    };
    const Case cases[] = {
        {"no recorded screens", {}, 0, QRect(0, 0, 1600, 1000), 0},
        {"two displays, all shown", two, -1, QRect(0, 275, 1600, 450), -1},
        {"two displays, the second", two, 1, QRect(-1600, 50, 3200, 900), 1},
        {"one display", one, 0, QRect(0, 50, 1600, 900), 0},
        {"a display that is gone", one, 2, QRect(0, 50, 1600, 900), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->setScreens(c.screens);
        controller->selectScreen(c.current);
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return player->geometry() == c.frame && controller->currentScreen() == c.currentAfter;
        })) << player->geometry().x()
            << "," << player->geometry().y() << " " << player->width() << "x" << player->height()
            << ", display " << controller->currentScreen();
        EXPECT_EQ(child("ocrSelectView")->geometry(), c.frame) << "the overlays cover the player";
    }
}

// Only the last top hint shows; removing it hands its state to the one
// before. The hide-controls hint stays away once dismissed.
TEST_F(MnemixModeControllerTest, TopHintStack) {
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    auto* first = dynamic_cast<HintViewController*>(child("hideControlsHint"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label()->text(), "Press [return] to load the latest frames and [H] to hide controls.");
    EXPECT_TRUE(first->isVisible());
    QPointer<HintViewController> second = controller->addTopHint("Second", std::nullopt, {});
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(second->iconLeading(), 3);
    uitest::shot(*window, "MnemixModeControllerTest/top-hint");

    controller->hideControls(false);
    EXPECT_TRUE(second->isHidden());
    controller->removeTopHint(second);
    EXPECT_TRUE(first->isHidden()) << "the first takes the hidden state of the removed one";
    controller->showControls();
    EXPECT_TRUE(first->isVisible());

    // Dismissed by a click: gone for good unless forced. A click aimed
    // before the window manager's word on the window's place comes in
    // misses: aimed again.
    ASSERT_TRUE(testsupport::askUntil([&] { uitest::click(*first->dismissButton()); },
                                      [&] { return controller->topHints().empty(); }));
    EXPECT_TRUE(config->hideControlsHintDismissed());
    controller->showHideControlsHint(false);
    EXPECT_TRUE(controller->topHints().empty());
    controller->showHideControlsHint(true);
    EXPECT_EQ(controller->topHints().size(), 1u);
}

TEST_F(MnemixModeControllerTest, CloseButtonQuits) {
    makeController();
    ASSERT_TRUE(launchAndWait(false));
    bool quit = false;
    QObject::connect(controller.get(), &MnemixModeController::mnemixModeDidQuit, [&] { quit = true; });
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    uitest::click(*child("closeButton"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return quit; }));
    EXPECT_FALSE(window->isVisible());
}

// "Only this window": the focus periods of a window an hour and more ago, in
// the order of its records, narrow the timeline to its frames; the newest
// of them is shown and the hint names the filter.
TEST_F(MnemixModeControllerTest, WindowFilterShowsTheNewestFrameOfItsPeriodsAndNamesIt) {
    recordFrames(2 * 3600);
    makeController();
    ASSERT_TRUE(launchAndWait(false));
    auto* player = controller->framePlayer();
    ASSERT_GT(player->frameCount(), 0);
    const Date now = Date::now();
    const std::vector<mnemix::DateRange> periods{
        {now.addingTimeInterval(-5400), now.addingTimeInterval(-5000)},
        {now.addingTimeInterval(-6600), now.addingTimeInterval(-6500)}};
    controller->setFilter(periods, "Window: Terminal (#12)");

    ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameCount() > 0 && player->frameIndex() >= 0; }))
        << player->frameCount() << " frames, range "
        << controller->playerRange().lowerBound.timeIntervalSince(now) << " to "
        << controller->playerRange().upperBound.timeIntervalSince(now);
    for (const std::int64_t frame : player->allFrames()) {
        bool inside = false;
        for (const auto& p : periods)
            inside = inside || (frame >= frameTime(p.lowerBound) && frame <= frameTime(p.upperBound));
        ASSERT_TRUE(inside) << frame;
    }
    EXPECT_NEAR(static_cast<double>(player->allFrames().at(player->frameIndex())),
                static_cast<double>(frameTime(periods[0].upperBound)), 600.0);
    auto* hint = child("searchHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->findChild<QLabel*>()->text().contains("Window: Terminal (#12)"));
    uitest::paintedShot(*window, "MnemixModeControllerTest/window-filter");
}

// A filtered timeline's ranges are half-open, as a tab's or a window's focus
// stretches are: the frame at a range's start is kept, the one at its end,
// which shows what came after, is not.
TEST_F(MnemixModeControllerTest, FilteredTimelineLeavesOutTheFrameAtARangesEnd) {
    recordFrames(60);
    makeController();
    const std::vector<std::int64_t> frames = reader->currentResult().frames;
    const auto dateOf = [](std::int64_t frame) { return Date::fromTimeIntervalSince1970(frame / 600.0); };
    ASSERT_TRUE(
        launchAndWait(false, MnemixMode::filtered({{dateOf(frames[10]), dateOf(frames[20])}}, "Tab")));
    auto* player = controller->framePlayer();
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameCount() > 0; }));
    EXPECT_EQ(player->allFrames(), std::vector<std::int64_t>(frames.begin() + 10, frames.begin() + 20));
}

// Playback replays the given frames from the start, fast, with its label.
TEST_F(MnemixModeControllerTest, PlaybackStartsAtTheFirstFrameFast) {
    makeController();
    // "Your day": from the start of today.
    const auto [since, frames] = playbackFrames();
    ASSERT_TRUE(launchAndWait(true, MnemixMode::playback(frames, since)));
    EXPECT_EQ(controller->frameCollection(), frames);
    EXPECT_GT(controller->framePlayer()->frameCount(), 0);
    EXPECT_EQ(controller->framePlayer()->speed(), mnemix::PlayerSpeed::fastPlay32x);
    auto* hint = child("overviewHint");
    ASSERT_NE(hint, nullptr);
    const QString text = hint->findChild<QLabel*>()->text();
    EXPECT_TRUE(text.startsWith("Your day's Capture for ")) << text.toStdString();
    controller->quit();
    EXPECT_TRUE(testsupport::spinUntil([&] { return child("overviewHint") == nullptr; }))
        << "quit removes the label";
}

}  // namespace

// Windows of the app closed before the full-screen timeline opened stay
// closed after it has come and gone: one closed with the window manager's
// close key, one whose X window another program destroyed (xdotool's
// windowclose, as the end-to-end run closes windows).
TEST_F(MnemixModeControllerTest, ClosedAppWindowsStayClosedAcrossTheFullScreenTimeline) {
    makeController();
    const auto mapped = [](const QString& title) {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
        search.waitForFinished(testsupport::hangGuardMs);
        return !search.readAllStandardOutput().trimmed().isEmpty();
    };
    QWidget ask;
    ask.setWindowTitle("Ask");
    ask.setGeometry(200, 200, 500, 400);
    QWidget models;
    models.setWindowTitle("Transcription Models");
    models.setGeometry(300, 260, 500, 400);
    for (QWidget* w : {&ask, &models}) ASSERT_TRUE(uitest::showAndWait(*w));
    ASSERT_TRUE(testsupport::spinUntil([&] { return mapped("Ask") && mapped("Transcription Models"); }));

    // On a loaded machine the window manager may take the key before it has
    // focused the window: the key goes again to the window while it is open.
    ASSERT_TRUE(testsupport::askUntil(
        [&] {
            if (!models.isVisible()) return;
            uitest::activate(models);
            testsupport::xdotool({"key", "--clearmodifiers", "alt+F4"});
        },
        [&] { return !mapped("Transcription Models"); }));
    ASSERT_TRUE(testsupport::xdotool({"search", "--name", "^Ask$", "windowclose"}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !mapped("Ask"); }, testsupport::hangGuard));

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(launchAndWait(false));
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return window->isVisible() && controller->isFullscreen(); }));
        testsupport::spin(300);
        EXPECT_FALSE(mapped("Ask")) << "round " << round << ": the destroyed window is back";
        EXPECT_FALSE(mapped("Transcription Models")) << "round " << round << ": the closed window is back";
        controller->quit();
        testsupport::spin(300);
        EXPECT_FALSE(mapped("Ask")) << "round " << round << " after quitting";
        EXPECT_FALSE(mapped("Transcription Models")) << "round " << round << " after quitting";
    }
    testsupport::saveScreenScreenshot("MnemixModeControllerTest/closed-windows-after-timeline");
}
