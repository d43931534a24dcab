#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "LogCapture.h"
#include "common/Failure.h"
#include "common/Stats.h"
#include "db/Application.h"
#include "db/DBStorage.h"
#include "db/MainMigrations.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"
#include "sql/DatabaseError.h"
#include "sql/Row.h"

using namespace mnemix;

namespace {

// Every step of app.db in its stored order, written out here so that a step
// the code forgets to register, or registers under another name, fails.
const std::vector<std::string> appDbSteps = {
    "App1",
    "App2",
    "App3",
    "App4",
    "App5",
    "App6",
    "App7",
    "ScreenSetup0",
    "TZInfo0",
    "FocusedWindow0",
    "FocusedWindow2",
    "HIDEvent0",
    "HIDEvent1",
    "SystemNotification0",
    "BrowserURLVisitedDetail0",
    "BrowserContextSwitch0",
    "Location0",
    "UserInputActivityInfo0",
    "UserInputActivityInfo1.1",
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
    "HistorizedValue1.2",
    "HistorizedValue_Indices",
    "ApplicationWindow0",
    "ApplicationWindow1",
    "ApplicationWindow2",
    "ApplicationWindowNewData",
    "ApplicationWindowNewData2",
    "ApplicationWindowNewDataMigrate",
    "ApplicationWindowNewDataMigrateReal",
    "ApplicationWindowDateRangeIndex",
    "ApplicationWindowUpdateOrderAgain",
    "ApplicationWindowUpdateToBinary",
    "ApplicationWindowAddMetaSpace",
    "ApplicationWindowAddFocus",
    "ApplicationWindowAdd_groupId",
    "ApplicationWindow_index_runId",
    "ApplicationWindowAdd_groupMsg",
    "redo_groups20210331",
    "TaggedMoment0",
    "TaggedMoment.folderID",
    "TaggedMomentAddWindowTitles",
    "BrowserThread_AddTable",
    "BrowserThread_AddTabCount",
    "BrowserThread_AddDateUpdated",
    "Folder.Table",
    "FrameOCR_AddTable",
    "FrameOCR_AddBounds",
    "FrameOCR_FTS",
    "FrameOCR_AddBundleID",
    "OCRText_AddTable",
    "OCRText_FTS",
    "FrameOCR_AddURL",
    "FrameOCR_AddAppNameIndex",
    "FrameOCR_AddDateIndex",
};

struct CrashEvent {
    platform::CrashEventLevel level;
    std::string message;
};

class CapturingCrashReporter : public platform::CrashReporter {
public:
    void event(platform::CrashEventLevel level, const std::string& message) override {
        std::lock_guard lock(mutex);
        events.push_back({level, message});
    }
    std::vector<CrashEvent> all() {
        std::lock_guard lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<CrashEvent> events;
};

// Puts a capturing crash reporter and a recording sleeper in place; the
// sleeper can run an action on a given call, such as releasing a lock.
class DBStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousReporter = platform::CrashReporter::setShared(reporter);
        DBStorage::setSleeper([this](int seconds) {
            sleeps.push_back(seconds);
            if (onSleep) onSleep(static_cast<int>(sleeps.size()));
        });
    }
    void TearDown() override {
        DBStorage::setSleeper({});
        platform::CrashReporter::setShared(previousReporter);
    }

