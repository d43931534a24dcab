// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>

#include "../../../../tests/support/EventLoop.h"
#include "../../../../tests/support/Screenshots.h"
#include "../../../ui/tests/UiTestSupport.h"
#include "platform/x11/Displays.h"
#include "tags/crop/FrameTagOverlay.h"
#include "ui/FrameOverlay.h"
#include "ui/GradientFrame.h"

using namespace tavrinox;

namespace {

const QRectF mainScreen(0, 0, 1440, 900);
const QRectF sideScreen(1440, 0, 1920, 1080);

TEST(FrameOverlayGeometry, WindowBoundsLandInTheOverlayWithItsYAxisUp) {
    QWidget parent;
    FrameOverlay overlay(&parent);
    overlay.resize(336, 108);  // a third of the box
    overlay.setScreenBBox(RecordedScreens::screensBoundingRect({mainScreen, sideScreen}));
    overlay.setMainScreen(mainScreen);
    EXPECT_EQ(overlay.screenBBox(), QRectF(0, 0, 3360, 1080));
    const double fx = 336.0 / 3360, fy = 108.0 / 1080;
    struct Case {
        QRectF bounds;
        QRectF expected;
    };
    for (const auto& c : std::vector<Case>{
             {{0, 0, 100, 100}, {0, (900 - 100) * fy, 100 * fx, 100 * fy}},
             {{1440, -180, 1920, 1080}, {1440 * fx, 0, 1920 * fx, 1080 * fy}},
             {{20, 800, 100, 100}, {20 * fx, 0, 100 * fx, 100 * fy}},
         }) {
        const QRectF got = overlay.overlayRect(c.bounds);
        EXPECT_NEAR(got.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(got.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(got.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(got.height(), c.expected.height(), 1e-9);
    }
    // In widget coordinates it sits below the side screen's higher top.
    EXPECT_NEAR(overlay.widgetRect({0, 0, 100, 100}).y(), (1080 - 900) * fy, 1e-9);
}

TEST(FrameOverlayGeometry, AZeroBoxKeepsTheAspectAndScalesByOne) {
    QWidget parent;
    FrameOverlay overlay(&parent);
    overlay.resize(200, 100);
    overlay.setMainScreen(QRectF(0, 0, 1000, 500));
    overlay.updateAspectConstraint();
    EXPECT_FALSE(overlay.aspect());
    EXPECT_EQ(overlay.overlayRect({10, 20, 30, 40}), QRectF(10, 500 - 20 - 40, 30, 40));
    overlay.setScreenBBox(QRectF(0, 0, 1000, 0));
    EXPECT_EQ(overlay.overlayRect({10, 20, 30, 40}), QRectF(10 * 0.2, 440, 30 * 0.2, 40));
    overlay.updateAspectConstraint();
    EXPECT_FALSE(overlay.aspect());
    overlay.setScreenBBox(QRectF(0, 0, 1000, 500));
    overlay.updateAspectConstraint();
    EXPECT_EQ(overlay.aspect(), 2.0);
}

// The tag outline in whole points (halves away from zero), y up; an axis
// without a bounding box stays unscaled; no drawing keeps the outline.
TEST(FrameOverlayGeometry, TheTagOutlineInWholePointsAndUnscaledWithoutABox) {
    struct Case {
        const char* what;
        QSizeF overlay;
        QRectF box, crop, expected;
    };
    const Case cases[] = {
        {"scale 1", {1440, 900}, {0, 0, 1440, 900}, {10, 20, 100.5, 40.4}, {10, 900 - 20 - 40, 101, 40}},
        {"halves away from zero", {720, 450}, {0, 0, 1440, 900}, {3, 5, 201, 99}, {2, 450 - 3 - 50, 101, 50}},
        {"no box width", {720, 450}, {0, 0, 0, 900}, {100, 100, 300, 200}, {100, 450 - 50 - 100, 300, 100}},
        {"no box at all", {720, 450}, {}, {100, 100, 300, 200}, {100, 450 - 100 - 200, 300, 200}},
    };
    QWidget parent;
    FrameTagOverlay overlay(&parent);
    for (const auto& c : cases) {
        overlay.resize(c.overlay.toSize());
        overlay.setScreenBBox(c.box);
        overlay.setCropRect(c.crop);
        EXPECT_EQ(overlay.cropWidgetRect(), c.expected) << c.what;
    }
    // Without a drawing the outline is still painted.
    overlay.resize(1440, 900);
    overlay.setScreenBBox({0, 0, 1440, 900});
    overlay.setCropRect({100, 100, 400, 300});
    overlay.setDrawPath(std::nullopt);
    QImage painted(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::white);
    overlay.render(&painted);
    const QColor edge = painted.pixelColor(100, 600);
    EXPECT_GT(edge.red(), 240) << edge.name().toStdString();
    EXPECT_LT(edge.green(), 100) << edge.name().toStdString();
}

TEST(FrameOverlayGeometry, FittingCentresTheLargestRectangleOfTheAspect) {
    struct Case {
        QRectF bounds;
        double aspect;
        QRectF expected;
    };
    for (const auto& c : std::vector<Case>{{{0, 0, 400, 400}, 2.0, {0, 100, 400, 200}},
                                           {{0, 0, 400, 100}, 2.0, {100, 0, 200, 100}},
                                           {{10, 10, 300, 200}, 0.0, {10, 10, 300, 200}}})
        EXPECT_EQ(fitCenteredRect(c.bounds, c.aspect), c.expected);
}

TEST(FrameOverlayGeometry, TheSelectedScreensPartOfTheFrameImage) {
    // Main screen on the left, the other one higher and to its right.
    const std::vector<QRectF> screens{{0, 0, 100, 80}, {100, 20, 60, 40}};
    const QRectF box = RecordedScreens::screensBoundingRect(screens);
    EXPECT_EQ(box, QRectF(0, 0, 160, 80));
    QImage frame(320, 160, QImage::Format_RGB32);  // two pixels per point
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.fillRect(QRect(0, 0, 200, 160), Qt::red);
    painter.fillRect(QRect(200, 40, 120, 80), Qt::green);  // rows from the top: 80 − 20 − 40 = 20 points down
    painter.end();
    struct Case {
        int current;
        std::optional<QSize> size;
        QColor colour;
    };
    for (const auto& c : std::vector<Case>{{0, QSize(200, 160), Qt::red},
                                           {1, QSize(120, 80), Qt::green},
                                           {-1, std::nullopt, {}},
                                           {2, std::nullopt, {}}}) {
        RecordedScreens recorded{screens, c.current, box};
        const auto image = recorded.currentScreenImage(frame);
        ASSERT_EQ(image.has_value(), c.size.has_value()) << c.current;
        if (!image) continue;
        EXPECT_EQ(image->size(), *c.size);
        EXPECT_EQ(image->pixelColor(0, 0), c.colour);
        EXPECT_EQ(image->pixelColor(image->width() - 1, image->height() - 1), c.colour);
    }
    // One recorded screen: the whole image.
    RecordedScreens single{{screens[0]}, 0, screens[0]};
    EXPECT_EQ(single.currentScreenImage(frame)->size(), frame.size());
    EXPECT_FALSE(single.currentScreenImage(std::nullopt));
}

void xrandr(const QStringList& args) {
    QProcess p;
    p.start("xrandr", args);
    ASSERT_TRUE(p.waitForFinished(testsupport::hangGuardMs));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The rig's display split into two monitors side by side, as RandR reports them.
class TwoScreens : public ::testing::Test {
protected:
    std::vector<platform::ScreenInfo> screens;
    void SetUp() override {
        xrandr({"--setmonitor", "pilvar-left", "960/254x1080/286+0+0", "screen"});
        xrandr({"--setmonitor", "pilvar-right", "960/254x1080/286+960+0", "none"});
        ASSERT_TRUE(testsupport::spinUntil([&] {
            screens = platform::screens();
            return screens.size() == 2;
        }));
    }
    void TearDown() override {
        QProcess::execute("xrandr", {"--delmonitor", "pilvar-left"});
        QProcess::execute("xrandr", {"--delmonitor", "pilvar-right"});
    }
};

TEST_F(TwoScreens, ScreenPlayerAndRecordedPointsConvertBothWays) {
    std::vector<QRectF> frames;
    for (auto& s : screens) frames.push_back(s.frame);
    ASSERT_EQ(frames[0], QRectF(0, 0, 960, 1080));
    RecordedScreens recorded{frames, 1, RecordedScreens::screensBoundingRect(frames)};
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(200, 150, 640, 180);
    auto* player = new QWidget(&window);
    player->setGeometry(80, 0, 320, 180);  // a sixth of the recorded frame
    ASSERT_TRUE(uitest::showAndWait(window));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return player->mapToGlobal(QPoint(0, 0)) == QPoint(280, 150); }));

    // The right recorded screen is the player's right half; on the display
    // (y up from the main screen's bottom) that is 1080 − 150 − 180 up.
    const QRectF shown = recorded.currentScreenDisplayRect(player);
    EXPECT_EQ(shown, QRectF(280 + 160, 1080 - 150 - 180, 160, 180));
    // And back: the whole of it is the whole recorded screen, in its points.
    EXPECT_EQ(recorded.recordedScreenRect(shown, player), QRectF(0, 0, 960, 1080));
    // Part of it: 20 × 10 at the player's right half, 30 across and 40 up.
    const QRectF part(shown.x() + 30, shown.y() + 40, 20, 10);
    EXPECT_EQ(recorded.recordedScreenRect(part, player), QRectF(180, 240, 120, 60));
    // All screens selected: nothing.
    RecordedScreens all{frames, -1, recorded.boundingRect};
    EXPECT_EQ(all.currentScreenDisplayRect(player), QRectF());
    EXPECT_EQ(all.recordedScreenRect(part, player), QRectF());
}

// The frame of both screens with a dark window drawn where it was.
QImage recordedFrame(const QRectF& windowBounds) {
    QImage frame(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&frame);
    painter.fillRect(QRect(0, 0, 960, 1080), QColor(70, 110, 170));
    painter.fillRect(QRect(960, 0, 960, 1080), QColor(70, 150, 90));
    painter.fillRect(windowBounds, QColor(30, 30, 36));
    painter.fillRect(windowBounds.adjusted(0, 0, 0, -windowBounds.height() + 40), QColor(200, 200, 205));
    return frame;
}

TEST_F(TwoScreens, TheFocusedWindowsOutlineSitsOnItsRecordedBounds) {
    std::vector<QRectF> frames;
    for (auto& s : screens) frames.push_back(s.frame);
    const QRectF bounds(1100, 200, 540, 420);  // on the right screen, window-list coordinates
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 900, 600);
    window.setObjectName("frameHost");
    window.setStyleSheet("#frameHost { background: black; }");
    auto* picture = new QLabel(&window);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap::fromImage(recordedFrame(bounds)));
    auto* overlay = new FrameTopWindowOverlay(&window);
    overlay->setScreenBBox(RecordedScreens::screensBoundingRect(frames));
    overlay->setMainScreen(frames[0]);
    overlay->updateAspectConstraint();
    fitCenteredInSuperview(overlay);
    fitCenteredInSuperview(picture);
    picture->setProperty("aspectRatio", *overlay->aspect());
    fitCenteredInSuperview(picture);
    overlay->setWindowRect(bounds);
    ASSERT_TRUE(uitest::showAndWait(window));
    // 900 × 600 holds the 16:9 frame at 900 × 506.25, centred.
    EXPECT_EQ(overlay->geometry(), QRect(0, 47, 900, 506));
    const double k = overlay->width() / 1920.0;
    const QRect expected =
        QRectF(bounds.x() * k, bounds.y() * k, bounds.width() * k, bounds.height() * k).toRect();
    EXPECT_LE((overlay->frameView()->geometry().topLeft() - expected.topLeft()).manhattanLength(), 1);
    EXPECT_LE(std::abs(overlay->frameView()->width() - expected.width()), 1);

