#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "WindowTestSupport.h"
#include "common/JSONCoding.h"
#include "db/ApplicationWindowDB.h"
#include "db/WindowMessages.h"
#include "sql/Row.h"

using namespace mnemix;
using windowtest::at;
using windowtest::entry;

namespace {

struct FakeServices : WindowRecordServices {
    std::optional<std::uint32_t> focused;
    std::optional<std::string> document;
    std::optional<std::string> documentFor(std::uint32_t) const override { return document; }
    std::optional<std::uint32_t> focusWindowID() const override { return focused; }
};

class WindowRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        services = std::make_shared<FakeServices>();
        WindowRecordServices::set(services);
        store.migrateWindows();
        store.addRun(1, 1);
    }
    void TearDown() override { WindowRecordServices::set(nullptr); }

    ApplicationWindowDB newRow(const platform::WindowInfoDict& e, Date date, std::int64_t order = 0) {
        ApplicationWindowDB row(e, order, date, 1);
        row.refresh(e, order, date);
        return row;
    }

    std::shared_ptr<FakeServices> services;
    windowtest::WindowDatabase store;
};

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

TEST_F(WindowRecordTest, SameEntryAgainAddsNoHistoryButAdvancesLastSeen) {
    const auto e = entry(12, QString("Mail"), QRectF(0, 0, 800, 600));
    ApplicationWindowDB row = newRow(e, at(0));
    ASSERT_TRUE(row.historyBlob);
    const Data first = *row.historyBlob;
    for (double t : {10.0, 20.0}) {
        row.refresh(e, 0, at(t));
        EXPECT_EQ(*row.historyBlob, first);
        EXPECT_EQ(row.lastSeenAt, at(t));
    }
    const auto hist = history::decodeWindowAttributes(*row.historyBlob);
    EXPECT_EQ(hist.name.values.size(), 1u);
    EXPECT_EQ(hist.bounds.values.size(), 1u);
    EXPECT_EQ(hist.metaSpaceId.values.size(), 1u);
    ASSERT_TRUE(row.focusHistory);
    EXPECT_EQ(row.focusHistory->values_size(), 1);  // only the first, unfocused state
}

// The focus report lags the window manager: a window refreshed as it
// leaves the screen (minimised) while the report still names it has no
// focus. It is not refreshed again until it is back, so a focus kept then
// would last its whole absence, over the frames of the window focused next.
TEST_F(WindowRecordTest, AWindowOffScreenHasNoFocusWhateverTheReportSays) {
    const QRectF bounds(0, 0, 800, 600);
    services->focused = 12;
    ApplicationWindowDB row = newRow(entry(12, QString("Editor"), bounds), at(0));
    row.refresh(entry(12, QString("Editor"), bounds, false), -1, at(10));
    row.refresh(entry(12, QString("Editor"), bounds), 0, at(60));
    row.id = 7;
    const std::vector<std::pair<double, bool>> focusAt = {{5, true}, {10, false}, {59, false}, {60, true}};
    for (const auto& [time, focus] : focusAt) EXPECT_EQ(row.replay(at(time)).focus, focus) << time;
}

TEST_F(WindowRecordTest, TitleChangedAndBackReplaysEachInstant) {
    ApplicationWindowDB row = newRow(entry(12, QString("A"), QRectF(0, 0, 800, 600)), at(0));
    services->focused = 12;
    row.refresh(entry(12, QString("B"), QRectF(5, 5, 800, 600)), 1, at(60));
    services->focused.reset();
    row.refresh(entry(12, QString("A"), QRectF(0, 0, 800, 600)), 0, at(120));
    row.refresh(entry(12, QString("A"), QRectF(0, 0, 800, 600)), 0, at(180));
    row.id = 7;
    EXPECT_EQ(row.windowAttrHist().name.values.size(), 3u);

    struct Case {
        double time;
        std::string name;
        QRectF bounds;
        std::int64_t order;
        bool focus;
    };
    const std::vector<Case> cases = {
        {0, "A", QRectF(0, 0, 800, 600), 0, false},   {30, "A", QRectF(0, 0, 800, 600), 0, false},
        {60, "B", QRectF(5, 5, 800, 600), 1, true},   {119, "B", QRectF(5, 5, 800, 600), 1, true},
        {120, "A", QRectF(0, 0, 800, 600), 0, false}, {180, "A", QRectF(0, 0, 800, 600), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const ApplicationWindowDB r = row.replay(at(c.time));
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.bounds, c.bounds);
        EXPECT_EQ(r.order, c.order);
        EXPECT_EQ(r.focus, c.focus);
        EXPECT_TRUE(r.isOnscreen);
        EXPECT_EQ(r.lastSeenAt, at(180));
    }
    // Before the first sighting and after the last: nothing known.
    for (double t : {-1.0, 200.0}) {
        const ApplicationWindowDB r = row.replay(at(t));
        EXPECT_EQ(r.order, -1);
        EXPECT_EQ(r.name, "");
        EXPECT_EQ(r.bounds, QRectF());
        EXPECT_FALSE(r.isOnscreen);
        EXPECT_FALSE(r.document);
        EXPECT_FALSE(r.focus);
        EXPECT_FALSE(r.focusHistory);
    }
}

