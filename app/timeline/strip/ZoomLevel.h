#pragma once

namespace tavrinox {

// How much time one interval of the activity strip spans: an hour (day
// zoom), a day (week zoom), a week (month zoom) or a month (year zoom).
enum class ZoomLevel { day, week, month, year };

}  // namespace tavrinox
