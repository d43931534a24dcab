// test-labels: display
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BrowserStandIn.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "ManualTimers.h"
#include "browser/WebSession.h"
#include "browser/link/BrowserHandler.h"
#include "browser/link/BrowserLaunch.h"
#include "common/Failure.h"
#include "common/OpTask.h"
#include "monitor/WorkspaceApplications.h"

using namespace mnemix;
using testsupport::spinUntil;
using Ids = BrowserHandler::SessionIds;

namespace {

const std::string chrome = "com.google.Chrome";
const std::string firefox = "org.mozilla.firefox";

// The desktop files are read once per process: the stand-in's goes in first.
testsupport::BrowserStandIn standIn;
class StandInDesktopFile : public ::testing::Environment {
    void SetUp() override { standIn = testsupport::BrowserStandIn::install("google-chrome"); }
};
[[maybe_unused]] const auto* standInEnvironment = ::testing::AddGlobalTestEnvironment(new StandInDesktopFile);

std::string rejection(const Promise<Ids>& promise) {
    return promise.isRejected() ? errorText(promise.error()) : std::string("(not rejected)");
}

class BrowserLaunchTest : public ::testing::Test {
protected:
    struct Launch {
        std::string location;
        std::vector<std::string> arguments;
        bool operator==(const Launch&) const = default;
    };

    void SetUp() override {
        auto& env = BrowserLaunchEnvironment::shared();
        env.applicationLocation = [this](const std::string& id) -> std::optional<std::string> {
            if (!installed.count(id)) return std::nullopt;
            return "/apps/" + id + ".desktop";
        };
        env.launchApplication = [this](const std::string& location,
                                       const std::vector<std::string>& arguments) {
            launches.push_back({location, arguments});
            return launchError;
        };
        env.runningApplications = [this] { return running; };
        env.timers = timers.factory();
    }
    void TearDown() override {
        // Whatever still waits ends with its time-out.
        timers.advance(3600);
        EXPECT_TRUE(spinUntil([] { return BrowserHandler::waitingConnections().empty(); }));
        QCoreApplication::processEvents();
        for (auto& h : handlers) h->disconnect();
        BrowserLaunchEnvironment::reset();
    }

    // A handler whose extension has connected and whose window state is built.
    void registerSession(std::int64_t id, const std::string& bundleId, std::optional<std::string> profile) {
        auto h = BrowserHandler::make(nullptr);
        h->webSession = std::make_shared<WebSession>("guid-" + std::to_string(id), "agent", "port",
                                                     "extension", "1.0", Date::now(), bundleId, "");
        h->webSession->id = id;
        h->webSession->profileName = std::move(profile);
        BrowserHandler::addConnection(h);
        handlers.push_back(h);
    }
    static RunningApplication runningChrome() { return RunningApplication(4242, "google-chrome"); }

    testsupport::ManualTimers timers;
    std::set<std::string> installed = {chrome, firefox};
    std::optional<std::string> launchError;
    std::vector<RunningApplication> running;
    std::vector<Launch> launches;
    std::vector<std::shared_ptr<BrowserHandler>> handlers;
};

}  // namespace

TEST_F(BrowserLaunchTest, RegisteredSessionsAnswerAtOnceInRegistryOrder) {
    registerSession(5, chrome, "Work");
    registerSession(6, firefox, std::nullopt);
    registerSession(3, chrome, std::nullopt);
    struct Case {
        std::string bundleId;
        std::optional<std::string> profile;
        Ids ids;
    };
    const Case cases[] = {
        {chrome, std::nullopt, {5, 3}},
        {chrome, "Work", {5}},
        {firefox, std::nullopt, {6}},
    };
    for (const Case& c : cases) {
        auto promise = BrowserHandler::connectBrowser(c.bundleId, c.profile, 10);
        ASSERT_TRUE(promise.isFulfilled()) << c.bundleId << " " << c.profile.value_or("-");
        EXPECT_EQ(promise.get(), c.ids) << c.bundleId << " " << c.profile.value_or("-");
    }
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(BrowserHandler::waitingConnections().empty());
}

// Every failure answers the request with its reason, and the request no
// longer waits: a later registration finds nothing to fulfil.
TEST_F(BrowserLaunchTest, EveryRequestThatCannotBeMetIsRejectedAndLeavesTheWaitingList) {
    struct Case {
        const char* name;
        std::string bundleId;
        std::optional<std::string> profile;
        std::optional<std::string> launchError;
        bool running;
        std::string error;
        std::vector<Launch> launches;
    };
    const Case cases[] = {
        {"not installed",
         "com.apple.Safari",
         std::nullopt,
         std::nullopt,
         false,
         "NSWorkspace.shared.launchApplication no app found com.apple.Safari",
         {}},
        {"the launch fails",
         chrome,
         std::nullopt,
         "No such file",
         false,
         "NSWorkspace.shared.launchApplication failed com.google.Chrome No such file",
         {{"/apps/com.google.Chrome.desktop", {}}}},
        {"no extension within the time-out",
         firefox,
         std::nullopt,
         std::nullopt,
         false,
         "NSWorkspace.shared.launchApplication failed org.mozilla.firefox timed out",
         {{"/apps/org.mozilla.firefox.desktop", {}}}},
        {"a profile of a browser that runs",
         chrome,
         "Work",
         std::nullopt,
         true,
         "NSWorkspace.shared.launchApplication failed com.google.Chrome timed out",
         {{"/apps/com.google.Chrome.desktop", {"--profile-directory=Work"}}}},
    };
    for (const Case& c : cases) {
        launches.clear();
        launchError = c.launchError;
        running =
            c.running ? std::vector<RunningApplication>{runningChrome()} : std::vector<RunningApplication>{};
        auto promise = BrowserHandler::connectBrowser(c.bundleId, c.profile, 30);
        timers.advance(29.9);
        if (c.launchError || c.bundleId == "com.apple.Safari")
            EXPECT_EQ(rejection(promise), c.error) << c.name << ": at once";
        else
            EXPECT_TRUE(promise.isPending()) << c.name << ": waits the whole time-out";
        timers.advance(0.2);
        EXPECT_EQ(rejection(promise), c.error) << c.name;
        EXPECT_EQ(launches, c.launches) << c.name;
        EXPECT_TRUE(spinUntil([] { return BrowserHandler::waitingConnections().empty(); })) << c.name;
    }
    // Late registrations change nothing.
    registerSession(20, chrome, "Work");
    registerSession(21, firefox, std::nullopt);
}

