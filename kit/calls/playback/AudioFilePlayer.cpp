#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "calls/core/CallDatabase.h"
#include "calls/playback/AudioFileDecoder.h"
#include "calls/playback/AudioPlayer.h"
#include "calls/playback/TimeStretch.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "platform/audio/SoundServer.h"

namespace mnemix {

namespace {

constexpr int playbackRate = 16000;
// Queued on the server: what a pause or a jump lags behind by at most.
constexpr double bufferSeconds = 0.1;

// What the sound server's thread reads and advances, under its mutex.
struct Playback {
    std::mutex mutex;
    std::shared_ptr<AudioFileDecoder> decoder;
    TimeStretch stretch{playbackRate};
    // The file's second at the sample written last.
    double writeHead = 0;
    float rate = 1;
    bool endPosted = false;
    // Bumped by every jump, so a late end notice of an earlier place is
    // ignored.
    std::uint64_t jumps = 0;
    std::function<void(std::uint64_t jump)> reachedEnd;

    std::size_t fill(float* out, std::size_t frames) {
        std::lock_guard lock(mutex);
        if (!decoder) return 0;
        const std::size_t written = stretch.process(
            out, frames, rate,
            [this](float* buffer, std::size_t count) { return decoder->read(buffer, count); });
        writeHead += static_cast<double>(written) * rate / playbackRate;
        if (written < frames && !endPosted) {
            endPosted = true;
            if (reachedEnd) reachedEnd(jumps);
        }
        return written;
    }
};

class AudioFilePlayer final : public AudioPlayer {
public:
    AudioFilePlayer() {
        std::weak_ptr<bool> alive = alive_;
        playback_->reachedEnd = [this, alive](std::uint64_t jump) {
            runOnMain([this, alive, jump] {
                if (alive.lock()) endReached(jump);
            });
        };
    }

    ~AudioFilePlayer() override {
        alive_.reset();
        // No callback of the server comes after the stream went.
        stream_.reset();
        connection_.reset();
        queue_.reset();
    }

    void setObserver(Observer observer) override { observer_ = std::move(observer); }

    void replaceCurrentItem(std::optional<std::filesystem::path> file) override {
        ++generation_;
        if (stream_) {
            stream_->setPaused(true);
            stream_->flush();
        }
        {
            std::lock_guard lock(playback_->mutex);
            playback_->decoder.reset();
            playback_->stretch.reset();
            playback_->writeHead = 0;
            pendingSeek_.reset();
            playback_->endPosted = false;
            ++playback_->jumps;
        }
        item_ = std::move(file);
        duration_ = std::numeric_limits<double>::quiet_NaN();
        status_ = ItemStatus::unknown;
        if (!item_) return;
        std::weak_ptr<bool> alive = alive_;
        queue_->async([this, alive, file = *item_, generation = generation_] {
            std::unique_ptr<AudioFileDecoder> decoder;
            std::string error;
            try {
                decoder = std::make_unique<AudioFileDecoder>(file, playbackRate);
            } catch (const std::exception& e) {
                error = e.what();
            }
            auto shared = std::shared_ptr<AudioFileDecoder>(std::move(decoder));
            runOnMain([this, alive, generation, shared, error] {
                if (alive.lock() && generation == generation_) loaded(shared, error);
            });
        });
    }

    double itemDuration() const override { return duration_; }
    ItemStatus itemStatus() const override { return status_; }
    float rate() const override { return rate_; }

    void setRate(float rate) override {
        if (!(rate >= 0)) rate = 0;
        if (rate == rate_) return;
        if (rate > 0) {
            if (!openStream()) return;
            std::lock_guard lock(playback_->mutex);
            playback_->rate = rate;
        }
        // Played to its end: playing again starts over.
        if (rate > 0 && rate_ == 0 && atEnd_) seek(0);
        rate_ = rate;
        if (status_ == ItemStatus::readyToPlay && stream_) stream_->setPaused(rate_ == 0);
        if (observer_.rateChanged) observer_.rateChanged(rate_);
    }

