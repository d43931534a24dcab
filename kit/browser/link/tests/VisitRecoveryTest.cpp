#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>

#include "BrowserWindowStateFixture.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/WindowDetection.h"
#include "db/DBStorage.h"
#include "db/WebSession.h"
#include "sql/Row.h"

using namespace mnemix;
using namespace statetest;

namespace {

const Date base = Date::fromTimeIntervalSince1970(1'650'000'000);

// A fresh app.db with two sessions; the state belongs to the first. Tab
// timers run by hand, so a tab writes only when a test lets it.
class VisitRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserWindowStateTab::setTimersForTesting(timers.factory());
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        pool = openActivityDatabase(dir->path());
        ASSERT_TRUE(pool);
        pool->write([&](sql::Database& db) {
            session = WebSession::findOrCreate(db, "guid-1", "UA", "port", "ext", "1.0", base, "chrome", "");
            otherSession =
                WebSession::findOrCreate(db, "guid-2", "UA", "port", "ext", "1.0", base, "chrome", "");
        });
        state = BrowserWindowState::make(session, base, browser);
    }
    void TearDown() override {
        state.reset();
        drainMainQueue();
        BrowserWindowStateTab::setTimersForTesting({});
        browser::setActivityPool(nullptr);
        WebURL::resetCacheForTesting();
        pool.reset();
    }

    struct StoredVisit {
        std::string key;
        bool ownSession;
        std::optional<std::int64_t> windowId;
        std::int64_t tabId;
        std::optional<std::int64_t> index;
        std::string url;
        double endedAfter;  // seconds after base
        std::string reason;
    };
    std::map<std::string, std::int64_t> store(const std::vector<StoredVisit>& visits) {
        std::map<std::string, std::int64_t> ids;
        pool->write([&](sql::Database& db) {
            for (const auto& v : visits) {
                const auto url = WebURL::findOrCreate(db, v.url);
                auto visit = WebURLVisit::make(
                    std::nullopt, base, v.ownSession ? *session->id : *otherSession->id, v.tabId, *url.id,
                    std::nullopt, "link", std::nullopt, base, base, base.addingTimeInterval(v.endedAfter),
                    v.reason, "T", v.windowId, std::nullopt, v.index, std::nullopt);
                visit->insert(db);
                ids[v.key] = *visit->id;
            }
        });
        return ids;
    }
    // Window 1 of the state, on screen as window 31: its tabs can write.
    void addWindow() {
        const QRectF bounds(0, 0, 800, 600);
        auto window =
            std::make_shared<BrowserWindowState::Window>(windowJSON(1, bounds, std::nullopt), state);
        state->addWindow({{31, std::nullopt}, {entry(31, bounds), WindowDetection::BrowserWindow{window}}});
    }
    std::int64_t storedVisits() {
        return pool
            ->read([](sql::Database& db) {
                return sql::fetchValue<std::int64_t>(db, "select count(*) from WebURLVisit");
            })
            .value_or(-1);
    }
    std::optional<std::string> closeReason(std::int64_t id) {
        return pool->read([&](sql::Database& db) {
            auto row = sql::Row::fetchOne(db, "select closeReason from WebURLVisit where id = ?", {id});
            return row->get<std::string>(0);
        });
    }

    // The browser answers the last history lookup: one visit, typed, at 1.6e9 s.
    void answerLastLookupTyped() {
        auto& lookup = *browser->calls.back();
        lookup.answered = true;
        lookup.handler(nlohmann::json::array({nlohmann::json::array(
                           {{{"visitId", "4"}, {"visitTime", 1.6e12}, {"transition", "typed"}}})}),
                       std::nullopt, 0);
        drainMainQueue();
    }

    testsupport::ManualTimers timers;
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<sql::DatabasePool> pool;
    std::shared_ptr<WebSession> session, otherSession;
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<BrowserWindowState> state;
};

