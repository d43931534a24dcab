#include <gtest/gtest.h>

#include <algorithm>

#include "ActiveWindowFixture.h"
#include "LogCapture.h"
#include "common/DateFormatting.h"
#include "common/MediaTime.h"
#include "history/ActiveWindow.h"
#include "monitor/WindowListFilter.h"
#include "sql/DatabaseError.h"
#include "sql/DateCodec.h"

using namespace mnemix;
using fixture::WindowRow;

namespace {

// 2021-03-01 10:00:00 UTC plus `seconds`.
Date t(double seconds) {
    return Date::fromTimeIntervalSince1970(1614592800.0 + seconds);
}
const Date kActiveClock = t(86400);
const QUuid kActiveSpace("{00112233-4455-6677-8899-aabbccddeeff}");
const QUuid kOtherSpace("{ffeeddcc-bbaa-9988-7766-554433221100}");

std::vector<std::int64_t> activeIds(const std::vector<ActiveWindow>& windows) {
    std::vector<std::int64_t> out;
    for (const auto& w : windows) out.push_back(w.id);
    return out;
}

// Five windows: 1 closed with a full history, 2 open and in front since
// its last order change, 3 lost and grouped with 1, 4 of a run that is
// not stored, 5 open without a history blob.
class ActiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.addApp(1, "org.example.mail", "Mail");
        store.addApp(2, "org.example.editor", "Editor");
        store.addRun(1, 1);
        store.addRun(2, 2);

        history::WindowAttributes h1;
        h1.order.append(0, t(-3600).timeIntervalSince1970(), kActiveClock);
        h1.order.append(1, t(-1800).timeIntervalSince1970(), kActiveClock);
        h1.name.append("Inbox", t(-3600).timeIntervalSince1970(), kActiveClock);
        h1.name.append("Draft", t(-1800).timeIntervalSince1970(), kActiveClock);
        h1.bounds.append(QRectF(0, 0, 800, 600), t(-3600).timeIntervalSince1970(), kActiveClock);
        h1.isOnscreen.append(true, t(-3600).timeIntervalSince1970(), kActiveClock);
        h1.document.append(std::string("/mail/1"), t(-3600).timeIntervalSince1970(), kActiveClock);
        h1.document.append(std::nullopt, t(-1800).timeIntervalSince1970(), kActiveClock);
        h1.metaSpaceId.append(kActiveSpace, t(-3600).timeIntervalSince1970(), kActiveClock);
        WindowRow w1 = fixture::windowRow(1, 1, 11, t(-3600), t(600));
        w1.order = 1;
        w1.name = "Draft";
        w1.bounds = QRectF(10, 20, 800, 600);
        w1.state = 2;
        w1.metaSpaceId = kOtherSpace;
        w1.historyBlob = h1.asData();
        w1.focusHistory = fixture::focusStore({{t(-3600), true}, {t(-1800), false}});
        store.addWindow(w1);

        history::WindowAttributes h2;
        h2.order.append(1, t(-1800).timeIntervalSince1970(), kActiveClock);
        h2.order.append(0, t(0).timeIntervalSince1970(), kActiveClock);
        h2.name.append("Editor", t(-1800).timeIntervalSince1970(), kActiveClock);
        WindowRow w2 = fixture::windowRow(2, 2, 22, t(-1800), t(1200));
        w2.name = "Editor";
        w2.historyBlob = h2.asData();
        w2.focus = true;
        store.addWindow(w2);

        WindowRow w3 = fixture::windowRow(3, 1, 33, t(3600), t(7200));
        w3.state = 1;
        w3.groupId = 1;
        w3.groupMsg = "byName";
        store.addWindow(w3);

        WindowRow w4 = fixture::windowRow(4, 99, 44, t(0), t(60));
        store.addWindow(w4);

        WindowRow w5 = fixture::windowRow(5, 2, 55, t(100), t(200));
        w5.order = -1;
        w5.name = "Hidden";
        w5.document = "/doc/5";
        w5.metaSpaceId = kActiveSpace;
        w5.groupId = 1;
        w5.groupMsg = "byBounds";
        w5.isOnscreen = false;
        store.addWindow(w5);
    }

    ActiveWindow load(std::int64_t id) {
        auto w = store.read([&](sql::Database& db) { return ActiveWindow::load(db, id); });
        EXPECT_TRUE(w) << id;
        return w ? *w : ActiveWindow();
    }

    fixture::AppDatabase store;
};

