#include <gtest/gtest.h>

#include <string>

#include "BrowserStoreFixture.h"
#include "common/DateFormatting.h"
#include "db/WebSession.h"
#include "sql/DatabaseError.h"
#include "sql/Row.h"

using namespace mnemix;
using browsertest::BrowserStoreTest;
using browsertest::utc;

namespace {

const Date started = utc(2021, 6, 1, 8, 0, 0.25);

std::shared_ptr<WebSession> create(sql::DatabasePool& pool, const std::string& guid, const std::string& ua) {
    return pool.write([&](sql::Database& db) {
        return WebSession::findOrCreate(db, guid, ua, "port", "ext-id", "1.2.3", started,
                                        "org.chromium.Chromium", "/usr/lib/chromium");
    });
}

std::string columnText(sql::DatabasePool& pool, const std::string& sql) {
    return pool.read(
        [&](sql::Database& db) { return sql::fetchValue<std::string>(db, sql).value_or("<null>"); });
}

}  // namespace

TEST_F(BrowserStoreTest, NewSessionIsStoredWithAllTwelveColumns) {
    const auto s = create(*pool, "guid-a", "Mozilla/5.0");
    ASSERT_TRUE(s->id);
    EXPECT_EQ(s->lastSeenAt, s->startedAt);
    EXPECT_FALSE(s->profileName);

    auto back = pool->read([&](sql::Database& db) { return WebSession::fetchOne(db, *s->id); });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, s->id);
    EXPECT_EQ(back->guid, "guid-a");
    EXPECT_EQ(back->userAgent, "Mozilla/5.0");
    EXPECT_EQ(back->portName, "port");
    EXPECT_EQ(back->extensionId, "ext-id");
    EXPECT_EQ(back->extensionVersion, "1.2.3");
    EXPECT_EQ(back->bundleIdentifier, "org.chromium.Chromium");
    EXPECT_EQ(back->bundleURL, "/usr/lib/chromium");
    EXPECT_EQ(back->startedAt, started);
    EXPECT_EQ(back->lastSeenAt, started);
    EXPECT_FALSE(back->profileName);
    EXPECT_EQ(columnText(*pool, "select startedAt from WebSession"), "2021-06-01 08:00:00.250");
    EXPECT_EQ(columnText(*pool, "select lastSeenAt from WebSession"), "2021-06-01 08:00:00.250");
}

TEST_F(BrowserStoreTest, SameGuidFindsTheFirstSessionUnchanged) {
    const auto first = create(*pool, "guid-b", "UA one");
    pool->write([&](sql::Database& db) {
        db.execute("update WebSession set lastSeenAt = '2022-01-01 00:00:00.000' where id = ?", {first->id});
    });
    const auto second = create(*pool, "guid-b", "UA two");
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->userAgent, "UA one");
    EXPECT_EQ(second->lastSeenAt, utc(2022, 1, 1)) << "found rows are returned as stored";
    EXPECT_EQ(columnText(*pool, "select count(*) from WebSession"), "1");

    // The UNIQUE guid rejects a second row and leaves none behind.
    WebSession duplicate("guid-b", "x", "", "", "", started, "", "");
    EXPECT_THROW(pool->write([&](sql::Database& db) { duplicate.insert(db); }), sql::DatabaseError);
    EXPECT_EQ(columnText(*pool, "select count(*) from WebSession"), "1");
}

TEST_F(BrowserStoreTest, LastSeenWritesTheRowOnlyAndSwallowsFailures) {
    const auto s = create(*pool, "guid-c", "ua");
    const Date later = utc(2021, 6, 1, 9, 30, 0.5);
    pool->writeWithoutTransaction([&](sql::Database& db) { s->updateLastSeenAt(db, later); });
    EXPECT_EQ(columnText(*pool, "select lastSeenAt from WebSession"), "2021-06-01 09:30:00.500");
    EXPECT_EQ(s->lastSeenAt, started) << "the object keeps its own";

    WebSession unsaved("guid-d", "ua", "", "", "", started, "", "");
    const std::string quiet = browsertest::capturedStdout([&] {
        pool->writeWithoutTransaction([&](sql::Database& db) { unsaved.updateLastSeenAt(db, later); });
    });
    EXPECT_EQ(quiet, "");

    // A failing write (here: a read-only transaction) is printed, not thrown.
    const std::string printed = browsertest::capturedStdout([&] {
        EXPECT_NO_THROW(pool->read([&](sql::Database& db) { s->updateLastSeenAt(db, utc(2030, 1, 1)); }));
    });
    EXPECT_NE(printed.find("readonly"), std::string::npos) << printed;
    EXPECT_EQ(columnText(*pool, "select lastSeenAt from WebSession"), "2021-06-01 09:30:00.500");
}

TEST(WebSessionForms, JSONKeysInFieldOrderAndRoundTrip) {
    WebSession s("g", "ua", "p", "e", "1", Date{600000000.125}, "b", "u", Date{600000001.123456});
    EXPECT_EQ(
        browsertest::text(s.data()),
        "{\"createdAt\":600000001.123456,\"startedAt\":600000000.125,\"guid\":\"g\",\"userAgent\":\"ua\","
        "\"portName\":\"p\",\"extensionId\":\"e\",\"extensionVersion\":\"1\",\"bundleIdentifier\":\"b\","
        "\"bundleURL\":\"u\",\"lastSeenAt\":600000000.125}");
    s.id = 7;
    s.profileName = "Work";
    const auto keys = s.json();
    std::vector<std::string> order;
    for (auto& [key, value] : keys.items()) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"id", "createdAt", "profileName", "startedAt", "guid",
                                               "userAgent", "portName", "extensionId", "extensionVersion",
                                               "bundleIdentifier", "bundleURL", "lastSeenAt"}));
    const WebSession back = WebSession::from(s.data());
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.profileName, "Work");
    EXPECT_EQ(back.createdAt.sinceReference, s.createdAt.sinceReference);
    EXPECT_EQ(back.data(), s.data());

    auto missing = s.json();
    missing.erase("bundleURL");
    EXPECT_THROW(WebSession::from(browsertest::bytes(missing.dump())), nlohmann::json::exception);
}

