#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/CalendarRanges.h"
#include "monitor/ActivityQueries.h"

namespace tavrinox {

// Tagged moments in ascending date order (equal dates allowed; never
// sorted here), cut down by time. Ranges are closed and a list of ranges is
// ascending and without overlap. Immutable, so a collection may be shared
// between threads.
class TagCollection : public std::enable_shared_from_this<TagCollection> {
public:
    using Moment = mnemix::ActivityQueries::TaggedMoment;

    static std::shared_ptr<const TagCollection> make(std::vector<Moment> tags);

    const std::vector<Moment>& tags() const { return tags_; }

    // The moments inside the range, both bounds included: two binary searches.
    std::shared_ptr<const TagCollection> tags(mnemix::DateRange range) const;
    // This very collection without a list, else the moments inside any of
    // the ranges, in one walk forward over both lists.
    std::shared_ptr<const TagCollection> filtered(
        const std::optional<std::vector<mnemix::DateRange>>& ranges) const;

private:
    explicit TagCollection(std::vector<Moment> tags) : tags_(std::move(tags)) {}

    std::vector<Moment> tags_;
};

}  // namespace tavrinox
