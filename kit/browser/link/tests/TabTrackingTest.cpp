// test-labels: threads
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>

#include "BrowserWindowStateFixture.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/TabTracking.h"
#include "db/DBStorage.h"
#include "db/WebSession.h"
#include "monitor/WindowFacts.h"

using namespace mnemix;
using namespace statetest;
using nlohmann::json;

namespace {

const QRectF plainBounds(0, 0, 800, 600);
const QRectF privateBounds(900, 0, 640, 480);
constexpr double t0 = 1'700'000'000'000;  // ms

std::string fmtDate(const std::optional<Date>& d) {
    if (!d) return "-";
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", d->timeIntervalSince1970());
    return text;
}
template <class T>
std::string opt(const std::optional<T>& v) {
    if (!v) return "-";
    if constexpr (std::is_same_v<T, std::string>)
        return "'" + *v + "'";
    else if constexpr (std::is_same_v<T, bool>)
        return *v ? "true" : "false";
    else
        return std::to_string(*v);
}

// A connected browser with an ordinary window 1 (screen window 31) and a
// private window 2 (32) on a fresh app.db; tab timers run by hand and the
// visit and tab notices are recorded.
class TabTrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = openActivityDatabase(dir.path());
        ASSERT_TRUE(pool);
        BrowserWindowStateTab::setTimersForTesting(timers.factory());
        BrowserWindowState::ignoreIncognitoWindows = true;
        pool->write([&](sql::Database& db) {
            session =
                WebSession::findOrCreate(db, "guid-1", "Mozilla/5.0 Chrome/120", "port", "ext", "1.0",
                                         Date::fromTimeIntervalSince1970(t0 / 1000), "com.google.Chrome", "");
        });
        state = BrowserWindowState::make(session, Date::fromTimeIntervalSince1970(t0 / 1000), fakeBrowser);
        addWindow(1, 31, plainBounds, false);
        addWindow(2, 32, privateBounds, true);
        TabTracking::setSourceForTesting([this] { return std::vector{state}; });

        visitSub = WebURLVisit::publisher().subscribe(
            [this](const std::string& action, const WebURLVisitRef& v, const std::optional<Data>&) {
                notices.push_back("WebURLVisit " + action + " " + std::to_string(v->id.value_or(-1)) + " " +
                                  v->closeReason.value_or("open"));
            });
        tabSub = BrowserWindowState::tabUpdates().subscribe(
            [this](const std::string& action, const CodableTab& tab, const std::optional<Data>&) {
                std::string text = tab.json().dump();
                text = std::regex_replace(text, std::regex("\"creationGroup\":\"[^\"]*\""),
                                          "\"creationGroup\":\"G\"");
                notices.push_back("TabUpdates " + action + " " + text);
                tabNotices.push_back(action + " " + std::to_string(tab.id));
            });
    }
    void TearDown() override {
        state.reset();
        drainMainQueue();
        TabTracking::setSourceForTesting({});
        TabTracking::publish();
        BrowserWindowStateTab::setTimersForTesting({});
        browser::setActivityPool(nullptr);
        WebURL::resetCacheForTesting();
    }

    void addWindow(std::int64_t id, std::uint32_t number, const QRectF& bounds, bool incognito) {
        auto j = windowJSON(id, bounds, std::nullopt);
        j["incognito"] = incognito;
        auto window = std::make_shared<BrowserWindowState::Window>(j, state);
        state->addWindow(
            {{number, std::nullopt}, {entry(number, bounds), WindowDetection::BrowserWindow{window}}});
    }

    // One extension message at `ms`; fails the test when it is refused.
    void send(const std::string& name, double ms, std::vector<json> args) {
        state->handle(name, Date::fromTimeIntervalSince1970(ms / 1000), args,
                      [&](const std::optional<json>&, const std::optional<std::string>& error) {
                          EXPECT_FALSE(error) << name << ": " << *error;
                      });
    }
    json nav(std::int64_t tab, const std::string& url, double ms) {
        return {{"tabId", tab}, {"frameId", 0}, {"parentFrameId", -1}, {"url", url}, {"timeStamp", ms}};
    }
    json transition(std::int64_t tab, const std::string& url, double ms, const std::string& type,
                    std::vector<std::string> qualifiers = {}) {
        auto j = nav(tab, url, ms);
        j["transitionType"] = type;
        j["transitionQualifiers"] = qualifiers;
        return j;
    }
    // The four events of one page load, within a few milliseconds.
    void load(std::int64_t tab, std::int64_t windowId, std::int64_t index, const std::string& url,
              const std::string& title, double ms, const std::string& type = "link") {
        send("webNavigation.onBeforeNavigate", ms, {nav(tab, url, ms)});
        send("webNavigation.onCommitted", ms + 5, {transition(tab, url, ms + 5, type)});
        send("webNavigation.onDOMContentLoaded", ms + 20, {nav(tab, url, ms + 20)});
        send("tabs.onUpdated", ms + 30,
             {tab, {{"status", "complete"}}, tabJSON(tab, windowId, index, true, url, title)});
    }
    void settle(double seconds = 0.2) {
        timers.advance(seconds);
        drainMainQueue();
    }
    std::vector<WebURLVisitRef> rows() {
        return pool->read([](sql::Database& db) { return WebURLVisit::all(db); });
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& s : notices) n += s.rfind(prefix, 0) == 0;
        return n;
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    testsupport::ManualTimers timers;
    std::shared_ptr<WebSession> session;
    std::shared_ptr<FakeBrowser> fakeBrowser = std::make_shared<FakeBrowser>();
    std::shared_ptr<BrowserWindowState> state;
    UpdateSubscription visitSub, tabSub;
    std::vector<std::string> notices, tabNotices;
};

