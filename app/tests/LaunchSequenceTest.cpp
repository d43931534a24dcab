#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "alerts/ModalAlert.h"
#include "alerts/RunningAppServices.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "recorderlink/StatusMenuWarnings.h"
#include "shell/AppDelegate.h"
#include "shell/AppStart.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualTimers.h"

using tavrinox::AppDelegate;
using tavrinox::LaunchServices;
using Status = mnemix::LocalStorageManager::Status;
namespace flags = tavrinox::modifierFlags;

namespace {

struct Menu : tavrinox::StatusMenuWarnings {
    int redraws = 0;
    void updateStatusItem() override { ++redraws; }
};

// Every service the launch calls, recording the order of the calls.
class LaunchFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    platform::UserDefaults defaults{"launch.test", dir.path().toStdString()};
    testsupport::ManualTimers clock;
    std::vector<std::string> calls;
    std::vector<std::string> alerts;
    // Answers of alerts the launch did not wait for, never given.
    std::vector<std::function<void(int)>> pendingAnswers;
    int alertAnswer = tavrinox::firstButtonReturn;
    Status storage = Status::ok;
    Status laterStorage = Status::ok;
    int storageChecks = 0;
    std::optional<int> exitStatus;
    bool signedIn = false;
    bool hasFeed = false;
    bool appDbFails = false;
    std::function<void()> checkEnded;
    std::function<void()> framesDone;
    std::function<void(double)> frameProgress;
    // What happened to the frame check's progress window.
    std::vector<std::string> windowEvents;
    std::function<void()> connected;
    Menu menu;

    tavrinox::LaunchPaths paths() const {
        tavrinox::LaunchPaths p;
        p.recordingsURL = dir.path().toStdString() + "/R";
        return p;
    }

    LaunchServices services() {
        LaunchServices s;
        s.defaults = &defaults;
        s.timers = clock.factory();
        s.runModalAlert = [this](const std::string& message, const std::vector<std::string>& buttons) {
            alerts.push_back(message + " [" + buttons.front() + "]");
            calls.push_back("alert");
            return alertAnswer;
        };
        s.showAlert = [this](const std::string& message, const std::vector<std::string>& buttons,
                             std::function<void(int)> answered) {
            alerts.push_back(message + " [" + buttons.front() + "]");
            calls.push_back("showAlert");
            pendingAnswers.push_back(std::move(answered));
        };
        s.exitApplication = [this](int status) { exitStatus = status; };
        s.terminate = [this] { calls.push_back("terminate"); };
        s.canAutoUpdate = [this] { return hasFeed; };
        s.checkForUpdates = [this](std::function<void()> ended) {
            calls.push_back("checkForUpdates");
            checkEnded = std::move(ended);
        };
        s.startSession = [this](auto didStart, auto, auto) {
            calls.push_back("session");
            didStart(signedIn);
        };
        s.showOnboarding = [this](int index, std::function<void()> done) {
            calls.push_back("onboarding " + std::to_string(index));
            done();
        };
        s.readDownloadParameters = [this] { calls.push_back("downloadParameters"); };
        s.chooseBaseFolder = [this](std::function<void()> chosen) {
            calls.push_back("chooseBaseFolder");
            chosen();
        };
        s.showPanel = [this](const std::string& info, bool) -> tavrinox::PanelCloser {
            calls.push_back("panel " + info);
            return [this, info](double) { calls.push_back("close " + info); };
        };
        s.statusMenu = &menu;
        s.storageStatus = [this](const tavrinox::LaunchPaths&) {
            calls.push_back("storage");
            return storageChecks++ == 0 ? storage : laterStorage;
        };
        s.migrateDatabases = [this](const tavrinox::LaunchPaths&) { calls.push_back("migrate"); };
        s.checkFrames = [this](std::function<void(double)> progress, std::function<void()> done) {
            calls.push_back("checkFrames");
            frameProgress = std::move(progress);
            framesDone = std::move(done);
        };
        s.connectRecorder = [this](std::function<void()> done) {
            calls.push_back("connectRecorder");
            connected = std::move(done);
        };
        s.blockEarlierWindows = [this] { calls.push_back("blockEarlierWindows"); };
        s.recorder = [] { return nullptr; };
        s.startCapture = [this] { calls.push_back("start:"); };
        s.dismissLauncherHelper = [this] { calls.push_back("dismissLauncher"); };
        s.openAppDbRO = [this](const std::filesystem::path&) {
            calls.push_back("openRO");
            if (appDbFails) throw std::runtime_error("cannot open DB");
        };
        s.openExtrasDbRO = [this](const std::filesystem::path&) { calls.push_back("openExtrasRO"); };
        s.startEdgeDB = [this] { calls.push_back("edgeDB"); };
        s.showProgressWindow = [this](const std::string& title) -> std::unique_ptr<tavrinox::ProgressWindow> {
            struct Window : tavrinox::ProgressWindow {
                std::vector<std::string>* events;
                explicit Window(std::vector<std::string>* e) : events(e) {}
                ~Window() override { events->push_back("closed"); }
                void setProgress(double f) override { events->push_back("progress " + std::to_string(f)); }
            };
            windowEvents.push_back("shown " + title);
            return std::make_unique<Window>(&windowEvents);
        };
        s.startWebURLCache = [this] { calls.push_back("webURLCache"); };
        s.registerHotKeys = [this] { calls.push_back("hotKeys"); };
        s.updateDockMode = [this] { calls.push_back("dockMode"); };
        return s;
    }

