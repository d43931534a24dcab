// test-batch: alone
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "timeline/filters/FilterModels.h"

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using mnemix::utc;

namespace {

// The calendar reads zone and locale once: Berlin (clocks forward on
// 2024-03-31, a 23-hour day) and US weeks, which start on Sunday.
const bool berlin = [] {
    setenv("TZ", "Europe/Berlin", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    tzset();
    return true;
}();

// Berlin wall time as a date (CET +1 before 31 March 2024 02:00, CEST +2 after).
Date berlinTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    const bool summer = (mo > 3 && mo < 10) || (mo == 3 && (d > 31 || (d == 31 && h >= 2)));
    return utc(y, mo, d, h, mi, s).addingTimeInterval(summer ? -7200 : -3600);
}
Date endOf(int y, int mo, int d) {
    return berlinTime(y, mo, d, 23, 59, 59).addingTimeInterval(0.999);
}
DateRange range(Date a, Date b) {
    return {a, b};
}
DateRange sec(double a, double b) {
    return {Date{a}, Date{b}};
}

TEST(FilterRangesTest, MergeAndIntersectTables) {
    struct Merge {
        const char* name;
        std::vector<DateRange> in, out;
    } merges[] = {
        {"empty", {}, {}},
        {"one", {sec(5, 9)}, {sec(5, 9)}},
        {"touching merge", {sec(10, 20), sec(0, 10)}, {sec(0, 20)}},
        {"nested", {sec(0, 30), sec(5, 10)}, {sec(0, 30)}},
        {"disjoint sorted", {sec(20, 30), sec(0, 10)}, {sec(0, 10), sec(20, 30)}},
        {"chain", {sec(0, 5), sec(4, 8), sec(8, 9), sec(12, 13)}, {sec(0, 9), sec(12, 13)}},
    };
    for (const auto& c : merges) EXPECT_EQ(mergeRanges(c.in), c.out) << c.name;

    struct Intersect {
        const char* name;
        std::vector<DateRange> a, b, out;
    } intersections[] = {
        {"empty side", {}, {sec(0, 10)}, {}},
        {"touching overlap", {sec(0, 10)}, {sec(10, 20)}, {sec(10, 10)}},
        {"nested", {sec(0, 100)}, {sec(10, 20), sec(30, 40)}, {sec(10, 20), sec(30, 40)}},
        {"disjoint", {sec(0, 5)}, {sec(6, 9)}, {}},
        {"staggered", {sec(0, 10), sec(20, 30)}, {sec(5, 25)}, {sec(5, 10), sec(20, 25)}},
    };
    for (const auto& c : intersections) {
        EXPECT_EQ(intersectRanges(c.a, c.b), c.out) << c.name;
        EXPECT_EQ(intersectRanges(c.b, c.a), c.out) << c.name << " swapped";
    }
}

TEST(FilterItemTest, EqualityAndCarryOver) {
    const FilterItem a{"A", "Home", std::nullopt}, a2{"A", "Renamed", sec(0, 1)};
    const FilterItem mail{std::nullopt, "Mail", std::nullopt}, mailDay{std::nullopt, "Mail", sec(0, 1)};
    EXPECT_EQ(a, a2);
    EXPECT_FALSE(mail == mailDay);
    EXPECT_EQ(mail, (FilterItem{std::nullopt, "Mail", std::nullopt}));

    const FilterItem b{std::nullopt, "B", std::nullopt}, c{std::nullopt, "C", std::nullopt};
    struct Case {
        const char* name;
        std::vector<FilterItem> now;
        std::vector<int> selected;
    } cases[] = {
        {"same entries", {a, b, c}, {0, 2}},
        {"reordered", {c, b, a}, {0, 2}},
        {"one lost", {b, a}, {1}},
        {"all lost", {b}, {}},
    };
    for (const auto& cs : cases) EXPECT_EQ(carrySelection({a, b, c}, {0, 2}, cs.now), cs.selected) << cs.name;
}

TEST(FilterSearchTest, SelectedStayOnTopAndRowsMapBack) {
    const std::vector<FilterItem> apps{{std::nullopt, "Mail", std::nullopt},
                                       {std::nullopt, "Safari", std::nullopt},
                                       {std::nullopt, "Gmail", std::nullopt},
                                       {std::nullopt, "Notes", std::nullopt}};
    EXPECT_EQ(searchRows(apps, {}, "  MAIL \n"), (std::vector<int>{0, 2}));
    // A selected entry that does not match stays listed first.
    const auto rows = searchRows(apps, {3}, "mail");
    EXPECT_EQ(rows, (std::vector<int>{3, 0, 2}));
    EXPECT_EQ(selectedRows(rows, {3}), std::vector<int>{0});
    // Picking the second row while searching selects entry 0, not row 1.
    EXPECT_EQ(selectionOfRows(rows, {1, 0}), (std::vector<int>{0, 3}));
    // Deselecting it while searching: only the other row stays selected.
    EXPECT_EQ(selectionOfRows(rows, {1}), std::vector<int>{0});
    EXPECT_EQ(searchRows(apps, {3}, "   "), std::nullopt);
    EXPECT_EQ(selectedRows(std::nullopt, {1, 3}), (std::vector<int>{1, 3}));
    EXPECT_EQ(selectionSummary("Apps: ", apps, {0, 2}), "Apps: Mail, Gmail");
    EXPECT_EQ(selectionSummary("Apps: ", apps, {}), "");
}

TEST(DateFilterTest, PresetsAcrossTheClockChange) {
    ASSERT_TRUE(berlin);
    // Sunday 31 March 2024, 15:00, the day the clocks go forward.
    const Date now = berlinTime(2024, 3, 31, 15);
    const auto presets = datePresets(now);
    struct Row {
        const char* title;
        DateRange range;
    } rows[] = {
        {"Today", range(berlinTime(2024, 3, 31), endOf(2024, 3, 31))},
        {"Yesterday", range(berlinTime(2024, 3, 30), endOf(2024, 3, 30))},
        {"This week", range(berlinTime(2024, 3, 31), endOf(2024, 4, 6))},
        {"This month", range(berlinTime(2024, 3, 1), endOf(2024, 3, 31))},
        {"This year", range(berlinTime(2024, 1, 1), endOf(2024, 12, 31))},
        {"10 days", range(berlinTime(2024, 3, 21), endOf(2024, 3, 31))},
        {"30 days", range(berlinTime(2024, 3, 1), endOf(2024, 3, 31))},
        {"60 days", range(berlinTime(2024, 1, 31), endOf(2024, 3, 31))},
        {"90 days", range(berlinTime(2024, 1, 1), endOf(2024, 3, 31))},
    };
    ASSERT_EQ(presets.size(), std::size(rows));
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].title, rows[i].title);
        ASSERT_TRUE(presets[i].dateRange) << rows[i].title;
        EXPECT_EQ(presets[i].dateRange->lowerBound.timeIntervalSince1970(),
                  rows[i].range.lowerBound.timeIntervalSince1970())
            << rows[i].title;
        EXPECT_NEAR(presets[i].dateRange->upperBound.timeIntervalSince1970(),
                    rows[i].range.upperBound.timeIntervalSince1970(), 1e-4)
            << rows[i].title;
        EXPECT_FALSE(presets[i].id);
    }
    // The 23-hour day is a day all the same.
    EXPECT_NEAR(presets[0].dateRange->upperBound.timeIntervalSince(presets[0].dateRange->lowerBound),
                23 * 3600 - 0.001, 1e-4);
}

