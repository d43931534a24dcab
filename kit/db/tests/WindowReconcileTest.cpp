// test-batch: alone
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "WindowTableSupport.h"
#include "common/DateFormatting.h"
#include "db/ApplicationWindowTable.h"
#include "sql/Row.h"

using namespace mnemix;
using windowtest::at;
using windowtest::inFullList;
using windowtest::window;

namespace {

using Strings = std::vector<std::string>;

class ReconcileTest : public windowtest::WindowTableFixture {};

// MARK: passes

TEST_F(ReconcileTest, ScriptedWindowListsGiveRowsMessagesAndOrder) {
    const QRectF ra(0, 0, 100, 100), rb(10, 10, 200, 100);
    const auto a = window(10, QString("a"), ra);
    const auto b = window(12, QString("b"), rb, true, 200);
    const auto onLayer24 = window(5, QString("panel"), ra, true, 100, 24);
    const auto belowZero = window(6, QString("desktop"), ra, true, 100, -1);
    const auto noRun = window(11, QString("stray"), ra, true, 999);
    // The desktop's own panel (a dock window) is no application's.
    const auto dock = window(7, QString("xfce4-panel"), ra, true, 100, platform::WindowLayer::dock);
    const std::vector<Window> everything = {onLayer24, belowZero, dock, a, noRun, b};
    std::vector<Window> everythingFull;
    for (const auto& w : everything) everythingFull.push_back(inFullList(w));

    struct Pass {
        const char* label;
        std::vector<Window> windows;
        std::vector<Window> all;
        Strings messages;
        std::optional<std::string> orderRow;
    };
    const std::vector<Pass> passes = {
        {"empty list, nothing known", {}, {}, {}, std::nullopt},
        {"layers 24 and -1, a dock and a pid without a run get no row",
         everything,
         everythingFull,
         {"insert 10 id1 order0 on", "insert 12 id2 order1 on"},
         "[1,2]"},
        {"same list: one update each, order unchanged",
         everything,
         everythingFull,
         {"update 10 id1 order0 on", "update 12 id2 order1 on"},
         std::nullopt},
        {"swapped",
         {b, a},
         {inFullList(b), inFullList(a)},
         {"update 10 id1 order1 on", "update 12 id2 order0 on"},
         "[2,1]"},
        {"a hidden but on screen: order -1, sorts first",
         {b},
         {inFullList(b), inFullList(a)},
         {"update 12 id2 order0 on", "update 10 id1 order-1 on"},
         "[1,2]"},
        {"a now off screen: refreshed once more",
         {b},
         {inFullList(b), inFullList(a, false)},
         {"update 12 id2 order0 on", "update 10 id1 order-1 off"},
         "[2]"},
        {"a off screen: left alone",
         {b},
         {inFullList(b), inFullList(a, false)},
         {"update 12 id2 order0 on"},
         std::nullopt},
        {"empty list: a vanished is closed, b existing on screen is refreshed",
         {},
         {inFullList(b)},
         {"update 12 id2 order-1 on", "delete 10 id1 order-1 off state2"},
         std::nullopt},
        {"empty list again: b stays live", {}, {inFullList(b)}, {"update 12 id2 order-1 on"}, std::nullopt},
    };

    std::size_t orderRowsBefore = 0;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const auto& p = passes[i];
        SCOPED_TRACE(p.label);
        center->clear();
        pass(p.windows, p.all, static_cast<double>(i));
        EXPECT_EQ(center->log(), p.messages);
        for (const auto& post : center->posts()) EXPECT_EQ(post.room, "ApplicationWindow");
        const auto orders = orderRows();
        ASSERT_EQ(orders.size(), orderRowsBefore + (p.orderRow ? 1 : 0));
        if (p.orderRow) {
            EXPECT_EQ(orders.back(), std::make_pair(static_cast<double>(i), *p.orderRow));
        }
        orderRowsBefore = orders.size();
    }

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].number, 10u);
    EXPECT_EQ(stored[0].state, 2);
    EXPECT_EQ(stored[0].applicationRunId, 1);
    EXPECT_EQ(stored[0].lastSeenAt, at(5));  // its last sighting in a list
    EXPECT_FALSE(stored[0].isOnscreen);
    EXPECT_EQ(stored[1].number, 12u);
    EXPECT_EQ(stored[1].applicationRunId, 2);
    EXPECT_FALSE(stored[1].state);
    EXPECT_EQ(stored[1].order, -1);
    EXPECT_EQ(stored[1].lastSeenAt, at(8));
    EXPECT_EQ(table().mapping().size(), 1u);
    EXPECT_EQ(table().lastWindowOrder(), (std::vector<std::int64_t>{2}));
}

