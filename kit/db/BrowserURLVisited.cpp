#include "db/BrowserURLVisited.h"

#include "common/DateFormatting.h"
#include "common/JSONCoding.h"
#include "db/BrowserRecordTables.h"
#include "db/DataMigration.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

constexpr const char* visitedDetailCopyMarker = "BrowserURLVisitedDetail.migrated0";

std::string dateOrDash(const std::optional<Date>& date) {
    return date ? asDate(*date) : std::string("-");
}

template <class T>
sql::DatabaseValue valueOrNull(const std::optional<T>& value) {
    return value ? sql::DatabaseValue(*value) : sql::DatabaseValue(nullptr);
}

}  // namespace

BrowserURLVisited::BrowserURLVisited(const sql::Row& row)
    : date(row.require<Date>("date")),
      event(row.require<std::string>("event")),
      browserId(row.require<std::int64_t>("browserId")),
      url(row.require<std::string>("url")),
      title(row.require<std::string>("title")),
      referringVisitId(row.get<std::int64_t>("referringVisitId")),
      transition(row.require<std::string>("transition")),
      browser(row.require<std::string>("browser")),
      browserGuid(row.require<std::string>("browserGuid")),
      visitId(row.require<std::int64_t>("visitId")),
      windowId(row.require<std::int64_t>("windowId")),
      index(row.require<std::int64_t>("index")),
      tabId(row.require<std::int64_t>("tabId")),
      dateDOMReady(row.get<Date>("dateDOMReady")),
      closedAt(row.get<Date>("closedAt")),
      closedReason(row.get<std::string>("closedReason")) {}

void BrowserURLVisited::encode(sql::PersistenceContainer& container) const {
    container.set("date", date);
    container.set("event", event);
    container.set("browserId", browserId);
    container.set("url", url);
    container.set("title", title);
    container.set("referringVisitId", valueOrNull(referringVisitId));
    container.set("transition", transition);
    container.set("browser", browser);
    container.set("browserGuid", browserGuid);
    container.set("visitId", visitId);
    container.set("windowId", windowId);
    container.set("index", index);
    container.set("tabId", tabId);
    container.set("dateDOMReady", valueOrNull(dateDOMReady));
    container.set("closedAt", valueOrNull(closedAt));
    container.set("closedReason", valueOrNull(closedReason));
}

bool BrowserURLVisited::contains(Date moment) const {
    return date <= moment && moment <= closedAt.value_or(Date::now());
}

std::string BrowserURLVisited::description() const {
    return asDate(date) + " BrowserURLVisited: " + url + " dateDOMReady:" + dateOrDash(dateDOMReady) +
           " closedAt:" + dateOrDash(closedAt) + " closedReason:" + closedReason.value_or("-") + " title:'" +
           title + "'";
}

nlohmann::ordered_json BrowserURLVisited::json() const {
    nlohmann::ordered_json j;
    j["date"] = date.timeIntervalSinceReferenceDate();
    j["event"] = event;
    j["browserId"] = browserId;
    j["url"] = url;
    j["title"] = title;
    if (referringVisitId) j["referringVisitId"] = *referringVisitId;
    j["transition"] = transition;
    j["browser"] = browser;
    j["browserGuid"] = browserGuid;
    j["visitId"] = visitId;
    j["windowId"] = windowId;
    j["index"] = index;
    j["tabId"] = tabId;
    if (dateDOMReady) j["dateDOMReady"] = dateDOMReady->timeIntervalSinceReferenceDate();
    if (closedAt) j["closedAt"] = closedAt->timeIntervalSinceReferenceDate();
    if (closedReason) j["closedReason"] = *closedReason;
    return j;
}

