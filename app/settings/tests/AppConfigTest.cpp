// test-labels:
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "SettingsTestSupport.h"
#include "config/AppConfig.h"
#include "framekit/PlayerCache.h"
#include "platform/UserDefaults.h"
#include "recorder/RecorderPreferences.h"
#include "recorderlink/XPCManager.h"

namespace {

using json = nlohmann::json;
using platform::DefaultsData;
using platform::DefaultsValue;
using tavrinox::AppConfig;
using tavrinox::CustomKeybind;
using tavrinox::GlobalKeybindPreferences;
using Dictionary = DefaultsValue::Dictionary;

constexpr char domain[] = "config.test";

DefaultsData bytes(const std::string& text) {
    return DefaultsData(text.begin(), text.end());
}

// The properties a fresh process loads, as JSON: what the child prints.
json dump(const AppConfig& c) {
    json out;
#define DUMP(name, setter, key, fallback) out[#name] = c.name();
    PILVAR_APPCONFIG_BOOLS(DUMP)
    PILVAR_APPCONFIG_INTS(DUMP)
    PILVAR_APPCONFIG_STRINGS(DUMP)
#undef DUMP
#define DUMP_OPTIONAL(name, setter, key) out[#name] = c.name() ? json(*c.name()) : json(nullptr);
    PILVAR_APPCONFIG_LIMITS(DUMP_OPTIONAL)
#undef DUMP_OPTIONAL
#define DUMP_DATE(name, setter, key) out[#name] = c.name() ? json(c.name()->sinceReference) : json(nullptr);
    PILVAR_APPCONFIG_DATES(DUMP_DATE)
#undef DUMP_DATE
#define DUMP_SHORTCUT(name, setter, key) \
    out["shortcuts"][#name] = c.name() ? c.name()->toJSON() : json(nullptr);
    PILVAR_APPCONFIG_SHORTCUTS(DUMP_SHORTCUT)
#undef DUMP_SHORTCUT
    out["maxMnemixDayCount"] = c.maxMnemixDayCount();
    out["mode"] = AppConfig::rawValue(c.mode());
    out["modeDescription"] = c.modeDescription();
    out["cropEnabled"] = c.cropEnabled();
    out["ocrEnabled"] = c.ocrEnabled();
    out["callRecordingAllowance"] = AppConfig::rawValue(c.callRecordingAllowance());
    out["customShortcuts"] = json::array();
    for (const auto& k : c.customShortcuts()) out["customShortcuts"].push_back(k.toJSON());
    out["alwaysOnTopExtensionWindows"] = c.alwaysOnTopExtensionWindows();
    out["disableContinuousRecording"] = c.disableContinuousRecording();
    out["screenshotsInterval"] = c.screenshotsInterval();
    out["lastScreenshotsInterval"] = c.lastScreenshotsInterval();
    out["ignoreIncognitoBrowserWindows"] = c.ignoreIncognitoBrowserWindows();
    out["recordWindowsUnlessBlocked"] = c.recordWindowsUnlessBlocked();
    out["recordCalls"] = c.recordCalls();
    out["callTranscriptionLanguage"] = c.callTranscriptionLanguage();
    out["callTranscriptionModel"] = c.callTranscriptionModel();
    out["audioClipDebugEnabled"] = c.audioClipDebugEnabled();
    out["allowedBundleIds"] = c.allowedBundleIds();
    out["blockedBundleIds"] = c.blockedBundleIds();
    out["allowedWebsites"] = c.allowedWebsites();
    out["blockedWebsites"] = c.blockedWebsites();
    return out;
}

tavrinox::AppConfigEnvironment environmentIn(const std::string& root, platform::UserDefaults* defaults) {
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = defaults;
    environment.processEnvironment =
        std::map<std::string, std::string>{{"HOME", root + "/home"},
                                           {"XDG_CONFIG_HOME", root + "/xdg-config"},
                                           {"XDG_DATA_HOME", root + "/data"}};
    environment.executablePath = "/opt/pilvar/Tavrinox";
    environment.sendStoragePrefs = [](auto, auto, auto) {};
    return environment;
}

// A fresh process: loads the configuration of CONFIG_TEST_FOLDER and prints
// what it holds.
TEST(ConfigChild, DISABLED_Dump) {
    const std::string root = settingstest::env("CONFIG_TEST_FOLDER");
    platform::UserDefaults defaults(domain, root + "/config");
    testing::internal::CaptureStdout();
    AppConfig config(environmentIn(root, &defaults));
    const std::string printed = testing::internal::GetCapturedStdout();
    std::printf("<<<dump\n%s\ndump>>>\n<<<stdout\n%s\nstdout>>>\n", dump(config).dump().c_str(),
                printed.c_str());
}

// The recorder's side of the race: writes its own key in a loop while the
// app writes, then waits until its preferences say recordCalls is false.
TEST(ConfigChild, DISABLED_RecorderStub) {
    const std::string root = settingstest::env("CONFIG_TEST_FOLDER");
    const int rounds = std::stoi(settingstest::env("CONFIG_TEST_ROUNDS"));
    platform::UserDefaults defaults(domain, root + "/config");
    std::atomic<bool> sawRecordCallsOff{false};
    mnemix::RecorderPreferencesObserver observer(defaults, [&](const mnemix::RecorderPreferences& p) {
        if (!p.recordCalls) sawRecordCallsOff = true;
    });
    for (int i = 0; i < rounds; ++i) ASSERT_TRUE(defaults.set("recorderStubRound", i));
    EXPECT_TRUE(testsupport::spinUntil([&] { return sawRecordCallsOff.load(); }, testsupport::hangGuard));
    std::printf("<<<stub\n%s\nstub>>>\n", sawRecordCallsOff ? "recordCalls off" : "recordCalls on");
}

class AppConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        events = settingstest::CapturedCrashEvents::install();
    }
    void TearDown() override { events->uninstall(); }

