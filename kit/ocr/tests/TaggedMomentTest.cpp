#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "LogCapture.h"
#include "browser/WebURL.h"
#include "common/DateFormatting.h"
#include "common/JSONCoding.h"
#include "db/DBStorage.h"
#include "history/ActiveWindow.h"
#include "ocr/TaggedMoment.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"

using namespace mnemix;

namespace {

Date utc(int year, int month, int day, int hour, int minute = 0) {
    const QDateTime t(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
    return Date::fromTimeIntervalSince1970(static_cast<double>(t.toSecsSinceEpoch()));
}

const QUuid kFolder("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}");
const char* const kBrowser = "org.example.browser";

// A fresh app.db opened for writing through DBStorage.
class TaggedMomentStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        WebURL::resetCacheForTesting();
        pool = DBStorage::open(path(), false);
        ASSERT_TRUE(pool);
    }
    void TearDown() override {
        ActiveWindow::setSupportedBrowserIds({});
        pool.reset();
    }

    std::string path() const { return dir.filePath("app.db").toStdString(); }

    void execute(const std::string& sql, const sql::StatementArguments& args = {}) {
        pool->write([&](sql::Database& db) { db.execute(sql, args); });
    }
    std::int64_t insert(TaggedMoment moment) {
        pool->write([&](sql::Database& db) { moment.insert(db); });
        return moment.id.value_or(-1);
    }
    std::vector<TaggedMoment> all() {
        return pool->read([](sql::Database& db) {
            return TaggedMoment::fetchAll(db, "SELECT * FROM TaggedMoment ORDER BY id");
        });
    }
    std::optional<TaggedMoment> load(std::int64_t id) {
        return pool->read([&](sql::Database& db) { return TaggedMoment::fetchOne(db, id); });
    }
    // The storage class of a column of one row ("TEXT", "BLOB", "NULL").
    std::string storage(const std::string& column, std::int64_t id) {
        return pool->read([&](sql::Database& db) {
            return sql::fetchValue<std::string>(
                       db, "SELECT typeof(" + column + ") FROM TaggedMoment WHERE id = ?", {id})
                .value_or("");
        });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
};

TEST(TagTypeTest, RawTextsMatchExactly) {
    const std::vector<std::pair<TagType, std::string>> kinds = {
        {TagType::capture, "tag:moment"},
        {TagType::tag, "tag:tag"},
        {TagType::like, "tag:like"},
        {TagType::interesting, "tag:interesting"},
        {TagType::want, "tag:want"},
        {TagType::todo, "tag:todo"},
        {TagType::purchase, "tag:shopping"},
        {TagType::install, "tag:install"},
        {TagType::update, "tag:update"},
        {TagType::reminder, "tag:reminder"},
        {TagType::call, "tag:call"},
        {TagType::audio, "tag:audio"},
        {TagType::followUp, "tag:follow_up"},
        {TagType::setMarker, "tag:set_marker"},
        {TagType::readLater, "tag:read_later"},
    };
    for (const auto& [kind, raw] : kinds) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(tagTypeFromRawValue(raw), kind) << raw;
    }
    for (const char* other :
         {"TAG:MOMENT", "Tag:like", "tag:capture", "tag:purchase", "tag:followUp", "tag:like ", "like", ""})
        EXPECT_EQ(tagTypeFromRawValue(other), std::nullopt) << other;
}

TEST(TaggedMomentText, DescriptionShowsDateTypeAndData) {
    const Date date = utc(2022, 5, 6, 7, 8);
    EXPECT_EQ(TaggedMoment(date, "tag:like").description(), asDate(date) + " TaggedMoment: tag:like ");
    EXPECT_EQ(TaggedMoment(date, "tag:todo", std::nullopt, TaggedMoment::DataMap{}).description(),
              asDate(date) + " TaggedMoment: tag:todo [:]");
    EXPECT_EQ(
        TaggedMoment(date, "x", std::nullopt, TaggedMoment::DataMap{{"title", "A \"b\""}, {"tags", "[]"}})
            .description(),
        asDate(date) + " TaggedMoment: x [\"tags\": \"[]\", \"title\": \"A \\\"b\\\"\"]");
}

