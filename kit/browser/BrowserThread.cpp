#include "browser/BrowserThread.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "browser/BrowserTreesViewModel.h"
#include "common/Failure.h"
#include "common/JSONCoding.h"
#include "db/BrowserJSON.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "sql/Database.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

constexpr const char* tagTypeTexts[] = {"tag", "like", "todo", "note"};

// Strict readers: a number with a fraction is no integer, a number no text.
std::int64_t integer(const nlohmann::json& v, const char* what) {
    if (!v.is_number_integer()) throw TextError(std::string("BrowserThread.") + what + ": not an integer");
    return v.get<std::int64_t>();
}

std::vector<std::string> strings(const nlohmann::json& v, const char* what) {
    if (!v.is_array()) throw TextError(std::string("BrowserThread.") + what + ": not a list");
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) throw TextError(std::string("BrowserThread.") + what + ": not a text");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::vector<std::int64_t> integers(const nlohmann::json& v, const char* what) {
    if (!v.is_array()) throw TextError(std::string("BrowserThread.") + what + ": not a list");
    std::vector<std::int64_t> out;
    for (const auto& e : v) out.push_back(integer(e, what));
    return out;
}

BrowserThread::TagType tagTypeOf(const std::string& raw) {
    auto type = BrowserThread::tagTypeFromRawValue(raw);
    if (!type)
        throw TextError("BrowserThread.tagType: cannot initialize TagType from invalid String value " + raw);
    return *type;
}

// A row column holding a JSON list.
template <class T, class Read>
T listColumn(const sql::Row& row, const char* column, Read read) {
    const std::string text = row.require<std::string>(column);
    try {
        return read(parseBoundedJSON(text), column);
    } catch (const std::exception& error) {
        throw sql::DatabaseError(
            SQLITE_MISMATCH, std::string("could not decode BrowserThread.") + column + ": " + error.what());
    }
}

std::string compactText(const nlohmann::json& value) {
    const Data bytes = compactJSON(value);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

void addBrowserThreadMigrations() {
    static std::once_flag once;
    std::call_once(once, [] {
        DBStorage::addMigrationOwner([](MainMigrations& migrations) {
            for (const auto& [identifier, body] : BrowserThread::migrationSteps())
                migrations.add(identifier, body);
        });
    });
}

std::optional<BrowserThread::TagType> BrowserThread::tagTypeFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(tagTypeTexts); ++i)
        if (raw == tagTypeTexts[i]) return static_cast<TagType>(i);
    return std::nullopt;
}

const char* BrowserThread::rawValue(TagType type) {
    return tagTypeTexts[static_cast<std::size_t>(type)];
}

BrowserThread::BrowserThread(Date dateCreated, std::string title, std::optional<TagType> tagType,
                             std::vector<std::string> tags, std::vector<std::int64_t> rootIDs,
                             std::int64_t tabCount)
    : dateCreated(dateCreated),
      title(std::move(title)),
      tagType(tagType),
      tags(std::move(tags)),
      rootIDs(std::move(rootIDs)),
      tabCount(tabCount) {}

BrowserThread::BrowserThread(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      dateCreated(row.require<Date>("dateCreated")),
      dateUpdated(row.get<Date>("dateUpdated")),
      title(row.require<std::string>("title")),
      tags(listColumn<std::vector<std::string>>(row, "tags", strings)),
      rootIDs(listColumn<std::vector<std::int64_t>>(row, "rootIDs", integers)),
      tabCount(row.require<std::int64_t>("tabCount")) {
    if (auto raw = row.get<std::string>("tagType")) {
        tagType = tagTypeFromRawValue(*raw);
        if (!tagType)
            throw sql::DatabaseError(SQLITE_MISMATCH, "could not decode BrowserThread.tagType: " + *raw);
    }
}

void BrowserThread::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("dateCreated", dateCreated);
    c.set("title", title);
    c.set("tagType", tagType ? sql::DatabaseValue(rawValue(*tagType)) : sql::DatabaseValue());
    c.set("tags", compactText(tags));
    c.set("rootIDs", compactText(rootIDs));
    c.set("tabCount", tabCount);
    c.set("dateUpdated", dateUpdated);
}

