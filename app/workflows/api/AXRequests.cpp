// The "ax." family: other applications' accessibility trees.
#include <QLoggingCategory>
#include <QRegularExpression>
#include <chrono>
#include <cstdio>

#include "common/MainThread.h"
#include "extensions/ExtensionError.h"
#include "extensions/RequestPayload.h"
#include "workflows/api/AXNodeCache.h"
#include "workflows/api/ExtensionAPI.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;
using tavrinox::extensions::parseData;
using tavrinox::extensions::PayloadReader;

namespace tavrinox::extensionapi {

Q_DECLARE_LOGGING_CATEGORY(apiLog)

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printTotals(std::chrono::steady_clock::time_point start, std::size_t nodes) {
    std::printf("Elapsed: %g\nTotal nodes: %zu\n", secondsSince(start), nodes + 1);
    std::fflush(stdout);
}

}  // namespace

std::optional<json> ExtensionAPI::handleAXAPIRequest(const std::string& method,
                                                     const std::optional<std::string>& data) {
    const bool known =
        method == "ax.getProcessTree" || method == "ax.getNodeTree" || method == "ax.setAttributeValue";
    if (!known) throw ExtensionError(ExtensionError::Kind::unsupported);
    const json payload = parseData(data);
    const PayloadReader reader(payload);
    if (method == "ax.getProcessTree") {
        const std::int32_t pid = requiredPid(reader);
        std::printf("GET AX TREE FOR PID: %d\n", pid);
        const auto start = std::chrono::steady_clock::now();
        auto done = std::make_shared<std::promise<std::pair<json, std::size_t>>>();
        auto result = done->get_future();
        mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), pid, done] {
            if (alive.expired()) return;
            std::size_t nodes = 0;
            json windows = axNodes_->windowNodes(pid, nodes);
            done->set_value({std::move(windows), nodes});
        });
        auto [windows, nodes] = await(std::move(result));
        printTotals(start, nodes);
        return json{{"pid", pid}, {"windows", std::move(windows)}};
    }
    if (method == "ax.getNodeTree") {
        const std::string uuid = reader.requiredText("uuid");
        static const QRegularExpression form(
            "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
        if (!form.match(QString::fromStdString(uuid)).hasMatch())
            throw ExtensionError::other("dataCorrupted: \"uuid\" must be a UUID");
        std::printf("GET AX TREE FOR NODE: %s\n", uuid.c_str());
        const auto start = std::chrono::steady_clock::now();
        auto done = std::make_shared<std::promise<std::pair<std::optional<json>, std::size_t>>>();
        auto result = done->get_future();
        mnemix::runOnMain([this, alive = std::weak_ptr<int>(alive_), uuid, done] {
            if (alive.expired()) return;
            std::size_t nodes = 0;
            auto node = axNodes_->nodeTree(QString::fromStdString(uuid).toUpper().toStdString(), nodes);
            done->set_value({std::move(node), nodes});
        });
        auto [node, nodes] = await(std::move(result));
        if (!node) throw ExtensionError::other("Invalid node UUID");
        printTotals(start, nodes);
        return json{{"node", std::move(*node)}};
    }
    // Decoded as asked, but AT-SPI has no attribute to set on an
    // application object: acknowledged, and said so in the log.
    const std::int32_t pid = requiredPid(reader);
    const std::string attribute = reader.requiredText("attribute");
    reader.flag("boolValue");
    reader.integer("intValue");
    reader.text("stringValue");
    qCInfo(apiLog,
           "ax.setAttributeValue %s for pid %d is not supported: AT-SPI cannot set attributes of an "
           "application",
           attribute.c_str(), pid);
    return std::nullopt;
}

}  // namespace tavrinox::extensionapi
