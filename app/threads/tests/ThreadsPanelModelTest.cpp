#include <gtest/gtest.h>

#include <algorithm>

#include "MainQueue.h"
#include "browser/BrowserThreadStore.h"
#include "threads/ThreadsPanelModel.h"

using namespace tavrinox;
using mnemix::BrowserThread;
using mnemix::WebRoot;

namespace {

WebRoot root(std::int64_t id, std::int64_t window, std::int64_t index, bool focus = false,
             std::optional<std::string> title = std::nullopt, std::int64_t open = 1,
             std::int64_t closed = 0) {
    WebRoot r;
    r.visit.id = id;
    r.visit.windowId = window;
    r.visit.index = index;
    r.visit.title = std::move(title);
    r.visit.urlString = "https://example.com/" + std::to_string(id);
    r.visit.webSessionId = 40 + window;
    r.hasFocus = focus;
    r.openTabsCount = open;
    r.closedTabsCount = closed;
    for (std::int64_t t = 0; t < open; ++t) r.openTabsId.push_back(id * 100 + t);
    return r;
}

std::vector<std::int64_t> ids(const std::vector<WebRoot>& roots) {
    std::vector<std::int64_t> out;
    for (const auto& r : roots) out.push_back(r.visit.id);
    return out;
}

// A panel model over a fixed list of trees and its own store; no recorder
// link, so no browser call leaves.
struct Panel {
    std::vector<WebRoot> trees;
    mnemix::BrowserThreadStore store{[] { return std::shared_ptr<mnemix::sql::DatabasePool>(); }};
    ThreadsPanelModel model{ThreadsPanelServices{[this] { return trees; }, &store,
                                                 [] { return std::shared_ptr<RecorderCommunicator>(); }}};
};

}  // namespace

TEST(ThreadsPanelModel, CardsAreTheFocusedWindowsTreesInTabOrder) {
    // Window 7 holds the focused tab; the tree of visit 3 is listed once per
    // open visit; visit 6 is the page of visit 2's tab seen again, visit 8
    // a new tree in visit 5's tab, whose tree lives on in another tab.
    const auto inTab = [](WebRoot r, std::int64_t tab, std::vector<std::int64_t> open) {
        r.visit.tabId = tab;
        r.openTabsId = std::move(open);
        return r;
    };
    const std::vector<WebRoot> trees{root(1, 9, 0),
                                     inTab(root(2, 7, 2), 12, {12}),
                                     root(3, 7, 0, true),
                                     root(4, 9, 1),
                                     inTab(root(5, 7, 1), 15, {16}),
                                     root(3, 7, 0, true),
                                     inTab(root(6, 7, 2), 12, {12}),
                                     inTab(root(8, 7, 1), 15, {15})};
    EXPECT_EQ(ids(focusedWindowRoots(trees)), (std::vector<std::int64_t>{3, 5, 8, 6}));
    EXPECT_TRUE(focusedWindowRoots({root(1, 9, 0), root(2, 7, 1)}).empty());
}

