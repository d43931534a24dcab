#include "db/FocusedWindow.h"

#include <sqlite3.h>

#include <QDebug>
#include <QLoggingCategory>
#include <cctype>

#include "common/DateFormatting.h"
#include "db/MainMigrations.h"
#include "sql/DatabaseError.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(focusedWindowLog, "MnemixKit.FocusedWindow")

std::optional<std::string> value(const std::map<std::string, std::string>& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    return it->second;
}

// The full-text table over FocusedWindow and the triggers that keep it in
// step, for the given columns of the content table; `notIndexed` columns are
// stored but not searchable. Ends with FTS4's rebuild from the present rows.
void createIndex(sql::Database& db, const std::vector<std::string>& columns,
                 const std::vector<std::string>& notIndexed) {
    std::string definition;
    std::string names;
    std::string newValues;
    for (const auto& column : columns) {
        definition += column + ", ";
        for (const auto& n : notIndexed)
            if (n == column) definition += "notindexed=" + column + ", ";
        names += ", " + sql::quoteIdentifier(column);
        newValues += ", new." + sql::quoteIdentifier(column);
    }
    db.execute("CREATE VIRTUAL TABLE \"FocusedWindowIndex\" USING fts4(" + definition +
               "content=\"FocusedWindow\")");
    // External content: the old values are still in FocusedWindow before an
    // update or delete, which is where FTS4 reads the terms to remove.
    db.execute(
        "CREATE TRIGGER \"__FocusedWindowIndex_bu\" BEFORE UPDATE ON \"FocusedWindow\" BEGIN\n"
        "    DELETE FROM \"FocusedWindowIndex\" WHERE docid=old.\"id\";\n"
        "END");
    db.execute(
        "CREATE TRIGGER \"__FocusedWindowIndex_bd\" BEFORE DELETE ON \"FocusedWindow\" BEGIN\n"
        "    DELETE FROM \"FocusedWindowIndex\" WHERE docid=old.\"id\";\n"
        "END");
    db.execute(
        "CREATE TRIGGER \"__FocusedWindowIndex_au\" AFTER UPDATE ON \"FocusedWindow\" BEGIN\n"
        "    INSERT INTO \"FocusedWindowIndex\"(\"docid\"" +
        names + ") VALUES(new.\"id\"" + newValues +
        ");\n"
        "END");
    db.execute(
        "CREATE TRIGGER \"__FocusedWindowIndex_ai\" AFTER INSERT ON \"FocusedWindow\" BEGIN\n"
        "    INSERT INTO \"FocusedWindowIndex\"(\"docid\"" +
        names + ") VALUES(new.\"id\"" + newValues +
        ");\n"
        "END");
    db.execute("INSERT INTO \"FocusedWindowIndex\"(\"FocusedWindowIndex\") VALUES('rebuild')");
}

void migrate0(sql::Database& db) {
    db.execute(
        "CREATE TABLE \"FocusedWindow\" ("
        "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\"date\" DATETIME, "
        "\"app\", "
        "\"title\", "
        "\"url\", "
        "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
    db.execute("CREATE INDEX \"FocusedWindow_on_date\" ON \"FocusedWindow\"(\"date\")");
    createIndex(db, {"id", "date", "app", "title", "url", "createdAt"}, {"id", "createdAt"});
}

void migrate2(sql::Database& db) {
    db.execute(
        "drop table IF EXISTS FocusedWindowIndex;\n"
        "create table newFocusedWindow as select fw.*, nfw.date as endedAt from FocusedWindow fw left outer "
        "join FocusedWindow nfw on nfw.id = fw.id + 1;\n"
        "drop table FocusedWindow;\n"
        "create table \"FocusedWindow\" ("
        "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\"metaSpaceName\", "
        "\"metaSpaceId\" BLOB, "
        "\"applicationName\", "
        "\"applicationId\" INTEGER, "
        "\"applicationRunId\" INTEGER, "
        "\"windowTitle\", "
        "\"windowDocument\", "
        "\"applicationWindowId\" INTEGER, "
        "\"startedAt\" DATETIME, "
        "\"endedAt\" DATETIME);\n"
        "insert into FocusedWindow (id, metaSpaceName, metaSpaceId, applicationName, applicationId, "
        "applicationRunId, windowTitle, windowDocument, applicationWindowId, startedAt, endedAt) "
        "select id, NULL, NULL, app, NULL, NULL, title, url, NULL, date, endedAt from newFocusedWindow;\n"
        "drop table newFocusedWindow;");
    createIndex(
        db,
        {"id", "startedAt", "endedAt", "metaSpaceName", "applicationName", "windowTitle", "windowDocument"},
        {"id"});
}

}  // namespace

FocusedWindow::FocusedWindow(const std::map<std::string, std::string>& focusData, Date now)
    : metaSpaceName(value(focusData, "metaSpaceName")),
      applicationName(value(focusData, "app").value_or("")),
      windowTitle(value(focusData, "title").value_or("")),
      windowDocument(value(focusData, "url")),
      startedAt(now) {}

