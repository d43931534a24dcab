#include "db/ApplicationWindowTable.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "common/DateFormatting.h"
#include "common/Failure.h"
#include "common/Log.h"
#include "common/MainTimer.h"
#include "db/ApplicationWindowViewModel.h"
#include "db/HistorizedValue.h"
#include "platform/x11/WindowList.h"

namespace mnemix {

namespace {

std::optional<std::int64_t> integer(const platform::WindowInfoDict& info, const QString& key) {
    const QVariant v = info.value(key);
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

std::int32_t ownerPid(const Window& window) {
    return static_cast<std::int32_t>(
        integer(window.windowInfoDict, platform::WindowKey::ownerPID).value_or(0));
}

std::string listText(const std::vector<std::int64_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
    return text + "]";
}

void post(const UpdatePublisher<Data>& publisher, const char* action, const ApplicationWindowDB& row) {
    publisher.post(action, serializedData(row.pb()));
}

}  // namespace

void installLiveWindowsSource() {
    ApplicationWindowViewModel::setLiveWindowsSource(
        [] { return ApplicationWindowTable::shared().liveWindowMessages(); });
}

// MARK: table

void ApplicationWindowTable::runOnMainAfter(double seconds, std::function<void()> task) {
    // Counted from the call, not from when the main thread gets to it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    runOnMain([deadline, task = std::move(task)]() mutable {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        QTimer::singleShot(timerIntervalMs(left), Qt::PreciseTimer, QCoreApplication::instance(),
                           std::move(task));
    });
}

ApplicationWindowTable::ApplicationWindowTable(ScheduleOnMain scheduleOnMain)
    : scheduleOnMain_(std::move(scheduleOnMain)), state_(std::make_shared<State>()) {}

ApplicationWindowTable& ApplicationWindowTable::shared() {
    static ApplicationWindowTable table;
    return table;
}

// MARK: lookups

Promise<ApplicationWindowTable::WindowRow> ApplicationWindowTable::waitForAppWindow(
    std::uint32_t cgWindowId) {
    Promise<WindowRow> promise;
    WindowRow known;
    {
        std::lock_guard lock(state_->mutex);
        if (auto it = state_->cg2AppWindowMapping.find(cgWindowId); it != state_->cg2AppWindowMapping.end())
            known = it->second;
        else
            state_->pendingAppWindowWaits.insert_or_assign(cgWindowId, promise);
    }
    if (known) {
        promise.fulfill(known);
        return promise;
    }
    scheduleOnMain_(waitTimeout, [weak = std::weak_ptr<State>(state_), cgWindowId, promise] {
        promise.rejectWith(TextError("timed out waiting for " + std::to_string(cgWindowId)));
        // A wait that ended leaves the table, unless a newer one took its place.
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            auto it = state->pendingAppWindowWaits.find(cgWindowId);
            if (it != state->pendingAppWindowWaits.end() && it->second == promise)
                state->pendingAppWindowWaits.erase(it);
        }
    });
    return promise;
}

ApplicationWindowTable::WindowRow ApplicationWindowTable::row(std::uint32_t number) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->cg2AppWindowMapping.find(number);
    return it == state_->cg2AppWindowMapping.end() ? nullptr : it->second;
}

std::optional<ApplicationWindowTable::RowIds> ApplicationWindowTable::ids(std::uint32_t number) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->cg2AppWindowMapping.find(number);
    if (it == state_->cg2AppWindowMapping.end() || !it->second || !it->second->id) return std::nullopt;
    return RowIds{*it->second->id, it->second->groupId};
}

std::map<std::uint32_t, std::int64_t> ApplicationWindowTable::idMapping() const {
    std::lock_guard lock(state_->mutex);
    std::map<std::uint32_t, std::int64_t> ids;
    for (const auto& [number, row] : state_->cg2AppWindowMapping)
        ids[number] = row && row->id ? *row->id : -1;
    return ids;
}

std::map<std::uint32_t, ApplicationWindowTable::WindowRow> ApplicationWindowTable::mapping() const {
    std::lock_guard lock(state_->mutex);
    return state_->cg2AppWindowMapping;
}

std::vector<::ApplicationWindowPB> ApplicationWindowTable::liveWindowMessages() const {
    std::lock_guard lock(state_->mutex);
    std::vector<::ApplicationWindowPB> messages;
    for (const auto& [number, row] : state_->cg2AppWindowMapping) messages.push_back(row->pb());
    return messages;
}