    std::string root() const { return dir.path().toStdString(); }
    std::string folder() const { return root() + "/config"; }

    // A configuration read from the store as a new process reads it.
    std::unique_ptr<AppConfig> load() {
        stores.push_back(std::make_unique<platform::UserDefaults>(domain, folder()));
        auto environment = environmentIn(root(), stores.back().get());
        environment.sendStoragePrefs = [this](auto minimum, auto required, auto maximum) {
            sent.push_back({minimum, required, maximum});
        };
        return std::make_unique<AppConfig>(std::move(environment));
    }
    // The store as another process sees it now.
    platform::UserDefaults& reread() {
        stores.push_back(std::make_unique<platform::UserDefaults>(domain, folder()));
        return *stores.back();
    }
    json loadInChild() {
        const auto child =
            settingstest::runChild("ConfigChild.DISABLED_Dump", {{"CONFIG_TEST_FOLDER", root()}});
        EXPECT_TRUE(child.passed) << child.output;
        childStdout = settingstest::section(child.output, "stdout");
        return json::parse(settingstest::section(child.output, "dump"), nullptr, false);
    }

    struct Sent {
        std::optional<std::string> minimum, required, maximum;
        bool operator==(const Sent&) const = default;
    };

    QTemporaryDir dir;
    std::shared_ptr<settingstest::CapturedCrashEvents> events;
    std::vector<std::unique_ptr<platform::UserDefaults>> stores;
    std::vector<Sent> sent;
    std::string childStdout;
};

json shortcut(bool control, bool option, bool command, bool shift, const char* characters, int keyCode,
              int carbonFlags) {
    return {
        {"function", false},  {"control", control},  {"command", command},         {"shift", shift},
        {"option", option},   {"capsLock", false},   {"carbonFlags", carbonFlags}, {"characters", characters},
        {"keyCode", keyCode}, {"isDoubleTap", false}};
}

