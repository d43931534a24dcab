#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <nlohmann/json.hpp>

#include "calls/core/CallDatabase.h"
#include "db/DBStorage.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

// 2024-03-01 09:00:00 UTC plus `minutes`.
Date at(double minutes) {
    return Date::fromTimeIntervalSince1970(1709283600.0 + minutes * 60);
}

// The schema as sqlite_master holds it, one "type name tbl_name: sql" a
// line in name order, the bookkeeping of the migrations left out.
std::string schemaDump(sql::DatabasePool& pool) {
    return pool.read([](sql::Database& db) {
        std::string dump;
        for (const auto& row : sql::Row::fetchAll(
                 db, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'pilvar_%' "
                     "AND name NOT LIKE 'sqlite_autoindex_pilvar%' ORDER BY name"))
            dump += row.require<std::string>(0) + " " + row.require<std::string>(1) + " " +
                    row.require<std::string>(2) + ": " + row.get<std::string>(3).value_or("") + "\n";
        return dump;
    });
}

const char* const goldenSchema =
    "table Call Call: CREATE TABLE \"Call\" (\"id\" INTEGER, \"appName\" TEXT, \"startDate\" DATETIME, "
    "\"endDate\" DATETIME, \"title\" TEXT, \"meetingId\" INTEGER, \"participants\", shareUrl TEXT, "
    "sharedAt DATETIME, PRIMARY KEY(\"id\"))\n"
    "index Call_on_appName Call: CREATE INDEX \"Call_on_appName\" ON \"Call\"(\"appName\")\n"
    "index Call_on_startDate Call: CREATE INDEX \"Call_on_startDate\" ON \"Call\"(\"startDate\")\n"
    "table TranscriptionSegment TranscriptionSegment: CREATE TABLE \"TranscriptionSegment\" (\"id\" INTEGER "
    "PRIMARY KEY AUTOINCREMENT, \"callID\" INTEGER, \"startTimestamp\" DATE, \"endTimestamp\" DATE, \"text\" "
    "TEXT, \"speaker\" TEXT)\n"
    "table TranscriptionSegment_FTS TranscriptionSegment_FTS: CREATE VIRTUAL TABLE \"TranscriptionSegment_FTS\" "
    "USING fts5(text, tokenize='''porter'' ''unicode61''', content='TranscriptionSegment', "
    "content_rowid='id')\n"
    "table TranscriptionSegment_FTS_config TranscriptionSegment_FTS_config: CREATE TABLE "
    "'TranscriptionSegment_FTS_config'(k PRIMARY KEY, v) WITHOUT ROWID\n"
    "table TranscriptionSegment_FTS_data TranscriptionSegment_FTS_data: CREATE TABLE "
    "'TranscriptionSegment_FTS_data'(id INTEGER PRIMARY KEY, block BLOB)\n"
    "table TranscriptionSegment_FTS_docsize TranscriptionSegment_FTS_docsize: CREATE TABLE "
    "'TranscriptionSegment_FTS_docsize'(id INTEGER PRIMARY KEY, sz BLOB)\n"
    "table TranscriptionSegment_FTS_idx TranscriptionSegment_FTS_idx: CREATE TABLE "
    "'TranscriptionSegment_FTS_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID\n"
    "index TranscriptionSegment_on_callID TranscriptionSegment: CREATE INDEX \"TranscriptionSegment_on_callID\" "
    "ON \"TranscriptionSegment\"(\"callID\")\n"
    "index TranscriptionSegment_on_startTimestamp TranscriptionSegment: CREATE INDEX "
    "\"TranscriptionSegment_on_startTimestamp\" ON \"TranscriptionSegment\"(\"startTimestamp\")\n"
    "trigger __TranscriptionSegment_FTS_ad TranscriptionSegment: CREATE TRIGGER "
    "\"__TranscriptionSegment_FTS_ad\" AFTER DELETE ON \"TranscriptionSegment\" BEGIN\n"
    "    INSERT INTO \"TranscriptionSegment_FTS\"(\"TranscriptionSegment_FTS\", rowid, \"text\") "
    "VALUES('delete', old.\"id\", old.\"text\");\nEND\n"
    "trigger __TranscriptionSegment_FTS_ai TranscriptionSegment: CREATE TRIGGER "
    "\"__TranscriptionSegment_FTS_ai\" AFTER INSERT ON \"TranscriptionSegment\" BEGIN\n"
    "    INSERT INTO \"TranscriptionSegment_FTS\"(rowid, \"text\") VALUES (new.\"id\", new.\"text\");\nEND\n"
    "trigger __TranscriptionSegment_FTS_au TranscriptionSegment: CREATE TRIGGER "
    "\"__TranscriptionSegment_FTS_au\" AFTER UPDATE ON \"TranscriptionSegment\" BEGIN\n"
    "    INSERT INTO \"TranscriptionSegment_FTS\"(\"TranscriptionSegment_FTS\", rowid, \"text\") "
    "VALUES('delete', old.\"id\", old.\"text\");\n"
    "    INSERT INTO \"TranscriptionSegment_FTS\"(rowid, \"text\") VALUES (new.\"id\", new.\"text\");\nEND\n"
    "index callEndDate Call: CREATE INDEX \"callEndDate\" ON \"call\"(\"endDate\")\n"
    "table sqlite_sequence sqlite_sequence: CREATE TABLE sqlite_sequence(name,seq)\n";

class CallDatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<sql::DatabasePool> openMigrated() {
        sql::DatabaseMigrator migrator;
        CallMonitorDataModel::migrate(migrator);
        return DBStorage::open(path(), false, &migrator);
    }
    std::filesystem::path path() const { return std::filesystem::path(dir.path().toStdString()) / "Extras" / "extras.db"; }

    QTemporaryDir dir;
};

TEST_F(CallDatabaseTest, EmptyFileMigratesToTheSchemaAndReopeningChangesNothing) {
    auto pool = openMigrated();
    ASSERT_TRUE(pool);
    EXPECT_EQ(schemaDump(*pool), goldenSchema);
    sql::DatabaseMigrator migrator;
    CallMonitorDataModel::migrate(migrator);
    EXPECT_EQ(pool->read([&](sql::Database& db) { return migrator.appliedIdentifiers(db); }),
              (std::vector<std::string>{"Call0", "Call1", "Call2", "TranscriptionSegment",
                                        "TranscriptionSegment_FTS", "TranscriptionSegment_Speaker"}));
    pool.reset();
    auto again = openMigrated();
    ASSERT_TRUE(again);
    EXPECT_EQ(schemaDump(*again), goldenSchema);
}

TEST_F(CallDatabaseTest, AFileWithOnlyTheCallStepsGetsTheSegmentStepsAndItsCallsAreIndexed) {
    {
        // A file as a build with only the call steps left it.
        auto pool = openMigrated();
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            db.execute("DELETE FROM pilvar_migrations WHERE identifier LIKE 'Transcription%'");
            db.execute("DROP TABLE TranscriptionSegment_FTS");
            db.execute("DROP TABLE TranscriptionSegment");
            Call(1, "Zoom", at(0), at(30), "Weekly").insertOrUpdate(db);
        });
    }
    auto pool = openMigrated();
    ASSERT_TRUE(pool);
    EXPECT_EQ(schemaDump(*pool), goldenSchema);
    EXPECT_EQ(pool->read([](sql::Database& db) { return Call::fetchAll(db); }).size(), 1u);
}

