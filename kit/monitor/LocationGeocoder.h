#pragma once

#include <QObject>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace mnemix {

// A reverse-geocoded address of a coordinate.
struct Placemark {
    std::optional<std::string> name;
    std::optional<std::string> thoroughfare;     // street
    std::optional<std::string> subThoroughfare;  // house number
    std::optional<std::string> locality;
    std::optional<std::string> postalCode;
    std::optional<std::string> administrativeArea;
    std::optional<std::string> country;
    std::optional<std::string> isoCountryCode;
    double latitude = 0;
    double longitude = 0;

    // "<name>, <street> <number>, <postal code> <locality>, <area>, <country>
    // @ <+lat,+lon>", leaving out what is not known.
    std::string description() const;
};

// What a reverse geocoding gives: an error, or the placemarks found (none
// when the service knows no address there).
struct GeocodeResult {
    std::vector<Placemark> placemarks;
    std::optional<std::string> error;
};

class ReverseGeocoder {
public:
    using Completion = std::function<void(GeocodeResult)>;
    virtual ~ReverseGeocoder() = default;
    // The completion runs once, on the main thread, unless the geocoder is
    // destroyed first. Called on the main thread.
    virtual void reverseGeocode(double latitude, double longitude, Completion completion) = 0;
};

// Reverse geocoding is off unless the user turns it on: it sends the
// positions to an outside service. The endpoint is a Nominatim-style
// server ("<endpoint>/reverse?format=jsonv2&lat=..&lon=..").
namespace LocationGeocoding {
inline constexpr char enabledKey[] = "LocationReverseGeocodingEnabled";
inline constexpr char endpointKey[] = "LocationReverseGeocodingURL";
inline constexpr char defaultEndpoint[] = "https://nominatim.openstreetmap.org";
// The user's geocoder, or none while it is off or the endpoint is not an
// http(s) address.
std::unique_ptr<ReverseGeocoder> fromUserDefaults();
}  // namespace LocationGeocoding

// Client of a Nominatim-style reverse geocoder. Requests run one at a time,
// each started at least `minimumInterval` seconds after the previous one
// (public servers allow about one a second), so a rebuild's burst is spread
// out instead of being refused.
class NominatimGeocoder : public QObject, public ReverseGeocoder {
    Q_OBJECT
public:
    explicit NominatimGeocoder(QUrl endpoint, double minimumInterval = 1.0, QObject* parent = nullptr);
    ~NominatimGeocoder() override;

    void reverseGeocode(double latitude, double longitude, Completion completion) override;

    // The answer of the server for a coordinate; exposed for tests.
    static GeocodeResult parse(const QByteArray& body, double latitude, double longitude);

private:
    struct Request {
        double latitude;
        double longitude;
        Completion completion;
    };
    void startNext();
    void finished(QNetworkReply* reply, Request request);

    QUrl endpoint_;
    double minimumInterval_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<QTimer> pause_;
    std::deque<Request> pending_;
    bool busy_ = false;
};

}  // namespace mnemix
