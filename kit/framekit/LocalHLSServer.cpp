#include "framekit/LocalHLSServer.h"

#include <QLoggingCategory>
#include <mutex>

#include "framekit/FrameReaderResult.h"
#include "framekit/SingleMovie.h"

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

}  // namespace

void LocalHLSServer::setFactory(Factory factory) {
    std::lock_guard lock(serverSlots().mutex);
    serverSlots().factory = std::move(factory);
}

std::string LocalHLSServer::baseAddress(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string LocalHLSServer::startForRecordings(const std::string& recordingsPath) {
    Factory factory;
    {
        std::lock_guard lock(serverSlots().mutex);
        factory = serverSlots().factory;
    }
    if (!factory) return {};
    std::unique_ptr<LocalHLSServer> server;
    try {
        server = factory(recordingsPath);
    } catch (const std::exception& e) {
        qCWarning(FrameReaderLog::category(), "HTTP-server for hls not started: %s", e.what());
    }
    if (!server) return {};

    const std::string address = baseAddress(server->port());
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
    qCInfo(FrameReaderLog::category(), "started HTTP-server for hls \"%s\"", address.c_str());
    return address;
}

}  // namespace mnemix
