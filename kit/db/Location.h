#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "sql/DatabasePool.h"
#include "sql/Record.h"

class QGeoPositionInfo;

namespace mnemix {

class MainMigrations;

// One position as the location service reports it. Values the service does
// not know are negative (accuracies, speed, course) or 0 (altitude).
struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = -1;
    double verticalAccuracy = -1;
    double speed = -1;
    double course = -1;
    Date timestamp;

    static GeoPosition from(const QGeoPositionInfo& info);
};

// One stored position of table Location.
struct Location : sql::Record<Location> {
    struct LocationData {
        double latitude = 0;
        double longitude = 0;
        double altitude = 0;
        double horizontalAccuracy = 0;
        double verticalAccuracy = 0;
        double speed = 0;
        double course = 0;
        Date timestamp;

        // JSON with the eight keys sorted, timestamp in ms since 1970.
        // Throws std::invalid_argument for a value that is not finite.
        std::string json() const;
        // Throws std::invalid_argument for text that is not such an object.
        static LocationData fromJSON(const std::string& text);
        bool operator==(const LocationData&) const = default;
    };

    Date date;
    LocationData data;

    Location(Date date, LocationData data) : date(date), data(data) {}
    explicit Location(const sql::Row& row);
    static Location from(const GeoPosition& position);

    static std::string databaseTableName() { return "Location"; }
    void encode(sql::PersistenceContainer& container) const;
    void didInsert(std::int64_t) {}

    // "<asDate> Location: latitude: ..., longitude: ..., ..."
    std::string description() const;

    // Queues the insert of one position; a failure is printed on standard
    // output and the position is lost.
    static void insert(std::shared_ptr<sql::DatabasePool> pool, const GeoPosition& position);
    // Every row, oldest first; throws database errors.
    static std::vector<Location> allByDate(sql::Database& db);
    // The copy of positions from an older database into app.db (marker
    // "Location.migrated0"), inside the caller's write of `db`; throws the
    // first failed statement.
    static void copyLocations(sql::Database& db, sql::Database& old);

    // "Location0": drops any Location table and creates it.
    static void createTable(sql::Database& db);

    // The location step of app.db ("Location0") and the old database's copy
    // of positions. The tables of places and visits come with the
    // application steps ("App3", "App4", "App7").
    static void registerMigrations(MainMigrations& migrations);
};

}  // namespace mnemix
