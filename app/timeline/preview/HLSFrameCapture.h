#pragma once

#include <QImage>
#include <QUrl>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/DispatchQueue.h"
#include "common/MainTimer.h"
#include "common/MediaTime.h"

namespace tavrinox {

// Why a preview picture could not be made.
class PreviewError : public std::runtime_error {
public:
    enum class Kind { noProvider, conversionFailed, playerTimedOut };
    static PreviewError noProvider() { return {Kind::noProvider, "PreviewError.noProvider"}; }
    static PreviewError conversionFailed() {
        return {Kind::conversionFailed, "PreviewError.conversionFailed"};
    }
    static PreviewError playerTimedOut() { return {Kind::playerTimedOut, "PreviewError.playerTimedOut"}; }
    Kind kind() const { return kind_; }

private:
    PreviewError(Kind kind, const char* text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

// What plays a playlist for the captures: opening it is the player item
// becoming ready; a frame is an exact seek and one decoded picture. Used on
// the session's own queue only.
class HLSCapturePlayer {
public:
    virtual ~HLSCapturePlayer() = default;
    // Throws when the playlist cannot be opened.
    virtual void open() = 0;
    // The picture at exactly `time`; none when the stream has no such frame.
    virtual std::optional<QImage> frameAt(mnemix::CMTime time) = 0;
};
using HLSCapturePlayerFactory = std::function<std::unique_ptr<HLSCapturePlayer>(const QUrl& playlist)>;
// Our FFmpeg decoder over the playlist's address (its HLS demuxer).
std::unique_ptr<HLSCapturePlayer> makeHLSCapturePlayer(const QUrl& playlist);

// What the capture cache depends on, so tests can drive its time.
struct HLSCaptureEnvironment {
    HLSCapturePlayerFactory players = makeHLSCapturePlayer;
    std::function<double()> clock;    // seconds for idleness; empty: the steady clock
    mnemix::MainTimerFactory timers;  // the eviction tick; empty: Qt main-thread timers
    double readyTimeout = 5.0;
    int framePolls = 180;
    double framePollInterval = 0.016;
};

// One muted "player" per playlist: a decoder on a queue of its own that
// opens the playlist once and then seeks and decodes one frame per capture.
// Captures of one playlist run one after the other, so two never steer the
// decoder at once. Safe from any thread; image() blocks its caller (a
// worker thread) until the picture or the failure.
class HLSFrameCaptureSession {
public:
    HLSFrameCaptureSession(QUrl url, std::shared_ptr<const HLSCaptureEnvironment> environment);
    ~HLSFrameCaptureSession();

    // The decoded picture at `time` of the stream. Throws PreviewError
    // (playerTimedOut when the playlist did not open within the ready
    // timeout, conversionFailed when no frame came in time) or the opening's
    // own error.
    QImage image(mnemix::CMTime time);
    // Returns once the playlist is open; throws as image() does.
    void waitUntilReady();

    bool isBusy() const;
    double lastAccess() const;
    const QUrl& url() const { return url_; }

private:
    enum class Status { unknown, readyToPlay, failed };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Status status = Status::unknown;
        bool opening = false;
        std::exception_ptr error;
        std::unique_ptr<HLSCapturePlayer> player;
        // Last, so it ends first. Its tasks hold the state: a session
        // dropped while its decoder is busy lets the queue end on its own
        // thread once the decoder returns.
        std::unique_ptr<mnemix::DispatchQueue> queue;
    };
    double now() const;

    QUrl url_;
    std::shared_ptr<const HLSCaptureEnvironment> environment_;
    std::shared_ptr<State> state_;
    // One capture at a time per playlist.
    std::mutex captureMutex_;
    mutable std::mutex accessMutex_;
    bool isBusy_ = false;
    double lastAccess_ = 0;
};

// The sessions by playlist address. A tick every 5 s drops those idle for
// more than 10 s; a failed capture never drops its session early. Safe from
// any thread; make the shared one on the main thread (its tick is a main
// thread timer).
class HLSFrameCaptureCache {
public:
    static constexpr double evictionInterval = 5.0;
    static constexpr double idleLimit = 10.0;

    static HLSFrameCaptureCache& shared();
    explicit HLSFrameCaptureCache(HLSCaptureEnvironment environment = {});
    ~HLSFrameCaptureCache();

    // Blocks the calling worker thread; throws as the session does.
    QImage image(const QUrl& playlist, mnemix::CMTime time);
    void evictIdleSessions();
    std::size_t count() const;
    bool contains(const QUrl& playlist) const;

private:
    void startEvictionTimer();

    std::shared_ptr<const HLSCaptureEnvironment> environment_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<HLSFrameCaptureSession>> sessions_;
    std::unique_ptr<mnemix::MainTimer> timer_;
};

}  // namespace tavrinox
