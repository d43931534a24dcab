#pragma once

#include <QRectF>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "common/Promise.h"
#include "db/Application.h"
#include "db/AttributeSets.h"
#include "db/HistorizedValue.h"
#include "db/ValueAtBoolStore.h"
#include "db/WindowMessages.h"
#include "platform/x11/WindowList.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;
struct Window;

// The application monitor's current run of each running application, by
// process id.
using RunningApplications = std::map<std::int32_t, db::ApplicationRun>;

// What the window records ask of the window monitoring: the document of a
// window and the focused window; and of the application and system
// monitors: the current run of a process and the app.db pool. Until the
// monitors are set, no window has a document, none is focused, no process
// has a run and there is no pool.
class WindowRecordServices {
public:
    virtual ~WindowRecordServices() = default;
    virtual std::optional<std::string> documentFor(std::uint32_t cgWindowId) const = 0;
    virtual std::optional<std::uint32_t> focusWindowID() const = 0;
    virtual std::optional<db::ApplicationRun> applicationRun(std::int32_t /*pid*/) const {
        return std::nullopt;
    }
    virtual std::shared_ptr<sql::DatabasePool> appDatabase() const { return nullptr; }

    // The process-wide services; nullptr unsets them.
    static void set(std::shared_ptr<const WindowRecordServices> services);
    static std::shared_ptr<const WindowRecordServices> current();
};

// One row of ApplicationWindow: one window of one application run. A live
// window's object is shared (the window-number table holds it) and changed in
// place, always inside a write of app.db and under the table's lock; read
// a live object's attributes under that lock too (ApplicationWindowTable).
class ApplicationWindowDB : public sql::Record<ApplicationWindowDB>, public HasHistory {
public:
    enum class MatchKind { byDoc = 0, byDocAndBounds = 1, byNameAndBounds = 2, byBounds = 3, byName = 4 };

    Date firstSeenAt;
    Date lastSeenAt;
    std::optional<std::int64_t> id;
    std::int64_t applicationRunId = 0;
    std::uint32_t number = 0;
    std::int64_t order = -1;
    std::string name;
    QRectF bounds;
    bool isOnscreen = false;
    std::optional<std::string> document;
    std::optional<Data> historyBlob;
    std::optional<std::int64_t> state;
    std::optional<QUuid> metaSpaceId;
    bool focus = false;
    std::optional<::ValueAtBoolStore> focusHistory;
    std::optional<std::int64_t> groupId;
    std::optional<std::string> groupMsg;
    std::optional<std::int32_t> processID;

    // A new, not yet inserted row for a window-list entry. Callers refresh it
    // with the same entry before the first write, so its histories start at
    // its first sighting.
    ApplicationWindowDB(const platform::WindowInfoDict& windowInfo, std::int64_t order, Date date,
                        std::int64_t applicationRunId);
    explicit ApplicationWindowDB(const sql::Row& row);

    // The snapshot: the stored attributes by value, without focusHistory,
    // groupId, groupMsg or the decoded history. Stops the process when the
    // source has no id.
    static ApplicationWindowDB copyOf(const ApplicationWindowDB& source);

    // The row id; stops the process with "id not set, cannot use _id" when
    // the row has not been inserted.
    std::int64_t _id() const;
    // groupId, else _id().
    std::int64_t groupKey() const;

    // Takes the entry's attributes into the columns and the histories, in
    // memory only.
    void refresh(const platform::WindowInfoDict& windowInfo, std::int64_t order, Date date);

    // The attribute history, decoded from historyBlob on first use. Setting
    // it replaces the cache only; refresh() re-encodes the blob.
    history::WindowAttributes& windowAttrHist();

    // A snapshot with the attributes in force at `at`.
    ApplicationWindowDB replay(Date at) const;

    // ("ApplicationWindow_<field>", "<_id>")
    std::pair<std::string, std::string> historyKey(const std::string& field) const override;
    // "(0.0, 0.0, 800.0, 600.0) 7:12# Mail"
    std::string description() const;

