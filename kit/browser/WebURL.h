#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "db/HistoryValues.h"
#include "db/UpdatePublisher.h"
#include "sql/Record.h"

namespace mnemix {

// One web address, stored once in app.db's WebUrl; visits refer to it by id.
class WebURL : public sql::Record<WebURL> {
public:
    std::optional<std::int64_t> id;
    Date createdAt;
    std::string url;
    // Counted in memory only; 0 for every record read back.
    std::int64_t visitCount = 0;

    explicit WebURL(const sql::Row& row);

    static std::string databaseTableName() { return "WebURL"; }
    void encode(sql::PersistenceContainer& container) const;
    // Takes the row id and announces the new address.
    void didInsert(std::int64_t rowID);

    nlohmann::ordered_json json() const;
    static WebURL fromJSON(const nlohmann::json& j);
    Data data() const;
    static WebURL from(const Data& bytes);

    // Room "WebURL": "insert" with each new address.
    static const UpdatePublisher<WebURL>& publisher();

    // The address with exactly this text, or none.
    static std::optional<WebURL> find(sql::Database& db, const std::string& url);
    // The address of the row; TextError "record not found WebURL#<id>".
    static WebURL find(sql::Database& db, std::int64_t id);
    // The stored address, or a new row (announced on publisher()). Browser
    // pages ("chrome..." texts) are refused with TextError
    // "don't store chrome <url>" before anything is read.
    static WebURL findOrCreate(sql::Database& db, const std::string& url);

    void recordVisit() { ++visitCount; }

    // "WebURL(<id|-1>) <url>"
    std::string description() const;

    // The process-wide id → address table: filled once from activityPool(),
    // then kept current from publisher()'s messages. Readable from any thread.
    static void loadAndStartRealTimeCache();
    // From the table only, never the database: none before it is loaded.
    static std::optional<WebURL> urlFor(std::int64_t id);
    static std::optional<WebURL> urlFor(const std::string& url);

    // The focus periods and focus seconds of the address's visits, answered
    // by BrowserTreesViewModel::shared() once it has loaded (empty and 0
    // before). The instance forms need a stored record.
    std::vector<history::HalfOpenRange<Date>> focusDateRanges() const;
    double totalFocusDuration(Date since = Date::distantPast()) const;
    static double totalFocusDuration(std::int64_t id, Date since = Date::distantPast());

    // Tests: forgets the table and its subscription.
    static void resetCacheForTesting();

private:
    WebURL(std::string url, Date createdAt) : createdAt(createdAt), url(std::move(url)) {}
};

}  // namespace mnemix
