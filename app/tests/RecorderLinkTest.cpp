// test-labels: display slow
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "FakeRecorder.h"
#include "FrameNotices.h"
#include "analytics/AnalyticsManager.h"
#include "common/Date.h"
#include "common/MainThread.h"
#include "communicator/RuntimeDirectory.h"
#include "config/AppConfig.h"
#include "platform/CrashReporting.h"
#include "platform/UniqueFd.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderHandler.h"
#include "shell/AppQuit.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTimers.h"

using namespace std::chrono_literals;
using fakerecorder::countPrefix;
using fakerecorder::FrameNotices;
using tavrinox::AnalyticsManager;
using tavrinox::RecorderCommunicator;
using tavrinox::RequestError;

namespace {

// What the link showed the user.
struct Shown {
    std::mutex mutex;
    std::vector<std::string> alerts;
    std::vector<bool> warnings;
    std::vector<std::string> notices;
    std::atomic<int> connected{0};

    std::size_t alertCount() {
        std::lock_guard lock(mutex);
        return alerts.size();
    }
};

double secondsSince1970() {
    return mnemix::Date::now().timeIntervalSince1970();
}

class RecorderLinkTest : public fakerecorder::RendezvousFixture {
protected:
    std::shared_ptr<RecorderCommunicator> launch(
        const std::string& executable, std::chrono::milliseconds handshakeTimeout = 90s,
        std::shared_ptr<mnemix::RecorderToAppProtocol> callbacks = nullptr) {
        tavrinox::RecorderLaunchConfiguration configuration;
        configuration.bundleIdentifier = prefix();
        configuration.executable = executable;
        configuration.recordingsPath = dir_.path().toStdString();
        configuration.handshakeTimeout = handshakeTimeout;
        configuration.relaunchBackoff = backoff_;
        configuration.relaunchClock = relaunchClock_;
        tavrinox::RecorderLinkHooks hooks;
        hooks.screenRecordingPermitted = [] { return true; };
        hooks.setRecorderWarning = [this](bool show) {
            std::lock_guard lock(shown_.mutex);
            shown_.warnings.push_back(show);
        };
        hooks.runModalAlert = [this](const std::string& message, const std::vector<std::string>& buttons) {
            std::lock_guard lock(shown_.mutex);
            shown_.alerts.push_back(message + " [" + buttons.at(0) + "]");
            return 1000;
        };
        hooks.tellUser = [this](const std::string& title, const std::string& text) {
            std::lock_guard lock(shown_.mutex);
            shown_.notices.push_back(title + "|" + text);
        };
        hooks.logFile = path("state/Pilvar.log");
        if (callbacks)
            hooks.makeHandler = [callbacks](std::weak_ptr<RecorderCommunicator>) { return callbacks; };
        else if (makeHandler_)
            hooks.makeHandler = makeHandler_;
        return RecorderCommunicator::make(
            configuration, [this] { ++shown_.connected; }, hooks);
    }

    // The give-up alert as shown, naming the log.
    std::string failureAlert() {
        return RecorderCommunicator::launchFailedMessage +
               "\n\nDetails are in the log: " + path("state/Pilvar.log") + " [Ok]";
    }

    bool connected(const std::shared_ptr<RecorderCommunicator>& link) {
        return testsupport::spinUntil([&] { return shown_.connected > 0 && link->service(); },
                                      testsupport::hangGuard);
    }

    // Kills the running recorder and waits for its successor's handshake,
    // seen as `marker` arriving again.
    bool killAndWaitFor(const std::shared_ptr<RecorderCommunicator>& link, const std::string& marker,
                        std::size_t already) {
        auto child = link->process();
        if (!child || !child->sendSignal(SIGKILL)) return false;
        return testsupport::spinUntil([&] { return countPrefix(received(), marker) > already; },
                                      testsupport::hangGuard);
    }

    // Kills `child` and waits until the link is connected to its successor.
    static bool killAndWaitForRelaunch(const std::shared_ptr<RecorderCommunicator>& link,
                                       const std::shared_ptr<ostrivan::ChildTask>& child) {
        const auto connectionOf = [&] {
            auto proxy = std::dynamic_pointer_cast<mnemix::AppToRecorderProxy>(link->service());
            return proxy ? proxy->connection() : nullptr;
        };
        const auto before = connectionOf();
        if (!child || !child->sendSignal(SIGKILL)) return false;
        return testsupport::spinUntil(
            [&] {
                const auto now = connectionOf();
                return now && now != before;
            },
            90s);
    }

    // The real recorder, started and capturing, its frame notices in
    // `frames` and its output in `output`; nothing when it does not get
    // there.
    std::shared_ptr<RecorderCommunicator> launchCapturing(const std::string& output,
                                                          const std::shared_ptr<FrameNotices>& frames) {
        const std::string recorder =
            script("recorder", std::string("exec '") + PILVAR_TAVRINOX +
                                   "' -disableBrowserCommunicator \"$@\" >>'" + output + "' 2>&1");
        auto link = launch(recorder, 90s, frames);
        if (!connected(link)) return nullptr;
        auto started = std::make_shared<std::atomic<int>>(-1);
        link->start([started](bool ok, RequestError error) { *started = ok && !error; });
        if (!testsupport::spinUntil([&] { return *started >= 0; }, testsupport::hangGuard) || *started != 1)
            return nullptr;
        if (!testsupport::spinUntil([&] { return frames->countSince(0) > 0; }, 120s)) return nullptr;
        return link;
    }

    void finish(const std::shared_ptr<RecorderCommunicator>& link) {
        link->setShouldTerminate();
        if (auto child = link->process()) child->sendSignal(SIGKILL);
    }

