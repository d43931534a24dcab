#include "monitor/ActivityQueries.h"

#include <QLoggingCategory>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/DateFormatting.h"
#include "common/JSONCoding.h"
#include "db/ApplicationWindowDB.h"
#include "db/FocusedWindow.h"
#include "db/ScreenSetup.h"
#include "db/UUIDColumn.h"
#include "sql/DatabaseError.h"
#include "sql/DateCodec.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(queriesLog, "MnemixKit.SystemMonitor")

struct ScreenSetupHook {
    std::mutex mutex;
    ActivityQueries::ScreenSetupReader reader;
};

// The setups the recorder stored in app.db's ScreenSetup rows.
ActivityQueries::ScreenSetupReader storedScreenSetups() {
    return [](Date at, sql::Database& db) -> std::optional<ActivityQueries::ScreenSetup> {
        const auto setup = mnemix::ScreenSetup::setup(at, db);
        if (!setup) return std::nullopt;
        return ActivityQueries::ScreenSetup{setup->date, setup->screenFrames()};
    };
}

ScreenSetupHook& screenSetupHook() {
    static ScreenSetupHook hook{{}, storedScreenSetups()};
    return hook;
}

std::string textOr(const sql::Row& row, const char* column, std::string fallback = {}) {
    const sql::DatabaseValue* value = row.databaseValue(column);
    if (!value || value->isNull()) return fallback;
    return value->toText();
}

std::optional<std::int64_t> integer(const sql::Row& row, const char* column) {
    const sql::DatabaseValue* value = row.databaseValue(column);
    if (!value || value->isNull()) return std::nullopt;
    return value->toInt64();
}

