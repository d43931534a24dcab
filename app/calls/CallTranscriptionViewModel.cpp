#include "calls/CallTranscriptionViewModel.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

#include "analytics/Analytics.h"
#include "calls/CallsTimeline.h"
#include "calls/ExtrasData.h"
#include "common/SortedArray.h"
#include "config/AppConfig.h"

namespace tavrinox {

using mnemix::AudioPlayer;
using mnemix::Call;
using mnemix::Date;
using Positioning = mnemix::FramePlayer::Positioning;

namespace {

std::filesystem::path extrasFolder(const CallTranscriptionServices& services) {
    return services.recordingsExtras ? *services.recordingsExtras : AppConfig::shared().recordingsExtrasURL();
}

}  // namespace

CallTranscriptionViewModel::CallTranscriptionViewModel(CallTranscriptionServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), callRecordings_(extrasFolder(services_)) {
    player_ = services_.player ? std::move(services_.player) : mnemix::makeAudioFilePlayer();
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
    if (!services_.transcription)
        services_.transcription = [](std::optional<std::int64_t> id) {
            return mnemix::ExtrasData::shared().getTranscription(id);
        };
    if (!services_.seekTimeline)
        services_.seekTimeline = [](Date date, Positioning position) {
            callsTimeline().seek(date, position);
        };
    if (!services_.pauseTimelinePlayer) services_.pauseTimelinePlayer = [] { callsTimeline().pause(); };
    if (!services_.track) services_.track = [](const std::string& event) { trackAnalyticsEvent(event); };
    if (!services_.later)
        services_.later = [this](std::function<void()> work) {
            QTimer::singleShot(0, this, std::move(work));
        };

    AudioPlayer::Observer observer;
    observer.rateChanged = [this](float rate) { setIsPlaying(rate != 0); };
    observer.durationChanged = [this](double seconds) {
        if (observingItem_) setDuration(std::isfinite(seconds) ? seconds : 0);
    };
    observer.statusChanged = [this](AudioPlayer::ItemStatus status) {
        if (observingItem_) setReadyToPlay(status != AudioPlayer::ItemStatus::failed);
    };
    player_->setObserver(std::move(observer));

    // Each reaction runs once with the value it starts from.
    setCall(std::nullopt);
    setIsPlaying(player_->rate() != 0);
    playerItemDidChange();
    positionDidChange(position_);
}

CallTranscriptionViewModel::~CallTranscriptionViewModel() {
    alive_.reset();
    playbackObserver_.reset();
    player_->setObserver({});
}

// MARK: fields

void CallTranscriptionViewModel::setCall(std::optional<Call> call) {
    call_ = std::move(call);
    emit callChanged();
    // The audio and the phrases of the call arrive on a later turn, so
    // right after a change they still belong to the previous call.
    const std::optional<std::int64_t> id = call_ ? std::optional(call_->id) : std::nullopt;
    auto item = callRecordings_.getAudioPath(id);
    auto phrases = id ? services_.transcription(id).value_or(std::vector<mnemix::TranscriptionSegment>{})
                      : std::vector<mnemix::TranscriptionSegment>{};
    std::weak_ptr<bool> alive = alive_;
    services_.later([this, alive, item = std::move(item)] {
        if (alive.lock()) setPlayerItem(item);
    });
    services_.later([this, alive, phrases = std::move(phrases)]() mutable {
        if (!alive.lock()) return;
        phrases_ = std::move(phrases);
        emit phrasesChanged();
        scheduleCurrentPhraseUpdate();
    });
}

void CallTranscriptionViewModel::setCallTitle(std::string title) {
    if (!call_) return;
    call_->title = std::move(title);
}

void CallTranscriptionViewModel::setPlayerItem(std::optional<std::filesystem::path> item) {
    playerItem_ = std::move(item);
    playerItemDidChange();
    emit playerItemChanged();
}

void CallTranscriptionViewModel::setPosition(double position) {
    position_ = position;
    positionDidChange(position);
    emit positionChanged();
}

void CallTranscriptionViewModel::setIsScrubbing(bool scrubbing) {
    isScrubbing_ = scrubbing;
    emit isScrubbingChanged();
}

void CallTranscriptionViewModel::setDuration(double duration) {
    duration_ = duration;
    durationDidChange();
    emit durationChanged();
}

void CallTranscriptionViewModel::setIsPlaying(bool playing) {
    if (playing == isPlaying_ && (playing == (playbackObserver_ != nullptr))) return;
    isPlaying_ = playing;
    isPlayingDidChange(playing);
    emit isPlayingChanged();
}

void CallTranscriptionViewModel::setReadyToPlay(bool ready) {
    readyToPlay_ = ready;
    emit readyToPlayChanged();
}

void CallTranscriptionViewModel::setPlaybackSpeed(float speed) {
    playbackSpeed_ = speed;
    if (isPlaying_) player_->setRate(speed);
    emit playbackSpeedChanged();
}

void CallTranscriptionViewModel::setSyncScrubbing(bool sync) {
    syncScrubbing_ = sync;
    emit syncScrubbingChanged();
}

void CallTranscriptionViewModel::setRemoveAlertPresented(bool presented) {
    removeAlertPresented_ = presented;
    emit removeAlertPresentedChanged();
}

void CallTranscriptionViewModel::setCloseAlertPresented(bool presented) {
    closeAlertPresented_ = presented;
    emit closeAlertPresentedChanged();
}

// MARK: reactions

void CallTranscriptionViewModel::playerItemDidChange() {
    player_->replaceCurrentItem(playerItem_);
    if (isPlaying_) player_->pause();
    if (playerItem_) {
        observingItem_ = true;
        const double seconds = player_->itemDuration();
        setDuration(std::isfinite(seconds) ? seconds : 0);
        // Still unknown counts as ready.
        setReadyToPlay(player_->itemStatus() != AudioPlayer::ItemStatus::failed);
    } else {
        observingItem_ = false;
        setDuration(0);
        setReadyToPlay(false);
    }
}

void CallTranscriptionViewModel::isPlayingDidChange(bool playing) {
    if (!playing) {
        // No tick comes after the audio stopped.
        playbackObserver_.reset();
        return;
    }
    playbackObserver_ = services_.timers([this] { tick(); });
    playbackObserver_->start(playbackInterval);
}

void CallTranscriptionViewModel::tick() {
    if (playbackObserver_) playbackObserver_->start(playbackInterval);
    playerTimeDidChange(player_->currentTime());
}

void CallTranscriptionViewModel::playerTimeDidChange(double seconds) {
    if (!isScrubbing_) setPosition(seconds);
}

void CallTranscriptionViewModel::positionDidChange(double position) {
    // The player follows only the user and the timeline, never its own
    // ticks.
    if (isScrubbing_ || isExternalPositionUpdate_) player_->seek(position);
    if (call_ && (isScrubbing_ || isPlaying_) && syncScrubbing_)
        seekTimeline(call_->startDate.addingTimeInterval(position), Positioning::closest);
    scheduleCurrentPhraseUpdate();
}

void CallTranscriptionViewModel::durationDidChange() {
    // A file that became ready goes to where the timeline asked before.
    if (!isPlaying_ && position_ > 0) player_->seek(position_);
}

void CallTranscriptionViewModel::scheduleCurrentPhraseUpdate() {
    std::weak_ptr<bool> alive = alive_;
    services_.later([this, alive] {
        if (alive.lock()) updateCurrentPhrase();
    });
}

void CallTranscriptionViewModel::updateCurrentPhrase() {
    std::int64_t phrase = -1;
    if (call_) {
        const Date at = call_->startDate.addingTimeInterval(position_ * phraseLookupScale);
        const auto index = mnemix::binaryLastIndex(
            phrases_,
            [&](const mnemix::TranscriptionSegment& segment) { return segment.startTimestamp < at; });
        if (index && phrases_[*index].id) phrase = *phrases_[*index].id;
    }
    if (phrase == phraseId_) return;
    phraseId_ = phrase;
    emit phraseIdChanged();
}

// MARK: operations

void CallTranscriptionViewModel::update(std::optional<Call> call, std::optional<Date> date) {
    if (isScrubbing_ || isPlaying_) return;
    const bool oneMissing = call_.has_value() != call.has_value();
    if (oneMissing || (call_ && call && call_->id != call->id))
        setCall(std::move(call));
    else if (call_ && call_->unfinished())
        // A call still being recorded gets its newer audio and phrases.
        setCall(std::move(call));
    if (date) updatePosition(*date);
}

void CallTranscriptionViewModel::updatePosition(Date date) {
    if (!call_) return;
    double t = date.timeIntervalSince(call_->startDate);
    if (duration_ > 0) t = std::min(duration_, t);
    if (isExternalPositionUpdate_ || t == position_) return;
    isExternalPositionUpdate_ = true;
    setPosition(t);
    isExternalPositionUpdate_ = false;
}

void CallTranscriptionViewModel::seekTimeline(Date date, Positioning position) {
    if (!call_) return;
    const double length = call_->duration();
    const double s = date.timeIntervalSince(call_->startDate);
    if (s < timelineEdge) {
        services_.seekTimeline(std::max(date, call_->startDate), Positioning::trailing);
    } else if (length - s < timelineEdge) {
        const Date end = call_->endDate.value_or(Date::now());
        services_.seekTimeline(std::min(date, end), Positioning::leading);
    } else {
        services_.seekTimeline(date, position);
    }
}

void CallTranscriptionViewModel::togglePlayback() {
    if (isPlaying_) {
        player_->pause();
        return;
    }
    // The timeline's frames and the call's audio never play at once.
    services_.pauseTimelinePlayer();
    player_->play();
    player_->setRate(playbackSpeed_);
    services_.track("Play Transcription");
}

}  // namespace tavrinox
