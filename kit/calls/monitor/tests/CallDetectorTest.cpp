// The call detector and its Zoom reader over a scripted accessibility tree,
// with hand-driven timers and clock.
#include <gtest/gtest.h>

#include <cmath>

#include "ManualTimers.h"
#include "calls/core/CallDatabase.h"
#include "calls/monitor/CallDetector.h"
#include "calls/monitor/CallIds.h"
#include "monitor/tests/FakeAccessibility.h"

using namespace mnemix;
namespace ax = platform::ax;
namespace attr = platform::ax::attr;
using axfake::FakeElement;

namespace {

constexpr double epoch = 1'700'000'000.0;

struct Node {
    ax::AXUIElement element;
    std::shared_ptr<FakeElement> fake;
};

Node node(const char* role, std::vector<std::pair<QString, QString>> texts = {},
          std::vector<Node> children = {}) {
    auto fake = std::make_shared<FakeElement>();
    fake->set(attr::role, QString::fromLatin1(role));
    for (auto& [name, value] : texts) fake->set(name, value);
    std::vector<ax::AXUIElement> elements;
    for (auto& child : children) elements.push_back(child.element);
    fake->set(attr::children, elements);
    return {ax::AXUIElement(fake), fake};
}

Node label(const QString& text) {
    return node("AXStaticText", {{attr::value, text}});
}

Node tile(const QString& name) {
    return node("AXGroup", {{attr::roleDescription, "Video render"}}, {label(name)});
}

Node button(std::vector<std::pair<QString, QString>> texts) {
    return node("AXButton", std::move(texts));
}

struct Event {
    std::string name;
    CallInformation call;
};

class Recording : public CallDetectorDelegate {
public:
    std::vector<Event> events;
    void callDidStart(const CallInformation& c) override { events.push_back({"start", c}); }
    void callInformationDidUpdate(const CallInformation& c) override { events.push_back({"update", c}); }
    void callInformationDidFail(const CallInformation& c) override { events.push_back({"fail", c}); }
    void participantsDidChange(const CallInformation& c) override { events.push_back({"participants", c}); }
    void callDidEnd(const CallInformation& c) override { events.push_back({"end", c}); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
};

class CallDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CallDetectorDesktop desktop;
        desktop.applications = [this] { return apps; };
        desktop.applicationElement = [this](std::int32_t) { return zoomApp.element; };
        desktop.observeApplications = [this](std::function<void(const MeetingApplication&, bool)> handler) {
            applicationHandler = std::move(handler);
            return std::shared_ptr<void>();
        };
        desktop.printLine = [this](const std::string& line) { printed.push_back(line); };
        detector = std::make_shared<CallDetector>(
            desktop, timers.factory(), [this] { return Date::fromTimeIntervalSince1970(epoch + timers.now); },
            [this](std::function<void()> task) { posted.push_back(std::move(task)); },
            [](Date date) { return static_cast<std::int64_t>(std::trunc(date.timeIntervalSince1970())); });
        delegate = std::make_shared<Recording>();
        detector->addDelegate(delegate);
    }

    void meeting(std::vector<Node> windowChildren) {
        std::vector<Node> windows;
        windows.push_back(node("AXWindow", {{attr::title, "Zoom Meeting"}}, std::move(windowChildren)));
        std::vector<ax::AXUIElement> elements;
        for (auto& w : windows) elements.push_back(w.element);
        zoomApp.fake->set(attr::windows, elements);
        apps = {{10, zoomBundleIdentifier, "Zoom"}, {10, "us.zoom.cpthost", "Zoom"}};
    }
    void meetingEnds() { apps = {{10, zoomBundleIdentifier, "Zoom"}}; }
    void runPosted() {
        auto tasks = std::exchange(posted, {});
        for (auto& task : tasks) task();
    }
    std::vector<std::string> participants() const {
        return detector->callInformation() ? detector->callInformation()->participants
                                           : std::vector<std::string>{};
    }

    testsupport::ManualTimers timers;
    std::vector<MeetingApplication> apps;
    Node zoomApp = node("AXApplication");
    std::vector<std::function<void()>> posted;
    std::vector<std::string> printed;
    std::function<void(const MeetingApplication&, bool)> applicationHandler;
    std::shared_ptr<CallDetector> detector;
    std::shared_ptr<Recording> delegate;
};

}  // namespace