// A window that is never captured (the app's own) is never named by a frame:
// it gets no row, and the row it got before it was blocked is closed at its
// last sighting; the other windows go on as before.
TEST_F(ReconcileTest, ABlockedWindowGetsNoRowAndItsLiveRowCloses) {
    const auto editor = window(10, QString("editor"), QRectF(0, 0, 100, 100));
    const auto own = window(12, QString("timeline"), QRectF(0, 0, 300, 200), true, 200);
    const auto later = window(14, QString("panel"), QRectF(5, 5, 50, 50), true, 200);
    const std::vector<Window> list = {own, later, editor};
    const std::vector<Window> full = {inFullList(own), inFullList(later), inFullList(editor)};

    pass(list, full, 0, {12});
    EXPECT_EQ(center->log(), (Strings{"insert 10 id1 order1 on", "insert 14 id2 order0 on"}));
    EXPECT_EQ(orderRows().back().second, "[2,1]");
    center->clear();
    pass(list, full, 1, {12, 14});
    EXPECT_EQ(center->log(), (Strings{"update 10 id1 order0 on", "delete 14 id2 order0 on state2"}));
    EXPECT_EQ(orderRows().back().second, "[1]");

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].number, 10u);
    EXPECT_FALSE(stored[0].state);
    EXPECT_EQ(stored[1].number, 14u);
    EXPECT_EQ(stored[1].state, 2);
    EXPECT_EQ(stored[1].lastSeenAt, at(0));
    EXPECT_EQ(table().mapping().size(), 1u);
}

TEST_F(ReconcileTest, UnchangedWindowAddsNoHistoryButAdvancesLastSeen) {
    const auto a = window(10, QString("a"), QRectF(0, 0, 50, 50));
    pass({a}, {inFullList(a)}, 0);
    const auto blob = rows()[0].historyBlob;
    pass({a}, {inFullList(a)}, 1);
    pass({a}, {inFullList(a)}, 2);
    const auto stored = rows();
    EXPECT_EQ(stored[0].historyBlob, blob);
    EXPECT_EQ(stored[0].lastSeenAt, at(2));
    EXPECT_EQ(center->log(),
              (Strings{"insert 10 id1 order0 on", "update 10 id1 order0 on", "update 10 id1 order0 on"}));
}

TEST_F(ReconcileTest, OrderWrittenOnceForTheFirstListAndEmptyOnlyAfterNonEmpty) {
    const auto off = window(10, QString("a"), QRectF(0, 0, 50, 50), false);
    pass({off}, {inFullList(off)}, 0);  // a row, but nothing on screen
    EXPECT_TRUE(orderRows().empty());
    const auto on = window(10, QString("a"), QRectF(0, 0, 50, 50), true);
    pass({on}, {inFullList(on)}, 1);
    pass({off}, {inFullList(off)}, 2);
    EXPECT_EQ(orderRows(), (std::vector<std::pair<double, std::string>>{{1, "[1]"}, {2, "[]"}}));
}

TEST_F(ReconcileTest, OrderChangeIsLogged) {
    testsupport::LogCapture log;
    const auto a = window(10, QString("a"), QRectF(0, 0, 50, 50));
    pass({a}, {inFullList(a)}, 0);
    EXPECT_TRUE(log.contains(asDate(at(0)) + " order: [1]"));
}

TEST_F(ReconcileTest, MissingRunIsReportedAndCreatesNothing) {
    testsupport::LogCapture log;
    const auto a = window(10, QString("a"), QRectF(0, 0, 50, 50), true, 777);
    std::set<std::int64_t> groups;
    store.pool->write([&](sql::Database& db) {
        table().insertNewWindow(10, {{10u, a}}, runs, at(0), db, groups, publisher);
    });
    EXPECT_TRUE(log.contains("!!! shouldNeverHappen runningApplications not set for 777  in '"));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(table().mapping().empty());
    EXPECT_TRUE(center->posts().empty());
}

// MARK: a failed pass