TEST_F(CallDatabaseTest, TranscriptTextIsFoundByItsStemUntilTheCallIsRemoved) {
    auto pool = openMigrated();
    ASSERT_TRUE(pool);
    const Call call(7, "Zoom", at(0), at(30));
    auto matches = [&](const char* pattern) {
        return pool->read([&](sql::Database& db) {
            return sql::Row::fetchAll(db, "SELECT rowid FROM TranscriptionSegment_FTS WHERE text MATCH ?",
                                      {pattern})
                .size();
        });
    };
    pool->write([&](sql::Database& db) {
        call.insertOrUpdate(db);
        TranscriptionSegment(7, at(1), at(2), "running meetings", "Ana").insert(db);
        TranscriptionSegment(7, at(3), at(4), "something else").insert(db);
    });
    EXPECT_EQ(matches("run"), 1u);
    EXPECT_EQ(matches("meeting"), 1u);
    pool->write([&](sql::Database& db) { call.removeTranscriptions(db); });
    EXPECT_EQ(matches("run"), 0u);
    EXPECT_EQ(pool->read([](sql::Database& db) { return Call::fetchAll(db); }).size(), 1u);

    pool->write([&](sql::Database& db) {
        TranscriptionSegment(7, at(1), at(2), "running again").insert(db);
        call.remove(db);
        call.remove(db);  // a missing row is no error
    });
    EXPECT_EQ(matches("run"), 0u);
    EXPECT_TRUE(pool->read([](sql::Database& db) { return Call::fetchAll(db); }).empty());
}

TEST_F(CallDatabaseTest, FinalizeEndsOnlyOpenCallsAtTheLaterOfStartAndHeartbeat) {
    auto pool = openMigrated();
    ASSERT_TRUE(pool);
    struct Case {
        std::int64_t id;
        Date start;
        std::optional<Date> end;
        Date expectedEnd;
    };
    const Date heartbeat = at(60);
    const Case cases[] = {
        {1, at(0), std::nullopt, heartbeat},  // open before the heartbeat
        {2, at(90), std::nullopt, at(90)},    // started after it: duration 0
        {3, at(0), at(10), at(10)},           // ended: untouched
        {4, at(70), at(80), at(80)},
    };
    pool->write([&](sql::Database& db) {
        for (const auto& c : cases) Call(c.id, "Zoom", c.start, c.end).insertOrUpdate(db);
        CallMonitorDataModel::finalizeUnfinishedData(db, heartbeat);
    });
    for (const auto& c : cases) {
        auto call = pool->read([&](sql::Database& db) { return Call::fetchOne(db, c.id); });
        ASSERT_TRUE(call);
        ASSERT_TRUE(call->endDate) << c.id;
        EXPECT_EQ(*call->endDate, c.expectedEnd) << c.id;
    }
}

TEST_F(CallDatabaseTest, ColumnsHoldTheStoredFormsAndReadBack) {
    auto pool = openMigrated();
    ASSERT_TRUE(pool);
    struct Case {
        std::int64_t id;
        std::optional<std::vector<std::string>> participants;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {1, std::nullopt, std::nullopt},
        {2, std::vector<std::string>{}, "[]"},
        {3, std::vector<std::string>{"a/b", "Zoë \"Z\""}, "[\"a\\/b\",\"Zoë \\\"Z\\\"\"]"},
    };
    for (const auto& c : cases) {
        Call call(c.id, "Zoom", at(0.0125), std::nullopt, "T", 42, c.participants);
        pool->write([&](sql::Database& db) { call.insertOrUpdate(db); });
        auto row = pool->read([&](sql::Database& db) {
            return sql::Row::fetchOne(db, "SELECT participants, startDate, endDate FROM Call WHERE id = ?", {c.id});
        });
        ASSERT_TRUE(row);
        EXPECT_EQ(row->get<std::string>(0), c.stored) << c.id;
        EXPECT_EQ(row->get<std::string>(1), "2024-03-01 09:00:00.750");
        EXPECT_TRUE((*row)[2].isNull());
        auto read = pool->read([&](sql::Database& db) { return Call::fetchOne(db, c.id); });
        ASSERT_TRUE(read);
        EXPECT_EQ(read->participants, c.participants) << c.id;
        EXPECT_EQ(read->meetingId, 42);
    }
    // A date without the fraction reads too; a participants text that is no
    // list of texts fails the fetch.
    pool->write([](sql::Database& db) {
        db.execute("INSERT INTO Call (id, appName, startDate, participants) VALUES (9, 'Zoom', '2024-03-01 09:00:00', '[1]')");
        db.execute("INSERT INTO Call (id, appName, startDate) VALUES (10, 'Zoom', '2024-03-01 09:00:00')");
    });
    EXPECT_THROW(pool->read([](sql::Database& db) { return Call::fetchOne(db, 9); }), sql::DatabaseError);
    auto plain = pool->read([](sql::Database& db) { return Call::fetchOne(db, 10); });
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->startDate, at(0));
}

