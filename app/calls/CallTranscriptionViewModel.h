#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "calls/core/CallRecordings.h"
#include "calls/playback/AudioPlayer.h"
#include "common/Date.h"
#include "common/MainTimer.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"

namespace tavrinox {

// What the calls window's model reaches outside itself; empty members take
// the app's own.
struct CallTranscriptionServices {
    // Plays the call's audio. Default: FFmpeg through the sound server.
    std::unique_ptr<mnemix::AudioPlayer> player;
    // The playback tick's timer. Default: Qt main-thread timers.
    mnemix::MainTimerFactory timers;
    // The folder holding the calls' audio (its CallMonitor folder below).
    // Default: AppConfig's recordingsExtrasURL.
    std::optional<std::filesystem::path> recordingsExtras;
    // A call's segments by start; none when the read fails. Default:
    // ExtrasData::shared().
    std::function<std::optional<std::vector<mnemix::TranscriptionSegment>>(
        std::optional<std::int64_t> callID)>
        transcription;
    // The timeline: a move to a moment, and a pause of its frames. Default:
    // the shared timeline controller.
    std::function<void(mnemix::Date, mnemix::FramePlayer::Positioning)> seekTimeline;
    std::function<void()> pauseTimelinePlayer;
    // A usage event. Default: the local event log.
    std::function<void(const std::string& event)> track;
    // Runs work on a later turn of the main loop. Default: a zero timer.
    std::function<void(std::function<void()>)> later;
};

// The state behind the calls window: the call on show, its phrases, its
// audio with position, speed and scrubbing, the phrase being spoken, and
// the flags of the window's two alerts. While the audio is paused the
// timeline is the clock; while it plays or the user scrubs the audio is, and
// moves the timeline too. Main thread. Every field notifies after it was
// set, with the reactions of the model itself first.
class CallTranscriptionViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr double playbackInterval = 0.25;
    // The phrase shown as spoken lags a little behind the audio.
    static constexpr double phraseLookupScale = 0.9986;
    // Near its ends the timeline stays inside the call.
    static constexpr double timelineEdge = 10.0;

    explicit CallTranscriptionViewModel(CallTranscriptionServices services = {}, QObject* parent = nullptr);
    ~CallTranscriptionViewModel() override;

    const mnemix::CallRecordings& callRecordings() const { return callRecordings_; }
    mnemix::AudioPlayer& player() { return *player_; }

    const std::optional<mnemix::Call>& call() const { return call_; }
    // The title set on the call on show (the record held here; the recorder
    // is told separately).
    void setCallTitle(std::string title);
    const std::vector<mnemix::TranscriptionSegment>& phrases() const { return phrases_; }
    // The call's audio file; none without audio.
    const std::optional<std::filesystem::path>& playerItem() const { return playerItem_; }
    double position() const { return position_; }
    void setPosition(double position);
    bool isScrubbing() const { return isScrubbing_; }
    void setIsScrubbing(bool scrubbing);
    double duration() const { return duration_; }
    std::int64_t phraseId() const { return phraseId_; }
    bool isPlaying() const { return isPlaying_; }
    bool readyToPlay() const { return readyToPlay_; }
    float playbackSpeed() const { return playbackSpeed_; }
    void setPlaybackSpeed(float speed);
    bool syncScrubbing() const { return syncScrubbing_; }
    void setSyncScrubbing(bool sync);
    bool removeAlertPresented() const { return removeAlertPresented_; }
    void setRemoveAlertPresented(bool presented);
    bool closeAlertPresented() const { return closeAlertPresented_; }
    void setCloseAlertPresented(bool presented);

    // Shows a call at a moment; nothing while the audio plays or the user
    // scrubs. The same finished call keeps its audio and phrases.
    void update(std::optional<mnemix::Call> call, std::optional<mnemix::Date> date);
    // The position of a moment of the call, held to the audio's length.
    void updatePosition(mnemix::Date date);
    // The timeline to a moment of the call, kept inside it near its edges.
    void seekTimeline(mnemix::Date date, mnemix::FramePlayer::Positioning position);
    void togglePlayback();
    void scheduleCurrentPhraseUpdate();

signals:
    void callChanged();
    void phrasesChanged();
    void playerItemChanged();
    void positionChanged();
    void isScrubbingChanged();
    void durationChanged();
    void phraseIdChanged();
    void isPlayingChanged();
    void readyToPlayChanged();
    void playbackSpeedChanged();
    void syncScrubbingChanged();
    void removeAlertPresentedChanged();
    void closeAlertPresentedChanged();

private:
    void setCall(std::optional<mnemix::Call> call);
    void setPlayerItem(std::optional<std::filesystem::path> item);
    void setDuration(double duration);
    void setIsPlaying(bool playing);
    void setReadyToPlay(bool ready);
    void playerItemDidChange();
    void isPlayingDidChange(bool playing);
    void playerTimeDidChange(double seconds);
    void positionDidChange(double position);
    void durationDidChange();
    void updateCurrentPhrase();
    void tick();

    CallTranscriptionServices services_;
    mnemix::CallRecordings callRecordings_;
    std::unique_ptr<mnemix::AudioPlayer> player_;
    std::optional<mnemix::Call> call_;
    std::vector<mnemix::TranscriptionSegment> phrases_;
    std::optional<std::filesystem::path> playerItem_;
    double position_ = 0;
    bool isScrubbing_ = false;
    double duration_ = 0;
    std::int64_t phraseId_ = 0;
    bool isPlaying_ = false;
    bool readyToPlay_ = false;
    float playbackSpeed_ = 1.0f;
    bool syncScrubbing_ = true;
    bool removeAlertPresented_ = false;
    bool closeAlertPresented_ = false;
    bool isExternalPositionUpdate_ = false;
    // The item's observations hold only while it is the player's.
    bool observingItem_ = false;
    // The periodic observer: exists exactly while the audio plays.
    std::unique_ptr<mnemix::MainTimer> playbackObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
