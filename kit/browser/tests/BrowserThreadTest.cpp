#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "LogCapture.h"
#include "browser/ActivityDatabase.h"
#include "browser/BrowserThread.h"
#include "browser/BrowserThreadStore.h"
#include "browser/BrowserTreesViewModel.h"
#include "browser/WebURLVisit.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "sql/DatabaseError.h"
#include "sql/DatabaseMigrator.h"
#include "sql/Row.h"

using namespace mnemix;
using browsertest::BrowserStoreTest;
using browsertest::utc;

namespace {

const Date created = utc(2024, 5, 1, 9, 45, 0.25);

BrowserThread sample() {
    BrowserThread t(created, "Reading list", BrowserThread::TagType::todo, {"work", "reading"}, {1, 4}, 3);
    t.dateUpdated = utc(2024, 5, 2, 10, 0, 0.5);
    return t;
}

std::vector<std::string> columnTexts(sql::DatabasePool& pool, std::int64_t id) {
    return pool.read([&](sql::Database& db) {
        const auto row =
            sql::Row::fetchOne(db,
                               "select quote(id), quote(dateCreated), quote(title), quote(tagType), "
                               "quote(tags), quote(rootIDs), "
                               "quote(tabCount), quote(dateUpdated) from BrowserThread where id = ?",
                               {id});
        std::vector<std::string> out;
        for (int i = 0; i < row->count(); ++i) out.push_back(row->require<std::string>(i));
        return out;
    });
}

}  // namespace

TEST(BrowserThreadTagType, OnlyTheFourExactTexts) {
    struct Case {
        const char* raw;
        std::optional<BrowserThread::TagType> type;
    };
    const Case cases[] = {{"tag", BrowserThread::TagType::tag},
                          {"like", BrowserThread::TagType::like},
                          {"todo", BrowserThread::TagType::todo},
                          {"note", BrowserThread::TagType::note},
                          {"Like", std::nullopt},
                          {"", std::nullopt},
                          {"notes", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(BrowserThread::tagTypeFromRawValue(c.raw), c.type) << c.raw;
        if (c.type) {
            EXPECT_STREQ(BrowserThread::rawValue(*c.type), c.raw);
        }
    }
}

TEST_F(BrowserStoreTest, ThreadRowsHoldTheStoredFormAndReadBack) {
    auto full = sample();
    BrowserThread bare(utc(2024, 5, 1, 11, 0, 0), "Trip", std::nullopt, {}, {}, 0);
    pool->write([&](sql::Database& db) {
        full.insert(db);
        bare.insert(db);
    });
    ASSERT_EQ(full.id, 1);
    EXPECT_EQ(
        columnTexts(*pool, 1),
        (std::vector<std::string>{"1", "'2024-05-01 09:45:00.250'", "'Reading list'", "'todo'",
                                  "'[\"work\",\"reading\"]'", "'[1,4]'", "3", "'2024-05-02 10:00:00.500'"}));
    EXPECT_EQ(columnTexts(*pool, 2), (std::vector<std::string>{"2", "'2024-05-01 11:00:00.000'", "'Trip'",
                                                               "NULL", "'[]'", "'[]'", "0", "NULL"}));
    const auto read = pool->read([](sql::Database& db) {
        return BrowserThread::fetchAll(db, "select * from BrowserThread order by id");
    });
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].json(), full.json());
    EXPECT_EQ(read[1].json(), bare.json());
    EXPECT_FALSE(read[0].clientUUID) << "never stored";

    // Update rewrites every column of the row with the id, and fails without one.
    full.title = "Renamed";
    full.tagType.reset();
    pool->write([&](sql::Database& db) { full.update(db); });
    EXPECT_EQ(columnTexts(*pool, 1)[3], "NULL");
    BrowserThread none(created, "x", std::nullopt, {}, {}, 0);
    EXPECT_THROW(pool->write([&](sql::Database& db) { none.update(db); }), sql::DatabaseError);
    none.id = 99;
    EXPECT_THROW(pool->write([&](sql::Database& db) { none.update(db); }), sql::DatabaseError);
}

