// test-labels:
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "browserlink/BrowserExtensionInstallChecker.h"
#include "browserlink/BrowserHelpers.h"
#include "LogCapture.h"
#include "ManualTimers.h"

namespace {

using json = nlohmann::json;
using tavrinox::BrowserExtensionInstallChecker;
using tavrinox::RequestError;
namespace BrowserHelpers = tavrinox::BrowserHelpers;
using mnemix::BrowserState;

std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// One call of the add-on, answered as the case says.
struct FakeCall {
    std::optional<json> answer;
    RequestError error;
    std::vector<std::tuple<std::int64_t, std::string, json>> asked;

    BrowserHelpers::CallJS callJS() {
        return [this](std::int64_t session, const std::string& function, const json& args,
                      std::function<void(std::optional<json>, RequestError)> completion) {
            asked.emplace_back(session, function, args);
            completion(answer, error);
        };
    }
};

json browserRecord(const std::string& bundleId, const std::string& status, const std::string& name = "B") {
    return {{"name", name}, {"bundleId", bundleId}, {"extensionUrl", ""}, {"status", status}};
}

mnemix::Data bytes(const std::string& text) {
    return mnemix::Data(text.begin(), text.end());
}

}  // namespace

TEST(BrowserHelpers, CreateWindowAsksTheFirstSessionsAddOn) {
    FakeCall call;
    call.answer = json{{"windowId", 12}};
    auto promise =
        BrowserHelpers::createWindow({"https://a.example/", "https://b.example/"}, {7, 9}, call.callJS());
    ASSERT_EQ(call.asked.size(), 1u);
    EXPECT_EQ(std::get<0>(call.asked[0]), 7);
    EXPECT_EQ(std::get<1>(call.asked[0]), "createWindow");
    EXPECT_EQ(std::get<2>(call.asked[0]), (json{{"urls", {"https://a.example/", "https://b.example/"}}}));
    ASSERT_TRUE(promise.isFulfilled());
    EXPECT_EQ(promise.value()->windowId, 12);

    std::optional<std::int64_t> reported;
    BrowserHelpers::reportWindowID(*promise.value(), [&](std::optional<std::int64_t> id) { reported = id; });
    EXPECT_EQ(reported, 12);
}

TEST(BrowserHelpers, FailuresAreReportedWithTheirReason) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> sessions;
        std::optional<json> answer;
        RequestError error;
        const char* reason;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"no session",
         {},
         json{{"windowId", 1}},
         std::nullopt,
         "Couldn't connect to browser (no session ID)",
         false},
        {"the link failed",
         {3},
         std::nullopt,
         std::string("No recorder connection."),
         "No recorder connection.",
         true},
        {"an answer without a window id",
         {3},
         json{{"window", 1}},
         std::nullopt,
         "callJS(createWindow): result empty or invalid '{\"window\":1}'",
         true},
        {"a fractional window id",
         {3},
         json{{"windowId", 1.5}},
         std::nullopt,
         "callJS(createWindow): result empty or invalid '{\"windowId\":1.5}'",
         true},
    };
    for (const auto& c : cases) {
        FakeCall call;
        call.answer = c.answer;
        call.error = c.error;
        auto promise = BrowserHelpers::createWindow({"https://a.example/"}, c.sessions, call.callJS());
        EXPECT_EQ(call.asked.empty(), !c.asks) << c.name;
        ASSERT_TRUE(promise.isRejected()) << c.name;
        EXPECT_EQ(errorText(promise.error()), c.reason) << c.name;

        testsupport::LogCapture log;
        bool completed = false;
        BrowserHelpers::reportLaunchError(promise.error(), [&](std::optional<std::int64_t> id) {
            completed = true;
            EXPECT_FALSE(id);
        });
        EXPECT_TRUE(completed) << c.name;
        EXPECT_TRUE(log.contains(std::string("Error launching browser window: ") + c.reason)) << c.name;
    }
}

