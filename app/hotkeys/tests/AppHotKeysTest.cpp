// test-labels: display
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "FocusedKeyWindow.h"
#include "LogCapture.h"
#include "recorderlink/RecorderStatus.h"
#include "Screenshots.h"
#include "hotkeys/AppHotKeys.h"
#include "platform/UserDefaults.h"
#include "platform/x11/GlobalHotKeys.h"
#include "sql/DatabasePool.h"

namespace {

using tavrinox::AppConfig;
using tavrinox::AppHotKeys;
using tavrinox::CustomKeybind;
using tavrinox::GlobalKeybindPreferences;
using testsupport::pressKeys;
using testsupport::spinUntil;
using Kind = AppHotKeys::Kind;
using K = GlobalKeybindPreferences;

constexpr char domain[] = "hotkeys.test";

GlobalKeybindPreferences combination(std::uint32_t keyCode, std::uint32_t carbonFlags,
                                     bool doubleTap = false) {
    GlobalKeybindPreferences k;
    k.keyCode = keyCode;
    k.carbonFlags = carbonFlags;
    k.control = carbonFlags & K::controlKey;
    k.option = carbonFlags & K::optionKey;
    k.command = carbonFlags & K::cmdKey;
    k.shift = carbonFlags & K::shiftKey;
    k.isDoubleTap = doubleTap;
    return k;
}

class AppHotKeysTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        config = loadConfig();
        ASSERT_TRUE(target.takeFocus());
    }
    void TearDown() override {
        hotKeys.reset();
        for (const char* key : {"Control_L", "Alt_L", "Super_L", "Shift_L"})
            QProcess::execute("xdotool", {"keyup", key});
    }

    // The configuration as a newly started app reads it.
    std::unique_ptr<AppConfig> loadConfig() {
        stores.push_back(
            std::make_unique<platform::UserDefaults>(domain, dir.path().toStdString() + "/config"));
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = stores.back().get();
        const std::string root = dir.path().toStdString();
        environment.processEnvironment = std::map<std::string, std::string>{
            {"HOME", root + "/home"}, {"XDG_CONFIG_HOME", root + "/xdg"}, {"XDG_DATA_HOME", root + "/data"}};
        environment.executablePath = "/opt/pilvar/Tavrinox";
        environment.sendStoragePrefs = [](auto, auto, auto) {};
        return std::make_unique<AppConfig>(std::move(environment));
    }

    // Every target notes what it was asked to do.
    tavrinox::HotKeyTargets recordingTargets() {
        tavrinox::HotKeyTargets t;
        auto note = [this](std::string what) { actions.push_back(std::move(what)); };
        t.isTimelineVisible = [this] { return timelineVisible; };
        t.quitTimeline = [note] { note("quitTimeline"); };
        t.launchTimeline = [note](bool inWindow) {
            note(inWindow ? "launchTimeline:window" : "launchTimeline");
        };
        t.launchInstant = [note](mnemix::sql::Database&) { note("launchInstant"); };
        t.isSearchPanelKey = [this] { return searchIsKey; };
        t.orderOutSearchPanel = [note] { note("orderOutSearch"); };
        t.showSearchWindow = [note](bool activate, bool disabled) {
            note(std::string("showSearch:") + (activate ? "1" : "0") + (disabled ? "1" : "0"));
        };
        t.tourHasSteps = [this] { return tourSteps; };
        t.isChatVisible = [this] { return chatVisible; };
        t.closeChat = [note] { note("closeChat"); };
        t.openAIChat = [note](bool activate) { note(activate ? "openChat:1" : "openChat:0"); };
        t.setAudioCapture = [note](bool on) { note(on ? "capture:on" : "capture:off"); };
        t.togglePauseRecording = [note] { note("pause"); };
        t.toggleTaskSwitcher = [note](bool backward) { note(backward ? "switch:back" : "switch:forward"); };
        t.showReminders = [note](bool listAll) { note(listAll ? "reminders:all" : "reminders"); };
        t.like = [note] { note("like"); };
        t.isTaggingFlowIdle = [this] { return taggingIdle; };
        t.startTaggingFlow = [note] { note("tag"); };
        t.showCropOverlay = [note] { note("cropOverlay"); };
        t.crop = [note](QRect r) {
            note("crop:" + std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
                 std::to_string(r.width()) + "," + std::to_string(r.height()));
        };
        t.threadsIsVisible = [this] { return threadsVisible; };
        t.hideThreads = [note] { note("hideThreads"); };
        t.showThreads = [note] { note("showThreads"); };
        return t;
    }

    tavrinox::AppHotKeyServices services() {
        tavrinox::AppHotKeyServices s;
        s.config = config.get();
        s.now = [this] { return clock; };
        s.activityDatabase = [this] { return activityDb; };
        s.toggleDictation = [this] { actions.push_back("dictation"); };
        s.mainScreenFrame = [] { return std::optional<QRect>(QRect(0, 0, 1920, 1080)); };
        return s;
    }

    AppHotKeys& make(tavrinox::HotKeyTargets targets, tavrinox::CustomKeybindServices keybinds = {}) {
        hotKeys = std::make_unique<AppHotKeys>(std::move(targets), std::move(keybinds), services());
        return *hotKeys;
    }
    AppHotKeys& make() { return make(recordingTargets()); }

    // The keys reach exactly this action, not the window in front.
    void expectAction(const std::string& keys, const std::string& action) {
        actions.clear();
        ASSERT_TRUE(pressKeys(keys)) << keys;
        EXPECT_TRUE(spinUntil([&] { return !actions.empty(); })) << keys;
        EXPECT_EQ(actions, std::vector<std::string>{action}) << keys;
    }
    // The keys are caught and do nothing.
    void expectNothing(const std::string& keys) {
        actions.clear();
        target.clear();
        ASSERT_TRUE(pressKeys(keys + " x")) << keys;
        ASSERT_TRUE(spinUntil([&] { return target.received(Qt::Key_X); })) << keys;
        EXPECT_TRUE(actions.empty()) << keys << ": " << (actions.empty() ? "" : actions.front());
    }
    // The keys reach the window in front.
    void expectPassedOn(const std::string& keys, int qtKey) {
        actions.clear();
        target.clear();
        ASSERT_TRUE(pressKeys(keys)) << keys;
        EXPECT_TRUE(spinUntil([&] { return target.received(qtKey); })) << keys;
        EXPECT_TRUE(actions.empty()) << keys;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<platform::UserDefaults>> stores;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<AppHotKeys> hotKeys;
    testsupport::FocusedKeyWindow target;
    std::vector<std::string> actions;
    double clock = 1000;
    std::shared_ptr<mnemix::sql::DatabasePool> activityDb;
    bool timelineVisible = false, searchIsKey = false, tourSteps = false, chatVisible = false,
         taggingIdle = true, threadsVisible = false;
};

}  // namespace

