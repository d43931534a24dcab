#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/RecorderCallMonitor.h"
#include "calls/core/ChangeStream.h"
#include "calls/monitor/CallInformation.h"
#include "common/MainTimer.h"
#include "platform/atspi/AXElement.h"

namespace mnemix {

class Call;

// A running application as the detector sees it: its process and the
// macOS bundle identifier the platform table gives it.
struct MeetingApplication {
    std::int32_t processIdentifier = 0;
    std::string bundleIdentifier;
    std::optional<std::string> localizedName;
};

inline constexpr char zoomBundleIdentifier[] = "us.zoom.xos";
inline constexpr char slackBundleIdentifier[] = "com.tinyspeck.slackmacgap";

// What the detector reads of the desktop; tests hand in their own.
struct CallDetectorDesktop {
    // The running applications in the workspace's order.
    std::function<std::vector<MeetingApplication>()> applications;
    // The accessibility element of an application.
    std::function<platform::ax::AXUIElement(std::int32_t pid)> applicationElement;
    // Whether accessibility can be used; asked once at creation.
    std::function<bool()> isTrusted;
    // Asks the session to turn accessibility on.
    std::function<void()> requestTrust;
    // Workspace launches and terminations: `handler` gets the application
    // and whether it launched; none after the token goes.
    std::function<std::shared_ptr<void>(std::function<void(const MeetingApplication&, bool launched)>)>
        observeApplications;
    // "PRESSING INFO BUTTON" and the like.
    std::function<void(const std::string& line)> printLine;

    // The session's: X clients and /proc named through the platform table,
    // AT-SPI, the system monitor's workspace notices, standard output. On
    // Linux Zoom holds its meetings in its own process: while it shows a
    // window titled "Zoom Meeting" or "Zoom Webinar", that process stands
    // for the meeting helper "us.zoom.cpthost".
    static CallDetectorDesktop system();
};

// The first running application with this bundle identifier (exact).
std::optional<MeetingApplication> runningApplication(const std::vector<MeetingApplication>& apps,
                                                     const std::string& bundleIdentifier);

// Notices Zoom meetings from the meeting application's processes and its
// accessibility tree, keeps the current call and reports every change.
// Polls every 2 s (0.5 s while the meeting-information button is pressed);
// ends the call when no meeting has been read for more than 5 s. Main
// thread only.
class CallDetector : public std::enable_shared_from_this<CallDetector> {
public:
    using Clock = std::function<Date()>;
    using Post = std::function<void(std::function<void()>)>;

    enum class InformationState { initial, requested, obtained, failed };

    // start() does the creation steps; polls hold the detector weakly.
    CallDetector(CallDetectorDesktop desktop = CallDetectorDesktop::system(),
                 MainTimerFactory timers = makeQtMainTimer, Clock clock = Date::now, Post post = {},
                 std::function<std::int64_t(Date)> makeCallId = {});
    ~CallDetector();
    CallDetector(const CallDetector&) = delete;
    CallDetector& operator=(const CallDetector&) = delete;

    // Polls at once every 2 s when Zoom or Slack runs, watches Zoom's
    // launches, asks for accessibility when it is off.
    void start();

    // Every assignment is published, also an unchanged value.
    const std::optional<CallInformation>& callInformation() const { return callInformation_.get(); }
    Stream<std::optional<CallInformation>> callInformationStream() const { return callInformation_.stream(); }

    // Each delegate hears every report, in the order added; held weakly.
    void addDelegate(std::weak_ptr<CallDetectorDelegate> delegate);

    void checkForCalls();
    void stopMonitoring();
    void finalizeCall();
    // Polling every 2 s unless a poll timer exists already.
    void resumePolling();
    bool isPolling() const { return timer_ != nullptr; }
    // The open call's application; none without one.
    CallAppName activeCallApp() const;

    // The reader's parts, public for its tests.
    std::optional<std::set<std::string>> touchZoomCall(const MeetingApplication& zoom);
    void readMeetingInformation(std::vector<platform::ax::AXUIElement> elements);
    void pressInfoButton(const platform::ax::AXUIElement& element);
    InformationState informationState() const { return state_; }
    double pollInterval() const { return interval_; }

    static std::optional<std::string> participantTileLabel(const platform::ax::AXUIElement& tile);
    static std::string strippingParticipantSuffix(const std::string& label);
    // Merges a reading's names into a participant set as an open call does;
    // true when it changed.
    static bool mergeParticipants(std::set<std::string>& participants, const std::set<std::string>& reading);

private:
    void scheduleTimer(double seconds);
    void setInfoButton(std::optional<platform::ax::AXUIElement> button);
    void publish(const CallInformation& information);
    std::vector<MeetingApplication> applications() const;
    std::optional<MeetingApplication> runningZoomApp() const;
    std::optional<MeetingApplication> runningSlackApp() const;
    std::optional<MeetingApplication> runningZoomMeetingProcess() const;
    std::optional<std::set<std::string>> readSlackHuddle(const MeetingApplication& slack);
    void handleApplication(const MeetingApplication& app, bool launched);
    template <class Report>
    void notify(Report report);

    CallDetectorDesktop desktop_;
    MainTimerFactory timers_;
    Clock clock_;
    Post post_;
    std::function<std::int64_t(Date)> makeCallId_;

    Published<std::optional<CallInformation>> callInformation_{std::nullopt};
    std::vector<std::weak_ptr<CallDetectorDelegate>> delegates_;
    std::unique_ptr<MainTimer> timer_;
    // A stopped timer, kept until the next one: it may be the one firing.
    std::unique_ptr<MainTimer> retiredTimer_;
    double interval_ = 2.0;
    Date lastActiveTouch_;
    InformationState state_ = InformationState::initial;
    int tries_ = 0;
    std::optional<platform::ax::AXUIElement> infoButton_;
    std::shared_ptr<void> applicationObserver_;
    // The applications read at the start of the running poll.
    std::optional<std::vector<MeetingApplication>> pollApplications_;
};

// The record of a call's information: the host is not kept, an empty
// participant list is none.
Call callFromInformation(const CallInformation& information);

}  // namespace mnemix
