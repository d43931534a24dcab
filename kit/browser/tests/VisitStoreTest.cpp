#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BrowserStoreFixture.h"
#include "browser/VisitStore.h"
#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/DateFormatting.h"

using namespace mnemix;
using browsertest::utc;

namespace {

const Date t0 = utc(2024, 5, 1, 9, 0, 0);
const Date kClock = utc(2024, 6, 1);

WebURL address(std::int64_t id, const std::string& url) {
    return WebURL::fromJSON({{"id", id}, {"createdAt", t0.sinceReference}, {"url", url}});
}

struct VisitSpec {
    std::int64_t id;
    std::int64_t urlId = 1;
    std::optional<std::int64_t> referrer = std::nullopt;
    double createdAfter = 0;  // seconds after t0
    std::optional<double> endedAfter = std::nullopt;
    std::string title = "Title";
    std::int64_t windowId = 1;
    std::int64_t index = 0;
    bool focus = false;
    std::optional<std::int64_t> applicationWindowId = 7;
    std::optional<double> focusDuration = std::nullopt;
};

// A stored visit with the first step of its history at its creation.
WebURLVisitRef visit(const VisitSpec& s) {
    const Date created = t0.addingTimeInterval(s.createdAfter);
    std::optional<Date> ended;
    if (s.endedAfter) ended = t0.addingTimeInterval(*s.endedAfter);
    auto v = WebURLVisit::make(s.id, created, 1, 100 + s.id, s.urlId, s.referrer, "link", std::nullopt,
                               std::nullopt, std::nullopt, ended,
                               ended ? std::optional<std::string>("close") : std::nullopt, s.title,
                               s.windowId, s.applicationWindowId, s.index, s.focus, kClock);
    v->focusDuration = s.focusDuration;
    return v;
}

WebURLVisitRef withoutHistory(WebURLVisitRef v) {
    v->historyBlob.reset();
    v->historyUpdatedTs.reset();
    return v;
}

std::vector<std::string> displays(const Visit& v) {
    std::vector<std::string> out;
    for (const auto& r : v.related()) out.push_back(r.display);
    return out;
}

}  // namespace

TEST(VisitRecord, CopiesTheVisitAndFillsAbsentValues) {
    auto full = visit({.id = 5, .referrer = 4, .title = "Full", .windowId = 3, .index = 2, .focus = true});
    auto bare = WebURLVisit::make(6, t0, 1, 2, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, kClock);
    struct Case {
        const char* name;
        WebURLVisitRef source;
        std::string title;
        std::int64_t windowId, index;
        bool hasFocus;
    };
    const Case cases[] = {
        {"values copied", full, "Full", 3, 2, true},
        {"absent ones take the defaults", bare, "", -1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Visit::Record::from(c.source);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->id, *c.source->id);
        EXPECT_EQ(r->title, c.title);
        EXPECT_EQ(r->windowId, c.windowId);
        EXPECT_EQ(r->index, c.index);
        EXPECT_EQ(r->hasFocus, c.hasFocus);
        EXPECT_EQ(r->historyBlob, c.source->historyBlob);
        EXPECT_EQ(r->webUrlVisit, c.source) << "the visit itself, for the filter";
    }
    auto unsaved = visit({.id = 1});
    unsaved->id.reset();
    EXPECT_FALSE(Visit::Record::from(unsaved));
    VisitStore store;
    store.add(unsaved);
    EXPECT_TRUE(store.visitsById().empty()) << "a visit without row id is refused";
}

TEST(VisitRecord, FieldListDescriptionNamesEveryFieldInOrder) {
    auto v = visit(
        {.id = 9, .urlId = 4, .referrer = 8, .endedAfter = 90, .title = "Docs", .windowId = 2, .index = 1});
    v->transitionQualifiers = std::vector<std::string>{"from_address_bar", "forward"};
    v->focusDuration = 12.5;
    const auto record = *Visit::Record::from(v);
    const std::string blob = std::to_string(v->historyBlob->size()) + " bytes";
    EXPECT_EQ(record.fieldListDescription(),
              "id\n  9\nwebSessionId\n  1\ntabId\n  109\nwebURLId\n  4\nreferringWebURLVisitId\n  8\n"
              "transition\n  link\ntransitionQualifiers\n  [\"from_address_bar\", \"forward\"]\n"
              "createdAt\n  2024-05-01 09:00:00 +0000\nnavigatedToAt\n  nil\ndomReadyAt\n  nil\n"
              "endedAt\n  2024-05-01 09:01:30 +0000\ncloseReason\n  close\ntitle\n  Docs\nwindowId\n  2\n"
              "index\n  1\nlastFocusChangeAt\n  2024-05-01 09:00:00 +0000\nhasFocus\n  false\n"
              "focusDuration\n  12.5\napplicationWindowId\n  7\nhistoryBlob\n  " +
                  blob + "\nhistoryUpdatedTs\n  " + std::to_string(*v->historyUpdatedTs));
}

