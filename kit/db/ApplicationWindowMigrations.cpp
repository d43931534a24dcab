#include <QtGlobal>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/JSONCoding.h"
#include "db/ApplicationWindowDB.h"
#include "db/BagHistory.h"
#include "db/MainMigrations.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

const char* const activeWindowsView =
    "create view ActiveWindows AS\n"
    "select\n"
    "    ApplicationWindow.*,\n"
    "    ApplicationRun.*,\n"
    "    Application.*\n"
    "from\n"
    "    ApplicationWindow\n"
    "        JOIN ApplicationRun on (ApplicationWindow.applicationRunId = ApplicationRun.id)\n"
    "        JOIN Application on (ApplicationRun.applicationId = Application.id)";

// Merges the rows of one (number, run) pair, keeping the old table as a
// backup that nothing reads.
const char* const uniqueWindowsScript =
    "drop table if exists ApplicationWindowBackup;\n"
    "-- better be safe then sorry\n"
    "create table ApplicationWindowBackupApplicationWindow2 as select * from  ApplicationWindow;\n"
    "create table ApplicationWindowUnique as\n"
    "select\n"
    "    applicationRunId,\n"
    "    number,\n"
    "    min(createdAt) as createdAt,\n"
    "    min(firstSeenAt) as firstSeenAt,\n"
    "    max(lastSeenAt) as lastSeenAt\n"
    "from\n"
    "    ApplicationWindow\n"
    "group by\n"
    "    number, applicationRunId;\n"
    "drop table  ApplicationWindow;\n"
    "CREATE TABLE IF NOT EXISTS \"ApplicationWindow\" (\n"
    "    \"id\" INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    \"applicationRunId\" INTEGER,\n"
    "    \"number\" INTEGER,\n"
    "    \"firstSeenAt\" DATETIME,\n"
    "    \"lastSeenAt\" DATETIME,\n"
    "    \"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    ");\n"
    "insert into ApplicationWindow (applicationRunId, number, createdAt, firstSeenAt, lastSeenAt) select * "
    "from "
    "ApplicationWindowUnique;\n"
    "drop table ApplicationWindowUnique";

void addColumn(sql::Database& db, const char* column, const char* type) {
    db.execute(std::string("ALTER TABLE \"ApplicationWindow\" ADD COLUMN \"") + column + "\" " + type);
}

// MARK: history from historised values

// One historised value of one window: `value as id, timestamp as date,
// data as value`.
template <class T>
struct Hist {
    std::int64_t id = 0;
    Date date;
    std::optional<T> value;
};

template <class T>
std::optional<T> histValue(const sql::DatabaseValue& v);

template <>
std::optional<std::string> histValue(const sql::DatabaseValue& v) {
    if (v.isNull()) return std::nullopt;
    return v.toText();
}

template <>
std::optional<bool> histValue(const sql::DatabaseValue& v) {
    if (v.isNull()) return std::nullopt;
    if (v.asText()) {
        const std::string& t = *v.asText();
        if (t == "true") return true;
        if (t == "false") return false;
    }
    auto b = v.as<bool>();
    if (!b) throw sql::DatabaseError(SQLITE_MISMATCH, "could not decode HistorizedValue.data as a flag");
    return b;
}

