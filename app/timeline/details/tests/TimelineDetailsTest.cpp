// test-labels: display
// The details in the timeline itself: once the paused player rests on a
// frame, the frame details panel names the window that had focus and the
// outline mode outlines the frame's windows; a click picks one, hides the
// controls and shows its details, a second click or Escape brings the
// controls back.
// Every frame change reaches the window details' loader; a playing
// replay's details follow its frames.

#include <gtest/gtest.h>

#include <map>

#include "../../controller/tests/ControllerFixture.h"
#include "DetailsFixture.h"
#include "HangGuard.h"
#include "monitor/SystemMonitor.h"
#include "timeline/details/FrameDetailsController.h"
#include "timeline/details/FrameWindowOverlay.h"
#include "timeline/overlays/OCRSelectView.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/strip/MnemixIntervalItem.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeWindow.h"

namespace {

using namespace controllertest;
using BarType = MnemixIntervalGraph::BarType;

class TimelineDetailsTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        store.fillTypicalMoment();
        // The editor had the keyboard twice: early in its hour for 200 s,
        // then from 600 s before the moment on. It is in its first lifetime,
        // so, as the recorder stores such a window, it has no group.
        store.execute(
            "update ApplicationWindow set groupId = null, focusHistory = ? where id = 1",
            {mnemix::databaseValue(detailstest::focusStore({{store.at.addingTimeInterval(-3500), true},
                                                            {store.at.addingTimeInterval(-3300), false},
                                                            {store.at.addingTimeInterval(-600), true}}))});
        // The app's read-only pool: the shared window details read through it.
        mnemix::SystemMonitor::shared().openRO(store.dir.filePath("app.db").toStdString());
        windows = mnemix::HistorizedActiveWindowState(store.pool).windowStateWithoutMeasurement(store.at);
        config->setShowFrameInfo(true);
        config->setXRayEnabled(true);
        customize = [this](MnemixModeServices& services) {
            services.player.makeDisplay = acceptingDisplays();
            services.player.clock = [this] { return playerClock; };
            services.screenFramesAt = [](Date) { return std::vector<QRectF>{{0, 0, 1200, 800}}; };
            services.windowStateAt =
                [this](Date, std::function<void(mnemix::HistorizedActiveWindowState::Result)> reply) {
                    reply(windows);
                };
            // Every search finds the whole recorded span.
            services.focusRanges = [](const std::string&) {
                return std::vector<mnemix::DateRange>{
                    {Date::now().addingTimeInterval(-3600), Date::now().addingTimeInterval(60)}};
            };
            services.loadWindowDetails = [this](Date at) {
                loaded.push_back(at);
                WindowMenuController::shared().load(at);
            };
        };
        recordFrames(10);
        makeController();
        ASSERT_TRUE(launchAndWait(true));
        window->resize(1200, 800);
        ASSERT_TRUE(uitest::activate(*window));
    }
    void TearDown() override {
        uitest::pointerAway();
        MnemixModeControllerTest::TearDown();
    }

    detailstest::AppDatabase store;
    std::vector<mnemix::ActiveWindow> windows;
    std::vector<Date> loaded;
    // The players' clock, in seconds: it stands until a test moves it.
    double playerClock = 0;
};

