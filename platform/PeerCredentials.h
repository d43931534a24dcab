#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct TcpEndpoint {
    std::string address;  // "127.0.0.1", "::1"
    std::uint16_t port = 0;
};

// The owner of the socket at `peer` that is connected to `local`, asked of
// the kernel's socket diagnostics (the peer's socket, not our accepted one).
// nullopt when no such live connection exists, the addresses cannot be
// read, or the kernel does not answer.
std::optional<uid_t> loopbackPeerUid(const TcpEndpoint& local, const TcpEndpoint& peer);

// The same for a connected TCP socket, read from its two addresses; a
// server asks this as it accepts, before reading a byte.
std::optional<uid_t> loopbackPeerUid(int connectedSocket);

}  // namespace platform
