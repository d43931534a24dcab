#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ManualTimers.h"
#include "browser/link/BrowserCommunicator.h"
#include "browser/link/SupportedBrowsers.h"
#include "browser/link/UserAgent.h"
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

}  // namespace
