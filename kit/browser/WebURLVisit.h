#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "db/AttributeSets.h"
#include "db/UpdatePublisher.h"
#include "sql/Record.h"

namespace mnemix {

class WebURLVisit;
using WebURLVisitRef = std::shared_ptr<WebURLVisit>;

// One visit of one address in one browser tab, a row of app.db's
// WebURLVisit. A reference object: the live tab, the visit store and the
// referrer links share it, and two visits are equal only when they are the
// same object. Not locked: its owner serialises every change.
class WebURLVisit : public sql::Record<WebURLVisit> {
public:
    enum class State { open, closed, future };
    static const char* stateText(State state);  // "open", "closed", "future"

    std::optional<std::int64_t> id;
    Date createdAt;
    const std::int64_t webSessionId;
    std::int64_t tabId;
    const std::int64_t webURLId;
    // Linked in memory by the tab tracker; not stored.
    WebURLVisitRef referringWebURLVisit;
    std::optional<std::int64_t> referringWebURLVisitId;
    std::optional<std::string> transition;
    std::optional<std::vector<std::string>> transitionQualifiers;
    std::optional<Date> navigatedToAt;
    std::optional<Date> domReadyAt;
    std::optional<Date> endedAt;
    std::optional<std::string> closeReason;
    std::optional<Date> lastFocusChangeAt;
    std::optional<double> focusDuration;  // seconds
    std::optional<std::string> title;
    std::optional<std::int64_t> windowId;
    std::optional<std::int64_t> index;
    std::optional<bool> hasFocus;
    std::optional<std::int64_t> applicationWindowId;
    // Ticks of 1/600 s since 1970; set together with historyBlob.
    std::optional<std::int64_t> historyUpdatedTs;
    std::optional<Data> historyBlob;
    // The decoded blob, kept after the first decoding; not stored.
    std::optional<history::WebUrlVisitAttributes> parsedHistory;
    // The address text, set by the creator for display; not stored.
    std::string webURL;

    // A new visit; records its first history step at createdAt.
    static WebURLVisitRef make(
        std::optional<std::int64_t> id, Date createdAt, std::int64_t webSessionId, std::int64_t tabId,
        std::int64_t webURLId, std::optional<std::int64_t> referringWebURLVisitId,
        std::optional<std::string> transition, std::optional<std::vector<std::string>> transitionQualifiers,
        std::optional<Date> navigatedToAt, std::optional<Date> domReadyAt, std::optional<Date> endedAt,
        std::optional<std::string> closeReason, std::optional<std::string> title,
        std::optional<std::int64_t> windowId, std::optional<std::int64_t> applicationWindowId,
        std::optional<std::int64_t> index, std::optional<bool> hasFocus, Date now = Date::now());
    // From a row; records no history step. Throws DatabaseError for a
    // missing required column or an unreadable value.
    explicit WebURLVisit(const sql::Row& row);
    WebURLVisit(WebURLVisit&&) = default;
    WebURLVisit(const WebURLVisit&) = delete;
    WebURLVisit& operator=(const WebURLVisit&) = delete;
    // Frees the referrer chain iteratively: long chains would overflow the
    // stack if each visit freed its referrer from its own destructor.
    ~WebURLVisit();

    static std::string databaseTableName() { return "WebURLVisit"; }
    void encode(sql::PersistenceContainer& container) const;
    // Takes the row id and posts "insert".
    void didInsert(std::int64_t rowID);

    nlohmann::ordered_json json() const;
    static WebURLVisitRef fromJSON(const nlohmann::json& j);
    Data data() const;
    static WebURLVisitRef from(const Data& bytes);

    // Room "WebURLVisit": "insert" and "update".
    static const UpdatePublisher<WebURLVisitRef>& publisher();

    // Ends the visit and saves it in one write of activityPool() (or of the
    // write this thread is already in), then posts "update". A failure is
    // printed; endedAt and closeReason stay set in memory.
    void didEnd(Date date, const std::string& reason);

    // Oldest first; a missing date means all visits.
    static std::vector<WebURLVisitRef> all(sql::Database& db, std::optional<Date> since = std::nullopt);
    // Running at the date (created at or before it, ended after it or open).
    static std::vector<WebURLVisitRef> allActiveAt(sql::Database& db, Date activeAt);
    // From memory, no database: the ranked filter of the visit store of
    // BrowserTreesViewModel::shared() (VisitStore::filter), measured as "filter".
    static std::vector<WebURLVisitRef> all(const std::vector<std::string>& urlFilter, std::size_t limit);
    // Of one address, not ended before the date.
    static std::vector<WebURLVisitRef> allForURL(sql::Database& db, std::int64_t urlID, Date endedAfter);

    // The referrer objects, nearest first.
    std::vector<WebURLVisitRef> referringVisitAncestry() const;
    // Their ids; -1 for one without.
    std::vector<std::int64_t> referringVisitAncestryIDs() const;
    bool hasCommonAncestor(const WebURLVisit& other) const;

    State state(Date at) const;
    bool contains(Date date) const;

    std::string urlString() const;
    std::string description() const;
    std::string details() const;
    std::string idInfo() const;
    std::string applicationWindowIdInfo() const;
    std::string windowAndIndexInfo() const;
    std::string visitCountInfo() const;
    std::string transitionInfo() const;
    std::string closedInfo() const;
    std::string focusTimeInfo() const;
    std::string loadTimeInfo() const;
    std::string displayString() const;
    std::string technicalDescription() const;

    // --- Attribute history (tab index, focus, window, screen window, title)

    // Records the current values at `date` and refreshes historyUpdatedTs,
    // historyBlob, lastFocusChangeAt and focusDuration when anything was
    // taken. Does not save the row. `now` bounds the accepted times.
    void updateHistory(Date date, Date now = Date::now());
    // The focused periods up to the last recorded change; none without a
    // blob, empty for a blob that cannot be read.
    std::optional<std::vector<history::HalfOpenRange<Date>>> focusRanges();
    // A copy with the five attributes as they were at the date.
    WebURLVisitRef at(Date date) const;
    // A new object with the stored fields of `other`.
    static WebURLVisitRef copyOf(const WebURLVisit& other);
    // Takes over the changeable fields of another object of the same row.
    void updateValues(const WebURLVisit& from);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Only for the factories above; fields other than these start absent.
    WebURLVisit(Key, std::int64_t webSessionId, std::int64_t webURLId, Date createdAt, std::int64_t tabId);

private:
    static std::vector<WebURLVisitRef> fetchVisits(sql::Database& db, std::string_view sql,
                                                   const sql::StatementArguments& arguments);
    // The decoded blob, or the reason it cannot be read.
    std::optional<history::WebUrlVisitAttributes> decodeHistory(std::string* error) const;
};

// Visits travel in their JSON form; the receiver gets a new object.
template <>
struct DataRepresentable<WebURLVisitRef> {
    static Data data(const WebURLVisitRef& visit);
    static WebURLVisitRef from(const Data& bytes) { return WebURLVisit::from(bytes); }
};

}  // namespace mnemix