    // On screen: the ring is orange along the window's edges, the window
    // inside and the screen outside keep their colours.
    const QString path = QString::fromStdString(uitest::shot(window, "FrameOverlay/top-window-outline"));
    QImage shot;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        shot = window.screen()->grabWindow(0, 100, 100, 900, 600).toImage();
        return !shot.isNull() &&
               shot.pixelColor(overlay->x() + expected.x() + 1, overlay->y() + expected.center().y()).red() >
                   150;
    }));
    const QPoint origin = overlay->geometry().topLeft();
    auto at = [&](int x, int y) { return shot.pixelColor(origin + QPoint(x, y)); };
    auto orange = [](QColor c) { return c.red() > 180 && c.red() > c.blue() + 50; };
    const int midY = expected.center().y();
    const int midX = expected.center().x();
    EXPECT_TRUE(orange(at(expected.left() + 1, midY))) << at(expected.left() + 1, midY).name().toStdString();
    EXPECT_TRUE(orange(at(expected.right() - 1, midY)))
        << at(expected.right() - 1, midY).name().toStdString();
    EXPECT_TRUE(orange(at(midX, expected.top() + 1))) << at(midX, expected.top() + 1).name().toStdString();
    EXPECT_TRUE(orange(at(midX, expected.bottom() - 1)))
        << at(midX, expected.bottom() - 1).name().toStdString();
    EXPECT_FALSE(orange(at(expected.left() - 6, midY)));
    // Inside, the recorded window's own dark body; outside, its screen.
    EXPECT_LT(at(midX, midY).red(), 60);
    EXPECT_EQ(at(expected.left() - 6, midY).green() > 120, true);
    (void)path;
}

}  // namespace