TEST_F(TimelineDetailsTest, RestingFrameFillsThePanelAndOutlinesItsWindows) {
    auto* player = controller->framePlayer();
    player->pauseAndSeek(4);
    auto* details = controller->view()->findChild<FrameDetailsController*>("frameDetails");
    auto* outlines = controller->view()->findChild<FrameWindowOverlay*>("frameWindowOverlay");
    ASSERT_TRUE(details && outlines);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        timers.advance(MnemixModeController::windowStateDelay);
        return details->appName->text() == "Editor";
    }));
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(details->webUrl->mainTitle(), "\n/home/user/notes.txt\n");
    EXPECT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.back(),
              Date::fromTimeIntervalSince1970(static_cast<double>(*player->currentFrame()) / 600.0));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return outlines->isVisible() && outlines->frameWindows().size() == 2; }));

    // The browser's part of the frame: right of the editor.
    const QRectF browserRect = outlines->scaledBounds()[1];
    const QPoint inBrowser = QPointF(browserRect.right() - 20, browserRect.center().y()).toPoint();
    uitest::pointerInto(*outlines, inBrowser);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return outlines->windowIdx() == std::optional<std::size_t>(1); }));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return details->spaceButton->text() == "Hovered app: Browser"; }));
    uitest::click(*outlines, inBrowser);
    ASSERT_TRUE(testsupport::spinUntil([&] { return outlines->isActive && controller->controlsHidden(); }));
    // The tabs of the frame's moment, loaded by the shared details on the frame change.
    auto& menu = WindowMenuController::shared();
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu.urlLabel->text() == "https://example.org/news"; },
                                       testsupport::hangGuard));
    EXPECT_FALSE(details->isVisible()) << "the details go with the controls";
    testsupport::spin(400);
    uitest::shot(*window, "TimelineDetailsTest/browser-picked");

    uitest::click(*outlines, inBrowser);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !outlines->isActive && !controller->controlsHidden(); }));
    EXPECT_TRUE(details->isVisible());
    uitest::pointerAway();
    testsupport::spin(400);
    uitest::shot(*window, "TimelineDetailsTest/frame-details");

    // Escape lets a picked window go first; only the next one closes the
    // timeline.
    uitest::click(*outlines, inBrowser);
    ASSERT_TRUE(testsupport::spinUntil([&] { return outlines->isActive && controller->controlsHidden(); }));
    uitest::key("Escape");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !outlines->isActive && !controller->controlsHidden(); }));
    EXPECT_TRUE(window->isVisible());
    uitest::pointerAway();
    uitest::key("Escape");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
    ASSERT_TRUE(launchAndWait(true));

    // Frame info off hides the panel.
    controller->setFrameDetailsVisible(false);
    EXPECT_FALSE(details->isVisible());
}

// The day's replay plays its frames fast: the frame details name the
// window of the frames it plays as it goes, and of the one it stops on.
TEST_F(TimelineDetailsTest, TheDaysReplayNamesTheWindowsOfThePlayedFrames) {
    controller->quit();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
    const auto [since, frames] = playbackFrames();
    ASSERT_TRUE(launchAndWait(true, MnemixMode::playback(frames, since)));
    auto* player = controller->framePlayer();
    auto* details = controller->view()->findChild<FrameDetailsController*>("frameDetails");
    ASSERT_TRUE(details);
    const int first = player->frameIndex();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            playerClock += 0.05;
            timers.advance(MnemixModeController::windowStateDelay);
            return details->appName->text() == "Editor";
        },
        testsupport::hangGuard))
        << details->appName->text().toStdString();
    EXPECT_EQ(player->speed(), mnemix::PlayerSpeed::fastPlay32x);
    EXPECT_GT(player->frameIndex(), first);
    EXPECT_TRUE(details->isVisible());
    uitest::paintedShot(*window, "TimelineDetailsTest/replay-details");

    // Stopped on a frame: the details are looked up for it once it rests.
    controller->setSpeed(mnemix::PlayerSpeed::paused);
    EXPECT_EQ(details->appName->text(), QStringLiteral("Loading\u2026"));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        timers.advance(MnemixModeController::windowStateDelay);
        return details->appName->text() == "Editor";
    }));
}