// Every property of an empty store, loaded by a fresh process.
TEST_F(AppConfigTest, AnEmptyStoreGivesEveryDefault) {
    const json loaded = loadInChild();
    ASSERT_TRUE(loaded.is_object());
    const json expected = {
        {"openInWindow", false},
        {"recordingPaused", false},
        {"cloudSyncPaused", true},
        {"TNButtonHidden", false},
        {"TNButtonHiddenCount", 0},
        {"TNButtonPermanentHidden", false},
        {"TNselectedTheme", "darkGray"},
        {"TNShowAt", nullptr},
        {"DailyOverviewShowAt", nullptr},
        {"disableOnboardingDemos", false},
        {"disableHotkeys", false},
        {"performanceMonitorVisible", false},
        {"mode", "release"},
        {"modeDescription", "release"},
        {"cropEnabled", false},
        {"ocrEnabled", true},
        {"isOnboardingAccessibilityDone", false},
        {"isOnboardingScreenRecordingDone", false},
        {"isOnboardingStarted", false},
        {"isTourGuideSeen", false},
        {"hideControlsHintDismissed", false},
        {"showControlsHintDismissed", false},
        {"keepReminderSourceWindow", false},
        {"autoStart", true},
        {"stickyTaskSwitcher", true},
        {"taskSwitcherHints", true},
        {"taskSwitcherButton", true},
        {"simplifiedTimeline", false},
        {"showFrameInfo", false},
        {"customShortcuts", json::array()},
        {"alwaysOnTopExtensionWindows", json::object()},
        {"callRecordingAllowance", "ask"},
        {"xRayEnabled", false},
        {"callDetailsEnabled", false},
        {"showMouseLocation", true},
        {"promptUpdateAfterCrash", true},
        {"minimumFreeSpace", nullptr},
        {"maximumUsedSpace", nullptr},
        {"requiredFreeSpace", nullptr},
        {"maxMnemixDayCount", 0},
        {"resumeCloudSyncAt", nullptr},
        {"retentionPeriod", 30},
        {"cacheTimeToLive", 1},
        {"createBackupForMovieFiles", true},
        {"instantModeEnabled", false},
        {"showUserScrolls", true},
        {"doubleHands", false},
        {"playPauseSounds", false},
        {"taggingTypeStep", true},
        {"syncCorvaneData", false},
        {"appVersionBeforeUpdate", ""},
        {"disableContinuousRecording", false},
        {"screenshotsInterval", 2.0},
        {"lastScreenshotsInterval", 2.0},
        {"ignoreIncognitoBrowserWindows", true},
        {"recordWindowsUnlessBlocked", true},
        {"recordCalls", true},
        {"callTranscriptionLanguage", "english"},
        {"callTranscriptionModel", "small"},
        {"audioClipDebugEnabled", false},
        {"allowedBundleIds", json::array()},
        {"blockedBundleIds", json::array()},
        {"allowedWebsites", json::array()},
        {"blockedWebsites", json::array()},
    };
    for (const auto& [name, value] : expected.items()) EXPECT_EQ(loaded.value(name, json()), value) << name;
    // The shortcuts, key by key.
    const json shortcuts = {
        {"searchShortcut", shortcut(true, false, false, false, " ", 49, 4096)},
        {"chatShortcut", shortcut(true, true, false, false, " ", 49, 6144)},
        {"switchShortcut", shortcut(true, false, false, false, "\t", 48, 4096)},
        {"captureShortcut", shortcut(false, true, true, false, "r", 15, 2304)},
        {"likeShortcut", shortcut(false, true, true, false, "l", 37, 2304)},
        {"tagShortcut", shortcut(false, true, true, false, "k", 40, 2304)},
        {"pauseShortcut", shortcut(false, true, true, false, "p", 35, 2304)},
        {"remindersShortcut", shortcut(false, true, false, true, "w", 13, 2560)},
        {"mnemixShortcut", nullptr},
        {"threadsShortcut", nullptr},
    };
    ASSERT_EQ(loaded["shortcuts"].size(), shortcuts.size());
    for (const auto& [name, value] : shortcuts.items()) {
        const json& got = loaded["shortcuts"][name];
        if (value.is_null()) {
            EXPECT_TRUE(got.is_null()) << name;
            continue;
        }
        ASSERT_TRUE(got.is_object()) << name;
        EXPECT_EQ(got.size(), value.size()) << name;
        for (const auto& [key, field] : value.items())
            EXPECT_EQ(got.value(key, json()), field) << name << "." << key;
    }
    // Loading writes nothing: no migration, no map.
    EXPECT_TRUE(reread().persistentDomain().empty());
    EXPECT_EQ(childStdout.find("recorderPreferences changed"), std::string::npos);
    // The descriptions the shortcut rows show.
    auto config = load();
    EXPECT_EQ(config->searchShortcut()->description(), "Super+Space");
    EXPECT_EQ(config->chatShortcut()->description(), "Alt+Super+Space");
    EXPECT_EQ(config->switchShortcut()->description(), "Super+Tab");
    EXPECT_EQ(config->captureShortcut()->description(), "Ctrl+Alt+R");
    EXPECT_EQ(config->remindersShortcut()->description(), "Alt+Shift+W");
}

