// test-labels: display
// The recorded screens of the shown frame: their box, the selection and its
// bounds, the small map and its clicks, and a recording of two screens of
// different heights on which the selected screen, a tagged area and the
// focused window's outline land on the right pixels.

#include <QApplication>
#include <filesystem>

#include "ControllerFixture.h"
#include "recorder/MultiMovieWriter.h"
#include "tags/crop/FrameTagOverlay.h"
#include "timeline/window/SmallScreenView.h"
#include "ui/FrameOverlay.h"
#include "ui/GradientFrame.h"

namespace {

using namespace controllertest;

bool near(const QRectF& a, const QRectF& b, double slack = 0.01) {
    return std::abs(a.x() - b.x()) <= slack && std::abs(a.y() - b.y()) <= slack &&
           std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

std::string text(const QRectF& r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) +
           ", " + std::to_string(r.height()) + ")";
}

// The main screen beside a taller one, bottoms aligned (screen frames, y up).
const QRectF mainScreen(0, 0, 1440, 900);
const QRectF tallScreen(1440, 0, 1920, 1080);

// The map shows the box at its own height, rows counted down from its top;
// a point of the map goes back to the same place of the screens.
TEST(SmallScreenMap, ScreensScaledToTheMapAndPointsBack) {
    struct Case {
        const char* name;
        std::vector<QRectF> screens;
        QRectF box;
        std::vector<QRectF> onMap;
    };
    const Case cases[] = {
        {"main screen beside a taller one",
         {mainScreen, tallScreen},
         {0, 0, 3360, 1080},
         {{0, 20, 160, 100}, {160, 0, 213.333, 120}}},
        {"a screen left of the main one",
         {{-1920, 0, 1920, 1080}, mainScreen},
         {-1920, 0, 3360, 1080},
         {{0, 0, 213.333, 120}, {213.333, 20, 160, 100}}},
        {"stacked above the main one",
         {mainScreen, {0, 900, 1440, 900}},
         {0, 0, 1440, 1800},
         {{0, 60, 96, 60}, {0, 0, 96, 60}}},
    };
    for (const Case& c : cases) {
        const auto frames = smallScreenFrames(c.screens, c.box, 120);
        ASSERT_EQ(frames.size(), c.onMap.size()) << c.name;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(near(frames[i], c.onMap[i], 0.001)) << c.name << " " << i << ": " << text(frames[i]);
            // The centre of a screen on the map is the centre of the screen.
            const QPointF back = screenPointOnMap(frames[i].center(), c.box, 120);
            EXPECT_NEAR(back.x(), c.screens[i].center().x(), 0.01) << c.name;
            EXPECT_NEAR(back.y(), c.screens[i].center().y(), 0.01) << c.name;
        }
    }
}

