#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "ocr/OCRWindowMemory.h"
#include "sql/DatabaseError.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

std::vector<std::string> stepNames() {
    std::vector<std::string> names;
    for (const auto& [identifier, body] : FrameOCR::migrationSteps()) names.push_back(identifier);
    return names;
}

// A migrator of the store's first `count` steps that notes which bodies run.
sql::DatabaseMigrator storeMigrator(std::size_t count, std::vector<std::string>* ran) {
    sql::DatabaseMigrator migrator;
    std::size_t i = 0;
    for (const auto& [identifier, body] : FrameOCR::migrationSteps()) {
        if (i++ == count) break;
        migrator.registerMigration(identifier,
                                   [identifier = identifier, body = body, ran](sql::Database& db) {
                                       if (ran) ran->push_back(identifier);
                                       body(db);
                                   });
    }
    return migrator;
}

std::vector<std::int64_t> ids(sql::DatabasePool& pool, const std::string& query, const std::string& match) {
    return pool.read([&](sql::Database& db) {
        std::vector<std::int64_t> out;
        for (const auto& row : sql::Row::fetchAll(db, query, {match}))
            out.push_back(row.require<std::int64_t>(0));
        return out;
    });
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
    }
    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

}  // namespace

TEST_F(StoreTest, FreshDatabaseHasExactlyTheTextStoreSchemaAfterEveryOtherStep) {
    const auto registered = DBStorage::mainMigrator().registeredIdentifiers();
    ASSERT_GE(registered.size(), 9u);
    EXPECT_EQ(
        std::vector<std::string>(registered.end() - 9, registered.end()),
        (std::vector<std::string>{"FrameOCR_AddTable", "FrameOCR_AddBounds", "FrameOCR_FTS",
                                  "FrameOCR_AddBundleID", "OCRText_AddTable", "OCRText_FTS",
                                  "FrameOCR_AddURL", "FrameOCR_AddAppNameIndex", "FrameOCR_AddDateIndex"}));
    EXPECT_EQ(stepNames(), std::vector<std::string>(registered.end() - 9, registered.end()));

    // Every object of the store with the text SQLite keeps for it. The FTS5
    // shadow tables are SQLite's own and listed by name only.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"index", "OCRText_FrameID|CREATE INDEX \"OCRText_FrameID\" ON \"OCRText\"(\"frameID\")"},
        {"index",
         "index_FrameOCR_on_appName|CREATE INDEX \"index_FrameOCR_on_appName\" ON \"FrameOCR\"(\"appName\")"},
        {"index", "index_FrameOCR_on_date|CREATE INDEX \"index_FrameOCR_on_date\" ON \"FrameOCR\"(\"date\")"},
        {"table",
         "FrameOCR|CREATE TABLE \"FrameOCR\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
         "\"applicationWindowID\" "
         "INTEGER, \"date\" DATETIME, \"title\" TEXT, \"appName\" TEXT, \"text\" TEXT, \"bounds\" TEXT, "
         "\"bundleID\" TEXT, \"url\" TEXT)"},
        {"table",
         "FrameOCR_FTS|CREATE VIRTUAL TABLE \"FrameOCR_FTS\" USING fts5(title, appName, text, "
         "tokenize='''porter'' ''unicode61''', content='FrameOCR', content_rowid='id')"},
        {"table", "FrameOCR_FTS_config"},
        {"table", "FrameOCR_FTS_data"},
        {"table", "FrameOCR_FTS_docsize"},
        {"table", "FrameOCR_FTS_idx"},
        {"table",
         "OCRText|CREATE TABLE \"OCRText\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"frameID\" INTEGER, "
         "\"text\" TEXT, \"bounds\" TEXT)"},
        {"table",
         "OCRText_FTS|CREATE VIRTUAL TABLE \"OCRText_FTS\" USING fts5(text, tokenize='''porter'' "
         "''unicode61''', "
         "content='OCRText', content_rowid='id')"},
        {"table", "OCRText_FTS_config"},
        {"table", "OCRText_FTS_data"},
        {"table", "OCRText_FTS_docsize"},
        {"table", "OCRText_FTS_idx"},
        {"trigger",
         "__FrameOCR_FTS_ad|CREATE TRIGGER \"__FrameOCR_FTS_ad\" AFTER DELETE ON \"FrameOCR\" BEGIN\n"
         "    INSERT INTO \"FrameOCR_FTS\"(\"FrameOCR_FTS\", rowid, \"title\", \"appName\", \"text\") "
         "VALUES('delete', old.\"id\", old.\"title\", old.\"appName\", old.\"text\");\nEND"},
        {"trigger",
         "__FrameOCR_FTS_ai|CREATE TRIGGER \"__FrameOCR_FTS_ai\" AFTER INSERT ON \"FrameOCR\" BEGIN\n"
         "    INSERT INTO \"FrameOCR_FTS\"(rowid, \"title\", \"appName\", \"text\") VALUES (new.\"id\", "
         "new.\"title\", new.\"appName\", new.\"text\");\nEND"},
        {"trigger",
         "__FrameOCR_FTS_au|CREATE TRIGGER \"__FrameOCR_FTS_au\" AFTER UPDATE ON \"FrameOCR\" BEGIN\n"
         "    INSERT INTO \"FrameOCR_FTS\"(\"FrameOCR_FTS\", rowid, \"title\", \"appName\", \"text\") "
         "VALUES('delete', old.\"id\", old.\"title\", old.\"appName\", old.\"text\");\n"
         "    INSERT INTO \"FrameOCR_FTS\"(rowid, \"title\", \"appName\", \"text\") VALUES (new.\"id\", "
         "new.\"title\", new.\"appName\", new.\"text\");\nEND"},
        {"trigger",
         "__OCRText_FTS_ad|CREATE TRIGGER \"__OCRText_FTS_ad\" AFTER DELETE ON \"OCRText\" BEGIN\n"
         "    INSERT INTO \"OCRText_FTS\"(\"OCRText_FTS\", rowid, \"text\") VALUES('delete', old.\"id\", "
         "old.\"text\");\nEND"},
        {"trigger",
         "__OCRText_FTS_ai|CREATE TRIGGER \"__OCRText_FTS_ai\" AFTER INSERT ON \"OCRText\" BEGIN\n"
         "    INSERT INTO \"OCRText_FTS\"(rowid, \"text\") VALUES (new.\"id\", new.\"text\");\nEND"},
        {"trigger",
         "__OCRText_FTS_au|CREATE TRIGGER \"__OCRText_FTS_au\" AFTER UPDATE ON \"OCRText\" BEGIN\n"
         "    INSERT INTO \"OCRText_FTS\"(\"OCRText_FTS\", rowid, \"text\") VALUES('delete', old.\"id\", "
         "old.\"text\");\n"
         "    INSERT INTO \"OCRText_FTS\"(rowid, \"text\") VALUES (new.\"id\", new.\"text\");\nEND"},
    };
    const auto actual = pool->read([](sql::Database& db) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& row :
             sql::Row::fetchAll(db,
                                "SELECT type, name, sql FROM sqlite_master WHERE (name LIKE '%OCR%' OR "
                                "tbl_name LIKE '%OCR%') "
                                "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name")) {
            std::string name = row.require<std::string>("name");
            const bool shadow = name.find("_FTS_") != std::string::npos && name.rfind("__", 0) != 0;
            out.emplace_back(row.require<std::string>("type"),
                             shadow ? name : name + "|" + row.get<std::string>("sql").value_or(""));
        }
        return out;
    });
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "object " << i;
}

