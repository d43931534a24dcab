#include "calls/transcription/ZoomSpeakerDetector.h"

#include <QString>
#include <algorithm>

#include "common/MainThread.h"
#include "common/MainTimer.h"
#include "monitor/AXUtils.h"
#include "monitor/WorkspaceApplications.h"

namespace mnemix {

namespace {

using platform::ax::AXUIElement;

// Blanks and tabs only: line breaks stay.
QString trimmedBlanks(const QString& text) {
    const auto isBlank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r' && c != u'\v' && c != u'\f'; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// The first non-empty name that does not contain `other` (an empty `other`
// is contained in none).
std::optional<std::string> firstNameWithout(const std::vector<std::string>& names, const QString& other) {
    for (const auto& name : names) {
        if (name.empty()) continue;
        if (!other.isEmpty() && QString::fromStdString(name).contains(other)) continue;
        return name;
    }
    return std::nullopt;
}

}  // namespace

ZoomSpeakerDetector::Desktop ZoomSpeakerDetector::systemDesktop() {
    return {[] { return WorkspaceApplications::current(); },
            [](std::int32_t pid) { return monitor::AXUtils::visibleAXWindows(pid); }};
}

ZoomSpeakerDetector::ZoomSpeakerDetector(Desktop desktop, Clock clock)
    : desktop_(std::move(desktop)), clock_(std::move(clock)) {}

ZoomSpeakerDetector::~ZoomSpeakerDetector() = default;

void ZoomSpeakerDetector::start() {
    {
        std::lock_guard lock(mutex_);
        if (isRunning_) return;
        isRunning_ = true;
    }
    std::weak_ptr<ZoomSpeakerDetector> weak = weak_from_this();
    runOnMain([weak] {
        if (auto self = weak.lock()) {
            self->timer_ = makeQtMainTimer([weak] {
                auto detector = weak.lock();
                if (!detector) return;
                detector->detectActiveSpeaker();
                detector->schedulePoll();
            });
            self->detectActiveSpeaker();
            self->schedulePoll();
        }
    });
}

void ZoomSpeakerDetector::schedulePoll() {
    {
        std::lock_guard lock(mutex_);
        if (!isRunning_) return;
    }
    if (timer_) timer_->start(interval_);
}

void ZoomSpeakerDetector::detectActiveSpeaker() {
    std::optional<platform::RunningApplication> meetingApp;
    for (auto& app : desktop_.applications()) {
        if (QString::fromStdString(app.localizedName.value_or("")).contains(QStringLiteral("zoom"), Qt::CaseInsensitive)) {
            meetingApp = std::move(app);
            break;
        }
    }
    if (!meetingApp) {
        std::lock_guard lock(mutex_);
        state_.currentSpeaker.reset();
        state_.participantCount = 0;
        return;
    }

    auto windows = desktop_.windows(meetingApp->processIdentifier);
    std::stable_partition(windows.begin(), windows.end(), [](const AXUIElement& window) {
        return monitor::AXUtils::title(window).value_or(QString()).toLower().contains(QStringLiteral("meeting"));
    });
    std::vector<std::string> names;
    std::optional<std::string> activeName;
    for (const auto& window : windows) {
        for (const auto& child : monitor::AXUtils::children(window)) {
            const auto description = monitor::AXUtils::description(child);
            if (!description) continue;
            const QString lower = description->toLower();
            if (!lower.contains(QStringLiteral("computer audio"))) continue;
            const QString name = description->section(QStringLiteral(", "), 0, 0);
            if (name.isEmpty()) continue;
            names.push_back(name.toStdString());
            if (lower.contains(QStringLiteral("active speaker"))) activeName = names.back();
        }
        if (!names.empty()) break;
    }

    std::lock_guard lock(mutex_);
    state_.participantCount = static_cast<int>(names.size());
    state_.lastParticipantNames = std::move(names);
    if (state_.participantCount == 2)
        updateHostInfoLocked(lastKnownHost_);
    else
        state_.currentSpeaker = activeName;
}

void ZoomSpeakerDetector::updateHostInfo(std::optional<std::string> host) {
    std::lock_guard lock(mutex_);
    updateHostInfoLocked(std::move(host));
}

void ZoomSpeakerDetector::updateHostInfoLocked(std::optional<std::string> host) {
    lastKnownHost_ = host;
    if (state_.participantCount != 2 || !host) {
        state_.localUserName.reset();
        state_.remoteUserName.reset();
        return;
    }
    const QString hostText = QString::fromStdString(*host);
    if (hostText.toLower().contains(QStringLiteral("(you)"))) {
        QString local = hostText;
        local.remove(QStringLiteral("(You)")).remove(QStringLiteral("(you)"));
        local = trimmedBlanks(local);
        state_.localUserName = local.isEmpty() ? std::string("Me") : local.toStdString();
        state_.remoteUserName = firstNameWithout(state_.lastParticipantNames, local).value_or("Other");
    } else {
        state_.remoteUserName = trimmedBlanks(hostText).toStdString();
        state_.localUserName = firstNameWithout(state_.lastParticipantNames, hostText).value_or("Me");
    }
}

void ZoomSpeakerDetector::setMicrophoneVoiceDetected(bool detected) {
    std::lock_guard lock(mutex_);
    microphoneVoiceDetected_ = detected;
    if (state_.participantCount == 2) updateAudioBasedSpeakerLocked();
}

void ZoomSpeakerDetector::setSystemAudioVoiceDetected(bool detected) {
    std::lock_guard lock(mutex_);
    systemAudioVoiceDetected_ = detected;
    if (state_.participantCount == 2) updateAudioBasedSpeakerLocked();
}

void ZoomSpeakerDetector::updateAudioBasedSpeakerLocked() {
    const auto now = clock_();
    if (lastAudioUpdateTime_ && now - *lastAudioUpdateTime_ < audioUpdateThrottle_) return;
    lastAudioUpdateTime_ = now;
    std::optional<std::string> speaker;
    if (microphoneVoiceDetected_ && !systemAudioVoiceDetected_)
        speaker = state_.localUserName.value_or("Me");
    else if (systemAudioVoiceDetected_ && !microphoneVoiceDetected_)
        speaker = state_.remoteUserName.value_or("Other");
    if (!speaker) return;
    state_.audioBasedSpeaker = speaker;
    state_.currentSpeaker = speaker;
}

ZoomSpeakerDetector::Reading ZoomSpeakerDetector::reading() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<std::string> ZoomSpeakerDetector::speaker() const {
    const auto now = reading();
    return now.participantCount == 2 ? now.audioBasedSpeaker : now.currentSpeaker;
}

}  // namespace mnemix
