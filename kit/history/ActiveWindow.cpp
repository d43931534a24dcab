#include "history/ActiveWindow.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "common/DateFormatting.h"
#include "common/JSONCoding.h"
#include "common/MediaTime.h"
#include "db/ApplicationWindowDB.h"
#include "db/HistorizedValue.h"
#include "db/ValueAtBoolStore.h"
#include "monitor/WindowListFilter.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

const char* const loadSQL =
    "SELECT id, firstSeenAt, lastSeenAt, historyUpdatedAt, isOnscreen, `order`, name as title, bounds, "
    "document, metaSpaceId, historyBlob, focus, focusHistory, number, state, bundleIdentifier, "
    "localizedName, groupId, groupMsg\n"
    "FROM ActiveWindows\n"
    "WHERE id == ?";

const char* const fetchAllSQL =
    "select\n"
    "    id, firstSeenAt, lastSeenAt, historyUpdatedAt, isOnscreen, `order`, name as title, bounds, "
    "document, metaSpaceId, historyBlob, focus, focusHistory, number, state, bundleIdentifier, "
    "localizedName, groupId, groupMsg\n"
    "from\n"
    "    ActiveWindows\n"
    "where\n"
    "    (lastSeenAt IS NULL and firstSeenAt < :to)\n"
    "    OR NOT (lastSeenAt < :from OR firstSeenAt > :to)\n"
    "order by\n"
    "    firstSeenAt";

const char* const groupSQL =
    "select\n"
    "    id, firstSeenAt, lastSeenAt, historyUpdatedAt, isOnscreen, `order`, name as title, bounds,\n"
    "    document, metaSpaceId, historyBlob, focus, focusHistory, number, state,\n"
    "    bundleIdentifier, localizedName, groupId\n"
    "from\n"
    "    ActiveWindows\n"
    "where\n"
    "    id = ? or groupId = ?\n"
    "order by\n"
    "    id asc";

std::optional<QRectF> boundsColumn(const sql::Row& row) {
    const sql::DatabaseValue* v = row.databaseValue("bounds");
    if (!v || v->isNull()) return std::nullopt;
    const std::string text = v->toText();
    try {
        if (auto rect = rectFromJSON(nlohmann::json::parse(text))) return rect;
    } catch (const nlohmann::json::exception&) {
    }
    throw sql::DatabaseError(SQLITE_MISMATCH, "could not decode ActiveWindow.bounds: " + text);
}

std::optional<QUuid> uuidFromText(const std::string& text) {
    QUuid uuid(QString::fromStdString(text));
    if (uuid.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
    return uuid;
}

std::optional<QUuid> spaceColumn(const sql::Row& row) {
    const sql::DatabaseValue* v = row.databaseValue("metaSpaceId");
    if (!v || v->isNull()) return std::nullopt;
    if (const Data* blob = v->asBlob(); blob && blob->size() == 16)
        return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(blob->data()), 16));
    if (const std::string* text = v->asText())
        if (auto uuid = uuidFromText(*text)) return uuid;
    throw sql::DatabaseError(
        SQLITE_MISMATCH, std::string("could not decode ActiveWindow.metaSpaceId from ") + v->storageName());
}

std::optional<::ValueAtBoolStore> focusColumn(const sql::Row& row) {
    const sql::DatabaseValue* v = row.databaseValue("focusHistory");
    if (!v || v->isNull()) return std::nullopt;
    return valueAtBoolStoreFromDatabaseValue(*v);
}

Date fromTicks(std::int64_t ticks) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(ticks) / 600.0);
}

// MARK: process-wide state

struct IconCache {
    std::mutex mutex;
    std::optional<AppIconSources> sources;
    std::map<std::string, std::optional<QIcon>> icons;
};

IconCache& iconCache() {
    static IconCache cache;
    return cache;
}

struct BrowserIds {
    std::mutex mutex;
    ActiveWindow::SupportedBrowserIds ids;
};

BrowserIds& browserIds() {
    static BrowserIds ids;
    return ids;
}

}  // namespace

// MARK: reading

