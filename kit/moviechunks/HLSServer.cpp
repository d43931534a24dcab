#include "moviechunks/HLSServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "common/RefusalLog.h"
#include "common/TextHelpers.h"
#include "platform/PeerCredentials.h"
#include "platform/UniqueFd.h"

namespace mnemix {

namespace fs = std::filesystem;

namespace {

using platform::UniqueFd;

// A request's handling failed; the server answers 500.
class HTTPHandlerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += '/';
        text += part;
    }
    return text;
}

bool hasEnding(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Playlists, segments, init segments and keys: the only names served, and
// the only ones fetched from the cloud.
bool isHLSName(const std::vector<std::string>& parts) {
    if (parts.empty()) return false;
    const std::string& name = parts.back();
    if (name == "enc.key" || hasEnding(name, ".m3u8") || hasEnding(name, ".m4s")) return true;
    const bool inSegments = std::find(parts.begin(), parts.end() - 1, "_segs_") != parts.end() - 1;
    return inSegments && hasEnding(name, ".mp4");
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Data readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HTTPHandlerError("cannot read " + path.filename().string());
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw HTTPHandlerError("cannot read " + path.filename().string());
    return bytes;
}

void writeAtomically(const fs::path& target, const Data& bytes) {
    std::error_code error;
    const fs::path parent = target.parent_path();
    if (!fs::is_directory(parent, error)) {
        fs::create_directories(parent, error);
        if (error) throw fs::filesystem_error("cannot create folder", parent, error);
    }
    QSaveFile file(QString::fromStdString(target.string()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
            qint64(bytes.size()) ||
        !file.commit())
        throw HTTPHandlerError("cannot write " + target.filename().string() + ": " +
                               file.errorString().toStdString());
}

std::string rewrittenPlaylist(const Data& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) throw HTTPHandlerError("playlistError");
    std::string out(bytes.begin(), bytes.end());
    static const std::string from = "#EXT-X-TARGETDURATION:0\n", to = "#EXT-X-TARGETDURATION:1\n";
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
        out.replace(at, from.size(), to);
    return out;
}

std::string randomSecret() {
    if (::sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    unsigned char bytes[16];
    ::randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    ::sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

Q_LOGGING_CATEGORY(lcHLSServer, "MnemixKit.HLSServer")

// The longest wait for the next bytes of a request; players send a request
// whole, so only a stalled or hostile peer waits this long.
constexpr auto readTimeout = std::chrono::seconds(3);

// Only this user's programs are served: the owner of the peer's socket is
// asked of the kernel as a connection is taken on, before a byte of it is
// read, and a stranger's connection is closed at once, so that unfinished
// requests of strangers never hold the workers that serve the user.
class UserOnlyServer : public httplib::Server {
public:
    explicit UserOnlyServer(std::shared_ptr<RefusalLog> refusals) : refusals_(std::move(refusals)) {}

private:
    // The library's own connection loop (keep-alive requests on one
    // stream, each with the read and write time-outs), after the check.
    bool process_and_close_socket(socket_t sock) override {
        bool ok = false;
        if (admitted(sock)) {
            for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
                if (!nextRequestArrives(sock)) break;
                bool closed = false;
                ok = httplib::detail::process_client_socket(
                    sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
                    [&](httplib::Stream& stream) {
                        return process_request(stream, left == 1, closed, nullptr);
                    });
                if (!ok || closed) break;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        httplib::detail::close_socket(sock);
        return ok;
    }

    bool admitted(socket_t sock) {
        const auto owner = platform::loopbackPeerUid(sock);
        if (owner == ::getuid()) return true;
        const std::string peer = owner ? std::to_string(*owner) : std::string("unknown");
        if (const auto count = refusals_->refused(peer))
            qCWarning(
                lcHLSServer, "HLSMnemixServer refused a connection: %s%s",
                owner ? ("its socket belongs to user " + peer).c_str() : "the owner of its socket is unknown",
                refusalCountSuffix(*count).c_str());
        return false;
    }

    // The next request of a kept-alive connection, waited for at most the
    // keep-alive time.
    bool nextRequestArrives(socket_t sock) const {
        pollfd readable{sock, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&readable, 1, static_cast<int>(keep_alive_timeout_sec_ * 1000));
        } while (ready < 0 && errno == EINTR);
        return ready > 0;
    }

    std::shared_ptr<RefusalLog> refusals_;
};

void reuseAddressOnly(socket_t sock) {
    // Not SO_REUSEPORT: nothing else may bind this port beside us.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

std::uint16_t reservePort() {
    const auto fail = [] { return ServerError(ServerError::Code::cannotReservePort); };
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) throw fail();
    // The accepted connection closes first and leaves the port in TIME_WAIT;
    // with this flag, inherited by it, the server may bind the port at once.
    int yes = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) throw fail();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw fail();
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) throw fail();
    if (::listen(listener.get(), 1) != 0) throw fail();
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) throw fail();
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw fail();
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) throw fail();
    // Closed in this order: accepted, connecting, listening.
    accepted.reset();
    client.reset();
    listener.reset();
    return ntohs(address.sin_port);
}

