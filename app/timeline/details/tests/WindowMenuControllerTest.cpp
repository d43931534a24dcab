// test-labels: display
// The window details over a real activity database: a moment's tabs load
// once the frame rests while hidden and at once while shown, a late answer
// for an earlier moment is dropped; the labels and tab rows of a browser
// and of an editor window; the row's hover, copy, open, filter and the
// reopening of all tabs, driven by the X server's pointer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "../../../ui/tests/UiTestSupport.h"
#include "DetailsFixture.h"
#include "HangGuard.h"
#include "ManualTimers.h"
#include "timeline/details/WindowMenuController.h"

namespace {

using namespace tavrinox;
using namespace std::chrono_literals;
using detailstest::AppDatabase;
using mnemix::Date;

const std::string testName = "WindowMenuControllerTest";

// The screen catches up with the widgets before it is photographed.
void shot(QWidget& host, const std::string& name) {
    testsupport::spin(400);
    uitest::shot(host, testName + "/" + name);
}

struct Calls {
    std::mutex mutex;
    std::vector<double> queried;
    std::vector<std::string> actions;
    std::vector<std::string> reopened;
    std::string reopenedBundle;
    std::vector<mnemix::HalfOpenDateRange> filterRanges;
    std::string filterDescription;

    std::vector<double> dates() {
        std::lock_guard lock(mutex);
        return queried;
    }
};

class WindowMenuControllerTest : public ::testing::Test {
protected:
    void SetUp() override { store.fillTypicalMoment(); }
    void TearDown() override { uitest::pointerAway(); }

    WindowMenuServices services() {
        WindowMenuServices s;
        auto pool = store.pool;
        s.windowsAt = [this, pool](Date at) {
            {
                std::lock_guard lock(calls.mutex);
                calls.queried.push_back(at.timeIntervalSince1970());
            }
            if (beforeAnswer) beforeAnswer(at);
            mnemix::HistorizedActiveWindowState::Result result;
            mnemix::HistorizedActiveWindowState(pool).windowState(
                at, [&](mnemix::HistorizedActiveWindowState::Result r) { result = std::move(r); });
            return result;
        };
        s.visitsAt = [pool](Date at) {
            return pool->read([&](mnemix::sql::Database& db) { return tabVisitsAt(db, at); });
        };
        s.districtAddress = [] { return QStringLiteral("Old Town, Tallinn"); };
        s.quitTimeline = [this] { calls.actions.push_back("quit"); };
        s.openUrl = [this](const QUrl& url) {
            calls.actions.push_back("open " + url.toString().toStdString());
        };
        s.openBrowserWindow = [this](const std::string& bundle, const std::vector<std::string>& urls) {
            calls.actions.push_back("reopen");
            calls.reopenedBundle = bundle;
            calls.reopened = urls;
        };
        s.showFiltered = [this](std::vector<mnemix::HalfOpenDateRange> ranges, std::string description) {
            calls.filterRanges = std::move(ranges);
            calls.filterDescription = std::move(description);
        };
        s.timers = timers.factory();
        return s;
    }

    mnemix::ActiveWindow windowAt(std::int64_t id) {
        for (auto& w :
             mnemix::HistorizedActiveWindowState(store.pool).windowStateWithoutMeasurement(store.at))
            if (w.id == id) return w;
        ADD_FAILURE() << "no window " << id;
        return {};
    }

    // The panel in a shown top-level window, loaded for the moment.
    void showLoaded(WindowMenuController& panel, QWidget& host) {
        host.resize(460, 420);
        host.move(100, 100);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, QColor(60, 60, 70));
        host.setPalette(palette);
        host.setAutoFillBackground(true);
        panel.setParent(&host);
        panel.setGeometry(20, 20, 420, 380);
        ASSERT_TRUE(uitest::showAndWait(host));
        panel.load(store.at);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return !panel.allWebVisits().empty(); }, testsupport::hangGuard));
    }

    AppDatabase store;
    testsupport::ManualTimers timers;
    Calls calls;
    std::function<void(Date)> beforeAnswer;
};

TEST_F(WindowMenuControllerTest, HiddenPanelLoadsOnlyTheMomentWhereScrubbingRests) {
    WindowMenuController panel(services());
    const Date first = store.at.addingTimeInterval(-1);
    panel.load(first);
    timers.advance(0.2);
    panel.load(store.at);
    timers.advance(0.49);
    testsupport::spin(200);
    EXPECT_TRUE(calls.dates().empty());
    timers.advance(0.02);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !panel.allWebVisits().empty(); }, testsupport::hangGuard));
    EXPECT_EQ(calls.dates(), std::vector<double>{store.at.timeIntervalSince1970()});
    EXPECT_EQ(panel.allWebVisits().count(2), 1u);
    EXPECT_EQ(panel.allWebVisits().count(1), 0u) << "an editor has no tabs";
}

