#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"

namespace tavrinox {

// The frames on show: ascending frame times in ticks of 1/600 s since 1970,
// narrowed by date filters. Immutable; every filter gives a new collection,
// and copies share the frames. Dates become ticks truncated toward zero.
class FrameCollection {
public:
    // `frames` must be ascending, as the frame reader delivers them.
    explicit FrameCollection(std::vector<std::int64_t> frames = {});

    const std::vector<std::int64_t>& frames() const { return *frames_; }

    // From the first frame's date to the last one's; none without frames.
    std::optional<mnemix::DateRange> dateRange() const;

    // The frames inside the range, both ends included.
    FrameCollection filteredByClosedRange(const mnemix::DateRange& range) const;
    // The frames inside any of the ranges, ends included; no list keeps this
    // collection as it is (sharing its frames), an empty one keeps nothing.
    // The ranges may come in any order and overlap.
    FrameCollection filteredByClosedRanges(const std::optional<std::vector<mnemix::DateRange>>& ranges) const;
    // The same with the upper ends left out.
    FrameCollection filteredByRanges(
        const std::optional<std::vector<mnemix::HalfOpenDateRange>>& ranges) const;

    // The index of the frame nearest to each date (dates rounded to the
    // nearest tick); on equal distance the later frame. One forward pass.
    std::map<mnemix::Date, std::size_t> nearestFrameIndices(const std::vector<mnemix::Date>& dates) const;

    // A date's ticks, truncated toward zero; a date within a thousandth of a
    // tick of a whole tick is that tick.
    static std::int64_t ticks(mnemix::Date date);
    // The closed range holding the frames of a half-open one: up to the tick
    // before its end, since the frame at the end belongs to what follows (a
    // hair below a tick is still that tick). None when no tick is left.
    static std::optional<mnemix::DateRange> closedRange(const mnemix::HalfOpenDateRange& range);

private:
    explicit FrameCollection(std::shared_ptr<const std::vector<std::int64_t>> frames);

    std::shared_ptr<const std::vector<std::int64_t>> frames_;
};

}  // namespace tavrinox
