// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>

#include "EventLoop.h"
#include "NamedChild.h"
#include "timeline/slider/MnemixScreenshotController.h"
#include "timeline/slider/MnemixSliderController.h"
#include "timeline/slider/MnemixSliderView.h"
#include "ui/MouseTrackingButton.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using mnemix::PlayerSpeed;
using testsupport::spinUntil;

namespace {

// A slider with its controller in a dark window near the screen's bottom,
// as in the timeline.
struct SliderRig {
    SliderRig() {
        window.resize(900, 140);
        window.move(60, 560);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(52, 56, 64));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        slider = new MnemixSliderView(&window);
        slider->setGeometry(20, 50, 860, 64);
        controller = new MnemixSliderController(slider);
        controller->reloadFrames = [this] { ++reloads; };
        slider->setKnobText(QStringLiteral("Today 10:42:17"));
    }
    void setSpeed(PlayerSpeed speed) {
        controller->speed = speed;
        controller->updatePlaybackIndicator();
    }
    void shot(const std::string& name) {
        window.repaint();
        testsupport::spin(50);
        uitest::shot(window, "MnemixSliderController/" + name);
    }
    QWidget window;
    MnemixSliderView* slider;
    MnemixSliderController* controller;
    int reloads = 0;
};

QWidget* openHint() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "navigationHint" && w->isVisible()) return w;
    return nullptr;
}

int openHints() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "navigationHint" && w->isVisible()) ++n;
    return n;
}

}  // namespace

TEST(MnemixSliderController, PlaybackIndicatorShowsDirectionAndFactorForEverySpeed) {
    struct Case {
        PlayerSpeed speed;
        const char* image;
        const char* label;
    };
    const Case cases[] = {
        {PlayerSpeed::fastBackward96x, "T52MnemixPlayBackward", "96x"},
        {PlayerSpeed::fastBackward64x, "T52MnemixPlayBackward", "64x"},
        {PlayerSpeed::fastBackward32x, "T52MnemixPlayBackward", "32x"},
        {PlayerSpeed::fastBackward16x, "T52MnemixPlayBackward", "16x"},
        {PlayerSpeed::fastBackward8x, "T52MnemixPlayBackward", "8x"},
        {PlayerSpeed::fastBackward4x, "T52MnemixPlayBackward", "4x"},
        {PlayerSpeed::backward, "T52MnemixPlayBackward", "1x"},
        {PlayerSpeed::play, "T52MnemixPlayForward", "1x"},
        {PlayerSpeed::fastPlay4x, "T52MnemixPlayForward", "4x"},
        {PlayerSpeed::fastPlay8x, "T52MnemixPlayForward", "8x"},
        {PlayerSpeed::fastPlay16x, "T52MnemixPlayForward", "16x"},
        {PlayerSpeed::fastPlay32x, "T52MnemixPlayForward", "32x"},
        {PlayerSpeed::fastPlay64x, "T52MnemixPlayForward", "64x"},
        {PlayerSpeed::fastPlay96x, "T52MnemixPlayForward", "96x"},
    };
    SliderRig rig;
    ASSERT_TRUE(uitest::showAndWait(rig.window));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        rig.setSpeed(c.speed);
        EXPECT_TRUE(testsupport::namedChild<LayerBackedView>(rig.controller->view(), "playbackIndicator")
                        ->isVisible());
        EXPECT_FALSE(rig.controller->appIcon()->isVisible());
        EXPECT_EQ(testsupport::namedChild<QLabel>(rig.controller->view(), "playbackIcon")
                      ->property("imageName")
                      .toString(),
                  QString(c.image));
        EXPECT_EQ(testsupport::namedChild<QLabel>(rig.controller->view(), "playbackLabel")->text(),
                  QString(c.label));
    }
    rig.setSpeed(PlayerSpeed::fastBackward16x);
    rig.shot("backward16x");
    rig.setSpeed(PlayerSpeed::fastPlay96x);
    rig.shot("forward96x");
    // Paused: the icon again; the indicator keeps what it showed.
    rig.setSpeed(PlayerSpeed::paused);
    EXPECT_FALSE(
        testsupport::namedChild<LayerBackedView>(rig.controller->view(), "playbackIndicator")->isVisible());
    EXPECT_TRUE(rig.controller->appIcon()->isVisible());
    EXPECT_EQ(testsupport::namedChild<QLabel>(rig.controller->view(), "playbackLabel")->text(),
              QStringLiteral("96x"));
    rig.shot("paused");
}

