#include "storage/CloudStorageS3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <pugixml.hpp>
#include <random>

#include "common/Failure.h"
#include "common/FileCopy.h"
#include "common/ProcessHelpers.h"
#include "common/SizeData.h"
#include "platform/net/Http.h"
#include "storage/S3Signer.h"
#include "storage/StorageConfig.h"

namespace mnemix {

namespace {

// Below this a request counts as stalled; per this much it sends it gets a
// second more in all.
constexpr long stalledBytesPerSecond = 1024;
constexpr std::size_t bytesPerExtraSecond = 16384;

std::string utcNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[40];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The public AWS S3 hosts, where the bucket goes into the host name.
bool isAwsS3Host(const std::string& host) {
    const std::string suffix = ".amazonaws.com";
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return host.rfind("s3.", 0) == 0 || host.rfind("s3-", 0) == 0;
}

struct ErrorBody {
    std::string code;
    std::string message;
};

ErrorBody errorOf(const std::string& body) {
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size())) return {};
    const pugi::xml_node error = doc.child("Error");
    return {error.child_value("Code"), error.child_value("Message")};
}

// Whole seconds of a "Retry-After" header, or -1.
int retryAfterSeconds(const std::string& value) {
    if (value.empty() || value.size() > 6) return -1;
    for (char c : value)
        if (c < '0' || c > '9') return -1;
    return std::stoi(value);
}

std::chrono::milliseconds backoff(int retry) {
    thread_local std::mt19937 random{std::random_device{}()};
    const double b = double(1 << retry);
    std::uniform_real_distribution<double> below(0.0, b / 2);
    return std::chrono::milliseconds(std::int64_t((b / 2 + below(random)) * 1000));
}

bool retryable(long status) {
    return status == 429 || status >= 500;
}

}  // namespace

struct CloudStorageS3::Target {
    std::string origin;    // scheme://host[:port]
    std::string host;      // the Host header
    std::string basePath;  // the endpoint's own path, without a trailing "/"
    bool virtualHost = false;
    std::string region;
};

std::string CloudStorageS3::Answer::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (QString::fromStdString(n).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

std::string CloudStorageS3::logPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base =
        data && *data ? data : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.local/share";
    return base + "/Tirnel/S3.log";
}

