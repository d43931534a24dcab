#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "monitor/ActivityQueries.h"

namespace tavrinox {

// One named group of frames and input-activity counts; shared, so appending
// through any holder changes the one segment.
struct TimeLineSegment {
    TimeLineSegment(std::string name, std::vector<std::int64_t> indices)
        : name(std::move(name)), indices(std::move(indices)) {}
    std::vector<mnemix::ActivityQueries::ActivityCount> activityCounts;
    std::vector<std::int64_t> frames;
    const std::string name;
    std::vector<std::int64_t> indices;

    // "<name> <frames, %6d> <input count, %6d>(<buckets>)".
    std::string description() const;
    // Equal frames make equal segments, whatever their names.
    bool operator==(const TimeLineSegment& other) const { return frames == other.frames; }
};
// Segments with frames first, in order of their first frame; one without
// frames is never less than another.
bool operator<(const TimeLineSegment& a, const TimeLineSegment& b);
using TimeLineSegments = std::vector<std::shared_ptr<TimeLineSegment>>;

// A way of grouping recorded frames by time: per day, hour, month, week,
// weekday, hour of the day, all together, or a custom list. Main thread.
class TimeLineScale {
public:
    enum class Scaling { day, weekDay, hour, hourOfTheDay, month, week, all, custom };

    TimeLineScale(std::string title, Scaling scaling, std::int64_t interval)
        : title(std::move(title)), scaling(scaling), interval(interval) {}

    // The eight standard scales, made once.
    static const std::vector<std::shared_ptr<TimeLineScale>>& defaultScales();

    // The time index of a frame time (1/600 s since 1970) on this scale.
    std::int64_t timeIndex(std::int64_t frameTime) const;
    // The empty segments of the range, named.
    TimeLineSegments makeSegments(mnemix::Date from, mnemix::Date to) const;
    // The segments with the frames and counts that fall into them.
    TimeLineSegments setUpSegments(mnemix::Date from, mnemix::Date to,
                                   const std::optional<std::vector<std::int64_t>>& frames,
                                   const std::optional<std::vector<mnemix::ActivityQueries::ActivityCount>>&
                                       activityCounts) const;

    const std::string title;
    const Scaling scaling;
    // The grid's step in seconds; never 0 (a 0 would divide by zero, so
    // the grid then takes one second).
    std::int64_t interval;
    TimeLineSegments customSegments;
};

}  // namespace tavrinox
