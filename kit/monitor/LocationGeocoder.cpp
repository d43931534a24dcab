#include "monitor/LocationGeocoder.h"

#include <fmt/format.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "common/MainTimer.h"
#include "platform/UserDefaults.h"
#include "common/JSONCoding.h"

namespace mnemix {

namespace {

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> firstText(const nlohmann::json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto value = text(object, key)) return value;
    return std::nullopt;
}

}  // namespace

std::string Placemark::description() const {
    std::vector<std::string> parts;
    if (name) parts.push_back(*name);
    std::string street = thoroughfare.value_or("");
    if (subThoroughfare) street += (street.empty() ? "" : " ") + *subThoroughfare;
    if (!street.empty() && street != name.value_or("")) parts.push_back(street);
    std::string town = postalCode.value_or("");
    if (locality) town += (town.empty() ? "" : " ") + *locality;
    if (!town.empty()) parts.push_back(town);
    if (administrativeArea) parts.push_back(*administrativeArea);
    if (country) parts.push_back(*country);
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    out += fmt::format("{}@ <{:+.8f},{:+.8f}>", out.empty() ? "" : " ", latitude, longitude);
    return out;
}

std::unique_ptr<ReverseGeocoder> LocationGeocoding::fromUserDefaults() {
    auto& defaults = platform::UserDefaults::standard();
    if (!defaults.boolValue(enabledKey).value_or(false)) return nullptr;
    const QUrl endpoint(QString::fromStdString(defaults.stringValue(endpointKey).value_or(defaultEndpoint)));
    if (!endpoint.isValid() || (endpoint.scheme() != "https" && endpoint.scheme() != "http") ||
        endpoint.host().isEmpty())
        return nullptr;
    return std::make_unique<NominatimGeocoder>(endpoint);
}

NominatimGeocoder::NominatimGeocoder(QUrl endpoint, double minimumInterval, QObject* parent)
    : QObject(parent),
      endpoint_(std::move(endpoint)),
      minimumInterval_(minimumInterval),
      network_(std::make_unique<QNetworkAccessManager>()),
      pause_(std::make_unique<QTimer>()) {
    pause_->setSingleShot(true);
    connect(pause_.get(), &QTimer::timeout, this, [this] {
        busy_ = false;
        startNext();
    });
}

NominatimGeocoder::~NominatimGeocoder() {
    // Replies still running are aborted with the manager; their handlers
    // are disconnected first so no completion runs half-destroyed.
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
        reply->disconnect(this);
        reply->abort();
    }
}

void NominatimGeocoder::reverseGeocode(double latitude, double longitude, Completion completion) {
    pending_.push_back({latitude, longitude, std::move(completion)});
    startNext();
}

void NominatimGeocoder::startNext() {
    if (busy_ || pending_.empty()) return;
    busy_ = true;
    Request request = std::move(pending_.front());
    pending_.pop_front();

    QUrl url = endpoint_;
    url.setPath(url.path().endsWith('/') ? url.path() + "reverse" : url.path() + "/reverse");
    QUrlQuery query;
    query.addQueryItem("format", "jsonv2");
    query.addQueryItem("lat", QString::number(request.latitude, 'f', 8));
    query.addQueryItem("lon", QString::number(request.longitude, 'f', 8));
    query.addQueryItem("addressdetails", "1");
    url.setQuery(query);
    QNetworkRequest http(url);
    http.setHeader(QNetworkRequest::UserAgentHeader, "Pilvar");
    http.setTransferTimeout(15000);
    QNetworkReply* reply = network_->get(http);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, request = std::move(request)]() mutable { finished(reply, std::move(request)); });
}

void NominatimGeocoder::finished(QNetworkReply* reply, Request request) {
    reply->deleteLater();
    GeocodeResult result;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString().toStdString();
    else if (status != 200)
        result.error = fmt::format("HTTP status {}", status);
    else
        result = parse(reply->readAll(), request.latitude, request.longitude);
    pause_->start(timerIntervalMs(minimumInterval_));
    request.completion(std::move(result));
}

GeocodeResult NominatimGeocoder::parse(const QByteArray& body, double latitude, double longitude) {
    GeocodeResult result;
    const auto object =
        parseBoundedJSONOrDiscarded(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!object.is_object()) {
        result.error = "reverse geocoder answered no JSON object";
        return result;
    }
    // Nominatim's way of saying it knows no address there.
    if (object.contains("error")) return result;
    Placemark p;
    p.latitude = latitude;
    p.longitude = longitude;
    p.name = text(object, "name");
    const auto address = object.value("address", nlohmann::json::object());
    if (address.is_object()) {
        p.thoroughfare = firstText(address, {"road", "pedestrian", "footway", "path"});
        p.subThoroughfare = text(address, "house_number");
        p.locality = firstText(address, {"city", "town", "village", "hamlet", "municipality"});
        p.postalCode = text(address, "postcode");
        p.administrativeArea = firstText(address, {"state", "region", "province"});
        p.country = text(address, "country");
        if (auto code = text(address, "country_code"))
            p.isoCountryCode = QString::fromStdString(*code).toUpper().toStdString();
    }
    result.placemarks.push_back(std::move(p));
    return result;
}

}  // namespace mnemix
