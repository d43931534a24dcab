#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "edgedb/SpaceActivations.h"
#include "monitor/ActivityQueries.h"

namespace tavrinox {

// One entry of a filter section's list.
struct FilterItem {
    std::optional<std::string> id;
    std::string title;
    std::optional<mnemix::DateRange> dateRange;

    // Ids decide when both entries have one; otherwise title and range.
    bool operator==(const FilterItem& other) const {
        if (id && other.id) return *id == *other.id;
        return title == other.title && dateRange == other.dateRange;
    }
};

// Joins overlapping or touching ranges; the result is sorted by start.
std::vector<mnemix::DateRange> mergeRanges(std::vector<mnemix::DateRange> ranges);
// The moments in both lists (each sorted by start); touching counts as overlap.
std::vector<mnemix::DateRange> intersectRanges(const std::vector<mnemix::DateRange>& a,
                                               const std::vector<mnemix::DateRange>& b);

// The selection after a section's entries were replaced: each previously
// selected entry that is still present, at its new index, ascending.
std::vector<int> carrySelection(const std::vector<FilterItem>& old, const std::vector<int>& selected,
                                const std::vector<FilterItem>& now);

// The search text as the lists compare it: trimmed and lower-cased.
std::string normalizedSearch(const std::string& text);
// The rows of a searched list: the selected entries first, then the other
// entries whose title contains the text; none for an empty text (all rows).
std::optional<std::vector<int>> searchRows(const std::vector<FilterItem>& items,
                                           const std::vector<int>& selected, const std::string& text);
// The rows to show selected for a selection, through the searched rows.
std::vector<int> selectedRows(const std::optional<std::vector<int>>& rows, const std::vector<int>& selected);
// The selection that selected rows stand for, ascending.
std::vector<int> selectionOfRows(const std::optional<std::vector<int>>& rows, std::vector<int> selectedRows);

// "<prefix>a, b" of the selected entries' titles; empty without a selection.
std::string selectionSummary(const std::string& prefix, const std::vector<FilterItem>& items,
                             const std::vector<int>& selected);

// --- Date section.

// The nine presets at a moment, in list order.
std::vector<FilterItem> datePresets(mnemix::Date now);

// The date section's range, presets and the picker's bound being edited.
struct DateFilterState {
    enum class Picker { hidden, startDate, endDate };

    mnemix::Date startDate = mnemix::Date::fromTimeIntervalSince1970(0);
    mnemix::Date endDate;
    mnemix::DateRange defaultRange;
    Picker picker = Picker::hidden;

    explicit DateFilterState(mnemix::Date now);

    // The start or end button: opens the picker for that bound, closes it
    // when it is open for it already.
    void toggle(Picker bound);
    // A day picked in the picker, with today's start; true when the range
    // changed (the filters are applied then).
    bool pick(mnemix::Date day, mnemix::Date todayStart);
    // Cuts the range to the default range; a range wholly outside it
    // becomes the whole default range, so the start never passes the end.
    void clampToDefaultRange();
    void resetToDefaultRange();
    // The first preset whose range has exactly these bounds.
    std::optional<int> matchingPreset(const std::vector<FilterItem>& presets) const;
    // "Date: <presets>", "Date: <from>-<to>" or empty at the default range.
    std::string summary(const std::vector<FilterItem>& items, const std::vector<int>& selected,
                        const std::function<std::string(mnemix::Date)>& format) const;
};

// The "MMddyy" day of the button titles and the summary, in the user's locale.
std::string shortDay(mnemix::Date date);

// --- Space section.

// One entry per space: its id in upper-case UUID text, its latest name.
std::vector<FilterItem> spaceItems(const std::vector<SpaceActivationTimes>& spaces);
// The activation periods of the selected spaces, a running one up to now,
// sorted by start (stable).
std::vector<mnemix::DateRange> spaceRanges(const std::vector<SpaceActivationTimes>& spaces,
                                           const std::vector<int>& selected, mnemix::Date now);

// --- Location section.

using VisitedPlace = mnemix::ActivityQueries::VisitedLocation;
// The alias when set and not the name, else the city.
std::string placeTitle(const VisitedPlace& place);
std::vector<FilterItem> placeItems(const std::vector<VisitedPlace>& places);
// The visits of the selected places, sorted by their start; a visit still
// going on lasts until now.
std::vector<mnemix::DateRange> placeRanges(const std::vector<VisitedPlace>& places,
                                           const std::vector<int>& selected, mnemix::Date now);

}  // namespace tavrinox
