#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "sql/Record.h"

namespace mnemix {

// One stay at a place, from a first to a last moment.
struct LocationVisit : sql::Record<LocationVisit> {
    std::string id;
    Date from;
    Date to;
    std::string visitedLocationId;

    LocationVisit(std::string id, Date from, Date to, std::string visitedLocationId)
        : id(std::move(id)), from(from), to(to), visitedLocationId(std::move(visitedLocationId)) {}
    explicit LocationVisit(const sql::Row& row);

    static std::string databaseTableName() { return "LocationVisit"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t) {}

    // Both ends included.
    bool contains(Date date) const { return from <= date && date <= to; }

    // The visit with the greatest `to`, or none (also on a failed read,
    // which is printed).
    static std::optional<LocationVisit> getLatestVisit(sql::Database& db);
    // Failures are printed, never thrown.
    static void insert(sql::Database& db, const LocationVisit& visit);
    static void update(sql::Database& db, const LocationVisit& visit);
};

// A place: a circle around a position with its reverse-geocoded name and
// address, the user's alias and the number of positions counted there.
struct VisitedLocation : sql::Record<VisitedLocation> {
    std::string id;
    double latitude = 0;
    double longitude = 0;
    std::string description;
    std::string name;
    std::string country;
    std::string city;
    std::string alias;
    double radius = 100.0;
    Date lastVisitAt;
    std::int64_t numberPoints = 0;
    std::string postalAddress;
    std::string administrativeArea;
    std::string isoCountryCode;
    std::optional<std::vector<LocationVisit>> visits;

    VisitedLocation(std::string id, double latitude, double longitude, std::string description,
                    std::string name, std::string country, std::string city, std::string alias, double radius,
                    Date lastVisitAt, std::int64_t numberPoints, std::string postalAddress,
                    std::string administrativeArea, std::string isoCountryCode);
    explicit VisitedLocation(const sql::Row& row);

    static std::string databaseTableName() { return "VisitedLocation"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t) {}

    // Whether the coordinate lies inside the place's circle (great-circle
    // distance up to the radius).
    bool contains(double latitude, double longitude) const;

    // Stores one observation of the place: the row with the place's `id`
    // gets `pointsToAdd` more points, the place's description and
    // `lastVisitAt`; a place whose id is not stored (or is empty) is
    // inserted with all columns. Places are told apart by id only: two
    // distinct circles that geocode to the same name (or to none) stay two
    // rows, and every visit keeps pointing at a stored place. Prints the
    // description first; failures are printed, never thrown.
    static void updateOrCreate(sql::Database& db, const VisitedLocation& place, std::int64_t pointsToAdd);
    // Table order; empty (and printed) on failure.
    static std::vector<VisitedLocation> getAll(sql::Database& db);
    // Failures are printed, never thrown.
};

// Great-circle distance in metres on a sphere of the Earth's mean radius.
double geoDistance(double latitude1, double longitude1, double latitude2, double longitude2);

}  // namespace mnemix