FocusedWindow::FocusedWindow(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      metaSpaceName(row.get<std::string>("metaSpaceName")),
      applicationName(row.require<std::string>("applicationName")),
      applicationId(row.get<std::int64_t>("applicationId")),
      applicationRunId(row.get<std::int64_t>("applicationRunId")),
      windowTitle(row.require<std::string>("windowTitle")),
      windowDocument(row.get<std::string>("windowDocument")),
      applicationWindowId(row.get<std::int64_t>("applicationWindowId")),
      startedAt(row.require<Date>("startedAt")),
      endedAt(row.get<Date>("endedAt")) {
    if (auto bytes = row.get<Data>("metaSpaceId"); bytes && bytes->size() == 16)
        metaSpaceId =
            QUuid::fromRfc4122(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
}

void FocusedWindow::encode(sql::PersistenceContainer& container) const {
    container.set("id", id);
    container.set("metaSpaceName", metaSpaceName);
    if (metaSpaceId) {
        const QByteArray bytes = metaSpaceId->toRfc4122();
        container.set("metaSpaceId", sql::DatabaseValue::blob(Data(bytes.begin(), bytes.end())));
    } else {
        container.set("metaSpaceId", sql::DatabaseValue());
    }
    container.set("applicationName", applicationName);
    container.set("applicationId", applicationId);
    container.set("applicationRunId", applicationRunId);
    container.set("windowTitle", windowTitle);
    container.set("windowDocument", windowDocument);
    container.set("applicationWindowId", applicationWindowId);
    container.set("startedAt", startedAt);
    container.set("endedAt", endedAt);
}

bool FocusedWindow::operator==(const FocusedWindow& other) const {
    return id == other.id && metaSpaceName == other.metaSpaceName && metaSpaceId == other.metaSpaceId &&
           applicationName == other.applicationName && applicationId == other.applicationId &&
           applicationRunId == other.applicationRunId && windowTitle == other.windowTitle &&
           windowDocument == other.windowDocument && applicationWindowId == other.applicationWindowId &&
           startedAt == other.startedAt && endedAt == other.endedAt;
}

std::string FocusedWindow::description() const {
    return asDate(startedAt) + " FocusedWindow: app:" + applicationName + " title:" + windowTitle;
}

FocusedWindow::DateOnly::DateOnly(const sql::Row& row) : date(row.require<Date>("date")) {}

FocusedWindow::RangeOnly::RangeOnly(const sql::Row& row)
    : startedAt(row.require<Date>("startedAt")), endedAt(row.require<Date>("endedAt")) {}

std::vector<FocusedWindow::Range> FocusedWindow::getRanges(std::string_view matching, sql::Database& db) {
    std::vector<Range> ranges;
    for (const sql::Row& row : sql::Row::fetchAll(db,
                                                  "select startedAt, endedAt from FocusedWindowIndex where "
                                                  "FocusedWindowIndex match(?) and endedAt is not NULL and "
                                                  "endedAt > startedAt order by id asc",
                                                  {std::string(matching)})) {
        RangeOnly r(row);
        ranges.push_back({r.startedAt, r.endedAt});
    }
    return ranges;
}

std::vector<Date> FocusedWindow::getDates(std::string_view matching, sql::Database& db) {
    std::vector<Date> dates;
    try {
        for (const sql::Row& row :
             sql::Row::fetchAll(db,
                                "select startedAt as date from FocusedWindowIndex where FocusedWindowIndex "
                                "match(?) order by id asc",
                                {std::string(matching)}))
            dates.push_back(DateOnly(row).date);
    } catch (const std::exception& error) {
        qCWarning(focusedWindowLog) << "getDates failed:" << error.what();
        return {};
    }
    return dates;
}

void FocusedWindow::registerMigrations(MainMigrations& migrations) {
    migrations.add("FocusedWindow0", migrate0);
    migrations.add("FocusedWindow2", migrate2);
}

std::string ftsPhraseQuery(std::string_view text) {
    // Inside a phrase FTS still reads '"' as its end (there is no escape)
    // and a trailing '*' as a prefix search; tokenizers split words on both
    // anyway, so they become blanks.
    auto separates = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '*';
    };
    std::string query;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separates(text[i])) ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !separates(text[i])) ++i;
        if (!query.empty()) query += ' ';
        query += '"';
        query += text.substr(start, i - start);
        query += '"';
    }
    // An empty phrase matches nothing.
    return query.empty() ? "\"\"" : query;
}

FocusedWindowState& FocusedWindowState::shared() {
    static FocusedWindowState state;
    return state;
}

void FocusedWindowState::update(sql::Database& db, const std::map<std::string, std::string>& data, Date now) {
    if (!current) {
        // A row the last run left open ends at its last heartbeat. A
        // heartbeat older than the row's start would end it before it began,
        // so the end is never earlier than the start.
        db.execute(
            "update FocusedWindow set endedAt = max(startedAt, (select aliveAt from "
            "ApplicationMonitorHeartbeat)) where id = (select max(id)  from FocusedWindow) and endedAt IS "
            "NULL");
    }
    FocusedWindow next(data, now);
    if (current) {
        // Kept in memory even when the write fails: the next call writes the
        // row again, ended at that call's start.
        current->endedAt = next.startedAt;
        try {
            current->update(db);
        } catch (const sql::DatabaseError& error) {
            if (error.resultCode() != SQLITE_NOTFOUND) throw;
            // The write that inserted it was rolled back after this call
            // returned: there is no row left to end. Without this every later
            // change would fail on the same missing row.
            qCWarning(focusedWindowLog) << "current focus row is gone:" << current->id.value_or(0);
        }
    }
    next.insert(db);
    current = std::move(next);
}

}  // namespace mnemix
