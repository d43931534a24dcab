#include "ocr/TaggedMoment.h"

#include <sqlite3.h>

#include <QByteArray>
#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "browser/WebURLVisit.h"
#include "common/CalendarRanges.h"
#include "common/DateFormatting.h"
#include "common/JSONCoding.h"
#include "common/TextHelpers.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "db/UUIDColumn.h"
#include "history/ActiveWindow.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

constexpr std::array<std::pair<TagType, const char*>, 15> kRawValues = {{
    {TagType::capture, "tag:moment"},
    {TagType::tag, "tag:tag"},
    {TagType::like, "tag:like"},
    {TagType::interesting, "tag:interesting"},
    {TagType::want, "tag:want"},
    {TagType::todo, "tag:todo"},
    {TagType::purchase, "tag:shopping"},
    {TagType::install, "tag:install"},
    {TagType::update, "tag:update"},
    {TagType::reminder, "tag:reminder"},
    {TagType::call, "tag:call"},
    {TagType::audio, "tag:audio"},
    {TagType::followUp, "tag:follow_up"},
    {TagType::setMarker, "tag:set_marker"},
    {TagType::readLater, "tag:read_later"},
}};

[[noreturn]] void throwUndecodable(const std::string& column, const std::string& why) {
    throw sql::DatabaseError(SQLITE_MISMATCH, "could not decode TaggedMoment." + column + ": " + why);
}

// The data column holds a JSON object of texts, as TEXT when the record
// wrote it and as a BLOB where the window-title step rewrote it.
std::optional<TaggedMoment::DataMap> dataColumn(const sql::Row& row) {
    const sql::DatabaseValue* value = row.databaseValue("data");
    if (!value || value->isNull()) return std::nullopt;
    const std::string text = value->toText();  // a BLOB's bytes as they are
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) throwUndecodable("data", "not a JSON object");
    TaggedMoment::DataMap map;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (!it->is_string()) throwUndecodable("data", "value of \"" + it.key() + "\" is not a string");
        map.emplace(it.key(), it->get<std::string>());
    }
    return map;
}

std::optional<QUuid> folderColumn(const sql::Row& row) {
    const sql::DatabaseValue* value = row.databaseValue("folderId");
    if (!value || value->isNull()) return std::nullopt;
    if (const Data* blob = value->asBlob(); blob && blob->size() != 16)
        throwUndecodable("folderId", "not 16 bytes");
    const auto uuid = uuidFromValue(*value);
    if (!uuid) throwUndecodable("folderId", "not a UUID");
    return uuid;
}

// MARK: window titles

struct FrontWindowInfo {
    std::string title;
    std::string document;
    std::string url;
};

// The row view the window-title step walks.
struct TaggedData {
    std::int64_t id;
    Date date;
    std::optional<TaggedMoment::DataMap> data;

    explicit TaggedData(const sql::Row& row)
        : id(row.require<std::int64_t>("id")), date(row.require<Date>("date")), data(dataColumn(row)) {}
};

// The address of a stored WebUrl row. Read from the table: the in-memory
// address cache is not loaded while app.db is being migrated.
std::string storedURL(sql::Database& db, std::int64_t webURLId) {
    try {
        return sql::fetchValue<std::string>(db, "SELECT url FROM WebUrl WHERE id = ?", {webURLId})
            .value_or(std::string());
    } catch (const std::exception&) {
        return {};
    }
}

// Title, document and address of the window in front at `date`. Errors of
// the window read go on to the caller.
FrontWindowInfo frontWindow(sql::Database& db, Date date) {
    const Date from = startOfDay(date);
    const Date to = addDays(from, 1).value_or(from.addingTimeInterval(86400));
    const std::vector<ActiveWindow> windows = ActiveWindow::fetchAll(db, from, to);
    qInfo("windowState load %s %s %d entries", asDate(from).c_str(), asDate(to).c_str(),
          static_cast<int>(windows.size()));

    std::vector<ActiveWindow> onscreen;
    for (const ActiveWindow& window : windows) {
        if (!window.contains(date)) continue;
        ActiveWindow then = window.at(date);
        if (then.isOnscreen == true) onscreen.push_back(std::move(then));
    }
    if (onscreen.empty()) return {};
    std::stable_sort(onscreen.begin(), onscreen.end(), [](const ActiveWindow& a, const ActiveWindow& b) {
        return a.order.value_or(-1) < b.order.value_or(-1);
    });
    const ActiveWindow& front = onscreen.front();

    FrontWindowInfo info{front.title.value_or(""), front.document.value_or(""), ""};
    if (!front.isSupportedBrowser()) return info;

    std::vector<WebURLVisitRef> visits;
    try {
        visits = WebURLVisit::allActiveAt(db, date);
    } catch (const std::exception&) {
        // A failed read counts as no visits.
    }
    for (const WebURLVisitRef& visit : visits) {
        WebURLVisitRef then = visit->at(date);
        if (then->applicationWindowId != front.id || then->hasFocus != true) continue;
        if (then->title) info.title = *then->title;
        info.url = storedURL(db, then->webURLId);
        break;
    }
    return info;
}

