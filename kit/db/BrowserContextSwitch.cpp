#include "db/BrowserContextSwitch.h"

#include <cstdio>

#include "common/DateFormatting.h"
#include "common/JSONCoding.h"
#include "db/BrowserRecordTables.h"
#include "db/DataMigration.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

constexpr const char* contextSwitchCopyMarker = "BrowserContextSwitch.migrated0";

constexpr const char* oldSwitches =
    "select\n"
    "    switchAt as date,\n"
    "    browserGuid, windowId, tabId, switchType, data\n"
    "from\n"
    "    BrowserContentSwitch\n"
    "order by date";

}  // namespace

BrowserContextSwitch::BrowserContextSwitch(const sql::Row& row)
    : date(row.require<Date>("date")),
      browserGuid(row.get<std::string>("browserGuid").value_or("")),
      windowId(row.require<std::int64_t>("windowId")),
      tabId(row.require<std::int64_t>("tabId")),
      switchType(row.get<std::string>("switchType").value_or("")),
      data(jsonTextMap(row.get<std::string>("data").value_or("{}"))) {}

void BrowserContextSwitch::encode(sql::PersistenceContainer& container) const {
    container.set("date", date);
    container.set("browserGuid", browserGuid);
    container.set("windowId", windowId);
    container.set("tabId", tabId);
    container.set("switchType", switchType);
    container.set("data", nlohmann::json(data).dump());
}

std::string BrowserContextSwitch::description() const {
    return asDate(date) + " BrowserContextSwitch: " + switchType;
}

void BrowserContextSwitch::copyFromOld(sql::Database& db, sql::Database& old) {
    if (DataMigration::isDone(db, contextSwitchCopyMarker)) return;
    db.execute("DELETE FROM \"BrowserContextSwitch\"");
    legacy::CopyCounts counts;
    for (const sql::Row& row : sql::Row::fetchAll(old, oldSwitches)) {
        const auto date = legacy::time(row, "date");
        if (!date) {
            ++counts.withoutTime;
            continue;
        }
        BrowserContextSwitch s;
        s.date = *date;
        s.browserGuid = row.get<std::string>("browserGuid").value_or("");
        s.windowId = legacy::browserId(row, "windowId", counts);
        s.tabId = legacy::browserId(row, "tabId", counts);
        s.switchType = row.get<std::string>("switchType").value_or("");
        s.data = jsonTextMap(row.get<std::string>("data").value_or("{}"));
        s.insert(db);
    }
    counts.print("BrowserContextSwitch");
    DataMigration::migrationDone(db, contextSwitchCopyMarker);
}

}  // namespace mnemix
