// test-labels: display
//
// The desktop-space file read the way the timeline reads it: fixture files
// for the queries and the lock, and the file the recorder's journal keeps
// from the window manager's desktops.
#include <gtest/gtest.h>

#include <QUuid>
#include <filesystem>

#include "LogCapture.h"
#include "RealInput.h"
#include "edgedb/CorvaneIntegration.h"
#include "edgedb/SpaceActivations.h"
#include "platform/x11/WindowDesktops.h"
#include "spaces/DesktopSpaceJournal.h"
#include "sql/Database.h"
#include "sql/DateCodec.h"

using namespace tavrinox;
using mnemix::Date;
namespace fs = std::filesystem;

namespace {

const QString spaceA = QStringLiteral("0e9d6f5c-2b1a-4c3d-8e7f-a1b2c3d4e5f6");
const QString spaceB = QStringLiteral("7a6b5c4d-3e2f-4a1b-9c8d-0f1e2d3c4b5a");
const QString spaceC = QStringLiteral("11111111-2222-4333-8444-555555555555");

Date at(double seconds) {
    return Date::fromTimeIntervalSince1970(1'700'000'000 + seconds);
}

mnemix::sql::DatabaseValue blob(const QString& uuid) {
    const QByteArray bytes = QUuid::fromString(uuid).toRfc4122();
    return mnemix::Data(bytes.begin(), bytes.end());
}

fs::path freshFile() {
    const auto folder = CorvaneIntegration::folderURL();
    if (!folder) return {};
    fs::remove(*folder / "corvane.db");
    return *folder / "corvane.db";
}

// The companion's tables in a rollback-journal file, as its writer keeps it.
std::unique_ptr<mnemix::sql::Database> companionFile(const fs::path& file) {
    auto db = mnemix::sql::Database::open(file.string(), mnemix::sql::Configuration{}, false);
    db->execute(
        "CREATE TABLE SpaceActivation (id INTEGER PRIMARY KEY, persistentID BLOB NOT NULL, displayID TEXT, "
        "appLaunchID BLOB, startDate TEXT NOT NULL, endDate TEXT);"
        "CREATE TABLE SpaceMetadata (persistentID BLOB PRIMARY KEY, name TEXT)");
    return db;
}

int count(const testsupport::LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& message : log.messages()) n += message == text;
    return n;
}

}  // namespace

// Which activation is active at a date, what neither query returns, and
// both forms of a UUID column.
TEST(CorvaneIntegration, ActivationTable) {
    const fs::path file = freshFile();
    ASSERT_FALSE(file.empty());
    {
        auto db = companionFile(file);
        const auto date = [](double s) { return mnemix::sql::databaseDateString(at(s)); };
        db->execute("INSERT INTO SpaceMetadata VALUES (?, 'Work'), (?, 'Work'), (?, NULL)",
                    {blob(spaceA), spaceA.toUpper().toStdString(), spaceB.toStdString()});
        db->execute(
            "INSERT INTO SpaceActivation (persistentID, displayID, startDate, endDate) VALUES "
            "(?, 'd1', ?, ?), (?, 'd1', ?, ?), (?, 'd1', ?, NULL), (?, 'd1', ?, ?)",
            {blob(spaceA), date(0), date(100), spaceA.toUpper().toStdString(), date(300), date(400),
             spaceB.toStdString(), date(500),
             // No metadata row for this space.
             blob(spaceC), date(100), date(200)});
    }
    ASSERT_NO_THROW(CorvaneIntegration::connectDB());
    const auto pool = CorvaneIntegration::dbPool();
    ASSERT_TRUE(pool);

    struct Case {
        double seconds;
        std::optional<QString> space;
        std::optional<QString> text;
    };
    const std::vector<Case> cases{
        {0, spaceA, "Active: Work"},  // starts at the date
        {50, spaceA, "Active: Work"},
        {100, std::nullopt, std::nullopt},  // ends at the date; the other has no metadata
        {150, std::nullopt, std::nullopt},
        {300, spaceA, "Active: Work"},  // the text form of the same space
        {500, spaceB, "Active: Untitled Space"},
        {1e9, spaceB, "Active: Untitled Space"},  // never ended
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto active = fetchActiveSpace(pool, at(c.seconds));
        EXPECT_EQ(active ? std::optional(QString::fromStdString(active->persistentID)) : std::nullopt,
                  c.space);
        EXPECT_EQ(activeSpaceText(active), c.text);
    }
    const auto spaces = readSpaceActivationTimes(pool);
    ASSERT_EQ(spaces.size(), 2u);
    EXPECT_EQ(spaces[0].activations.front().persistentID, spaceB.toStdString());
    EXPECT_FALSE(spaces[0].activations.front().name.has_value());
    ASSERT_EQ(spaces[1].activations.size(), 2u);  // blob and text read as one space
    EXPECT_EQ(spaces[1].activations[0].persistentID, spaces[1].activations[1].persistentID);
    CorvaneIntegration::disconnect();
    EXPECT_FALSE(CorvaneIntegration::dbPool());
    EXPECT_FALSE(fetchActiveSpace(CorvaneIntegration::dbPool(), at(0)).has_value());
}

