#include "db/HIDEvent.h"

#include <cstdio>
#include <exception>

#include "common/DateFormatting.h"
#include "db/AsyncWrites.h"
#include "db/DBStorage.h"
#include "db/DataMigration.h"
#include "db/MainMigrations.h"
#include "db/SystemNotification.h"
#include "db/UserInputActivityInfo.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

constexpr const char* hidEventImportMarker = "HIDEvent0";

void printError(const std::exception& error) {
    std::printf("%s\n", error.what());
    std::fflush(stdout);
}

}  // namespace

HIDEvent::HIDEvent(Date date, std::string type, std::optional<std::string> data)
    : date(date), type(std::move(type)), data(std::move(data)) {}

HIDEvent::HIDEvent(const sql::Row& row)
    : date(row.require<Date>("date")),
      type(row.require<std::string>("type")),
      data(row.get<std::string>("data")) {}

HIDEvent HIDEvent::from(const InputEvent& event) {
    return HIDEvent(event.date(), event.type.name(), event.cleanedDescription());
}

void HIDEvent::encode(sql::PersistenceContainer& container) const {
    container.set("date", date);
    container.set("type", type);
    container.set("data", data);
}

std::string HIDEvent::description() const {
    return asDate(date) + " HIDEvent: " + type;
}

void HIDEvent::store(HIDEvent event, std::shared_ptr<sql::DatabasePool> db) {
    AsyncWrites::shared().write(std::move(db), [event = std::move(event)](sql::Database& db) mutable {
        try {
            event.insert(db);
        } catch (const std::exception& error) {
            printError(error);
        }
    });
}

HIDEvent::OldHIDEvent::OldHIDEvent(const sql::Row& row)
    : date(row.require<Date>("date")),
      event(row.require<std::string>("event")),
      data(row.get<std::string>("data")) {}

void HIDEvent::importOldEvents(sql::Database& db, sql::Database& oldDb) {
    if (DataMigration::isDone(db, hidEventImportMarker)) return;
    db.execute("DELETE FROM \"HIDEvent\"");
    const auto rows = sql::Row::fetchAll(
        oldDb,
        "SELECT date, event, data FROM DataPoint WHERE event LIKE 'event:%' AND event != 'event:pause' "
        "ORDER BY date ASC");
    for (const sql::Row& row : rows) {
        OldHIDEvent old(row);
        std::string type;
        std::size_t begin = 0;
        while (begin <= old.event.size()) {
            std::size_t end = old.event.find(':', begin);
            if (end == std::string::npos) end = old.event.size();
            if (end > begin) type = old.event.substr(begin, end - begin);
            begin = end + 1;
        }
        HIDEvent(old.date, type, old.data).insert(db);
    }
    DataMigration::migrationDone(db, hidEventImportMarker);
}

void HIDEvent::migrate(sql::Database& from, sql::DatabasePool& to) {
    to.write([&](sql::Database& db) { importOldEvents(db, from); });
}

void HIDEvent::createTable(sql::Database& db) {
    db.execute(
        "CREATE TABLE \"HIDEvent\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" DATETIME, \"type\", "
        "\"data\", \"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
    db.execute("CREATE INDEX \"HIDEvent_on_date\" ON \"HIDEvent\"(\"date\")");
}

void HIDEvent::replaceDateIndex(sql::Database& db) {
    db.execute("DROP INDEX \"HIDEvent_on_date\"");
    db.execute("CREATE INDEX \"HIDEventDateType\" ON \"HIDEvent\"(\"date\", \"type\")");
}

void registerInputActivityMigrations(MainMigrations& migrations) {
    registerSharedInputMigrations(migrations);
    migrations.add("UserInputActivityInfo0", UserInputActivityInfo::createTables);
    migrations.add("UserInputActivityInfo1.1", UserInputActivityInfo::rebuild);
    DBStorage::setMigrateFromOld(DBStorage::OldDataCopy::hidEvent, HIDEvent::importOldEvents);
}

void registerSharedInputMigrations(MainMigrations& migrations) {
    migrations.add("HIDEvent0", HIDEvent::createTable);
    migrations.add("HIDEvent1", HIDEvent::replaceDateIndex);
    SystemNotification::registerMigrations(migrations);
}

}  // namespace mnemix
