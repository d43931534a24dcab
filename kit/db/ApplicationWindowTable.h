#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "common/Promise.h"
#include "db/ApplicationWindowDB.h"
#include "db/UpdatePublisher.h"
#include "db/Window.h"
#include "db/WindowMessages.h"

namespace mnemix {

// The live window rows by window number (cg2AppWindowMapping) and the waits
// for rows not yet known (pendingAppWindowWaits), under one lock, with the
// window-list reconciliation that keeps them. The reconciliation and the
// find-or-create of a row run inside writes of app.db, which serialise them;
// waits and readers come from any thread. A live row object is changed only
// under this lock, so a reader that reads it under the lock (row(),
// liveWindowMessages()) sees it whole.
class ApplicationWindowTable {
public:
    using WindowRow = std::shared_ptr<ApplicationWindowDB>;
    // Runs `task` on the main thread `seconds` from now.
    using ScheduleOnMain = std::function<void(double seconds, std::function<void()> task)>;

    static constexpr double waitTimeout = 5.0;
    static constexpr int candidateLimit = 512;

    // The real scheduler: a precise Qt timer on the main thread, counted
    // from the call.
    static void runOnMainAfter(double seconds, std::function<void()> task);

    explicit ApplicationWindowTable(ScheduleOnMain scheduleOnMain = runOnMainAfter);
    ApplicationWindowTable(const ApplicationWindowTable&) = delete;
    ApplicationWindowTable& operator=(const ApplicationWindowTable&) = delete;

    // The process's table, made on first use.
    static ApplicationWindowTable& shared();

    // MARK: lookups

    // A promise of the row of `cgWindowId`: fulfilled at once when the row is
    // live, else when the reconciliation inserts it, else rejected with
    // "timed out waiting for <n>" after waitTimeout seconds. A newer wait for
    // the same number replaces the older one in the table; each still ends
    // at its own deadline. Any thread.
    Promise<WindowRow> waitForAppWindow(std::uint32_t cgWindowId);

    // The live row of a number, or null.
    WindowRow row(std::uint32_t number) const;
    // A row's id and group id, read under the lock (the row itself may be
    // changing on another thread); none when the number has no stored row.
    struct RowIds {
        std::int64_t id = 0;
        std::optional<std::int64_t> groupId;
    };
    std::optional<RowIds> ids(std::uint32_t number) const;
    // The stored id of every live row by number, -1 for rows not yet stored.
    std::map<std::uint32_t, std::int64_t> idMapping() const;
    // A copy of the table (the live objects themselves).
    std::map<std::uint32_t, WindowRow> mapping() const;
    // The messages of the live rows, made under the lock, by number.
    std::vector<::ApplicationWindowPB> liveWindowMessages() const;
    std::size_t pendingWaitCount() const;
    // The window order last historised by this table.
    std::vector<std::int64_t> lastWindowOrder() const;

    // The start-up load: sets the entry of a row taken back from the previous
    // run; a wait already pending for it is left to its deadline.
    void takeBack(std::uint32_t number, WindowRow row);

    // MARK: reconciliation

    // One pass over `windows` (the frame's list, front first) with
    // `allWindows` (the display's full list, order -1): inserts and groups
    // the rows of new windows, refreshes the continuing ones and the hidden
    // ones that still say on screen, closes the vanished ones, posts
    // "insert", "update" and "delete" with the window message, and
    // historises the on-screen order when it changed. Throws the first
    // database error; the table is then put back as it was before the pass
    // and checked against the database at the start of the next write, so
    // no live object points at a row the rollback took away or gave to
    // another window.
    // A window in `blocked` (never captured, such as the app's own) gets no
    // row, and its live row, made before it was blocked, is closed: a frame
    // that does not show the window never names it.
    void update(sql::Database& db, const std::vector<Window>& windows, const std::vector<Window>& allWindows,
                Date date, const RunningApplications& runningApplications,
                const UpdatePublisher<Data>& publisher, const std::set<std::uint32_t>& blocked = {});

    // MARK: find or create

    // Window.appWindow() with the given monitors and time: the live row of
    // the window, else a new one inserted, grouped and registered (no post,
    // no wait completed). The database work runs inside the calling
    // thread's current write when there is one, else in a write of the
    // services' pool, where the table is looked at again before inserting.
    WindowRow appWindow(const Window& window, const WindowRecordServices* services, Date now);

    // The steps of a pass for one window number; `windows` by number.
    void insertNewWindow(std::uint32_t number, const std::map<std::uint32_t, Window>& windows,
                         const RunningApplications& runningApplications, Date date, sql::Database& db,
                         std::set<std::int64_t>& groups, const UpdatePublisher<Data>& publisher);
    void updateKnownWindow(std::uint32_t number, const std::map<std::uint32_t, Window>& windows, Date date,
                           sql::Database& db, const UpdatePublisher<Data>& publisher);

private:
    void closeWindow(std::uint32_t number, sql::Database& db, const UpdatePublisher<Data>& publisher);
    void historizeWindowOrder(sql::Database& db, Date date);
    // After a failed pass: every entry is checked against its stored row and
    // reloaded from it, or dropped when the row is gone, ended or belongs to
    // another window.
    void reloadIfNeeded(sql::Database& db);
    WindowRow appWindowInWrite(sql::Database& db, const Window& window, const db::ApplicationRun& run,
                               Date now);

    // Shared with the deadline tasks, which may outlive the table.
    struct State {
        std::mutex mutex;
        std::map<std::uint32_t, WindowRow> cg2AppWindowMapping;
        std::map<std::uint32_t, Promise<WindowRow>> pendingAppWindowWaits;
        std::vector<std::int64_t> lastWindowOrder;
        bool reloadNeeded = false;
    };

    const ScheduleOnMain scheduleOnMain_;
    const std::shared_ptr<State> state_;
};

// The debug window's list (ApplicationWindowViewModel::shared()) shows this
// process's live rows of the shared table from then on.
void installLiveWindowsSource();

}  // namespace mnemix
