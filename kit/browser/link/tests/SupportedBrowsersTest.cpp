#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "ManualTimers.h"
#include "browser/link/BrowserCommunicator.h"
#include "browser/link/SupportedBrowsers.h"
#include "browser/link/UserAgent.h"
#include "common/OpTask.h"
#include "history/ActiveWindow.h"
#include "monitor/SystemMonitor.h"

namespace {

using namespace mnemix;

TEST(UserAgent, NamesTheBrowser) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"Chrome",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36",
         "Chrome"},
        {"Edge is not Chrome",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36 "
         "Edg/120.0.2210.91",
         "Edge"},
        {"Opera is not Chrome",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
         "Safari/537.36 "
         "OPR/105.0.0.0",
         "Opera"},
        {"Firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox"},
        {"Safari",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.2 Safari/605.1.15",
         "Safari"},
        {"Chromium",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chromium/120.0.6099.71 "
         "Chrome/120.0.6099.71 Safari/537.36",
         "Chromium"},
        {"no browser", "curl/8.0", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(UserAgent::parse(c.text).browserName, c.name) << c.what;
    EXPECT_EQ(UserAgent::parse(cases[0].text).browserVersion, "120.0.0.0");
}

TEST(BrowserCommunicatorPort, ParsesTheEnvironmentValue) {
    struct Case {
        std::optional<std::string_view> value;
        std::uint16_t port;
    };
    const Case cases[] = {
        {std::nullopt, 46382}, {"", 46382},      {"abc", 46382}, {"65536", 46382}, {"-1", 46382},
        {"12x", 46382},        {" 80", 46382},   {"+", 46382},   {"0", 0},         {"1", 1},
        {"+8080", 8080},       {"65535", 65535}, {"00081", 81},  {"-0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserCommunicator::portFrom(c.value), c.port)
            << (c.value ? std::string(*c.value) : "unset");
}

TEST(BrowserState, TextsAndIndicator) {
    struct Case {
        BrowserState state;
        const char* text;
        bool indicator;
    };
    const Case cases[] = {
        {BrowserState::notStarted, "notStarted", false},
        {BrowserState::runningAndNotConnected, "runningAndNotConnected", true},
        {BrowserState::appNeedsUpdate, "appNeedsUpdate", true},
        {BrowserState::extNeedsUpdate, "extNeedsUpdate", true},
        {BrowserState::connected, "connected", false},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(browserStateText(c.state), c.text);
        EXPECT_EQ(browserStateFrom(c.text), c.state);
        EXPECT_EQ(showIndicator(c.state), c.indicator) << c.text;
    }
    EXPECT_FALSE(browserStateFrom("running"));
}

// Window records hold the Linux identity of their application (desktop id,
// else executable); each listed browser counts under any of its names.
TEST(SupportedBrowsers, WindowRecordsOfListedBrowsersCount) {
    installSupportedBrowserIds();
    struct Case {
        const char* bundleIdentifier;
        bool supported;
    };
    const Case cases[] = {
        {"google-chrome", true},
        {"google-chrome-stable", true},
        {"com.google.Chrome", true},
        {"firefox-esr", true},
        {"firefox", true},
        {"org.mozilla.firefox", true},
        {"com.apple.Safari", true},
        {"brave-browser", false},
        {"org.gnome.TextEditor", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ActiveWindow w;
        w.bundleIdentifier = c.bundleIdentifier;
        EXPECT_EQ(w.isSupportedBrowser(), c.supported) << c.bundleIdentifier;
    }
    ActiveWindow::setSupportedBrowserIds({});
}

TEST(SupportedBrowsers, RecordsAndJSON) {
    const auto& list = SupportedBrowsers::shared().browsers;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->bundleId, "com.google.Chrome");
    EXPECT_EQ(list[1]->detectedName, "Firefox");
    EXPECT_EQ(list[2]->name, "Safari");
    EXPECT_EQ(list[0]->version, "1.0.13");

    Browser b("Google Chrome", "Chrome", "com.google.Chrome", "https://example.org/ext", "1.0.13");
    b.installURL = "file:///usr/share/applications/google-chrome.desktop";
    const auto j = b.json();
    EXPECT_EQ(
        j.dump(),
        R"({"name":"Google Chrome","bundleId":"com.google.Chrome","extensionUrl":"https://example.org/ext",)"
        R"("status":"notStarted","installURL":"file:///usr/share/applications/google-chrome.desktop"})");
    b.installURL.reset();
    EXPECT_FALSE(b.json().contains("installURL"));
    auto back = Browser::fromJSON(j);
    EXPECT_EQ(back->installURL, "file:///usr/share/applications/google-chrome.desktop");
    EXPECT_TRUE(back->detectedName.empty());
    auto bad = j;
    bad["status"] = "sleeping";
    EXPECT_ANY_THROW(Browser::fromJSON(bad));
}

class Delegate : public BrowserExtensionsHelperDelegate {
public:
    void didChangeBrowserState(bool partlyOK) override { told.push_back(partlyOK); }
    std::vector<bool> told;
};

// Process events drive the states; the delegate hears the flag 3 s after a
// change, the first time always and later only when it changes.
TEST(BrowserExtensionsHelper, StatusFollowsProcessesAndConnections) {
    testsupport::ManualTimers timers;
    std::set<std::string> running;
    auto helper = std::make_shared<BrowserExtensionsHelper>(
        timers.factory(), [&] { return running; }, 2.0);
    BrowserExtensionsHelper::setShared(helper);
    auto delegate = std::make_shared<Delegate>();
    helper->delegate = delegate;
    auto& chrome = *SupportedBrowsers::chrome();
    helper->refresh();  // nothing runs: no change, no check
    timers.advance(5);
    EXPECT_TRUE(delegate->told.empty());

    running = {"com.google.Chrome"};
    timers.advance(2);  // the poll sees the launch
    EXPECT_EQ(chrome.status(), BrowserState::runningAndNotConnected);
    EXPECT_FALSE(helper->partlyOK());
    timers.advance(3);
    EXPECT_EQ(delegate->told, std::vector<bool>{false});

    // Setting the state it has prints nothing and schedules nothing.
    chrome.setStatus(BrowserState::runningAndNotConnected);
    timers.advance(3);
    EXPECT_EQ(delegate->told, std::vector<bool>{false});

    chrome.setStatus(BrowserState::connected);
    timers.advance(3);
    EXPECT_EQ(delegate->told, (std::vector<bool>{false, true}));

    running.clear();
    timers.advance(2);
    EXPECT_EQ(chrome.status(), BrowserState::notStarted);
    timers.advance(3);
    EXPECT_EQ(delegate->told, (std::vector<bool>{false, true}));  // still true: nothing runs

    // Unknown applications and other notifications change nothing.
    helper->notificationCenter({SystemNotificationName::willLaunchApplication,
                                std::map<std::string, std::any>{
                                    {NSWorkspaceApplicationKey, RunningApplication(1, "org.example.x")}}});
    helper->notificationCenter(
        {SystemNotificationName::didLaunchApplication,
         std::map<std::string, std::any>{
             {NSWorkspaceApplicationKey, RunningApplication(1, "com.google.Chrome")}}});
    EXPECT_EQ(chrome.status(), BrowserState::notStarted);
    BrowserExtensionsHelper::setShared(nullptr);
}

using State = Browser::BrowserConnectionState::State;
using Connection = Browser::BrowserExtensionConnection;
using Version = Browser::BrowserExtensionVersion;

template <class T>
T settledValue(const Promise<T>& promise) {
    EXPECT_TRUE(testsupport::spinUntil([&] { return !promise.isPending(); }));
    EXPECT_TRUE(promise.isFulfilled()) << (promise.isRejected() ? errorText(promise.error()) : "pending");
    return promise.isFulfilled() ? promise.get() : T{};
}

TEST(ExtensionVersionCheck, ReadsTheRecordersAndThePublishedLists) {
    const std::vector<std::map<std::string, std::string>> installed = {
        {{"browserName", "Firefox"}, {"userAgent", "ua"}, {"extensionVersion", "1.0.12"}},
        {{"browserName", "Google Chrome"}, {"extensionVersion", "1.0.13"}},
    };
    EXPECT_EQ(settledValue(Browser::getBrowserExtensionConnections(
                  Promise<std::vector<std::map<std::string, std::string>>>::fulfilled(installed))),
              (std::vector<Connection>{{"Firefox", "ua", "1.0.12"}, {"Google Chrome", "<nil>", "1.0.13"}}));

    struct Case {
        const char* name;
        nlohmann::json published;
        std::vector<Version> versions;
    };
    const Case cases[] = {
        {"both, Firefox first",
         {{"chromeExtensionVersion", "1.0.14"}, {"firefoxExtensionVersion", "1.0.15"}, {"other", "x"}},
         {{"firefox", "1.0.15"}, {"chrome", "1.0.14"}}},
        {"a number is no version",
         {{"chromeExtensionVersion", 14}, {"firefoxExtensionVersion", "1.0.15"}},
         {{"firefox", "1.0.15"}}},
        {"nothing published", nlohmann::json::object(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settledValue(
                      Browser::getBrowserExtensionVersions(Promise<nlohmann::json>::fulfilled(c.published))),
                  c.versions)
            << c.name;
}

TEST(ExtensionVersionCheck, PairsEachConnectionWithItsBrowsersPublishedVersion) {
    const std::vector<Version> published = {{"firefox", "1.0.15"}, {"chrome", "1.0.14"}};
    struct Case {
        const char* browserName;
        std::vector<Version> published;
        std::optional<Version> paired;
        State state;
    };
    const Case cases[] = {
        {"Google Chrome", published, Version{"chrome", "1.0.14"}, State::unkown},
        {"Firefox", published, Version{"firefox", "1.0.15"}, State::unkown},
        {"FIREFOX Developer Edition", published, Version{"firefox", "1.0.15"}, State::unkown},
        {"Safari", published, std::nullopt, State::noPublishedVersionAvailable},
        {"nil", published, std::nullopt, State::noPublishedVersionAvailable},
        {"Google Chrome", {{"firefox", "1.0.15"}}, std::nullopt, State::noPublishedVersionAvailable},
        {"Google Chrome", {{"Chrome", "9"}}, std::nullopt, State::noPublishedVersionAvailable},
    };
    for (const Case& c : cases) {
        const Connection connection{c.browserName, "ua", "1.0.1"};
        const auto states = settledValue(
            Browser::checkBrowserConnectionVersions(Promise<std::vector<Connection>>::fulfilled({connection}),
                                                    Promise<std::vector<Version>>::fulfilled(c.published)));
        ASSERT_EQ(states.size(), 1u) << c.browserName;
        EXPECT_EQ(states[0].connection, connection) << c.browserName;
        EXPECT_EQ(states[0].lastPublishedVersion, c.paired) << c.browserName;
        EXPECT_EQ(states[0].state, c.state) << c.browserName;
    }
    EXPECT_TRUE(settledValue(Browser::checkBrowserConnectionVersions(
                                 Promise<std::vector<Connection>>::fulfilled({}),
                                 Promise<std::vector<Version>>::fulfilled(published)))
                    .empty());
}

TEST(ExtensionVersionCheck, AFailedInputFailsThePairing) {
    const auto failed = [](const char* text) {
        return Promise<std::vector<Version>>::rejectedWith(std::runtime_error(text));
    };
    auto pairing = Browser::checkBrowserConnectionVersions(
        Promise<std::vector<Connection>>::fulfilled({{"Firefox", "ua", "1"}}), failed("offline"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !pairing.isPending(); }));
    EXPECT_EQ(errorText(pairing.error()), "offline");

    // Without a cloud client the published list cannot be read, and the
    // check fails as a read without a dictionary does.
    auto versions = Browser::getBrowserExtensionVersions(PublishedExtensionReleases::readDevelopment());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !versions.isPending(); }));
    EXPECT_EQ(errorText(versions.error()), "observeSingleEvent failed");

    struct Published : PublishedExtensionReleases {
        Promise<nlohmann::json> development() override {
            return Promise<nlohmann::json>::fulfilled({{"chromeExtensionVersion", "2"}});
        }
    };
    PublishedExtensionReleases::setShared(std::make_shared<Published>());
    EXPECT_EQ(
        settledValue(Browser::getBrowserExtensionVersions(PublishedExtensionReleases::readDevelopment())),
        (std::vector<Version>{{"chrome", "2"}}));
    PublishedExtensionReleases::setShared(nullptr);
}

}  // namespace