TEST(TaggedMomentJSON, AbsentKeysAreLeftOutAndFolderIsUpperCase) {
    const Date date = Date::fromTimeIntervalSinceReferenceDate(672000000.25);
    const nlohmann::json bare = TaggedMoment(date, "tag:call");
    EXPECT_EQ(bare, nlohmann::json::parse(R"({"date": 672000000.25, "type": "tag:call"})"));

    const nlohmann::json full =
        TaggedMoment(date, "tag:todo", kFolder, TaggedMoment::DataMap{{"k", "v"}}, 12);
    EXPECT_EQ(full["folderId"], "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(full["id"], 12);
    EXPECT_EQ(full["data"], nlohmann::json::parse(R"({"k": "v"})"));

    // What the app sends: the common encoding, read back by a plain decoder.
    const Data bytes = encodeJSON(full);
    const TaggedMoment back = taggedMomentFromJSON(decodeJSON(bytes));
    EXPECT_EQ(back.id, 12);
    EXPECT_EQ(back.date, date);
    EXPECT_EQ(back.type, "tag:todo");
    EXPECT_EQ(back.folderId, kFolder);
    EXPECT_EQ(back.data, (TaggedMoment::DataMap{{"k", "v"}}));
}

TEST(TaggedMomentJSON, MalformedObjectsAreRefused) {
    const char* cases[] = {
        R"({"date": 1})",                                          // no type
        R"({"type": "tag:like"})",                                 // no date
        R"({"date": "2022-01-01", "type": "tag:like"})",           // date not a number
        R"({"date": 1, "type": "tag:like", "folderId": "nope"})",  // not a UUID
        R"({"date": 1, "type": "tag:like", "data": {"n": 3}})",    // data value not a text
    };
    for (const char* text : cases)
        EXPECT_THROW(taggedMomentFromJSON(nlohmann::json::parse(text)), nlohmann::json::exception) << text;
    // A lower-case UUID is still a UUID.
    EXPECT_EQ(taggedMomentFromJSON(
                  nlohmann::json::parse(
                      R"({"date": 1, "type": "t", "folderId": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})"))
                  .folderId,
              kFolder);
}

TEST_F(TaggedMomentStore, FreshDatabaseHasTheTableAndItsSteps) {
    pool->read([](sql::Database& db) {
        std::vector<std::pair<std::string, std::string>> columns;
        for (const auto& c : db.columns("TaggedMoment")) columns.emplace_back(c.name, c.type);
        EXPECT_EQ(columns, (std::vector<std::pair<std::string, std::string>>{{"id", "INTEGER"},
                                                                             {"date", "DATETIME"},
                                                                             {"type", ""},
                                                                             {"data", ""},
                                                                             {"createdAt", "DATETIME"},
                                                                             {"folderId", "BLOB"}}));
        const auto indexed = sql::fetchValues<std::string>(
            db,
            "SELECT name FROM pragma_index_info((SELECT name FROM sqlite_master WHERE type = 'index' AND "
            "tbl_name = 'TaggedMoment'))");
        EXPECT_EQ(indexed, std::vector<std::string>{"date"});
        auto applied = DBStorage::mainMigrator().appliedIdentifiers(db);
        auto first = std::find(applied.begin(), applied.end(), "TaggedMoment0");
        ASSERT_NE(first, applied.end());
        EXPECT_EQ(std::vector<std::string>(first, first + 3),
                  (std::vector<std::string>{"TaggedMoment0", "TaggedMoment.folderID",
                                            "TaggedMomentAddWindowTitles"}));
    });
}

TEST_F(TaggedMomentStore, InsertStoresNullsAndReadsBack) {
    const Date date = utc(2022, 3, 4, 5, 6);
    const std::int64_t bare = insert(TaggedMoment(date, "tag:like"));
    const std::int64_t full =
        insert(TaggedMoment(date, "anything at all", kFolder, TaggedMoment::DataMap{{"tags", "[\"a\"]"}}));
    EXPECT_GT(bare, 0);
    EXPECT_EQ(full, bare + 1);
    EXPECT_EQ(storage("folderId", bare), "null");
    EXPECT_EQ(storage("data", bare), "null");
    EXPECT_EQ(storage("folderId", full), "blob");
    EXPECT_EQ(storage("data", full), "text");
    EXPECT_EQ(storage("createdAt", full), "text");

    auto b = load(bare);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->date, date);
    EXPECT_EQ(b->type, "tag:like");
    EXPECT_FALSE(b->folderId);
    EXPECT_FALSE(b->data);
    auto f = load(full);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, "anything at all");
    EXPECT_EQ(f->folderId, kFolder);
    EXPECT_EQ(f->data, (TaggedMoment::DataMap{{"tags", "[\"a\"]"}}));
}

