#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "db/WebSession.h"
#include "sql/DatabaseMigrator.h"
#include "sql/Row.h"

using namespace mnemix;
using browsertest::BrowserStoreTest;

namespace {

const std::vector<std::string> webSteps = {
    "WebSession0",
    "WebSession1",
    "WebSession2",
    "WebSession3",
    "WebSession4",
    "WebUrl0",
    "WebUrl1",
    "WebURLVisit0",
    "WebURLVisit1",
    "WebURLVisit2",
    "WebURLVisit_endedAt_Index",
    "WebView3",
    "WebView4",
    "WebUrlVisitExpansion",
    "WebUrlVisitAutoHistorize",
    "WebUrlVisitExpansion2",
    "WebUrlVisitlastFocusChangeAt",
    "WebUrlVisiFocusDuration",
    "WebUrlVisitApplicationWindowId",
    "WebUrlVisitNewHistory",
    "WebView5",
    "UpdateEmptyUrl",
};

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(PILVAR_TEST_FIXTURES) / name;
}

std::vector<std::string> applied(sql::DatabasePool& pool) {
    return pool.read([](sql::Database& db) { return DBStorage::mainMigrator().appliedIdentifiers(db); });
}

// The web objects of the schema and the columns of each table and view, one
// line per fact, in a stable order.
std::string schemaDump(sql::DatabasePool& pool) {
    return pool.read([](sql::Database& db) {
        std::ostringstream out;
        for (const auto& row :
             sql::Row::fetchAll(db,
                                "select type, name, tbl_name, sql from sqlite_master where lower(tbl_name) "
                                "in ('websession', "
                                "'weburl', 'weburlvisit', 'webvisit', 'fullwebvisit') order by type, name")) {
            out << "== " << row.require<std::string>("type") << " " << row.require<std::string>("name")
                << " on " << row.require<std::string>("tbl_name") << "\n"
                << row.get<std::string>("sql").value_or("") << "\n";
        }
        for (const char* object : {"WebSession", "WebUrl", "WebURLVisit", "FullWebVisit", "WebVisit"}) {
            out << "== columns " << object << "\n";
            for (const auto& row : sql::Row::fetchAll(db, std::string("pragma table_info(") + object + ")")) {
                out << row.require<std::int64_t>("cid") << "|" << row.require<std::string>("name") << "|"
                    << row.get<std::string>("type").value_or("") << "|"
                    << row.require<std::int64_t>("notnull") << "|"
                    << row.get<std::string>("dflt_value").value_or("") << "|"
                    << row.require<std::int64_t>("pk") << "\n";
            }
        }
        return out.str();
    });
}

std::vector<std::string> columnNames(sql::Database& db, const std::string& object) {
    std::vector<std::string> names;
    for (const auto& row : sql::Row::fetchAll(db, "pragma table_info(" + object + ")"))
        names.push_back(row.require<std::string>("name"));
    return names;
}

// Lines that differ, for a readable failure.
std::string lineDiff(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected), a(actual);
    std::string le, la, out;
    for (int line = 1; e || a; ++line) {
        const bool he = static_cast<bool>(std::getline(e, le));
        const bool ha = static_cast<bool>(std::getline(a, la));
        if (!he && !ha) break;
        if (!he) le = "<none>";
        if (!ha) la = "<none>";
        if (le != la)
            out += "line " + std::to_string(line) + ":\n  expected: " + le + "\n  actual:   " + la + "\n";
    }
    return out;
}

// A migrator of app.db's steps up to and including `last` of the web steps:
// a database left by an older version of the system.
sql::DatabaseMigrator migratorUpTo(const std::string& last) {
    sql::DatabaseMigrator migrator;
    for (const auto& [identifier, body] : WebSession::migrationSteps()) {
        migrator.registerMigration(identifier, body);
        if (identifier == last) break;
    }
    return migrator;
}

}  // namespace