// Folder ids are stored as 16 raw UUID bytes (older rows may hold the text);
// callers get the upper-case text either way.
std::optional<std::string> folderIdText(const sql::DatabaseValue& value) {
    if (value.isNull()) return std::nullopt;
    if (value.asBlob()) {
        const auto uuid = uuidFromValue(value);
        if (!uuid) return std::nullopt;
        return uuid->toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
    return value.toText();
}

// "instr(lower(data), ?) > 0" as the faster LIKE it equals: LIKE folds
// ASCII letters alone, as lower() does, and lower-cased data never holds a
// capital ASCII letter (none found: no condition). The text is bound, its
// wildcards escaped, so it is taken literally; a text too long for a LIKE
// pattern keeps the instr form.
std::optional<std::pair<std::string, std::string>> dataHolds(const std::string& text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::nullopt;
    if (text.size() > 10000) return std::pair<std::string, std::string>{"instr(lower(data), ?) > 0", text};
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return std::pair<std::string, std::string>{"data like ? escape '\\'", pattern + "%"};
}

// A moment's data as its writers make it, one object of texts, read into
// the map without building a JSON tree first (a list reads tens of
// thousands). Anything else stops it: no value.
class FlatTextObject : public nlohmann::json_sax<nlohmann::json> {
public:
    std::map<std::string, std::string> out;

    bool start_object(std::size_t) override { return depth_++ == 0; }
    bool end_object() override { return --depth_ == 0; }
    bool key(string_t& key) override {
        key_ = std::move(key);
        return true;
    }
    bool string(string_t& value) override {
        if (depth_ != 1) return false;
        out[std::move(key_)] = std::move(value);
        return true;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
    std::string key_;
};

// jsonTextMap's map (texts as they are, other values as JSON, an
// unreadable text empty), through the short way when the data is flat.
std::map<std::string, std::string> dataMap(const std::string& json) {
    FlatTextObject flat;
    if (nlohmann::json::sax_parse(json, &flat)) return std::move(flat.out);
    return jsonTextMap(json);
}

// A column read as text, taken from the statement without a value made
// first where it is stored as text.
std::optional<std::string> columnText(const sql::Statement& statement, int index) {
    if (const auto text = statement.columnText(index)) return std::string(*text);
    const sql::DatabaseValue value = statement.columnValue(index);
    if (value.isNull()) return std::nullopt;
    return value.toText();
}

// The moments `where` keeps, oldest first, stepped with their columns by
// place: a list reads tens of thousands, and a row made for each (its
// values copied, its columns found by name) took most of the read; the
// texts are copied once, straight from the statement.
std::vector<ActivityQueries::TaggedMomentText> taggedMomentTexts(sql::Database& db, const std::string& where,
                                                                 const sql::StatementArguments& arguments) {
    const std::string query =
        "select id, date, type, folderId, data from TaggedMoment" + where + " order by date";
    auto statement = db.cachedStatement(query);
    statement->bind(arguments);
    std::vector<ActivityQueries::TaggedMomentText> out;
    while (statement->step()) {
        ActivityQueries::TaggedMomentText m;
        if (const sql::DatabaseValue id = statement->columnValue(0); !id.isNull()) m.id = id.toInt64();
        const auto dateText = statement->columnText(1);
        const auto date =
            dateText ? sql::dateFromDatabaseString(*dateText) : statement->columnValue(1).as<Date>();
        if (!date) throw sql::DatabaseError(SQLITE_MISMATCH, "no date in a tagged moment", query);
        m.date = *date;
        if (auto type = columnText(*statement, 2)) m.type = std::move(*type);
        m.folderId = folderIdText(statement->columnValue(3));
        m.data = columnText(*statement, 4);
        out.push_back(std::move(m));
    }
    return out;
}

ActivityQueries::WebVisit webVisit(const sql::Row& row) {
    ActivityQueries::WebVisit v;
    v.id = integer(row, "id").value_or(0);
    v.createdAt = row.require<Date>("createdAt");
    v.webSessionId = integer(row, "webSessionId");
    v.tabId = integer(row, "tabId");
    v.webURLId = integer(row, "webURLId");
    v.domReadyAt = row.get<Date>("domReadyAt");
    v.endedAt = row.get<Date>("endedAt");
    v.lastFocusChangeAt = row.get<Date>("lastFocusChangeAt");
    v.closeReason = row.get<std::string>("closeReason");
    v.title = row.get<std::string>("title");
    if (auto focus = integer(row, "hasFocus")) v.hasFocus = *focus != 0;
    return v;
}

}  // namespace

ActivityQueries::ActivityCount::ActivityCount(const sql::Row& row)
    : date(row.require<Date>("date")), count(row.get<std::int64_t>("count").value_or(0)) {}

void ActivityQueries::setScreenSetupReader(ScreenSetupReader reader) {
    auto& hook = screenSetupHook();
    std::lock_guard lock(hook.mutex);
    hook.reader = reader ? std::move(reader) : storedScreenSetups();
}

std::vector<std::string> ActivityQueries::getLocalizedApplicationNames() const {
    return readOr<std::vector<std::string>>([](sql::Database& db) {
        std::vector<std::string> names;
        for (const auto& row : sql::Row::fetchAll(db, "select distinct(localizedName) from ActiveWindows"))
            names.push_back(row[0].isNull() ? std::string() : row[0].toText());
        return names;
    });
}

std::vector<Date> ActivityQueries::getFocusDates(const std::string& matching) const {
    return readOr<std::vector<Date>>(
        [&](sql::Database& db) { return FocusedWindow::getDates(matching, db); });
}

std::vector<Folder> ActivityQueries::getAllFolder() const {
    return readOr<std::vector<Folder>>([](sql::Database& db) {
        std::vector<Folder> folders;
        for (const auto& row : sql::Row::fetchAll(db, "select * from Folder")) {
            try {
                folders.emplace_back(row);
            } catch (const std::exception& error) {
                std::printf("getAllFolder: a row is left out: %s\n", error.what());
            }
        }
        return folders;
    });
}

std::vector<ActivityQueries::HalfOpenRange> ActivityQueries::getFocusRanges(
    const std::string& matching) const {
    if (!db_) throw std::runtime_error("app.db is not open");
    return db_->read([&](sql::Database& db) {
        std::vector<HalfOpenRange> ranges;
        for (const auto& range : FocusedWindow::getRanges(matching, db))
            ranges.emplace_back(range.start, range.end);
        return ranges;
    });
}

std::vector<QRectF> ActivityQueries::getScreenFramesAt(Date date) const {
    ScreenSetupReader reader;
    {
        auto& hook = screenSetupHook();
        std::lock_guard lock(hook.mutex);
        reader = hook.reader;
    }
    const auto setup =
        readOr<std::optional<ScreenSetup>>([&](sql::Database& db) -> std::optional<ScreenSetup> {
            if (!reader) return std::nullopt;
            return reader(date, db);
        });
    if (!setup) {
        qCInfo(queriesLog, "getScreenFramesAt %s -> ScreenSetup []", asDate(date).c_str());
        return {};
    }
    std::string frames = "[";
    for (std::size_t i = 0; i < setup->screenFrames.size(); ++i)
        frames += (i ? ", " : "") + rectText(setup->screenFrames[i]);
    frames += "]";
    qCInfo(queriesLog, "getScreenFramesAt %s -> ScreenSetup %s %s", asDate(date).c_str(),
           asDate(setup->date).c_str(), frames.c_str());
    return setup->screenFrames;
}

std::vector<ActivityQueries::ActivityCount> ActivityQueries::loadAllActivityCounts() const {
    return readOr<std::vector<ActivityCount>>([](sql::Database& db) {
        std::vector<ActivityCount> counts;
        for (const auto& row :
             sql::Row::fetchAll(db, "select * from UserInputEventsBy1Min order by date asc"))
            counts.emplace_back(row);
        return counts;
    });
}

std::vector<ActivityQueries::VisitedLocation> ActivityQueries::getAllVisitedLocation() const {
    return readOr<std::vector<VisitedLocation>>([](sql::Database& db) {
        std::vector<VisitedLocation> places;
        for (const auto& row : sql::Row::fetchAll(db, "select * from VisitedLocation")) {
            VisitedLocation p;
            p.id = textOr(row, "id");
            p.lastVisitAt = row.get<Date>("lastVisitAt");
            p.latitude = row.get<double>("centerLatitude").value_or(0);
            p.longitude = row.get<double>("centerLongitude").value_or(0);
            p.radius = row.get<double>("radius").value_or(0);
            p.name = textOr(row, "name");
            p.alias = textOr(row, "alias");
            p.description = textOr(row, "description");
            p.city = textOr(row, "city");
            p.country = textOr(row, "country");
            p.postalAddress = textOr(row, "postalAddress");
            p.administrativeArea = textOr(row, "administrativeArea");
            p.isoCountryCode = textOr(row, "isoCountryCode");
            p.numberPoints = integer(row, "points").value_or(0);
            places.push_back(std::move(p));
        }
        std::map<std::string, std::vector<LocationVisit>> visits;
        for (const auto& row : sql::Row::fetchAll(db, "select * from LocationVisit")) {
            LocationVisit v;
            v.id = textOr(row, "id");
            v.from = row.require<Date>("from");
            v.to = row.get<Date>("to");
            v.visitedLocationId = textOr(row, "visitedLocationId");
            visits[v.visitedLocationId].push_back(std::move(v));
        }
        for (auto& p : places) {
            auto it = visits.find(p.id);
            if (it == visits.end()) continue;
            std::stable_sort(it->second.begin(), it->second.end(),
                             [](const LocationVisit& a, const LocationVisit& b) { return a.from < b.from; });
            p.visits = std::move(it->second);
            visits.erase(it);
        }
        std::stable_sort(places.begin(), places.end(),
                         [](const VisitedLocation& a, const VisitedLocation& b) {
                             return a.lastVisitAt.value_or(Date::distantPast()) <
                                    b.lastVisitAt.value_or(Date::distantPast());
                         });
        return places;
    });
}

std::optional<ActivityQueries::Location> ActivityQueries::getLocationAt(Date date) const {
    return readOr<std::optional<Location>>([&](sql::Database& db) -> std::optional<Location> {
        auto row = sql::Row::fetchOne(db, "select * from Location where date < ? order by date desc limit 1",
                                      {date});
        if (!row) return std::nullopt;
        Location l;
        l.id = integer(*row, "id").value_or(0);
        l.date = row->require<Date>("date");
        if (auto data = row->get<std::string>("data")) l.data = *data;
        return l;
    });
}

std::optional<std::string> ActivityQueries::browserName(const std::string& userAgent) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::optional<std::string>> cache;
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(userAgent); it != cache.end()) return it->second;
    }
    // Most specific first: Chromium-based browsers also say "Chrome" and
    // "Safari".
    static const std::vector<std::pair<const char*, const char*>> tokens = {
        {"Edg/", "Edge"},          {"OPR/", "Opera"},     {"Opera", "Opera"},
        {"Vivaldi/", "Vivaldi"},   {"Brave", "Brave"},    {"Firefox/", "Firefox"},
        {"Chromium/", "Chromium"}, {"Chrome/", "Chrome"}, {"Safari/", "Safari"},
    };
    std::optional<std::string> name;
    for (const auto& [token, browser] : tokens)
        if (userAgent.find(token) != std::string::npos) {
            name = browser;
            break;
        }
    std::lock_guard lock(mutex);
    cache.emplace(userAgent, name);
    return name;
}