// An empty defaults domain: the listed set, each key reaching its action
// while another client has the focus.
TEST_F(AppHotKeysTest, TheDefaultKeysReachTheirActionsWhileAnotherClientHasTheFocus) {
    config->setMode(AppConfig::Mode::development);
    auto& keys = make();
    keys.registerHotKeys();

    std::vector<Kind> kinds;
    for (const auto& key : keys.registeredKeys()) kinds.push_back(key.kind);
    std::sort(kinds.begin(), kinds.end());
    std::vector<Kind> expected = {Kind::screenCrop,
                                  Kind::screenShot,
                                  Kind::search,
                                  Kind::gpt,
                                  Kind::capture,
                                  Kind::switchKey,
                                  Kind::switchBack,
                                  Kind::reminders,
                                  Kind::like,
                                  Kind::tag,
                                  Kind::pauseResumeRecording,
                                  Kind::dictation};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kinds, expected);
    for (const auto& key : keys.registeredKeys()) EXPECT_TRUE(keys.hotKey(key)->isGranted());
    // Written back through the settings.
    EXPECT_TRUE(stores.front()->dataValue("searchShortcut"));
    EXPECT_EQ(keys.hotKey(Kind::switchBack)->carbonFlags(), K::controlKey | K::shiftKey);

    struct Case {
        const char* keys;
        const char* action;
    };
    const std::vector<Case> cases = {
        {"super+space", "showSearch:10"},
        {"super+alt+space", "openChat:1"},
        {"ctrl+alt+r", "capture:on"},
        {"super+Tab", "switch:forward"},
        {"super+shift+Tab", "switch:back"},
        {"shift+alt+w", "reminders"},
        {"ctrl+alt+l", "like"},
        {"ctrl+alt+k", "tag"},
        {"ctrl+alt+p", "pause"},
        {"shift+alt+4", "cropOverlay"},
        {"shift+alt+3", "crop:0,0,1920,1080"},
        {"alt+d", "dictation"},
    };
    for (const auto& c : cases) expectAction(c.keys, c.action);
    testsupport::saveScreenshot(target, "AppHotKeys-window-in-front");
}

