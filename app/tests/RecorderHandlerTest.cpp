// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "HangGuard.h"
#include "MainQueue.h"
#include "RecorderCallbackFixture.h"
#include "calls/ExtrasData.h"
#include "calls/core/CallDatabase.h"
#include "common/DispatchQueue.h"
#include "common/JSONCoding.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderHandler.h"
#include "recorderlink/RecorderStatus.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "storage/StorageStatsManager.h"

namespace tavrinox {
namespace {

using nlohmann::json;
using testing::bytesOf;
using testing::CapturedAlerts;
using testing::CapturedEvents;
using testing::FakeStatusMenu;
using testing::storageJSON;

struct Published {
    std::string channel;
    json message;
};

// A handler with every hook recording what it was given. Callbacks are
// delivered from a queue of their own, as the connection does.
class RecorderHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<platform::UserDefaults>("handler.test", folder.path().toStdString());
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = defaults.get();
        environment.processEnvironment = std::map<std::string, std::string>{
            {"XDG_CONFIG_HOME", folder.path().toStdString() + "/xdg-config"}};
        environment.sendStoragePrefs = [](auto, auto, auto) {};
        config = std::make_unique<tavrinox::AppConfig>(std::move(environment));
        hooks.config = config.get();
        hooks.statusMenu = menu;
        hooks.publish = [this](const std::string& channel, const mnemix::Data& data) {
            std::lock_guard lock(mutex);
            published.push_back({channel, json::parse(data.begin(), data.end())});
        };
        hooks.getCall = [this](std::int64_t id) -> std::optional<json> {
            auto it = calls.find(id);
            return it == calls.end() ? std::nullopt : std::optional(it->second);
        };
        hooks.showStatus = [this](const std::string& text, double seconds) {
            ui.push_back("status " + text + " " + std::to_string(static_cast<int>(seconds)));
        };
        hooks.closeCallDetailsPopup = [this] { ui.push_back("close"); };
        hooks.showCallDetailsPopup = [this](const json& call) {
            ui.push_back("details " + call["id"].dump());
        };
        hooks.openCallDetailsPopupCallId = [this] { return openPopupCallId; };
        hooks.showSilencePrompt = [this](const json& call) { ui.push_back("silence " + call["id"].dump()); };
        hooks.afterDelay = [this](double seconds, std::function<void()> task) {
            delayed.push_back({seconds, std::move(task)});
        };
        hooks.showAlert = [this](const std::string& title, const std::string& info,
                                 std::vector<Alert::Button> buttons) {
            alertTitle = title;
            alertInfo = info;
            alertButtons = std::move(buttons);
        };
        hooks.desktopFolder = [this] { return std::filesystem::path(folder.path().toStdString()); };
    }

    std::shared_ptr<RecorderHandler> makeHandler(std::weak_ptr<RecorderCommunicator> communicator = {}) {
        return std::make_shared<RecorderHandler>(std::move(communicator), hooks);
    }

    // As the connection delivers: off the main thread, then the main-queue
    // steps run.
    void deliver(std::function<void()> callback) {
        bool done = false;
        std::mutex doneMutex;
        connectionQueue.async([&] {
            callback();
            std::lock_guard lock(doneMutex);
            done = true;
        });
        testsupport::spinUntil([&] {
            std::lock_guard lock(doneMutex);
            return done;
        });
        testsupport::drainMainQueue();
    }

    std::vector<Published> takePublished() {
        std::lock_guard lock(mutex);
        return std::exchange(published, {});
    }

    // As the settings set it: the property, then the recorder's entry.
    void setInterval(double seconds) {
        config->setScreenshotsInterval(seconds);
        config->setRecorderPreference("screenshotsInterval", seconds);
    }
    double storedInterval() const {
        return defaults->dictionaryValue("recorderPreferences")->at("screenshotsInterval").toNumber().value();
    }