TEST_F(BrowserStoreTest, FreshDatabaseRunsTheWebStepsAtTheirPlaceInTheList) {
    EXPECT_EQ(WebSession::migrationSteps().size(), 22u);
    std::vector<std::string> ids;
    for (auto& step : WebSession::migrationSteps()) ids.push_back(step.first);
    EXPECT_EQ(ids, webSteps);

    // The fixed list holds them consecutively between their neighbours.
    const auto& list = MainMigrations::identifiers();
    auto first = std::find(list.begin(), list.end(), "WebSession0");
    ASSERT_NE(first, list.end());
    EXPECT_EQ(*(first - 1), "UserInputActivityInfo1.1");
    EXPECT_EQ(std::vector<std::string>(first, first + 22), webSteps);
    EXPECT_EQ(*(first + 22), "HistorizedValue1.2");

    // Applied in the list's order, all of them.
    const auto done = applied(*pool);
    std::vector<std::string> webDone;
    std::copy_if(done.begin(), done.end(), std::back_inserter(webDone), [](const std::string& id) {
        return std::find(webSteps.begin(), webSteps.end(), id) != webSteps.end();
    });
    EXPECT_EQ(webDone, webSteps);
    std::size_t lastPosition = 0;
    for (const auto& id : done) {
        const auto position =
            static_cast<std::size_t>(std::find(list.begin(), list.end(), id) - list.begin());
        ASSERT_LT(position, list.size()) << id;
        EXPECT_GE(position, lastPosition) << id << " ran out of order";
        lastPosition = position;
    }
}

TEST_F(BrowserStoreTest, SecondOpenAppliesNothingAndKeepsRows) {
    const auto before = applied(*pool);
    pool->write([](sql::Database& db) {
        db.execute(
            "insert into WebUrl (url, createdAt) values ('https://a.example/', '2021-01-01 00:00:00.000')");
    });
    ASSERT_TRUE(reopen());
    EXPECT_EQ(applied(*pool), before);
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return *sql::fetchValue<std::int64_t>(db, "select count(*) from WebUrl");
    }),
              1);
}

TEST_F(BrowserStoreTest, SchemaMatchesGoldenDump) {
    const std::string actual = schemaDump(*pool);
    const auto golden = fixture("web_history_schema.txt");
    if (std::getenv("PILVAR_WRITE_GOLDEN")) {
        std::ofstream(golden) << actual;
        GTEST_SKIP() << "golden written";
    }
    std::ifstream in(golden);
    ASSERT_TRUE(in) << golden;
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(expected, actual) << lineDiff(expected, actual);
}

TEST_F(BrowserStoreTest, TablesAndViewsHaveTheirColumnsInOrder) {
    pool->read([](sql::Database& db) {
        EXPECT_EQ(columnNames(db, "WebSession"),
                  (std::vector<std::string>{"id", "startedAt", "guid", "userAgent", "createdAt", "lastSeenAt",
                                            "portName", "extensionId", "extensionVersion", "bundleIdentifier",
                                            "bundleURL", "profileName"}));
        EXPECT_EQ(columnNames(db, "WebUrl"), (std::vector<std::string>{"id", "url", "createdAt"}));
        const std::vector<std::string> visit = {"id",
                                                "webSessionId",
                                                "webURLId",
                                                "referringWebURLVisitId",
                                                "transition",
                                                "tabId",
                                                "navigatedToAt",
                                                "domReadyAt",
                                                "endedAt",
                                                "closeReason",
                                                "createdAt",
                                                "title",
                                                "index",
                                                "windowId",
                                                "transitionQualifiers",
                                                "lastFocusChangeAt",
                                                "hasFocus",
                                                "focusDuration",
                                                "applicationWindowId",
                                                "historyUpdatedTs",
                                                "historyBlob"};
        EXPECT_EQ(columnNames(db, "WebURLVisit"), visit);

        const auto full = columnNames(db, "FullWebVisit");
        ASSERT_EQ(full.size(), 60u);
        EXPECT_EQ(full[21], "id:1");
        EXPECT_EQ(full[24], "id:2");
        EXPECT_EQ(full[36], "id:3");
        EXPECT_EQ((std::vector<std::string>(full.end() - 3, full.end())),
                  (std::vector<std::string>{"id:4", "url:1", "createdAt:4"}));

        const std::vector<std::string> webVisit = {
            "visit_id",
            "visit_webSessionId",
            "visit_webURLId",
            "visit_referringWebURLVisitId",
            "visit_transition",
            "visit_tabId",
            "visit_navigatedToAt",
            "visit_domReadyAt",
            "visit_endedAt",
            "visit_closeReason",
            "visit_createdAt",
            "visit_title",
            "visit_index",
            "visit_windowId",
            "visit_transitionQualifiers",
            "visit_lastFocusChangeAt",
            "visit_hasFocus",
            "visit_focusDuration",
            "visit_applicationWindowId",
            "visit_historyUpdatedTs",
            "visit_historyBlob",
            "visit_url_id",
            "visit_url",
            "visit_url_createdAt",
            "session_id",
            "session_startedAt",
            "session_guid",
            "session_userAgent",
            "session_createdAt",
            "session_lastSeenAt",
            "session_portName",
            "session_extensionId",
            "session_extensionVersion",
            "ref_visit_id",
            "ref_visit_webSessionId",
            "ref_visit_webURLId",
            "ref_visit_referringWebURLVisitId",
            "ref_visit_transition",
            "ref_visit_tabId",
            "ref_visit_navigatedToAt",
            "ref_visit_domReadyAt",
            "ref_visit_endedAt",
            "ref_visit_closeReason",
            "ref_visit_createdAt",
            "ref_visit_url_id",
            "ref_visit_url_url",
            "ref_visit_url_createdAt",
        };
        EXPECT_EQ(columnNames(db, "WebVisit"), webVisit);
    });
}