TEST_F(AppHotKeysTest, EachToggleFollowsTheStateOfItsWindow) {
    auto& keys = make();
    keys.registerHotKeys();
    keys.setMnemixShortcut(combination(46, K::controlKey | K::optionKey));   // super+alt+m
    keys.setThreadsShortcut(combination(17, K::controlKey | K::optionKey));  // super+alt+t

    expectAction("super+alt+m", "launchTimeline");
    config->setOpenInWindow(true);
    expectAction("super+alt+m", "launchTimeline:window");
    timelineVisible = true;
    expectAction("super+alt+m", "quitTimeline");

    searchIsKey = true;
    expectAction("super+space", "orderOutSearch");
    config->setIsOnboardingStarted(true);
    expectNothing("super+space");
    config->setIsOnboardingStarted(false);
    tourSteps = true;
    expectNothing("super+space");

    chatVisible = true;
    expectAction("super+alt+space", "closeChat");
    threadsVisible = false;
    expectAction("super+alt+t", "showThreads");
    threadsVisible = true;
    expectAction("super+alt+t", "hideThreads");

    tavrinox::RecorderStatus::shared().setIsAudioRecording(true);
    expectAction("ctrl+alt+r", "capture:off");
    tavrinox::RecorderStatus::shared().setIsAudioRecording(false);
}

TEST_F(AppHotKeysTest, TheTagKeyStartsOnlyAnIdleFlow) {
    auto& keys = make();
    keys.registerHotKeys();
    struct Case {
        bool idle, starts;
    };
    for (const auto& c : std::vector<Case>{{true, true}, {false, false}}) {
        taggingIdle = c.idle;
        if (c.starts)
            expectAction("ctrl+alt+k", "tag");
        else
            expectNothing("ctrl+alt+k");
    }
}

TEST_F(AppHotKeysTest, TheCropKeysDoNothingInReleaseMode) {
    auto& keys = make();
    keys.registerHotKeys();
    ASSERT_FALSE(config->cropEnabled());
    expectNothing("shift+alt+4");
    expectNothing("shift+alt+3");
}

// A key whose window does not exist yet logs that and does nothing.
TEST_F(AppHotKeysTest, AKeyWithoutItsWindowLogsAndDoesNothing) {
    int dictations = 0;
    auto s = services();
    s.toggleDictation = [&] { ++dictations; };
    hotKeys = std::make_unique<AppHotKeys>(tavrinox::HotKeyTargets{}, tavrinox::CustomKeybindServices{}, s);
    hotKeys->registerHotKeys();
    testsupport::LogCapture log;
    ASSERT_TRUE(pressKeys("super+space"));
    EXPECT_TRUE(spinUntil([&] { return log.contains("hot key: the search panel is not available"); }));
    ASSERT_TRUE(pressKeys("ctrl+alt+k"));
    EXPECT_TRUE(spinUntil([&] { return log.contains("hot key: the tagging flow is not available"); }));
    ASSERT_TRUE(pressKeys("alt+d"));
    EXPECT_TRUE(spinUntil([&] { return dictations == 1; }));
}