TEST_F(TaggedMomentStore, DataWrittenAsBlobReadsAsTheSameMap) {
    const TaggedMoment::DataMap map = {{"title", "Ünïcode / text"}, {"url", "https://example.org/?a=1&b=2"}};
    const std::int64_t id = insert(TaggedMoment(utc(2022, 1, 1, 1), "tag:tag", std::nullopt, map));
    execute("UPDATE TaggedMoment SET data = CAST(data AS BLOB) WHERE id = ?", {id});
    EXPECT_EQ(storage("data", id), "blob");
    EXPECT_EQ(load(id)->data, map);

    execute("UPDATE TaggedMoment SET data = '[1, 2]' WHERE id = ?", {id});
    EXPECT_THROW(load(id), sql::DatabaseError);
}

TEST_F(TaggedMomentStore, SaveUpdatesItsRowElseInserts) {
    const Date date = utc(2022, 2, 2, 2);
    const std::int64_t a = insert(TaggedMoment(date, "tag:like"));
    const std::int64_t b = insert(TaggedMoment(date, "tag:want"));

    struct Case {
        const char* name;
        std::optional<std::int64_t> id;
        bool updates;
    };
    const Case cases[] = {
        {"existing row", a, true}, {"id without row", 999, false}, {"no id", std::nullopt, false}};
    for (const Case& c : cases) {
        const std::size_t before = all().size();
        TaggedMoment m(date.addingTimeInterval(60), std::string("saved ") + c.name, kFolder,
                       TaggedMoment::DataMap{{"k", c.name}}, c.id);
        pool->write([&](sql::Database& db) { m.save(db); });
        ASSERT_TRUE(m.id) << c.name;
        EXPECT_EQ(all().size(), before + (c.updates ? 0 : 1)) << c.name;
        auto stored = load(*m.id);
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ(stored->type, m.type) << c.name;
        EXPECT_EQ(stored->date, m.date) << c.name;
        EXPECT_EQ(stored->folderId, kFolder) << c.name;
        EXPECT_EQ(stored->data, m.data) << c.name;
    }
    EXPECT_EQ(load(b)->type, "tag:want");  // the other row is untouched

    execute("delete from taggedmoment where id = ?", {a});
    EXPECT_FALSE(load(a));
}

// MARK: the window-title step

// Moments on separate days, each with its own windows:
//   day 1: a browser window in front with a focused visit of a stored address
//   day 2: an editor in front, a browser behind it, a hidden window at order 0
//   day 3: no window on screen
//   day 4: a browser window in front whose visit has no focus
class WindowTitlesStep : public TaggedMomentStore {
protected:
    void SetUp() override {
        TaggedMomentStore::SetUp();
        ActiveWindow::setSupportedBrowserIds([] { return std::vector<std::string>{"other", kBrowser}; });
        execute(
            "INSERT INTO Application (id, localizedName, bundleIdentifier) VALUES (1, 'Browser', ?), "
            "(2, 'Editor', 'org.example.editor')",
            {kBrowser});
        execute(
            "INSERT INTO ApplicationRun (id, applicationId, processIdentifier) VALUES (1, 1, 101), (2, 2, "
            "102)");
        execute("INSERT INTO WebSession (id, guid) VALUES (1, 'g')");
        execute(
            "INSERT INTO WebUrl (id, url) VALUES (7, 'https://example.org/page'), (8, "
            "'https://other.test/')");

        window(10, 1, day(1), 0, true, "Browser window", std::nullopt);
        visit(1, 8, day(1), 10, "Background tab", false);
        visit(2, 7, day(1), 10, "Focused page", true);
        visit(3, 8, day(1), 99, "Other window's tab", true);

        window(20, 2, day(2), 1, true, "notes.txt", std::string("/home/u/notes.txt"));
        window(21, 1, day(2), 2, true, "Browser behind", std::nullopt);
        window(22, 2, day(2), 0, false, "Hidden", std::string("/hidden"));

        window(30, 2, day(3), 0, false, "Minimised", std::string("/min"));

        window(40, 1, day(4), 0, true, "Unfocused browser", std::nullopt);
        visit(4, 7, day(4), 40, "Page without focus", false);
    }