    std::unique_ptr<AppDelegate> make(std::uint32_t held = 0, std::vector<std::string> arguments = {}) {
        auto s = services();
        s.currentModifierFlags = [held] { return held; };
        return std::make_unique<AppDelegate>(paths(), s, std::move(arguments));
    }

    // Drives the launch through its waits: delays, the main-queue hop, the
    // frame check and the handshake.
    void runToEnd() {
        clock.advance(1.0);
        testsupport::spinUntil([&] { return framesDone != nullptr || exitStatus; });
        if (framesDone) std::exchange(framesDone, {})();
        if (connected) std::exchange(connected, {})();
        clock.advance(1.0);
    }

    void allowCapture() {
        defaults.set("isOnboardingAccessibilityDone", true);
        defaults.set("isOnboardingScreenRecordingDone", true);
    }
};

TEST_F(LaunchFixture, ChainRunsInItsFixedOrder) {
    signedIn = true;
    allowCapture();
    // A recordings folder of an earlier version: its windows are migrated.
    std::filesystem::create_directories(paths().recordingsURL);
    std::ofstream(paths().recordingsURL / "app.db") << "";
    auto app = make();
    app->applicationDidFinishLaunching();
    runToEnd();
    const std::vector<std::string> expected = {
        "session",
        "panel Preparing Pilvar...",
        "storage",
        "panel Performing migrations...",
        "migrate",
        "checkFrames",
        "connectRecorder",
        "blockEarlierWindows",
        "dismissLauncher",
        "openRO",
        "openExtrasRO",
        "edgeDB",
        "webURLCache",
        "storage",
        "start:",
        "hotKeys",
        "close Preparing Pilvar...",
        "dockMode",
        "close Performing migrations...",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(app->recorderReady());
    EXPECT_EQ(defaults.integerValue("TNpid"), ::getpid());
    EXPECT_EQ(defaults.boolValue("hasMigratedWindowGroups"), true);
    EXPECT_EQ(defaults.boolValue("logWindowIsOpen"), false);
}

TEST_F(LaunchFixture, FrameCheckShowsItsProgressOnlyWhenItTakesLong) {
    struct Case {
        double checkSeconds;
        std::vector<std::string> windowEvents;
    };
    const std::vector<Case> cases = {
        {0.2, {}},
        {1.4, {}},
        {3.0, {"shown Checking frames...", "progress 0.500000", "closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkSeconds);
        calls.clear();
        windowEvents.clear();
        auto app = make();
        app->applicationDidFinishLaunching();
        clock.advance(1.0);
        ASSERT_TRUE(testsupport::spinUntil([&] { return framesDone != nullptr; }));
        clock.advance(c.checkSeconds - 0.1);
        // Reported from a worker thread as the check does.
        std::thread([progress = frameProgress] { progress(0.5); }).join();
        testsupport::drainMainQueue();  // the progress reaches the main thread through its queue
        clock.advance(0.1);
        testing::internal::CaptureStdout();
        std::exchange(framesDone, {})();
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Checking frames completed."),
                  std::string::npos);
        EXPECT_EQ(windowEvents, c.windowEvents);
        EXPECT_EQ(calls.back(), "connectRecorder");
        // Nothing shows up after the check ended.
        clock.advance(5.0);
        EXPECT_EQ(windowEvents, c.windowEvents);
        if (connected) std::exchange(connected, {})();
        clock.advance(1.0);
    }
}

TEST_F(LaunchFixture, StorageStatusDecidesTheLaunch) {
    struct Case {
        Status status;
        bool continues;
        bool spaceWarning;
        std::string alert;
    };
    const std::vector<Case> cases = {
        {Status::ok, true, false, ""},
        {Status::full, true, true, ""},
        {Status::quota, true, true, ""},
        {Status::unknown, false, false, "Storage Manager detected some problem on '"},
        {Status::critical, false, false, "Not enough space on '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mnemix::LocalStorageManager::name(c.status));
        calls.clear();
        alerts.clear();
        exitStatus.reset();
        storageChecks = 0;
        storage = c.status;
        menu.showSpaceWarning = false;
        auto app = make();
        app->applicationDidFinishLaunching();
        runToEnd();
        const bool migrated = std::find(calls.begin(), calls.end(), "migrate") != calls.end();
        EXPECT_EQ(migrated, c.continues);
        EXPECT_EQ(menu.showSpaceWarning, c.spaceWarning);
        if (c.continues) {
            EXPECT_FALSE(exitStatus);
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].rfind(c.alert, 0), 0u) << alerts[0];
            EXPECT_NE(alerts[0].find("[Application will terminate!]"), std::string::npos);
            EXPECT_EQ(exitStatus, 1);
            EXPECT_FALSE(app->recorderReady());
        }
    }
}

TEST_F(LaunchFixture, StorageManagerThatCannotBeMadeEndsTheLaunch) {
    auto s = services();
    s.storageStatus = [](const tavrinox::LaunchPaths&) -> Status { throw std::runtime_error("Drive full"); };
    AppDelegate app(paths(), s);
    app.applicationDidFinishLaunching();
    runToEnd();
    EXPECT_EQ(alerts, std::vector<std::string>{"Drive full [Application will terminate!]"});
    EXPECT_EQ(exitStatus, 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "migrate"), 0);
}