template <>
std::optional<QRectF> histValue(const sql::DatabaseValue& v) {
    if (v.isNull()) return std::nullopt;
    const std::string text = v.toText();
    std::optional<QRectF> rect;
    try {
        rect = rectFromJSON(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception&) {
    }
    if (!rect)
        throw sql::DatabaseError(SQLITE_MISMATCH,
                                 "could not decode HistorizedValue.data as a frame: " + text);
    return rect;
}

template <>
std::optional<std::vector<std::int64_t>> histValue(const sql::DatabaseValue& v) {
    if (v.isNull()) return std::nullopt;
    const std::string text = v.toText();
    try {
        return nlohmann::json::parse(text).get<std::vector<std::int64_t>>();
    } catch (const nlohmann::json::exception&) {
        throw sql::DatabaseError(SQLITE_MISMATCH,
                                 "could not decode HistorizedValue.data as window ids: " + text);
    }
}

template <class T>
std::map<std::int64_t, std::vector<Hist<T>>> loadHist(sql::Database& db, const std::string& key) {
    std::map<std::int64_t, std::vector<Hist<T>>> grouped;
    int count = 0;
    for (const sql::Row& row : sql::Row::fetchAll(db,
                                                  "select value as id, timestamp as date, data as value from "
                                                  "HistorizedValue where key = :key order by id "
                                                  "asc, date desc",
                                                  sql::StatementArguments::named({{"key", key}}))) {
        Hist<T> h;
        h.id = row.require<std::int64_t>("id");
        h.date = row.require<Date>("date");
        h.value = histValue<T>(row["value"]);
        grouped[h.id].push_back(std::move(h));
        ++count;
    }
    qInfo("migrateHistory: loadHist %s %d", key.c_str(), count);
    return grouped;
}

struct ReplayOptionals {
    std::optional<std::int64_t> order;
    std::optional<std::string> name;
    std::optional<QRectF> bounds;
    std::optional<bool> isOnscreen;
};

// MARK: history JSON to blob

void updateToBinary(sql::Database& db) {
    addColumn(db, "historyBlob", "BLOB");
    const auto total =
        sql::fetchValue<std::int64_t>(db, "select count(*) from ApplicationWindow").value_or(0);
    auto cursor = sql::Row::fetchCursor(
        db, "SELECT id, history from ApplicationWindow where history is not null order by id");
    std::int64_t i = 0;
    while (auto row = cursor.next()) {
        if (i % 1000 == 0)
            qInfo("migrateHistory: updateHist %lld of %lld", static_cast<long long>(i),
                  static_cast<long long>(total));
        ++i;
        try {
            // WindowAndHistory
            const std::int64_t id = row->require<std::int64_t>("id");
            const std::string json = (*row)["history"].toText();
            const auto bags = nlohmann::json::parse(json).get<history::History>();
            const Data blob = bags.windowAttributes().asData();
            db.execute("update ApplicationWindow set historyBlob = :historyBlob where id = :id",
                       sql::StatementArguments::named({{"historyBlob", blob}, {"id", id}}));
        } catch (const std::exception& error) {
            std::cout << error.what() << std::endl;
        }
    }
    std::cout << "done" << std::endl;
}

// MARK: regrouping

void redoGroups(sql::Database& db) {
    // Run2Id
    std::map<std::int64_t, std::int64_t> appOfRun;
    for (const sql::Row& row :
         sql::Row::fetchAll(db, "select id as runId, applicationId as appId from ApplicationRun")) {
        // A run without an application is treated like a missing run.
        if (auto app = row.get<std::int64_t>("appId")) appOfRun[row.require<std::int64_t>("runId")] = *app;
    }

    // WinAndApp, grouped by application, each group in id order.
    std::map<std::int64_t, std::vector<std::shared_ptr<ApplicationWindowDB>>> byApp;
    for (auto& window :
         ApplicationWindowDB::fetchAll(db, "select * from ApplicationWindow order by id asc")) {
        auto it = appOfRun.find(window.applicationRunId);
        if (it == appOfRun.end()) {
            const std::string text = std::to_string(window.applicationRunId) + " app missing";
            qInfo("connectToGroup %s", text.c_str());
            continue;
        }
        byApp[it->second].push_back(std::make_shared<ApplicationWindowDB>(std::move(window)));
    }

    for (auto& [appId, windows] : byApp) {
        const std::string text = std::to_string(appId) + " " + std::to_string(windows.size());
        qInfo("connectToGroup %s", text.c_str());
        if (windows.size() < 2) continue;
        for (std::size_t w = 1; w < windows.size(); ++w) {
            ApplicationWindowDB& window = *windows[w];
            const ApplicationWindowDB first = window.replay(window.firstSeenAt);
            std::vector<std::shared_ptr<ApplicationWindowDB>> candidates;
            for (std::size_t c = 0; c < w; ++c)
                if (windows[c]->lastSeenAt < window.firstSeenAt) candidates.push_back(windows[c]);
            if (auto match = first.findMatch(candidates)) {
                window.connectToGroup(*match->first, match->second);
                window.update(db);
            }
        }
    }
}

}  // namespace