    static Date day(int n) { return utc(2021, 6, n * 2, 12); }

    void window(std::int64_t id, std::int64_t run, Date at, std::int64_t order, bool onscreen,
                const std::string& name, std::optional<std::string> document) {
        execute(
            "INSERT INTO ApplicationWindow (id, applicationRunId, number, firstSeenAt, lastSeenAt, "
            "isOnscreen, "
            "`order`, name, document, state, focus) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 2, 0)",
            {id, run, id, at.addingTimeInterval(-600), at.addingTimeInterval(600), onscreen, order, name,
             document});
    }
    void visit(std::int64_t id, std::int64_t url, Date at, std::int64_t windowId, const std::string& title,
               bool focus) {
        execute(
            "INSERT INTO WebURLVisit (id, webSessionId, webURLId, tabId, createdAt, endedAt, title, "
            "hasFocus, "
            "applicationWindowId) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?)",
            {id, url, id, at.addingTimeInterval(-300), at.addingTimeInterval(300), title, focus, windowId});
    }

    // Runs the step again over the rows now in the table, through a new
    // open of the file.
    bool rerunStep() {
        execute("DELETE FROM pilvar_migrations WHERE identifier = 'TaggedMomentAddWindowTitles'");
        pool.reset();
        pool = DBStorage::open(path(), false);
        return pool != nullptr;
    }
    bool stepRecorded() {
        auto p = DBStorage::open(path(), true);
        return p->read([](sql::Database& db) {
            return sql::fetchValue<std::int64_t>(db,
                                                 "SELECT COUNT(*) FROM pilvar_migrations WHERE identifier = "
                                                 "'TaggedMomentAddWindowTitles'")
                       .value_or(0) == 1;
        });
    }
};

TEST_F(WindowTitlesStep, CopiesTheFrontWindowIntoEachMoment) {
    const TaggedMoment::DataMap kept = {{"tags", "[\"x\"]"}, {"title", "old"}, {"url", "keep me"}};
    struct Case {
        const char* name;
        Date date;
        std::optional<TaggedMoment::DataMap> before;
        std::optional<TaggedMoment::DataMap> after;
        const char* storedAs;
    };
    const std::vector<Case> cases = {
        {"browser with focused visit", day(1), std::nullopt,
         TaggedMoment::DataMap{{"title", "Focused page"}, {"url", "https://example.org/page"}}, "blob"},
        {"editor in front keeps the url", day(2), kept,
         TaggedMoment::DataMap{{"tags", "[\"x\"]"},
                               {"title", "notes.txt"},
                               {"document", "/home/u/notes.txt"},
                               {"url", "keep me"}},
         "blob"},
        {"nothing on screen", day(3), kept, kept, "text"},
        {"nothing on screen, no data", day(3), std::nullopt, std::nullopt, "null"},
        {"browser without focused visit", day(4), std::nullopt,
         TaggedMoment::DataMap{{"title", "Unfocused browser"}}, "blob"},
        {"no window that day", utc(2021, 7, 30, 12), kept, kept, "text"},
    };
    std::vector<std::int64_t> ids;
    for (const Case& c : cases) ids.push_back(insert(TaggedMoment(c.date, "tag:like", kFolder, c.before)));

    testsupport::LogCapture log;
    ASSERT_TRUE(rerunStep());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto m = load(ids[i]);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->data, c.after) << c.name;
        EXPECT_EQ(storage("data", ids[i]), c.storedAs) << c.name;
        EXPECT_EQ(m->type, "tag:like") << c.name;
        EXPECT_EQ(m->folderId, kFolder) << c.name;
        EXPECT_EQ(m->date, c.date) << c.name;
    }
    // One window read per moment, each logged with its day and count.
    int loads = 0;
    for (const auto& line : log.messages())
        if (line.rfind("windowState load ", 0) == 0 && line.find(" entries") != std::string::npos) ++loads;
    EXPECT_EQ(loads, static_cast<int>(cases.size()));
    EXPECT_TRUE(log.contains("migrateMoments: updateMoment 0 of 6"));
}