TEST_F(LaunchFixture, StartOfCaptureTable) {
    struct Case {
        bool paused;
        int pauseAnswer;
        bool accessibility;
        bool screen;
        Status later;
        std::string outcome;  // "start:", "Not starting recording" or ""
    };
    const int start = tavrinox::firstButtonReturn, keep = start + 1;
    const std::vector<Case> cases = {
        {false, start, true, true, Status::ok, "start:"},
        {false, start, true, true, Status::full, "Not starting recording"},
        {false, start, true, true, Status::critical, "Not starting recording"},
        {false, start, true, true, Status::unknown, "Not starting recording"},
        {false, start, false, true, Status::ok, ""},
        {false, start, true, false, Status::ok, ""},
        {true, keep, true, true, Status::ok, ""},
        {true, start, true, true, Status::ok, "start:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paused << c.pauseAnswer << c.accessibility << c.screen
                                        << mnemix::LocalStorageManager::name(c.later));
        calls.clear();
        alerts.clear();
        storageChecks = 0;
        laterStorage = c.later;
        alertAnswer = c.pauseAnswer;
        defaults.set("recordingPaused", c.paused);
        defaults.set("isOnboardingAccessibilityDone", c.accessibility);
        defaults.set("isOnboardingScreenRecordingDone", c.screen);
        auto app = make();
        app->applicationDidFinishLaunching();
        runToEnd();
        const bool started = std::count(calls.begin(), calls.end(), "start:") == 1;
        const bool refused =
            std::find(alerts.begin(), alerts.end(), "Not starting recording [Ok]") != alerts.end();
        EXPECT_EQ(started, c.outcome == "start:");
        EXPECT_EQ(refused, c.outcome == "Not starting recording");
        EXPECT_EQ(defaults.boolValue("recordingPaused"), c.paused && c.pauseAnswer == keep);
    }
}