    QTemporaryDir folder;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<tavrinox::AppConfig> config;
    std::shared_ptr<FakeStatusMenu> menu = std::make_shared<FakeStatusMenu>();
    RecorderHandlerHooks hooks;
    mnemix::DispatchQueue connectionQueue{"test.connection"};
    std::mutex mutex;
    std::vector<Published> published;
    std::map<std::int64_t, json> calls;
    std::vector<std::string> ui;
    std::optional<std::int64_t> openPopupCallId;
    std::vector<std::pair<double, std::function<void()>>> delayed;
    std::string alertTitle, alertInfo;
    std::vector<Alert::Button> alertButtons;
};

TEST_F(RecorderHandlerTest, ImAliveAfterRelaunchReplacesThePid) {
    auto handler = makeHandler();
    EXPECT_EQ(handler->recorderPid(), std::nullopt);
    deliver([&] { handler->imAlive(4100); });
    EXPECT_EQ(handler->recorderPid(), 4100);
    deliver([&] { handler->imAlive(4242); });
    EXPECT_EQ(handler->recorderPid(), 4242);
}

TEST_F(RecorderHandlerTest, WarningsFollowPermissionAndExtensions) {
    struct Case {
        const char* name;
        std::function<void(RecorderHandler&)> callback;
        bool StatusMenuWarnings::*flag;
        bool expected;
        int updates;
    };
    bool permitted = false;
    hooks.screenRecordingPermitted = [&] { return permitted; };
    auto handler = makeHandler();
    const std::vector<Case> cases = {
        {"notPermittedWarns", [](RecorderHandler& h) { h.permissionsDidChange(); },
         &StatusMenuWarnings::showRecorderWarning, true, 1},
        {"sameAgainDoesNotRedraw", [](RecorderHandler& h) { h.permissionsDidChange(); },
         &StatusMenuWarnings::showRecorderWarning, true, 1},
        {"extensionsGoneWarns", [](RecorderHandler& h) { h.extensionsAreConnected(false); },
         &StatusMenuWarnings::showExtensionsWarning, true, 2},
        {"extensionsBackClears", [](RecorderHandler& h) { h.extensionsAreConnected(true); },
         &StatusMenuWarnings::showExtensionsWarning, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver([&] { c.callback(*handler); });
        EXPECT_EQ(menu.get()->*c.flag, c.expected);
        EXPECT_EQ(menu->updates, c.updates);
    }
    permitted = true;
    deliver([&] { handler->permissionsDidChange(); });
    EXPECT_FALSE(menu->showRecorderWarning);
}

TEST_F(RecorderHandlerTest, StorageUpdateReachesTheStatsOnlyWhenItDecodes) {
    auto handler = makeHandler();
    auto& stats = StorageStatsManager::shared();
    for (const auto& bad : {mnemix::Data{}, bytesOf(json{{"spaceFree", 1}}), mnemix::Data{'{', 'x'}}) {
        const auto before = stats.localLastUpdated();
        deliver([&] { handler->storageDidUpdate(bad); });
        EXPECT_EQ(stats.localLastUpdated(), before);
    }
    auto storage = storageJSON();
    storage["spaceUsed"] = 77;
    deliver([&] { handler->storageDidUpdate(bytesOf(storage)); });
    EXPECT_EQ(stats.localSpaceUsed(), 77u);
    EXPECT_EQ(stats.localSpaceFree(), 1'572'864u);
    EXPECT_EQ(stats.localSpaceTotal(), 500'000'000'000u);
    EXPECT_TRUE(stats.localLastUpdated().has_value());
    EXPECT_EQ(stats.localState(), StorageStatsManager::State::idle);
}

TEST_F(RecorderHandlerTest, RelayPublishesOnlyObjectsAndArrays) {
    struct Case {
        const char* name;
        std::optional<std::string> data;
        std::optional<json> published;  // the "data" value
    };
    const std::vector<Case> cases = {
        {"noData", std::nullopt, std::nullopt},
        {"notJSON", "hello", std::nullopt},
        {"number", "42", std::nullopt},
        {"text", "\"x\"", std::nullopt},
        {"object", R"({"a":1,"b":{"c":"d/e"}})", json{{"a", 1}, {"b", {{"c", "d/e"}}}}},
        {"array", "[1,2]", json::array({1, 2})},
    };
    auto handler = makeHandler();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<mnemix::Data> data;
        if (c.data) data = mnemix::Data(c.data->begin(), c.data->end());
        deliver([&] { handler->publishExtensionMessageWithChannel("tabs", "tabChanged", data); });
        const auto sent = takePublished();
        if (!c.published) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].channel, "tabs");
        EXPECT_EQ(sent[0].message,
                  (json{{"event", "tabChanged"}, {"origin", "app"}, {"data", *c.published}}));
    }
}

