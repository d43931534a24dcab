// "ui.renderHTML" and "ui.closeWindow": decoded on the request's task,
// carried out on the main thread.
#include <future>

#include "common/MainThread.h"
#include "extensions/ExtensionManager.h"

using nlohmann::json;

namespace tavrinox::extensions {

std::optional<json> ExtensionManager::handleWindowRequest(const std::string& extensionID,
                                                          const std::string& method,
                                                          const std::optional<std::string>& data) {
    if (!data) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    const json payload = json::parse(*data, nullptr, false);
    if (payload.is_null()) throw ExtensionError(ExtensionError::Kind::malformedMessage);
    if (payload.is_discarded()) throw ExtensionError::other("dataCorrupted: the data are not JSON");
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
    auto done = std::make_shared<std::promise<json>>();
    auto result = done->get_future();
    mnemix::runOnMain([alive = std::weak_ptr<int>(alive_), work = std::move(work), done] {
        if (alive.expired())
            return done->set_exception(std::make_exception_ptr(ExtensionError::other("The app is quitting")));
        try {
            done->set_value(work());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // Bounded: at shutdown the main thread waits for the request tasks.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw ExtensionError::other("The window did not open in time");
    json answer = result.get();
    if (answer.is_null()) return std::nullopt;
    return answer;
}

}  // namespace tavrinox::extensions
