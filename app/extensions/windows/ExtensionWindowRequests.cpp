// "ui.renderHTML" and "ui.closeWindow": decoded on the request's task,
// carried out on the main thread.
#include <future>

#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"

using nlohmann::json;

namespace tavrinox::extensions {

namespace {

// A first window waits for the windows' process to start its web engine.
constexpr auto windowAnswerLimit = std::chrono::seconds(30);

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

json HTMLMessage::toJSON() const {
    json payload = json::object();
    const auto put = [&payload](const char* key, const auto& value) {
        if (value) payload[key] = *value;
    };
    put("html", html);
    put("userScript", userScript);
    put("title", title);
    put("windowID", windowID);
    put("windowTag", windowTag);
    put("width", width);
    put("height", height);
    put("reopen", reopen);
    put("alwaysOnTop", alwaysOnTop);
    put("backEnabled", backEnabled);
    put("prevEnabled", prevEnabled);
    put("nextEnabled", nextEnabled);
    return payload;
}

json WindowExtension::toJSON() const {
    json extension = capabilitiesJSON(capabilities);
    extension["id"] = id;
    extension["name"] = name;
    return extension;
}

WindowExtension WindowExtension::fromJSON(const json& j) {
    return {j.at("id").get<std::string>(), j.at("name").get<std::string>(), capabilitiesFromJSON(j)};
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
    // The answer comes on the main thread, from the windows' process or at
    // once; the task may have stopped waiting by then, so it owns what it
    // writes.
    auto answer = std::make_shared<std::promise<std::optional<json>>>();
    auto answered = answer->get_future();
    const auto fail = [answer](const ExtensionError& error) {
        answer->set_exception(std::make_exception_ptr(error));
    };
    std::function<void()> work;
    if (method == "ui.renderHTML") {
        const HTMLMessage message = HTMLMessage::decode(payload);
        work = [this, message, extensionID, answer, fail] {
            availableWindows().render(
                message, extensionID, [answer, fail](std::variant<std::int64_t, ExtensionError> result) {
                    if (const auto* error = std::get_if<ExtensionError>(&result)) return fail(*error);
                    answer->set_value(json{{"windowID", std::get<std::int64_t>(result)}});
                });
        };
    } else {
        const auto id = payload.is_object() ? payload.find("windowID") : payload.end();
        if (!payload.is_object() || id == payload.end() || !id->is_number_integer())
            throw ExtensionError::other("keyNotFound: \"windowID\" must be an integer");
        work = [this, windowID = id->get<std::int64_t>(), extensionID, answer, fail] {
            availableWindows().close(windowID, extensionID,
                                     [answer, fail](std::optional<ExtensionError> error) {
                                         if (error) return fail(*error);
                                         answer->set_value(std::nullopt);
                                     });
        };
    }
    const std::weak_ptr<int> alive = alive_;
    // Bounded: at shutdown the main thread waits for the request tasks.
    const bool asked = runOnMainAndWait(
        alive,
        [work, fail] {
            try {
                work();
            } catch (const ExtensionError& error) {
                fail(error);
            }
        },
        std::chrono::seconds(10));
    if (!asked)
        throw ExtensionError::other(alive.expired() ? "The app is quitting"
                                                    : "The window did not open in time");
    // A first window starts the windows' process and its web engine; an
    // app that quits meanwhile stops the wait.
    const auto deadline = std::chrono::steady_clock::now() + windowAnswerLimit;
    while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (alive.expired()) throw ExtensionError::other("The app is quitting");
        if (std::chrono::steady_clock::now() > deadline)
            throw ExtensionError::other("The window did not open in time");
    }
    return answered.get();
}

}  // namespace tavrinox::extensions