TEST_F(RecorderHandlerTest, OCRBroadcastLeavesOutWhatIsUnknown) {
    const mnemix::Data png{0x89, 'P', 'N', 'G'};
    hooks.appIconPNG = [&](const std::string& bundleID) -> std::optional<mnemix::Data> {
        if (bundleID == "org.mozilla.firefox") return png;
        return std::nullopt;
    };
    // Each reading is told to the app's windows on the main thread, also
    // one that cannot be published.
    int stored = 0;
    hooks.readingStored = [&stored] {
        mnemix::assertMainThread();
        ++stored;
    };
    auto handler = makeHandler();
    const auto at = mnemix::CMTime::make(1'700'000'000LL * 600 + 300, 600);
    struct Case {
        const char* name;
        std::string title, appName, bundleID, url;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"everything",
         "Inbox",
         "Firefox",
         "org.mozilla.firefox",
         "https://example.org/a",
         {"title", "appName", "bundleID", "appIcon", "url"},
         {}},
        {"nothingOptional", "", "", "", "", {}, {"title", "appName", "bundleID", "appIcon", "url"}},
        {"unknownAppHasNoIcon",
         "",
         "Term",
         "org.example.term",
         "",
         {"appName", "bundleID"},
         {"appIcon", "title", "url"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver([&] {
            handler->didCaptureOCRWithId(9, at, c.title, c.appName, c.bundleID, c.url, "secret words");
        });
        const auto sent = takePublished();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].channel, "recorder");
        EXPECT_EQ(sent[0].message["event"], "didCaptureOCR");
        EXPECT_EQ(sent[0].message["origin"], "app");
        const auto& data = sent[0].message["data"];
        EXPECT_EQ(data["id"], 9);
        EXPECT_DOUBLE_EQ(data["timestamp"].get<double>(), 1'700'000'000.5);
        EXPECT_EQ(data["position"], 1'700'000'000LL * 600 + 300);
        EXPECT_EQ(data["text"], "secret words");
        for (const auto& key : c.present) EXPECT_TRUE(data.contains(key)) << key;
        for (const auto& key : c.absent) EXPECT_FALSE(data.contains(key)) << key;
        if (data.contains("appIcon")) {
            EXPECT_EQ(data["appIcon"], mnemix::base64Encoded(png));
        }
    }
    // A time without a date does not encode: nothing goes out.
    deliver([&] { handler->didCaptureOCRWithId(10, mnemix::CMTime{}, "", "", "", "", "t"); });
    EXPECT_TRUE(takePublished().empty());
    EXPECT_TRUE(testsupport::spinUntil([&] { return stored == 4; }, testsupport::hangGuard)) << stored;
}

TEST_F(RecorderHandlerTest, CallNotificationsPublishAndShowByCode) {
    calls[7] = json{{"id", 7}, {"title", "Standup"}};
    struct Case {
        const char* name;
        std::int64_t code;
        std::int64_t callId;
        std::string allowance;
        std::optional<std::string> event;  // none: nothing published
        std::vector<std::string> ui;
        std::size_t delayedTasks;
    };
    const std::vector<Case> cases = {
        {"startedAlways", 0, 7, "always", "callDidStart", {"status Call started! 5"}, 0},
        {"startedNever", 0, 7, "never", "callDidStart", {}, 0},
        {"startedAskKnownCall", 0, 7, "ask", "callDidStart", {"close", "details 7"}, 1},
        {"startedAskUnknownCall", 0, 8, "ask", "callDidStart", {}, 0},
        {"startedUnknownSettingAsks", 0, 7, "sometimes", "callDidStart", {"close", "details 7"}, 1},
        {"endedKnownCall", 1, 7, "ask", "callDidEnd", {"close", "status Call ended! 5"}, 0},
        {"endedUnknownCall", 1, 8, "ask", "callDidEnd", {"close"}, 0},
        {"recordingStarted", 2, 7, "ask", "callRecordingStarted", {}, 0},
        {"recordingStopped", 3, 8, "ask", "callRecordingStopped", {}, 0},
        {"invalidAudioWithoutDebug", 4, 7, "ask", std::nullopt, {}, 0},
        {"silenceKnownCall", 5, 7, "ask", std::nullopt, {"close", "silence 7"}, 0},
        {"silenceUnknownCall", 5, 8, "ask", std::nullopt, {}, 0},
        {"strayCode", 6, 7, "ask", std::nullopt, {}, 0},
    };
    auto events = CapturedEvents::install();
    auto handler = makeHandler();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.clear();
        delayed.clear();
        // An unknown stored text loads as ask.
        config->setCallRecordingAllowance(tavrinox::AppConfig::callRecordingSettingFromRaw(c.allowance)
                                              .value_or(tavrinox::AppConfig::CallRecordingSetting::ask));
        deliver([&] { handler->callMonitorNotificationWithName(c.code, c.callId); });
        EXPECT_EQ(ui, c.ui);
        EXPECT_EQ(delayed.size(), c.delayedTasks);
        const auto sent = takePublished();
        if (!c.event) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].channel, "calls");
        EXPECT_EQ(sent[0].message["event"], *c.event);
        const json expected = calls.count(c.callId)
                                  ? json{{"callID", c.callId}, {"id", 7}, {"title", "Standup"}}
                                  : json{{"callID", c.callId}};
        EXPECT_EQ(sent[0].message["data"], expected);
        EXPECT_EQ(callDidUpdateMessageFromJSON(sent[0].message["data"]).call.has_value(),
                  calls.count(c.callId) == 1);
    }
    events->uninstall();
    std::vector<std::string> tracked;
    for (const auto& e : events->events()) tracked.push_back(e.name);
    EXPECT_EQ(tracked, std::vector<std::string>{"Call Recording Started"});
}

