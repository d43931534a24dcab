// test-labels: display
#include <gtest/gtest.h>

#include <QProcess>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "FocusedKeyWindow.h"
#include "LogCapture.h"
#include "Screenshots.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/ModifierFlagsMonitor.h"

using platform::GlobalHotKey;
using platform::GlobalHotKeyRegistrar;
using testsupport::FocusedKeyWindow;
using testsupport::pressKeys;
using testsupport::spinUntil;
namespace carbon = platform::carbonModifiers;

namespace {

constexpr std::uint32_t space = 49, keyR = 15, keyW = 13, tab = 48, digit4 = 21;

class GlobalHotKeys : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registrar.isConnected());
        ASSERT_TRUE(target.takeFocus());
    }
    void TearDown() override {
        for (const char* key : {"Control_L", "Alt_L", "Super_L", "Shift_L"})
            QProcess::execute("xdotool", {"keyup", key});
    }

    // The combination reaches the hot key, and not the focused window.
    void expectCaught(const std::string& keys, int& presses, int expected = 1) {
        target.clear();
        ASSERT_TRUE(pressKeys(keys)) << keys;
        EXPECT_TRUE(spinUntil([&] { return presses == expected; })) << keys << ": " << presses;
        // The window gets nothing of it (modifiers alone aside).
        ASSERT_TRUE(pressKeys("x"));
        ASSERT_TRUE(spinUntil([&] { return target.received(Qt::Key_X); }));
        for (int key : target.keys())
            EXPECT_TRUE(key == Qt::Key_X || key >= Qt::Key_Shift) << keys << " " << key;
    }

    // The combination reaches the focused window instead.
    void expectPassedOn(const std::string& keys, int qtKey, const int& presses) {
        target.clear();
        const int before = presses;
        ASSERT_TRUE(pressKeys(keys)) << keys;
        EXPECT_TRUE(spinUntil([&] { return target.received(qtKey); })) << keys;
        EXPECT_EQ(presses, before) << keys;
    }

    GlobalHotKeyRegistrar registrar;
    FocusedKeyWindow target;
};

}  // namespace

// Command is Control, Option is Alt, Control is Super.
TEST_F(GlobalHotKeys, EachModifierMaskReachesItsHotKeyWhileAnotherClientHasTheFocus) {
    struct Case {
        const char* name;
        std::uint32_t keyCode;
        std::uint32_t carbonFlags;
        const char* keys;
    };
    const std::vector<Case> cases = {
        {"control space", space, carbon::controlKey, "super+space"},
        {"control option space", space, carbon::controlKey | carbon::optionKey, "super+alt+space"},
        {"option command R", keyR, carbon::optionKey | carbon::cmdKey, "ctrl+alt+r"},
        {"shift option W", keyW, carbon::shiftKey | carbon::optionKey, "shift+alt+w"},
        {"control tab", tab, carbon::controlKey, "super+Tab"},
        {"shift option 4", digit4, carbon::shiftKey | carbon::optionKey, "shift+alt+4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int presses = 0;
        auto hotKey = registrar.makeHotKey(c.keyCode, c.carbonFlags, false, [&] { ++presses; });
        EXPECT_TRUE(hotKey->isGranted());
        expectCaught(c.keys, presses);
    }
    testsupport::saveScreenshot(target, "GlobalHotKeys-focused-window");
}

TEST_F(GlobalHotKeys, OnlyTheExactModifiersCount) {
    int presses = 0;
    auto hotKey = registrar.makeHotKey(space, carbon::controlKey, false, [&] { ++presses; });
    // Super+Shift+Space is another combination: it reaches the window.
    expectPassedOn("super+shift+space", Qt::Key_Space, presses);
    expectPassedOn("space", Qt::Key_Space, presses);
    EXPECT_EQ(presses, 0);
}

TEST_F(GlobalHotKeys, TheLockKeysDoNotMatter) {
    int presses = 0;
    auto hotKey = registrar.makeHotKey(space, carbon::controlKey, false, [&] { ++presses; });
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        ASSERT_TRUE(testsupport::xdotool({"key", lock}));  // on
        const int before = presses;
        ASSERT_TRUE(pressKeys("super+space"));
        EXPECT_TRUE(spinUntil([&] { return presses == before + 1; }));
        ASSERT_TRUE(testsupport::xdotool({"key", lock}));  // off again
    }
}

TEST_F(GlobalHotKeys, PausingOrReleasingGivesTheKeyBackToTheFocusedClient) {
    int presses = 0;
    auto hotKey = registrar.makeHotKey(space, carbon::controlKey, false, [&] { ++presses; });
    expectCaught("super+space", presses);

    hotKey->setPaused(true);
    EXPECT_TRUE(hotKey->isPaused());
    EXPECT_FALSE(hotKey->isGranted());
    expectPassedOn("super+space", Qt::Key_Space, presses);

    hotKey->setPaused(false);
    EXPECT_TRUE(hotKey->isGranted());
    expectCaught("super+space", presses, 2);

    hotKey.reset();
    expectPassedOn("super+space", Qt::Key_Space, presses);
}

TEST_F(GlobalHotKeys, AHotKeyMadePausedWaitsForItsResume) {
    int presses = 0;
    auto hotKey = registrar.makeHotKey(keyR, carbon::optionKey | carbon::cmdKey, true, [&] { ++presses; });
    EXPECT_FALSE(hotKey->isGranted());
    expectPassedOn("ctrl+alt+r", Qt::Key_R, presses);
    hotKey->setPaused(false);
    expectCaught("ctrl+alt+r", presses);
}

