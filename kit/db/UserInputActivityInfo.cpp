#include "db/UserInputActivityInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "db/AsyncWrites.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

Date snapped(Date date, std::int64_t bucket) {
    const auto seconds = static_cast<std::int64_t>(std::trunc(date.timeIntervalSince1970()));
    return Date::fromTimeIntervalSince1970(static_cast<double>(seconds / bucket * bucket));
}

// The table name is spliced into the statements, so only the two bucket
// tables are accepted.
const std::string& checkedTable(const std::string& table) {
    if (table != UserInputActivityInfo::tenMinuteTable && table != UserInputActivityInfo::minuteTable)
        throw std::invalid_argument("not an activity bucket table: " + table);
    return table;
}

void printActivityError(const std::exception& error) {
    std::printf("%s\n", error.what());
    std::fflush(stdout);
}

void createBucketTable(sql::Database& db, const std::string& table) {
    db.execute("DROP TABLE IF EXISTS \"" + table + "\"");
    db.execute("CREATE TABLE \"" + table + "\" (\"date\" DATETIME, \"count\")");
    db.execute("CREATE INDEX \"" + table + "_on_date\" ON \"" + table + "\"(\"date\")");
}

}  // namespace

Date snappedTo10MinIntervals(Date date) {
    return snapped(date, 600);
}
Date snappedTo1MinIntervals(Date date) {
    return snapped(date, 60);
}
Date snappedToDayIntervals(Date date) {
    return snapped(date, 86400);
}

UserInputActivityInfo::UserInputActivity::UserInputActivity(const sql::Row& row)
    : date(row.require<Date>("date")), count(row.get<std::int64_t>("count").value_or(0)) {}

UserInputActivityInfo::UserInputActivityInfo(std::shared_ptr<sql::DatabasePool> db) : db_(std::move(db)) {}

void UserInputActivityInfo::update(const std::string& table, int bucketSeconds, bool clearFirst,
                                   sql::Database& db) {
    const std::string quoted = "\"" + checkedTable(table) + "\"";
    if (bucketSeconds <= 0) throw std::invalid_argument("bucket length must be positive");
    if (clearFirst) db.execute("DELETE FROM " + quoted);
    MaxDate maxDate;
    if (auto row = sql::Row::fetchOne(db, "SELECT max(date) AS date FROM " + quoted))
        maxDate.date = row->get<std::string>("date");
    std::string lowerBound = "2018-01-01";
    if (maxDate.date) {
        db.execute("DELETE FROM " + quoted + " WHERE date = ?", {*maxDate.date});
        lowerBound = *maxDate.date;
    }
    const std::string bucket = std::to_string(bucketSeconds);
    db.execute(
        "INSERT INTO " + quoted + " (date, count) SELECT datetime(CAST(strftime('%s', date) AS INTEGER) / " +
            bucket + " * " + bucket +
            ", 'unixepoch') AS bucket, count(*) FROM HIDEvent "
            "WHERE type IN ('keyDown', 'leftMouseDown', 'rightMouseDown', 'otherMouseDown') AND date >= ? "
            "GROUP BY bucket",
        {lowerBound});
}

void UserInputActivityInfo::rebuild(sql::Database& db) {
    std::printf("rebuilding UserInputActivityInfo...\n");
    std::fflush(stdout);
    db.execute("DELETE FROM HIDEvent WHERE date > ?", {Date::now()});
    update(tenMinuteTable, 600, true, db);
    update(minuteTable, 60, true, db);
    std::printf("done.\n");
    std::fflush(stdout);
}

std::map<Date, std::int64_t> UserInputActivityInfo::load(const std::string& table, sql::Database& db) {
    std::map<Date, std::int64_t> result;
    for (const sql::Row& row : sql::Row::fetchAll(db, "SELECT * FROM \"" + checkedTable(table) + "\"")) {
        UserInputActivity activity(row);
        result[activity.date] = activity.count;
    }
    return result;
}

void UserInputActivityInfo::refresh(sql::DatabasePool& pool) {
    AsyncWrites::shared().drain();
    try {
        pool.writeWithoutTransaction([](sql::Database& db) {
            db.beginTransaction();
            try {
                update(tenMinuteTable, 600, false, db);
                update(minuteTable, 60, false, db);
            } catch (const std::exception& error) {
                printActivityError(error);
            }
            db.commit();
        });
    } catch (const std::exception& error) {
        printActivityError(error);
    }
}

void UserInputActivityInfo::createTables(sql::Database& db) {
    createBucketTable(db, tenMinuteTable);
    createBucketTable(db, minuteTable);
}

void UserInputActivityInfo::loadTenMinuteData() {
    if (!db_) return;
    try {
        tenMinuteData = db_->read([](sql::Database& db) { return load(tenMinuteTable, db); });
    } catch (const std::exception& error) {
        printActivityError(error);
    }
}

void UserInputActivityInfo::load1MinuteData() {
    if (!db_) return;
    try {
        minuteData = db_->read([](sql::Database& db) { return load(minuteTable, db); });
    } catch (const std::exception& error) {
        printActivityError(error);
    }
}

std::vector<double> UserInputActivityInfo::interval(const std::map<Date, std::int64_t>& data,
                                                    std::int64_t bucket, Date start, Date end, int bpi) {
    if (bpi <= 0) return {};
    const double step = end.timeIntervalSince(start) / bpi;
    std::vector<std::int64_t> sums(static_cast<std::size_t>(bpi), 0);
    for (int i = 0; i < bpi; ++i) {
        const Date s = start.addingTimeInterval(step * i);
        const Date e = start.addingTimeInterval(step * (i + 1));
        for (Date t = snapped(s, bucket); t < e; t = t.addingTimeInterval(static_cast<double>(bucket))) {
            if (auto it = data.find(t); it != data.end()) sums[static_cast<std::size_t>(i)] += it->second;
        }
    }
    const std::int64_t m = std::max<std::int64_t>(1, *std::max_element(sums.begin(), sums.end()));
    std::vector<double> values;
    values.reserve(sums.size());
    for (std::int64_t sum : sums) values.push_back(static_cast<double>(sum) / static_cast<double>(m));
    return values;
}

std::vector<double> UserInputActivityInfo::getIntervalFrom10MinTable(Date start, Date end, int bpi) const {
    return interval(tenMinuteData, 600, start, end, bpi);
}

std::vector<double> UserInputActivityInfo::getIntervalFrom1MinuteTable(Date start, Date end, int bpi) const {
    return interval(minuteData, 60, start, end, bpi);
}

bool UserInputActivityInfo::isEmptyInterval(Date start, Date end) const {
    for (Date t = snappedTo10MinIntervals(start); t < end; t = t.addingTimeInterval(600))
        if (tenMinuteData.count(t)) return false;
    return true;
}

}  // namespace mnemix
