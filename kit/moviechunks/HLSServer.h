#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/Data.h"
#include "common/OperationQueue.h"

namespace mnemix {

class ServerError : public std::exception {
public:
    enum class Code { cannotReservePort };
    explicit ServerError(Code code) : code_(code) {}
    Code code() const { return code_; }
    const char* what() const noexcept override { return "cannotReservePort"; }
    bool operator==(const ServerError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// A TCP port that was free on 127.0.0.1 a moment ago: bound with port 0,
// listened on, connected to and accepted once, then closed. Throws
// ServerError::cannotReservePort.
std::uint16_t reservePort();

// Merges concurrent fetches of one file: the first caller for a path starts
// the operation on the fetch queue, later callers wait for that same run.
// The run is no caller's child: it goes on when its waiters give up, and its
// entry is removed when it ends, after success and failure alike, so the
// next caller after a failure tries again.
class DownloadCoordinator {
public:
    using Clock = std::chrono::steady_clock;

    static DownloadCoordinator& shared();

    // Returns when the operation for `path` has finished; throws
    // DownloadFailed with its error's text when it failed (every waiter its
    // own copy), and DownloadWaitEnded when `deadline` passes or `cancelled`
    // says so first (checked every 50 ms).
    void download(const std::string& path, std::function<void()> operation, Clock::time_point deadline,
                  const std::function<bool()>& cancelled = {});

    class DownloadFailed : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    class DownloadWaitEnded : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

private:
    DownloadCoordinator();
    struct Pending;

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Pending>> pendingDownloads_;
    OperationQueue fetchQueue_;
};

class MnemixHTTPHandler {
public:
    // The folder's entries as an HTML list, sorted by name, the parent link
    // first and folders with a trailing "/". Names are HTML-escaped. Not
    // served over the network: a listing of the recordings folder would show
    // every database and movie in it.
    static std::string directoryListing(const std::string& folder);
};

// The local HTTP server from which the player reads HLS playlists, segments
// and keys of the recordings folder. Hardened for a machine with other
// users and a browser:
//  - listens on 127.0.0.1 and ::1 only, and answers only this user's
//    sockets (the kernel's socket diagnostics tell the peer's owner);
//  - every path starts with a random per-run secret (baseAddress());
//  - the Host header must name the loopback at this port, so pages that
//    rebind a name of theirs to 127.0.0.1 are refused;
//  - only GET, and only HLS files: playlists (.m3u8), segments (.m4s), init
//    segments (.mp4 below "_segs_") and keys ("enc.key", handed out through
//    the key callback); no folder listings;
//  - a file missing on disk is fetched through the cloud callback (once
//    for all concurrent requests), written atomically and served;
//  - "#EXT-X-TARGETDURATION:0\n" in playlists is served as 1.
//  - a request reaches one of the 8 workers only once its header is whole:
//    until then it waits, without a worker, for at most the read deadline
//    (5 s; then 408), and a header past 16 KiB is refused (431) before more
//    of it is read; a request with a body gets 400.
// Requests that fail or take longer than the request time-out (15 s) get 500; other
// methods, other names and paths without the secret get 404; a foreign Host
// or user gets 403.
class HLSMnemixServer {
public:
    // Called with the path below the recordings folder, starting with "/";
    // returns the file's content or throws.
    using FetchFromCloud = std::function<Data(const std::string& path)>;
    // Called with a stored key file; returns the key to serve or throws. May
    // run on several threads at once.
    using DecryptEncKey = std::function<Data(const Data& stored)>;

    static constexpr std::chrono::milliseconds defaultRequestTimeout = std::chrono::seconds(15);
    static constexpr std::chrono::milliseconds defaultReadDeadline = std::chrono::seconds(5);

    // Reserves a port when none is given (throws ServerError then) and
    // starts listening before it returns. A server that could not listen is
    // not ready(); failure() says why.
    HLSMnemixServer(std::string recordingsPath, std::optional<std::uint16_t> port,
                    FetchFromCloud fetchFromCloud, DecryptEncKey decryptEncKey,
                    std::chrono::milliseconds requestTimeout = defaultRequestTimeout,
                    std::chrono::milliseconds readDeadline = defaultReadDeadline);
    // Stops at once: waiting requests end with 500.
    ~HLSMnemixServer();
    HLSMnemixServer(const HLSMnemixServer&) = delete;
    HLSMnemixServer& operator=(const HLSMnemixServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/<secret>": the recordings folder's address.
    std::string baseAddress() const;
    bool ready() const;
    const std::string& failure() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace mnemix
