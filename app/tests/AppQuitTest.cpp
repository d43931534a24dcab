// test-labels: display dbus slow
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "FakeRecorder.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "shell/AppQuit.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

using namespace std::chrono_literals;
using tavrinox::AppQuit;
using tavrinox::RecorderCommunicator;

namespace {

class AppQuitTest : public fakerecorder::RendezvousFixture {
protected:
    std::shared_ptr<RecorderCommunicator> connect(const std::string& mode,
                                                  const std::string& environment = {}) {
        tavrinox::RecorderLaunchConfiguration configuration;
        configuration.bundleIdentifier = prefix();
        configuration.executable = fakeRecorder(mode, environment);
        configuration.recordingsPath = dir_.path().toStdString();
        tavrinox::RecorderLinkHooks hooks;
        hooks.screenRecordingPermitted = [] { return true; };
        hooks.runModalAlert = [](const std::string&, const std::vector<std::string>&) { return 1000; };
        auto connected = std::make_shared<std::atomic<bool>>(false);
        auto link = RecorderCommunicator::make(
            configuration, [connected] { *connected = true; }, hooks);
        EXPECT_TRUE(testsupport::spinUntil([&] { return connected->load() && link->service(); },
                                           testsupport::hangGuard));
        return link;
    }

    // A quit with every confirmation condition met; `answer` is the
    // response of the confirmation.
    tavrinox::AppQuitHooks hooks(const std::shared_ptr<RecorderCommunicator>& link, int answer = 1001) {
        tavrinox::AppQuitHooks h;
        h.recordingPaused = [] { return false; };
        h.isOnboardingAccessibilityDone = [] { return true; };
        h.isOnboardingScreenRecordingDone = [] { return true; };
        h.userSignedIn = [] { return true; };
        h.runModalAlert = [this, answer](const std::string& message,
                                         const std::vector<std::string>& buttons) {
            prompts_.push_back(message + " | " + buttons.at(0) + " | " + buttons.at(1));
            return answer;
        };
        h.recorderCommunicator = [link] { return link; };
        h.edgeDBShutdown = [this] { steps_.push_back("edgedb"); };
        h.extensionManagerShutdown = [this] { steps_.push_back("extensions"); };
        h.abandonNetwork = [this] { steps_.push_back("network"); };
        h.exitApplication = [this] { steps_.push_back("exit"); };
        h.defaults = &platform::UserDefaults::standard();
        return h;
    }

