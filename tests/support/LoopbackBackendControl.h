#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The loopback backend the rig starts for tests labelled `backend`: its
// addresses and its /_test/ requests (seeding and faults).
namespace testsupport {

inline std::optional<std::string> loopbackBackendURL(bool v6 = false) {
    const char* url = std::getenv(v6 ? "PILVAR_TEST_BACKEND_URL6" : "PILVAR_TEST_BACKEND_URL");
    if (!url || !*url) return std::nullopt;
    return std::string(url);
}

// POSTs `body` to `/_test/<what>` and waits for the answer; null on failure.
inline nlohmann::json backendControl(const std::string& what,
                                     const nlohmann::json& body = nlohmann::json::object()) {
    const auto url = loopbackBackendURL();
    if (!url) return nullptr;
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QString::fromStdString(*url + "/_test/" + what)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return nlohmann::json::parse(answer.toStdString(), nullptr, false);
}

}  // namespace testsupport
