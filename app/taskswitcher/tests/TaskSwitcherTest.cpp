// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <string>
#include <vector>

#include "NamedChild.h"
#include "config/AppConfig.h"
#include "config/GlobalKeybindPreferences.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "platform/UserDefaults.h"
#include "platform/x11/GlobalInputMonitor.h"
#include "recorderlink/RecorderStatus.h"
#include "taskswitcher/TaskSwitcher.h"
#include "taskswitcher/views/TaskSwitcherPanel.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "ui/tests/UiTestSupport.h"

namespace {

using tavrinox::SwitcherKeyAction;
using tavrinox::SwitcherTask;
using tavrinox::TaskSwitcher;

using namespace std::chrono_literals;

// The task windows as plain flags, and the calls the switcher makes; its
// own settings and recorder status.
struct Windows {
    bool chat = false, search = false, timeline = false;
    bool onboardingStarted = false, tour = false, onboardingVisible = false, sticky = true;
    std::vector<std::string> calls;
    testsupport::ManualTimers timers;
    QTemporaryDir dir;
    platform::UserDefaults defaults{"switcher.test", dir.path().toStdString()};
    std::unique_ptr<tavrinox::AppConfig> config = [this] {
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        auto made = std::make_unique<tavrinox::AppConfig>(std::move(environment));
        made->setTaskSwitcherHints(false);
        return made;
    }();
    tavrinox::RecorderStatus status;
    std::function<std::optional<QRect>()> floatingButtonFrame;

    tavrinox::TaskSwitcherServices services() {
        tavrinox::TaskSwitcherServices s;
        s.isChatVisible = [this] { return chat; };
        s.closeChat = [this] {
            chat = false;
            calls.push_back("closeChat");
        };
        s.openAIChat = [this](bool activate) {
            chat = true;
            calls.push_back(activate ? "openAIChat(true)" : "openAIChat");
        };
        s.isSearchVisible = [this] { return search; };
        s.orderOutSearch = [this] { search = false; };
        s.showSearchWindow = [this](bool a, bool d) {
            search = true;
            calls.push_back(std::string("showSearchWindow(") + (a ? "true" : "false") + "," +
                            (d ? "true" : "false") + ")");
        };
        s.isTimelineVisible = [this] { return timeline; };
        s.quitTimeline = [this] {
            timeline = false;
            calls.push_back("quit");
        };
        s.launchTimeline = [this](bool inWindow) {
            timeline = true;
            calls.push_back(inWindow ? "launch(window)" : "launch");
        };
        s.isOnboardingStarted = [this] { return onboardingStarted; };
        s.tourHasSteps = [this] { return tour; };
        s.onboardingVisible = [this] { return onboardingVisible; };
        s.onboardingPress = [this] { calls.push_back("onboarding"); };
        s.sticky = [this] { return sticky; };
        s.openInWindow = [] { return false; };
        s.showSettings = [this](std::optional<tavrinox::SettingsGroup::ID> group) {
            calls.push_back(group == tavrinox::SettingsGroup::ID::shortcuts ? "settings(shortcuts)"
                            : group                                         ? "settings(other)"
                                                                            : "settings");
        };
        s.togglePausePlayRecording = [this] {
            config->setRecordingPaused(!config->recordingPaused());
            calls.push_back("togglePausePlayRecording");
        };
        s.setAudioCapture = [this](bool on) {
            calls.push_back(on ? "setAudioCapture(on)" : "setAudioCapture(off)");
        };
        s.floatingButtonFrame = [this] { return floatingButtonFrame ? floatingButtonFrame() : std::nullopt; };
        s.config = config.get();
        s.recorderStatus = &status;
        s.timers = timers.factory();
        return s;
    }
};

TEST(TaskSwitcherRules, CycleTable) {
    const SwitcherTask order[] = {SwitcherTask::none, SwitcherTask::ask, SwitcherTask::search,
                                  SwitcherTask::view};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tavrinox::cycled(order[i], false), order[(i + 1) % 4]);
        EXPECT_EQ(tavrinox::cycled(order[i], true), order[(i + 3) % 4]);
    }
}