    Shown shown_;
    // The receiver of the recorder's callbacks when a launch names none;
    // none refuses them.
    decltype(tavrinox::RecorderLinkHooks::makeHandler) makeHandler_;
    // Short waits between relaunches, so that the relaunch tests run fast.
    ostrivan::RelaunchBackoff backoff_{50ms, 400ms, std::chrono::minutes(2), 8};
    ostrivan::OstrivanProcess::Clock relaunchClock_;
};

// The crash-event log's lines from `from` on, parsed.
std::vector<nlohmann::json> crashEvents(std::size_t from = 0) {
    std::vector<nlohmann::json> out;
    const auto lines = fakerecorder::lines(platform::EventLogCrashReporter::defaultPath().string());
    for (std::size_t i = from; i < lines.size(); ++i)
        out.push_back(nlohmann::json::parse(lines[i], nullptr, false));
    return out;
}

TEST(RecorderArguments, StorageSettingsOnlyWhenPresentInFixedOrder) {
    struct Case {
        std::optional<std::string> required, minimum, maximum;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {{}, {}, {}, {"-mode=recorder", "-xpc_mode", "-service=ai.t52.test", "/rec"}},
        {"10 GB",
         "5%",
         "200 GB",
         {"-mode=recorder", "-xpc_mode", "-service=ai.t52.test", "-required_free_space=10 GB",
          "-minimum_free_space=5%", "-maximum_used_space=200 GB", "/rec"}},
        {{},
         {},
         "50%",
         {"-mode=recorder", "-xpc_mode", "-service=ai.t52.test", "-maximum_used_space=50%", "/rec"}},
    };
    for (const auto& c : cases) {
        tavrinox::RecorderLaunchConfiguration configuration;
        configuration.bundleIdentifier = "ai.t52.test";
        configuration.recordingsPath = "/rec";
        configuration.requiredFreeSpace = c.required;
        configuration.minimumFreeSpace = c.minimum;
        configuration.maximumUsedSpace = c.maximum;
        EXPECT_EQ(RecorderCommunicator::recorderArguments(configuration), c.expected);
    }
}

TEST_F(RecorderLinkTest, EveryRequestReachesTheRecorderWithItsSelectorAndJSON) {
    auto link = launch(fakeRecorder("normal"));
    ASSERT_TRUE(connected(link));
    EXPECT_EQ(shown_.connected, 1);

    std::atomic<int> replies{0};
    std::atomic<int> failures{0};
    auto ok = [&](bool value, RequestError error) { ++(value && !error ? replies : failures); };
    const nlohmann::json record{{"id", 3}, {"url", "https://a/b"}};
    link->saveTaggedMoment(record, ok);
    link->deleteTaggedMoment(record, ok);
    link->saveFolder(record, ok);
    link->deleteCall(record, ok);
    link->deleteCallData(record, ok);
    link->updateCallTitle(record, ok);
    link->updateCallShareUrl(record, ok);
    link->flush([&](RequestError error) { ++(error ? failures : replies); });
    link->getFramesSinceFlush(
        true, false, 600, [&](auto ids, auto pts, auto pos, auto paths, RequestError error) {
            const bool right = !error && ids == std::vector<std::uint32_t>{7} &&
                               pts == std::vector<std::int64_t>{1200} &&
                               pos == std::vector<std::int64_t>{3} && paths.at(7) == "7.mp4";
            ++(right ? replies : failures);
        });
    link->grabFrame([&](mnemix::Date, auto, auto, RequestError error) { ++(error ? failures : replies); });
    link->grabFrameWithMeta([&](auto, auto, RequestError error) { ++(error ? failures : replies); });
    link->getInstalledPluginVersions([&](auto versions, RequestError error) {
        const bool right = mnemix::isMainThread() && !error && versions.size() == 1;
        ++(right ? replies : failures);
    });
    link->getBrowserState([&](mnemix::Data state, RequestError error) {
        ++(mnemix::isMainThread() && !error && state.size() == 2 ? replies : failures);
    });
    link->connectBrowser(
        "com.google.Chrome", std::nullopt, 2.5,
        [&](std::vector<std::int64_t> ids) {
            ++(ids == std::vector<std::int64_t>{4, 5} ? replies : failures);
        },
        [&](std::string) { ++failures; });
    link->connectBrowser(
        "refused", "Work", 1.0, [&](auto) { ++failures; },
        [&](std::string error) { ++(error == "No such browser" ? replies : failures); });
    link->setEmail("a@b.c");
    link->blockWindowID(41);
    link->whitelistOCRWindowID(42);
    link->start([&](bool started, RequestError error) { ++(started && !error ? replies : failures); });
    link->stop();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto log = received();
            return replies + failures == 16 && !log.empty() && log.back() == "stop\t";
        },
        testsupport::hangGuard))
        << replies << " " << failures << "\n"
        << fakerecorder::readAll(logPath());
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(link->isStarted);

    const std::string json = "{\n  \"id\": 3,\n  \"url\": \"https://a/b\"\n}";
    const std::vector<std::string> expected{
        "taggedMomentAction:::\tsave " + json,
        "taggedMomentAction:::\tdelete " + json,
        "folderAction:::\tsave " + json,
        "videoCallAction:::\tdelete " + json,
        "videoCallAction:::\tdeleteData " + json,
        "videoCallAction:::\tupdateTitle " + json,
        "videoCallAction:::\tupdateShareUrl " + json,
        "flush:\t",
        "getFramesSinceFlush:screenShot:since:onCompletion:\t1 0 600",
        "grabFrameAfter::\t0.000000",
        "grabFrame2After::\t0.000000",
        "getInstalledPluginVersions:\t",
        "getBrowserState:\t",
        "connectBrowserWithBundleId:profile:startTimeout:completion:\tcom.google.Chrome nil 2.500000",
        "connectBrowserWithBundleId:profile:startTimeout:completion:\trefused Work 1.000000",
        "setEmail:\ta@b.c",
        "blockWindowID:\t41",
        "whitelistOCRWindowID:\t42",
        "start:\t",
        "stop\t",
    };
    std::vector<std::string> requests;
    for (const auto& line : received())
        if (line.rfind("launch", 0) != 0) requests.push_back(line);
    // The JSON spans lines in the log: join them back.
    std::vector<std::string> joined;
    for (const auto& line : requests) {
        if (!joined.empty() && (line.rfind(" ", 0) == 0 || line == "}"))
            joined.back() += "\n" + line;
        else
            joined.push_back(line);
    }
    // The two main-queue replies may reorder only their completions, not the
    // requests; everything arrives in the order sent.
    EXPECT_EQ(joined, expected);
    finish(link);
}