ActiveWindow::ActiveWindow(const sql::Row& row)
    : id(row.require<std::int64_t>("id")),
      firstSeenAt(row.require<Date>("firstSeenAt")),
      lastSeenAt(row.require<Date>("lastSeenAt")),
      historyBlob(row.get<Data>("historyBlob")),
      historyUpdatedAt(row.get<Date>("historyUpdatedAt")),
      number(row.require<std::int64_t>("number")),
      bundleIdentifier(row.require<std::string>("bundleIdentifier")),
      localizedName(row.require<std::string>("localizedName")),
      order(row.get<std::int64_t>("order")),
      title(row.get<std::string>("title")),
      bounds(boundsColumn(row)),
      isOnscreen(row.get<bool>("isOnscreen")),
      document(row.get<std::string>("document")),
      state(row.get<std::int64_t>("state")),
      metaSpaceId(spaceColumn(row)),
      focus(row.require<bool>("focus")),
      groupId(row.get<std::int64_t>("groupId")),
      groupMsg(row.get<std::string>("groupMsg")),
      focusHistory(focusColumn(row)) {}

std::optional<ActiveWindow> ActiveWindow::current(sql::Database& db) {
    using Order = HistorizedValue<std::vector<std::int64_t>>;
    auto last = Order::fetchLast(db, "ApplicationWindow_windowOrder");
    if (!last || !last->data || last->data->empty()) return std::nullopt;
    return load(db, last->data->front());
}

std::optional<ActiveWindow> ActiveWindow::load(sql::Database& db, std::int64_t id) {
    auto row = sql::Row::fetchOne(db, loadSQL, {id});
    if (!row) return std::nullopt;
    return ActiveWindow(*row);
}

std::vector<ActiveWindow> ActiveWindow::fetchAll(sql::Database& db, Date from, Date to) {
    std::vector<ActiveWindow> out;
    for (const sql::Row& row :
         sql::Row::fetchAll(db, fetchAllSQL, sql::StatementArguments::named({{"from", from}, {"to", to}})))
        out.emplace_back(row);
    return out;
}

std::vector<ActiveWindow> ActiveWindow::duringLifetime(sql::Database& db) const {
    if (!groupId) return {};
    std::vector<ActiveWindow> out;
    for (const sql::Row& row : sql::Row::fetchAll(db, groupSQL, {*groupId, *groupId})) out.emplace_back(row);
    return out;
}

// MARK: history

const history::WindowAttributes& ActiveWindow::windowAttrHist() const {
    if (windowAttrHist_) return *windowAttrHist_;
    if (!historyBlob) return windowAttrHist_.emplace();
    try {
        windowAttrHist_ = history::decodeWindowAttributes(*historyBlob);
    } catch (const history::AttributesError& error) {
        // A damaged or foreign blob must not stop a reader: the window is
        // then known by its stored columns alone.
        qWarning("ActiveWindow %lld: history blob not readable: %s", static_cast<long long>(id),
                 error.what());
        windowAttrHist_.emplace();
    }
    return *windowAttrHist_;
}

ActiveWindow ActiveWindow::at(Date date) const {
    ActiveWindow r = *this;
    const history::WindowAttributes& h = windowAttrHist();
    if (auto v = h.order.value(date, lastSeenAt)) r.order = *v;
    if (auto v = h.name.value(date, lastSeenAt)) r.title = *v;
    if (auto v = h.bounds.value(date, lastSeenAt)) r.bounds = *v;
    if (auto v = h.isOnscreen.value(date, lastSeenAt)) r.isOnscreen = *v;
    if (auto v = h.document.value(date, lastSeenAt)) r.document = *v;
    // Unlike the others, the current space is not kept when the history
    // has nothing for the date.
    r.metaSpaceId = h.metaSpaceId.value(date, lastSeenAt).value_or(std::nullopt);
    // The stored last-seen date keeps whole milliseconds, less than a frame
    // tick: its nearest tick is the newest frame's, which truncation lost,
    // and the newest frame then had no focused window.
    const auto lastTick = std::llround(lastSeenAt.timeIntervalSince1970() * CMTime::frameTimescale);
    r.focus = focusHistory ? mnemix::at(*focusHistory, pts(date), lastTick).value_or(false) : false;
    return r;
}

bool ActiveWindow::contains(Date date) const {
    // A window is first seen in the frame that shows it, whose name keeps
    // its time in whole ticks: that frame's date lies a fraction of a tick
    // before the window's first sighting, and its details named no window.
    const bool seen = pts(firstSeenAt) <= pts(date);
    if (!state) return seen;
    return seen && date <= lastSeenAt;
}

bool ActiveWindow::isSupportedBrowser() const {
    SupportedBrowserIds ids;
    {
        auto& b = browserIds();
        std::lock_guard lock(b.mutex);
        ids = b.ids;
    }
    if (!ids) return false;
    for (const std::string& bundleId : ids())
        if (bundleId == bundleIdentifier) return true;
    return false;
}

