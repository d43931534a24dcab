#include "framekit/LocalHLSServer.h"

#include <QLoggingCategory>
#include <mutex>

#include "framekit/FrameReaderResult.h"
#include "framekit/SingleMovie.h"
#include "moviechunks/HLSServer.h"

namespace mnemix {

namespace {

struct ServerSlots {
    std::mutex mutex;
    LocalHLSServer::Factory factory;
    std::unique_ptr<LocalHLSServer> server;
};

ServerSlots& serverSlots() {
    static ServerSlots instance;
    return instance;
}

std::string replacingAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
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

std::string LocalHLSServer::startForRecordings(const std::string& recordingsPath, Callbacks callbacks) {
    Factory factory;
    {
        std::lock_guard lock(serverSlots().mutex);
        factory = serverSlots().factory;
    }
    if (!factory) factory = startRealServer;
    std::unique_ptr<LocalHLSServer> server;
    try {
        server = factory(recordingsPath, std::move(callbacks));
    } catch (const std::exception& e) {
        qCWarning(FrameReaderLog::category(), "HTTP-server for hls not started: %s", e.what());
    }
    if (!server) return {};

    const std::string address = server->baseAddress();
    const unsigned port = server->port();
    SingleMovie::setHlsPathMapper([recordingsPath, address](const std::string& path) {
        return replacingAll(path, recordingsPath, address);
    });
    std::unique_ptr<LocalHLSServer> previous;
    {
        std::lock_guard lock(serverSlots().mutex);
        previous = std::exchange(serverSlots().server, std::move(server));
    }
    // The previous server stops outside the lock.
    previous.reset();
    // The address without its secret, which stays out of the log.
    qCInfo(FrameReaderLog::category(), "started HTTP-server for hls \"http://127.0.0.1:%u\"", port);
    return address;
}

}  // namespace mnemix
