#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/JSONCoding.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"
#include "sql/DateCodec.h"

using namespace mnemix;

namespace {

Date at(const char* text) {
    return *sql::dateFromDatabaseString(text);
}

// One app.db with a few rows in every table the queries read. Tables whose
// records live elsewhere are made here with the columns the queries use.
class ActivityQueriesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        testing::internal::CaptureStdout();
        pool = DBStorage::open(dir->filePath("app.db").toStdString(), false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            db.execute(R"(
                INSERT INTO Application (id, localizedName, bundleIdentifier, bundleURL) VALUES
                    (1, 'Editor', 'editor', '/a/editor.desktop'), (2, 'Viewer', 'viewer', '/a/viewer.desktop');
                INSERT INTO ApplicationRun (id, applicationId, processIdentifier, launchedAt) VALUES
                    (1, 1, 10, '2024-03-01 08:00:00.000'), (2, 2, 11, '2024-03-01 08:00:00.000');
                INSERT INTO ApplicationState (applicationRunId, state, startedAt, endedAt) VALUES
                    (1, 'active', '2024-03-01 09:00:00.000', '2024-03-01 09:30:00.000'),
                    (1, 'active', '2024-03-01 09:20:00.000', '2024-03-01 10:10:00.000'),
                    (2, 'active', '2024-03-01 11:00:00.000', '2024-03-01 11:05:00.000'),
                    (2, 'active', '2024-03-01 12:00:00.000', NULL),
                    (2, 'hidden', '2024-03-01 09:00:00.000', '2024-03-01 12:00:00.000'),
                    (2, 'active', '2024-03-01 10:00:00.000', '2024-03-01 10:00:00.000');
                INSERT INTO UserInputEventsBy1Min (date, count) VALUES
                    ('2024-03-01 10:01:00', 3), ('2024-03-01 10:00:00', 5);
                INSERT INTO DataMigration (id, isExecuted) VALUES ('x', 1);
                INSERT INTO VisitedLocation (id, lastVisitAt, name) VALUES
                    ('p1', '2024-03-02 00:00:00.000', 'Home'), ('p2', '2024-03-01 00:00:00.000', 'Work'),
                    ('p3', '2024-02-01 00:00:00.000', 'Never');
                INSERT INTO LocationVisit (id, "from", "to", visitedLocationId) VALUES
                    ('v1', '2024-03-02 08:00:00.000', NULL, 'p1'), ('v2', '2024-03-01 08:00:00.000', NULL, 'p1'),
                    ('v3', '2024-03-01 09:00:00.000', NULL, 'p2');
            )");
            db.execute(R"(
                CREATE TABLE IF NOT EXISTS Location (id INTEGER PRIMARY KEY AUTOINCREMENT, date DATETIME, data);
                INSERT INTO Location (date, data) VALUES ('2024-03-01 10:00:00.000', '{"n":1}'),
                    ('2024-03-01 11:00:00.000', '{"n":2}');
                CREATE TABLE IF NOT EXISTS TaggedMoment (id INTEGER PRIMARY KEY AUTOINCREMENT, date DATETIME, type TEXT,
                    folderId TEXT, data TEXT);
                INSERT INTO TaggedMoment (date, type, data) VALUES
                    ('2024-03-02 00:00:00.000', 'tag', '{"note":"Lunch WITH Ana","tags":["a","b"]}'),
                    ('2024-03-01 00:00:00.000', 'tag', '{"note":"50% off_sale ''quoted'' \"dq\"","tags":["a","a"]}'),
                    ('2024-03-03 00:00:00.000', 'tag', '{"note":"Ärger"}'),
                    ('2024-03-04 00:00:00.000', 'tag', '{"tags":"not a list"}');
                UPDATE TaggedMoment SET folderId = X'0123456789ABCDEF0123456789ABCDEF' WHERE id = 1;
                UPDATE TaggedMoment SET folderId = 'F1' WHERE id = 2;
                CREATE TABLE IF NOT EXISTS Folder (id BLOB UNIQUE, parentId BLOB, createdAt DATETIME, name TEXT);
                INSERT INTO Folder (id, createdAt, parentId, name) VALUES
                    (X'0123456789ABCDEF0123456789ABCDEF', '2024-03-01 00:00:00.000', NULL, 'Top'),
                    ('f9', '2024-03-01 00:00:00.000', NULL, 'Not a stored id'),
                    (X'00000000000000000000000000000002', '2024-03-01 00:00:00.000',
                        X'0123456789ABCDEF0123456789ABCDEF', 'Child');
                CREATE TABLE IF NOT EXISTS BrowserContextSwitch (date DATETIME, browserGuid TEXT, windowId INTEGER,
                    tabId INTEGER, switchType TEXT, data TEXT);
                INSERT INTO BrowserContextSwitch (date, browserGuid, windowId, tabId, switchType, data) VALUES
                    ('2024-03-01 10:00:00.000', 'g', 1, 2, 'tab', '{"k":"v"}'),
                    ('2024-03-01 11:00:00.000', 'g', 1, 3, 'tab', '{}'),
                    ('2024-03-01 12:00:00.000', 'g', 1, 4, 'tab', '{}');
                CREATE TABLE IF NOT EXISTS WebSession (id INTEGER PRIMARY KEY, userAgent TEXT, lastSeenAt DATETIME);
                CREATE TABLE IF NOT EXISTS WebURL (id INTEGER PRIMARY KEY, url TEXT);
                CREATE TABLE IF NOT EXISTS WebURLVisit (id INTEGER PRIMARY KEY, createdAt DATETIME, webSessionId INTEGER,
                    tabId INTEGER, webURLId INTEGER, domReadyAt DATETIME, endedAt DATETIME, hasFocus BOOLEAN,
                    lastFocusChangeAt DATETIME, closeReason TEXT, title TEXT);
                INSERT INTO WebSession (id, userAgent, lastSeenAt) VALUES
                    (1, 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36', NULL),
                    (2, 'Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0', NULL),
                    (3, 'curl/8.0', NULL);
                INSERT INTO WebURL (id, url) VALUES (1, 'https://a.example/'), (2, 'https://b.example/');
                INSERT INTO WebURLVisit (id, createdAt, webSessionId, tabId, webURLId, domReadyAt, endedAt) VALUES
                    (1, '2024-03-01 09:00:00.000', 1, 7, 1, '2024-03-01 09:00:01.000', '2024-03-01 09:30:00.000'),
                    (2, '2024-03-01 10:00:00.000', 2, 8, 2, '2024-03-01 10:00:01.000', NULL),
                    (3, '2024-03-01 08:00:00.000', 3, 9, 1, '2024-03-01 08:00:01.000', '2024-03-01 08:10:00.000');
            )");
        });
    }
    static void TearDownTestSuite() {
        pool.reset();
        delete dir;
    }

    ActivityQueries queries{pool};
    static inline QTemporaryDir* dir = nullptr;
    static inline std::shared_ptr<sql::DatabasePool> pool;
};

}  // namespace