void ActiveWindow::setSupportedBrowserIds(SupportedBrowserIds ids) {
    auto& b = browserIds();
    std::lock_guard lock(b.mutex);
    b.ids = std::move(ids);
}

std::vector<history::HalfOpenRange<Date>> ActiveWindow::frontmostDateRanges() const {
    std::vector<history::HalfOpenRange<Date>> out;
    // Ending in the distant past, the stretch after the last change never
    // forms: only closed stretches count.
    for (const auto& r : windowAttrHist().order.valueRanges(Date::distantPast().timeIntervalSince1970()))
        if (r.value == 0) out.push_back(r.dateRange());
    return out;
}

std::vector<history::HalfOpenRange<Date>> ActiveWindow::focusDateRanges() const {
    using Range = history::HalfOpenRange<Date>;
    std::vector<Range> out;
    if (!focusHistory) return out;
    for (const BoolValueRange& r : ranges(*focusHistory, pts(lastSeenAt)))
        if (r.value) out.push_back({fromTicks(r.range.lowerBound), fromTicks(r.range.upperBound)});
    // Older recordings kept the focus of a window that left the screen
    // through its whole absence: the stretches off screen are cut out. So
    // is the time before its first on-screen record: the focus report may
    // come first, and the frame details name no window there.
    const auto& onscreen = windowAttrHist().isOnscreen;
    if (onscreen.values.empty()) return out;
    const auto ranges = onscreen.valueRanges(lastSeenAt.timeIntervalSince1970());
    using OnscreenTime = decltype(onscreen.values.front().time);
    std::vector<Range> away{
        {Date::distantPast(), history::TimeKind<OnscreenTime>::date(onscreen.values.front().time)}};
    for (const auto& r : ranges)
        if (!r.value) away.push_back(r.dateRange());
    for (const Range& gone : away) {
        std::vector<Range> kept;
        for (const Range& r : out) {
            const Range before{r.lowerBound, std::min(r.upperBound, gone.lowerBound)};
            const Range after{std::max(r.lowerBound, gone.upperBound), r.upperBound};
            if (!before.isEmpty()) kept.push_back(before);
            if (!after.isEmpty()) kept.push_back(after);
        }
        out = std::move(kept);
    }
    return out;
}

std::vector<ActiveWindow::WindowOrderHistory> ActiveWindow::getWindowOrderHistory() const {
    std::vector<WindowOrderHistory> out;
    for (const auto& r : windowAttrHist().order.valueRanges(lastSeenAt.timeIntervalSince1970()))
        out.push_back({r.value, r.dateRange()});
    return out;
}

std::string ActiveWindow::WindowOrderHistory::description() const {
    char position[32];
    std::snprintf(position, sizeof position, "%3lld", static_cast<long long>(postion));
    char length[64];
    std::snprintf(length, sizeof length, "%7.2f", interval.upperBound.timeIntervalSince(interval.lowerBound));
    return std::string(position) + ": " + asDate(interval.lowerBound) + " ..< " +
           asDate(interval.upperBound) + " " + length;
}

// MARK: icon and text

std::optional<QIcon> ActiveWindow::icon() const {
    IconCache& cache = iconCache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.icons.find(bundleIdentifier); it != cache.icons.end()) return it->second;
    if (!cache.sources) cache.sources = AppIconSources::system();
    std::optional<QIcon> image;
    if (auto path = cache.sources->applicationPath(bundleIdentifier)) {
        qInfo("loading image from %s", path->c_str());
        QIcon found = cache.sources->iconForFile(*path);
        if (!found.isNull()) image = std::move(found);
    }
    cache.icons.emplace(bundleIdentifier, image);
    return image;
}

void ActiveWindow::setIconSources(AppIconSources sources) {
    IconCache& cache = iconCache();
    std::lock_guard lock(cache.mutex);
    cache.sources = std::move(sources);
    cache.icons.clear();
}

std::string ActiveWindow::description() const {
    return asDate(firstSeenAt) + " " + asDate(lastSeenAt) + " " + (isOnscreen.value_or(false) ? "+" : "") +
           " " + std::to_string(order.value_or(-1)) + " " + std::to_string(id) + " " + bundleIdentifier +
           " " + (bounds ? rectText(*bounds) : std::string()) + " " + title.value_or(std::string());
}

