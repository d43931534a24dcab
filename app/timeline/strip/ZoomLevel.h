#pragma once

#include <optional>
#include <string_view>

namespace tavrinox {

// How much time one interval of the activity strip spans: an hour (day
// zoom), a day (week zoom), a week (month zoom) or a month (year zoom).
enum class ZoomLevel { day, week, month, year };

// Exactly "day", "week", "month" or "year"; anything else gives none.
inline std::optional<ZoomLevel> zoomLevelNamed(std::string_view raw) {
    if (raw == "day") return ZoomLevel::day;
    if (raw == "week") return ZoomLevel::week;
    if (raw == "month") return ZoomLevel::month;
    if (raw == "year") return ZoomLevel::year;
    return std::nullopt;
}

}  // namespace tavrinox
