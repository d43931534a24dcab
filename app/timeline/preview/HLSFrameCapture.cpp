#include "timeline/preview/HLSFrameCapture.h"

#include <chrono>

#include "common/Date.h"
#include "common/MainThread.h"
#include "framekit/MovieDecoder.h"

namespace tavrinox {

namespace {

class DecoderPlayer : public HLSCapturePlayer {
public:
    explicit DecoderPlayer(const QUrl& playlist) : decoder_(playlist.toString().toStdString()) {}
    void open() override { decoder_.open(); }
    std::optional<QImage> frameAt(mnemix::CMTime time) override {
        return decoder_.frameAt(mnemix::frameTicks(time));
    }

private:
    mnemix::MovieDecoder decoder_;
};

// One decoded frame handed from the session's queue to the waiting capture.
struct FrameSlot {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<QImage> image;
};

}  // namespace

std::unique_ptr<HLSCapturePlayer> makeHLSCapturePlayer(const QUrl& playlist) {
    return std::make_unique<DecoderPlayer>(playlist);
}

// --- HLSFrameCaptureSession

HLSFrameCaptureSession::HLSFrameCaptureSession(QUrl url,
                                               std::shared_ptr<const HLSCaptureEnvironment> environment)
    : url_(std::move(url)), environment_(std::move(environment)), state_(std::make_shared<State>()) {
    state_->player = environment_->players(url_);
    state_->queue =
        std::make_unique<mnemix::DispatchQueue>("HLSFrameCaptureSession " + url_.path().toStdString());
    lastAccess_ = now();
}

HLSFrameCaptureSession::~HLSFrameCaptureSession() = default;

double HLSFrameCaptureSession::now() const {
    return environment_->clock ? environment_->clock() : mnemix::steadySeconds();
}

bool HLSFrameCaptureSession::isBusy() const {
    std::lock_guard lock(accessMutex_);
    return isBusy_;
}

double HLSFrameCaptureSession::lastAccess() const {
    std::lock_guard lock(accessMutex_);
    return lastAccess_;
}

void HLSFrameCaptureSession::waitUntilReady() {
    std::unique_lock lock(state_->mutex);
    if (state_->status == Status::unknown && !state_->opening) {
        state_->opening = true;
        state_->queue->async([state = state_] {
            Status status = Status::readyToPlay;
            std::exception_ptr error;
            try {
                state->player->open();
            } catch (...) {
                status = Status::failed;
                error = std::current_exception();
            }
            {
                std::lock_guard lock(state->mutex);
                state->status = status;
                state->error = error;
            }
            state->changed.notify_all();
        });
    }
    const auto limit = std::chrono::duration<double>(environment_->readyTimeout);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->status != Status::unknown; }))
        throw PreviewError::playerTimedOut();
    if (state_->status == Status::failed) {
        if (state_->error) std::rethrow_exception(state_->error);
        throw PreviewError::conversionFailed();
    }
}

QImage HLSFrameCaptureSession::image(mnemix::CMTime time) {
    std::lock_guard capture(captureMutex_);
    {
        std::lock_guard lock(accessMutex_);
        lastAccess_ = now();
        isBusy_ = true;
    }
    const auto finish = [this] {
        std::lock_guard lock(accessMutex_);
        isBusy_ = false;
        lastAccess_ = now();
    };
    try {
        waitUntilReady();
        auto slot = std::make_shared<FrameSlot>();
        state_->queue->async([state = state_, slot, time] {
            std::optional<QImage> image;
            try {
                image = state->player->frameAt(time);
            } catch (...) {
                // An undecodable stretch is no frame.
            }
            {
                std::lock_guard lock(slot->mutex);
                slot->image = std::move(image);
                slot->done = true;
            }
            slot->ready.notify_all();
        });
        // As many looks for the frame as the player gets, then it failed.
        const auto limit =
            std::chrono::duration<double>(environment_->framePolls * environment_->framePollInterval);
        std::unique_lock lock(slot->mutex);
        if (!slot->ready.wait_for(lock, limit, [&] { return slot->done; }) || !slot->image ||
            slot->image->isNull())
            throw PreviewError::conversionFailed();
        QImage picture = std::move(*slot->image);
        lock.unlock();
        finish();
        return picture;
    } catch (...) {
        finish();
        throw;
    }
}

// --- HLSFrameCaptureCache

HLSFrameCaptureCache& HLSFrameCaptureCache::shared() {
    static HLSFrameCaptureCache cache;
    return cache;
}

HLSFrameCaptureCache::HLSFrameCaptureCache(HLSCaptureEnvironment environment)
    : environment_(std::make_shared<const HLSCaptureEnvironment>(std::move(environment))) {
    startEvictionTimer();
}

HLSFrameCaptureCache::~HLSFrameCaptureCache() {
    // Stopped before the sessions go.
    timer_.reset();
}

void HLSFrameCaptureCache::startEvictionTimer() {
    auto fire = [this] {
        evictIdleSessions();
        if (timer_) timer_->start(evictionInterval);
    };
    timer_ = environment_->timers ? environment_->timers(fire) : mnemix::makeQtMainTimer(fire);
    timer_->start(evictionInterval);
}

QImage HLSFrameCaptureCache::image(const QUrl& playlist, mnemix::CMTime time) {
    std::shared_ptr<HLSFrameCaptureSession> session;
    {
        std::lock_guard lock(mutex_);
        auto& entry = sessions_[playlist.toString().toStdString()];
        if (!entry) entry = std::make_shared<HLSFrameCaptureSession>(playlist, environment_);
        session = entry;
    }
    // The entry stays whether or not the capture works.
    return session->image(time);
}

void HLSFrameCaptureCache::evictIdleSessions() {
    const double now = environment_->clock ? environment_->clock() : mnemix::steadySeconds();
    std::vector<std::shared_ptr<HLSFrameCaptureSession>> evicted;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            const auto& session = it->second;
            if (!session->isBusy() && now - session->lastAccess() > idleLimit) {
                evicted.push_back(session);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Sessions end outside the lock: an idle one's queue joins at once.
}

std::size_t HLSFrameCaptureCache::count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

bool HLSFrameCaptureCache::contains(const QUrl& playlist) const {
    std::lock_guard lock(mutex_);
    return sessions_.count(playlist.toString().toStdString()) > 0;
}

}  // namespace tavrinox
