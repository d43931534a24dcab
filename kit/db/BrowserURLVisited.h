#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

// One browser visit as one flat event, as the system monitor's visit query
// answers. app.db has no table of its own for it.
struct BrowserURLVisited {
    Date date;
    std::string event;
    std::int64_t browserId = -1;
    std::string url;
    std::string title;
    std::optional<std::int64_t> referringVisitId;
    std::string transition;
    std::string browser;
    std::string browserGuid;
    std::int64_t visitId = 0;
    std::int64_t windowId = -1;
    std::int64_t index = -1;
    std::int64_t tabId = -1;
    std::optional<Date> dateDOMReady;
    std::optional<Date> closedAt;
    std::optional<std::string> closedReason;

    BrowserURLVisited() = default;
    // The row form: a column per field, named as the field; the optional
    // ones may be missing or NULL, every other is required (DatabaseError).
    explicit BrowserURLVisited(const sql::Row& row);
    void encode(sql::PersistenceContainer& container) const;

    // Whether `moment` lies from `date` to `closedAt` (now while open),
    // both ends included.
    bool contains(Date moment) const;
    // "<asDate> BrowserURLVisited: <url> dateDOMReady:<asDate|-> closedAt:<asDate|->
    // closedReason:<reason|-> title:'<title>'"
    std::string description() const;

    // Keys in field order, absent optional fields left out; reading takes
    // missing or null optional keys as absent and throws nlohmann's errors
    // for a missing or mistyped required one.
    nlohmann::ordered_json json() const;
    static BrowserURLVisited fromJSON(const nlohmann::json& j);
};

// One detail event of a visit, copied once from the older recorder
// database's SideDataPoint rows into app.db's "BrowserURLVisitedDetail".
struct BrowserURLVisitedDetail : sql::Record<BrowserURLVisitedDetail> {
    Date date;
    std::int64_t visitId = 0;
    std::string event;
    std::optional<std::int64_t> parentId;
    std::map<std::string, std::string> data;  // stored as JSON object text

    BrowserURLVisitedDetail() = default;
    explicit BrowserURLVisitedDetail(const sql::Row& row);

    static std::string databaseTableName() { return "BrowserURLVisitedDetail"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t) {}

    // "<asDate> BrowserURLVisitedDetail: <event> [\"key\": \"value\", ...]"
    std::string description() const;

    // Keys in field order; `parentId` may be missing or null, `data` is
    // required (nlohmann's errors otherwise).
    nlohmann::ordered_json json() const;
    static BrowserURLVisitedDetail fromJSON(const nlohmann::json& j);

    // The copy of the older database's detail events, once per app.db
    // (marker "BrowserURLVisitedDetail.migrated0"), inside the caller's write
    // of `db` and read of `old`; throws the first failed statement.
    static void copyFromOld(sql::Database& db, sql::Database& old);
};

}  // namespace mnemix