TEST(DateFilterTest, PickerSequencesClampsAndSummaries) {
    const Date now = berlinTime(2024, 3, 31, 15);
    const Date today = berlinTime(2024, 3, 31);
    const auto format = [](Date d) { return std::to_string(std::int64_t(d.timeIntervalSince1970())); };

    DateFilterState state(now);
    EXPECT_EQ(state.startDate.timeIntervalSince1970(), 0);
    EXPECT_EQ(state.defaultRange, range(state.startDate, state.endDate));
    EXPECT_EQ(state.summary({}, {}, format), "");

    using P = DateFilterState::Picker;
    // The buttons' state table.
    struct Toggle {
        P from, press, to;
    } toggles[] = {{P::hidden, P::startDate, P::startDate}, {P::hidden, P::endDate, P::endDate},
                   {P::startDate, P::startDate, P::hidden}, {P::startDate, P::endDate, P::endDate},
                   {P::endDate, P::endDate, P::hidden},     {P::endDate, P::startDate, P::startDate}};
    for (const auto& t : toggles) {
        state.picker = t.from;
        state.toggle(t.press);
        EXPECT_EQ(state.picker, t.to);
    }

    state.picker = P::hidden;
    EXPECT_FALSE(state.pick(today, today));

    // A future start becomes today's start and goes on to the end bound.
    state.picker = P::startDate;
    state.endDate = endOf(2024, 3, 10);
    ASSERT_TRUE(state.pick(berlinTime(2024, 4, 5, 12), today));
    EXPECT_EQ(state.startDate, today);
    EXPECT_NEAR(state.endDate.timeIntervalSince1970(), endOf(2024, 3, 31).timeIntervalSince1970(), 1e-4);
    EXPECT_EQ(state.picker, P::endDate);
    // An end before the start becomes the end of the start's day.
    ASSERT_TRUE(state.pick(berlinTime(2024, 3, 2), today));
    EXPECT_NEAR(state.endDate.timeIntervalSince1970(), endOf(2024, 3, 31).timeIntervalSince1970(), 1e-4);
    EXPECT_EQ(state.picker, P::hidden);
    // A future end becomes the end of today.
    state.picker = P::startDate;
    state.pick(berlinTime(2024, 3, 20, 17), today);
    EXPECT_EQ(state.startDate, berlinTime(2024, 3, 20));
    state.pick(berlinTime(2024, 6, 1), today);
    EXPECT_NEAR(state.endDate.timeIntervalSince1970(), endOf(2024, 3, 31).timeIntervalSince1970(), 1e-4);

    // A custom range is summed up by its days; one equal to a preset by name.
    EXPECT_EQ(state.summary({}, {}, format),
              "Date: " + format(state.startDate) + "-" + format(state.endDate));
    const auto presets = datePresets(now);
    state.startDate = presets[5].dateRange->lowerBound;
    state.endDate = presets[5].dateRange->upperBound;
    EXPECT_EQ(state.matchingPreset(presets), 5);
    EXPECT_EQ(state.summary(presets, {5}, format), "Date: 10 days");
    state.startDate = berlinTime(2024, 3, 22);
    EXPECT_EQ(state.matchingPreset(presets), std::nullopt);

    // Clamping cuts each bound; a range wholly outside takes the default.
    struct Clamp {
        const char* name;
        DateRange range, defaults, out;
    } clamps[] = {
        {"inside", sec(10, 20), sec(0, 30), sec(10, 20)},
        {"both cut", sec(0, 40), sec(10, 30), sec(10, 30)},
        {"start cut", sec(5, 20), sec(10, 30), sec(10, 20)},
        {"wholly before", sec(0, 5), sec(10, 30), sec(10, 30)},
        {"wholly after", sec(40, 50), sec(10, 30), sec(10, 30)},
    };
    for (const auto& c : clamps) {
        state.startDate = c.range.lowerBound;
        state.endDate = c.range.upperBound;
        state.defaultRange = c.defaults;
        state.clampToDefaultRange();
        EXPECT_EQ(range(state.startDate, state.endDate), c.out) << c.name;
        EXPECT_LE(state.startDate, state.endDate) << c.name;
    }
}