TEST_F(BrowserStoreTest, WebVisitViewMapsVisitAddressSessionAndReferrer) {
    pool->write([](sql::Database& db) {
        db.execute(
            "insert into WebSession (id, startedAt, guid, userAgent, createdAt, lastSeenAt, portName, "
            "extensionId, "
            "extensionVersion, bundleIdentifier, bundleURL) values (3, '2021-01-01 00:00:00.000', 'g', 'ua', "
            "'2021-01-01 00:00:00.000', '2021-01-01 00:00:00.000', 'p', 'e', '1', 'b', 'u')");
        db.execute(
            "insert into WebUrl (id, url, createdAt) values (10, 'https://ref/', '2021-01-01 00:00:00.000')");
        db.execute(
            "insert into WebUrl (id, url, createdAt) values (11, 'https://page/', '2021-01-01 "
            "00:00:00.000')");
        db.execute(
            "insert into WebURLVisit (id, webSessionId, webURLId, transition, tabId, createdAt, title) "
            "values (1, 3, "
            "10, 'typed', 5, '2021-01-01 00:00:01.000', 'Ref')");
        db.execute(
            "insert into WebURLVisit (id, webSessionId, webURLId, referringWebURLVisitId, transition, tabId, "
            "createdAt, title) values (2, 3, 11, 1, 'link', 5, '2021-01-01 00:00:02.000', 'Page')");
    });
    pool->read([](sql::Database& db) {
        auto row = sql::Row::fetchOne(db, "select * from WebVisit where visit_id = 2");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->require<std::string>("visit_url"), "https://page/");
        EXPECT_EQ(row->require<std::string>("visit_title"), "Page");
        EXPECT_EQ(row->require<std::int64_t>("session_id"), 3);
        EXPECT_EQ(row->require<std::string>("session_guid"), "g");
        EXPECT_EQ(row->require<std::int64_t>("ref_visit_id"), 1);
        EXPECT_EQ(row->require<std::string>("ref_visit_transition"), "typed");
        EXPECT_EQ(row->require<std::string>("ref_visit_url_url"), "https://ref/");
        auto first = sql::Row::fetchOne(db, "select * from WebVisit where visit_id = 1");
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->get<std::int64_t>("ref_visit_id"));
        EXPECT_FALSE(first->get<std::string>("ref_visit_url_url"));
    });
}

