// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QThreadPool>
#include <QToolButton>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "../../../ui/tests/UiTestSupport.h"
#include "../../controller/tests/ControllerFixture.h"
#include "NamedChild.h"
#include "common/MainThread.h"
#include "timeline/search/MnemixSearchController.h"
#include "timeline/window/HintControllers.h"
#include "timeline/window/MnemixModeWindow.h"
#include "ui/GradientViews.h"

using namespace tavrinox;
using mnemix::Date;
using testsupport::spinUntil;

namespace {

// The timeline side as the bar sees it: every call is counted, and the
// timeline takes the keyboard back through the window as the real one does.
struct RecordingTimeline : MnemixSearchControllerDelegate, MnemixModeWindowDelegate {
    QStringList searches;
    int resets = 0;
    int ends = 0;
    int clears = 0;
    int toggles = 0;
    std::vector<bool> panelRequests;
    int overlayUpdates = 0;
    int selectionUpdates = 0;
    MnemixModeWindow* window = nullptr;
    QWidget* timelineView = nullptr;

    void search(const QString& text) override { searches << text; }
    void clearSearchAndFilters() override { ++clears; }
    void endSearch() override { ++ends; }
    void toggleFilterPanel() override { ++toggles; }
    void setFilterPanelVisible(bool visible) override { panelRequests.push_back(visible); }
    void scheduleFrameWindowOverlayUpdate() override { ++overlayUpdates; }
    void scheduleOCRSelectViewUpdate() override { ++selectionUpdates; }
    void resetTimelineSearch() override { ++resets; }
    void focusTimeline() override { window->makeFirstResponder(nullptr); }
    void toggleFullscreen(bool) override {}
    QWidget* responderView() override { return timelineView; }
};

class SearchBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(900, 500);
        window.move(60, 60);
        auto* content = new QWidget;
        content->setAutoFillBackground(true);
        timeline.timelineView = new QWidget(content);
        timeline.timelineView->setObjectName("timelineView");
        timeline.timelineView->setFocusPolicy(Qt::StrongFocus);
        timeline.timelineView->setGeometry(0, 120, 900, 380);
        bar = new MnemixSearchController(content);
        bar->move(80, 40);
        window.setContentView(content);
        window.setContentViewController(&timeline);
        timeline.window = &window;
        lifetime = std::make_unique<QObject>();
        bar->setDelegate(&timeline, lifetime.get());
        ASSERT_TRUE(uitest::showAndWait(window));
        ASSERT_TRUE(uitest::activate(window));
    }

    void TearDown() override { uitest::pointerAway(); }

    // A real click on the field; true once it has the keyboard.
    bool focusField() {
        uitest::click(*bar->searchField());
        return spinUntil([&] { return bar->searchField()->hasFocus(); });
    }
    // A real click on the timeline below the bar.
    bool clickTimeline() {
        uitest::click(*timeline.timelineView, {450, 200});
        return spinUntil([&] { return timeline.timelineView->hasFocus(); });
    }
    void typeText(const QString& text) {
        uitest::type(text);
        ASSERT_TRUE(spinUntil([&] { return bar->searchField()->text() == text; }));
    }

    MnemixModeWindow window;
    RecordingTimeline timeline;
    MnemixSearchController* bar = nullptr;
    std::unique_ptr<QObject> lifetime;
};

TEST_F(SearchBarTest, ReturnSubmitsTheTrimmedTextAndBlanksClearTheSearch) {
    ASSERT_TRUE(focusField());
    typeText("  budget review ");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return timeline.searches.size() == 1; }));
    EXPECT_EQ(timeline.searches.front(), "budget review");
    uitest::shot(window, "SearchBarTest/typed");

    bar->searchField()->selectAll();
    uitest::type("   ");
    ASSERT_TRUE(spinUntil([&] { return bar->searchField()->text() == "   "; }));
    const int resetsBefore = timeline.resets;
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return timeline.resets > resetsBefore; }));
    EXPECT_EQ(timeline.searches.size(), 1) << "blanks start no search";
}

TEST_F(SearchBarTest, ReturnKeepsTheFilterPanelClosedOnTheNextFocusOnly) {
    ASSERT_TRUE(focusField());
    ASSERT_EQ(timeline.panelRequests, std::vector<bool>{true});
    EXPECT_TRUE(bar->isActive());
    typeText("invoice");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return timeline.searches.size() == 1; }));

    ASSERT_TRUE(clickTimeline());
    ASSERT_TRUE(focusField());
    ASSERT_TRUE(clickTimeline());
    ASSERT_TRUE(focusField());
    EXPECT_EQ(timeline.panelRequests, (std::vector<bool>{true, false, true}));
}

