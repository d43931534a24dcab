// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <set>

#include "EventLoop.h"
#include "timeline/slider/MnemixScaleView.h"
#include "ui/MarkImages.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using Style = SliderMark::Style;
using testsupport::spinUntil;

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 40;

// A one-frame mark at `x` points along a 1000-point scale.
SliderMark at(double x, Style style = Style::heart) {
    return {style, x / kWidth, x / kWidth};
}

struct Calls : MnemixScaleViewDelegate {
    std::vector<std::string> log;
    void scaleViewDidClickAt(MnemixScaleView*, double position) override {
        log.push_back("click " + std::to_string(position).substr(0, 5));
    }
    void scaleViewDidHoverMarkAt(MnemixScaleView*, int index, double position) override {
        log.push_back("hover " + std::to_string(index) + " " + std::to_string(position).substr(0, 5));
    }
    void scaleViewDidEndHover(MnemixScaleView*) override { log.push_back("end"); }
    void scaleViewDidClickMarkAt(MnemixScaleView*, int index) override {
        log.push_back("open " + std::to_string(index));
    }
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

// The look of each mark: "-" hidden, "o" normal, "*" filled.
std::string looks(const MnemixScaleView& scale) {
    std::string out;
    for (const MarkLayer& layer : scale.marksLayer()->sublayers) {
        if (layer.icon.hidden)
            out += '-';
        else
            out += layer.icon.contents == SliderMark::filledImageName(layer.mark->style) ? '*' : 'o';
    }
    return out;
}

// The scale in a dark window, with its marks built.
struct ScaleWindow {
    explicit ScaleWindow(std::vector<SliderMark> marks) {
        window.resize(kWidth + 80, 120);
        window.move(60, 300);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(30, 30, 36));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        scale = new MnemixScaleView(&window);
        scale->setScaleGeometry(QRect(40, 50, kWidth, kHeight));
        scale->delegate = &calls;
        scale->setMarks(std::move(marks));
    }
    bool show() {
        return uitest::showAndWait(window) && spinUntil([&] { return scale->marksLayer() != nullptr; });
    }
    // Rests the real pointer on the icon row at `x` points along the scale.
    void hover(double x) { uitest::pointerInto(*scale, QPoint(MnemixScaleView::overhang + int(x), 10)); }
    void shot(const std::string& name) {
        window.repaint();
        uitest::shot(window, "ScaleMarks/" + name);
    }
    QWidget window;
    MnemixScaleView* scale;
    Calls calls;
};

}  // namespace

TEST(ScaleMarks, StylesNameTheirImages) {
    struct Case {
        Style style;
        const char* image;
    } cases[] = {{Style::capture, "T52MnemixCapture"}, {Style::bulb, "T52MnemixLamp"},
                 {Style::follow, "T52MnemixFollowUp"}, {Style::cart, "T52MnemixShopping"},
                 {Style::call, "T52MnemixVideo"},      {Style::audio, "T52MnemixAudio"}};
    for (const Case& c : cases) {
        EXPECT_EQ(SliderMark::imageName(c.style), c.image);
        EXPECT_EQ(SliderMark::filledImageName(c.style), std::string(c.image) + "Fill");
        EXPECT_EQ(SliderMark::detailImageName(c.style), std::string(c.image) + "1");
    }
    // Every style has its three images, and no two styles share one.
    std::set<std::string> names;
    QImage sheet(SliderMark::styleCount * 26, 60, QImage::Format_ARGB32);
    sheet.fill(QColor(30, 30, 36));
    QPainter p(&sheet);
    for (int i = 0; i < SliderMark::styleCount; ++i) {
        const auto style = static_cast<Style>(i);
        names.insert(SliderMark::imageName(style));
        EXPECT_EQ(SliderMark::image(style).size(), QSize(22, 24)) << i;
        EXPECT_EQ(SliderMark::filledImage(style).size(), QSize(22, 24)) << i;
        EXPECT_EQ(SliderMark::detailImage(style).size(), QSize(32, 32)) << i;
        p.drawImage(i * 26 + 2, 2, SliderMark::image(style));
        p.drawImage(i * 26 + 2, 28, SliderMark::filledImage(style));
    }
    p.end();
    EXPECT_EQ(names.size(), std::size_t(SliderMark::styleCount));
    EXPECT_TRUE(namedImage("T52MnemixNothing").isNull());
    uitest::shot(sheet.scaled(sheet.size() * 2), "ScaleMarks/mark-images");

    // One-frame marks keep their exact centre.
    EXPECT_EQ((SliderMark{Style::note, 0.1, 0.1}).centre(), 0.1);
    EXPECT_EQ((SliderMark{Style::note, 0.2, 0.4}).centre(), 0.30000000000000004);
}