    std::vector<std::string> prompts_;
    std::vector<std::string> steps_;
};

TEST_F(AppQuitTest, ConfirmationOnlyWhileCaptureRunsForAnOnboardedUserAndNoUpdate) {
    struct Case {
        const char* name;
        bool paused, accessibility, screenRecording, user, update;
        bool prompt;
    };
    const Case cases[] = {
        {"all met", false, true, true, true, false, true},
        {"paused", true, true, true, true, false, false},
        {"accessibility step not done", false, false, true, true, false, false},
        {"screen recording step not done", false, true, false, true, false, false},
        {"no user", false, true, true, false, false, false},
        {"update in progress", false, true, true, true, true, false},
    };
    for (const auto& c : cases) {
        prompts_.clear();
        steps_.clear();
        auto h = hooks(nullptr);
        h.recordingPaused = [&] { return c.paused; };
        h.isOnboardingAccessibilityDone = [&] { return c.accessibility; };
        h.isOnboardingScreenRecordingDone = [&] { return c.screenRecording; };
        h.userSignedIn = [&] { return c.user; };
        h.updateInProgress = [&] { return c.update; };
        AppQuit quit(h);
        EXPECT_EQ(quit.applicationShouldTerminate(), AppQuit::Reply::terminateNow) << c.name;
        EXPECT_EQ(prompts_.size(), c.prompt ? 1u : 0u) << c.name;
        EXPECT_EQ(steps_, (std::vector<std::string>{"edgedb", "extensions"})) << c.name;
    }
}

// The menus' quit reads its conditions from the configuration and the
// account: the confirmation shows only while capture runs for an
// onboarded, signed-in user.
TEST_F(AppQuitTest, TheMenuQuitAsksByTheConfigurationAndTheAccount) {
    platform::UserDefaults defaults{"appquit.test", dir_.path().toStdString()};
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &defaults;
    tavrinox::AppConfig config(std::move(environment));
    struct Case {
        const char* name;
        bool paused, onboarded, user;
        bool prompt;
    };
    const Case cases[] = {
        {"capturing, onboarded, signed in", false, true, true, true},
        {"paused", true, true, true, false},
        {"not onboarded", false, false, true, false},
        {"signed out", false, true, false, false},
    };
    for (const auto& c : cases) {
        prompts_.clear();
        config.setRecordingPaused(c.paused);
        config.setIsOnboardingAccessibilityDone(c.onboarded);
        config.setIsOnboardingScreenRecordingDone(c.onboarded);
        auto h = tavrinox::userQuitHooks(config, [&] { return c.user; });
        const auto rest = hooks(nullptr);
        h.runModalAlert = rest.runModalAlert;
        h.edgeDBShutdown = rest.edgeDBShutdown;
        h.extensionManagerShutdown = rest.extensionManagerShutdown;
        h.recorderCommunicator = rest.recorderCommunicator;
        h.exitApplication = rest.exitApplication;
        h.defaults = rest.defaults;
        AppQuit quit(h);
        EXPECT_EQ(quit.applicationShouldTerminate(), AppQuit::Reply::terminateNow) << c.name;
        EXPECT_EQ(prompts_.size(), c.prompt ? 1u : 0u) << c.name;
    }
}

TEST_F(AppQuitTest, CancellingKeepsTheRecorderAndTheApp) {
    auto link = connect("normal");
    auto child = link->process();
    AppQuit quit(hooks(link, 1000));
    quit.terminateApp();
    EXPECT_EQ(prompts_,
              std::vector<std::string>{"Do you really want to stop capturing and quit Pilvar? | No, just "
                                       "leave Pilvar running in the background | Yes, I really want to "
                                       "quit"});
    EXPECT_TRUE(steps_.empty());
    EXPECT_FALSE(link->shouldTerminate());
    EXPECT_TRUE(child->isRunning());
    EXPECT_EQ(fakerecorder::countPrefix(received(), "terminate:"), 0u);
    link->setShouldTerminate();
    child->sendSignal(SIGKILL);
}

// How each kind of recorder ends, and the crash marker afterwards.
TEST_F(AppQuitTest, TheRecorderEndsByRequestThenSIGQUITThenSIGKILL) {
    struct Case {
        const char* mode;
        const char* outcome;
        bool sigquit, sigkill;
        tavrinox::RecorderShutdownTimes times;
    };
    // A wait the recorder ends within is the hang guard: a loaded machine
    // can take seconds to end a process. A wait it ignores runs out; short,
    // so the test stays quick, as only the order of the steps counts.
    const Case cases[] = {
        {"normal",
         "applicationShouldTerminate: Terminating normally",
         false,
         false,
         {testsupport::hangGuard, testsupport::hangGuard}},
        {"ignoreTerminate",
         "applicationShouldTerminate: Timed-out",
         true,
         false,
         {1500ms, testsupport::hangGuard}},
        {"ignoreAll", "applicationShouldTerminate: Timed-out", true, true, {1500ms, 1000ms}},
    };
    for (const auto& c : cases) {
        steps_.clear();
        auto link = connect(c.mode);
        auto child = link->process();
        ASSERT_TRUE(child) << c.mode;
        platform::UserDefaults::standard().set("TNpid", std::int64_t{1234});
        const int pid = child->processIdentifier();

        testsupport::LogCapture log;
        AppQuit quit(hooks(link), c.times);
        quit.terminateApp();
        EXPECT_TRUE(log.contains(c.outcome)) << c.mode;
        EXPECT_EQ(log.contains("recorder still alive " + std::to_string(pid) + " - send SIGQUIT"), c.sigquit)
            << c.mode;
        EXPECT_EQ(log.contains("recorder still alive " + std::to_string(pid) + " - send SIGKILL"), c.sigkill)
            << c.mode;
        EXPECT_TRUE(testsupport::spinUntil([&] { return !child->isRunning(); }, testsupport::hangGuard))
            << c.mode;
        EXPECT_EQ(child->terminationStatus(), c.sigkill ? SIGKILL : (c.sigquit ? SIGQUIT : 0)) << c.mode;
        EXPECT_EQ(steps_, (std::vector<std::string>{"edgedb", "extensions", "network", "exit"})) << c.mode;
        EXPECT_FALSE(platform::UserDefaults::standard().object("TNpid").has_value()) << c.mode;
        testsupport::spin(300);
        EXPECT_EQ(fakerecorder::countPrefix(received(), "launch"), 1u)
            << c.mode << ": relaunched while quitting";
        QFile::remove(QString::fromStdString(logPath()));
    }
}

// An object of the app on the session bus that answers on the main thread,
// as the app's accessibility objects do, after `first` ran there.
class MainThreadAnswers : public QDBusVirtualObject {
public:
    std::function<void()> first;

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.pilvar.FakeApp\"><method name=\"Ping\"/></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Ping")) return false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, message, connection]() mutable {
                if (first) first();
                connection.send(message.createReply());
            },
            Qt::QueuedConnection);
        return true;
    }
};