TEST_F(SearchBarTest, ClicksOutsideTheBarEndTheActiveStateInsideOnesKeepIt) {
    ASSERT_TRUE(focusField());
    ASSERT_TRUE(bar->isActive());
    uitest::shot(window, "SearchBarTest/active");

    // The filter button is part of the bar: the field keeps the keyboard.
    uitest::click(*testsupport::namedChild<QToolButton>(bar, "filterButton"));
    ASSERT_TRUE(spinUntil([&] { return timeline.toggles == 1; }));
    EXPECT_TRUE(bar->isActive());
    EXPECT_TRUE(bar->searchField()->hasFocus());

    // Anywhere else: the timeline takes the keyboard, the ring goes and the
    // timeline redraws what the ring covered.
    uitest::click(*timeline.timelineView, {700, 300});
    ASSERT_TRUE(spinUntil([&] { return !bar->isActive(); }));
    EXPECT_TRUE(timeline.timelineView->hasFocus());
    EXPECT_EQ(timeline.overlayUpdates, 1);
    EXPECT_EQ(timeline.selectionUpdates, 1);
    EXPECT_TRUE(bar->ringView()->isHidden());
    uitest::shot(window, "SearchBarTest/inactive");
}

TEST_F(SearchBarTest, EscapeEndsTheSearchAndKeepsTheText) {
    ASSERT_TRUE(focusField());
    typeText("notes");
    uitest::key("Escape");
    ASSERT_TRUE(spinUntil([&] { return timeline.ends == 1; }));
    EXPECT_TRUE(timeline.searches.isEmpty());
    EXPECT_EQ(bar->searchField()->text(), "notes");
}

// Coming back to a field that still holds a search runs it again; a field
// of blanks has nothing to run.
TEST_F(SearchBarTest, ReturningToTheFieldRepeatsItsSearch) {
    ASSERT_TRUE(focusField());
    typeText(" invoice ");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return timeline.searches.size() == 1; }));

    ASSERT_TRUE(clickTimeline());
    ASSERT_TRUE(focusField());
    ASSERT_TRUE(spinUntil([&] { return timeline.searches.size() == 2; }));
    EXPECT_EQ(timeline.searches, (QStringList{"invoice", "invoice"}));
    // The flows of the focus change itself are as before.
    EXPECT_EQ(timeline.panelRequests, (std::vector<bool>{true, false}));
    EXPECT_TRUE(bar->isActive());

    ASSERT_TRUE(clickTimeline());
    bar->searchField()->setText("  ");
    ASSERT_TRUE(focusField());
    bool flushed = false;
    mnemix::runOnMain([&] { flushed = true; });
    ASSERT_TRUE(spinUntil([&] { return flushed; }));
    EXPECT_EQ(timeline.searches.size(), 2);
}

TEST_F(SearchBarTest, TheFieldsClearControlClearsTheSearch) {
    ASSERT_TRUE(focusField());
    typeText("roadmap");
    const int resetsBefore = timeline.resets;
    // Qt's clear control sits at the field's trailing end.
    QLineEdit* field = bar->searchField();
    uitest::click(*field, {field->width() - 12, field->height() / 2});
    ASSERT_TRUE(spinUntil([&] { return field->text().isEmpty(); }));
    EXPECT_GT(timeline.resets, resetsBefore);
}

TEST_F(SearchBarTest, CancelButtonClearsSearchAndFilters) {
    bar->setFilterActive(true);
    ASSERT_FALSE(testsupport::namedChild<QToolButton>(bar, "cancelButton")->isHidden());
    uitest::click(*testsupport::namedChild<QToolButton>(bar, "cancelButton"));
    ASSERT_TRUE(spinUntil([&] { return timeline.clears == 1; }));
}

// Hidden only with no filter, an inactive bar and nothing but blanks.
TEST_F(SearchBarTest, CancelButtonVisibility) {
    struct Case {
        bool filter;
        bool active;
        QString text;
        bool hidden;
    };
    const Case cases[] = {
        {false, false, "", true}, {false, false, "  \t", true}, {true, false, "", false},
        {false, true, "", false}, {false, false, "x", false},   {true, true, "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + (c.filter ? " filter" : "") + (c.active ? " active" : ""));
        if (c.active) {
            ASSERT_TRUE(focusField());
        } else if (bar->isActive()) {
            ASSERT_TRUE(clickTimeline());
        }
        bar->searchField()->setText(c.text);
        bar->setFilterActive(c.filter);
        EXPECT_EQ(testsupport::namedChild<QToolButton>(bar, "cancelButton")->isHidden(), c.hidden);
    }
}

TEST_F(SearchBarTest, NothingReachesATimelineThatIsGone) {
    ASSERT_TRUE(focusField());
    lifetime.reset();
    uitest::type("late");
    ASSERT_TRUE(spinUntil([&] { return bar->searchField()->text() == "late"; }));
    uitest::key("Return");
    uitest::key("Escape");
    uitest::click(*testsupport::namedChild<QToolButton>(bar, "filterButton"));
    // Input arrives in order: once this key is in, the ones before were
    // handled.
    uitest::key("x");
    ASSERT_TRUE(spinUntil([&] { return bar->searchField()->text() == "latex"; }));
    EXPECT_TRUE(timeline.searches.isEmpty());
    EXPECT_EQ(timeline.ends, 0);
    EXPECT_EQ(timeline.toggles, 0);
}

}  // namespace

