// test-labels: display slow
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "browserlink/BrowserExtensionInstallChecker.h"
#include "browserlink/BrowserHelpers.h"
#include "FakeRecorder.h"
#include "recorderlink/RecorderCommunicator.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/EventLoop.h"

using namespace std::chrono_literals;
using tavrinox::RecorderCommunicator;

PILVAR_BROWSER_STAND_IN_TEST

namespace {

// Chrome's desktop file starts a stand-in; the recorder reads the desktop
// files of the environment it inherits.
testsupport::BrowserStandIn standIn;
class StandInDesktopFile : public ::testing::Environment {
    void SetUp() override { standIn = testsupport::BrowserStandIn::install("google-chrome"); }
};
[[maybe_unused]] const auto* standInEnvironment = ::testing::AddGlobalTestEnvironment(new StandInDesktopFile);

// The real recorder as the app starts it; its browsers have no extension
// connected.
class BrowserRecorderRequests : public fakerecorder::RendezvousFixture {
protected:
    void SetUp() override {
        const std::string recorder =
            script("recorder", std::string("DISABLE_FRAMEGRABBER=true exec '") + PILVAR_TAVRINOX +
                                   "' \"$@\" >'" + path("recorder.out") + "' 2>&1");
        link = linkTo(recorder, [this] { connected = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return connected.load() && link->service(); }, 60s))
            << fakerecorder::readAll(path("recorder.out"));
    }
    void TearDown() override {
        if (!link) return;
        link->setShouldTerminate();
        auto child = link->process();
        if (!child) return;
        child->sendSignal(SIGKILL);
        EXPECT_TRUE(testsupport::spinUntil([&] { return !child->isRunning(); }, 30s));
    }

    std::shared_ptr<RecorderCommunicator> link;
    std::atomic<bool> connected{false};
};

}  // namespace

// A web session no add-on holds: the call comes back empty and the window
// request fails with the call's reason.
TEST_F(BrowserRecorderRequests, AWindowRequestForAnUnknownSessionFailsWithTheCallsReason) {
    auto callJS = [this](std::int64_t session, const std::string& function, const nlohmann::json& args,
                         std::function<void(std::optional<nlohmann::json>, tavrinox::RequestError)> done) {
        link->callJS(session, function, args, std::move(done));
    };
    auto promise = tavrinox::BrowserHelpers::createWindow({"https://a.example/"}, {7, 9}, callJS);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !promise.isPending(); }, 30s));
    ASSERT_TRUE(promise.isRejected());
    try {
        std::rethrow_exception(promise.error());
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("callJS(createWindow, ", 0), 0u) << text;
        EXPECT_NE(text.find(" bytes): result empty or invalid ''"), std::string::npos) << text;
    }
}

TEST_F(BrowserRecorderRequests, TheCheckerShowsTheRecordersBrowsers) {
    tavrinox::BrowserExtensionInstallChecker checker(
        [this](std::function<void(std::optional<mnemix::Data>)> reply) {
            if (!link->service()) return false;
            link->getBrowserState(
                [reply = std::move(reply)](mnemix::Data state, tavrinox::RequestError error) {
                    reply(error ? std::nullopt : std::optional(std::move(state)));
                });
            return true;
        });
    int changes = 0;
    QObject::connect(&checker, &tavrinox::BrowserExtensionInstallChecker::browsersChanged,
                     [&] { ++changes; });
    checker.start();
    // Published at every answer, changed or not.
    ASSERT_TRUE(testsupport::spinUntil([&] { return changes >= 2; }, 30s));
    const auto& browsers = checker.browsers();
    EXPECT_EQ(browsers.chrome->bundleId, "com.google.Chrome");
    EXPECT_EQ(browsers.firefox->bundleId, "org.mozilla.firefox");
    EXPECT_EQ(browsers.safari->bundleId, "com.apple.Safari");
    // Records of the recorder, not the app's own defaults.
    EXPECT_NE(browsers.chrome, mnemix::SupportedBrowsers::chrome());
    EXPECT_EQ(browsers.safari->status(), mnemix::BrowserState::notStarted);
    EXPECT_EQ(browsers.connectedCount(), 0);
    checker.stop();
}

// The recorder starts the browser's program with the profile, and answers
// the request when no extension connects in time.
TEST_F(BrowserRecorderRequests, AConnectRequestStartsTheBrowserAndEndsWithItsTimeOut) {
    // Shared with the callbacks: a failed assertion below must not leave
    // them writing into this test's returned frame.
    struct Outcome {
        std::mutex mutex;
        std::optional<std::string> failure;
        std::optional<std::vector<std::int64_t>> sessions;
    };
    auto outcome = std::make_shared<Outcome>();
    link->connectBrowser(
        "com.google.Chrome", "Work", 5.0,
        [outcome](std::vector<std::int64_t> ids) {
            std::lock_guard lock(outcome->mutex);
            outcome->sessions = std::move(ids);
        },
        [outcome](std::string error) {
            std::lock_guard lock(outcome->mutex);
            outcome->failure = std::move(error);
        });
    ASSERT_TRUE(testsupport::spinUntil([&] { return standIn.launches().size() == 1; }, 60s));
    EXPECT_EQ(standIn.launches()[0], QStringList{"--profile-directory=Work"});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            std::lock_guard lock(outcome->mutex);
            return outcome->failure || outcome->sessions;
        },
        60s));
    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->failure.value_or("(none)"),
              "NSWorkspace.shared.launchApplication failed com.google.Chrome timed out");
    EXPECT_FALSE(outcome->sessions);
    standIn.quitAll();
}