TEST_F(BrowserStoreTest, ThreadRowsThatDoNotDecode) {
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"a tag type in another case",
         "insert into BrowserThread (dateCreated, title, tagType, tags, rootIDs) values ('2024-05-01 "
         "10:00:00.000', 't', 'Like', '[]', '[]')"},
        {"tags not a list",
         "insert into BrowserThread (dateCreated, title, tags, rootIDs) values ('2024-05-01 10:00:00.000', "
         "'t', '\"work\"', '[]')"},
        {"root ids not integers",
         "insert into BrowserThread (dateCreated, title, tags, rootIDs) values ('2024-05-01 10:00:00.000', "
         "'t', '[]', '[1.5]')"},
        {"no title",
         "insert into BrowserThread (dateCreated, tags, rootIDs) values ('2024-05-01 10:00:00.000', '[]', "
         "'[]')"},
        {"no tabCount",
         "insert into BrowserThread (dateCreated, title, tags, rootIDs, tabCount) values ('2024-05-01 "
         "10:00:00.000', 't', '[]', '[]', NULL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pool->write([&](sql::Database& db) {
            db.execute("delete from BrowserThread");
            db.execute(c.sql);
        });
        EXPECT_THROW(pool->read([](sql::Database& db) { return BrowserThread::fetchAll(db); }),
                     sql::DatabaseError);
    }
}

TEST(BrowserThreadJSON, AbsentValuesAreLeftOutAndDatesComeBackExactly) {
    BrowserThread bare(Date{736340700.123456789}, "Trip", std::nullopt, {}, {}, 0);
    EXPECT_EQ(browsertest::text(bare.data()),
              R"({"dateCreated":736340700.1234568,"title":"Trip","tags":[],"rootIDs":[],"tabCount":0})");
    const auto back = BrowserThread::from(bare.data());
    EXPECT_EQ(back.dateCreated, bare.dateCreated);
    EXPECT_FALSE(back.id);
    EXPECT_FALSE(back.dateUpdated);
    EXPECT_FALSE(back.tagType);

    auto full = sample();
    full.id = 12;
    full.clientUUID = "0b7c7a49-3b4f-4f2e-9f0e-9a4c2b8f1d11";
    const auto j = nlohmann::json::parse(browsertest::text(full.data()));
    EXPECT_EQ(j.at("tagType"), "todo");
    EXPECT_EQ(j.at("tags"), nlohmann::json({"work", "reading"}));
    EXPECT_EQ(j.at("rootIDs"), nlohmann::json({1, 4}));
    EXPECT_EQ(j.at("clientUUID"), *full.clientUUID);
    const auto again = BrowserThread::from(full.data());
    EXPECT_EQ(again.json(), full.json());
    EXPECT_EQ(*again.dateUpdated, *full.dateUpdated);

    struct Case {
        const char* name;
        const char* json;
    };
    const Case broken[] = {
        {"tag type in another case",
         R"({"dateCreated":1,"title":"t","tagType":"Like","tags":[],"rootIDs":[],"tabCount":0})"},
        {"no tabCount", R"({"dateCreated":1,"title":"t","tags":[],"rootIDs":[]})"},
        {"no dateCreated", R"({"title":"t","tags":[],"rootIDs":[],"tabCount":0})"},
        {"a fraction as count", R"({"dateCreated":1,"title":"t","tags":[],"rootIDs":[],"tabCount":1.5})"},
        {"tags of numbers", R"({"dateCreated":1,"title":"t","tags":[1],"rootIDs":[],"tabCount":0})"},
        {"a date as text", R"({"dateCreated":"2024","title":"t","tags":[],"rootIDs":[],"tabCount":0})"},
    };
    for (const auto& c : broken) EXPECT_ANY_THROW(BrowserThread::from(browsertest::bytes(c.json))) << c.name;
    // A null optional reads as absent.
    const auto nulls = BrowserThread::from(browsertest::bytes(
        R"({"id":null,"dateCreated":1,"dateUpdated":null,"title":"t","tagType":null,"tags":[],"rootIDs":[],"tabCount":0})"));
    EXPECT_FALSE(nulls.id || nulls.dateUpdated || nulls.tagType);
}