// Too little space says why and how to change the limit, and the launch
// does not wait for the answer: it finishes while the alert is still open.
TEST_F(LaunchFixture, NotStartingRecordingSaysWhyAndTheLaunchGoesOn) {
    signedIn = true;
    allowCapture();
    auto s = services();
    s.storageStatus = [this](const tavrinox::LaunchPaths&) -> tavrinox::StorageCheck {
        calls.push_back("storage");
        return {Status::full, "Only 3 GB are free; recording needs at least 5 GB free."};
    };
    AppDelegate app(paths(), s);
    app.applicationDidFinishLaunching();
    runToEnd();
    EXPECT_EQ(alerts,
              std::vector<std::string>{
                  "Not starting recording\n\nOnly 3 GB are free; recording needs at least 5 GB free. [Ok]"});
    ASSERT_EQ(pendingAnswers.size(), 1u) << "an alert the launch waits for";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start:"), 0);
    const auto alerted = std::find(calls.begin(), calls.end(), "showAlert");
    EXPECT_NE(std::find(alerted, calls.end(), "hotKeys"), calls.end());
    EXPECT_NE(std::find(alerted, calls.end(), "close Preparing Pilvar..."), calls.end());
    EXPECT_TRUE(app.recorderReady());
    EXPECT_EQ(menu.showSpaceWarning, true);
}

// A recordings folder without a database is new: there is nothing to
// migrate and no panel says so; the migrations still run and are marked.
TEST_F(LaunchFixture, ANewRecordingsFolderShowsNoMigrationPanel) {
    allowCapture();
    auto app = make();
    app->applicationDidFinishLaunching();
    runToEnd();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "panel Performing migrations..."), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "migrate"), 1);
    EXPECT_EQ(defaults.boolValue("hasMigratedWindowGroups"), true);
    EXPECT_TRUE(app->recorderReady());
}

TEST_F(LaunchFixture, FailedDatabaseOpenStopsTheLaterSteps) {
    allowCapture();
    appDbFails = true;
    auto app = make();
    app->applicationDidFinishLaunching();
    runToEnd();
    EXPECT_EQ(alerts, std::vector<std::string>{"cannot open DB [Ok]"});
    EXPECT_NE(std::find(calls.begin(), calls.end(), "terminate"), calls.end());
    for (const char* later : {"edgeDB", "start:", "hotKeys"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), later), 0) << later;
}

TEST_F(LaunchFixture, ModifierKeysAtLaunch) {
    struct Case {
        std::uint32_t held;
        bool chooser;
        bool updateCheck;
    };
    const std::vector<Case> cases = {
        {0, false, false},
        {flags::option, true, false},
        {flags::updateCheck, false, true},
        {flags::option | flags::shift, false, false},
        {flags::option | flags::capsLock, false, false},
        {flags::updateCheck | flags::capsLock, false, false},
        // Device-dependent bits below the mask do not count.
        {flags::option | 0x20, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        calls.clear();
        auto app = make(c.held);
        app->applicationDidFinishLaunching();
        runToEnd();
        const auto chooser = std::find(calls.begin(), calls.end(), "chooseBaseFolder");
        EXPECT_EQ(chooser != calls.end(), c.chooser);
        if (c.chooser) {
            EXPECT_LT(chooser - calls.begin(),
                      std::find(calls.begin(), calls.end(), "session") - calls.begin());
        }
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "checkForUpdates"), c.updateCheck ? 1 : 0);
        EXPECT_NE(std::find(calls.begin(), calls.end(), "connectRecorder"), calls.end());
    }
}