void addWindowTitles(sql::Database& db) {
    const std::int64_t total =
        sql::fetchValue<std::int64_t>(db, "SELECT COUNT(*) FROM TaggedMoment").value_or(0);
    std::int64_t count = 0;
    sql::RowCursor cursor = sql::Row::fetchCursor(db, "SELECT id, date, data from TaggedMoment");
    while (auto row = cursor.next()) {
        const TaggedData moment(*row);
        if (count % 100 == 0)
            qInfo("migrateMoments: updateMoment %d of %d", static_cast<int>(count), static_cast<int>(total));
        ++count;

        const FrontWindowInfo info = frontWindow(db, moment.date);
        if (info.title.empty() && info.document.empty() && info.url.empty()) continue;
        try {
            TaggedMoment::DataMap data = moment.data.value_or(TaggedMoment::DataMap{});
            if (!info.title.empty()) data["title"] = info.title;
            if (!info.document.empty()) data["document"] = info.document;
            if (!info.url.empty()) data["url"] = info.url;
            const std::string json = nlohmann::json(data).dump();
            db.execute(
                "update TaggedMoment set data = :data where id = :id",
                sql::StatementArguments::named(
                    {{"data", sql::DatabaseValue::blob(Data(json.begin(), json.end()))}, {"id", moment.id}}));
        } catch (const std::exception&) {
            // One moment that cannot be written does not stop the others.
            qInfo("getWindowTitle: completion fail");
        }
    }
}

}  // namespace

void addTaggedMomentMigrations() {
    static std::once_flag once;
    std::call_once(once, [] { DBStorage::addMigrationOwner(&TaggedMoment::registerMigrations); });
}

const char* rawValue(TagType type) {
    for (const auto& [t, raw] : kRawValues)
        if (t == type) return raw;
    return "";
}

std::optional<TagType> tagTypeFromRawValue(std::string_view text) {
    for (const auto& [t, raw] : kRawValues)
        if (text == raw) return t;
    return std::nullopt;
}

TaggedMoment::TaggedMoment(Date date, std::string type, std::optional<QUuid> folderId,
                           std::optional<DataMap> data, std::optional<std::int64_t> id)
    : id(id), date(date), type(std::move(type)), folderId(folderId), data(std::move(data)) {}

TaggedMoment::TaggedMoment(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      date(row.require<Date>("date")),
      type(row.require<std::string>("type")),
      folderId(folderColumn(row)),
      data(dataColumn(row)) {}

void TaggedMoment::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("date", date);
    c.set("type", type);
    c.set("folderId", uuidValue(folderId));
    if (data)
        c.set("data", nlohmann::json(*data).dump());
    else
        c.set("data", sql::DatabaseValue());
}

std::string TaggedMoment::description() const {
    std::string text = asDate(date) + " TaggedMoment: " + type + " ";
    if (!data) return text;
    if (data->empty()) return text + "[:]";
    text += "[";
    bool first = true;
    for (const auto& [key, value] : *data) {
        if (!first) text += ", ";
        first = false;
        text += quotedText(key) + ": " + quotedText(value);
    }
    return text + "]";
}

void TaggedMoment::registerMigrations(MainMigrations& migrations) {
    migrations.add("TaggedMoment0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"TaggedMoment\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" DATETIME, "
            "\"type\", \"data\", \"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
        db.execute("CREATE INDEX \"index_TaggedMoment_on_date\" ON \"TaggedMoment\"(\"date\")");
    });
    migrations.add("TaggedMoment.folderID", [](sql::Database& db) {
        db.execute("ALTER TABLE \"TaggedMoment\" ADD COLUMN \"folderId\" BLOB");
    });
    migrations.add("TaggedMomentAddWindowTitles", addWindowTitles);
}

void to_json(nlohmann::json& j, const TaggedMoment& moment) {
    j = nlohmann::json::object();
    if (moment.id) j["id"] = *moment.id;
    j["date"] = moment.date;
    j["type"] = moment.type;
    if (moment.folderId)
        j["folderId"] = moment.folderId->toString(QUuid::WithoutBraces).toUpper().toStdString();
    if (moment.data) j["data"] = *moment.data;
}

TaggedMoment taggedMomentFromJSON(const nlohmann::json& j) {
    std::optional<QUuid> folderId;
    if (auto it = j.find("folderId"); it != j.end() && !it->is_null()) {
        const std::string text = it->get<std::string>();
        // Only the plain 36-character form; QUuid alone would also take braces.
        const QUuid uuid(QString::fromStdString(text));
        if (text.size() != 36 || uuid.isNull())
            throw nlohmann::json::other_error::create(599, "folderId: not a UUID: " + text, &*it);
        folderId = uuid;
    }
    std::optional<TaggedMoment::DataMap> data;
    if (auto it = j.find("data"); it != j.end() && !it->is_null()) data = it->get<TaggedMoment::DataMap>();
    std::optional<std::int64_t> id;
    if (auto it = j.find("id"); it != j.end() && !it->is_null()) id = it->get<std::int64_t>();
    return TaggedMoment(j.at("date").get<Date>(), j.at("type").get<std::string>(), folderId, std::move(data),
                        id);
}

}  // namespace mnemix