// A profile reaches a browser through its launch arguments; the launch is
// watched until the browser runs.
TEST_F(BrowserLaunchTest, ProfilesGoWithTheLaunchArguments) {
    testsupport::LogCapture log;
    registerSession(5, chrome, "Home");
    auto work = BrowserHandler::connectBrowser(chrome, "Work", 30);
    auto firefoxWork = BrowserHandler::connectBrowser(firefox, "Work", 30);
    EXPECT_EQ(launches,
              (std::vector<Launch>{{"/apps/com.google.Chrome.desktop", {"--profile-directory=Work"}},
                                   {"/apps/org.mozilla.firefox.desktop", {"-P", "Work"}}}));
    timers.advance(2);
    EXPECT_FALSE(log.contains("Browser launch detected"));
    running = {runningChrome()};
    timers.advance(0.5);
    EXPECT_TRUE(log.contains("Browser launch detected; selecting profile from menu"));

    std::vector<std::string> lines;
    for (const auto& r : log.records())
        if (r.category == "Recorder.ConnectBrowser") lines.push_back(r.message);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"CONNECT com.google.Chrome - Work", "Sessions: 5 Home",
                                        "No active connection found", "Browser not running; launching now"}));
    EXPECT_TRUE(work.isPending());
    registerSession(7, chrome, "Work");
    EXPECT_TRUE(work.isFulfilled());
    EXPECT_TRUE(firefoxWork.isPending());
}

TEST_F(BrowserLaunchTest, OneRegistrationFulfilsEveryRequestItMatches) {
    auto any = BrowserHandler::connectBrowser(chrome, std::nullopt, 30);
    auto work = BrowserHandler::connectBrowser(chrome, "Work", 30);
    auto home = BrowserHandler::connectBrowser(chrome, "Home", 30);
    auto fox = BrowserHandler::connectBrowser(firefox, std::nullopt, 30);
    ASSERT_EQ(BrowserHandler::waitingConnections().size(), 4u);

    registerSession(11, chrome, "work");  // another profile: letter case counts
    EXPECT_TRUE(any.isFulfilled());
    EXPECT_TRUE(work.isPending());
    registerSession(12, chrome, "Work");
    ASSERT_TRUE(work.isFulfilled());
    EXPECT_EQ(any.get(), Ids{11});
    EXPECT_EQ(work.get(), Ids{12});
    EXPECT_TRUE(home.isPending());
    EXPECT_TRUE(fox.isPending());
    std::vector<std::string> left;
    for (const auto& w : BrowserHandler::waitingConnections())
        left.push_back(w.bundleId + " " + w.profile.value_or("-"));
    EXPECT_EQ(left, (std::vector<std::string>{"com.google.Chrome Home", "org.mozilla.firefox -"}));
}

// The real desktop: the stand-in's desktop file is found under Chrome's
// desktop id, its program starts with the profile, a second profile goes to
// the running one, and the sessions that register answer the requests.
TEST(BrowserLaunchDesktop, LaunchesTheBrowsersDesktopFileWithTheProfile) {
    BrowserLaunchEnvironment::reset();
    auto work = BrowserHandler::connectBrowser(chrome, "Work", 60);
    ASSERT_TRUE(spinUntil([] { return standIn.launches().size() == 1; }, testsupport::hangGuard));
    EXPECT_EQ(standIn.launches()[0], QStringList{"--profile-directory=Work"});
    ASSERT_TRUE(spinUntil(
        [] {
            for (const auto& app : WorkspaceApplications::current())
                if (isApplication(app, chrome)) return true;
            return false;
        },
        testsupport::hangGuard))
        << "the stand-in's window counts as Chrome";

    // The running browser gets the second profile; its extension never
    // comes, and the request ends with its time-out all the same.
    auto home = BrowserHandler::connectBrowser(chrome, "Home", 3);
    ASSERT_TRUE(spinUntil([] { return standIn.launches().size() == 2; }, testsupport::hangGuard));
    EXPECT_EQ(standIn.launches()[1], QStringList{"--profile-directory=Home"});

    auto h = BrowserHandler::make(nullptr);
    h->webSession =
        std::make_shared<WebSession>("g", "agent", "port", "extension", "1.0", Date::now(), chrome, "");
    h->webSession->id = 77;
    h->webSession->profileName = "Work";
    BrowserHandler::addConnection(h);
    ASSERT_TRUE(work.isFulfilled());
    EXPECT_EQ(work.get(), Ids{77});
    ASSERT_TRUE(spinUntil([&] { return !home.isPending(); }, testsupport::hangGuard));
    EXPECT_EQ(rejection(home), "NSWorkspace.shared.launchApplication failed com.google.Chrome timed out");
    EXPECT_TRUE(spinUntil([] { return BrowserHandler::waitingConnections().empty(); }));
    h->disconnect();
    standIn.quitAll();
}