void ApplicationWindowDB::migrateHistory(sql::Database& db) {
    qInfo("migrateHistory: start");
    auto names = loadHist<std::string>(db, "ApplicationWindow_name");
    auto frames = loadHist<QRectF>(db, "ApplicationWindow_bounds");
    auto flags = loadHist<bool>(db, "ApplicationWindow_isOnscreen");
    auto orders = loadHist<std::vector<std::int64_t>>(db, "ApplicationWindow_windowOrder");

    std::map<std::int64_t, std::vector<std::pair<Date, std::int64_t>>> positions;
    if (auto it = orders.find(0); it != orders.end()) {
        for (const auto& h : it->second) {
            if (!h.value) continue;
            for (std::size_t p = 0; p < h.value->size(); ++p)
                positions[(*h.value)[p]].emplace_back(h.date, static_cast<std::int64_t>(p));
        }
    }
    orders.clear();

    const auto total =
        sql::fetchValue<std::int64_t>(db, "select count(*) from ApplicationWindow").value_or(0);
    std::int64_t counter = 0;
    auto cursor = sql::Row::fetchCursor(db, "SELECT id from ApplicationWindow order by id");
    while (auto row = cursor.next()) {
        const std::int64_t id = row->require<std::int64_t>("id");  // WindowID

        std::map<Date, ReplayOptionals> byDate;
        if (auto it = names.find(id); it != names.end())
            for (const auto& h : it->second) byDate[h.date].name = h.value;
        if (auto it = frames.find(id); it != frames.end())
            for (const auto& h : it->second) byDate[h.date].bounds = h.value;
        if (auto it = flags.find(id); it != flags.end())
            for (const auto& h : it->second) byDate[h.date].isOnscreen = h.value;
        if (auto it = positions.find(id); it != positions.end())
            for (const auto& [date, p] : it->second) byDate[date].order = p;

        if (byDate.empty()) {
            std::cout << "no history " << id << std::endl;
            continue;
        }

        const Date firstSeenAt = byDate.begin()->first;
        const Date lastSeenAt = byDate.rbegin()->first;
        history::History bags;
        ReplayOptionals latest;
        for (const auto& [date, r] : byDate) {
            history::History::Bag bag;
            bag.date = date.timeIntervalSince1970();
            using V = history::History::Value;
            if (r.order) {
                bag.fields.push_back({"order", V{*r.order}});
                latest.order = r.order;
            }
            if (r.name) {
                bag.fields.push_back({"name", V{*r.name}});
                latest.name = r.name;
            }
            if (r.bounds) {
                bag.fields.push_back({"bounds", V{*r.bounds}});
                latest.bounds = r.bounds;
            }
            if (r.isOnscreen) {
                bag.fields.push_back({"isOnscreen", V{*r.isOnscreen}});
                latest.isOnscreen = r.isOnscreen;
            }
            if (!bag.fields.empty()) bags.bags.push_back(std::move(bag));
        }

        if (counter % 1000 == 0)
            qInfo("migrateHistory: updateHist %lld of %lld", static_cast<long long>(counter),
                  static_cast<long long>(total));
        ++counter;

        // Compact, as the default encoder writes; text that is not UTF-8 throws.
        const std::string historyText =
            nlohmann::json(bags).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        const Data historyJSON(historyText.begin(), historyText.end());
        const std::string frame = boundsJSON(latest.bounds.value_or(QRectF(1, 2, 3, 4)));
        db.execute(
            "update ApplicationWindow set history = :history, firstSeenAt = :firstSeenAt, lastSeenAt = "
            ":lastSeenAt, "
            "historyUpdatedAt = :historyUpdatedAt, `order` = :order, name = :name, bounds = :bounds, "
            "isOnscreen = "
            ":isOnscreen where id = :id",
            sql::StatementArguments::named({{"history", historyJSON},
                                            {"firstSeenAt", firstSeenAt},
                                            {"lastSeenAt", lastSeenAt},
                                            {"historyUpdatedAt", lastSeenAt},
                                            {"order", latest.order.value_or(-2)},
                                            {"name", latest.name.value_or(std::string())},
                                            {"bounds", Data(frame.begin(), frame.end())},
                                            {"isOnscreen", latest.isOnscreen.value_or(false)},
                                            {"id", id}}));

        names.erase(id);
        frames.erase(id);
        flags.erase(id);
        positions.erase(id);
    }
    qInfo("migrateHistory: done");
}

