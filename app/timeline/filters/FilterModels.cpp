#include "timeline/filters/FilterModels.h"

#include <QString>
#include <algorithm>
#include <map>
#include <mutex>

#include "common/DateFormatting.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;

std::vector<DateRange> mergeRanges(std::vector<DateRange> ranges) {
    if (ranges.size() < 2) return ranges;
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const DateRange& a, const DateRange& b) { return a.lowerBound < b.lowerBound; });
    std::vector<DateRange> merged;
    DateRange current = ranges.front();
    for (const DateRange& next : ranges) {
        if (current.upperBound < next.lowerBound) {
            merged.push_back(current);
            current = next;
        } else if (next.upperBound > current.upperBound) {
            current.upperBound = next.upperBound;
        }
    }
    merged.push_back(current);
    return merged;
}

std::vector<DateRange> intersectRanges(const std::vector<DateRange>& a, const std::vector<DateRange>& b) {
    std::vector<DateRange> out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (!(a[i].upperBound < b[j].lowerBound) && !(b[j].upperBound < a[i].lowerBound))
            out.push_back({std::max(a[i].lowerBound, b[j].lowerBound), std::min(a[i].upperBound, b[j].upperBound)});
        if (a[i].upperBound < b[j].upperBound)
            ++i;
        else
            ++j;
    }
    return out;
}

std::vector<int> carrySelection(const std::vector<FilterItem>& old, const std::vector<int>& selected,
                                const std::vector<FilterItem>& now) {
    std::vector<int> carried;
    for (int index : selected) {
        if (index < 0 || index >= int(old.size())) continue;
        const auto found = std::find(now.begin(), now.end(), old[std::size_t(index)]);
        if (found != now.end()) carried.push_back(int(found - now.begin()));
    }
    std::sort(carried.begin(), carried.end());
    carried.erase(std::unique(carried.begin(), carried.end()), carried.end());
    return carried;
}

std::string normalizedSearch(const std::string& text) {
    return QString::fromStdString(text).trimmed().toLower().toStdString();
}

std::optional<std::vector<int>> searchRows(const std::vector<FilterItem>& items, const std::vector<int>& selected,
                                           const std::string& text) {
    const QString needle = QString::fromStdString(normalizedSearch(text));
    if (needle.isEmpty()) return std::nullopt;
    std::vector<int> rows = selected;
    for (int i = 0; i < int(items.size()); ++i) {
        if (std::find(selected.begin(), selected.end(), i) != selected.end()) continue;
        if (QString::fromStdString(items[std::size_t(i)].title).toLower().contains(needle)) rows.push_back(i);
    }
    return rows;
}

std::vector<int> selectedRows(const std::optional<std::vector<int>>& rows, const std::vector<int>& selected) {
    if (!rows) return selected;
    std::vector<int> out;
    for (int r = 0; r < int(rows->size()); ++r)
        if (std::find(selected.begin(), selected.end(), (*rows)[std::size_t(r)]) != selected.end()) out.push_back(r);
    return out;
}