TEST_F(WindowRecordTest, ColumnsAreStoredAndReadBack) {
    services->document = "/home/u/a.txt";
    ApplicationWindowDB row =
        newRow(entry(12, std::nullopt, QRectF(10, 20, 300, 400.5), std::nullopt), at(0));
    row.metaSpaceId = QUuid::createUuid();
    row.refresh(entry(12, std::nullopt, QRectF(10, 20, 300, 400.5), std::nullopt), 0, at(1));
    EXPECT_FALSE(row.metaSpaceId);  // every refresh clears it
    EXPECT_EQ(row.processID, 100);

    store.pool->write([&](sql::Database& db) { row.insert(db); });
    ASSERT_TRUE(row.id);
    auto raw = store.pool->read([&](sql::Database& db) {
        return *sql::Row::fetchOne(db,
                                   "select name, typeof(name), bounds, isOnscreen, focus, firstSeenAt from "
                                   "ApplicationWindow");
    });
    EXPECT_EQ(raw.require<std::string>(0), "");
    EXPECT_EQ(raw.require<std::string>(1), "text");
    EXPECT_EQ(raw.require<std::string>(2), "[[10,20],[300,400.5]]");
    EXPECT_EQ(raw.require<std::int64_t>(3), 0);
    EXPECT_EQ(raw.require<std::int64_t>(4), 0);
    EXPECT_EQ(raw.require<std::string>(5), sql::databaseDateString(at(0)));

    auto back =
        store.pool->read([&](sql::Database& db) { return *ApplicationWindowDB::fetchOne(db, *row.id); });
    EXPECT_EQ(back.bounds, row.bounds);
    EXPECT_EQ(back.document, "/home/u/a.txt");
    EXPECT_EQ(back.historyBlob, row.historyBlob);
    ASSERT_TRUE(back.focusHistory);
    EXPECT_EQ(back.focusHistory->SerializeAsString(), row.focusHistory->SerializeAsString());
    EXPECT_EQ(back.lastSeenAt, at(1));

    sql::PersistenceContainer c;
    row.encode(c);
    std::vector<std::string> names;
    for (auto& [n, v] : c.columns()) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "applicationRunId", "number", "firstSeenAt",
                                               "lastSeenAt", "isOnscreen", "order", "name", "bounds",
                                               "historyBlob", "document", "state", "metaSpaceId", "focus",
                                               "focusHistory", "groupId", "groupMsg"}));

    // The JSON form carries the same row.
    const auto json = nlohmann::json(back);
    EXPECT_FALSE(json.contains("state"));
    EXPECT_EQ(json["bounds"].dump(), "[[10,20],[300,400.5]]");
    const auto again = json.get<ApplicationWindowDB>();
    EXPECT_EQ(again.id, back.id);
    EXPECT_EQ(again.historyBlob, back.historyBlob);
    EXPECT_EQ(again.firstSeenAt, back.firstSeenAt);
}

TEST_F(WindowRecordTest, ChangedColumnsAfterSnapshotRewriteGroupAndFocusHistory) {
    ApplicationWindowDB row = newRow(entry(12, QString("Mail"), QRectF(0, 0, 800, 600)), at(0));
    row.groupId = 7;
    row.groupMsg = "byName:7 ...";
    store.pool->write([&](sql::Database& db) { row.insert(db); });

    const ApplicationWindowDB snapshot = ApplicationWindowDB::copyOf(row);
    EXPECT_FALSE(snapshot.groupId);
    EXPECT_FALSE(snapshot.groupMsg);
    EXPECT_FALSE(snapshot.focusHistory);
    EXPECT_EQ(snapshot.processID, 100);
    row.name = "Changed";
    EXPECT_EQ(snapshot.name, "Mail");

    std::vector<std::string> statements;
    store.pool->write([&](sql::Database& db) {
        db.traceProfile([&](const sql::TraceEvent& e) { statements.push_back(e.sql); });
        row.updateChanges(db, snapshot);
        db.traceProfile({});
    });
    ASSERT_EQ(statements.size(), 1u);
    const std::string& sql = statements[0];
    for (const char* column : {"\"name\"", "\"groupId\"", "\"groupMsg\"", "\"focusHistory\""})
        EXPECT_NE(sql.find(column), std::string::npos) << sql;
    for (const char* column : {"\"number\"", "\"bounds\"", "\"historyBlob\""})
        EXPECT_EQ(sql.find(column), std::string::npos) << sql;
}