TEST_F(RecorderLinkTest, RelaunchSendsStartOnlyWhileStartedAndTheWindowIdsAgain) {
    auto link = launch(fakeRecorder("normal"));
    ASSERT_TRUE(connected(link));
    link->blockWindowID(7);
    link->whitelistOCRWindowID(8);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return countPrefix(received(), "whitelistOCRWindowID:\t8") == 1; }, testsupport::hangGuard));

    // Paused: the new recorder gets the window ids but no start:.
    ASSERT_TRUE(killAndWaitFor(link, "blockWindowID:\t7", 1)) << fakerecorder::readAll(logPath());
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return countPrefix(received(), "whitelistOCRWindowID:\t8") == 2; }, testsupport::hangGuard));
    EXPECT_EQ(countPrefix(received(), "start:"), 0u);

    // Started: exactly one start: per new handshake.
    std::atomic<int> started{0};
    link->start([&](bool, RequestError) { ++started; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return started == 1; }, testsupport::hangGuard));
    ASSERT_TRUE(killAndWaitFor(link, "start:", 1));
    testsupport::spin(300);
    const auto log = received();
    EXPECT_EQ(countPrefix(log, "start:"), 2u);
    EXPECT_EQ(countPrefix(log, "blockWindowID:\t7"), 3u);
    EXPECT_EQ(countPrefix(log, "launch"), 3u);
    EXPECT_EQ(shown_.connected, 1);
    EXPECT_EQ(shown_.alertCount(), 0u);

    // Quitting: the exit is wanted, nothing is relaunched.
    link->setShouldTerminate();
    link->process()->sendSignal(SIGKILL);
    testsupport::spin(500);
    EXPECT_EQ(countPrefix(received(), "launch"), 3u);
}

TEST_F(RecorderLinkTest, AKilledRecorderFailsEachPendingCompletionOnce) {
    auto link = launch(fakeRecorder("hold"));
    ASSERT_TRUE(connected(link));
    std::atomic<int> calls{0};
    RequestError seen;
    std::mutex mutex;
    link->flush([&](RequestError error) {
        std::lock_guard lock(mutex);
        seen = error;
        ++calls;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return countPrefix(received(), "flush:") == 1; },
                                       testsupport::hangGuard));
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(killAndWaitFor(link, "launch", 1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls > 0; }, testsupport::hangGuard));
    testsupport::spin(300);
    EXPECT_EQ(calls, 1);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(seen.has_value());
    finish(link);
}

TEST_F(RecorderLinkTest, FiveQuickDeathsGiveOneAlertAndNoSixthLaunch) {
    // Launches one second apart by the relaunch rule's clock: an instrumented
    // recorder on a loaded machine can take seconds to end even when it
    // exits at once.
    relaunchClock_ = [count = std::make_shared<std::atomic<int>>(0),
                      start = std::chrono::steady_clock::now()] {
        return start + std::chrono::seconds(++*count);
    };
    auto link = launch(fakeRecorder("exitAtOnce"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return shown_.alertCount() > 0; }, testsupport::hangGuard));
    testsupport::spin(1000);
    EXPECT_EQ(countPrefix(received(), "launch"), 5u);
    std::lock_guard lock(shown_.mutex);
    EXPECT_EQ(shown_.alerts, std::vector<std::string>{failureAlert()});
    EXPECT_EQ(shown_.warnings.back(), true);
    EXPECT_TRUE(link->hasGivenUp());
    EXPECT_FALSE(link->service());
    EXPECT_FALSE(link->process());
}

