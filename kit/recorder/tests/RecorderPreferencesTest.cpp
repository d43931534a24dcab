#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "common/Debouncer.h"
#include "platform/UserDefaults.h"
#include "recorder/FrameGrabber.h"
#include "recorder/RecorderPreferences.h"

using namespace mnemix;
using platform::DefaultsValue;
using Array = DefaultsValue::Array;
using Dictionary = DefaultsValue::Dictionary;

namespace {

constexpr std::int32_t shellPid = 4242;

struct CountingDelegate : FrameGrabberProtocol {
    std::vector<double> times;
    std::function<double()> clock;
    void didCapture(const Frame&) override { times.push_back(clock()); }
    void grabberDidStart() override {}
    void grabberDidStop() override {}
};

// Records what reaches the call monitor, in order.
struct CallSettings : RecorderCallSettings {
    std::vector<std::string> calls;
    void setAutostartRecording(bool v) override {
        calls.push_back(std::string("autostart:") + (v ? "1" : "0"));
    }
    void setLanguage(const std::string& v) override { calls.push_back("language:" + v); }
    void setModel(const std::string& v) override { calls.push_back("model:" + v); }
    void setTranscriptionDebugEnabled(bool v) override {
        calls.push_back(std::string("debug:") + (v ? "1" : "0"));
    }
};

class RecorderPreferencesTest : public ::testing::Test {
public:
    void TearDown() override { FrameGrabber::disableContinuousRecording = false; }

    // A grabber on hand-driven timers whose screen is a solid picture.
    std::shared_ptr<FrameGrabber> makeGrabber(double interval = 2.0) {
        ScreenShotSources sources;
        sources.refreshWindows = [] { return false; };
        sources.visibleWindows = [] { return std::vector<platform::CGWindow>{}; };
        sources.mouseLocation = [] { return QPointF(1, 2); };
        sources.now = [this] {
            ticks += 600;
            return CMTime::make(ticks, 600);
        };
        sources.image = [](const auto&, const auto&, const WindowListFilter&) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::black);
            return std::optional<QImage>(image);
        };
        FrameGrabberServices services;
        services.recordScreen = [] { return true; };
        services.recordScreenDebug = [] { return std::string(); };
        services.screenShot = sources;
        services.timers = timers.factory();
        services.scheduleOnMain = [](double, std::function<void()> block) { block(); };
        auto grabber = FrameGrabber::create(interval, std::move(services));
        delegate->clock = [this] { return timers.now; };
        grabber->delegate = delegate;
        return grabber;
    }

    RecorderPreferencesEnvironment environment() {
        RecorderPreferencesEnvironment env;
        env.windowServerPid = [] { return shellPid; };
        env.dockBundleIds = {QStringLiteral("xfce4-panel"), QStringLiteral("Xfce4-panel")};
        env.setIgnoreIncognitoWindows = [this](bool v) { browserIgnoresIncognito = v; };
        return env;
    }

    testsupport::ManualTimers timers;
    std::int64_t ticks = 1'000'000'000'000;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::optional<bool> browserIgnoresIncognito;
};

std::vector<QString> patternTexts(const std::vector<QRegularExpression>& regexps) {
    std::vector<QString> texts;
    for (const auto& r : regexps) texts.push_back(r.pattern());
    return texts;
}

}  // namespace

