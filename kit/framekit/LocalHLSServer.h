#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mnemix {

// The local HLS server a frame reader starts over its recordings folder, so
// players can open playlists whose segments live only in cloud storage. The
// server itself belongs to the HLS subsystem, which installs a factory; until
// then readers run without one and playlist paths stay file paths.
class LocalHLSServer {
public:
    virtual ~LocalHLSServer() = default;
    // The port it listens on, on the loopback interface.
    virtual std::uint16_t port() const = 0;

    // Makes and starts a server over a recordings folder on a free port;
    // throws when it cannot start.
    using Factory = std::function<std::unique_ptr<LocalHLSServer>(const std::string& recordingsPath)>;
    static void setFactory(Factory factory);

    // Starts a server for `recordingsPath` with the installed factory, makes
    // it the process's server (releasing the previous one) and maps playlist
    // paths under that folder to "http://127.0.0.1:<port>". Returns that base
    // address; empty when no factory is installed or the server did not
    // start, and then the previous server and mapping stay.
    static std::string startForRecordings(const std::string& recordingsPath);

    // "http://127.0.0.1:<port>"
    static std::string baseAddress(std::uint16_t port);
};

}  // namespace mnemix