    std::string path(const std::string& name = "app.db") {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    std::vector<std::string> reportTexts(platform::CrashEventLevel level) {
        std::vector<std::string> out;
        for (auto& e : reporter->all())
            if (e.level == level) out.push_back(e.message);
        return out;
    }

    static std::string lockedText(const std::string& path, int seconds) {
        return "DataBase locked.\nPath:'" + path + "'\nSleep: " + std::to_string(seconds);
    }

    QTemporaryDir dir;
    std::shared_ptr<CapturingCrashReporter> reporter = std::make_shared<CapturingCrashReporter>();
    std::shared_ptr<platform::CrashReporter> previousReporter;
    std::vector<int> sleeps;
    std::function<void(int call)> onSleep;
};

// Another process (the sqlite3 shell) holding the write lock of a database.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        process_.setProgram(QStandardPaths::findExecutable("sqlite3"));
        process_.setArguments({QString::fromStdString(path)});
        process_.start();
        if (!process_.waitForStarted(testsupport::hangGuardMs)) throw TextError("sqlite3 did not start");
        send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n", "locked");
    }
    ~LockHolder() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(testsupport::hangGuardMs)) process_.kill();
        process_.waitForFinished(testsupport::hangGuardMs);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release() { send("COMMIT;\nSELECT 'released';\n", "released"); }

private:
    void send(const char* commands, const QByteArray& answer) {
        process_.write(commands);
        QByteArray out;
        while (!out.contains(answer)) {
            if (!process_.waitForReadyRead(testsupport::hangGuardMs))
                throw TextError("sqlite3 did not answer: " + out.toStdString());
            out += process_.readAllStandardOutput();
        }
    }

    QProcess process_;
};

std::vector<std::string> appliedIdentifiers(sql::DatabasePool& pool) {
    return pool.read([](sql::Database& db) { return sql::DatabaseMigrator().appliedIdentifiers(db); });
}

std::string schema(const std::string& path) {
    sql::Configuration readOnly;
    readOnly.readonly = true;
    auto pool = sql::DatabasePool::open(path, readOnly);
    return pool->read([](sql::Database& db) {
        return sql::fetchValue<std::string>(db, "SELECT group_concat(sql, ';') FROM sqlite_master")
            .value_or("");
    });
}

sql::DatabaseMigrator migratorThrowing(const std::string& message) {
    sql::DatabaseMigrator m;
    m.registerMigration("failing",
                        [message](sql::Database&) { throw sql::DatabaseError(SQLITE_BUSY, message); });
    return m;
}

}  // namespace

TEST(MainMigrations, FixedListOfSeventyFiveIdentifiers) {
    const auto& ids = MainMigrations::identifiers();
    ASSERT_EQ(appDbSteps.size(), 75u);
    EXPECT_EQ(ids, appDbSteps);
    ASSERT_EQ(ids.size(), 75u);
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "duplicate identifier";
    // Positions that later steps rely on, spelled as stored.
    const std::vector<std::pair<std::size_t, std::string>> pinned = {
        {0, "App1"},
        {8, "TZInfo0"},
        {18, "UserInputActivityInfo1.1"},
        {36, "WebUrlVisiFocusDuration"},
        {41, "HistorizedValue1.2"},
        {42, "HistorizedValue_Indices"},
        {43, "ApplicationWindow0"},
        {58, "redo_groups20210331"},
        {60, "TaggedMoment.folderID"},
        {65, "Folder.Table"},
        {73, "FrameOCR_AddAppNameIndex"},
        {74, "FrameOCR_AddDateIndex"},
    };
    for (auto& [index, id] : pinned) EXPECT_EQ(ids[index], id) << index + 1;
}

TEST(MainMigrations, BodiesKeepTheFixedOrderAndUnknownOrRepeatedOnesAreIgnored) {
    MainMigrations m;
    auto body = [](sql::Database&) {};
    m.add("TZInfo0", body);
    m.add("App2", body);
    m.add("HistorizedValue_Indices", body);
    m.add("App2", body);      // twice
    m.add("NotAStep", body);  // unknown
    m.add("tzinfo0", body);   // identifiers are exact
    EXPECT_EQ(m.migrator().registeredIdentifiers(),
              (std::vector<std::string>{"App2", "TZInfo0", "HistorizedValue_Indices"}));
}