std::size_t ApplicationWindowTable::pendingWaitCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->pendingAppWindowWaits.size();
}

std::vector<std::int64_t> ApplicationWindowTable::lastWindowOrder() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastWindowOrder;
}

void ApplicationWindowTable::takeBack(std::uint32_t number, WindowRow row) {
    std::lock_guard lock(state_->mutex);
    state_->cg2AppWindowMapping[number] = std::move(row);
}

// MARK: reconciliation

void ApplicationWindowTable::update(sql::Database& db, const std::vector<Window>& windows,
                                    const std::vector<Window>& allWindows, Date date,
                                    const RunningApplications& runningApplications,
                                    const UpdatePublisher<Data>& publisher,
                                    const std::set<std::uint32_t>& blocked) {
    reloadIfNeeded(db);

    // The application windows of running processes, renumbered front first.
    // An entry without number, layer or owner is not an application window,
    // nor one of the desktop's panels;
    // a number listed twice keeps its first entry.
    std::map<std::uint32_t, Window> current;
    std::int64_t order = 0;
    for (const auto& w : windows) {
        const auto number = integer(w.windowInfoDict, platform::WindowKey::number);
        const auto layer = integer(w.windowInfoDict, platform::WindowKey::layer);
        const auto pid = integer(w.windowInfoDict, platform::WindowKey::ownerPID);
        if (!number || !layer || !pid) continue;
        if (!platform::isApplicationWindowLayer(*layer)) continue;
        if (!runningApplications.count(static_cast<std::int32_t>(*pid))) continue;
        if (blocked.count(static_cast<std::uint32_t>(*number))) continue;
        if (current.count(static_cast<std::uint32_t>(*number))) continue;
        current.emplace(static_cast<std::uint32_t>(*number), Window{w.windowInfoDict, order++});
    }
    std::map<std::uint32_t, Window> all;
    for (const auto& w : allWindows)
        if (const auto number = integer(w.windowInfoDict, platform::WindowKey::number))
            all.emplace(static_cast<std::uint32_t>(*number), w);

    std::map<std::uint32_t, WindowRow> before;
    std::set<std::int64_t> groups;
    std::set<std::uint32_t> newWindows, continuing, closed, hidden;
    {
        std::lock_guard lock(state_->mutex);
        before = state_->cg2AppWindowMapping;
        for (const auto& [number, row] : before) {
            if (row->groupId) groups.insert(*row->groupId);
            if (current.count(number))
                continuing.insert(number);
            else if (!all.count(number) || blocked.count(number))
                closed.insert(number);
            else if (row->isOnscreen)
                hidden.insert(number);
        }
    }
    for (const auto& [number, window] : current)
        if (!before.count(number)) newWindows.insert(number);

    try {
        for (auto number : newWindows)
            insertNewWindow(number, current, runningApplications, date, db, groups, publisher);
        for (auto number : continuing) updateKnownWindow(number, current, date, db, publisher);
        for (auto number : hidden) updateKnownWindow(number, all, date, db, publisher);
        for (auto number : closed) closeWindow(number, db, publisher);
        historizeWindowOrder(db, date);
    } catch (...) {
        // The caller's write rolls back what the pass stored: rows it
        // inserted are gone (and their ids free for other rows), rows it
        // closed are open again. Take the table back to its entries before
        // the pass; their objects are reloaded at the next write.
        std::lock_guard lock(state_->mutex);
        state_->cg2AppWindowMapping = std::move(before);
        state_->reloadNeeded = true;
        throw;
    }
}