// The outlines and the text selection give way while the search bar or the
// filter panel is in use and come back once both are put away; picking
// "Only this window" ends the search and names the window in the hint.
TEST_F(TimelineDetailsTest, SearchAndFilterPanelsHideTheOutlinesAndOnlyThisWindowFiltersTheTimeline) {
    auto* player = controller->framePlayer();
    player->pauseAndSeek(4);
    auto* details = controller->view()->findChild<FrameDetailsController*>("frameDetails");
    auto* outlines = controller->view()->findChild<FrameWindowOverlay*>("frameWindowOverlay");
    auto* selection = controller->view()->findChild<OCRSelectView*>("ocrSelectView");
    auto* bar = controller->view()->findChild<MnemixSearchController*>();
    ASSERT_TRUE(details && outlines && selection && bar);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        timers.advance(MnemixModeController::windowStateDelay);
        return details->appName->text() == "Editor" && outlines->isVisible() && selection->isVisible();
    }));

    // A window picked in the outlines, then a screen chosen by its key: the
    // pick is let go and the controls come back.
    const QRectF editorRect = outlines->scaledBounds()[0];
    // Below the toolbar and left of the browser.
    const QPoint inEditor =
        QPointF(editorRect.left() + editorRect.width() * 0.15, editorRect.top() + editorRect.height() * 0.7)
            .toPoint();
    uitest::pointerInto(*outlines, inEditor);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return outlines->windowIdx() == std::optional<std::size_t>(0); }));
    uitest::click(*outlines, inEditor);
    ASSERT_TRUE(testsupport::spinUntil([&] { return outlines->isActive && controller->controlsHidden(); }));
    uitest::key("1");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !outlines->isActive && !controller->controlsHidden(); }));
    uitest::pointerAway();
    const auto before = controller->currentFrameDate();
    ASSERT_TRUE(before);

    uitest::click(*child("searchButton"));
    QWidget* filterPanel = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        filterPanel = controller->view()->findChild<QWidget*>("filterPanel");
        return bar->isActive() && filterPanel && filterPanel->isVisible();
    }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !outlines->isVisible() && !selection->isVisible(); }))
        << "outlines " << outlines->isVisible() << ", selection " << selection->isVisible();
    EXPECT_FALSE(outlines->isEnabled);
    // The opened bar takes the room the top hint had at the centre.
    auto* topHint = controller->view()->findChild<QWidget*>("hideControlsHint");
    ASSERT_TRUE(topHint && topHint->isVisible());
    EXPECT_TRUE(testsupport::spinUntil([&] { return !topHint->geometry().intersects(bar->geometry()); }));
    testsupport::spin(300);
    uitest::shot(*window, "TimelineDetailsTest/search-hides-outlines");

    // A search, then a click on the frame puts the bar's field and the
    // panel away: the outlines and the selection are back.
    uitest::type("notes");
    uitest::key("Return");
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->searchResults().has_value(); }));
    uitest::click(*controller->view(), {40, controller->view()->height() / 2});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !bar->isActive() && !filterPanel->isVisible(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return outlines->isVisible() && selection->isVisible(); }));

    // The search left the player where its newest hit is: rest there again.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        timers.advance(MnemixModeController::windowStateDelay);
        return details->isVisible() && details->appName->text() == "Editor";
    }));
    auto* onlyThisWindow = details->findChild<QPushButton*>("filterButton");
    ASSERT_TRUE(onlyThisWindow);
    uitest::click(*onlyThisWindow);
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->filter().has_value(); }));
    // The editor's two focus periods, each ending a frame tick before its
    // end, whose frame shows the window the focus went to.
    const auto& filter = *controller->filter();
    ASSERT_EQ(filter.size(), 2u);
    EXPECT_EQ(filter[0].lowerBound, store.at.addingTimeInterval(-3500));
    EXPECT_LT(filter[0].upperBound.timeIntervalSince(store.at), -3300);
    EXPECT_GT(filter[0].upperBound.timeIntervalSince(store.at), -3300 - 2.0 / 600);
    EXPECT_EQ(filter[1].lowerBound, store.at.addingTimeInterval(-600));
    EXPECT_FALSE(controller->searchResults().has_value()) << "the search ended";
    EXPECT_TRUE(bar->searchField()->text().isEmpty());
    auto* hint = controller->view()->findChild<SearchHintController*>();
    ASSERT_TRUE(hint);
    EXPECT_TRUE(testsupport::spinUntil([&] { return hint->isVisible(); }));
    EXPECT_TRUE(hint->label()->text().startsWith("Window: Editor (#11)"))
        << hint->label()->text().toStdString();
    // The strip outlines the bars of the editor's periods and dims the
    // rest: the 45 minutes between them among those.
    std::map<BarType, int> bars;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        bars.clear();
        // The items are plain widgets to the meta-object system.
        for (auto* widget : child("intervalsBar")->findChildren<QWidget*>())
            if (auto* item = dynamic_cast<MnemixIntervalItem*>(widget); item && item->isVisible())
                for (const auto& bar : item->graph()->bars) ++bars[bar.type];
        return bars[BarType::outlined] > 0;
    }));
    EXPECT_GE(bars[BarType::inactive], 3) << "the stretch without the editor is dimmed";
    EXPECT_EQ(bars[BarType::active], 0) << "every bar is either the filter's or dimmed";
    testsupport::spin(300);
    uitest::shot(*window, "TimelineDetailsTest/only-this-window");

    // At any width the top hint keeps clear of the search bar and the
    // toolbar's buttons, and the filter's hint of the details panel: wide,
    // the hint moves off the centre; narrower, its text is cut; at the
    // narrowest it drops below the toolbar.
    const QString fullText = topHint->findChild<QLabel*>()->text();
    struct Case {
        QSize size;
        const char* shot;
    };
    for (const Case& c :
         {Case{{1200, 800}, "only-this-window-wide"}, Case{{900, 700}, "only-this-window-medium"},
          Case{{MnemixModeWindow::minimumWidth, 500}, "only-this-window-narrow"}}) {
        SCOPED_TRACE(c.shot);
        window->resize(c.size);
        ASSERT_TRUE(testsupport::spinUntil([&] { return controller->view()->size() == c.size; }));
        testsupport::spin(300);
        const QRect view = controller->view()->rect();
        ASSERT_TRUE(topHint->isVisible() && bar->isVisible() && hint->isVisible() && details->isVisible());
        EXPECT_TRUE(view.contains(topHint->geometry())) << "hint " << topHint->x() << "+" << topHint->width();
        EXPECT_FALSE(topHint->geometry().intersects(bar->geometry()))
            << "hint at " << topHint->x() << ", bar ends at " << bar->geometry().right();
        for (const char* name : {"closeButton", "settingsButton", "locationButton", "taggingButton",
                                 "xRayButton", "videoCallButton"})
            if (QWidget* button = child(name); button && button->isVisible()) {
                EXPECT_FALSE(topHint->geometry().intersects(button->geometry())) << name;
            }
        EXPECT_EQ(topHint->findChild<QLabel*>()->text(), fullText)
            << "the text is cut only where it is drawn";
        EXPECT_FALSE(hint->geometry().intersects(details->geometry()))
            << "filter hint bottom " << hint->geometry().bottom() << ", details top " << details->y();
        EXPECT_TRUE(view.contains(hint->geometry()));
        uitest::paintedShot(*window, std::string("TimelineDetailsTest/") + c.shot);
    }

    // Cancel clears the filter and goes back to the frame the user was on
    // before the search narrowed the timeline.
    window->resize(1200, 800);
    auto* cancel = hint->findChild<QPushButton*>("cancelSearch");
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(testsupport::spinUntil([&] { return cancel->isVisible(); }));
    uitest::click(*cancel);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->filter().has_value(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller->currentFrameDate() == before; }))
        << (controller->currentFrameDate() ? controller->currentFrameDate()->timeIntervalSince(*before)
                                           : -1.0)
        << " s from it";
    uitest::shot(*window, "TimelineDetailsTest/cancel-returns");
}

}  // namespace