// The app gives the handler no look-up of its own: the call comes from the
// recorder's call database.
TEST_F(RecorderHandlerTest, CallsAreLookedUpInTheCallDatabase) {
    auto pool = mnemix::sql::DatabasePool::open(folder.filePath("extras.db").toStdString());
    mnemix::ExtrasData::migrator().migrate(*pool);
    pool->write([](mnemix::sql::Database& d) {
        mnemix::Call(7, "Zoom", mnemix::Date::fromTimeIntervalSince1970(1'750'000'000)).insertOrUpdate(d);
    });
    mnemix::ExtrasData::shared().setDb(pool);
    hooks.getCall = nullptr;
    auto handler = makeHandler();
    testsupport::LogCapture log;
    for (const std::int64_t code : {0, 5, 1, 3})
        deliver([&] { handler->callMonitorNotificationWithName(code, 7); });
    mnemix::ExtrasData::shared().setDb(nullptr);
    EXPECT_EQ(ui, (std::vector<std::string>{"close", "details 7", "close", "silence 7", "close",
                                            "status Call ended! 5"}));
    EXPECT_FALSE(log.contains("call is nil"));
    const auto sent = takePublished();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].message["data"]["appName"], "Zoom");
}

TEST_F(RecorderHandlerTest, DetailsPopupClosesAfterThirtySecondsOnlyForItsCall) {
    calls[7] = json{{"id", 7}};
    auto handler = makeHandler();
    for (std::optional<std::int64_t> open :
         {std::optional<std::int64_t>(7), std::optional<std::int64_t>(8), std::optional<std::int64_t>()}) {
        ui.clear();
        delayed.clear();
        deliver([&] { handler->callMonitorNotificationWithName(0, 7); });
        ASSERT_EQ(delayed.size(), 1u);
        EXPECT_EQ(delayed[0].first, 30.0);
        ui.clear();
        openPopupCallId = open;
        delayed[0].second();
        EXPECT_EQ(ui, open == 7 ? std::vector<std::string>{"close"} : std::vector<std::string>{});
    }
}