TEST_F(CallDetectorTest, AMeetingStartsGainsParticipantsAndEndsOneSecondAfterItsLastReading) {
    meeting({tile("Ann (Host)"), tile("Bob")});
    detector->start();
    ASSERT_TRUE(detector->isPolling());
    timers.advance(2.0);
    ASSERT_EQ(delegate->names(), (std::vector<std::string>{"start"}));
    const CallInformation started = delegate->events[0].call;
    EXPECT_EQ(started.callId, static_cast<std::int64_t>(epoch + 2.0));
    EXPECT_EQ(started.appName, CallAppName::zoom);
    EXPECT_EQ(started.participants, (std::vector<std::string>{"Ann", "Bob"}));

    meeting({tile("Ann (Host)"), tile("Bob"), tile("Carol is connecting to audio")});
    timers.advance(2.0);
    EXPECT_EQ(participants(), (std::vector<std::string>{"Ann", "Bob", "Carol"}));
    ASSERT_EQ(delegate->names().back(), "participants");

    // Left participants stay; an unchanged reading tells nobody.
    meeting({tile("Ann (Host)")});
    timers.advance(2.0);
    EXPECT_EQ(participants(), (std::vector<std::string>{"Ann", "Bob", "Carol"}));
    EXPECT_EQ(delegate->events.size(), 2u);

    // The last reading was at 6.0: not at 10.0 or 11.0 (exactly 5 s), but
    // past 5 s the call ends at 7.0.
    meetingEnds();
    timers.now = 10.0;
    detector->checkForCalls();
    timers.now = 11.0;
    detector->checkForCalls();
    EXPECT_FALSE(detector->callInformation()->endDate);
    timers.now = 11.1;
    detector->checkForCalls();
    ASSERT_EQ(delegate->names().back(), "end");
    EXPECT_EQ(detector->callInformation()->endDate, Date::fromTimeIntervalSince1970(epoch + 7.0));
    // Ending again changes nothing; the next reading opens a new call.
    detector->finalizeCall();
    EXPECT_EQ(delegate->events.size(), 3u);
    meeting({});
    timers.now = 20.0;
    detector->checkForCalls();
    EXPECT_EQ(delegate->names().back(), "start");
    EXPECT_NE(delegate->events.back().call.callId, started.callId);
    EXPECT_TRUE(participants().empty());
}

TEST_F(CallDetectorTest, PollingFollowsZoomsLaunchAndEndAndStopsWithoutMeetingApplications) {
    detector->start();
    EXPECT_FALSE(detector->isPolling());
    applicationHandler({11, slackBundleIdentifier, "Slack"}, true);
    EXPECT_FALSE(detector->isPolling());
    meeting({tile("Ann")});
    applicationHandler({10, zoomBundleIdentifier, "Zoom"}, true);
    ASSERT_TRUE(detector->isPolling());
    timers.advance(2.0);
    ASSERT_EQ(delegate->names(), (std::vector<std::string>{"start"}));
    applicationHandler({10, zoomBundleIdentifier, "Zoom"}, false);
    EXPECT_FALSE(detector->isPolling());
    EXPECT_EQ(delegate->names().back(), "end");
    EXPECT_EQ(detector->callInformation()->endDate, Date::fromTimeIntervalSince1970(epoch + 3.0));

    // Only Slack: polls go on and never report a huddle.
    apps = {{11, slackBundleIdentifier, "Slack"}};
    detector->resumePolling();
    timers.advance(10.0);
    EXPECT_TRUE(detector->isPolling());
    EXPECT_EQ(delegate->events.size(), 2u);
    // Neither application: polling stops.
    apps.clear();
    timers.advance(2.0);
    EXPECT_FALSE(detector->isPolling());
}

