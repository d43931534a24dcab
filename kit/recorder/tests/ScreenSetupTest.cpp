#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "LogCapture.h"
#include "db/Application.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "db/ScreenInfo.h"
#include "db/ScreenSetup.h"
#include "monitor/ActivityQueries.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

platform::ScreenInfo screen(QRectF frame, QByteArray edid = {}) {
    platform::ScreenInfo s;
    s.frame = frame;
    if (!edid.isEmpty()) s.edid = edid;
    return s;
}

// An EDID block whose monitor-name descriptor says `name`.
QByteArray edidNamed(const char* name) {
    QByteArray e(128, '\0');
    const char header[8] = {0, char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), 0};
    e.replace(0, 8, QByteArray(header, 8));
    e[8] = 0x10;  // a vendor
    e[9] = char(0xac);
    e[10] = 0x42;  // a product
    const int d = 54;
    e[d + 3] = char(0xfc);
    QByteArray text = QByteArray(name).left(13);
    text.append('\n');
    while (text.size() < 13) text.append(' ');
    e.replace(d + 5, 13, text);
    return e;
}

const QRectF mainFrame(0, 0, 1920, 1080);
const QRectF rightFrame(1920, 56, 1280, 1024);

class ScreenSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScreenSetup::current().reset();
        MainMigrations m;
        db::registerApplicationMigrations(m);
        ScreenSetup::registerMigrations(m);
        migrator = m.migrator();
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false, &migrator);
        ASSERT_TRUE(pool);
    }
    void TearDown() override { ScreenSetup::current().reset(); }

    std::vector<ScreenSetup> rows() {
        ScreenSetup::waitForPendingWrites();
        return pool->read([](sql::Database& db) {
            return ScreenSetup::fetchAll(db, "select * from ScreenSetup order by id");
        });
    }

    QTemporaryDir dir;
    sql::DatabaseMigrator migrator;
    std::shared_ptr<sql::DatabasePool> pool;
};

TEST_F(ScreenSetupTest, StoresARowOnlyWhenTheFramesChange) {
    struct Step {
        const char* what;
        std::vector<platform::ScreenInfo> screens;
        bool writes;
    };
    const std::vector<Step> steps = {
        {"the first call always writes", {screen(mainFrame)}, true},
        {"the same again", {screen(mainFrame)}, false},
        {"a name change alone", {screen(mainFrame, edidNamed("Renamed"))}, false},
        {"a monitor added", {screen(mainFrame), screen(rightFrame)}, true},
        {"the two swapped", {screen(rightFrame), screen(mainFrame)}, true},
        {"one moved", {screen(rightFrame), screen(mainFrame.translated(0, 10))}, true},
        {"unplugged", {screen(rightFrame)}, true},
        {"plugged back", {screen(rightFrame), screen(mainFrame.translated(0, 10))}, true},
    };
    std::size_t expected = 0;
    for (const Step& step : steps) {
        ScreenSetup::storeIfChanged(pool, step.screens);
        expected += step.writes;
        const auto stored = rows();
        ASSERT_EQ(stored.size(), expected) << step.what;
        std::vector<QRectF> frames;
        for (const auto& s : step.screens) frames.push_back(s.frame);
        EXPECT_EQ(ScreenSetup::current()->screenFrames(), frames) << step.what;
        EXPECT_EQ(stored.back().screenFrames(), frames) << step.what;
    }

    // A new process writes its first setup even when the last row is equal.
    ScreenSetup::current().reset();
    ScreenSetup::storeIfChanged(pool, steps.back().screens);
    EXPECT_EQ(rows().size(), expected + 1);
}

