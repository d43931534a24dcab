#include "db/WebSession.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "common/DateFormatting.h"
#include "db/BrowserJSON.h"
#include "sql/DatabaseError.h"

namespace mnemix {

namespace {

// A visit whose session row is gone has no lastSeenAt to end at; it ends at
// the latest time it recorded itself instead of staying open for ever (an
// open visit counts as running at every later date).
constexpr const char* ownLastTime =
    "max(createdAt, coalesce(navigatedToAt, createdAt), coalesce(domReadyAt, createdAt), "
    "coalesce(lastFocusChangeAt, createdAt), "
    "coalesce(strftime('%Y-%m-%d %H:%M:%f', historyUpdatedTs / 600.0, 'unixepoch'), createdAt))";

std::string closeOutFocus() {
    return fmt::format(
        "update\n    WebURLVisit\nset\n    hasFocus = false, lastFocusChangeAt = coalesce((select "
        "lastSeenAt from WebSession where WebURLVisit.webSessionId = WebSession.id), {})\nwhere\n    "
        "endedAt is NULL and hasFocus = true",
        ownLastTime);
}

std::string closeOutEnd() {
    return fmt::format(
        "update\n    WebURLVisit\nset\n    closeReason = 'lost', endedAt = coalesce((select "
        "lastSeenAt from WebSession where WebURLVisit.webSessionId = WebSession.id), {})\nwhere\n    "
        "endedAt is NULL",
        ownLastTime);
}

struct DummyHolder {
    std::mutex mutex;
    std::shared_ptr<WebSession> session;
};

DummyHolder& dummyHolder() {
    static DummyHolder h;
    return h;
}

}  // namespace

WebSession::WebSession(std::string guid, std::string userAgent, std::string portName, std::string extensionId,
                       std::string extensionVersion, Date startedAt, std::string bundleIdentifier,
                       std::string bundleURL, Date now)
    : createdAt(now),
      startedAt(startedAt),
      guid(std::move(guid)),
      userAgent(std::move(userAgent)),
      portName(std::move(portName)),
      extensionId(std::move(extensionId)),
      extensionVersion(std::move(extensionVersion)),
      bundleIdentifier(std::move(bundleIdentifier)),
      bundleURL(std::move(bundleURL)),
      lastSeenAt(startedAt) {}

WebSession::WebSession(const sql::Row& row)
    : id(row.get<std::int64_t>("id")),
      createdAt(row.require<Date>("createdAt")),
      profileName(row.get<std::string>("profileName")),
      startedAt(row.require<Date>("startedAt")),
      guid(row.require<std::string>("guid")),
      userAgent(row.require<std::string>("userAgent")),
      portName(row.require<std::string>("portName")),
      extensionId(row.require<std::string>("extensionId")),
      extensionVersion(row.require<std::string>("extensionVersion")),
      bundleIdentifier(row.require<std::string>("bundleIdentifier")),
      bundleURL(row.require<std::string>("bundleURL")),
      lastSeenAt(row.require<Date>("lastSeenAt")) {}

void WebSession::encode(sql::PersistenceContainer& c) const {
    c.set("id", id);
    c.set("createdAt", createdAt);
    c.set("profileName", profileName);
    c.set("startedAt", startedAt);
    c.set("guid", guid);
    c.set("userAgent", userAgent);
    c.set("portName", portName);
    c.set("extensionId", extensionId);
    c.set("extensionVersion", extensionVersion);
    c.set("bundleIdentifier", bundleIdentifier);
    c.set("bundleURL", bundleURL);
    c.set("lastSeenAt", lastSeenAt);
}

nlohmann::ordered_json WebSession::json() const {
    browser::json::Object o = browser::json::Object::object();
    browser::json::putOptional(o, "id", id);
    browser::json::put(o, "createdAt", createdAt);
    browser::json::putOptional(o, "profileName", profileName);
    browser::json::put(o, "startedAt", startedAt);
    browser::json::put(o, "guid", guid);
    browser::json::put(o, "userAgent", userAgent);
    browser::json::put(o, "portName", portName);
    browser::json::put(o, "extensionId", extensionId);
    browser::json::put(o, "extensionVersion", extensionVersion);
    browser::json::put(o, "bundleIdentifier", bundleIdentifier);
    browser::json::put(o, "bundleURL", bundleURL);
    browser::json::put(o, "lastSeenAt", lastSeenAt);
    return o;
}

WebSession WebSession::fromJSON(const nlohmann::json& j) {
    using namespace browser::json;
    WebSession s(required<std::string>(j, "guid"), required<std::string>(j, "userAgent"),
                 required<std::string>(j, "portName"), required<std::string>(j, "extensionId"),
                 required<std::string>(j, "extensionVersion"), date(j, "startedAt"),
                 required<std::string>(j, "bundleIdentifier"), required<std::string>(j, "bundleURL"),
                 date(j, "createdAt"));
    s.id = optional<std::int64_t>(j, "id");
    s.profileName = optional<std::string>(j, "profileName");
    s.lastSeenAt = date(j, "lastSeenAt");
    return s;
}

Data WebSession::data() const {
    return browser::json::compact(json());
}

WebSession WebSession::from(const Data& bytes) {
    return fromJSON(browser::json::parse(bytes));
}

std::shared_ptr<WebSession> WebSession::findOrCreate(
    sql::Database& db, const std::string& guid, const std::string& userAgent, const std::string& portName,
    const std::string& extensionId, const std::string& extensionVersion, Date startedAt,
    const std::string& bundleIdentifier, const std::string& bundleURL) {
    // A session keeps what its first connection told; nothing is compared.
    if (auto found = fetchOne(db, "select * from WebSession where guid = ?", {guid}))
        return std::make_shared<WebSession>(std::move(*found));
    auto session = std::make_shared<WebSession>(guid, userAgent, portName, extensionId, extensionVersion,
                                                startedAt, bundleIdentifier, bundleURL);
    session->insert(db);
    return session;
}

void WebSession::updateLastSeenAt(sql::Database& db, Date now) const {
    try {
        db.execute("update WebSession set lastSeenAt = ? where id = ?", {now, id});
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        std::fflush(stdout);
    }
}

void WebSession::closeOutUnendedVisits(sql::DatabasePool& pool) {
    // Focus first: the second statement ends the very visits it selects.
    pool.write([](sql::Database& db) { db.execute(closeOutFocus()); });
    pool.write([](sql::Database& db) { db.execute(closeOutEnd()); });
}

std::string WebSession::description() const {
    return fmt::format("{} WebSession({}) {} '{}'", asDate(startedAt), id.value_or(-1), guid, userAgent);
}

std::shared_ptr<WebSession> WebSession::dummy() {
    auto& h = dummyHolder();
    std::lock_guard lock(h.mutex);
    if (!h.session) {
        const Date now = Date::now();
        h.session = std::make_shared<WebSession>("", "", "", "", "", now, "", "", now);
    }
    return h.session;
}

void WebSession::setDummy(std::shared_ptr<WebSession> session) {
    auto& h = dummyHolder();
    std::lock_guard lock(h.mutex);
    h.session = std::move(session);
}

}  // namespace mnemix
