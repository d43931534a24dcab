// test-labels: display
//
// The live transcript: ages of lines, the model's re-reads of a call
// database the test appends to, and the popover at the floating button on
// the test display, driven by real pointer and key events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "../../../kit/calls/monitor/tests/CallAudioRig.h"
#include "NamedChild.h"
#include "calls/CallDetailsModel.h"
#include "calls/ExtrasData.h"
#include "calls/LiveTranscriptionViewModel.h"
#include "calls/views/LiveTranscriptionController.h"
#include "calls/views/LiveTranscriptionView.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"
#include "tests/support/MainQueue.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
using mnemix::TranscriptionSegment;
using testsupport::spinUntil;
using namespace std::chrono_literals;

namespace {

// A call database the test writes as the recorder would.
struct Recording {
    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> db = calltest::openExtrasDb(dir.path().toStdString());
    std::int64_t lastId = 0;

    Call addCall(Date start, std::optional<Date> end = std::nullopt, std::string app = "zoom.us") {
        Call call(++lastId, std::move(app), start, end);
        db->write([&](mnemix::sql::Database& d) { call.insert(d); });
        return call;
    }
    void say(const Call& call, double at, std::string text,
             std::optional<std::string> speaker = std::nullopt) {
        TranscriptionSegment segment(call.id, call.startDate.addingTimeInterval(at),
                                     call.startDate.addingTimeInterval(at + 1), std::move(text),
                                     std::move(speaker));
        db->write([&](mnemix::sql::Database& d) { segment.insert(d); });
    }
    std::optional<std::vector<TranscriptionSegment>> lines(std::optional<std::int64_t> id) const {
        if (!id) return std::nullopt;
        return db->read([&](mnemix::sql::Database& d) {
            return TranscriptionSegment::fetchAll(
                d, "SELECT * FROM TranscriptionSegment WHERE callID = ? ORDER BY startTimestamp", {*id});
        });
    }
};

LiveTranscriptionServices modelServices(Recording& r, bool& recording) {
    LiveTranscriptionServices s;
    s.transcription = [&r](std::optional<std::int64_t> id) { return r.lines(id); };
    s.isAudioRecording = [&recording] { return recording; };
    return s;
}

}  // namespace

TEST(LiveTranscriptionAge, WholeUnitsTruncatedAndNegativeForTheFuture) {
    const std::vector<std::pair<double, const char*>> cases{
        {0, "0s ago"},     {45, "45s ago"},     {59.9, "59s ago"},   {60, "1m ago"},      {720, "12m ago"},
        {3599, "59m ago"}, {3600, "1h 0m ago"}, {7325, "2h 2m ago"}, {7500, "2h 5m ago"}, {-3, "-3s ago"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(liveLineAge(seconds).toStdString(), text) << seconds;
}

TEST(LiveTranscriptionViewModelTest, ReReadsOnlyWhileRecordingAndNamesEachNewLastLineOnce) {
    Recording r;
    bool recording = false;
    LiveTranscriptionViewModel model(modelServices(r, recording));
    std::vector<std::int64_t> published;
    QObject::connect(&model, &LiveTranscriptionViewModel::phraseIdChanged,
                     [&](std::int64_t id) { published.push_back(id); });
    ASSERT_TRUE(spinUntil([&] { return model.phraseId() == -1; })) << "no lines: -1";

    Call call = r.addCall(Date::now().addingTimeInterval(-30));
    r.say(call, 1, "Hello", "Guest 1");
    model.update(call, call.startDate.addingTimeInterval(12));
    EXPECT_EQ(model.position(), 12);
    ASSERT_TRUE(spinUntil([&] { return model.phrases().size() == 1; }));
    const std::int64_t first = *model.phrases()[0].id;
    ASSERT_TRUE(spinUntil([&] { return model.phraseId() == first; }));

    r.say(call, 3, "Second line");
    model.refresh();
    testsupport::drainMainQueue();
    EXPECT_EQ(model.phrases().size(), 1u) << "nothing is read while no call audio is recorded";

    recording = true;
    model.refresh();
    EXPECT_EQ(model.phrases().size(), 2u);
    const std::int64_t second = *model.phrases()[1].id;
    ASSERT_TRUE(spinUntil([&] { return model.phraseId() == second; }));
    // Refreshes without a new line publish no id.
    model.refresh();
    model.refresh();
    testsupport::drainMainQueue();
    EXPECT_EQ(published, (std::vector<std::int64_t>{-1, first, second}));

    // The running call handed over again is re-read at once; a finished one
    // is left alone.
    r.say(call, 5, "Third");
    model.update(call, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return model.phrases().size() == 3; }));
    Call finished = r.addCall(Date::now().addingTimeInterval(-600), Date::now().addingTimeInterval(-500));
    r.say(finished, 1, "Old");
    model.update(finished, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return model.phrases().size() == 1; }));
    r.say(finished, 2, "Later");
    model.update(finished, std::nullopt);
    testsupport::drainMainQueue();
    EXPECT_EQ(model.phrases().size(), 1u) << "the same finished call is not reloaded";
    model.update(std::nullopt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return model.phrases().empty() && model.phraseId() == -1; }));
}

