#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "LogCapture.h"
#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "db/HistorizedValue.h"
#include "sql/Row.h"

using namespace mnemix;
using browsertest::BrowserStoreTest;
using browsertest::utc;

namespace {

const Date visitCreated = utc(2021, 6, 1, 8, 0, 0.125);

WebURLVisitRef sampleVisit(std::optional<std::int64_t> id = std::nullopt, Date at = visitCreated) {
    return WebURLVisit::make(id, at, 3, 11, 21, 5, "link",
                             std::vector<std::string>{"from_address_bar", "forward"},
                             at.addingTimeInterval(0.25), at.addingTimeInterval(1.5), std::nullopt,
                             std::nullopt, "Title", 2, 42, 4, true);
}

// Notices of the visit room, as a subscriber sees them.
struct Notices {
    std::vector<std::pair<std::string, WebURLVisitRef>> received;
    UpdateSubscription subscription = WebURLVisit::publisher().subscribe(
        [this](const std::string& action, const WebURLVisitRef& v, const std::optional<Data>&) {
            received.emplace_back(action, v);
        });
    // Waits for `count` notices, then a moment for any extra one.
    void await(std::size_t count) {
        browsertest::spinUntil([&] { return received.size() >= count; });
        browsertest::drainMainQueue();
    }
};

std::vector<std::int64_t> visitIds(const std::vector<WebURLVisitRef>& visits) {
    std::vector<std::int64_t> out;
    for (auto& v : visits) out.push_back(v->id.value_or(-1));
    return out;
}

void insertVisit(sql::Database& db, std::int64_t id, const char* createdAt, const char* endedAt,
                 std::int64_t urlId = 1) {
    db.execute(
        "insert into WebURLVisit (id, webSessionId, webURLId, tabId, createdAt, endedAt) values (?, 1, ?, 1, "
        "?, ?)",
        {id, urlId, createdAt, endedAt ? sql::DatabaseValue(endedAt) : sql::DatabaseValue()});
}

}  // namespace

TEST_F(BrowserStoreTest, VisitRowHoldsTheTwentyOneColumnsAndReadsBack) {
    Notices notices;
    auto v = sampleVisit();
    v->closeReason = "replaced";
    v->endedAt = visitCreated.addingTimeInterval(60);
    pool->write([&](sql::Database& db) { v->insert(db); });
    ASSERT_TRUE(v->id);

    pool->read([&](sql::Database& db) {
        auto row = sql::Row::fetchOne(db, "select * from WebURLVisit where id = ?", {*v->id});
        ASSERT_TRUE(row);
        EXPECT_EQ(row->require<std::string>("createdAt"), "2021-06-01 08:00:00.125");
        EXPECT_EQ(row->require<std::string>("domReadyAt"), "2021-06-01 08:00:01.625");
        EXPECT_EQ(row->require<std::string>("transitionQualifiers"), "[\"from_address_bar\",\"forward\"]");
        EXPECT_EQ(*(*row)["hasFocus"].asInteger(), 1);
        EXPECT_TRUE((*row)["historyBlob"].asBlob());
        EXPECT_EQ(row->require<std::int64_t>("historyUpdatedTs"), *v->historyUpdatedTs);
        EXPECT_EQ(row->require<std::int64_t>("index"), 4);

        auto back = WebURLVisit::all(db).at(0);
        EXPECT_EQ(back->data(), v->data()) << "every stored field survives the row";
        EXPECT_FALSE(back->parsedHistory);
        EXPECT_EQ(back->webURL, "");
    });
    notices.await(1);
    ASSERT_EQ(notices.received.size(), 1u);
    EXPECT_EQ(notices.received[0].first, "insert");
    EXPECT_EQ(notices.received[0].second->id, v->id);
    EXPECT_NE(notices.received[0].second, v) << "a notice carries a new object";
}

TEST(WebURLVisitForms, JSONInFieldOrderWithExactDatesAndBase64Blob) {
    auto v = sampleVisit(9, Date{644400000.123456});
    const auto j = v->json();
    std::vector<std::string> keys;
    for (auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdAt", "webSessionId", "tabId", "webURLId",
                                              "referringWebURLVisitId", "transition", "transitionQualifiers",
                                              "navigatedToAt", "domReadyAt", "title", "windowId", "index",
                                              "lastFocusChangeAt", "hasFocus", "focusDuration",
                                              "applicationWindowId", "historyBlob", "historyUpdatedTs"}))
        << "absent endedAt and closeReason are left out";
    EXPECT_EQ(j["createdAt"].get<double>(), 644400000.123456);
    EXPECT_EQ(j["historyBlob"].get<std::string>(), base64Encoded(*v->historyBlob));

    const auto back = WebURLVisit::from(v->data());
    EXPECT_EQ(back->createdAt.sinceReference, v->createdAt.sinceReference);
    EXPECT_EQ(back->historyBlob, v->historyBlob);
    EXPECT_EQ(back->data(), v->data());

    // Only createdAt, webSessionId, tabId and webURLId are required.
    const auto minimal = WebURLVisit::fromJSON(
        nlohmann::json{{"createdAt", 1.0}, {"webSessionId", 1}, {"tabId", 2}, {"webURLId", 3}});
    EXPECT_EQ(browsertest::text(minimal->data()),
              "{\"createdAt\":1.0,\"webSessionId\":1,\"tabId\":2,\"webURLId\":3}");
    EXPECT_THROW(WebURLVisit::fromJSON(nlohmann::json{{"createdAt", 1.0}, {"webSessionId", 1}, {"tabId", 2}}),
                 nlohmann::json::exception);
}