// A recorder that kills itself with SIGSEGV at once (the third one after
// a stable run where asked): the relaunches wait longer each time, start
// over after the stable run, and end after five quick launches with one
// alert, the third end having been told of once; every crash is in the
// crash-event log with its signal.
TEST_F(RecorderLinkTest, CrashingRecorderIsRelaunchedAfterGrowingDelaysThenGivenUp) {
    struct Case {
        const char* name;
        bool thirdRunsStably;
        std::vector<std::string> delays;  // "relaunchInMs" of the five crashes
    };
    const Case cases[] = {
        {"crashes at once", false, {"200", "400", "800", "1600", "none"}},
        {"third runs stably", true, {"200", "400", "200", "400", "none"}},
    };
    backoff_ = {200ms, 5s, 2s, 8};
    for (const auto& c : cases) {
        {
            std::lock_guard lock(shown_.mutex);
            shown_.alerts.clear();
            shown_.notices.clear();
        }
        const std::string log = path(std::string("crashes-") + (c.thirdRunsStably ? "b" : "a"));
        const std::string recorder =
            script("crash", "echo launch $(date +%s%N) >>'" + log + "'\n" +
                                (c.thirdRunsStably ? "[ $(grep -c ^launch '" + log + "') = 3 ] && sleep 3\n"
                                                   : std::string()) +
                                "kill -SEGV $$");
        const std::size_t eventsBefore = crashEvents().size();
        auto link = launch(recorder);
        ASSERT_TRUE(testsupport::spinUntil([&] { return shown_.alertCount() > 0; }, 120s)) << c.name;
        testsupport::spin(1000);
        EXPECT_EQ(shown_.alertCount(), 1u) << c.name;
        EXPECT_TRUE(link->hasGivenUp()) << c.name;
        {
            // Told of the ends once, at the third, before the give-up.
            std::lock_guard lock(shown_.mutex);
            ASSERT_EQ(shown_.notices.size(), 1u) << c.name;
            EXPECT_EQ(
                shown_.notices[0].rfind(
                    RecorderCommunicator::endsNoticeTitle + "|It stopped unexpectedly 3 times in a row", 0),
                0u)
                << shown_.notices[0];
        }

        const auto launches = fakerecorder::lines(log);
        ASSERT_EQ(launches.size(), 5u) << c.name;
        std::vector<std::string> delays;
        std::size_t signalNamed = 0, givenUp = 0;
        for (const auto& event : crashEvents(eventsBefore)) {
            const std::string message = event.value("message", "");
            if (message == "Recorder quit unexpectedly: SIGSEGV") {
                ++signalNamed;
                delays.push_back(event["extra"].value("relaunchInMs", ""));
            }
            givenUp += message == "Recorder not relaunched any more; last end: SIGSEGV" &&
                       event.value("level", "") == "fatal";
        }
        EXPECT_EQ(signalNamed, 5u) << c.name;
        EXPECT_EQ(givenUp, 1u) << c.name;
        ASSERT_EQ(delays, c.delays) << c.name;
        // Each relaunch really waited its delay after the crash before it.
        const auto startedAt = [&](std::size_t i) { return std::stoll(launches[i].substr(7)) / 1000000; };
        for (std::size_t i = 0; i + 1 < launches.size(); ++i)
            EXPECT_GE(startedAt(i + 1) - startedAt(i), std::stoll(delays[i]))
                << c.name << " relaunch " << i + 1;
    }
}

// A recorder that ends after every run the relauncher counts as stable is
// relaunched for ever: after a few ends in a row the user is told once,
// with where the log is, and the relaunches go on.
TEST_F(RecorderLinkTest, ARecorderThatKeepsEndingIsToldOfOnceWhileItIsRelaunched) {
    // Three minutes pass between any two looks at the relauncher's clock.
    relaunchClock_ = [count = std::make_shared<std::atomic<int>>(0),
                      start = std::chrono::steady_clock::now()] {
        return start + std::chrono::minutes(3 * ++*count);
    };
    backoff_ = {50ms, 200ms, 2min, 8};
    const std::string log = path("ends");
    auto link = launch(script("ends", "echo launch >>'" + log + "'\nkill -SEGV $$"));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return fakerecorder::lines(log).size() >= 6; }, testsupport::hangGuard));
    testsupport::spin(300);
    link->setShouldTerminate();
    std::lock_guard lock(shown_.mutex);
    ASSERT_EQ(shown_.notices.size(), 1u);
    EXPECT_EQ(shown_.notices[0].rfind(
                  RecorderCommunicator::endsNoticeTitle + "|It stopped unexpectedly 3 times in a row", 0),
              0u)
        << shown_.notices[0];
    EXPECT_NE(shown_.notices[0].find(path("state/Pilvar.log")), std::string::npos) << shown_.notices[0];
    EXPECT_TRUE(shown_.alerts.empty());
    EXPECT_FALSE(link->hasGivenUp());
}

TEST_F(RecorderLinkTest, ALaunchThatNeverConnectsIsReportedAndRequestsFailAtOnce) {
    auto link = launch(path("does-not-exist"), 500ms);
    // Before any connection every completion runs at once with the error.
    std::vector<RequestError> errors;
    link->start([&](bool started, RequestError error) {
        EXPECT_FALSE(started);
        errors.push_back(error);
    });
    link->flush([&](RequestError error) { errors.push_back(error); });
    link->saveFolder(nlohmann::json::object(), [&](bool, RequestError error) { errors.push_back(error); });
    std::string browserError;
    link->connectBrowser(
        "x", std::nullopt, 1, [](auto) {}, [&](std::string error) { browserError = error; });
    EXPECT_EQ(errors, std::vector<RequestError>(3, tavrinox::noRecorderError));
    EXPECT_EQ(browserError, tavrinox::noRecorderError);
    EXPECT_TRUE(link->isStarted);

    ASSERT_TRUE(testsupport::spinUntil([&] { return shown_.alertCount() > 0; }, testsupport::hangGuard));
    testsupport::spin(300);
    EXPECT_EQ(shown_.alertCount(), 1u);
    EXPECT_EQ(shown_.connected, 0);
}

