#include "monitor/VisitedLocation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "sql/Row.h"

namespace mnemix {

namespace {

void printError(const std::exception& error, const char* text) {
    std::printf("%s\n%s%s\n", error.what(), text, error.what());
    std::fflush(stdout);
}

std::string textOrEmpty(const sql::Row& row, const char* column) {
    return row.get<std::string>(column).value_or("");
}

}  // namespace

double geoDistance(double latitude1, double longitude1, double latitude2, double longitude2) {
    constexpr double earthRadius = 6371008.8;
    constexpr double toRadians = M_PI / 180.0;
    const double dLat = (latitude2 - latitude1) * toRadians;
    const double dLon = (longitude2 - longitude1) * toRadians;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(latitude1 * toRadians) *
                                                                   std::cos(latitude2 * toRadians) *
                                                                   std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * earthRadius * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a)));
}

LocationVisit::LocationVisit(const sql::Row& row)
    : id(textOrEmpty(row, "id")),
      from(row.require<Date>("from")),
      to(row.require<Date>("to")),
      visitedLocationId(textOrEmpty(row, "visitedLocationId")) {}

void LocationVisit::encode(sql::PersistenceContainer& container) const {
    container.set("id", id);
    container.set("from", from);
    container.set("to", to);
    container.set("visitedLocationId", visitedLocationId);
}

std::optional<LocationVisit> LocationVisit::getLatestVisit(sql::Database& db) {
    try {
        auto row = sql::Row::fetchOne(db, "SELECT * FROM \"LocationVisit\" ORDER BY \"to\" DESC LIMIT 1");
        if (!row) return std::nullopt;
        return LocationVisit(*row);
    } catch (const std::exception& error) {
        printError(error, "Can't retrieve or store in VisitedLocation, error: ");
        return std::nullopt;
    }
}

void LocationVisit::insert(sql::Database& db, const LocationVisit& visit) {
    try {
        LocationVisit copy = visit;
        copy.Record::insert(db);
    } catch (const std::exception& error) {
        printError(error, "Can't store in LocationVisit, error: ");
    }
}

void LocationVisit::update(sql::Database& db, const LocationVisit& visit) {
    try {
        db.execute("UPDATE \"LocationVisit\" SET \"to\" = ? WHERE \"id\" = ?", {visit.to, visit.id});
    } catch (const std::exception& error) {
        printError(error, "Can't update LocationVisit, error: ");
    }
}

VisitedLocation::VisitedLocation(std::string id, double latitude, double longitude, std::string description,
                                 std::string name, std::string country, std::string city, std::string alias,
                                 double radius, Date lastVisitAt, std::int64_t numberPoints,
                                 std::string postalAddress, std::string administrativeArea,
                                 std::string isoCountryCode)
    : id(std::move(id)),
      latitude(latitude),
      longitude(longitude),
      description(std::move(description)),
      name(std::move(name)),
      country(std::move(country)),
      city(std::move(city)),
      alias(std::move(alias)),
      radius(radius),
      lastVisitAt(lastVisitAt),
      numberPoints(numberPoints),
      postalAddress(std::move(postalAddress)),
      administrativeArea(std::move(administrativeArea)),
      isoCountryCode(std::move(isoCountryCode)) {}

VisitedLocation::VisitedLocation(const sql::Row& row)
    : id(textOrEmpty(row, "id")),
      latitude(row.get<double>("centerLatitude").value_or(0)),
      longitude(row.get<double>("centerLongitude").value_or(0)),
      description(textOrEmpty(row, "description")),
      name(textOrEmpty(row, "name")),
      country(textOrEmpty(row, "country")),
      city(textOrEmpty(row, "city")),
      alias(textOrEmpty(row, "alias")),
      radius(row.get<double>("radius").value_or(0)),
      lastVisitAt(row.get<Date>("lastVisitAt").value_or(Date{})),
      numberPoints(row.get<std::int64_t>("points").value_or(0)),
      postalAddress(textOrEmpty(row, "postalAddress")),
      administrativeArea(textOrEmpty(row, "administrativeArea")),
      isoCountryCode(textOrEmpty(row, "isoCountryCode")) {}

void VisitedLocation::encode(sql::PersistenceContainer& container) const {
    container.set("lastVisitAt", lastVisitAt);
    container.set("centerLatitude", latitude);
    container.set("centerLongitude", longitude);
    container.set("name", name);
    container.set("alias", alias);
    container.set("description", description);
    container.set("city", city);
    container.set("country", country);
    container.set("radius", radius);
    container.set("points", numberPoints);
    container.set("postalAddress", postalAddress);
    container.set("administrativeArea", administrativeArea);
    container.set("isoCountryCode", isoCountryCode);
    container.set("id", id);
}

bool VisitedLocation::contains(double lat, double lon) const {
    return geoDistance(latitude, longitude, lat, lon) <= radius;
}

void VisitedLocation::updateOrCreate(sql::Database& db, const VisitedLocation& place,
                                     std::int64_t pointsToAdd) {
    std::printf("%s\n", place.description.c_str());
    std::fflush(stdout);
    try {
        if (!place.id.empty()) {
            db.execute(
                "UPDATE \"VisitedLocation\" SET \"description\" = ?, \"points\" = IFNULL(\"points\", 0) + ?, "
                "\"lastVisitAt\" = ? WHERE \"id\" = ?",
                {place.description, pointsToAdd, place.lastVisitAt, place.id});
            if (db.changesCount() > 0) return;
        }
        VisitedLocation copy = place;
        copy.Record::insert(db);
    } catch (const std::exception& error) {
        printError(error, "Can't retrieve or store in VisitedLocation, error: ");
    }
}

std::vector<VisitedLocation> VisitedLocation::getAll(sql::Database& db) {
    try {
        std::vector<VisitedLocation> places;
        for (const sql::Row& row : sql::Row::fetchAll(db, "SELECT * FROM \"VisitedLocation\""))
            places.emplace_back(row);
        return places;
    } catch (const std::exception& error) {
        printError(error, "Can't retrieve or store in VisitedLocation, error: ");
        return {};
    }
}

}  // namespace mnemix