TEST_F(AppConfigTest, OnlyTheExactDevelopmentTextIsDevelopmentMode) {
    const std::vector<std::pair<DefaultsValue, AppConfig::Mode>> cases = {
        {"development", AppConfig::Mode::development},
        {"Development", AppConfig::Mode::release},
        {"debug", AppConfig::Mode::release},
        {"release", AppConfig::Mode::release},
        {true, AppConfig::Mode::release},
    };
    for (const auto& [stored, mode] : cases) {
        SCOPED_TRACE(stored.dump());
        reread().set("appMode", stored);
        auto config = load();
        EXPECT_EQ(config->mode(), mode);
        EXPECT_EQ(config->cropEnabled(), mode == AppConfig::Mode::development);
        EXPECT_EQ(config->modeDescription(), AppConfig::rawValue(mode));
    }
    auto config = load();
    std::vector<std::string> told;
    auto observation = config->observe([&](const std::string& property) { told.push_back(property); });
    config->setMode(AppConfig::Mode::development);
    EXPECT_EQ(reread().stringValue("appMode"), "development");
    EXPECT_EQ(config->modeDescription(), "development");
    EXPECT_EQ(told, (std::vector<std::string>{"mode", "modeDescription"}));
}

// Values of the wrong kind, written by this process, read as the defaults
// by a fresh one; the stored values themselves are left alone.
TEST_F(AppConfigTest, WrongTypedValuesFromAnotherProcessReadAsTheDefaults) {
    auto& writer = reread();
    const Dictionary preferences = {
        {"callTranscriptionModel", "huge"},
        {"callTranscriptionLanguage", "klingon"},
        {"screenshotsInterval", 3},  // an integer means 3.0 s
        {"recordWindowsUnlessBlocked", "no"},
        {"ignoreIncognitoBrowserWindows", 0},
        {"disableContinuousRecording", "yes"},
        {"allowedBundleIds", DefaultsValue::Array{"a.b", "a.b", "c.d"}},
        {"blockedBundleIds", DefaultsValue::Array{"x", 1}},
        {"recordCalls", false},  // derived from the allowance, never loaded
    };
    const std::vector<std::pair<std::string, DefaultsValue>> stored = {
        {"cloudSyncPaused", "no"},
        {"openInWindow", 1},
        {"retentionPeriod", 12.5},
        {"cacheTimeToLive", "1"},
        {"TNselectedTheme", 5},
        {"TNShowAt", "tomorrow"},
        {"minimumFreeSpace", 5},
        {"callRecordingAllowance", "sometimes"},
        {"alwaysOnTopExtensionWindows", DefaultsValue::Array{"window"}},
        {"searchShortcut", "⌃ space"},                     // not data: the default
        {"chatShortcut", bytes("{not json")},              // data that does not decode: none
        {"likeShortcut", bytes(R"({"function":false})")},  // keys missing: none
        {"tagShortcut", bytes(shortcut(false, true, true, false, "k", -1, 2304).dump())},  // no key code
        {"pauseShortcut", DefaultsData{}},                                                 // cleared: none
        {"customShortcuts", bytes(R"([{"action":{"script":{"id":"A"}},"input":"sometimes","shortcut":{}}])")},
        {"recorderPreferences", preferences},
    };
    for (const auto& [key, value] : stored) ASSERT_TRUE(writer.set(key, value)) << key;

    const json loaded = loadInChild();
    ASSERT_TRUE(loaded.is_object());
    const json expected = {
        {"cloudSyncPaused", true},
        {"openInWindow", false},
        {"retentionPeriod", 30},
        {"cacheTimeToLive", 1},
        {"TNselectedTheme", "darkGray"},
        {"TNShowAt", nullptr},
        {"minimumFreeSpace", nullptr},
        {"callRecordingAllowance", "ask"},
        {"recordCalls", true},
        {"alwaysOnTopExtensionWindows", json::object()},
        {"customShortcuts", json::array()},
        {"callTranscriptionModel", "small"},
        {"callTranscriptionLanguage", "english"},
        {"screenshotsInterval", 3.0},
        {"recordWindowsUnlessBlocked", true},
        {"ignoreIncognitoBrowserWindows", true},
        {"disableContinuousRecording", false},
        {"allowedBundleIds", {"a.b", "c.d"}},
        {"blockedBundleIds", json::array()},
    };
    for (const auto& [name, value] : expected.items()) EXPECT_EQ(loaded.value(name, json()), value) << name;
    EXPECT_EQ(loaded["shortcuts"]["searchShortcut"], shortcut(true, false, false, false, " ", 49, 4096));
    for (const char* none : {"chatShortcut", "likeShortcut", "tagShortcut", "pauseShortcut"})
        EXPECT_TRUE(loaded["shortcuts"][none].is_null()) << none;
    // Nothing was rewritten: the repeated ids are still stored as they were.
    EXPECT_EQ(reread().dictionaryValue("recorderPreferences"), preferences);
    EXPECT_EQ(reread().stringValue("searchShortcut"), "⌃ space");
}

