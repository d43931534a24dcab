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

// A readable text of a notification: its name and, when it has some, its
// user information ("name = <name>; userInfo = {<key> = <value>; ...}").
// Running applications appear by process id, bundle identifier and name.
std::string notificationDescription(const Notification& notification);

// One observed system notification, appended to app.db and never changed.
struct SystemNotification : sql::Record<SystemNotification> {
    Date date;  // when the recorder received it
    std::string type;
    std::optional<std::string> data;

    SystemNotification(Date date, std::string type, std::optional<std::string> data);
    explicit SystemNotification(const sql::Row& row);

    static std::string databaseTableName() { return "SystemNotification"; }
    void encode(sql::PersistenceContainer& container) const;

    // "<asDate> SystemNotification: <type>"
    std::string description() const;

    // Queues the insert of {now, name, description} and returns at once; a
    // failed insert is printed on standard output and the row is lost.
    static void store(const Notification& notification, std::shared_ptr<sql::DatabasePool> db);
    // The same with a description the caller made (a D-Bus signal's text).
    static void store(const std::string& name, std::string description,
                      std::shared_ptr<sql::DatabasePool> db);

    // "SystemNotification0".
    static void registerMigrations(MainMigrations& migrations);
    static void createTable(sql::Database& db);
};

}  // namespace mnemix