TEST(MainMigrations, MainMigratorHoldsEveryStepInListOrder) {
    const auto registered = DBStorage::mainMigrator().registeredIdentifiers();
    EXPECT_EQ(registered, appDbSteps);
    // A subsequence of the fixed list.
    const auto& ids = MainMigrations::identifiers();
    auto it = ids.begin();
    for (auto& r : registered) {
        it = std::find(it, ids.end(), r);
        ASSERT_NE(it, ids.end()) << r << " out of order or unknown";
    }
    for (const char* id : {"App1", "App2", "App3", "App4", "App5", "App6", "App7", "TZInfo0",
                           "HistorizedValue1.2", "HistorizedValue_Indices"})
        EXPECT_NE(std::find(registered.begin(), registered.end(), id), registered.end()) << id;
}

TEST_F(DBStorageTest, FreshFileRecordsTheRegisteredStepsInOrderAndASecondOpenAppliesNone) {
    const std::string file = path("nested/folders/app.db");
    auto pool = DBStorage::open(file, false);
    ASSERT_TRUE(pool);
    const auto& expected = appDbSteps;
    EXPECT_EQ(appliedIdentifiers(*pool), expected);
    pool.reset();

    const std::string before = schema(file);
    // The steps create their tables without IF NOT EXISTS: running one again
    // would fail the open.
    auto again = DBStorage::open(file, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(appliedIdentifiers(*again), expected);
    EXPECT_EQ(schema(file), before);
    EXPECT_TRUE(reporter->all().empty());
    EXPECT_TRUE(sleeps.empty());
}

// The browser records' tables exist in every app.db before their stores do.
TEST_F(DBStorageTest, BrowserRecordTablesHaveTheirColumnsInOrder) {
    auto pool = DBStorage::open(path(), false);
    ASSERT_TRUE(pool);
    struct Case {
        const char* table;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {"BrowserURLVisitedDetail", {"id", "date", "visitId", "event", "parentId", "data", "createdAt"}},
        {"BrowserContextSwitch",
         {"id", "date", "browserGuid", "windowId", "tabId", "switchType", "data", "createdAt"}},
        {"BrowserThread",
         {"id", "dateCreated", "title", "tagType", "tags", "rootIDs", "tabCount", "dateUpdated"}},
    };
    for (const Case& c : cases) {
        const auto columns = pool->read([&](sql::Database& db) {
            std::vector<std::string> names;
            for (const auto& row : sql::Row::fetchAll(
                     db, std::string("SELECT name FROM pragma_table_info('") + c.table + "') ORDER BY cid"))
                names.push_back(row.require<std::string>(0));
            return names;
        });
        EXPECT_EQ(columns, c.columns) << c.table;
    }
    // A thread row takes its defaults from the table.
    pool->write([](sql::Database& db) {
        db.execute(
            "INSERT INTO BrowserThread (dateCreated, title, tags, rootIDs) VALUES (?, 'T', '[]', '[]')",
            {Date::now()});
    });
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::fetchValue<std::int64_t>(db, "SELECT tabCount FROM BrowserThread");
    }),
              0);
}

TEST_F(DBStorageTest, ReadOnlyOpenOfAFileBehindReturnsThePoolAndMigratesNothing) {
    const std::string file = path();
    MainMigrations partial;
    db::registerApplicationMigrations(partial);
    const auto behind = partial.migrator();
    ASSERT_TRUE(DBStorage::open(file, false, &behind));
    const std::string before = schema(file);

    auto pool = DBStorage::open(file, true);
    ASSERT_TRUE(pool);
    EXPECT_EQ(appliedIdentifiers(*pool), behind.registeredIdentifiers());
    EXPECT_EQ(pool->read([](sql::Database& db) {
        return sql::fetchValue<int>(db, "SELECT count(*) FROM Application");
    }),
              0);
    EXPECT_THROW(pool->write([](sql::Database& db) { db.execute("DELETE FROM Application"); }),
                 sql::DatabaseError);
    pool.reset();
    EXPECT_EQ(schema(file), before);
}