TEST_F(GlobalHotKeys, TwoHotKeysOnOneCombinationBothFireAndTheLastKeepsTheGrab) {
    int first = 0, second = 0;
    auto a = registrar.makeHotKey(space, carbon::controlKey, false, [&] { ++first; });
    auto b = registrar.makeHotKey(space, carbon::controlKey, false, [&] { ++second; });
    ASSERT_TRUE(a->isGranted());
    ASSERT_TRUE(b->isGranted());
    ASSERT_TRUE(pressKeys("super+space"));
    EXPECT_TRUE(spinUntil([&] { return first == 1 && second == 1; }));
    a.reset();
    expectCaught("super+space", second, 2);
    EXPECT_EQ(first, 1);
}

TEST_F(GlobalHotKeys, AHandlerMayReleaseItsOwnHotKey) {
    int presses = 0;
    std::unique_ptr<GlobalHotKey> hotKey;
    hotKey = registrar.makeHotKey(space, carbon::controlKey, false, [&] {
        ++presses;
        hotKey.reset();
    });
    ASSERT_TRUE(pressKeys("super+space"));
    ASSERT_TRUE(spinUntil([&] { return presses == 1; }));
    expectPassedOn("super+space", Qt::Key_Space, presses);
}

// Another program holds the combination: ours is refused, said so in the
// log, and never fires; once the other lets go, a resume takes it.
TEST_F(GlobalHotKeys, ACombinationAnotherClientHoldsIsRefusedAndReported) {
    GlobalHotKeyRegistrar otherProgram;
    int theirs = 0, ours = 0;
    auto held = otherProgram.makeHotKey(space, carbon::controlKey, false, [&] { ++theirs; });
    ASSERT_TRUE(held->isGranted());

    testsupport::LogCapture log;
    auto hotKey = registrar.makeHotKey(space, carbon::controlKey, false, [&] { ++ours; });
    EXPECT_FALSE(hotKey->isGranted());
    EXPECT_TRUE(log.contains("not registered: another program holds it"));

    ASSERT_TRUE(pressKeys("super+space"));
    EXPECT_TRUE(spinUntil([&] { return theirs == 1; }));
    EXPECT_EQ(ours, 0);

    held.reset();
    hotKey->setPaused(true);
    hotKey->setPaused(false);
    EXPECT_TRUE(hotKey->isGranted());
    expectCaught("super+space", ours);
}

TEST_F(GlobalHotKeys, AKeyCodeWithoutAStandInIsNotGranted) {
    testsupport::LogCapture log;
    auto hotKey = registrar.makeHotKey(10, carbon::controlKey, false, [] {});
    EXPECT_FALSE(hotKey->isGranted());
    EXPECT_TRUE(log.contains("the keyboard has no such key"));
}

TEST(GlobalHotKeysWithoutDisplay, MakesHotKeysThatAreNeverGranted) {
    GlobalHotKeyRegistrar registrar(":9999");
    EXPECT_FALSE(registrar.isConnected());
    auto hotKey = registrar.makeHotKey(space, carbon::controlKey);
    EXPECT_FALSE(hotKey->isGranted());
    hotKey->setPaused(true);
    hotKey->setPaused(false);
    EXPECT_FALSE(hotKey->isGranted());
}

TEST_F(GlobalHotKeys, HotKeysMayOutliveTheirRegistrar) {
    int presses = 0;
    auto registrarOfItsOwn = std::make_unique<GlobalHotKeyRegistrar>();
    auto hotKey = registrarOfItsOwn->makeHotKey(space, carbon::controlKey, false, [&] { ++presses; });
    registrarOfItsOwn.reset();
    hotKey->setPaused(true);
    hotKey.reset();
    expectPassedOn("super+space", Qt::Key_Space, presses);
}

// The held modifiers, whichever client has the focus, at every change.
TEST_F(GlobalHotKeys, TheModifierMonitorReportsTheHeldModifiers) {
    std::vector<std::uint32_t> reports;
    platform::ModifierFlagsMonitor monitor([&](std::uint32_t flags) { reports.push_back(flags); });
    ASSERT_TRUE(monitor.isWatching());
    namespace m = platform::macModifierFlags;
    struct Step {
        const char* action;
        const char* key;
        std::uint32_t flags;
    };
    const std::vector<Step> steps = {
        {"keydown", "Control_L", m::command},
        {"keydown", "Alt_L", m::command | m::option},
        {"keydown", "Super_L", m::command | m::option | m::control},
        {"keydown", "Shift_L", m::command | m::option | m::control | m::shift},
        {"keyup", "Shift_L", m::command | m::option | m::control},
        {"keyup", "Alt_L", m::command | m::control},
        {"keyup", "Control_L", m::control},
        {"keyup", "Super_L", 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.action) + " " + step.key);
        const std::size_t before = reports.size();
        ASSERT_TRUE(testsupport::xdotool({step.action, step.key}));
        ASSERT_TRUE(spinUntil([&] { return reports.size() == before + 1; }));
        EXPECT_EQ(reports.back(), step.flags);
    }
    // Other keys are not looked at.
    ASSERT_TRUE(pressKeys("x"));
    ASSERT_TRUE(spinUntil([&] { return target.received(Qt::Key_X); }));
    EXPECT_EQ(reports.size(), steps.size());

    // Caps Lock counts as its state.
    ASSERT_TRUE(testsupport::xdotool({"key", "Caps_Lock"}));
    ASSERT_TRUE(testsupport::xdotool({"keydown", "Shift_L"}));
    ASSERT_TRUE(spinUntil([&] { return !reports.empty() && (reports.back() & m::shift); }));
    EXPECT_EQ(reports.back(), m::shift | m::capsLock);
    ASSERT_TRUE(testsupport::xdotool({"keyup", "Shift_L"}));
    ASSERT_TRUE(testsupport::xdotool({"key", "Caps_Lock"}));
}