TEST_F(ActiveWindowTest, LoadReadsTheViewRow) {
    const ActiveWindow w = load(1);
    EXPECT_EQ(w.id, 1);
    EXPECT_EQ(w.firstSeenAt, t(-3600));
    EXPECT_EQ(w.lastSeenAt, t(600));
    EXPECT_EQ(w.historyUpdatedAt, t(600));
    EXPECT_EQ(w.number, 11);
    EXPECT_EQ(w.bundleIdentifier, "org.example.mail");
    EXPECT_EQ(w.localizedName, "Mail");
    EXPECT_EQ(w.order, 1);
    EXPECT_EQ(w.title, "Draft");
    EXPECT_EQ(w.bounds, QRectF(10, 20, 800, 600));
    EXPECT_EQ(w.isOnscreen, true);
    EXPECT_FALSE(w.document);
    EXPECT_EQ(w.state, 2);
    EXPECT_EQ(w.metaSpaceId, kOtherSpace);
    EXPECT_FALSE(w.focus);
    ASSERT_TRUE(w.focusHistory);
    EXPECT_EQ(w.focusHistory->values_size(), 2);
    EXPECT_FALSE(w.groupId);

    // The view joins run and application: a window of a missing run is not there.
    for (std::int64_t missing : {4, 42})
        EXPECT_FALSE(store.read([&](sql::Database& db) { return ActiveWindow::load(db, missing); }));
}

TEST_F(ActiveWindowTest, CurrentIsTheFirstIdOfTheNewestOrder) {
    struct Case {
        const char* name;
        std::function<void(fixture::AppDatabase&)> setUp;
        std::optional<std::int64_t> id;
    } cases[] = {
        {"no entry", [](auto&) {}, std::nullopt},
        {"entry without data",
         [](auto& s) {
             s.execute(
                 "insert into HistorizedValue (key, value, timestamp) values "
                 "('ApplicationWindow_windowOrder', '0', ?)",
                 {t(0)});
         },
         std::nullopt},
        {"empty list", [](auto& s) { s.addWindowOrder(t(0), {}); }, std::nullopt},
        {"first id without a view row",
         [](auto& s) {
             s.addWindowOrder(t(0), {4, 2});
         },
         std::nullopt},
        {"newest entry wins",
         [](auto& s) {
             s.addWindowOrder(t(10), {2, 1});
             s.addWindowOrder(t(0), {1, 2});
         },
         2},
    };
    for (const Case& c : cases) {
        store.execute("delete from HistorizedValue");
        c.setUp(store);
        const auto w = store.read([](sql::Database& db) { return ActiveWindow::current(db); });
        ASSERT_EQ(w.has_value(), c.id.has_value()) << c.name;
        if (w) {
            EXPECT_EQ(w->id, *c.id) << c.name;
            EXPECT_EQ(w->title, "Editor") << c.name;
        }
    }
}

