// The floating button's rules that need no window: where the window goes,
// click or drag, the button's state and look, the hover menu's pages and
// reminder count, and the maintenance rows' texts.
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <limits>

#include "menubar/MetaOverlay/FloatingButtonRules.h"
#include "menubar/MetaOverlay/MetaButtonMenu.h"

using namespace tavrinox;

namespace {

const QRectF screen1440(0, 0, 1440, 900);

}  // namespace

TEST(FloatingButtonRules, ADroppedWindowIsPulledFiveInsideTheScreen) {
    struct Case {
        const char* name;
        QRectF window;
        QPointF origin;
    };
    const Case cases[] = {
        {"inside stays", {700, 400, 64, 64}, {700, 400}},
        {"past the left edge", {-30, 400, 64, 64}, {5, 400}},
        {"past the right edge", {1420, 400, 64, 64}, {1440 - 5 - 64, 400}},
        {"above the top", {700, -20, 64, 64}, {700, 5}},
        {"below the bottom", {700, 880, 64, 64}, {700, 900 - 5 - 64}},
        {"into a corner", {1500, 1000, 64, 64}, {1371, 831}},
        {"wider and taller than the screen: right and top bounds win",
         {-50, -50, 1500, 1000},
         {1440 - 5 - 1500, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(clampedOverlayOrigin(c.window, screen1440), c.origin) << c.name;
    // A second screen to the right counts from its own frame.
    EXPECT_EQ(clampedOverlayOrigin({1400, 100, 64, 64}, {1440, 0, 1920, 1080}), QPointF(1445, 100));
}

TEST(FloatingButtonRules, FirstAndReshownPlacesCountFromTheScreensRightAndBottom) {
    EXPECT_EQ(initialOverlayOrigin(screen1440, {64, 64}), QPointF(1440 - 64 - 24, 900 - 32 - 64));
    EXPECT_EQ(reshownOverlayOrigin(screen1440, {64, 64}), QPointF(1440 - 150, 900 - 100 - 64));
}

TEST(FloatingButtonRules, OnlyAMoveOfOnePointAfterADragEventIsADrag) {
    struct Case {
        bool dragged;
        QPointF end;
        bool drag;
    };
    const Case cases[] = {
        {false, {10, 10}, false}, {true, {0.5, 0.9}, false}, {true, {1, 0}, true},
        {true, {0, -1}, true},    {true, {5, 5}, true},      {false, {0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endsDrag(c.dragged, {0, 0}, c.end), c.drag)
            << c.dragged << " " << c.end.x() << "," << c.end.y();
}

TEST(FloatingButtonRules, EventsMoveTheButtonStateAndItsLook) {
    using S = OverlayButtonState;
    // recordingPaused changes.
    EXPECT_EQ(afterRecordingPausedChange(S::resumed, true, false), S::paused);
    EXPECT_EQ(afterRecordingPausedChange(S::capturing, true, true), S::paused);
    EXPECT_EQ(afterRecordingPausedChange(S::pausing, true, false), S::pausing) << "already paused: unchanged";
    EXPECT_EQ(afterRecordingPausedChange(S::paused, false, false), S::resumed);
    EXPECT_EQ(afterRecordingPausedChange(S::pausing, false, true), S::capturing);
    EXPECT_EQ(afterRecordingPausedChange(S::capturing, false, true), S::capturing)
        << "the resume transition acts only on a paused button";
    // isAudioRecording changes.
    EXPECT_EQ(afterAudioRecordingChange(S::resumed, true, false), S::capturing);
    EXPECT_EQ(afterAudioRecordingChange(S::paused, true, true), S::paused);
    EXPECT_EQ(afterAudioRecordingChange(S::capturing, false, false), S::resumed);
    EXPECT_EQ(afterAudioRecordingChange(S::capturing, false, true), S::paused);
    // An appearance change ends a capture animation.
    EXPECT_EQ(afterAppearanceChange(S::capturing), S::resumed);
    EXPECT_EQ(afterAppearanceChange(S::pausing), S::paused);

    struct Look {
        S state;
        TNColorTheme theme;
        std::optional<std::string> image;
        bool capture;
        double progress;
    };
    const Look looks[] = {
        {S::resumed, TNColorTheme::purple, "q1_logo_button", false, 0},
        {S::resumed, TNColorTheme::usFlag, "us_flag", false, 0},
        {S::resumed, TNColorTheme::livesMatter, "us_matter", false, 0},
        {S::paused, TNColorTheme::usFlag, "meta_pause", false, 0.5},
        {S::capturing, TNColorTheme::green, std::nullopt, true, 0},
        {S::pausing, TNColorTheme::green, std::nullopt, false, 0.5},
    };
    for (const auto& l : looks) {
        const auto look = overlayButtonLook(l.state, l.theme);
        EXPECT_EQ(look.image, l.image) << static_cast<int>(l.state);
        EXPECT_EQ(look.captureAnimation, l.capture) << static_cast<int>(l.state);
        EXPECT_EQ(look.idleProgress, l.progress) << static_cast<int>(l.state);
    }
    EXPECT_EQ(selectedColorTheme("darkGray"), TNColorTheme::purple)
        << "the configuration's default names no theme";
}

TEST(FloatingButtonRules, TheHintNamesTheShortcutOrTheSettings) {
    EXPECT_EQ(taskSwitcherHintText(std::nullopt),
              "Click here or [configure in Settings]\nto activate Task Switcher");
    EXPECT_EQ(taskSwitcherHintText(std::string("⌥⌘S")),
              QString::fromUtf8("Click here or [⌥⌘S]\nto activate Task Switcher"));
}

TEST(FloatingButtonMenuRules, PagesRowsAndAListThatNeverShrinks) {
    auto titles = [](const std::vector<MetaMenuKind>& kinds) {
        QStringList out;
        for (auto kind : kinds) out << metaMenuRowInfo(kind).title;
        return out;
    };
    EXPECT_EQ(titles(metaMenuMainItems(false)), QStringList({"Ask", "Viewer", "Audio Capture"}));
    EXPECT_EQ(titles(metaMenuMainItems(true)),
              QStringList({"Ask", "Viewer", "Audio Capture", "Extensions", "Tag Browser", "Show Reminders",
                           "Threads", "Screenshots"}));
    EXPECT_EQ(titles(metaMenuSettingsItems()),
              QStringList({"Settings", "Tutorial", "Check for Updates", "Quit"}));
    int height = metaMenuListHeight(0, 3);
    EXPECT_EQ(height, 96);
    height = metaMenuListHeight(height, 4);
    EXPECT_EQ(height, 128);
    EXPECT_EQ(metaMenuListHeight(height, 3), 128) << "back to the main page keeps the four-row height";

    const auto themes = metaMenuColorThemes();
    EXPECT_EQ(themes.size(), 7u);
    EXPECT_EQ(themes[3], TNColorTheme::linear) << "the red button";
    EXPECT_EQ(std::count(themes.begin(), themes.end(), TNColorTheme::orange), 0);
    EXPECT_EQ(pauseButtonLook(true).title, "Resume");
    EXPECT_EQ(pauseButtonLook(true).image, "play_icon");
    EXPECT_EQ(pauseButtonLook(false).image, "pause_icon");
}

TEST(FloatingButtonMenuRules, RemindersDueBeforeTomorrowAreCounted) {
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
    const auto at = [](QDate day, QTime time) {
        return static_cast<double>(QDateTime(day, time).toSecsSinceEpoch());
    };
    const std::vector<ReminderMoment> moments{
        {"tag:reminder", at(QDate(2026, 3, 10), QTime(9, 0))},    // earlier today
        {"tag:reminder", at(QDate(2026, 3, 10), QTime(23, 59))},  // later today
        {"tag:reminder", at(QDate(2026, 3, 2), QTime(12, 0))},    // overdue
        {"tag:reminder", at(QDate(2026, 3, 11), QTime(0, 0))},    // tomorrow: not yet
        {"tag:reminder", std::nullopt},                           // no remindAt: never due
        {"tag:like", at(QDate(2026, 3, 10), QTime(9, 0))},        // not a reminder
    };
    const int due = dueReminderCount(moments, static_cast<double>(now.toSecsSinceEpoch()));
    EXPECT_EQ(due, 3);
    // How the stored texts read.
    using Data = std::map<std::string, std::string>;
    EXPECT_EQ(reminderMoment("tag:reminder", Data{{"remindAt", "1773133200.5"}}).remindAt, 1773133200.5);
    EXPECT_EQ(reminderMoment("tag:reminder", Data{{"remindAt", "soon"}}).remindAt, std::nullopt);
    EXPECT_EQ(reminderMoment("tag:reminder", Data{{"remindAt", "nan"}}).remindAt, std::nullopt);
    EXPECT_EQ(reminderMoment("tag:reminder", Data{}).remindAt, std::nullopt);
    EXPECT_EQ(reminderMoment("tag:reminder", std::nullopt).type, "tag:reminder");
    EXPECT_EQ(reminderRowTitle(due), "Show Reminders (3)");
    EXPECT_EQ(reminderRowTitle(0), "Show Reminders");
}

TEST(FloatingButtonMenuRules, CallAudioOnWhilePausedResumesCaptureFirstAndSaysSo) {
    struct Case {
        bool paused;
        bool on;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, true, {"toggle", "announce", "start"}},
        {false, true, {"start"}},
        {true, false, {"stop"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        AudioCaptureLink link;
        link.recordingPaused = [&] { return c.paused; };
        link.togglePausePlayRecording = [&] {
            calls.push_back("toggle");
            return false;
        };
        link.sendAudioCapture = [&](bool on) {
            calls.push_back(on ? "start" : "stop");
            return true;
        };
        link.announce = [&](const QString&) { calls.push_back("announce"); };
        setAudioCapture(c.on, link);
        EXPECT_EQ(calls, c.calls) << c.paused << c.on;
    }
}

TEST(MaintenanceRows, HistoryOCRStatusAndUserDefaultsRows) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        HistoryOCRStatus status;
        QString text;
    };
    const Case cases[] = {
        {{true, false, 0, 250, 1000, 5400}, "History OCR Status: Running 250/1000 (25.0%) ETA: 1h 30m"},
        {{false, true, 0, 1000, 1000, inf}, "History OCR Status: Finished 1000/1000 (100.0%)"},
        {{false, false, 0, 0, 0, inf}, "History OCR Status: Paused"},
        {{true, true, 0, 1, 3, 600}, "History OCR Status: Running 1/3 (33.3%) ETA: 0h 10m"},
    };
    for (const auto& c : cases) EXPECT_EQ(historyOCRStatusText(c.status), c.text);
    EXPECT_EQ(historyOCRSwitchTitle(true), "Pause History OCR");
    EXPECT_EQ(historyOCRSwitchTitle(false), "Start History OCR");

    using V = platform::DefaultsValue;
    EXPECT_EQ(userDefaultsRowTitle("foo", V(true)), "foo: true");
    EXPECT_EQ(userDefaultsRowTitle("foo", V(false)), "foo: false");
    EXPECT_EQ(userDefaultsRowTitle("list", V(V::Array{V(1)})), "list: Array");
    EXPECT_EQ(userDefaultsRowTitle("map", V(V::Dictionary{{"a", V(1)}})), "map: Dictionary");
    EXPECT_EQ(userDefaultsRowTitle("n", V(42)), "n: 42");
    EXPECT_EQ(userDefaultsRowTitle("s", V("text")), "s: text");
    EXPECT_EQ(userDefaultsRowKey("foo: true"), "foo");
    EXPECT_EQ(userDefaultsRowKey(":bar: x"), "bar");
}