TEST_F(AppHotKeysTest, PausingLetsTheKeysGoAndTheMenuSwitchPausesToo) {
    auto& keys = make();
    keys.registerHotKeys();
    keys.pauseHotKeys();
    expectPassedOn("super+space", Qt::Key_Space);
    keys.resumeHotKeys();
    expectAction("super+space", "showSearch:10");

    // The menu's switch goes through the settings.
    config->setDisableHotkeys(true);
    EXPECT_TRUE(keys.hotKeysPaused());
    expectPassedOn("super+space", Qt::Key_Space);
    config->setDisableHotkeys(false);
    expectAction("super+space", "showSearch:10");
}

// Keys made while the keys are paused (a saved binding list, a changed
// shortcut) start paused too.
TEST_F(AppHotKeysTest, KeysRegisteredWhilePausedStayPaused) {
    std::vector<tavrinox::ExtensionBusMessage> published;
    tavrinox::CustomKeybindServices bus;
    bus.publish = [&](const tavrinox::ExtensionBusMessage& m) { published.push_back(m); };
    auto& keys = make(recordingTargets(), bus);
    keys.registerHotKeys();
    keys.pauseHotKeys();

    config->setCustomShortcuts(
        {{CustomKeybind::Function{"ext.notes", "summarise"}, CustomKeybind::Input::none,
          combination(38, K::controlKey | K::optionKey)}});              // super+alt+j
    keys.setLikeShortcut(combination(37, K::controlKey | K::shiftKey));  // super+shift+l
    const auto custom = AppHotKeys::RegisteredHotKey::custom(
        CustomKeybind::Function{"ext.notes", "summarise"}, CustomKeybind::Input::none);
    ASSERT_NE(keys.hotKey(custom), nullptr);
    EXPECT_TRUE(keys.hotKey(custom)->isPaused());
    EXPECT_TRUE(keys.hotKey(Kind::like)->isPaused());
    expectPassedOn("super+alt+j", Qt::Key_J);
    expectPassedOn("super+shift+l", Qt::Key_L);

    keys.resumeHotKeys();
    expectAction("super+shift+l", "like");
    ASSERT_TRUE(pressKeys("super+alt+j"));
    EXPECT_TRUE(spinUntil([&] { return published.size() == 1; }));
    EXPECT_EQ(published.front().event, "summarise");
    EXPECT_EQ(published.front().extensionID, "ext.notes");
}

TEST_F(AppHotKeysTest, ACombinationAnotherProgramHoldsIsReportedAndNeverFires) {
    platform::GlobalHotKeyRegistrar otherProgram;
    int theirs = 0;
    auto held = otherProgram.makeHotKey(49, K::controlKey, false, [&] { ++theirs; });
    ASSERT_TRUE(held->isGranted());

    testsupport::LogCapture log;
    auto& keys = make();
    keys.registerHotKeys();
    EXPECT_FALSE(keys.hotKey(Kind::search)->isGranted());
    EXPECT_TRUE(keys.hotKey(Kind::gpt)->isGranted());
    EXPECT_TRUE(log.contains("not registered: another program holds it"));
    actions.clear();
    ASSERT_TRUE(pressKeys("super+space"));
    EXPECT_TRUE(spinUntil([&] { return theirs == 1; }));
    EXPECT_TRUE(actions.empty());

    // Once the other program lets go, a resume takes the key.
    held.reset();
    keys.pauseHotKeys();
    keys.resumeHotKeys();
    expectAction("super+space", "showSearch:10");
}