TEST_F(CallDatabaseTest, InsertOrUpdateWritesEveryColumnAndTheSmallUpdatesOnlyTheirOwn) {
    auto pool = openMigrated();
    ASSERT_TRUE(pool);
    Call call(5, "Zoom", at(0), std::nullopt, "First", 1, std::vector<std::string>{"Ana"});
    call.shareUrl = "https://example.org/s";
    call.sharedAt = at(1);
    pool->write([&](sql::Database& db) { call.insertOrUpdate(db); });

    // A whole-record update clears what the record no longer has.
    Call changed(5, "Zoom", at(0), at(20));
    pool->write([&](sql::Database& db) { changed.insertOrUpdate(db); });
    auto read = pool->read([](sql::Database& db) { return Call::fetchOne(db, 5); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->endDate, at(20));
    EXPECT_FALSE(read->title || read->meetingId || read->participants || read->shareUrl || read->sharedAt);

    changed.title = "Renamed";
    changed.shareUrl = "https://example.org/t";
    changed.endDate = at(99);  // not written by the small updates
    pool->write([&](sql::Database& db) {
        changed.updateTitle(db);
        changed.updateShareUrl(db);
    });
    read = pool->read([](sql::Database& db) { return Call::fetchOne(db, 5); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, "Renamed");
    EXPECT_EQ(read->shareUrl, "https://example.org/t");
    EXPECT_FALSE(read->sharedAt);
    EXPECT_EQ(read->endDate, at(20));
}

// Each row operation on a file with two calls and their segments: what it
// leaves of both rows and of each call's transcript and its text index.
TEST_F(CallDatabaseTest, RowOperationsTouchOnlyTheirOwnCall) {
    const std::string row1 =
        "1|Zoom|2024-03-01 09:00:00.000|2024-03-01 09:30:00.000|Weekly|42|[\"Ana\"]|https://example.org/a|"
        "2024-03-01 10:00:00.000";
    const std::string row2 = "2|Slack|2024-03-01 11:00:00.000|NULL|Huddle|NULL|NULL|NULL|NULL";
    struct Case {
        const char* name;
        std::function<void(sql::Database&)> operation;
        std::vector<std::string> rows;
        std::string transcripts;  // "<callID>:<texts>" of each call with segments
    };
    const std::string both = "1:alpha beta,gamma 2:delta";
    const Case cases[] = {
        {"insertOrUpdate of a new id inserts",
         [](sql::Database& db) { Call(3, "Audio", at(200), at(201)).insertOrUpdate(db); },
         {row1, row2, "3|Audio|2024-03-01 12:20:00.000|2024-03-01 12:21:00.000|NULL|NULL|NULL|NULL|NULL"},
         both},
        {"insertOrUpdate of a known id overwrites every column",
         [](sql::Database& db) { Call(1, "Slack", at(5), std::nullopt, "New").insertOrUpdate(db); },
         {"1|Slack|2024-03-01 09:05:00.000|NULL|New|NULL|NULL|NULL|NULL", row2},
         both},
        {"updateTitle without a title stores NULL",
         [](sql::Database& db) { Call(1, "Other", at(99), at(100)).updateTitle(db); },
         {"1|Zoom|2024-03-01 09:00:00.000|2024-03-01 09:30:00.000|NULL|42|[\"Ana\"]|https://example.org/a|"
          "2024-03-01 10:00:00.000",
          row2},
         both},
        {"updateShareUrl writes both share columns",
         [](sql::Database& db) {
             Call call(2, "Other", at(99));
             call.shareUrl = "https://example.org/b";
             call.sharedAt = at(150);
             call.title = "not written";
             call.updateShareUrl(db);
         },
         {row1,
          "2|Slack|2024-03-01 11:00:00.000|NULL|Huddle|NULL|NULL|https://example.org/b|2024-03-01 "
          "11:30:00.000"},
         both},
        {"remove takes the row and its segments",
         [](sql::Database& db) { Call(1, "Zoom", at(0)).remove(db); },
         {row2},
         "2:delta"},
        {"removeTranscriptions keeps the row",
         [](sql::Database& db) { Call(1, "Zoom", at(0)).removeTranscriptions(db); },
         {row1, row2},
         "2:delta"},
        {"remove of an unknown id changes nothing",
         [](sql::Database& db) { Call(9, "Zoom", at(0)).remove(db); },
         {row1, row2},
         both},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path().parent_path());
        auto pool = openMigrated();
        ASSERT_TRUE(pool);
        pool->write([](sql::Database& db) {
            Call first(1, "Zoom", at(0), at(30), "Weekly", 42, std::vector<std::string>{"Ana"});
            first.shareUrl = "https://example.org/a";
            first.sharedAt = at(60);
            first.insertOrUpdate(db);
            Call(2, "Slack", at(120), std::nullopt, "Huddle").insertOrUpdate(db);
            TranscriptionSegment(1, at(2), at(3), "gamma").insert(db);
            TranscriptionSegment(1, at(1), at(2), "alpha beta").insert(db);
            TranscriptionSegment(2, at(121), at(122), "delta").insert(db);
        });
        ASSERT_NO_THROW(pool->write([&](sql::Database& db) { c.operation(db); })) << c.name;

        std::vector<std::string> rows;
        std::string transcripts;
        pool->read([&](sql::Database& db) {
            for (const auto& row : sql::Row::fetchAll(db,
                                                      "SELECT id, appName, startDate, endDate, title, "
                                                      "meetingId, participants, shareUrl, sharedAt "
                                                      "FROM Call ORDER BY id")) {
                std::string line;
                for (int i = 0; i < 9; ++i)
                    line += (i ? "|" : "") + (row[i].isNull() ? std::string("NULL") : row[i].toText());
                rows.push_back(line);
            }
            std::int64_t call = 0;
            for (const auto& row : sql::Row::fetchAll(
                     db, "SELECT callID, text FROM TranscriptionSegment ORDER BY callID, startTimestamp")) {
                const auto id = row.require<std::int64_t>(0);
                transcripts += id == call ? "," : (transcripts.empty() ? "" : " ") + std::to_string(id) + ":";
                transcripts += row.require<std::string>(1);
                call = id;
            }
            // The text index follows the rows it was built from.
            for (const char* word : {"alpha", "gamma", "delta"}) {
                const bool stored = transcripts.find(word) != std::string::npos;
                EXPECT_EQ(sql::Row::fetchAll(
                              db, "SELECT rowid FROM TranscriptionSegment_FTS WHERE text MATCH ?", {word})
                              .size(),
                          stored ? 1u : 0u)
                    << c.name << ": " << word;
            }
        });
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(transcripts, c.transcripts) << c.name;
    }
}

TEST(CallRecord, DatesContainmentEqualityAndTheCodedForm) {
    Call call(3, "Audio", at(0), at(10), std::nullopt, std::nullopt, std::vector<std::string>{"a/b"});
    EXPECT_TRUE(call.isAudioCapture());
    EXPECT_FALSE(call.unfinished());
    EXPECT_DOUBLE_EQ(call.duration(), 600);
    EXPECT_EQ(call.description(), "Call: ");
    EXPECT_TRUE(call.contains(at(0)) && call.contains(at(10)));
    EXPECT_FALSE(call.contains(at(-0.01)) || call.contains(at(10.01)));
    EXPECT_EQ(call, Call(3, "Zoom", at(5)));

    const nlohmann::json json = call;
    EXPECT_DOUBLE_EQ(json.at("startDate").get<double>(), at(0).timeIntervalSinceReferenceDate());
    EXPECT_FALSE(json.contains("title"));
    const auto back = callFromJSON(json.dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->endDate, call.endDate);
    EXPECT_EQ(back->participants, call.participants);
    EXPECT_FALSE(callFromJSON("{\"id\": \"x\"}"));
}

}  // namespace
