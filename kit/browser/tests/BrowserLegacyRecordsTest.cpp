#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "common/DateFormatting.h"
#include "db/BrowserContextSwitch.h"
#include "db/BrowserURLVisited.h"
#include "db/DBStorage.h"
#include "db/DataMigration.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

Date at(const char* text) {
    return *sql::DatabaseValue(text).as<Date>();
}

// An older recorder database with the browser tables as it created them,
// and app.db beside it.
class LegacyCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        old = sql::DatabasePool::open(path("old.db"));
        old->write([](sql::Database& db) {
            db.execute(
                "CREATE TABLE \"BrowserContentSwitch\" (\n\"browserGuid\"    TEXT,\n\"windowId\"    TEXT,\n"
                "\"tabId\"    TEXT,\n\"switchType\"    TEXT,\n\"switchAt\"    TEXT,\n\"data\"    TEXT\n);");
            db.execute(
                "CREATE TABLE \"SideDataPoint\" (\n\"date\"    DATETIME,\n\"visitId\"    TEXT,\n\"event\"    "
                "TEXT,\n"
                "\"parentId\"    TEXT,\n\"data\"    TEXT);");
        });
        app = DBStorage::open(path("app.db"), false);
        ASSERT_TRUE(app);
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    void addOld(const std::string& sql) {
        old->write([&](sql::Database& db) { db.execute(sql); });
    }
    template <class Copy>
    std::string copy(Copy step) {
        testing::internal::CaptureStdout();
        old->read([&](sql::Database& source) { app->write([&](sql::Database& db) { step(db, source); }); });
        return testing::internal::GetCapturedStdout();
    }
    std::vector<BrowserContextSwitch> switches() {
        return app->read([](sql::Database& db) {
            std::vector<BrowserContextSwitch> out;
            for (const auto& row : sql::Row::fetchAll(db, "SELECT * FROM BrowserContextSwitch ORDER BY id"))
                out.emplace_back(row);
            return out;
        });
    }
    std::vector<BrowserURLVisitedDetail> details() {
        return app->read([](sql::Database& db) {
            std::vector<BrowserURLVisitedDetail> out;
            for (const auto& row :
                 sql::Row::fetchAll(db, "SELECT * FROM BrowserURLVisitedDetail ORDER BY id"))
                out.emplace_back(row);
            return out;
        });
    }
    bool marked(const char* marker) {
        return app->read([&](sql::Database& db) { return DataMigration::isDone(db, marker); });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> old;
    std::shared_ptr<sql::DatabasePool> app;
};

}  // namespace

// The older table holds everything as text: numbers come over as numbers,
// ids that are none as -1, rows without a time stay behind; the rest in time
// order.
TEST_F(LegacyCopy, ContextSwitchesComeOverOnceInTimeOrder) {
    addOld(
        R"(INSERT INTO BrowserContentSwitch (browserGuid, windowId, tabId, switchType, switchAt, data) VALUES
        ('g1', '12', '7', 'activated', '2021-03-04 05:06:07.800', '{"a":"b"}'),
        ('g1', 'abc', ' 8 ', 'created', '2021-03-04 05:06:05.000', NULL),
        ('g2', '3', '9', 'removed', NULL, '{}'),
        ('g2', '4', '1.5', 'moved', '2021-03-04 05:06:06.000', '{"n":1}'))");
    const std::string out = copy(BrowserContextSwitch::copyFromOld);
    EXPECT_NE(out.find("BrowserContextSwitch: 1 rows without a readable time left out"), std::string::npos)
        << out;
    EXPECT_NE(out.find("BrowserContextSwitch: 2 ids that are no numbers stored as -1"), std::string::npos)
        << out;

    struct Expected {
        const char* date;
        const char* guid;
        std::int64_t windowId, tabId;
        const char* type;
        std::map<std::string, std::string> data;
    };
    const Expected expected[] = {
        {"2021-03-04 05:06:05.000", "g1", -1, 8, "created", {}},
        {"2021-03-04 05:06:06.000", "g2", 4, -1, "moved", {{"n", "1"}}},
        {"2021-03-04 05:06:07.800", "g1", 12, 7, "activated", {{"a", "b"}}},
    };
    const auto rows = switches();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].date, at(expected[i].date)) << i;
        EXPECT_EQ(rows[i].browserGuid, expected[i].guid) << i;
        EXPECT_EQ(rows[i].windowId, expected[i].windowId) << i;
        EXPECT_EQ(rows[i].tabId, expected[i].tabId) << i;
        EXPECT_EQ(rows[i].switchType, expected[i].type) << i;
        EXPECT_EQ(rows[i].data, expected[i].data) << i;
    }
    EXPECT_EQ(rows[2].description().rfind("04.03.2021 05:06:07.8000 BrowserContextSwitch: activated", 0), 0u)
        << rows[2].description();
    EXPECT_TRUE(marked("BrowserContextSwitch.migrated0"));

    // Done once: later rows of the older table are not taken.
    addOld("INSERT INTO BrowserContentSwitch VALUES ('g3', '1', '1', 'late', '2021-03-05 00:00:00', '{}')");
    copy(BrowserContextSwitch::copyFromOld);
    EXPECT_EQ(switches().size(), 3u);
}