TEST_F(DBStorageTest, PathsWithCharactersThatAURIWouldMisreadOpen) {
    for (const char* folder : {"my recordings #1", "what? 100%"}) {
        const std::string file = path(std::string(folder) + "/app.db");
        auto pool = DBStorage::open(file, false);
        ASSERT_TRUE(pool) << folder;
        EXPECT_TRUE(std::filesystem::exists(file)) << folder;
        EXPECT_EQ(pool->read([](sql::Database& db) {
            return sql::fetchValue<std::string>(db, "PRAGMA journal_mode");
        }),
                  "wal");
    }
}

TEST_F(DBStorageTest, ReadOnlyOpenOfAMissingFileMakesTheFolderAndReportsOneFailure) {
    const std::string file = path("new/chain/app.db");
    EXPECT_FALSE(DBStorage::open(file, true));
    EXPECT_TRUE(std::filesystem::is_directory(path("new/chain")));
    const auto errors = reportTexts(platform::CrashEventLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("DataBase open failed.\nPath:'" + file + "'\nError: '", 0), 0u) << errors[0];
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DBStorageTest, OnlySQLitesExactLockTextIsRetried) {
    struct Case {
        const char* name;
        std::string message;
        std::vector<int> sleeps;
        std::size_t failures;
    };
    const std::vector<Case> cases = {
        {"exact text", "database is locked", {0, 1, 2, 3, 4}, 0},
        {"other case", "Database is locked", {}, 1},
        {"extra words", "database is locked by the app", {}, 1},
        {"no message", "", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sleeps.clear();
        reporter = std::make_shared<CapturingCrashReporter>();
        platform::CrashReporter::setShared(reporter);
        testsupport::LogCapture log;
        const std::string file = path(std::string(c.name) + ".db");
        const auto migrator = migratorThrowing(c.message);

        EXPECT_FALSE(DBStorage::open(file, false, &migrator));
        EXPECT_EQ(sleeps, c.sleeps);
        const auto warnings = reportTexts(platform::CrashEventLevel::warning);
        ASSERT_EQ(warnings.size(), c.sleeps.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i], lockedText(file, c.sleeps[i]));
        const auto errors = reportTexts(platform::CrashEventLevel::error);
        ASSERT_EQ(errors.size(), c.failures);
        if (c.failures) {
            const std::string text = "DataBase open failed.\nPath:'" + file + "'\nError: '" +
                                     sql::DatabaseError(SQLITE_BUSY, c.message).description() + "'";
            EXPECT_EQ(errors[0], text);
            bool logged = false;
            for (auto& r : log.records())
                logged |= r.type == QtCriticalMsg && r.message == text && r.category.size() > 10 &&
                          r.category.ends_with(".Lifecycle");
            EXPECT_TRUE(logged);
        }
    }
}

