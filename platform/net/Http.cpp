#include "platform/net/Http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::http {

namespace {

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::atomic<bool> abandoned{false};

// Readable once the requests are abandoned; the pause between tries polls
// it with a time-out relative to now, which the kernel counts. (A condition
// variable's wait ends at a deadline on the process's own clock reading: a
// process whose clock is shifted, as under faketime, waited for good.)
int abandonedFd() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

struct Transfer {
    CURL* handle = nullptr;
    Response response;
    const std::function<bool(std::string_view)>* onBody = nullptr;
    const HeadReader* onHead = nullptr;
    bool headReported = false;
    bool newHeaderBlock = true;
    std::optional<std::size_t> bodyLimit;
    bool headOnly = false;
    std::size_t bodyBytes = 0;
    bool tooLong = false;
    const std::atomic<bool>* cancelled = nullptr;
};

bool stopped(const Transfer& transfer) {
    return abandoned || (transfer.cancelled && *transfer.cancelled);
}

// Called by libcurl about once a second, also while nothing moves.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return stopped(*static_cast<Transfer*>(user)) ? 1 : 0;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A new status line (after a 100 Continue) starts the headers afresh.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer.response.headers.clear();
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer.response.headers.push_back(
            {trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))});
    // At the head's end, an announced body past the bound is not read at all.
    if (trimmed(line).empty() && transfer.bodyLimit && !transfer.headOnly) {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        const auto length = transfer.response.header("Content-Length");
        char* end = nullptr;
        const unsigned long long announced = length ? std::strtoull(length->c_str(), &end, 10) : 0;
        if (status >= 200 && end && *end == '\0' && announced > *transfer.bodyLimit) {
            transfer.tooLong = true;
            return 0;
        }
    }
    return line.size();
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view bytes(data, size * count);
    if (transfer.bodyLimit && transfer.bodyBytes + bytes.size() > *transfer.bodyLimit) {
        transfer.tooLong = true;
        std::string().swap(transfer.response.body);
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.bodyBytes += bytes.size();
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.onBody && *transfer.onBody && status >= 200 && status < 300) {
        if (!transfer.headReported && transfer.onHead && *transfer.onHead)
            (*transfer.onHead)(status, transfer.response.headers);
        transfer.headReported = true;
        if (!(*transfer.onBody)(bytes)) return CURL_WRITEFUNC_ERROR;
        return bytes.size();
    }
    transfer.response.body.append(bytes);
    return bytes.size();
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// The transfer run to its end, or until the requests are abandoned or this
// one is cancelled. Its own loop rather than curl_easy_perform, whose
// progress callback hears of a quit only about once a second: the wait
// here also wakes on the abandonment's descriptor, so a quit ends it at once.
CURLcode run(CURL* curl, const Transfer& transfer) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
            break;
        }
        if (stopped(transfer)) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_waitfd quit{abandonedFd(), CURL_WAIT_POLLIN, 0};
        if (curl_multi_poll(multi.get(), &quit, 1, 1000, nullptr) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi.get(), curl);
    return code;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers)
        if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0)
            return h.value;
    return std::nullopt;
}

Response perform(const Request& request, const std::function<bool(std::string_view)>& onBody,
                 const HeadReader& onHead) {
    initialiseOnce();
    if (abandoned || (request.cancelled && *request.cancelled)) throw TransportError("abandoned");
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) throw TransportError("cannot make an HTTP request");
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.handle = curl;
    transfer.onBody = &onBody;
    transfer.onHead = &onHead;
    transfer.bodyLimit = request.bodyLimit;
    transfer.headOnly = request.method == "HEAD";
    transfer.cancelled = request.cancelled;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& h : request.headers) {
        const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) throw TransportError("cannot make an HTTP request");
        (void)headers.release();
        headers.reset(grown);
    }
    // No "Expect: 100-continue" pause before a body.
    if (request.body) {
        curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    }
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    for (const auto& entry : request.resolve) {
        curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
        if (!grown) throw TransportError("cannot make an HTTP request");
        (void)resolve.release();
        resolve.reset(grown);
    }

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
    const long idle = long(request.idleTimeout.count());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.lowSpeedBytesPerSecond));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idle);
    if (request.totalTimeout)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, long(request.totalTimeout->count())));
    // An empty proxy name overrides the environment's.
    if (request.direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = run(curl, transfer);
    if (stopped(transfer)) throw TransportError("abandoned");
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    if (transfer.tooLong) {
        transfer.response.body.clear();
        transfer.response.bodyStopped = true;
        return std::move(transfer.response);
    }
    // A reader that stopped on purpose ends the transfer without an error,
    // marked so that nobody takes the part read for the whole answer.
    if (code == CURLE_WRITE_ERROR && transfer.response.status >= 200 && transfer.response.status < 300) {
        transfer.response.bodyStopped = true;
        return std::move(transfer.response);
    }
    if (code != CURLE_OK) {
        std::string reason = error[0] ? error : curl_easy_strerror(code);
        // "Couldn't connect to server" alone does not say refused from unreachable.
        long osError = 0;
        if (curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0)
            reason += std::string(" (") + std::strerror(int(osError)) + ")";
        throw TransportError(reason, code == CURLE_OPERATION_TIMEDOUT);
    }
    return std::move(transfer.response);
}

void abandonAllRequests() {
    abandoned = true;
    const std::uint64_t one = 1;
    (void)!::write(abandonedFd(), &one, sizeof one);
}

bool requestsAbandoned() {
    return abandoned;
}

bool pauseUnlessAbandoned(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (abandoned) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd watch{abandonedFd(), POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))) < 0 &&
            errno != EINTR)
            return !abandoned;
    }
}

std::vector<std::string> resolveHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    std::vector<std::string> out;
    for (addrinfo* at = found; at; at = at->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            at->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_addr);
        if ((at->ai_family == AF_INET || at->ai_family == AF_INET6) &&
            ::inet_ntop(at->ai_family, address, text, sizeof text)) {
            std::string s = text;
            bool seen = false;
            for (const auto& o : out) seen = seen || o == s;
            if (!seen) out.push_back(std::move(s));
        }
    }
    ::freeaddrinfo(found);
    return out;
}

}  // namespace platform::http