// A shortcut the user cleared is stored as empty data, never as a missing
// key, so the default does not come back after a restart.
TEST_F(AppConfigTest, AClearedShortcutStaysClearedAfterARestart) {
    auto config = load();
    config->setSearchShortcut(std::nullopt);
    GlobalKeybindPreferences doubleTap = *config->likeShortcut();
    doubleTap.isDoubleTap = true;
    doubleTap.characters.reset();
    config->setLikeShortcut(doubleTap);
    EXPECT_EQ(reread().dataValue("searchShortcut"), DefaultsData{});
    const auto stored = reread().dataValue("likeShortcut");
    ASSERT_TRUE(stored);
    const json storedJSON = json::parse(stored->begin(), stored->end());
    EXPECT_FALSE(storedJSON.contains("characters"));
    EXPECT_EQ(storedJSON["isDoubleTap"], true);

    const json loaded = loadInChild();
    EXPECT_TRUE(loaded["shortcuts"]["searchShortcut"].is_null());
    EXPECT_EQ(loaded["shortcuts"]["likeShortcut"], doubleTap.toJSON());
    // And again after that restart.
    EXPECT_FALSE(load()->searchShortcut().has_value());
    EXPECT_EQ(load()->likeShortcut(), doubleTap);
}

TEST_F(AppConfigTest, CustomShortcutsAreStoredAsTheirJSONAndAnEmptyListRemovesTheKey) {
    auto config = load();
    // The hot keys register again on this notice.
    int registrations = 0;
    const auto observation = config->observe([&](const std::string& property) {
        if (property == "customShortcuts") ++registrations;
    });
    GlobalKeybindPreferences keys;
    keys.command = true;
    keys.shift = true;
    keys.carbonFlags = GlobalKeybindPreferences::cmdKey | GlobalKeybindPreferences::shiftKey;
    keys.characters = "j";
    keys.keyCode = 38;
    const std::vector<CustomKeybind> list = {
        {CustomKeybind::Function{"ext.notes", "summarise"}, CustomKeybind::Input::clipboard, keys},
        {CustomKeybind::Script{"0F6A2C1E-55B1-4C5B-9A0C-3D1B2E4F5A6B"}, CustomKeybind::Input::timestamp,
         keys},
    };
    config->setCustomShortcuts(list);
    EXPECT_EQ(registrations, 1);
    const auto data = reread().dataValue("customShortcuts");
    ASSERT_TRUE(data);
    const json stored = json::parse(data->begin(), data->end());
    const json expected = json::array({
        {{"action", {{"function", {{"id", "ext.notes"}, {"name", "summarise"}}}}},
         {"input", "clipboard"},
         {"shortcut", keys.toJSON()}},
        {{"action", {{"script", {{"id", "0F6A2C1E-55B1-4C5B-9A0C-3D1B2E4F5A6B"}}}}},
         {"input", "timestamp"},
         {"shortcut", keys.toJSON()}},
    });
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(load()->customShortcuts(), list);

    config->setCustomShortcuts({});
    EXPECT_EQ(registrations, 2);
    EXPECT_FALSE(reread().object("customShortcuts").has_value());
    EXPECT_TRUE(load()->customShortcuts().empty());
}

