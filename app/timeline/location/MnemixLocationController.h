#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/MainTimer.h"
#include "monitor/ActivityQueries.h"
#include "monitor/Permissions.h"

namespace tavrinox {

// What a reverse geocoder found at a coordinate.
struct Placemark {
    std::vector<std::string> postalLines;  // the formatted postal address, one line each
    std::string administrativeArea, locality, country, isoCountryCode;
};

// Turns coordinates into an address. At most one request is pending; a
// cancelled one never answers. The default finds nothing: no address
// service is asked unless the user configured one.
class ReverseGeocoder {
public:
    virtual ~ReverseGeocoder() = default;
    virtual void reverseGeocode(double latitude, double longitude,
                                std::function<void(std::optional<Placemark>)> completion) = 0;
    virtual void cancel() = 0;
};

// A plain map stand-in: a dark canvas with the pin at the centre and the
// coordinate. It loads no tiles.
class MapCanvas : public QWidget {
public:
    explicit MapCanvas(QWidget* parent = nullptr);
    void setCenter(double latitude, double longitude);
    // The camera distance in metres; the panel resets it for every place.
    double distance = 4000;
    // Rounded bottom corners of this radius.
    double bottomRadius = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // No place until one is given.
    double latitude_ = std::numeric_limits<double>::quiet_NaN(),
           longitude_ = std::numeric_limits<double>::quiet_NaN();
};

// The panel of where the computer was at the shown moment: a map with a pin,
// two address lines, the time and the date. One per process; the timeline
// feeds it. Main thread only.
class MnemixLocationController : public QWidget {
public:
    static MnemixLocationController& shared();
    using Places = std::vector<mnemix::ActivityQueries::VisitedLocation>;
    // `places` loads the known places each time the panel comes on screen;
    // `geocoder` may be null (no address service).
    MnemixLocationController(std::function<Places()> places, std::unique_ptr<ReverseGeocoder> geocoder,
                             mnemix::MainTimerFactory timers, QWidget* parent = nullptr);
    ~MnemixLocationController() override;

    static constexpr double geocodeDelay = 0.4;

    // Equal coordinates change nothing; NaN counts as different.
    void setLocation(double latitude, double longitude);
    void setDate(mnemix::Date date);

    QLabel* streetAddress() const { return streetAddress_; }
    QLabel* districtAddress() const { return districtAddress_; }
    QLabel* timeLabel() const { return timeLabel_; }

    // The map back on the shown place (after the user moved it).
    void center();

    // The second address line: the shared address line's choice of city,
    // area and country parts (empty parts left out).
    static std::string districtLine(const std::string& area, const std::string& city, const std::string& country,
                                    const std::string& countryCode, int maxLength);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showLocation();
    void reverseGeocode();

    std::function<Places()> places_;
    std::unique_ptr<ReverseGeocoder> geocoder_;
    std::unique_ptr<mnemix::MainTimer> geocodeTimer_;
    // No place until one is given.
    double latitude_ = std::numeric_limits<double>::quiet_NaN(),
           longitude_ = std::numeric_limits<double>::quiet_NaN();
    mnemix::Date date_;
    Places visitedLocations_;
    QLabel* streetAddress_;
    QLabel* districtAddress_;
    QLabel* timeLabel_;
    QLabel* dateLabel_;
    MapCanvas* mapView_;
};

// The location popover's content while location access is not granted:
// its button asks for access; a refusal opens the desktop's location
// settings and looks for the grant once a second, for five minutes at most
// (one look-out per process). Main thread only.
class MnemixLocationPermission : public QWidget {
public:
    explicit MnemixLocationPermission(QWidget* parent = nullptr);

    void turnOn();

    // Looks before giving up, once a second.
    static constexpr int pollLimit = 300;

private:
    mnemix::Permissions permissions_;
    QPushButton* turnOn_;
};

// The location popover's content: the shared panel shown in `frame`, handed
// back when the popover goes away; the permission prompt while location
// access is not granted, which gives way to the panel once it is.
QWidget* makeLocationPanel(QWidget* frame);
// The timeline's shown moment: its date and, when a location was recorded
// by then, its coordinate.
void showLocationPanelAt(mnemix::Date date);

}  // namespace tavrinox