TEST_F(ActivityQueriesTest, ActivePeriodsKeepOnlyEndedStatesUnmergedAndUnclipped) {
    // From inside the first editor range: both editor ranges, whole and
    // overlapping; the open and the empty active states are missing.
    const auto intervals =
        queries.getActiveAppIntervals(at("2024-03-01 09:25:00"), at("2024-03-01 11:01:00"));
    ASSERT_EQ(intervals.size(), 2u);
    const auto& editor = intervals.at("Editor");
    ASSERT_EQ(editor.size(), 2u);
    EXPECT_EQ(editor[0].first, at("2024-03-01 09:00:00"));
    EXPECT_EQ(editor[1].second, at("2024-03-01 10:10:00"));
    EXPECT_EQ(intervals.at("Viewer").size(), 1u);

    const auto activations = queries.getAppActivation(at("2024-03-01 10:10:00"), at("2024-03-01 13:00:00"));
    ASSERT_EQ(activations.size(), 2u);
    EXPECT_EQ(activations[0].bundleIdentifier, "editor");
    EXPECT_EQ(activations[1].bundleIdentifier, "viewer");
    EXPECT_TRUE(activations[1].contains(at("2024-03-01 11:05:00")));
    EXPECT_FALSE(activations[1].contains(at("2024-03-01 11:05:00.001")));
    EXPECT_TRUE(queries.getAppActivation(at("2024-03-01 13:00:00"), at("2024-03-01 14:00:00")).empty());
}