TEST_F(AppHotKeysTest, TheDoubleTapGate) {
    auto& keys = make();
    keys.registerHotKeys();
    keys.setLikeShortcut(combination(37, K::optionKey | K::cmdKey, true));
    const std::uint64_t like = keys.hotKey(Kind::like)->identifier();
    const std::uint64_t search = keys.hotKey(Kind::search)->identifier();
    struct Case {
        const char* name;
        std::vector<double> pressesAt;
        int fires;
    };
    const std::vector<Case> cases = {
        {"one press", {0}, 0},
        {"two presses 0.3 s apart", {0, 0.3}, 1},
        {"two presses 0.6 s apart", {0, 0.6}, 0},
        {"three quick presses", {0, 0.1, 0.2}, 1},
        {"four quick presses", {0, 0.1, 0.2, 0.3}, 2},
        {"a late second press starts a new pair", {0, 0.7, 0.9}, 1},
    };
    for (const auto& c : cases) {
        clock += 100;  // nothing pending from the case before
        const double start = clock;
        int fires = 0;
        for (double at : c.pressesAt) {
            clock = start + at;
            if (keys.shouldFireHotKey(like)) ++fires;
        }
        EXPECT_EQ(fires, c.fires) << c.name;
        // A key without the flag fires at every press.
        EXPECT_TRUE(keys.shouldFireHotKey(search)) << c.name;
    }
    // A released key fires no more.
    keys.setLikeShortcut(std::nullopt);
    EXPECT_FALSE(keys.shouldFireHotKey(like));

    // Through the keyboard: a double tap fires once.
    keys.setLikeShortcut(combination(37, K::optionKey | K::cmdKey, true));
    actions.clear();
    ASSERT_TRUE(pressKeys("ctrl+alt+l ctrl+alt+l"));
    EXPECT_TRUE(spinUntil([&] { return actions.size() == 1; }));
    EXPECT_EQ(actions, std::vector<std::string>{"like"});
}

TEST_F(AppHotKeysTest, ASwitchKeyWithShiftHasNoSwitchBack) {
    auto& keys = make();
    keys.registerHotKeys();
    ASSERT_NE(keys.hotKey(Kind::switchBack), nullptr);
    keys.setSwitchShortcut(combination(48, K::controlKey | K::shiftKey));
    EXPECT_EQ(keys.hotKey(Kind::switchBack), nullptr);
    expectAction("super+shift+Tab", "switch:forward");
    keys.setSwitchShortcut(combination(48, K::controlKey));
    ASSERT_NE(keys.hotKey(Kind::switchBack), nullptr);
    expectAction("super+shift+Tab", "switch:back");
    keys.setSwitchShortcut(std::nullopt);
    EXPECT_EQ(keys.hotKey(Kind::switchKey), nullptr);
    EXPECT_EQ(keys.hotKey(Kind::switchBack), nullptr);
    expectPassedOn("super+Tab", Qt::Key_Tab);
}

TEST_F(AppHotKeysTest, AClearedShortcutIsLetGoAndStaysClearedAfterARestart) {
    make().registerHotKeys();
    hotKeys->setSearchShortcut(std::nullopt);
    EXPECT_EQ(hotKeys->hotKey(Kind::search), nullptr);
    expectPassedOn("super+space", Qt::Key_Space);
    hotKeys.reset();

    config = loadConfig();
    make().registerHotKeys();
    EXPECT_EQ(hotKeys->hotKey(Kind::search), nullptr);
    EXPECT_NE(hotKeys->hotKey(Kind::gpt), nullptr);
    expectPassedOn("super+space", Qt::Key_Space);
}

