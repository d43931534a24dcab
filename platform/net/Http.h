#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;  // http or https only
    std::vector<Header> headers;
    std::optional<std::string> body;
    // The request fails when fewer than `lowSpeedBytesPerSecond` bytes a
    // second move for this long (connecting too: then none).
    std::chrono::seconds idleTimeout{60};
    long lowSpeedBytesPerSecond = 1;
    // The whole request fails after this long, when set.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // The longest body read (kept or handed to a reader): a longer one,
    // announced or as it comes, stops the transfer at once (the answer then
    // has `bodyStopped` and no body), so no more than this and one read of
    // the socket is ever taken in.
    std::optional<std::size_t> bodyLimit;
    // Once the flag it points at is set, the request fails as abandoned
    // (within about a second); the flag outlives the request.
    const std::atomic<bool>* cancelled = nullptr;
    // Never through a proxy the environment names.
    bool direct = false;
    // Host names pinned to addresses, each "host:port:address[,address...]",
    // so the peer a caller checked is the one connected to.
    std::vector<std::string> resolve;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // of the answer, in order
    std::string body;             // empty for the part handed to a body reader
    // The body reader returned false, or the body passed `bodyLimit`: the
    // answer was not read to its end.
    bool bodyStopped = false;

    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// The request never got an answer (refused, unreachable, timed out, TLS).
class TransportError : public std::runtime_error {
public:
    explicit TransportError(const std::string& what, bool timedOut = false)
        : std::runtime_error(what), timedOut_(timedOut) {}
    // A time-out ended it (the stall rule or the whole-request one).
    bool timedOut() const { return timedOut_; }

private:
    bool timedOut_;
};

// Sends the request and blocks the calling thread (never the main thread)
// until the answer has been read. Redirects are not followed. With
// `onBody`, the bytes of a successful (2xx) answer go to it as they arrive
// instead of into `body`; returning false stops reading (the answer is then
// returned with `bodyStopped` set, never as a whole one). `onHead` hears the
// status and headers of that answer once, before its first body byte.
// Throws TransportError.
using HeadReader = std::function<void(long status, const std::vector<Header>& headers)>;
Response perform(const Request& request, const std::function<bool(std::string_view)>& onBody = {},
                 const HeadReader& onHead = {});

// For the end of the process, so a quit never waits on the network: every
// request under way fails at once with TransportError
// "abandoned", and every later one at once. There is no undo.
void abandonAllRequests();
bool requestsAbandoned();
// Waits `duration` (a pause between tries) unless the requests are
// abandoned before it ends; false then.
bool pauseUnlessAbandoned(std::chrono::milliseconds duration);

// The numeric addresses a host name resolves to; empty when it does not.
std::vector<std::string> resolveHost(const std::string& host);

}  // namespace platform::http