    // The best continuation of this (new) row among `candidates`, tried in
    // their order, pass by pass.
    std::optional<std::pair<std::shared_ptr<ApplicationWindowDB>, MatchKind>> findMatch(
        const std::vector<std::shared_ptr<ApplicationWindowDB>>& candidates) const;
    // Joins the group of `matched`: sets groupId and groupMsg in memory.
    void connectToGroup(const ApplicationWindowDB& matched, MatchKind kind);

    // The ended rows (closed or lost) of every run of the application,
    // newest first, at most `limit` of them. Callers pass 512.
    static std::vector<std::shared_ptr<ApplicationWindowDB>> lastEndedWindows(sql::Database& db,
                                                                              std::int64_t appId, int limit);
    // Groups this freshly inserted row with the best ended row of its
    // application whose group is not claimed; when it joins, every column
    // is written back. Whether it joined. Throws the database's errors.
    bool groupNewWindow(sql::Database& db, std::int64_t appId, const std::set<std::int64_t>& claimed);

    // The candidates whose group key is not claimed, in their order.
    static std::vector<std::shared_ptr<ApplicationWindowDB>> excludingClaimedGroups(
        const std::vector<std::shared_ptr<ApplicationWindowDB>>& windows,
        const std::set<std::int64_t>& claimed);

    // The window message of this row. Stops the process without an id.
    ::ApplicationWindowPB pb() const;

    // Settles the open rows a previous recorder run left: rows first seen
    // before `boot` become lost (state 1); the others are handed to
    // `takeBack` when their window still exists under the same owner
    // process, else marked lost. Throws the first database error.
    using TakeBack = std::function<void(std::uint32_t number, std::shared_ptr<ApplicationWindowDB> window)>;
    static void markLostWindows(sql::Database& db,
                                const std::vector<platform::WindowInfoDict>& currentWindows, Date boot,
                                const TakeBack& takeBack);
    // The same with the display's current window list and the machine's
    // last boot time (lastBootedAt()).
    static void markLostWindows(sql::Database& db, const TakeBack& takeBack);
    // The same, taking the rows back into the process's window-number table.
    static void markLostWindows(sql::Database& db);

    // The process's window-number table (ApplicationWindowTable::shared()):
    // one reconciliation pass with the display's full window list and the
    // room "ApplicationWindow" (`blocked`: the window numbers never
    // captured, which get no row); a wait for the row of a window number; a
    // copy of the table.
    static void update(sql::Database& db, const std::vector<Window>& windows, Date date,
                       const RunningApplications& runningApplications,
                       const std::set<std::uint32_t>& blocked);
    using sql::Record<ApplicationWindowDB>::update;  // the row's write of every column
    static Promise<std::shared_ptr<ApplicationWindowDB>> waitForAppWindow(std::uint32_t cgWindowId);
    static std::map<std::uint32_t, std::shared_ptr<ApplicationWindowDB>> cg2AppWindowMapping();

    // The sixteen steps of the window table, added in their fixed places.
    static void migrate(MainMigrations& migrations);
    // The same steps in their order, as (identifier, body).
    static std::vector<std::pair<std::string, std::function<void(sql::Database&)>>> migrations();
    // Rebuilds the histories of old rows from the historised values.
    static void migrateHistory(sql::Database& db);

    static std::string databaseTableName() { return "applicationWindow"; }
    void encode(sql::PersistenceContainer& container) const;

    // The row as the JSON object of its 17 columns (absent ones left out).
    friend void to_json(nlohmann::json& j, const ApplicationWindowDB& window);
    friend void from_json(const nlohmann::json& j, ApplicationWindowDB& window);
    ApplicationWindowDB() = default;

private:
    std::optional<history::WindowAttributes> windowAttrHist_;
};

const char* matchKindText(ApplicationWindowDB::MatchKind kind);

// Bounds as stored: "[[x,y],[width,height]]", whole numbers without a
// fraction ("[[0,0],[0,0]]").
std::string boundsJSON(const QRectF& rect);
nlohmann::json rectJSON(const QRectF& rect);
// The rectangle of that JSON form; none when the text is not of it.
std::optional<QRectF> rectFromJSON(const nlohmann::json& json);
// "(x, y, width, height)", each with a fraction.
std::string rectText(const QRectF& rect);

}  // namespace mnemix
