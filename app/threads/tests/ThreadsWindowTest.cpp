// test-labels: display slow
// The browser threads window over the real recorder and a browser add-on
// that presents the stand-in browser's window with three tabs: the hot key
// opens it in development mode only, its cards are the focused window's
// tabs in tab order, Return, Enter and Escape act as the tag panel allows,
// the tag panel's choices and a picked suggestion go into the stored
// thread, which the recorder writes, and the browser is asked to mark and
// close the tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QTableWidget>
#include <algorithm>

#include "../../tests/RealRecorderRun.h"
#include "../../tests/RecordedBrowserWindow.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "browser/ActivityDatabase.h"
#include "browser/BrowserThreadStore.h"
#include "browser/BrowserTreesViewModel.h"
#include "config/AppConfig.h"
#include "hotkeys/AppHotKeys.h"
#include "recorder/RecorderIPCUpdates.h"
#include "sql/Row.h"
#include "threads/ThreadCell.h"
#include "threads/ThreadsController.h"
#include "threads/ThreadsView.h"

using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::spin;
using testsupport::spinUntil;

namespace {

struct StoredThread {
    std::string title, tagType, tags, rootIDs;
    std::int64_t tabCount;
    bool updated;
    bool operator==(const StoredThread&) const = default;
};

bool press(const std::string& keys) {
    QStringList arguments{"key", "--clearmodifiers"};
    arguments += QString::fromStdString(keys).split(' ', Qt::SkipEmptyParts);
    return testsupport::xdotool(arguments);
}

class ThreadsWindowTest : public fakerecorder::RealRecorderFixture {
protected:
    ThreadsWindowTest() { addOnPort = testsupport::BrowserAddOn::freePort(); }

    std::vector<StoredThread> storedThreads() const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return {};
        return pool->read([](mnemix::sql::Database& db) {
            std::vector<StoredThread> out;
            for (const auto& r : mnemix::sql::Row::fetchAll(
                     db,
                     "select title, ifnull(tagType, '-'), tags, rootIDs, tabCount, dateUpdated is not null "
                     "from BrowserThread order by id"))
                out.push_back({r.require<std::string>(0), r.require<std::string>(1),
                               r.require<std::string>(2), r.require<std::string>(3),
                               r.require<std::int64_t>(4), r.require<bool>(5)});
            return out;
        });
    }
    // The calls of `function` the add-on got, their "tabIDs" in order.
    std::vector<json> asked(const std::string& function, testsupport::BrowserAddOn& addOn) const {
        std::vector<json> out;
        for (const auto& [name, args] : addOn.asked)
            if (name == function) out.push_back(args.value("tabIDs", json()));
        return out;
    }
};