// The checker's answers: a table of what the recorder replied.
TEST(BrowserExtensionInstallChecker, RepliesMatchEachBrowserByBundleId) {
    struct Case {
        const char* name;
        std::optional<std::string> reply;
        bool published;
        BrowserState chrome, firefox, safari;
        int connected;
    };
    const json onlySafari = json::array({browserRecord("com.apple.Safari", "connected")});
    const json duplicates = json::array({browserRecord("com.google.Chrome", "connected", "first"),
                                         browserRecord("com.google.Chrome", "notStarted", "second"),
                                         browserRecord("org.mozilla.firefox", "extNeedsUpdate")});
    const json allThree = json::array({browserRecord("com.google.Chrome", "connected"),
                                       browserRecord("org.mozilla.firefox", "notStarted"),
                                       browserRecord("com.apple.Safari", "connected")});
    const json badStatus = json::array({browserRecord("com.google.Chrome", "asleep")});
    using S = BrowserState;
    const std::vector<Case> cases = {
        {"only Safari", onlySafari.dump(), true, S::notStarted, S::notStarted, S::connected, 1},
        {"duplicate bundle ids: the first", duplicates.dump(), true, S::connected, S::extNeedsUpdate,
         S::notStarted, 1},
        {"all three", allThree.dump(), true, S::connected, S::notStarted, S::connected, 2},
        {"an empty array: the defaults", "[]", true, S::notStarted, S::notStarted, S::notStarted, 0},
        {"not JSON", "{[", false, S::connected, S::notStarted, S::connected, 2},
        {"not an array", "{}", false, S::connected, S::notStarted, S::connected, 2},
        {"an unknown status", badStatus.dump(), false, S::connected, S::notStarted, S::connected, 2},
        {"no answer", std::nullopt, false, S::connected, S::notStarted, S::connected, 2},
    };
    testsupport::ManualTimers timers;
    std::function<void(std::optional<mnemix::Data>)> pending;
    BrowserExtensionInstallChecker checker(
        [&](std::function<void(std::optional<mnemix::Data>)> reply) {
            pending = std::move(reply);
            return true;
        },
        timers.factory());
    int changes = 0;
    QObject::connect(&checker, &BrowserExtensionInstallChecker::browsersChanged, [&] { ++changes; });
    checker.start();
    // A state the failing cases keep.
    timers.advance(1.0);
    ASSERT_TRUE(pending);
    std::exchange(pending, {})(bytes(allThree.dump()));
    for (const auto& c : cases) {
        const int before = changes;
        timers.advance(1.0);
        ASSERT_TRUE(pending) << c.name;
        std::exchange(pending, {})(c.reply ? std::optional(bytes(*c.reply)) : std::nullopt);
        EXPECT_EQ(changes, before + (c.published ? 1 : 0)) << c.name;
        const auto& b = checker.browsers();
        EXPECT_EQ(b.chrome->status(), c.chrome) << c.name;
        EXPECT_EQ(b.firefox->status(), c.firefox) << c.name;
        EXPECT_EQ(b.safari->status(), c.safari) << c.name;
        EXPECT_EQ(b.connectedCount(), c.connected) << c.name;
        EXPECT_FALSE(checker.skipTimer()) << c.name;
        if (std::string(c.name) == "duplicate bundle ids: the first") {
            EXPECT_EQ(b.chrome->name, "first");
        }
        if (std::string(c.name) == "an empty array: the defaults") {
            EXPECT_EQ(b.chrome, mnemix::SupportedBrowsers::chrome());
        }
        // Put back the state the next failing case keeps.
        if (c.published) {
            timers.advance(1.0);
            std::exchange(pending, {})(bytes(allThree.dump()));
        }
    }
}

TEST(BrowserExtensionInstallChecker, CountedStartsOneRequestAtATimeAndALostReplyTimesOut) {
    testsupport::ManualTimers timers;
    int sent = 0;
    bool linkUp = true;
    std::vector<std::function<void(std::optional<mnemix::Data>)>> replies;
    BrowserExtensionInstallChecker checker(
        [&](std::function<void(std::optional<mnemix::Data>)> reply) {
            if (!linkUp) return false;
            ++sent;
            replies.push_back(std::move(reply));
            return true;
        },
        timers.factory(), 10.0);

    checker.start();
    checker.start();
    EXPECT_EQ(checker.startCount(), 2);
    timers.advance(1.0);
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(checker.skipTimer());
    // Ticks while it is outstanding send nothing.
    timers.advance(3.0);
    EXPECT_EQ(sent, 1);
    replies.back()(bytes("[]"));
    EXPECT_FALSE(checker.skipTimer());
    timers.advance(1.0);
    EXPECT_EQ(sent, 2);
    replies.back()(bytes("[]"));

    // One stop of two: still polling.
    checker.stop();
    EXPECT_EQ(checker.startCount(), 1);
    timers.advance(1.0);
    EXPECT_EQ(sent, 3);

    // That reply never comes: after the time-out the polls go on.
    timers.advance(5.0);
    EXPECT_EQ(sent, 3);
    timers.advance(5.0);
    EXPECT_FALSE(checker.skipTimer());
    timers.advance(1.0);
    EXPECT_EQ(sent, 4);
    // The late answer still counts; the newer request stays the outstanding one.
    replies[2](bytes(json::array({browserRecord("com.google.Chrome", "connected")}).dump()));
    EXPECT_EQ(checker.browsers().chrome->status(), BrowserState::connected);
    EXPECT_TRUE(checker.skipTimer());
    replies.back()(bytes("[]"));

    // The link is down: nothing sent, the next tick tries again.
    linkUp = false;
    timers.advance(1.0);
    EXPECT_FALSE(checker.skipTimer());
    linkUp = true;
    timers.advance(1.0);
    EXPECT_EQ(sent, 5);

    // The last stop ends the polls and forgets the outstanding request; a
    // stop too many leaves the count at 0.
    checker.stop();
    checker.stop();
    EXPECT_EQ(checker.startCount(), 0);
    EXPECT_FALSE(checker.skipTimer());
    timers.advance(5.0);
    EXPECT_EQ(sent, 5);
    checker.start();
    timers.advance(1.0);
    EXPECT_EQ(sent, 6);
}
