// test-labels: display
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>

#include "EventLoop.h"
#include "NamedChild.h"
#include "timeline/strip/IntervalViews.h"
#include "timeline/strip/MnemixIntervalItem.h"
#include "ui/LayerViews.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using BarType = MnemixIntervalGraph::BarType;
using Bar = MnemixIntervalGraph::Bar;

namespace {

struct LayoutReport : MnemixIntervalGraphDelegate {
    std::vector<int> clicked;
    double xMargin = -1, barWidth = -1, spacing = -1;
    void graphDidClickBar(int index) override { clicked.push_back(index); }
    void graphDidLayoutBars(double m, double w, double s) override { xMargin = m, barWidth = w, spacing = s; }
};

}  // namespace

TEST(IntervalGraph, BarGeometry) {
    struct Case {
        const char* behaviour;
        int width, height;
        std::vector<Bar> bars;
        double barWidth, spacing, xMargin, cornerRadius;
        std::vector<QRectF> rects;  // y down from the graph's top
    };
    const std::vector<Case> cases = {
        {"six bars fill 120 points",
         120,
         40,
         std::vector<Bar>(6, Bar{0.5, BarType::active}),
         12.5,
         9,
         0,
         2,
         {QRectF(0, 20, 12.5, 22), QRectF(21.5, 20, 12.5, 22)}},
        {"one bar is centred", 120, 40, {Bar{1, BarType::active}}, 60, 0, 30, 2, {QRectF(30, 0, 60, 42)}},
        // Value 0 is 4 points high; value 1 reaches the top from 2 below.
        {"empty and full bars",
         40,
         40,
         {Bar{0, BarType::active}, Bar{1, BarType::active}},
         11,
         18,
         0,
         2,
         {QRectF(0, 38, 11, 4), QRectF(29, 0, 11, 42)}},
        {"narrow bars get the small radius",
         30,
         20,
         std::vector<Bar>(10, Bar{0, BarType::active}),
         2,
         1,
         0.5,
         1,
         {QRectF(0.5, 18, 2, 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        MnemixIntervalGraph graph;
        LayoutReport report;
        graph.delegate = &report;
        graph.resize(c.width, c.height);
        graph.bars = c.bars;
        graph.redraw();
        const auto& g = graph.barGeometry();
        EXPECT_EQ(g.barWidth, c.barWidth);
        EXPECT_EQ(g.spacing, c.spacing);
        EXPECT_EQ(g.xMargin, c.xMargin);
        EXPECT_EQ(g.cornerRadius, c.cornerRadius);
        for (std::size_t i = 0; i < c.rects.size(); ++i) EXPECT_EQ(g.barRects.at(i), c.rects[i]) << i;
        EXPECT_EQ(graph.barRanges().front(), std::make_pair(c.xMargin, c.xMargin + c.barWidth));
        EXPECT_EQ(report.barWidth, c.barWidth);
        EXPECT_EQ(report.spacing, c.spacing);
        EXPECT_EQ(report.xMargin, c.xMargin);
    }
    // The ring of an outlined bar narrows with the bar.
    EXPECT_EQ(MnemixIntervalGraph::ringInset(12.5), 1.5);
    EXPECT_EQ(MnemixIntervalGraph::ringInset(8), 1);
    EXPECT_EQ(MnemixIntervalGraph::ringInset(4), 1);
    EXPECT_EQ(MnemixIntervalGraph::ringInset(3.5), 0.5);

    // No bars, or no room: nothing laid out, no report.
    MnemixIntervalGraph empty;
    LayoutReport report;
    empty.delegate = &report;
    empty.resize(0, 40);
    empty.bars = {Bar{1, BarType::active}};
    empty.redraw();
    EXPECT_TRUE(empty.barRanges().empty());
    EXPECT_EQ(report.barWidth, -1);
}

TEST(IntervalGraph, DrawsEachKindInItsLook) {
    MnemixIntervalGraph graph;
    graph.resize(120, 40);
    graph.bars = {Bar{1, BarType::active},      Bar{1, BarType::inactive}, Bar{1, BarType::outlined},
                  Bar{1, BarType::highlighted}, Bar{1, BarType::active},   Bar{1, BarType::active}};
    graph.redraw();
    QImage image(graph.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    graph.render(&image);
    auto centre = [&](int bar) {
        return graph.barGeometry().barRects[static_cast<std::size_t>(bar)].center().toPoint();
    };
    EXPECT_EQ(image.pixelColor(centre(0)), stripcolors::barGrey());
    // Faint: grey at 0.15 over black.
    EXPECT_NEAR(image.pixelColor(centre(1)).red(), 151 * 0.15, 3);
    // Outlined: faint inside, the gradient on its ring.
    EXPECT_NEAR(image.pixelColor(centre(2)).red(), 151 * 0.15, 3);
    const QRectF ring = graph.barGeometry().barRects[2];
    EXPECT_GT(image.pixelColor(static_cast<int>(ring.left()) + 0, 30).green(), 180);
    // Highlighted: solid gradient.
    EXPECT_GT(image.pixelColor(centre(3)).green(), 180);
    EXPECT_GT(image.pixelColor(centre(3)).blue(), 150);
    uitest::shot(image.scaled(480, 160), "IntervalCell/graph-kinds");
}

TEST(IntervalCell, LegendScaleAndRing) {
    MnemixIntervalItem item;
    item.resize(171, 110);
    item.graph()->bars = std::vector<Bar>(24, Bar{0.3, BarType::active});
    item.graph()->redraw();

    // One label: centred, no insets, no spacing; a redraw keeps them so.
    item.setLegend({"May"});
    auto* layout = testsupport::namedChild<QWidget>(item, "legendStack")->layout();
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_TRUE(static_cast<QLabel*>(layout->itemAt(0)->widget())->alignment() & Qt::AlignHCenter);
    item.graph()->redraw();
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));

    // Several labels line up with the first and last bar once laid out.
    item.setLegend({"00", "06", "12", "18"});
    EXPECT_EQ(layout->contentsMargins(), QMargins(6, 0, 6, 0));
    EXPECT_EQ(layout->spacing(), 4);
    item.graph()->redraw();
    const double xMargin = item.graph()->barGeometry().xMargin;
    EXPECT_EQ(layout->contentsMargins().left(), static_cast<int>(std::lround(xMargin + 6)));
    EXPECT_EQ(item.legend(), (std::vector<std::string>{"00", "06", "12", "18"}));

    // Four ticks, each in the gap before a group of six bars.
    item.scale()->count = 4;
    const auto& g = item.graph()->barGeometry();
    const std::vector<double> ticks = item.scale()->tickXs();
    ASSERT_EQ(ticks.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const double gapMiddle = g.barRects[static_cast<std::size_t>(6 * k)].left() - g.spacing / 2;
        EXPECT_NEAR(ticks[static_cast<std::size_t>(k)], gapMiddle, 0.5) << k;
        EXPECT_EQ(ticks[static_cast<std::size_t>(k)] * 2, std::round(ticks[static_cast<std::size_t>(k)] * 2));
    }

    // The selection ring: shown while selected, gone when 9 points or less.
    item.setSelected(true);
    EXPECT_FALSE(testsupport::namedChild<MnemixIntervalFrame>(item, "focusFrame")->isHidden());
    EXPECT_TRUE(testsupport::namedChild<MnemixIntervalFrame>(item, "focusFrame")->mask().has_value());
    item.setSelected(false);
    EXPECT_TRUE(testsupport::namedChild<MnemixIntervalFrame>(item, "focusFrame")->isHidden());
    MnemixIntervalFrame small;
    small.resize(9, 40);
    EXPECT_FALSE(small.mask().has_value());
    small.resize(10, 10);
    EXPECT_TRUE(small.mask().has_value());

    // Reuse hides the extras and empties the caption.
    item.setTopText(std::string("Wed, May 15"));
    item.scale()->show();
    item.daylight()->show();
    EXPECT_FALSE(testsupport::namedChild<LayerBackedView>(item, "topLabelContainer")->isHidden());
    item.setTopText(std::string());
    EXPECT_TRUE(testsupport::namedChild<LayerBackedView>(item, "topLabelContainer")->isHidden());
    item.setTopText(std::string("Wed, May 15"));
    item.prepareForReuse();
    EXPECT_TRUE(testsupport::namedChild<LayerBackedView>(item, "topLabelContainer")->isHidden());
    EXPECT_TRUE(item.scale()->isHidden());
    EXPECT_TRUE(item.daylight()->isHidden());
    EXPECT_EQ(item.scale()->count, 0);
    EXPECT_TRUE(testsupport::namedChild<QLabel>(item, "topLabel")->text().isEmpty());
}