std::vector<int> selectionOfRows(const std::optional<std::vector<int>>& rows, std::vector<int> picked) {
    std::vector<int> out;
    for (int r : picked) {
        if (!rows) {
            out.push_back(r);
        } else if (r >= 0 && r < int(rows->size())) {
            out.push_back((*rows)[std::size_t(r)]);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string selectionSummary(const std::string& prefix, const std::vector<FilterItem>& items,
                             const std::vector<int>& selected) {
    std::string titles;
    for (int index : selected) {
        if (index < 0 || index >= int(items.size())) continue;
        if (!titles.empty()) titles += ", ";
        titles += items[std::size_t(index)].title;
    }
    return titles.empty() ? std::string() : prefix + titles;
}

// --- Date section ------------------------------------------------------------------

std::vector<FilterItem> datePresets(Date now) {
    const DateRange today = mnemix::dayRange(now);
    const DateRange yesterday = mnemix::dayRange(mnemix::addDays(now, -1).value_or(now.addingTimeInterval(-86400)));
    std::vector<FilterItem> presets{
        {std::nullopt, "Today", today},
        {std::nullopt, "Yesterday", yesterday},
        {std::nullopt, "This week", mnemix::weekRange(now)},
        {std::nullopt, "This month", mnemix::monthRange(now)},
        {std::nullopt, "This year", mnemix::yearRange(now)},
    };
    for (int days : {10, 30, 60, 90})
        presets.push_back({std::nullopt, std::to_string(days) + " days", mnemix::backRange(now, days)});
    return presets;
}

DateFilterState::DateFilterState(Date now) : endDate(mnemix::endOfDay(now)), defaultRange{startDate, endDate} {}

void DateFilterState::toggle(Picker bound) {
    picker = picker == bound ? Picker::hidden : bound;
}

bool DateFilterState::pick(Date day, Date todayStart) {
    switch (picker) {
        case Picker::hidden:
            return false;
        case Picker::startDate:
            startDate = mnemix::startOfDay(day > todayStart ? todayStart : day);
            if (startDate > endDate) endDate = mnemix::endOfDay(startDate);
            picker = Picker::endDate;
            return true;
        case Picker::endDate:
            if (day < startDate)
                endDate = mnemix::endOfDay(startDate);
            else if (day > todayStart)
                endDate = mnemix::endOfDay(todayStart);
            else
                endDate = mnemix::endOfDay(day);
            picker = Picker::hidden;
            return true;
    }
    return false;
}

void DateFilterState::clampToDefaultRange() {
    // A range wholly outside the new default range would end before it
    // starts; it becomes the whole default range instead.
    if (endDate < defaultRange.lowerBound || startDate > defaultRange.upperBound) {
        resetToDefaultRange();
        return;
    }
    if (startDate < defaultRange.lowerBound) startDate = defaultRange.lowerBound;
    if (endDate > defaultRange.upperBound) endDate = defaultRange.upperBound;
}

void DateFilterState::resetToDefaultRange() {
    startDate = defaultRange.lowerBound;
    endDate = defaultRange.upperBound;
}

std::optional<int> DateFilterState::matchingPreset(const std::vector<FilterItem>& presets) const {
    for (int i = 0; i < int(presets.size()); ++i) {
        const auto& range = presets[std::size_t(i)].dateRange;
        if (range && range->lowerBound == startDate && range->upperBound == endDate) return i;
    }
    return std::nullopt;
}

std::string DateFilterState::summary(const std::vector<FilterItem>& items, const std::vector<int>& selected,
                                     const std::function<std::string(Date)>& format) const {
    if (!selected.empty()) return selectionSummary("Date: ", items, selected);
    if (startDate == defaultRange.lowerBound && endDate == defaultRange.upperBound) return {};
    return "Date: " + format(startDate) + "-" + format(endDate);
}

std::string shortDay(Date date) {
    static std::once_flag once;
    static mnemix::DateFormatter* formatter = nullptr;
    std::call_once(once, [] {
        formatter = new mnemix::DateFormatter;
        formatter->setDateFormat(mnemix::localizedDateFormat("MMddyy"));
    });
    return formatter->string(date);
}

// --- Space section -----------------------------------------------------------------

std::vector<FilterItem> spaceItems(const std::vector<SpaceActivationTimes>& spaces) {
    std::vector<FilterItem> items;
    for (const auto& space : spaces) {
        if (space.activations.empty()) continue;
        std::string title = "Untitled Space";
        for (const auto& activation : space.activations)
            if (activation.name) title = *activation.name;
        items.push_back({QString::fromStdString(space.activations.front().persistentID).toUpper().toStdString(),
                         title, std::nullopt});
    }
    return items;
}

std::vector<DateRange> spaceRanges(const std::vector<SpaceActivationTimes>& spaces, const std::vector<int>& selected,
                                   Date now) {
    std::vector<DateRange> ranges;
    for (int index : selected) {
        if (index < 0 || index >= int(spaces.size())) continue;
        for (const auto& activation : spaces[std::size_t(index)].activations) {
            const Date end = activation.endDate.value_or(now);
            if (activation.startDate < end) ranges.push_back({activation.startDate, end});
        }
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const DateRange& a, const DateRange& b) { return a.lowerBound < b.lowerBound; });
    return ranges;
}

// --- Location section --------------------------------------------------------------

std::string placeTitle(const VisitedPlace& place) {
    return !place.alias.empty() && place.alias != place.name ? place.alias : place.city;
}

std::vector<FilterItem> placeItems(const std::vector<VisitedPlace>& places) {
    std::vector<FilterItem> items;
    for (const auto& place : places) items.push_back({place.id, placeTitle(place), std::nullopt});
    return items;
}

std::vector<DateRange> placeRanges(const std::vector<VisitedPlace>& places, const std::vector<int>& selected,
                                   Date now) {
    std::vector<DateRange> ranges;
    for (int index : selected) {
        if (index < 0 || index >= int(places.size()) || !places[std::size_t(index)].visits) continue;
        for (const auto& visit : *places[std::size_t(index)].visits) {
            const Date end = visit.to.value_or(std::max(now, visit.from));
            if (!(end < visit.from)) ranges.push_back({visit.from, end});
        }
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const DateRange& a, const DateRange& b) { return a.lowerBound < b.lowerBound; });
    return ranges;
}

}  // namespace tavrinox