TEST_F(ActivityQueriesTest, TableOfQueries) {
    // Texts a caller may pass: each is bound, so none changes the statement.
    for (const std::string hostile : {"%", "_", "'", "\"", "x' OR '1'='1", "50%"}) {
        SCOPED_TRACE(hostile);
        EXPECT_TRUE(queries.getFocusDates(hostile).empty());
    }
    EXPECT_TRUE(queries.searchTaggedMomentTexts("x' OR '1'='1").empty());
    EXPECT_EQ(queries.searchTaggedMomentTexts("\"").size(), 4u);  // every JSON text holds a quote
    EXPECT_EQ(queries.searchTaggedMomentTexts("%").size(), 1u);
    EXPECT_EQ(queries.searchTaggedMomentTexts("_").size(), 1u);
    EXPECT_EQ(queries.searchTaggedMomentTexts("'quoted'").size(), 1u);
    EXPECT_EQ(queries.searchTaggedMomentTexts("\"dq\"").size(), 0u);  // JSON escapes the quotes in data
    // The stored text is lower-cased by the database, ASCII letters only;
    // the text is taken as it is.
    EXPECT_EQ(queries.searchTaggedMomentTexts("lunch with").size(), 1u);
    EXPECT_EQ(queries.searchTaggedMomentTexts("LUNCH with").size(), 0u);
    EXPECT_EQ(queries.searchTaggedMomentTexts("ärger").size(), 0u);
    EXPECT_EQ(queries.searchTaggedMomentTexts("Ärger").size(), 1u);

    const auto moments = queries.getTaggedMoments();
    ASSERT_EQ(moments.size(), 4u);
    EXPECT_EQ(moments[0].date, at("2024-03-01 00:00:00"));
    ASSERT_TRUE(moments[0].id);
    EXPECT_EQ(queries.getTaggedMoment(*moments[0].id)->date, moments[0].date);
    EXPECT_FALSE(queries.getTaggedMoment(999));
    // Stored as raw UUID bytes (or, in older rows, as text).
    EXPECT_EQ(queries.getTaggedMoment(1)->folderId, "01234567-89AB-CDEF-0123-456789ABCDEF");
    EXPECT_EQ(queries.getTaggedMoment(2)->folderId, "F1");
    EXPECT_FALSE(queries.getTaggedMoment(3)->folderId);
    // The lists read each moment as the read of one does: every column, the
    // folder's bytes as text, and values not stored as text (a date in
    // seconds, data as bytes).
    pool->write([](sql::Database& db) {
        db.execute("INSERT INTO TaggedMoment (date, type, data) VALUES (1709337600, 5, CAST('{}' AS BLOB))");
    });
    const auto texts = queries.getTaggedMomentTexts();
    const auto found = queries.searchTaggedMomentTexts("");
    std::vector<std::optional<ActivityQueries::TaggedMoment>> each;
    for (const auto& text : texts) each.push_back(text.id ? queries.getTaggedMoment(*text.id) : std::nullopt);
    pool->write([](sql::Database& db) { db.execute("DELETE FROM TaggedMoment WHERE type = 5"); });

    ASSERT_EQ(texts.size(), moments.size() + 1);
    // A number sorts before any text.
    EXPECT_EQ(texts.front().date, Date::fromTimeIntervalSince1970(1709337600));
    EXPECT_EQ(texts.front().type, "5");
    EXPECT_EQ(texts.front().data, "{}");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(each[i]);
        auto decoded = ActivityQueries::decoded(ActivityQueries::TaggedMomentText(texts[i]));
        EXPECT_EQ(decoded.date, each[i]->date);
        EXPECT_EQ(decoded.type, each[i]->type);
        EXPECT_EQ(decoded.folderId, each[i]->folderId);
        EXPECT_EQ(decoded.data, each[i]->data);
    }
    // The search reads the moments as the list does (LIKE never matches
    // bytes, so not the last one).
    ASSERT_EQ(found.size(), moments.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].id, texts[i + 1].id);
        EXPECT_EQ(found[i].data, texts[i + 1].data);
        EXPECT_EQ(found[i].folderId, texts[i + 1].folderId);
    }

    EXPECT_EQ(queries.getPopularTags(), (std::vector<ActivityQueries::Tag>{{"a", 3}, {"b", 1}}));

    const auto counts = queries.loadAllActivityCounts();
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].date, at("2024-03-01 10:00:00"));
    EXPECT_EQ(counts[0].count, 5);

    // The sample strictly before the date.
    EXPECT_EQ(queries.getLocationAt(at("2024-03-01 11:00:00"))->data, "{\"n\":1}");
    EXPECT_EQ(queries.getLocationAt(at("2024-03-01 11:00:00.001"))->data, "{\"n\":2}");
    EXPECT_FALSE(queries.getLocationAt(at("2024-03-01 10:00:00")));

    const auto places = queries.getAllVisitedLocation();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].name, "Never");
    EXPECT_FALSE(places[0].visits);
    EXPECT_EQ(places[2].name, "Home");
    ASSERT_TRUE(places[2].visits);
    EXPECT_EQ((*places[2].visits)[0].id, "v2");

    const auto switches =
        queries.getBrowserContextSwitches(at("2024-03-01 10:00:00"), at("2024-03-01 11:00:00"));
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].data.at("k"), "v");

    const auto folders = queries.getAllFolder();  // the row whose id is text is left out
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].name, "Top");
    EXPECT_EQ(folders[0].parentId, std::nullopt);
    EXPECT_EQ(folders[1].name, "Child");
    EXPECT_EQ(folders[1].parentId, folders[0].id);
    EXPECT_EQ(folders[0].id, QUuid("{01234567-89ab-cdef-0123-456789abcdef}"));

    const auto names = queries.getLocalizedApplicationNames();
    EXPECT_TRUE(names.empty());  // no windows stored

    const auto active = queries.getWebVisitsActiveAt(at("2024-03-01 09:10:00"));
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].id, 1);
}