TEST(StoreUpgrade, DatabaseWithTheFirstSixStepsRunsOnlyTheLastTwoAndKeepsItsRows) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("app.db").toStdString();
    std::vector<std::string> ran;
    {
        const auto migrator = storeMigrator(6, &ran);
        auto pool = DBStorage::open(path, false, &migrator);
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            db.execute(
                "INSERT INTO FrameOCR (applicationWindowID, date, title, appName, text, bundleID) "
                "VALUES (3, '2024-01-02 10:00:00.000', 'Notes', 'Editor', 'recording the meeting', "
                "'org.editor')");
        });
    }
    EXPECT_EQ(ran.size(), 6u);
    ran.clear();
    const auto migrator = storeMigrator(8, &ran);
    auto pool = DBStorage::open(path, false, &migrator);
    ASSERT_TRUE(pool);
    EXPECT_EQ(ran, (std::vector<std::string>{"FrameOCR_AddURL", "FrameOCR_AddAppNameIndex"}));
    EXPECT_EQ(ids(*pool, "SELECT rowid FROM FrameOCR_FTS WHERE FrameOCR_FTS MATCH ?", "record"),
              std::vector<std::int64_t>{1});
    const auto frame = pool->read([](sql::Database& db) { return FrameOCR::fetchOne(db, 1); });
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->url);
    EXPECT_EQ(frame->bundleID, "org.editor");
}