nlohmann::ordered_json BrowserThread::json() const {
    browser::json::Object o = browser::json::Object::object();
    browser::json::putOptional(o, "id", id);
    browser::json::put(o, "dateCreated", dateCreated);
    browser::json::putOptional(o, "dateUpdated", dateUpdated);
    browser::json::put(o, "title", title);
    if (tagType) o["tagType"] = rawValue(*tagType);
    o["tags"] = tags;
    o["rootIDs"] = rootIDs;
    browser::json::put(o, "tabCount", tabCount);
    browser::json::putOptional(o, "clientUUID", clientUUID);
    return o;
}

BrowserThread BrowserThread::fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) throw TextError("BrowserThread: not an object");
    const auto& created = j.at("dateCreated");
    if (!created.is_number()) throw TextError("BrowserThread.dateCreated: not a number");
    const auto& title = j.at("title");
    if (!title.is_string()) throw TextError("BrowserThread.title: not a text");
    BrowserThread t(Date{created.get<double>()}, title.get<std::string>(), std::nullopt,
                    strings(j.at("tags"), "tags"), integers(j.at("rootIDs"), "rootIDs"),
                    integer(j.at("tabCount"), "tabCount"));
    if (const auto* v = browser::json::present(j, "id")) t.id = integer(*v, "id");
    if (const auto* v = browser::json::present(j, "dateUpdated")) {
        if (!v->is_number()) throw TextError("BrowserThread.dateUpdated: not a number");
        t.dateUpdated = Date{v->get<double>()};
    }
    if (const auto* v = browser::json::present(j, "tagType")) {
        if (!v->is_string()) throw TextError("BrowserThread.tagType: not a text");
        t.tagType = tagTypeOf(v->get<std::string>());
    }
    if (const auto* v = browser::json::present(j, "clientUUID")) {
        if (!v->is_string()) throw TextError("BrowserThread.clientUUID: not a text");
        t.clientUUID = v->get<std::string>();
    }
    return t;
}

Data BrowserThread::data() const {
    return browser::json::compact(json());
}

BrowserThread BrowserThread::from(const Data& bytes) {
    return fromJSON(browser::json::parse(bytes));
}

Data DataRepresentable<BrowserThreadRef>::data(const BrowserThreadRef& thread) {
    if (!thread) throw DataRepresentableError("no thread");
    return thread->data();
}

BrowserThreadRef DataRepresentable<BrowserThreadRef>::from(const Data& bytes) {
    return std::make_shared<BrowserThread>(BrowserThread::from(bytes));
}

std::vector<history::HalfOpenRange<Date>> BrowserThread::focusDateRanges() const {
    return focusDateRanges(BrowserTreesViewModel::shared());
}

std::vector<history::HalfOpenRange<Date>> BrowserThread::focusDateRanges(
    const BrowserTreesViewModel& model) const {
    std::vector<history::HalfOpenRange<Date>> out;
    for (std::int64_t root : rootIDs) {
        if (model.loadState().kind != LoadState::Kind::loaded) continue;
        const auto& store = *model.visitStore();
        for (std::int64_t id : store.treeIds(root))
            if (auto visit = store.visit(id))
                for (const auto& range : visit->focusRanges()) out.push_back(range);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.lowerBound < b.lowerBound; });
    return out;
}

// Every text here is part of existing databases: a later change of the table
// is a new step at the end of app.db's list.
const std::vector<BrowserThread::MigrationStep>& BrowserThread::migrationSteps() {
    static const std::vector<MigrationStep> steps = {
        {"BrowserThread_AddTable",
         [](sql::Database& db) {
             db.execute(
                 "CREATE TABLE \"BrowserThread\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"dateCreated\" "
                 "DATETIME, \"title\" TEXT, \"tagType\", \"tags\", \"rootIDs\")");
         }},
        {"BrowserThread_AddTabCount",
         [](sql::Database& db) {
             db.execute("ALTER TABLE BrowserThread ADD COLUMN tabCount INTEGER DEFAULT 0");
         }},
        {"BrowserThread_AddDateUpdated",
         [](sql::Database& db) { db.execute("ALTER TABLE BrowserThread ADD COLUMN dateUpdated DATETIME"); }},
    };
    return steps;
}

}  // namespace mnemix