TEST_F(BrowserStoreTest, DidEndSavesLogsAndPostsOneUpdate) {
    auto v = sampleVisit();
    pool->write([&](sql::Database& db) { v->insert(db); });
    browsertest::drainMainQueue();

    Notices notices;
    testsupport::LogCapture log;
    const Date end = visitCreated.addingTimeInterval(90.5);
    v->didEnd(end, "close");
    EXPECT_TRUE(log.contains("||updateUnendedVisits: didEnd " + std::to_string(*v->id) + ":21 reason:close"));
    pool->read([&](sql::Database& db) {
        auto row =
            sql::Row::fetchOne(db, "select endedAt, closeReason from WebURLVisit where id = ?", {*v->id});
        EXPECT_EQ(row->require<std::string>("endedAt"), "2021-06-01 08:01:30.625");
        EXPECT_EQ(row->require<std::string>("closeReason"), "close");
    });
    notices.await(1);
    ASSERT_EQ(notices.received.size(), 1u);
    EXPECT_EQ(notices.received[0].first, "update");
    EXPECT_EQ(notices.received[0].second->closeReason, "close");
}

TEST_F(BrowserStoreTest, DidEndInsideAWriteUsesThatWrite) {
    auto v = sampleVisit();
    Notices notices;
    pool->write([&](sql::Database& db) {
        v->insert(db);
        CurrentDatabase current(db);
        v->didEnd(visitCreated.addingTimeInterval(5), "replaced");
    });
    notices.await(2);
    ASSERT_EQ(notices.received.size(), 2u);
    EXPECT_EQ(notices.received[1].first, "update");
    pool->read([&](sql::Database& db) { EXPECT_EQ(WebURLVisit::all(db).at(0)->closeReason, "replaced"); });
}

TEST_F(BrowserStoreTest, DidEndFailuresArePrintedAndPostNothing) {
    Notices notices;
    // Never inserted: no id for the row or the log line.
    auto unsaved = sampleVisit();
    std::string out =
        browsertest::capturedStdout([&] { unsaved->didEnd(visitCreated.addingTimeInterval(1), "lost"); });
    EXPECT_NE(out.find("without id"), std::string::npos) << out;
    EXPECT_EQ(unsaved->closeReason, "lost") << "kept in memory";

    // A row that is gone.
    auto gone = sampleVisit(9999);
    out = browsertest::capturedStdout([&] { gone->didEnd(visitCreated.addingTimeInterval(1), "close"); });
    EXPECT_FALSE(out.empty());

    // No database.
    browser::setActivityPool(nullptr);
    auto orphan = sampleVisit(5);
    out = browsertest::capturedStdout([&] { orphan->didEnd(visitCreated.addingTimeInterval(1), "close"); });
    EXPECT_NE(out.find("no database"), std::string::npos) << out;
    EXPECT_EQ(orphan->endedAt, visitCreated.addingTimeInterval(1));

    notices.await(0);
    EXPECT_TRUE(notices.received.empty());
}

TEST_F(BrowserStoreTest, QueriesAndTheirBoundaries) {
    pool->write([](sql::Database& db) {
        insertVisit(db, 1, "2021-06-01 08:00:00.000", "2021-06-01 09:00:00.000");
        insertVisit(db, 2, "2021-06-01 07:00:00.000", nullptr);
        insertVisit(db, 3, "2021-06-01 08:30:00.000", "2021-06-01 08:45:00.000", 2);
        insertVisit(db, 4, "2021-06-01 10:00:00.000", nullptr);
    });
    pool->read([](sql::Database& db) {
        EXPECT_EQ(visitIds(WebURLVisit::all(db)), (std::vector<std::int64_t>{2, 1, 3, 4}));
        EXPECT_EQ(visitIds(WebURLVisit::all(db, utc(2021, 6, 1, 8))), (std::vector<std::int64_t>{1, 3, 4}));

        // Ended exactly at the date: not running, but not ended before it.
        EXPECT_EQ(visitIds(WebURLVisit::allActiveAt(db, utc(2021, 6, 1, 9))), (std::vector<std::int64_t>{2}));
        EXPECT_EQ(visitIds(WebURLVisit::allActiveAt(db, utc(2021, 6, 1, 8, 40))),
                  (std::vector<std::int64_t>{2, 1, 3}));
        auto forURL = visitIds(WebURLVisit::allForURL(db, 1, utc(2021, 6, 1, 9)));
        std::sort(forURL.begin(), forURL.end());
        EXPECT_EQ(forURL, (std::vector<std::int64_t>{1, 2, 4}));
        EXPECT_EQ(visitIds(WebURLVisit::allForURL(db, 2, utc(2021, 6, 1, 9))), (std::vector<std::int64_t>{}));
    });
}

