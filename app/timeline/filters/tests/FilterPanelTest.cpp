// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "../../../ui/tests/UiTestSupport.h"
#include "NamedChild.h"
#include "timeline/filters/DatePickerCalendar.h"
#include "timeline/filters/MnemixFilterController.h"
#include "timeline/filters/PlaceMapPopover.h"
#include "timeline/slider/FilterSectionCell.h"
#include "timeline/window/DatePickerController.h"
#include "ui/LayerViews.h"

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using testsupport::spinUntil;

namespace {

// The timeline side: every range list it was handed.
struct RecordingTimeline : MnemixFilterControllerDelegate {
    std::vector<std::vector<DateRange>> applied;
    std::vector<bool> visibility;
    void applyFilterRanges(std::vector<DateRange> ranges) override { applied.push_back(std::move(ranges)); }
    void setFilterPanelVisible(bool visible) override { visibility.push_back(visible); }
};

// The application-period query, held until the test lets each answer go.
struct HeldIntervals {
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    std::set<int> released;
    bool hold = false;
    std::map<std::string, std::vector<DateRange>> answer;

    std::map<std::string, std::vector<DateRange>> query() {
        std::unique_lock lock(mutex);
        const int ticket = ++asked;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold || released.count(ticket) > 0; });
        return answer;
    }
    void release(int ticket) {
        std::lock_guard lock(mutex);
        released.insert(ticket);
        changed.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    int askedCount() {
        std::lock_guard lock(mutex);
        return asked;
    }
};

const Date kNow = mnemix::utc(2024, 5, 15, 12);
DateRange at(double from, double to) {
    return {kNow.addingTimeInterval(from), kNow.addingTimeInterval(to)};
}

class FilterPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        MnemixFilterServices services;
        services.now = [] { return kNow; };
        services.applicationNames = [] { return std::vector<std::string>{"Mail", "Notes", "Terminal"}; };
        services.visitedPlaces = [this] {
            ++placeReads;
            const std::string alias = placeAlias;
            VisitedPlace home, office;
            home.id = "home";
            home.city = "Home";
            home.postalAddress = "Lindenstraße 4";
            home.lastVisitAt = mnemix::utc(2024, 5, 14, 17, 5);
            home.alias = alias;
            home.visits = std::vector<mnemix::ActivityQueries::LocationVisit>{{"v1", at(-3000, -1000).lowerBound,
                                                                                 at(-3000, -1000).upperBound, "home"}};
            office.id = "office";
            office.city = "Office";
            // Oldest first, as the database gives them: the panel lists the newest first.
            return std::vector<VisitedPlace>{office, home};
        };
        services.activeAppIntervals = [this](Date, Date) { return intervals->query(); };
        services.renamePlace = [this](const std::string& id, const std::string& alias,
                                      std::function<void(bool, std::string)> reply) {
            renamed.emplace_back(id, alias);
            placeAlias = alias;
            reply(true, "");
        };
        intervals->answer = {{"Mail", {at(-3600, -2400)}}, {"Notes", {at(-2400, -1800)}}};
        panel = std::make_unique<MnemixFilterController>(std::move(services));
        panel->delegate = &timeline;
        panel->move(120, 120);
        ASSERT_TRUE(uitest::showAndWait(*panel));
        ASSERT_TRUE(spinUntil([&] {
            return testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController")
                           ->tableView()
                           ->count() == 3 &&
                   testsupport::namedChild<MnemixFilterGeoController>(panel, "locationFilterController")
                           ->tableView()
                           ->count() == 2;
        }));
    }
    void TearDown() override {
        intervals->releaseAll();
        QThreadPool::globalInstance()->waitForDone();
        uitest::pointerAway();
    }

    void clickRow(MnemixFilterBaseController* section, int row) {
        auto* list = section->tableView();
        uitest::click(*list->viewport(), list->visualItemRect(list->item(row)).center());
    }
    void clickSection(int row) { uitest::click(*panel->menuItems()[std::size_t(row)]); }

    RecordingTimeline timeline;
    // The recorder's side of the places: what it was asked to rename, the
    // alias it keeps and how often the places were read.
    std::vector<std::pair<std::string, std::string>> renamed;
    std::string placeAlias;
    std::atomic<int> placeReads{0};
    std::shared_ptr<HeldIntervals> intervals = std::make_shared<HeldIntervals>();
    std::unique_ptr<MnemixFilterController> panel;
};

