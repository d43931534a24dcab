// test-labels: display
//
// Status popups: where they sit beside their anchor and on the screen, their
// bubble, and the status manager that shows one message at a time, driven
// by real clicks on the test display.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <memory>
#include <optional>

#include "HangGuard.h"
#include "menubar/OverlayStatusManager.h"
#include "tests/support/ManualTimers.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using namespace std::chrono_literals;

namespace {

const QRectF screen1440(0, 0, 1440, 900);

struct FrameCase {
    const char* name;
    PopupAnchor anchor;
    QRectF anchorRect;
    QSizeF size;
    std::optional<QRectF> screen;
    QRectF frame;
    bool moved;
};

}  // namespace

TEST(OverlayPopup, EachAnchorPlacesTheFrameAndTheScreenPullsItBackInside) {
    const FrameCase cases[] = {
        {"top centre at x 1430 on a 1440 screen",
         PopupAnchor::bottomCenter,
         {1420, 500, 20, 20},
         {200, 30},
         screen1440,
         {1220, 470, 200, 30},
         true},
        {"bottom centre that fits",
         PopupAnchor::bottomCenter,
         {600, 500, 40, 40},
         {100, 30},
         screen1440,
         {570, 470, 100, 30},
         false},
        {"bottom right",
         PopupAnchor::bottomRight,
         {600, 500, 40, 40},
         {100, 30},
         screen1440,
         {540, 470, 100, 30},
         false},
        {"bottom left",
         PopupAnchor::bottomLeft,
         {600, 500, 40, 40},
         {100, 30},
         screen1440,
         {600, 470, 100, 30},
         false},
        {"centre",
         PopupAnchor::center,
         {600, 500, 40, 40},
         {100, 30},
         screen1440,
         {570, 505, 100, 30},
         false},
        {"left of the screen's origin",
         PopupAnchor::bottomCenter,
         {0, 500, 20, 20},
         {200, 30},
         screen1440,
         {20, 470, 200, 30},
         true},
        {"off every screen",
         PopupAnchor::bottomCenter,
         {1420, 500, 20, 20},
         {200, 30},
         std::nullopt,
         {1330, 470, 200, 30},
         false},
    };
    for (const auto& c : cases) {
        const auto got = popupFrame(c.anchor, c.anchorRect, c.size, c.screen);
        EXPECT_EQ(got.frame, c.frame) << c.name;
        EXPECT_EQ(got.moved, c.moved) << c.name;
    }
}

TEST(OverlayPopup, BottomAutoFallsBackFromCentreToLeftToRight) {
    struct Case {
        const char* name;
        QRectF anchorRect;
        PopupAnchor used;
        QRectF frame;
        bool moved;
    };
    const Case cases[] = {
        {"room everywhere", {600, 500, 40, 40}, PopupAnchor::bottomCenter, {520, 470, 200, 30}, false},
        {"at the left edge", {0, 500, 40, 40}, PopupAnchor::bottomLeft, {0, 470, 200, 30}, false},
        {"near the right edge", {1400, 500, 40, 40}, PopupAnchor::bottomRight, {1240, 470, 200, 30}, false},
        {"past the right edge: right anyway",
         {1430, 500, 20, 20},
         PopupAnchor::bottomRight,
         {1220, 470, 200, 30},
         true},
    };
    for (const auto& c : cases) {
        const auto [used, frame] = placePopup(PopupAnchor::bottomAuto, c.anchorRect, {200, 30}, screen1440);
        EXPECT_EQ(used, c.used) << c.name;
        EXPECT_EQ(frame.frame, c.frame) << c.name;
        EXPECT_EQ(frame.moved, c.moved) << c.name;
    }
}

TEST(OverlayPopup, TheBubbleIsRoundedAndItsArrowPointsAtTheAnchor) {
    // 30 high: a 22-high bubble with radius 11.
    const auto small = statusPopupShape({120, 30}, PopupAnchor::center, std::nullopt);
    EXPECT_FALSE(small.contains(QPointF(1.5, 1.5)));
    EXPECT_TRUE(small.contains(QPointF(0.5, 11)));
    EXPECT_TRUE(small.contains(QPointF(11, 1)));
    EXPECT_FALSE(small.contains(QPointF(60, 27))) << "no anchor view, no arrow";
    // 100 high: the radius stops at 20.
    const auto tall = statusPopupShape({120, 100}, PopupAnchor::center, std::nullopt);
    EXPECT_FALSE(tall.contains(QPointF(3, 3)));
    EXPECT_TRUE(tall.contains(QPointF(0.5, 30)));

    struct Case {
        PopupAnchor anchor;
        double tip;
    };
    for (const auto& c : {Case{PopupAnchor::bottomRight, 180}, Case{PopupAnchor::bottomLeft, 20},
                          Case{PopupAnchor::bottomCenter, 100}, Case{PopupAnchor::center, 100}}) {
        const auto shape = statusPopupShape({200, 40}, c.anchor, 40.0);
        EXPECT_TRUE(shape.contains(QPointF(c.tip, 38.5))) << c.tip;
        EXPECT_FALSE(shape.contains(QPointF(c.tip - 9, 38.5))) << c.tip;
    }
}

