// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "EventLoop.h"
#include "timeline/slider/MnemixSliderView.h"
#include "timeline/utilities/DropShadow.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

struct Requests : MnemixSliderDelegate {
    std::vector<double> progress;
    std::vector<std::string> log;
    void sliderViewDidChangeProgress(MnemixSliderView*, double p) override { progress.push_back(p); }
    void sliderViewShowPreviewOfMarkAt(MnemixSliderView*, int index, double) override {
        log.push_back("preview " + std::to_string(index));
    }
    void sliderViewHidePreview(MnemixSliderView*) override { log.push_back("hide"); }
    void sliderViewOpenMarkAt(MnemixSliderView*, int index) override {
        log.push_back("open " + std::to_string(index));
    }
};

// A slider whose scale is `length` points long (the scale sits 24 points in
// from each side), in a window.
struct SliderWindow {
    explicit SliderWindow(int length) {
        window.resize(length + 48 + 60, 120);
        window.move(40, 420);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(52, 56, 64));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        slider = new MnemixSliderView(&window);
        slider->setGeometry(30, 20, length + 48, 64);
        slider->delegate = &requests;
    }
    double constant() const { return slider->knobView()->knobPosition->constant(); }
    // The middle of the knob's marker in the window, from the knob's rule.
    int markerX() const { return slider->scale()->scaleGeometry().right() + 1 + int(constant()); }
    void shot(const std::string& name) {
        window.repaint();
        uitest::shot(window, "SliderKnob/" + name);
    }
    QWidget window;
    MnemixSliderView* slider;
    Requests requests;
};

// A mouse event at a global position, fractions kept.
void send(QWidget* to, QEvent::Type type, QPointF global) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, to->mapFromGlobal(global), to->window()->mapFromGlobal(global), global,
                      Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
}

}  // namespace