TEST_F(ActiveWindowTest, FetchAllTakesWindowsOverlappingTheInterval) {
    struct Case {
        const char* name;
        Date from, to;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"spanning and overlapping windows", t(0), t(60), {1, 2}},
        {"last sighting equal to from", t(600), t(700), {1, 2}},
        {"first seen after to is left out", t(0), t(99), {1, 2}},
        {"first seen equal to to", t(0), t(100), {1, 2, 5}},
        {"open window whose last sighting is before from", t(7300), t(8000), {}},
        {"ordered by firstSeenAt", t(-4000), t(8000), {1, 2, 5, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(activeIds(store.read(
                      [&](sql::Database& db) { return ActiveWindow::fetchAll(db, c.from, c.to); })),
                  c.ids)
            << c.name;
}

TEST_F(ActiveWindowTest, AtGivesTheAttributesOfThePast) {
    const ActiveWindow w1 = load(1);
    struct Case {
        const char* name;
        Date at;
        std::int64_t order;
        std::string title;
        std::optional<std::string> document;
        std::optional<QUuid> space;
        bool focus;
    } cases[] = {
        {"early", t(-2000), 0, "Inbox", "/mail/1", kActiveSpace, true},
        {"later", t(-1000), 1, "Draft", std::nullopt, kActiveSpace, false},
        {"at lastSeenAt", t(600), 1, "Draft", std::nullopt, kActiveSpace, false},
        // After lastSeenAt nothing is known: stored columns stay, the space
        // and the focus do not.
        {"after lastSeenAt", t(900), 1, "Draft", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const ActiveWindow then = w1.at(c.at);
        EXPECT_EQ(then.order, c.order) << c.name;
        EXPECT_EQ(then.title, c.title) << c.name;
        EXPECT_EQ(then.document, c.document) << c.name;
        EXPECT_EQ(then.metaSpaceId, c.space) << c.name;
        EXPECT_EQ(then.focus, c.focus) << c.name;
        EXPECT_EQ(then.id, 1) << c.name;
        EXPECT_EQ(then.state, 2) << c.name;
    }
    EXPECT_EQ(w1.at(t(-2000)).bounds, QRectF(0, 0, 800, 600));
    EXPECT_EQ(w1.at(t(900)).bounds, QRectF(10, 20, 800, 600));
    // The receiver is not changed.
    EXPECT_EQ(w1.title, "Draft");
    EXPECT_EQ(w1.metaSpaceId, kOtherSpace);

    // Without a blob every stored attribute stays but the space.
    const ActiveWindow w5 = load(5).at(t(150));
    EXPECT_EQ(w5.order, -1);
    EXPECT_EQ(w5.title, "Hidden");
    EXPECT_EQ(w5.document, "/doc/5");
    EXPECT_EQ(w5.isOnscreen, false);
    EXPECT_FALSE(w5.metaSpaceId);
    EXPECT_FALSE(w5.focus);
}

TEST_F(ActiveWindowTest, UnreadableBlobKeepsTheStoredColumns) {
    WindowRow bad = fixture::windowRow(6, 2, 66, t(0), t(100));
    bad.name = "Kept";
    bad.order = 3;
    bad.historyBlob = Data{1, 2, 3};
    store.addWindow(bad);
    testsupport::LogCapture log;
    const ActiveWindow w = load(6).at(t(50));
    EXPECT_EQ(w.title, "Kept");
    EXPECT_EQ(w.order, 3);
    EXPECT_TRUE(log.contains("ActiveWindow 6: history blob not readable"));
}

TEST_F(ActiveWindowTest, LifetimeOfOpenAndClosedWindows) {
    const ActiveWindow closed = load(1), open = load(2);
    struct Case {
        const ActiveWindow* window;
        Date at;
        bool inside;
    } cases[] = {
        {&closed, t(-3600), true},      {&closed, t(600), true}, {&closed, t(600.001), false},
        {&closed, t(-3600.001), false}, {&open, t(-1800), true}, {&open, t(1200 + 86400 * 30), true},
        {&open, t(-1800.001), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.window->contains(c.at), c.inside) << c.window->id << " " << asDate(c.at);
    // First seen within a tick: the frame of that tick, named in whole
    // ticks, shows it; the frame before does not.
    ActiveWindow seen = closed;
    seen.firstSeenAt = t(-3600.0011);
    const auto frameDate = [](std::int64_t tick) {
        return Date::fromTimeIntervalSince1970(double(tick) / 600);
    };
    EXPECT_TRUE(seen.contains(frameDate(pts(seen.firstSeenAt))));
    EXPECT_FALSE(seen.contains(frameDate(pts(seen.firstSeenAt) - 1)));
}

TEST_F(ActiveWindowTest, FrontmostRangesLeaveOutTheCurrentStretch) {
    const ActiveWindow w2 = load(2);
    EXPECT_TRUE(w2.frontmostDateRanges().empty());
    const auto orders = w2.getWindowOrderHistory();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].postion, 1);
    EXPECT_EQ(orders[0].interval, (history::HalfOpenRange<Date>{t(-1800), t(0)}));
    EXPECT_EQ(orders[1].postion, 0);
    EXPECT_EQ(orders[1].interval, (history::HalfOpenRange<Date>{t(0), t(1200)}));
    EXPECT_EQ(orders[1].description(), "  0: 01.03.2021 10:00:00.0000 ..< 01.03.2021 10:20:00.0000 1200.00");

    const ActiveWindow w1 = load(1);
    EXPECT_EQ(w1.frontmostDateRanges(), (std::vector<history::HalfOpenRange<Date>>{{t(-3600), t(-1800)}}));
    EXPECT_EQ(w1.focusDateRanges(), (std::vector<history::HalfOpenRange<Date>>{{t(-3600), t(-1800)}}));
    EXPECT_TRUE(w2.focusDateRanges().empty());

    // No order history: empty lists and the diagnostic.
    const ActiveWindow w5 = load(5);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(w5.getWindowOrderHistory().empty());
    EXPECT_TRUE(w5.frontmostDateRanges().empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ranges empty should not happen"),
              std::string::npos);
}

// Older recordings kept the focus of a window minimised while it had it
// until the window was back: its stretches off screen hold no focus.
TEST_F(ActiveWindowTest, FocusRangesLeaveOutTheStretchesOffScreen) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, bool>> onscreen;
        std::vector<history::HalfOpenRange<Date>> focused;
    };
    const std::vector<Case> cases = {
        {"no screen history", {}, {{t(-3600), t(-1000)}}},
        {"on screen throughout", {{-3600, true}}, {{t(-3600), t(-1000)}}},
        {"away in the middle",
         {{-3600, true}, {-3000, false}, {-2000, true}},
         {{t(-3600), t(-3000)}, {t(-2000), t(-1000)}}},
        {"away to the end", {{-3600, true}, {-3000, false}}, {{t(-3600), t(-3000)}}},
        {"away before it and back", {{-4000, false}, {-3000, true}}, {{t(-3000), t(-1000)}}},
        // The focus report came before the window was first seen on screen.
        {"on screen only after the focus came", {{-3000, true}}, {{t(-3000), t(-1000)}}},
    };
    for (const Case& c : cases) {
        history::WindowAttributes h;
        for (const auto& [time, on] : c.onscreen)
            h.isOnscreen.append(on, t(time).timeIntervalSince1970(), kActiveClock);
        ActiveWindow w;
        w.id = 9;
        w.firstSeenAt = t(-4000);
        w.lastSeenAt = t(0);
        w.historyBlob = h.asData();
        w.focusHistory = fixture::focusStore({{t(-3600), true}, {t(-1000), false}});
        EXPECT_EQ(w.focusDateRanges(), c.focused) << c.name;
    }
}

