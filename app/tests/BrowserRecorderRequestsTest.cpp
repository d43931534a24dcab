// test-labels: display slow
// The browser requests of the app through the real recorder: the add-ons'
// states, starting a browser, and add-on calls answered by an add-on on
// loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "FakeRecorder.h"
#include "browserlink/BrowserExtensionInstallChecker.h"
#include "browserlink/BrowserHelpers.h"
#include "common/MainThread.h"
#include "recorderlink/RecorderCommunicator.h"
#include "tests/support/BrowserAddOn.h"
#include "tests/support/BrowserStandIn.h"
#include "tests/support/EventLoop.h"

using namespace std::chrono_literals;
using nlohmann::json;
using tavrinox::RecorderCommunicator;
using tavrinox::RequestError;

namespace {

// Chrome's desktop file starts a stand-in; the recorder reads the desktop
// files of the environment it inherits.
testsupport::BrowserStandIn standIn;
class StandInDesktopFile : public ::testing::Environment {
    void SetUp() override { standIn = testsupport::BrowserStandIn::install("google-chrome"); }
};
[[maybe_unused]] const auto* standInEnvironment = ::testing::AddGlobalTestEnvironment(new StandInDesktopFile);

using AddOn = testsupport::BrowserAddOn;

struct Outcome {
    std::mutex mutex;
    bool done = false;
    std::optional<json> first;
    RequestError error;
};

// The real recorder as the app starts it; its browsers have no extension
// connected.
class BrowserRecorderRequests : public fakerecorder::RendezvousFixture {
protected:
    void SetUp() override {
        // The add-ons' server on a port of its own.
        port = AddOn::freePort();
        ASSERT_NE(port, 0);
        const std::string recorder = script(
            "recorder", "DISABLE_FRAMEGRABBER=true WEBSOCKET_PORT=" + std::to_string(port) + " exec '" +
                            PILVAR_TAVRINOX + "' \"$@\" >'" + path("recorder.out") + "' 2>&1");
        link = linkTo(recorder, [this] { connected = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return connected.load() && link->service(); },
                                           testsupport::hangGuard))
            << fakerecorder::readAll(path("recorder.out"));
    }
    void TearDown() override {
        if (!link) return;
        link->setShouldTerminate();
        auto child = link->process();
        if (!child) return;
        child->sendSignal(SIGKILL);
        EXPECT_TRUE(testsupport::spinUntil([&] { return !child->isRunning(); }, testsupport::hangGuard));
    }

    std::uint16_t port = 0;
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
    ASSERT_TRUE(testsupport::spinUntil([&] { return !promise.isPending(); }, testsupport::hangGuard));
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
    ASSERT_TRUE(testsupport::spinUntil([&] { return changes >= 2; }, testsupport::hangGuard));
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
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return standIn.launches().size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(standIn.launches()[0], QStringList{"--profile-directory=Work"});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            std::lock_guard lock(outcome->mutex);
            return outcome->failure || outcome->sessions;
        },
        testsupport::hangGuard));
    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->failure.value_or("(none)"),
              "NSWorkspace.shared.launchApplication failed com.google.Chrome timed out");
    EXPECT_FALSE(outcome->sessions);
    standIn.quitAll();
}

