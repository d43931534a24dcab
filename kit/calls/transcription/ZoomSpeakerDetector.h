#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunningApplication.h"
#include "platform/atspi/AXElement.h"

namespace mnemix {

class MainTimer;

// Tells whose voice is on the line of a meeting: reads the meeting
// application's participant tiles through the accessibility layer every
// 500 ms. A two-person meeting is decided by which side carries voice
// (microphone or application audio); any other by the tile marked as the
// active speaker. Polls run on the main thread (libatspi is used there);
// every other call may come from any thread.
class ZoomSpeakerDetector : public std::enable_shared_from_this<ZoomSpeakerDetector> {
public:
    // What the detector reads of the desktop: the running applications in
    // the system's order and the accessibility windows of one of them.
    struct Desktop {
        std::function<std::vector<platform::RunningApplication>()> applications;
        std::function<std::vector<platform::ax::AXUIElement>(std::int32_t pid)> windows;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Reading {
        int participantCount = 0;
        std::optional<std::string> currentSpeaker;
        std::optional<std::string> audioBasedSpeaker;
        std::optional<std::string> localUserName;
        std::optional<std::string> remoteUserName;
        std::vector<std::string> lastParticipantNames;
    };

    static Desktop systemDesktop();

    explicit ZoomSpeakerDetector(Desktop desktop = systemDesktop(), Clock clock = std::chrono::steady_clock::now);
    ~ZoomSpeakerDetector();
    ZoomSpeakerDetector(const ZoomSpeakerDetector&) = delete;
    ZoomSpeakerDetector& operator=(const ZoomSpeakerDetector&) = delete;

    // Starts polling on the main thread; the polls hold the detector weakly.
    void start();
    // One poll.
    void detectActiveSpeaker();
    void updateHostInfo(std::optional<std::string> host);
    void setMicrophoneVoiceDetected(bool detected);
    void setSystemAudioVoiceDetected(bool detected);

    Reading reading() const;
    // The name new segments carry: the audio-based speaker in a two-person
    // meeting, else the active tile's.
    std::optional<std::string> speaker() const;

private:
    void updateHostInfoLocked(std::optional<std::string> host);
    void updateAudioBasedSpeakerLocked();
    void schedulePoll();

    Desktop desktop_;
    Clock clock_;
    const double interval_ = 0.5;
    const std::chrono::duration<double> audioUpdateThrottle_{0.5};

    mutable std::mutex mutex_;
    Reading state_;
    bool isRunning_ = false;
    std::optional<std::string> lastKnownHost_;
    bool microphoneVoiceDetected_ = false;
    bool systemAudioVoiceDetected_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastAudioUpdateTime_;
    std::unique_ptr<MainTimer> timer_;  // main thread
};

}  // namespace mnemix
