// test-labels: display twoscreens
// On two screens side by side the timeline opens where the floating button
// is: full screen over that screen, windowed inside it, a window's
// recording centred on it. Dragging the button to the other screen moves
// the next opening there.

#include <QGuiApplication>
#include <QScreen>

#include "ControllerFixture.h"
#include "menubar/MetaOverlay/OverlayViewController.h"

namespace {

using namespace controllertest;

class TimelineTwoScreensTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        const auto screens = QGuiApplication::screens();
        ASSERT_EQ(screens.size(), 2);
        left = screens[0];
        right = screens[1];
        if (left->geometry().x() > right->geometry().x()) std::swap(left, right);
        OverlayServices o;
        o.config = config.get();
        o.defaults = defaults.get();
        o.isAudioRecording = [] { return false; };
        overlay = OverlayViewController::create(std::move(o));
        ASSERT_TRUE(testsupport::spinUntil([&] {
            QWidget* window = overlay->overlayWindow();
            return window->windowHandle()->isExposed() && uitest::placedAsTheServerHasIt(*window);
        }));
        recordFrames(10);
        makeController();
    }
    void TearDown() override {
        MnemixModeControllerTest::TearDown();
        overlay.reset();
        uitest::pointerAway();
    }

    // A real drag of the floating button to the middle of `screen`.
    void dragButtonTo(QScreen* screen) {
        auto* button = overlay->mnemixButton();
        QWidget* window = overlay->overlayWindow();
        // Aimed through Qt's idea of the button's place: the app has heard
        // where the window manager put it (shown again after the timeline).
        ASSERT_TRUE(testsupport::spinUntil([&] { return uitest::placedAsTheServerHasIt(*window); }))
            << "the button is believed at " << window->x() << "," << window->y();
        const QPoint start = button->mapToGlobal(button->rect().center());
        const QPoint end = screen->geometry().center();
        uitest::pointerTo(start);
        uitest::xdotool({"mousedown", "1"});
        for (int step = 1; step <= 8; ++step) {
            const QPoint at = start + (end - start) * step / 8;
            uitest::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        }
        uitest::xdotool({"mouseup", "1"});
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return window->screen() == screen && uitest::placedAsTheServerHasIt(*window);
        })) << "the button did not reach "
            << screen->name().toStdString() << ": at " << window->x() << "," << window->y();
        // The drag ends by opening the button's menu.
        overlay->closeMenu();
        uitest::pointerAway();
    }

    // The timeline launched full screen, windowed or on a recorded window,
    // until its window has `expected` for its frame; the shot is of `screen`.
    void expectOpensAt(int kind, QScreen* screen, const QRect& expected, const std::string& shot) {
        static const MnemixMode recorded = MnemixMode::window(42, {100, 100, 800, 500}, {});
        ASSERT_TRUE(kind == 2 ? launchAndWait(false, recorded) : launchAndWait(kind == 1));
        EXPECT_TRUE(testsupport::spinUntil([&] { return window->geometry() == expected; }))
            << shot << ": at " << window->geometry().x() << "," << window->geometry().y() << " "
            << window->geometry().width() << "x" << window->geometry().height();
        testsupport::spin(200);
        uitest::shot(screen->grabWindow(0).toImage(), "TimelineTwoScreensTest/" + shot);
        controller->quit();
        ASSERT_TRUE(testsupport::spinUntil([&] { return !window->isVisible(); }));
    }

    QScreen* left = nullptr;
    QScreen* right = nullptr;
    std::unique_ptr<OverlayViewController> overlay;
};

TEST_F(TimelineTwoScreensTest, TheTimelineOpensOnTheFloatingButtonsScreen) {
    const auto centred = [](QScreen* screen) {
        QRect frame(0, 0, 800, 500);
        frame.moveCenter(screen->availableGeometry().center());
        return frame;
    };
    enum { fullScreen = 0, windowed = 1, recordedWindow = 2 };
    ASSERT_NO_FATAL_FAILURE(dragButtonTo(right));
    expectOpensAt(fullScreen, right, right->geometry(), "full-screen-right");
    expectOpensAt(windowed, right, right->geometry().adjusted(40, 40, -40, -40), "windowed-right");
    expectOpensAt(recordedWindow, right, centred(right), "recorded-window-right");

    // Over on the other screen the windowed timeline leaves its old place.
    ASSERT_NO_FATAL_FAILURE(dragButtonTo(left));
    expectOpensAt(windowed, left, left->geometry().adjusted(40, 40, -40, -40), "windowed-left");
    expectOpensAt(fullScreen, left, left->geometry(), "full-screen-left");
    expectOpensAt(recordedWindow, left, centred(left), "recorded-window-left");
}

}  // namespace
