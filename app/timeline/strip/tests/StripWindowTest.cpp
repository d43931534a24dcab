// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdlib>
#include <functional>
#include <memory>

#include "DatePrint.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "StripSupport.h"
#include "ZoneChild.h"
#include "common/CalendarRanges.h"
#include "monitor/SystemMonitor.h"
#include "timeline/strip/IntervalViews.h"
#include "timeline/strip/MnemixIntervalItem.h"
#include "ui/LayerViews.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using mnemix::HalfOpenDateRange;
using mnemix::utc;
using striptest::RecordedActivity;
using striptest::RecordingDelegate;
using testsupport::spinUntil;
using BarType = MnemixIntervalGraph::BarType;

namespace {

// The strip 1200 points wide in a dark window, as under the timeline's
// slider.
struct StripWindow {
    explicit StripWindow(MnemixIntervalsController& strip, int width = 1200) {
        window.resize(width + 40, 130);
        window.move(40, 200);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(38, 38, 44));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        QWidget* view = strip.view();
        view->setParent(&window);
        view->setGeometry(20, 10, width, 110);
    }
    bool show() { return uitest::showAndWait(window); }
    // What the screen shows once every pending change is painted.
    void shot(const std::string& name) {
        window.repaint();
        uitest::shot(window, "StripWindow/" + name);
    }
    QWidget window;
};

// A strip over input recorded by `record`, whose present moment is `now`,
// in its window.
struct ShownStrip {
    ShownStrip(Date now, const std::function<void(RecordedActivity&)>& record) {
        EXPECT_TRUE(activity.ok());
        record(activity);
        activity.refresh();
        strip = std::make_unique<MnemixIntervalsController>(activity.readOnly(), [now] { return now; });
        strip->delegate = &delegate;
        window = std::make_unique<StripWindow>(*strip);
    }
    RecordedActivity activity;
    RecordingDelegate delegate;
    std::unique_ptr<MnemixIntervalsController> strip;
    std::unique_ptr<StripWindow> window;
};

MnemixIntervalItem* item(MnemixIntervalsController& strip, int index) {
    return testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
        ->item({index, 0});
}

// The centre of bar `bar` of an item's graph, in the item.
QPoint barPoint(MnemixIntervalItem* cell, int bar) {
    const QRectF r = cell->graph()->barGeometry().barRects.at(static_cast<std::size_t>(bar));
    return cell->graph()->mapTo(cell, QPoint(static_cast<int>(r.center().x()), cell->graph()->height() / 2));
}

std::vector<BarType> kinds(MnemixIntervalItem* cell) {
    std::vector<BarType> out;
    for (const auto& bar : cell->graph()->bars) out.push_back(bar.type);
    return out;
}

// Wheel steps of the X server: 6 scrolls left (back in time), 7 right.
void wheel(QWidget& over, int button) {
    uitest::pointerInto(over);
    uitest::xdotool({"click", QString::number(button)});
}

double offsetOf(MnemixIntervalsController& strip, int first) {
    return std::lround(first *
                       testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                           ->itemSize()
                           .width());
}

}  // namespace