// The old top-level switch moves into the recorder's map once, and the
// setting stays on.
TEST_F(AppConfigTest, TheOldContinuousRecordingSwitchMovesIntoTheRecorderMapOnce) {
    auto& writer = reread();
    writer.set("disableContinuousRecording", true);
    writer.set("recorderPreferences", Dictionary{{"screenshotsInterval", 5.0}});
    json loaded = loadInChild();
    EXPECT_EQ(loaded["disableContinuousRecording"], true);
    EXPECT_EQ(loaded["screenshotsInterval"], 5.0);
    EXPECT_NE(childStdout.find("recorderPreferences changed"), std::string::npos);
    EXPECT_FALSE(reread().object("disableContinuousRecording").has_value());
    EXPECT_EQ(reread().dictionaryValue("recorderPreferences"),
              (Dictionary{{"screenshotsInterval", 5.0}, {"disableContinuousRecording", true}}));

    loaded = loadInChild();
    EXPECT_EQ(loaded["disableContinuousRecording"], true);
    EXPECT_EQ(childStdout.find("recorderPreferences changed"), std::string::npos) << "ran twice";

    // Off at the top level: nothing moves.
    reread().set("disableContinuousRecording", false);
    loaded = loadInChild();
    EXPECT_EQ(reread().boolValue("disableContinuousRecording"), false);
    EXPECT_EQ(childStdout.find("recorderPreferences changed"), std::string::npos);
}

// The recorder follows "recorderPreferences": a call choice of never turns
// call recording off there.
TEST_F(AppConfigTest, NeverRecordingCallsReachesTheRecorderPreferences) {
    auto config = load();
    platform::UserDefaults recorderSide(domain, folder());
    std::optional<bool> recordCalls;
    mnemix::RecorderPreferencesObserver observer(
        recorderSide, [&](const mnemix::RecorderPreferences& p) { recordCalls = p.recordCalls; }, false);
    testing::internal::CaptureStdout();
    config->setCallRecordingAllowance(AppConfig::CallRecordingSetting::never);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "recorderPreferences changed\n");
    EXPECT_FALSE(config->recordCalls());
    EXPECT_EQ(reread().stringValue("callRecordingAllowance"), "never");
    EXPECT_EQ(reread().dictionaryValue("recorderPreferences"), (Dictionary{{"recordCalls", false}}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return recordCalls == false; }, testsupport::hangGuard));

    config->setCallTranscriptionModel("mediumq8");
    EXPECT_EQ(reread().dictionaryValue("recorderPreferences")->at("callTranscriptionModel"), "mediumq8");
    config->setCallRecordingAllowance(AppConfig::CallRecordingSetting::always);
    EXPECT_TRUE(testsupport::spinUntil([&] { return recordCalls == true; }, testsupport::hangGuard));
    EXPECT_EQ(load()->callRecordingAllowance(), AppConfig::CallRecordingSetting::always);
}