TEST(TaskSwitcherRules, KeyTable) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool editing;
        SwitcherKeyAction action;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, false, SwitcherKeyAction::confirm},
        {Qt::Key_Enter, Qt::KeypadModifier, false, SwitcherKeyAction::confirm},
        {Qt::Key_Return, Qt::ShiftModifier, false, SwitcherKeyAction::none},
        {Qt::Key_Tab, Qt::NoModifier, false, SwitcherKeyAction::cycleForward},
        {Qt::Key_Backtab, Qt::ShiftModifier, false, SwitcherKeyAction::cycleBackward},
        {Qt::Key_Tab, Qt::ControlModifier, false, SwitcherKeyAction::none},
        {Qt::Key_Tab, Qt::AltModifier, false, SwitcherKeyAction::none},
        {Qt::Key_Tab, Qt::NoModifier, true, SwitcherKeyAction::none},
        {Qt::Key_Escape, Qt::NoModifier, false, SwitcherKeyAction::dismiss},
        {Qt::Key_Escape, Qt::MetaModifier, false, SwitcherKeyAction::none},
        {Qt::Key_A, Qt::NoModifier, false, SwitcherKeyAction::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrinox::switcherKeyAction(c.key, c.modifiers, c.editing), c.action)
            << c.key << " " << c.modifiers;
}

