#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/UnsplashPhoto.h"

class QNetworkAccessManager;

namespace platform {
class UserDefaults;
}

namespace tavrinox {

// The photo-search service's client: one search call for the daily
// overview's background. The API address and the access key are settings;
// the key goes only into the request's header, never into a log.
class UnsplashClient : public QObject {
public:
    using Completion = std::function<void(std::vector<UnsplashPhoto>)>;

    // `apiHost`: https only; plain http is taken for a loopback host only.
    UnsplashClient(std::string apiHost, std::string clientKey);

    // "photoServiceAddress" and "photoServiceKey" of the settings; none when
    // either is missing or empty or the address is not usable, and the
    // overview then uses a plain background.
    static std::optional<std::pair<std::string, std::string>> configured(platform::UserDefaults& defaults);
    static bool usableHost(const std::string& apiHost);

    // GET <host>/search/photos?query=…&orientation=landscape&per_page=20.
    // `completion` runs exactly once, on the main thread; empty on any
    // failure, also when a single photo does not decode.
    void search(const std::string& query, Completion completion);

    // GET of a photo's address from an answer, under the same rule as the
    // service's address; none on any failure. `completion` runs exactly
    // once, on the main thread.
    void downloadImage(const QUrl& url, std::function<void(std::optional<QImage>)> completion);

    // The decoding of an answer's body.
    static std::vector<UnsplashPhoto> decodeResults(const QByteArray& body);

private:
    const std::string apiHost_;
    const std::string clientKey_;
    QNetworkAccessManager* network_;
};

}  // namespace tavrinox