// A store of the earlier eight steps, readings in it, gets the date index at
// its next open and keeps its rows; the window's id range is then read from
// the index, not from a scan of the readings.
TEST(StoreUpgrade, StoreOfTheEarlierStepsGetsTheDateIndexAndKeepsItsRows) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("app.db").toStdString();
    std::vector<std::string> ran;
    {
        const auto migrator = storeMigrator(8, &ran);
        auto pool = DBStorage::open(path, false, &migrator);
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            for (int i = 0; i < 3; ++i)
                FrameOCR(1, Date::fromTimeIntervalSince1970(1700000000 + 60 * i), "Notes", "Editor",
                         std::nullopt, std::nullopt, std::nullopt, "reading " + std::to_string(i))
                    .insert(db);
        });
    }
    ran.clear();
    const auto migrator = storeMigrator(9, &ran);
    auto pool = DBStorage::open(path, false, &migrator);
    ASSERT_TRUE(pool);
    EXPECT_EQ(ran, std::vector<std::string>{"FrameOCR_AddDateIndex"});
    pool->read([](sql::Database& db) {
        EXPECT_EQ(sql::fetchValue<std::int64_t>(db, "SELECT count(*) FROM FrameOCR"), 3);
        std::string plan;
        for (const auto& row : sql::Row::fetchAll(
                 db, "EXPLAIN QUERY PLAN SELECT min(id), max(id) FROM FrameOCR WHERE date >= ? AND date <= ?",
                 {Date::fromTimeIntervalSince1970(1700000000), Date::fromTimeIntervalSince1970(1700000060)}))
            plan += row.require<std::string>("detail") + "\n";
        EXPECT_NE(plan.find("index_FrameOCR_on_date"), std::string::npos) << plan;
    });
}

// The full-text tables follow inserts, updates and deletes of their content
// tables, and find words in stemmed and unaccented forms.
TEST_F(StoreTest, FullTextTablesFollowTheirRows) {
    struct Case {
        const char* name;
        const char* match;
        std::vector<std::int64_t> frames;
        std::optional<std::vector<std::int64_t>> lines;  // none: a column OCRText does not have
    };
    pool->write([](sql::Database& db) {
        FrameOCR a(1, Date::fromTimeIntervalSince1970(1700000000), "Inbox", "Mail", std::nullopt,
                   std::nullopt, std::nullopt, "recording started\nCafé Lumière");
        a.insert(db);
        FrameOCR b(2, Date::fromTimeIntervalSince1970(1700000010), std::nullopt, "Terminal", std::nullopt,
                   std::nullopt, std::nullopt, "make build");
        b.insert(db);
        OCRText(*a.id, "recording started", QRectF(0.1, 0.8, 0.5, 0.1)).insert(db);
        OCRText(*a.id, "Café Lumière", QRectF(0.1, 0.6, 0.5, 0.1)).insert(db);
        OCRText(*b.id, "make build", QRectF(0, 0, 1, 1)).insert(db);
    });
    const std::string frames = "SELECT rowid FROM FrameOCR_FTS WHERE FrameOCR_FTS MATCH ? ORDER BY rowid";
    const std::string lines = "SELECT rowid FROM OCRText_FTS WHERE OCRText_FTS MATCH ? ORDER BY rowid";
    const std::vector<Case> before = {
        {"stem", "record", {1}, std::vector<std::int64_t>{1}},
        {"accent", "cafe", {1}, std::vector<std::int64_t>{2}},
        {"app name column", "appName:terminal", {2}, std::nullopt},
        {"title column", "title:inbox", {1}, std::nullopt},
    };
    for (const auto& c : before) {
        EXPECT_EQ(ids(*pool, frames, c.match), c.frames) << c.name;
        if (c.lines) {
            EXPECT_EQ(ids(*pool, lines, c.match), *c.lines) << c.name;
        }
    }

    pool->write([](sql::Database& db) {
        db.execute("UPDATE FrameOCR SET text = 'compile done' WHERE id = 2");
        db.execute("UPDATE OCRText SET text = 'compile done' WHERE id = 3");
        db.execute("DELETE FROM FrameOCR WHERE id = 1");
        db.execute("DELETE FROM OCRText WHERE id = 1");
    });
    EXPECT_TRUE(ids(*pool, frames, "record").empty());
    EXPECT_TRUE(ids(*pool, lines, "record").empty());
    EXPECT_TRUE(ids(*pool, frames, "build").empty());
    EXPECT_TRUE(ids(*pool, lines, "build").empty());
    EXPECT_EQ(ids(*pool, frames, "compile"), std::vector<std::int64_t>{2});
    EXPECT_EQ(ids(*pool, lines, "compile"), std::vector<std::int64_t>{3});
    // The lines of a deleted reading stay: the link is by convention only.
    EXPECT_EQ(ids(*pool, lines, "cafe"), std::vector<std::int64_t>{2});
}