TEST(TaskSwitcherRules, ToggleTable) {
    struct Case {
        const char* name;
        void (*setUp)(Windows&);
        bool shown;
        SwitcherTask task;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"chat in front", [](Windows& w) { w.chat = true; }, true, SwitcherTask::ask, {"closeChat"}},
        {"search in front", [](Windows& w) { w.search = true; }, true, SwitcherTask::search, {}},
        {"timeline in front", [](Windows& w) { w.timeline = true; }, true, SwitcherTask::view, {"quit"}},
        {"nothing in front", [](Windows&) {}, true, SwitcherTask::none, {}},
        {"onboarding started",
         [](Windows& w) {
             w.onboardingStarted = true;
             w.chat = true;
         },
         false,
         SwitcherTask::none,
         {}},
        {"tour running", [](Windows& w) { w.tour = true; }, false, SwitcherTask::none, {}},
        {"onboarding visible",
         [](Windows& w) { w.onboardingVisible = true; },
         false,
         SwitcherTask::none,
         {"onboarding"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Windows w;
        c.setUp(w);
        TaskSwitcher switcher(w.services());
        switcher.toggleTaskSwitcher(false);
        EXPECT_EQ(switcher.isVisible(), c.shown);
        EXPECT_EQ(switcher.activeTask(), c.task);
        EXPECT_EQ(w.calls, c.calls);
        if (!c.shown) continue;
        EXPECT_FALSE(w.chat || w.search || w.timeline) << "only the switcher is on screen";
        // Further presses cycle; with Shift the other way.
        switcher.toggleTaskSwitcher(false);
        EXPECT_EQ(switcher.activeTask(), tavrinox::cycled(c.task, false));
        switcher.toggleTaskSwitcher(true);
        switcher.toggleTaskSwitcher(true);
        EXPECT_EQ(switcher.activeTask(), tavrinox::cycled(c.task, true));
        switcher.dismissTaskSwitcher();
        EXPECT_FALSE(switcher.isVisible());
    }
}

TEST(TaskSwitcherRules, AutoDismissFollowsStickyAndHover) {
    Windows w;
    w.sticky = false;
    TaskSwitcher switcher(w.services());
    w.chat = true;
    switcher.toggleTaskSwitcher(false);
    w.timers.advance(1.9);
    EXPECT_TRUE(switcher.isVisible());
    w.timers.advance(0.1);
    EXPECT_FALSE(switcher.isVisible()) << "dismissed at 2.0 s";
    EXPECT_EQ(switcher.activeTask(), SwitcherTask::none);
    EXPECT_EQ(w.calls, std::vector<std::string>{"closeChat"}) << "nothing opens";

    // Hovering holds it; leaving restarts the count.
    switcher.toggleTaskSwitcher(false);
    w.timers.advance(1.0);
    switcher.setSwitcherHovered(true);
    switcher.restartAutoDismiss();
    w.timers.advance(10);
    EXPECT_TRUE(switcher.isVisible());
    switcher.setSwitcherHovered(false);
    switcher.restartAutoDismiss();
    w.timers.advance(1.9);
    EXPECT_TRUE(switcher.isVisible());
    w.timers.advance(0.1);
    EXPECT_FALSE(switcher.isVisible());

    Windows sticky;
    TaskSwitcher stays(sticky.services());
    stays.toggleTaskSwitcher(false);
    sticky.timers.advance(3600);
    EXPECT_TRUE(stays.isVisible());
}

// Real keys through the X server, with NumLock off and on.
TEST(TaskSwitcherPanel, RealKeysCycleAndConfirm) {
    struct Step {
        const char* keys;
        SwitcherTask after;
        bool visible;
    };
    struct Opened {
        SwitcherTask start;
        std::vector<Step> steps;
        std::vector<std::string> calls;
    };
    const Opened runs[] = {
        {SwitcherTask::none,
         {{"Tab", SwitcherTask::ask, true},
          {"Tab", SwitcherTask::search, true},
          {"shift+Tab", SwitcherTask::ask, true},
          {"ctrl+Tab", SwitcherTask::ask, true},
          {"shift+Return", SwitcherTask::ask, true},
          {"Return", SwitcherTask::ask, false}},
         {"openAIChat(true)"}},
        {SwitcherTask::none,
         {{"Tab", SwitcherTask::ask, true},
          {"Tab", SwitcherTask::search, true},
          {"Return", SwitcherTask::search, false}},
         {"showSearchWindow(true,false)"}},
        {SwitcherTask::none,
         {{"shift+Tab", SwitcherTask::view, true}, {"Return", SwitcherTask::view, false}},
         {"launch"}},
        {SwitcherTask::none, {{"Tab", SwitcherTask::ask, true}, {"Escape", SwitcherTask::none, false}}, {}},
    };
    // The pointer away from the panel, whose tiles select on hover.
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "5", "5"}));
    for (bool numLock : {false, true}) {
        if (numLock) {
            ASSERT_TRUE(testsupport::xdotool({"key", "Num_Lock"}));
        }
        int index = 0;
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(numLock ? "NumLock on, run " : "NumLock off, run ") +
                         std::to_string(index));
            Windows w;
            TaskSwitcher switcher(w.services());
            switcher.toggleTaskSwitcher(false);
            auto* panel = testsupport::namedWindow<tavrinox::TaskSwitcherPanel>("taskSwitcher");
            ASSERT_TRUE(testsupport::spinUntil([&] { return panel->isActiveWindow(); }));
            for (const auto& step : run.steps) {
                ASSERT_TRUE(testsupport::xdotool({"key", step.keys}));
                ASSERT_TRUE(testsupport::spinUntil([&] {
                    return switcher.activeTask() == step.after && switcher.isVisible() == step.visible;
                })) << step.keys;
                if (index == 0 && step.after == SwitcherTask::ask && !numLock) {
                    testsupport::spin(300);
                    uitest::shot(panel->grab().toImage(), "TaskSwitcherPanel/ask-selected");
                }
            }
            EXPECT_EQ(w.calls, run.calls);
            ++index;
        }
        if (numLock) {
            ASSERT_TRUE(testsupport::xdotool({"key", "Num_Lock"}));
        }
    }
}

