// "ui.renderHTML" and "ui.closeWindow": decoded on the request's task,
// carried out on the main thread.
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"

using nlohmann::json;

namespace tavrinox::extensions {

namespace {

template <typename T>
std::optional<T> field(const json& payload, const char* key, json::value_t type, const char* typeName) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    const bool matches = type == json::value_t::number_integer
                             ? (it->is_number_integer())
                             : (type == json::value_t::boolean ? it->is_boolean() : it->is_string());
    if (!matches)
        throw ExtensionError::other(std::string("typeMismatch: \"") + key + "\" must be " + typeName);
    return it->get<T>();
}

}  // namespace

HTMLMessage HTMLMessage::decode(const json& payload) {
    if (!payload.is_object()) throw ExtensionError::other("typeMismatch: the data must be an object");
    using T = json::value_t;
    HTMLMessage m;
    m.html = field<std::string>(payload, "html", T::string, "a string");
    m.userScript = field<std::string>(payload, "userScript", T::string, "a string");
    m.title = field<std::string>(payload, "title", T::string, "a string");
    m.windowID = field<std::int64_t>(payload, "windowID", T::number_integer, "an integer");
    m.windowTag = field<std::string>(payload, "windowTag", T::string, "a string");
    m.width = field<std::int64_t>(payload, "width", T::number_integer, "an integer");
    m.height = field<std::int64_t>(payload, "height", T::number_integer, "an integer");
    m.reopen = field<bool>(payload, "reopen", T::boolean, "a boolean");
    m.alwaysOnTop = field<bool>(payload, "alwaysOnTop", T::boolean, "a boolean");
    m.backEnabled = field<bool>(payload, "backEnabled", T::boolean, "a boolean");
    m.prevEnabled = field<bool>(payload, "prevEnabled", T::boolean, "a boolean");
    m.nextEnabled = field<bool>(payload, "nextEnabled", T::boolean, "a boolean");
    return m;
}

ExtensionWindowHost& ExtensionManager::availableWindows() {
    if (auto* host = windows()) return *host;
    throw ExtensionError::other("The app could not load its web engine");
}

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
            return json{{"windowID", availableWindows().render(message, extensionID)}};
        };
    } else {
        const auto id = payload.is_object() ? payload.find("windowID") : payload.end();
        if (!payload.is_object() || id == payload.end() || !id->is_number_integer())
            throw ExtensionError::other("keyNotFound: \"windowID\" must be an integer");
        work = [this, windowID = id->get<std::int64_t>(), extensionID] {
            availableWindows().close(windowID, extensionID);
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
