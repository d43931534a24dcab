#include "nmh/BrowserBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <QUrl>
#include <QtDebug>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "browser/link/BrowserServer.h"
#include "platform/UniqueFd.h"
#include "platform/UserDefaults.h"

namespace mnemix::NMH2WebSock {
namespace {

std::string describe(BrowserBridgeError::Code code, std::uint32_t length) {
    switch (code) {
        case BrowserBridgeError::Code::messageTooBig:
            return "messageTooBig(" + std::to_string(length) + ")";
        case BrowserBridgeError::Code::writeFailed:
            return "writeFailed";
        case BrowserBridgeError::Code::readFailed:
            return "readFailed";
    }
    return "?";
}

// Reads exactly `size` bytes; false when the stream ends or breaks first.
bool readExactly(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* from, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, from, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool skip(int fd, std::size_t size) {
    std::array<char, 64 * 1024> sink;
    while (size > 0) {
        const std::size_t part = std::min(size, sink.size());
        if (!readExactly(fd, sink.data(), part)) return false;
        size -= part;
    }
    return true;
}

std::string ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::filesystem::filesystem_error("Cannot find the executable", error);
    return path.string();
}

std::filesystem::path environmentFolder(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // XDG: a relative value is invalid and is ignored.
    if (value && value[0] == '/') return value;
    return fallback;
}

std::vector<std::string> stringList(const char* key) {
    return platform::UserDefaults::standard().stringArrayValue(key).value_or(std::vector<std::string>{});
}

}  // namespace

BrowserBridgeError::BrowserBridgeError(Code code, std::uint32_t length)
    : std::runtime_error(describe(code, length)), code_(code), length_(length) {}

std::vector<char> BrowserBridge::readMessage(int fd, std::uint32_t maxLength) {
    std::array<char, 4> header;
    if (!readExactly(fd, header.data(), header.size()))
        throw BrowserBridgeError(BrowserBridgeError::Code::readFailed);
    std::uint32_t length = 0;
    std::memcpy(&length, header.data(), sizeof length);
    if (length > maxLength) {
        // Skipping the body keeps the stream on frame boundaries.
        if (!skip(fd, length)) throw BrowserBridgeError(BrowserBridgeError::Code::readFailed);
        throw BrowserBridgeError(BrowserBridgeError::Code::messageTooBig, length);
    }
    std::vector<char> body(length);
    if (!readExactly(fd, body.data(), body.size()))
        throw BrowserBridgeError(BrowserBridgeError::Code::readFailed);
    return body;
}

void BrowserBridge::writeMessage(const std::vector<char>& body, int fd) {
    if (body.size() > UINT32_MAX) throw BrowserBridgeError(BrowserBridgeError::Code::writeFailed);
    const auto length = static_cast<std::uint32_t>(body.size());
    std::array<char, 4> header;
    std::memcpy(header.data(), &length, sizeof length);
    if (!writeAll(fd, header.data(), header.size()) || !writeAll(fd, body.data(), body.size()))
        throw BrowserBridgeError(BrowserBridgeError::Code::writeFailed);
}

std::optional<NativeHostLocations> NativeHostLocations::forCurrentUser() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    const std::filesystem::path homePath(home);
    const auto config = environmentFolder("XDG_CONFIG_HOME", homePath / ".config");
    return NativeHostLocations{
        .applicationSupport = environmentFolder("XDG_DATA_HOME", homePath / ".local/share"),
        .chrome = config / "google-chrome/NativeMessagingHosts",
        .chromium = config / "chromium/NativeMessagingHosts",
        .firefox = homePath / ".mozilla/native-messaging-hosts",
    };
}

ExtensionIds ExtensionIds::fromUserDefaults() {
    return {stringList("nativeMessagingChromeExtensionIds"), stringList("nativeMessagingFirefoxAddonIds")};
}

std::vector<std::string> BrowserBridge::chromeOrigins(const std::vector<std::string>& chromeExtensionIds) {
    std::vector<std::string> origins;
    for (const auto& id : chromeExtensionIds) origins.push_back("chrome-extension://" + id + "/");
    return origins;
}