// While the writer holds the file it is tried again after 0.5, 1.5 ... s; a
// lock that outlasts five tries keeps the pool connected before.
TEST(CorvaneIntegration, LockedFileIsTriedFiveTimes) {
    const fs::path file = freshFile();
    ASSERT_FALSE(file.empty());
    auto writer = companionFile(file);
    ASSERT_NO_THROW(CorvaneIntegration::connectDB());
    const auto before = CorvaneIntegration::dbPool();
    ASSERT_TRUE(before);
    const std::string warning = "Warning: Corvane database is locked. Will retry until limit reached.";

    struct Case {
        int releaseAtSleep;  // 0: never
        std::vector<double> sleeps;
        bool connects;
    };
    for (const Case& c : std::vector<Case>{{2, {0.5, 1.5}, true}, {0, {0.5, 1.5, 2.5, 3.5, 4.5}, false}}) {
        SCOPED_TRACE(c.releaseAtSleep);
        const auto held = CorvaneIntegration::dbPool();
        writer->execute("BEGIN EXCLUSIVE");
        testsupport::LogCapture log;
        std::vector<double> slept;
        bool locked = true;
        const auto sleep = [&](double seconds) {
            slept.push_back(seconds);
            if (int(slept.size()) == c.releaseAtSleep) {
                writer->execute("COMMIT");
                locked = false;
            }
        };
        if (c.connects) {
            EXPECT_NO_THROW(CorvaneIntegration::connectDB(sleep));
            EXPECT_NE(CorvaneIntegration::dbPool(), held);
            EXPECT_EQ(count(log, "CorvaneIntegration.connectDB() success"), 1);
        } else {
            EXPECT_THROW(CorvaneIntegration::connectDB(sleep), CorvaneIntegration::Error);
            EXPECT_EQ(CorvaneIntegration::dbPool(), held);
            EXPECT_EQ(count(log, "Error: Corvane database connection retry limit reached."), 1);
        }
        EXPECT_EQ(slept, c.sleeps);
        EXPECT_EQ(count(log, warning), int(c.sleeps.size()));
        if (locked) writer->execute("COMMIT");
    }
    // A failed connect leaves the slot as it was.
    const auto last = CorvaneIntegration::dbPool();
    fs::remove(file);
    testsupport::LogCapture log;
    EXPECT_THROW(CorvaneIntegration::connectDB(), CorvaneIntegration::Error);
    EXPECT_EQ(CorvaneIntegration::dbPool(), last);
    bool logged = false;
    for (const auto& message : log.messages())
        logged |= message.rfind("Error initializing Corvane database pool: ", 0) == 0;
    EXPECT_TRUE(logged);
    CorvaneIntegration::disconnect();
}

// Asking whether the file exists makes the companion's folders.
TEST(CorvaneIntegration, ExistenceTestMakesTheFolders) {
    auto folder = CorvaneIntegration::folderURL();
    ASSERT_TRUE(folder);
    fs::remove_all(folder->parent_path());
    EXPECT_FALSE(CorvaneIntegration::databaseExists());
    EXPECT_TRUE(fs::is_directory(*folder));
}

// The file the recorder keeps, read as the timeline reads it: the desktop
// switched to with xdotool is the active space, under its name.
TEST(CorvaneIntegration, ReadsTheDesktopsTheJournalKeeps) {
    const fs::path file = freshFile();
    ASSERT_EQ(mnemix::spaces::DesktopSpaceJournal::defaultFile(), file);
    const auto desktops = platform::virtualDesktops();
    ASSERT_TRUE(desktops && desktops->count >= 2);
    ASSERT_TRUE(testsupport::xdotool({"set_desktop", "0"}));
    ASSERT_TRUE(testsupport::spinUntil([] { return platform::virtualDesktops()->current == 0u; }));
    mnemix::spaces::DesktopSpaceJournal journal(file);
    ASSERT_NO_THROW(CorvaneIntegration::connectDB());
    const Date first = Date::now();
    const auto nameOf = [&](std::uint32_t desktop) {
        const QString name = desktops->names[desktop];
        return QStringLiteral("Active: ") + (name.isEmpty() ? QStringLiteral("Untitled Space") : name);
    };
    EXPECT_EQ(activeSpaceText(fetchActiveSpace(CorvaneIntegration::dbPool(), first)), nameOf(0));
    ASSERT_TRUE(testsupport::xdotool({"set_desktop", "1"}));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return activeSpaceText(fetchActiveSpace(CorvaneIntegration::dbPool(), Date::now())) == nameOf(1);
    }));
    EXPECT_EQ(activeSpaceText(fetchActiveSpace(CorvaneIntegration::dbPool(), first)), nameOf(0));
    const auto spaces = readSpaceActivationTimes(CorvaneIntegration::dbPool());
    ASSERT_EQ(spaces.size(), 2u);
    EXPECT_EQ(QString::fromStdString(spaces[0].activations.front().persistentID),
              mnemix::spaces::DesktopSpaceJournal::persistentID(qEnvironmentVariable("DISPLAY"), 1));
    CorvaneIntegration::disconnect();
}
