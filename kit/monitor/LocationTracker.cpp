#include "monitor/LocationTracker.h"

#include <fmt/format.h>

#include <QDateTime>
#include <QGeoPositionInfoSource>
#include <QLoggingCategory>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <cstdio>

#include "common/Log.h"
#include "common/TaskInbox.h"
#include "db/DataMigration.h"

namespace mnemix {

namespace {

Q_LOGGING_CATEGORY(trackerLog, "MnemixKit.LocationTracker")

constexpr const char* rebuildMarker = "v4";
constexpr double placeRadius = 100.0;

std::string newUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The platform's plain description of a date: UTC with its offset.
std::string dateDescription(Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0), Qt::UTC)
        .toString("yyyy-MM-dd HH:mm:ss +0000")
        .toStdString();
}

std::unique_ptr<QGeoPositionInfoSource> defaultSource() {
    QVariantMap parameters;
    parameters.insert("desktopId", "pilvar");
    std::unique_ptr<QGeoPositionInfoSource> source(
        QGeoPositionInfoSource::createSource("geoclue2", parameters, nullptr));
    if (!source) source.reset(QGeoPositionInfoSource::createDefaultSource(nullptr));
    return source;
}

}  // namespace

bool TNCircularRegion::contains(double lat, double lon) const {
    return geoDistance(latitude, longitude, lat, lon) <= radius;
}

// One rebuild in flight: the clustering and what its geocodings gave.
struct LocationTracker::Rebuild {
    std::vector<TNCircularRegion> regions;
    std::vector<LocationVisit> visits;
    std::vector<std::optional<VisitedLocation>> places;
    std::size_t remaining = 0;
    std::optional<std::string> failure;
    // Times of the stored positions the clustering counted; a live position
    // stored before the read is among them and must not count twice.
    std::vector<Date> counted;
};

