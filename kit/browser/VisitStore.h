#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/Data.h"
#include "common/Date.h"
#include "common/DispatchQueue.h"
#include "db/HistoryValues.h"

// The whole browsing history in memory: visits and addresses by id, every
// visit linked to its referrer both ways, the open visits, a text search and
// a ranked multi-word filter spread over all cores. Built off the main
// thread, then used on the main thread only; it takes no lock.

namespace mnemix {

// Processor cores the process may run on now (its affinity mask), at least 1.
int activeProcessorCount();

namespace visitstore_detail {
// Runs iteration(0) … iteration(n - 1) at the same time (the first on the
// calling thread, the others on Qt's global pool) and returns once all ended.
void concurrentPerform(int n, const std::function<void(int)>& iteration);
}  // namespace visitstore_detail

// The elements that pass `test`, tested in `cores` concurrent chunks of
// ceil(count / cores) elements. Each chunk keeps its order; the chunks
// follow each other in the order they finished, so the overall order is not
// the input order. `test` must be safe to call from several threads.
template <class T, class Test>
std::vector<T> multicoreFilter(const std::vector<T>& elements, const Test& test,
                               int cores = activeProcessorCount()) {
    const std::size_t n = static_cast<std::size_t>(std::max(cores, 1));
    const std::size_t chunk = (elements.size() + n - 1) / n;
    std::vector<T> result;
    DispatchQueue resultQueue("result");
    visitstore_detail::concurrentPerform(static_cast<int>(n), [&](int i) {
        const std::size_t begin = std::min(static_cast<std::size_t>(i) * chunk, elements.size());
        const std::size_t end = std::min(begin + chunk, elements.size());
        std::vector<T> passed;
        for (std::size_t k = begin; k < end; ++k)
            if (test(elements[k])) passed.push_back(elements[k]);
        resultQueue.sync([&] { result.insert(result.end(), passed.begin(), passed.end()); });
    });
    return result;
}

// One address of the store: its row and the ids of its visits in the order
// they entered the store.
class VisitURL {
public:
    struct Record {
        std::int64_t id = 0;
        Date createdAt;
        std::string url;
    };

    explicit VisitURL(Record record) : record(std::move(record)) {}

    Record record;
    std::vector<std::int64_t> visits;
};

// One visit of the store, identified by its row id.
class Visit : public std::enable_shared_from_this<Visit> {
    struct Key {
        explicit Key() = default;
    };

public:
    enum class State { open, closed, future };

    struct Related {
        std::string display;
        std::int64_t id = 0;
        bool operator==(const Related&) const = default;
    };

    // A copy of one stored visit taken when it enters the store.
    struct Record {
        std::int64_t id = 0;
        Date createdAt;
        std::int64_t webSessionId = 0;
        std::int64_t tabId = 0;
        std::int64_t webURLId = 0;
        std::optional<std::int64_t> referringWebURLVisitId;
        std::optional<std::string> transition;
        std::optional<std::vector<std::string>> transitionQualifiers;
        std::optional<Date> navigatedToAt;
        std::optional<Date> domReadyAt;
        std::optional<Date> endedAt;
        std::optional<std::string> closeReason;
        std::optional<Date> lastFocusChangeAt;
        std::optional<double> focusDuration;
        std::string title;           // "" when the visit has none
        std::int64_t windowId = -1;  // -1 when the visit has none
        std::int64_t index = -1;     // -1 when the visit has none
        bool hasFocus = false;       // false when the visit has none
        std::optional<std::int64_t> applicationWindowId;
        std::optional<std::int64_t> historyUpdatedTs;
        std::optional<Data> historyBlob;
        // The visit itself, handed back by the filter.
        WebURLVisitRef webUrlVisit;

        // None for a visit without row id.
        static std::optional<Record> from(const WebURLVisitRef& visit);

        // Each field's name on a line, its value on the next after two
        // blanks ("nil" when absent); no line feed at the end.
        std::string fieldListDescription() const;
    };

    // A visit without children; `visitUrl` is not owned.
    static std::shared_ptr<Visit> make(Record record, const std::shared_ptr<VisitURL>& visitUrl);
    Visit(Key, Record record, const std::shared_ptr<VisitURL>& visitUrl);

    std::int64_t id() const { return record_.id; }
    // Visits are the same visit when their row ids are equal.
    bool operator==(const Visit& other) const { return id() == other.id(); }

    // lower("<address or nourl> <title>"), made once: a later title change
    // does not reach it.
    const std::string searchString;

    const Record& record() const { return record_; }
    // Replaces the record and rebuilds related().
    void setRecord(Record record);