TEST(VisitStore, AddingAddressesAndVisits) {
    VisitStore store;
    EXPECT_EQ(store.minDate(), Date::distantFuture());
    EXPECT_EQ(store.maxDate(), Date::distantPast());
    EXPECT_TRUE(store.visitIds("").empty());
    EXPECT_TRUE(store.filter({"a"}, 5).empty());
    EXPECT_TRUE(store.openVisitIds(kClock).empty());

    // A visit before its address keeps no address even after it arrives.
    store.add(visit({.id = 1, .urlId = 1, .createdAfter = 50, .title = "Early"}));
    store.add(address(1, "https://News.example/"));
    store.add(visit({.id = 2, .urlId = 1, .createdAfter = 10, .endedAfter = 20}));
    EXPECT_FALSE(store.visit(1)->visitUrl());
    EXPECT_EQ(store.visit(1)->searchString, "nourl early");
    EXPECT_EQ(store.url(1)->visits, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(store.visit(2)->searchString, "https://news.example/ title");
    EXPECT_EQ(store.minDate(), t0.addingTimeInterval(10));
    EXPECT_EQ(store.maxDate(), t0.addingTimeInterval(50));
    EXPECT_EQ(store.openNow(), (std::set<std::int64_t>{1}));

    // A refreshed address keeps its visits; a refreshed visit its address,
    // children and search text, and leaves the open set once it ended.
    store.add(address(1, "https://news.example/renamed"));
    EXPECT_EQ(store.url(1)->visits, (std::vector<std::int64_t>{2}));
    store.add(visit({.id = 1, .urlId = 1, .createdAfter = 50, .endedAfter = 60, .title = "Renamed"}));
    EXPECT_TRUE(store.openNow().empty());
    EXPECT_FALSE(store.visit(1)->visitUrl());
    EXPECT_EQ(store.visit(1)->searchString, "nourl early") << "made once";
    EXPECT_EQ(store.visit(1)->searchKey(), "url#1 id#1 renamed nourl");
    EXPECT_EQ(store.visitIds("RENAMED"), (std::vector<std::int64_t>{1, 2})) << "title and address";
    EXPECT_TRUE(store.filter({"renamed"}, 5).empty()) << "the filter reads the first search text";
    EXPECT_EQ(store.visit(2)->searchKey(), "url#1 id#2 title https://news.example/renamed");
}

TEST(VisitStore, SearchTextsUseTheFullLowerCaseMapping) {
    VisitStore store;
    store.add(address(1, "https://ÉCOLE.example/"));
    store.add(visit({.id = 1, .title = "İstanbul STRASSE"}));
    EXPECT_EQ(store.visit(1)->searchString, "https://école.example/ i̇stanbul strasse");
    EXPECT_EQ(store.visitIds("ÉCOLE"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(store.visitIds("İSTANBUL"), (std::vector<std::int64_t>{1}));
}

TEST(VisitStore, ReferrerLinksAndRelated) {
    VisitStore store;
    store.add(address(1, "https://a/"));
    // A child before its referrer stays unlinked until it is added again.
    store.add(visit({.id = 3, .referrer = 1}));
    store.add(visit({.id = 1, .referrer = -1}));
    EXPECT_TRUE(store.visit(1)->childIds().empty());
    store.add(visit({.id = 9, .referrer = 1}));
    store.add(visit({.id = 7, .referrer = 1}));
    store.add(visit({.id = 3, .referrer = 1}));
    store.add(visit({.id = 3, .referrer = 1}));  // again: nothing changes
    EXPECT_EQ(displays(*store.visit(1)), (std::vector<std::string>{"id#1", ">3", ">7", ">9"}));
    EXPECT_EQ(displays(*store.visit(3)), (std::vector<std::string>{"id#3", "<1"}));
    EXPECT_EQ(store.visit(1)->related()[1], (Visit::Related{">3", 3}));
    EXPECT_EQ(store.rootId(3), -1) << "a referrer the store lacks is the root";
    EXPECT_EQ(*store.visit(3), *Visit::make(*Visit::Record::from(visit({.id = 3})), nullptr)) << "by id";

    store.add(visit({.id = 12, .referrer = 7}));
    store.add(visit({.id = 15, .referrer = 12}));
    EXPECT_EQ(store.treeIds(1), (std::vector<std::int64_t>{1, 3, 7, 12, 15, 9}));
    EXPECT_EQ(store.treeIds(7), (std::vector<std::int64_t>{7, 12, 15}));
    EXPECT_TRUE(store.treeIds(404).empty());
    EXPECT_EQ(store.rootId(404), 404);
}

TEST(VisitStore, LoopsEndAndLongChainsDoNotRecurse) {
    VisitStore loop;
    loop.add(visit({.id = 1, .referrer = 3}));
    loop.add(visit({.id = 2, .referrer = 1}));
    loop.add(visit({.id = 3, .referrer = 2}));
    loop.add(visit({.id = 1, .referrer = 3}));  // links 1 under 3
    EXPECT_EQ(loop.rootId(1), 2) << "the last id before the walk repeats";
    EXPECT_EQ(loop.treeIds(1), (std::vector<std::int64_t>{1, 2, 3}));

    VisitStore chain;
    const std::int64_t n = 100000;
    const auto base = withoutHistory(visit({.id = 1}));
    for (std::int64_t id = 1; id <= n; ++id) {
        auto v = WebURLVisit::copyOf(*base);
        v->id = id;
        if (id > 1) v->referringWebURLVisitId = id - 1;
        chain.add(v);
    }
    EXPECT_EQ(chain.rootId(n), 1);
    const auto tree = chain.treeIds(1);
    ASSERT_EQ(tree.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(tree.front(), 1);
    EXPECT_EQ(tree.back(), n);
}

TEST(Visit, StateAtTheEdges) {
    const auto v =
        Visit::make(*Visit::Record::from(visit({.id = 1, .createdAfter = 10, .endedAfter = 20})), nullptr);
    struct Case {
        double at;
        Visit::State state;
    };
    const Case cases[] = {{9.999, Visit::State::future},
                          {10, Visit::State::open},
                          {15, Visit::State::open},
                          {20, Visit::State::open},
                          {20.001, Visit::State::closed}};
    for (const auto& c : cases) EXPECT_EQ(v->state(t0.addingTimeInterval(c.at)), c.state) << c.at;
    const auto open = Visit::make(*Visit::Record::from(visit({.id = 2})), nullptr);
    EXPECT_EQ(open->state(Date::distantFuture()), Visit::State::open);
}

TEST(Visit, AtADateUsesTheHistoryOfOpenVisitsOnly) {
    auto source = visit({.id = 1, .endedAfter = 120, .title = "First", .windowId = 1, .index = 0});
    source->title = "Second";
    source->index = 4;
    source->windowId = 2;
    source->hasFocus = true;
    source->applicationWindowId = std::nullopt;
    source->updateHistory(t0.addingTimeInterval(60), kClock);
    auto v = Visit::make(*Visit::Record::from(source), nullptr);
    v->insertChildId(5);

    std::shared_ptr<Visit> early;
    const std::string out = browsertest::capturedStdout([&] { early = v->at(t0.addingTimeInterval(30)); });
    EXPECT_NE(early, v);
    EXPECT_EQ(early->record().title, "First");
    EXPECT_EQ(early->record().index, 0);
    EXPECT_EQ(early->record().windowId, 1);
    EXPECT_FALSE(early->record().hasFocus);
    EXPECT_EQ(early->record().applicationWindowId, 7);
    EXPECT_EQ(early->childIds(), (std::set<std::int64_t>{5}));
    EXPECT_EQ(displays(*early), (std::vector<std::string>{"id#1", ">5"}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(v->record().title, "Second") << "the stored visit stays as it is";
    // At its end: the latest values; a found absent value makes the field absent.
    auto late = v->at(t0.addingTimeInterval(120));
    EXPECT_EQ(late->record().title, "Second");
    EXPECT_FALSE(late->record().applicationWindowId);
    // Not ended: every moment answers with the latest values.
    auto running = source;
    running->endedAt.reset();
    auto open = Visit::make(*Visit::Record::from(running), nullptr);
    EXPECT_EQ(open->at(t0.addingTimeInterval(30))->record().title, "Second");

    struct Same {
        const char* name;
        std::shared_ptr<Visit> visit;
        Date at;
    };
    auto bare = Visit::make(*Visit::Record::from(withoutHistory(visit({.id = 3}))), nullptr);
    const Same same[] = {{"future", v, t0.addingTimeInterval(-1)},
                         {"closed", v, t0.addingTimeInterval(121)},
                         {"no history", bare, t0.addingTimeInterval(1)}};
    for (const auto& c : same) EXPECT_EQ(c.visit->at(c.at), c.visit) << c.name;

    auto broken = visit({.id = 4, .title = "Broken"});
    broken->historyBlob = Data{1, 2, 3};
    auto b = Visit::make(*Visit::Record::from(broken), nullptr);
    std::shared_ptr<Visit> same2;
    EXPECT_EQ(browsertest::capturedStdout([&] { same2 = b->at(t0.addingTimeInterval(1)); }),
              "at(date:) cannot parse! id#4 url#1 Broken\n");
    EXPECT_EQ(same2, b);

    // A moment before the first history entry finds no value: each field
    // keeps its value, with a line per field.
    auto before = visit({.id = 6, .createdAfter = 100, .endedAfter = 200, .title = "Kept", .index = 3});
    auto old = Visit::make(*Visit::Record::from(before), nullptr);
    auto r = old->record();
    r.createdAt = t0;  // open at t0, history starts at t0 + 100
    old->setRecord(r);
    std::shared_ptr<Visit> kept;
    EXPECT_EQ(browsertest::capturedStdout([&] { kept = old->at(t0.addingTimeInterval(50)); }),
              "at(date:) using default value 3 - should not happen!\n"
              "at(date:) using default value false - should not happen!\n"
              "at(date:) using default value 7 - should not happen!\n"
              "at(date:) using default value 1 - should not happen!\n"
              "at(date:) using default value Kept - should not happen!\n");
    EXPECT_NE(kept, old);
    EXPECT_EQ(kept->record().title, "Kept");
}

TEST(Visit, FocusRangesDescriptionsAndHistoryDump) {
    auto source = visit({.id = 1, .title = "Page", .windowId = 2, .index = 3});
    source->hasFocus = true;
    source->updateHistory(t0.addingTimeInterval(10), kClock);
    source->hasFocus = false;
    source->updateHistory(t0.addingTimeInterval(40.5), kClock);
    source->hasFocus = true;
    source->updateHistory(t0.addingTimeInterval(100), kClock);
    const auto url = std::make_shared<VisitURL>(VisitURL::Record{1, t0, "https://a/"});
    auto v = Visit::make(*Visit::Record::from(source), url);
    // Open: the last focus reaches the given now.
    const auto ranges = v->focusRanges(t0.addingTimeInterval(110));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].lowerBound, t0.addingTimeInterval(10));
    EXPECT_EQ(ranges[0].upperBound, t0.addingTimeInterval(40.5));
    EXPECT_EQ(ranges[1].upperBound, t0.addingTimeInterval(110));
    EXPECT_EQ(v->focusDescription(t0.addingTimeInterval(110)),
              "Focus count:2 duration:40.50 wti:(2,101,3) appWindow:7");
    // Ended: up to the end, whatever now is.
    auto r = v->record();
    r.endedAt = t0.addingTimeInterval(101);
    v->setRecord(r);
    EXPECT_EQ(v->focusRanges(kClock).back().upperBound, t0.addingTimeInterval(101));

    const auto lines = v->historyDescription();
    const std::vector<std::string> expected = {"*title*",
                                               asDate(t0) + " Page",
                                               "*applicationWindowId*",
                                               asDate(t0) + " 7",
                                               "*index*",
                                               asDate(t0) + " 3",
                                               "*focus*",
                                               asDate(t0) + " false",
                                               asDate(t0.addingTimeInterval(10)) + " true",
                                               asDate(t0.addingTimeInterval(40.5)) + " false",
                                               asDate(t0.addingTimeInterval(100)) + " true",
                                               "*windowId*",
                                               asDate(t0) + " 2"};
    EXPECT_EQ(lines, expected);

    auto bare = Visit::make(*Visit::Record::from(withoutHistory(visit({.id = 2, .windowId = 4, .index = 5}))),
                            nullptr);
    auto noWindow = bare->record();
    noWindow.applicationWindowId.reset();
    bare->setRecord(noWindow);
    EXPECT_TRUE(bare->focusRanges().empty());
    EXPECT_EQ(bare->focusDescription(), "Focus count:0 duration:0.00 wti:(4,102,5) appWindow:<nil>");
    EXPECT_EQ(bare->historyDescription(), (std::vector<std::string>{"** no history **"}));

    EXPECT_EQ(v->urlDescription(), "url#1 visits:0 https://a/");
    EXPECT_EQ(bare->urlDescription(), "url#1 visits:0 nourl");
    EXPECT_EQ(v->timeRangeDescription(), asDate(t0) + "-" + asDate(t0.addingTimeInterval(101)));
    EXPECT_EQ(bare->timeRangeDescription(), asDate(t0));
    EXPECT_EQ(v->transitionDescription(), "link -");
    auto q = v->record();
    q.transition.reset();
    q.transitionQualifiers = std::vector<std::string>{"a", "b"};
    v->setRecord(q);
    EXPECT_EQ(v->transitionDescription(), "- [\"a\", \"b\"]");
}