TEST_F(LegacyCopy, AnEmptyOlderTableStillMarksTheCopyDone) {
    struct Case {
        const char* marker;
        std::function<void(sql::Database&, sql::Database&)> step;
    };
    const Case cases[] = {{"BrowserContextSwitch.migrated0", BrowserContextSwitch::copyFromOld},
                          {"BrowserURLVisitedDetail.migrated0", BrowserURLVisitedDetail::copyFromOld}};
    for (const Case& c : cases) {
        EXPECT_FALSE(marked(c.marker));
        EXPECT_EQ(copy(c.step), "") << c.marker;
        EXPECT_TRUE(marked(c.marker));
    }
    EXPECT_TRUE(switches().empty());
    EXPECT_TRUE(details().empty());
}

TEST_F(LegacyCopy, DetailEventsWithoutParentOrVisitStayBehind) {
    addOld(R"(INSERT INTO SideDataPoint (date, visitId, event, parentId, data) VALUES
        ('2021-03-04 05:06:09.000', '20', 'scroll', '3', '{"y":"120"}'),
        ('2021-03-04 05:06:08.000', '20', 'click', '2', '{"x":"1","label":"Buy"}'),
        ('2021-03-04 05:06:07.000', NULL, 'orphan', '1', '{}'),
        ('2021-03-04 05:06:06.000', '21', 'root', NULL, '{}'))");
    copy(BrowserURLVisitedDetail::copyFromOld);
    auto rows = details();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].event, "click");
    EXPECT_EQ(rows[0].visitId, 20);
    EXPECT_EQ(rows[0].parentId, 2);
    EXPECT_EQ(rows[0].description(),
              "04.03.2021 05:06:08.0000 BrowserURLVisitedDetail: click [\"label\": \"Buy\", \"x\": \"1\"]");
    EXPECT_EQ(rows[1].event, "scroll");
    EXPECT_TRUE(marked("BrowserURLVisitedDetail.migrated0"));
    // The database fills id and createdAt.
    EXPECT_EQ(app->read([](sql::Database& db) {
        return sql::fetchValue<std::int64_t>(
            db, "SELECT count(*) FROM BrowserURLVisitedDetail WHERE createdAt IS NOT NULL");
    }),
              2);

    addOld("INSERT INTO SideDataPoint VALUES ('2021-03-05 00:00:00', '22', 'late', '1', '{}')");
    copy(BrowserURLVisitedDetail::copyFromOld);
    EXPECT_EQ(details().size(), 2u) << "copied once";
}