TEST_F(CallDetectorTest, NoMeetingHelperMeansNoReadingAndUnreadableWindowsAnEmptyOne) {
    meeting({tile("Ann")});
    meetingEnds();
    EXPECT_EQ(detector->touchZoomCall(apps[0]), std::nullopt);
    meeting({tile("Ann")});
    zoomApp.fake->fail(attr::windows, ax::AXErrorCode::apiDisabled);
    EXPECT_EQ(detector->touchZoomCall(apps[0]), std::set<std::string>{});
    zoomApp.fake->set(attr::windows, std::vector<ax::AXUIElement>{});
    EXPECT_EQ(detector->touchZoomCall(apps[0]), std::set<std::string>{});
}

TEST(CallDetectorRules, ParticipantSuffixes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ann is connecting to audio", "Ann"},
        {"Ann did not connect to audio", "Ann"},
        {"Ann (Host) (me)", "Ann (Host)"},
        {"Ann (me) (me)", "Ann"},
        {"Ann (Co-host)", "Ann"},
        {"Ann (Guest)", "Ann (Guest)"},
        {"Ann (HOST)", "Ann (HOST)"},
        {"Ann", "Ann"},
    };
    for (const auto& [label, stripped] : cases)
        EXPECT_EQ(CallDetector::strippingParticipantSuffix(label), stripped) << label;
}

TEST(CallDetectorRules, MergingIntoAnOpenCall) {
    struct Case {
        std::set<std::string> before;
        std::set<std::string> reading;
        std::set<std::string> after;
        bool changed;
    };
    const std::vector<Case> cases = {
        {{"Ann"}, {"Bob is connecting to audio"}, {"Ann", "Bob"}, true},
        {{"Ann"}, {"Bob connected to audio"}, {"Ann", "Bob"}, true},
        {{"Ann"}, {"Ann (Guest)"}, {"Ann (Guest)"}, true},
        {{"Ann"}, {"Ann"}, {"Ann"}, false},
        {{"Ann"}, {" is connecting"}, {"Ann"}, false},
    };
    for (const auto& c : cases) {
        auto set = c.before;
        EXPECT_EQ(CallDetector::mergeParticipants(set, c.reading), c.changed);
        EXPECT_EQ(set, c.after);
    }
}

TEST_F(CallDetectorTest, TheReaderCollectsTilesTheGalleryAndTheParticipantsList) {
    auto described =
        node("AXGroup", {{attr::roleDescription, "video render"}, {attr::description, " Dan , video on"}});
    auto grid = node("AXGroup", {{attr::roleDescription, "Grid View"}}, {tile("Eve"), label("not a tile")});
    auto row = [](std::vector<Node> cellChildren) {
        return node("AXRow", {}, {node("AXCell", {}, cellChildren)});
    };
    auto valueless = node("AXStaticText");
    auto list = node("AXScrollArea", {},
                     {node("AXOutline", {{attr::description, "Participants list, 3 people"}},
                           {row({label("Fay (Host)")}), row({valueless, label("Gus")}), node("AXButton")})});
    meeting({tile("Ann (Host)"), described, grid, list});
    EXPECT_EQ(detector->touchZoomCall(apps[0]), (std::set<std::string>{"Ann", "Dan", "Eve", "Fay"}));
    // A tile label with another addition replaces the bare name.
    meeting({tile("Ann"), tile("Ann (Guest)")});
    EXPECT_EQ(detector->touchZoomCall(apps[0]), (std::set<std::string>{"Ann (Guest)"}));
}

TEST_F(CallDetectorTest, TheInformationButtonIsPressedAtMostFiveTimesPerCall) {
    auto helpButton = button({{attr::help, "Meeting information"}});
    auto laterHelp = button({{attr::identifier, "Meeting security"}});
    auto topBar = button({{attr::identifier, "meetingTopBarInfoButton"}});
    meeting({helpButton, laterHelp, tile("Ann")});
    detector->start();
    timers.advance(2.0);
    runPosted();
    // Among help-matched buttons the last wins.
    EXPECT_TRUE(helpButton.fake->actions.empty());
    EXPECT_EQ(laterHelp.fake->actions.size(), 1u);
    EXPECT_EQ(detector->pollInterval(), 0.5);

    // The top-bar button wins over a help button before it, and help
    // buttons after it are ignored.
    meeting({laterHelp, topBar, helpButton, tile("Ann")});
    for (int i = 0; i < 5; ++i) {
        timers.advance(0.5);
        runPosted();
    }
    EXPECT_EQ(topBar.fake->actions.size(), 4u);
    EXPECT_EQ(laterHelp.fake->actions.size(), 1u);
    EXPECT_EQ(detector->informationState(), CallDetector::InformationState::failed);
    EXPECT_EQ(printed.size(), 5u);
    EXPECT_EQ(printed[0], "PRESSING INFO BUTTON");
    const auto names = delegate->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "fail"), 1);
    timers.advance(0.5);
    runPosted();
    EXPECT_EQ(topBar.fake->actions.size(), 4u);
}

