#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <any>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "browser/ActivityDatabase.h"
#include "browser/BrowserTreesViewModel.h"
#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/NotificationCenter.h"

using namespace mnemix;
using browsertest::spinUntil;
using browsertest::utc;

namespace {

const Date T = utc(2024, 5, 1, 10, 0, 0);

Date at(double seconds) {
    return T.addingTimeInterval(seconds);
}

struct Spec {
    std::int64_t id;
    std::int64_t urlId;
    std::optional<std::int64_t> referrer;
    double created;
    std::optional<double> ended;
    std::string title;
    std::int64_t windowId;
    std::int64_t index;
    bool focus = false;
};

WebURLVisitRef makeVisit(const Spec& s) {
    std::optional<Date> ended;
    if (s.ended) ended = at(*s.ended);
    return WebURLVisit::make(s.id, at(s.created), 1, 100 + s.id, s.urlId, s.referrer, "link", std::nullopt,
                             std::nullopt, std::nullopt, ended,
                             ended ? std::optional<std::string>("close") : std::nullopt, s.title, s.windowId,
                             7, s.index, s.focus);
}

void insertURL(sql::Database& db, std::int64_t id, const std::string& url) {
    db.execute("insert into WebUrl (id, createdAt, url) values (?, ?, ?)", {id, T, url});
}

// Three addresses; 1 is the root of 2, 3 and (later) 5; 4 hangs below 2;
// 6 names a referrer that is not stored. At T + 1 h: 1 closed, 5 ahead.
void writeHistory(sql::DatabasePool& pool) {
    pool.write([](sql::Database& db) {
        insertURL(db, 1, "https://news.example/");
        insertURL(db, 2, "https://news.example/story");
        insertURL(db, 3, "https://docs.example/");
        auto v1 = makeVisit({1, 1, std::nullopt, 0, std::nullopt, "Front page", 1, 0});
        v1->index = 5;  // moved right after a minute
        v1->updateHistory(at(60));
        v1->endedAt = at(120);
        v1->closeReason = "close";
        v1->insert(db);
        makeVisit({2, 2, 1, 10, std::nullopt, "A story", 1, 2, true})->insert(db);
        makeVisit({3, 2, 1, 20, std::nullopt, "Story two", 2, 0})->insert(db);
        makeVisit({4, 3, 2, 30, std::nullopt, "Docs", 1, 1})->insert(db);
        auto v5 = makeVisit({5, 3, 1, 30, std::nullopt, "Later", 3, 0});
        v5->createdAt = at(7200);  // after the model's now
        v5->insert(db);
        makeVisit({6, 3, 999, 40, std::nullopt, "Orphan", 0, 7})->insert(db);
    });
}

class TreesModelTest : public browsertest::BrowserStoreTest {
protected:
    void makeModel(std::function<std::shared_ptr<sql::DatabasePool>()> source = {}) {
        BrowserTreesViewModel::Services s;
        s.pool = source ? std::move(source) : [this] { return pool; };
        s.now = [this] { return now; };
        s.timers = timers.factory();
        s.notifications = &notifications;
        model = std::make_unique<BrowserTreesViewModel>(std::move(s));
    }
    bool loadModel() {
        model->load();
        return spinUntil([&] { return model->loadState().kind != LoadState::Kind::loading; }) &&
               model->loadState().kind == LoadState::Kind::loaded;
    }
    std::vector<std::int64_t> listed(ShowMode mode) {
        model->setDoRecalc(true);
        model->setShowMode(std::move(mode));
        timers.advance(0.1);
        return model->visitIds();
    }

    Date now = at(3600);
    testsupport::ManualTimers timers;
    NotificationCenter notifications;
    std::unique_ptr<BrowserTreesViewModel> model;
};

}  // namespace

