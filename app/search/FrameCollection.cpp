#include "search/FrameCollection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/MediaTime.h"
#include "common/SortedArray.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;
using mnemix::HalfOpenDateRange;

namespace {

struct TickRange {
    std::int64_t lo;
    std::int64_t hi;
};

Date dateOfFrame(std::int64_t frame) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
}

// The walk below moves forward only, so it needs the ranges ascending and
// apart; callers hand them in any order (search hits come in row order), so
// they are sorted and overlapping ones joined here. Empty ranges go.
std::vector<TickRange> ascendingApart(std::vector<TickRange> ranges, bool halfOpen) {
    std::erase_if(ranges, [&](const TickRange& r) { return halfOpen ? r.hi <= r.lo : r.hi < r.lo; });
    std::sort(ranges.begin(), ranges.end(),
              [](const TickRange& a, const TickRange& b) { return a.lo < b.lo; });
    std::vector<TickRange> joined;
    for (const TickRange& range : ranges) {
        if (!joined.empty() && range.lo <= joined.back().hi)
            joined.back().hi = std::max(joined.back().hi, range.hi);
        else
            joined.push_back(range);
    }
    return joined;
}

std::vector<std::int64_t> framesInRanges(const std::vector<std::int64_t>& frames,
                                         std::vector<TickRange> given, bool halfOpen) {
    const std::vector<TickRange> ranges = ascendingApart(std::move(given), halfOpen);
    std::vector<std::int64_t> kept;
    if (frames.empty() || ranges.empty()) return kept;
    const auto first =
        mnemix::binaryFirstIndex(frames, [&](std::int64_t t) { return t >= ranges.front().lo; });
    if (!first) return kept;
    std::size_t r = 0;
    for (std::size_t i = *first; i < frames.size();) {
        const std::int64_t t = frames[i];
        const bool beyond = halfOpen ? t >= ranges[r].hi : t > ranges[r].hi;
        if (beyond) {
            if (++r == ranges.size()) break;
            continue;
        }
        if (t >= ranges[r].lo) kept.push_back(t);
        ++i;
    }
    return kept;
}

template <class Range>
std::vector<TickRange> tickRanges(const std::vector<Range>& ranges) {
    std::vector<TickRange> pairs;
    pairs.reserve(ranges.size());
    for (const Range& range : ranges)
        pairs.push_back({FrameCollection::ticks(range.lowerBound), FrameCollection::ticks(range.upperBound)});
    return pairs;
}

}  // namespace

FrameCollection::FrameCollection(std::vector<std::int64_t> frames)
    : frames_(std::make_shared<const std::vector<std::int64_t>>(std::move(frames))) {}

FrameCollection::FrameCollection(std::shared_ptr<const std::vector<std::int64_t>> frames)
    : frames_(std::move(frames)) {}

std::int64_t FrameCollection::ticks(Date date) {
    // The frame time of a date, as the recorder names its frames.
    return mnemix::pts(date);
}

std::optional<DateRange> FrameCollection::dateRange() const {
    if (frames_->empty()) return std::nullopt;
    return DateRange{dateOfFrame(frames_->front()), dateOfFrame(frames_->back())};
}

std::optional<DateRange> FrameCollection::closedRange(const HalfOpenDateRange& range) {
    const std::int64_t last = ticks(range.upperBound) - 1;
    if (last < ticks(range.lowerBound)) return std::nullopt;
    return DateRange{range.lowerBound, dateOfFrame(last)};
}

FrameCollection FrameCollection::filteredByClosedRange(const DateRange& range) const {
    const std::int64_t lo = ticks(range.lowerBound), hi = ticks(range.upperBound);
    const auto& frames = *frames_;
    const auto first = mnemix::binaryFirstIndex(frames, [&](std::int64_t t) { return t >= lo; });
    const auto last = mnemix::binaryLastIndex(frames, [&](std::int64_t t) { return t <= hi; });
    if (!first || !last || *last < *first) return FrameCollection();
    return FrameCollection(
        std::vector<std::int64_t>(frames.begin() + static_cast<std::ptrdiff_t>(*first),
                                  frames.begin() + static_cast<std::ptrdiff_t>(*last) + 1));
}

FrameCollection FrameCollection::filteredByClosedRanges(
    const std::optional<std::vector<DateRange>>& ranges) const {
    if (!ranges) return FrameCollection(frames_);
    return FrameCollection(framesInRanges(*frames_, tickRanges(*ranges), false));
}

FrameCollection FrameCollection::filteredByRanges(
    const std::optional<std::vector<HalfOpenDateRange>>& ranges) const {
    if (!ranges) return FrameCollection(frames_);
    return FrameCollection(framesInRanges(*frames_, tickRanges(*ranges), true));
}

std::map<Date, std::size_t> FrameCollection::nearestFrameIndices(const std::vector<Date>& dates) const {
    std::map<Date, std::size_t> nearest;
    const auto& frames = *frames_;
    if (frames.empty() || dates.empty()) return nearest;
    // The search only moves forward; dates out of order are visited in
    // order so each still finds its own frame.
    std::vector<std::size_t> order(dates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
    std::size_t i = 0;
    for (const std::size_t k : order) {
        const auto time = static_cast<std::int64_t>(std::llround(dates[k].timeIntervalSince1970() * 600.0));
        auto distance = [&](std::size_t index) {
            return frames[index] > time ? frames[index] - time : time - frames[index];
        };
        while (i + 1 < frames.size() && distance(i + 1) <= distance(i)) ++i;
        nearest[dates[k]] = i;
    }
    return nearest;
}

}  // namespace tavrinox