TEST_F(MnemixModeControllerTest, ScreensBoundingRectAlwaysHoldsTheOrigin) {
    makeController();
    struct Case {
        std::vector<QRectF> screens;
        QRectF box;
    };
    const Case cases[] = {
        {{mainScreen, tallScreen}, {0, 0, 3360, 1080}},
        {{{100, 100, 800, 600}}, {0, 0, 900, 700}},
        {{{-1920, 0, 1920, 1080}, mainScreen}, {-1920, 0, 3360, 1080}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        controller->setScreens(c.screens);
        EXPECT_EQ(controller->screensBoundingRect(), c.box) << text(c.box);
    }
}

// A new screen set shows its one screen or all of several; the same set
// keeps the user's choice; the selection stays within the screens.
TEST_F(MnemixModeControllerTest, SelectionFollowsTheScreenSetAndStaysInBounds) {
    makeController();
    struct Step {
        const char* name;
        std::optional<std::vector<QRectF>> screens;
        std::optional<int> select;
        bool answer;
        int current;
    };
    const Step steps[] = {
        {"one screen", std::vector<QRectF>{mainScreen}, std::nullopt, true, 0},
        {"a second index of one", std::nullopt, 1, false, 0},
        {"all of one", std::nullopt, -1, true, -1},
        {"below all", std::nullopt, -2, false, -1},
        {"two screens show all", std::vector<QRectF>{mainScreen, tallScreen}, std::nullopt, true, -1},
        {"the second", std::nullopt, 1, true, 1},
        {"past the last", std::nullopt, 2, false, 1},
        {"the same set keeps the choice", std::vector<QRectF>{mainScreen, tallScreen}, std::nullopt, true, 1},
        {"a moved screen shows all again", std::vector<QRectF>{mainScreen, tallScreen.translated(0, -180)},
         std::nullopt, true, -1},
        {"the first", std::nullopt, 0, true, 0},
        {"no screens leave it", std::vector<QRectF>{}, std::nullopt, true, 0},
    };
    for (const Step& step : steps) {
        if (step.screens) controller->setScreens(*step.screens);
        if (step.select) {
            EXPECT_EQ(controller->selectScreen(*step.select), step.answer) << step.name;
        }
        EXPECT_EQ(controller->currentScreen(), step.current) << step.name;
    }
}

// --- A recording of two screens

// The recorded picture, at half the screens' points: the main screen red in
// the lower left (the taller screen reaches 180 points higher), the tall one
// blue; a green area on the tall one that a tag marks and a yellow window on
// the main one that had focus.
constexpr int imageWidth = 1680;
constexpr int imageHeight = 540;
constexpr double imageScale = 0.5;
const QRectF redArea(0, 90, 720, 450);
const QRectF blueArea(720, 0, 960, 540);
// The tag: 200 points right of and 300 above the tall screen's lower left,
// 400 by 200 (y up); in the picture's rows from the top.
const QRectF greenArea((1440 + 200) * imageScale, (1080 - 300 - 200) * imageScale, 400 * imageScale,
                       200 * imageScale);
// The window: (60, 60) from the main screen's top left, 400 by 240 (y down);
// the main screen's top is 180 points below the picture's.
const QRectF windowBounds(60, 60, 400, 240);
const QRectF yellowArea(60 * imageScale, (180 + 60) * imageScale, 400 * imageScale, 240 * imageScale);

QImage twoScreenPicture() {
    QImage image(imageWidth, imageHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.fillRect(redArea, QColor(200, 40, 40));
    painter.fillRect(blueArea, QColor(40, 60, 200));
    painter.fillRect(greenArea, QColor(40, 200, 60));
    painter.fillRect(yellowArea, QColor(230, 210, 40));
    return image;
}

// Which of red, green, blue and yellow a pixel shows, by its channels.
char colourAt(const QImage& image, QPointF at) {
    const QColor c = image.pixelColor(at.toPoint());
    if (c.red() > c.blue() + 60 && c.green() > c.blue() + 60) return 'y';
    if (c.red() > c.green() + 60 && c.red() > c.blue() + 60) return 'r';
    if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) return 'g';
    if (c.blue() > c.red() + 60 && c.blue() > c.green() + 60) return 'b';
    return '?';
}

class TwoScreenRecordingTest : public MnemixModeControllerTest {
protected:
    void SetUp() override {
        MnemixModeControllerTest::SetUp();
        const std::int64_t first = frameTime(Date::now().addingTimeInterval(-20));
        mnemix::Frame frame;
        frame.cgImage = twoScreenPicture();
        frame.config = {imageWidth, imageHeight, "sRGB"};
        recordMovies(frame, first, 6);
        ASSERT_EQ(reader->currentResult().frames.size(), 6u);
        const Date tagged = Date::fromTimeIntervalSince1970(static_cast<double>(first + 2 * 600) / 600.0);
        customize = [tagged](MnemixModeServices& services) {
            services.screenFramesAt = [](Date) { return std::vector<QRectF>{mainScreen, tallScreen}; };
            services.taggedMoments = [tagged] {
                return std::vector<TaggedMomentRow>{{1, tagged, "tag:tag", std::nullopt,
                                                     TimelineMoment::Data{{"cropRectX", "200"},
                                                                          {"cropRectY", "300"},
                                                                          {"cropRectWidth", "400"},
                                                                          {"cropRectHeight", "200"},
                                                                          {"screen", "1"}}}};
            };
            services.windowStateAt =
                [](Date, std::function<void(mnemix::HistorizedActiveWindowState::Result)> reply) {
                    mnemix::ActiveWindow w;
                    w.id = 7;
                    w.order = 0;
                    w.isOnscreen = true;
                    w.bounds = windowBounds;
                    w.focus = true;
                    reply(std::vector<mnemix::ActiveWindow>{w});
                };
        };
    }

    // Where a rectangle of the recorded picture lies in the timeline's view.
    QRectF inView(const QRectF& pictureRect) const {
        const QRect player = controller->framePlayer()->geometry();
        const double k = player.width() / static_cast<double>(imageWidth);
        return {player.x() + pictureRect.x() * k, player.y() + pictureRect.y() * k, pictureRect.width() * k,
                pictureRect.height() * k};
    }
    QRectF viewRect(QWidget* widget, const QRectF& rect) const {
        return rect.translated(widget->mapTo(controller->view(), QPoint(0, 0)));
    }

    // The tagged area and the window outline cover their areas of the
    // picture, and the picture shows its colours there.
    void expectAnnotationsOnTheirPixels(const std::string& shotName) {
        auto* tag = controller->view()->findChild<FrameTagOverlay*>("frameTagOverlay");
        auto* top = controller->view()->findChild<FrameTopWindowOverlay*>("frameTopWindowOverlay");
        ASSERT_TRUE(tag && top);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return controller->framePlayer()->getImage().has_value(); }));
        const double slack = 2.0;
        // The overlays follow the player's placement when it is next laid out.
        testsupport::spinUntil([&] {
            return near(viewRect(tag, tag->cropWidgetRect()), inView(greenArea), slack) &&
                   near(viewRect(top, QRectF(top->frameView()->geometry())), inView(yellowArea), slack);
        });
        const QRectF tagged = viewRect(tag, tag->cropWidgetRect());
        EXPECT_TRUE(near(tagged, inView(greenArea), slack)) << text(tagged) << " " << text(inView(greenArea));
        const QRectF outline = viewRect(top, QRectF(top->frameView()->geometry()));
        EXPECT_TRUE(near(outline, inView(yellowArea), slack))
            << text(outline) << " " << text(inView(yellowArea));
        // What the view paints there, once the player painted the frame.
        const QRectF view = controller->view()->rect();
        const auto colourIn = [&](const QRectF& area) {
            return view.contains(area.center())
                       ? colourAt(controller->view()->grab().toImage(), area.center())
                       : '-';
        };
        const char tagExpected = view.contains(tagged.center()) ? 'g' : '-';
        const char outlineExpected = view.contains(outline.center()) ? 'y' : '-';
        testsupport::spinUntil(
            [&] { return colourIn(tagged) == tagExpected && colourIn(outline) == outlineExpected; });
        EXPECT_EQ(colourIn(tagged), tagExpected);
        EXPECT_EQ(colourIn(outline), outlineExpected);
        // The screen catches up with the view before the screenshot.
        const QPoint centre = view.center().toPoint();
        const auto onScreen = [&] {
            const QPoint global = controller->view()->mapToGlobal(centre);
            const QImage pixel = window->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
            return pixel.isNull() ? '?' : colourAt(pixel, QPointF(0, 0));
        };
        testsupport::spinUntil(
            [&] { return onScreen() == colourAt(controller->view()->grab().toImage(), centre); });
        uitest::shot(*window, "ScreenSelectionTest/" + shotName);
    }
};