TEST_F(ScreenSetupTest, RowKeepsNamesAndFramesInItsJSONColumn) {
    ScreenSetup::storeIfChanged(pool, {screen(mainFrame, edidNamed("DELL U2720Q")), screen(rightFrame)});
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].screens.size(), 2u);
    EXPECT_EQ(stored[0].screens[0].name, "\"DELL U2720Q\" (0.0, 0.0, 1920.0, 1080.0)");
    EXPECT_EQ(stored[0].screens[1].name, "\"Unknown screen\" (1920.0, 56.0, 1280.0, 1024.0)");
    EXPECT_EQ(stored[0].screens[1].frame, rightFrame);

    const auto json = pool->read([](sql::Database& db) {
        return nlohmann::json::parse(
            sql::fetchValue<std::string>(db, "select screens from ScreenSetup").value());
    });
    EXPECT_EQ(json[1]["frame"], nlohmann::json::parse("[[1920,56],[1280,1024]]"));
    EXPECT_EQ(json[1].size(), 2u);

    // A row without names (as imported) has no "name" key and reads back none.
    pool->write([](sql::Database& db) { ScreenSetup(Date::now(), {{std::nullopt, mainFrame}}).insert(db); });
    const auto imported = pool->read([](sql::Database& db) {
        return nlohmann::json::parse(
            sql::fetchValue<std::string>(db, "select screens from ScreenSetup order by id desc limit 1")
                .value());
    });
    EXPECT_FALSE(imported[0].contains("name"));
    EXPECT_FALSE(rows().back().screens[0].name);
    EXPECT_NE(
        stored[0].description().find(" ScreenSetup: screens:[ScreenData(name: Optional(\"\\\"DELL U2720Q\\\" "
                                     "(0.0, 0.0, 1920.0, 1080.0)\"), frame: (0.0, 0.0, 1920.0, 1080.0)), "),
        std::string::npos)
        << stored[0].description();
}

TEST_F(ScreenSetupTest, FailedInsertIsLoggedAndNotRetried) {
    pool->writeWithoutTransaction([](sql::Database& db) { db.execute("DROP TABLE ScreenSetup"); });
    testsupport::LogCapture log;
    ScreenSetup::storeIfChanged(pool, {screen(mainFrame)});
    ScreenSetup::waitForPendingWrites();
    EXPECT_TRUE(log.contains("ScreenSetup.recordState SQLite error 1: no such table: ScreenSetup"))
        << ::testing::PrintToString(log.messages());
    ASSERT_TRUE(ScreenSetup::current());

    log.clear();
    ScreenSetup::storeIfChanged(pool, {screen(mainFrame)});
    ScreenSetup::waitForPendingWrites();
    EXPECT_FALSE(log.contains("ScreenSetup.recordState"));
}