TEST_F(StoreTest, RecordsReadBackAsWritten) {
    const Date date = Date::fromTimeIntervalSince1970(1700000000.25);
    FrameOCR withBounds(7, date, "Title", "App", "org.app", QRectF(0, 0, 100, 50), "https://a.example/",
                        "a\nb");
    FrameOCR bare(8, date, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "");
    pool->write([&](sql::Database& db) {
        withBounds.insert(db);
        bare.insert(db);
    });
    ASSERT_TRUE(withBounds.id && bare.id);
    pool->read([&](sql::Database& db) {
        EXPECT_EQ(sql::Row::fetchOne(db, "SELECT bounds FROM FrameOCR WHERE id = ?", {*withBounds.id})
                      ->get<std::string>(0),
                  "[[0,0],[100,50]]");
        auto a = FrameOCR::fetchOne(db, *withBounds.id);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->applicationWindowID, 7);
        EXPECT_EQ(a->date, date);
        EXPECT_EQ(a->title, "Title");
        EXPECT_EQ(a->appName, "App");
        EXPECT_EQ(a->bundleID, "org.app");
        EXPECT_EQ(a->bounds, QRectF(0, 0, 100, 50));
        EXPECT_EQ(a->url, "https://a.example/");
        EXPECT_EQ(a->text, "a\nb");
        EXPECT_FALSE(a->rank);

        auto b = FrameOCR::fetchOne(db, *bare.id);
        ASSERT_TRUE(b);
        EXPECT_FALSE(b->title || b->appName || b->bundleID || b->bounds || b->url);
        EXPECT_EQ(
            sql::Row::fetchOne(db,
                               "SELECT count(*) FROM FrameOCR WHERE id = ? AND bounds IS NULL AND title "
                               "IS NULL AND url IS NULL",
                               {*bare.id})
                ->get<int>(0),
            1);
        // A row without its required text does not decode.
        EXPECT_THROW(FrameOCR::fetchOne(db, "SELECT id, applicationWindowID, date FROM FrameOCR"),
                     sql::DatabaseError);
    });

    // Keyed form: field names, absent values left out, and back.
    const auto json = withBounds.toJSON();
    EXPECT_EQ(json["bounds"], nlohmann::json::parse("[[0,0],[100,50]]"));
    EXPECT_FALSE(bare.toJSON().contains("title"));
    EXPECT_FALSE(bare.toJSON().contains("bounds"));
    EXPECT_FALSE(bare.toJSON().contains("rank"));
    const FrameOCR back = FrameOCR::fromJSON(json);
    EXPECT_EQ(back.toJSON(), json);
    OCRText line(5, "hello", QRectF(0.25, 0.5, 0.5, 0.125));
    EXPECT_EQ(OCRText::fromJSON(line.toJSON()).toJSON(), line.toJSON());
}

// One reading is one transaction: a line that cannot be written is left
// out, a reading that cannot be written leaves nothing behind.
TEST_F(StoreTest, StoringAReadingSkipsBadLinesAndFailsWhole) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FrameOCR row(1, Date::fromTimeIntervalSince1970(1700000000), "t", std::nullopt, std::nullopt,
                 QRectF(0, 0, 300, 200), std::nullopt, "one\ntwo\nthree");
    storeReading(
        *pool, row,
        {{"one", QRectF(0, 0.5, 1, 0.1)}, {"two", QRectF(nan, 0, 1, 1)}, {"three", QRectF(0, 0, 1, 0.1)}});
    ASSERT_TRUE(row.id);
    const auto texts = pool->read([&](sql::Database& db) {
        std::vector<std::string> out;
        for (const auto& t :
             OCRText::fetchAll(db, "SELECT * FROM OCRText WHERE frameID = ? ORDER BY id", {*row.id}))
            out.push_back(t.text);
        return out;
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "three"}));

    FrameOCR broken(2, Date::fromTimeIntervalSince1970(1700000001), std::nullopt, std::nullopt, std::nullopt,
                    QRectF(0, 0, nan, 10), std::nullopt, "x");
    EXPECT_THROW(storeReading(*pool, broken, {{"x", QRectF(0, 0, 1, 1)}}), sql::DatabaseError);
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::Row::fetchOne(db, "SELECT count(*) FROM OCRText")->get<int>(0).value_or(-1);
    }),
              2);
}