TEST_F(RecorderPreferencesTest, DictionariesGiveTheirSettingsAndDefaultsForMissingOrMistypedKeys) {
    struct Expected {
        double interval = 2.0;
        WindowListFilter::Mode mode = WindowListFilter::Mode::allowUnlessBlocked;
        bool blockPrivate = true;
        std::set<QString> allowedBundleIds = {};
        std::set<QString> blockedBundleIds = {};
        std::set<std::int32_t> allowedPids = {};
        std::vector<QString> allowedUrls = {};
        std::vector<QString> blockedUrls = {};
        bool disableContinuous = false;
        std::vector<std::string> calls = {"autostart:1", "language:english", "model:small", "debug:0"};
    };
    struct Case {
        const char* name;
        Dictionary dictionary;
        Expected expected;
    };
    const std::set<QString> dock = {"com.apple.dock", "xfce4-panel", "Xfce4-panel"};
    const std::vector<Case> cases = {
        {"empty input gives every default", {}, {}},
        {"interval 0 gives 2", {{"screenshotsInterval", 0.0}}, {}},
        {"interval -5 gives 2", {{"screenshotsInterval", -5.0}}, {}},
        {"interval as text gives 2", {{"screenshotsInterval", "0.5"}}, {}},
        {"interval as a Boolean gives 2", {{"screenshotsInterval", true}}, {}},
        {"interval 0.5 is taken", {{"screenshotsInterval", 0.5}}, {.interval = 0.5}},
        {"a whole-number interval is a number too", {{"screenshotsInterval", 3}}, {.interval = 3.0}},
        {"an endless interval gives 2",
         {{"screenshotsInterval", std::numeric_limits<double>::infinity()}},
         {}},
        {"every key set",
         {{"screenshotsInterval", 5.0},
          {"recordWindowsUnlessBlocked", true},
          {"allowedBundleIds", Array{"org.a", "org.b", "org.a"}},
          {"blockedBundleIds", Array{"org.c"}},
          {"allowedWebsites", Array{"^https://a\\.example/"}},
          {"blockedWebsites", Array{"bank", "mail\\.example"}},
          {"ignoreIncognitoBrowserWindows", false},
          {"disableContinuousRecording", true},
          {"recordCalls", false},
          {"callTranscriptionLanguage", "sundanese"},
          {"callTranscriptionModel", "largev5q5"},
          {"audioClipDebugEnabled", true},
          {"someFutureKey", 17}},
         {.interval = 5.0,
          .blockPrivate = false,
          .allowedBundleIds = {"org.a", "org.b"},
          .blockedBundleIds = {"org.c"},
          .allowedUrls = {"^https://a\\.example/"},
          .blockedUrls = {"bank", "mail\\.example"},
          .disableContinuous = true,
          .calls = {"autostart:0", "language:sundanese", "model:largev5q5", "debug:1"}}},
        {"blocked unless allowed adds the shell's pid and the dock",
         {{"recordWindowsUnlessBlocked", false}, {"allowedBundleIds", Array{"org.a"}}},
         {.mode = WindowListFilter::Mode::blockedUnlessAllowed,
          .allowedBundleIds = {"org.a", "com.apple.dock", "xfce4-panel", "Xfce4-panel"},
          .allowedPids = {shellPid}}},
        {"a bad pattern is dropped, its neighbours kept in order",
         {{"allowedWebsites", Array{"good\\.one", "(unclosed", "[z-a]", "another"}},
          {"blockedWebsites", Array{"*starts-with-a-star", "x+"}}},
         {.allowedUrls = {"good\\.one", "another"}, .blockedUrls = {"x+"}}},
        {"values of the wrong type count as missing",
         {{"recordWindowsUnlessBlocked", "false"},
          {"ignoreIncognitoBrowserWindows", 0},
          {"disableContinuousRecording", "true"},
          {"allowedBundleIds", Array{"org.a", 3}},
          {"blockedBundleIds", "org.c"},
          {"blockedWebsites", Dictionary{{"a", "b"}}},
          {"recordCalls", 0},
          {"callTranscriptionLanguage", 5},
          {"callTranscriptionModel", Array{"medium"}},
          {"audioClipDebugEnabled", 1}},
         {}},
        {"a capitalised language and model select the first case",
         {{"callTranscriptionLanguage", "German"}, {"callTranscriptionModel", "Medium"}},
         {}},
        {"an unknown language or model selects the first case",
         {{"callTranscriptionLanguage", "klingon"}, {"callTranscriptionModel", "large"}},
         {}},
        {"known raw values are taken",
         {{"callTranscriptionLanguage", "german"}, {"callTranscriptionModel", "mediumq8"}},
         {.calls = {"autostart:1", "language:german", "model:mediumq8", "debug:0"}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto grabber = makeGrabber();
        auto callSettings = std::make_shared<CallSettings>();
        testsupport::LogCapture log;
        RecorderPreferences::parse(c.dictionary).apply(*grabber, callSettings, environment());

        const WindowListFilter& filter = grabber->windowListFilter;
        EXPECT_DOUBLE_EQ(grabber->debouncer->delay(), c.expected.interval);
        EXPECT_EQ(filter.mode, c.expected.mode);
        EXPECT_EQ(filter.blockPrivate, c.expected.blockPrivate);
        EXPECT_EQ(browserIgnoresIncognito, c.expected.blockPrivate);
        EXPECT_EQ(filter.allowedBundleIds, c.expected.allowedBundleIds);
        EXPECT_EQ(filter.blockedBundleIds, c.expected.blockedBundleIds);
        EXPECT_EQ(filter.allowedPids, c.expected.allowedPids);
        EXPECT_EQ(patternTexts(filter.allowedUrls), c.expected.allowedUrls);
        EXPECT_EQ(patternTexts(filter.blockedUrls), c.expected.blockedUrls);
        EXPECT_EQ(FrameGrabber::disableContinuousRecording, c.expected.disableContinuous);

        // The call settings wait for a later turn of the main loop.
        EXPECT_TRUE(callSettings->calls.empty());
        QCoreApplication::processEvents();
        EXPECT_EQ(callSettings->calls, c.expected.calls);

        // One line, on the default log; bad patterns say nothing.
        const std::string expectedLine =
            "reloadPreferences " + filter.description().toStdString() +
            " - ignoreIncognitoWindows:" + (c.expected.blockPrivate ? "true" : "false");
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, expectedLine);
        EXPECT_EQ(log.records()[0].category, "default");
    }
}

TEST_F(RecorderPreferencesTest, ReloadsReplaceTheListsButKeepTheShellPid) {
    auto grabber = makeGrabber();
    const Dictionary blocked = {{"recordWindowsUnlessBlocked", false}, {"allowedBundleIds", Array{"org.a"}}};
    const Dictionary allowing = {{"recordWindowsUnlessBlocked", true}, {"allowedBundleIds", Array{"org.a"}}};
    grabber->windowListFilter.allowedPids.insert(7);  // a pid allowed by someone else stays

    RecorderPreferences::parse(blocked).apply(*grabber, {}, environment());
    EXPECT_TRUE(grabber->windowListFilter.allowedBundleIds.contains("com.apple.dock"));
    EXPECT_EQ(grabber->windowListFilter.allowedPids, (std::set<std::int32_t>{7, shellPid}));

    RecorderPreferences::parse(allowing).apply(*grabber, {}, environment());
    EXPECT_EQ(grabber->windowListFilter.mode, WindowListFilter::Mode::allowUnlessBlocked);
    EXPECT_EQ(grabber->windowListFilter.allowedBundleIds, (std::set<QString>{"org.a"}));
    EXPECT_EQ(grabber->windowListFilter.allowedPids, (std::set<std::int32_t>{7, shellPid}));

    RecorderPreferences::parse(blocked).apply(*grabber, {}, environment());
    RecorderPreferences::parse(Dictionary{}).apply(*grabber, {}, environment());
    EXPECT_EQ(grabber->windowListFilter.allowedBundleIds, std::set<QString>{});
    EXPECT_EQ(grabber->windowListFilter.allowedPids, (std::set<std::int32_t>{7, shellPid}));
    // Window requests of the recorder are not preferences.
    grabber->windowListFilter.blockWindow(99);
    RecorderPreferences::parse(Dictionary{}).apply(*grabber, {}, environment());
    EXPECT_TRUE(grabber->windowListFilter.blockedWids.contains(99));
}

TEST_F(RecorderPreferencesTest, ANewIntervalTakesOverARunningCaptureAtOnce) {
    auto grabber = makeGrabber(2.0);
    grabber->start();
    timers.advance(3);  // grabs at 0 and 2
    ASSERT_EQ(delegate->times, (std::vector<double>{0, 2}));

    // The reload does not wait for an event to grab: timed capture goes on.
    RecorderPreferences::parse(Dictionary{{"screenshotsInterval", 0.5}}).apply(*grabber, {}, environment());
    timers.advance(1.25);
    EXPECT_EQ(delegate->times, (std::vector<double>{0, 2, 3.5, 4}));

    // Stopped, a reload starts nothing; the next start runs on its interval.
    grabber->isRunning = false;
    RecorderPreferences::parse(Dictionary{}).apply(*grabber, {}, environment());
    timers.advance(10);
    EXPECT_EQ(delegate->times, (std::vector<double>{0, 2, 3.5, 4}));
    grabber->start();
    timers.advance(2.5);
    EXPECT_EQ(delegate->times, (std::vector<double>{0, 2, 3.5, 4, 14.25, 16.25}));
}

TEST_F(RecorderPreferencesTest, CallSettingsOfAGoneMonitorAreDropped) {
    auto grabber = makeGrabber();
    auto callSettings = std::make_shared<CallSettings>();
    RecorderPreferences::parse(Dictionary{{"recordCalls", false}})
        .apply(*grabber, callSettings, environment());
    std::weak_ptr<CallSettings> weak = callSettings;
    callSettings.reset();
    QCoreApplication::processEvents();  // must not touch the destroyed monitor
    EXPECT_TRUE(weak.expired());
}

TEST_F(RecorderPreferencesTest, PreferencesWrittenByAnotherProcessReachTheGrabber) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path folder = dir.path().toStdString();
    platform::UserDefaults recorderSide("ai.test.shared", folder);
    auto grabber = makeGrabber();

    std::vector<RecorderPreferences> seen;
    RecorderPreferencesObserver observer(
        recorderSide,
        [&](const RecorderPreferences& preferences) {
            seen.push_back(preferences);
            preferences.apply(*grabber, {}, environment());
        },
        /*initial=*/true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.size() == 1; }));
    EXPECT_DOUBLE_EQ(grabber->debouncer->delay(), 2.0);

    // The app's own defaults object, writing the shared file.
    {
        platform::UserDefaults appSide("ai.test.shared", folder);
        ASSERT_TRUE(
            appSide.set("recorderPreferences", Dictionary{{"screenshotsInterval", 0.5},
                                                          {"blockedWebsites", Array{"bank\\.example", "("}},
                                                          {"blockedBundleIds", Array{"org.secret"}}}));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.size() == 2; }));
    EXPECT_DOUBLE_EQ(grabber->debouncer->delay(), 0.5);
    EXPECT_EQ(patternTexts(grabber->windowListFilter.blockedUrls), std::vector<QString>{"bank\\.example"});
    EXPECT_EQ(grabber->windowListFilter.blockedBundleIds, std::set<QString>{"org.secret"});

    // A separate program replacing the file, as another process does.
    const QString file = QString::fromStdString(recorderSide.filePath().string());
    const QString json =
        R"({"recorderPreferences":{"screenshotsInterval":7.5,"recordWindowsUnlessBlocked":false,)"
        R"("allowedWebsites":["^https://docs\\."]}})";
    QProcess writer;
    writer.start("sh", {"-c", "printf '%s' \"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\"", "sh", json, file});
    ASSERT_TRUE(writer.waitForFinished(testsupport::hangGuardMs));
    ASSERT_EQ(writer.exitCode(), 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.size() == 3; }));
    EXPECT_DOUBLE_EQ(grabber->debouncer->delay(), 7.5);
    EXPECT_EQ(grabber->windowListFilter.mode, WindowListFilter::Mode::blockedUnlessAllowed);
    EXPECT_EQ(patternTexts(grabber->windowListFilter.allowedUrls), std::vector<QString>{"^https://docs\\."});
    EXPECT_TRUE(grabber->windowListFilter.blockedUrls.empty());

    // Another key changing tells the recorder nothing.
    platform::UserDefaults("ai.test.shared", folder).set("unrelated", 1);
    testsupport::spin(300);
    EXPECT_EQ(seen.size(), 3u);
}