// --- The bar in the timeline window, with the timeline's own search.

namespace {

// Focus-period answers the test holds back per query until it lets them go.
struct HeldFocusRanges {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::string> queries;
    std::set<std::string> held;
    std::map<std::string, std::vector<mnemix::DateRange>> answers;

    std::vector<mnemix::DateRange> operator()(const std::string& matching) {
        std::unique_lock lock(mutex);
        queries.push_back(matching);
        released.wait(lock, [&] { return !held.contains(matching); });
        if (matching == "\"broken\"") throw std::runtime_error("no such table");
        return answers[matching];
    }
    void release(const std::string& matching) {
        {
            std::lock_guard lock(mutex);
            held.erase(matching);
        }
        released.notify_all();
    }
    std::size_t queryCount() {
        std::lock_guard lock(mutex);
        return queries.size();
    }
};

class TimelineSearchBarTest : public controllertest::MnemixModeControllerTest {
protected:
    void makeSearchingController() {
        MnemixModeServices services;
        services.config = config.get();
        services.timers = timers.factory();
        services.recorder = MnemixRecorderLink{};
        services.isAudioRecording = [] { return false; };
        services.dock = dock.get();
        services.frameReader = [this] { return reader.get(); };
        services.focusRanges = [ranges = ranges](const std::string& matching) { return (*ranges)(matching); };
        controller = std::make_unique<MnemixModeController>(std::move(services));
        window = std::make_unique<MnemixModeWindow>();
        controller->setMnemixWindow(window.get());
        controller->showWindow(true, false, true);
    }

    void TearDown() override {
        // Nothing may stay blocked in the pool past the test.
        {
            std::lock_guard lock(ranges->mutex);
            ranges->held.clear();
        }
        ranges->released.notify_all();
        QThreadPool::globalInstance()->waitForDone();
        uitest::pointerAway();
        controllertest::MnemixModeControllerTest::TearDown();
    }

    MnemixSearchController* bar() const { return controller->view()->findChild<MnemixSearchController*>(); }

    // Opens the bar with the toolbar's search button and submits `text`.
    void openAndSubmit(const QString& text) {
        if (bar()->isHidden()) {
            uitest::click(*child("searchButton"));
            ASSERT_TRUE(spinUntil([&] { return bar()->isVisible() && bar()->searchField()->hasFocus(); }));
        }
        bar()->searchField()->selectAll();
        uitest::type(text);
        ASSERT_TRUE(spinUntil([&] { return bar()->searchField()->text() == text; }));
        uitest::key("Return");
    }

    std::shared_ptr<HeldFocusRanges> ranges = std::make_shared<HeldFocusRanges>();
};

TEST_F(TimelineSearchBarTest, TheSearchButtonOpensTheBarInItsPlace) {
    recordFrames(60);
    makeSearchingController();
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));
    ASSERT_TRUE(bar()->isHidden());
    uitest::click(*child("searchButton"));
    ASSERT_TRUE(spinUntil([&] { return bar()->isVisible() && bar()->searchField()->hasFocus(); }));
    EXPECT_EQ(bar()->pos(), QPoint(80, 40));
    EXPECT_TRUE(child("searchButton")->isHidden());
    EXPECT_TRUE(bar()->isActive());
    uitest::shot(*window, "TimelineSearchBarTest/open");
}

