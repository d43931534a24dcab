// "ui.renderHTML" and "ui.closeWindow": decoded on the request's task,
// carried out on the main thread.
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"

using nlohmann::json;

namespace tavrinox::extensions {

std::optional<json> ExtensionManager::handleWindowRequest(const std::string& extensionID,
                                                          const std::string& method,
                                                          const std::optional<std::string>& data) {
    const json payload = parseData(data);
    // "data": null counts as no data here.
    if (payload.is_null()) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    std::function<json()> work;
    if (method == "ui.renderHTML") {
        const HTMLMessage message = HTMLMessage::decode(payload);
        work = [this, message, extensionID] {
            return json{{"windowID", windows().render(message, extensionID)}};
        };
    } else {
        const auto id = payload.is_object() ? payload.find("windowID") : payload.end();
        if (!payload.is_object() || id == payload.end() || !id->is_number_integer())
            throw ExtensionError::other("keyNotFound: \"windowID\" must be an integer");
        work = [this, windowID = id->get<std::int64_t>(), extensionID] {
            windows().close(windowID, extensionID);
            return json();
        };
    }
    // The task may still run after a time-out: it owns what it writes.
    auto answer = std::make_shared<json>();
    const std::weak_ptr<int> alive = alive_;
    // Bounded: at shutdown the main thread waits for the request tasks.
    if (!runOnMainAndWait(
            alive, [answer, work] { *answer = work(); }, std::chrono::seconds(10)))
        throw ExtensionError::other(alive.expired() ? "The app is quitting"
                                                    : "The window did not open in time");
    if (answer->is_null()) return std::nullopt;
    return *answer;
}

}  // namespace tavrinox::extensions
