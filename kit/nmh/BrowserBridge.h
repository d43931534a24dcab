#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mnemix::NMH2WebSock {

// The errors of the native-messaging frame reader and writer.
class BrowserBridgeError : public std::runtime_error {
public:
    enum class Code { messageTooBig, writeFailed, readFailed };
    BrowserBridgeError(Code code, std::uint32_t length = 0);
    Code code() const { return code_; }
    // The rejected length of a messageTooBig.
    std::uint32_t length() const { return length_; }

private:
    Code code_;
    std::uint32_t length_;
};

// Where the host installation writes: the link folder and the browsers'
// per-user manifest folders.
struct NativeHostLocations {
    std::filesystem::path applicationSupport;  // the link goes to <this>/Tirnel/
    std::filesystem::path chrome;
    std::filesystem::path chromium;
    std::filesystem::path firefox;

    // From HOME, XDG_DATA_HOME and XDG_CONFIG_HOME; nullopt without a home.
    static std::optional<NativeHostLocations> forCurrentUser();
};

struct ExtensionIds {
    std::vector<std::string> chromeExtensionIds;
    std::vector<std::string> firefoxAddonIds;

    // The user defaults "nativeMessagingChromeExtensionIds" and
    // "nativeMessagingFirefoxAddonIds"; empty lists when unset.
    static ExtensionIds fromUserDefaults();
};

// Native-messaging frames (4-byte native-endian length, then the body) on
// file descriptors, and the host installation.
class BrowserBridge {
public:
    static constexpr std::uint32_t MAX_MSG_LEN = 100'000'000;

    // The body of the next frame on `fd`. A length above `maxLength` throws
    // messageTooBig after its body has been skipped, so the next read starts
    // at the next frame; a stream that ends throws readFailed.
    static std::vector<char> readMessage(int fd = 0, std::uint32_t maxLength = MAX_MSG_LEN);
    // Writes `body` as one frame to `fd`; throws writeFailed.
    static void writeMessage(const std::vector<char>& body, int fd = 1);

    // Links <applicationSupport>/Tirnel/nmhProxy_<scheme>_<host>_<port> to
    // this executable, writes the manifests and keeps their Chrome origins
    // in the user defaults as the WebSocket server's allow-list. Throws
    // std::runtime_error or std::filesystem::filesystem_error with the first
    // failure.
    static void install(const std::string& hostName, const std::string& webSocketURL,
                        const NativeHostLocations& locations, const ExtensionIds& ids);
    // Chrome, then Chromium, then Firefox; the first failure stops.
    static void installManifests(const std::string& hostName, const std::string& path,
                                 const NativeHostLocations& locations, const ExtensionIds& ids);
    // Pretty JSON, replaced atomically: a browser never reads half a file.
    static void writeManifest(const std::string& manifestJSON, const std::filesystem::path& directory,
                              const std::string& hostName);
    // "chrome-extension://<id>/" for each id.
    static std::vector<std::string> chromeOrigins(const std::vector<std::string>& chromeExtensionIds);
    // The manifests' texts, as written.
    static std::string chromeManifest(const std::string& hostName, const std::string& path,
                                      const std::vector<std::string>& chromeExtensionIds);
    static std::string firefoxManifest(const std::string& hostName, const std::string& path,
                                       const std::vector<std::string>& firefoxAddonIds);
};

}  // namespace mnemix::NMH2WebSock
