// The facts the window details show: tabs of a moment grouped by window and
// in tab order, the window list in window order, the "n/a" rules, which
// outline the pointer is in and which recorded addresses may be opened.

#include <gtest/gtest.h>

#include "DetailsFixture.h"
#include "tags/capture/WindowDetails.h"

namespace {

using namespace tavrinox;
using namespace detailstest;

mnemix::ActiveWindow window(std::int64_t id, std::string bundle, std::optional<std::int64_t> order,
                            std::optional<bool> onscreen = true) {
    mnemix::ActiveWindow w;
    w.id = id;
    w.bundleIdentifier = std::move(bundle);
    w.localizedName = "App " + std::to_string(id);
    w.order = order;
    w.isOnscreen = onscreen;
    return w;
}

TabVisit tab(std::int64_t visitId, std::optional<std::int64_t> windowId, std::optional<std::int64_t> index,
             std::optional<bool> focus = std::nullopt) {
    TabVisit t;
    t.visitId = visitId;
    t.urlString = "https://example.org/" + std::to_string(visitId);
    t.applicationWindowId = windowId;
    t.index = index;
    t.hasFocus = focus;
    return t;
}

std::vector<std::int64_t> visitIds(const std::vector<TabVisit>& tabs) {
    std::vector<std::int64_t> out;
    for (const auto& t : tabs) out.push_back(t.visitId);
    return out;
}

class WindowDetailsTest : public ::testing::Test {
protected:
    AppDatabase store;  // also names the supported browser
};

TEST_F(WindowDetailsTest, TabsGoToTheirOnScreenBrowserWindowInTabOrder) {
    const std::vector<mnemix::ActiveWindow> windows = {
        window(1, browserId, 0), window(2, browserId, 1, false),  // a browser window off screen
        window(3, "org.example.editor", 2),                       // no browser
        window(4, browserId, 3, std::nullopt),                    // on-screen state unknown
    };
    const auto table = tabsByWindow(windows, {
                                                 tab(10, 1, 2), tab(11, 1, std::nullopt), tab(12, 1, 0),
                                                 tab(13, 1, 2),  // equal index: read order
                                                 tab(14, 2, 0), tab(15, 3, 0), tab(16, std::nullopt, 0),
                                                 tab(17, 9, 0),  // names no window of the moment
                                             });
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(visitIds(table.at(1)), (std::vector<std::int64_t>{12, 10, 13, 11}));
}

TEST_F(WindowDetailsTest, WindowListKeepsOnScreenWindowsInWindowOrder) {
    const auto list = onscreenInOrder({
        window(1, "a", 2),
        window(2, "a", 0),
        window(3, "a", std::nullopt),  // counts as −1: before order 0
        window(4, "a", 0, false),
        window(5, "a", 1, std::nullopt),
        window(6, "a", 0),
    });
    std::vector<std::int64_t> ids;
    for (const auto& w : list) ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 6, 1}));
}

TEST_F(WindowDetailsTest, DetailTextsFallBackToNotAvailable) {
    struct Case {
        const char* name;
        std::string bundle;
        std::optional<std::string> document;
        std::vector<TabVisit> tabs;
        QString doc, url;
    };
    TabVisit titled = tab(1, 1, 0, true);
    titled.title = "Front page";
    const TabVisit untitled = tab(2, 1, 0, true);
    const Case cases[] = {
        {"editor with a document", "org.example.editor", "file:///notes.txt", {}, "file:///notes.txt", "n/a"},
        {"editor without a document", "org.example.editor", std::nullopt, {}, "n/a", "n/a"},
        {"focused tab with a title", browserId, "doc", {titled}, "Front page", "https://example.org/1"},
        {"focused tab without a title", browserId, "doc", {untitled}, "doc", "https://example.org/2"},
        {"untitled tab, no document", browserId, std::nullopt, {untitled}, "n/a", "https://example.org/2"},
        {"tabs but none focused", browserId, std::nullopt, {tab(3, 1, 0, false), tab(4, 1, 1)}, "n/a", "n/a"},
    };
    for (const Case& c : cases) {
        auto w = window(1, c.bundle, 0);
        w.document = c.document;
        const auto texts = windowDetailsTexts(w, focusedTab(c.tabs));
        EXPECT_EQ(texts.app, "App 1") << c.name;
        EXPECT_EQ(texts.doc, c.doc) << c.name;
        EXPECT_EQ(texts.url, c.url) << c.name;
    }
}

TEST_F(WindowDetailsTest, PointerIsInTheFirstOutlineHoldingIt) {
    const std::vector<QRectF> rects = {{100, 100, 200, 100}, {150, 150, 300, 300}};
    struct Case {
        QPointF at;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {{200, 160}, 0},             // both hold it: the earlier window
        {{100, 100}, 0},             // minimum edges are inside
        {{300, 150}, 1},             // on the first one's maximum x edge: the next one
        {{120, 200}, std::nullopt},  // first one's maximum y edge, left of the second
        {{449.9, 449.9}, 1},
        {{450, 300}, std::nullopt},
        {{50, 50}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstRectContaining(rects, c.at), c.index) << c.at.x() << "," << c.at.y();
}

TEST_F(WindowDetailsTest, OnlyWebPagesAreHandedToTheDesktop) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b=c", true}, {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG", true},       {"file:///bin/sh", false},
        {"javascript:alert(1)", false},      {"x-custom-handler://run", false},
        {"/home/user/app.desktop", false},   {"https://", false},
    };
    for (const auto& [text, web] : cases) EXPECT_EQ(isWebAddress(QUrl(text)), web) << text;
}

// Read back from the stored rows: addresses, titles and attributes of the
// visits running at the moment; an ended visit is gone.
TEST_F(WindowDetailsTest, TabsOfAMomentAreReadFromTheActivityDatabase) {
    store.fillTypicalMoment();
    store.addTab({"https://example.org/closed", "Closed", 2, 1, false, store.at.addingTimeInterval(-10)});
    const auto tabs = store.pool->read([&](mnemix::sql::Database& db) { return tabVisitsAt(db, store.at); });
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].urlString, "https://example.org/docs");
    EXPECT_EQ(tabs[0].title, "Docs");
    EXPECT_EQ(tabs[0].index, 2);
    EXPECT_EQ(tabs[1].hasFocus, true);
    EXPECT_EQ(tabs[2].title, std::nullopt);
    EXPECT_EQ(tabs[2].applicationWindowId, 2);
}

}  // namespace