// The real pointer over the icon while paused opens the hint once; leaving
// closes it; while frames play it never opens.
// At the scale's left end the knob's date stays whole beside the app's icon
// and the playback indicator, which share its row.
TEST(MnemixSliderController, TheKnobAtTheLeftEndLeavesTheIndicatorsUncovered) {
    SliderRig rig;
    ASSERT_TRUE(uitest::showAndWait(rig.window));
    rig.slider->setKnobText(QStringLiteral("Today 04:54:33"));
    rig.slider->setKnobPosition(0);
    const QRect knob = rig.slider->knobView()->geometry();
    for (const PlayerSpeed speed : {PlayerSpeed::paused, PlayerSpeed::fastPlay32x}) {
        rig.setSpeed(speed);
        QWidget* shown = speed == PlayerSpeed::paused ? static_cast<QWidget*>(rig.controller->appIcon())
                                                      : testsupport::namedChild<LayerBackedView>(
                                                            rig.controller->view(), "playbackIndicator");
        const QRect indicator(shown->mapTo(rig.slider, QPoint(0, 0)), shown->size());
        EXPECT_FALSE(knob.intersects(indicator)) << "knob from " << knob.x();
    }
    EXPECT_GE(knob.width(),
              rig.slider->knobView()->label()->fontMetrics().horizontalAdvance("Today 04:54:33"));
    rig.setSpeed(PlayerSpeed::paused);
    rig.shot("knob-at-left-end");
}

// At the scale's right end the knob's date stays whole inside the slider,
// whatever the length of the date written on it.
TEST(MnemixSliderController, TheKnobAtTheRightEndShowsItsWholeDate) {
    SliderRig rig;
    ASSERT_TRUE(uitest::showAndWait(rig.window));
    for (const QString& text : {QStringLiteral("Today 04:54:33"), QStringLiteral("Yesterday 23:59:59"),
                               QStringLiteral("Wednesday, 31 December 2025 23:59:59")}) {
        rig.slider->setKnobText(text);
        rig.slider->setKnobPosition(1);
        QApplication::processEvents();
        const QRect knob = rig.slider->knobView()->geometry();
        EXPECT_LE(knob.right(), rig.slider->width() - 1) << text.toStdString();
        EXPECT_TRUE(rig.slider->visibleRegion().contains(knob)) << text.toStdString();
        const QLabel* label = rig.slider->knobView()->label();
        const QRect shownText(label->mapTo(rig.slider, QPoint(0, 0)), label->size());
        EXPECT_TRUE(knob.contains(shownText)) << text.toStdString();
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(text)) << text.toStdString();
    }
    rig.setSpeed(PlayerSpeed::paused);
    rig.shot("knob-at-right-end");
}

TEST(MnemixSliderController, NavigationHintOpensOnHoverOnlyWhilePaused) {
    SliderRig rig;
    ASSERT_TRUE(uitest::showAndWait(rig.window));
    uitest::pointerAway();
    QWidget* area = testsupport::namedChild<QWidget>(rig.controller->view(), "controlsTrackingView");
    uitest::pointerInto(*area, QPoint(5, 5));
    ASSERT_TRUE(spinUntil([] { return openHint() != nullptr; }));
    QWidget* hint = openHint();
    EXPECT_EQ(hint->size(), QSize(206, 36));
    auto* label = hint->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Click here to jump to \"Now\"\nor press [return]"));
    EXPECT_EQ(label->font().pixelSize(), 14);
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    testsupport::spin(100);
    uitest::screenShot("MnemixSliderController/navigationHint");
    // Moving inside the area makes no second hint.
    uitest::pointerInto(*area, QPoint(12, 10));
    testsupport::spin(100);
    EXPECT_EQ(openHints(), 1);
    uitest::pointerAway();
    EXPECT_TRUE(spinUntil([] { return openHint() == nullptr; }));

    rig.setSpeed(PlayerSpeed::play);
    uitest::pointerInto(*area, QPoint(5, 5));
    testsupport::spin(300);
    EXPECT_EQ(openHint(), nullptr);
    uitest::pointerAway();
}

