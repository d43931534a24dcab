#include "browser/BrowserRecordTables.h"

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
    migrations.add("BrowserThread_AddTable", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"BrowserThread\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"dateCreated\" "
            "DATETIME, "
            "\"title\" TEXT, \"tagType\", \"tags\", \"rootIDs\")");
    });
    migrations.add("BrowserThread_AddTabCount", [](sql::Database& db) {
        db.execute("ALTER TABLE \"BrowserThread\" ADD COLUMN \"tabCount\" INTEGER DEFAULT 0");
    });
    migrations.add("BrowserThread_AddDateUpdated", [](sql::Database& db) {
        db.execute("ALTER TABLE \"BrowserThread\" ADD COLUMN \"dateUpdated\" DATETIME");
    });
}

}  // namespace mnemix
