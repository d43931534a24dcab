// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "EventLoop.h"
#include "UiTestSupport.h"
#include "platform/x11/Displays.h"
#include "ui/SwipeEvent.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

// A global Qt point from the main screen's top-left corner, y down.
QPointF fromMainTopLeft(QPointF global) {
    const auto main = platform::mainScreen();
    return main ? global - QPointF(main->rootGeometry.topLeft()) : global;
}

class SwipeEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::pointerAway();
        host = uitest::window({500, 300}, {200, 200});
        view = new QPlainTextEdit(host.get());
        view->setGeometry(10, 10, 240, 200);
        QString lines;
        for (int i = 0; i < 200; ++i) lines += QString("line %1\n").arg(i);
        view->setPlainText(lines);
        other = new QWidget(host.get());
        other->setGeometry(270, 10, 200, 200);
        swipe = new OnSwipe(view, [this](const SwipeEvent& e) { seen.push_back(e); });
        ASSERT_TRUE(uitest::showAndWait(*host));
    }

    // A touchpad scroll as the window system hands it to the window.
    void scroll(QWidget* over, QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
        const QPointF inWindow = over->mapTo(host.get(), over->rect().center());
        QWheelEvent event(inWindow, host->mapToGlobal(inWindow), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          phase, false, Qt::MouseEventSynthesizedBySystem);
        QApplication::sendEvent(host->windowHandle(), &event);
    }

    std::unique_ptr<QWidget> host;
    QPlainTextEdit* view = nullptr;
    QWidget* other = nullptr;
    OnSwipe* swipe = nullptr;
    std::vector<SwipeEvent> seen;
};

TEST_F(SwipeEventTest, TouchpadPhasesAndDirectionsWhileOverTheView) {
    EXPECT_TRUE(swipe->isMonitoring());
    // Not yet hovered: nothing is reported.
    scroll(view, {0, 5}, {0, 40}, Qt::ScrollBegin);
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(uitest::hoverUntil(*view, [&] { return swipe->insideViewWindow(); }));

    struct Case {
        QPoint pixels, angle;
        Qt::ScrollPhase phase;
        std::uint64_t bits;
        SwipeEvent::Direction direction;
    };
    using D = SwipeEvent::Direction;
    const Case cases[] = {
        {{2, 5}, {16, 40}, Qt::ScrollBegin, SwipeEvent::phaseBegan, D::left},
        {{0, -8}, {0, -64}, Qt::ScrollUpdate, SwipeEvent::phaseChanged, D::down},
        {{-3, 0}, {-24, 0}, Qt::ScrollUpdate, SwipeEvent::phaseChanged, D::right},
        {{0, 0}, {0, 0}, Qt::ScrollEnd, SwipeEvent::phaseEnded, D::none},
        {{0, 6}, {0, 48}, Qt::ScrollMomentum, SwipeEvent::phaseNone, D::up},
    };
    for (const auto& c : cases) {
        seen.clear();
        scroll(view, c.pixels, c.angle, c.phase);
        ASSERT_EQ(seen.size(), 1u) << "each event once";
        const SwipeEvent& e = seen.front();
        EXPECT_EQ(e.phase, c.bits);
        EXPECT_EQ(e.direction(), c.direction);
        EXPECT_EQ(e.scrollingDeltaX, c.pixels.x());
        EXPECT_EQ(e.scrollingDeltaY, c.pixels.y());
        EXPECT_DOUBLE_EQ(e.deltaY, c.angle.y() / 120.0);
        ASSERT_NE(e.nsevent(), nullptr);
        EXPECT_FALSE(std::isnan(e.timestamp));
        // In the window, from its bottom-left corner.
        const QPointF centre = view->mapTo(host.get(), QPointF(view->rect().center()));
        EXPECT_DOUBLE_EQ(e.mouseLocation.x(), centre.x());
        EXPECT_DOUBLE_EQ(e.mouseLocation.y(), host->height() - centre.y());
        // On the desktop, from the main screen's top-left corner.
        EXPECT_EQ(e.location, fromMainTopLeft(host->mapToGlobal(centre)));
        EXPECT_NE(e.location, e.mouseLocation);
        EXPECT_EQ(e.modifierFlags, platform::macModifierFlags::shift);
        EXPECT_EQ(e.directionValue, 0);
    }

    // Observed, not consumed: the text view still scrolled.
    const int before = view->verticalScrollBar()->value();
    scroll(view, {0, -60}, {0, -480}, Qt::ScrollUpdate);
    EXPECT_GT(view->verticalScrollBar()->value(), before);
}

