#include "browser/BrowserRecordTables.h"

#include "browser/BrowserThread.h"
#include "db/MainMigrations.h"
#include "sql/Database.h"

// Every text here is part of existing databases: a later change is a new
// step, never an edit of one below.

namespace mnemix {

void registerBrowserRecordTableMigrations(MainMigrations& migrations) {
    migrations.add("BrowserURLVisitedDetail0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"BrowserURLVisitedDetail\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" "
            "DATETIME, \"visitId\", \"event\", \"parentId\", \"data\", \"createdAt\" DATETIME DEFAULT "
            "CURRENT_TIMESTAMP)");
    });
    migrations.add("BrowserContextSwitch0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"BrowserContextSwitch\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" "
            "DATETIME, "
            "\"browserGuid\", \"windowId\", \"tabId\", \"switchType\", \"data\", \"createdAt\" DATETIME "
            "DEFAULT "
            "CURRENT_TIMESTAMP)");
    });
    for (const auto& [identifier, body] : BrowserThread::migrationSteps()) migrations.add(identifier, body);
}

}  // namespace mnemix