TEST_F(ReconcileTest, FailedPassLeavesNoLiveObjectOnAnotherWindowsRow) {
    // Pass 1 stores window 10. Pass 2 inserts 12, then fails inserting 14,
    // and closes nothing; window 16 vanishes... The write rolls back, so the
    // id given to 12 is free again.
    store.execute(
        "create trigger failInsert before insert on ApplicationWindow when new.name = 'boom' begin select "
        "raise(abort, 'insert refused'); end");
    const QRectF r(0, 0, 50, 50);
    const auto w10 = window(10, QString("ten"), r);
    const auto w16 = window(16, QString("sixteen"), QRectF(5, 5, 5, 5));
    pass({w10, w16}, {inFullList(w10), inFullList(w16)}, 0);
    const auto before = rows();
    ASSERT_EQ(before.size(), 2u);

    const auto w12 = window(12, QString("twelve"), QRectF(1, 1, 20, 20));
    const auto boom = window(14, QString("boom"), QRectF(2, 2, 30, 30));
    // 16 vanished: closed in memory, then rolled back.
    EXPECT_THROW(pass({w10, w12, boom}, {inFullList(w10), inFullList(w12), inFullList(boom)}, 1),
                 sql::DatabaseError);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(table().row(12), nullptr);  // its row was taken back
    ASSERT_NE(table().row(16), nullptr);

    // Pass 3: 14 has another title now; 12 continues. Without the repair,
    // 14's new row would take 12's old id and 12's object would write over it.
    const auto w14 = window(14, QString("fourteen"), QRectF(2, 2, 30, 30));
    center->clear();
    pass({w10, w12, w14}, {inFullList(w10), inFullList(w12), inFullList(w14)}, 2);

    const auto after = rows();
    ASSERT_EQ(after.size(), 4u);
    std::map<std::uint32_t, ApplicationWindowDB> byNumber;
    for (const auto& row : after) byNumber.emplace(row.number, row);
    ASSERT_EQ(byNumber.size(), 4u);
    EXPECT_EQ(byNumber.at(12).name, "twelve");
    EXPECT_EQ(byNumber.at(14).name, "fourteen");
    EXPECT_EQ(byNumber.at(12).firstSeenAt, at(2));
    EXPECT_EQ(byNumber.at(14).firstSeenAt, at(2));
    // 10's row only moved on; 16 is closed again, keeping its last sighting.
    EXPECT_EQ(byNumber.at(10).id, before[0].id);
    EXPECT_EQ(byNumber.at(10).name, "ten");
    EXPECT_EQ(byNumber.at(10).firstSeenAt, at(0));
    EXPECT_EQ(byNumber.at(16).state, 2);
    EXPECT_EQ(byNumber.at(16).lastSeenAt, at(0));
    for (const auto& [number, row] : table().mapping()) {
        SCOPED_TRACE(number);
        EXPECT_EQ(row->number, number);
        EXPECT_EQ(byNumber.at(number).id, row->id);
        EXPECT_EQ(byNumber.at(number).name, row->name);
    }
    // Every message names the row of its own window.
    for (const auto& post : center->posts())
        EXPECT_EQ(byNumber.at(post.message.number()).id, post.message.dbid());
}

// MARK: grouping

class GroupingTest : public windowtest::WindowTableFixture {
protected:
    struct Docs : WindowRecordServices {
        std::map<std::uint32_t, std::string> documents;
        std::optional<std::string> documentFor(std::uint32_t n) const override {
            auto it = documents.find(n);
            return it == documents.end() ? std::nullopt : std::optional<std::string>(it->second);
        }
        std::optional<std::uint32_t> focusWindowID() const override { return std::nullopt; }
    };

    void SetUp() override {
        WindowTableFixture::SetUp();
        WindowRecordServices::set(docs);
    }
    void TearDown() override { WindowRecordServices::set(nullptr); }

    // An ended row of run `run`; its id.
    std::int64_t ended(std::uint32_t number, const char* name, QRectF bounds, std::optional<std::string> doc,
                       std::int64_t run = 1, std::optional<std::int64_t> groupId = std::nullopt,
                       double t = -100) {
        if (doc)
            docs->documents[number] = *doc;
        else
            docs->documents.erase(number);
        const auto e = window(number, QString(name), bounds);
        ApplicationWindowDB row(e.windowInfoDict, 0, at(t), run);
        row.refresh(e.windowInfoDict, 0, at(t));
        row.state = 2;
        row.groupId = groupId;
        store.pool->write([&](sql::Database& db) { row.insert(db); });
        docs->documents.erase(number);
        return *row.id;
    }