TEST(BrowserThreadMigrations, StepByStepARowFromBeforeTabCountReadsZero) {
    const auto& steps = BrowserThread::migrationSteps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].first, "BrowserThread_AddTable");
    EXPECT_EQ(steps[1].first, "BrowserThread_AddTabCount");
    EXPECT_EQ(steps[2].first, "BrowserThread_AddDateUpdated");
    QTemporaryDir dir;
    auto pool = sql::DatabasePool::open(dir.filePath("threads.db").toStdString());
    sql::DatabaseMigrator first;
    first.registerMigration(steps[0].first, steps[0].second);
    first.migrate(*pool);
    pool->write([](sql::Database& db) {
        db.execute(
            "insert into BrowserThread (dateCreated, title, tags, rootIDs) values "
            "('2021-01-01 00:00:00.000', 'Old', '[]', '[7]')");
    });
    sql::DatabaseMigrator all;
    for (const auto& [id, body] : steps) all.registerMigration(id, body);
    all.migrate(*pool);
    const auto threads = pool->read([](sql::Database& db) { return BrowserThread::fetchAll(db); });
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].tabCount, 0);
    EXPECT_FALSE(threads[0].dateUpdated);
    EXPECT_EQ(threads[0].rootIDs, std::vector<std::int64_t>{7});

    // The table as the steps leave it: types, defaults, no index.
    const auto columns = pool->read([](sql::Database& db) {
        std::vector<std::string> out;
        for (const auto& row : sql::Row::fetchAll(db,
                                                  "select name, type, quote(dflt_value), pk from "
                                                  "pragma_table_info('BrowserThread') order by cid"))
            out.push_back(row.require<std::string>(0) + ":" + row.get<std::string>(1).value_or("") + ":" +
                          row.require<std::string>(2) + ":" + std::to_string(row.require<int>(3)));
        return out;
    });
    EXPECT_EQ(columns, (std::vector<std::string>{"id:INTEGER:NULL:1", "dateCreated:DATETIME:NULL:0",
                                                 "title:TEXT:NULL:0", "tagType::NULL:0", "tags::NULL:0",
                                                 "rootIDs::NULL:0", "tabCount:INTEGER:'0':0",
                                                 "dateUpdated:DATETIME:NULL:0"}));
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::fetchValue<int>(
            db, "select count(*) from sqlite_master where type = 'index' and tbl_name = 'BrowserThread'");
    }),
              0);
}

TEST(BrowserThreadMigrations, RegisteredAtTheirFixedPlaces) {
    const auto registered = DBStorage::mainMigrator().registeredIdentifiers();
    ASSERT_EQ(registered.size(), 75u);
    EXPECT_EQ(registered, MainMigrations::identifiers());
    const auto at = std::find(registered.begin(), registered.end(), "BrowserThread_AddTable");
    ASSERT_NE(at, registered.end());
    EXPECT_EQ(*(at - 1), "TaggedMomentAddWindowTitles");
    EXPECT_EQ(*(at + 1), "BrowserThread_AddTabCount");
    EXPECT_EQ(*(at + 2), "BrowserThread_AddDateUpdated");
    EXPECT_EQ(*(at + 3), "Folder.Table");
}

