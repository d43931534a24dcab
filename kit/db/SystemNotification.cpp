#include "db/SystemNotification.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/DateFormatting.h"
#include "db/AsyncWrites.h"
#include "db/MainMigrations.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

std::string valueText(const std::any& value) {
    if (const auto* text = std::any_cast<std::string>(&value)) return *text;
    if (const auto* text = std::any_cast<const char*>(&value)) return *text ? *text : "";
    if (const auto* flag = std::any_cast<bool>(&value)) return *flag ? "1" : "0";
    if (const auto* number = std::any_cast<int>(&value)) return std::to_string(*number);
    if (const auto* number = std::any_cast<std::int64_t>(&value)) return std::to_string(*number);
    if (const auto* number = std::any_cast<double>(&value)) return fmt::format("{}", *number);
    if (const auto* app = std::any_cast<RunningApplication>(&value)) {
        return fmt::format("<RunningApplication: pid={}, bundleIdentifier={}, name={}>",
                           app->processIdentifier, app->bundleIdentifier.value_or("(null)"),
                           app->localizedName.value_or("(null)"));
    }
    return "<" + std::string(value.type().name()) + ">";
}

}  // namespace

std::string notificationDescription(const Notification& notification) {
    std::string text = "name = " + notification.name;
    if (notification.userInfo && !notification.userInfo->empty()) {
        text += "; userInfo = {";
        bool first = true;
        for (const auto& [key, value] : *notification.userInfo) {
            if (!first) text += "; ";
            first = false;
            text += key + " = " + valueText(value);
        }
        text += "}";
    }
    return text;
}

SystemNotification::SystemNotification(Date date, std::string type, std::optional<std::string> data)
    : date(date), type(std::move(type)), data(std::move(data)) {}

SystemNotification::SystemNotification(const sql::Row& row)
    : date(row.require<Date>("date")),
      type(row.require<std::string>("type")),
      data(row.get<std::string>("data")) {}

void SystemNotification::encode(sql::PersistenceContainer& container) const {
    container.set("date", date);
    container.set("type", type);
    container.set("data", data);
}

std::string SystemNotification::description() const {
    return asDate(date) + " SystemNotification: " + type;
}

void SystemNotification::store(const Notification& notification, std::shared_ptr<sql::DatabasePool> db) {
    store(notification.name, notificationDescription(notification), std::move(db));
}

void SystemNotification::store(const std::string& name, std::string description,
                               std::shared_ptr<sql::DatabasePool> db) {
    SystemNotification record(Date::now(), name, std::move(description));
    AsyncWrites::shared().write(std::move(db), [record = std::move(record)](sql::Database& db) mutable {
        try {
            record.insert(db);
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            std::fflush(stdout);
        }
    });
}

void SystemNotification::createTable(sql::Database& db) {
    db.execute(
        "CREATE TABLE \"SystemNotification\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" DATETIME, "
        "\"type\", \"data\", \"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
    db.execute("CREATE INDEX \"SystemNotification_on_date\" ON \"SystemNotification\"(\"date\")");
}

void SystemNotification::registerMigrations(MainMigrations& migrations) {
    migrations.add("SystemNotification0", createTable);
}

}  // namespace mnemix