    std::shared_ptr<Docs> docs = std::make_shared<Docs>();
};

TEST_F(GroupingTest, CandidatesAreTheNewest512EndedRowsOfTheApplication) {
    store.execute(
        "insert into ApplicationRun (id, applicationId, processIdentifier, launchedAt) values (3, 1, 300, ?)",
        {at(-7200)});
    store.pool->write([&](sql::Database& db) {
        db.execute("create temp table n(i)");
        for (int i = 1; i <= 600; ++i) db.execute("insert into temp.n values (?)", {i});
        // Rows 1..600 of app 1 (runs 1 and 3 alternate); one open row; one of app 2.
        db.execute(
            "insert into ApplicationWindow (applicationRunId, number, firstSeenAt, lastSeenAt, isOnscreen, "
            "\"order\", name, bounds, state) select case when i % 2 = 0 then 1 else 3 end, i, ?, ?, 0, 0, "
            "'w' || "
            "i, '[[' || i || ',0],[1,1]]', 1 from temp.n",
            {at(-100), at(-50)});
    });
    const auto open = store.pool->write([&](sql::Database& db) {
        db.execute(
            "insert into ApplicationWindow (applicationRunId, number, firstSeenAt, lastSeenAt, isOnscreen, "
            "\"order\", name, bounds) values (1, 9000, ?, ?, 0, 0, 'w599', '[[0,0],[1,1]]')",
            {at(-10), at(-10)});
        return db.lastInsertedRowID();
    });
    const auto other = ended(9001, "only-other", QRectF(0, 0, 1, 1), std::nullopt, 2);

    std::vector<std::shared_ptr<ApplicationWindowDB>> candidates;
    store.pool->read(
        [&](sql::Database& db) { candidates = ApplicationWindowDB::lastEndedWindows(db, 1, 512); });
    ASSERT_EQ(candidates.size(), 512u);
    EXPECT_EQ(candidates.front()->id, 600);
    EXPECT_EQ(candidates.back()->id, 89);
    for (const auto& c : candidates) {
        EXPECT_NE(c->id, open);
        EXPECT_NE(c->id, other);
    }

    struct Case {
        const char* label;
        const char* title;
        std::optional<std::int64_t> groupId;
    };
    const std::vector<Case> cases = {
        {"newest row by title", "w600", 600},
        {"last of the 512", "w89", 89},
        {"just outside the 512", "w88", std::nullopt},
        {"another application's title", "only-other", std::nullopt},
    };
    std::uint32_t number = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto row = std::make_shared<ApplicationWindowDB>();
        store.pool->write([&](sql::Database& db) {
            const auto e = window(++number, QString(c.title), QRectF(-5, -5, 3, 3));
            *row = ApplicationWindowDB(e.windowInfoDict, 0, at(0), 1);
            row->refresh(e.windowInfoDict, 0, at(0));
            row->insert(db);
            row->groupNewWindow(db, 1, {});
        });
        EXPECT_EQ(row->groupId, c.groupId);
    }
}