std::vector<ActivityQueries::BrowserURLVisited> ActivityQueries::getURLVisits(Date from, Date to) const {
    return readOr<std::vector<BrowserURLVisited>>([&](sql::Database& db) {
        std::vector<BrowserURLVisited> visits;
        // The visit tables hold no title, transition, window or guid: the
        // event gets fixed values for them.
        const auto rows = sql::Row::fetchAll(
            db,
            "select WebURLVisit.domReadyAt as date, 'event' as event, -1 as browserId, "
            "coalesce(WebURL.url, '') as url, 'title' as title, null as referringVisitId, "
            "'transition' as transition, coalesce(WebSession.userAgent, '') as browser, "
            "'browserGuid' as browserGuid, coalesce(WebURLVisit.id, 0) as visitId, -1 as windowId, "
            "-1 as \"index\", coalesce(WebURLVisit.tabId, -1) as tabId, "
            "WebURLVisit.domReadyAt as dateDOMReady, WebURLVisit.endedAt as closedAt, "
            "'closedReason' as closedReason "
            "from WebURLVisit join WebURL on WebURL.id = WebURLVisit.webURLId "
            "join WebSession on WebSession.id = WebURLVisit.webSessionId "
            "where (WebURLVisit.endedAt is null and WebURLVisit.domReadyAt > ?) "
            "or (WebURLVisit.endedAt is not null and WebURLVisit.endedAt >= ? and "
            "WebURLVisit.domReadyAt <= ?)",
            {from, from, to});
        for (const auto& row : rows) {
            BrowserURLVisited v(row);
            v.browser = browserName(v.browser).value_or(v.browser);  // the user agent until here
            visits.push_back(std::move(v));
        }
        return visits;
    });
}

