#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Date.h"
#include "common/EventExtensions.h"
#include "sql/DatabasePool.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;

// One global input event in the journal. `data` is the event's cleaned
// description, which never holds the typed characters or the key code.
struct HIDEvent : sql::Record<HIDEvent> {
    Date date;
    std::string type;
    std::optional<std::string> data;

    HIDEvent(Date date, std::string type, std::optional<std::string> data);
    explicit HIDEvent(const sql::Row& row);
    // {event.date(), its type's name, its cleaned description}
    static HIDEvent from(const InputEvent& event);

    static std::string databaseTableName() { return "HIDEvent"; }
    void encode(sql::PersistenceContainer& container) const;

    // "<asDate> HIDEvent: <type>"
    std::string description() const;

    // Queues the insert; a failure is printed on standard output and the
    // event is lost.
    static void store(HIDEvent event, std::shared_ptr<sql::DatabasePool> db);

    // An input-event row of the older recording-data database.
    struct OldHIDEvent {
        Date date;
        std::string event;  // "event:<type>"
        std::optional<std::string> data;
        explicit OldHIDEvent(const sql::Row& row);
    };

    // Copies the old database's input events into app.db once (marker
    // "HIDEvent0"), replacing what the journal held. Runs inside the
    // caller's write of `db`; throws the first failed statement.
    static void importOldEvents(sql::Database& db, sql::Database& oldDb);
    // The same in one write transaction of `to`.
    static void migrate(sql::Database& from, sql::DatabasePool& to);

    // "HIDEvent0", "HIDEvent1".
    static void createTable(sql::Database& db);
    static void replaceDateIndex(sql::Database& db);
};

// The input-journal and activity-bucket steps of app.db, and the old
// database's input-event copy.
void registerInputActivityMigrations(MainMigrations& migrations);
// The steps the recording-data database shares with app.db:
// "HIDEvent0", "HIDEvent1", "SystemNotification0".
void registerSharedInputMigrations(MainMigrations& migrations);

}  // namespace mnemix
