#include "cloud/CallSharing.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <regex>

#include "account/backend/BackendConfiguration.h"
#include "common/JSONCoding.h"

namespace mnemix::cloud {

using nlohmann::json;

namespace {

std::optional<std::string> optionalText(const json& answer, const char* key) {
    const json& value = jsonMember(answer, key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

bool isShareId(const std::string& id) {
    static const std::regex allowed("[A-Za-z0-9_-]+");
    return std::regex_match(id, allowed);
}

// Only to the backend's own upload host, and never in the clear off this
// machine.
bool isUploadAddress(const std::string& address, const std::string& host) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && url.host().toStdString() == host &&
           url.userInfo().isEmpty() &&
           (url.scheme() == "https" || (url.scheme() == "http" && backend::isAllowedBackendAddress(address)));
}

}  // namespace

CallShareResponse decodeCallShareResponse(const json& answer) {
    CallShareResponse response;
    response.audioUploadUrl = optionalText(answer, "audioUploadUrl");
    response.htmlUploadUrl = optionalText(answer, "htmlUploadUrl");
    response.uniqueId = answer.at("uniqueId").get<std::string>();
    response.htmlKey = answer.at("htmlKey").get<std::string>();
    response.audioKey = answer.at("audioKey").get<std::string>();
    response.bucket = answer.at("bucket").get<std::string>();
    return response;
}

UploadError::UploadError(int code)
    : std::runtime_error("Upload failed with status " + std::to_string(code)), code_(code) {}

struct CallSharing::Run {
    Promise<Shared> done;
    Shared shared;
};

CallSharing::CallSharing(Services services)
    : services_(std::move(services)), network_(std::make_unique<QNetworkAccessManager>()) {
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CallSharing::~CallSharing() = default;

Promise<CallSharing::Shared> CallSharing::share(const Call& call, Input input) {
    if (call.unfinished())
        return Promise<Shared>::rejectedWith(
            CallShareError(CallShareError::Code::unfinishedCall, "The call has not ended yet."));
    const Date now = services_.now();
    const bool storedLinkParses =
        call.shareUrl && QUrl(QString::fromStdString(*call.shareUrl), QUrl::StrictMode).isValid();
    if (storedLinkParses && call.sharedAt && now.timeIntervalSince(*call.sharedAt) < reuseWindowSeconds &&
        (!input.summaryCreatedAt || *call.sharedAt >= *input.summaryCreatedAt))
        return Promise<Shared>::fulfilled({*call.shareUrl, *call.sharedAt, true});
    // Nothing of a call leaves the machine without a cloud account.
    if (services_.backend.kind == "local" || !services_.backend.functions)
        return Promise<Shared>::rejectedWith(backend::BackendError::cloudAccountNeeded());

    auto run = std::make_shared<Run>();
    services_.backend.functions->call("createRecordingUploadLinks", nullptr)
        .then(
            executors::main,
            [this, run, input = std::move(input)](const json& data) {
                try {
                    json answer = data;
                    // Raw bytes come as a JSON text.
                    if (answer.is_string()) answer = parseBoundedJSON(answer.get<std::string>());
                    if (!answer.is_object())
                        throw CallShareError(CallShareError::Code::malformedResponse,
                                             "The share answer is no JSON object.");
                    const CallShareResponse response = decodeCallShareResponse(answer);
                    // Checked before any byte of the call is sent.
                    if (!isShareId(response.uniqueId))
                        throw CallShareError(CallShareError::Code::refusedResponse,
                                             "The share answer's id is not a plain name.");
                    for (const auto& address : {response.htmlUploadUrl, response.audioUploadUrl})
                        if (address && !isUploadAddress(*address, services_.uploadHost))
                            throw CallShareError(CallShareError::Code::refusedResponse,
                                                 "The share answer names an upload address that is not "
                                                 "https on the backend's host.");
                    run->shared = {"https://" + services_.pageHost + "/" + response.uniqueId + "/",
                                   services_.now(), false};
                    const bool hasAudio = input.audioFile.has_value();
                    const QString page = input.buildPage(run->shared.sharedAt, hasAudio);
                    std::optional<QByteArray> audio;
                    if (hasAudio && response.audioUploadUrl) {
                        QFile file(QString::fromStdString(input.audioFile->string()));
                        if (!file.open(QIODevice::ReadOnly))
                            throw std::runtime_error("Cannot read the call's audio: " +
                                                     file.errorString().toStdString());
                        audio = file.readAll();
                    }
                    const auto finish = [run] { run->done.fulfill(run->shared); };
                    const auto sendAudio = [this, run, audio, response, finish,
                                            progress = input.audioProgress] {
                        if (!audio) return finish();
                        upload(run, *response.audioUploadUrl, *audio, "audio/mp4", finish, progress);
                    };
                    // The page first, then the audio.
                    if (response.htmlUploadUrl)
                        upload(run, *response.htmlUploadUrl, page.toUtf8(), "text/html", sendAudio, {});
                    else
                        sendAudio();
                } catch (...) {
                    run->done.reject(std::current_exception());
                }
            },
            [run](std::exception_ptr error) { run->done.reject(error); });
    return run->done;
}

void CallSharing::upload(std::shared_ptr<Run> run, const std::string& url, QByteArray bytes,
                         const QByteArray& type, std::function<void()> next,
                         const std::function<void(double)>& progress) {
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setTransferTimeout(uploadTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromLatin1(type));
    QNetworkReply* reply = network_->put(request, bytes);
    if (progress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64 total) {
            if (total > 0) progress(double(sent) / double(total));
        });
    QObject::connect(reply, &QNetworkReply::finished, reply, [run, reply, next = std::move(next)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() && reply->error() != QNetworkReply::NoError) {
            run->done.rejectWith(std::runtime_error(reply->errorString().toStdString()));
            return;
        }
        const int code = status.isValid() ? status.toInt() : -1;
        if (code < 200 || code > 299) {
            run->done.rejectWith(UploadError(code));
            return;
        }
        next();
    });
}

}  // namespace mnemix::cloud