TEST_F(RecorderHandlerTest, RecordedCallCapturesEverySecondAndRestoresTheInterval) {
    auto handler = makeHandler();
    auto send = [&](std::int64_t code) {
        deliver([&] { handler->callMonitorNotificationWithName(code, 1); });
    };
    setInterval(2.0);

    send(2);
    EXPECT_EQ(storedInterval(), 1.0);
    EXPECT_TRUE(RecorderStatus::shared().isAudioRecording());
    // The user's interval survives the app: another process reads it back.
    platform::UserDefaults reread("handler.test", folder.path().toStdString());
    EXPECT_EQ(reread.numberValue("lastScreenshotsInterval"), 2.0);

    send(2);  // a second start keeps what was remembered
    EXPECT_EQ(storedInterval(), 1.0);
    EXPECT_EQ(defaults->numberValue("lastScreenshotsInterval"), 2.0);

    send(3);
    EXPECT_EQ(storedInterval(), 2.0);
    EXPECT_FALSE(RecorderStatus::shared().isAudioRecording());
    EXPECT_FALSE(defaults->object("lastScreenshotsInterval").has_value());

    // Fast capture set by the user: left alone, and not raised to 1 s later.
    setInterval(0.5);
    send(2);
    EXPECT_EQ(storedInterval(), 0.5);
    EXPECT_TRUE(RecorderStatus::shared().isAudioRecording());
    send(3);
    EXPECT_EQ(storedInterval(), 0.5);
    EXPECT_FALSE(RecorderStatus::shared().isAudioRecording());
}

TEST_F(RecorderHandlerTest, StopAfterAnAppRestartStillRestoresTheInterval) {
    setInterval(3.0);
    deliver([&] { makeHandler()->callMonitorNotificationWithName(2, 1); });
    // The app ended during the call; a new one gets the stop.
    deliver([&] { makeHandler()->callMonitorNotificationWithName(3, 1); });
    EXPECT_EQ(storedInterval(), 3.0);
}

TEST_F(RecorderHandlerTest, InvalidAudioAlertExportsTheCallLog) {
    bool debugAllowed = false;
    hooks.chatDebugAllowed = [&] { return debugAllowed; };
    std::optional<std::vector<LogEntry>> log = std::vector<LogEntry>{
        {mnemix::Date::fromTimeIntervalSince1970(0), "first"},
        {mnemix::Date::fromTimeIntervalSince1970(90061.5), "second line"},
    };
    std::string askedSubsystem;
    double askedAge = 0;
    hooks.readLog = [&](const std::string& subsystem, mnemix::Date since) {
        askedSubsystem = subsystem;
        askedAge =
            mnemix::Date::now().timeIntervalSinceReferenceDate() - since.timeIntervalSinceReferenceDate();
        return log;
    };
    auto handler = makeHandler();

    deliver([&] { handler->callMonitorNotificationWithName(4, 31); });
    EXPECT_TRUE(alertButtons.empty()) << "shown without chatDebugAllowed";

    debugAllowed = true;
    deliver([&] { handler->callMonitorNotificationWithName(4, 31); });
    EXPECT_EQ(alertTitle, "Invalid Audio File Detected");
    EXPECT_EQ(alertInfo, "Call ID: 31\nLog will be saved to the desktop as audio-31.log");
    ASSERT_EQ(alertButtons.size(), 2u);
    EXPECT_EQ(alertButtons[0].title, "Export Log");
    EXPECT_EQ(alertButtons[0].keyEquivalent, "\r");
    EXPECT_EQ(alertButtons[1].title, "Cancel");
    EXPECT_EQ(alertButtons[1].keyEquivalent, " ");
    EXPECT_TRUE(alertButtons[0].dismissesAlert && alertButtons[1].dismissesAlert);
    EXPECT_TRUE(takePublished().empty());

    const auto file = std::filesystem::path(folder.path().toStdString()) / "audio-31.log";
    alertButtons[1].action(false);
    EXPECT_FALSE(std::filesystem::exists(file));
    alertButtons[0].action(false);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "01.01.1970 00:00:00.0000 first\n02.01.1970 01:01:01.5000 second line\n");
    EXPECT_EQ(askedSubsystem, "CallMonitor");
    EXPECT_NEAR(askedAge, 3600, 5);

    // An unreadable log writes nothing, not even an empty file.
    std::filesystem::remove(file);
    log.reset();
    alertButtons[0].action(false);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Codes after which the recorder ends itself stop the relaunch at once, so