DownloadCoordinator::DownloadCoordinator() {
    fetchQueue_.setName("HLSMnemix.fetch");
    fetchQueue_.setMaxConcurrentOperationCount(4);
}

DownloadCoordinator& DownloadCoordinator::shared() {
    // Never destroyed: servers kept in statics may still wait on it while
    // the process exits.
    static DownloadCoordinator* const instance = new DownloadCoordinator;
    return *instance;
}

struct DownloadCoordinator::Pending {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::optional<std::string> error;
};

void DownloadCoordinator::download(const std::string& path, std::function<void()> operation,
                                   Clock::time_point deadline, const std::function<bool()>& cancelled) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = pendingDownloads_.find(path); found != pendingDownloads_.end()) {
            pending = found->second;
        } else {
            pending = std::make_shared<Pending>();
            pendingDownloads_.emplace(path, pending);
            fetchQueue_.addOperation([this, path, pending, operation = std::move(operation)] {
                std::optional<std::string> error;
                try {
                    operation();
                } catch (const std::exception& e) {
                    error = e.what();
                } catch (...) {
                    error = "unknown error";
                }
                // Removed before the waiters wake, so one that asks again
                // after a failure starts a new fetch.
                {
                    std::lock_guard lock(mutex_);
                    pendingDownloads_.erase(path);
                }
                std::lock_guard lock(pending->mutex);
                pending->finished = true;
                pending->error = std::move(error);
                pending->finishedChanged.notify_all();
            });
        }
    }
    std::unique_lock lock(pending->mutex);
    while (!pending->finished) {
        pending->finishedChanged.wait_for(lock, std::chrono::milliseconds(50));
        if (pending->finished) break;
        if (Clock::now() >= deadline) throw DownloadWaitEnded("timed out waiting for the download");
        if (cancelled && cancelled()) throw DownloadWaitEnded("the server stopped");
    }
    if (pending->error) throw DownloadFailed(*pending->error);
}

std::string MnemixHTTPHandler::directoryListing(const std::string& folder) {
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    std::string page = "<ul><li><a href=\"..\">..</li>";
    for (const auto& entry : entries) {
        std::error_code error;
        const auto status = fs::status(entry.path(), error);
        if (error || !fs::exists(status)) continue;  // gone since it was listed
        const std::string name = htmlEscaped(entry.path().filename().string());
        page += "<li><a href=\"" + name + (fs::is_directory(status) ? "/\">" : "\">") + name + "</a></li>";
    }
    return page + "</ul>";
}

struct HLSMnemixServer::Impl {
    std::string root;
    std::uint16_t port = 0;
    std::string secret;
    std::chrono::milliseconds requestTimeout{};
    FetchFromCloud fetchFromCloud;
    DecryptEncKey decryptEncKey;
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> threads;
    bool ready = false;
    std::string failure;

    bool admitted(const httplib::Request& request, httplib::Response& response) const;
    void handle(const httplib::Request& request, httplib::Response& response) const;
    void answerFile(const fs::path& target, httplib::Response& response) const;
};

// The Host check; false with the refusal in `response`.
bool HLSMnemixServer::Impl::admitted(const httplib::Request& request, httplib::Response& response) const {
    std::string host = request.get_header_value("Host");
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string suffix = ":" + std::to_string(port);
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix && host != "[::1]" + suffix) {
        response.status = 403;
        return false;
    }
    // The peer's user was checked as its connection was taken on.
    return true;
}