TEST_F(TabTrackingTest, OneBurstGivesOneInsertWithTheBurstsDates) {
    send("tabs.onCreated", t0, {tabJSON(5, 1, 0, true, "chrome://newtab/", "New Tab")});
    settle();
    EXPECT_TRUE(rows().empty()) << "a new-tab page is never written";

    load(5, 1, 0, "https://a.example/", "A", t0 + 1000);
    timers.advance(0.09);
    drainMainQueue();
    EXPECT_TRUE(rows().empty()) << "the writer waits for a quiet 0.1 s";
    settle();

    const auto visits = rows();
    ASSERT_EQ(visits.size(), 1u);
    const auto& v = *visits[0];
    EXPECT_EQ(v.transition, "link");
    EXPECT_EQ(fmtDate(v.navigatedToAt), "1700000001.000");
    EXPECT_EQ(fmtDate(v.domReadyAt), "1700000001.020");
    EXPECT_EQ(fmtDate(v.createdAt), "1700000001.030") << "the message time when the write ran";
    EXPECT_EQ(v.title, "A");
    EXPECT_EQ(v.webSessionId, *session->id);
    EXPECT_EQ(v.tabId, 5);
    EXPECT_EQ(v.windowId, 1);
    EXPECT_EQ(v.index, 0);
    EXPECT_EQ(v.applicationWindowId, 31);
    EXPECT_EQ(v.referringWebURLVisitId, std::nullopt);
    EXPECT_EQ(count("WebURLVisit insert"), 1u);
    ASSERT_TRUE(state->tabById(5)->currentVisit);
    EXPECT_EQ(state->tabById(5)->currentVisit->webURL, "https://a.example/");

    // A later onCompleted changes no column: no "update", but the tab still
    // announces itself.
    notices.clear();
    tabNotices.clear();
    send("webNavigation.onCompleted", t0 + 1500, {nav(5, "https://a.example/", t0 + 1500)});
    settle();
    EXPECT_EQ(count("WebURLVisit update"), 0u);
    EXPECT_EQ(tabNotices, std::vector<std::string>{"tabUpdated 5"});

    // A new title is written, and only then is "update" posted.
    send("tabs.onUpdated", t0 + 2000, {5, {{"title", "A2"}}, {{"title", "A2"}}});
    settle();
    EXPECT_EQ(count("WebURLVisit update"), 1u);
    EXPECT_EQ(rows()[0]->title, "A2");
}

