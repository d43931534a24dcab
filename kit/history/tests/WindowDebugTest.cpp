#include <gtest/gtest.h>

#include "history/AttributeSets.h"
#include "history/WindowDebug.h"

using namespace mnemix;
using namespace mnemix::history;

namespace {

const Date kDebugClock = Date::fromTimeIntervalSince1970(1700000000.0);
constexpr double kDebugT = 1622505600.0;  // 2021-06-01 00:00:00 UTC

::ApplicationWindowPB debugWindow(std::int64_t id, bool onscreen, std::optional<std::int64_t> state) {
    ::ApplicationWindowPB w;
    w.set_dbid(id);
    w.set_applicationrunid(3);
    w.set_number(static_cast<std::uint32_t>(id + 100));
    w.set_firstseenatdbl(kDebugT - Date::referenceSince1970);
    w.set_lastseenatdbl(kDebugT + 60 - Date::referenceSince1970);
    w.set_isonscreen(onscreen);
    w.set_orderint64(0);
    w.set_name("Window " + std::to_string(id));
    w.set_focus(false);
    for (double v : {1.0, 2.0, 3.0, 4.0}) w.add_boundsdbl(v);
    if (state) w.set_stateopt(*state);
    return w;
}

TEST(OverlayTransform, TranslationFromTheScreensThenScale) {
    EXPECT_FALSE(overlayTransform(std::nullopt, {QRectF(0, 0, 100, 50)}, 200));

    struct Case {
        const char* name;
        std::vector<QRectF> screens;
        QSizeF presentation;
        double viewWidth;
        QPointF in, out;
    } cases[] = {
        {"no screens: scale only", {}, QSizeF(100, 50), 200, QPointF(10, 10), QPointF(20, 20)},
        {"one screen at the origin",
         {QRectF(0, 0, 100, 50)},
         QSizeF(100, 50),
         50,
         QPointF(10, 10),
         QPointF(5, 5)},
        // minX -1920 of all screens; maxY 1200 of all screens minus the first
        // screen's height 1080.
        {"several screens",
         {QRectF(0, 0, 1920, 1080), QRectF(-1920, 0, 1920, 1200)},
         QSizeF(3840, 1200),
         1920,
         QPointF(0, 0),
         QPointF(960, 60)},
    };
    for (const Case& c : cases) {
        const auto t = overlayTransform(c.presentation, c.screens, c.viewWidth);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->map(c.in), c.out) << c.name;
    }
}

TEST(WindowList, VisibilityByToggles) {
    struct Case {
        const char* name;
        bool onscreen;
        std::optional<std::int64_t> state;
        bool none, hidden, closed, both;  // listed with: no toggle, showHidden, showClosed, both
    } cases[] = {
        {"active", true, std::nullopt, true, true, true, true},
        {"active with another state", true, 0, true, true, true, true},
        {"not on screen", false, std::nullopt, false, true, false, true},
        {"not on screen, lost", false, 1, false, true, false, true},
        {"on screen, lost", true, 1, false, false, false, false},
        {"on screen, closed", true, 2, false, false, true, true},
        {"not on screen, closed", false, 2, false, true, true, true},
    };
    for (const Case& c : cases) {
        const auto w = debugWindow(1, c.onscreen, c.state);
        EXPECT_EQ(isListed(w, false, false), c.none) << c.name;
        EXPECT_EQ(isListed(w, true, false), c.hidden) << c.name;
        EXPECT_EQ(isListed(w, false, true), c.closed) << c.name;
        EXPECT_EQ(isListed(w, true, true), c.both) << c.name;
    }
    EXPECT_EQ(hiddenToggleText(false), "[show hidden]");
    EXPECT_EQ(hiddenToggleText(true), "[hide hidden]");
    EXPECT_EQ(closedToggleText(false), "[show closed]");
    EXPECT_EQ(closedToggleText(true), "[hide closed]");
}