TEST(StripWindow, BarsShowTheRecordedInputOfTheSystemMonitorsPool) {
    // Yesterday 09:00–09:10 two keys, 09:10–09:20 four clicks and a key-up
    // that is not counted; two keys in today's first hour.
    const Date now = Date::now();
    const Date yesterday = mnemix::startOfDay(mnemix::startOfDay(now).addingTimeInterval(-3600));
    RecordedActivity activity;
    ASSERT_TRUE(activity.ok());
    activity.events(yesterday.addingTimeInterval(9 * 3600 + 60), 2);
    activity.events(yesterday.addingTimeInterval(9 * 3600 + 660), 4, "leftMouseDown");
    activity.events(yesterday.addingTimeInterval(9 * 3600 + 1300), 1, "keyUp");
    activity.events(mnemix::startOfDay(now).addingTimeInterval(120), 2);
    activity.refresh();
    // The app opens app.db read-only at its start; the strip reads that pool.
    mnemix::SystemMonitor::shared().openRO(activity.path());

    MnemixIntervalsController strip;
    RecordingDelegate delegate;
    strip.delegate = &delegate;
    StripWindow window(strip);
    strip.setRange(yesterday.addingTimeInterval(8 * 3600), now);
    ASSERT_TRUE(window.show());
    ASSERT_GE(strip.intervalCount(), 48);

    // Today's page shows, with the present hour selected.
    const int today = *strip.intervalIndex(mnemix::startOfDay(now));
    ASSERT_TRUE(spinUntil([&] {
        return item(strip, today) &&
               testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                       ->scrollOffset() == offsetOf(strip, today);
    }));
    const int thisHour = *strip.intervalIndex(now);
    EXPECT_EQ(testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                  ->selectionIndexPaths(),
              (std::set<IndexPath>{{thisHour, 0}}));
    EXPECT_TRUE(
        testsupport::namedChild<MnemixIntervalFrame>(item(strip, thisHour), "focusFrame")->isVisible());
    EXPECT_EQ(item(strip, today)->graph()->bars.front().value, 1);
    // Hours carry minutes on a strip 1200 points wide.
    EXPECT_EQ(item(strip, today)->legend(), (std::vector<std::string>{"00:00"}));
    EXPECT_TRUE(testsupport::namedChild<MnemixIntervalDaylight>(strip.view(), "daylightView")->isVisible());

    // A wheel step back pages to yesterday and selects its last hour.
    wheel(*testsupport::namedChild<MnemixIntervalsScrollView>(strip.view(), "scrollView"), 6);
    // (Hours are counted from yesterday's midnight in plain seconds, so the
    // indexes hold on a day the clocks change too.)
    const int first = std::max(0, today - 24), last = first + 23;
    const int nineAm = *strip.intervalIndex(yesterday.addingTimeInterval(9 * 3600 + 60));
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                   ->scrollOffset() == offsetOf(strip, first);
    }));
    ASSERT_TRUE(spinUntil([&] {
        return !delegate.selected.empty() &&
               delegate.selected.back().lowerBound == strip.interval(last).range.lowerBound;
    }));
    ASSERT_TRUE(spinUntil([&] { return item(strip, nineAm) != nullptr && item(strip, last) != nullptr; }));
    EXPECT_EQ(testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                  ->selectionIndexPaths(),
              (std::set<IndexPath>{{last, 0}}));
    EXPECT_TRUE(testsupport::namedChild<MnemixIntervalFrame>(item(strip, last), "focusFrame")->isVisible());
    const auto nine = item(strip, nineAm)->graph()->bars;
    ASSERT_EQ(nine.size(), 6u);
    EXPECT_EQ(nine[0], (MnemixIntervalGraph::Bar{0.5, BarType::active}));
    EXPECT_EQ(nine[1], (MnemixIntervalGraph::Bar{1, BarType::active}));
    for (std::size_t j = 2; j < 6; ++j) EXPECT_EQ(nine[j].value, 0) << j;
    // Busy bars stand taller than quiet ones.
    const auto& rects = item(strip, nineAm)->graph()->barGeometry().barRects;
    EXPECT_GT(rects[1].height(), rects[0].height());
    EXPECT_EQ(rects[2].height(), 4);
    window.shot("day-zoom-recorded-input");
}