TEST_F(SwipeEventTest, ElsewhereAndAfterHidingNothingIsReported) {
    uitest::pointerInto(*other);
    testsupport::spin(100);
    scroll(other, {0, 5}, {0, 40}, Qt::ScrollUpdate);
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(uitest::hoverUntil(*view, [&] { return swipe->insideViewWindow(); }));
    view->hide();
    EXPECT_FALSE(swipe->isMonitoring());
    scroll(other, {0, 5}, {0, 40}, Qt::ScrollUpdate);
    scroll(host.get(), {0, 5}, {0, 40}, Qt::ScrollUpdate);
    EXPECT_TRUE(seen.empty());
    view->show();
    EXPECT_TRUE(swipe->isMonitoring());
}

// A real wheel through the X server: button 5 scrolls down, 6 left.
TEST_F(SwipeEventTest, RealWheelButtonsMapToTheMacConvention) {
    ASSERT_TRUE(uitest::hoverUntil(*view, [&] { return swipe->insideViewWindow(); }));
    struct Case {
        const char* button;
        SwipeEvent::Direction direction;
    };
    using D = SwipeEvent::Direction;
    for (const auto& c : {Case{"5", D::down}, Case{"4", D::up}, Case{"6", D::left}, Case{"7", D::right}}) {
        SCOPED_TRACE(c.button);
        seen.clear();
        uitest::xdotool({"click", c.button});
        ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
        EXPECT_EQ(seen.front().direction(), c.direction);
        EXPECT_EQ(seen.front().phase, SwipeEvent::phaseNone);
        // Where the X server put the pointer, on the desktop and in the window.
        const QPointF pointer = view->mapTo(host.get(), view->mapFromGlobal(QCursor::pos()));
        EXPECT_EQ(seen.front().location, fromMainTopLeft(QCursor::pos()));
        EXPECT_EQ(seen.front().mouseLocation, QPointF(pointer.x(), host->height() - pointer.y()));
        EXPECT_NE(seen.front().location, seen.front().mouseLocation);
        EXPECT_EQ(seen.front().modifierFlags, platform::macModifierFlags::shift);
        EXPECT_FALSE(std::isnan(seen.front().timestamp));
    }
    uitest::shot(*host, "SwipeEventTest/wheel_over_view");
}

TEST(SwipeEventRecord, WithoutAWindowOnlyTheEventIsKept) {
    QWheelEvent event(QPointF(3, 4), QPointF(3, 4), QPoint(2, 5), QPoint(16, 40), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollBegin, false);
    const SwipeEvent e(event, nullptr);
    EXPECT_EQ(e.phase, 32u);
    EXPECT_EQ(e.modifierFlags, 0x20000u);
    EXPECT_EQ(e.directionValue, 0);
    EXPECT_EQ(e.deltaX, 0);
    EXPECT_EQ(e.deltaY, 0);
    EXPECT_EQ(e.scrollingDeltaX, 0);
    EXPECT_EQ(e.scrollingDeltaY, 0);
    EXPECT_EQ(e.location, QPointF(0, 0));
    EXPECT_EQ(e.mouseLocation, QPointF(0, 0));
    EXPECT_TRUE(std::isnan(e.timestamp));
    ASSERT_NE(e.nsevent(), nullptr);
    EXPECT_EQ(e.nsevent()->pixelDelta(), QPoint(2, 5));
    EXPECT_EQ(e.direction(), SwipeEvent::Direction::none);
}

}  // namespace
