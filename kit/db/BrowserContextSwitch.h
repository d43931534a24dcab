#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

// One switch of a browser's context (instance, window, tab) that the older
// recorder store held; app.db keeps them in "BrowserContextSwitch" and only
// the one-off copy below writes them.
struct BrowserContextSwitch : sql::Record<BrowserContextSwitch> {
    Date date;
    std::string browserGuid;
    std::int64_t windowId = 0;
    std::int64_t tabId = 0;
    std::string switchType;
    std::map<std::string, std::string> data;  // stored as JSON object text

    BrowserContextSwitch() = default;
    explicit BrowserContextSwitch(const sql::Row& row);

    static std::string databaseTableName() { return "BrowserContextSwitch"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t) {}

    // "<asDate> BrowserContextSwitch: <switchType>"
    std::string description() const;

    // The copy of the older database's BrowserContentSwitch rows, once per
    // app.db (marker "BrowserContextSwitch.migrated0"), inside the caller's
    // write of `db` and read of `old`; throws the first failed statement.
    static void copyFromOld(sql::Database& db, sql::Database& old);
};

}  // namespace mnemix
