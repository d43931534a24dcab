// test-labels: display
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>
#include <future>
#include <thread>

#include "EventLoop.h"
#include "RealInput.h"
#include "platform/x11/WindowDesktops.h"
#include "spaces/DesktopSpaceJournal.h"
#include "sql/Database.h"
#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

using namespace mnemix;
using testsupport::spinUntil;
using testsupport::xdotool;

namespace {

struct Stretch {
    QString space;
    std::optional<std::string> name;
    std::string start;
    std::optional<std::string> end;
};

std::vector<Stretch> stretches(const std::filesystem::path& file) {
    sql::Configuration readOnly;
    readOnly.readonly = true;
    auto pool = sql::DatabasePool::open(file.string(), readOnly);
    return pool->read([](sql::Database& db) {
        std::vector<Stretch> out;
        for (const auto& row : sql::Row::fetchAll(
                 db,
                 "SELECT a.persistentID, m.name, a.startDate, a.endDate FROM SpaceActivation a JOIN "
                 "SpaceMetadata m ON m.persistentID = a.persistentID ORDER BY a.id")) {
            const Data bytes = row.require<Data>(0);
            out.push_back({QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())))
                               .toString(QUuid::WithoutBraces),
                           row.get<std::string>(1), row.require<std::string>(2), row.get<std::string>(3)});
        }
        return out;
    });
}

bool currentIs(std::uint32_t desktop) {
    const auto desktops = platform::virtualDesktops();
    return desktops && desktops->current == desktop;
}

}  // namespace

// The window manager's desktops as the display announces them, and the
// current one following a switch made from outside.
TEST(DesktopSpaces, ReadsTheWindowManagersDesktops) {
    const auto desktops = platform::virtualDesktops();
    ASSERT_TRUE(desktops.has_value());
    ASSERT_GE(desktops->count, 2u);
    EXPECT_EQ(desktops->names.size(), desktops->count);
    EXPECT_FALSE(desktops->names[1].isEmpty());
    ASSERT_TRUE(xdotool({"set_desktop", "1"}));
    EXPECT_TRUE(spinUntil([] { return currentIs(1); }));
    ASSERT_TRUE(xdotool({"set_desktop", "0"}));
    EXPECT_TRUE(spinUntil([] { return currentIs(0); }));
}

// Each switch ends one stretch where the next begins; the names are the
// manager's; a new run ends what the last one left open and the space ids
// stay the same.
TEST(DesktopSpaces, JournalKeepsOneStretchPerSwitch) {
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("Tirnel/Corvane/corvane.db").toStdString();
    const auto desktops = platform::virtualDesktops();
    ASSERT_TRUE(desktops && desktops->count >= 2);
    ASSERT_TRUE(xdotool({"set_desktop", "0"}));
    ASSERT_TRUE(spinUntil([] { return currentIs(0); }));
    {
        spaces::DesktopSpaceJournal journal(file);
        ASSERT_TRUE(xdotool({"set_desktop", "1"}));
        ASSERT_TRUE(spinUntil([&] { return stretches(file).size() == 2; }));
        ASSERT_TRUE(xdotool({"set_desktop", "0"}));
        ASSERT_TRUE(spinUntil([&] { return stretches(file).size() == 3; }));
        const auto open = stretches(file);
        EXPECT_FALSE(open[2].end.has_value());
    }
    auto rows = stretches(file);
    ASSERT_EQ(rows.size(), 3u);
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString first = spaces::DesktopSpaceJournal::persistentID(display, 0);
    const QString second = spaces::DesktopSpaceJournal::persistentID(display, 1);
    EXPECT_NE(first, second);
    const std::vector<QString> expected{first, second, first};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].space, expected[i]);
        const QString name = desktops->names[i == 1 ? 1 : 0];
        EXPECT_EQ(rows[i].name, name.isEmpty() ? std::nullopt : std::optional(name.toStdString()));
        ASSERT_TRUE(rows[i].end.has_value());
        EXPECT_LE(rows[i].start, *rows[i].end);
        if (i + 1 < rows.size()) {
            EXPECT_EQ(*rows[i].end, rows[i + 1].start);
        }
        EXPECT_TRUE(sql::dateFromDatabaseString(rows[i].start).has_value());
    }
    {
        // A run that died with its stretch open.
        auto writer = sql::Database::open(file.string(), sql::Configuration{}, false);
        const QByteArray id = QUuid::fromString(second).toRfc4122();
        writer->execute(
            "INSERT INTO SpaceActivation (persistentID, displayID, startDate) VALUES (?, 'x', "
            "'2020-01-01 00:00:00.000')",
            {Data(id.begin(), id.end())});
    }
    {
        spaces::DesktopSpaceJournal again(file);
        rows = stretches(file);
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_TRUE(rows[3].end.has_value());
        EXPECT_EQ(rows[4].space, first);
        EXPECT_FALSE(rows[4].end.has_value());
    }
}

// A switch while another process reads the journal (the app does) waits for
// the reader instead of being lost.
TEST(DesktopSpaces, ASwitchDuringAReadIsRecordedOnceTheReaderEnds) {
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("Tirnel/Corvane/corvane.db").toStdString();
    ASSERT_TRUE(xdotool({"set_desktop", "0"}));
    ASSERT_TRUE(spinUntil([] { return currentIs(0); }));
    spaces::DesktopSpaceJournal journal(file);
    ASSERT_EQ(stretches(file).size(), 1u);
    std::promise<void> reading;
    std::thread reader([&] {
        sql::Configuration readOnly;
        readOnly.readonly = true;
        auto db = sql::Database::open(file.string(), readOnly, true);
        db->execute("BEGIN");
        sql::Row::fetchAll(*db, "SELECT count(*) FROM SpaceActivation");
        reading.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        db->execute("COMMIT");
    });
    reading.get_future().wait();
    const bool switched = xdotool({"set_desktop", "1"});
    const bool recorded = spinUntil([&] { return stretches(file).size() == 2; });
    reader.join();
    ASSERT_TRUE(switched);
    EXPECT_TRUE(recorded);
    ASSERT_TRUE(xdotool({"set_desktop", "0"}));
    EXPECT_TRUE(spinUntil([&] { return stretches(file).size() == 3; }));
}
