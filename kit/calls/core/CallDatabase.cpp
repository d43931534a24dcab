#include "calls/core/CallDatabase.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "common/JSONCoding.h"
#include "sql/Database.h"
#include "sql/DatabaseError.h"
#include "sql/DatabaseMigrator.h"
#include "sql/FullTextTable.h"
#include "sql/Row.h"

namespace mnemix {

const QLoggingCategory& cmLog() {
    static const QLoggingCategory category("CallMonitor.CallMonitor");
    return category;
}

namespace {

std::optional<std::vector<std::string>> participantsFromText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const nlohmann::json json = parseBoundedJSONOrDiscarded(*text);
    if (json.is_array()) {
        std::vector<std::string> names;
        bool allTexts = true;
        for (const auto& item : json) {
            if (!item.is_string()) {
                allTexts = false;
                break;
            }
            names.push_back(item.get<std::string>());
        }
        if (allTexts) return names;
    }
    throw sql::DatabaseError(SQLITE_MISMATCH, "could not decode Call.participants: " + *text);
}

}  // namespace

std::optional<std::string> participantsJSON(const std::optional<std::vector<std::string>>& participants) {
    if (!participants) return std::nullopt;
    // Slashes occur only inside the texts, so every one is escaped.
    const std::string compact = nlohmann::json(*participants).dump();
    std::string escaped;
    escaped.reserve(compact.size());
    for (char c : compact) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// MARK: Call

Call::Call(std::int64_t id, std::string appName, Date startDate, std::optional<Date> endDate,
           std::optional<std::string> title, std::optional<std::int64_t> meetingId,
           std::optional<std::vector<std::string>> participants)
    : id(id),
      appName(std::move(appName)),
      startDate(startDate),
      endDate(endDate),
      title(std::move(title)),
      meetingId(meetingId),
      participants(std::move(participants)) {}

Call::Call(const sql::Row& row)
    : id(row.require<std::int64_t>("id")),
      appName(row.require<std::string>("appName")),
      startDate(row.require<Date>("startDate")),
      endDate(row.get<Date>("endDate")),
      title(row.get<std::string>("title")),
      meetingId(row.get<std::int64_t>("meetingId")),
      participants(participantsFromText(row.get<std::string>("participants"))),
      shareUrl(row.get<std::string>("shareUrl")),
      sharedAt(row.get<Date>("sharedAt")) {}

void Call::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("appName", appName);
    c.set("startDate", startDate);
    c.set("endDate", endDate);
    c.set("title", title);
    c.set("meetingId", meetingId);
    c.set("participants", participantsJSON(participants));
    c.set("shareUrl", shareUrl);
    c.set("sharedAt", sharedAt);
}

std::string Call::description() const {
    return "Call: " + title.value_or("");
}

std::string Call::audioURL() const {
    return "ext://call.audio?id=" + std::to_string(id);
}

double Call::duration() const {
    return endDate.value_or(Date::now()).timeIntervalSince(startDate);
}

bool Call::contains(Date date) const {
    return date >= startDate && (!endDate || date <= *endDate);
}

void Call::insertOrUpdate(sql::Database& db) const {
    sql::PersistenceContainer c;
    encode(c);
    // The columns the file has, so a row written by a newer schema keeps
    // nothing of an older record.
    std::string set;
    sql::StatementArguments arguments;
    for (const auto& column : db.columns("Call")) {
        if (column.name == "id") continue;
        const sql::DatabaseValue* value = c.find(column.name);
        set += (set.empty() ? "" : ", ") + sql::quoteIdentifier(column.name) + " = ?";
        arguments.append(value ? *value : sql::DatabaseValue());
    }
    arguments.append(id);
    db.execute("UPDATE \"Call\" SET " + set + " WHERE \"id\" = ?", arguments);
    if (db.changesCount() > 0) return;
    sql::StatementArguments insertArguments;
    for (const auto& [name, value] : c.columns()) insertArguments.append(value);
    db.execute(
        "INSERT INTO \"Call\" (\"id\", \"appName\", \"startDate\", \"endDate\", \"title\", \"meetingId\", "
        "\"participants\", \"shareUrl\", \"sharedAt\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        insertArguments);
}

void Call::updateTitle(sql::Database& db) const {
    db.execute("update Call set title = ? where id = ?", {title, id});
}

void Call::updateShareUrl(sql::Database& db) const {
    db.execute("update Call set shareUrl = ?, sharedAt = ? where id = ?", {shareUrl, sharedAt, id});
}

void Call::remove(sql::Database& db) const {
    TranscriptionSegment::deleteSegments(db, *this);
    deleteRow(db);
}

void Call::removeTranscriptions(sql::Database& db) const {
    TranscriptionSegment::deleteSegments(db, *this);
}

namespace {

double secondsFor(Date date, CallDateEpoch epoch) {
    return epoch == CallDateEpoch::since1970 ? date.timeIntervalSince1970()
                                             : date.timeIntervalSinceReferenceDate();
}

Date dateFor(double seconds, CallDateEpoch epoch) {
    return epoch == CallDateEpoch::since1970 ? Date::fromTimeIntervalSince1970(seconds)
                                             : Date::fromTimeIntervalSinceReferenceDate(seconds);
}

}  // namespace

nlohmann::json callJSON(const Call& call, CallDateEpoch epoch) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = call.id;
    j["appName"] = call.appName;
    j["startDate"] = secondsFor(call.startDate, epoch);
    if (call.endDate) j["endDate"] = secondsFor(*call.endDate, epoch);
    if (call.title) j["title"] = *call.title;
    if (call.meetingId) j["meetingId"] = *call.meetingId;
    if (call.participants) j["participants"] = *call.participants;
    if (call.shareUrl) j["shareUrl"] = *call.shareUrl;
    if (call.sharedAt) j["sharedAt"] = secondsFor(*call.sharedAt, epoch);
    return j;
}