TEST_F(GroupingTest, DecisionTableThroughThePass) {
    const QRectF r1(0, 0, 100, 100), r2(5, 5, 100, 100), far(900, 900, 10, 10);
    const std::string sortable = asSortableDate(at(-100));
    struct Case {
        const char* label;
        std::function<void()> setUp;  // the ended rows, oldest first
        Window newWindow;
        std::optional<std::string> document;
        std::optional<std::string> groupMsg;  // with <g> and <m> for the ids of group and match
        std::optional<std::string> groupOf;   // the title of the ended row whose group is joined
        std::optional<std::string> matched;   // the title of the matched row
    };
    std::map<std::string, std::int64_t> ids;
    auto add = [&](const char* title, QRectF r, std::optional<std::string> doc, std::int64_t run = 1,
                   std::optional<std::string> groupOf = std::nullopt) {
        std::optional<std::int64_t> g;
        if (groupOf) g = ids.at(*groupOf);
        ids[title] = ended(static_cast<std::uint32_t>(100 + ids.size()), title, r, doc, run, g);
    };
    const std::string nfc = "Caf\u00e9", nfd = "Cafe\u0301";
    const std::vector<Case> cases = {
        {"document and bounds further down beat document",
         [&] {
             add("docBounds", r1, "/d");
             add("docOnly", r2, "/d");
         },
         window(50, QString("x"), r1), "/d",
         "byDocAndBounds:<g> old(id:<m> " + sortable + ") diff:'x' != 'docBounds'", "docBounds", "docBounds"},
        {"document only", [&] { add("docOnly", r2, "/d"); }, window(50, QString("docOnly"), r1), "/d",
         "byDoc:<g> old(id:<m> " + sortable + ") diff:(0.0, 0.0, 100.0, 100.0) != (5.0, 5.0, 100.0, 100.0)",
         "docOnly", "docOnly"},
        {"no title and no document: equal bounds with empty title first",
         [&] {
             add("", r1, std::nullopt);
             add("named", r1, std::nullopt);
         },
         window(50, std::nullopt, r1), std::nullopt, "byNameAndBounds:<g> old(id:<m> " + sortable + ") ", "",
         ""},
        {"no title: equal bounds", [&] { add("named", r1, "/other"); }, window(50, std::nullopt, r1),
         std::string(), "byBounds:<g> old(id:<m> " + sortable + ") diff:'' != 'named', '' != '/other'",
         "named", "named"},
        {"NFD title joins an NFC title by name, no title difference",
         [&] { add(nfc.c_str(), r2, std::nullopt); }, window(50, QString::fromStdString(nfd), r1),
         std::nullopt,
         "byName:<g> old(id:<m> " + sortable + ") diff:(0.0, 0.0, 100.0, 100.0) != (5.0, 5.0, 100.0, 100.0)",
         nfc, nfc},
        {"member of a group: the group's key, not the matched id",
         [&] {
             add("first", far, std::nullopt);
             add("member", r1, std::nullopt, 1, std::string("first"));
         },
         window(50, QString("member"), r1), std::nullopt, "byNameAndBounds:<g> old(id:<m> " + sortable + ") ",
         "first", "member"},
        {"another application never matches", [&] { add("same", r1, "/d", 2); },
         window(50, QString("same"), r1), "/d", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        store.execute("delete from ApplicationWindow");
        ids.clear();
        resetTable();
        c.setUp();
        if (c.document)
            docs->documents[50] = *c.document;
        else
            docs->documents.erase(50);
        pass({c.newWindow}, {inFullList(c.newWindow)}, 0);
        const auto row = table().row(50);
        ASSERT_NE(row, nullptr);
        if (!c.groupMsg) {
            EXPECT_FALSE(row->groupId);
            EXPECT_FALSE(row->groupMsg);
            continue;
        }
        std::string expected = *c.groupMsg;
        expected.replace(expected.find("<g>"), 3, std::to_string(ids.at(*c.groupOf)));
        expected.replace(expected.find("<m>"), 3, std::to_string(ids.at(*c.matched)));
        EXPECT_EQ(row->groupId, ids.at(*c.groupOf));
        EXPECT_EQ(row->groupMsg, expected);
        // Written back, and the matched row unchanged.
        const auto stored = rows();
        const auto it =
            std::find_if(stored.begin(), stored.end(), [](const auto& r) { return r.number == 50; });
        ASSERT_NE(it, stored.end());
        EXPECT_EQ(it->groupMsg, expected);
        EXPECT_EQ(center->posts().back().message.groupmsgopt(), expected);
    }
}

TEST_F(GroupingTest, TwoNewWindowsNeverJoinOneGroupAndLiveRowsAreNoCandidates) {
    const QRectF r(0, 0, 100, 100);
    const auto first = ended(30, "doc", r, std::nullopt);
    const auto second = ended(31, "doc", r, std::nullopt);  // newer, its own group
    // A live window with the same title and bounds, vanishing in this pass.
    const auto live = window(40, QString("doc"), r);
    pass({live}, {inFullList(live)}, 0);

    const auto a = window(41, QString("doc"), r), b = window(42, QString("doc"), r);
    pass({a, b}, {inFullList(a), inFullList(b)}, 1);
    // 40 joined `second` (the newest) in pass 1, which claims that group.
    EXPECT_EQ(table().row(40), nullptr);
    const auto stored = rows();
    std::map<std::uint32_t, std::optional<std::int64_t>> groups;
    for (const auto& row : stored) groups[row.number] = row.groupId;
    EXPECT_EQ(groups[40], second);
    EXPECT_EQ(groups[41], first);
    EXPECT_EQ(groups[42], std::nullopt);  // 40's row is closed only after the new windows
    EXPECT_EQ(stored.size(), 5u);
}

}  // namespace