TEST(LiveTranscriptionViewTitle, FallbacksOfTheTitleLine) {
    Call call(1, "zoom.us", Date::now());
    EXPECT_EQ(liveTranscriptionTitle(call).toStdString(), "No Title\n(Click to edit)");
    call.appName = "Audio";
    EXPECT_EQ(liveTranscriptionTitle(call).toStdString(), "Manual Capture");
    call.title = "Weekly";
    EXPECT_EQ(liveTranscriptionTitle(call).toStdString(), "Weekly");
}

class LivePopover : public ::testing::Test {
protected:
    void SetUp() override {
        mnemix::ExtrasData::shared().setDb(r.db);
        AppConfigEnvironment environment;
        environment.defaults = &defaults;
        config = std::make_unique<AppConfig>(std::move(environment));
        config->setTaskSwitcherButton(false);
        CallDetailsServices d;
        d.timelineVisible = [] { return false; };
        details = std::make_unique<CallDetailsModel>(std::move(d));
        LiveTranscriptionControllerServices l;
        l.model = modelServices(r, recording);
        l.callDetails = details.get();
        l.updateCallTitle = [this](const Call& call, std::function<void(bool)> answer) {
            sentTitles.push_back(call.title.value_or("<none>"));
            answer(true);
            return true;
        };
        live = std::make_unique<LiveTranscriptionController>(std::move(l));
    }
    void TearDown() override {
        overlay.reset();
        live.reset();
        testsupport::drainMainQueue();
        mnemix::ExtrasData::shared().setDb(nullptr);
        uitest::pointerAway();
    }

    // The floating button as the app wires it.
    void makeButton() {
        OverlayServices services;
        services.config = config.get();
        services.defaults = &defaults;
        services.isAudioRecording = [this] { return recording; };
        services.showLiveTranscription = [this] {
            ++opened;
            showLiveTranscription(*details, *live,
                                  [this]() -> std::optional<QRect> { return overlay->popoverAnchor(); });
        };
        services.closeLiveTranscription = [this] { live->close(); };
        overlay = OverlayViewController::create(std::move(services));
        ASSERT_TRUE(spinUntil([&] { return overlay->overlayWindow()->windowHandle()->isExposed(); }));
    }
    bool popoverShown() {
        return live->isShown() && live->view()->window()->windowHandle() &&
               live->view()->window()->windowHandle()->isExposed();
    }
    QListWidget& list() { return *live->view()->list(); }
    // Editing the title swaps its label for the title field.
    bool editingTitle() {
        return live->view()->titleEditor()->isVisible() && !live->view()->titleLabel()->isVisible();
    }
    QStringList rows() {
        QStringList texts;
        for (int i = 0; i < list().count(); ++i) texts << list().item(i)->text();
        return texts;
    }

    Recording r;
    bool recording = true;
    QTemporaryDir dir;
    platform::UserDefaults defaults{"live.test", dir.path().toStdString()};
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<CallDetailsModel> details;
    std::unique_ptr<LiveTranscriptionController> live;
    std::unique_ptr<OverlayViewController> overlay;
    std::vector<std::string> sentTitles;
    int opened = 0;
};