// The app and the recorder write the one domain at once: neither loses its
// key, and the recorder sees the app's last word.
TEST_F(AppConfigTest, TheAppAndTheRecorderWritingTogetherLoseNothing) {
    auto config = load();
    constexpr int rounds = 1000;
    QProcess stub;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CONFIG_TEST_FOLDER", dir.path());
    environment.insert("CONFIG_TEST_ROUNDS", QString::number(rounds));
    stub.setProcessEnvironment(environment);
    stub.setProcessChannelMode(QProcess::MergedChannels);
    stub.start(QCoreApplication::applicationFilePath(),
               {"--gtest_also_run_disabled_tests", "--gtest_filter=ConfigChild.DISABLED_RecorderStub"});
    ASSERT_TRUE(stub.waitForStarted(testsupport::hangGuardMs));
    for (int i = 0; i < rounds; ++i)
        config->setCallRecordingAllowance(i % 2 ? AppConfig::CallRecordingSetting::always
                                                : AppConfig::CallRecordingSetting::ask);
    config->setCallRecordingAllowance(AppConfig::CallRecordingSetting::never);
    ASSERT_TRUE(stub.waitForFinished(120000));
    const std::string output = stub.readAll().toStdString();
    EXPECT_EQ(settingstest::section(output, "stub"), "recordCalls off") << output;
    auto& store = reread();
    EXPECT_EQ(store.integerValue("recorderStubRound"), rounds - 1);
    EXPECT_EQ(store.stringValue("callRecordingAllowance"), "never");
    EXPECT_EQ(store.dictionaryValue("recorderPreferences"), (Dictionary{{"recordCalls", false}}));
}

// Each change of a limit reaches the recorder link once, in the order
// minimum, required, maximum; setting the same text again sends nothing.
TEST_F(AppConfigTest, StorageLimitsAreSentWhenTheyChange) {
    reread().set("requiredFreeSpace", "2 GB");
    auto config = load();
    EXPECT_TRUE(sent.empty()) << "loading sends nothing";
    config->setMaximumUsedSpace("10 GB");
    config->setMinimumFreeSpace("5%");
    config->setMinimumFreeSpace("5%");
    config->setMaximumUsedSpace(std::nullopt);
    const std::vector<Sent> expected = {
        {std::nullopt, "2 GB", "10 GB"},
        {"5%", "2 GB", "10 GB"},
        {"5%", "2 GB", std::nullopt},
    };
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(reread().object("maximumUsedSpace").has_value());
    EXPECT_EQ(reread().stringValue("minimumFreeSpace"), "5%");
    EXPECT_EQ(load()->minimumFreeSpace(), "5%");
}

// Without a recorder link the limits are only stored.
TEST_F(AppConfigTest, WithoutARecorderTheLimitsAreOnlyStored) {
    ASSERT_EQ(tavrinox::theXPCManager().recorderCommunicator(), nullptr);
    platform::UserDefaults defaults(domain, folder());
    auto environment = environmentIn(root(), &defaults);
    environment.sendStoragePrefs = nullptr;  // the app's own link, which has no recorder
    AppConfig config(std::move(environment));
    config.setMaximumUsedSpace("1 GB");
    EXPECT_EQ(reread().stringValue("maximumUsedSpace"), "1 GB");
}

TEST_F(AppConfigTest, SettersWriteThroughAndTellTheirObservers) {
    auto config = load();
    std::vector<std::string> told;
    auto observation = config->observe([&](const std::string& property) { told.push_back(property); });
    config->setRecordingPaused(true);
    config->setTNButtonHiddenCount(3);
    config->setTNselectedTheme("blue");
    config->setTNShowAt(platform::DefaultsDate{100.5});
    config->setShowMouseLocation(false);
    EXPECT_FALSE(mnemix::FrameDisplay::showMouseLocation);
    config->setShowMouseLocation(true);
    EXPECT_TRUE(mnemix::FrameDisplay::showMouseLocation);
    config->setAlwaysOnTopExtensionWindows({{"notes", true}});
    config->setPerformanceMonitorVisible(true);
    EXPECT_EQ(told, (std::vector<std::string>{"recordingPaused", "TNButtonHiddenCount", "TNselectedTheme",
                                              "TNShowAt", "showMouseLocation", "showMouseLocation",
                                              "alwaysOnTopExtensionWindows", "performanceMonitorVisible"}));
    auto& store = reread();
    EXPECT_EQ(store.boolValue("recordingPaused"), true);
    EXPECT_EQ(store.integerValue("TNButtonHiddenCount"), 3);
    EXPECT_EQ(store.stringValue("TNselectedTheme"), "blue");
    EXPECT_EQ(store.dateValue("TNShowAt"), platform::DefaultsDate{100.5});
    EXPECT_EQ(store.boolValue("TNPerformanceMonitorVisible"), true);
    EXPECT_EQ(store.dictionaryValue("alwaysOnTopExtensionWindows"), (Dictionary{{"notes", true}}));
    config->setTNShowAt(std::nullopt);
    EXPECT_FALSE(reread().object("TNShowAt").has_value());
    observation.cancel();
    config->setRecordingPaused(false);
    EXPECT_EQ(told.size(), 9u) << "told after the observation was cancelled";
}