TEST(StripWindow, ClicksSelectIntervalsAndOutlinedBars) {
    const Date now = utc(2024, 5, 15, 16, 20);
    // Input in every 10 minutes from 08:00 to 16:20, more in some.
    ShownStrip shown(now, [](RecordedActivity& activity) {
        for (int slot = 0; slot < 50; ++slot)
            activity.events(utc(2024, 5, 15, 8).addingTimeInterval(slot * 600.0 + 30), 1 + (slot * 7) % 9);
    });
    auto& strip = *shown.strip;
    auto& delegate = shown.delegate;
    auto& window = *shown.window;
    ASSERT_TRUE(window.show());
    strip.setRange(utc(2024, 5, 15, 6), now);
    ASSERT_TRUE(spinUntil([&] { return item(strip, 16) && item(strip, 10); }));
    ASSERT_EQ(testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                  ->selectionIndexPaths(),
              (std::set<IndexPath>{{16, 0}}));

    // Hover: the background shows over the cell and over its labels.
    MnemixIntervalItem* ten = item(strip, 10);
    uitest::pointerInto(*ten, {ten->width() / 2, 30});
    ASSERT_TRUE(spinUntil([&] { return ten->background()->isVisible(); }));
    QWidget* label = testsupport::namedChild<QWidget>(ten, "legendStack")->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    uitest::pointerInto(*label);
    testsupport::spin(100);
    EXPECT_TRUE(ten->background()->isVisible());
    uitest::pointerAway();
    ASSERT_TRUE(spinUntil([&] { return !ten->background()->isVisible(); }));

    // A click selects the interval and tells the timeline its span.
    delegate.selected.clear();
    uitest::click(*ten, {ten->width() / 2, 20});
    ASSERT_TRUE(spinUntil([&] { return !delegate.selected.empty(); }));
    EXPECT_EQ(delegate.selected.back(), (HalfOpenDateRange{utc(2024, 5, 15, 10), utc(2024, 5, 15, 11)}));
    EXPECT_TRUE(testsupport::namedChild<MnemixIntervalFrame>(ten, "focusFrame")->isVisible());
    EXPECT_FALSE(testsupport::namedChild<MnemixIntervalFrame>(item(strip, 16), "focusFrame")->isVisible());
    EXPECT_TRUE(ten->isSelected());
    uitest::pointerAway();
    window.shot("selected-interval");

    // Filter hits 10:20–10:35 and 12:00–12:05: outlined bars; the rest faint.
    strip.setHighlights(std::vector<DateRange>{{utc(2024, 5, 15, 10, 20), utc(2024, 5, 15, 10, 35)},
                                               {utc(2024, 5, 15, 12), utc(2024, 5, 15, 12, 5)}});
    // The strip moved to day zoom from the first hit to now.
    ASSERT_EQ(strip.zoomLevel(), ZoomLevel::day);
    ASSERT_TRUE(spinUntil([&] { return item(strip, 10) && item(strip, 12); }));
    ten = item(strip, 10);
    const BarType I = BarType::inactive, O = BarType::outlined;
    EXPECT_EQ(kinds(ten), (std::vector<BarType>{I, I, O, O, I, I}));

    // A click on an outlined bar selects that bar alone.
    delegate.selected.clear();
    uitest::click(*ten, barPoint(ten, 3));
    ASSERT_TRUE(spinUntil([&] { return strip.selectedBarIndexPath() == IndexPath{3, 10}; }));
    EXPECT_EQ(delegate.selected.back(),
              (HalfOpenDateRange{utc(2024, 5, 15, 10, 30), utc(2024, 5, 15, 10, 40)}));
    EXPECT_EQ(kinds(item(strip, 10))[3], BarType::highlighted);
    EXPECT_EQ(strip.selectedRange(), delegate.selected.back());

    // A faint bar of another interval: that interval is selected, the bar
    // stays as it was.
    MnemixIntervalItem* twelve = item(strip, 12);
    delegate.selected.clear();
    uitest::click(*twelve, barPoint(twelve, 4));
    ASSERT_TRUE(spinUntil([&] { return !delegate.selected.empty(); }));
    testsupport::spin(150);
    EXPECT_EQ(delegate.selected,
              (std::vector<HalfOpenDateRange>{{utc(2024, 5, 15, 12), utc(2024, 5, 15, 13)}}));
    EXPECT_EQ(strip.selectedBarIndexPath(), (IndexPath{3, 10}));
    // Its outlined bar then selects the bar; a click between bars does not.
    uitest::click(*twelve, barPoint(twelve, 0));
    ASSERT_TRUE(spinUntil([&] { return strip.selectedBarIndexPath() == IndexPath{0, 12}; }));
    const QRectF first = twelve->graph()->barGeometry().barRects[0];
    const QRectF second = twelve->graph()->barGeometry().barRects[1];
    const int gap = static_cast<int>((first.right() + second.left()) / 2);
    const auto before = delegate.selected.size();
    uitest::click(*twelve, twelve->graph()->mapTo(twelve, QPoint(gap, 30)));
    testsupport::spin(200);
    EXPECT_EQ(strip.selectedBarIndexPath(), (IndexPath{0, 12}));
    EXPECT_EQ(delegate.selected.size(), before);
    uitest::pointerAway();
    window.shot("highlights-and-selected-bar");
}