// An app.db written by the build before the thread store existed (all 74
// steps, three thread rows in the stored form, a web session, three
// addresses and four visits) opens for writing without loss, changed only
// by the step added since (the readings' date index), and its threads load.
TEST(BrowserThreadMigrations, AnAppDbMadeBeforeTheThreadStoreMigratesForwardWithoutLoss) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("app.db").toStdString();
    std::filesystem::copy_file(PILVAR_TEST_FIXTURES "/app-before-thread-store.db", file);
    const auto dump = [&] {
        auto ro = DBStorage::open(file, true);
        return ro->read([](sql::Database& db) {
            std::string out;
            for (const char* sql : {"select group_concat(identifier, ',') from pilvar_migrations",
                                    "select group_concat(sql, ';') from sqlite_master",
                                    "select group_concat(id || '|' || dateCreated || '|' || title || '|' || "
                                    "ifnull(tagType, '-') || '|' || tags || '|' || rootIDs || '|' || "
                                    "tabCount || '|' || ifnull(dateUpdated, '-'), ';') from BrowserThread",
                                    "select group_concat(id || '|' || ifnull(referringWebURLVisitId, '-') || "
                                    "'|' || title || '|' || hex(historyBlob), ';') from WebURLVisit",
                                    "select group_concat(id || '|' || url, ';') from WebUrl"})
                out += sql::fetchValue<std::string>(db, sql).value_or("<none>") + "\n";
            return out;
        });
    };
    const std::string before = dump();
    auto pool = DBStorage::open(file, false);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->read([](sql::Database& db) { return sql::DatabaseMigrator().appliedIdentifiers(db); }),
              MainMigrations::identifiers());
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::fetchValue<std::string>(db, "pragma integrity_check");
    }),
              "ok");
    pool.reset();
    std::string expected = before;
    expected.insert(expected.find('\n'), ",FrameOCR_AddDateIndex");
    const std::string lastIndex = "CREATE INDEX \"index_FrameOCR_on_appName\" ON \"FrameOCR\"(\"appName\")";
    ASSERT_NE(expected.find(lastIndex), std::string::npos);
    expected.insert(expected.find(lastIndex) + lastIndex.size(),
                    ";CREATE INDEX \"index_FrameOCR_on_date\" ON \"FrameOCR\"(\"date\")");
    EXPECT_EQ(dump(), expected);

    pool = DBStorage::open(file, false);
    browser::setActivityPool(pool);
    BrowserThreadStore store;
    store.loadExistingThreads();
    ASSERT_TRUE(browsertest::spinUntil([&] { return store.allThreads().size() == 3; }));
    std::vector<std::string> titles;
    for (const auto& t : store.allThreads()) titles.push_back(t->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Café notes", "Reading list", "Trip planning"}))
        << "newest change first";
    EXPECT_EQ(store.allThreads()[0]->tags, (std::vector<std::string>{"café", "machine learning"}));
    EXPECT_EQ(store.allThreads()[1]->tagType, BrowserThread::TagType::todo);
    EXPECT_EQ(store.allThreads()[1]->rootIDs, (std::vector<std::int64_t>{1, 4}));
    EXPECT_FALSE(store.allThreads()[2]->dateUpdated);
    const auto visits = pool->read([](sql::Database& db) { return WebURLVisit::all(db); });
    EXPECT_EQ(visits.size(), 4u);
    browser::setActivityPool(nullptr);
}

TEST_F(BrowserStoreTest, FocusRangesOfAThreadComeFromItsTreesOnceTheModelLoaded) {
    const Date t = utc(2024, 5, 1, 10, 0, 0);
    const auto visit = [&](std::int64_t id, std::optional<std::int64_t> referrer, double focusFrom,
                           double focusTo) {
        auto v = WebURLVisit::make(id, t, 1, id, 1, referrer, "link", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, "v", 1, 7, 0, false);
        if (focusTo > focusFrom) {
            v->hasFocus = true;
            v->updateHistory(t.addingTimeInterval(focusFrom));
            v->hasFocus = false;
            v->updateHistory(t.addingTimeInterval(focusTo));
        }
        v->endedAt = t.addingTimeInterval(100);
        return v;
    };
    pool->write([&](sql::Database& db) {
        db.execute("insert into WebUrl (id, createdAt, url) values (1, ?, 'https://a/')", {t});
        visit(1, std::nullopt, 0, 0)->insert(db);  // the root never had focus
        visit(2, 1, 10, 20)->insert(db);
        visit(3, 2, 5, 8)->insert(db);
        visit(4, std::nullopt, 10, 15)->insert(db);
    });
    BrowserTreesViewModel::Services services;
    services.pool = [this] { return pool; };
    BrowserTreesViewModel model(services);
    BrowserThread thread(t, "t", std::nullopt, {}, {1, 2, 4, 404}, 0);
    EXPECT_TRUE(thread.focusDateRanges(model).empty()) << "not loaded";
    model.load();
    ASSERT_TRUE(browsertest::spinUntil([&] { return model.loadState().kind == LoadState::Kind::loaded; }));
    std::vector<std::pair<double, double>> got;
    for (const auto& r : thread.focusDateRanges(model))
        got.emplace_back(r.lowerBound.timeIntervalSince(t), r.upperBound.timeIntervalSince(t));
    // Tree 1 holds 2 and 3, tree 2 holds 2 and 3 again: shared visits count
    // twice; equal starts keep the order they came in; 404 is skipped.
    EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{5, 8}, {5, 8}, {10, 20}, {10, 20}, {10, 15}}));
    BrowserThread empty(t, "t", std::nullopt, {}, {}, 0);
    EXPECT_TRUE(empty.focusDateRanges(model).empty());
}
