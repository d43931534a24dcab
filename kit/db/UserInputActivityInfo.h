#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace mnemix {

// Dates cut to whole seconds since 1970 (toward zero) and down to a
// multiple of 600, 60 or 86400 s: the UTC bucket starts.
Date snappedTo10MinIntervals(Date date);
Date snappedTo1MinIntervals(Date date);
Date snappedToDayIntervals(Date date);

// Counts of key-down and mouse-button-down events per UTC bucket of 600 s
// (UserInputEventsBy10Min) and 60 s (UserInputEventsBy1Min), and the app's
// snapshot of them. One owner per instance; no lock.
class UserInputActivityInfo {
public:
    struct UserInputActivity {
        Date date;
        std::int64_t count = 0;
        explicit UserInputActivity(const sql::Row& row);
    };
    struct MaxDate {
        std::optional<std::string> date;
    };

    static constexpr const char* tenMinuteTable = "UserInputEventsBy10Min";
    static constexpr const char* minuteTable = "UserInputEventsBy1Min";

    // Reads nothing; the loads read `db` (the system monitor's pool).
    explicit UserInputActivityInfo(std::shared_ptr<sql::DatabasePool> db = nullptr);
    virtual ~UserInputActivityInfo() = default;

    std::map<Date, std::int64_t> tenMinuteData;
    std::map<Date, std::int64_t> minuteData;

    // Replace the snapshot from the pool. Without a pool, or when the read
    // fails (printed), the previous snapshot stays.
    virtual void loadTenMinuteData();
    // One value in [0, 1] per part of [start, end) split into `bpi` parts;
    // the busiest part is 1 when any part has events. Negative bpi: empty.
    virtual std::vector<double> getIntervalFrom10MinTable(Date start, Date end, int bpi) const;
    virtual bool isEmptyInterval(Date start, Date end) const;
    virtual void load1MinuteData();
    virtual std::vector<double> getIntervalFrom1MinuteTable(Date start, Date end, int bpi) const;

    // Brings one bucket table up to date from HIDEvent: recounts the newest
    // bucket and everything after it. `table` must be one of the two bucket
    // tables (anything else throws). Runs inside the caller's write.
    static void update(const std::string& table, int bucketSeconds, bool clearFirst, sql::Database& db);
    // Drops future-dated events and recounts both tables from scratch.
    static void rebuild(sql::Database& db);
    // Every row of a bucket table, date to count.
    static std::map<Date, std::int64_t> load(const std::string& table, sql::Database& db);
    // The recorder's refresh before it answers the app: in one write, the
    // 10-minute table and then the 1-minute one, after every queued event
    // insert has run. Errors are printed; the second table is skipped after
    // a failure of the first.
    static void refresh(sql::DatabasePool& db);

    // "UserInputActivityInfo0".
    static void createTables(sql::Database& db);

private:
    static std::vector<double> interval(const std::map<Date, std::int64_t>& data, std::int64_t bucket,
                                        Date start, Date end, int bpi);
    std::shared_ptr<sql::DatabasePool> db_;
};

}  // namespace mnemix