TEST_F(TreesModelTest, LoadsOnDemandLogsAndReloadsAFreshStore) {
    writeHistory(*pool);
    testsupport::LogCapture log;
    makeModel();
    EXPECT_TRUE(log.contains("BrowserTreesViewModel: ready"));
    EXPECT_EQ(model->loadState().kind, LoadState::Kind::idle);
    EXPECT_TRUE(model->visitStore()->visitsById().empty()) << "made without loading";

    int notices = 0;
    QObject::connect(model.get(), &BrowserTreesViewModel::objectWillChange, [&] { ++notices; });
    model->load();
    EXPECT_EQ(model->loadState().kind, LoadState::Kind::loading);
    const int afterFirst = notices;
    model->load();  // a second one while loading does nothing
    EXPECT_EQ(notices, afterFirst);
    ASSERT_TRUE(spinUntil([&] { return model->loadState().kind == LoadState::Kind::loaded; }));
    EXPECT_EQ(model->visitStore()->visitsById().size(), 6u);
    const std::vector<std::string> lines = {"BrowserTreesViewModel load data",
                                            "BrowserTreesViewModel loaded webUrlVisits:6, webUrls:3",
                                            "BrowserTreesViewModel store loaded"};
    for (const auto& line : lines) EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(model->visitStore()->visit(4)->record().referringWebURLVisitId, 2);
    EXPECT_EQ(model->visitStore()->visit(2)->childIds(), (std::set<std::int64_t>{4})) << "rows come by id";

    const auto first = model->visitStore();
    pool->write([](sql::Database& db) {
        makeVisit({7, 1, std::nullopt, 50, 60, "Extra", 1, 0})->insert(db);
    });
    ASSERT_TRUE(loadModel());
    EXPECT_NE(model->visitStore(), first);
    EXPECT_EQ(model->visitStore()->visitsById().size(), 7u);
}

TEST_F(TreesModelTest, AFailedLoadKeepsTheStoreAndFocusAnswersNothing) {
    writeHistory(*pool);
    makeModel();
    ASSERT_TRUE(loadModel());
    const auto loaded = model->visitStore();
    // A row that does not decode fails the whole read.
    pool->write([](sql::Database& db) {
        db.execute(
            "insert into WebURLVisit (id, webSessionId, webURLId, tabId, createdAt) values (8, 1, 1, 1, "
            "'soon')");
    });
    EXPECT_FALSE(loadModel());
    EXPECT_EQ(model->loadState().kind, LoadState::Kind::failed);
    EXPECT_NE(model->loadState().error.find("createdAt"), std::string::npos) << model->loadState().error;
    EXPECT_EQ(model->visitStore(), loaded);
    EXPECT_EQ(model->focusSummary(1), "total:0.00, today:0.00");
    EXPECT_TRUE(model->focusDateRanges(2, Date::distantPast()).empty());

    makeModel([] { return std::shared_ptr<sql::DatabasePool>(); });
    EXPECT_FALSE(loadModel());
    EXPECT_EQ(model->loadState(), LoadState::failed("no activity database is open"));
}

TEST_F(TreesModelTest, BeforeAnyLoadEverythingAnswersFromAnEmptyStore) {
    writeHistory(*pool);
    makeModel();
    EXPECT_TRUE(model->currentTrees().empty());
    EXPECT_TRUE(model->focusDateRanges(1, Date::distantPast()).empty());
    EXPECT_EQ(model->totalFocusDuration(1, Date::distantPast()), 0);
    EXPECT_EQ(model->focusSummary(1), "total:0.00, today:0.00");
    EXPECT_EQ(listed(ShowMode::now()), std::vector<std::int64_t>{});
}

