#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"

namespace tavrinox {

// What the live transcript reads outside itself.
struct LiveTranscriptionServices {
    // The call's segments by start; none when the read fails or there is no
    // id. Default: ExtrasData::shared().
    std::function<std::optional<std::vector<mnemix::TranscriptionSegment>>(
        std::optional<std::int64_t> callID)>
        transcription;
    // Whether call audio is being recorded now. Default: the shared
    // RecorderStatus.
    std::function<bool()> isAudioRecording;
};

// The call being recorded and its transcript as the recorder stored it so
// far, re-read while call audio is recorded; names the newest line. Only
// reads. Main thread.
class LiveTranscriptionViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr double refreshInterval = 2.0;

    explicit LiveTranscriptionViewModel(LiveTranscriptionServices services = {}, QObject* parent = nullptr);

    const std::optional<mnemix::Call>& call() const { return call_; }
    const std::vector<mnemix::TranscriptionSegment>& phrases() const { return phrases_; }
    double position() const { return position_; }
    // The last line's id; -1 without lines or for a last line without id;
    // 0 until first worked out.
    std::int64_t phraseId() const { return phraseId_; }

    // A new call re-reads its lines; the same call again only while it runs.
    void update(const std::optional<mnemix::Call>& call, std::optional<mnemix::Date> date);
    // The timer's step: re-reads the call's lines while call audio is
    // recorded.
    void refresh();
    void updatePosition(mnemix::Date date);
    // A changed title shown at once; nothing else of the call changes.
    void setCallTitle(const std::string& title);

signals:
    void callChanged();
    void phrasesChanged();
    void positionChanged();
    void phraseIdChanged(std::int64_t id);

private:
    void setCall(const std::optional<mnemix::Call>& call);
    void setPhrases(std::vector<mnemix::TranscriptionSegment> phrases);
    void scheduleUpdatePhraseId();
    void updatePhraseId();

    LiveTranscriptionServices services_;
    std::optional<mnemix::Call> call_;
    std::vector<mnemix::TranscriptionSegment> phrases_;
    double position_ = 0;
    std::int64_t phraseId_ = 0;
    bool phraseIdQueued_ = false;
};

// A line's age for the scroll overlay: "Ns ago" below a minute, "Nm ago"
// below an hour, "Nh Mm ago" after; whole units, negative for the future.
QString liveLineAge(double elapsedSeconds);

}  // namespace tavrinox