// An older database, stopped at several steps with rows written in between,
// brought to the end of the list.
TEST(WebHistoryUpgrade, RowsWrittenBetweenStepsKeepIdsAndGetTheNewColumns) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("app.db").toStdString();
    {
        const auto migrator = migratorUpTo("WebSession0");
        auto pool = DBStorage::open(path, false, &migrator);
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            db.execute(
                "insert into WebSession (id, startedAt, guid, userAgent) values (4, '2020-05-01 "
                "10:00:00.000', "
                "'guid-1', 'ua')");
        });
    }
    {
        const auto migrator = migratorUpTo("WebUrl0");
        auto pool = DBStorage::open(path, false, &migrator);
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            db.execute(
                "insert into WebUrl (id, url, title, createdAt) values (5, '', 'empty', '2020-05-01')");
            db.execute(
                "insert into WebUrl (id, url, title, createdAt) values (9, 'https://a/', 'A', '2020-05-02')");
        });
    }
    {
        const auto migrator = migratorUpTo("WebURLVisit0");
        auto pool = DBStorage::open(path, false, &migrator);
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            db.execute(
                "insert into WebURLVisit (id, webSessionId, webURLId, referringWebURLId, transition, tabId, "
                "windowId, createdAt) values (7, 4, 9, 5, 'link', 2, 3, '2020-05-01 10:00:01.000')");
        });
    }
    auto pool = DBStorage::open(path, false);
    ASSERT_TRUE(pool);
    pool->read([](sql::Database& db) {
        auto session = sql::Row::fetchOne(db, "select * from WebSession where id = 4");
        ASSERT_TRUE(session);
        EXPECT_EQ(session->require<std::string>("lastSeenAt"), "2020-05-01 10:00:00.000");
        for (const char* column :
             {"portName", "extensionId", "extensionVersion", "bundleIdentifier", "bundleURL"})
            EXPECT_EQ(session->get<std::string>(column), std::optional<std::string>("")) << column;
        EXPECT_FALSE(session->get<std::string>("profileName"));

        auto urls = sql::Row::fetchAll(db, "select id, url, createdAt from WebUrl order by id");
        ASSERT_EQ(urls.size(), 2u);
        EXPECT_EQ(urls[0].require<std::int64_t>("id"), 5);
        EXPECT_EQ(urls[0].require<std::string>("url"), "<unset>");
        EXPECT_EQ(urls[1].require<std::int64_t>("id"), 9);
        EXPECT_EQ(urls[1].require<std::string>("url"), "https://a/");
        EXPECT_EQ(urls[1].require<std::string>("createdAt"), "2020-05-02");

        auto visit = sql::Row::fetchOne(db, "select * from WebURLVisit where id = 7");
        ASSERT_TRUE(visit);
        EXPECT_FALSE(visit->get<std::int64_t>("referringWebURLVisitId")) << "old referrers named addresses";
        EXPECT_FALSE(visit->get<std::int64_t>("windowId"));
        EXPECT_EQ(visit->require<std::string>("transition"), "link");
        EXPECT_EQ(visit->require<std::int64_t>("webURLId"), 9);
    });
}

// What an update of a visit row leaves in HistorizedValue.
TEST_F(BrowserStoreTest, TriggersHistoriseExactlyTheChangedAttributes) {
    struct Case {
        const char* name;
        const char* before;  // column assignments of the row before the update
        const char* update;
        std::vector<std::pair<std::string, std::string>> expected;  // (key, data)
    };
    const std::vector<Case> cases = {
        {"title changed", "title = 'a'", "title = 'b'", {{"WebUrlVisit_title", "a"}}},
        {"title set from null", "title = NULL", "title = 'x'", {}},
        {"title cleared", "title = 'a'", "title = NULL", {}},
        {"title same", "title = 'a'", "title = 'a'", {}},
        {"window and index together",
         "windowId = 1, `index` = 3",
         "windowId = 2, `index` = 4",
         {{"WebURLVisit_windowId", "1"}, {"WebURLVisit_index", "3"}}},
        {"focus change time",
         "lastFocusChangeAt = '2021-01-01 00:00:00.000'",
         "lastFocusChangeAt = '2021-01-01 00:00:05.000'",
         {{"WebURLVisit_lastFocusChangeAt", "2021-01-01 00:00:00.000"}}},
        {"screen window",
         "applicationWindowId = 5",
         "applicationWindowId = 6",
         {{"WebURLVisit_applicationWindowId", "5"}}},
        {"untracked columns", "hasFocus = 1", "hasFocus = 0, focusDuration = 3, historyBlob = x'00'", {}},
    };
    std::int64_t id = 100;
    for (const auto& c : cases) {
        ++id;
        pool->write([&](sql::Database& db) {
            db.execute("delete from HistorizedValue");
            db.execute(
                "insert into WebURLVisit (id, webSessionId, webURLId, tabId, createdAt) values (?, 1, 1, 1, "
                "'2021-01-01 00:00:00.000')",
                {id});
            db.execute(std::string("update WebURLVisit set ") + c.before + " where id = ?", {id});
            db.execute("delete from HistorizedValue");
            db.execute(std::string("update WebURLVisit set ") + c.update + " where id = ?", {id});
        });
        pool->read([&](sql::Database& db) {
            std::vector<std::pair<std::string, std::string>> got;
            for (const auto& row : sql::Row::fetchAll(db, "select * from HistorizedValue order by id")) {
                got.emplace_back(row.require<std::string>("key"), row.require<std::string>("data"));
                EXPECT_EQ(row.require<std::string>("value"), std::to_string(id)) << c.name;
                EXPECT_TRUE(row["value"].asText()) << c.name << ": the visit id is stored as text";
                EXPECT_FALSE(row.get<std::string>("timestamp")) << c.name;
                EXPECT_TRUE(row.get<std::string>("createdAt")) << c.name;
            }
            std::sort(got.begin(), got.end());
            auto expected = c.expected;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << c.name;
        });
    }
}
