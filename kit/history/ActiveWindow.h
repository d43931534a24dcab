#pragma once

#include <QIcon>
#include <QRectF>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "db/AppIcon.h"
#include "db/AttributeSets.h"
#include "db/WindowMessages.h"
#include "sql/Database.h"
#include "sql/Row.h"

namespace mnemix {

class WindowListFilter;

// The read side of one tracked application window: a snapshot of its row of
// the ActiveWindows view (ApplicationWindow joined with its run and its
// application), never written back. Records have no value equality; the
// row id is their identity.
class ActiveWindow {
public:
    // One stretch of a window at one position of the window order.
    struct WindowOrderHistory {
        std::int64_t postion = 0;
        history::HalfOpenRange<Date> interval;

        // "%3d: <start> ..< <end> %7.2f" (start and end as asDate, then the
        // length in seconds)
        std::string description() const;
    };

    std::int64_t id = 0;
    Date firstSeenAt;
    Date lastSeenAt;
    std::optional<Data> historyBlob;
    std::optional<Date> historyUpdatedAt;  // carried, not used here
    std::int64_t number = 0;
    std::string bundleIdentifier;
    std::string localizedName;
    // 0 = front-most; -1 when the window was not in the window order.
    std::optional<std::int64_t> order;
    std::optional<std::string> title;
    std::optional<QRectF> bounds;
    std::optional<bool> isOnscreen;
    std::optional<std::string> document;
    // Empty while open; 1 lost, 2 closed.
    std::optional<std::int64_t> state;
    std::optional<QUuid> metaSpaceId;
    bool focus = false;
    std::optional<std::int64_t> groupId;
    std::optional<std::string> groupMsg;
    std::optional<::ValueAtBoolStore> focusHistory;

    ActiveWindow() = default;
    // A view row, columns read by name; a missing optional column leaves
    // its field empty. Throws sql::DatabaseError when a required column
    // (id, firstSeenAt, lastSeenAt, number, bundleIdentifier,
    // localizedName, focus) is missing or NULL, or a value has the wrong
    // form.
    explicit ActiveWindow(const sql::Row& row);

    // The window in front now: the first id of the newest window-order
    // entry. Queries throw the database's errors; not found is empty.
    static std::optional<ActiveWindow> current(sql::Database& db);
    static std::optional<ActiveWindow> load(sql::Database& db, std::int64_t id);
    // The windows whose lifetime overlaps [from, to], by firstSeenAt.
    static std::vector<ActiveWindow> fetchAll(sql::Database& db, Date from, Date to);
    // The windows of this window's group by id; empty without a group.
    std::vector<ActiveWindow> duringLifetime(sql::Database& db) const;

    // The attribute history, decoded from the blob on first use and kept.
    // No blob gives empty lists; so does a blob that does not decode (logged
    // once per record).
    const history::WindowAttributes& windowAttrHist() const;

    // This window as it was at `date`; this record is not changed.
    ActiveWindow at(Date date) const;
    // Open windows: from firstSeenAt on; ended ones: firstSeenAt ... lastSeenAt.
    bool contains(Date date) const;

    bool isSupportedBrowser() const;
    // The stretches in which the window was in front, oldest first; the
    // stretch after the last order change is not among them.
    std::vector<history::HalfOpenRange<Date>> frontmostDateRanges() const;
    // The stretches in which the window had the focus, those its history
    // has it off screen left out.
    std::vector<history::HalfOpenRange<Date>> focusDateRanges() const;
    // Every order stretch, the last one ending at lastSeenAt.
    std::vector<WindowOrderHistory> getWindowOrderHistory() const;

    // The owning application's icon, from a process-wide cache that keeps
    // misses too.
    std::optional<QIcon> icon() const;
    std::string description() const;

    // The supported browsers' bundle ids, provided by the browser link.
    // Until it is set no window counts as a supported browser.
    using SupportedBrowserIds = std::function<std::vector<std::string>()>;
    static void setSupportedBrowserIds(SupportedBrowserIds ids);

    // Where icon() looks applications up; the system's until replaced.
    // Replacing them empties the cache.
    static void setIconSources(AppIconSources sources);

private:
    mutable std::optional<history::WindowAttributes> windowAttrHist_;
};

// Windows sort by order, an empty order counting as -1.
bool operator<(const ActiveWindow& a, const ActiveWindow& b);

// The windows the user's allow or block lists let through, in their order,
// judged by bundle identifier and document alone.
std::vector<ActiveWindow> filtered(const WindowListFilter& filter, const std::vector<ActiveWindow>& windows);

// The record's coded form: 19 keys named like the fields; the seven
// required ones always, the others only when present.
void to_json(nlohmann::json& j, const ActiveWindow& window);
// Throws nlohmann's errors for a missing or NULL required key.
void from_json(const nlohmann::json& j, ActiveWindow& window);

}  // namespace mnemix
