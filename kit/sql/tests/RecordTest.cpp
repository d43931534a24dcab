#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <algorithm>
#include <mutex>

#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"
#include "sql/Record.h"

using namespace mnemix;
using namespace mnemix::sql;

namespace {

struct Visit : Record<Visit> {
    std::optional<std::int64_t> id;
    std::string title;
    Date startedAt;
    std::optional<Date> endedAt;
    bool hasFocus = false;
    std::optional<std::string> createdAt;  // filled by the database, never written

    Visit(std::string title, Date startedAt) : title(std::move(title)), startedAt(startedAt) {}
    explicit Visit(const Row& row)
        : id(row.get<std::int64_t>("id")),
          title(row.require<std::string>("title")),
          startedAt(row.require<Date>("startedAt")),
          endedAt(row.get<Date>("endedAt")),
          hasFocus(row.get<bool>("hasFocus").value_or(false)),
          createdAt(row.get<std::string>("createdAt")) {}

    static std::string databaseTableName() { return "Visit"; }
    void encode(PersistenceContainer& c) const {
        c.set("id", id);
        c.set("title", title);
        c.set("startedAt", startedAt);
        c.set("endedAt", endedAt);
        c.set("hasFocus", hasFocus);
    }
};

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        Configuration config;
        config.prepareDatabase = [this](Database& db) {
            db.traceProfile([this](const TraceEvent& e) {
                std::lock_guard lock(traceMutex);
                trace.push_back(e.sql);
            });
        };
        pool = DatabasePool::open(dir.filePath("records.db").toStdString(), config);
        pool->write([](Database& db) {
            db.execute(
                "CREATE TABLE Visit (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, startedAt "
                "DATETIME, "
                "endedAt DATETIME, hasFocus BOOLEAN, createdAt DATETIME DEFAULT CURRENT_TIMESTAMP)");
        });
    }
    std::vector<std::string> takeTrace() {
        std::lock_guard lock(traceMutex);
        return std::exchange(trace, {});
    }

    QTemporaryDir dir;
    std::shared_ptr<DatabasePool> pool;
    std::mutex traceMutex;
    std::vector<std::string> trace;
    const Date t0 = Date::fromTimeIntervalSince1970(1700000000.123);
};

}  // namespace

TEST_F(RecordTest, InsertTakesTheRowIdAndFetchReadsTheRecordBack) {
    Visit a("first", t0), b("second", t0.addingTimeInterval(1));
    pool->write([&](Database& db) {
        a.insert(db);
        b.insert(db);
    });
    ASSERT_TRUE(a.id && b.id);
    EXPECT_EQ(*b.id, *a.id + 1);

    auto back = pool->read([&](Database& db) { return Visit::fetchOne(db, *b.id); });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "second");
    // Stored to the millisecond.
    EXPECT_EQ(databaseDateString(back->startedAt), databaseDateString(b.startedAt));
    EXPECT_NEAR(back->startedAt.sinceReference, b.startedAt.sinceReference, 1e-6);
    EXPECT_FALSE(back->endedAt);
    EXPECT_TRUE(back->createdAt);  // the column default applied
    EXPECT_FALSE(pool->read([](Database& db) { return Visit::fetchOne(db, 999); }));

    auto stored = pool->read([](Database& db) {
        return fetchValue<std::string>(db, "SELECT startedAt FROM Visit WHERE title = 'first'");
    });
    EXPECT_EQ(stored, "2023-11-14 22:13:20.123");
}

TEST_F(RecordTest, UpdateSaveAndDelete) {
    Visit v("page", t0);
    pool->write([&](Database& db) { v.save(db); });  // no id: insert
    ASSERT_TRUE(v.id);
    v.title = "renamed";
    v.endedAt = t0.addingTimeInterval(5);
    pool->write([&](Database& db) { v.save(db); });  // id: update
    EXPECT_EQ(pool->read([](Database& db) { return fetchValue<int>(db, "SELECT count(*) FROM Visit"); }), 1);
    auto back = pool->read([&](Database& db) { return Visit::fetchOne(db, *v.id); });
    EXPECT_EQ(back->title, "renamed");
    ASSERT_TRUE(back->endedAt);
    EXPECT_EQ(databaseDateString(*back->endedAt), databaseDateString(*v.endedAt));

    // A saved record whose row is gone is inserted again under its id.
    pool->write([&](Database& db) { EXPECT_TRUE(v.deleteRow(db)); });
    pool->write([&](Database& db) { EXPECT_FALSE(v.deleteRow(db)); });
    pool->write([&](Database& db) { v.save(db); });
    EXPECT_TRUE(pool->read([&](Database& db) { return Visit::fetchOne(db, *v.id); }));

    Visit missing("x", t0);
    missing.id = 12345;
    try {
        pool->write([&](Database& db) { missing.update(db); });
        FAIL() << "update of a missing row must throw";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.resultCode(), SQLITE_NOTFOUND);
    }
}

TEST_F(RecordTest, UpdateChangesWritesOnlyChangedColumns) {
    Visit v("page", t0);
    pool->write([&](Database& db) { v.insert(db); });
    const Visit snapshot = v;

    takeTrace();
    pool->write([&](Database& db) { EXPECT_FALSE(v.updateChanges(db, snapshot)); });
    for (auto& sql : takeTrace()) EXPECT_EQ(sql.find("UPDATE"), std::string::npos) << sql;

    v.hasFocus = true;
    pool->write([&](Database& db) { EXPECT_TRUE(v.updateChanges(db, snapshot)); });
    auto trace = takeTrace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "UPDATE \"Visit\" SET \"hasFocus\" = ? WHERE \"id\" = ?"),
              trace.end());
    EXPECT_EQ(pool->read([&](Database& db) { return Visit::fetchOne(db, *v.id); })->hasFocus, true);
}

TEST_F(RecordTest, FetchAllAndCursorDecodeRecords) {
    pool->write([&](Database& db) {
        for (int i = 0; i < 5; ++i) Visit("v" + std::to_string(i), t0.addingTimeInterval(i)).insert(db);
    });
    auto all =
        pool->read([](Database& db) { return Visit::fetchAll(db, "SELECT * FROM Visit ORDER BY id DESC"); });
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().title, "v4");

    std::vector<std::string> titles;
    pool->read([&](Database& db) {
        for (const Visit& v : Visit::fetchCursor(db, "SELECT * FROM Visit WHERE id > ? ORDER BY id", {2}))
            titles.push_back(v.title);
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"v2", "v3", "v4"}));

    // A required column that is NULL is a decoding error, not a default.
    pool->write([](Database& db) { db.execute("UPDATE Visit SET startedAt = NULL WHERE title = 'v0'"); });
    EXPECT_THROW(pool->read([](Database& db) { return Visit::fetchAll(db); }), DatabaseError);
}