TEST_F(ActivityQueriesTest, TaggedMomentSearchAndDataReadAsTheDatabaseAndJSONDo) {
    // The search finds the rows instr(lower(data), text) finds, wildcards,
    // the escape character and capitals included, in the same order.
    for (const std::string text :
         {"%",     "_",     "\\", "\\\"", "f_s", "0%",           "% o",  "lunch with", "LUNCH", "lunch WITH",
          "ärger", "Ärger", "\"", "",     "'",   "x' or '1'='1", "tags", "[\"a\"",     "{",     "}"}) {
        SCOPED_TRACE(text);
        const auto expected = pool->read([&](sql::Database& db) {
            return sql::fetchValues<std::int64_t>(
                db, "select id from TaggedMoment where instr(lower(data), ?) > 0 order by date", {text});
        });
        EXPECT_EQ(queries.searchTaggedMomentIds(text), expected);
        std::vector<std::int64_t> found;
        for (const auto& moment : queries.searchTaggedMomentTexts(text))
            found.push_back(moment.id.value_or(0));
        EXPECT_EQ(found, expected);
    }
    // Each moment's data as jsonTextMap reads it, flat or not.
    for (const auto& moment : queries.getTaggedMoments()) {
        const auto raw = pool->read([&](sql::Database& db) {
            return sql::fetchValue<std::string>(db, "select data from TaggedMoment where id = ?",
                                                {*moment.id});
        });
        ASSERT_TRUE(raw);
        EXPECT_EQ(moment.data, jsonTextMap(*raw)) << *raw;
    }
}

TEST_F(ActivityQueriesTest, URLVisitsOfAPeriodWithTheirBrowser) {
    auto visits = queries.getURLVisits(at("2024-03-01 09:10:00"), at("2024-03-01 09:20:00"));
    std::map<std::int64_t, ActivityQueries::BrowserURLVisited> byId;
    for (auto& v : visits) byId.emplace(v.visitId, v);
    ASSERT_EQ(byId.size(), 2u);  // the ended visit that meets it, the open one started later
    EXPECT_EQ(byId.at(1).browser, "Chrome");
    EXPECT_EQ(byId.at(1).url, "https://a.example/");
    EXPECT_EQ(byId.at(1).closedAt, at("2024-03-01 09:30:00"));
    EXPECT_EQ(byId.at(1).event, "event");
    EXPECT_EQ(byId.at(1).windowId, -1);
    EXPECT_EQ(byId.at(2).browser, "Firefox");
    EXPECT_FALSE(byId.at(2).closedAt);
    EXPECT_EQ(ActivityQueries::browserName("curl/8.0"), std::nullopt);
}

TEST_F(ActivityQueriesTest, FailuresAndScreenSetups) {
    // A malformed full-text query: thrown by the ranges, an empty list for the dates.
    EXPECT_ANY_THROW(queries.getFocusRanges("\"unbalanced"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(queries.getFocusDates("\"unbalanced").empty());
    ActivityQueries closed(nullptr);
    EXPECT_TRUE(closed.getTaggedMoments().empty());
    EXPECT_FALSE(closed.getLocationAt(Date::now()));
    testing::internal::GetCapturedStdout();

    testsupport::LogCapture log;
    EXPECT_TRUE(queries.getScreenFramesAt(at("2024-03-01 10:00:00")).empty());
    EXPECT_TRUE(log.contains("getScreenFramesAt 01.03.2024 10:00:00.0000 -> ScreenSetup []"));
    ActivityQueries::setScreenSetupReader([](Date, sql::Database&) {
        return std::optional<ActivityQueries::ScreenSetup>(
            ActivityQueries::ScreenSetup{at("2024-03-01 09:00:00"), {QRectF(0, 0, 1920, 1080)}});
    });
    const auto frames = queries.getScreenFramesAt(at("2024-03-01 10:00:00"));
    ActivityQueries::setScreenSetupReader({});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], QRectF(0, 0, 1920, 1080));
    EXPECT_TRUE(log.contains("-> ScreenSetup 01.03.2024 09:00:00.0000 [("));
}