TEST_F(VisitRecoveryTest, RestoreReattachesByThreePasses) {
    struct OpenTab {
        std::int64_t id, windowId, index;
        std::string url;
    };
    struct Case {
        const char* name;
        std::vector<OpenTab> tabs;
        std::vector<StoredVisit> visits;
        std::map<std::int64_t, std::string> expected;  // tab id → visit key
    };
    const std::vector<Case> cases = {
        {"same address twice: the first tab gets the visit that ended last",
         {{1, 1, 0, "https://u/"}, {2, 1, 1, "https://u/"}},
         {{"older", true, 9, 90, 7, "https://u/", 10, "lost"},
          {"newer", true, 9, 91, 8, "https://u/", 20, "lost"}},
         {{1, "newer"}, {2, "older"}}},
        {"window, tab and address beat a later ended visit",
         {{5, 1, 0, "https://u/"}},
         {{"exact", true, 1, 5, 3, "https://u/", 10, "close"},
          {"later", true, 2, 6, 4, "https://u/", 30, "lost"}},
         {{5, "exact"}}},
        {"index before address alone: pass 3 only gets what passes 1 and 2 left",
         {{1, 1, 0, "https://u/"}, {2, 1, 1, "https://u/"}},
         {{"byIndex", true, std::nullopt, 40, 1, "https://u/", 30, "lost"},
          {"byURL", true, std::nullopt, 41, 5, "https://u/", 10, "lost"}},
         {{1, "byURL"}, {2, "byIndex"}}},
        {"replaced visits and other sessions stay ended",
         {{1, 1, 0, "https://u/"}, {2, 1, 1, "https://v/"}},
         {{"replaced", true, 1, 1, 0, "https://u/", 10, "replaced"},
          {"foreign", false, 1, 2, 1, "https://v/", 10, "lost"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto ids = store(c.visits);
        for (const auto& t : c.tabs) state->addTab(tabJSON(t.id, t.windowId, t.index, false, t.url));
        ::testing::internal::CaptureStdout();
        pool->write([&](sql::Database& db) { state->restoreSession(db); });
        const std::string out = ::testing::internal::GetCapturedStdout();
        for (const auto& t : c.tabs) {
            auto tab = state->tabById(t.id);
            auto want = c.expected.find(t.id);
            if (want == c.expected.end()) {
                EXPECT_FALSE(tab->currentVisit) << "tab " << t.id;
                continue;
            }
            ASSERT_TRUE(tab->currentVisit) << "tab " << t.id;
            EXPECT_EQ(*tab->currentVisit->id, ids.at(want->second)) << "tab " << t.id;
            EXPECT_EQ(closeReason(ids.at(want->second)), std::nullopt);
            EXPECT_EQ(tab->currentVisit->tabId, t.id);
            EXPECT_EQ(tab->currentVisit->index, t.index);
        }
        for (const auto& v : c.visits)
            if (std::none_of(c.expected.begin(), c.expected.end(),
                             [&](auto& e) { return e.second == v.key; })) {
                EXPECT_EQ(closeReason(ids.at(v.key)), v.reason) << v.key;
            }
        EXPECT_EQ(out.find("huh?") != std::string::npos, c.expected.size() < c.tabs.size());
        TearDown();
    }
}

TEST_F(VisitRecoveryTest, NewVisitsFromHistoryThenAllLostAtOneTime) {
    testsupport::LogCapture log;
    // The extension answers with its argument list, the visits first.
    browser->rules["getVisits"] = [](const nlohmann::json& args) {
        nlohmann::json visits = nlohmann::json::array();
        if (args["url"] == "https://b/")
            visits = nlohmann::json::array(
                {{{"id", "1"}, {"visitId", "4"}, {"visitTime", 1.6e12}, {"transition", "link"}},
                 {{"id", "1"}, {"visitId", "5"}, {"visitTime", 1.6e12 + 500}, {"transition", "typed"}}});
        return FakeBrowser::Answer{nlohmann::json::array({visits}), {}};
    };
    state->addTab(tabJSON(1, 1, 0, true, "https://a/", "A"));
    state->addTab(tabJSON(2, 1, 1, false, "https://b/", "B"));
    const Date before = Date::now();
    state->updateUnendedVisits();
    ASSERT_TRUE(
        spinUntil([&] { return state->tabById(1)->currentVisit && state->tabById(2)->currentVisit; }));
    const Date after = Date::now();

    auto a = state->tabById(1)->currentVisit;
    auto b = state->tabById(2)->currentVisit;
    EXPECT_EQ(a->transition, "unknown");
    EXPECT_GE(a->createdAt.timeIntervalSince1970(), before.timeIntervalSince1970() - 0.001);
    EXPECT_LE(a->createdAt, after);
    EXPECT_EQ(b->transition, "typed");
    EXPECT_DOUBLE_EQ(b->createdAt.timeIntervalSince1970(), 1.6e9 + 0.5);
    EXPECT_EQ(b->navigatedToAt, b->createdAt);
    EXPECT_EQ(b->title, "B");
    EXPECT_EQ(b->index, 1);
    EXPECT_EQ(b->webSessionId, *session->id);
    EXPECT_TRUE(log.contains("||updateUnendedVisits: visitHistory empty for url:'https://a/'"));
    EXPECT_TRUE(log.contains("||updateUnendedVisits: created new visit visitId:" + std::to_string(*b->id) +
                             ":" + std::to_string(b->webURLId) + " tabId:2 url:'https://b/'"));

    state->connectionLost();
    EXPECT_TRUE(state->tabs.empty());
    EXPECT_TRUE(state->windows.empty());
    const auto rows = pool->read([&](sql::Database& db) {
        return sql::Row::fetchAll(db, "select closeReason, endedAt from WebURLVisit order by id");
    });
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.get<std::string>(0), "lost");
    EXPECT_EQ(rows[0].get<std::string>(1), rows[1].get<std::string>(1));
    EXPECT_TRUE(rows[0].get<std::string>(1));
}

// A visit the tab has by the time the answer comes stays the tab's, focus
// and all, and none is stored beside it.
TEST_F(VisitRecoveryTest, AVisitTheTabMadeWhileTheLookupWasOutStaysItsOwn) {
    state->addTab(tabJSON(1, 1, 0, true, "https://a/", "A"));
    state->updateUnendedVisits();
    ASSERT_EQ(browser->count("getVisits"), 1u);
    auto tab = state->tabById(1);
    WebURLVisitRef own;
    pool->write([&](sql::Database& db) {
        const auto url = WebURL::findOrCreate(db, "https://a/");
        own = WebURLVisit::make(std::nullopt, base, *session->id, 1, *url.id, std::nullopt, "link",
                                std::nullopt, base, base, std::nullopt, std::nullopt, "A", 1, std::nullopt, 0,
                                true);
        own->insert(db);
    });
    tab->currentVisit = own;
    auto& lookup = *browser->calls.back();
    lookup.answered = true;
    lookup.handler(nlohmann::json::array({nlohmann::json::array()}), std::nullopt, 0);
    drainMainQueue();
    EXPECT_EQ(tab->currentVisit, own);
    EXPECT_EQ(tab->currentVisit->hasFocus, std::optional<bool>(true));
    const auto stored = pool->read([](sql::Database& db) {
        return sql::fetchValue<std::int64_t>(db, "select count(*) from WebURLVisit");
    });
    EXPECT_EQ(stored, std::optional<std::int64_t>(1));
}

// An answer later than the tab's first write (a slow browser, a busy
// machine): the tab's writes wait for it, so the visit starts where the
// history says, keeps the focus the tab got meanwhile and is the only one.
TEST_F(VisitRecoveryTest, TheTabsWritesWaitForALateHistoryAnswer) {
    addWindow();
    state->addTab(tabJSON(1, 1, 0, true, "https://a/", "A"));
    state->updateUnendedVisits();
    ASSERT_EQ(browser->count("getVisits"), 1u);
    auto tab = state->tabById(1);
    tab->setHasFocus(true);
    timers.advance(1);
    EXPECT_FALSE(tab->currentVisit);
    EXPECT_EQ(storedVisits(), 0);

    answerLastLookupTyped();
    timers.advance(1);
    ASSERT_TRUE(tab->currentVisit);
    EXPECT_EQ(tab->currentVisit->transition, "typed");
    EXPECT_DOUBLE_EQ(tab->currentVisit->createdAt.timeIntervalSince1970(), 1.6e9);
    EXPECT_EQ(tab->currentVisit->hasFocus, std::optional<bool>(true));
    EXPECT_EQ(tab->currentVisit->applicationWindowId, std::optional<std::int64_t>(31));
    EXPECT_EQ(storedVisits(), 1);
}

// The lookup makes no visit when it fails; the tab's writer then makes its own.
TEST_F(VisitRecoveryTest, AFailedHistoryLookupLeavesTheVisitToTheTab) {
    testsupport::LogCapture log;
    browser->rules["getVisits"] = [](const nlohmann::json&) {
        return FakeBrowser::Answer{std::nullopt, nlohmann::json("no history permission")};
    };
    addWindow();
    state->addTab(tabJSON(1, 1, 0, true, "https://a/", "A"));
    state->updateUnendedVisits();
    ASSERT_TRUE(spinUntil([&] { return log.contains("||updateUnendedVisits: create visit"); }));
    drainMainQueue();
    EXPECT_FALSE(state->tabById(1)->currentVisit);
    const auto stored = pool->read([](sql::Database& db) {
        return sql::fetchValue<std::int64_t>(db, "select count(*) from WebURLVisit");
    });
    EXPECT_EQ(stored, std::optional<std::int64_t>(0));

    timers.advance(1);
    auto own = state->tabById(1)->currentVisit;
    ASSERT_TRUE(own);
    EXPECT_EQ(own->transition, std::nullopt);
    EXPECT_EQ(storedVisits(), 1);
}

// The answer is about the page the tab showed when it was asked; a tab that
// went on meanwhile gets its new page's visit from its own writer.
TEST_F(VisitRecoveryTest, AnAnswerForAPageTheTabLeftGivesNoVisit) {
    addWindow();
    state->addTab(tabJSON(1, 1, 0, true, "https://a/", "A"));
    state->updateUnendedVisits();
    timers.advance(1);
    auto tab = state->tabById(1);
    tab->state.url = "https://b/";
    answerLastLookupTyped();
    EXPECT_FALSE(tab->currentVisit);

    timers.advance(1);
    ASSERT_TRUE(tab->currentVisit);
    const auto url = pool->read([&](sql::Database& db) {
        return sql::fetchValue<std::string>(db, "select url from WebURL where id = ?",
                                            {tab->currentVisit->webURLId});
    });
    EXPECT_EQ(url, std::optional<std::string>("https://b/"));
    EXPECT_EQ(tab->currentVisit->transition, std::nullopt);
    EXPECT_EQ(storedVisits(), 1);
}

// The history answers but its visit cannot be written: the tab's writer,
// which waited for that answer, makes its own visit.
TEST_F(VisitRecoveryTest, AHistoryVisitThatCannotBeWrittenLeavesTheVisitToTheTab) {
    pool->write([](sql::Database& db) {
        db.execute(
            "create trigger refuseTyped before insert on WebURLVisit when new.transition = 'typed' "
            "begin select raise(abort, 'refused'); end");
    });
    addWindow();
    state->addTab(tabJSON(1, 1, 0, true, "https://a/", "A"));
    state->updateUnendedVisits();
    // The tab's first write comes while the lookup is out, and waits.
    timers.advance(1);
    EXPECT_FALSE(state->tabById(1)->currentVisit);
    answerLastLookupTyped();
    EXPECT_FALSE(state->tabById(1)->currentVisit);

    timers.advance(1);
    auto own = state->tabById(1)->currentVisit;
    ASSERT_TRUE(own);
    EXPECT_EQ(own->transition, std::nullopt);
    EXPECT_EQ(storedVisits(), 1);
}

}  // namespace