void ApplicationWindowTable::insertNewWindow(std::uint32_t number,
                                             const std::map<std::uint32_t, Window>& windows,
                                             const RunningApplications& runningApplications, Date date,
                                             sql::Database& db, std::set<std::int64_t>& groups,
                                             const UpdatePublisher<Data>& publisher) {
    const Window& entry = windows.at(number);
    const std::int32_t pid = ownerPid(entry);
    const auto run = runningApplications.find(pid);
    if (shouldNeverHappen(run == runningApplications.end(),
                          [&] { return "runningApplications not set for " + std::to_string(pid); }))
        return;
    if (shouldNeverHappen(!run->second.id,
                          [&] { return "runningApplications run without id for " + std::to_string(pid); }))
        return;

    auto row =
        std::make_shared<ApplicationWindowDB>(entry.windowInfoDict, entry.order, date, *run->second.id);
    row->refresh(entry.windowInfoDict, entry.order, date);
    row->insert(db);
    if (row->groupNewWindow(db, run->second.applicationID, groups)) groups.insert(*row->groupId);

    std::optional<Promise<WindowRow>> wait;
    {
        // Registering and taking the pending wait in one hold: a wait that
        // comes later finds the row in the table.
        std::lock_guard lock(state_->mutex);
        state_->cg2AppWindowMapping[number] = row;
        if (auto it = state_->pendingAppWindowWaits.find(number); it != state_->pendingAppWindowWaits.end()) {
            wait = std::move(it->second);
            state_->pendingAppWindowWaits.erase(it);
        }
    }
    // Outside the lock, so a handler that runs at once may use the table.
    if (wait) wait->fulfill(row);
    post(publisher, "insert", *row);
}

void ApplicationWindowTable::updateKnownWindow(std::uint32_t number,
                                               const std::map<std::uint32_t, Window>& windows, Date date,
                                               sql::Database& db, const UpdatePublisher<Data>& publisher) {
    const auto entry = windows.find(number);
    if (entry == windows.end()) return;
    const WindowRow row = this->row(number);
    if (!row) return;
    // Only writes change a live row, so it can be read here without the
    // lock; the change itself is swapped in under it.
    const ApplicationWindowDB snapshot = ApplicationWindowDB::copyOf(*row);
    ApplicationWindowDB refreshed = *row;
    refreshed.refresh(entry->second.windowInfoDict, entry->second.order, date);
    {
        std::lock_guard lock(state_->mutex);
        *row = std::move(refreshed);
    }
    row->updateChanges(db, snapshot);
    post(publisher, "update", *row);
}

void ApplicationWindowTable::closeWindow(std::uint32_t number, sql::Database& db,
                                         const UpdatePublisher<Data>& publisher) {
    WindowRow row;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->cg2AppWindowMapping.find(number);
        if (it == state_->cg2AppWindowMapping.end()) return;
        row = std::move(it->second);
        state_->cg2AppWindowMapping.erase(it);
    }
    const ApplicationWindowDB snapshot = ApplicationWindowDB::copyOf(*row);
    {
        std::lock_guard lock(state_->mutex);
        row->state = 2;
    }
    row->updateChanges(db, snapshot);
    post(publisher, "delete", *row);
}

void ApplicationWindowTable::historizeWindowOrder(sql::Database& db, Date date) {
    std::vector<std::pair<std::int64_t, std::int64_t>> onscreen;  // (order, id)
    std::vector<std::int64_t> last;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [number, row] : state_->cg2AppWindowMapping)
            if (row->isOnscreen) onscreen.emplace_back(row->order, row->_id());
        last = state_->lastWindowOrder;
    }
    std::stable_sort(onscreen.begin(), onscreen.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::int64_t> ids;
    for (const auto& [order, id] : onscreen) ids.push_back(id);
    if (ids == last) return;

    qCDebug(OSLog::windowRecording(), "%s order: %s", asDate(date).c_str(), listText(ids).c_str());
    HistorizedValue<std::vector<std::int64_t>>("ApplicationWindow_windowOrder", "0", ids, date).insert(db);
    std::lock_guard lock(state_->mutex);
    state_->lastWindowOrder = std::move(ids);
}

void ApplicationWindowTable::reloadIfNeeded(sql::Database& db) {
    std::map<std::uint32_t, WindowRow> entries;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->reloadNeeded) return;
        entries = state_->cg2AppWindowMapping;
    }
    std::map<std::uint32_t, std::optional<ApplicationWindowDB>> stored;
    for (const auto& [number, row] : entries) {
        auto fetched = row->id ? ApplicationWindowDB::fetchOne(db, *row->id) : std::nullopt;
        // Only the open row of this very window continues it.
        if (fetched &&
            (fetched->number != number || fetched->applicationRunId != row->applicationRunId ||
             std::abs(fetched->firstSeenAt.timeIntervalSince(row->firstSeenAt)) >= 0.001 || fetched->state))
            fetched.reset();
        if (fetched) fetched->processID = row->processID;
        stored.emplace(number, std::move(fetched));
    }
    std::size_t dropped = 0;
    std::lock_guard lock(state_->mutex);
    for (auto& [number, fetched] : stored) {
        auto it = state_->cg2AppWindowMapping.find(number);
        if (it == state_->cg2AppWindowMapping.end() || it->second != entries[number]) continue;
        if (fetched) {
            *it->second = std::move(*fetched);
        } else {
            state_->cg2AppWindowMapping.erase(it);
            ++dropped;
        }
    }
    state_->reloadNeeded = false;
    qCWarning(OSLog::windowRecording(), "window table reloaded after a failed pass, %zu entries dropped",
              dropped);
}

