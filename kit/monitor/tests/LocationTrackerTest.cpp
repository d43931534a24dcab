// test-labels: threads
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNmeaPositionInfoSource>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "db/AsyncWrites.h"
#include "db/DBStorage.h"
#include "db/DataMigration.h"
#include "db/Location.h"
#include "monitor/LocationGeocoder.h"
#include "monitor/LocationTracker.h"
#include "monitor/VisitedLocation.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

// About one metre of latitude, in degrees.
constexpr double metre = 1.0 / 111195.0;
constexpr double latA = 48.8566, lonA = 2.3522;
constexpr double latB = latA + 1000 * metre;
constexpr double latC = latA + 5000 * metre;

using testsupport::spin;

Location at(double lat, double lon, double seconds) {
    Location::LocationData d;
    d.latitude = lat;
    d.longitude = lon;
    d.timestamp = Date::fromTimeIntervalSince1970(1700000000 + seconds);
    return Location(d.timestamp, d);
}

// A Nominatim-style server on the loopback interface; `answer` gives the
// status and body for a coordinate.
class FakeGeocoder : public QObject {
public:
    std::function<std::pair<int, std::string>(double lat, double lon)> answer;
    int requests = 0;

    FakeGeocoder() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
    }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/geo").arg(server_.serverPort())); }

private:
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            buffers_[socket] += socket->readAll();
            const QByteArray& request = buffers_[socket];
            if (!request.contains("\r\n\r\n")) return;
            const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
            const QUrl target(QString::fromUtf8(line.value(1)));
            const QUrlQuery query(target);
            ++requests;
            auto [status, body] =
                answer(query.queryItemValue("lat").toDouble(), query.queryItemValue("lon").toDouble());
            socket->write(QString("HTTP/1.1 %1 X\r\nContent-Type: application/json\r\nContent-Length: %2\r\n"
                                  "Connection: close\r\n\r\n")
                              .arg(status)
                              .arg(body.size())
                              .toUtf8() +
                          QByteArray::fromStdString(body));
            buffers_.erase(socket);
            socket->disconnectFromHost();
        });
    }
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

std::string place(const char* name, const char* city) {
    return std::string(R"({"name":")") + name + R"(","address":{"road":"Rue X","house_number":"3","city":")" +
           city + R"(","postcode":"75001","state":"IDF","country":"France","country_code":"fr"}})";
}

class LocationTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = DBStorage::open(std::filesystem::path(dir.path().toStdString()) / "app.db", false);
        ASSERT_TRUE(pool);
    }

    void storePositions(const std::vector<Location>& points) {
        pool->write([&](sql::Database& db) {
            for (Location p : points) p.Record::insert(db);
        });
    }

    std::unique_ptr<LocationTracker> makeTracker(
        bool geocoding, std::function<std::unique_ptr<QGeoPositionInfoSource>()> source = {}) {
        LocationTracker::Environment env;
        env.makeSource = source ? source : [] { return std::unique_ptr<QGeoPositionInfoSource>(); };
        env.isAuthorized = [](QGeoPositionInfoSource* s) { return s != nullptr; };
        const QUrl url = fake.url();
        env.makeGeocoder = [geocoding, url]() -> std::unique_ptr<ReverseGeocoder> {
            if (!geocoding) return nullptr;
            return std::make_unique<NominatimGeocoder>(url, 0.0);
        };
        return std::make_unique<LocationTracker>(std::move(env));
    }

    // Starts the tracker and waits for its rebuild; the result it gave.
    bool startAndRebuild(LocationTracker& tracker) {
        std::optional<bool> stored;
        QObject::connect(&tracker, &LocationTracker::rebuildFinished, [&](bool s) { stored = s; });
        tracker.start(pool);
        spin(testsupport::hangGuardMs, [&] { return stored.has_value(); });
        EXPECT_TRUE(stored.has_value()) << "rebuild did not finish";
        return stored.value_or(false);
    }

    bool rebuilt() {
        return pool->read([](sql::Database& db) { return DataMigration::isDone(db, "v4"); });
    }

    // "<name>|<city>|<points>" per place, in table order.
    std::vector<std::string> places() {
        return pool->read([](sql::Database& db) {
            std::vector<std::string> out;
            for (const auto& p : VisitedLocation::getAll(db))
                out.push_back(p.name + "|" + p.city + "|" + std::to_string(p.numberPoints));
            return out;
        });
    }

    // "<place name>:<from>-<to>" per visit, in time order; `from`/`to` as
    // seconds after the first position, "?" for a visit without a place.
    std::vector<std::string> visits() {
        return pool->read([](sql::Database& db) {
            std::vector<std::string> out;
            for (const auto& row : sql::Row::fetchAll(
                     db,
                     "SELECT v.*, p.name AS placeName FROM LocationVisit v LEFT JOIN VisitedLocation p "
                     "ON p.id = v.visitedLocationId ORDER BY v.\"from\", v.\"to\"")) {
                LocationVisit v(row);
                auto secs = [](Date d) {
                    return std::to_string(
                        static_cast<int>(std::lround(d.timeIntervalSince1970() - 1700000000)));
                };
                out.push_back(row.get<std::string>("placeName").value_or("?") + ":" + secs(v.from) + "-" +
                              secs(v.to));
            }
            return out;
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    FakeGeocoder fake;
};

TEST(LocationClusteringTest, RegionsAndVisitsFollowThePositions) {
    struct Case {
        const char* name;
        std::vector<Location> points;
        std::vector<std::int64_t> regionPoints;
        // Region index and first/last position index of each visit.
        std::vector<std::tuple<int, int, int>> visits;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}, {}},
        {"one position", {at(latA, lonA, 0)}, {1}, {{0, 0, 0}}},
        {"A A B A",
         {at(latA, lonA, 0), at(latA + 10 * metre, lonA, 10), at(latB, lonA, 20), at(latA, lonA, 30)},
         {3, 1},
         {{0, 0, 1}, {1, 2, 2}, {0, 3, 3}}},
        // The third lies 75 m from both circles' centres: the first one made.
        {"overlapping pair",
         {at(latA, lonA, 0), at(latA + 150 * metre, lonA, 10), at(latA + 75 * metre, lonA, 20)},
         {2, 1},
         {{0, 0, 0}, {1, 1, 1}, {0, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [regions, visits] = LocationTracker::makeRegionsAndVisits(c.points);
        ASSERT_EQ(regions.size(), c.regionPoints.size());
        for (std::size_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(regions[i].numberPoints, c.regionPoints[i]);
            EXPECT_EQ(regions[i].radius, 100.0);
        }
        if (!regions.empty()) {
            EXPECT_EQ(regions[0].identifier, "48.8566  2.3522");
            EXPECT_EQ(regions[0].lastVisitAt, c.points[0].date);
            EXPECT_NE(regions[0].id, "");
        }
        ASSERT_EQ(visits.size(), c.visits.size());
        for (std::size_t i = 0; i < visits.size(); ++i) {
            auto [region, first, last] = c.visits[i];
            EXPECT_EQ(visits[i].visitedLocationId, regions[region].id) << "visit " << i;
            EXPECT_EQ(visits[i].from, c.points[first].date) << "visit " << i;
            EXPECT_EQ(visits[i].to, c.points[last].date) << "visit " << i;
        }
    }
}

TEST(LocationRecordTest, DataIsSortedJSONWithMillisecondsAndNoNonFiniteValues) {
    Location::LocationData d{48.5, 2.25, 35, 5, 3, -1, -1, Date::fromTimeIntervalSince1970(1700000000.123)};
    EXPECT_EQ(d.json(),
              R"({"altitude":35.0,"course":-1.0,"horizontalAccuracy":5.0,"latitude":48.5,"longitude":2.25,)"
              R"("speed":-1.0,"timestamp":1700000000123,"verticalAccuracy":3.0})");
    const auto back = Location::LocationData::fromJSON(d.json());
    EXPECT_EQ(back.speed, -1);
    EXPECT_NEAR(back.timestamp.timeIntervalSince1970(), 1700000000.123, 1e-6);
    d.altitude = std::nan("");
    EXPECT_THROW(d.json(), std::invalid_argument);
}

TEST_F(LocationTrackerTest, Location0DropsStoredPositions) {
    storePositions({at(latA, lonA, 0)});
    pool->write([](sql::Database& db) {
        EXPECT_EQ(Location::allByDate(db).size(), 1u);
        Location::createTable(db);
        EXPECT_EQ(Location::allByDate(db).size(), 0u);
    });
}

// A failed geocoding leaves the stored places, visits and the marker as they
// were; the next start rebuilds them all.
TEST_F(LocationTrackerTest, RebuildStoresNothingUntilEveryGeocodingAnswered) {
    pool->write([](sql::Database& db) {
        VisitedLocation old("OLD", latC, lonA, "old", "Old place", "France", "Paris", "home", 100, Date{}, 7,
                            "", "", "FR");
        VisitedLocation::updateOrCreate(db, old, 7);
    });
    storePositions({at(latA, lonA, 0), at(latA, lonA, 10), at(latB, lonA, 20), at(latA, lonA, 30),
                    at(latC + 3000 * metre, lonA, 40)});
    bool failB = true;
    fake.answer = [&](double lat, double) -> std::pair<int, std::string> {
        if (std::fabs(lat - latA) < 1e-6) return {200, place("Cafe A", "Paris")};
        if (std::fabs(lat - latB) < 1e-6)
            return failB ? std::pair<int, std::string>{500, "{}"}
                         : std::pair<int, std::string>{200, place("Park B", "Paris")};
        return {200, R"({"error":"Unable to geocode"})"};
    };

    {
        auto tracker = makeTracker(true);
        EXPECT_FALSE(startAndRebuild(*tracker));
        EXPECT_FALSE(rebuilt());
        EXPECT_EQ(places(), std::vector<std::string>{"Old place|Paris|7"});
        ASSERT_EQ(tracker->visitedLocations().size(), 1u);
        EXPECT_EQ(tracker->visitedLocations()[0].alias, "home");
    }

    failB = false;
    auto tracker = makeTracker(true);
    EXPECT_TRUE(startAndRebuild(*tracker));
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(places(), (std::vector<std::string>{"Cafe A|Paris|3", "Park B|Paris|1", "no name|-|1"}));
    EXPECT_EQ(visits(),
              (std::vector<std::string>{"Cafe A:0-10", "Park B:20-20", "Cafe A:30-30", "no name:40-40"}));
    EXPECT_EQ(tracker->visitedLocations().size(), 3u);
}

TEST_F(LocationTrackerTest, RebuildWithoutPositionsOnlyStoresTheMarker) {
    auto tracker = makeTracker(false);
    EXPECT_TRUE(startAndRebuild(*tracker));
    EXPECT_TRUE(rebuilt());
    EXPECT_TRUE(places().empty());
    EXPECT_TRUE(visits().empty());
}

// Places loaded at start count one point per position, and a stay goes on
// while the positions stay in one place.
TEST_F(LocationTrackerTest, LivePositionsCountOnceAndExtendTheVisit) {
    pool->write([](sql::Database& db) {
        DataMigration::migrationDone(db, "v4");
        VisitedLocation home("HOME", latA, lonA, "home", "Home", "France", "Paris", "", 100, Date{}, 5, "",
                             "", "FR");
        VisitedLocation::updateOrCreate(db, home, 5);
    });
    auto tracker = makeTracker(false);
    tracker->start(pool);
    ASSERT_EQ(tracker->visitedLocations().size(), 1u);

    GeoPosition p;
    p.latitude = latA + 20 * metre;
    p.longitude = lonA;
    tracker->didUpdateLocations({p});
    tracker->didUpdateLocations({p});
    EXPECT_EQ(places(), std::vector<std::string>{"Home|Paris|7"});
    auto homeVisits =
        pool->read([](sql::Database& db) { return sql::Row::fetchAll(db, "SELECT * FROM LocationVisit"); });
    ASSERT_EQ(homeVisits.size(), 1u);
    EXPECT_EQ(homeVisits[0].get<std::string>("visitedLocationId"), "HOME");

    // Outside every place, geocoding off: an address-less place.
    p.latitude = latB;
    tracker->didUpdateLocations({p});
    spin(testsupport::hangGuardMs, [&] { return tracker->visitedLocations().size() == 2; });
    EXPECT_EQ(places(), (std::vector<std::string>{"Home|Paris|7", "no name|-|1"}));
    const auto latest = pool->read([](sql::Database& db) { return LocationVisit::getLatestVisit(db); });
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->visitedLocationId, tracker->visitedLocations()[1].id);
}

// A position that arrives during the rebuild and was already stored (and so
// read by it) counts once; a newer one waits and then counts.
TEST_F(LocationTrackerTest, PositionsDuringTheRebuildCountOnce) {
    fake.answer = [](double, double) -> std::pair<int, std::string> { return {200, place("Cafe A", "Paris")}; };
    const Location stored = at(latA, lonA, 0);
    storePositions({stored});
    auto tracker = makeTracker(true);
    std::optional<bool> finished;
    QObject::connect(tracker.get(), &LocationTracker::rebuildFinished, [&](bool s) { finished = s; });
    tracker->start(pool);
    GeoPosition live;
    live.latitude = latA;
    live.longitude = lonA;
    live.timestamp = stored.date.addingTimeInterval(0.0004);  // the same time, before the cut
    tracker->didUpdateLocations({live});
    live.timestamp = stored.date.addingTimeInterval(60);
    tracker->didUpdateLocations({live});
    spin(testsupport::hangGuardMs, [&] { return finished.has_value(); });
    ASSERT_EQ(finished, std::optional<bool>(true));
    EXPECT_EQ(places(), std::vector<std::string>{"Cafe A|Paris|2"});
}

TEST(LocationGeocoderTest, ParsesAddressesAndNoAnswer) {
    auto found = NominatimGeocoder::parse(QByteArray::fromStdString(place("Cafe A", "Paris")), latA, lonA);
    ASSERT_FALSE(found.error);
    ASSERT_EQ(found.placemarks.size(), 1u);
    const Placemark& p = found.placemarks[0];
    EXPECT_EQ(p.name, "Cafe A");
    EXPECT_EQ(p.thoroughfare, "Rue X");
    EXPECT_EQ(p.subThoroughfare, "3");
    EXPECT_EQ(p.locality, "Paris");
    EXPECT_EQ(p.isoCountryCode, "FR");
    EXPECT_EQ(p.description(), "Cafe A, Rue X 3, 75001 Paris, IDF, France @ <+48.85660000,+2.35220000>");

    auto none = NominatimGeocoder::parse(R"({"error":"Unable to geocode"})", latA, lonA);
    EXPECT_FALSE(none.error);
    EXPECT_TRUE(none.placemarks.empty());
    EXPECT_TRUE(NominatimGeocoder::parse("<html>", latA, lonA).error);
}

// NMEA sentence with its checksum.
QByteArray rmc(double seconds, double lat, double lon) {
    const int h = static_cast<int>(seconds) / 3600, m = static_cast<int>(seconds) / 60 % 60;
    const double s = std::fmod(seconds, 60.0);
    auto dm = [](double v) { return std::floor(v) * 100 + (v - std::floor(v)) * 60; };
    const QString body = QString("GPRMC,%1%2%3,A,%4,N,%5,E,0.0,0.0,141123,,,A")
                             .arg(h, 2, 10, QChar('0'))
                             .arg(m, 2, 10, QChar('0'))
                             .arg(s, 5, 'f', 2, QChar('0'))
                             .arg(dm(lat), 9, 'f', 4, QChar('0'))
                             .arg(dm(lon), 10, 'f', 4, QChar('0'));
    int sum = 0;
    for (char ch : body.toLatin1()) sum ^= static_cast<unsigned char>(ch);
    return QString("$%1*%2\r\n").arg(body).arg(sum, 2, 16, QChar('0')).toUpper().toLatin1();
}

class StoringDelegate : public LocationTrackerDelegate {
public:
    explicit StoringDelegate(std::shared_ptr<sql::DatabasePool> pool) : pool(std::move(pool)) {}
    void didUpdateLocation(const GeoPosition& location) override {
        ++count;
        Location::insert(pool, location);
    }
    std::shared_ptr<sql::DatabasePool> pool;
    int count = 0;
};

// A replayed position log goes to the delegate (stored as positions) and
// becomes places and visits.
TEST_F(LocationTrackerTest, ReplayedPositionLogBuildsPlacesAndVisits) {
    fake.answer = [](double lat, double) -> std::pair<int, std::string> {
        return {200, place(lat < latA + 500 * metre ? "Cafe A" : "Park B", "Paris")};
    };
    const QString log = dir.filePath("positions.nmea");
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::vector<std::pair<double, double>> track = {
            {latA, lonA}, {latA + 5 * metre, lonA}, {latA, lonA}, {latB, lonA}, {latB, lonA}, {latA, lonA}};
        for (std::size_t i = 0; i < track.size(); ++i)
            file.write(rmc(36000 + 0.3 * static_cast<double>(i), track[i].first, track[i].second));
    }
    auto tracker = makeTracker(true, [log] {
        auto source = std::make_unique<QNmeaPositionInfoSource>(QNmeaPositionInfoSource::SimulationMode);
        auto* file = new QFile(log, source.get());  // owned by the source
        file->open(QIODevice::ReadOnly);
        source->setDevice(file);
        source->setUpdateInterval(0);
        return source;
    });
    StoringDelegate delegate(pool);
    tracker->delegate = &delegate;
    EXPECT_TRUE(startAndRebuild(*tracker));
    EXPECT_TRUE(tracker->isUpdating());
    spin(testsupport::hangGuardMs,
         [&] { return delegate.count >= 6 && places().size() == 2 && visits().size() == 3; });
    AsyncWrites::shared().drain();

    EXPECT_EQ(delegate.count, 6);
    const auto stored = pool->read([](sql::Database& db) { return Location::allByDate(db); });
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_NEAR(stored[3].data.latitude, latB, 1e-5);
    EXPECT_EQ(stored[0].data.speed, 0);
    EXPECT_EQ(places(), (std::vector<std::string>{"Cafe A|Paris|4", "Park B|Paris|2"}));
    const auto v = visits();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].substr(0, 7), "Cafe A:");
    EXPECT_EQ(v[1].substr(0, 7), "Park B:");
    EXPECT_EQ(v[2].substr(0, 7), "Cafe A:");
}

}  // namespace