// A click on the icon while paused reloads (the hint closes); while frames
// play the same click does nothing here.
TEST(MnemixSliderController, ClickOnTheIconReloadsOnlyWhilePaused) {
    SliderRig rig;
    ASSERT_TRUE(uitest::showAndWait(rig.window));
    QWidget* icon = rig.controller->appIcon();
    uitest::click(*icon);
    ASSERT_TRUE(spinUntil([&] { return rig.reloads == 1; }));
    EXPECT_TRUE(spinUntil([] { return openHint() == nullptr; }));
    // Beside the icon, inside the area: no reload.
    uitest::click(*testsupport::namedChild<QWidget>(rig.controller->view(), "controlsTrackingView"),
                  QPoint(40, 11));
    testsupport::spin(200);
    EXPECT_EQ(rig.reloads, 1);

    rig.setSpeed(PlayerSpeed::fastPlay4x);
    uitest::click(*testsupport::namedChild<QWidget>(rig.controller->view(), "controlsTrackingView"),
                  QPoint(8, 11));
    testsupport::spin(200);
    EXPECT_EQ(rig.reloads, 1);
    uitest::pointerAway();
}

TEST(MnemixSliderController, IntervalsBarHiddenMakesTheTopCompact) {
    SliderRig rig;
    ASSERT_TRUE(uitest::showAndWait(rig.window));
    struct Case {
        bool hidden;
        int backTop;
        bool thinTop;
        double padding;
    };
    for (const Case c : {Case{true, 0, false, 2}, Case{false, -20, true, 0}, Case{true, 0, false, 2}}) {
        SCOPED_TRACE(c.hidden);
        rig.controller->setIntervalsBarHidden(c.hidden);
        EXPECT_EQ(rig.controller->roundedBackTop(), c.backTop);
        EXPECT_EQ(testsupport::namedChild<QWidget>(rig.controller->view(), "roundedThinTop")->isVisible(),
                  c.thinTop);
        EXPECT_EQ(rig.slider->scale()->marksTopPadding(), c.padding);
    }
}

// A phone screenshot takes its own aspect, an empty one hides the panel with
// its dim view, and the close button (a real click) hides both.
TEST(MnemixScreenshotController, PreviewTakesThePictureAspectAndClosesWithItsDimView) {
    auto window = uitest::window({900, 700}, {60, 40});
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(30, 30, 36));
    window->setPalette(palette);
    auto* dim = new QWidget(window.get());
    dim->setGeometry(0, 0, 900, 700);
    dim->setAutoFillBackground(true);
    QPalette dimPalette = dim->palette();
    dimPalette.setColor(QPalette::Window, QColor::fromRgbF(0.22745098f, 0.8676276f, 0.665713f, 0.15f));
    dim->setPalette(dimPalette);
    dim->hide();
    MnemixScreenshotController preview(dim, window.get());
    preview.setGeometry(300, 50, 300, 600);
    ASSERT_TRUE(uitest::showAndWait(*window));
    EXPECT_FALSE(preview.isVisible());
    // Until a picture sets its own, the image view keeps a phone's aspect.
    EXPECT_DOUBLE_EQ(preview.imageAspect(), 0.5625);

    QImage phone(1080, 1920, QImage::Format_RGB32);
    phone.fill(QColor(240, 240, 244));
    {
        QPainter p(&phone);
        p.fillRect(0, 0, 1080, 160, QColor(60, 60, 70));
        p.fillRect(80, 400, 920, 600, QColor(104, 137, 255));
    }
    preview.setScreenshot(phone);
    EXPECT_TRUE(preview.isVisible());
    EXPECT_TRUE(dim->isVisible());
    EXPECT_EQ(testsupport::namedChild<QLabel>(preview, "screenshotImage")->height(), 600);
    EXPECT_EQ(testsupport::namedChild<QLabel>(preview, "screenshotImage")->width(),
              338);  // 600 × 0.5625, rounded
    EXPECT_EQ(preview.closeButton()->geometry(), QRect(16, 16, 27, 27));
    window->repaint();
    testsupport::spin(100);
    uitest::shot(*window, "MnemixScreenshotController/phone");

    QImage wide(1600, 900, QImage::Format_RGB32);
    wide.fill(QColor(255, 104, 186));
    preview.setScreenshot(wide);
    EXPECT_EQ(testsupport::namedChild<QLabel>(preview, "screenshotImage")->width(), 1067);

    preview.setScreenshot(QImage(100, 0, QImage::Format_RGB32));
    EXPECT_FALSE(preview.isVisible());
    EXPECT_FALSE(dim->isVisible());

    preview.setScreenshot(phone);
    ASSERT_TRUE(preview.isVisible());
    uitest::click(*preview.closeButton());
    EXPECT_TRUE(spinUntil([&] { return !preview.isVisible() && !dim->isVisible(); }));
    uitest::pointerAway();
}