// The base folder chosen at launch is where everything after the chooser
// looks: the storage check, the migrations and the recorder.
TEST_F(LaunchFixture, ChosenBaseFolderIsUsedAfterTheChooser) {
    auto s = services();
    s.currentModifierFlags = [] { return flags::option; };
    tavrinox::LaunchPaths chosen;
    chosen.recordingsURL = dir.path().toStdString() + "/Chosen/Recordings";
    int reloads = 0;
    s.reloadLaunchPaths = [&] {
        ++reloads;
        return chosen;
    };
    std::vector<std::filesystem::path> seen;
    s.storageStatus = [&](const tavrinox::LaunchPaths& p) {
        seen.push_back(p.recordingsURL);
        return Status::ok;
    };
    s.migrateDatabases = [&](const tavrinox::LaunchPaths& p) { seen.push_back(p.recordingsURL); };
    AppDelegate app(paths(), s);
    app.applicationDidFinishLaunching();
    runToEnd();
    EXPECT_EQ(reloads, 1);
    ASSERT_FALSE(seen.empty());
    for (const auto& folder : seen) EXPECT_EQ(folder, chosen.recordingsURL);
}

// The launch makes the accessibility request itself where no onboarding
// asks: where the onboarding is left out, and at every start after the
// consent (the desktop's switch lasts one session).
TEST_F(LaunchFixture, AccessibilityIsRequestedWhereTheOnboardingWouldAsk) {
    struct Case {
        const char* name;
        bool signedIn;
        bool accessibilityDone;
        bool onboarding;
        int requests;
    };
    const std::vector<Case> cases = {
        {"new user, no onboarding", false, false, false, 1},
        {"signed in, accessibility not done", true, false, false, 1},
        {"signed in, accessibility done", true, true, false, 1},
        {"signed in, accessibility done, with an onboarding", true, true, true, 1},
        {"onboarding shown: it asks itself", false, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signedIn = c.signedIn;
        defaults.set("isOnboardingAccessibilityDone", c.accessibilityDone);
        int requests = 0;
        auto s = services();
        if (!c.onboarding) s.showOnboarding = nullptr;
        s.requestAccessibility = [&] { ++requests; };
        AppDelegate app(paths(), s);
        app.applicationDidFinishLaunching();
        runToEnd();
        EXPECT_EQ(requests, c.requests);
        EXPECT_TRUE(app.recorderReady());
    }
}

TEST_F(LaunchFixture, CrashPromptNeedsFeedAddressAndSetting) {
    struct Case {
        bool feed;
        bool prompt;
        bool asked;
    };
    for (const Case& c : std::vector<Case>{{true, true, true}, {false, true, false}, {true, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.feed << c.prompt);
        alerts.clear();
        calls.clear();
        hasFeed = c.feed;
        alertAnswer = tavrinox::firstButtonReturn + 1;
        defaults.set("TNpid", 4242);
        defaults.set("TNPromptUpdateAfterCrash", c.prompt);
        auto app = make();
        app->applicationDidFinishLaunching();
        EXPECT_EQ(!alerts.empty() && alerts[0].rfind(AppDelegate::crashPromptMessage, 0) == 0, c.asked);
        // Without checking the launch goes on at once.
        EXPECT_EQ(calls.at(0 + (c.asked ? 1 : 0)), "session");
    }
}

TEST_F(LaunchFixture, UpdateCheckAfterCrashWaitsButNotForEver) {
    hasFeed = true;
    defaults.set("TNpid", 4242);
    {
        auto app = make();
        app->applicationDidFinishLaunching();
        clock.advance(5.0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "session"), 0);
        checkEnded();
        clock.advance(0.9);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "session"), 0);
        clock.advance(0.1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "session"), 1);
    }
    calls.clear();
    {
        // A check that never answers.
        auto app = make();
        app->applicationDidFinishLaunching();
        clock.advance(tavrinox::LaunchTimeouts{}.updateCheck + 1.0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "session"), 1);
        checkEnded();
        clock.advance(2.0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "session"), 1);
    }
}