TEST(WebURLVisitForms, StateAndContainsAtTheEdges) {
    auto v = sampleVisit();
    v->endedAt = visitCreated.addingTimeInterval(10);
    struct Case {
        double offset;
        WebURLVisit::State state;
        bool contains;
    };
    const std::vector<Case> cases = {
        {-0.001, WebURLVisit::State::future, false}, {0, WebURLVisit::State::open, true},
        {5, WebURLVisit::State::open, true},         {10, WebURLVisit::State::open, true},
        {10.001, WebURLVisit::State::closed, false},
    };
    for (const auto& c : cases) {
        const Date d = visitCreated.addingTimeInterval(c.offset);
        EXPECT_EQ(v->state(d), c.state) << c.offset;
        EXPECT_EQ(v->contains(d), c.contains) << c.offset;
    }
    EXPECT_STREQ(WebURLVisit::stateText(WebURLVisit::State::future), "future");
    v->endedAt.reset();
    EXPECT_EQ(v->state(visitCreated.addingTimeInterval(1e6)), WebURLVisit::State::open);
}

TEST(WebURLVisitForms, ReferrerChains) {
    auto root = sampleVisit(1);
    auto anonymous = sampleVisit();
    anonymous->referringWebURLVisit = root;
    auto a = sampleVisit(3);
    a->referringWebURLVisit = anonymous;
    auto b = sampleVisit(4);
    b->referringWebURLVisit = anonymous;
    EXPECT_EQ(a->referringVisitAncestryIDs(), (std::vector<std::int64_t>{-1, 1}));
    EXPECT_EQ(a->referringVisitAncestry().size(), 2u);
    EXPECT_TRUE(a->hasCommonAncestor(*b));

    auto x = sampleVisit(7);
    auto y = sampleVisit(8);
    y->referringWebURLVisit = x;
    EXPECT_TRUE(x->hasCommonAncestor(*y)) << "one is the other's ancestor";
    EXPECT_TRUE(y->hasCommonAncestor(*x));
    EXPECT_FALSE(x->hasCommonAncestor(*a));
}

TEST(WebURLVisitForms, LongReferrerChainIsFreedWithoutDeepRecursion) {
    WebURLVisitRef head;
    auto j = nlohmann::json{{"createdAt", 1.0}, {"webSessionId", 1}, {"tabId", 1}, {"webURLId", 1}};
    for (int i = 0; i < 100000; ++i) {
        auto v = WebURLVisit::fromJSON(j);
        v->id = i;
        v->referringWebURLVisit = std::move(head);
        head = std::move(v);
    }
    // A shared middle link stays alive for its other holder.
    WebURLVisitRef middle = head;
    for (int i = 0; i < 50000; ++i) middle = middle->referringWebURLVisit;
    head.reset();
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->referringVisitAncestry().size(), 49999u);
    middle.reset();
}

TEST_F(BrowserStoreTest, TextForms) {
    const WebURL url =
        pool->write([](sql::Database& db) { return WebURL::findOrCreate(db, "https://text.example/page"); });
    WebURL::loadAndStartRealTimeCache();

    // Without id and optional fields: the empty parts keep their blanks.
    auto bare = WebURLVisit::fromJSON(
        nlohmann::json{{"createdAt", 1.0}, {"webSessionId", 1}, {"tabId", 1}, {"webURLId", *url.id}});
    EXPECT_EQ(bare->displayString(), "   https://text.example/page visitCount:0    ");
    EXPECT_EQ(bare->idInfo(), "");

    auto v = sampleVisit(8);
    v->closeReason = "close";
    v->focusDuration = 1.234;
    EXPECT_EQ(v->urlString(), "WebURL#21");
    EXPECT_EQ(v->displayString(),
              "id:8:5 appWin:42 W:2,I:4 WebURL#21  T:link:from_address_bar|forward C:close "
              "focus:1.23 took:1.50");
    EXPECT_EQ(v->description(), "8 link 2021-06-01 08:00:00 +0000");
    EXPECT_EQ(v->details(), "8 2021-06-01 08:00:00 +0000 21 5 link");

    auto longURL =
        pool->write([](sql::Database& db) { return WebURL::findOrCreate(db, std::string(100, 'x')); });
    browsertest::spinUntil([&] { return WebURL::urlFor(*longURL.id).has_value(); });
    auto withLong = WebURLVisit::fromJSON(
        nlohmann::json{{"createdAt", 1.0}, {"webSessionId", 1}, {"tabId", 1}, {"webURLId", *longURL.id}});
    EXPECT_NE(withLong->displayString().find(std::string(80, 'x') + "\u2026 "), std::string::npos);

    const std::string tech = v->technicalDescription();
    EXPECT_EQ(tech.rfind("WebURLVisit.id:ObjectIdentifier(0x", 0), 0u) << tech;
    EXPECT_EQ(tech.substr(tech.size() - 5), "\nnull");
    v->title = std::string("\xff\xfe");
    EXPECT_NE(v->technicalDescription().find("\n?\n"), std::string::npos) << "text that is not UTF-8";
}