BrowserURLVisited BrowserURLVisited::fromJSON(const nlohmann::json& j) {
    BrowserURLVisited v;
    v.date = j.at("date").get<Date>();
    v.event = j.at("event").get<std::string>();
    v.browserId = j.at("browserId").get<std::int64_t>();
    v.url = j.at("url").get<std::string>();
    v.title = j.at("title").get<std::string>();
    v.referringVisitId = optionalKey<std::int64_t>(j, "referringVisitId");
    v.transition = j.at("transition").get<std::string>();
    v.browser = j.at("browser").get<std::string>();
    v.browserGuid = j.at("browserGuid").get<std::string>();
    v.visitId = j.at("visitId").get<std::int64_t>();
    v.windowId = j.at("windowId").get<std::int64_t>();
    v.index = j.at("index").get<std::int64_t>();
    v.tabId = j.at("tabId").get<std::int64_t>();
    v.dateDOMReady = optionalKey<Date>(j, "dateDOMReady");
    v.closedAt = optionalKey<Date>(j, "closedAt");
    v.closedReason = optionalKey<std::string>(j, "closedReason");
    return v;
}

BrowserURLVisitedDetail::BrowserURLVisitedDetail(const sql::Row& row)
    : date(row.require<Date>("date")),
      visitId(row.require<std::int64_t>("visitId")),
      event(row.get<std::string>("event").value_or("")),
      parentId(row.get<std::int64_t>("parentId")),
      data(jsonTextMap(row.get<std::string>("data").value_or("{}"))) {}

void BrowserURLVisitedDetail::encode(sql::PersistenceContainer& container) const {
    container.set("date", date);
    container.set("visitId", visitId);
    container.set("event", event);
    container.set("parentId", valueOrNull(parentId));
    container.set("data", nlohmann::json(data).dump());
}

std::string BrowserURLVisitedDetail::description() const {
    // The map as a dictionary literal, keys in order.
    std::string map;
    for (const auto& [key, value] : data) {
        if (!map.empty()) map += ", ";
        map += nlohmann::json(key).dump() + ": " + nlohmann::json(value).dump();
    }
    return asDate(date) + " BrowserURLVisitedDetail: " + event + " [" + (map.empty() ? ":" : map) + "]";
}

nlohmann::ordered_json BrowserURLVisitedDetail::json() const {
    nlohmann::ordered_json j;
    j["date"] = date.timeIntervalSinceReferenceDate();
    j["visitId"] = visitId;
    j["event"] = event;
    if (parentId) j["parentId"] = *parentId;
    j["data"] = data;
    return j;
}

BrowserURLVisitedDetail BrowserURLVisitedDetail::fromJSON(const nlohmann::json& j) {
    BrowserURLVisitedDetail d;
    d.date = j.at("date").get<Date>();
    d.visitId = j.at("visitId").get<std::int64_t>();
    d.event = j.at("event").get<std::string>();
    d.parentId = optionalKey<std::int64_t>(j, "parentId");
    d.data = j.at("data").get<std::map<std::string, std::string>>();
    return d;
}

void BrowserURLVisitedDetail::copyFromOld(sql::Database& db, sql::Database& old) {
    if (DataMigration::isDone(db, visitedDetailCopyMarker)) return;
    db.execute("DELETE FROM \"BrowserURLVisitedDetail\"");
    legacy::CopyCounts counts;
    for (const sql::Row& row : sql::Row::fetchAll(old,
                                                  "select * from SideDataPoint where parentId is not null "
                                                  "and visitId is not null order by date")) {
        const auto date = legacy::time(row, "date");
        if (!date) {
            ++counts.withoutTime;
            continue;
        }
        BrowserURLVisitedDetail d;
        d.date = *date;
        d.visitId = legacy::browserId(row, "visitId", counts);
        d.event = row.get<std::string>("event").value_or("");
        d.parentId = legacy::browserId(row, "parentId", counts);
        d.data = jsonTextMap(row.get<std::string>("data").value_or("{}"));
        d.insert(db);
    }
    counts.print("BrowserURLVisitedDetail");
    DataMigration::migrationDone(db, visitedDetailCopyMarker);
}

}  // namespace mnemix
