// test-labels: display
// The frame details panel over a real activity database: the loading and
// "Not captured" states, the document, title and tab lines with their cuts by
// user-perceived characters, lookups of an earlier frame that finish late,
// the text marker of a stored reading, and what Open, Copy and the window
// filter hand on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QProgressBar>
#include <deque>

#include "../../../ui/tests/UiTestSupport.h"
#include "DetailsFixture.h"
#include "HangGuard.h"
#include "ManualTimers.h"
#include "db/FrameOCR.h"
#include "search/FrameCollection.h"
#include "timeline/details/FrameDetailsController.h"

namespace {

using namespace tavrinox;
using namespace std::chrono_literals;
using mnemix::Date;

QString repeated(const QString& unit, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(FrameDetailsCuts, CountUserPerceivedCharacters) {
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");  // two code points, one character
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    struct Case {
        const char* name;
        QString text;
        QString end;    // keepEnd(…, 86, 79)
        QString start;  // keepStart(…, 85, 79)
    };
    const QString a85 = repeated("a", 85), a86 = repeated("a", 86);
    const QString e86 = repeated(thumb, 86);
    const QString mixed = family + repeated("b", 84) + thumb;  // 86 characters
    const Case cases[] = {
        {"85 letters", a85, a85, a85},
        {"86 letters", a86, QStringLiteral("\u2026") + repeated("a", 79),
         repeated("a", 79) + QStringLiteral("\u2026")},
        {"86 emoji", e86, QStringLiteral("\u2026") + repeated(thumb, 79),
         repeated(thumb, 79) + QStringLiteral("\u2026")},
        {"85 emoji", repeated(thumb, 85), repeated(thumb, 85), repeated(thumb, 85)},
        {"family first", mixed, QStringLiteral("\u2026") + repeated("b", 78) + thumb,
         family + repeated("b", 78) + QStringLiteral("\u2026")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keepEnd(c.text, 86, 79), c.end) << c.name;
        EXPECT_EQ(keepStart(c.text, 85, 79), c.start) << c.name;
    }
}

class FrameDetailsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.fillTypicalMoment();
        windows = mnemix::HistorizedActiveWindowState(store.pool).windowStateWithoutMeasurement(store.at);
        ASSERT_EQ(windows.size(), 2u);
        // The editor's text was read in the frame of the moment.
        store.pool->write([&](mnemix::sql::Database& db) {
            mnemix::FrameOCR reading(1, store.at, "notes.txt", "Editor", "org.example.editor", std::nullopt,
                                     std::nullopt, "some text");
            reading.insert(db);
        });
    }
    void TearDown() override { uitest::pointerAway(); }

    FrameDetailsServices services(bool queued) {
        FrameDetailsServices s;
        auto pool = store.pool;
        s.tabsAt = [pool](Date at) {
            return pool->read([&](mnemix::sql::Database& db) { return tabVisitsAt(db, at); });
        };
        s.textRecognised = [pool](std::int64_t id, Date at) -> std::optional<bool> {
            return pool->read([&](mnemix::sql::Database& db) { return textRecognisedIn(db, id, at); });
        };
        s.activeSpace = [](Date) {
            SpaceActivation a;
            a.persistentID = "space-1";
            a.name = "Writing";
            return std::optional(a);
        };
        s.duringLifetime = [this](const mnemix::ActiveWindow& w) {
            if (lifetimeFails) throw std::runtime_error("disk I/O error");
            return std::vector<mnemix::ActiveWindow>{w, w};
        };
        if (queued) s.background = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        s.setFilter = [this](std::vector<mnemix::DateRange> ranges, std::string description) {
            filterRanges = std::move(ranges);
            filterDescription = std::move(description);
        };
        s.hide = [this] { ++hides; };
        s.openUrl = [this](const QUrl& url) { opened.push_back("open " + url.toString().toStdString()); };
        s.revealFile = [this](const QUrl& url) {
            opened.push_back("reveal " + url.toString().toStdString());
        };
        s.timers = timers.factory();
        return s;
    }

    const mnemix::ActiveWindow& editor() const { return windows[0]; }
    const mnemix::ActiveWindow& browser() const { return windows[1]; }

    detailstest::AppDatabase store;
    std::vector<mnemix::ActiveWindow> windows;
    testsupport::ManualTimers timers;
    std::deque<std::function<void()>> tasks;
    std::vector<mnemix::DateRange> filterRanges;
    std::string filterDescription;
    std::vector<std::string> opened;
    bool lifetimeFails = false;
    int hides = 0;
};