bool operator<(const ActiveWindow& a, const ActiveWindow& b) {
    return a.order.value_or(-1) < b.order.value_or(-1);
}

// MARK: filter

std::vector<ActiveWindow> filtered(const WindowListFilter& filter, const std::vector<ActiveWindow>& windows) {
    const WindowListFilter::Mode mode = filter.mode;
    std::vector<ActiveWindow> out;
    for (const ActiveWindow& w : windows) {
        const QString bundleId = QString::fromStdString(w.bundleIdentifier);
        // An empty document matches no pattern.
        std::optional<QString> document;
        if (w.document && !w.document->empty()) document = QString::fromStdString(*w.document);
        bool passes = false;
        switch (mode) {
            case WindowListFilter::Mode::blockedUnlessAllowed:
                passes = filter.allowedBundleIds.contains(bundleId) ||
                         WindowListFilter::matches(document, filter.allowedUrls);
                break;
            case WindowListFilter::Mode::allowUnlessBlocked:
                passes = !(filter.blockedBundleIds.contains(bundleId) ||
                           WindowListFilter::matches(document, filter.blockedUrls));
                break;
        }
        if (passes) out.push_back(w);
    }
    return out;
}

// MARK: coding

void to_json(nlohmann::json& j, const ActiveWindow& w) {
    j = nlohmann::json::object();
    j["id"] = w.id;
    j["firstSeenAt"] = w.firstSeenAt;
    j["lastSeenAt"] = w.lastSeenAt;
    if (w.historyBlob) j["historyBlob"] = *w.historyBlob;
    if (w.historyUpdatedAt) j["historyUpdatedAt"] = *w.historyUpdatedAt;
    j["number"] = w.number;
    j["bundleIdentifier"] = w.bundleIdentifier;
    j["localizedName"] = w.localizedName;
    if (w.order) j["order"] = *w.order;
    if (w.title) j["title"] = *w.title;
    if (w.bounds) j["bounds"] = rectJSON(*w.bounds);
    if (w.isOnscreen) j["isOnscreen"] = *w.isOnscreen;
    if (w.document) j["document"] = *w.document;
    if (w.state) j["state"] = *w.state;
    if (w.metaSpaceId)
        j["metaSpaceId"] = w.metaSpaceId->toString(QUuid::WithoutBraces).toUpper().toStdString();
    j["focus"] = w.focus;
    if (w.groupId) j["groupId"] = *w.groupId;
    if (w.groupMsg) j["groupMsg"] = *w.groupMsg;
    if (w.focusHistory) j["focusHistory"] = *w.focusHistory;
}

void from_json(const nlohmann::json& j, ActiveWindow& w) {
    ActiveWindow r;
    r.id = j.at("id").get<std::int64_t>();
    r.firstSeenAt = j.at("firstSeenAt").get<Date>();
    r.lastSeenAt = j.at("lastSeenAt").get<Date>();
    r.historyBlob = optionalKey<Data>(j, "historyBlob");
    r.historyUpdatedAt = optionalKey<Date>(j, "historyUpdatedAt");
    r.number = j.at("number").get<std::int64_t>();
    r.bundleIdentifier = j.at("bundleIdentifier").get<std::string>();
    r.localizedName = j.at("localizedName").get<std::string>();
    r.order = optionalKey<std::int64_t>(j, "order");
    r.title = optionalKey<std::string>(j, "title");
    if (auto it = j.find("bounds"); it != j.end() && !it->is_null()) {
        r.bounds = rectFromJSON(*it);
        if (!r.bounds)
            throw nlohmann::json::type_error::create(302, "bounds must be [[x, y], [width, height]]", &*it);
    }
    r.isOnscreen = optionalKey<bool>(j, "isOnscreen");
    r.document = optionalKey<std::string>(j, "document");
    r.state = optionalKey<std::int64_t>(j, "state");
    if (auto text = optionalKey<std::string>(j, "metaSpaceId")) {
        r.metaSpaceId = uuidFromText(*text);
        if (!r.metaSpaceId)
            throw nlohmann::json::type_error::create(302, "metaSpaceId must be a UUID", &j.at("metaSpaceId"));
    }
    r.focus = j.at("focus").get<bool>();
    r.groupId = optionalKey<std::int64_t>(j, "groupId");
    r.groupMsg = optionalKey<std::string>(j, "groupMsg");
    r.focusHistory = optionalKey<::ValueAtBoolStore>(j, "focusHistory");
    w = std::move(r);
}

}  // namespace mnemix