// The real recorder, started as the app starts it.
TEST_F(RecorderLinkTest, TheRealRecorderIsRelaunchedAfterItIsKilled) {
    const std::string recorder =
        script("recorder", std::string("DISABLE_FRAMEGRABBER=true exec '") + PILVAR_TAVRINOX +
                               "' -disableBrowserCommunicator \"$@\" >'" + path("recorder.out") + "' 2>&1");
    auto link = launch(recorder);
    ASSERT_TRUE(connected(link)) << fakerecorder::readAll(path("recorder.out"));
    auto first = link->process();
    ASSERT_TRUE(first);
    const pid_t firstPid = first->processIdentifier();

    std::atomic<bool> started{false};
    link->start([&](bool, RequestError error) { started = !error; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return started.load(); }, testsupport::hangGuard));

    ASSERT_TRUE(killAndWaitForRelaunch(link, first)) << fakerecorder::readAll(path("recorder.out"));
    auto second = link->process();
    ASSERT_TRUE(second);
    EXPECT_NE(second->processIdentifier(), firstPid);
    EXPECT_TRUE(second->isRunning());

    // The new recorder answers requests.
    std::atomic<bool> answered{false};
    link->flush([&](RequestError error) { answered = !error; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return answered.load(); }, testsupport::hangGuard));
    // Capture was started before: the new recorder was told to start too.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return fakerecorder::readAll(path("recorder.out")).find("Starting...") != std::string::npos; },
        testsupport::hangGuard))
        << fakerecorder::readAll(path("recorder.out"));
    EXPECT_EQ(shown_.connected, 1);
    EXPECT_EQ(shown_.alertCount(), 0u);
    finish(link);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !second->isRunning(); }, testsupport::hangGuard));
}

// The real recorder capturing the rig's idle screen, where nothing but its
// own timer asks for frames: the one the app relaunches after a kill -9
// must capture on its interval, also once its preferences are applied
// again (as when the app shortens the interval for a call recording).
TEST_F(RecorderLinkTest, ARelaunchedRecorderKeepsCapturingOnItsInterval) {
    const std::string output = path("recorder.out");
    const std::string recorder =
        script("recorder", std::string("exec '") + PILVAR_TAVRINOX +
                               "' -disableBrowserCommunicator \"$@\" >>'" + output + "' 2>&1");
    auto frames = std::make_shared<FrameNotices>();
    auto link = launch(recorder, 90s, frames);
    ASSERT_TRUE(connected(link)) << fakerecorder::readAll(output);
    auto first = link->process();
    ASSERT_TRUE(first);

    std::atomic<int> started{-1};
    link->start([&](bool ok, RequestError error) { started = ok && !error; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return started >= 0; }, testsupport::hangGuard));
    ASSERT_EQ(started, 1) << fakerecorder::readAll(output);
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames->countSince(0) > 0; }, 120s))
        << fakerecorder::readAll(output);

    ASSERT_TRUE(killAndWaitForRelaunch(link, first)) << fakerecorder::readAll(output);
    const double relaunched = secondsSince1970();
    // The interval is the preferences' default of 2 s.
    EXPECT_TRUE(testsupport::spinUntil([&] { return frames->countSince(relaunched) >= 3; }, 120s))
        << frames->countSince(relaunched) << " frames since the relaunch\n"
        << fakerecorder::readAll(output);

    // The recorder reads the app's defaults domain in the rig's own home.
    auto& defaults = platform::UserDefaults::forDomain("ai.t52.meta");
    const double changed = secondsSince1970();
    ASSERT_TRUE(defaults.set("recorderPreferences",
                             platform::DefaultsValue::Dictionary{{"screenshotsInterval", 1.0}}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return frames->countSince(changed) >= 4; }, 120s))
        << frames->countSince(changed) << " frames since the new interval\n"
        << fakerecorder::readAll(output);
    defaults.remove("recorderPreferences");
    auto second = link->process();
    finish(link);
    // Gone before the test program ends, so its link closes while the
    // program still runs.
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return !second || !second->isRunning(); }, testsupport::hangGuard));
}

// The socket inodes a process holds, with the descriptor of each.
std::map<unsigned long, int> socketInodes(const std::string& fdFolder) {
    std::map<unsigned long, int> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fdFolder, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind("socket:[", 0) != 0) continue;
        inodes[std::stoul(target.substr(8))] = std::stoi(entry.path().filename().string());
    }
    return inodes;
}

// The peer of every connected Unix socket on the machine, by inode, as the
// kernel's socket diagnostics tell it.
std::map<std::uint32_t, std::uint32_t> unixSocketPeers() {
    std::map<std::uint32_t, std::uint32_t> peers;
    platform::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return peers;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    if (::send(diag.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return peers;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t length = ::recv(diag.get(), buffer.data(), buffer.size(), 0);
        if (length <= 0) return peers;
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return peers;
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            int attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1);
                 RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
                if (attribute->rta_type == UNIX_DIAG_PEER)
                    peers[message->udiag_ino] = *static_cast<const std::uint32_t*>(RTA_DATA(attribute));
            }
        }
    }
}

// Our end of the link to `child`: a socket of ours whose peer the child holds.
// (The two ends' inode numbers are only mostly consecutive: a thread moved to
// another core between them gets numbers far apart.)
std::optional<int> linkDescriptor(pid_t child) {
    const auto theirs = socketInodes("/proc/" + std::to_string(child) + "/fd");
    const auto peers = unixSocketPeers();
    for (const auto& [inode, fd] : socketInodes("/proc/self/fd")) {
        const auto peer = peers.find(static_cast<std::uint32_t>(inode));
        if (peer != peers.end() && theirs.count(peer->second)) return fd;
    }
    return std::nullopt;
}

// The pid of the agent that serves this test's rendezvous.
std::optional<pid_t> agentPid() {
    auto configuration = ostrivan::VIDOZUAgentConfiguration::currentConfiguration();
    if (!configuration) return std::nullopt;
    platform::UniqueFd fd =
        ostrivan::connectUnixSocket(ostrivan::agentSocketPath(configuration->serviceName()));
    const auto peer = fd ? ostrivan::peerCredentials(fd.get()) : std::nullopt;
    if (!peer) return std::nullopt;
    return peer->pid;
}