void ApplicationWindowDB::migrate(MainMigrations& migrations) {
    for (auto& [identifier, body] : ApplicationWindowDB::migrations())
        migrations.add(identifier, std::move(body));
}

std::vector<std::pair<std::string, std::function<void(sql::Database&)>>> ApplicationWindowDB::migrations() {
    struct Steps {
        std::vector<std::pair<std::string, std::function<void(sql::Database&)>>> list;
        void add(std::string identifier, std::function<void(sql::Database&)> body) {
            list.emplace_back(std::move(identifier), std::move(body));
        }
    } m;
    m.add("ApplicationWindow0", [](sql::Database& db) {
        db.execute("DROP TABLE IF EXISTS ApplicationWindow");
        db.execute(
            "CREATE TABLE \"ApplicationWindow\" ("
            "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
            "\"applicationRunId\" INTEGER, "
            "\"number\" INTEGER, "
            "\"firstSeenAt\" DATETIME, "
            "\"lastSeenAt\" DATETIME, "
            "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
        db.execute(
            "CREATE INDEX \"ApplicationWindow_on_applicationRunId\" ON "
            "\"ApplicationWindow\"(\"applicationRunId\")");
    });
    m.add("ApplicationWindow1", [](sql::Database& db) {
        db.execute("DROP VIEW IF EXISTS ActiveWindows");
        db.execute(activeWindowsView);
    });
    m.add("ApplicationWindow2", [](sql::Database& db) { db.execute(uniqueWindowsScript); });
    m.add("ApplicationWindowNewData", [](sql::Database& db) {
        addColumn(db, "isOnscreen", "BOOLEAN NOT NULL DEFAULT 0");
        addColumn(db, "order", "INTEGER");
        addColumn(db, "name", "TEXT");
        addColumn(db, "document", "TEXT");
        addColumn(db, "bounds", "TEXT");
        addColumn(db, "history", "BLOB");
        addColumn(db, "historyUpdatedAt", "DATETIME");
    });
    m.add("ApplicationWindowNewData2", [](sql::Database& db) { addColumn(db, "state", "INTEGER"); });
    m.add("ApplicationWindowNewDataMigrate", [](sql::Database& db) {
        db.execute("UPDATE ApplicationWindow SET name = '' WHERE name is NULL");
        db.execute("UPDATE ApplicationWindow SET `order` = -1 WHERE `order` is NULL");
        db.execute("UPDATE ApplicationWindow SET isOnscreen = 1 WHERE isOnscreen is NULL");
        db.execute("UPDATE ApplicationWindow SET bounds = '[[0,0],[0,0]]' WHERE bounds is NULL");
    });
    m.add("ApplicationWindowNewDataMigrateReal", [](sql::Database& db) { migrateHistory(db); });
    m.add("ApplicationWindowDateRangeIndex", [](sql::Database& db) {
        db.execute("create index dateRange on ApplicationWindow (firstSeenAt, lastSeenAt)");
    });
    m.add("ApplicationWindowUpdateOrderAgain", [](sql::Database& db) {
        db.execute("UPDATE ApplicationWindow SET `order` = -1 WHERE `order` is NULL");
    });
    m.add("ApplicationWindowUpdateToBinary", updateToBinary);
    m.add("ApplicationWindowAddMetaSpace", [](sql::Database& db) { addColumn(db, "metaSpaceId", "BLOB"); });
    m.add("ApplicationWindowAddFocus", [](sql::Database& db) {
        addColumn(db, "focusHistory", "BLOB");
        addColumn(db, "focus", "BOOLEAN");
        db.execute("UPDATE ApplicationWindow SET focus = 0");
    });
    m.add("ApplicationWindowAdd_groupId", [](sql::Database& db) { addColumn(db, "groupId", "INTEGER"); });
    m.add("ApplicationWindow_index_runId", [](sql::Database& db) {
        db.execute("create index idx_applicationRunId on ApplicationWindow (applicationRunId)");
    });
    m.add("ApplicationWindowAdd_groupMsg", [](sql::Database& db) { addColumn(db, "groupMsg", "TEXT"); });
    m.add("redo_groups20210331", redoGroups);
    return m.list;
}

}  // namespace mnemix