// Hover selects the tile; a click in another program's window dismisses.
TEST(TaskSwitcherPanel, PointerSelectsAndOtherClientDismisses) {
    Windows w;
    TaskSwitcher switcher(w.services());
    switcher.toggleTaskSwitcher(false);
    auto* panel = testsupport::namedWindow<tavrinox::TaskSwitcherPanel>("taskSwitcher");
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel->isActiveWindow(); }));
    auto* viewTile = testsupport::namedChild<QWidget>(panel, "view");
    const QPoint centre = viewTile->mapToGlobal(viewTile->rect().center());
    ASSERT_TRUE(
        testsupport::xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return switcher.activeTask() == SwitcherTask::view; }));
    testsupport::spin(300);
    uitest::shot(*panel, "TaskSwitcherPanel/view-hovered");

    // Another X client: its window takes the click and the keyboard.
    QProcess other;
    other.start("xmessage", {"-geometry", "300x100+0+0", "-name", "switcherOther", "another program"});
    ASSERT_TRUE(other.waitForStarted(testsupport::hangGuardMs));
    // Its window is on screen before the click.
    QProcess search;
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--classname", "switcherOther"});
    ASSERT_TRUE(search.waitForFinished(testsupport::hangGuardMs));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "40", "40", "click", "1"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !switcher.isVisible(); }));
    EXPECT_EQ(switcher.activeTask(), SwitcherTask::none);
    EXPECT_TRUE(w.calls.empty() || w.calls == std::vector<std::string>{});
    other.kill();
    other.waitForFinished();
}

TEST(TaskSwitcherRules, ShortcutTexts) {
    using tavrinox::GlobalKeybindPreferences;
    GlobalKeybindPreferences commandShiftSpace;
    commandShiftSpace.command = commandShiftSpace.shift = true;
    commandShiftSpace.characters = " ";
    GlobalKeybindPreferences optionTab;
    optionTab.option = true;
    optionTab.characters = "\t";
    GlobalKeybindPreferences fnK;
    fnK.function = true;
    fnK.characters = "k";
    GlobalKeybindPreferences all = commandShiftSpace;
    all.function = all.control = all.option = all.capsLock = true;
    all.characters = "a b";
    const std::pair<std::optional<GlobalKeybindPreferences>, std::string> cases[] = {
        {commandShiftSpace, "Ctrl+Shift+Space"},
        {optionTab, "Alt+Tab"},
        {fnK, "Fn+K"},
        {std::nullopt, "not set"},
        {all, "Ctrl+Alt+Shift+Super+Fn+CapsLock+ASpaceB"},
    };
    for (const auto& [shortcut, text] : cases) EXPECT_EQ(tavrinox::shortcutName(shortcut), text);
}

// The window of another program, at the top left, away from the panel.
struct OtherClient {
    QProcess process;
    explicit OtherClient(const QString& program, const QStringList& args) {
        process.start(program, args);
        process.waitForStarted();
    }
    ~OtherClient() {
        process.kill();
        process.waitForFinished();
    }
};

