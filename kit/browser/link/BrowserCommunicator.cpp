#include "browser/link/BrowserCommunicator.h"

#include <QLoggingCategory>
#include <cstdlib>

#include "browser/link/BrowserHandler.h"
#include "browser/link/SupportedBrowsers.h"
#include "common/MainThread.h"

namespace mnemix {
namespace {

Q_LOGGING_CATEGORY(lcCommunicator, "MnemixKit.BrowserLink")

std::optional<std::string_view> environmentPort() {
    const char* value = std::getenv("WEBSOCKET_PORT");
    if (!value) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::uint16_t BrowserCommunicator::configuredPort() {
    return portFrom(environmentPort());
}

BrowserCommunicator::BrowserCommunicator() : BrowserCommunicator(configuredPort(), {}) {}

BrowserCommunicator::BrowserCommunicator(std::uint16_t port, BrowserBridge::Options options) {
    qCInfo(lcCommunicator, "%s", ("webSocketServer listen on " + std::to_string(port)).c_str());
    webSocketServer = std::make_unique<BrowserBridge>(port, options);
    webSocketServer->setOnConnectionClosed(closed);
    webSocketServer->setOnConnection([](const std::shared_ptr<BrowserConnection>& connection) {
        runOnMain([connection] {
            qCInfo(lcCommunicator, "%s",
                   ("webSocketServer.onConnection " + std::to_string(connection->id()) + " ").c_str());
            auto handler = BrowserHandler::make(connection);
            connection->setHandleMessage([handler](const std::shared_ptr<BrowserConnection>& c,
                                                   const std::string& id, const std::string& function,
                                                   std::int64_t time, const nlohmann::json& args) {
                handler->_call(
                    function, time, args,
                    [c, id](const std::optional<nlohmann::json>& reply,
                            const std::optional<std::string>& error) {
                        if (reply)
                            c->send(nlohmann::json{{"id", id}, {"type", "reply"}, {"reply", *reply}});
                        else if (error)
                            c->send(nlohmann::json{{"type", "error"}, {"id", id}, {"reason", *error}});
                        else
                            qCCritical(lcCommunicator, "webSocketServer.onConnection !reply && !error");
                    });
            });
        });
    });
    webSocketServer->start();
}

void BrowserCommunicator::closed(const std::shared_ptr<BrowserConnection>& connection,
                                 const std::optional<std::string>& reason) {
    runOnMain([connection, reason] {
        const std::string head = "webSocketServer.onConnectionClosed " + std::to_string(connection->id()) +
                                 " '" + connection->state() + "'";
        std::shared_ptr<BrowserHandler> found;
        for (const auto& h : BrowserHandler::connectedHandlers())
            if (h->browserConnection == connection) {
                found = h;
                break;
            }
        if (found) {
            qCInfo(lcCommunicator, "%s", (head + " handler removed " + reason.value_or("-")).c_str());
            found->disconnect();
            return;
        }
        qCInfo(lcCommunicator, "%s", (head + " handler not found " + reason.value_or("-")).c_str());
        // A handler that joined its browser but never registered would keep
        // the browser "connected" after its connection is gone.
        for (const auto& h : SupportedBrowsers::shared().allConnections())
            if (h->browserConnection == connection) {
                h->disconnect();
                break;
            }
    });
}

std::uint16_t BrowserCommunicator::portFrom(std::optional<std::string_view> value) {
    if (!value || value->empty()) return defaultPort;
    std::string_view digits = *value;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return defaultPort;
    std::uint32_t number = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return defaultPort;
        number = number * 10 + static_cast<std::uint32_t>(ch - '0');
        if (number > 65535) return defaultPort;
    }
    if (negative && number != 0) return defaultPort;
    return static_cast<std::uint16_t>(number);
}

}  // namespace mnemix