TEST(ScaleMarks, GroupsAndCutOuts) {
    struct Case {
        const char* behaviour;
        double gap;  // between two centres, in points
        std::size_t groups;
        bool cutOut;
    } cases[] = {
        {"21 points apart: one group, the later icon cut", 21, 1, true},
        {"22 points apart: one group, icons touch, no cut", 22, 1, false},
        {"23 points apart: two groups", 23, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        MarksLayer layer({at(400), at(400 + c.gap)});
        layer.layout(kWidth, kHeight);
        EXPECT_EQ(layer.marksRanges.size(), c.groups);
        EXPECT_FALSE(layer.sublayers[0].mask);
        ASSERT_EQ(layer.sublayers[1].mask.has_value(), c.cutOut);
        if (c.cutOut) {
            // A 28-point hole round the earlier icon, the rest shown.
            const MarkLayer& later = layer.sublayers[1];
            const QPainterPath hole = later.mask->path->translated(later.mask->offset, 0);
            EXPECT_EQ(later.mask->offset, -c.gap);
            const double earlier = 400 - later.frame.x();  // the earlier centre in the later layer
            EXPECT_FALSE(hole.contains(QPointF(earlier, kHeight - 11)));
            EXPECT_FALSE(hole.contains(QPointF(earlier + 13, kHeight - 11)));
            EXPECT_TRUE(hole.contains(QPointF(earlier + 15, kHeight - 11)));
            EXPECT_TRUE(hole.contains(QPointF(earlier, 2)));
        }
    }

    // A narrow mark is centred in a 22-point layer with a 4-point bar; a
    // wide one gets its own width and bar.
    MarksLayer layer(
        {{Style::note, 100.0 / kWidth, 103.0 / kWidth}, {Style::tag, 500.0 / kWidth, 540.0 / kWidth}});
    layer.layout(kWidth, kHeight);
    EXPECT_EQ(layer.sublayers[0].frame, QRectF(91, 0, 22, kHeight));  // centre 101.5 rounds to 102
    EXPECT_EQ(layer.sublayers[0].segment.frame, QRectF(9, 0, 4, 4));
    EXPECT_EQ(layer.sublayers[1].frame, QRectF(500, 0, 40, kHeight));
    EXPECT_EQ(layer.sublayers[1].segment.frame, QRectF(0, 0, 40, 4));
    EXPECT_EQ(layer.sublayers[1].icon.frame, QRectF(9, kHeight - 24, 22, 24));
    EXPECT_EQ(layer.sublayers[1].opacity, 1);

    // Shown over half the slider, a mark running past its end is faint.
    MarkLayer outside({Style::tag, 0.6, 0.8}, std::nullopt, 0);
    outside.configure(0.25, 0.75, kWidth, kHeight);
    EXPECT_EQ(outside.opacity, 0.15);
    EXPECT_EQ(outside.frame, QRectF(700, 0, 400, kHeight));
    MarkLayer inside({Style::tag, 0.3, 0.5}, std::nullopt, 0);
    inside.configure(0.25, 0.75, kWidth, kHeight);
    EXPECT_EQ(inside.opacity, 1);
}

TEST(ScaleMarks, HoverShowsOneIconOfAGroup) {
    // Group A: three marks at 300, 315, 330; group B: one at 600.
    ScaleWindow w({at(315, Style::tag), at(600, Style::note), at(300, Style::heart), at(330, Style::call)});
    ASSERT_TRUE(w.show());
    MnemixScaleView& scale = *w.scale;
    // Kept sorted by centre.
    EXPECT_EQ(scale.marks()[0].style, Style::heart);
    ASSERT_EQ(scale.marksLayer()->marksRanges, (std::vector<IndexRange>{{0, 2}, {3, 3}}));
    EXPECT_EQ(looks(scale), "oooo");
    w.shot("marks");

    // Resting on the middle mark: only it shows, filled; a preview is asked.
    w.hover(315);
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"hover 1 0.315"}));
    EXPECT_EQ(scale.hoverMark(), (GroupedMark{1, {0, 2}}));
    EXPECT_EQ(looks(scale), "-*-o");
    w.shot("hover-in-group");

    // Within the group the highlight moves, the preview goes on.
    w.hover(299);
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"hover 0 0.300"}));
    EXPECT_EQ(looks(scale), "*--o");
    // The same mark again says nothing.
    w.hover(301);
    testsupport::spin(150);
    EXPECT_TRUE(w.calls.log.empty());

    // Another group: the first shows all its icons again.
    w.hover(600);
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"hover 3 0.600"}));
    EXPECT_EQ(looks(scale), "ooo*");

    // Below the icon row no mark is hit: the preview ends.
    uitest::pointerInto(scale, QPoint(MnemixScaleView::overhang + 600, kHeight - 2));
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"end"}));
    EXPECT_EQ(looks(scale), "oooo");

    // A click on a mark opens it; elsewhere it moves the timeline.
    w.hover(330);
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    w.calls.take();
    uitest::xdotool({"click", "1"});
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"open 2"}));
    uitest::click(scale, QPoint(MnemixScaleView::overhang + 800, kHeight - 2));
    ASSERT_TRUE(spinUntil([&] { return w.calls.log.size() >= 2; }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"end", "click 0.800"}));
    // The two ends of the scale report 0 and 1.
    uitest::click(scale, QPoint(MnemixScaleView::overhang, kHeight - 2));
    uitest::click(scale, QPoint(MnemixScaleView::overhang + kWidth, kHeight - 2));
    ASSERT_TRUE(spinUntil([&] { return w.calls.log.size() >= 2; }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"click 0.000", "click 1.000"}));

    // New marks while a preview shows end it.
    w.hover(600);
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    w.calls.take();
    scale.setMarks({at(100), at(900)});
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"end"}));
    EXPECT_EQ(scale.hoverMark(), std::nullopt);
    uitest::pointerAway();
}

