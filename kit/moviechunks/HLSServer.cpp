#include "moviechunks/HLSServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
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

// Read in blocks into the answer's own string: a segment of a few megabytes
// read byte by byte and copied took about 5 ms a megabyte, which every seek
// into a playlist waited for.
std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HTTPHandlerError("cannot read " + path.filename().string());
    std::string bytes;
    std::error_code error;
    if (const auto size = fs::file_size(path, error); !error) bytes.reserve(size);
    char block[64 * 1024];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, std::size_t(in.gcount()));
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

// What the converter writes into a playlist whose segment starts it moved
// (see segmentStartsRoundedDown); such a playlist is served as it is.
constexpr std::string_view roundedDownMark = "# segment starts rounded down";

// An EXTINF length in microseconds: its digits, the seventh decimal rounding.
std::optional<std::int64_t> microseconds(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    for (std::size_t i = 0; i < decimals.size(); ++i) {
        const char c = decimals[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (i < 6)
            value = value * 10 + (c - '0');
        else if (i == 6 && c >= '5')
            ++value;
    }
    for (std::size_t i = decimals.size(); i < 6; ++i) value *= 10;
    return value;
}

// FFmpeg writes each segment's length rounded to the microsecond and its HLS
// demuxer places a segment at the sum of the lengths before it. Rounded up,
// that start lies just after the segment's first key frame, and a seek into
// the segment drops every packet until the next key frame: those frames
// could not be shown. Each start goes to a microsecond at or before the true
// one (the sum less half a microsecond for every length before it); the end
// stays. A playlist whose lengths do not all read is left as it is.
std::string segmentStartsRoundedDown(const std::string& playlist) {
    if (playlist.find(roundedDownMark) != std::string::npos) return playlist;
    struct Line {
        std::string text;
        std::optional<std::int64_t> length;  // an EXTINF's
        std::string rest;                    // after its length
    };
    std::vector<Line> lines;
    std::istringstream in(playlist);
    std::vector<std::int64_t> lengths;
    for (std::string text; std::getline(in, text);) {
        Line line{text, std::nullopt, {}};
        if (text.starts_with("#EXTINF:")) {
            const std::string_view value = std::string_view(text).substr(8);
            const auto end = std::min(value.find(','), value.size());
            line.length = microseconds(value.substr(0, end));
            if (!line.length) return playlist;
            line.rest = std::string(value.substr(end));
            lengths.push_back(*line.length);
        }
        lines.push_back(std::move(line));
    }
    if (lengths.size() < 2 || !lines.front().text.starts_with("#EXTM3U")) return playlist;
    // starts[k]: where segment k goes; the last entry is the unchanged end.
    std::vector<std::int64_t> starts{0};
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        sum += lengths[k];
        const std::int64_t before = static_cast<std::int64_t>(k + 2) / 2;
        starts.push_back(k + 1 < lengths.size() ? sum - before : sum);
    }
    std::string out;
    std::size_t segment = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].length) {
            const std::int64_t length = starts[segment + 1] - starts[segment];
            ++segment;
            char number[32];
            std::snprintf(number, sizeof number, "%lld.%06lld", static_cast<long long>(length / 1000000),
                          static_cast<long long>(length % 1000000));
            out += "#EXTINF:" + std::string(number) + lines[i].rest;
        } else {
            out += lines[i].text;
        }
        out += '\n';
        if (i == 0) out += std::string(roundedDownMark) + '\n';
    }
    if (!playlist.ends_with('\n')) out.pop_back();
    return out;
}

std::string rewrittenPlaylist(const Data& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) throw HTTPHandlerError("playlistError");
    std::string out = segmentStartsRoundedDown(std::string(bytes.begin(), bytes.end()));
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

// The longest wait for the next bytes once a worker reads a request, and
// for a client to take the answer's bytes.
constexpr auto readTimeout = std::chrono::seconds(3);
// A request header past this size is refused before more of it is read.
constexpr std::size_t headerLimit = 16 * 1024;
// Connections held until their headers are whole; past it, the oldest goes.
constexpr std::size_t heldConnectionLimit = 256;