TEST(StripWindow, PagesByWholeScreens) {
    // Three days at day zoom: one screen per day.
    const Date now = utc(2024, 5, 17, 16, 20);
    ShownStrip shown(now, [](RecordedActivity& activity) {
        for (int d = 15; d <= 17; ++d) activity.events(utc(2024, 5, d, 11), 5 * (d - 14));
    });
    auto& strip = *shown.strip;
    auto& delegate = shown.delegate;
    auto& window = *shown.window;
    ASSERT_TRUE(window.show());
    strip.setRange(utc(2024, 5, 15, 9), now);
    ASSERT_EQ(strip.intervalCount(), 72);
    const HalfOpenDateRange day15{utc(2024, 5, 15), utc(2024, 5, 16)},
        day16{utc(2024, 5, 16), utc(2024, 5, 17)}, day17{utc(2024, 5, 17), utc(2024, 5, 18)};
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                   ->scrollOffset() == offsetOf(strip, 48);
    }));
    ASSERT_FALSE(delegate.scrolled.empty());
    EXPECT_EQ(delegate.scrolled.back().to, day17);
    EXPECT_EQ(strip.lastScreenRange(), day17);

    // One short horizontal swipe (two wheel steps at once) pages once.
    delegate.scrolled.clear();
    uitest::pointerInto(*testsupport::namedChild<MnemixIntervalsScrollView>(strip.view(), "scrollView"));
    uitest::xdotool({"click", "--repeat", "2", "--delay", "40", "6"});
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                   ->scrollOffset() == offsetOf(strip, 24);
    }));
    ASSERT_TRUE(spinUntil([&] { return !strip.scrolling(); }, testsupport::hangGuard));
    testsupport::spin(200);
    ASSERT_EQ(delegate.scrolled.size(), 1u);
    EXPECT_EQ(delegate.scrolled[0].to, day16);
    EXPECT_FALSE(delegate.scrolled[0].onlyPendingFilter);
    // Back in time the new screen's last interval is selected.
    EXPECT_EQ(testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                  ->selectionIndexPaths(),
              (std::set<IndexPath>{{47, 0}}));
    window.shot("paged-back-one-day");

    // Forward again: the first interval of the next screen.
    wheel(*testsupport::namedChild<MnemixIntervalsScrollView>(strip.view(), "scrollView"), 7);
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                   ->scrollOffset() == offsetOf(strip, 48);
    }));
    ASSERT_TRUE(spinUntil([&] { return !strip.scrolling(); }, testsupport::hangGuard));
    EXPECT_EQ(testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                  ->selectionIndexPaths(),
              (std::set<IndexPath>{{48, 0}}));

    // Vertical wheel steps do nothing.
    delegate.scrolled.clear();
    wheel(*testsupport::namedChild<MnemixIntervalsScrollView>(strip.view(), "scrollView"), 4);
    testsupport::spin(300);
    EXPECT_TRUE(delegate.scrolled.empty());

    // Past the last screen: the same screen again, unchanged, and the
    // timeline hears it with the flag set.
    struct Done {
        bool changed;
        int first, last;
    };
    std::vector<Done> done;
    auto record = [&](bool changed, int first, int last) { done.push_back({changed, first, last}); };
    strip.scrollIntervals(1, false, record);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].changed);
    EXPECT_EQ(done[0].first, 48);
    EXPECT_EQ(done[0].last, 71);
    EXPECT_EQ(delegate.scrolled.back().to, day17);
    EXPECT_TRUE(delegate.scrolled.back().onlyPendingFilter);
    // Back two screens from the last: the first day, changed.
    strip.scrollIntervals(-2, false, record);
    EXPECT_TRUE(done.back().changed);
    EXPECT_EQ(done.back().first, 0);
    EXPECT_EQ(testsupport::namedChild<MnemixIntervalsCollectionView>(strip.view(), "collectionView")
                  ->scrollOffset(),
              0);
    EXPECT_EQ(delegate.scrolled.back().to, day15);

    // While a paging animation runs, every further request is ignored.
    strip.scrollIntervals(1, true, record);
    ASSERT_TRUE(strip.scrolling());
    const auto calls = done.size();
    strip.scrollIntervals(1, false, record);
    EXPECT_EQ(done.size(), calls);
    ASSERT_TRUE(spinUntil([&] { return !strip.scrolling(); }, testsupport::hangGuard));
    EXPECT_EQ(done.size(), calls + 1);

    // With nothing selected paging does nothing and never completes.
    strip.setHighlights(std::optional<std::vector<DateRange>>());
    ASSERT_EQ(strip.intervalCount(), 0);
    strip.scrollIntervals(1, false, record);
    EXPECT_EQ(done.size(), calls + 1);
}

