// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <string>
#include <vector>

#include "taskswitcher/TaskSwitcher.h"
#include "taskswitcher/views/TaskSwitcherPanel.h"
#include "tests/support/EventLoop.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/RealInput.h"
#include "tests/support/Screenshots.h"
#include "ui/tests/UiTestSupport.h"

namespace {

using tavrinox::SwitcherKeyAction;
using tavrinox::SwitcherTask;
using tavrinox::TaskSwitcher;

// The task windows as plain flags, and the calls the switcher makes.
struct Windows {
    bool chat = false, search = false, timeline = false;
    bool onboardingStarted = false, tour = false, onboardingVisible = false, sticky = true;
    std::vector<std::string> calls;
    testsupport::ManualTimers timers;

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
        EXPECT_EQ(tavrinox::switcherTaskFromRaw(tavrinox::rawValue(order[i])), order[i]);
    }
    EXPECT_EQ(tavrinox::switcherTaskFromRaw("Ask"), std::nullopt);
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
            auto* panel = switcher.panel();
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
    auto* panel = switcher.panel();
    ASSERT_TRUE(testsupport::spinUntil([&] { return panel->isActiveWindow(); }));
    auto* viewTile = panel->tiles()[2];
    const QPoint centre = viewTile->mapToGlobal(viewTile->rect().center());
    ASSERT_TRUE(
        testsupport::xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return switcher.activeTask() == SwitcherTask::view; }));
    testsupport::spin(300);
    uitest::shot(*panel, "TaskSwitcherPanel/view-hovered");

    // Another X client: its window takes the click and the keyboard.
    QProcess other;
    other.start("xmessage", {"-geometry", "300x100+0+0", "another program"});
    ASSERT_TRUE(other.waitForStarted());
    testsupport::spinUntil([] { return false; }, std::chrono::milliseconds(800));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "40", "40", "click", "1"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !switcher.isVisible(); }));
    EXPECT_EQ(switcher.activeTask(), SwitcherTask::none);
    EXPECT_TRUE(w.calls.empty() || w.calls == std::vector<std::string>{});
    other.kill();
    other.waitForFinished();
}

}  // namespace