TEST_F(TabTrackingTest, NewAddressReplacesAndClosingCloses) {
    send("tabs.onCreated", t0, {tabJSON(5, 1, 0, true, "https://a.example/", "A")});
    settle();
    ASSERT_EQ(rows().size(), 1u);

    load(5, 1, 0, "https://b.example/", "B", t0 + 2000);
    EXPECT_EQ(rows()[0]->closeReason, "replaced") << "ended at once, before B is written";
    EXPECT_EQ(fmtDate(rows()[0]->endedAt), "1700000002.000");
    settle();
    auto visits = rows();
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[1]->closeReason, std::nullopt);
    // Reached without a pending click: the tab's previous page referred it.
    EXPECT_EQ(visits[1]->referringWebURLVisitId, visits[0]->id);

    send("tabs.onRemoved", t0 + 3000, {5, {{"windowId", 1}, {"isWindowClosing", false}}});
    settle();
    visits = rows();
    EXPECT_EQ(visits[1]->closeReason, "close");
    EXPECT_EQ(fmtDate(visits[1]->endedAt), "1700000003.000");
    EXPECT_EQ(tabNotices.back(), "tabClosed 5");
    EXPECT_EQ(count("WebURLVisit insert"), 2u);
}

TEST_F(TabTrackingTest, ReferrerRules) {
    struct Case {
        const char* name;
        std::string transition;
        bool pendingUsed;
    };
    const std::vector<Case> cases = {
        {"typed leaves the pending click in place", "typed", false},
        {"auto_bookmark leaves it too", "auto_bookmark", false},
        {"a link takes the pending click's visit", "link", true},
    };
    std::int64_t nextTab = 10;
    double start = t0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double t0 = start;
        start += 10'000;
        const std::int64_t source = nextTab++, target = nextTab++;
        const std::string href = "https://target.example/" + std::to_string(target);
        send("tabs.onCreated", t0, {tabJSON(source, 1, 0, false, "https://source.example/", "S")});
        send("tabs.onCreated", t0, {tabJSON(target, 1, 1, false, "chrome://newtab/", "New")});
        settle();
        auto sourceVisit = state->tabById(source)->currentVisit;
        ASSERT_TRUE(sourceVisit);
        send("runtime.onMessage", t0 + 100,
             {{{"event", "custom:mouseEvent"},
               {"eventInfo", {{"type", "click"}, {"timeStamp", t0 + 100}}},
               {"element", {{"baseURI", "https://source.example/"}, {"target", "_blank"}, {"href", href}}}},
              {{"tab", {{"id", source}}}, {"frameId", 0}}});
        ASSERT_EQ(state->pendingVisits.size(), 1u);

        ::testing::internal::CaptureStdout();
        load(target, 1, 1, href, "T", t0 + 200, c.transition);
        settle();
        const std::string out = ::testing::internal::GetCapturedStdout();
        auto visit = state->tabById(target)->currentVisit;
        ASSERT_TRUE(visit);
        EXPECT_EQ(visit->transition, c.transition);
        if (c.pendingUsed) {
            EXPECT_EQ(visit->referringWebURLVisitId, sourceVisit->id);
            EXPECT_EQ(visit->referringWebURLVisit, sourceVisit);
            EXPECT_NE(out.find("referrer: connect pending " + std::to_string(*sourceVisit->id)),
                      std::string::npos)
                << out;
            EXPECT_TRUE(state->pendingVisits.empty());
        } else {
            EXPECT_EQ(visit->referringWebURLVisitId, std::nullopt);
            EXPECT_EQ(state->pendingVisits.size(), 1u);
            EXPECT_EQ(out.find("referrer:"), std::string::npos) << out;
        }
        state->pendingVisits.clear();
    }
}