    void seek(double seconds) override {
        if (!std::isfinite(seconds)) return;
        seconds = std::max(seconds, 0.0);
        if (std::isfinite(duration_)) seconds = std::min(seconds, duration_);
        atEnd_ = false;
        {
            std::lock_guard lock(playback_->mutex);
            if (playback_->decoder) {
                try {
                    playback_->decoder->seek(seconds);
                } catch (const std::exception& error) {
                    qCWarning(cmLog(), "AudioPlayer seek: %s", error.what());
                }
            } else {
                pendingSeek_ = seconds;
            }
            playback_->stretch.reset();
            playback_->writeHead = seconds;
            playback_->endPosted = false;
            ++playback_->jumps;
        }
        if (stream_) stream_->flush();
    }

    double currentTime() const override {
        double time = 0;
        const auto heard = [&](double queued) {
            std::lock_guard lock(playback_->mutex);
            time = playback_->writeHead - queued * playback_->rate;
        };
        // Both under the stream's lock: no write comes between them. Once
        // the end was reached what is left queued is never played: the time
        // is the end, not what the server's estimate of the queue leaves.
        if (stream_ && !atEnd_)
            stream_->readLatency(heard);
        else
            heard(0);
        if (std::isfinite(duration_)) time = std::min(time, duration_);
        return std::max(time, 0.0);
    }

private:
    bool openStream() {
        if (stream_) return true;
        try {
            if (!connection_)
                connection_ = std::make_unique<platform::audio::SoundServerConnection>("Pilvar");
            auto playback = playback_;
            stream_ = connection_->play(
                {playbackRate, 1}, bufferSeconds,
                [playback](float* out, std::size_t frames) { return playback->fill(out, frames); },
                [](const std::string& error) {
                    qCWarning(cmLog(), "AudioPlayer stream: %s", error.c_str());
                });
            return true;
        } catch (const std::exception& error) {
            qCWarning(cmLog(), "AudioPlayer cannot play: %s", error.what());
            return false;
        }
    }

    void loaded(const std::shared_ptr<AudioFileDecoder>& shared, const std::string& error) {
        if (!shared) {
            qCWarning(cmLog(), "AudioPlayer cannot open %s: %s", item_ ? item_->c_str() : "", error.c_str());
            status_ = ItemStatus::failed;
            if (observer_.statusChanged) observer_.statusChanged(status_);
            return;
        }
        {
            std::lock_guard lock(playback_->mutex);
            playback_->decoder = shared;
            // A place asked for while the file was opening.
            if (pendingSeek_) {
                try {
                    shared->seek(*pendingSeek_);
                } catch (const std::exception& e) {
                    qCWarning(cmLog(), "AudioPlayer seek: %s", e.what());
                }
            }
            pendingSeek_.reset();
        }
        duration_ = shared->duration();
        status_ = ItemStatus::readyToPlay;
        if (observer_.durationChanged) observer_.durationChanged(duration_);
        if (observer_.statusChanged) observer_.statusChanged(status_);
        if (rate_ > 0 && stream_) stream_->setPaused(false);
    }

    void endReached(std::uint64_t jump) {
        {
            std::lock_guard lock(playback_->mutex);
            if (jump != playback_->jumps) return;
        }
        // The last samples are still on the server: the rate falls once
        // they were heard.
        const double queued = stream_ ? stream_->latency() : 0.0;
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(static_cast<int>(std::ceil(queued * 1000)), [this, alive, jump] {
            if (!alive.lock()) return;
            {
                std::lock_guard lock(playback_->mutex);
                if (jump != playback_->jumps) return;
            }
            atEnd_ = true;
            if (rate_ == 0) return;
            rate_ = 0;
            if (stream_) stream_->setPaused(true);
            if (observer_.rateChanged) observer_.rateChanged(rate_);
        });
    }

    Observer observer_;
    std::optional<std::filesystem::path> item_;
    double duration_ = std::numeric_limits<double>::quiet_NaN();
    ItemStatus status_ = ItemStatus::unknown;
    float rate_ = 0;
    bool atEnd_ = false;
    std::uint64_t generation_ = 0;
    std::optional<double> pendingSeek_;
    std::shared_ptr<Playback> playback_ = std::make_shared<Playback>();
    std::unique_ptr<platform::audio::SoundServerConnection> connection_;
    std::unique_ptr<platform::audio::OutputStream> stream_;
    std::unique_ptr<DispatchQueue> queue_ = std::make_unique<DispatchQueue>("AudioFilePlayer");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<AudioPlayer> makeAudioFilePlayer() {
    return std::make_unique<AudioFilePlayer>();
}

}  // namespace mnemix