// The app's timeline asks the activity queries for the screens of a shown
// frame: without any reader put in place they come from these rows (with
// none, window outlines had no screens to be placed on).
TEST_F(ScreenSetupTest, TheActivityQueriesReadTheStoredSetups) {
    const Date first = Date::fromTimeIntervalSince1970(1'700'000'000);
    pool->write([&](sql::Database& db) {
        ScreenSetup(first, {{std::nullopt, mainFrame}, {std::nullopt, rightFrame}}).insert(db);
    });
    const mnemix::ActivityQueries queries(pool);
    EXPECT_EQ(queries.getScreenFramesAt(Date::fromTimeIntervalSince1970(1'700'000'050)),
              (std::vector<QRectF>{mainFrame, rightFrame}));
    EXPECT_TRUE(queries.getScreenFramesAt(Date::fromTimeIntervalSince1970(1'699'999'000)).empty());
}

TEST_F(ScreenSetupTest, SetupAtADateIsTheNewestRowAtOrBeforeIt) {
    const Date first = Date::fromTimeIntervalSince1970(1'700'000'000);
    const Date second = Date::fromTimeIntervalSince1970(1'700'000'100);
    pool->write([&](sql::Database& db) {
        ScreenSetup(second, {{std::nullopt, rightFrame}}).insert(db);
        ScreenSetup(first, {{std::nullopt, mainFrame}}).insert(db);
    });
    struct Case {
        const char* what;
        Date at;
        std::optional<QRectF> frame;
    };
    const std::vector<Case> cases = {
        {"before the first row", Date::fromTimeIntervalSince1970(1'699'999'999.999), std::nullopt},
        {"at the first row", first, mainFrame},
        {"between", Date::fromTimeIntervalSince1970(1'700'000'050), mainFrame},
        {"at the second row", second, rightFrame},
        {"after", Date::fromTimeIntervalSince1970(1'800'000'000), rightFrame},
    };
    for (const Case& c : cases) {
        const auto found = pool->read([&](sql::Database& db) { return ScreenSetup::setup(c.at, db); });
        ASSERT_EQ(found.has_value(), c.frame.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->screenFrames(), std::vector<QRectF>{*c.frame}) << c.what;
        }
    }
    // A failing query gives none.
    pool->writeWithoutTransaction([](sql::Database& db) { db.execute("DROP TABLE ScreenSetup"); });
    EXPECT_FALSE(pool->read([&](sql::Database& db) { return ScreenSetup::setup(second, db); }));
}

TEST_F(ScreenSetupTest, LegacyImportCollapsesEqualListsAndRunsOnce) {
    auto old = sql::DatabasePool::open(dir.filePath("old.db").toStdString());
    auto at = [](double s) { return Date::fromTimeIntervalSince1970(1'600'000'000 + s); };
    old->write([&](sql::Database& db) {
        db.execute("CREATE TABLE ScreenInfo (id INTEGER PRIMARY KEY, date DATETIME, data)");
        ScreenInfo(at(4), {rightFrame}).insert(db);  // out of date order on purpose
        ScreenInfo(at(1), {}).insert(db);
        ScreenInfo(at(2), {mainFrame}).insert(db);
        ScreenInfo(at(3), {mainFrame}).insert(db);
        ScreenInfo(at(5), {mainFrame}).insert(db);
    });
    pool->write([](sql::Database& db) {
        ScreenSetup(Date::now(), {{std::nullopt, QRectF(1, 2, 3, 4)}}).insert(db);
    });

    auto import = [&] {
        old->read([&](sql::Database& from) {
            pool->write([&](sql::Database& into) { ScreenSetup::importScreenInfo(from, into); });
        });
    };
    import();
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].date, at(2));
    EXPECT_EQ(stored[0].screenFrames(), std::vector<QRectF>{mainFrame});
    EXPECT_EQ(stored[1].date, at(4));
    EXPECT_EQ(stored[2].date, at(5));
    for (const auto& s : stored) EXPECT_FALSE(s.screens[0].name);

    // Marked done: a second run changes nothing.
    pool->write([](sql::Database& db) {
        ScreenSetup(Date::now(), {{std::nullopt, QRectF(1, 2, 3, 4)}}).insert(db);
    });
    import();
    EXPECT_EQ(rows().size(), 4u);
}

TEST(ScreenInfoCoding, KeyedFormRoundTripsAndRejectsWhatIsNoScreenInfo) {
    const ScreenInfo info(Date::fromTimeIntervalSince1970(1'700'000'000.25), {mainFrame, rightFrame});
    EXPECT_EQ(ScreenInfo::decoded(info.encoded()), info);
    EXPECT_EQ(ScreenInfo::decoded(ScreenInfo(Date(), {}).encoded())->data().size(), 0u);

    struct Case {
        const char* what;
        const char* json;
    };
    const std::vector<Case> bad = {
        {"no date", R"({"data": []})"},
        {"date no number", R"({"date": "today", "data": []})"},
        {"no data", R"({"date": 1})"},
        {"data no list", R"({"date": 1, "data": {}})"},
        {"data no rectangles", R"({"date": 1, "data": [[1, 2]]})"},
        {"no object", R"([])"},
    };
    for (const Case& c : bad) EXPECT_FALSE(ScreenInfo::decoded(nlohmann::json::parse(c.json))) << c.what;
}

}  // namespace