// The rendezvous agent ends 30 s after its last client, or is killed; a
// recorder that dies after that is relaunched all the same, and records.
TEST_F(RecorderLinkTest, TheRecorderComesBackAfterTheAgentAndThenTheRecorderWereKilled) {
    const std::string output = path("recorder.out");
    auto frames = std::make_shared<FrameNotices>();
    auto link = launchCapturing(output, frames);
    ASSERT_TRUE(link) << fakerecorder::readAll(output);

    const auto agent = agentPid();
    ASSERT_TRUE(agent);
    ASSERT_EQ(::kill(*agent, SIGKILL), 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !agentPid(); }, testsupport::hangGuard))
        << "the agent still answers";

    auto first = link->process();
    ASSERT_TRUE(killAndWaitForRelaunch(link, first)) << fakerecorder::readAll(output);
    const double relaunched = secondsSince1970();
    EXPECT_TRUE(testsupport::spinUntil([&] { return frames->countSince(relaunched) >= 2; }, 120s))
        << frames->countSince(relaunched) << " frames since the relaunch\n"
        << fakerecorder::readAll(output);
    const auto newAgent = agentPid();
    EXPECT_TRUE(newAgent && *newAgent != *agent);
    EXPECT_EQ(shown_.alertCount(), 0u);
    auto second = link->process();
    finish(link);
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return !second || !second->isRunning(); }, testsupport::hangGuard));
}

// A launch whose child the agent could not hear, because the agent died
// before the child registered, is ended and relaunched with a new agent;
// such ends count like any other, so an agent that keeps dying ends the
// relaunches after five quick launches with the alert, and the give-up
// line names the launches there were.
TEST_F(RecorderLinkTest, LaunchesLostWithTheAgentCountTowardTheGiveUp) {
    // Launches one second apart by the relaunch rule's clock.
    relaunchClock_ = [count = std::make_shared<std::atomic<int>>(0),
                      start = std::chrono::steady_clock::now()] {
        return start + std::chrono::seconds(++*count);
    };
    testsupport::LogCapture log;
    auto link = launch(fakeRecorder("slowConnect"));
    for (std::size_t lost = 1; lost <= 5; ++lost) {
        SCOPED_TRACE(lost);
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return countPrefix(received(), "launch") >= lost || shown_.alertCount() > 0; },
            testsupport::hangGuard));
        ASSERT_EQ(shown_.alertCount(), 0u) << "given up early";
        const auto agent = agentPid();
        ASSERT_TRUE(agent);
        ASSERT_EQ(::kill(*agent, SIGKILL), 0);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !agentPid(); }, testsupport::hangGuard));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return shown_.alertCount() > 0; }, testsupport::hangGuard))
        << "relaunched past five quick launches";
    testsupport::spin(1000);
    EXPECT_EQ(countPrefix(received(), "launch"), 5u);
    EXPECT_TRUE(log.contains("The child was launched 5 times in "))
        << ::testing::PrintToString(log.messages());
    std::lock_guard lock(shown_.mutex);
    EXPECT_EQ(shown_.alerts, std::vector<std::string>{failureAlert()});
    EXPECT_TRUE(link->hasGivenUp());
}

// An agent that cannot be started again (its set-up file cannot be
// written) makes every launch impossible: the attempts end with the
// launch-failure alert, once, instead of going on every minute unseen.
TEST_F(RecorderLinkTest, AnAgentThatCannotBeStartedAgainEndsTheRelaunchesWithTheAlert) {
    auto link = launch(fakeRecorder("normal"));
    ASSERT_TRUE(connected(link));
    const std::string plist = ostrivan::VIDOZUAgentConfiguration::currentConfiguration()->agentPlistPath();
    struct Blocked {
        std::string path;
        explicit Blocked(std::string p) : path(std::move(p)) {
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
        }
        // The later tests start the agent again.
        ~Blocked() { std::filesystem::remove(path); }
    } blocked(plist);
    const auto agent = agentPid();
    ASSERT_TRUE(agent);
    ASSERT_EQ(::kill(*agent, SIGKILL), 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !agentPid(); }, testsupport::hangGuard));
    testsupport::LogCapture log;
    const auto attempts = [&] {
        const auto messages = log.messages();
        return std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
            return m.find("No agent for the launch") != std::string::npos;
        });
    };
    auto child = link->process();
    ASSERT_TRUE(child && child->sendSignal(SIGKILL));
    ASSERT_TRUE(testsupport::spinUntil([&] { return shown_.alertCount() > 0; }, testsupport::hangGuard))
        << attempts() << " attempts without an agent, no alert";
    const auto before = attempts();
    testsupport::spin(1500);
    EXPECT_EQ(attempts(), before) << "tried again after the alert";
    EXPECT_TRUE(log.contains("starts in a row. Won't try anymore."))
        << ::testing::PrintToString(log.messages());
    std::lock_guard lock(shown_.mutex);
    EXPECT_EQ(shown_.alerts, std::vector<std::string>{failureAlert()});
    EXPECT_TRUE(link->hasGivenUp());
}

