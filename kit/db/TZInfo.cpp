#include "db/TZInfo.h"

#include <QDateTime>
#include <cmath>
#include <cstdio>

#include "common/DateFormatting.h"
#include "common/Log.h"
#include "db/MainMigrations.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

QDateTime qDateTime(Date date) {
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::floor(date.timeIntervalSince1970() * 1000.0)), QTimeZone::utc());
}

}  // namespace

TZInfo::TZInfo(Date date, std::string identifier, std::int64_t secondsFromGMT,
               double daylightSavingTimeOffset)
    : date(date),
      identifier(std::move(identifier)),
      secondsFromGMT(secondsFromGMT),
      daylightSavingTimeOffset(daylightSavingTimeOffset) {}

TZInfo::TZInfo(const QTimeZone& timeZone, Date date)
    : date(date),
      identifier(timeZone.id().toStdString()),
      secondsFromGMT(timeZone.offsetFromUtc(qDateTime(date))),
      daylightSavingTimeOffset(timeZone.daylightTimeOffset(qDateTime(date))) {}

TZInfo::TZInfo(const sql::Row& row)
    : date(row.require<Date>("date")),
      identifier(row.require<std::string>("identifier")),
      secondsFromGMT(row.require<std::int64_t>("secondsFromGMT")),
      daylightSavingTimeOffset(row.require<double>("daylightSavingTimeOffset")) {}

void TZInfo::encode(sql::PersistenceContainer& container) const {
    container.set("date", date);
    container.set("identifier", identifier);
    container.set("secondsFromGMT", secondsFromGMT);
    container.set("daylightSavingTimeOffset", daylightSavingTimeOffset);
}

std::string TZInfo::description() const {
    return asDate(date) + " TZInfo: identifier:" + identifier;
}

void TZInfo::record(sql::Database& db, const QTimeZone& timeZone, Date now) {
    TZInfo current(timeZone, now);
    std::optional<TZInfo> last;
    try {
        // Only rows dated at or before now: a row from a clock that was
        // ahead does not count.
        last =
            fetchOne(db, "select * from TZInfo where date <= ? order by date desc limit 1", {current.date});
    } catch (const std::exception& error) {
        printLine(error.what());
        return;
    }
    if (last && *last == current) return;
    printLine(current.description());
    try {
        current.insert(db);
    } catch (const std::exception& error) {
        printLine(error.what());
    }
}

void TZInfo::registerMigrations(MainMigrations& migrations) {
    migrations.add("TZInfo0", [](sql::Database& db) {
        db.execute(
            "CREATE TABLE \"TZInfo\" ("
            "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
            "\"date\" DATETIME, "
            "\"identifier\", "
            "\"secondsFromGMT\", "
            "\"daylightSavingTimeOffset\", "
            "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
        db.execute("CREATE INDEX \"TZInfo_on_date\" ON \"TZInfo\"(\"date\")");
    });
}

}  // namespace mnemix
