#include "db/Location.h"

#include <fmt/format.h>

#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/DateFormatting.h"
#include "db/AsyncWrites.h"
#include "db/DBStorage.h"
#include "db/DataMigration.h"
#include "db/MainMigrations.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

constexpr const char* copyMarker = "Location.migrated0";

nlohmann::json number(double value, const char* key) {
    if (!std::isfinite(value)) throw std::invalid_argument(fmt::format("{} is not a finite number", key));
    return value;
}

double readNumber(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) throw std::invalid_argument(fmt::format("{} missing", key));
    return it->get<double>();
}

}  // namespace

GeoPosition GeoPosition::from(const QGeoPositionInfo& info) {
    GeoPosition p;
    const QGeoCoordinate c = info.coordinate();
    p.latitude = c.latitude();
    p.longitude = c.longitude();
    if (c.type() == QGeoCoordinate::Coordinate3D && std::isfinite(c.altitude())) p.altitude = c.altitude();
    auto attribute = [&](QGeoPositionInfo::Attribute a) {
        return info.hasAttribute(a) && std::isfinite(info.attribute(a)) ? info.attribute(a) : -1.0;
    };
    p.horizontalAccuracy = attribute(QGeoPositionInfo::HorizontalAccuracy);
    p.verticalAccuracy = attribute(QGeoPositionInfo::VerticalAccuracy);
    p.speed = attribute(QGeoPositionInfo::GroundSpeed);
    p.course = attribute(QGeoPositionInfo::Direction);
    p.timestamp = info.timestamp().isValid()
                      ? Date::fromTimeIntervalSince1970(info.timestamp().toMSecsSinceEpoch() / 1000.0)
                      : Date::now();
    return p;
}

std::string Location::LocationData::json() const {
    nlohmann::json object = nlohmann::json::object();
    object["latitude"] = number(latitude, "latitude");
    object["longitude"] = number(longitude, "longitude");
    object["altitude"] = number(altitude, "altitude");
    object["horizontalAccuracy"] = number(horizontalAccuracy, "horizontalAccuracy");
    object["verticalAccuracy"] = number(verticalAccuracy, "verticalAccuracy");
    object["speed"] = number(speed, "speed");
    object["course"] = number(course, "course");
    const double ms = number(timestamp.timeIntervalSince1970() * 1000.0, "timestamp").get<double>();
    // Whole milliseconds are written as integers, like the other writers
    // of this column do.
    if (ms == std::trunc(ms) && std::fabs(ms) < 9e15)
        object["timestamp"] = static_cast<std::int64_t>(ms);
    else
        object["timestamp"] = ms;
    return object.dump();  // nlohmann's objects keep their keys sorted
}

Location::LocationData Location::LocationData::fromJSON(const std::string& text) {
    const auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) throw std::invalid_argument("Location data is not a JSON object");
    LocationData d;
    d.latitude = readNumber(object, "latitude");
    d.longitude = readNumber(object, "longitude");
    d.altitude = readNumber(object, "altitude");
    d.horizontalAccuracy = readNumber(object, "horizontalAccuracy");
    d.verticalAccuracy = readNumber(object, "verticalAccuracy");
    d.speed = readNumber(object, "speed");
    d.course = readNumber(object, "course");
    d.timestamp = Date::fromTimeIntervalSince1970(readNumber(object, "timestamp") / 1000.0);
    return d;
}

Location::Location(const sql::Row& row)
    : date(row.require<Date>("date")), data(LocationData::fromJSON(row.require<std::string>("data"))) {}

Location Location::from(const GeoPosition& p) {
    return Location(p.timestamp, LocationData{p.latitude, p.longitude, p.altitude, p.horizontalAccuracy,
                                              p.verticalAccuracy, p.speed, p.course, p.timestamp});
}

void Location::encode(sql::PersistenceContainer& container) const {
    container.set("date", date);
    container.set("data", data.json());
}

std::string Location::description() const {
    return fmt::format(
        "{} Location: latitude: {}, longitude: {}, altitude: {}, horizontalAccuracy: {}, verticalAccuracy: "
        "{}, "
        "speed: {}, course: {}, timestamp: {}",
        asDate(date), data.latitude, data.longitude, data.altitude, data.horizontalAccuracy,
        data.verticalAccuracy, data.speed, data.course, asDate(data.timestamp));
}

void Location::insert(std::shared_ptr<sql::DatabasePool> pool, const GeoPosition& position) {
    AsyncWrites::shared().write(std::move(pool), [location = from(position)](sql::Database& db) mutable {
        try {
            location.Record::insert(db);
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            std::fflush(stdout);
        }
    });
}

std::vector<Location> Location::allByDate(sql::Database& db) {
    std::vector<Location> locations;
    for (const sql::Row& row : sql::Row::fetchAll(db, "SELECT * FROM \"Location\" ORDER BY \"date\" ASC"))
        locations.emplace_back(row);
    return locations;
}

void Location::copyLocations(sql::Database& db, sql::Database& old) {
    if (DataMigration::isDone(db, copyMarker)) return;
    db.execute("DELETE FROM \"Location\"");
    const auto rows = sql::Row::fetchAll(
        old, "SELECT * FROM \"Location\" WHERE \"data\" IS NOT NULL ORDER BY \"date\" ASC");
    for (const sql::Row& row : rows) Location(row).Record::insert(db);
    DataMigration::migrationDone(db, copyMarker);
}

void Location::createTable(sql::Database& db) {
    db.execute("DROP TABLE IF EXISTS \"Location\"");
    db.execute(
        "CREATE TABLE \"Location\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"date\" DATETIME, \"data\", "
        "\"createdAt\" DATETIME DEFAULT CURRENT_TIMESTAMP)");
    db.execute("CREATE INDEX \"Location_on_date\" ON \"Location\"(\"date\")");
}

void Location::registerMigrations(MainMigrations& migrations) {
    migrations.add("Location0", Location::createTable);
    DBStorage::setMigrateFromOld(DBStorage::OldDataCopy::location, Location::copyLocations);
}

}  // namespace mnemix