// Bad frames written into the link end it; the app asks the running
// recorder for a new one within seconds, capture goes on, the recorder logs
// the loss once, and a quit afterwards is quick.
TEST_F(RecorderLinkTest, ALinkBrokenByBadFramesIsRebuiltAndTheQuitStaysQuick) {
    const std::string output = path("recorder.out");
    auto frames = std::make_shared<FrameNotices>();
    auto link = launchCapturing(output, frames);
    ASSERT_TRUE(link) << fakerecorder::readAll(output);
    auto child = link->process();
    ASSERT_TRUE(child);
    const auto connectionOf = [&] {
        auto proxy = std::dynamic_pointer_cast<mnemix::AppToRecorderProxy>(link->service());
        return proxy ? proxy->connection() : nullptr;
    };
    const auto before = connectionOf();
    ASSERT_TRUE(before);

    const auto fd = linkDescriptor(child->processIdentifier());
    ASSERT_TRUE(fd) << "no socket shared with the recorder";
    // A frame longer than any allowed, then bytes that are no CBOR.
    const char garbage[] = "\xff\xff\xff\xffnot a frame at all";
    ASSERT_GT(::send(*fd, garbage, sizeof garbage, MSG_NOSIGNAL), 0);
    const double broken = secondsSince1970();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const auto now = connectionOf();
            return now && now != before && now->isValid();
        },
        testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return frames->countSince(broken + 1) >= 2; }, testsupport::hangGuard))
        << frames->countSince(broken) << " frames since the break\n"
        << fakerecorder::readAll(output);
    EXPECT_EQ(link->process(), child) << "the running recorder serves the new link";
    EXPECT_TRUE(child->isRunning());
    const std::string log = fakerecorder::readAll(output);
    const auto count = [&log](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("The link to the app was lost"), 1u) << log;
    EXPECT_EQ(count("Connection invalid"), 0u) << log;
    EXPECT_EQ(shown_.alertCount(), 0u);

    // The quit is answered over the new link: with a wait for the answer no
    // run reaches, a quit that had to sit it out would show.
    const auto quitStarted = std::chrono::steady_clock::now();
    tavrinox::AppQuit::terminateRecorder(link, {std::chrono::minutes(10), std::chrono::seconds(2)});
    EXPECT_LT(std::chrono::steady_clock::now() - quitStarted, 60s);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !child->isRunning(); }, testsupport::hangGuard));
}

// --- Storage limits ---

// The configuration of a test: its own defaults, its limits sent over `link`.
std::unique_ptr<tavrinox::AppConfig> configSendingTo(const std::shared_ptr<RecorderCommunicator>& link,
                                                     platform::UserDefaults& defaults,
                                                     const std::string& home) {
    tavrinox::AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment = std::map<std::string, std::string>{{"XDG_CONFIG_HOME", home}};
    std::weak_ptr<RecorderCommunicator> weak = link;
    environment.sendStoragePrefs = [weak](auto minimum, auto required, auto maximum) {
        if (auto communicator = weak.lock()) communicator->setStoragePrefs(minimum, required, maximum);
    };
    return std::make_unique<tavrinox::AppConfig>(std::move(environment));
}

// A limit reaches the running recorder once per change, and a relaunched
// recorder, started with the launch's old arguments, gets the current ones.
TEST_F(RecorderLinkTest, StorageLimitsReachTheRecorderWhenTheyChangeAndAfterARelaunch) {
    constexpr char selector[] = "setStoragePrefsWithMinimumFreeSpace:requiredFreeSpace:maximumUsedSpace:\t";
    auto link = launch(fakeRecorder("normal"));
    ASSERT_TRUE(connected(link));
    platform::UserDefaults defaults("limits.test", path("config"));
    auto config = configSendingTo(link, defaults, path("xdg-config"));
    const auto sent = [&](const std::string& limits) { return countPrefix(received(), selector + limits); };

    config->setMaximumUsedSpace("10 GB");
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent("nil nil 10 GB") == 1; }, testsupport::hangGuard))
        << fakerecorder::readAll(logPath());
    // The same text again sends nothing: a later request arrives first.
    config->setMaximumUsedSpace("10 GB");
    link->blockWindowID(9);
    ASSERT_TRUE(testsupport::spinUntil([&] { return countPrefix(received(), "blockWindowID:\t9") == 1; },
                                       testsupport::hangGuard));
    EXPECT_EQ(sent("nil nil 10 GB"), 1u);
    config->setMinimumFreeSpace("5%");
    ASSERT_TRUE(testsupport::spinUntil([&] { return sent("5% nil 10 GB") == 1; }, testsupport::hangGuard));

    ASSERT_TRUE(killAndWaitFor(link, "blockWindowID:\t9", 1)) << fakerecorder::readAll(logPath());
    EXPECT_TRUE(testsupport::spinUntil([&] { return sent("5% nil 10 GB") == 2; }, testsupport::hangGuard))
        << fakerecorder::readAll(logPath());
    config->setMaximumUsedSpace(std::nullopt);
    EXPECT_TRUE(testsupport::spinUntil([&] { return sent("5% nil nil") == 1; }, testsupport::hangGuard));
    std::size_t limitRequests = 0;
    for (const auto& line : received())
        if (line.rfind(selector, 0) == 0) ++limitRequests;
    EXPECT_EQ(limitRequests, 4u);
    finish(link);
}

// The real recorder applies a changed limit to its storage manager.
TEST_F(RecorderLinkTest, TheRealRecorderTakesAChangedLimit) {
    const std::string output = path("recorder.out");
    const std::string recorder =
        script("recorder", std::string("DISABLE_FRAMEGRABBER=true exec '") + PILVAR_TAVRINOX +
                               "' -disableBrowserCommunicator \"$@\" >'" + output + "' 2>&1");
    auto link = launch(recorder);
    ASSERT_TRUE(connected(link)) << fakerecorder::readAll(output);
    platform::UserDefaults defaults("limits.test", path("config"));
    auto config = configSendingTo(link, defaults, path("xdg-config"));
    config->setMaximumUsedSpace("7 GB");
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const std::string log = fakerecorder::readAll(output);
            const auto line = log.find("LocalStorageManager.setStoragePrefs");
            return line != std::string::npos && log.find("(7 GB)", line) != std::string::npos;
        },
        testsupport::hangGuard))
        << fakerecorder::readAll(output);
    auto child = link->process();
    finish(link);
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return !child || !child->isRunning(); }, testsupport::hangGuard));
}

