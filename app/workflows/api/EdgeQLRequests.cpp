// "edb.runEdgeQL": an extension's EdgeQL on the local EdgeDB.
#include "common/JSONCoding.h"
#include "common/MainThread.h"
#include "edgedb/EdgeDB.h"
#include "extensions/ExtensionError.h"
#include "workflows/api/ExtensionAPI.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;

namespace tavrinox::extensionapi {

EdgeQLRequest parseEdgeQLRequest(const std::optional<std::string>& data) {
    if (!data) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    const json payload = mnemix::parseBoundedJSON(*data);
    if (!payload.is_object() || !payload.contains("query") || !payload["query"].is_string())
        throw ExtensionError(ExtensionError::Kind::malformedMessage);
    const auto variables = payload.find("variables");
    return {payload["query"].get<std::string>(),
            variables != payload.end() && variables->is_object() ? *variables : json::object()};
}

json ExtensionAPI::handleEdgeQLAPIRequest(const std::optional<std::string>& data) {
    const EdgeQLRequest request = parseEdgeQLRequest(data);
    auto answer = std::make_shared<std::promise<json>>();
    auto answered = answer->get_future();
    mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), request, answer] {
        if (alive.expired()) return;
        services_.edgeDB()
            .query(request.query, request.variables)
            .then(
                mnemix::executors::immediate, [answer](const json& rows) { answer->set_value(rows); },
                [answer](std::exception_ptr error) { answer->set_exception(error); });
    });
    return await(std::move(answered));
}

}  // namespace tavrinox::extensionapi
