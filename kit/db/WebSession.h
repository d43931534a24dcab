#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "sql/DatabasePool.h"
#include "sql/Record.h"

namespace mnemix {

class MainMigrations;

// One connection of a browser extension, a row of app.db's WebSession. The
// browser handler, the window state and its tabs share one object.
class WebSession : public sql::Record<WebSession> {
public:
    std::optional<std::int64_t> id;
    Date createdAt;
    std::optional<std::string> profileName;
    Date startedAt;
    std::string guid;
    std::string userAgent;
    std::string portName;
    std::string extensionId;
    std::string extensionVersion;
    std::string bundleIdentifier;
    std::string bundleURL;
    Date lastSeenAt;

    WebSession(std::string guid, std::string userAgent, std::string portName, std::string extensionId,
               std::string extensionVersion, Date startedAt, std::string bundleIdentifier,
               std::string bundleURL, Date now = Date::now());
    // Every column but id and profileName is required.
    explicit WebSession(const sql::Row& row);

    static std::string databaseTableName() { return "WebSession"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t rowID) { id = rowID; }

    // The JSON form (the connection notices' payload). fromJSON throws
    // nlohmann's errors for a missing or mistyped key.
    nlohmann::ordered_json json() const;
    static WebSession fromJSON(const nlohmann::json& j);
    Data data() const;
    static WebSession from(const Data& bytes);

    // The stored session of `guid`, unchanged, or a new one inserted from the
    // arguments. Call it inside a write; throws the database's errors.
    static std::shared_ptr<WebSession> findOrCreate(sql::Database& db, const std::string& guid,
                                                    const std::string& userAgent, const std::string& portName,
                                                    const std::string& extensionId,
                                                    const std::string& extensionVersion, Date startedAt,
                                                    const std::string& bundleIdentifier,
                                                    const std::string& bundleURL);

    // Stores `now` as the row's lastSeenAt (the object keeps its own). A
    // failure is printed and swallowed: the next heartbeat tries again.
    void updateLastSeenAt(sql::Database& db, Date now = Date::now()) const;

    // Ends the visits the last run left open, at their session's lastSeenAt
    // with the reason "lost", after clearing the focus of those that still
    // had it. Two writes, in that order; throws the first failure.
    static void closeOutUnendedVisits(sql::DatabasePool& pool);

    // "<asDate of startedAt> WebSession(<id|-1>) <guid> '<userAgent>'"
    std::string description() const;

    // A process-wide placeholder session without row; replaceable.
    static std::shared_ptr<WebSession> dummy();
    static void setDummy(std::shared_ptr<WebSession> session);

    // The 22 steps of the browser history's tables, views and triggers, in
    // their order; registerMigrations adds them all to app.db's list.
    using MigrationStep = std::pair<std::string, std::function<void(sql::Database&)>>;
    static const std::vector<MigrationStep>& migrationSteps();
    static void registerMigrations(MainMigrations& migrations);
};

}  // namespace mnemix