// The button of a hovered place opens its map: the address, the last visit
// in the medium date and short time of the locale, and the name button;
// a name typed there goes to the recorder and the places are read again.
TEST_F(FilterPanelTest, APlacesMapShowsItsLastVisitAndRenamesIt) {
    clickSection(2);
    auto* geo = testsupport::namedChild<MnemixFilterGeoController>(panel, "locationFilterController");
    auto* list = geo->tableView();
    ASSERT_TRUE(spinUntil([&] { return list->isVisible(); }));
    // Newest first: Home on the first row.
    const QRect row = list->visualItemRect(list->item(0));
    uitest::pointerInto(*list->viewport(), row.center());
    const QPoint button = MnemixFilterItemDelegate::buttonRect(row).center();
    uitest::click(*list->viewport(), button);
    PlaceMapPopover* map = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        map = dynamic_cast<PlaceMapPopover*>(geo->mapPopover());
        return map && map->isVisible();
    }));
    EXPECT_TRUE(map->address()->text().startsWith(QString::fromUtf8("Lindenstraße 4")));
    const QString visit = testsupport::namedChild<QLabel>(map, "visitLabel")->text();
    EXPECT_TRUE(visit.startsWith("Last visit: May 14, 2024, ")) << visit.toStdString();
    EXPECT_TRUE(testsupport::namedChild<QPushButton>(map, "nameButton")->isVisible());
    testsupport::spin(300);
    uitest::shot(*map, "FilterPanelTest/place-map");

    const int reads = placeReads;
    uitest::click(*testsupport::namedChild<QPushButton>(map, "nameButton"));
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QLineEdit>(map, "nameField")->isVisible() &&
               testsupport::namedChild<QLineEdit>(map, "nameField")->hasFocus();
    }));
    uitest::key("ctrl+a");
    uitest::type("Cabin");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return !renamed.empty(); }));
    EXPECT_EQ(renamed.front(), (std::pair<std::string, std::string>{"home", "Cabin"}));
    EXPECT_TRUE(spinUntil([&] { return placeReads > reads; })) << "the places are read again";
    EXPECT_TRUE(spinUntil([&] {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == "Cabin") return true;
        return false;
    })) << "the place is listed under its new name";
}

