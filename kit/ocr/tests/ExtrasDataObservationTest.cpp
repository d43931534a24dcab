// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "EventLoop.h"
#include "LogCapture.h"
#include "calls/ExtrasData.h"
#include "common/MainThread.h"
#include "common/ProcessHelpers.h"
#include "db/DBStorage.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
using testsupport::spinUntil;

namespace {

// 2024-05-06 10:00:00 UTC plus `minutes`.
Date at(double minutes) {
    return Date::fromTimeIntervalSince1970(1714989600.0 + minutes * 60);
}

// What one observation handed over, and whether always on the main thread.
struct Received {
    std::vector<std::vector<std::string>> values;  // the texts of each list
    bool offMain = false;

    std::function<void(std::vector<TranscriptionSegment>)> callback() {
        return [this](std::vector<TranscriptionSegment> segments) {
            offMain = offMain || !isMainThread();
            std::vector<std::string> texts;
            for (const auto& segment : segments) texts.push_back(segment.text);
            values.push_back(std::move(texts));
        };
    }
};

// extras.db with call 7 (one segment) and call 8, written as the recorder
// does; the app side reads it through a read-only ExtrasData.
class ExtrasDataObservationTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::filesystem::path(dir.path().toStdString()) / "extras.db";
        const sql::DatabaseMigrator migrator = ExtrasData::migrator();
        auto writer = DBStorage::open(path, false, &migrator);
        ASSERT_TRUE(writer);
        writer->write([](sql::Database& db) {
            Call(7, "Zoom", at(0)).insertOrUpdate(db);
            Call(8, "Zoom", at(30)).insertOrUpdate(db);
            TranscriptionSegment(7, at(2), at(3), "second words").insert(db);
        });
        data.openRO(path);
    }

    // Inserts a segment from another process, as the recorder would.
    void insertElsewhere(std::int64_t callID, const char* start, const char* text) {
        const std::string sql =
            "INSERT INTO TranscriptionSegment (callID, startTimestamp, endTimestamp, text) "
            "VALUES (" +
            std::to_string(callID) + ", '" + start + "', '" + start + "', '" + text + "');";
        const CmdResult result = runCmd("/usr/bin/sqlite3", {path.string(), sql});
        ASSERT_EQ(result.status, 0) << result.stdErr;
    }

    QTemporaryDir dir;
    std::filesystem::path path;
    ExtrasData data;
};

TEST_F(ExtrasDataObservationTest, CommitsOfAnotherProcessReachTheMainThread) {
    Received received;
    auto observation = data.observeTranscription(7, received.callback());
    ASSERT_TRUE(spinUntil([&] { return !received.values.empty(); }));
    EXPECT_EQ(received.values.front(), (std::vector<std::string>{"second words"}));

    // A segment of another call changes the file but not this transcript
    // (seen first by an observer of that call, so this one has most likely
    // polled in between); one that starts earlier in this call comes first
    // in the new list.
    Received other;
    auto otherObservation = data.observeTranscription(8, other.callback());
    ASSERT_TRUE(spinUntil([&] { return !other.values.empty(); }));
    insertElsewhere(8, "2024-05-06 10:31:00.000", "other call");
    ASSERT_TRUE(spinUntil([&] { return other.values.size() == 2; }));
    insertElsewhere(7, "2024-05-06 10:01:00.000", "first words");
    ASSERT_TRUE(spinUntil([&] { return received.values.size() >= 2; }));
    EXPECT_EQ(received.values.back(), (std::vector<std::string>{"first words", "second words"}));
    EXPECT_EQ(received.values.size(), 2u) << "a commit elsewhere handed over an unchanged list";
    EXPECT_FALSE(received.offMain);
}

TEST_F(ExtrasDataObservationTest, NothingComesAfterCancelOrDestruction) {
    Received cancelled, destroyed, kept;
    auto first = data.observeTranscription(7, cancelled.callback());
    auto second = data.observeTranscription(7, destroyed.callback());
    auto third = data.observeTranscription(7, kept.callback());
    ASSERT_TRUE(spinUntil(
        [&] { return !cancelled.values.empty() && !destroyed.values.empty() && !kept.values.empty(); }));
    first->cancel();
    second.reset();

    // Two changes, each seen by a poll of its own of the one still running:
    // the others, had they gone on, would have had their turns in between.
    insertElsewhere(7, "2024-05-06 10:04:00.000", "later words");
    ASSERT_TRUE(spinUntil([&] { return kept.values.size() == 2; }));
    insertElsewhere(7, "2024-05-06 10:05:00.000", "last words");
    ASSERT_TRUE(spinUntil([&] { return kept.values.size() == 3; }));
    EXPECT_EQ(cancelled.values.size(), 1u);
    EXPECT_EQ(destroyed.values.size(), 1u);
}

TEST(ExtrasDataObservation, AFailureIsLoggedAndNotHandedOver) {
    testsupport::LogCapture log;
    ExtrasData unopened;
    Received received;
    auto observation = unopened.observeTranscription(7, received.callback());
    ASSERT_TRUE(spinUntil([&] { return log.contains("Error observing transcription: "); }));
    EXPECT_TRUE(received.values.empty());
}

}  // namespace