// MARK: find or create

ApplicationWindowTable::WindowRow ApplicationWindowTable::appWindow(const Window& window,
                                                                    const WindowRecordServices* services,
                                                                    Date now) {
    const std::uint32_t number = window.number();
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->reloadNeeded)
            if (auto it = state_->cg2AppWindowMapping.find(number); it != state_->cg2AppWindowMapping.end())
                return it->second;
    }
    const std::int32_t pid = ownerPid(window);
    const auto run = services ? services->applicationRun(pid) : std::nullopt;
    if (!run || !run->id) throw TextError("Window.appWindow app " + std::to_string(pid) + " not running");

    if (sql::Database* db = detail::currentDatabase()) return appWindowInWrite(*db, window, *run, now);
    auto pool = services->appDatabase();
    if (!pool) throw TextError("Window.appWindow app.db is not open");
    return pool->write([&](sql::Database& db) { return appWindowInWrite(db, window, *run, now); });
}

ApplicationWindowTable::WindowRow ApplicationWindowTable::appWindowInWrite(sql::Database& db,
                                                                           const Window& window,
                                                                           const db::ApplicationRun& run,
                                                                           Date now) {
    reloadIfNeeded(db);
    const std::uint32_t number = window.number();
    std::set<std::int64_t> claimed;
    {
        // Looked at again inside the write: a pass or another call may have
        // registered the window since the first look, and writes cannot
        // interleave from here on.
        std::lock_guard lock(state_->mutex);
        if (auto it = state_->cg2AppWindowMapping.find(number); it != state_->cg2AppWindowMapping.end())
            return it->second;
        for (const auto& [n, row] : state_->cg2AppWindowMapping)
            if (row->groupId) claimed.insert(*row->groupId);
    }
    auto row = std::make_shared<ApplicationWindowDB>(window.windowInfoDict, window.order, now, *run.id);
    row->refresh(window.windowInfoDict, window.order, now);
    row->insert(db);
    row->groupNewWindow(db, run.applicationID, claimed);
    std::lock_guard lock(state_->mutex);
    state_->cg2AppWindowMapping[number] = row;
    return row;
}

// MARK: the process's table

void ApplicationWindowDB::markLostWindows(sql::Database& db) {
    markLostWindows(db, [](std::uint32_t number, std::shared_ptr<ApplicationWindowDB> window) {
        ApplicationWindowTable::shared().takeBack(number, std::move(window));
    });
}

void ApplicationWindowDB::update(sql::Database& db, const std::vector<Window>& windows, Date date,
                                 const RunningApplications& runningApplications,
                                 const std::set<std::uint32_t>& blocked) {
    ApplicationWindowTable::shared().update(db, windows, copyWindowInfoList(platform::windowListOptionAll),
                                            date, runningApplications,
                                            UpdatePublisher<Data>(UpdateRoom::applicationWindow), blocked);
}

Promise<std::shared_ptr<ApplicationWindowDB>> ApplicationWindowDB::waitForAppWindow(
    std::uint32_t cgWindowId) {
    return ApplicationWindowTable::shared().waitForAppWindow(cgWindowId);
}

std::map<std::uint32_t, std::shared_ptr<ApplicationWindowDB>> ApplicationWindowDB::cg2AppWindowMapping() {
    return ApplicationWindowTable::shared().mapping();
}

std::shared_ptr<ApplicationWindowDB> Window::appWindow() const {
    return ApplicationWindowTable::shared().appWindow(*this, WindowRecordServices::current().get(),
                                                      Date::now());
}

}  // namespace mnemix