TEST_F(WindowTitlesStep, WithoutSupportedBrowsersNoAddressIsTaken) {
    ActiveWindow::setSupportedBrowserIds({});
    const std::int64_t id = insert(TaggedMoment(day(1), "tag:like"));
    ASSERT_TRUE(rerunStep());
    EXPECT_EQ(load(id)->data, (TaggedMoment::DataMap{{"title", "Browser window"}}));
}

TEST_F(WindowTitlesStep, ProgressIsLoggedEveryHundredMoments) {
    {
        testsupport::LogCapture log;
        ASSERT_TRUE(rerunStep());  // empty table
        for (const auto& line : log.messages()) {
            EXPECT_EQ(line.find("migrateMoments"), std::string::npos) << line;
            EXPECT_EQ(line.find("windowState load"), std::string::npos) << line;
        }
    }
    pool->write([](sql::Database& db) {
        for (int i = 0; i < 201; ++i)
            TaggedMoment(utc(2020, 1, 1, 12).addingTimeInterval(i), "tag:tag").insert(db);
    });
    testsupport::LogCapture log;
    ASSERT_TRUE(rerunStep());
    std::vector<std::string> progress;
    for (const auto& line : log.messages())
        if (line.rfind("migrateMoments:", 0) == 0) progress.push_back(line);
    EXPECT_EQ(progress, (std::vector<std::string>{"migrateMoments: updateMoment 0 of 201",
                                                  "migrateMoments: updateMoment 100 of 201",
                                                  "migrateMoments: updateMoment 200 of 201"}));
}

TEST_F(WindowTitlesStep, FailedUpdateIsLoggedAndTheWalkGoesOn) {
    const std::int64_t refused = insert(TaggedMoment(day(1), "tag:like"));
    const std::int64_t next = insert(TaggedMoment(day(2), "tag:like"));
    execute("CREATE TRIGGER refuse BEFORE UPDATE ON TaggedMoment WHEN old.id = " + std::to_string(refused) +
            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    testsupport::LogCapture log;
    ASSERT_TRUE(rerunStep());
    EXPECT_TRUE(log.contains("getWindowTitle: completion fail"));
    EXPECT_FALSE(load(refused)->data);
    EXPECT_EQ(load(next)->data->at("title"), "notes.txt");
    EXPECT_TRUE(stepRecorded());
}

TEST_F(WindowTitlesStep, FailedWindowReadAbortsAndRunsAgainLater) {
    const std::int64_t id = insert(TaggedMoment(day(2), "tag:like"));
    // A window whose application has no name cannot be read.
    execute("UPDATE Application SET localizedName = NULL WHERE id = 2");
    EXPECT_FALSE(rerunStep());
    EXPECT_FALSE(stepRecorded());

    const sql::DatabaseMigrator none;
    pool = DBStorage::open(path(), false, &none);
    ASSERT_TRUE(pool);
    execute("UPDATE Application SET localizedName = 'Editor' WHERE id = 2");
    pool = DBStorage::open(path(), false);
    ASSERT_TRUE(pool);
    EXPECT_TRUE(stepRecorded());
    EXPECT_EQ(load(id)->data->at("document"), "/home/u/notes.txt");
}

}  // namespace