void closeConnection(int sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// A short answer sent without waiting, then the connection closed. What
// the client sent unread is taken first (a little at most), so the close
// does not reset the connection before the answer is read.
void refuseConnection(int sock, const char* statusLine) {
    const std::string answer =
        std::string("HTTP/1.1 ") + statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    [[maybe_unused]] const ssize_t sent =
        ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_WR);
    char unread[4096];
    for (int i = 0; i < 16 && ::recv(sock, unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {
    }
    closeConnection(sock);
}

bool waitFor(int sock, short events, std::chrono::milliseconds timeout) {
    pollfd wanted{sock, events, 0};
    int ready;
    do {
        ready = ::poll(&wanted, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    }
    ip = text;
}

// A connection's bytes as a worker reads them: those read ahead with the
// header first, then the socket's.
class ReadAheadStream : public httplib::Stream {
public:
    ReadAheadStream(int sock, std::string readAhead) : sock_(sock), readAhead_(std::move(readAhead)) {}

    bool is_readable() const override {
        return offset_ < readAhead_.size() || waitFor(sock_, POLLIN, readTimeout);
    }
    bool is_writable() const override { return waitFor(sock_, POLLOUT, readTimeout); }
    ssize_t read(char* ptr, size_t size) override {
        if (offset_ < readAhead_.size()) {
            const std::size_t n = std::min(size, readAhead_.size() - offset_);
            std::memcpy(ptr, readAhead_.data() + offset_, n);
            offset_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!waitFor(sock_, POLLIN, readTimeout)) return -1;
        ssize_t n;
        do {
            n = ::recv(sock_, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // What was read ahead and not taken: the start of a next request.
    std::string rest() const { return readAhead_.substr(offset_); }

private:
    int sock_;
    std::string readAhead_;
    std::size_t offset_ = 0;
};

// Whether a whole header asks to send a body; only GET is served, and a
// body sent slowly would hold a worker.
bool declaresBody(std::string header) {
    std::transform(header.begin(), header.end(), header.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (header.find("\r\ntransfer-encoding:") != std::string::npos) return true;
    const std::size_t at = header.find("\r\ncontent-length:");
    if (at == std::string::npos) return false;
    std::size_t value = at + 17;
    while (value < header.size() && header[value] == ' ') ++value;
    return value >= header.size() || header[value] != '0' ||
           (value + 1 < header.size() && std::isdigit(static_cast<unsigned char>(header[value + 1])));
}

// Holds connections in one poll loop until each has sent a whole request
// header, so that clients sending slowly or never finishing hold no worker.
// A header past `headerLimit` gets 431 and one not whole by the read
// deadline 408, both with the connection closed.
class RequestGatherer {
public:
    using Clock = std::chrono::steady_clock;
    // On the loop's thread: a connection whose bytes start with a whole
    // header, and how many more requests it may send.
    using Whole = std::function<void(int sock, std::string bytes, std::size_t requestsLeft)>;

    RequestGatherer(std::chrono::milliseconds deadline, Whole whole)
        : deadline_(deadline), whole_(std::move(whole)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        wakeRead_.reset(fds[0]);
        wakeWrite_.reset(fds[1]);
        thread_ = std::thread([this] { run(); });
    }
    ~RequestGatherer() { stop(); }

    // Takes the connection over; after stop() it is closed at once.
    void add(int sock, std::string bytes, std::size_t requestsLeft) {
        {
            std::lock_guard lock(mutex_);
            if (!stopped_) {
                added_.push_back({sock, std::move(bytes), requestsLeft, Clock::now() + deadline_});
                sock = -1;
            }
        }
        if (sock >= 0) return closeConnection(sock);
        wake();
    }

    // Closes every held connection; none is taken any more.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        wake();
        thread_.join();
        for (const Held& held : added_) closeConnection(held.sock);
        added_.clear();
    }

private:
    struct Held {
        int sock;
        std::string bytes;
        std::size_t requestsLeft;
        Clock::time_point deadline;
    };

    void wake() {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
    }

    // Hands the connection on when its header is whole or refuses it when
    // the header is too long; false while it stays.
    bool settled(Held& held) {
        const std::size_t end = held.bytes.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (held.bytes.size() <= headerLimit) return false;
            refuseConnection(held.sock, "431 Request Header Fields Too Large");
            return true;
        }
        if (end + 4 > headerLimit) {
            refuseConnection(held.sock, "431 Request Header Fields Too Large");
        } else if (declaresBody(held.bytes.substr(0, end + 2))) {
            refuseConnection(held.sock, "400 Bad Request");
        } else {
            whole_(held.sock, std::move(held.bytes), held.requestsLeft);
        }
        return true;
    }

    void run() {
        std::vector<Held> held, arrived;
        std::vector<pollfd> polled;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopped_) {
                    for (Held& h : held) added_.push_back(std::move(h));
                    return;
                }
                std::swap(arrived, added_);
            }
            // A kept-alive connection may bring its next header along.
            for (Held& h : arrived)
                if (!settled(h)) held.push_back(std::move(h));
            arrived.clear();
            while (held.size() > heldConnectionLimit) {
                const auto oldest =
                    std::min_element(held.begin(), held.end(),
                                     [](const Held& a, const Held& b) { return a.deadline < b.deadline; });
                closeConnection(oldest->sock);
                held.erase(oldest);
            }
            auto first = Clock::time_point::max();
            polled.assign(1, pollfd{wakeRead_.get(), POLLIN, 0});
            for (const Held& h : held) {
                first = std::min(first, h.deadline);
                polled.push_back({h.sock, POLLIN, 0});
            }
            int timeout = -1;
            if (!held.empty())
                timeout = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count()));
            if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) continue;
            char drain[64];
            while (::read(wakeRead_.get(), drain, sizeof drain) > 0) {
            }
            const auto now = Clock::now();
            std::vector<bool> gone(held.size(), false);
            for (std::size_t i = 0; i < held.size(); ++i) {
                Held& h = held[i];
                if (polled[i + 1].revents != 0) {
                    char buffer[4096];
                    const std::size_t room = headerLimit + 1 - std::min(h.bytes.size(), headerLimit);
                    const ssize_t n = ::recv(h.sock, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        closeConnection(h.sock);
                        gone[i] = true;
                        continue;
                    }
                    if (n > 0) h.bytes.append(buffer, static_cast<std::size_t>(n));
                    if (n > 0 && settled(h)) {
                        gone[i] = true;
                        continue;
                    }
                }
                if (now >= h.deadline) {
                    // An idle kept-alive connection just ends.
                    if (h.bytes.empty())
                        closeConnection(h.sock);
                    else
                        refuseConnection(h.sock, "408 Request Timeout");
                    gone[i] = true;
                }
            }
            std::size_t index = 0;
            std::erase_if(held, [&](const Held&) { return gone[index++]; });
        }
    }

    const std::chrono::milliseconds deadline_;
    const Whole whole_;
    UniqueFd wakeRead_, wakeWrite_;
    std::mutex mutex_;
    std::vector<Held> added_;
    bool stopped_ = false;
    std::thread thread_;
};