// The recorder reads the app's windows over the accessibility bus, whose
// questions the app answers on its main thread; one asked as the quit
// began is answered while the quit waits for the recorder, instead of
// running out (a second each) before the recorder can close. A quit asked
// for meanwhile (by a task posted to the main thread) joins the one under
// way.
TEST_F(AppQuitTest, TheRecordersQuestionsAreAnsweredWhileTheQuitWaitsForIt) {
    MainThreadAnswers answers;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerVirtualObject("/app", &answers));
    auto link = connect("asksTheApp", "FAKE_RECORDER_APP='" + bus.baseService().toStdString() + "'");
    auto child = link->process();
    ASSERT_TRUE(child);

    testsupport::LogCapture log;
    AppQuit quit(hooks(link), {testsupport::hangGuard, testsupport::hangGuard});
    answers.first = [&] { AppQuit(hooks(link)).terminateApp(); };
    quit.terminateApp();
    EXPECT_EQ(fakerecorder::countPrefix(received(), "app answered\tyes"), 1u);
    EXPECT_EQ(prompts_.size(), 1u);
    EXPECT_TRUE(log.contains("applicationShouldTerminate: Terminating normally"));
    EXPECT_EQ(steps_, (std::vector<std::string>{"edgedb", "extensions", "network", "exit"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !child->isRunning(); }, testsupport::hangGuard));
    bus.unregisterObject("/app");
}

TEST_F(AppQuitTest, ARecorderThatAlreadyEndedDoesNotHoldTheQuit) {
    auto link = connect("normal");
    auto child = link->process();
    link->setShouldTerminate();
    child->sendSignal(SIGKILL);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !child->isRunning(); }, testsupport::hangGuard));

    testsupport::LogCapture log;
    AppQuit::terminateRecorder(link);
    EXPECT_TRUE(log.contains("applicationShouldTerminate: Terminating normally"));
    EXPECT_FALSE(log.contains("still alive"));
}

TEST_F(AppQuitTest, NothingToEndWithoutACommunicator) {
    testsupport::LogCapture log;
    AppQuit::terminateRecorder(nullptr);
    EXPECT_FALSE(log.contains("recorderCommunicator.terminate"));
}

}  // namespace