TEST_F(LivePopover, HoverOpensTheRunningCallsLinesWhichFollowTheNewestAndLeavingDismisses) {
    Call call = r.addCall(Date::now().addingTimeInterval(-120));
    for (int i = 0; i < 14; ++i)
        r.say(call, 2.0 * i, "Line number " + std::to_string(i), i % 2 ? "Guest 1" : "Host");
    makeButton();
    ASSERT_TRUE(uitest::hoverUntil(*overlay->mnemixButton(), [&] { return popoverShown(); }))
        << "hovering the button while a call records";
    ASSERT_TRUE(spinUntil([&] { return list().count() == 14; }));
    EXPECT_EQ(rows()[0].toStdString(), "Host: Line number 0");
    EXPECT_EQ(rows()[1].toStdString(), "Guest 1: Line number 1");
    EXPECT_EQ(live->view()->titleLabel()->text().toStdString(), "No Title\n(Click to edit)");
    EXPECT_EQ(live->view()->window()->size(), QSize(320, 240));
    const QRect button(overlay->mnemixButton()->mapToGlobal(QPoint(0, 0)), overlay->mnemixButton()->size());
    EXPECT_LT(live->view()->window()->geometry().bottom(), button.top()) << "above the floating button";
    EXPECT_TRUE(live->view()->refreshTimerActive());
    // Newest line highlighted and scrolled to.
    ASSERT_TRUE(spinUntil([&] { return live->view()->highlightId() == *r.lines(call.id)->back().id; }));
    ASSERT_TRUE(spinUntil([&] {
        return list().visualItemRect(list().item(13)).bottom() <= list().viewport()->height() &&
               list().visualItemRect(list().item(0)).top() < 0;
    })) << "the list follows the newest line";
    uitest::shot(*live->view()->window(), "LiveTranscriptionTest/live-popover");

    // Shown already: another request reads nothing and opens nothing new.
    const QWidget* popup = live->view()->window();
    r.addCall(Date::now().addingTimeInterval(-5));
    showLiveTranscription(*details, *live,
                          [&]() -> std::optional<QRect> { return overlay->popoverAnchor(); });
    EXPECT_EQ(details->calls().size(), 1u) << "no reload of the calls while the popover is shown";
    EXPECT_EQ(live->view()->window(), popup);

    // A new line arrives from the recorder: the next refresh shows it.
    r.say(call, 40, "Brand new line");
    ASSERT_TRUE(spinUntil([&] { return list().count() == 15; }));
    ASSERT_TRUE(spinUntil([&] { return live->view()->highlightId() == *r.lines(call.id)->back().id; }));
    ASSERT_TRUE(spinUntil(
        [&] { return list().visualItemRect(list().item(14)).bottom() <= list().viewport()->height() + 1; }));

    // Moving within the view keeps it; moving out dismisses it.
    uitest::pointerInto(list(), QPoint(40, 40));
    uitest::pointerInto(list(), QPoint(60, 80));
    ASSERT_TRUE(spinUntil([&] { return live->view()->underMouse(); }));
    EXPECT_TRUE(live->isShown());
    uitest::pointerTo(live->view()->window()->geometry().topLeft() - QPoint(80, 80));
    ASSERT_TRUE(spinUntil([&] { return !live->isShown(); })) << "leaving the view dismisses the popover";
    EXPECT_FALSE(live->view()->refreshTimerActive()) << "the timer stops with the popover";
}

