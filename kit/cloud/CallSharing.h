#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "account/backend/Backend.h"
#include "calls/core/CallDatabase.h"
#include "common/Date.h"
#include "common/Promise.h"

class QNetworkAccessManager;

namespace mnemix::cloud {

// The answer of "createRecordingUploadLinks". The two addresses are
// optional, the rest required.
struct CallShareResponse {
    std::optional<std::string> audioUploadUrl;
    std::optional<std::string> htmlUploadUrl;
    std::string uniqueId;
    std::string htmlKey;
    std::string audioKey;
    std::string bucket;
};
// Throws nlohmann's error for a missing or mistyped member.
CallShareResponse decodeCallShareResponse(const nlohmann::json& answer);

class CallShareError : public std::runtime_error {
public:
    enum class Code { unfinishedCall, malformedResponse, refusedResponse };
    CallShareError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// An upload answered outside 200-299: "Upload failed with status <code>",
// the code -1 when the answer was no HTTP one.
class UploadError : public std::runtime_error {
public:
    explicit UploadError(int code);
    int code() const { return code_; }

private:
    int code_;
};

// Shares a finished call as a web page with its audio, reachable by link
// for seven days: asks the backend for upload addresses, puts the page and
// then the audio there, and gives the link once both are up. A share less
// than six days old whose summary is not newer is handed out again. Main
// thread only.
class CallSharing {
public:
    static constexpr double reuseWindowSeconds = 518400;
    static constexpr int uploadTimeoutMs = 60000;

    struct Services {
        backend::Backend backend;
        // The only host the call's page and audio are sent to (https; http
        // only to this machine's loopback).
        std::string uploadHost;
        // The host of the share links.
        std::string pageHost;
        std::function<Date()> now = Date::now;
    };
    explicit CallSharing(Services services);
    ~CallSharing();
    CallSharing(const CallSharing&) = delete;
    CallSharing& operator=(const CallSharing&) = delete;

    struct Input {
        std::optional<Date> summaryCreatedAt;
        // The call's audio, when it has one.
        std::optional<std::filesystem::path> audioFile;
        // The page of a share made at the date; may throw.
        std::function<QString(Date sharedAt, bool hasAudio)> buildPage;
        // The audio's part sent, 0 to 1.
        std::function<void(double)> audioProgress;
    };
    struct Shared {
        std::string link;
        Date sharedAt;
        // The stored link, still current: nothing was sent.
        bool reused = false;
    };
    // Fulfilled once the page and the audio are up; rejected with the
    // reason, and then no link exists for the caller.
    Promise<Shared> share(const Call& call, Input input);

private:
    struct Run;
    void upload(std::shared_ptr<Run> run, const std::string& url, QByteArray bytes, const QByteArray& type,
                std::function<void()> next, const std::function<void(double)>& progress);

    Services services_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace mnemix::cloud