void HLSMnemixServer::Impl::handle(const httplib::Request& request, httplib::Response& response) const {
    const auto deadline = DownloadCoordinator::Clock::now() + requestTimeout;
    // The first component must be this run's secret.
    const std::string prefix = "/" + secret + "/";
    if (request.path.size() < prefix.size() ||
        ::sodium_memcmp(request.path.data(), prefix.data(), prefix.size()) != 0) {
        response.status = 404;
        return;
    }
    const std::vector<std::string> parts = components(request.path.substr(prefix.size()));
    const std::string subPath = joined(parts);
    try {
        for (const auto& part : parts)
            if (part == ".." || part.find('\0') != std::string::npos) throw HTTPHandlerError("subPath");
        if (!isHLSName(parts)) {
            response.status = 404;
            return;
        }
        const fs::path target = fs::path(root) / subPath;
        std::error_code error;
        const auto status = fs::status(target, error);
        if (fs::is_directory(status)) {
            response.status = 404;
            return;
        }
        if (!fs::exists(status)) {
            const std::string path = "/" + subPath;
            DownloadCoordinator::shared().download(
                path,
                [fetch = fetchFromCloud, target, path] {
                    std::error_code error;
                    if (fs::is_regular_file(target, error)) return;  // a fetch just before ours wrote it
                    if (!fetch) throw HTTPHandlerError("no cloud fetch");
                    writeAtomically(target, fetch(path));
                },
                deadline, [this] { return stopping.load(); });
        }
        answerFile(target, response);
    } catch (const std::exception& e) {
        // The sub-path only: the secret stays out of the output. It came
        // from the request: escaped.
        qCWarning(lcHLSServer, "HLSMnemixServer %s: %s", loggableText(subPath).c_str(),
                  loggableText(e.what()).c_str());
        response.status = 500;
        response.body.clear();
    }
}

void HLSMnemixServer::Impl::answerFile(const fs::path& target, httplib::Response& response) const {
    Data bytes = readWholeFile(target);
    if (target.filename() == "enc.key") {
        if (!decryptEncKey) throw HTTPHandlerError("no key callback");
        bytes = decryptEncKey(bytes);
    }
    std::string body =
        target.extension() == ".m3u8" ? rewrittenPlaylist(bytes) : std::string(bytes.begin(), bytes.end());
    response.status = 200;
    response.set_content(std::move(body), "binary/octet-stream");
}

HLSMnemixServer::HLSMnemixServer(std::string recordingsPath, std::optional<std::uint16_t> port,
                                 FetchFromCloud fetchFromCloud, DecryptEncKey decryptEncKey,
                                 std::chrono::milliseconds requestTimeout)
    : impl_(std::make_shared<Impl>()) {
    while (recordingsPath.size() > 1 && recordingsPath.back() == '/') recordingsPath.pop_back();
    impl_->root = std::move(recordingsPath);
    impl_->port = port ? *port : reservePort();
    impl_->secret = randomSecret();
    impl_->requestTimeout = requestTimeout;
    impl_->fetchFromCloud = std::move(fetchFromCloud);
    impl_->decryptEncKey = std::move(decryptEncKey);

    Impl* const impl = impl_.get();
    auto refusals = std::make_shared<RefusalLog>();
    for (const char* host : {"127.0.0.1", "::1"}) {
        auto server = std::make_unique<UserOnlyServer>(refusals);
        server->new_task_queue = [] { return new httplib::ThreadPool(8); };
        server->set_socket_options(reuseAddressOnly);
        server->set_keep_alive_timeout(2);
        // A request that stalls mid-way frees its worker after this.
        server->set_read_timeout(readTimeout);
        server->set_payload_max_length(64 * 1024);
        server->set_pre_routing_handler([impl](const httplib::Request& request, httplib::Response& response) {
            if (request.method != "GET") {
                response.status = 404;
                return httplib::Server::HandlerResponse::Handled;
            }
            return impl->admitted(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                                     : httplib::Server::HandlerResponse::Handled;
        });
        server->Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
            impl->handle(request, response);
        });
        if (!server->bind_to_port(host, impl_->port)) {
            if (impl_->servers.empty()) {
                impl_->failure = "cannot listen on 127.0.0.1:" + std::to_string(impl_->port);
                printLine("HLSMnemixServer " + impl_->failure);
                return;
            }
            // A machine without IPv6 is served on 127.0.0.1 alone.
            printLine("HLSMnemixServer not listening on [::1]:" + std::to_string(impl_->port));
            continue;
        }
        httplib::Server* const running = server.get();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        impl_->servers.push_back(std::move(server));
        impl_->threads.emplace_back([running, ended] {
            running->listen_after_bind();
            *ended = true;
        });
        // stop() only reaches a server whose accept loop runs.
        while (!running->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->ready = true;
}

HLSMnemixServer::~HLSMnemixServer() {
    impl_->stopping = true;
    for (auto& server : impl_->servers) server->stop();
    for (auto& thread : impl_->threads) thread.join();
}

std::uint16_t HLSMnemixServer::port() const {
    return impl_->port;
}

std::string HLSMnemixServer::baseAddress() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->secret;
}

bool HLSMnemixServer::ready() const {
    return impl_->ready;
}

const std::string& HLSMnemixServer::failure() const {
    return impl_->failure;
}

}  // namespace mnemix