TEST(ScaleMarks, APinnedMarkOutlastsHoveringElsewhere) {
    ScaleWindow w({at(300), at(315, Style::tag), at(330, Style::call), at(600, Style::note)});
    ASSERT_TRUE(w.show());
    MnemixScaleView& scale = *w.scale;
    scale.pinMark(1);
    EXPECT_EQ(scale.pinnedMark(), (GroupedMark{1, {0, 2}}));
    EXPECT_EQ(looks(scale), "-*-o");

    // Hovering another group keeps the pin highlighted.
    w.hover(600);
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    EXPECT_EQ(looks(scale), "-*-*");
    w.shot("pinned-and-hovering-another-group");

    // Inside the pinned group the hovered mark takes over.
    w.hover(330);
    ASSERT_TRUE(spinUntil([&] { return scale.hoverMark() && scale.hoverMark()->index == 2; }));
    EXPECT_EQ(looks(scale), "--*o");

    // Leaving the marks gives the pin its highlight back.
    uitest::pointerAway();
    ASSERT_TRUE(spinUntil([&] { return !scale.hoverMark(); }));
    EXPECT_EQ(looks(scale), "-*-o");

    // Unpinning shows the plain marks; pinning an index in no group does
    // nothing.
    scale.unpinMark();
    EXPECT_EQ(looks(scale), "oooo");
    scale.pinMark(7);
    EXPECT_EQ(scale.pinnedMark(), std::nullopt);
    // New marks drop the pin.
    scale.pinMark(3);
    scale.setMarks({at(100)});
    EXPECT_EQ(scale.pinnedMark(), std::nullopt);
}

TEST(ScaleMarks, NoMarks) {
    ScaleWindow w({});
    ASSERT_TRUE(w.show());
    EXPECT_TRUE(w.scale->marksLayer()->sublayers.empty());
    EXPECT_TRUE(w.scale->marksLayer()->marksRanges.empty());
    w.hover(500);
    testsupport::spin(100);
    EXPECT_EQ(w.scale->hoverMark(), std::nullopt);
    uitest::click(*w.scale, QPoint(MnemixScaleView::overhang + 250, 10));
    ASSERT_TRUE(spinUntil([&] { return !w.calls.log.empty(); }));
    EXPECT_EQ(w.calls.take(), (std::vector<std::string>{"click 0.250"}));
    uitest::pointerAway();
}
