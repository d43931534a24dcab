#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Date.h"
#include "common/DispatchQueue.h"
#include "db/Location.h"
#include "monitor/LocationGeocoder.h"
#include "monitor/VisitedLocation.h"
#include "sql/DatabasePool.h"

class QGeoPositionInfoSource;

namespace mnemix {

class TaskInbox;

// Receives every position the tracker uses, before the tracker does.
class LocationTrackerDelegate {
public:
    virtual ~LocationTrackerDelegate() = default;
    virtual void didUpdateLocation(const GeoPosition& location) = 0;
};

// A circle made while rebuilding places from the stored positions.
struct TNCircularRegion {
    std::string id;          // new UUID, upper case
    std::string identifier;  // "<lat>  <lon>"
    double latitude = 0;
    double longitude = 0;
    double radius = 100.0;
    std::int64_t numberPoints = 1;
    Date lastVisitAt;

    bool contains(double lat, double lon) const;
};

// Where the tracker reads positions, asks for addresses and the time.
struct LocationTrackerEnvironment {
    // The position source; default: GeoClue2 through Qt Positioning (the
    // platform's default source when that plugin is missing). May give none.
    std::function<std::unique_ptr<QGeoPositionInfoSource>()> makeSource;
    // Whether positions may be read ("authorizedAlways"); default: a source
    // exists and reports no error (GeoClue granted).
    std::function<bool(QGeoPositionInfoSource*)> isAuthorized;
    // The reverse geocoder, made once at construction; default: the user's
    // (LocationGeocoding), none while it is off. Without one every place
    // gets the mapping of an empty placemark ("no name", city "-").
    std::function<std::unique_ptr<ReverseGeocoder>()> makeGeocoder;
    std::function<Date()> now;
};

// Follows the computer's position and turns positions into places
// (VisitedLocation) and stays (LocationVisit). Once per database (marker
// "v4") it rebuilds all places and visits from the stored positions; after
// that it extends them live. Main thread, except the rebuild's read and
// clustering, which run on "ai.t52.brivel.processingLocations".
class LocationTracker : public QObject {
    Q_OBJECT
public:
    using Environment = LocationTrackerEnvironment;

    explicit LocationTracker(Environment environment = {}, QObject* parent = nullptr);
    ~LocationTracker() override;

    // Not owned; must outlive the tracker's updates.
    LocationTrackerDelegate* delegate = nullptr;

    void start(std::shared_ptr<sql::DatabasePool> db);
    // Starts updates when authorised and not yet running.
    void resume();

    // A batch of new positions: only the first is used.
    void didUpdateLocations(const std::vector<GeoPosition>& locations);
    void didFailWithError(const std::string& error);
    void processLocation(const GeoPosition& location);
    void recordVisit(const VisitedLocation& place);
    void prepareVisitedLocations();
    void loadVisitedLocations();

    // Clusters positions (in date order) into 100 m circles and stays.
    static std::pair<std::vector<TNCircularRegion>, std::vector<LocationVisit>> makeRegionsAndVisits(
        const std::vector<Location>& points);

    const std::vector<VisitedLocation>& visitedLocations() const { return visitedLocations_; }
    QGeoPositionInfoSource* source() const { return source_.get(); }
    bool isUpdating() const { return updating_; }

signals:
    // After a rebuild: `stored` when places, visits and the marker were
    // written; false when it stopped early and will run again next start.
    void rebuildFinished(bool stored);

private:
    struct Rebuild;
    void rebuild();
    void geocodeRegions(std::shared_ptr<Rebuild> rebuild);
    void finishRebuild(const std::shared_ptr<Rebuild>& rebuild);
    void endRebuild(bool stored);
    void startUpdatingLocation(const char* from);
    void reverseGeocode(double latitude, double longitude, ReverseGeocoder::Completion completion);
    VisitedLocation makePlace(const Placemark& placemark, std::string id, double latitude, double longitude,
                              std::int64_t points, Date lastVisitAt) const;

    Environment env_;
    std::shared_ptr<sql::DatabasePool> dbQueue_;
    std::unique_ptr<QGeoPositionInfoSource> source_;
    std::unique_ptr<ReverseGeocoder> geocoder_;
    std::vector<VisitedLocation> visitedLocations_;
    bool updating_ = false;
    // While a rebuild replaces the stored places, live positions wait here
    // and are processed once it is over, so none is lost in the swap.
    bool rebuilding_ = false;
    std::vector<GeoPosition> pendingPositions_;
    // Hand-backs from the worker and the geocoder; a child, so tasks still
    // queued when the tracker goes are dropped with it.
    TaskInbox* inbox_;
    // Last: its worker ends (after draining) before the members above go.
    std::unique_ptr<DispatchQueue> processingLocationsQueue_;
};

}  // namespace mnemix