TEST_F(CallDetectorTest, MeetingInformationGivesTitleNumberAndHost) {
    struct Case {
        const char* name;
        std::vector<Node> popup;
        std::optional<std::string> title;
        std::optional<std::int64_t> meetingId;
        std::optional<std::string> host;
        CallDetector::InformationState state;
    };
    std::vector<Case> cases;
    cases.push_back({"number with blanks",
                     {label("  Weekly sync\n"), node("AXTextField", {{attr::value, "123 456 789"}}),
                      node("AXGroup", {{attr::description, "Host  Ann  Lee"}})},
                     "Weekly sync",
                     123456789,
                     "Ann Lee",
                     CallDetector::InformationState::obtained});
    cases.push_back({"other separators are no number",
                     {label("Weekly sync"), label("123-456")},
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     CallDetector::InformationState::requested});
    cases.push_back({"a group with a title only",
                     {node("AXGroup", {}, {label("Standup")})},
                     "Standup",
                     0,
                     std::nullopt,
                     CallDetector::InformationState::obtained});
    cases.push_back({"a number without a title",
                     {node("AXTextField", {{attr::value, "42"}})},
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     CallDetector::InformationState::failed});
    for (auto& c : cases) {
        SetUp();
        auto info = button({{attr::help, "Meeting information"}});
        meeting({info, tile("Ann")});
        detector->checkForCalls();
        runPosted();
        ASSERT_EQ(detector->informationState(), CallDetector::InformationState::requested) << c.name;
        const std::size_t updatesBefore = delegate->events.size();
        detector->readMeetingInformation([&] {
            std::vector<ax::AXUIElement> elements;
            for (auto& n : c.popup) elements.push_back(n.element);
            return elements;
        }());
        const auto& call = *detector->callInformation();
        EXPECT_EQ(call.title, c.title) << c.name;
        EXPECT_EQ(call.meetingId, c.meetingId) << c.name;
        EXPECT_EQ(call.host, c.host) << c.name;
        EXPECT_EQ(detector->informationState(), c.state) << c.name;
        const bool updated = c.state == CallDetector::InformationState::obtained;
        EXPECT_EQ(delegate->events.size(), updatesBefore + (updated ? 1 : 0)) << c.name;
        if (c.state != CallDetector::InformationState::requested) {
            // Pressed again to close the popup, and polling back to 2 s.
            EXPECT_EQ(info.fake->actions.size(), 2u) << c.name;
            EXPECT_EQ(detector->pollInterval(), 2.0) << c.name;
        }
    }
}

TEST(CallIds, RecordingsStartedInOneSecondGetTheirOwnIds) {
    const Date start = Date::fromTimeIntervalSince1970(4'000'000'000.5);
    const std::int64_t first = newCallId(start);
    EXPECT_EQ(first, 4'000'000'000);
    const std::int64_t second = newCallId(start);
    EXPECT_EQ(second, first + 1);
    const std::int64_t third = newCallId(start, [&](std::int64_t id) { return id == second + 1; });
    EXPECT_EQ(third, second + 2);
}

TEST(CallRecord, AnEmptyParticipantListIsNone) {
    CallInformation info;
    info.callId = 5;
    info.appName = CallAppName::zoom;
    info.host = "Ann";
    const Call call = callFromInformation(info);
    EXPECT_EQ(call.appName, "Zoom");
    EXPECT_EQ(call.participants, std::nullopt);
    info.participants = {"Ann"};
    EXPECT_EQ(callFromInformation(info).participants, std::optional<std::vector<std::string>>({"Ann"}));
}