TEST(SectionEntriesTest, SpacesAndPlaces) {
    const Date now = utc(2024, 5, 1, 12);
    auto activation = [](const char* id, double from, std::optional<double> to,
                         std::optional<std::string> name) {
        SpaceActivation a;
        a.persistentID = id;
        a.startDate = utc(2024, 5, 1).addingTimeInterval(from);
        if (to) a.endDate = utc(2024, 5, 1).addingTimeInterval(*to);
        a.name = std::move(name);
        return a;
    };
    const std::vector<SpaceActivationTimes> spaces{
        {{activation("ab-1", 0, 100, "Work"), activation("ab-1", 200, 200, std::nullopt),
          activation("ab-1", 300, std::nullopt, "Focus")}},
        {{activation("cd-2", 50, 60, std::nullopt)}},
    };
    const auto items = spaceItems(spaces);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "AB-1");
    EXPECT_EQ(items[0].title, "Focus");
    EXPECT_EQ(items[1].title, "Untitled Space");
    const Date day = utc(2024, 5, 1);
    // An empty activation adds nothing; the running one lasts until now.
    EXPECT_EQ(spaceRanges(spaces, {0, 1}, now),
              (std::vector<DateRange>{range(day, day.addingTimeInterval(100)),
                                      range(day.addingTimeInterval(50), day.addingTimeInterval(60)),
                                      range(day.addingTimeInterval(300), now)}));

    auto place = [](std::string id, std::string name, std::string alias, std::string city) {
        VisitedPlace p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.alias = std::move(alias);
        p.city = std::move(city);
        return p;
    };
    std::vector<VisitedPlace> places{place("1", "Main St 1", "", "Berlin"),
                                     place("2", "Office", "Office", "Hamburg"),
                                     place("3", "Lab", "Work", "Bonn")};
    EXPECT_EQ(placeTitle(places[0]), "Berlin");
    EXPECT_EQ(placeTitle(places[1]), "Hamburg");
    EXPECT_EQ(placeTitle(places[2]), "Work");
    places[0].visits = std::vector<mnemix::ActivityQueries::LocationVisit>{
        {"v1", utc(2024, 5, 1, 9), utc(2024, 5, 1, 10), "1"}};
    places[2].visits = std::vector<mnemix::ActivityQueries::LocationVisit>{
        {"v2", utc(2024, 5, 1, 8), utc(2024, 5, 1, 8, 30), "3"},
        {"v3", utc(2024, 5, 1, 11), std::nullopt, "3"}};
    EXPECT_EQ(placeRanges(places, {0, 1, 2}, now),
              (std::vector<DateRange>{range(utc(2024, 5, 1, 8), utc(2024, 5, 1, 8, 30)),
                                      range(utc(2024, 5, 1, 9), utc(2024, 5, 1, 10)),
                                      range(utc(2024, 5, 1, 11), now)}));

    // Home, Office, Homburg with Office selected: "hom" lists Office first.
    const std::vector<FilterItem> named{
        {"h", "Home", std::nullopt}, {"o", "Office", std::nullopt}, {"b", "Homburg", std::nullopt}};
    EXPECT_EQ(searchRows(named, {1}, "hom"), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(selectionSummary("Location: ", named, {0, 1}), "Location: Home, Office");
}

}  // namespace