TEST_F(ThreadsWindowTest, TheHotKeyOpensTheTabsOfTheFocusedBrowserWindowAndFilesThem) {
    if (HasFatalFailure()) return;
    recorder.waitForFrames(2);
    // As the app does: the thread store's announcements reach the recorder.
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    mnemix::updatePublisherNotificationCenter()->append(
        mnemix::makeAppToRecorderUpdateForwarder([&link]() -> std::shared_ptr<mnemix::AppToRecorderProtocol> {
            return link ? link->service() : nullptr;
        }));

    const std::string search = "https://www.google.com/search?q=weather+radar",
                      docs = "https://docs.example/", news = "https://news.example/";
    fakerecorder::RecordedBrowserWindow browser(addOnPort);
    ASSERT_NO_FATAL_FAILURE(browser.open());
    for (const char* function : {"highlightTabs", "closeTabs"})
        browser.addOn.rules[function] = [](const json&) {
            return std::optional<json>(json::array({{{"result", "ok"}}}));
        };
    ASSERT_NO_FATAL_FAILURE(browser.present({{31, false, search, "weather radar - Google Search"},
                                             {32, true, docs, "Docs"},
                                             {33, false, news, "News"}},
                                            "threads-panel", root, output));
    // As the app does at launch: app.db, read only, for the trees and threads.
    mnemix::browser::setActivityPool(mnemix::SystemMonitor::shared().db());
    mnemix::BrowserThreadStore::shared().loadExistingThreads();

    tavrinox::ThreadsController::Services services;
    services.panel.recorder = [&link] { return link; };
    tavrinox::ThreadsController threads(services);
    tavrinox::HotKeyTargets targets;
    targets.threadsIsVisible = [&] { return threads.threadsIsVisible(); };
    targets.hideThreads = [&] { threads.hide(); };
    targets.showThreads = [&] { threads.show(); };
    auto& config = tavrinox::AppConfig::shared();
    tavrinox::AppHotKeys hotKeys(targets, {});
    // super+alt+t
    using K = tavrinox::GlobalKeybindPreferences;
    K combination;
    combination.keyCode = 17;
    combination.carbonFlags = K::controlKey | K::optionKey;
    combination.control = combination.option = true;
    hotKeys.setThreadsShortcut(combination);
    const auto shown = [] { return testsupport::shownWindow("threadsWindow"); };

    // Release mode: the key shows nothing.
    config.setMode(tavrinox::AppConfig::Mode::release);
    ASSERT_TRUE(press("super+alt+t"));
    spin(1500);
    EXPECT_FALSE(shown());
    EXPECT_FALSE(threads.threadsIsVisible());

    // Development mode: 922 by 468 in the middle of the screen, every card
    // picked once the visit trees are read.
    config.setMode(tavrinox::AppConfig::Mode::development);
    ASSERT_TRUE(press("super+alt+t"));
    ASSERT_TRUE(spinUntil([&] { return shown() != nullptr; }, testsupport::hangGuard));
    QWidget* window = shown();
    EXPECT_EQ(window->windowTitle(), "TEMPORARY - THREADS");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->geometry(),
              QRect(screen.x() + screen.width() / 2 - 461, screen.y() + screen.height() / 2 - 234, 922, 468));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    auto* view = testsupport::namedChild<tavrinox::ThreadsView>(window, "ThreadsView");
    ASSERT_TRUE(view);
    QListWidget* cards = view->collectionView;
    ASSERT_TRUE(spinUntil([&] { return cards->count() == 3 && cards->selectedItems().size() == 3; },
                          testsupport::hangGuard))
        << cards->count() << " cards\n"
        << [] {
               std::string out;
               for (const auto& r : mnemix::BrowserTreesViewModel::shared().currentTrees())
                   out += std::to_string(r.visit.id) + " tab " + std::to_string(r.visit.tabId) + " window " +
                          std::to_string(r.visit.windowId) + " index " + std::to_string(r.visit.index) +
                          (r.hasFocus ? " focus" : "") + " open " + std::to_string(r.openTabsCount) + "\n";
               return out;
           }();
    std::vector<QString> titles;
    for (int i = 0; i < cards->count(); ++i)
        titles.push_back(
            static_cast<tavrinox::ThreadCellView*>(cards->itemWidget(cards->item(i)))->titleLabel->text());
    EXPECT_EQ(titles, (std::vector<QString>{"weather radar - Google Search", "Docs", "News"}));
    EXPECT_EQ(view->textField->toPlainText(), "Weather Radar");
    EXPECT_EQ(view->tabsLabel->text(), "3");
    ASSERT_TRUE(
        spinUntil([&] { return !asked("highlightTabs", browser.addOn).empty(); }, testsupport::hangGuard));
    EXPECT_EQ(asked("highlightTabs", browser.addOn).back(), json({31, 32, 33}));
    testsupport::saveScreenScreenshot("ThreadsWindowTest/cards");

    // The tag panel open while the grid has the window's focus: Return goes
    // to the token field, which takes the tag; the Todo row picks the kind.
    testsupport::clickAt(*view->tagButton, view->tagButton->rect().center());
    ASSERT_TRUE(spinUntil([] { return testsupport::shownWindow("threadTagWindow") != nullptr; },
                          testsupport::hangGuard));
    QWidget* tagPanel = testsupport::shownWindow("threadTagWindow");
    ASSERT_TRUE(spinUntil([&] { return tagPanel->isActiveWindow(); }, testsupport::hangGuard));
    ASSERT_TRUE(press("w o r k Return"));
    spin(500);
    EXPECT_TRUE(shown());
    auto* kinds = tagPanel->findChild<QTableWidget*>();
    ASSERT_TRUE(kinds);
    testsupport::clickAt(*kinds->viewport(), kinds->visualRect(kinds->model()->index(2, 0)).center());
    spin(500);
    testsupport::saveScreenScreenshot("ThreadsWindowTest/tag-panel");
    // Escape hides both, and the marks are cleared once for the one session.
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(spinUntil([&] { return !shown() && !testsupport::shownWindow("threadTagWindow"); },
                          testsupport::hangGuard));
    EXPECT_FALSE(threads.threadsIsVisible());
    ASSERT_TRUE(spinUntil([&] { return asked("highlightTabs", browser.addOn).back() == json::array(); },
                          testsupport::hangGuard));
    const auto cleared = [&] {
        auto all = asked("highlightTabs", browser.addOn);
        return std::count(all.begin(), all.end(), json::array());
    };
    spin(500);
    EXPECT_EQ(cleared(), 1);
    EXPECT_TRUE(storedThreads().empty());

    // A typed title, then the tag panel: Return files, since the title
    // holds the window's focus.
    ASSERT_TRUE(press("super+alt+t"));
    ASSERT_TRUE(
        spinUntil([&] { return shown() && cards->selectedItems().size() == 3; }, testsupport::hangGuard));
    testsupport::clickAt(*view->textField, view->textField->rect().center());
    spin(400);
    ASSERT_TRUE(press("ctrl+a R e a d i n g space l i s t"));
    ASSERT_TRUE(
        spinUntil([&] { return view->textField->toPlainText() == "Reading list"; }, testsupport::hangGuard));
    testsupport::clickAt(*view->tagButton, view->tagButton->rect().center());
    ASSERT_TRUE(spinUntil([] { return testsupport::shownWindow("threadTagWindow") != nullptr; },
                          testsupport::hangGuard));
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(spinUntil([&] { return !shown(); }, testsupport::hangGuard));
    ASSERT_TRUE(spinUntil([&] { return storedThreads().size() == 1; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    const StoredThread filed = storedThreads()[0];
    EXPECT_EQ(filed.title, "Reading list");
    EXPECT_EQ(filed.tagType, "todo");
    EXPECT_EQ(filed.tags, "[\"work\"]");
    EXPECT_EQ(json::parse(filed.rootIDs).size(), 3u) << filed.rootIDs;
    EXPECT_EQ(filed.tabCount, 3);
    EXPECT_FALSE(filed.updated);
    ASSERT_TRUE(
        spinUntil([&] { return !asked("closeTabs", browser.addOn).empty(); }, testsupport::hangGuard));
    EXPECT_EQ(asked("closeTabs", browser.addOn), (std::vector<json>{json({31, 32, 33})}));
    // The title is emptied once the browser answered, with no suggestions
    // over the hidden window.
    EXPECT_TRUE(spinUntil([&] { return view->textField->toPlainText().isEmpty(); }, testsupport::hangGuard));
    spin(300);
    EXPECT_FALSE(testsupport::shownWindow("threadSuggestionWindow"));
    EXPECT_TRUE(spinUntil([&] { return cleared() == 2; }, testsupport::hangGuard));

    // Without a selection Return passes on; Escape with the tag panel
    // closed hides.
    ASSERT_TRUE(press("super+alt+t"));
    ASSERT_TRUE(
        spinUntil([&] { return shown() && cards->selectedItems().size() == 3; }, testsupport::hangGuard));
    const auto cardAt = [&](int i) { return cards->visualItemRect(cards->item(i)).center(); };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(testsupport::xdotool({"keydown", "Control_L"}));
        testsupport::clickAt(*cards->viewport(), cardAt(i));
        ASSERT_TRUE(testsupport::xdotool({"keyup", "Control_L"}));
        // The cards left picked are marked, to the first one's session.
        if (i == 0) {
            EXPECT_TRUE(spinUntil(
                [&] {
                    return asked("highlightTabs", browser.addOn).back() == json({32, 33});
                },
                testsupport::hangGuard));
        }
    }
    ASSERT_TRUE(spinUntil([&] { return cards->selectedItems().isEmpty(); }, testsupport::hangGuard));
    EXPECT_EQ(view->tabsLabel->text(), "0");
    EXPECT_EQ(view->textField->toPlainText(), "");
    ASSERT_TRUE(press("Return"));
    spin(500);
    EXPECT_TRUE(shown());
    // A card's close button asks the browser to close that tree's tabs.
    auto* third = static_cast<tavrinox::ThreadCellView*>(cards->itemWidget(cards->item(2)));
    testsupport::movePointerTo(third->mapToGlobal(third->rect().center()));
    spin(600);
    testsupport::clickAt(*third->closeButton, third->closeButton->rect().center());
    ASSERT_TRUE(
        spinUntil([&] { return asked("closeTabs", browser.addOn).size() == 2; }, testsupport::hangGuard));
    EXPECT_EQ(asked("closeTabs", browser.addOn).back(), json({33}));
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(spinUntil([&] { return !shown(); }, testsupport::hangGuard));

    // The thread picked from the suggestions adds its tabs; keypad Enter
    // files into it.
    ASSERT_TRUE(press("super+alt+t"));
    ASSERT_TRUE(
        spinUntil([&] { return shown() && cards->selectedItems().size() == 3; }, testsupport::hangGuard));
    testsupport::clickAt(*view->textField, view->textField->rect().center());
    ASSERT_TRUE(spinUntil([] { return testsupport::shownWindow("threadSuggestionWindow") != nullptr; },
                          testsupport::hangGuard));
    spin(400);
    ASSERT_TRUE(press("ctrl+a r e a d"));
    QWidget* suggestionPanel = testsupport::shownWindow("threadSuggestionWindow");
    auto* rows = suggestionPanel->findChild<QListWidget*>();
    ASSERT_TRUE(spinUntil([&] { return view->textField->toPlainText() == "read" && rows->count() == 1; },
                          testsupport::hangGuard));
    spin(500);
    testsupport::saveScreenScreenshot("ThreadsWindowTest/suggestions");
    testsupport::clickAt(*rows->viewport(), rows->visualItemRect(rows->item(0)).center());
    ASSERT_TRUE(spinUntil([&] { return view->tabsLabel->text() == "6"; }, testsupport::hangGuard))
        << view->tabsLabel->text().toStdString();
    EXPECT_EQ(view->textField->toPlainText(), "Reading list");
    testsupport::saveScreenScreenshot("ThreadsWindowTest/thread-picked");
    ASSERT_TRUE(press("KP_Enter"));
    ASSERT_TRUE(spinUntil([&] { return !shown(); }, testsupport::hangGuard));
    ASSERT_TRUE(spinUntil([&] { return storedThreads().size() == 1 && storedThreads()[0].updated; },
                          testsupport::hangGuard));
    EXPECT_EQ(storedThreads()[0].tabCount, 6);
    const auto sorted = [](const std::string& ids) {
        auto list = json::parse(ids).get<std::vector<std::int64_t>>();
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(sorted(storedThreads()[0].rootIDs), sorted(filed.rootIDs));
    EXPECT_EQ(storedThreads()[0].tags, "[\"work\"]");
    EXPECT_TRUE(
        spinUntil([&] { return asked("closeTabs", browser.addOn).size() == 3; }, testsupport::hangGuard));

    // The enter button files a new thread under the search page's name.
    ASSERT_TRUE(press("super+alt+t"));
    ASSERT_TRUE(
        spinUntil([&] { return shown() && cards->selectedItems().size() == 3; }, testsupport::hangGuard));
    testsupport::clickAt(*view->enterButton, view->enterButton->rect().center());
    ASSERT_TRUE(spinUntil([&] { return !shown(); }, testsupport::hangGuard));
    ASSERT_TRUE(spinUntil([&] { return storedThreads().size() == 2; }, testsupport::hangGuard));
    EXPECT_EQ(storedThreads()[1].title, "Weather Radar");
    EXPECT_EQ(storedThreads()[1].tagType, "-");
    EXPECT_EQ(storedThreads()[1].tabCount, 3);
}

}  // namespace

namespace {

// Hidden and shown again before the toolkit has handled the focus-out, the
// window is the focused one again: its widgets must be active, else the
// title field never gets the keyboard.
TEST(ThreadsWindow, AWindowHiddenAndShownAtOnceIsActiveAgain) {
    tavrinox::AppConfig::shared().setMode(tavrinox::AppConfig::Mode::development);
    tavrinox::ThreadsController threads(tavrinox::ThreadsController::Services{});
    threads.show();
    QWidget* window = testsupport::shownWindow("threadsWindow");
    ASSERT_TRUE(window);
    auto* view = window->findChild<tavrinox::ThreadsView*>();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window; }, testsupport::hangGuard));
    for (int round = 0; round < 3; ++round) {
        threads.hide();
        threads.show();
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); },
                              testsupport::hangGuard));
        spin(800);
        EXPECT_EQ(QApplication::activeWindow(), window) << "round " << round;
        testsupport::clickAt(*view->textField, view->textField->rect().center());
        ASSERT_TRUE(spinUntil([&] { return view->textField->hasFocus(); }, testsupport::hangGuard))
            << "round " << round;
    }
}

}  // namespace
