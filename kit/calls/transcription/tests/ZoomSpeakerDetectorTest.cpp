#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "calls/transcription/ZoomSpeakerDetector.h"
#include "monitor/tests/FakeAccessibility.h"

using namespace mnemix;
using namespace std::chrono_literals;
namespace ax = platform::ax;

namespace {

ax::AXUIElement tile(const QString& description) {
    auto [element, backend] = axfake::makeElement();
    backend->set(ax::attr::description, description);
    return element;
}

ax::AXUIElement window(const QString& title, std::vector<ax::AXUIElement> children) {
    auto [element, backend] = axfake::makeElement();
    backend->set(ax::attr::title, title);
    backend->set(ax::attr::children, std::move(children));
    return element;
}

struct Desktop {
    std::vector<platform::RunningApplication> apps;
    std::vector<ax::AXUIElement> windows;
    std::int32_t askedPid = 0;
    std::chrono::steady_clock::time_point now{};

    std::shared_ptr<ZoomSpeakerDetector> detector() {
        return std::make_shared<ZoomSpeakerDetector>(
            ZoomSpeakerDetector::Desktop{[this] { return apps; },
                                         [this](std::int32_t pid) {
                                             askedPid = pid;
                                             return windows;
                                         }},
            [this] { return now; });
    }
};

platform::RunningApplication app(pid_t pid, std::optional<std::string> name) {
    return platform::RunningApplication(pid, std::nullopt, std::move(name));
}

}  // namespace

TEST(ZoomSpeakerDetector, ReadsTilesOfTheMeetingApplication) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<platform::RunningApplication> apps;
        std::vector<ax::AXUIElement> windows;
        std::optional<std::string> host;
        int count;
        std::optional<std::string> speaker;  // what new segments carry
        std::optional<std::string> local, remote;
        Names names;
    };
    const Case cases[] = {
        {"three tiles, one active",
         {app(10, "Files"), app(20, "Zoom Workplace")},
         {window("Zoom Meeting", {tile("Alice, Computer audio unmuted"), tile("Bob, Computer audio muted, Active speaker"),
                                  tile("Carol, Computer audio unmuted"), tile("Share screen")})},
         std::nullopt, 3, "Bob", std::nullopt, std::nullopt, Names{"Alice", "Bob", "Carol"}},
        {"two tiles, the host is the local user",
         {app(20, "zoom")},
         {window("Zoom Meeting", {tile("Bob (you), Computer audio unmuted"), tile("Alice, Computer audio unmuted")})},
         "Bob (you)", 2, std::nullopt, "Bob", "Alice", Names{"Bob (you)", "Alice"}},
        {"two tiles, the host is the other participant",
         {app(20, "ZOOM")},
         {window("Zoom Meeting", {tile("Dave, Computer audio unmuted"), tile("Carol, Computer audio muted")})},
         "  Carol ", 2, std::nullopt, "Dave", "Carol", Names{"Dave", "Carol"}},
        {"a host that is only \"(You)\" is \"Me\"",
         {app(20, "Zoom")},
         {window("Meeting", {tile("Eve, Computer audio unmuted"), tile("Frank, Computer audio unmuted")})},
         "(You)", 2, std::nullopt, "Me", "Eve", Names{"Eve", "Frank"}},
        {"no meeting application", {app(10, "Files"), app(11, std::nullopt)}, {}, std::nullopt, 0, std::nullopt,
         std::nullopt, std::nullopt, Names{}},
        {"a window without tiles is passed over; meeting windows come first",
         {app(20, "Zoom")},
         {window("Settings", {tile("Gina, Computer audio unmuted, active speaker")}),
          window("Chat", {tile("Send")}),
          window("Zoom meeting", {tile(", Computer audio"), tile("Hal, computer AUDIO muted, Active Speaker")})},
         std::nullopt, 1, "Hal", std::nullopt, std::nullopt, Names{"Hal"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop{c.apps, c.windows};
        auto detector = desktop.detector();
        detector->updateHostInfo(c.host);
        detector->detectActiveSpeaker();
        const auto r = detector->reading();
        EXPECT_EQ(r.participantCount, c.count);
        EXPECT_EQ(detector->speaker(), c.speaker);
        EXPECT_EQ(r.localUserName, c.local);
        EXPECT_EQ(r.remoteUserName, c.remote);
        if (c.count > 0) {
            EXPECT_EQ(desktop.askedPid, 20);
            EXPECT_EQ(r.lastParticipantNames, c.names);
        }
    }
}

TEST(ZoomSpeakerDetector, TwoPersonMeetingsAreDecidedByWhichSideCarriesVoice) {
    Desktop desktop{{app(20, "Zoom")},
                    {window("Zoom Meeting", {tile("Ann, Computer audio unmuted"), tile("Ben, Computer audio unmuted")})}};
    auto detector = desktop.detector();
    detector->detectActiveSpeaker();
    // No host reported: the fallback names.
    detector->setMicrophoneVoiceDetected(true);
    EXPECT_EQ(detector->speaker(), "Me");
    desktop.now += 300ms;
    detector->setMicrophoneVoiceDetected(false);
    detector->setSystemAudioVoiceDetected(true);
    EXPECT_EQ(detector->speaker(), "Me") << "flags 0.3 s after the last rule run are stored, not applied";
    desktop.now += 300ms;
    detector->setSystemAudioVoiceDetected(true);
    EXPECT_EQ(detector->speaker(), "Other");

    detector->updateHostInfo("Ben");
    desktop.now += 1s;
    detector->setMicrophoneVoiceDetected(true);  // both sides: nothing changes
    EXPECT_EQ(detector->speaker(), "Other");
    desktop.now += 1s;
    detector->setSystemAudioVoiceDetected(false);
    EXPECT_EQ(detector->speaker(), "Ann");
    EXPECT_EQ(detector->reading().currentSpeaker, "Ann");

    // Once the meeting is gone the speaker is too.
    desktop.apps.clear();
    detector->detectActiveSpeaker();
    EXPECT_EQ(detector->reading().participantCount, 0);
    EXPECT_EQ(detector->speaker(), std::nullopt);
}