TEST_F(FilterPanelTest, SelectionsIntersectAcrossSectionsAndClearAllComputesOnce) {
    EXPECT_EQ(panel->menuItems().size(), 3u) << "no Space row without desktop-space data";
    EXPECT_EQ(testsupport::namedChild<MnemixFilterGeoController>(panel, "locationFilterController")
                  ->items()[0]
                  .title,
              "Home");

    // Plain clicks toggle rows: Mail, then Notes, both stay selected.
    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController"), 0);
    ASSERT_TRUE(spinUntil([&] { return timeline.applied.size() == 1; }));
    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController"), 1);
    ASSERT_TRUE(spinUntil([&] { return timeline.applied.size() == 2; }));
    EXPECT_EQ(
        testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController")->selectedItems(),
        (std::vector<int>{0, 1}));
    // The two touching periods are one range.
    EXPECT_EQ(timeline.applied.back(), std::vector<DateRange>{at(-3600, -1800)});
    EXPECT_EQ(panel->menuItems()[0]->numberLabel()->text(), "2");
    EXPECT_TRUE(panel->menuItems()[0]->numberView()->isVisible());
    // Selected, with its count and mark, the row's title is not cut.
    for (auto* row : panel->menuItems()) {
        const QLabel* title = row->label();
        EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()))
            << title->text().toStdString();
    }

    // A place: its visit cuts the applications' periods.
    clickSection(2);
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QStackedWidget>(panel, "tabController")->currentIndex() == 2;
    }));
    clickRow(testsupport::namedChild<MnemixFilterGeoController>(panel, "locationFilterController"), 0);
    ASSERT_TRUE(spinUntil([&] { return timeline.applied.size() == 3; }));
    EXPECT_EQ(timeline.applied.back(), std::vector<DateRange>{at(-3000, -1800)});
    EXPECT_EQ(panel->filterDescription(), "Apps: Mail, Notes\nLocation: Home");
    uitest::paintedShot(*panel, "FilterPanelTest/location");

    // A date range outside the visit leaves nothing in common.
    clickSection(1);
    ASSERT_TRUE(spinUntil([&] { return panel->dateFilterController()->tableView()->count() == 9; }));
    clickRow(panel->dateFilterController(), 1);  // Yesterday
    ASSERT_TRUE(spinUntil([&] { return timeline.applied.size() == 4; }));
    EXPECT_TRUE(timeline.applied.back().empty());
    EXPECT_EQ(panel->filterDescription(), "Date: Yesterday\nApps: Mail, Notes\nLocation: Home");
    uitest::paintedShot(*panel, "FilterPanelTest/date");

    timeline.applied.clear();
    uitest::click(*testsupport::namedChild<QPushButton>(panel, "clearAllButton"));
    ASSERT_TRUE(spinUntil([&] { return !timeline.applied.empty(); }));
    QApplication::processEvents();
    ASSERT_EQ(timeline.applied.size(), 1u);
    EXPECT_EQ(timeline.applied.front(), std::vector<DateRange>{panel->dateFilterController()->defaultRange()});
    EXPECT_EQ(panel->dateFilterController()->defaultRange().lowerBound.timeIntervalSince1970(), 0);
    EXPECT_EQ(panel->filterDescription(), "");
    for (auto* row : panel->menuItems()) EXPECT_FALSE(row->numberView()->isVisible());
}

TEST_F(FilterPanelTest, OnlyTheNewestApplicationAnswerReachesTheTimeline) {
    intervals->hold = true;
    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController"), 0);
    ASSERT_TRUE(spinUntil([&] { return intervals->askedCount() == 1; }));
    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController"), 1);
    ASSERT_TRUE(spinUntil([&] { return intervals->askedCount() == 2; }));
    // The newer answer first, then the older one: only the newer lands.
    intervals->release(2);
    ASSERT_TRUE(spinUntil([&] { return timeline.applied.size() == 1; }));
    intervals->release(1);
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    EXPECT_EQ(timeline.applied.size(), 1u);
    EXPECT_EQ(timeline.applied.front(), std::vector<DateRange>{at(-3600, -1800)});
}

TEST_F(FilterPanelTest, SearchKeepsTheSelectionOnTopAndClicksOutsideClose) {
    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController"),
             2);  // Terminal
    ASSERT_TRUE(spinUntil([&] { return timeline.applied.size() == 1; }));
    auto* field =
        testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController")->searchField();
    ASSERT_TRUE(uitest::activate(*panel));
    uitest::click(*field);
    uitest::type(" no");
    ASSERT_TRUE(spinUntil([&] { return field->text() == " no"; }));
    auto* list =
        testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController")->tableView();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Terminal");
    EXPECT_EQ(list->item(1)->text(), "Notes");
    EXPECT_TRUE(list->item(0)->isSelected());
    uitest::paintedShot(*panel, "FilterPanelTest/search");
    // Picking the second row selects Notes, the entry, not row 1.
    clickRow(testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController"), 1);
    ASSERT_TRUE(spinUntil([&] { return timeline.applied.size() == 2; }));
    EXPECT_EQ(
        testsupport::namedChild<MnemixFilterAppController>(panel, "appFilterController")->selectedItems(),
        (std::vector<int>{1, 2}));

    // A press outside asks the timeline to hide the panel; inside never.
    uitest::click(*panel->menuItems()[0]);
    EXPECT_TRUE(timeline.visibility.empty());
    auto outside = uitest::window({200, 100}, {700, 120});
    ASSERT_TRUE(uitest::showAndWait(*outside));
    uitest::click(*outside);
    ASSERT_TRUE(spinUntil([&] { return !timeline.visibility.empty(); }));
    EXPECT_FALSE(timeline.visibility.back());
}