TEST_F(TreesModelTest, EachModeListsItsVisitsInItsOrder) {
    writeHistory(*pool);
    makeModel();
    ASSERT_TRUE(loadModel());
    struct Case {
        const char* name;
        ShowMode mode;
        std::vector<std::int64_t> ids;
        std::optional<Date> shownAt;
    };
    const std::vector<Case> cases = {
        {"a tree, newest first", ShowMode::ofVisit(1), {5, 4, 3, 2, 1}, std::nullopt},
        {"a subtree", ShowMode::ofVisit(2), {4, 2}, std::nullopt},
        {"a visit the store lacks", ShowMode::ofVisit(404), {}, std::nullopt},
        {"an address", ShowMode::ofURL(2), {3, 2}, std::nullopt},
        {"an address the store lacks", ShowMode::ofURL(404), {}, std::nullopt},
        {"a text, address included", ShowMode::filtered("STORY"), {3, 2}, std::nullopt},
        {"open now, by window then index", ShowMode::now(), {6, 4, 2, 3, 5}, now},
        {"open then, as they were then", ShowMode::atDate(at(30)), {1, 4, 2, 3}, at(30)},
        {"a moved visit sorts by its index of that moment",
         ShowMode::atDate(at(90)),
         {6, 4, 2, 1, 3},
         at(90)},
        {"ended exactly then is still open", ShowMode::atDate(at(120)), {6, 4, 2, 1, 3}, at(120)},
        {"ended before is not", ShowMode::atDate(at(120.5)), {6, 4, 2, 3}, at(120.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(c.mode), c.ids);
        EXPECT_EQ(model->visitCount(), static_cast<std::int64_t>(c.ids.size()));
        EXPECT_EQ(model->displayVisitStateAt(), c.shownAt);
    }
    // The date mode shows each visit as it was.
    listed(ShowMode::atDate(at(30)));
    EXPECT_EQ(model->visit(1)->record().index, 0);
    listed(ShowMode::ofVisit(1));
    EXPECT_EQ(model->visit(1)->record().index, 5);
    EXPECT_EQ(model->visit(404), nullptr);
}

TEST_F(TreesModelTest, TheListIsCappedAndTheGateHoldsRecalculations) {
    pool->write([](sql::Database& db) {
        insertURL(db, 1, "https://many.example/");
        for (int id = 1; id <= 501; ++id)
            db.execute(
                "insert into WebURLVisit (id, webSessionId, webURLId, tabId, createdAt, title) values (?, 1, "
                "1, 1, ?, 'many')",
                {id, T});
    });
    makeModel();
    ASSERT_TRUE(loadModel());
    const auto ids = listed(ShowMode::filtered("many"));
    EXPECT_EQ(model->visitCount(), 501);
    ASSERT_EQ(ids.size(), 500u);
    EXPECT_EQ(ids.front(), 501);
    EXPECT_EQ(ids.back(), 2);

    model->setDoRecalc(false);
    model->setShowMode(ShowMode::ofVisit(7));
    timers.advance(1);
    EXPECT_EQ(model->visitIds(), ids);
    EXPECT_EQ(model->visitCount(), 501);
}

TEST_F(TreesModelTest, FilterTermSliderAndPlayerMomentsSetTheMode) {
    writeHistory(*pool);
    makeModel();
    ASSERT_TRUE(loadModel());
    model->setDoRecalc(true);

    model->setFilterTerm("docs");
    EXPECT_EQ(model->showMode(), ShowMode::filtered("docs"));

    // A player's moment counts only in the date mode.
    const auto post = [&](std::any value) {
        notifications.post(
            {NotificationName::positionDidChange, std::map<std::string, std::any>{{"date", value}}});
    };
    post(at(30));
    EXPECT_EQ(model->showMode(), ShowMode::filtered("docs"));

    listed(ShowMode::atDate(at(30)));
    EXPECT_EQ(model->sliderRange(), std::make_pair(T.timeIntervalSince1970(), now.timeIntervalSince1970()));
    EXPECT_EQ(model->sliderPos(), at(30).timeIntervalSince1970());
    post(at(90));
    EXPECT_EQ(model->showMode(), ShowMode::atDate(at(90)));
    post(std::string("not a date"));
    notifications.post({NotificationName::positionDidChange, std::nullopt});
    EXPECT_EQ(model->showMode(), ShowMode::atDate(at(90)));

    // The same position changes nothing; another one moves the date.
    timers.advance(0.1);
    int notices = 0;
    QObject::connect(model.get(), &BrowserTreesViewModel::objectWillChange, [&] { ++notices; });
    model->setSliderPos(model->sliderPos());
    EXPECT_EQ(notices, 0);
    model->setSliderPos(at(100).timeIntervalSince1970());
    EXPECT_EQ(model->showMode(), ShowMode::atDate(at(100)));
    timers.advance(0.1);
    EXPECT_EQ(model->visitIds(), (std::vector<std::int64_t>{6, 4, 2, 1, 3}));
    // The date mode settles: its own slider write schedules no endless rounds.
    timers.advance(1);
    notices = 0;
    timers.advance(1);
    EXPECT_EQ(notices, 0);
}

TEST_F(TreesModelTest, TheChangeNoticeComesBeforeTheChange) {
    writeHistory(*pool);
    makeModel();
    std::vector<std::string> seen;
    QObject::connect(model.get(), &BrowserTreesViewModel::objectWillChange,
                     [&] { seen.push_back(model->showMode().description()); });
    model->setShowMode(ShowMode::ofVisit(3));
    EXPECT_EQ(seen, std::vector<std::string>{"now"});
    EXPECT_EQ(model->showMode().description(), "visitId(3)");
    EXPECT_EQ(ShowMode::atDate(at(30)).description(), "date(2024-05-01 10:00:30 +0000)");
    EXPECT_EQ(ShowMode::filtered("a b").description(), "filter(\"a b\")");
    EXPECT_EQ(ShowMode::ofURL(2).description(), "urlId(2)");
}

TEST_F(TreesModelTest, OneTreePerOpenVisitWithItsCounts) {
    writeHistory(*pool);
    makeModel();
    ASSERT_TRUE(loadModel());
    const auto trees = model->currentTrees();
    ASSERT_EQ(trees.size(), 4u);
    const WebRoot& root = trees[0];
    EXPECT_EQ(trees[1], root);
    EXPECT_EQ(trees[2], root);
    EXPECT_EQ(root.openTabsCount, 3);
    EXPECT_EQ(root.openTabsId, (std::vector<std::int64_t>{102, 104, 103})) << "member order";
    EXPECT_EQ(root.closedTabsCount, 1) << "the visit ahead of now counts as neither";
    EXPECT_TRUE(root.hasFocus);
    const WebRoot::WebRootVisit expected{"Front page", "https://news.example/", 1, 101, 1, 1, false, 5};
    EXPECT_EQ(root.visit, expected);
    EXPECT_EQ(root.visit.display(), "Front page");
    // A referrer the store lacks: the visit heads its own tree.
    EXPECT_EQ(trees[3].visit.id, 6);
    EXPECT_EQ(trees[3].openTabsCount, 1);
    EXPECT_EQ(trees[3].closedTabsCount, 0);
}

TEST_F(TreesModelTest, LiveUpdatesReachTheStoreAfterTheFirstLoad) {
    writeHistory(*pool);
    makeModel();
    auto changed = makeVisit({3, 2, 1, 20, 500, "Story two, read", 2, 0});
    WebURLVisit::publisher().post("update", changed);
    browsertest::drainMainQueue();
    EXPECT_TRUE(model->visitStore()->visitsById().empty()) << "no subscription before a load";

    ASSERT_TRUE(loadModel());
    EXPECT_EQ(listed(ShowMode::now()), (std::vector<std::int64_t>{6, 4, 2, 3, 5}));
    // Whatever the action, a known visit is refreshed and the list follows.
    WebURLVisit::publisher().post("insert", changed);
    ASSERT_TRUE(
        spinUntil([&] { return model->visitStore()->visit(3)->record().title == "Story two, read"; }));
    timers.advance(0.1);
    EXPECT_EQ(model->visitIds(), (std::vector<std::int64_t>{6, 4, 2, 5}));

    pool->write([](sql::Database& db) { WebURL::findOrCreate(db, "https://new.example/"); });
    ASSERT_TRUE(spinUntil([&] { return model->visitStore()->url(4) != nullptr; }));
    EXPECT_EQ(model->visitStore()->url(4)->record.url, "https://new.example/");
}

TEST_F(TreesModelTest, FocusTimeCountsRangesStartingSinceAndTodayInTheLocalZone) {
    const char* zone = std::getenv("TZ");
    const std::string previous = zone ? zone : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 22:30 UTC is 00:30 the next day in Berlin (summer time).
    now = utc(2024, 5, 1, 22, 30, 0);
    pool->write([&](sql::Database& db) {
        insertURL(db, 1, "https://focus.example/");
        auto a = makeVisit({1, 1, std::nullopt, 0, std::nullopt, "A", 1, 0});
        a->hasFocus = true;
        a->updateHistory(utc(2024, 5, 1, 21, 50, 0));  // 23:50 in Berlin: yesterday there
        a->hasFocus = false;
        a->updateHistory(utc(2024, 5, 1, 22, 0, 0));
        a->endedAt = utc(2024, 5, 1, 22, 5, 0);
        a->insert(db);
        auto b = makeVisit({2, 1, std::nullopt, 0, std::nullopt, "B", 1, 1});
        b->createdAt = utc(2024, 5, 1, 22, 9, 0);
        b->hasFocus = true;
        b->updateHistory(utc(2024, 5, 1, 22, 10, 0));
        b->hasFocus = false;
        b->updateHistory(utc(2024, 5, 1, 22, 20, 0));
        b->endedAt = utc(2024, 5, 1, 22, 25, 0);
        b->insert(db);
    });
    makeModel();
    ASSERT_TRUE(loadModel());
    const auto ranges = model->focusDateRanges(1, Date::distantPast());
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].lowerBound, utc(2024, 5, 1, 21, 50, 0));
    EXPECT_EQ(ranges[1].upperBound, utc(2024, 5, 1, 22, 20, 0));
    // A range that starts before `since` is dropped whole, not clipped.
    EXPECT_EQ(model->totalFocusDuration(1, utc(2024, 5, 1, 21, 55, 0)), 600);
    EXPECT_EQ(model->totalFocusDuration(1, Date::distantPast()), 1200);
    EXPECT_EQ(model->focusSummary(1), "total:1200.00, today:600.00");
    EXPECT_EQ(model->focusSummary(404), "total:0.00, today:0.00");
    if (zone)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(TreesModelTest, TheSharedModelAnswersTheVisitFilterAndTheAddressFocusForms) {
    writeHistory(*pool);
    auto& shared = BrowserTreesViewModel::shared();
    EXPECT_TRUE(WebURLVisit::all({"story"}, 5).empty()) << "nothing before the load";
    shared.load();
    ASSERT_TRUE(spinUntil([&] { return shared.loadState().kind == LoadState::Kind::loaded; }));
    std::vector<std::int64_t> ids;
    for (const auto& v : WebURLVisit::all({"story"}, 5)) ids.push_back(v->id.value_or(-1));
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3})) << "the address's last visit";
    const auto url = pool->read([](sql::Database& db) { return WebURL::find(db, 2); });
    // Visit 2 has had focus since it opened, up to the shared model's clock.
    const double seconds = Date::now().timeIntervalSince(at(10));
    EXPECT_NEAR(url.totalFocusDuration(), seconds, 60);
    EXPECT_NEAR(WebURL::totalFocusDuration(2), seconds, 60);
    EXPECT_EQ(url.focusDateRanges().size(), 1u);
    EXPECT_EQ(url.totalFocusDuration(Date::distantFuture()), 0);
}