TEST(WindowList, SearchText) {
    auto withDoc = debugWindow(1, true, std::nullopt);
    withDoc.set_documentopt("/Users/me/Notes.txt");
    const auto noDoc = debugWindow(2, true, std::nullopt);
    const auto unknownOwner = debugWindow(3, true, std::nullopt);
    const auto gone = debugWindow(4, true, std::nullopt);
    int lookups = 0;
    const LiveWindowOwnerLookup owner = [&](std::uint32_t number) -> std::optional<LiveWindowOwner> {
        ++lookups;
        if (number == 101 || number == 102) return LiveWindowOwner{"org.Example.Editor"};
        if (number == 103) return LiveWindowOwner{};
        return std::nullopt;
    };
    EXPECT_EQ(searchText(withDoc, owner), "/Users/me/Notes.txt Window 1 org.Example.Editor");
    EXPECT_EQ(searchText(noDoc, owner), "noDoc Window 2 org.Example.Editor");
    EXPECT_EQ(searchText(unknownOwner, owner), "noDoc Window 3 nil");
    EXPECT_EQ(searchText(gone, owner), "noDoc Window 4 noBundle");

    const std::vector<::ApplicationWindowPB> all = {withDoc, noDoc, unknownOwner, gone};
    auto listed = [&](const QString& search) {
        std::vector<std::int64_t> ids;
        for (const auto& w : listedWindows(all, false, false, search, owner)) ids.push_back(w.dbid());
        return ids;
    };
    lookups = 0;
    EXPECT_EQ(listed(""), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(listed("EXAMPLE.editor"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(listed("NODOC"), (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(listed("notes"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(listed("nobundle"), (std::vector<std::int64_t>{4}));
}

TEST(WindowRow, SummaryDatesAndHistoryLines) {
    auto w = debugWindow(7, true, std::nullopt);
    EXPECT_EQ(windowSummaryLine(w),
              "id:7 (1.0, 2.0, 3.0, 4.0) cg:107 run:3 state:open isOnscreen:true order:0");
    EXPECT_EQ(windowDatesLine(w), "firstSeenAt:01.06.2021 00:00:00.0000 lastSeenAt:01.06.2021 00:01:00.0000");
    EXPECT_EQ(windowHistoryLine(w), "?? focus:-1 [dblclick to open]");
    EXPECT_TRUE(windowHistoryListing(w).empty());

    w.set_historyblobopt("not a blob");
    w.mutable_focushistoryopt();
    EXPECT_EQ(windowHistoryLine(w), "?? focus:0 [dblclick to open]");
    EXPECT_TRUE(windowHistoryListing(w).empty());

    // A bounds list shorter than four numbers shows the missing ones as 0.
    w.clear_boundsdbl();
    w.add_boundsdbl(5);
    w.set_stateopt(2);
    EXPECT_EQ(windowSummaryLine(w), "id:7 (5.0, 0.0, 0.0, 0.0) cg:107 run:3 state:2 isOnscreen:true order:0");
}

TEST(WindowRow, HistoryListing) {
    WindowAttributes h;
    h.bounds.append(QRectF(0, 0, 10, 20), kDebugT, kDebugClock);
    h.name.append("Inbox", kDebugT, kDebugClock);
    h.isOnscreen.append(true, kDebugT, kDebugClock);
    h.order.append(0, kDebugT, kDebugClock);
    h.order.append(2, kDebugT + 1.5, kDebugClock);
    h.document.append(std::nullopt, kDebugT, kDebugClock);
    h.metaSpaceId.append(QUuid("{00112233-4455-6677-8899-aabbccddeeff}"), kDebugT, kDebugClock);
    auto w = debugWindow(7, true, std::nullopt);
    const Data blob = h.asData();
    w.set_historyblobopt(std::string(blob.begin(), blob.end()));
    auto* focus = w.mutable_focushistoryopt()->add_values();
    focus->set_time(static_cast<std::int64_t>(kDebugT * 600) + 300);
    focus->set_value(true);

    EXPECT_EQ(windowHistoryLine(w), h.description() + " focus:1 [dblclick to open]");
    EXPECT_EQ(windowHistoryListing(w),
              (std::vector<std::string>{
                  "*bounds*", "01.06.2021 00:00:00.0000 (0.0, 0.0, 10.0, 20.0)", "*name*",
                  "01.06.2021 00:00:00.0000 Inbox", "*isOnscreen*", "01.06.2021 00:00:00.0000 true",
                  "*order*", "01.06.2021 00:00:00.0000 0", "01.06.2021 00:00:01.5000 2", "*document*",
                  "01.06.2021 00:00:00.0000 <nil>", "*focus*", "01.06.2021 00:00:00.5000 true"}));
}

}  // namespace