// A conversion of an older database into app.db runs every copy step,
// these two among them, to its end.
TEST_F(LegacyCopy, AConversionRunsEveryStepToMigrationDone) {
    addOld(R"(CREATE TABLE Location (date DATETIME, data TEXT);
        CREATE TABLE ScreenInfo (date DATETIME, data TEXT);
        CREATE TABLE DataPoint (date DATETIME, event TEXT, data TEXT);
        INSERT INTO BrowserContentSwitch VALUES ('g', '1', '2', 'activated', '2021-03-04 05:06:07', '{}');
        INSERT INTO SideDataPoint VALUES ('2021-03-04 05:06:08', '20', 'click', '2', '{}'))");
    old.reset();
    app.reset();
    testing::internal::CaptureStdout();
    DBStorage::migrate(path("old.db"), path("app.db"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("BrowserURLVisitedDetail\nBrowserContextSwitch\nMIGRATION DONE \n"), std::string::npos)
        << out;
    app = DBStorage::open(path("app.db"), false);
    ASSERT_TRUE(app);
    EXPECT_EQ(switches().size(), 1u);
    EXPECT_EQ(details().size(), 1u);
}

TEST(BrowserURLVisited, ContainsItsOwnTimeSpan) {
    const Date start = at("2024-05-01 10:00:00.000");
    BrowserURLVisited closed;
    closed.date = start;
    closed.closedAt = start.addingTimeInterval(60);
    BrowserURLVisited open;
    open.date = start;
    struct Case {
        const char* name;
        const BrowserURLVisited& visit;
        Date moment;
        bool inside;
    };
    const Case cases[] = {
        {"at its start", closed, start, true},
        {"at its end", closed, start.addingTimeInterval(60), true},
        {"a second before", closed, start.addingTimeInterval(-1), false},
        {"after its end", closed, start.addingTimeInterval(61), false},
        {"open, now", open, Date::now().addingTimeInterval(-1), true},
        {"open, in the future", open, Date::now().addingTimeInterval(3600), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.visit.contains(c.moment), c.inside) << c.name;
}

TEST(BrowserURLVisited, DescriptionAndJSONLeaveAbsentValuesOut) {
    BrowserURLVisited v;
    v.date = at("2024-05-01 10:00:00.000");
    v.url = "https://a.example/";
    v.title = "A";
    EXPECT_EQ(v.description(),
              "01.05.2024 10:00:00.0000 BrowserURLVisited: https://a.example/ dateDOMReady:- closedAt:- "
              "closedReason:- title:'A'");
    const auto j = v.json();
    for (const char* key : {"referringVisitId", "dateDOMReady", "closedAt", "closedReason"})
        EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_EQ(j.begin().key(), "date");
    v.closedAt = v.date.addingTimeInterval(5);
    v.closedReason = "close";
    const auto back = BrowserURLVisited::fromJSON(v.json());
    EXPECT_EQ(back.closedAt, v.closedAt);
    EXPECT_EQ(back.closedReason, "close");
    EXPECT_FALSE(back.referringVisitId);
    auto withNull = nlohmann::json(v.json());
    withNull["referringVisitId"] = nullptr;
    EXPECT_FALSE(BrowserURLVisited::fromJSON(withNull).referringVisitId);
    withNull.erase("url");
    EXPECT_THROW(BrowserURLVisited::fromJSON(withNull), nlohmann::json::exception);
}

// The row form round-trips every field; absent optionals are NULL and read
// back absent, a missing required column fails.
TEST(BrowserURLVisited, RowFormKeepsEveryField) {
    QTemporaryDir dir;
    auto pool = sql::DatabasePool::open(dir.filePath("rows.db").toStdString());
    BrowserURLVisited full;
    full.date = at("2024-05-01 10:00:00.000");
    full.event = "visit";
    full.browserId = 7;
    full.url = "https://a.example/";
    full.title = "A";
    full.referringVisitId = 41;
    full.transition = "link";
    full.browser = "Chrome";
    full.browserGuid = "g-1";
    full.visitId = 42;
    full.windowId = 3;
    full.index = 2;
    full.tabId = 9;
    full.dateDOMReady = full.date.addingTimeInterval(1);
    full.closedAt = full.date.addingTimeInterval(60);
    full.closedReason = "closed";
    BrowserURLVisited bare = full;
    bare.referringVisitId.reset();
    bare.dateDOMReady.reset();
    bare.closedAt.reset();
    bare.closedReason.reset();

    for (const BrowserURLVisited& visit : {full, bare}) {
        sql::PersistenceContainer container;
        visit.encode(container);
        std::string names, marks;
        std::vector<sql::DatabaseValue> values;
        for (const auto& [name, value] : container.columns()) {
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(value);
        }
        const auto back = pool->write([&](sql::Database& db) {
            db.execute("drop table if exists visits");
            db.execute("create table visits (" + names + ")");
            db.execute("insert into visits (" + names + ") values (" + marks + ")",
                       sql::StatementArguments(values));
            return BrowserURLVisited(*sql::Row::fetchOne(db, "select * from visits"));
        });
        EXPECT_EQ(nlohmann::json(back.json()), nlohmann::json(visit.json()));
    }
    pool->read([](sql::Database& db) {
        EXPECT_THROW(BrowserURLVisited(*sql::Row::fetchOne(db, "select date, url from visits")),
                     sql::DatabaseError);
    });
}

TEST(BrowserURLVisitedDetail, JSONNeedsDataButNotAParent) {
    const nlohmann::json withoutParent = {
        {"date", 10.0}, {"visitId", 3}, {"event", "click"}, {"data", {{"k", "v"}}}};
    const auto d = BrowserURLVisitedDetail::fromJSON(withoutParent);
    EXPECT_FALSE(d.parentId);
    EXPECT_EQ(d.data.at("k"), "v");
    EXPECT_EQ(nlohmann::json(d.json()), withoutParent);
    auto withoutData = withoutParent;
    withoutData.erase("data");
    EXPECT_THROW(BrowserURLVisitedDetail::fromJSON(withoutData), nlohmann::json::exception);
    BrowserURLVisitedDetail empty;
    empty.date = at("2024-05-01 10:00:00.000");
    empty.event = "e";
    EXPECT_EQ(empty.description(), "01.05.2024 10:00:00.0000 BrowserURLVisitedDetail: e [:]");
}