// The user's bindings come back after a restart; of two with the same
// action and input the later one's key works.
TEST_F(AppHotKeysTest, CustomBindingsSurviveARestartAndTheLaterOfTwoWins) {
    const CustomKeybind::Function summarise{"ext.notes", "summarise"};
    config->setCustomShortcuts({
        {summarise, CustomKeybind::Input::timestamp,
         combination(38, K::controlKey | K::optionKey)},  // super+alt+j
        {summarise, CustomKeybind::Input::timestamp,
         combination(40, K::controlKey | K::optionKey)},  // super+alt+k
        {summarise, CustomKeybind::Input::none,
         combination(38, K::controlKey | K::shiftKey)},  // super+shift+j
    });
    config = loadConfig();  // a restart

    std::vector<tavrinox::ExtensionBusMessage> published;
    tavrinox::CustomKeybindServices bus;
    bus.publish = [&](const tavrinox::ExtensionBusMessage& m) { published.push_back(m); };
    bus.currentFrameTime = [] { return std::optional<std::int64_t>(600 * 1700000000LL); };
    auto& keys = make(recordingTargets(), bus);
    keys.registerHotKeys();
    ASSERT_EQ(config->customShortcuts().size(), 3u);
    const auto timestampKey =
        keys.hotKey(AppHotKeys::RegisteredHotKey::custom(summarise, CustomKeybind::Input::timestamp));
    ASSERT_NE(timestampKey, nullptr);
    EXPECT_EQ(timestampKey->keyCode(), 40u);

    expectPassedOn("super+alt+j", Qt::Key_J);
    EXPECT_TRUE(published.empty());
    ASSERT_TRUE(pressKeys("super+alt+k"));
    ASSERT_TRUE(spinUntil([&] { return published.size() == 1; }));
    ASSERT_TRUE(published[0].data.has_value());
    EXPECT_EQ(*published[0].data,
              (nlohmann::json{{"position", 600 * 1700000000LL}, {"timestamp", 1700000000.0}}));
    ASSERT_TRUE(pressKeys("super+shift+j"));
    ASSERT_TRUE(spinUntil([&] { return published.size() == 2; }));
    EXPECT_FALSE(published[1].data.has_value());

    // Saving the list registers it again at once.
    config->setCustomShortcuts({});
    EXPECT_EQ(keys.hotKey(AppHotKeys::RegisteredHotKey::custom(summarise, CustomKeybind::Input::timestamp)),
              nullptr);
    expectPassedOn("super+alt+k", Qt::Key_K);
}

TEST_F(AppHotKeysTest, InstantModeFlagsTable) {
    activityDb = mnemix::sql::DatabasePool::open(dir.path().toStdString() + "/app.db");
    auto& keys = make();
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool enabled;
        bool visible;
        bool hasDb;
        std::vector<std::string> actions;
    };
    const std::vector<Case> cases = {
        {"the chord opens", 0x1C0000, true, false, true, {"launchInstant"}},
        {"device bits ignored", 0x1C0108, true, false, true, {"launchInstant"}},
        {"the chord closes a visible timeline", 0x1C0000, true, true, true, {"quitTimeline"}},
        {"instant mode off", 0x1C0000, false, false, true, {}},
        {"with Shift", 0x1E0000, true, false, true, {}},
        {"with Caps Lock", 0x1D0000, true, false, true, {}},
        {"two of three", 0x0C0000, true, false, true, {}},
        {"no database", 0x1C0000, true, false, false, {}},
    };
    auto pool = activityDb;
    for (const auto& c : cases) {
        config->setInstantModeEnabled(c.enabled);
        timelineVisible = c.visible;
        activityDb = c.hasDb ? pool : nullptr;
        actions.clear();
        keys.handleInstantModeFlags(c.flags);
        EXPECT_EQ(actions, c.actions) << c.name;
    }
}

// Registering twice still gives one modifier watch: the chord opens the
// timeline once, not open-then-close.
TEST_F(AppHotKeysTest, TheChordOnTheKeyboardOpensTheTimelineOnce) {
    activityDb = mnemix::sql::DatabasePool::open(dir.path().toStdString() + "/app.db");
    config->setInstantModeEnabled(true);
    auto& keys = make();
    keys.registerHotKeys();
    keys.registerHotKeys();
    actions.clear();
    for (const char* key : {"Control_L", "Alt_L", "Super_L"})
        ASSERT_TRUE(testsupport::xdotool({"keydown", key}));
    EXPECT_TRUE(spinUntil([&] { return !actions.empty(); }));
    for (const char* key : {"Super_L", "Alt_L", "Control_L"})
        ASSERT_TRUE(testsupport::xdotool({"keyup", key}));
    ASSERT_TRUE(pressKeys("x"));
    ASSERT_TRUE(spinUntil([&] { return target.received(Qt::Key_X); }));
    EXPECT_EQ(actions, std::vector<std::string>{"launchInstant"});
}