// The map picks a screen, the same screen again all of them; the player
// shows the picked screen's part of the recorded picture in the middle.
TEST_F(TwoScreenRecordingTest, SelectedScreenAndAnnotationsLandOnTheirPixels) {
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    window->resize(1200, 800);
    ASSERT_TRUE(uitest::activate(*window));
    auto* player = controller->framePlayer();
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->moments().size() == 1; }));
    player->pauseAndSeek(controller->moments().front().frameIndex);
    auto* top = controller->view()->findChild<FrameTopWindowOverlay*>("frameTopWindowOverlay");
    ASSERT_TRUE(testsupport::spinUntil([&] {
        timers.advance(MnemixModeController::windowStateDelay);
        return controller->screens().size() == 2 && top->windowRect() == windowBounds && player->getImage();
    }));
    // The frame details panel shows the outline; it comes later, so here
    // the test does.
    top->show();
    auto* map = controller->view()->findChild<SmallScreenView*>("smallScreenView");
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return map->isVisible(); }));
    // 120 points high, as wide as the screens' box is to its height.
    EXPECT_EQ(map->size(), QSize(373, 120));
    EXPECT_EQ(controller->currentScreen(), -1);
    ASSERT_NO_FATAL_FAILURE(expectAnnotationsOnTheirPixels("all-screens"));

    const QPointF viewCentre = QRectF(controller->view()->rect()).center();
    struct Click {
        const char* name;
        int onScreen;
        int selected;
        char colourInTheMiddle;
    };
    const Click clicks[] = {
        {"main-screen", 0, 0, 'r'},
        {"all-again", 0, -1, '?'},
        {"tall-screen", 1, 1, 'b'},
        {"tall-to-main", 0, 0, 'r'},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.name);
        const QPointF at = map->frames()[static_cast<std::size_t>(click.onScreen)].center();
        // Two clicks on one spot inside the double-click time are one double
        // click, not two clicks.
        testsupport::spin(QApplication::doubleClickInterval() + 100);
        uitest::click(*map, at.toPoint());
        ASSERT_TRUE(testsupport::spinUntil([&] { return controller->currentScreen() == click.selected; }))
            << "screen " << controller->currentScreen() << " after a click at "
            << text(QRectF(at, QSizeF(0, 0))) << " of " << text(QRectF(map->geometry()));
        EXPECT_EQ(map->selected(), click.selected);
        if (click.selected >= 0) {
            ASSERT_TRUE(testsupport::spinUntil([&] {
                return colourAt(controller->view()->grab().toImage(), viewCentre) == click.colourInTheMiddle;
            })) << colourAt(controller->view()->grab().toImage(), viewCentre);
        } else {
            // All screens fit the view: the box's aspect.
            const QRect frame = player->geometry();
            EXPECT_NEAR(frame.width() / static_cast<double>(frame.height()), 3360.0 / 1080.0, 0.01);
        }
        ASSERT_NO_FATAL_FAILURE(expectAnnotationsOnTheirPixels(click.name));
    }
    // A click outside every screen (above the lower main one) changes nothing.
    struct PressSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override {
            seen = seen || event->type() == QEvent::MouseButtonPress;
            return false;
        }
    } press;
    map->installEventFilter(&press);
    uitest::click(*map, QPoint(10, 5));
    ASSERT_TRUE(testsupport::spinUntil([&] { return press.seen; }));
    map->removeEventFilter(&press);
    EXPECT_EQ(controller->currentScreen(), 0);
}

}  // namespace
