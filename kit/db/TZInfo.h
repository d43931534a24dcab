#pragma once

#include <QTimeZone>
#include <cstdint>
#include <string>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;

// One entry of the log of the machine's time zone in app.db. Equal when the
// zone and both offsets are; the date plays no part.
class TZInfo : public sql::Record<TZInfo> {
public:
    Date date;
    std::string identifier;
    std::int64_t secondsFromGMT = 0;
    double daylightSavingTimeOffset = 0;

    TZInfo(Date date, std::string identifier, std::int64_t secondsFromGMT, double daylightSavingTimeOffset);
    explicit TZInfo(const sql::Row& row);
    // The zone as it is at `date`.
    TZInfo(const QTimeZone& timeZone, Date date);

    static std::string databaseTableName() { return "TZInfo"; }
    void encode(sql::PersistenceContainer& container) const;
    // The row id is not kept.
    void didInsert(std::int64_t) {}

    bool operator==(const TZInfo& other) const {
        return identifier == other.identifier && secondsFromGMT == other.secondsFromGMT &&
               daylightSavingTimeOffset == other.daylightSavingTimeOffset;
    }

    // "<asDate> TZInfo: identifier:<identifier>"
    std::string description() const;

    // Stores the zone as it is at `now` unless the last row dated at or
    // before `now` already says the same. Call it inside a write. Errors are
    // printed and swallowed; the next call tries again.
    static void record(sql::Database& db, const QTimeZone& timeZone, Date now = Date::now());

    // "TZInfo0".
    static void registerMigrations(MainMigrations& migrations);
};

}  // namespace mnemix