TEST_F(DBStorageTest, LockHeldByAnotherProcess) {
    struct Case {
        const char* name;
        std::optional<int> heldForAttempts;  // none: never released
        std::vector<int> sleeps;
        bool pool;
    };
    const std::vector<Case> cases = {
        {"not held", 0, {}, true},
        {"released after two attempts", 2, {0, 1}, true},
        {"never released", std::nullopt, {0, 1, 2, 3, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sleeps.clear();
        reporter = std::make_shared<CapturingCrashReporter>();
        platform::CrashReporter::setShared(reporter);
        testsupport::LogCapture log;

        const std::string file = path(std::string(c.name) + ".db");
        ASSERT_EQ(QProcess::execute("sqlite3", {QString::fromStdString(file),
                                                "PRAGMA journal_mode=WAL; CREATE TABLE other (a);"}),
                  0);
        std::unique_ptr<LockHolder> holder;
        if (c.heldForAttempts != 0) holder = std::make_unique<LockHolder>(file);
        onSleep = [&](int call) {
            if (holder && c.heldForAttempts && call == *c.heldForAttempts) holder->release();
        };

        auto pool = DBStorage::open(file, false);
        EXPECT_EQ(pool != nullptr, c.pool);
        EXPECT_EQ(sleeps, c.sleeps);
        const auto warnings = reportTexts(platform::CrashEventLevel::warning);
        ASSERT_EQ(warnings.size(), c.sleeps.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i], lockedText(file, c.sleeps[i]));
        EXPECT_TRUE(reportTexts(platform::CrashEventLevel::error).empty());
        std::vector<std::string> infoLines;
        for (auto& r : log.records())
            if (r.type == QtInfoMsg && r.category.ends_with(".Lifecycle")) infoLines.push_back(r.message);
        EXPECT_EQ(infoLines, warnings);
        if (pool) {
            EXPECT_EQ(appliedIdentifiers(*pool), appDbSteps);
        }
        onSleep = nullptr;
    }
}

TEST_F(DBStorageTest, TraceModeEnvironmentWinsOverTheUserDefault) {
    struct Case {
        std::optional<const char*> environment;
        const char* userDefault;
        const char* sink;  // "stdout", "os_log" or "none"
    };
    const std::vector<Case> cases = {
        {std::nullopt, "stdout", "stdout"},
        {std::nullopt, "os_log", "os_log"},
        {"", "stdout", "none"},
        {"", "os_log", "none"},
        {"stdout", "os_log", "stdout"},
        {"stdout", "stdout", "stdout"},
        {"os_log", "stdout", "os_log"},
        {"os_log", "os_log", "os_log"},
    };
    const QByteArray saved = qgetenv("T52_TRACE_SQL");
    const bool wasSet = qEnvironmentVariableIsSet("T52_TRACE_SQL");
    int n = 0;
    for (const auto& c : cases) {
        const std::string name =
            std::string("env=") + (c.environment ? *c.environment : "unset") + " default=" + c.userDefault;
        SCOPED_TRACE(name);
        if (c.environment)
            qputenv("T52_TRACE_SQL", *c.environment);
        else
            qunsetenv("T52_TRACE_SQL");
        ASSERT_TRUE(platform::UserDefaults::standard().set("T52_TRACE_SQL", c.userDefault));
        auto stats = std::make_shared<Stats>();
        Stats::setGlobal(stats);

        sql::DatabaseMigrator migrator;
        migrator.registerMigration("t", [](sql::Database& db) { db.execute("CREATE TABLE traced (a)"); });
        testsupport::LogCapture log;
        testing::internal::CaptureStdout();
        auto pool = DBStorage::open(path("trace" + std::to_string(n++) + ".db"), false, &migrator);
        if (pool) pool->read([](sql::Database& db) { db.execute("SELECT a FROM traced WHERE a = ?", {1}); });
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pool);

        bool logged = false;
        for (auto& m : log.messages())
            logged |=
                m.rfind("SQL ", 0) == 0 && m.find("s SELECT a FROM traced WHERE a = ?") != std::string::npos;
        const bool printed = out.find("s SELECT a FROM traced WHERE a = ?\n") != std::string::npos;
        EXPECT_EQ(printed, std::string(c.sink) == "stdout");
        EXPECT_EQ(logged, std::string(c.sink) == "os_log");
        EXPECT_GT(stats->counter()["calls:sqlStatement"], 2u);
    }
    platform::UserDefaults::standard().remove("T52_TRACE_SQL");
    if (wasSet)
        qputenv("T52_TRACE_SQL", saved);
    else
        qunsetenv("T52_TRACE_SQL");
    Stats::setGlobal(std::make_shared<Stats>());
}