CloudStorageS3::CloudStorageS3(std::string id, std::string endpoint, std::string accessKeyId,
                               std::string secretAccessKey, std::string bucket)
    : id_(std::move(id)),
      endpoint_(std::move(endpoint)),
      bucket_(std::move(bucket)),
      accessKeyId_(std::move(accessKeyId)),
      secretAccessKey_(std::move(secretAccessKey)) {
    const QUrl url(QString::fromStdString(endpoint_), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http")) {
        refusal_ = "the endpoint is no http or https URL";
    } else if (scheme == "http" && !isLoopbackHost(url.host())) {
        refusal_ =
            "plain http is refused except to this computer: the data and the request signatures would travel "
            "unencrypted to a server nobody checked; use https";
    } else {
        auto target = std::make_unique<Target>();
        const std::string hostName = url.host().toLower().toStdString();
        target->virtualHost = isAwsS3Host(hostName) && bucket_.find('.') == std::string::npos;
        const std::string hostText = (target->virtualHost ? bucket_ + "." : std::string()) +
                                     (url.host().contains(':') ? "[" + hostName + "]" : hostName) +
                                     (url.port() > 0 ? ":" + std::to_string(url.port()) : std::string());
        target->origin = scheme.toStdString() + "://" + hostText;
        target->host = hostText;
        std::string path = url.path(QUrl::FullyEncoded).toStdString();
        while (!path.empty() && path.back() == '/') path.pop_back();
        target->basePath = path;
        const char* region = std::getenv("AWS_DEFAULT_REGION");
        target->region = region && *region ? region : "us-east-1";
        target_ = std::move(target);
    }
    // Logging is switched on by creating the file; it is never created here.
    logFd_ = ::open(logPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // It names every object and endpoint: the user's only, however it was made.
    if (logFd_ >= 0) (void)::fchmod(logFd_, 0600);
}

CloudStorageS3::~CloudStorageS3() {
    if (logFd_ >= 0) ::close(logFd_);
}

std::shared_ptr<StorageConfig> CloudStorageS3::config() const {
    return std::make_shared<StorageConfig>("CloudStorageS3", id_,
                                           StorageConfig::Params{{"endpoint", endpoint_},
                                                                 {"bucket", bucket_},
                                                                 {"accessKeyId", accessKeyId_},
                                                                 {"secretAccessKey", secretAccessKey_}});
}

void CloudStorageS3::log(const std::string& message) const {
    if (logFd_ < 0) return;
    const std::string block = "\n" + utcNow("%Y-%m-%d %H:%M:%S +0000") + "\n" + message + "\n";
    std::lock_guard lock(logMutex_);
    // A failed append costs only the log line.
    (void)!::write(logFd_, block.data(), block.size());
}

CloudStorageS3::Answer CloudStorageS3::send(const std::string& operation, const std::string& method,
                                            const std::string& key, const Query& query, std::string body,
                                            const BodySink* sink,
                                            std::optional<std::uint64_t> answerSize) const {
    const std::string where =
        endpoint_ + " (bucket " + bucket_ + "): " + operation + (key.empty() ? std::string() : " " + key);
    if (!target_) throw S3RequestError(where + ": " + refusal_, 0, {});
    std::string path = target_->basePath + (target_->virtualHost ? "" : "/" + s3UriEncode(bucket_, false));
    if (!key.empty() || target_->virtualHost) path += "/" + s3UriEncode(key, true);
    const std::string queryText = s3CanonicalQuery(query);
    const std::string url = target_->origin + path + (queryText.empty() ? "" : "?" + queryText);
    const std::string payloadHash = sha256Hex(body);
    const std::size_t bodySize = body.size();
    // The body is handed to the transport once and kept for every try: a
    // part of a multipart upload is sent from the buffer it was read into.
    platform::http::Request request;
    request.method = method;
    request.url = url;
    if (method == "PUT" || method == "POST") request.body = std::move(body);

    std::string lastFailure;
    Answer answer;
    for (int attempt = 0; attempt <= maxRetries; ++attempt) {
        S3SignInput input;
        input.method = method;
        input.path = path;
        input.query = query;
        input.amzDate = utcNow("%Y%m%dT%H%M%SZ");
        input.headers = {
            {"host", target_->host}, {"x-amz-content-sha256", payloadHash}, {"x-amz-date", input.amzDate}};
        input.payloadHash = payloadHash;
        input.region = target_->region;
        input.accessKeyId = accessKeyId_;
        input.secretAccessKey = secretAccessKey_;
        const S3Signature signature = signS3Request(input);

        request.headers.clear();
        std::string headerText;
        for (const auto& [name, value] : input.headers) {
            request.headers.push_back({name, value});
            headerText += (headerText.empty() ? "" : ", ") + name + ": " + value;
        }
        request.headers.push_back({"Authorization", signature.authorization});
        if (request.body) {
            // Else the transport would call every object a web form.
            request.headers.push_back({"Content-Type", operation == "CompleteMultipartUpload"
                                                           ? "application/xml"
                                                           : "application/octet-stream"});
        }
        const std::chrono::seconds timeout{std::max<std::int64_t>(1, requestTimeoutSeconds.load())};
        request.idleTimeout = timeout;
        request.lowSpeedBytesPerSecond = stalledBytesPerSecond;
        // An answer of unknown size has the stall rule alone, so a slow link
        // still brings a large pack whole; one of known size gets as long as
        // a slow line needs for it, so a read that trickles ends too.
        if (bodySize > 0)
            request.totalTimeout = timeout + std::chrono::seconds(bodySize / bytesPerExtraSecond);
        else if (answerSize)
            request.totalTimeout =
                timeout + std::chrono::seconds(static_cast<std::int64_t>(*answerSize / bytesPerExtraSecond));
        log("Request:\n  " + operation + "\n  " + method + " " + url + "\n  Headers: " + headerText +
            "\n  Body: " + std::to_string(bodySize) + " bytes");

        lastFailure.clear();
        try {
            if (sink) sink->restart();
            const platform::http::Response response =
                sink ? platform::http::perform(request, sink->write) : platform::http::perform(request);
            answer = Answer{response.status, {}, response.body, response.bodyStopped};
            std::string answerHeaders;
            for (const auto& h : response.headers) {
                answer.headers.emplace_back(h.name, h.value);
                answerHeaders += (answerHeaders.empty() ? "" : ", ") + h.name + ": " + h.value;
            }
            std::string message = "Response:\n  Status : " + std::to_string(answer.status) +
                                  "\n  Headers: " + answerHeaders +
                                  "\n  Body: " + std::to_string(answer.body.size()) + " bytes";
            // Error bodies are the service's words, useful and free of data.
            if (answer.status >= 300 && !errorOf(answer.body).code.empty())
                message += "\n  Error: " + answer.body;
            log(message);
            if (!retryable(answer.status)) return answer;
        } catch (const platform::http::TransportError& error) {
            lastFailure = error.what();
            log("Response:\n  no answer: " + lastFailure);
        }
        if (attempt == maxRetries || platform::http::requestsAbandoned()) break;
        const int after =
            lastFailure.empty()
                ? static_cast<int>(std::min<std::int64_t>(retryAfterSeconds(answer.header("Retry-After")),
                                                          longestRetryAfterSeconds.load()))
                : -1;
        // The process is ending: no more tries.
        if (!platform::http::pauseUnlessAbandoned(after >= 0 ? std::chrono::milliseconds(after * 1000)
                                                             : backoff(attempt)))
            break;
    }
    if (!lastFailure.empty()) throw S3RequestError(where + ": no answer: " + lastFailure, 0, {});
    return answer;
}

void CloudStorageS3::fail(const std::string& operation, const std::string& key, const Answer& answer) const {
    const ErrorBody error = errorOf(answer.body);
    std::string text = endpoint_ + " (bucket " + bucket_ + "): " + operation +
                       (key.empty() ? std::string() : " " + key) + ": ";
    if (!error.code.empty()) text += error.code + (error.message.empty() ? "" : ": " + error.message) + " ";
    text += "(HTTP " + std::to_string(answer.status) + ")";
    throw S3RequestError(text, answer.status, error.code);
}

CloudStorageS3::Answer CloudStorageS3::sendChecked(const std::string& operation, const std::string& method,
                                                   const std::string& key, const Query& query,
                                                   std::string body) const {
    Answer answer = send(operation, method, key, query, std::move(body));
    if (answer.status < 200 || answer.status >= 300) fail(operation, key, answer);
    // A 200 answer can still carry an error (a multipart completion).
    if (!answer.body.empty() && !errorOf(answer.body).code.empty()) fail(operation, key, answer);
    return answer;
}

void CloudStorageS3::write(const Data& data, const std::string& key, bool, const StorageProgress& progress) {
    if (data.size() <= singleRequestLimit) {
        if (progress) progress("write object size:" + std::to_string(data.size()));
        sendChecked("PutObject", "PUT", key, {{"x-id", "PutObject"}}, std::string(data.begin(), data.end()));
        return;
    }
    uploadParts(
        data.size(),
        [&](std::uint64_t offset, std::size_t length) {
            const auto from = data.begin() + std::ptrdiff_t(offset);
            return std::string(from, from + std::ptrdiff_t(length));
        },
        key, progress);
}

void CloudStorageS3::writeFromFile(const Path& file, const std::string& key, bool encrypted,
                                   const StorageProgress& progress) {
    const UniqueFd in(::open(file.string().c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size <= singleRequestLimit) return write(contentOf(file.string()), key, encrypted, progress);
    uploadParts(
        size,
        [&](std::uint64_t offset, std::size_t length) {
            std::string part(length, '\0');
            transferAllAt(true, in.get(), reinterpret_cast<std::uint8_t*>(part.data()), length, offset,
                          "cannot read " + file.string(), file.string() + " ended while it was stored");
            return part;
        },
        key, progress);
}

void CloudStorageS3::uploadParts(std::uint64_t size, const PartReader& partAt, const std::string& key,
                                 const StorageProgress& progress) {
    const Answer created = sendChecked("CreateMultipartUpload", "POST", key,
                                       {{"uploads", ""}, {"x-id", "CreateMultipartUpload"}}, {});
    pugi::xml_document doc;
    std::string uploadId;
    if (doc.load_buffer(created.body.data(), created.body.size()))
        uploadId = doc.child("InitiateMultipartUploadResult").child_value("UploadId");
    if (uploadId.empty())
        throw S3RequestError(endpoint_ + " (bucket " + bucket_ + "): CreateMultipartUpload " + key +
                                 ": the answer carries no upload id",
                             created.status, {});

    const std::uint64_t parts = size / partSize + (size % partSize ? 1 : 0);
    try {
        std::string complete = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
        for (std::uint64_t i = 1; i <= parts; ++i) {
            if (progress) progress("write " + std::to_string(i) + " of " + std::to_string(parts));
            const std::uint64_t from = (i - 1) * partSize;
            const Answer part = sendChecked(
                "UploadPart", "PUT", key,
                {{"partNumber", std::to_string(i)}, {"uploadId", uploadId}, {"x-id", "UploadPart"}},
                partAt(from, static_cast<std::size_t>(std::min<std::uint64_t>(partSize, size - from))));
            complete += "<Part><ETag>" +
                        QString::fromStdString(part.header("ETag")).toHtmlEscaped().toStdString() +
                        "</ETag><PartNumber>" + std::to_string(i) + "</PartNumber></Part>";
        }
        complete += "</CompleteMultipartUpload>";
        if (progress) progress("finish size:" + std::to_string(size) + " parts:" + std::to_string(parts));
        sendChecked("CompleteMultipartUpload", "POST", key,
                    {{"uploadId", uploadId}, {"x-id", "CompleteMultipartUpload"}}, std::move(complete));
    } catch (const std::exception&) {
        // The parts sent would otherwise stay stored (and billed) under the
        // open upload; the abort is best effort, the first error is reported.
        try {
            sendChecked("AbortMultipartUpload", "DELETE", key,
                        {{"uploadId", uploadId}, {"x-id", "AbortMultipartUpload"}}, {});
        } catch (const std::exception& abortError) {
            std::cout << "S3 abort of a failed upload failed: " << abortError.what() << std::endl;
            log("Abort failed: " + std::string(abortError.what()));
        }
        throw;
    }
}

CloudStorageS3::Answer CloudStorageS3::getObject(const std::string& key, const BodySink* sink,
                                                 std::optional<std::uint64_t> size) const {
    Answer answer = send("GetObject", "GET", key, {{"x-id", "GetObject"}}, {}, sink, size);
    if (answer.status == 404 && errorOf(answer.body).code == "NoSuchKey") throw StorageError::notFound(key);
    if (answer.status < 200 || answer.status >= 300) fail("GetObject", key, answer);
    return answer;
}

Data CloudStorageS3::read(const std::string& key, bool) {
    const Answer answer = getObject(key, nullptr);
    return Data(answer.body.begin(), answer.body.end());
}

void CloudStorageS3::readToFile(const std::string& key, bool, const Path& file,
                                std::optional<std::uint64_t> size) {
    AtomicFileWriter writer(file.string());
    // Nothing may be thrown through the transport's callback.
    std::exception_ptr writeError;
    const BodySink sink{
        [&] {
            writeError = nullptr;
            writer.restart();
        },
        [&](std::string_view bytes) {
            try {
                if (size && writer.written() + bytes.size() > *size) refuseOversizedObject(key, *size);
                writer.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
                return true;
            } catch (...) {
                writeError = std::current_exception();
                return false;
            }
        }};
    Answer answer;
    try {
        answer = getObject(key, &sink, size);
    } catch (const S3RequestError&) {
        if (writeError) std::rethrow_exception(writeError);
        throw;
    }
    // A full disk or an answer larger than recorded stopped the body: the
    // part written is no copy of the object.
    if (writeError) std::rethrow_exception(writeError);
    if (answer.bodyStopped) throw TextError("the download of " + key + " stopped before its end");
    writer.commit();
}

void CloudStorageS3::remove(const std::string& key) {
    sendChecked("DeleteObject", "DELETE", key, {{"x-id", "DeleteObject"}}, {});
}

bool CloudStorageS3::exists(const std::string& key) {
    const Answer answer = send("HeadObject", "HEAD", key, {}, {});
    if (answer.status >= 200 && answer.status < 300) return true;
    const std::string code = errorOf(answer.body).code;
    if ((answer.status == 404 && (code.empty() || code == "NoSuchKey")) || code == "NotFound") return false;
    fail("HeadObject", key, answer);
}

void CloudStorageS3::list(const std::string& prefix, const StorageListCallback& callback) {
    // Literally the length, one more after a prefix that is no folder: with
    // "file", "fileData/x" becomes "ata/x".
    const std::size_t cut = prefix.size() + (!prefix.empty() && prefix.back() != '/' ? 1 : 0);
    std::string token;
    for (bool first = true; first || !token.empty(); first = false) {
        Query query = {{"list-type", "2"}, {"prefix", prefix}};
        if (!token.empty()) query.emplace_back("continuation-token", token);
        const Answer page = sendChecked("ListObjectsV2", "GET", {}, query, {});
        pugi::xml_document doc;
        const pugi::xml_node result = doc.load_buffer(page.body.data(), page.body.size())
                                          ? doc.child("ListBucketResult")
                                          : pugi::xml_node();
        if (!result)
            throw S3RequestError(endpoint_ + " (bucket " + bucket_ + "): ListObjectsV2 " + prefix +
                                     ": the answer is no listing",
                                 page.status, {});
        for (const pugi::xml_node object : result.children("Contents")) {
            const std::string name = object.child_value("Key");
            const std::string size = object.child_value("Size");
            StorageObjectInfo info;
            info.key = name.size() > cut ? name.substr(cut) : std::string();
            info.size = size.empty() ? 0 : std::strtoull(size.c_str(), nullptr, 10);
            callback(info);
        }
        token = result.child_value("NextContinuationToken");
        // A page that says more follow but gives no way on would end the
        // listing short without a word.
        if (token.empty() && std::string(result.child_value("IsTruncated")) == "true")
            throw S3RequestError(endpoint_ + " (bucket " + bucket_ + "): ListObjectsV2 " + prefix +
                                     ": a truncated page carries no continuation token",
                                 page.status, {});
    }
}

}  // namespace mnemix