TEST_F(LaunchFixture, FrameCheckThatNeverEndsDoesNotHoldTheLaunch) {
    auto app = make();
    app->applicationDidFinishLaunching();
    clock.advance(1.0);
    testsupport::spinUntil([&] { return framesDone != nullptr; });
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "connectRecorder"), 0);
    clock.advance(tavrinox::LaunchTimeouts{}.frameCheck);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "connectRecorder"), 1);
    framesDone();  // late: must not launch a second recorder
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "connectRecorder"), 1);
}

TEST_F(LaunchFixture, OnboardingPaths) {
    struct Case {
        bool signedIn;
        bool accessibilityDone;
        std::vector<std::string> prefix;
    };
    const std::vector<Case> cases = {
        {true, true, {"session", "panel Preparing Pilvar..."}},
        {true, false, {"session", "onboarding 5", "storage"}},
        {false, false, {"session", "downloadParameters", "onboarding 0", "storage"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        signedIn = c.signedIn;
        defaults.set("isOnboardingAccessibilityDone", c.accessibilityDone);
        auto app = make();
        app->applicationDidFinishLaunching();
        runToEnd();
        ASSERT_GE(calls.size(), c.prefix.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.prefix.size()), c.prefix);
        // After an onboarding no Dock-policy step and no tour follow.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "dockMode"), c.prefix.size() == 2 ? 1 : 0);
    }
}

// A set-up quit half-way leaves "isOnboardingStarted" set, and the
// task-switch and search keys do nothing while it is. A launch that shows
// no onboarding clears it; one that shows it leaves it to the window.
TEST_F(LaunchFixture, ALaunchWithoutOnboardingEndsAnUnfinishedSetUp) {
    struct Case {
        bool signedIn;
        bool started;
    };
    for (const auto& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.signedIn ? "signed in, accessibility done" : "signed out");
        calls.clear();
        signedIn = c.signedIn;
        defaults.set("isOnboardingStarted", true);
        defaults.set("isOnboardingAccessibilityDone", true);
        auto app = make();
        app->applicationDidFinishLaunching();
        runToEnd();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "onboarding 0"), c.signedIn ? 0 : 1);
        EXPECT_EQ(defaults.boolValue("isOnboardingStarted"), c.started);
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        EXPECT_EQ(tavrinox::AppConfig(std::move(environment)).isOnboardingStarted(), c.started);
    }
}

TEST_F(LaunchFixture, LogoutArgumentSignsOutAndEmailStaysOutOfTheLog) {
    bool signedOut = false;
    auto s = services();
    s.signOut = [&] { signedOut = true; };
    AppDelegate app(paths(), s, {"Tavrinox", "logout"});
    testsupport::LogCapture log;
    app.sessionDidLogIn("someone@example.com");
    testsupport::spinUntil([&] { return signedOut; });
    EXPECT_TRUE(signedOut);
    EXPECT_TRUE(log.contains("[ANALYTICS] Signed in with email:"));
    EXPECT_FALSE(log.contains("someone@example.com"));
    app.sessionDidLogOut();
    EXPECT_EQ(alerts, std::vector<std::string>{AppDelegate::signOutMessage + " [Ok]"});
    EXPECT_EQ(calls.back(), "terminate");
}

// --- Running-app services ---

TEST(PauseReminder, SecondPauseReplacesTheTimer) {
    testsupport::ManualTimers clock;
    int ticks = 0;
    tavrinox::PauseReminder reminder(clock.factory(), [&] { ++ticks; });
    reminder.recordingPausedChanged(true);
    clock.advance(30);
    reminder.recordingPausedChanged(true);
    clock.advance(150);
    EXPECT_EQ(ticks, 2);  // at 90 and 150, one timer only
    reminder.recordingPausedChanged(false);
    clock.advance(600);
    EXPECT_EQ(ticks, 2);
}

