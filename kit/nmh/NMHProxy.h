#pragma once

#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mnemix::NMH2WebSock {

// Each match: the whole match first, then each group ("" when it took no
// part); nullopt without a match.
std::optional<std::vector<std::vector<std::string>>> regexCaptureGroups(const std::string& pattern,
                                                                        const std::string& text);

// The browser starts this executable through a link whose file name carries
// the WebSocket address; the proxy relays frames between its standard input
// and output and one WebSocket connection.
class NMHProxy {
public:
    // "nmhProxy_<scheme>_<host>_<port>" in the file name of the path gives
    // "<scheme>://<host>:<port>"; nullopt otherwise.
    static std::optional<QUrl> webSocketURL(const std::string& executablePath);
    // Only this machine's own server may be reached through the proxy.
    static bool isLoopbackHost(const QUrl& url);

    // Returns when args[0] names no address; otherwise the process stays the
    // proxy until it exits.
    static void runIfLaunchedAsProxy(const std::vector<std::string>& args);

    explicit NMHProxy(const QUrl& url);
    ~NMHProxy();
    // Relays standard input to the connection; never returns.
    [[noreturn]] void runInForeground();

private:
    class WebSocketTaskConnection;
    std::unique_ptr<WebSocketTaskConnection> webSocket;
};

}  // namespace mnemix::NMH2WebSock
