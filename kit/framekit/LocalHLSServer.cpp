#include "framekit/LocalHLSServer.h"

#include <QLoggingCategory>
#include <algorithm>
#include <mutex>
#include <vector>

#include "framekit/FrameReaderResult.h"
#include "framekit/SingleMovie.h"
#include "moviechunks/HLSServer.h"

namespace mnemix {

namespace {

// One reader's folder and the address its server serves it under.
struct Mapping {
    std::string folder;
    std::string address;
    std::weak_ptr<LocalHLSServer> server;
};

struct ServerSlots {
    std::mutex mutex;
    LocalHLSServer::Factory factory;
    // Longest folder first, so a folder inside another maps to its own.
    std::vector<Mapping> mappings;
};

ServerSlots& serverSlots() {
    static ServerSlots instance;
    return instance;
}

// The path with the folder of the first live mapping it lies in replaced by
// that server's address.
std::string mappedPath(const std::string& path) {
    std::lock_guard lock(serverSlots().mutex);
    for (const Mapping& mapping : serverSlots().mappings) {
        if (path.rfind(mapping.folder, 0) != 0) continue;
        if (path.size() > mapping.folder.size() && path[mapping.folder.size()] != '/') continue;
        if (mapping.server.expired()) continue;
        return mapping.address + path.substr(mapping.folder.size());
    }
    return path;
}

class RealServer : public LocalHLSServer {
public:
    RealServer(const std::string& recordingsPath, Callbacks callbacks)
        : server_(recordingsPath, std::nullopt, std::move(callbacks.fetchFromCloud),
                  std::move(callbacks.decryptEncKey)) {
        if (!server_.ready()) throw std::runtime_error(server_.failure());
    }
    std::uint16_t port() const override { return server_.port(); }
    std::string baseAddress() const override { return server_.baseAddress(); }

private:
    HLSMnemixServer server_;
};

std::unique_ptr<LocalHLSServer> startRealServer(const std::string& recordingsPath,
                                                LocalHLSServer::Callbacks callbacks) {
    return std::make_unique<RealServer>(recordingsPath, std::move(callbacks));
}

}  // namespace

void LocalHLSServer::setFactory(Factory factory) {
    std::lock_guard lock(serverSlots().mutex);
    serverSlots().factory = std::move(factory);
}

std::shared_ptr<LocalHLSServer> LocalHLSServer::startForRecordings(const std::string& recordingsPath,
                                                                   Callbacks callbacks) {
    Factory factory;
    {
        std::lock_guard lock(serverSlots().mutex);
        factory = serverSlots().factory;
    }
    if (!factory) factory = startRealServer;
    std::shared_ptr<LocalHLSServer> server;
    try {
        server = factory(recordingsPath, std::move(callbacks));
    } catch (const std::exception& e) {
        qCWarning(FrameReaderLog::category(), "HTTP-server for hls not started: %s", e.what());
    }
    if (!server) return nullptr;

    {
        std::lock_guard lock(serverSlots().mutex);
        auto& mappings = serverSlots().mappings;
        std::erase_if(mappings,
                      [&](const Mapping& m) { return m.server.expired() || m.folder == recordingsPath; });
        mappings.push_back({recordingsPath, server->baseAddress(), server});
        std::stable_sort(mappings.begin(), mappings.end(), [](const Mapping& a, const Mapping& b) {
            return a.folder.size() > b.folder.size();
        });
    }
    SingleMovie::setHlsPathMapper(mappedPath);
    // The address without its secret, which stays out of the log.
    qCInfo(FrameReaderLog::category(), "started HTTP-server for hls \"http://127.0.0.1:%u\"",
           unsigned(server->port()));
    return server;
}

}  // namespace mnemix
