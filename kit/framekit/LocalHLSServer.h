#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mnemix {

// The local HLS server a frame reader starts over its recordings folder, so
// players can open playlists whose segments live only in cloud storage.
// Each reader has its own, so a second reader in the process leaves the
// first one playing. The
// real one is the HLS subsystem's HLSMnemixServer; tests may install a
// factory of their own.
class LocalHLSServer {
public:
    virtual ~LocalHLSServer() = default;
    // The port it listens on, on the loopback interface.
    virtual std::uint16_t port() const = 0;
    // The address the recordings folder is served under
    // ("http://127.0.0.1:<port>/<secret>").
    virtual std::string baseAddress() const = 0;

    // What the frame reader supplies: the file below the recordings folder
    // ("/<folder>/_segs_/...") from cloud storage, and the key to serve for a
    // stored key file. Both are called on the server's threads and throw on
    // failure.
    struct Callbacks {
        std::function<std::vector<std::uint8_t>(const std::string& path)> fetchFromCloud;
        std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& stored)> decryptEncKey;
    };

    // Makes and starts a server over a recordings folder on a free port;
    // throws when it cannot start.
    using Factory = std::function<std::unique_ptr<LocalHLSServer>(const std::string& recordingsPath,
                                                                  Callbacks callbacks)>;
    // Replaces the real server (an empty factory restores it).
    static void setFactory(Factory factory);

    // Starts a server for `recordingsPath` and maps playlist paths under
    // that folder to its base address for as long as the caller keeps it;
    // other folders' servers and mappings stay (a newer server of the same
    // folder takes its paths over). Null when it did not start.
    static std::shared_ptr<LocalHLSServer> startForRecordings(const std::string& recordingsPath,
                                                              Callbacks callbacks);
};

}  // namespace mnemix