TEST(WebSessionForms, DescriptionShowsMinusOneWithoutId) {
    WebSession s("guid-x", "Agent", "", "", "", utc(2021, 6, 1, 8), "", "");
    EXPECT_EQ(s.description(), asDate(utc(2021, 6, 1, 8)) + " WebSession(-1) guid-x 'Agent'");
    s.id = 12;
    EXPECT_NE(s.description().find(" WebSession(12) guid-x 'Agent'"), std::string::npos);
}

TEST(WebSessionForms, DummyIsAPlaceholderWithoutRow) {
    const auto d = WebSession::dummy();
    EXPECT_FALSE(d->id);
    EXPECT_EQ(d->guid, "");
    EXPECT_EQ(d->createdAt, d->startedAt);
    EXPECT_EQ(d->lastSeenAt, d->startedAt);
    EXPECT_EQ(WebSession::dummy(), d) << "made once";
    auto other = std::make_shared<WebSession>("g", "", "", "", "", Date{}, "", "");
    WebSession::setDummy(other);
    EXPECT_EQ(WebSession::dummy(), other);
}

// The close-out at recorder start: focus first, then the end at lastSeenAt.
TEST_F(BrowserStoreTest, CloseOutEndsOpenVisitsAtTheirSessionsLastSeen) {
    pool->write([](sql::Database& db) {
        db.execute(
            "insert into WebSession (id, startedAt, guid, userAgent, createdAt, lastSeenAt, portName, "
            "extensionId, "
            "extensionVersion, bundleIdentifier, bundleURL) values (1, '2021-06-01 08:00:00.000', 'g', 'ua', "
            "'2021-06-01 08:00:00.000', '2021-06-01 09:00:00.000', '', '', '', '', '')");
        const char* insert =
            "insert into WebURLVisit (id, webSessionId, webURLId, tabId, createdAt, domReadyAt, endedAt, "
            "closeReason, hasFocus, lastFocusChangeAt) values (?, ?, 1, 1, '2021-06-01 08:10:00.000', ?, ?, "
            "?, ?, ?)";
        // focused and open
        db.execute(insert, {1, 1, nullptr, nullptr, nullptr, true, "2021-06-01 08:20:00.000"});
        // unfocused and open
        db.execute(insert, {2, 1, nullptr, nullptr, nullptr, false, "2021-06-01 08:30:00.000"});
        // already ended
        db.execute(insert,
                   {3, 1, nullptr, "2021-06-01 08:40:00.000", "close", true, "2021-06-01 08:15:00.000"});
        // session row gone, focused and open
        db.execute(insert,
                   {4, 99, "2021-06-01 08:11:00.000", nullptr, nullptr, true, "2021-06-01 08:12:00.000"});
        db.execute("delete from HistorizedValue");
    });
    WebSession::closeOutUnendedVisits(*pool);

    struct Expected {
        std::int64_t id;
        bool hasFocus;
        std::string lastFocusChangeAt;
        std::string endedAt;
        std::string closeReason;
    };
    const std::vector<Expected> expected = {
        {1, false, "2021-06-01 09:00:00.000", "2021-06-01 09:00:00.000", "lost"},
        {2, false, "2021-06-01 08:30:00.000", "2021-06-01 09:00:00.000", "lost"},
        {3, true, "2021-06-01 08:15:00.000", "2021-06-01 08:40:00.000", "close"},
        // Without a session it ends at the latest time it recorded itself.
        {4, false, "2021-06-01 08:12:00.000", "2021-06-01 08:12:00.000", "lost"},
    };
    pool->read([&](sql::Database& db) {
        for (const auto& e : expected) {
            auto row = sql::Row::fetchOne(db, "select * from WebURLVisit where id = ?", {e.id});
            ASSERT_TRUE(row);
            EXPECT_EQ(row->require<bool>("hasFocus"), e.hasFocus) << e.id;
            EXPECT_EQ(row->require<std::string>("lastFocusChangeAt"), e.lastFocusChangeAt) << e.id;
            EXPECT_EQ(row->get<std::string>("endedAt").value_or("<null>"), e.endedAt) << e.id;
            EXPECT_EQ(row->require<std::string>("closeReason"), e.closeReason) << e.id;
        }
        // The focus trigger kept the previous focus time of visit 1 only.
        auto history = sql::Row::fetchAll(db, "select key, value, data from HistorizedValue");
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].require<std::string>("key"), "WebURLVisit_lastFocusChangeAt");
        EXPECT_EQ(history[0].require<std::string>("value"), "1");
        EXPECT_EQ(history[0].require<std::string>("data"), "2021-06-01 08:20:00.000");
    });

    // Nothing is left open for the next start.
    EXPECT_EQ(columnText(*pool, "select count(*) from WebURLVisit where endedAt is null"), "0");
}
