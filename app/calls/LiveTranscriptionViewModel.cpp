#include "calls/LiveTranscriptionViewModel.h"

#include <cmath>

#include "calls/ExtrasData.h"
#include "recorderlink/RecorderStatus.h"

namespace tavrinox {

LiveTranscriptionViewModel::LiveTranscriptionViewModel(LiveTranscriptionServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.transcription)
        services_.transcription = [](std::optional<std::int64_t> id) {
            return mnemix::ExtrasData::shared().getTranscription(id);
        };
    if (!services_.isAudioRecording)
        services_.isAudioRecording = [] { return RecorderStatus::shared().isAudioRecording(); };
    connect(this, &LiveTranscriptionViewModel::positionChanged, this,
            &LiveTranscriptionViewModel::scheduleUpdatePhraseId);
    connect(this, &LiveTranscriptionViewModel::phrasesChanged, this,
            &LiveTranscriptionViewModel::scheduleUpdatePhraseId);
    // The initial none goes through the pipeline too.
    setCall(std::nullopt);
}

void LiveTranscriptionViewModel::setCall(const std::optional<mnemix::Call>& call) {
    call_ = call;
    emit callChanged();
    // Read now, delivered behind what the main thread does.
    auto lines = services_.transcription(call ? std::optional(call->id) : std::nullopt)
                     .value_or(std::vector<mnemix::TranscriptionSegment>{});
    QMetaObject::invokeMethod(
        this, [this, lines = std::move(lines)]() mutable { setPhrases(std::move(lines)); },
        Qt::QueuedConnection);
}

void LiveTranscriptionViewModel::setPhrases(std::vector<mnemix::TranscriptionSegment> phrases) {
    phrases_ = std::move(phrases);
    emit phrasesChanged();
}

void LiveTranscriptionViewModel::update(const std::optional<mnemix::Call>& call,
                                        std::optional<mnemix::Date> date) {
    const bool same = (!call && !call_) || (call && call_ && call->id == call_->id);
    if (!same)
        setCall(call);
    else if (call_ && call_->unfinished())
        setCall(call);
    if (date) updatePosition(*date);
}

void LiveTranscriptionViewModel::refresh() {
    if (!services_.isAudioRecording()) return;
    if (!call_) return;
    setPhrases(services_.transcription(call_->id).value_or(std::vector<mnemix::TranscriptionSegment>{}));
}

void LiveTranscriptionViewModel::updatePosition(mnemix::Date date) {
    if (!call_) return;
    const double seconds = date.timeIntervalSince(call_->startDate);
    if (seconds == position_) return;
    position_ = seconds;
    emit positionChanged();
}

void LiveTranscriptionViewModel::setCallTitle(const std::string& title) {
    if (!call_) return;
    call_->title = title;
    emit callChanged();
}

void LiveTranscriptionViewModel::scheduleUpdatePhraseId() {
    if (phraseIdQueued_) return;
    phraseIdQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            phraseIdQueued_ = false;
            updatePhraseId();
        },
        Qt::QueuedConnection);
}

void LiveTranscriptionViewModel::updatePhraseId() {
    const std::int64_t id = phrases_.empty() ? -1 : phrases_.back().id.value_or(-1);
    if (id == phraseId_) return;
    phraseId_ = id;
    emit phraseIdChanged(id);
}

QString liveLineAge(double elapsedSeconds) {
    const auto e = static_cast<long long>(std::trunc(elapsedSeconds));
    if (elapsedSeconds < 60) return QStringLiteral("%1s ago").arg(e);
    if (elapsedSeconds < 3600) return QStringLiteral("%1m ago").arg(e / 60);
    return QStringLiteral("%1h %2m ago").arg(e / 3600).arg((e % 3600) / 60);
}

}  // namespace tavrinox
