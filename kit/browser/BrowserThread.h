#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "db/DataRepresentable.h"
#include "db/HistoryValues.h"
#include "sql/Record.h"

namespace mnemix {

class BrowserTreesViewModel;

// A browsing thread: a named group of visit trees the user puts together in
// the app. A row of app.db's "BrowserThread" and the object the thread store
// sends between the app and the recorder. A reference object: the store's
// list, the windows and the messages in flight share one thread.
class BrowserThread : public sql::Record<BrowserThread> {
public:
    enum class TagType { tag, like, todo, note };
    // The case of exactly "tag", "like", "todo" or "note"; none otherwise.
    static std::optional<TagType> tagTypeFromRawValue(std::string_view raw);
    static const char* rawValue(TagType type);

    // Absent until the recorder inserted the row and the answer came back.
    std::optional<std::int64_t> id;
    Date dateCreated;
    // Absent until the first update.
    std::optional<Date> dateUpdated;
    std::string title;
    std::optional<TagType> tagType;
    std::vector<std::string> tags;
    // Row ids of the root visits of the trees the thread covers.
    std::vector<std::int64_t> rootIDs;
    std::int64_t tabCount = 0;
    // Made by the app with a new thread; the recorder's id answer carries it
    // back, so the answer finds its thread whatever was changed meanwhile.
    // Sent in the JSON form only ("clientUUID"), never stored in the row.
    std::optional<std::string> clientUUID;

    BrowserThread(Date dateCreated, std::string title, std::optional<TagType> tagType,
                  std::vector<std::string> tags, std::vector<std::int64_t> rootIDs, std::int64_t tabCount);
    // From a row; DatabaseError (SQLITE_MISMATCH) for a missing required
    // column, a tag type that is none of the four texts, or tags and root
    // ids that are not JSON arrays of strings and integers.
    explicit BrowserThread(const sql::Row& row);

    static std::string databaseTableName() { return "BrowserThread"; }
    // Every column: dates as stored text, the lists as JSON arrays without
    // blanks, absent values as NULL.
    void encode(sql::PersistenceContainer& container) const;

    // The JSON form: dates as seconds since 2001, absent optionals left out.
    // fromJSON throws nlohmann's errors or TextError for a missing key, a
    // value of the wrong kind or an unknown tag type.
    nlohmann::ordered_json json() const;
    static BrowserThread fromJSON(const nlohmann::json& j);
    Data data() const;
    static BrowserThread from(const Data& bytes);

    // The focus periods of the visit trees of rootIDs, earliest first (equal
    // starts keep their order), not merged: a visit in two listed trees
    // counts twice. Empty while the model has not loaded; roots the store
    // does not hold are skipped.
    std::vector<history::HalfOpenRange<Date>> focusDateRanges() const;
    std::vector<history::HalfOpenRange<Date>> focusDateRanges(const BrowserTreesViewModel& model) const;

    // "BrowserThread_AddTable", "BrowserThread_AddTabCount",
    // "BrowserThread_AddDateUpdated", in their order.
    using MigrationStep = std::pair<std::string, std::function<void(sql::Database&)>>;
    static const std::vector<MigrationStep>& migrationSteps();
};

using BrowserThreadRef = std::shared_ptr<BrowserThread>;

// The thread tables' steps join app.db's migrator (the store sits below the
// browser). Once per process, before it first opens app.db; again is a no-op.
void addBrowserThreadMigrations();

// Threads travel in their JSON form; the receiver gets a new object.
template <>
struct DataRepresentable<BrowserThreadRef> {
    static Data data(const BrowserThreadRef& thread);
    static BrowserThreadRef from(const Data& bytes);
};

}  // namespace mnemix