TEST_F(ActiveWindowTest, GroupMembersByIdWithoutTheirMessages) {
    const ActiveWindow ungrouped = load(1), member = load(3);
    EXPECT_TRUE(store.read([&](sql::Database& db) { return ungrouped.duringLifetime(db); }).empty());
    const auto group = store.read([&](sql::Database& db) { return member.duringLifetime(db); });
    EXPECT_EQ(activeIds(group), (std::vector<std::int64_t>{1, 3, 5}));
    for (const auto& w : group) EXPECT_FALSE(w.groupMsg) << w.id;
}

TEST_F(ActiveWindowTest, DescriptionAndSorting) {
    EXPECT_EQ(load(1).description(),
              "01.03.2021 09:00:00.0000 01.03.2021 10:10:00.0000 + 1 1 org.example.mail (10.0, 20.0, 800.0, "
              "600.0) Draft");
    ActiveWindow bare;
    bare.id = 9;
    EXPECT_EQ(bare.description(), "01.01.2001 00:00:00.0000 01.01.2001 00:00:00.0000  -1 9   ");

    std::vector<ActiveWindow> windows(4);
    windows[0].order = 2;
    windows[1].order = 0;
    windows[2].order = std::nullopt;
    windows[3].order = -2;
    for (int i = 0; i < 4; ++i) windows[i].id = i;
    std::stable_sort(windows.begin(), windows.end());
    EXPECT_EQ(activeIds(windows), (std::vector<std::int64_t>{3, 2, 1, 0}));
}

TEST_F(ActiveWindowTest, RequiredColumnsMustBeThere) {
    EXPECT_THROW(store.read([](sql::Database& db) {
        return ActiveWindow(*sql::Row::fetchOne(db, "select id, firstSeenAt, lastSeenAt from ActiveWindows"));
    }),
                 sql::DatabaseError);
    store.execute("update Application set localizedName = NULL where id = 1");
    EXPECT_THROW(store.read([](sql::Database& db) { return ActiveWindow::load(db, 1); }), sql::DatabaseError);
    // A query without the optional columns leaves them empty.
    const ActiveWindow w = store.read([](sql::Database& db) {
        return ActiveWindow(*sql::Row::fetchOne(
            db,
            "select id, firstSeenAt, lastSeenAt, number, bundleIdentifier, localizedName, focus from "
            "ActiveWindows where id = 2"));
    });
    EXPECT_FALSE(w.title);
    EXPECT_FALSE(w.order);
    EXPECT_FALSE(w.historyBlob);
}