// What the switcher shows of the recorder follows it, and only the user's
// own moves reach the recorder.
TEST(TaskSwitcherPanel, TogglesMirrorTheRecorderWithoutEcho) {
    Windows w;
    w.status.setIsScreenRecording(true);
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "5", "5"}));
    TaskSwitcher switcher(w.services());
    switcher.toggleTaskSwitcher(false);
    auto* panel = testsupport::namedWindow<tavrinox::TaskSwitcherPanel>("taskSwitcher");
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel->isActiveWindow(); }));
    EXPECT_TRUE(testsupport::namedChild<QAbstractButton>(panel, "capture")->isChecked())
        << "capture is not paused";
    EXPECT_FALSE(testsupport::namedChild<QAbstractButton>(panel, "record")->isChecked());

    // Paused from elsewhere: the toggle follows, nothing is sent.
    w.status.setIsScreenRecording(false);
    testsupport::drainMainQueue();
    EXPECT_FALSE(testsupport::namedChild<QAbstractButton>(panel, "capture")->isChecked());
    EXPECT_TRUE(w.calls.empty());

    // The user turns capture on: one toggle of the pause; the recorder's
    // answer then changes nothing more.
    uitest::click(*testsupport::namedChild<QAbstractButton>(panel, "capture"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !w.calls.empty(); }));
    EXPECT_EQ(w.calls, std::vector<std::string>{"togglePausePlayRecording"});
    w.status.setIsScreenRecording(true);
    testsupport::drainMainQueue();
    EXPECT_TRUE(testsupport::namedChild<QAbstractButton>(panel, "capture")->isChecked());
    EXPECT_EQ(w.calls.size(), 1u);

    uitest::click(*testsupport::namedChild<QAbstractButton>(panel, "record"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return w.calls.size() == 2; }));
    EXPECT_EQ(w.calls.back(), "setAudioCapture(on)");
    w.status.setIsAudioRecording(true);
    w.status.setIsAudioRecording(false);
    testsupport::drainMainQueue();
    EXPECT_FALSE(testsupport::namedChild<QAbstractButton>(panel, "record")->isChecked());
    EXPECT_EQ(w.calls.size(), 2u) << "a mirrored stop sends nothing";
    EXPECT_TRUE(switcher.isVisible()) << "clicks on the panel keep it";
    EXPECT_FALSE(testsupport::shownWindow("togglesHint")) << "hints are off";
    testsupport::spin(200);
    uitest::shot(*panel, "TaskSwitcherPanel/toggles");

    // The settings button: the settings as they were, and the switcher goes.
    uitest::click(*testsupport::namedChild<QAbstractButton>(panel, "settings"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !switcher.isVisible(); }));
    EXPECT_EQ(w.calls.back(), "settings");
}

// With hints on, the selected tile's hint sits below it and follows the
// selection; the toggles' hint shows while the pointer is on them; the
// pointer resting on a hint holds the switcher open.
TEST(TaskSwitcherPanel, HintsFollowTheSelectionAndHoldTheSwitcher) {
    Windows w;
    w.sticky = false;
    w.config->setTaskSwitcherHints(true);
    tavrinox::GlobalKeybindPreferences chat;
    chat.command = chat.shift = true;
    chat.characters = " ";
    w.config->setChatShortcut(chat);
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "5", "5"}));
    TaskSwitcher switcher(w.services());
    switcher.toggleTaskSwitcher(false);
    auto* panel = testsupport::namedWindow<tavrinox::TaskSwitcherPanel>("taskSwitcher");
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel->isActiveWindow(); }));
    EXPECT_FALSE(testsupport::shownWindow("taskHint")) << "nothing selected";

    const auto linkText = [](QWidget* hint) {
        auto* link = hint->findChild<QAbstractButton*>("shortcutLink");
        return link ? link->text().toStdString() : std::string("(none)");
    };
    const auto hintSaid = [](QWidget* hint) {
        QString all;
        for (auto* label : hint->findChildren<QLabel*>()) all += label->text() + "\n";
        return all.toStdString();
    };
    ASSERT_TRUE(testsupport::xdotool({"key", "Tab"}));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return testsupport::shownWindow("taskHint") && testsupport::shownWindow("taskHint")->isVisible();
    }));
    QWidget* askHint = testsupport::shownWindow("taskHint");
    EXPECT_EQ(linkText(askHint), "Ctrl+Shift+Space");
    EXPECT_NE(hintSaid(askHint).find("ASK"), std::string::npos);
    EXPECT_NE(hintSaid(askHint).find("Magic happens"), std::string::npos);
    const auto* askTile = testsupport::namedChild<QWidget>(panel, "ask");
    const QRect tile(askTile->mapToGlobal(QPoint(0, 0)), askTile->size());
    EXPECT_GT(askHint->geometry().top(), tile.bottom()) << "below the tile";
    EXPECT_TRUE(askHint->geometry().intersects(QRect(tile.left(), 0, tile.width(), 10000)));
    EXPECT_TRUE(panel->isActiveWindow()) << "the hint leaves the keyboard to the panel";
    testsupport::spin(300);
    uitest::screenShot("TaskSwitcherPanel/ask-hint");

    ASSERT_TRUE(testsupport::xdotool({"key", "Tab"}));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return switcher.activeTask() == SwitcherTask::search && testsupport::shownWindow("taskHint") &&
               hintSaid(testsupport::shownWindow("taskHint")).find("SEARCH") != std::string::npos;
    }));
    EXPECT_EQ(linkText(testsupport::shownWindow("taskHint")),
              tavrinox::shortcutName(w.config->searchShortcut()));

    // Resting on the hint: no time-out.
    QWidget* searchHint = testsupport::shownWindow("taskHint");
    uitest::pointerInto(*searchHint, QPoint(searchHint->width() / 2, searchHint->height() - 8));
    ASSERT_TRUE(testsupport::spinUntil([&] { return switcher.hovered(); }));
    w.timers.advance(10);
    EXPECT_TRUE(switcher.isVisible());

    // The toggles: nothing selected, their own hint.
    uitest::pointerInto(*testsupport::namedChild<QWidget>(panel, "toggles"));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return switcher.activeTask() == SwitcherTask::none && !testsupport::shownWindow("taskHint") &&
               testsupport::shownWindow("togglesHint") &&
               testsupport::shownWindow("togglesHint")->isVisible();
    }));
    EXPECT_NE(hintSaid(testsupport::shownWindow("togglesHint")).find("CAPTURE"), std::string::npos);
    EXPECT_NE(hintSaid(testsupport::shownWindow("togglesHint")).find("RECORD"), std::string::npos);
    testsupport::spin(300);
    uitest::screenShot("TaskSwitcherPanel/toggles-hint");

    // Its hot-key link opens the shortcuts and the switcher goes.
    auto* link = testsupport::shownWindow("togglesHint")->findChild<QAbstractButton*>("shortcutLink");
    ASSERT_TRUE(link);
    uitest::click(*link);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !switcher.isVisible(); }));
    EXPECT_EQ(w.calls.back(), "settings(shortcuts)");
    EXPECT_TRUE(testsupport::spinUntil([&] { return !testsupport::shownWindow("togglesHint"); }));
}