TEST_F(TabTrackingTest, PrivateWindowsAndPagesWithoutAddressWriteNothing) {
    send("tabs.onCreated", t0, {tabJSON(7, 2, 0, true, "https://secret.example/", "S")});
    load(7, 2, 0, "https://secret2.example/", "S2", t0 + 100);
    settle();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(count("WebURLVisit"), 0u);
    EXPECT_FALSE(state->tabById(7)->currentVisit);

    // A tab without any address yet: asked to write, it says so and writes
    // nothing.
    ::testing::internal::CaptureStdout();
    send("tabs.onCreated", t0 + 200, {{{"id", 8}, {"windowId", 1}, {"index", 0}, {"active", false}}});
    settle();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("save: url not yet set"), std::string::npos);
    EXPECT_TRUE(rows().empty());

    // Only the fragment event: its date and transition are the visit's.
    send("tabs.onUpdated", t0 + 300,
         {8, {{"url", "https://frag.example/#x"}}, {{"url", "https://frag.example/#x"}}});
    send("webNavigation.onReferenceFragmentUpdated", t0 + 310,
         {transition(8, "https://frag.example/#x", t0 + 310, "link", {"from_address_bar"})});
    settle();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(fmtDate(rows()[0]->navigatedToAt), "1700000000.310");
    EXPECT_EQ(rows()[0]->transition, "link");
    EXPECT_EQ(rows()[0]->transitionQualifiers, std::vector<std::string>{"from_address_bar"});
}

TEST_F(TabTrackingTest, DeactivationThenActivationGivesOneNoticePerTab) {
    for (int i = 0; i < 3; ++i)
        send("tabs.onCreated", t0,
             {tabJSON(20 + i, 1, i, i == 0, "https://t" + std::to_string(i) + ".example/")});
    settle(1);
    tabNotices.clear();

    state->deactivateTabs({});
    settle(1);
    EXPECT_TRUE(tabNotices.empty());

    state->deactivateTabs(state->tabs);
    timers.advance(0.05);
    send("tabs.onActivated", t0 + 50, {{{"windowId", 1}, {"tabId", 22}}});
    timers.advance(0.09);
    drainMainQueue();
    EXPECT_TRUE(tabNotices.empty()) << "each notice waits 0.1 s after its tab's last change";
    settle();
    std::sort(tabNotices.begin(), tabNotices.end());
    EXPECT_EQ(tabNotices, (std::vector<std::string>{"tabUpdated 20", "tabUpdated 21", "tabUpdated 22"}));
    EXPECT_TRUE(state->tabById(22)->active());
    EXPECT_FALSE(state->tabById(20)->active());

    // A tab gone before its timer fires posts nothing more.
    tabNotices.clear();
    state->tabById(21)->setIndex(5);
    send("tabs.onRemoved", t0 + 100, {21, {{"windowId", 1}, {"isWindowClosing", false}}});
    settle();
    EXPECT_EQ(std::count(tabNotices.begin(), tabNotices.end(), "tabUpdated 21"), 0);
    EXPECT_EQ(std::count(tabNotices.begin(), tabNotices.end(), "tabClosed 21"), 1);
}

TEST_F(TabTrackingTest, FirstIndexAndHalfStableRemoval) {
    for (std::int64_t id : {4, 5, 6, 5, 7})
        state->tabs.push_back(BrowserWindowStateTab::make(tabJSON(id, 1, 0, false), state, "G"));
    struct Case {
        std::int64_t id;
        std::optional<std::size_t> index;
    };
    for (const auto& c : std::vector<Case>{{4, 0}, {7, 4}, {5, 1}, {9, std::nullopt}})
        EXPECT_EQ(BrowserWindowState::firstIndex(c.id, state->tabs), c.index) << c.id;
    EXPECT_EQ(BrowserWindowState::firstIndex(1, std::vector<std::shared_ptr<BrowserWindowStateTab>>{}),
              std::nullopt);
    EXPECT_EQ(BrowserWindowState::firstIndex(2, state->windows), 1u);

    auto removed = state->removeTab(5);
    ASSERT_TRUE(removed);
    std::vector<std::int64_t> left;
    for (auto& t : state->tabs) left.push_back(t->tabId);
    EXPECT_EQ(left, (std::vector<std::int64_t>{4, 6, 7}));
    for (auto& t : state->tabs) t->discard(t->currentMsgTime());
    state->tabs.clear();
}

