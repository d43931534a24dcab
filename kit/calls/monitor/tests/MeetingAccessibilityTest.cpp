// test-labels: display dbus
// The call detector against a meeting application on the accessibility
// bus (MeetingStandIn.h).

#include <gtest/gtest.h>

#include <QDir>

#include "EventLoop.h"
#include "MeetingStandIn.h"
#include "Screenshots.h"
#include "calls/monitor/CallDetector.h"
#include "platform/atspi/AXObserver.h"

using namespace mnemix;

namespace {

class Reports : public CallDetectorDelegate {
public:
    std::vector<std::pair<std::string, CallInformation>> events;
    void callDidStart(const CallInformation& c) override { events.push_back({"start", c}); }
    void callInformationDidUpdate(const CallInformation& c) override { events.push_back({"update", c}); }
    void callInformationDidFail(const CallInformation& c) override { events.push_back({"fail", c}); }
    void participantsDidChange(const CallInformation& c) override { events.push_back({"participants", c}); }
    void callDidEnd(const CallInformation& c) override { events.push_back({"end", c}); }
    const CallInformation* last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return &it->second;
        return nullptr;
    }
};

}  // namespace

TEST(MeetingAccessibility, AMeetingOnTheBusIsDetectedNamedAndEnded) {
    meetingtest::MeetingStandIn meeting;
    ASSERT_TRUE(meeting.start());
    ASSERT_TRUE(platform::ax::Accessibility::shared().isProcessTrusted()) << "no accessibility bus";

    auto detector = std::make_shared<CallDetector>();
    auto reports = std::make_shared<Reports>();
    detector->addDelegate(reports);
    // The window manager maps the window a moment after it is shown.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        if (!detector->isPolling()) detector->start();
        return detector->isPolling();
    })) << "the meeting application was not seen running";

    ASSERT_TRUE(testsupport::spinUntil([&] {
        const CallInformation* call = reports->last("start");
        if (!call) call = reports->last("participants");
        return detector->callInformation() &&
               detector->callInformation()->participants == std::vector<std::string>{"Ann", "Bob", "Carol"};
    })) << "participants: "
        << (detector->callInformation() ? detector->callInformation()->participants.size() : 0);
    ASSERT_TRUE(reports->last("start"));
    EXPECT_EQ(reports->last("start")->appName, CallAppName::zoom);

    ASSERT_TRUE(meeting.said("popup"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return reports->last("update") != nullptr; }));
    const CallInformation named = *reports->last("update");
    EXPECT_EQ(named.title, std::optional<std::string>("Weekly sync"));
    EXPECT_EQ(named.meetingId, std::optional<std::int64_t>(123456789));
    EXPECT_EQ(named.host, std::optional<std::string>("Ann Lee"));
    EXPECT_EQ(detector->informationState(), CallDetector::InformationState::obtained);
    QDir().mkpath(testsupport::screenshotFolder() + "/MeetingAccessibilityTest");
    EXPECT_FALSE(testsupport::saveScreenScreenshot("MeetingAccessibilityTest/meeting").empty());

    ASSERT_TRUE(meeting.end());
    const Date ended = Date::now();
    ASSERT_TRUE(testsupport::spinUntil([&] { return reports->last("end") != nullptr; }));
    const Date reported = Date::now();
    const CallInformation finished = *reports->last("end");
    ASSERT_TRUE(finished.endDate);
    // One second after the last reading, which came at most one poll
    // before the window closed; reported only after more than 5 s.
    EXPECT_LE(finished.endDate->timeIntervalSince(ended), 1.0);
    EXPECT_GE(finished.endDate->timeIntervalSince(ended), -1.5);
    EXPECT_GT(reported.timeIntervalSince(*finished.endDate), 4.0);
    EXPECT_EQ(finished.callId, named.callId);
}