TEST_F(BrowserRecorderRequests, CallsReachTheAddOnAndItsAnswersSettleThem) {
    if (HasFatalFailure()) return;
    AddOn addOn(port);
    ASSERT_TRUE(addOn.connect()) << fakerecorder::readAll(path("recorder.out"));
    addOn.rules["getAllWindows"] = [](const json&) {
        return std::optional<json>(json::array({json::array()}));
    };
    const auto answer = addOn.call("connect", AddOn::connectArgs("calljs-test"));
    ASSERT_TRUE(answer && answer->value("type", "") == "reply") << (answer ? answer->dump() : "nothing");

    // The recorder names the add-on's web session.
    auto sessions = std::make_shared<std::optional<std::vector<std::int64_t>>>();
    auto failure = std::make_shared<std::optional<std::string>>();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            sessions->reset();
            failure->reset();
            link->connectBrowser(
                "com.google.Chrome", std::nullopt, 5.0,
                [sessions](std::vector<std::int64_t> ids) {
                    mnemix::runOnMain([sessions, ids] { *sessions = ids; });
                },
                [failure](std::string e) { mnemix::runOnMain([failure, e] { *failure = e; }); });
            testsupport::spinUntil([&] { return sessions->has_value() || failure->has_value(); },
                                   testsupport::hangGuard);
            return sessions->has_value() && !(*sessions)->empty();
        },
        testsupport::hangGuard))
        << failure->value_or("") << "\n"
        << fakerecorder::readAll(path("recorder.out"));
    const std::vector<std::int64_t> ids = **sessions;

    // The window opener: "createWindow" with the addresses, and the window
    // id of the answer.
    addOn.rules["createWindow"] = [](const json&) {
        return std::optional<json>(json::array({{{"windowId", 77}}}));
    };
    const auto callJS = [this](std::int64_t session, const std::string& function, const json& a,
                               std::function<void(std::optional<json>, RequestError)> done) {
        link->callJS(session, function, a, std::move(done));
    };
    auto opened =
        tavrinox::BrowserHelpers::createWindow({"https://a.example/", "https://b.example/"}, ids, callJS);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.isPending(); }, testsupport::hangGuard));
    ASSERT_TRUE(opened.isFulfilled());
    EXPECT_EQ(opened.value()->windowId, 77);
    ASSERT_FALSE(addOn.asked.empty());
    EXPECT_EQ(addOn.asked.back().first, "createWindow");
    EXPECT_EQ(addOn.asked.back().second, (json{{"urls", {"https://a.example/", "https://b.example/"}}}));

    // The answer table: the first element of an array wins; anything else
    // fails quoting the answer and the arguments' size.
    struct Case {
        const char* name;
        std::optional<json> answer;
        std::optional<json> first;
        std::string error;
    };
    const json tabs{{"tabIDs", {1, 2}}};
    const std::string size = std::to_string(tabs.dump().size());
    const std::vector<Case> cases{
        {"one result", json::array({{{"result", "ok"}}}), json{{"result", "ok"}}, ""},
        {"two results", json::array({{{"result", "a"}}, {{"result", "b"}}}), json{{"result", "a"}}, ""},
        {"an empty array", json::array(), std::nullopt,
         "callJS(closeTabs, " + size + " bytes): result empty or invalid '[]'"},
        {"an object", json{{"result", "ok"}}, std::nullopt,
         "callJS(closeTabs, " + size + " bytes): result empty or invalid '{\"result\":\"ok\"}'"},
        {"no data", std::nullopt, std::nullopt,
         "callJS(closeTabs, " + size + " bytes): result empty or invalid ''"},
    };
    for (const auto& c : cases) {
        addOn.rules["closeTabs"] = [answer = c.answer](const json&) { return answer; };
        auto outcome = std::make_shared<Outcome>();
        link->callJS(ids.front(), "closeTabs", tabs,
                     [outcome](std::optional<json> first, RequestError error) {
                         std::lock_guard lock(outcome->mutex);
                         outcome->first = std::move(first);
                         outcome->error = std::move(error);
                         outcome->done = true;
                     });
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                std::lock_guard lock(outcome->mutex);
                return outcome->done;
            },
            testsupport::hangGuard))
            << c.name;
        std::lock_guard lock(outcome->mutex);
        EXPECT_EQ(outcome->first, c.first) << c.name;
        EXPECT_EQ(outcome->error.value_or(""), c.error) << c.name;
    }
}

// No recorder link: the call fails at once instead of never settling.
TEST(BrowserCallJSWithoutLink, FailsAtOnceWithRecorderNotConnected) {
    auto opened = tavrinox::BrowserHelpers::createWindow({"https://a.example/"}, {3});
    ASSERT_TRUE(opened.isRejected());
    try {
        std::rethrow_exception(opened.error());
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "recorder not connected");
    }
}