TEST(PauseReminder, TickPlaysAndBlinksFiveTimesUnlessSilenced) {
    struct Case {
        bool timelineVisible;
        bool sounds;
        int played;
        int flips;
    };
    for (const Case& c : std::vector<Case>{{false, true, 1, 5}, {true, true, 0, 0}, {false, false, 0, 0}}) {
        testsupport::ManualTimers clock;
        int played = 0, flips = 0;
        tavrinox::PauseReminderTick hooks{[&] { return c.timelineVisible; }, [&] { return c.sounds; },
                                          [&] { ++played; }, [&] { ++flips; }};
        auto blink = tavrinox::pauseReminderTick(hooks, clock.factory());
        clock.advance(10);
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(flips, c.flips);
    }
}

TEST(NotificationResponse, ActionsTable) {
    using namespace tavrinox::notificationIds;
    struct Case {
        tavrinox::NotificationResponse response;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{updateCategoryId, updateActionId, "u"}, "update"},
        {{updateCategoryId, defaultActionId, "u"}, "update"},
        {{updateCategoryId, "dismiss", "u"}, ""},
        {{reminderCategoryId, reminderOpenActionId, "reminder:42"}, "show reminder:42"},
        {{reminderCategoryId, defaultActionId, "reminder:42"}, "show reminder:42"},
        {{reminderCategoryId, reminder15MinutesLaterActionId, "reminder:42"}, "again reminder:42 900"},
        {{reminderCategoryId, reminder30MinutesLaterActionId, "reminder:42"}, "again reminder:42 1800"},
        {{reminderCategoryId, reminderOneHourLaterActionId, "reminder:42"}, "again reminder:42 3600"},
        {{reminderCategoryId, reminderTomorrowActionId, "reminder:42"}, "reschedule 42 87400"},
        {{reminderCategoryId, reminderTomorrowActionId, "reminder:42::"}, "reschedule 42 87400"},
        {{reminderCategoryId, reminderTomorrowActionId, "reminder:x42"}, ""},
        {{reminderCategoryId, reminderTomorrowActionId, ""}, ""},
        {{reminderCategoryId, "dismiss", "reminder:42"}, ""},
        {{"OtherCategory", reminderOpenActionId, "reminder:42"}, ""},
    };
    for (const auto& c : cases) {
        std::string got;
        tavrinox::NotificationActions actions{
            [&] { got = "update"; },
            [&](const std::string& id) { got = "show " + id; },
            [&](const std::string& id, double s) { got = "again " + id + " " + std::to_string(int(s)); },
            [&](std::int64_t id, double at) {
                got = "reschedule " + std::to_string(id) + " " + std::to_string(int(at));
            },
        };
        tavrinox::handleNotificationResponse(c.response, actions, 1000);
        EXPECT_EQ(got, c.expected) << c.response.category << " " << c.response.action << " "
                                   << c.response.identifier;
    }
}

}  // namespace

// --- App start settings ---

