#include "tags/browser/TagCollection.h"

#include <algorithm>

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;

namespace {

using Moment = TagCollection::Moment;
using Iterator = std::vector<Moment>::const_iterator;

// The first moment at or after the date.
Iterator firstAtOrAfter(Iterator begin, Iterator end, Date date) {
    return std::partition_point(begin, end, [date](const Moment& m) { return m.date < date; });
}

// One past the last moment at or before the date.
Iterator pastLastAtOrBefore(Iterator begin, Iterator end, Date date) {
    return std::partition_point(begin, end, [date](const Moment& m) { return !(date < m.date); });
}

}  // namespace

std::shared_ptr<const TagCollection> TagCollection::make(std::vector<Moment> tags) {
    return std::shared_ptr<const TagCollection>(new TagCollection(std::move(tags)));
}

std::shared_ptr<const TagCollection> TagCollection::tags(DateRange range) const {
    const Iterator first = firstAtOrAfter(tags_.begin(), tags_.end(), range.lowerBound);
    const Iterator past = pastLastAtOrBefore(tags_.begin(), tags_.end(), range.upperBound);
    if (past <= first) return make({});
    return make({first, past});
}

std::shared_ptr<const TagCollection> TagCollection::filtered(
    const std::optional<std::vector<DateRange>>& ranges) const {
    if (!ranges) return shared_from_this();
    std::vector<Moment> kept;
    if (tags_.empty() || ranges->empty()) return make({});
    Iterator moment = firstAtOrAfter(tags_.begin(), tags_.end(), ranges->front().lowerBound);
    for (const DateRange& range : *ranges) {
        // A moment past this range's end is looked at again by the next.
        for (; moment != tags_.end() && !(range.upperBound < moment->date); ++moment)
            if (!(moment->date < range.lowerBound)) kept.push_back(*moment);
        if (moment == tags_.end()) break;
    }
    return make(std::move(kept));
}

}  // namespace tavrinox