// The usage reports read what the real recorder tells the app: the
// statistics record it sends with its frames (kept by the app's receiver)
// and its own counters, which it gives on request.
TEST_F(RecorderLinkTest, UsageReportsCarryTheRealRecordersStatistics) {
    auto reporter = std::make_shared<platform::EventLogCrashReporter>(path("events.jsonl"));
    struct Restore {
        std::shared_ptr<platform::CrashReporter> previous;
        ~Restore() { platform::CrashReporter::setShared(previous); }
    } restore{platform::CrashReporter::setShared(reporter)};
    const auto named = [this](const std::string& message) {
        std::vector<nlohmann::json> out;
        for (const auto& line : fakerecorder::lines(path("events.jsonl"))) {
            const auto event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object() && event.value("message", "") == message)
                out.push_back(event.value("extra", nlohmann::json::object()));
        }
        return out;
    };

    // Many frames soon: the recorder estimates its CPU use every 100.
    auto& recorderDefaults = platform::UserDefaults::forDomain("ai.t52.meta");
    ASSERT_TRUE(recorderDefaults.set("recorderPreferences",
                                     platform::DefaultsValue::Dictionary{{"screenshotsInterval", 0.1}}));
    tavrinox::RecorderHandlerHooks handlerHooks;
    handlerHooks.screenRecordingPermitted = [] { return true; };
    makeHandler_ = tavrinox::RecorderHandler::maker(handlerHooks);
    const std::string output = path("recorder.out");
    const std::string recorder =
        script("recorder", std::string("exec '") + PILVAR_TAVRINOX +
                               "' -disableBrowserCommunicator \"$@\" >>'" + output + "' 2>&1");
    auto link = launch(recorder);
    ASSERT_TRUE(connected(link)) << fakerecorder::readAll(output);
    std::atomic<int> started{-1};
    link->start([&](bool ok, RequestError error) { started = ok && !error; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return started >= 0; }, testsupport::hangGuard));
    ASSERT_EQ(started, 1) << fakerecorder::readAll(output);
    ASSERT_TRUE(testsupport::spinUntil([&] { return link->statistics().has_value(); }, 120s))
        << "the app keeps the record the recorder sends\n"
        << fakerecorder::readAll(output);

    testsupport::ManualTimers timers;
    tavrinox::AnalyticsLinks links;
    links.recorder = [link] { return link; };
    links.signedInEmail = [] { return std::optional<std::string>("ana@example.com"); };
    links.recordingsFolder = [this] { return std::filesystem::path(path("")); };
    links.timers = timers.factory();
    platform::UserDefaults defaults("analytics.test", path("defaults"));
    links.defaults = &defaults;
    AnalyticsManager analytics(std::make_shared<tavrinox::EventLogAnalyticsClient>(
                                   tavrinox::AnalyticsEndpoint{}, timers.factory(), path("queue.jsonl")),
                               std::move(links));
    analytics.startReporting();
    // The recorder answers in order: once this is answered, so is the
    // baseline's request.
    std::atomic<bool> answered{false};
    link->flush([&](RequestError) { answered = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered.load(); }, testsupport::hangGuard));
    EXPECT_TRUE(named("Statistics (5m) - UI").empty());
    EXPECT_TRUE(named("Statistics (5m) - Recorder").empty()) << "the first report only takes the baseline";

    timers.advanceTo(300);
    EXPECT_EQ(named("Statistics (5m) - UI").size(), 1u);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !named("Statistics (5m) - Recorder").empty(); },
                                       testsupport::hangGuard));
    const auto counters = named("Statistics (5m) - Recorder").at(0);
    EXPECT_FALSE(counters.empty()) << "the recorder's own counters";
    for (const auto& [name, value] : counters.items()) {
        ASSERT_TRUE(value.is_string()) << name;
        std::size_t used = 0;
        std::stoll(value.get<std::string>(), &used);
        EXPECT_EQ(used, value.get<std::string>().size()) << name << " " << value;
    }

    // The hourly report: the CPU use of the record the recorder sent last.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const auto record = link->statistics();
            return record && record->cpuPerHour.has_value();
        },
        240s))
        << fakerecorder::readAll(output);
    timers.advanceTo(3600);
    EXPECT_EQ(named("Heartbeat").size(), 1u);
    const auto cpu = named("CPU Usage");
    ASSERT_EQ(cpu.size(), 1u);
    const std::int64_t seconds = std::stoll(cpu[0].value("cpuSecLastHour", "x"));
    EXPECT_GE(seconds, 0);
    EXPECT_EQ(cpu[0]["cpuPercentLastHour"], std::to_string(AnalyticsManager::cpuPercent(seconds)));
    EXPECT_EQ(named("identify").back()["hwAccel"],
              link->isHardwareAcceleratedEncodingEnabled.load() ? "true" : "false");

    recorderDefaults.remove("recorderPreferences");
    auto child = link->process();
    finish(link);
    EXPECT_TRUE(
        testsupport::spinUntil([&] { return !child || !child->isRunning(); }, testsupport::hangGuard));
}

}  // namespace