// the waiting dialog is not followed by a relaunched recorder raising the
// same code again.
TEST_F(RecorderHandlerTest, ExceptionsThatEndTheRecorderStopItsRelaunch) {
    struct Case {
        std::int64_t code;
        bool endsRecorder;
    };
    for (const auto& c : {Case{2, true}, Case{5, true}, Case{3, false}, Case{4, false}, Case{6, false}}) {
        SCOPED_TRACE(c.code);
        // The dialog sees the relaunch already stopped.
        std::optional<bool> stoppedWhenAsked;
        std::shared_ptr<RecorderCommunicator> communicator;
        setModalAlertRunner([&](const std::string&, const std::vector<std::string>&) {
            stoppedWhenAsked = communicator->shouldTerminate();
            return firstButtonReturn + 1;
        });
        hooks.quit = [] {};
        RecorderLinkHooks linkHooks;
        linkHooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 0; };
        linkHooks.makeHandler = RecorderHandler::maker(hooks);
        communicator = RecorderCommunicator::make({}, {}, linkHooks);
        auto handler = communicator->recorderHandler();
        deliver([&] { handler->didRaiseException(c.code, std::nullopt); });
        EXPECT_EQ(stoppedWhenAsked, c.endsRecorder);
        setModalAlertRunner({});
    }
}

TEST_F(RecorderHandlerTest, ResumeAfterSpaceCameBackStartsCapture) {
    CapturedAlerts alerts;
    RecorderLinkHooks linkHooks;
    linkHooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 0; };
    linkHooks.makeHandler = RecorderHandler::maker(hooks);
    auto communicator = RecorderCommunicator::make({}, {}, linkHooks);
    menu->showSpaceWarning = true;
    deliver([&] { communicator->recorderHandler()->didRaiseException(6, std::nullopt); });
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_FALSE(menu->showSpaceWarning);
    EXPECT_TRUE(communicator->isStarted);
}

TEST_F(RecorderHandlerTest, RecorderFiguresReachTheCommunicator) {
    RecorderLinkHooks linkHooks;
    linkHooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 0; };
    linkHooks.makeHandler = RecorderHandler::maker(hooks);
    auto communicator = RecorderCommunicator::make({}, {}, linkHooks);
    auto handler = communicator->recorderHandler();
    deliver([&] { handler->updateHardwareAcceleratedEncodingWithIsEnabled(true); });
    EXPECT_TRUE(communicator->isHardwareAcceleratedEncodingEnabled);
    mnemix::RecorderStatistics statistics;
    deliver([&] { handler->updateStatistics(statistics); });
    EXPECT_TRUE(communicator->statistics().has_value());
}

}  // namespace
}  // namespace tavrinox