TEST_F(FilterPanelTest, DateButtonsOpenThePickerAndAPickedDayNarrowsTheRange) {
    clickSection(1);
    auto* date = panel->dateFilterController();
    ASSERT_TRUE(spinUntil([&] { return date->isVisible() && date->tableView()->count() == 9; }));
    uitest::click(*testsupport::namedChild<QPushButton>(date, "startButton"));
    ASSERT_TRUE(spinUntil([&] { return date->datePicker()->isVisible(); }));
    EXPECT_EQ(date->pickerState(), DateFilterState::Picker::startDate);
    EXPECT_FALSE(date->tableView()->isVisible());
    auto* calendar =
        dynamic_cast<DatePickerCalendar*>(date->datePicker()->findChild<QWidget*>("datePickerCalendar"));
    ASSERT_TRUE(calendar);
    // The 10th of the shown month (of the start, 1 January 1970).
    DatePickerCellView* tenth = nullptr;
    for (auto& row : calendar->gridRows())
        for (auto* cell : row)
            if (!cell->day().greyed && cell->day().day == 10) tenth = cell;
    ASSERT_TRUE(tenth);
    uitest::paintedShot(*panel, "FilterPanelTest/picker");
    // The section hosts the picker clear and square: its own background
    // shows through the picker's frame, as just beside the picker.
    auto* frame = date->datePicker()->backgroundView();
    EXPECT_EQ(frame->backgroundColor().alpha(), 0);
    EXPECT_EQ(frame->cornerRadius(), 0);
    const QImage seen = panel->grab().toImage();
    const QPoint inFrame =
        date->datePicker()->mapTo(panel.get(), QPoint(3, date->datePicker()->height() / 2));
    EXPECT_EQ(seen.pixelColor(inFrame), seen.pixelColor(inFrame - QPoint(5, 0)));
    const auto tag = tenth->day().tag;
    uitest::click(*tenth);
    ASSERT_TRUE(spinUntil([&] { return date->pickerState() == DateFilterState::Picker::endDate; }));
    EXPECT_EQ(date->startDate(), mnemix::startOfDay(Date::fromTimeIntervalSince1970(double(tag))));
    ASSERT_EQ(timeline.applied.size(), 1u);
    EXPECT_EQ(timeline.applied.back().front().lowerBound, date->startDate());
    // A press outside the picker closes it and brings the list back.
    uitest::click(*panel->menuItems()[1]);
    ASSERT_TRUE(spinUntil([&] { return date->pickerState() == DateFilterState::Picker::hidden; }));
    EXPECT_TRUE(date->tableView()->isVisible());
}

// --- The calendar ---------------------------------------------------------------------

TEST(DatePickerGridTest, WholeWeeksHeadersAndLocales) {
    struct Case {
        const char* locale;
        int year, month;
        std::size_t rows;
        int firstDay;  // the day number in the grid's first cell
        bool anyGrey;
    } cases[] = {
        // February 2015 starts on a Sunday and has 28 days: four rows, no grey day.
        {"en_US", 2015, 2, 4, 1, false},
        // February 2021 starts on a Monday.
        {"de_DE", 2021, 2, 4, 1, false},
        // A 31-day month starting on the last weekday: six rows.
        {"en_US", 2022, 10, 6, 25, true},  // 1 October 2022 is a Saturday
        {"de_DE", 2023, 7, 6, 26, true},   // 1 July 2023 is a Saturday, weeks start Monday
        {"de_DE", 2022, 5, 6, 25, true},   // 1 May 2022 is a Sunday
    };
    for (const auto& c : cases) {
        const auto grid = monthGrid(mnemix::utc(c.year, c.month, 15, 12), c.locale);
        ASSERT_EQ(grid.size(), c.rows) << c.locale << " " << c.year << "-" << c.month;
        EXPECT_EQ(grid.front().front().day, c.firstDay) << c.locale << " " << c.year << "-" << c.month;
        bool grey = false;
        for (const auto& row : grid) {
            ASSERT_EQ(row.size(), 7u);
            for (const auto& day : row) grey = grey || day.greyed;
        }
        EXPECT_EQ(grey, c.anyGrey) << c.locale << " " << c.year << "-" << c.month;
        // Days step by calendar days: each tag is a later day.
        for (std::size_t i = 1; i < grid.size() * 7; ++i)
            EXPECT_GT(grid[i / 7][i % 7].tag, grid[(i - 1) / 7][(i - 1) % 7].tag);
    }
    EXPECT_EQ(firstWeekday("en_US"), 1);
    EXPECT_EQ(firstWeekday("de_DE"), 2);
    EXPECT_EQ(weekdayHeader(1)[0], "Su");
    EXPECT_EQ(weekdayHeader(2)[0], "Mo");
    EXPECT_EQ(weekdayHeader(2)[6], "Su");
}

