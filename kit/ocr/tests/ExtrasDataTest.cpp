#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "calls/ExtrasData.h"
#include "db/DBStorage.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"

using namespace mnemix;
using Strings = std::vector<std::string>;

namespace {

// 2024-05-06 10:00:00 UTC plus `minutes`.
Date at(double minutes) {
    return Date::fromTimeIntervalSince1970(1714989600.0 + minutes * 60);
}

std::vector<std::int64_t> ids(const std::vector<CallTranscription>& items) {
    std::vector<std::int64_t> result;
    for (const auto& item : items) result.push_back(item.call.id);
    return result;
}

// Calls in start order: 1 Zoom "Budget review" (Ana, Bo), 2 Slack open,
// 3 Zoom "Standup" (100%_done), 4 Audio, the latest, without segments.
class ExtrasDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = std::filesystem::path(dir.path().toStdString()) / "extras.db";
        const sql::DatabaseMigrator migrator = ExtrasData::migrator();
        auto writer = DBStorage::open(path, false, &migrator);
        ASSERT_TRUE(writer);
        writer->write([](sql::Database& db) {
            Call(1, "Zoom", at(0), at(60), "Budget review", std::nullopt, Strings{"Ana", "Bo"}).insertOrUpdate(db);
            Call(2, "Slack", at(30), std::nullopt).insertOrUpdate(db);
            Call(3, "Zoom", at(120), at(150), "Standup 100%_done").insertOrUpdate(db);
            Call(4, "Audio", at(200), at(210)).insertOrUpdate(db);
            // Out of start order on purpose: the reader sorts.
            TranscriptionSegment(1, at(20), at(21), "the quarterly forecast slipped").insert(db);
            TranscriptionSegment(1, at(10), at(11), "we are running late").insert(db);
            TranscriptionSegment(2, at(31), at(32), "deploy went fine").insert(db);
            TranscriptionSegment(3, at(121), at(122), "Forecast looks good").insert(db);
        });
        data.openRO(path);
    }

    QTemporaryDir dir;
    ExtrasData data;
};

TEST_F(ExtrasDataTest, FilterSearchCases) {
    struct Case {
        const char* name;
        std::optional<Date> from, to;
        bool last;
        std::optional<Strings> apps, keywords;
        int limit;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"all, latest first", {}, {}, false, {}, {}, 16, {4, 3, 2, 1}},
        {"limit before keywords", {}, {}, false, {}, Strings{"forecast"}, 2, {3}},
        {"last only, not matching", {}, {}, true, {}, Strings{"forecast"}, 16, {}},
        {"last only", {}, {}, true, {}, {}, 16, {4}},
        {"date range", at(20), at(130), false, {}, {}, 16, {3, 2}},
        {"apps case-insensitive", {}, {}, false, Strings{"zoom"}, {}, 16, {3, 1}},
        {"apps, empty list is none", {}, {}, false, Strings{}, {}, 16, {4, 3, 2, 1}},
        {"stemmed transcript", {}, {}, false, {}, Strings{"run"}, 16, {1}},
        {"all tokens in one segment", {}, {}, false, {}, Strings{"forecast", "slipped"}, 16, {1}},
        {"tokens in different segments", {}, {}, false, {}, Strings{"running", "forecast"}, 16, {}},
        {"participants", {}, {}, false, {}, Strings{"bo"}, 16, {1}},
        {"title", {}, {}, false, {}, Strings{"standup"}, 16, {3}},
        // "%" and "_" stay LIKE wildcards and add nothing to the text match.
        {"punctuation only: LIKE alone", {}, {}, false, {}, Strings{"%_"}, 16, {3, 1}},
        {"punctuation that is no wildcard", {}, {}, false, {}, Strings{"!!"}, 16, {}},
        {"query syntax is only text", {}, {}, false, {}, Strings{"forecast\" OR \"deploy"}, 16, {}},
        {"keyword hyphenated", {}, {}, false, {}, Strings{"deploy-went"}, 16, {2}},
    };
    for (const auto& c : cases) {
        std::vector<CallTranscription> result;
        ASSERT_NO_THROW(result = data.getCallTranscriptions(c.from, c.to, c.last, c.apps, c.keywords, c.limit))
            << c.name;
        EXPECT_EQ(ids(result), c.expected) << c.name;
    }
}

TEST_F(ExtrasDataTest, TranscriptsComeWithTheirSegmentsInStartOrder) {
    const auto result = data.getCallTranscriptions({}, {}, false, {}, {}, 16);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_TRUE(result[0].segments.empty());  // a call without segments stays
    ASSERT_EQ(result[3].segments.size(), 2u);
    EXPECT_EQ(result[3].segments[0].text, "we are running late");
    EXPECT_EQ(result[3].call.participants, (Strings{"Ana", "Bo"}));

    EXPECT_EQ(ids(data.getCallTranscriptions(std::vector<std::int64_t>{3, 99, 1})).size(), 2u);
    EXPECT_TRUE(data.getCallTranscriptions(std::vector<std::int64_t>{}).empty());
    EXPECT_TRUE(data.getCallTranscriptions(std::vector<std::int64_t>{99}).empty());
}

TEST_F(ExtrasDataTest, CallLookups) {
    // An open call answers for every date from its start unless a later one
    // covers the date.
    struct Case {
        Date date;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {{at(-1), std::nullopt}, {at(10), 1}, {at(45), 2}, {at(60), 2}, {at(125), 3},
                          {at(160), 2}, {at(205), 4}};
    for (const auto& c : cases) {
        auto call = data.getCall(c.date);
        EXPECT_EQ(call ? std::optional(call->id) : std::nullopt, c.expected);
    }
    EXPECT_EQ(data.getCall(std::int64_t{3})->title, "Standup 100%_done");
    EXPECT_FALSE(data.getCall(std::int64_t{99}));
    EXPECT_EQ(data.getCalls().size(), 4u);
    // Started inside, ended after the bound: out; still open: in.
    std::vector<std::int64_t> inRange;
    for (const auto& call : data.getCalls(at(0), at(130))) inRange.push_back(call.id);
    EXPECT_EQ(inRange, (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(data.getTranscription(std::nullopt));
    EXPECT_EQ(data.getTranscription(1)->size(), 2u);
}

TEST(ExtrasDataOpen, UnopenedAndUnopenableFiles) {
    ExtrasData data;
    EXPECT_TRUE(data.getCalls().empty());
    EXPECT_FALSE(data.getCurrentCall());
    EXPECT_ANY_THROW(data.getCallTranscriptions({}, {}, false, {}, {}, 16));
    QTemporaryDir dir;
    // A folder where the file should be cannot be opened.
    const auto path = std::filesystem::path(dir.path().toStdString()) / "extras.db";
    std::filesystem::create_directories(path);
    try {
        data.openRO(path);
        ADD_FAILURE() << "opened a folder";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "cannot open DB");
    }
}

}  // namespace