TEST_F(WindowMenuControllerTest, LateAnswerForAnEarlierMomentIsDropped) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> earlyAsked{false};
    const Date early = store.at;
    beforeAnswer = [&](Date at) {
        if (!(at == early)) return;
        earlyAsked = true;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    };
    QWidget host;
    WindowMenuController panel(services(), &host);
    ASSERT_TRUE(uitest::showAndWait(host));
    panel.load(early);  // shown: queued at once
    ASSERT_TRUE(testsupport::spinUntil([&] { return earlyAsked.load(); }, testsupport::hangGuard));
    panel.load(store.at.addingTimeInterval(-7200));  // before the windows and tabs
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls.dates().size() == 2; }, testsupport::hangGuard));
    testsupport::spin(300);
    EXPECT_TRUE(panel.allWebVisits().empty());
}

TEST_F(WindowMenuControllerTest, BrowserWindowShowsItsFocusedTabAndEveryTabInOrder) {
    QWidget host;
    WindowMenuController panel(services());
    showLoaded(panel, host);
    panel.selectedWindow = windowAt(2);
    panel.updateContent();
    EXPECT_EQ(panel.appLabel->text(), "Browser");
    EXPECT_EQ(panel.docLabel->text(), "News of the day");
    EXPECT_EQ(panel.urlLabel->text(), "https://example.org/news");
    EXPECT_EQ(panel.geoLabel->text(), "Old Town, Tallinn");
    EXPECT_TRUE(panel.tabsSection->isVisible());
    std::vector<std::string> rows;
    for (int r = 0;; ++r) {
        auto* row = panel.findChild<TabCellItem*>(QStringLiteral("tabRow%1").arg(r));
        if (!row) break;
        EXPECT_EQ(row->height(), WindowMenuController::rowHeight);
        rows.push_back(row->title->text().toStdString() + " | " + row->urlButton->text().toStdString());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "News of the day | https://example.org/news", "Docs | https://example.org/docs",
                        "https://example.org/untitled | https://example.org/untitled"}));
    shot(host, "browser-window");

    panel.selectedWindow = windowAt(1);
    panel.updateContent();
    EXPECT_EQ(panel.appLabel->text(), "Editor");
    EXPECT_EQ(panel.docLabel->text(), "file:///home/user/notes.txt");
    EXPECT_EQ(panel.urlLabel->text(), "n/a");
    EXPECT_FALSE(panel.tabsSection->isVisible());
    shot(host, "editor-window");

    // Reopening all tabs hides the timeline first, then opens them in list order.
    panel.selectedWindow = windowAt(2);
    panel.updateContent();
    uitest::click(*panel.reopenButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls.actions.size() == 2; }));
    EXPECT_EQ(calls.actions, (std::vector<std::string>{"quit", "reopen"}));
    EXPECT_EQ(calls.reopenedBundle, detailstest::browserId);
    EXPECT_EQ(calls.reopened,
              (std::vector<std::string>{"https://example.org/news", "https://example.org/docs",
                                        "https://example.org/untitled"}));
}

TEST_F(WindowMenuControllerTest, TabRowHoverCopyOpenAndFilter) {
    QWidget host;
    WindowMenuController panel(services());
    showLoaded(panel, host);
    panel.selectedWindow = windowAt(2);
    panel.updateContent();
    auto* row = panel.findChild<TabCellItem*>("tabRow0");
    ASSERT_TRUE(row);
    ASSERT_TRUE(testsupport::spinUntil([&] { return row->isVisible(); }));
    EXPECT_FALSE(row->copyButton->isVisible());

    uitest::pointerInto(*row, {30, 10});
    ASSERT_TRUE(testsupport::spinUntil([&] { return row->hovered() && row->copyButton->isVisible(); }));
    EXPECT_TRUE(row->filterButton->isVisible());
    shot(host, "tab-row-hovered");

    uitest::click(*row->copyButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return row->copyButton->text() == "Copied!"; }));
    EXPECT_EQ(QApplication::clipboard()->text(), "https://example.org/news");
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return row->copyButton->text() == "Copy"; }, testsupport::hangGuard));

    // A recorded address that is no web page is never handed on.
    row->urlButton->setText("file:///bin/sh");
    uitest::click(*row->urlButton);
    testsupport::spin(300);
    EXPECT_TRUE(calls.actions.empty());
    row->urlButton->setText("https://example.org/news");
    uitest::click(*row->urlButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls.actions.size() == 2; }));
    EXPECT_EQ(calls.actions, (std::vector<std::string>{"quit", "open https://example.org/news"}));

    // The focus periods of a tab with a history filter the timeline; one without does nothing.
    TabVisit focused = *row->webVisit;
    focused.focusRanges =
        std::vector<mnemix::HalfOpenDateRange>{{store.at.addingTimeInterval(-60), store.at}};
    row->webVisit = focused;
    uitest::pointerInto(*row, {30, 10});
    ASSERT_TRUE(testsupport::spinUntil([&] { return row->filterButton->isVisible(); }));
    uitest::click(*row->filterButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !calls.filterRanges.empty(); }));
    EXPECT_EQ(calls.filterRanges, *focused.focusRanges);
    EXPECT_EQ(calls.filterDescription, "News of the day");
    calls.filterRanges.clear();
    focused.focusRanges.reset();
    row->webVisit = focused;
    row->filter();
    EXPECT_TRUE(calls.filterRanges.empty());

    uitest::pointerAway();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !row->copyButton->isVisible(); }));
}

}  // namespace