TEST(ThreadsPanelModel, TitlesOfSearchPagesReadAsNames) {
    struct Case {
        std::string title, expected;
    } cases[] = {
        {"weather radar - Google Search", "Weather Radar"},
        {"wEATHER   rADAR - Google Search", "Weather   Radar"},
        {"élan vital - Google Search", "Élan Vital"},
        {"a - Google Search page", "a - Google Search page"},
        {"x - Google Search - Google Search", "x - Google Search - Google Search"},
        {"News - google search", "News - google search"},
        {" - Google Search", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(suggestedThreadTitle(c.title), c.expected) << c.title;
}

TEST(ThreadsPanelModel, QueryWordsMatchPartsOfTitleWordsOrTags) {
    EXPECT_EQ(queryWords("  Foo  bar "), (std::vector<std::string>{"foo", "bar"}));
    EXPECT_EQ(queryWords("Foo\tbar"), (std::vector<std::string>{"foo\tbar"}));
    EXPECT_TRUE(queryWords(" \n  ").empty());
    const auto thread = [](std::string title, std::vector<std::string> tags) {
        return BrowserThread(mnemix::Date::now(), std::move(title), std::nullopt, std::move(tags), {}, 0);
    };
    struct Case {
        const char* name;
        BrowserThread thread;
        bool matches;
    } cases[] = {
        {"both in the title", thread("Foolish Barbecue", {}), true},
        {"one in a tag", thread("Foo", {"Barn"}), true},
        {"one missing", thread("Foo", {}), false},
        {"not across words", thread("Fo obar", {}), false},
        {"both in tags", thread("Trip", {"FOOD", "crowbar"}), true},
    };
    const auto words = queryWords("  Foo  bar ");
    for (const auto& c : cases) EXPECT_EQ(threadMatches(c.thread, words), c.matches) << c.name;
    EXPECT_TRUE(threadMatches(thread("Anything", {}), {}));
}

TEST(ThreadsPanelModel, SuggestionsKeepStoreOrder) {
    Panel panel;
    auto older = panel.store.createThread("Foolish Barbecue", std::nullopt, {}, {}, 1);
    auto newer = panel.store.createThread("Food", std::nullopt, {"bar"}, {}, 1);
    auto other = panel.store.createThread("Weather", std::nullopt, {}, {}, 1);
    EXPECT_EQ(panel.model.suggestions("foo bar"), (std::vector{newer, older}));
    EXPECT_EQ(panel.model.suggestions("   "), (std::vector{other, newer, older}));
}

TEST(ThreadsPanelModel, TabSumsTitleAndFilingIntoAThread) {
    Panel panel;
    panel.trees = {root(1, 7, 0, true, "weather radar - Google Search", 3, 2),
                   root(2, 7, 1, false, std::nullopt, 1), root(3, 7, 2)};
    panel.model.reloadRoots();
    const std::vector<int> selection{1, 0, 9};
    EXPECT_EQ(panel.model.tabCount(selection), 6);
    EXPECT_EQ(panel.model.title(selection), "Weather Radar");
    EXPECT_EQ(panel.model.title({}), "");

    auto thread = panel.store.createThread("Trip", mnemix::BrowserThread::TagType::todo, {"x"}, {1, 2}, 4);
    panel.model.didSelectSuggestion(thread);
    EXPECT_EQ(panel.model.tabCount(selection), 10);
    EXPECT_EQ(panel.model.title(selection), "Trip");

    // The union of the thread's roots and the new ones.
    // Without a recorder link no browser call is made, so the title stays.
    bool closed = false;
    ASSERT_TRUE(panel.model.fileSelectedTabs({1, 2}, "  Trip again \n", [&] { closed = true; }));
    testsupport::drainMainQueue();
    EXPECT_FALSE(closed);
    std::vector<std::int64_t> stored = thread->rootIDs;
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(thread->title, "Trip again");
    EXPECT_EQ(thread->tabCount, 4 + 1 + 1);
    EXPECT_FALSE(panel.model.selectedThread());
    EXPECT_TRUE(panel.model.selectedTags().empty());

    // An empty title takes the first root's title, or its address.
    ASSERT_TRUE(panel.model.fileSelectedTabs({2, 1}, " ", [] {}));
    EXPECT_EQ(panel.store.allThreads().front()->title, "https://example.com/2");
    EXPECT_EQ(panel.store.allThreads().front()->rootIDs, (std::vector<std::int64_t>{2, 3}));
    EXPECT_FALSE(panel.model.fileSelectedTabs({}, "Nothing", [] {}));
    EXPECT_EQ(panel.store.allThreads().size(), 2u);
}

TEST(ThreadsPanelModel, DroppingASuggestionKeepsOnlyUnchangedTagsAndKind) {
    Panel panel;
    auto thread = panel.store.createThread("Trip", mnemix::BrowserThread::TagType::todo, {"x"}, {}, 1);
    panel.model.didSelectSuggestion(thread);
    panel.model.didSelectSuggestion(nullptr);
    EXPECT_EQ(panel.model.selectedTags(), thread->tags);
    EXPECT_EQ(panel.model.selectedTagType(), thread->tagType);
    EXPECT_FALSE(panel.model.selectedThread());

    panel.model.didSelectSuggestion(thread);
    panel.model.tagsDidChange({"x", "y"}, mnemix::BrowserThread::TagType::todo);
    panel.model.didSelectSuggestion(nullptr);
    EXPECT_TRUE(panel.model.selectedTags().empty());
    EXPECT_EQ(panel.model.selectedTagType(), mnemix::BrowserThread::TagType::todo);
}