TEST_F(TabTrackingTest, SnapshotKeys) {
    send("windows.onFocusChanged", t0, {1});
    send("tabs.onCreated", t0, {tabJSON(5, 1, 2, true, "https://a.example/", "A")});
    settle();
    auto tab = state->tabById(5);
    const auto own = tab->codableTab();
    const json expected = {
        {"id", 5},
        {"webSessionId", *session->id},
        {"creationGroup", tab->creationGroup},
        {"windowID", 1},
        {"cgWindowID", 31},
        {"webURLVisitID", *tab->currentVisit->id},
        {"windowIsFocused", true},
        {"bounds", {{0.0, 0.0}, {800.0, 600.0}}},
        {"url", "https://a.example/"},
        {"title", "A"},
        {"userAgent", "Mozilla/5.0 Chrome/120"},
        {"bundleID", "com.google.Chrome"},
        {"tabIndex", 2},
        {"active", true},
    };
    EXPECT_EQ(json(own.json()), expected);
    std::vector<std::string> order;
    const auto ownJSON = own.json();
    for (auto& [k, v] : ownJSON.items()) order.push_back(k);
    EXPECT_EQ(order.front(), "id");
    EXPECT_EQ(order.back(), "active");
    EXPECT_EQ(CodableTab::from(own.data()), own);
    EXPECT_THROW(CodableTab::fromJSON(json{{"id", 1}}), std::exception);

    // A window the state does not know, and a state that is gone.
    tab->setWindowId(99);
    auto unknown = json(tab->codableTab().json());
    EXPECT_FALSE(unknown.contains("cgWindowID"));
    EXPECT_FALSE(unknown.contains("bounds"));
    EXPECT_EQ(unknown["windowID"], 99);
    tab->setWindowId(1);

    auto orphan = BrowserWindowStateTab::make(tabJSON(6, 1, 0, false), state, "G");
    orphan->windowState.reset();
    auto lone = json(orphan->codableTab().json());
    EXPECT_EQ(lone["userAgent"], "!windowState");
    EXPECT_EQ(lone["bundleID"], "!windowState");
    EXPECT_EQ(lone["webSessionId"], 0);
    EXPECT_FALSE(lone.contains("userProfileName"));
    EXPECT_EQ(orphan->description(), "(1:6:0 'https://example.org/' 'Example')");
}

TEST_F(TabTrackingTest, ReopenLogsTheDifferences) {
    testsupport::LogCapture log;
    send("tabs.onCreated", t0, {tabJSON(7, 1, 4, false, "https://r.example/", "T")});
    WebURLVisitRef visit;
    pool->write([&](sql::Database& db) {
        const auto url = WebURL::findOrCreate(db, "https://r.example/");
        visit = WebURLVisit::make(std::nullopt, Date::fromTimeIntervalSince1970(t0 / 1000), *session->id, 5,
                                  *url.id, std::nullopt, "link", std::nullopt, std::nullopt, std::nullopt,
                                  Date::fromTimeIntervalSince1970(t0 / 1000 + 1), "lost", "T", 1, 31, 3,
                                  std::nullopt);
        visit->insert(db);
        state->tabById(7)->reopen(visit, db);
    });
    EXPECT_TRUE(log.contains("||updateUnendedVisits: re-open " + std::to_string(*visit->id) + ":" +
                             std::to_string(visit->webURLId) +
                             " 'https://r.example/'  tabId:5 -> 7, index:3 -> 4"));
    EXPECT_EQ(rows()[0]->closeReason, std::nullopt);
    EXPECT_EQ(rows()[0]->tabId, 7);
    EXPECT_EQ(state->tabById(7)->currentVisit, visit);
}