TEST(DBStorageTrace, ElapsedTimeCountsWholeMilliseconds) {
    auto stats = std::make_shared<Stats>();
    Stats::setGlobal(stats);
    const struct {
        double seconds;
        std::uint64_t total;
    } steps[] = {{0.0, 0}, {0.0004, 0}, {0.0015, 1}, {2.9999, 3000}};
    std::uint64_t calls = 0;
    for (auto& s : steps) {
        DBStorage::traceSQL({"SELECT 1", s.seconds}, std::nullopt);
        ++calls;
        EXPECT_EQ(stats->counter()["time:sqlElapsed"], s.total) << s.seconds;
        EXPECT_EQ(stats->counter()["calls:sqlStatement"], calls);
    }
    Stats::setGlobal(std::make_shared<Stats>());
}

TEST_F(DBStorageTest, MigrateFromOldNeedsBothFiles) {
    const std::string source = path("old.db");
    const std::string destination = path("app.db");
    { auto touch = sql::DatabasePool::open(destination); }
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(DBStorage::migrate(source, destination));
    EXPECT_NO_THROW(DBStorage::migrate(destination, path("missing.db")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(schema(destination), "");
}

TEST_F(DBStorageTest, MigrateFromOldRunsTheCopyStepsInOrderWithDoubleQuotedStringsAccepted) {
    const std::string source = path("old.db");
    const std::string destination = path("app.db");
    {
        sql::DatabasePool::open(source)->write([](sql::Database& db) { db.execute("CREATE TABLE Old (a)"); });
    }
    { auto touch = sql::DatabasePool::open(destination); }

    using Copy = DBStorage::OldDataCopy;
    // Without every copy step nothing is converted.
    DBStorage::setMigrateFromOld(Copy::browserContextSwitch, {});
    EXPECT_THROW(DBStorage::migrate(source, destination), TextError);
    EXPECT_EQ(schema(destination), "");

    std::vector<std::string> ran;
    for (auto [copy, name] :
         std::vector<std::pair<Copy, std::string>>{{Copy::location, "location"},
                                                   {Copy::screenSetup, "screenSetup"},
                                                   {Copy::hidEvent, "hidEvent"},
                                                   {Copy::browserURLVisitedDetail, "detail"},
                                                   {Copy::browserContextSwitch, "switch"}}) {
        DBStorage::setMigrateFromOld(copy, [&ran, name = name](sql::Database& db, sql::Database& old) {
            // Both pools read "text" as a string where no column has that name.
            EXPECT_EQ(sql::fetchValue<std::string>(db, "SELECT \"fromDestination\""), "fromDestination");
            EXPECT_EQ(sql::fetchValue<std::string>(old, "SELECT \"fromSource\""), "fromSource");
            EXPECT_TRUE(db.isInsideTransaction());
            ran.push_back(name);
        });
    }
    testing::internal::CaptureStdout();
    DBStorage::migrate(source, destination);
    const std::string out = testing::internal::GetCapturedStdout();
    for (auto copy : {Copy::location, Copy::screenSetup, Copy::hidEvent, Copy::browserURLVisitedDetail,
                      Copy::browserContextSwitch})
        DBStorage::setMigrateFromOld(copy, {});

    EXPECT_EQ(ran, (std::vector<std::string>{"location", "screenSetup", "hidEvent", "detail", "switch"}));
    // Migrating the destination itself may print its own progress first.
    const auto banner = out.find("\n\nWARNING");
    ASSERT_NE(banner, std::string::npos) << out;
    EXPECT_EQ(out.substr(banner),
              "\n\nWARNING - THIS CAN TAKE A LONG TIME - WAIT FOR MIGRATION DONE MESSAGE\n\n\n"
              "Location\nScreenSetup\nTZInfo\nHIDEvent\nSystemNotification\nBrowserURLVisited\n"
              "BrowserURLVisitedDetail\nBrowserContextSwitch\nMIGRATION DONE \n\n\n");
    auto pool = sql::DatabasePool::open(destination);
    EXPECT_EQ(appliedIdentifiers(*pool), appDbSteps);
}