    const std::set<std::int64_t>& childIds() const { return childIds_; }
    // Inserts a child id (a set: again changes nothing) and rebuilds related().
    void insertChildId(std::int64_t id);
    void setChildIds(std::set<std::int64_t> ids);

    // The address as the store knew it when the visit first entered; none
    // when it was not there then, or is gone.
    std::shared_ptr<VisitURL> visitUrl() const { return visitUrl_.lock(); }

    // "id#<id>", "<<referrer>" unless absent or -1, ">child" in ascending order.
    const std::vector<Related>& related() const { return related_; }
    void updateRelated();

    // lower("url#<webURLId> id#<id> <title> <address or nourl>")
    std::string searchKey() const;
    // createdAt as asDate, and "-" with endedAt when it ended.
    std::string timeRangeDescription() const;
    // "<transition or -> <qualifiers as ["a", "b"] or ->"
    std::string transitionDescription() const;
    // "url#<address id> visits:<n> <address>" (the record's address id, 0
    // visits and "nourl" without an address).
    std::string urlDescription() const;
    // "Focus count:<n> duration:<s.2f> wti:(<windowId>,<tabId>,<index>) appWindow:<id or <nil>>"
    std::string focusDescription(Date now = Date::now()) const;

    // closed after endedAt, future before createdAt, open in between (both
    // ends included).
    State state(Date at) const;
    // The visit as it was at `date`: this very object without a history or
    // when it was not open then; otherwise a new visit (outside the store)
    // with the historised fields of that moment.
    std::shared_ptr<Visit> at(Date date);
    // The periods the tab had focus, up to endedAt or `now`; empty without
    // a readable history.
    std::vector<history::HalfOpenRange<Date>> focusRanges(Date now = Date::now()) const;
    // The attribute history, one line per entry under "*title*",
    // "*applicationWindowId*", "*index*", "*focus*", "*windowId*"; the one
    // line "** no history **" without a readable one.
    std::vector<std::string> historyDescription() const;

private:
    std::optional<history::WebUrlVisitAttributes> decodedHistory() const;

    Record record_;
    std::set<std::int64_t> childIds_;
    std::weak_ptr<VisitURL> visitUrl_;
    std::vector<Related> related_;
};

class VisitStore {
public:
    // An empty store: minDate at the latest, maxDate at the earliest date.
    VisitStore() = default;
    // The addresses first, then the visits, each in list order.
    VisitStore(const std::vector<WebURLVisitRef>& visits, const std::vector<WebURL>& urls);

    // The ranked filter: the visits whose search text holds every word,
    // grouped by address, addresses ranked by the summed focus time of their
    // matching visits (largest first), at most `limit` of them, each given
    // as the address's visit that entered the store last. No words: none.
    std::vector<WebURLVisitRef> filter(const std::vector<std::string>& words, std::size_t limit,
                                       int cores = activeProcessorCount()) const;

    // Records the visit as a child of its referrer when both are here.
    void linkToReferrer(std::int64_t visitId);

    // Visits whose latest record has no endedAt.
    const std::set<std::int64_t>& openNow() const { return openNow_; }
    // Visits open at the moment, in id order.
    std::vector<std::int64_t> openVisitIds(Date at) const;
    // Visits whose searchKey holds the lower-cased text, in id order.
    std::vector<std::int64_t> visitIds(std::string_view containing) const;

    // The top of the referrer chain: the first id along it that has no
    // referrer or is not in the store. Walks without recursion; a chain that
    // loops ends at the last id before it would repeat.
    std::int64_t rootId(std::int64_t of) const;

    // Adds or refreshes an address (its visit list stays).
    void add(const WebURL& url);
    // Adds or refreshes a visit from a stored row; a visit without row id is
    // refused (logged).
    void add(const WebURLVisitRef& visit);

    // The visit and all its descendants, depth first, children in ascending
    // id order; each id once. Empty for an id not in the store.
    std::vector<std::int64_t> treeIds(std::int64_t of) const;

    Date minDate() const { return minDate_; }
    Date maxDate() const { return maxDate_; }

    std::shared_ptr<Visit> visit(std::int64_t id) const;
    std::shared_ptr<VisitURL> url(std::int64_t id) const;
    const std::map<std::int64_t, std::shared_ptr<Visit>>& visitsById() const { return visitsById_; }

private:
    std::map<std::int64_t, std::shared_ptr<Visit>> visitsById_;
    std::map<std::int64_t, std::shared_ptr<VisitURL>> urlById_;
    std::set<std::int64_t> openNow_;
    Date minDate_ = Date::distantFuture();
    Date maxDate_ = Date::distantPast();
};

}  // namespace mnemix
