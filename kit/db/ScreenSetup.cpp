#include "db/ScreenSetup.h"

#include <sqlite3.h>

#include "common/DateFormatting.h"
#include "common/DispatchQueue.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/ScreenExtensions.h"
#include "db/ApplicationWindowDB.h"
#include "db/DBStorage.h"
#include "db/DataMigration.h"
#include "db/MainMigrations.h"
#include "db/ScreenInfo.h"
#include "sql/DatabaseError.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

constexpr char screenSetupImportMarker[] = "ScreenSetup.migrated0";

DispatchQueue& writes() {
    static DispatchQueue queue("ScreenSetup.recordState");
    return queue;
}

std::string screenDataText(const ScreenSetup::ScreenData& data) {
    std::string name = "nil";
    if (data.name) {
        std::string escaped;
        for (char c : *data.name) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        name = "Optional(\"" + escaped + "\")";
    }
    return "ScreenData(name: " + name + ", frame: " + rectText(data.frame) + ")";
}

}  // namespace

ScreenSetup::ScreenSetup(const std::vector<platform::ScreenInfo>& list, Date date) : date(date) {
    for (const platform::ScreenInfo& screen : list)
        screens.push_back(
            {"\"" + displayNameFromEdid(screen.edid) + "\" " + rectText(screen.frame), screen.frame});
}

ScreenSetup::ScreenSetup(const sql::Row& row) : date(row.require<Date>("date")) {
    const std::string text = row.require<std::string>("screens");
    try {
        const nlohmann::json list = nlohmann::json::parse(text);
        if (!list.is_array()) throw nlohmann::json::type_error::create(302, "screens must be a list", &list);
        for (const auto& entry : list) {
            ScreenData data;
            if (auto name = entry.find("name"); name != entry.end() && !name->is_null())
                data.name = name->get<std::string>();
            const auto frame = rectFromJSON(entry.at("frame"));
            if (!frame) throw nlohmann::json::type_error::create(302, "frame is no rectangle", &entry);
            data.frame = *frame;
            screens.push_back(std::move(data));
        }
    } catch (const nlohmann::json::exception& error) {
        throw sql::DatabaseError(SQLITE_MISMATCH, std::string("ScreenSetup.screens: ") + error.what());
    }
}

void ScreenSetup::encode(sql::PersistenceContainer& container) const {
    nlohmann::json list = nlohmann::json::array();
    for (const ScreenData& data : screens) {
        nlohmann::json entry = {{"frame", rectJSON(data.frame)}};
        if (data.name) entry["name"] = *data.name;
        list.push_back(std::move(entry));
    }
    container.set("date", date);
    container.set("screens", list.dump());
}

std::vector<QRectF> ScreenSetup::screenFrames() const {
    std::vector<QRectF> frames;
    frames.reserve(screens.size());
    for (const ScreenData& data : screens) frames.push_back(data.frame);
    return frames;
}

std::string ScreenSetup::description() const {
    std::string list = "[";
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (i) list += ", ";
        list += screenDataText(screens[i]);
    }
    return asDate(date) + " ScreenSetup: screens:" + list + "]";
}

std::optional<ScreenSetup>& ScreenSetup::current() {
    static std::optional<ScreenSetup> setup;
    return setup;
}

void ScreenSetup::storeIfChanged(std::shared_ptr<sql::DatabasePool> db,
                                 const std::vector<platform::ScreenInfo>& list) {
    assertMainThread();
    ScreenSetup setup(list);
    if (current() && current()->screens == setup.screens) return;
    current() = setup;
    if (!db) return;
    writes().async([db = std::move(db), setup = std::move(setup)] {
        try {
            db->writeWithoutTransaction([&](sql::Database& database) { recordState(database, setup); });
        } catch (const std::exception& error) {
            qCInfo(OSLog::recorder(), "ScreenSetup.recordState %s", error.what());
        }
    });
}

void ScreenSetup::recordState(sql::Database& db, const ScreenSetup& setup) {
    ScreenSetup row = setup;
    try {
        row.insert(db);
        qCInfo(OSLog::recorder(), "ScreenSetup.recordState %s %s", asDate(setup.date).c_str(),
               rectListText(setup.screenFrames()).c_str());
    } catch (const std::exception& error) {
        qCInfo(OSLog::recorder(), "ScreenSetup.recordState %s", error.what());
    }
}

void ScreenSetup::waitForPendingWrites() {
    writes().sync([] {});
}

std::optional<ScreenSetup> ScreenSetup::setup(Date at, sql::Database& db) {
    try {
        return fetchOne(db, "select * from ScreenSetup where date <= ? order by date desc limit 1", {at});
    } catch (const std::exception& error) {
        qCInfo(OSLog::recorder(), "ScreenSetup.setup %s", error.what());
        return std::nullopt;
    }
}

void ScreenSetup::importScreenInfo(sql::Database& from, sql::Database& into) {
    if (DataMigration::isDone(into, screenSetupImportMarker)) return;
    into.execute("DELETE FROM ScreenSetup");
    std::vector<ScreenData> previous;
    for (const ScreenInfo& info : ScreenInfo::fetchAll(from, "select * from ScreenInfo order by date asc")) {
        std::vector<ScreenData> list;
        for (const QRectF& frame : info.data()) list.push_back({std::nullopt, frame});
        if (list == previous) continue;
        ScreenSetup(info.date(), list).insert(into);
        previous = std::move(list);
    }
    DataMigration::markExecuted(into, DataMigration(screenSetupImportMarker, true));
}

void ScreenSetup::registerMigrations(MainMigrations& migrations) {
    migrations.add("ScreenSetup0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"ScreenSetup\" ("
            "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
            "\"date\" DATETIME, "
            "\"screens\", "
            "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
        db.execute("CREATE INDEX \"index_ScreenSetup_on_date\" ON \"ScreenSetup\"(\"date\")");
    });
    DBStorage::setMigrateFromOld(DBStorage::OldDataCopy::screenSetup,
                                 [](sql::Database& db, sql::Database& old) { importScreenInfo(old, db); });
}

}  // namespace mnemix