TEST_F(FrameDetailsTest, LoadingThenNotCapturedUnlessAWindowCame) {
    FrameDetailsController panel(services(true));
    // Made before the timeline has a frame: loading, however long it takes.
    timers.advance(5);
    EXPECT_EQ(panel.appName->text(), QStringLiteral("Loading\u2026"));
    panel.show(std::nullopt, store.at);
    EXPECT_EQ(panel.appName->text(), QStringLiteral("Loading\u2026"));
    EXPECT_FALSE(panel.loadingIndicator->isHidden());
    EXPECT_EQ(panel.webUrl->mainTitle(), "\nNo URL\n");
    EXPECT_FALSE(panel.webUrl->isEnabled());
    EXPECT_EQ(panel.docIconName(), "window_url");
    timers.advance(0.9);
    panel.show(editor(), store.at);
    timers.advance(0.5);
    EXPECT_EQ(panel.appName->text(), "Editor");

    panel.show(std::nullopt, store.at.addingTimeInterval(2));
    timers.advance(0.99);
    EXPECT_EQ(panel.appName->text(), QStringLiteral("Loading\u2026"));
    timers.advance(0.02);
    EXPECT_EQ(panel.appName->text(), "Not captured");
    EXPECT_TRUE(panel.loadingIndicator->isHidden());
}

TEST_F(FrameDetailsTest, DocumentLineAndTheOpenersDecidedByTheAddress) {
    FrameDetailsController panel(services(false));
    panel.show(editor(), store.at);
    EXPECT_EQ(panel.webUrl->mainTitle(), "\n/home/user/notes.txt\n");
    EXPECT_TRUE(panel.webUrl->wrapAnywhere);
    EXPECT_EQ(panel.docIconName(), "window_doc");
    EXPECT_FALSE(panel.copyButton->isHidden());
    panel.clickOpen();
    EXPECT_EQ(opened, std::vector<std::string>{"reveal file:///home/user/notes.txt"});

    // A browser's page: its focused tab, opened as a page, never revealed.
    opened.clear();
    panel.show(browser(), store.at);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !panel.browserTabs->isHidden(); }, testsupport::hangGuard));
    EXPECT_EQ(panel.browserTabs->text(), "(3 tabs)");
    EXPECT_EQ(panel.webUrl->mainTitle(), "\nNews of the day\n");
    EXPECT_EQ(panel.webUrl->alternateTitle(), "\nhttps://example.org/news\n");
    EXPECT_FALSE(panel.webUrl->wrapAnywhere);
    EXPECT_EQ(panel.docIconName(), "window_url");
    panel.clickOpen();
    EXPECT_EQ(opened, std::vector<std::string>{"open https://example.org/news"});

    // A document address of another scheme is neither opened nor revealed.
    opened.clear();
    auto odd = editor();
    odd.document = "x-custom-handler://run";
    panel.show(odd, store.at);
    panel.clickOpen();
    EXPECT_TRUE(opened.empty());
}

// A window without an address (a terminal) is named by its stored title,
// read as the timeline reads the window's row; "No URL" only without one.
TEST_F(FrameDetailsTest, AWindowWithoutAnAddressShowsItsTitle) {
    const QString longTitle = repeated("a", 90);
    struct Case {
        const char* name;
        mnemix::sql::DatabaseValue title;
        QString shown;
    };
    const Case cases[] = {
        {"a terminal's title", std::string("user@host: ~/src"), "\nuser@host: ~/src\n"},
        {"a long title cut at its end", longTitle.toStdString(),
         "\n" + repeated("a", 79) + QStringLiteral("\u2026") + "\n"},
        {"no title", mnemix::sql::DatabaseValue(), "\nNo URL\n"},
        {"a blank title", std::string("  "), "\nNo URL\n"},
    };
    QWidget host;
    host.resize(380, 160);
    host.setStyleSheet("background: rgb(60, 60, 70);");
    FrameDetailsController panel(services(false), &host);
    panel.move(20, 20);
    ASSERT_TRUE(uitest::showAndWait(host));
    for (const Case& c : cases) {
        store.execute("update ApplicationWindow set document = null, name = ? where id = 1", {c.title});
        const auto shown =
            mnemix::HistorizedActiveWindowState(store.pool).windowStateWithoutMeasurement(store.at);
        ASSERT_FALSE(shown.empty());
        panel.show(shown[0], store.at);
        EXPECT_EQ(panel.appName->text(), "Editor") << c.name;
        EXPECT_EQ(panel.webUrl->mainTitle(), c.shown) << c.name;
        EXPECT_FALSE(panel.webUrl->isEnabled()) << c.name;
        EXPECT_TRUE(panel.copyButton->isHidden()) << c.name;
        if (&c == &cases[0]) uitest::paintedShot(host, "FrameDetailsTest/terminal-title");
    }
}