// The floating button opens the switcher and moves its selection; its
// clicks never dismiss it, while a scroll or a click in another program's
// window does.
TEST(TaskSwitcherPanel, TheFloatingButtonOpensItAndOtherClientsDismissIt) {
    Windows w;
    w.config->setTaskSwitcherButton(true);
    TaskSwitcher switcher(w.services());
    tavrinox::OverlayServices buttonServices;
    buttonServices.config = w.config.get();
    buttonServices.defaults = &w.defaults;
    buttonServices.isAudioRecording = [] { return false; };
    buttonServices.timelineVisible = [] { return false; };
    buttonServices.toggleTaskSwitcher = [&switcher] { switcher.toggleTaskSwitcher(false); };
    auto overlay = tavrinox::OverlayViewController::create(std::move(buttonServices));
    auto* button = overlay->mnemixButton();
    w.floatingButtonFrame = [button] { return QRect(button->mapToGlobal(QPoint(0, 0)), button->size()); };
    ASSERT_TRUE(testsupport::spinUntil([&] { return overlay->overlayWindow()->windowHandle()->isExposed(); },
                                       testsupport::hangGuard));

    uitest::click(*button);
    ASSERT_TRUE(testsupport::spinUntil([&] { return switcher.isVisible(); }));
    EXPECT_EQ(switcher.activeTask(), SwitcherTask::none);
    uitest::click(*button);
    ASSERT_TRUE(testsupport::spinUntil([&] { return switcher.activeTask() == SwitcherTask::ask; }));
    testsupport::spin(300);
    EXPECT_TRUE(switcher.isVisible()) << "a click on the button keeps it";
    uitest::screenShot("TaskSwitcherPanel/from-floating-button");

    OtherClient other("xmessage", {"-geometry", "300x100+0+0", "another program"});
    ASSERT_TRUE(testsupport::spinUntil(
        [] {
            return QProcess::execute("xdotool", {"search", "--name", "xmessage"}) == 0;
        },
        testsupport::hangGuard, std::chrono::milliseconds(50)));
    for (const char* input : {"4", "3"}) {
        SCOPED_TRACE(input);
        if (!switcher.isVisible()) uitest::click(*button);
        ASSERT_TRUE(testsupport::spinUntil([&] { return switcher.isVisible(); }));
        ASSERT_TRUE(testsupport::xdotool({"mousemove", "40", "40", "click", input}));
        EXPECT_TRUE(testsupport::spinUntil([&] { return !switcher.isVisible(); }));
        EXPECT_EQ(switcher.activeTask(), SwitcherTask::none);
    }
    EXPECT_TRUE(w.calls.empty()) << "nothing opened";

    // Shown by the tour: outside clicks and keys change nothing.
    switcher.showTaskSwitcher(true);
    switcher.selectTask(SwitcherTask::search);
    ASSERT_TRUE(testsupport::spinUntil([&] { return switcher.isVisible(); }));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "40", "40", "click", "1"}));
    ASSERT_TRUE(testsupport::xdotool({"key", "Escape"}));
    testsupport::spin(500);
    EXPECT_TRUE(switcher.isVisible());
    EXPECT_EQ(switcher.activeTask(), SwitcherTask::search);
    switcher.closeTaskSwitcher();
    EXPECT_FALSE(switcher.isVisible());
    EXPECT_TRUE(w.calls.empty()) << "confirming a shown demonstration opens nothing";
}