TEST(SliderKnob, PositionsAndDragArithmetic) {
    struct Case {
        const char* behaviour;
        int length;
        double startPosition;  // set before; the knob's constant follows
        double dragBy;         // points the pointer moves right while held; 0: no drag
        double constant;
        double position;
    } cases[] = {
        {"a quarter of 800 points", 800, 0.25, 0, -600, 0.25},
        {"a quarter of 801 rounds away from zero", 801, 0.25, 0, -601, 0.25},
        {"the right end", 800, 1, 0, 0, 1},
        {"the left end", 800, 0, 0, -800, 0},
        {"15.4 points right of -40", 800, 0.95, 15.4, -25, 1 - 24.6 / 800},
        {"past the right end stops there", 800, 0.5, 900, 0, 1},
        {"past the left end stops there", 800, 0.5, -900, -800, 0},
        {"halves of a point round away from zero", 800, 0.5, 0.5, -400, 1 - 399.5 / 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        SliderWindow w(c.length);
        ASSERT_TRUE(uitest::showAndWait(w.window));
        ASSERT_EQ(w.slider->knobView()->sliderLength, c.length);
        w.slider->setKnobPosition(c.startPosition);
        EXPECT_TRUE(w.requests.progress.empty()) << "a position set from outside asked for a seek";
        if (c.dragBy != 0) {
            MnemixKnobView* knob = w.slider->knobView();
            const QPointF start = knob->mapToGlobal(QPointF(knob->rect().center()));
            send(knob, QEvent::MouseButtonPress, start);
            send(knob, QEvent::MouseMove, start + QPointF(c.dragBy, 0));
            send(knob, QEvent::MouseButtonRelease, start + QPointF(c.dragBy, 0));
            ASSERT_EQ(w.requests.progress.size(), 1u);
            EXPECT_DOUBLE_EQ(w.requests.progress[0], c.position);
        }
        EXPECT_EQ(w.constant(), c.constant);
        EXPECT_DOUBLE_EQ(w.slider->knobPosition(), c.position);
        EXPECT_EQ(w.slider->knobPositionView()->geometry().center().x() + 1, w.markerX());
    }

    // A move without a press before it does nothing.
    SliderWindow w(800);
    ASSERT_TRUE(uitest::showAndWait(w.window));
    w.slider->setKnobPosition(0.5);
    MnemixKnobView* knob = w.slider->knobView();
    send(knob, QEvent::MouseMove, knob->mapToGlobal(QPointF(40, 5)));
    EXPECT_EQ(w.constant(), -400);
    EXPECT_TRUE(w.requests.progress.empty());
}

TEST(SliderKnob, RealPointerDragsAndClicks) {
    SliderWindow w(800);
    ASSERT_TRUE(uitest::showAndWait(w.window));
    w.slider->scale()->setMarks({{SliderMark::Style::heart, 0.2, 0.2},
                                 {SliderMark::Style::capture, 0.55, 0.62},
                                 {SliderMark::Style::reminder, 0.8, 0.8}});
    w.slider->setKnobPosition(0.5);
    w.slider->knobView()->label()->setText("14:05:33");
    ASSERT_EQ(w.constant(), -400);
    w.shot("knob-in-the-middle");

    // The knob's middle, then the steps of one held drag: each moves the
    // real pointer and asks for a seek to where the knob went.
    MnemixKnobView* knob = w.slider->knobView();
    const QPoint grab = knob->mapToGlobal(knob->rect().center());
    struct Step {
        const char* behaviour;
        int dx;  // from the grab point
        double constant;
        double progress;
    } steps[] = {
        {"100 points right", 100, -300, 0.625},
        {"far past the right end", 700, 0, 1},
        {"far past the left end", -900, -800, 0},
        {"back inside", -200, -600, 0.25},
    };
    uitest::pointerTo(grab);
    uitest::xdotool({"mousedown", "1"});
    ASSERT_TRUE(spinUntil([&] { return knob->isDragging(); }));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.behaviour);
        w.requests.progress.clear();
        uitest::pointerTo(grab + QPoint(s.dx, 0));
        ASSERT_TRUE(spinUntil(
            [&] { return !w.requests.progress.empty() && w.requests.progress.back() == s.progress; }));
        EXPECT_EQ(w.constant(), s.constant);
        EXPECT_EQ(w.slider->knobPosition(), s.progress);
    }
    w.shot("knob-dragged");
    // While held, outside updates leave the knob; a scale click asks for
    // the dragged position.
    w.slider->setKnobPosition(0.9);
    EXPECT_EQ(w.constant(), -600);
    w.requests.progress.clear();
    w.slider->scaleViewDidClickAt(w.slider->scale(), 0.7);
    EXPECT_EQ(w.requests.progress, std::vector<double>{0.25});
    EXPECT_EQ(w.constant(), -600);
    uitest::xdotool({"mouseup", "1"});
    ASSERT_TRUE(spinUntil([&] { return !knob->isDragging(); }));

    // Clicks on the scale away from marks: the knob goes there and a seek
    // is asked for.
    MnemixScaleView* scale = w.slider->scale();
    struct Click {
        const char* behaviour;
        int x;  // along the scale
        double progress;
        double constant;
    } clicks[] = {
        {"30 % of the scale", 240, 0.3, -560},
        {"the right end", 800, 1, 0},
        {"the left end", 0, 0, -800},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.behaviour);
        w.slider->setKnobPosition(0.5);
        w.requests.progress.clear();
        uitest::click(*scale, QPoint(MnemixScaleView::overhang + c.x, scale->height() - 3));
        ASSERT_TRUE(spinUntil([&] { return !w.requests.progress.empty(); }));
        EXPECT_EQ(w.requests.progress, std::vector<double>{c.progress});
        EXPECT_EQ(w.constant(), c.constant);
    }

    // A drag that starts on the knob's marker drags the knob.
    w.slider->setKnobPosition(0.5);
    KnobPositionView* marker = w.slider->knobPositionView();
    const QPoint onMarker = marker->mapToGlobal(QPoint(marker->width() / 2, marker->height() / 2));
    uitest::pointerTo(onMarker);
    uitest::xdotool({"mousedown", "1"});
    ASSERT_TRUE(spinUntil([&] { return knob->isDragging(); }));
    w.requests.progress.clear();
    uitest::pointerTo(onMarker + QPoint(-200, 0));
    ASSERT_TRUE(
        spinUntil([&] { return !w.requests.progress.empty() && w.requests.progress.back() == 0.25; }));
    uitest::xdotool({"mouseup", "1"});
    ASSERT_TRUE(spinUntil([&] { return !knob->isDragging(); }));

    // Marks pass through the slider: preview, open, hide.
    w.requests.log.clear();
    uitest::pointerTo(scale->mapToGlobal(QPoint(MnemixScaleView::overhang + 640, 8)));
    ASSERT_TRUE(spinUntil([&] { return !w.requests.log.empty(); }));
    uitest::xdotool({"click", "1"});
    uitest::pointerAway();
    ASSERT_TRUE(spinUntil([&] { return w.requests.log.size() >= 3; }));
    EXPECT_EQ(w.requests.log, (std::vector<std::string>{"preview 2", "open 2", "hide"}));
}

TEST(SliderKnob, LayoutFollowsTheSize) {
    SliderWindow w(800);
    ASSERT_TRUE(uitest::showAndWait(w.window));
    MnemixSliderView* slider = w.slider;
    EXPECT_EQ(slider->knobView()->sliderLength, 800);
    // The shadow is cast by a rounded outline of the slider (radii 20 and 16).
    const QPainterPath outline = slider->shadowPath();
    EXPECT_EQ(outline.boundingRect(), QRectF(slider->rect()));
    EXPECT_FALSE(outline.contains(QPointF(3, 3)));
    EXPECT_TRUE(outline.contains(QPointF(20, 3)));
    EXPECT_TRUE(outline.contains(QPointF(3, 16)));
    ASSERT_NE(applyDropShadow(slider)->shadowView(), nullptr);
    EXPECT_EQ(*applyDropShadow(slider)->shadowPath(), outline);

    // A wider slider: a longer travel; the knob keeps its place from the
    // right end until the timeline sets its position again.
    slider->setKnobPosition(0.5);
    slider->resize(1048, 64);
    EXPECT_EQ(slider->knobView()->sliderLength, 1000);
    EXPECT_EQ(w.constant(), -400);
    slider->setKnobPosition(slider->knobPosition());
    EXPECT_EQ(w.constant(), -500);
}