TEST_F(LivePopover, WheelStopsFollowingAndShowsTheTopLinesTimeUntilTwoSecondsAfter) {
    Call call = r.addCall(Date::now().addingTimeInterval(-300));
    for (int i = 0; i < 20; ++i) r.say(call, 3.0 * i, "Phrase " + std::to_string(i));
    makeButton();
    uitest::pointerInto(*overlay->mnemixButton());
    ASSERT_TRUE(spinUntil([&] { return popoverShown() && list().count() == 20; }));
    ASSERT_TRUE(spinUntil([&] { return list().visualItemRect(list().item(0)).top() < 0; }));
    uitest::pointerInto(list(), QPoint(100, 60));
    ASSERT_TRUE(spinUntil([&] { return live->view()->underMouse(); }));
    // Button 4: one wheel step up.
    uitest::xdotool({"click", "--repeat", "3", "4"});
    ASSERT_TRUE(spinUntil([&] {
        return testsupport::namedChild<QPushButton>(live->view(), "ScrollToLatest")->isVisible();
    })) << "a vertical wheel movement shows the overlay";
    EXPECT_FALSE(live->view()->autoScroll());
    const int top = live->view()->lastShownIdx();
    ASSERT_GE(top, 0);
    const QString label = testsupport::namedChild<QLabel>(live->view(), "LiveScrollTime")->text();
    EXPECT_TRUE(label.endsWith(QStringLiteral("m ago"))) << label.toStdString();
    EXPECT_TRUE(label.contains(QStringLiteral(", "))) << label.toStdString();
    uitest::shot(*live->view()->window(), "LiveTranscriptionTest/scroll-overlay");
    // A new line while scrolled back: highlighted, the list stays.
    const int scrolled = list().verticalScrollBar()->value();
    r.say(call, 70, "Newest while reading back");
    ASSERT_TRUE(spinUntil([&] { return live->view()->highlightId() == *r.lines(call.id)->back().id; }));
    EXPECT_EQ(list().verticalScrollBar()->value(), scrolled);
    ASSERT_TRUE(spinUntil([&] {
        return !testsupport::namedChild<QPushButton>(live->view(), "ScrollToLatest")->isVisible();
    })) << "the overlay hides 2 s after the last wheel event";

    // Sideways wheel (buttons 6/7) neither shows it nor stops following.
    uitest::xdotool({"click", "4"});
    ASSERT_TRUE(spinUntil(
        [&] { return testsupport::namedChild<QPushButton>(live->view(), "ScrollToLatest")->isVisible(); }));
    uitest::click(*testsupport::namedChild<QPushButton>(live->view(), "ScrollToLatest"));
    ASSERT_TRUE(spinUntil([&] { return live->view()->autoScroll(); })) << "Scroll to latest follows again";
    ASSERT_TRUE(spinUntil([&] {
        return list().visualItemRect(list().item(list().count() - 1)).bottom() <=
               list().viewport()->height() + 1;
    }));
    ASSERT_TRUE(spinUntil(
        [&] { return !testsupport::namedChild<QPushButton>(live->view(), "ScrollToLatest")->isVisible(); }));
    uitest::xdotool({"click", "6"});
    testsupport::drainMainQueue();
    EXPECT_TRUE(live->view()->autoScroll()) << "a sideways movement changes nothing";
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(live->view(), "ScrollToLatest")->isVisible());
}

TEST_F(LivePopover, ClickingTheFallbackTitleEditsItAndReturnStoresItOnOneLine) {
    Call call = r.addCall(Date::now().addingTimeInterval(-60));
    r.say(call, 1, "Hello", "Guest 1");
    makeButton();
    uitest::pointerInto(*overlay->mnemixButton());
    ASSERT_TRUE(spinUntil([&] { return popoverShown() && list().count() == 1; }));
    uitest::click(*live->view()->titleLabel());
    ASSERT_TRUE(spinUntil([&] { return live->view()->titleEditor()->hasFocus(); }));
    EXPECT_TRUE(editingTitle());
    EXPECT_EQ(live->view()->titleEditor()->toPlainText().toStdString(), "No Title\n(Click to edit)");
    uitest::shot(*live->view()->window(), "LiveTranscriptionTest/title-editing");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return !editingTitle(); }));
    EXPECT_EQ(sentTitles, std::vector<std::string>{"No Title (Click to edit)"});
    EXPECT_EQ(live->view()->titleLabel()->text().toStdString(), "No Title (Click to edit)");

    // What is typed is what is stored.
    uitest::click(*live->view()->titleLabel());
    ASSERT_TRUE(spinUntil([&] { return live->view()->titleEditor()->hasFocus(); }));
    uitest::key("ctrl+a");
    uitest::type("Weekly sync");
    ASSERT_TRUE(spinUntil([&] { return live->view()->titleEditor()->toPlainText() == "Weekly sync"; }));
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return !editingTitle(); }));
    EXPECT_EQ(sentTitles.back(), "Weekly sync");
    EXPECT_EQ(live->view()->titleLabel()->text().toStdString(), "Weekly sync");

    // Blanks only: nothing is stored.
    uitest::click(*live->view()->titleLabel());
    ASSERT_TRUE(spinUntil([&] { return live->view()->titleEditor()->hasFocus(); }));
    uitest::key("ctrl+a");
    uitest::type("   ");
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return !editingTitle(); }));
    EXPECT_EQ(sentTitles.size(), 2u);

    // The floating button's menu closes the popover: one at a time.
    overlay->showMenu();
    ASSERT_TRUE(spinUntil([&] { return !live->isShown(); }));
}

TEST_F(LivePopover, NoCallRecordedNowOpensNothing) {
    r.addCall(Date::now().addingTimeInterval(-900), Date::now().addingTimeInterval(-800));
    makeButton();
    showLiveTranscription(*details, *live,
                          [&]() -> std::optional<QRect> { return overlay->popoverAnchor(); });
    testsupport::drainMainQueue();
    EXPECT_FALSE(live->isShown());
    EXPECT_EQ(details->calls().size(), 1u) << "the calls were read";
}