TEST(WindowRecordText, DescriptionAndHistoryKey) {
    ApplicationWindowDB row(entry(12, QString("Mail"), QRectF(0, 0, 800, 600)), 0, at(0), 1);
    row.id = 7;
    EXPECT_EQ(row.description(), "(0.0, 0.0, 800.0, 600.0) 7:12# Mail");
    row.isOnscreen = false;
    EXPECT_EQ(row.description(), "(0.0, 0.0, 800.0, 600.0) 7:12  Mail");
    EXPECT_EQ(row.historyKey("name"),
              std::make_pair(std::string("ApplicationWindow_name"), std::string("7")));
}

TEST(WindowRecordDeathTest, IdIsRequired) {
    ApplicationWindowDB row(entry(12, QString("Mail"), QRectF(0, 0, 800, 600)), 0, at(0), 1);
    EXPECT_DEATH(row.pb(), "id not set, cannot use _id");
    EXPECT_DEATH(ApplicationWindowDB::copyOf(row), "id not set, cannot use _id");
}

// MARK: group key and message

std::shared_ptr<ApplicationWindowDB> window(std::int64_t id, std::optional<std::int64_t> group) {
    auto w = std::make_shared<ApplicationWindowDB>();
    w->id = id;
    w->groupId = group;
    return w;
}

TEST(WindowGroupKey, ClaimedGroupsAreDroppedInOrder) {
    EXPECT_EQ(window(12, std::nullopt)->groupKey(), 12);
    EXPECT_EQ(window(12, 7)->groupKey(), 7);
    const auto kept = ApplicationWindowDB::excludingClaimedGroups(
        {window(7, std::nullopt), window(9, 7), window(10, std::nullopt), window(11, 3)}, {7});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->id, 10);
    EXPECT_EQ(kept[1]->id, 11);
    EXPECT_TRUE(ApplicationWindowDB::excludingClaimedGroups({window(7, std::nullopt)}, {7}).empty());
    EXPECT_TRUE(ApplicationWindowDB::excludingClaimedGroups({}, {7}).empty());
}

TEST(WindowMessage, GoldenBytes) {
    ApplicationWindowDB row;
    row.id = 7;
    row.applicationRunId = 3;
    row.number = 12;
    row.firstSeenAt = Date::fromTimeIntervalSinceReferenceDate(60);
    row.lastSeenAt = Date::fromTimeIntervalSinceReferenceDate(120);
    row.isOnscreen = true;
    row.order = 0;
    row.name = "Mail";
    row.bounds = QRectF(10, 20, 300, 400);
    row.groupId = 7;
    row.metaSpaceId = QUuid::createUuid();
    // Field order, unpacked bounds, doubles little-endian; no metaSpaceId.
    const std::string golden =
        "0807"                // dbID 7
        "1003"                // applicationRunID 3
        "180c"                // number 12
        "210000000000004e40"  // firstSeenAtDbl 60.0
        "290000000000005e40"  // lastSeenAtDbl 120.0
        "3001"                // isOnscreen
        "3800"                // orderInt64 0
        "42044d61696c"        // name "Mail"
        "490000000000002440"  // boundsDbl 10
        "490000000000003440"  // 20
        "490000000000c07240"  // 300
        "490000000000007940"  // 400
        "7000"                // focus false
        "800107";             // groupIDOpt 7
    EXPECT_EQ(hex(row.pb().SerializeAsString()), golden);
}