TEST(DatePickerCalendarTest, MonthsHoverMarksAndPickedDays) {
    DatePickerController picker;
    auto* calendar = new DatePickerCalendar(picker, "de_DE");
    picker.setContent(calendar);
    picker.resize(260, 300);
    picker.move(150, 150);
    std::vector<Date> picked;
    picker.onDayChosen = [&](Date day) { picked.push_back(day); };
    ASSERT_TRUE(uitest::showAndWait(picker));
    EXPECT_EQ(calendar->weekDayLabels().front()->text(), "Mo");
    EXPECT_TRUE(calendar->weekDayLabels()[5]->font().bold());
    // Today's month: no next month; one back enables it.
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(calendar, "nextMonth")->isEnabled());
    uitest::click(*testsupport::namedChild<QPushButton>(calendar, "prevMonth"));
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QPushButton>(calendar, "nextMonth")->isEnabled(); }));
    // 31 March less one month is the last day of February.
    picker.needRefresh = true;
    picker.setDate(mnemix::utc(2023, 3, 31, 12));
    picker.needRefresh = false;
    calendar->previousMonth();
    EXPECT_EQ(mnemix::component(picker.date(), mnemix::CalendarComponent::day), 28);
    EXPECT_EQ(mnemix::component(picker.date(), mnemix::CalendarComponent::month), 2);

    // Month mode: hovering a grey day marks the grey days of its month.
    picker.highlight(DatePickerController::HighlightMode::month, std::nullopt);
    DatePickerCellView* grey = calendar->gridRows().back().back();
    ASSERT_TRUE(grey->day().greyed);
    uitest::pointerInto(*grey);
    ASSERT_TRUE(spinUntil([&] { return calendar->highlightTimestamp() == grey->day().tag; }));
    for (auto& row : calendar->gridRows())
        for (auto* cell : row) EXPECT_EQ(cell->marked, cell->day().greyed && cell->day().day < 15);
    uitest::paintedShot(picker, "DatePickerCalendarTest/month-hover");
    // Week mode: the hovered row.
    picker.highlight(DatePickerController::HighlightMode::week, std::nullopt);
    for (std::size_t r = 0; r < calendar->gridRows().size(); ++r)
        for (auto* cell : calendar->gridRows()[r]) EXPECT_EQ(cell->marked, r + 1 == calendar->gridRows().size());
    // A grey day is inert; a day of the month is picked.
    uitest::click(*grey);
    QApplication::processEvents();
    EXPECT_TRUE(picked.empty());
    DatePickerCellView* day = calendar->gridRows()[1][2];
    uitest::click(*day);
    ASSERT_TRUE(spinUntil([&] { return picked.size() == 1; }));
    EXPECT_EQ(picked.front().timeIntervalSince1970(), double(day->day().tag));
    EXPECT_TRUE(day->isSelected);
    uitest::pointerAway();
    ASSERT_TRUE(spinUntil([&] { return calendar->highlightTimestamp() == 0; }));
}

}  // namespace