TEST_F(FrameDetailsTest, LookupsOfAnEarlierFrameFinishingLateChangeNothing) {
    FrameDetailsController panel(services(true));
    panel.show(browser(), store.at.addingTimeInterval(-100));  // tabs there, no reading
    const auto firstTasks = tasks.size();
    panel.show(editor(), store.at);  // a reading, no tabs
    ASSERT_EQ(firstTasks, 3u) << "space, tabs, marker";
    // The later frame's lookups finish first, the earlier ones after.
    while (tasks.size() > firstTasks) {
        auto task = std::move(tasks.back());
        tasks.pop_back();
        task();
    }
    while (!tasks.empty()) {
        auto task = std::move(tasks.back());
        tasks.pop_back();
        task();
    }
    testsupport::spin(200);
    EXPECT_TRUE(panel.browserTabs->isHidden());
    EXPECT_EQ(panel.webUrl->mainTitle(), "\n/home/user/notes.txt\n");
    EXPECT_FALSE(panel.ocrLabel->isHidden());
    EXPECT_EQ(panel.spaceButton->text(), "Writing");

    // The browser at the moment has no reading: the editor's marker does not stay.
    panel.show(browser(), store.at);
    while (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }
    testsupport::spin(200);
    EXPECT_TRUE(panel.ocrLabel->isHidden());
}

TEST_F(FrameDetailsTest, WindowFilterCopyAndCloseOnScreen) {
    QWidget host;
    host.resize(380, 200);
    host.move(100, 100);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(60, 60, 70));
    host.setPalette(palette);
    host.setAutoFillBackground(true);
    FrameDetailsController panel(services(false), &host);
    panel.move(20, 20);
    panel.resize(panel.sizeHint().expandedTo(QSize(320, 120)));
    ASSERT_TRUE(uitest::showAndWait(host));
    panel.show(browser(), store.at);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !panel.browserTabs->isHidden(); }, testsupport::hangGuard));
    uitest::pointerInto(panel, {60, 20});
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel.closeButton->isVisible(); }));
    testsupport::spin(300);
    uitest::shot(host, "FrameDetailsTest/browser-window");

    // Under the pointer the link shows the page's address, underlined.
    EXPECT_EQ(panel.webUrl->shownTitle(), "\nNews of the day\n");
    uitest::pointerInto(*panel.webUrl);
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel.webUrl->hovered(); }));
    EXPECT_EQ(panel.webUrl->shownTitle(), "\nhttps://example.org/news\n");
    EXPECT_TRUE(panel.webUrl->look().underline);
    uitest::shot(host, "FrameDetailsTest/browser-window-link-hovered");
    uitest::pointerInto(panel, {60, 20});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !panel.webUrl->hovered(); }));
    EXPECT_EQ(panel.webUrl->shownTitle(), "\nNews of the day\n");

    uitest::click(*panel.copyButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel.copyLabel->isVisible(); }));
    EXPECT_EQ(QApplication::clipboard()->text(), "https://example.org/news");
    EXPECT_TRUE(panel.copyButton->isHidden());
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return panel.copyLabel->isHidden() && !panel.copyButton->isHidden(); },
                               testsupport::hangGuard));

    // The window's focus stretch keeps its frames; the frame at its end
    // already shows the window the focus went to.
    auto focused = browser();
    focused.focusHistory = detailstest::focusStore(
        {{store.at.addingTimeInterval(-50), true}, {store.at.addingTimeInterval(-20), false}});
    panel.show(focused, store.at);
    panel.clickFilter();
    EXPECT_EQ(filterDescription, "Window: Browser (#22)");
    ASSERT_EQ(focused.focusDateRanges().size(), 1u);
    const auto stretch = focused.focusDateRanges().front();
    const std::int64_t first = FrameCollection::ticks(stretch.lowerBound);
    const std::int64_t end = FrameCollection::ticks(stretch.upperBound);
    EXPECT_EQ(FrameCollection({first - 1, first, end - 1, end}).filteredByClosedRanges(filterRanges).frames(),
              (std::vector<std::int64_t>{first, end - 1}));
    filterDescription.clear();
    lifetimeFails = true;
    panel.clickFilter();
    EXPECT_TRUE(filterDescription.empty()) << "a failed read filters nothing";

    uitest::click(*panel.closeButton);
    EXPECT_TRUE(testsupport::spinUntil([&] { return hides == 1; }));
}

}  // namespace