TEST(WindowMessage, OptionalsArePresentOnlyWhenSet) {
    struct Case {
        const char* label;
        std::optional<std::int64_t> state;
        std::optional<std::int64_t> groupId;
        bool withHistory;
    };
    const std::vector<Case> cases = {
        {"nothing set", std::nullopt, std::nullopt, false},
        {"closed", 2, std::nullopt, false},
        {"grouped with history", std::nullopt, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ApplicationWindowDB row;
        row.id = 12;
        row.state = c.state;
        row.groupId = c.groupId;
        row.metaSpaceId = QUuid::createUuid();
        if (c.withHistory) {
            row.historyBlob = Data{1, 2, 3};
            row.document = "/d";
            row.groupMsg = "m";
            row.focusHistory.emplace();
            append(*row.focusHistory, 1020000000000, true);
        }
        const std::string bytes = row.pb().SerializeAsString();
        const auto m = parsedMessage<::ApplicationWindowPB>(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_EQ(m.has_stateopt(), c.state.has_value());
        if (c.state) {
            EXPECT_EQ(m.stateopt(), *c.state);
        }
        EXPECT_EQ(m.has_groupidopt(), c.groupId.has_value());
        if (c.groupId) {
            EXPECT_EQ(m.groupidopt(), *c.groupId);
        }
        EXPECT_EQ(m.has_historyblobopt(), c.withHistory);
        EXPECT_EQ(m.has_documentopt(), c.withHistory);
        EXPECT_EQ(m.has_groupmsgopt(), c.withHistory);
        EXPECT_EQ(m.has_focushistoryopt(), c.withHistory);
        EXPECT_FALSE(m.has_metaspaceidstringopt());
        EXPECT_EQ(m.boundsdbl_size(), 4);
        EXPECT_EQ(m.dbid(), 12);
    }
}

TEST(WindowMessage, DatesCountFrom2001) {
    ApplicationWindowDB row;
    row.id = 1;
    row.firstSeenAt = Date::fromTimeIntervalSince1970(978307260.0);  // 2001-01-01 00:01:00
    row.lastSeenAt = Date::fromTimeIntervalSince1970(0);
    const auto m = row.pb();
    EXPECT_EQ(m.firstseenatdbl(), 60.0);
    EXPECT_EQ(m.lastseenatdbl(), -978307200.0);
}

// MARK: matching

TEST(WindowMatch, PassesPickTheBestCandidate) {
    auto candidate = [](std::int64_t id, const char* name, QRectF bounds, std::optional<std::string> doc) {
        auto w = std::make_shared<ApplicationWindowDB>();
        w->id = id;
        w->name = name;
        w->bounds = bounds;
        w->document = doc;
        w->lastSeenAt = Date::fromTimeIntervalSince1970(1614592800.0);
        return w;
    };
    const QRectF r1(0, 0, 100, 100), r2(5, 5, 100, 100);
    struct Case {
        const char* label;
        std::string name;
        QRectF bounds;
        std::optional<std::string> doc;
        std::optional<std::int64_t> matched;
        ApplicationWindowDB::MatchKind kind;
    };
    using K = ApplicationWindowDB::MatchKind;
    // Candidates, newest first: 3 (doc d, r2, "x"), 2 (doc d, r1, "y"), 1 (no doc, r1, "Caf\u00e9").
    const std::vector<std::shared_ptr<ApplicationWindowDB>> candidates = {
        candidate(3, "x", r2, "d"), candidate(2, "y", r1, "d"), candidate(1, "Caf\u00e9", r1, std::nullopt)};
    const std::vector<Case> cases = {
        {"doc and bounds further down wins over doc", "z", r1, "d", 2, K::byDocAndBounds},
        {"doc only", "z", QRectF(9, 9, 1, 1), "d", 3, K::byDoc},
        {"empty doc is no doc; bounds and decomposed name", "Cafe\u0301", r1, "", 1, K::byNameAndBounds},
        {"bounds only", "q", r2, std::nullopt, 3, K::byBounds},
        {"name only", "y", QRectF(9, 9, 1, 1), std::nullopt, 2, K::byName},
        {"empty name never matches by name", "", QRectF(9, 9, 1, 1), std::nullopt, std::nullopt, K::byName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ApplicationWindowDB w;
        w.name = c.name;
        w.bounds = c.bounds;
        w.document = c.doc;
        const auto m = w.findMatch(candidates);
        ASSERT_EQ(m.has_value(), c.matched.has_value());
        if (!m) continue;
        EXPECT_EQ(m->first->id, c.matched);
        EXPECT_EQ(m->second, c.kind);
    }
}

TEST(WindowMatch, GroupMessageNamesTheDifferences) {
    testsupport::LogCapture log;
    ApplicationWindowDB matched;
    matched.id = 4;
    matched.groupId = 2;
    matched.name = "Old";
    matched.bounds = QRectF(0, 0, 10, 10);
    matched.lastSeenAt = Date::fromTimeIntervalSince1970(1614592800.0);
    ApplicationWindowDB w;  // no history: its first appearance is the defaults
    w.id = 9;
    w.connectToGroup(matched, ApplicationWindowDB::MatchKind::byName);
    EXPECT_EQ(w.groupId, 2);
    EXPECT_EQ(*w.groupMsg,
              "byName:2 old(id:4 2021.03.01-10.00.00.0000) diff:(0.0, 0.0, 0.0, 0.0) != (0.0, 0.0, "
              "10.0, 10.0), '' != 'Old'");
    EXPECT_TRUE(log.contains("connectToGroup byName:2 old(id:4"));
}

}  // namespace