TEST_F(ActiveWindowTest, CodedFormKeepsPresentFieldsOnly) {
    const ActiveWindow w1 = load(1);
    const nlohmann::json j = w1;
    EXPECT_FALSE(j.contains("document"));
    EXPECT_EQ(j["metaSpaceId"], "FFEEDDCC-BBAA-9988-7766-554433221100");
    EXPECT_EQ(j["bounds"], nlohmann::json::parse("[[10,20],[800,600]]"));
    const ActiveWindow back = j.get<ActiveWindow>();
    EXPECT_EQ(nlohmann::json(back), j);
    EXPECT_EQ(back.at(t(-2000)).title, "Inbox");

    ActiveWindow minimal;
    const nlohmann::json m = minimal;
    EXPECT_EQ(m.size(), 7u);
    for (const char* key :
         {"id", "firstSeenAt", "lastSeenAt", "number", "bundleIdentifier", "localizedName", "focus"}) {
        nlohmann::json missing = m;
        missing.erase(key);
        EXPECT_THROW(missing.get<ActiveWindow>(), nlohmann::json::exception) << key;
        missing[key] = nullptr;
        EXPECT_THROW(missing.get<ActiveWindow>(), nlohmann::json::exception) << key;
    }
    nlohmann::json withNull = m;
    withNull["title"] = nullptr;
    EXPECT_FALSE(withNull.get<ActiveWindow>().title);
}

// The newest frame of a focused window: its last-seen date comes back from
// the database in whole milliseconds, short of the frame's tick.
TEST(ActiveWindowFocus, TheNewestFrameOfAFocusedWindowIsFocused) {
    const std::int64_t first = 1079183968758, newest = 1079183970949;
    const auto frameDate = [](std::int64_t tick) {
        return Date::fromTimeIntervalSince1970(static_cast<double>(tick) / CMTime::frameTimescale);
    };
    ActiveWindow window;
    window.firstSeenAt = *sql::dateFromDatabaseString(sql::databaseDateString(frameDate(first)));
    window.lastSeenAt = *sql::dateFromDatabaseString(sql::databaseDateString(frameDate(newest)));
    window.focusHistory.emplace();
    append(*window.focusHistory, first, true);
    for (const std::int64_t tick : {first, (first + newest) / 2, newest})
        EXPECT_TRUE(window.at(frameDate(tick)).focus) << tick;
    EXPECT_FALSE(window.at(frameDate(newest + 600)).focus);
}

TEST(ActiveWindowFilter, BundleIdAndDocumentOnly) {
    auto window = [](std::int64_t id, const char* bundle, std::optional<std::string> doc) {
        ActiveWindow w;
        w.id = id;
        w.bundleIdentifier = bundle;
        w.document = std::move(doc);
        return w;
    };
    const std::vector<ActiveWindow> windows = {window(1, "org.example.mail", std::nullopt),
                                               window(2, "org.example.browser", "https://bank.example/login"),
                                               window(3, "org.example.browser", ""),
                                               window(4, "org.example.editor", "/home/me/notes.txt")};
    struct Case {
        const char* name;
        WindowListFilter filter;
        std::vector<std::int64_t> kept;
    };
    auto allow = WindowListFilter(WindowListFilter::Mode::blockedUnlessAllowed, true);
    auto block = WindowListFilter(WindowListFilter::Mode::allowUnlessBlocked, true);
    auto allowMail = allow;
    allowMail.allowedBundleIds = {"org.example.mail"};
    allowMail.allowedUrls = {QRegularExpression("bank"), QRegularExpression(".*")};
    auto blockBrowser = block;
    blockBrowser.blockedBundleIds = {"org.example.browser"};
    auto blockBank = block;
    blockBank.blockedUrls = {QRegularExpression("bank\\.example"), QRegularExpression("^$")};
    blockBank.blockedPids = {101, 102};  // not part of this filter
    const Case cases[] = {
        {"allow lists empty drop everything", allow, {}},
        {"allowed bundle or matching document", allowMail, {1, 2, 4}},
        {"block lists empty keep everything", block, {1, 2, 3, 4}},
        {"blocked bundle", blockBrowser, {1, 4}},
        {"blocked document; an empty one matches nothing", blockBank, {1, 3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(activeIds(filtered(c.filter, windows)), c.kept) << c.name;
}

TEST(ActiveWindowBrowser, SupportedBrowsersComeFromTheBrowserLink) {
    ActiveWindow w;
    w.bundleIdentifier = "org.example.browser";
    ActiveWindow::setSupportedBrowserIds({});
    EXPECT_FALSE(w.isSupportedBrowser());
    ActiveWindow::setSupportedBrowserIds([] { return std::vector<std::string>{"a", "org.example.browser"}; });
    EXPECT_TRUE(w.isSupportedBrowser());
    w.bundleIdentifier = "org.example.mail";
    EXPECT_FALSE(w.isSupportedBrowser());
    ActiveWindow::setSupportedBrowserIds({});
}

}  // namespace