// The interval the recorder link remembers during a recorded call lives on
// across a restart, and is forgotten once restored.
TEST_F(AppConfigTest, TheRememberedCaptureIntervalOutlivesTheApp) {
    auto config = load();
    EXPECT_EQ(config->lastScreenshotsInterval(), 2.0);
    config->setLastScreenshotsInterval(4.0);
    config->setScreenshotsInterval(1.0);
    config->setRecorderPreference("screenshotsInterval", 1.0);
    auto restarted = load();
    EXPECT_EQ(restarted->screenshotsInterval(), 1.0);
    EXPECT_EQ(restarted->lastScreenshotsInterval(), 4.0);
    restarted->setLastScreenshotsInterval(std::nullopt);
    EXPECT_EQ(restarted->lastScreenshotsInterval(), 1.0);
    EXPECT_FALSE(reread().object("lastScreenshotsInterval").has_value());
}

TEST(GlobalKeybindPreferences, DecodingTable) {
    const json good = shortcut(true, false, false, false, " ", 49, 4096);
    struct Case {
        const char* name;
        json input;
        bool decodes;
    };
    auto with = [&](const char* key, json value) {
        json j = good;
        j[key] = std::move(value);
        return j;
    };
    auto without = [&](const char* key) {
        json j = good;
        j.erase(key);
        return j;
    };
    const std::vector<Case> cases = {
        {"complete", good, true},
        {"no characters", without("characters"), true},
        {"null characters", with("characters", nullptr), true},
        {"unknown key ignored", with("extra", 1), true},
        {"whole-number float key code", with("keyCode", 49.0), true},
        {"largest key code", with("keyCode", 4294967295u), true},
        {"no isDoubleTap", without("isDoubleTap"), false},
        {"no keyCode", without("keyCode"), false},
        {"negative key code", with("keyCode", -1), false},
        {"key code beyond 32 bits", with("keyCode", 4294967296u), false},
        {"fractional flags", with("carbonFlags", 4096.5), false},
        {"text flag", with("shift", "true"), false},
        {"number characters", with("characters", 5), false},
        {"an array", json::array({good}), false},
    };
    for (const auto& c : cases) {
        const auto decoded = GlobalKeybindPreferences::fromJSON(c.input);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
        if (decoded) {
            EXPECT_EQ(GlobalKeybindPreferences::fromJSON(decoded->toJSON()), decoded) << c.name;
        }
    }
    const json action = {{"script", {{"id", "A"}}}};
    using tavrinox::CustomKeybindDecodingError;
    EXPECT_NO_THROW(CustomKeybind::decode({{"action", action}, {"input", "call"}, {"shortcut", good}}));
    EXPECT_THROW(CustomKeybind::decode({{"action", action}, {"input", "Call"}, {"shortcut", good}}),
                 CustomKeybindDecodingError);
    EXPECT_THROW(CustomKeybind::decode(
                     {{"action", {{"script", {{"id", "A"}}}, {"function", {{"id", "B"}, {"name", "n"}}}}},
                      {"input", "none"},
                      {"shortcut", good}}),
                 CustomKeybindDecodingError);
    EXPECT_THROW(CustomKeybind::decode(
                     {{"action", {{"macro", {{"id", "A"}}}}}, {"input", "none"}, {"shortcut", good}}),
                 CustomKeybindDecodingError);
}

}  // namespace