std::string BrowserBridge::chromeManifest(const std::string& hostName, const std::string& path,
                                          const std::vector<std::string>& chromeExtensionIds) {
    const nlohmann::ordered_json origins = chromeOrigins(chromeExtensionIds);
    const nlohmann::ordered_json manifest{{"name", hostName},
                                          {"description", "Tavrinox"},
                                          {"path", path},
                                          {"type", "stdio"},
                                          {"allowed_origins", origins}};
    return manifest.dump(2) + "\n";
}

std::string BrowserBridge::firefoxManifest(const std::string& hostName, const std::string& path,
                                           const std::vector<std::string>& firefoxAddonIds) {
    const nlohmann::ordered_json manifest{{"name", hostName},
                                          {"description", "Tavrinox"},
                                          {"path", path},
                                          {"type", "stdio"},
                                          {"allowed_extensions", firefoxAddonIds}};
    return manifest.dump(2) + "\n";
}

void BrowserBridge::writeManifest(const std::string& manifestJSON, const std::filesystem::path& directory,
                                  const std::string& hostName) {
    std::filesystem::create_directories(directory);
    const auto file = directory / (hostName + ".json");
    auto temporary = file;
    temporary += ".tmp";
    {
        platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd)
            throw std::filesystem::filesystem_error("Cannot write", temporary,
                                                    {errno, std::generic_category()});
        if (!writeAll(fd.get(), manifestJSON.data(), manifestJSON.size()) || ::fsync(fd.get()) != 0) {
            const std::error_code error(errno, std::generic_category());
            ::unlink(temporary.c_str());
            throw std::filesystem::filesystem_error("Cannot write", temporary, error);
        }
    }
    std::filesystem::rename(temporary, file);
    qInfo("written '%s'", file.c_str());
}

void BrowserBridge::installManifests(const std::string& hostName, const std::string& path,
                                     const NativeHostLocations& locations, const ExtensionIds& ids) {
    const auto chrome = chromeManifest(hostName, path, ids.chromeExtensionIds);
    writeManifest(chrome, locations.chrome, hostName);
    writeManifest(chrome, locations.chromium, hostName);
    writeManifest(firefoxManifest(hostName, path, ids.firefoxAddonIds), locations.firefox, hostName);
}

void BrowserBridge::install(const std::string& hostName, const std::string& webSocketURL,
                            const NativeHostLocations& locations, const ExtensionIds& ids) {
    const QUrl url(QString::fromStdString(webSocketURL));
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || url.port() < 0)
        throw std::runtime_error("The WebSocket URL needs a scheme, a host and a port");
    const auto folder = locations.applicationSupport / "Tirnel";
    const auto link = folder / ("nmhProxy_" + url.scheme().toStdString() + "_" + url.host().toStdString() +
                                "_" + std::to_string(url.port()));
    // A first start has no folder yet; making it here lets the browsers
    // connect without waiting for a second start.
    std::filesystem::create_directories(folder);
    // The browser starts the link itself, so it must name the executable by
    // an absolute path; a new link renamed over the old one is never absent.
    auto temporary = link;
    temporary += ".new";
    std::filesystem::remove(temporary);
    std::filesystem::create_symlink(ownExecutable(), temporary);
    std::error_code error;
    std::filesystem::rename(temporary, link, error);
    if (error) {
        // Something that rename cannot replace (a folder): remove it first.
        std::filesystem::remove_all(link);
        std::filesystem::rename(temporary, link);
    }
    installManifests(hostName, link.string(), locations, ids);
    // The extensions that may use the host may also reach the recorder's
    // WebSocket server directly; nothing else that sends an extension
    // origin may.
    platform::DefaultsValue::Array origins;
    for (auto& origin : chromeOrigins(ids.chromeExtensionIds)) origins.emplace_back(std::move(origin));
    platform::UserDefaults::standard().set(mnemix::BrowserBridge::extensionOriginsKey, origins);
}

}  // namespace mnemix::NMH2WebSock