TEST_F(TimelineSearchBarTest, HitsNarrowTheTimelineAndEscapeDropsThem) {
    recordFrames(600);
    const Date now = Date::now();
    const mnemix::DateRange hit{now.addingTimeInterval(-300), now.addingTimeInterval(-240)};
    // Punctuation is searched for, not read as query syntax.
    ranges->answers["\"year-end\" \"\"\"report\"\"\""] = {hit};
    makeSearchingController();
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));
    const int all = controller->framePlayer()->frameCount();
    const auto& frames = reader->currentResult().frames;
    const auto hits = std::count_if(frames.begin(), frames.end(), [&](std::int64_t t) {
        // Range ends become ticks the way frame times are made: truncated.
        return FrameCollection::ticks(hit.lowerBound) <= t && t <= FrameCollection::ticks(hit.upperBound);
    });
    ASSERT_GT(hits, 0);

    openAndSubmit("year-end \"report\"");
    ASSERT_TRUE(spinUntil([&] { return controller->searchResults().has_value(); }));
    EXPECT_EQ(*controller->searchResults(), std::vector<mnemix::DateRange>{hit});
    auto* hint = controller->view()->findChild<SearchHintController*>();
    ASSERT_TRUE(spinUntil([&] { return hint->isVisible(); }));
    EXPECT_EQ(hint->label()->text(), "Search: year-end \"report\"");
    ASSERT_TRUE(spinUntil([&] { return controller->framePlayer()->frameCount() == hits; }))
        << controller->framePlayer()->frameCount() << " frames shown";
    uitest::shot(*window, "TimelineSearchBarTest/hits");

    // The same text again asks nothing more.
    uitest::key("Return");
    uitest::key("Escape");
    ASSERT_TRUE(spinUntil([&] { return !controller->searchResults().has_value(); }));
    EXPECT_EQ(ranges->queryCount(), 1u);
    EXPECT_FALSE(bar()->isActive()) << "the timeline has the keyboard again";
    EXPECT_EQ(controller->framePlayer()->frameCount(), all);
}

TEST_F(TimelineSearchBarTest, OnlyTheNewestSearchIsApplied) {
    recordFrames(600);
    const Date now = Date::now();
    const mnemix::DateRange older{now.addingTimeInterval(-500), now.addingTimeInterval(-400)};
    const mnemix::DateRange newer{now.addingTimeInterval(-100), now.addingTimeInterval(-50)};
    ranges->answers["\"first\""] = {older};
    ranges->answers["\"second\""] = {newer};
    ranges->held = {"\"first\""};
    makeSearchingController();
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));

    openAndSubmit("first");
    ASSERT_TRUE(spinUntil([&] { return ranges->queryCount() == 1; }));
    openAndSubmit("second");
    ASSERT_TRUE(spinUntil([&] { return controller->searchResults().has_value(); }));
    ranges->release("\"first\"");
    QThreadPool::globalInstance()->waitForDone();
    // The late answer had its turn on the main thread once this is true.
    bool flushed = false;
    mnemix::runOnMain([&] { flushed = true; });
    ASSERT_TRUE(spinUntil([&] { return flushed; }));
    EXPECT_EQ(*controller->searchResults(), std::vector<mnemix::DateRange>{newer});
}

// Escape drops the hits but keeps the words; a click back into the field
// brings the hits back.
TEST_F(TimelineSearchBarTest, ReturningToTheFieldAfterEscapeSearchesAgain) {
    recordFrames(600);
    const Date now = Date::now();
    const mnemix::DateRange hit{now.addingTimeInterval(-200), now.addingTimeInterval(-120)};
    ranges->answers["\"quarterly\" \"report\""] = {hit};
    makeSearchingController();
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));

    openAndSubmit("quarterly report");
    ASSERT_TRUE(spinUntil([&] { return controller->searchResults().has_value(); }));
    uitest::key("Escape");
    ASSERT_TRUE(spinUntil([&] { return !controller->searchResults().has_value(); }));
    EXPECT_EQ(bar()->searchField()->text(), "quarterly report");
    EXPECT_FALSE(bar()->isActive());

    uitest::click(*bar()->searchField());
    ASSERT_TRUE(spinUntil([&] { return controller->searchResults().has_value(); }));
    EXPECT_EQ(*controller->searchResults(), std::vector<mnemix::DateRange>{hit});
    EXPECT_EQ(ranges->queryCount(), 2u);
    EXPECT_TRUE(bar()->isActive());
    uitest::shot(*window, "TimelineSearchBarTest/search_again");
}

// A failed read finds nothing, and the field emptied with blanks drops an
// answer still on its way.
TEST_F(TimelineSearchBarTest, FailedAndAbandonedSearches) {
    recordFrames(60);
    ranges->held = {"\"pending\""};
    ranges->answers["\"pending\""] = {{Date::now().addingTimeInterval(-30), Date::now()}};
    makeSearchingController();
    ASSERT_TRUE(launchAndWait(true));
    ASSERT_TRUE(uitest::activate(*window));

    openAndSubmit("broken");
    ASSERT_TRUE(spinUntil([&] { return controller->searchResults().has_value(); }));
    EXPECT_TRUE(controller->searchResults()->empty());

    openAndSubmit("pending");
    ASSERT_TRUE(spinUntil([&] { return ranges->queryCount() == 2; }));
    openAndSubmit("  ");
    ASSERT_TRUE(spinUntil([&] { return !controller->searchResults().has_value(); }));
    ranges->release("\"pending\"");
    QThreadPool::globalInstance()->waitForDone();
    bool flushed = false;
    mnemix::runOnMain([&] { flushed = true; });
    ASSERT_TRUE(spinUntil([&] { return flushed; }));
    EXPECT_FALSE(controller->searchResults().has_value());
}

}  // namespace
