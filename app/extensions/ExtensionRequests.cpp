// The requests the host answers itself: "extension.register" and
// "sql.runSQL".
#include <QLoggingCategory>
#include <cstdio>

#include "calls/ExtrasData.h"
#include "common/JSONCoding.h"
#include "extensions/ExtensionBus.h"
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"
#include "monitor/SystemMonitor.h"
#include "sql/Database.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/DatabaseValue.h"
#include "sql/DateCodec.h"
#include "sql/ReadOnlyGuard.h"

using nlohmann::json;

namespace tavrinox::extensions {

namespace {

constexpr std::pair<const char*, Extension::Capability> capabilityNames[] = {
    {"standalone", Extension::Capability::standalone},
    {"settings", Extension::Capability::settings},
    {"call", Extension::Capability::call},
    {"frame", Extension::Capability::frame},
};

std::optional<Extension::Capability> capabilityNamed(const std::string& name) {
    for (const auto& [text, capability] : capabilityNames)
        if (name == text) return capability;
    return std::nullopt;
}

}  // namespace

std::map<Extension::Capability, std::vector<Extension::Function>> capabilitiesFromJSON(const json& message) {
    const auto decodingError = [](const std::string& what) {
        return ExtensionError::other("dataCorrupted: " + what);
    };
    if (!message.is_object() || !message.contains("capabilities") || !message["capabilities"].is_object())
        throw decodingError("\"capabilities\" must be an object");
    std::map<Extension::Capability, std::vector<Extension::Function>> capabilities;
    for (const auto& [name, functions] : message["capabilities"].items()) {
        const auto capability = capabilityNamed(name);
        if (!capability) throw decodingError("unknown capability \"" + name + "\"");
        if (!functions.is_array()) throw decodingError("the functions of \"" + name + "\" must be an array");
        auto& list = capabilities[*capability];
        for (const auto& function : functions) {
            if (!function.is_object() || !function.contains("title") || !function["title"].is_string() ||
                !function.contains("event") || !function["event"].is_string())
                throw decodingError("a function needs \"title\" and \"event\" texts");
            list.push_back({function["title"].get<std::string>(), function["event"].get<std::string>()});
        }
    }
    return capabilities;
}

json capabilitiesJSON(const std::map<Extension::Capability, std::vector<Extension::Function>>& capabilities) {
    json named = json::object();
    for (const auto& [text, capability] : capabilityNames) {
        const auto it = capabilities.find(capability);
        if (it == capabilities.end()) continue;
        json& functions = named[text];
        functions = json::array();
        for (const auto& function : it->second)
            functions.push_back({{"title", function.title}, {"event", function.event}});
    }
    return {{"capabilities", named}};
}

namespace {

json encodeValue(const mnemix::sql::DatabaseValue& value) {
    if (const auto* integer = value.asInteger()) return *integer;
    if (const auto* real = value.asReal()) return *real;
    if (const auto* text = value.asText()) {
        // Text the database layer reads as a date goes out as a date.
        if (const auto date = mnemix::sql::dateFromDatabaseString(*text))
            return date->timeIntervalSince1970();
        return *text;
    }
    if (const auto* blob = value.asBlob()) return mnemix::base64Encoded(*blob);
    return nullptr;
}

}  // namespace

std::vector<json> fetchRows(mnemix::sql::Database& db, const std::string& sql,
                            std::chrono::milliseconds deadline) {
    // Reads only: ATTACH, pragmas that set, writes and transactions are
    // refused, and a runaway statement is stopped at the deadline so the
    // pool's reader goes back to the timeline and search.
    mnemix::sql::ReadOnlyGuard guard(db.sqliteConnection(), deadline);
    std::vector<json> rows;
    try {
        auto statement = db.makeStatement(sql);
        const auto names = statement.columnNames();
        // What the answer takes at least, counted before each value is
        // copied: one longer than the bus carries is refused while it is
        // read, not once it was built whole.
        std::size_t bytes = 0;
        while (rows.size() < ExtensionManager::maximumRows && statement.step()) {
            json row = json::object();
            for (std::size_t i = 0; i < names.size(); ++i) {
                bytes += names[i].size() + statement.columnBytes(static_cast<int>(i));
                if (bytes > busMessageLimit)
                    throw ExtensionError::other("The answer is larger than the bus carries (" +
                                                std::to_string(busMessageLimit) + " bytes)");
                row[names[i]] = encodeValue(statement.columnValue(static_cast<int>(i)));
            }
            rows.push_back(std::move(row));
        }
    } catch (const mnemix::sql::DatabaseError&) {
        if (guard.timedOut())
            throw ExtensionError::other("The query ran longer than " + std::to_string(deadline.count()) +
                                        " ms and was stopped");
        throw;
    }
    return rows;
}

void ExtensionManager::handleRegister(const std::string& extensionID,
                                      const std::optional<std::string>& data) {
    auto capabilities = capabilitiesFromJSON(parseData(data));
    std::printf("Register extension %s\n", extensionID.c_str());
    std::fflush(stdout);
    auto shared = std::make_shared<decltype(capabilities)>(std::move(capabilities));
    runOnMainAndWait(alive_, [this, extensionID, shared] {
        for (const auto* list : {&privateExtensions_, &pilvarExtensions_}) {
            for (const auto& extension : *list) {
                if (extension->id() == extensionID) {
                    extension->setCapabilities(std::move(*shared));
                    return;
                }
            }
        }
    });
}

json ExtensionManager::handleRunSQLRequest(const std::optional<std::string>& data) {
    const json request = parseData(data);
    if (!request.is_object() || !request.contains("sql") || !request["sql"].is_string())
        throw ExtensionError::other("dataCorrupted: \"sql\" must be a text");
    const bool extras = request.contains("db") && request["db"].is_string() && request["db"] == "extras";
    const auto pool =
        extras ? (configuration_.extrasPool ? configuration_.extrasPool() : mnemix::ExtrasData::shared().db())
               : (configuration_.activityPool ? configuration_.activityPool()
                                              : mnemix::SystemMonitor::shared().db());
    if (!pool) throw ExtensionError::other("Database not found!");
    const std::string sql = request["sql"].get<std::string>();
    const auto deadline = configuration_.queryDeadline;
    return json{
        {"result", pool->read([&](mnemix::sql::Database& db) { return fetchRows(db, sql, deadline); })}};
}

}  // namespace tavrinox::extensions