std::vector<ActivityQueries::BrowserContextSwitch> ActivityQueries::getBrowserContextSwitches(Date from,
                                                                                              Date to) const {
    return readOr<std::vector<BrowserContextSwitch>>([&](sql::Database& db) {
        std::vector<BrowserContextSwitch> switches;
        for (const auto& row : sql::Row::fetchAll(
                 db, "select * from BrowserContextSwitch where date >= ? and date <= ?", {from, to}))
            switches.emplace_back(row);
        return switches;
    });
}

namespace {

constexpr const char* activePeriods =
    "select startedAt, endedAt, bundleIdentifier, localizedName from ActiveApplication "
    "where endedAt >= ? and startedAt <= ? and endedAt > startedAt order by startedAt asc";

}  // namespace

std::vector<ActivityQueries::AppActivation> ActivityQueries::getAppActivation(Date from, Date to) const {
    return readOr<std::vector<AppActivation>>([&](sql::Database& db) {
        std::vector<AppActivation> out;
        for (const auto& row : sql::Row::fetchAll(db, activePeriods, {from, to}))
            out.push_back({row.require<Date>("startedAt"), row.require<Date>("endedAt"),
                           textOr(row, "bundleIdentifier")});
        return out;
    });
}

std::map<std::string, std::vector<ActivityQueries::ClosedRange>> ActivityQueries::getActiveAppIntervals(
    Date from, Date to) const {
    return readOr<std::map<std::string, std::vector<ClosedRange>>>([&](sql::Database& db) {
        std::map<std::string, std::vector<ClosedRange>> out;
        for (const auto& row : sql::Row::fetchAll(db, activePeriods, {from, to}))
            out[textOr(row, "localizedName")].emplace_back(row.require<Date>("startedAt"),
                                                           row.require<Date>("endedAt"));
        return out;
    });
}

