#pragma once

#include <QRectF>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "platform/x11/Displays.h"
#include "sql/DatabasePool.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;

// The display arrangement from a moment on: one row of app.db's
// "ScreenSetup" whenever the set of screen frames changes.
class ScreenSetup : public sql::Record<ScreenSetup> {
public:
    struct ScreenData {
        // "\"<display name>\" (x, y, w, h)"; none for imported rows.
        std::optional<std::string> name;
        // In the global space of screen frames (main screen's bottom-left, y up).
        QRectF frame;

        // Only the frames count: a renamed display is the same arrangement.
        bool operator==(const ScreenData& other) const { return frame == other.frame; }
    };

    Date date;
    std::vector<ScreenData> screens;

    ScreenSetup(Date date, std::vector<ScreenData> screens) : date(date), screens(std::move(screens)) {}
    // The given screens (main first) at `date`.
    explicit ScreenSetup(const std::vector<platform::ScreenInfo>& screens, Date date = Date::now());
    // Throws sql::DatabaseError for a missing date or undecodable screens.
    explicit ScreenSetup(const sql::Row& row);

    static std::string databaseTableName() { return "ScreenSetup"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t) {}

    std::vector<QRectF> screenFrames() const;
    // "<asDate> ScreenSetup: screens:[ScreenData(name: ..., frame: (...)), ...]"
    std::string description() const;

    // The setup this process recorded last; none at start. Main thread only.
    static std::optional<ScreenSetup>& current();

    // Records the screens unless they equal current() (frames only, in
    // order): sets current() first, then queues the insert on the writer of
    // `db` without waiting. Main thread.
    static void storeIfChanged(std::shared_ptr<sql::DatabasePool> db,
                               const std::vector<platform::ScreenInfo>& screens = platform::screens());
    // Inserts `setup` and logs the result; an error is logged, not thrown.
    static void recordState(sql::Database& db, const ScreenSetup& setup);
    // Returns once every insert queued before the call has run.
    static void waitForPendingWrites();

    // The setup valid at `date`: the newest row dated at or before it. None
    // also when the query fails (logged).
    static std::optional<ScreenSetup> setup(Date at, sql::Database& db);

    // One-time copy of an older database's ScreenInfo rows into `into`
    // (inside a write), equal consecutive frame lists collapsed; marked done
    // by the data migration "ScreenSetup.migrated0". Database errors pass.
    static void importScreenInfo(sql::Database& from, sql::Database& into);

    // "ScreenSetup0", and the legacy copy step of DBStorage::migrate().
    static void registerMigrations(MainMigrations& migrations);
};

}  // namespace mnemix