namespace {

TEST(AppStart, XModifierMaskTable) {
    struct Case {
        std::uint16_t mask;
        std::uint32_t flags;
    };
    const std::vector<Case> cases = {
        {0x00, 0},
        {0x08, flags::option},                            // Alt
        {0x01 | 0x04 | 0x08 | 0x40, flags::updateCheck},  // Shift Ctrl Alt Super
        {0x02 | 0x08, flags::option | flags::capsLock},   // caps lock counts
        {0x10 | 0x08, flags::option},                     // Num Lock does not
    };
    for (const auto& c : cases) EXPECT_EQ(tavrinox::modifierFlagsFromXMask(c.mask), c.flags) << c.mask;
}

// The launch's folders come from the configuration: made private at the
// launch's first read, wherever the rules put the base folder.
TEST(AppStart, RecordingsFolderTable) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> baseURL;
        std::string recordings;
    };
    const std::vector<Case> cases = {
        {{{"T52_BASE", root + "/t52"}, {"XDG_DATA_HOME", root + "/x"}},
         "file://" + root + "/chosen",
         root + "/t52/Recordings"},
        {{{"XDG_DATA_HOME", root + "/x"}}, "file://" + root + "/chosen", root + "/chosen/Recordings"},
        {{{"XDG_DATA_HOME", root + "/x"}}, std::nullopt, root + "/x/Tirnel/Tavrinox/Recordings"},
        {{{"XDG_DATA_HOME", root + "/x"}}, "https://example.com/r", root + "/x/Tirnel/Tavrinox/Recordings"},
        {{{"HOME", root + "/home"}}, std::nullopt, root + "/home/.local/share/Tirnel/Tavrinox/Recordings"},
        // The chooser's form: a directory URL, percent-encoded.
        {{{"XDG_DATA_HOME", root + "/x"}}, "file://" + root + "/my%20data/", root + "/my data/Recordings"},
        {{{"XDG_DATA_HOME", root + "/x"}}, root + "/plain", root + "/plain/Recordings"},
        {{{"XDG_DATA_HOME", root + "/x"}}, "", root + "/x/Tirnel/Tavrinox/Recordings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseURL.value_or("<none>"));
        platform::UserDefaults store("paths.test", root + "/config");
        if (c.baseURL)
            store.set("baseURL", *c.baseURL);
        else
            store.remove("baseURL");
        store.set("minimumFreeSpace", "5%");
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &store;
        environment.processEnvironment = c.environment;
        environment.processEnvironment->emplace("XDG_CONFIG_HOME", root + "/xdg-config");
        environment.executablePath = "/opt/pilvar/Tavrinox";
        tavrinox::AppConfig config(std::move(environment));
        const auto paths = tavrinox::launchPathsFromConfig(config);
        EXPECT_EQ(paths.recordingsURL.string(), c.recordings);
        EXPECT_EQ(paths.extrasURL(), paths.recordingsURL / "Extras");
        EXPECT_TRUE(std::filesystem::is_directory(paths.extrasURL()));
        EXPECT_EQ(std::filesystem::status(paths.recordingsURL).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        EXPECT_EQ(paths.minimumFreeSpace, "5%");
        EXPECT_EQ(paths.maximumUsedSpace, std::nullopt);
        EXPECT_EQ(paths.bundleIdentifier, "ai.t52.meta");
    }
}

// A data folder that cannot be made stops the launch with its reason before
// the recorder is started on a folder that is not there.
TEST_F(LaunchFixture, AFolderThatCannotBeMadeStopsTheLaunchBeforeTheRecorder) {
    auto s = services();
    s.reloadLaunchPaths = []() -> tavrinox::LaunchPaths {
        throw tavrinox::AppConfigError("Cannot create the folder '/x/Recordings': Permission denied");
    };
    AppDelegate app(paths(), s);
    app.applicationDidFinishLaunching();
    runToEnd();
    EXPECT_TRUE(app.startupFailed());
    EXPECT_EQ(exitStatus, 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
              "Cannot create the folder '/x/Recordings': Permission denied [Application will terminate!]");
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "connectRecorder"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "storage"), calls.end());
}

}  // namespace

namespace {

TEST_F(LaunchFixture, PauseSwitchRemindsEveryMinuteWhileRunning) {
    int sounds = 0;
    auto s = services();
    s.playPauseSound = [&] { ++sounds; };
    defaults.set("playPauseSounds", true);
    AppDelegate app(paths(), s);
    app.applicationDidFinishLaunching();
    runToEnd();
    ASSERT_TRUE(app.recorderReady());
    app.config().setRecordingPaused(true);
    testsupport::spinUntil([&] {
        clock.advance(1.0);
        return sounds > 0;
    });
    // A second "paused" must not add a second reminder.
    app.config().setRecordingPaused(false);
    app.config().setRecordingPaused(true);
    testsupport::spin(50);
    sounds = 0;
    clock.advance(180.0);
    EXPECT_EQ(sounds, 3);
    app.config().setRecordingPaused(false);
    testsupport::spin(50);
    clock.advance(600.0);
    EXPECT_EQ(sounds, 3);
}

}  // namespace