// Only this user's programs are served: the owner of the peer's socket is
// asked of the kernel as a connection is taken on, before a byte of it is
// read, and a stranger's connection is closed at once. The user's own
// connections wait for their headers in the gatherer, and only whole
// requests reach the workers, so unfinished requests never hold them.
class UserOnlyServer : public httplib::Server {
public:
    UserOnlyServer(std::shared_ptr<RefusalLog> refusals, std::chrono::milliseconds readDeadline)
        : refusals_(std::move(refusals)),
          workers_(8),
          gatherer_(readDeadline, [this](int sock, std::string bytes, std::size_t requestsLeft) {
              workers_.enqueue([this, sock, bytes = std::move(bytes), requestsLeft]() mutable {
                  serve(sock, std::move(bytes), requestsLeft);
              });
          }) {}
    ~UserOnlyServer() override { endConnections(); }

    // Closes the held connections and waits for the requests being served.
    void endConnections() {
        if (ended_.exchange(true)) return;
        gatherer_.stop();
        workers_.shutdown();
    }

private:
    // Runs on the library's accept pool: only the owner check, then the
    // connection goes to the gatherer.
    bool process_and_close_socket(socket_t sock) override {
        if (!admitted(sock)) {
            closeConnection(sock);
            return false;
        }
        gatherer_.add(sock, {}, keep_alive_max_count_);
        return true;
    }

    // One whole request on a worker; a connection kept alive goes back to
    // the gatherer for its next one.
    void serve(int sock, std::string bytes, std::size_t requestsLeft) {
        ReadAheadStream stream(sock, std::move(bytes));
        bool closed = false;
        const bool ok = process_request(stream, requestsLeft <= 1, closed, nullptr);
        if (ok && !closed && requestsLeft > 1 && svr_sock_ != INVALID_SOCKET)
            return gatherer_.add(sock, stream.rest(), requestsLeft - 1);
        closeConnection(sock);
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

    std::shared_ptr<RefusalLog> refusals_;
    httplib::ThreadPool workers_;
    RequestGatherer gatherer_;
    std::atomic<bool> ended_{false};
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
    std::vector<std::unique_ptr<UserOnlyServer>> servers;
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
    std::string body = readWholeFile(target);
    if (target.filename() == "enc.key") {
        if (!decryptEncKey) throw HTTPHandlerError("no key callback");
        const Data key = decryptEncKey(Data(body.begin(), body.end()));
        body.assign(key.begin(), key.end());
    } else if (target.extension() == ".m3u8") {
        body = rewrittenPlaylist(Data(body.begin(), body.end()));
    }
    response.status = 200;
    response.set_content(std::move(body), "binary/octet-stream");
}

HLSMnemixServer::HLSMnemixServer(std::string recordingsPath, std::optional<std::uint16_t> port,
                                 FetchFromCloud fetchFromCloud, DecryptEncKey decryptEncKey,
                                 std::chrono::milliseconds requestTimeout,
                                 std::chrono::milliseconds readDeadline)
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
        auto server = std::make_unique<UserOnlyServer>(refusals, readDeadline);
        // Only takes connections on: the owner check, then the gatherer.
        server->new_task_queue = [] { return new httplib::ThreadPool(2); };
        server->set_socket_options(reuseAddressOnly);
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
    for (auto& server : impl_->servers) server->endConnections();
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