Call callFromJSON(const nlohmann::json& j, CallDateEpoch epoch) {
    auto date = [&](const char* key) -> std::optional<Date> {
        if (auto seconds = optionalKey<double>(j, key)) return dateFor(*seconds, epoch);
        return std::nullopt;
    };
    Call call(j.at("id").get<std::int64_t>(), j.at("appName").get<std::string>(),
              dateFor(j.at("startDate").get<double>(), epoch));
    call.endDate = date("endDate");
    call.title = optionalKey<std::string>(j, "title");
    call.meetingId = optionalKey<std::int64_t>(j, "meetingId");
    call.participants = optionalKey<std::vector<std::string>>(j, "participants");
    call.shareUrl = optionalKey<std::string>(j, "shareUrl");
    call.sharedAt = date("sharedAt");
    return call;
}

void to_json(nlohmann::json& j, const Call& call) {
    j = callJSON(call, CallDateEpoch::since2001);
}

void from_json(const nlohmann::json& j, Call& call) {
    call = callFromJSON(j, CallDateEpoch::since2001);
}

std::optional<Call> callFromJSON(std::string_view text) {
    try {
        const nlohmann::json json = parseBoundedJSON(text);
        Call call(0, "", Date{});
        from_json(json, call);
        return call;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// MARK: TranscriptionSegment

TranscriptionSegment::TranscriptionSegment(std::int64_t callID, Date startTimestamp, Date endTimestamp,
                                           std::string text, std::optional<std::string> speaker)
    : callID(callID),
      startTimestamp(startTimestamp),
      endTimestamp(endTimestamp),
      text(std::move(text)),
      speaker(std::move(speaker)) {}

TranscriptionSegment::TranscriptionSegment(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      callID(row.require<std::int64_t>("callID")),
      startTimestamp(row.require<Date>("startTimestamp")),
      endTimestamp(row.require<Date>("endTimestamp")),
      text(row.require<std::string>("text")),
      speaker(row.get<std::string>("speaker")) {}

void TranscriptionSegment::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("callID", callID);
    c.set("startTimestamp", startTimestamp);
    c.set("endTimestamp", endTimestamp);
    c.set("text", text);
    c.set("speaker", speaker);
}

void TranscriptionSegment::deleteSegments(sql::Database& db, const Call& call) {
    db.execute("delete from TranscriptionSegment where callID = ?", {call.id});
}

// MARK: schema

void CallMonitorDataModel::migrate(sql::DatabaseMigrator& migrator) {
    migrator.registerMigration("Call0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"Call\" (\"id\" INTEGER, \"appName\" TEXT, \"startDate\" DATETIME, "
            "\"endDate\" DATETIME, \"title\" TEXT, \"meetingId\" INTEGER, \"participants\", "
            "PRIMARY KEY(\"id\"))");
        db.execute("CREATE INDEX \"Call_on_appName\" ON \"Call\"(\"appName\")");
        db.execute("CREATE INDEX \"Call_on_startDate\" ON \"Call\"(\"startDate\")");
    });
    migrator.registerMigration("Call1", [](sql::Database& db) {
        db.execute("CREATE INDEX \"callEndDate\" ON \"call\"(\"endDate\")");
    });
    migrator.registerMigration("Call2", [](sql::Database& db) {
        db.execute("ALTER TABLE Call ADD COLUMN shareUrl TEXT");
        db.execute("ALTER TABLE Call ADD COLUMN sharedAt DATETIME");
    });
    migrator.registerMigration("TranscriptionSegment", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"TranscriptionSegment\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
            "\"callID\" INTEGER, \"startTimestamp\" DATE, \"endTimestamp\" DATE, \"text\" TEXT)");
        db.execute("CREATE INDEX \"TranscriptionSegment_on_callID\" ON \"TranscriptionSegment\"(\"callID\")");
        db.execute(
            "CREATE INDEX \"TranscriptionSegment_on_startTimestamp\" ON "
            "\"TranscriptionSegment\"(\"startTimestamp\")");
    });
    migrator.registerMigration("TranscriptionSegment_FTS", [](sql::Database& db) {
        sql::createExternalContentFullText(
            db, "TranscriptionSegment_FTS", "TranscriptionSegment", {"text"},
            "CREATE VIRTUAL TABLE \"TranscriptionSegment_FTS\" USING fts5(text, "
            "tokenize='''porter'' ''unicode61''', content='TranscriptionSegment', content_rowid='id')");
    });
    migrator.registerMigration("TranscriptionSegment_Speaker", [](sql::Database& db) {
        db.execute("ALTER TABLE \"TranscriptionSegment\" ADD COLUMN \"speaker\" TEXT");
    });
}

void CallMonitorDataModel::finalizeUnfinishedData(sql::Database& db, Date date) {
    db.execute("update Call set endDate = max(startDate, ?) where endDate IS NULL", {date});
}

}  // namespace mnemix
