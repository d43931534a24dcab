#include "overview/UnsplashClient.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <memory>

#include "platform/UserDefaults.h"

namespace tavrinox {

UnsplashClient::UnsplashClient(std::string apiHost, std::string clientKey)
    : apiHost_(std::move(apiHost)),
      clientKey_(std::move(clientKey)),
      network_(new QNetworkAccessManager(this)) {}

bool UnsplashClient::usableHost(const std::string& apiHost) {
    const QUrl url(QString::fromStdString(apiHost), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == "https") return true;
    // A stand-in on this machine may speak plain http.
    const QHostAddress host(url.host());
    return url.scheme() == "http" && (url.host() == "localhost" || host.isLoopback());
}

std::optional<std::pair<std::string, std::string>> UnsplashClient::configured(
    platform::UserDefaults& defaults) {
    const auto host = defaults.stringValue("photoServiceAddress");
    const auto key = defaults.stringValue("photoServiceKey");
    if (!host || !key || key->empty() || !usableHost(*host)) return std::nullopt;
    return std::pair{*host, *key};
}

std::vector<UnsplashPhoto> UnsplashClient::decodeResults(const QByteArray& body) {
    const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("results") || !json.at("results").is_array()) return {};
    std::vector<UnsplashPhoto> photos;
    try {
        for (const auto& item : json.at("results")) photos.push_back(UnsplashPhoto::decode(item));
    } catch (const std::exception& error) {
        qWarning("photo search: an answer did not decode: %s", error.what());
        return {};
    }
    return photos;
}

void UnsplashClient::search(const std::string& query, Completion completion) {
    auto once = std::make_shared<Completion>(std::move(completion));
    const auto finish = [once](std::vector<UnsplashPhoto> photos) {
        if (auto call = std::exchange(*once, nullptr)) call(std::move(photos));
    };
    if (!usableHost(apiHost_)) {
        QMetaObject::invokeMethod(
            this, [finish] { finish({}); }, Qt::QueuedConnection);
        return;
    }
    QUrl url(QString::fromStdString(apiHost_));
    url.setPath(url.path().chopped(url.path().endsWith('/') ? 1 : 0) + "/search/photos");
    QUrlQuery items;
    items.addQueryItem("query", QString::fromStdString(query));
    items.addQueryItem("orientation", "landscape");
    items.addQueryItem("per_page", "20");
    url.setQuery(items.query(QUrl::FullyEncoded), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Client-ID " + QByteArray::fromStdString(clientKey_));
    request.setRawHeader("Accept", "application/json");
    auto* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, finish] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qWarning("photo search failed: %s", qPrintable(reply->errorString()));
            finish({});
            return;
        }
        finish(decodeResults(reply->readAll()));
    });
}

void UnsplashClient::downloadImage(const QUrl& url, std::function<void(std::optional<QImage>)> completion) {
    auto once = std::make_shared<std::function<void(std::optional<QImage>)>>(std::move(completion));
    const auto finish = [once](std::optional<QImage> image) {
        if (auto call = std::exchange(*once, nullptr)) call(std::move(image));
    };
    if (!usableHost(
            url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString())) {
        QMetaObject::invokeMethod(
            this, [finish] { finish(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    auto* reply = network_->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [reply, finish] {
        reply->deleteLater();
        QImage image;
        if (reply->error() != QNetworkReply::NoError || !image.loadFromData(reply->readAll())) {
            qWarning("photo download failed: %s", qPrintable(reply->errorString()));
            finish(std::nullopt);
            return;
        }
        finish(std::move(image));
    });
}

}  // namespace tavrinox