LocationTracker::LocationTracker(Environment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      inbox_(new TaskInbox(this)),
      processingLocationsQueue_(std::make_unique<DispatchQueue>("ai.t52.brivel.processingLocations")) {
    if (!env_.makeSource) env_.makeSource = defaultSource;
    if (!env_.isAuthorized)
        env_.isAuthorized = [](QGeoPositionInfoSource* source) {
            return source && source->error() == QGeoPositionInfoSource::NoError;
        };
    if (!env_.makeGeocoder) env_.makeGeocoder = LocationGeocoding::fromUserDefaults;
    if (!env_.now) env_.now = Date::now;
    geocoder_ = env_.makeGeocoder();
}

LocationTracker::~LocationTracker() {
    // Finish the queue's work while everything it touches still exists.
    processingLocationsQueue_.reset();
    if (source_ && updating_) source_->stopUpdates();
}

void LocationTracker::start(std::shared_ptr<sql::DatabasePool> db) {
    dbQueue_ = std::move(db);
    source_ = env_.makeSource();
    if (source_) {
        connect(source_.get(), &QGeoPositionInfoSource::positionUpdated, this,
                [this](const QGeoPositionInfo& info) { didUpdateLocations({GeoPosition::from(info)}); });
        connect(source_.get(), &QGeoPositionInfoSource::errorOccurred, this,
                [this](QGeoPositionInfoSource::Error error) {
                    didFailWithError(fmt::format("QGeoPositionInfoSource error {}", static_cast<int>(error)));
                });
    }
    prepareVisitedLocations();
    if (!env_.isAuthorized(source_.get())) return;
    startUpdatingLocation("start");
}

void LocationTracker::resume() {
    if (updating_ || !env_.isAuthorized(source_.get())) return;
    startUpdatingLocation("resume");
}

void LocationTracker::startUpdatingLocation(const char* from) {
    if (!source_) return;
    source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    source_->startUpdates();
    updating_ = true;
    qCInfo(trackerLog, "startUpdatingLocation...from %s", from);
}

void LocationTracker::didFailWithError(const std::string& error) {
    printLine("didFailWithError " + error);
}

void LocationTracker::didUpdateLocations(const std::vector<GeoPosition>& locations) {
    qCInfo(trackerLog, "received did update Location...");
    if (locations.empty()) return;
    const GeoPosition& first = locations.front();
    if (delegate) delegate->didUpdateLocation(first);
    processLocation(first);
}

VisitedLocation LocationTracker::makePlace(const Placemark& p, std::string id, double latitude,
                                           double longitude, std::int64_t points, Date lastVisitAt) const {
    return VisitedLocation(std::move(id), latitude, longitude, p.description(), p.name.value_or("no name"),
                           p.country.value_or(""), p.locality ? *p.locality : p.postalCode.value_or("-"), "",
                           placeRadius, lastVisitAt, points,
                           p.thoroughfare.value_or("") + " " + p.subThoroughfare.value_or(""),
                           p.administrativeArea.value_or(""), p.isoCountryCode.value_or(""));
}

void LocationTracker::reverseGeocode(double latitude, double longitude,
                                     ReverseGeocoder::Completion completion) {
    if (geocoder_) {
        geocoder_->reverseGeocode(latitude, longitude, std::move(completion));
        return;
    }
    // Geocoding is off: an address-less placemark, delivered like an answer.
    Placemark empty;
    empty.latitude = latitude;
    empty.longitude = longitude;
    inbox_->push([completion = std::move(completion), empty] {
        completion(GeocodeResult{{empty}, std::nullopt});
    });
}

void LocationTracker::processLocation(const GeoPosition& location) {
    if (!dbQueue_) return;
    if (rebuilding_) {
        pendingPositions_.push_back(location);
        return;
    }
    for (VisitedLocation& place : visitedLocations_) {
        if (!place.contains(location.latitude, location.longitude)) continue;
        // One position is one more point, whatever the place counted so far.
        VisitedLocation seen = place;
        seen.lastVisitAt = env_.now();
        try {
            dbQueue_->write([&](sql::Database& db) { VisitedLocation::updateOrCreate(db, seen, 1); });
        } catch (const std::exception& error) {
            printLine(std::string("Cant store Visited Location, error: ") + error.what());
            return;
        }
        place.numberPoints += 1;
        place.lastVisitAt = seen.lastVisitAt;
        recordVisit(place);
        return;
    }
    const double latitude = location.latitude;
    const double longitude = location.longitude;
    reverseGeocode(latitude, longitude, [this, latitude, longitude](GeocodeResult result) {
        if (result.error) return;
        // No address known there: the place is kept without one rather
        // than asked for again at every position.
        Placemark placemark;
        placemark.latitude = latitude;
        placemark.longitude = longitude;
        if (!result.placemarks.empty()) placemark = result.placemarks.front();
        printLine(placemark.name.value_or(""));
        VisitedLocation place = makePlace(placemark, newUUID(), latitude, longitude, 1, env_.now());
        visitedLocations_.push_back(place);
        recordVisit(place);
        try {
            dbQueue_->write([&](sql::Database& db) { VisitedLocation::updateOrCreate(db, place, 1); });
        } catch (const std::exception& error) {
            printLine(std::string("Cant store Visited Location, error: ") + error.what());
        }
    });
}

void LocationTracker::recordVisit(const VisitedLocation& place) {
    if (!dbQueue_) return;
    try {
        dbQueue_->write([&](sql::Database& db) {
            const Date now = env_.now();
            auto latest = LocationVisit::getLatestVisit(db);
            if (latest && latest->visitedLocationId == place.id) {
                latest->to = now;
                LocationVisit::update(db, *latest);
            } else {
                LocationVisit::insert(db, LocationVisit(newUUID(), now, now, place.id));
            }
        });
    } catch (const std::exception& error) {
        printLine(std::string("Cant store Location Visit, error: ") + error.what());
    }
}

void LocationTracker::prepareVisitedLocations() {
    if (!dbQueue_) return;
    bool done = false;
    try {
        done = dbQueue_->read([](sql::Database& db) { return DataMigration::isDone(db, rebuildMarker); });
    } catch (const std::exception& error) {
        printLine(std::string("Can't create Location tracker DB Storage, error: ") + error.what());
    }
    if (done) {
        printLine("Visited Locations data migration == TRUE");
        loadVisitedLocations();
        return;
    }
    rebuilding_ = true;
    processingLocationsQueue_->async([this] { rebuild(); });
}

void LocationTracker::loadVisitedLocations() {
    if (!dbQueue_) return;
    try {
        visitedLocations_ = dbQueue_->read([](sql::Database& db) {
            std::vector<VisitedLocation> places;
            for (const sql::Row& row : sql::Row::fetchAll(db, "SELECT * FROM \"VisitedLocation\""))
                places.emplace_back(row);
            return places;
        });
    } catch (const std::exception&) {
        printLine("Cant retreive Visited Locations");
    }
}

void LocationTracker::rebuild() {
    printLine("STARTED TO RETRIEVE LOCATIONS " + dateDescription(env_.now()));
    std::vector<Location> points;
    try {
        points = dbQueue_->read([](sql::Database& db) { return Location::allByDate(db); });
    } catch (const std::exception& error) {
        // Nothing is deleted and no marker is stored: the places stay as
        // they are and the rebuild runs again at the next start.
        printLine(std::string("Cant retreive Locations ") + error.what());
        inbox_->push([this] {
            loadVisitedLocations();
            endRebuild(false);
        });
        return;
    }
    printLine("DONE RETRIEVE LOCATIONS " + dateDescription(env_.now()));
    auto state = std::make_shared<Rebuild>();
    std::tie(state->regions, state->visits) = makeRegionsAndVisits(points);
    for (const Location& point : points) state->counted.push_back(point.date);
    state->places.resize(state->regions.size());
    state->remaining = state->regions.size();
    inbox_->push([this, state] { geocodeRegions(state); });
}

void LocationTracker::geocodeRegions(std::shared_ptr<Rebuild> state) {
    if (state->regions.empty()) {
        finishRebuild(state);
        return;
    }
    for (std::size_t i = 0; i < state->regions.size(); ++i) {
        const TNCircularRegion& region = state->regions[i];
        reverseGeocode(region.latitude, region.longitude, [this, state, i](GeocodeResult result) {
            const TNCircularRegion& region = state->regions[i];
            if (result.error) {
                if (!state->failure) state->failure = *result.error;
            } else {
                Placemark placemark;
                placemark.latitude = region.latitude;
                placemark.longitude = region.longitude;
                if (!result.placemarks.empty()) placemark = result.placemarks.front();
                printLine(placemark.name.value_or(""));
                state->places[i] = makePlace(placemark, region.id, region.latitude, region.longitude,
                                             region.numberPoints, region.lastVisitAt);
            }
            if (--state->remaining == 0) finishRebuild(state);
        });
    }
}

void LocationTracker::finishRebuild(const std::shared_ptr<Rebuild>& state) {
    if (state->failure) {
        // A place without its address would be stored for good and the
        // old places lost: keep everything and try again next start.
        printLine("Cant store Visited Location, error: " + *state->failure);
        loadVisitedLocations();
        endRebuild(false);
        return;
    }
    std::vector<VisitedLocation> places;
    for (auto& place : state->places)
        if (place) places.push_back(*place);
    try {
        // Replace places and visits and store the marker all at once, so an
        // interruption leaves the old ones and the rebuild runs again.
        dbQueue_->write([&](sql::Database& db) {
            db.execute("DELETE FROM \"VisitedLocation\"");
            db.execute("DELETE FROM \"LocationVisit\"");
            for (const VisitedLocation& place : places) {
                VisitedLocation copy = place;
                copy.Record::insert(db);
            }
            for (const LocationVisit& visit : state->visits) {
                LocationVisit copy = visit;
                copy.Record::insert(db);
            }
            DataMigration::markExecuted(db, DataMigration(rebuildMarker, true));
        });
    } catch (const std::exception& error) {
        printLine(std::string("Cant store in Data Migration, error: ") + error.what());
        loadVisitedLocations();
        endRebuild(false);
        return;
    }
    for (auto& place : places) visitedLocations_.push_back(std::move(place));
    std::erase_if(pendingPositions_, [&](const GeoPosition& position) {
        // Stored times are cut to the millisecond.
        const auto at = std::lower_bound(state->counted.begin(), state->counted.end(),
                                         position.timestamp.addingTimeInterval(-0.001));
        return at != state->counted.end() && *at <= position.timestamp;
    });
    endRebuild(true);
}

void LocationTracker::endRebuild(bool stored) {
    rebuilding_ = false;
    emit rebuildFinished(stored);
    auto pending = std::exchange(pendingPositions_, {});
    for (const GeoPosition& position : pending) processLocation(position);
}

std::pair<std::vector<TNCircularRegion>, std::vector<LocationVisit>> LocationTracker::makeRegionsAndVisits(
    const std::vector<Location>& points) {
    std::vector<TNCircularRegion> regions;
    std::vector<LocationVisit> visits;
    std::optional<std::size_t> lastRegion;
    std::optional<LocationVisit> current;
    for (std::size_t index = 0; index < points.size(); ++index) {
        const Location& point = points[index];
        const double lat = point.data.latitude;
        const double lon = point.data.longitude;
        std::optional<std::size_t> found;
        for (std::size_t r = 0; r < regions.size(); ++r)
            if (regions[r].contains(lat, lon)) {
                found = r;
                break;
            }
        if (found) {
            regions[*found].numberPoints += 1;
        } else {
            TNCircularRegion region;
            region.id = newUUID();
            region.identifier = fmt::format("{}  {}", lat, lon);
            region.latitude = lat;
            region.longitude = lon;
            region.radius = placeRadius;
            region.lastVisitAt = point.date;
            regions.push_back(std::move(region));
            found = regions.size() - 1;
        }
        const std::string& regionId = regions[*found].id;
        if (!lastRegion) {
            current = LocationVisit(newUUID(), point.date, point.date, regionId);
        } else if (*lastRegion == *found) {
            current->to = point.date;
        } else {
            visits.push_back(*current);
            current = LocationVisit(newUUID(), point.date, point.date, regionId);
        }
        lastRegion = found;
        if (index + 1 == points.size()) {
            current->to = point.date;
            visits.push_back(*current);
        }
    }
    return {std::move(regions), std::move(visits)};
}

}  // namespace mnemix