TEST(OverlayPopup, PopupsContrastWithTheTimelineAndFollowTheAppOtherwise) {
    EXPECT_TRUE(popupDarkLook(true, false));
    EXPECT_FALSE(popupDarkLook(false, false));
    EXPECT_FALSE(popupDarkLook(true, true));
    EXPECT_TRUE(popupDarkLook(false, true));
}

class StatusMessages : public ::testing::Test {
protected:
    void SetUp() override {
        OverlayStatusServices services;
        services.timers = timers.factory();
        services.timelineView = [this]() -> QWidget* { return timeline.get(); };
        services.floatingButtonView = [this]() -> QWidget* { return button.get(); };
        manager = std::make_unique<OverlayStatusManager>(std::move(services));
    }
    void TearDown() override {
        manager.reset();
        uitest::pointerAway();
    }

    OverlayStatusPopup* showAndWait(const QString& text, std::function<void()> action, double seconds) {
        manager->showStatus(text, std::move(action), seconds);
        testsupport::spinUntil(
            [&] {
                // Shown, and done fading in and rising into place.
                return manager->statusPopup() && manager->statusPopup()->message() == text &&
                       manager->statusPopup()->isVisible() && manager->statusPopup()->windowOpacity() == 1.0;
            },
            testsupport::hangGuard);
        return manager->statusPopup();
    }

    testsupport::ManualTimers timers;
    std::unique_ptr<QWidget> timeline;
    std::unique_ptr<QWidget> button;
    std::unique_ptr<OverlayStatusManager> manager;
};

TEST_F(StatusMessages, OnTheTimelineTheMessageIsCentredAndGoesAfterItsSecond) {
    timeline = uitest::window({900, 600}, {200, 150});
    timeline->setStyleSheet("background: #202030;");
    ASSERT_TRUE(uitest::showAndWait(*timeline));
    QPointer<OverlayStatusPopup> popup = showAndWait("Frame copied!", {}, 1.0);
    ASSERT_TRUE(popup);
    const QPoint centre = timeline->mapToGlobal(timeline->rect().center());
    EXPECT_LE((popup->geometry().center() - centre).manhattanLength(), 3);
    uitest::screenShot("StatusMessages/frame-copied-on-timeline");
    timers.advance(0.9);
    EXPECT_TRUE(popup);
    timers.advance(0.2);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !popup; }, testsupport::hangGuard));
}

TEST_F(StatusMessages, TheNewerMessageReplacesTheOlderAndOutlivesItsTimer) {
    QPointer<OverlayStatusPopup> first = showAndWait("Call started!", {}, 5.0);
    ASSERT_TRUE(first);
    // Neither the floating button nor the timeline: the main screen's centre.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((first->geometry().center() - available.center()).manhattanLength(), 3);
    timers.advance(1.0);
    QPointer<OverlayStatusPopup> second = showAndWait("Call ended!", {}, 5.0);
    ASSERT_TRUE(second);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !first; }, testsupport::hangGuard));
    // The first one's time is up: closing it again touches nothing (a close
    // would be at once).
    timers.advance(4.5);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    uitest::screenShot("StatusMessages/newest-only");
    timers.advance(1.0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !second; }, testsupport::hangGuard));
}

TEST_F(StatusMessages, NextToTheFloatingButtonAtTheScreensEdgeThePopupStaysOnScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    button = uitest::window({60, 60}, {screen.right() - 70, 400});
    button->setStyleSheet("background: #5080ff;");
    timeline = uitest::window({400, 300}, {100, 100});
    ASSERT_TRUE(uitest::showAndWait(*button));
    ASSERT_TRUE(uitest::showAndWait(*timeline));
    QPointer<OverlayStatusPopup> popup = showAndWait("Like captured!", {}, 2.5);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->anchor(), PopupAnchor::bottomRight);
    EXPECT_EQ(popup->anchorView(), button.get());
    testsupport::spinUntil([&] { return popup->pos().y() + popup->height() == button->geometry().top(); },
                           testsupport::hangGuard);
    EXPECT_EQ(popup->geometry().bottom() + 1, button->geometry().top());
    EXPECT_LE(popup->geometry().right() + 1, screen.right() + 1);
    uitest::screenShot("StatusMessages/beside-floating-button");
}

TEST_F(StatusMessages, AClickRunsTheActionOnceSaysOkAndClosesHalfASecondLater) {
    int ran = 0;
    QPointer<OverlayStatusPopup> popup = showAndWait(
        "Weather update ready", [&] { ++ran; }, 10.0);
    ASSERT_TRUE(popup);
    uitest::click(*popup, QPoint(popup->width() / 2, 10));
    ASSERT_TRUE(testsupport::spinUntil([&] { return ran == 1; }, testsupport::hangGuard));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->message(), "Ok!");
    uitest::screenShot("StatusMessages/ok-after-click");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !popup; }, testsupport::hangGuard));
    EXPECT_EQ(ran, 1);

    QPointer<OverlayStatusPopup> plain = showAndWait("Link Copied!", {}, 5.0);
    ASSERT_TRUE(plain);
    uitest::click(*plain, QPoint(plain->width() / 2, 10));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !plain; }, testsupport::hangGuard));
}
