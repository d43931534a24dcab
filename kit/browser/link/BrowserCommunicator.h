#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "browser/link/BrowserServer.h"

namespace mnemix {

// The recorder's entry point for browser extensions: runs the WebSocket
// server and gives every connection a BrowserHandler that answers its calls.
class BrowserCommunicator {
public:
    static constexpr std::uint16_t defaultPort = 46382;

    // Listens on WEBSOCKET_PORT, else 46382.
    BrowserCommunicator();
    BrowserCommunicator(std::uint16_t port, BrowserBridge::Options options);

    std::unique_ptr<BrowserBridge> webSocketServer;

    // A decimal port with an optional sign; unset, empty, not a number or
    // out of range gives 46382.
    static std::uint16_t portFrom(std::optional<std::string_view> value);
    // The port of WEBSOCKET_PORT, the one the recorder listens on; the app
    // names it to the browsers' native-messaging hosts.
    static std::uint16_t configuredPort();

private:
    void connected(const std::shared_ptr<BrowserConnection>& connection);
    static void closed(const std::shared_ptr<BrowserConnection>& connection,
                       const std::optional<std::string>& reason);
};

}  // namespace mnemix