// The other threads read only the published copy while the main thread
// changes tabs.
TEST_F(TabTrackingTest, ActiveAddressesReadFromOtherThreads) {
    send("tabs.onCreated", t0, {tabJSON(5, 1, 0, true, "https://a.example/", "A")});
    settle();
    TabTracking::publish();
    EXPECT_EQ(BrowserWindowState::activeTabURL(31), "https://a.example/");
    EXPECT_EQ(WindowFacts::current()->activeTabURL(31), QString("https://a.example/"));
    EXPECT_EQ(BrowserWindowState::activeTabURL(32), std::nullopt) << "no active tab";
    EXPECT_EQ(BrowserWindowState::activeTabURL(77), std::nullopt) << "no such window";

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                auto url = BrowserWindowState::activeTabURL(31);
                auto visits = BrowserWindowState::allCurrentVisits();
                for (auto& v : visits) (void)v->title;
                if (url) ++reads;
            }
        });
    for (int i = 0; i < 20; ++i) {
        const std::string url = "https://p" + std::to_string(i) + ".example/";
        load(5, 1, 0, url, "P", t0 + 1000 + i * 500);
        settle();
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(BrowserWindowState::activeTabURL(31), "https://p19.example/");
    const auto visits = BrowserWindowState::allCurrentVisits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0]->webURL, "https://p19.example/");
    EXPECT_NE(visits[0], state->tabById(5)->currentVisit) << "readers get copies";

    // A tab whose page has no address yet gives the empty text.
    send("tabs.onCreated", t0 + 20000, {{{"id", 9}, {"windowId", 2}, {"index", 0}, {"active", true}}});
    settle();
    EXPECT_EQ(BrowserWindowState::activeTabURL(32), "");
}

// A replayed session: the tab notices and the visit rows it leaves behind.
TEST_F(TabTrackingTest, ReplayedSessionMatchesGolden) {
    QFile file(QStringLiteral(PILVAR_TEST_FIXTURES "/tab_session.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto session = json::parse(file.readAll().toStdString());
    for (const auto& m : session) {
        if (m.contains("settle")) {
            settle(m["settle"].get<double>());
            continue;
        }
        send(m["name"], m["time"].get<double>(), m["args"].get<std::vector<json>>());
    }
    settle(1);
    state.reset();
    drainMainQueue();

    std::string out;
    for (const auto& n : notices) out += n + "\n";
    out += "--- rows\n";
    for (const auto& v : rows()) {
        out += std::to_string(*v->id) + " tab:" + std::to_string(v->tabId) +
               " url:" + std::to_string(v->webURLId) + " ref:" + opt(v->referringWebURLVisitId) + " " +
               opt(v->transition) + " created:" + fmtDate(v->createdAt) +
               " nav:" + fmtDate(v->navigatedToAt) + " ready:" + fmtDate(v->domReadyAt) +
               " ended:" + fmtDate(v->endedAt) + " " + opt(v->closeReason) + " title:" + opt(v->title) +
               " window:" + opt(v->windowId) + " index:" + opt(v->index) + " focus:" + opt(v->hasFocus) +
               " app:" + opt(v->applicationWindowId) +
               " history:" + (v->historyBlob ? std::to_string(v->historyBlob->size()) + "B" : "-") + "\n";
    }

    const QString goldenPath = QStringLiteral(PILVAR_TEST_FIXTURES "/tab_session.golden");
    if (qEnvironmentVariableIsSet("PILVAR_UPDATE_GOLDEN")) {
        QFile golden(goldenPath);
        ASSERT_TRUE(golden.open(QIODevice::WriteOnly));
        golden.write(QByteArray::fromStdString(out));
    }
    QFile golden(goldenPath);
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const std::string expected = golden.readAll().toStdString();
    EXPECT_EQ(out, expected);
}

}  // namespace