// A key typed into another program dismisses the switcher; what was typed
// is neither reported nor logged.
TEST(TaskSwitcherPanel, KeysTypedElsewhereDismissWithoutBeingKept) {
    Windows w;
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "150", "100"}));
    TaskSwitcher switcher(w.services());
    switcher.toggleTaskSwitcher(false);
    auto* panel = testsupport::namedWindow<tavrinox::TaskSwitcherPanel>("taskSwitcher");
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel->isActiveWindow(); }));

    OtherClient other("xev", {"-geometry", "300x200+0+0", "-name", "otherclient"});
    QProcess search;
    search.start("xdotool", {"search", "--sync", "--name", "otherclient"});
    ASSERT_TRUE(search.waitForFinished(testsupport::hangGuardMs));
    const QString id = QString::fromLatin1(search.readAllStandardOutput()).split('\n').first().trimmed();
    ASSERT_FALSE(id.isEmpty());
    // The panel takes the keyboard back once; the next focus change stays.
    const auto inactive = [] { return QGuiApplication::applicationState() != Qt::ApplicationActive; };
    const bool elsewhere = testsupport::askUntil(
        [&] {
            testsupport::xdotool({"windowfocus", "--sync", id});
        },
        [&] {
            if (!inactive()) return false;
            testsupport::spin(300);
            return inactive();
        },
        testsupport::hangGuard, 2s);
    ASSERT_TRUE(elsewhere) << "the other program has the keyboard";
    ASSERT_TRUE(switcher.isVisible()) << "a focus change alone does not dismiss";

    std::vector<platform::GlobalInputEvent> seen;
    auto watch = platform::GlobalInputMonitor::anyKey(
        false, [&seen](const platform::GlobalInputEvent& event) { seen.push_back(event); });
    testsupport::LogCapture log;
    const std::string secret = "hunter7secret";
    ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "20", QString::fromStdString(secret)}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !switcher.isVisible(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return seen.size() >= secret.size(); }));
    for (const auto& event : seen) {
        EXPECT_EQ(event.kind, platform::GlobalInputEvent::Kind::keyDown);
        EXPECT_EQ(event.keysym, 0u) << "which key is never told";
    }
    for (const auto& line : log.messages()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
    }
    EXPECT_TRUE(w.calls.empty());
}

}  // namespace