ActivityQueries::TaggedMoment ActivityQueries::decoded(TaggedMomentText&& moment) {
    TaggedMoment m{moment.id, moment.date, std::move(moment.type), std::move(moment.folderId), std::nullopt};
    if (moment.data) m.data = dataMap(*moment.data);
    return m;
}

std::vector<ActivityQueries::TaggedMoment> ActivityQueries::getTaggedMoments() const {
    std::vector<TaggedMoment> out;
    for (auto& moment : getTaggedMomentTexts()) out.push_back(decoded(std::move(moment)));
    return out;
}

std::vector<ActivityQueries::TaggedMomentText> ActivityQueries::getTaggedMomentTexts() const {
    return readOr<std::vector<TaggedMomentText>>(
        [](sql::Database& db) { return taggedMomentTexts(db, "", {}); });
}

std::optional<ActivityQueries::TaggedMoment> ActivityQueries::getTaggedMoment(std::int64_t id) const {
    return readOr<std::optional<TaggedMoment>>([&](sql::Database& db) -> std::optional<TaggedMoment> {
        auto moments = taggedMomentTexts(db, " where id = ?", {id});
        if (moments.empty()) return std::nullopt;
        return decoded(std::move(moments.front()));
    });
}

std::vector<ActivityQueries::TaggedMomentText> ActivityQueries::searchTaggedMomentTexts(
    const std::string& text) const {
    const auto condition = dataHolds(text);
    if (!condition) return {};
    return readOr<std::vector<TaggedMomentText>>([&](sql::Database& db) {
        return taggedMomentTexts(db, " where " + condition->first, {condition->second});
    });
}

std::vector<std::int64_t> ActivityQueries::searchTaggedMomentIds(const std::string& text) const {
    const auto condition = dataHolds(text);
    if (!condition) return {};
    return readOr<std::vector<std::int64_t>>([&](sql::Database& db) {
        // Stepped directly: tens of thousands of ids, no row made for each.
        auto statement =
            db.cachedStatement("select id from TaggedMoment where " + condition->first + " order by date");
        statement->bind({condition->second});
        std::vector<std::int64_t> ids;
        while (statement->step()) ids.push_back(statement->columnValue(0).toInt64());
        return ids;
    });
}

std::vector<ActivityQueries::WebVisit> ActivityQueries::getWebVisitsActiveAt(Date activeAt) const {
    return readOr<std::vector<WebVisit>>([&](sql::Database& db) {
        std::vector<WebVisit> out;
        for (const auto& row : sql::Row::fetchAll(
                 db,
                 "select * from WebURLVisit where createdAt <= ? and (endedAt > ? or endedAt is null) "
                 "order by createdAt asc",
                 {activeAt, activeAt}))
            out.push_back(webVisit(row));
        return out;
    });
}

std::vector<ActivityQueries::Tag> ActivityQueries::getPopularTags() const {
    return readOr<std::vector<Tag>>([](sql::Database& db) {
        std::map<std::string, std::int64_t> histogram;
        for (const auto& row :
             sql::Row::fetchAll(db,
                                "select json_extract(data, '$.tags') as tags from TaggedMoment "
                                "where json_extract(data, '$.tags') is not null")) {
            const auto tags = nlohmann::json::parse(textOr(row, "tags"), nullptr, false);
            if (!tags.is_array()) continue;  // not a list of tags: skipped
            for (const auto& tag : tags)
                if (tag.is_string()) ++histogram[tag.get<std::string>()];
        }
        std::vector<Tag> out;
        for (auto& [value, count] : histogram) out.push_back({value, count});
        std::stable_sort(out.begin(), out.end(),
                         [](const Tag& a, const Tag& b) { return a.count > b.count; });
        return out;
    });
}

}  // namespace mnemix