TEST(StripWindow, ZoomLevelsLabelTheirCells) {
    for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"})
        EXPECT_TRUE(testsupport::runInChild("StripChild.DISABLED_Zooms", "Europe/Berlin", locale));
}

TEST(StripChild, DISABLED_Zooms) {
    const bool de = std::string(std::getenv("LC_ALL")).rfind("de_DE", 0) == 0;
    const std::string tag = de ? "de" : "en";
    // Wednesday 15 May 2024 in Berlin, 18:20.
    const Date now = utc(2024, 5, 15, 16, 20);
    ShownStrip shown(now, [](RecordedActivity& activity) {
        for (int d = 1; d <= 15; ++d)
            for (int h = 7; h < 19; h += 3) activity.events(utc(2024, 5, d, h, 10), 1 + (d * h) % 7);
    });
    auto& strip = *shown.strip;
    auto& window = *shown.window;
    ASSERT_TRUE(window.show());
    strip.setRange(utc(2024, 3, 1), now);

    struct Case {
        ZoomLevel zoom;
        Date shown;  // the selected interval's start
        std::vector<std::string> legend;
        std::string topText;
        int ticks;
    };
    const std::vector<Case> cases = {
        {ZoomLevel::week, utc(2024, 5, 14, 22),
         de ? std::vector<std::string>{"00 Uhr", "04 Uhr", "08 Uhr", "12 Uhr", "16 Uhr", "20 Uhr"}
            : std::vector<std::string>{"00", "04", "08", "12", "16", "20"},
         de ? "Mi., 15. Mai" : "Wed, May 15", 6},
        {ZoomLevel::month, de ? utc(2024, 5, 12, 22) : utc(2024, 5, 11, 22),
         de ? std::vector<std::string>{"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."}
            : std::vector<std::string>{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
         de ? "13.05. - 19.05." : "05/12 - 05/18", 7},
        {ZoomLevel::year, utc(2024, 4, 30, 22), {de ? "Mai" : "May"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.zoom));
        strip.setZoomLevel(c.zoom);
        const int index = *strip.intervalIndex(c.shown);
        EXPECT_EQ(strip.interval(index).range.lowerBound, c.shown);
        ASSERT_TRUE(spinUntil([&] { return item(strip, index) != nullptr; }));
        MnemixIntervalItem* cell = item(strip, index);
        EXPECT_TRUE(cell->isSelected());
        EXPECT_EQ(cell->legend(), c.legend);
        EXPECT_EQ(testsupport::namedChild<QLabel>(cell, "topLabel")->text().toStdString(), c.topText);
        EXPECT_EQ(testsupport::namedChild<LayerBackedView>(cell, "topLabelContainer")->isVisible(),
                  !c.topText.empty());
        EXPECT_EQ(cell->scale()->isVisible(), c.ticks > 0);
        EXPECT_EQ(cell->scale()->tickXs().size(), static_cast<std::size_t>(c.ticks));
        EXPECT_EQ(cell->daylight()->isVisible(), c.zoom == ZoomLevel::week);
        EXPECT_FALSE(
            testsupport::namedChild<MnemixIntervalDaylight>(strip.view(), "daylightView")->isVisible());
        window.shot("zoom-" + std::to_string(int(c.zoom)) + "-" + tag);
    }
}
