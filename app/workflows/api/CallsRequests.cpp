// The "calls." family: the title of the call the calls window shows, and
// sharing a call.
#include <QString>

#include "calls/CallDetailsModel.h"
#include "common/MainThread.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionManager.h"
#include "extensions/RequestPayload.h"
#include "workflows/api/ExtensionAPI.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;
using tavrinox::extensions::parseData;
using tavrinox::extensions::PayloadReader;

namespace tavrinox::extensionapi {

namespace {

std::int64_t callID(const PayloadReader& reader) {
    const auto id = reader.integer("callID");
    if (!id) throw ExtensionError::other("dataCorrupted: \"callID\" is missing");
    return *id;
}

}  // namespace

std::string cleanedCallTitle(const std::string& title) {
    return QString::fromStdString(title).trimmed().replace('\n', ' ').toStdString();
}

void ExtensionAPI::handleCallsAPIRequest(const std::string& extensionID, const std::string& method,
                                         const std::optional<std::string>& data) {
    if (method == "calls.setTitle") {
        const json payload = parseData(data);
        const PayloadReader reader(payload);
        const std::int64_t id = callID(reader);
        const std::string title = cleanedCallTitle(reader.requiredText("title"));
        // The calls window's model is the main thread's.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), id, title, done] {
            if (alive.expired()) return;
            CallDetailsModel& details = services_.callDetails();
            auto call = details.currentCall();
            // Only the call in front of the user, and never an empty title.
            if (call && call->id == id && !title.empty()) {
                call->title = title;
                services_.updateCallTitle(*call, [&details](bool ok) { details.reloadCallDetails(ok); });
            }
            done->set_value();
        });
        await(std::move(finished));
        return;
    }
    if (method == "calls.shareUrl") {
        const json payload = parseData(data);
        const std::int64_t id = callID(PayloadReader(payload));
        const auto call = services_.getCall(id);
        if (!call) return;
        // Sharing uploads the recording: the user decides, and the answer
        // does not wait for that.
        mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), extensionID, call = *call] {
            if (alive.expired()) return;
            const auto extension = manager_.extensionWithId(extensionID);
            services_.askToShareCall(
                extension ? extension->name() : extensionID, call, [this, alive, call](bool allowed) {
                    if (!allowed || alive.expired()) return;
                    extensions::shareCallCopyingLink(call, services_.shareCall, services_.showStatus);
                });
        });
        return;
    }
    throw ExtensionError(ExtensionError::Kind::unsupported);
}

}  // namespace tavrinox::extensionapi
