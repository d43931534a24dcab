#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/Storage.h"

namespace mnemix {

// A request that failed after its retries. The text names the endpoint, the
// operation and the cause (the S3 error code and message, the HTTP status,
// or why no answer came), never a credential.
class S3RequestError : public std::runtime_error {
public:
    S3RequestError(const std::string& text, long status, std::string code)
        : std::runtime_error(text), status_(status), code_(std::move(code)) {}
    // 0 when no answer came.
    long status() const { return status_; }
    // The S3 error code ("NoSuchKey", "SignatureDoesNotMatch"), or empty.
    const std::string& code() const { return code_; }

private:
    long status_;
    std::string code_;
};

// One bucket at one S3-compatible endpoint, reached with a static access
// key. Requests are signed with Signature Version 4 and block the caller.
// Plain http is refused except to a loopback host: the data and the
// signatures would travel in the clear to a peer nobody authenticated.
class CloudStorageS3 : public Storage {
public:
    // Makes no request and does not fail; a refused endpoint fails each
    // operation with the reason.
    CloudStorageS3(std::string id, std::string endpoint, std::string accessKeyId, std::string secretAccessKey,
                   std::string bucket);
    ~CloudStorageS3() override;

    std::string id() const override { return id_; }
    bool isOnline() const override { return online_; }
    void setOnline(bool online) override { online_ = online; }

    // "endpoint", "bucket", "accessKeyId", "secretAccessKey".
    std::shared_ptr<StorageConfig> config() const override;
    // One PutObject up to singleRequestLimit bytes, a multipart upload of
    // partSize parts above; a failed multipart upload is aborted.
    void write(const Data& data, const std::string& key, bool encrypted,
               const StorageProgress& progress) override;
    // The same, a part read from the file at a time.
    void writeFromFile(const Path& file, const std::string& key, bool encrypted,
                       const StorageProgress& progress) override;
    Data read(const std::string& key, bool encrypted) override;
    // GetObject with the answer's body written as it arrives; a try again
    // starts the file anew. With a size, more bytes end the read (refused)
    // and each try ends at the latest after the request time plus a second
    // per 16 KiB of it. A failed write of the file fails the read with
    // that error; nothing partial is kept.
    void readToFile(const std::string& key, bool encrypted, const Path& file,
                    std::optional<std::uint64_t> size) override;
    void remove(const std::string& key) override;
    using Storage::list;
    // ListObjectsV2 page after page; keys lose the prefix's length, one more
    // when the prefix does not end in "/".
    void list(const std::string& prefix, const StorageListCallback& callback) override;
    bool exists(const std::string& key) override;
    std::string className() const override { return "CloudStorageS3"; }

    static constexpr std::size_t singleRequestLimit = 5'242'880;
    static constexpr std::size_t partSize = 5'242'880;
    static constexpr int maxRetries = 4;
    // A request fails, and is tried again, once less than 1 KiB a second
    // moved for this long (a stalled connection, also mid-answer), and at
    // the latest after this long plus a second per 16 KiB it sends.
    // Process-wide; tests shorten it.
    static inline std::atomic<std::int64_t> requestTimeoutSeconds{60};
    // The longest wait a server's "Retry-After" gets before the next try:
    // one answer must not hold a pass (and its lock) for days. Tests
    // shorten it.
    static inline std::atomic<std::int64_t> longestRetryAfterSeconds{120};

    // $XDG_DATA_HOME/Tirnel/S3.log; requests are logged only when it exists.
    static std::string logPath();

private:
    struct Answer {
        long status = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // The body sink stopped taking the answer before its end.
        bool bodyStopped = false;
        std::string header(const std::string& name) const;
    };
    using Query = std::vector<std::pair<std::string, std::string>>;

    // Where the body of a successful answer goes instead of Answer::body:
    // `restart` before each try, `write` with its bytes as they arrive
    // (false ends that try).
    struct BodySink {
        std::function<void()> restart;
        std::function<bool(std::string_view bytes)> write;
    };
    // Signs, sends and retries one request; returns the last answer, which
    // may be an error status the caller maps. Throws S3RequestError when
    // no answer came or the endpoint is refused. `answerSize`: the size the
    // answer's body is known to have, which gives each try a deadline.
    Answer send(const std::string& operation, const std::string& method, const std::string& key,
                const Query& query, std::string body, const BodySink* sink = nullptr,
                std::optional<std::uint64_t> answerSize = std::nullopt) const;
    // GetObject's answer, mapped to notFound or S3RequestError unless 2xx.
    Answer getObject(const std::string& key, const BodySink* sink,
                     std::optional<std::uint64_t> size = std::nullopt) const;
    // `send`, then S3RequestError unless the status is 2xx.
    Answer sendChecked(const std::string& operation, const std::string& method, const std::string& key,
                       const Query& query, std::string body) const;
    [[noreturn]] void fail(const std::string& operation, const std::string& key, const Answer& answer) const;
    // A multipart upload of `size` bytes; `partAt(offset, length)` gives
    // each part's bytes.
    using PartReader = std::function<std::string(std::uint64_t offset, std::size_t length)>;
    void uploadParts(std::uint64_t size, const PartReader& partAt, const std::string& key,
                     const StorageProgress& progress);
    void log(const std::string& message) const;

    const std::string id_;
    const std::string endpoint_;
    const std::string bucket_;
    const std::string accessKeyId_;
    const std::string secretAccessKey_;
    std::atomic<bool> online_ = true;

    struct Target;
    std::unique_ptr<const Target> target_;
    std::string refusal_;  // why the endpoint is not used; empty when it is
    int logFd_ = -1;
    mutable std::mutex logMutex_;
};

}  // namespace mnemix
