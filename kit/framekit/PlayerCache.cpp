#include "framekit/PlayerCache.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>

#include "common/Debouncer.h"
#include "common/Failure.h"
#include "common/MainThread.h"
#include "framekit/FrameReader.h"
#include "framekit/HLSDebugLogger.h"
#include "framekit/MovieDecoder.h"

namespace mnemix {
namespace {

void trace(const std::string& text) {
    hlsDebugLogger().log(text);
}

// The time's value / 10 as "%5d" when it is exactly valid, else "INVAL".
std::string timeText(const CMTime& time) {
    if (time.flags != CMTime::Valid) return "INVAL";
    return fmt::format("{:5d}", time.value / 10);
}

CMTime positionTime(std::int64_t pos) {
    return CMTime::make(pos, CMTime::frameTimescale);
}

// A decoded time this close to a position's is that position's frame; NaN
// for a time without a frame fails the comparison too.
bool reached(const CMTime& decoded, std::int64_t pos) {
    return std::fabs(decoded.seconds() - positionTime(pos).seconds()) <= 1.0 / 600;
}

double secondsSince(PlayerClock::time_point start) {
    return std::chrono::duration<double>(PlayerClock::now() - start).count();
}

// The last `count` non-empty components of the path, joined with "/".
std::string lastComponents(const std::string& path, bool skipEmpty) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!skipEmpty || !part.empty()) parts.push_back(std::move(part));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 2) return skipEmpty && !parts.empty() ? parts.back() : path;
    return parts[parts.size() - 2] + "/" + parts.back();
}

std::optional<std::filesystem::file_time_type> modificationDate(const std::string& path) {
    return std::filesystem::last_write_time(path);  // throws for a missing file
}

}  // namespace

MovFileResolution resolutionOfPath(const std::string& path) {
    if (path.find("-high-") != std::string::npos) return MovFileResolution::high;
    if (path.find("-half-") != std::string::npos) return MovFileResolution::half;
    if (path.find("-small-") != std::string::npos) return MovFileResolution::small;
    return MovFileResolution::high;
}

std::string FrameToBeShown::description() const {
    return fmt::format("FrameToBeShown(pts:{}, pos:{}, path:{}, token:{})", pts, pos, path, requestToken);
}

std::string FrameToBeShown::shortPath() const {
    return lastComponents(path, false);
}

std::uint64_t nextRequestToken(std::uint64_t counter) {
    return counter == std::numeric_limits<std::uint64_t>::max() ? 1 : counter + 1;
}

// ---- PlaybackLayer

std::shared_ptr<CachedPlayer> PlaybackLayer::activePlayer() const {
    std::lock_guard lock(mutex_);
    return activePlayer_;
}

void PlaybackLayer::clear() {
    {
        std::lock_guard lock(mutex_);
        activePlayer_.reset();
    }
    changed();
}

bool PlaybackLayer::activate(const std::shared_ptr<CachedPlayer>& player, bool force) {
    const auto active = activePlayer();
    const std::string pos = [&] {
        const auto frame = player->chaseFrame();
        return std::to_string(frame ? frame->pos : -1);
    }();
    if (!force && active == player) {
        trace("PlaybackLayer: activate skipped - " + player->pathForLog() + " pos:" + pos +
              " already active");
        return false;
    }
    const auto activeFrame = active ? active->chaseFrame() : std::nullopt;
    trace("PlaybackLayer: activating " + player->pathForLog() + " pos:" + pos +
          " (was: " + (active ? active->pathForLog() : std::string("none")) + " pos:" +
          std::to_string(activeFrame ? activeFrame->pos : -1) + ") force:" + (force ? "true" : "false"));
    {
        std::lock_guard lock(mutex_);
        activePlayer_ = player;
    }
    // Only the active player's picture is painted, so the switch needs no
    // stacking order: the new picture replaces the old one in one repaint.
    changed();
    trace("PlaybackLayer: activation complete - " + player->pathForLog() + " pos:" + pos + " now active");
    return true;
}

// ---- CachedPlayer

std::shared_ptr<CachedPlayer> CachedPlayer::create(const std::string& path,
                                                   std::weak_ptr<FrameDisplay> display,
                                                   std::shared_ptr<PlaybackLayer> playbackLayer) {
    auto player = std::make_shared<CachedPlayer>(Token{}, path, std::move(display), std::move(playbackLayer));
    player->loadItem();  // a throw destroys the unfinished player, which frees it
    return player;
}

CachedPlayer::CachedPlayer(Token, std::string path, std::weak_ptr<FrameDisplay> display,
                           std::shared_ptr<PlaybackLayer> playbackLayer)
    : lastUse(PlayerClock::now()),
      path_(std::move(path)),
      pathForLog_(lastComponents(path_, true)),
      display_(std::move(display)),
      playbackLayer_(std::move(playbackLayer)),
      decoder_(std::make_unique<MovieDecoder>(path_)),
      statusCheckQueue_(std::make_unique<DispatchQueue>("seekTimings")) {
    chase_.lastSeekedStartedAt = PlayerClock::now();
}

CachedPlayer::~CachedPlayer() {
    free();
    // Ends the worker (after what it already holds) before the decoder goes.
    statusCheckQueue_.reset();
}

void CachedPlayer::free() {
    if (freed_.exchange(true)) return;
    keepsFrames_ = false;
    // The decoder goes now, with its kept frames and threads, not when the
    // last holder lets the player go (the playback layer keeps the last
    // activated one).
    std::weak_ptr<CachedPlayer> weak = weak_from_this();
    statusCheckQueue_->async([weak] {
        if (auto self = weak.lock()) self->decoder_ = std::make_unique<MovieDecoder>(self->path_);
    });
    unloadItem();
    playbackLayer_.reset();
}

CachedPlayer::Status CachedPlayer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<FrameToBeShown> CachedPlayer::chaseFrame() const {
    std::lock_guard lock(mutex_);
    return chase_.chaseFrame;
}

bool CachedPlayer::holdsDecoded(std::int64_t pos) const {
    const CMTime time = positionTime(pos);
    const std::int64_t decoderPos = CMTime::withSeconds(time.seconds()).value;
    std::lock_guard lock(mutex_);
    return chase_.currentTime == time ||
           std::binary_search(keptPositions_.begin(), keptPositions_.end(), decoderPos);
}

bool CachedPlayer::standsOnLatestRequest(std::uint64_t latestToken) const {
    std::lock_guard lock(mutex_);
    return chase_.chaseFrame && chase_.chaseFrame->requestToken == latestToken &&
           chase_.currentTime == positionTime(chase_.chaseFrame->pos);
}

QImage CachedPlayer::imageOf(std::int64_t pts) const {
    std::lock_guard lock(mutex_);
    if (!chase_.chaseFrame || chase_.chaseFrame->pts != pts ||
        !reached(chase_.currentTime, chase_.chaseFrame->pos))
        return {};
    return chase_.image;
}

CMTime CachedPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return chase_.currentTime;
}

QImage CachedPlayer::image() const {
    std::lock_guard lock(mutex_);
    return chase_.image;
}

std::optional<QSizeF> CachedPlayer::presentationSize() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::string CachedPlayer::chasePathForLog() const {
    const auto frame = chaseFrame();
    return frame ? frame->shortPath() : pathForLog_;
}

void CachedPlayer::loadItem() {
    // A file that cannot be read fails here, before anything is queued.
    lastModificationDate_ = isPlaylistAddress(path_) ? std::nullopt : modificationDate(path_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        fileLoadedAt_ = PlayerClock::now();
        status_ = Status::unknown;
        chase_.currentTime = chase_.chaseTime = chase_.seekTime = CMTime::invalid();
        generation = ++loadGeneration_;
    }
    std::weak_ptr<CachedPlayer> weak = weak_from_this();
    statusCheckQueue_->async([weak, generation] {
        if (auto self = weak.lock()) self->openOnWorker(generation);
    });
    QTimer::singleShot(postLoadCheckDelay, QCoreApplication::instance(), [weak] {
        auto self = weak.lock();
        if (!self || self->freed_ || self->status() == Status::readyToPlay) return;
        try {
            self->reloadIfModified();
        } catch (const std::exception&) {
        }
    });
}

void CachedPlayer::unloadItem() {
    std::lock_guard lock(mutex_);
    ++loadGeneration_;  // an open still queued reports to nobody
    status_ = Status::unknown;
}

void CachedPlayer::openOnWorker(std::uint64_t loadGeneration) {
    bool ok = true;
    std::optional<QSizeF> size;
    try {
        decoder_->open();
        size = QSizeF(decoder_->size());
    } catch (const std::exception& error) {
        ok = false;
        trace("CachedPlayer: " + pathForLog_ + " failed to load: " + error.what());
    }
    PlayerClock::time_point loadedAt;
    CMTime chaseTime;
    {
        std::lock_guard lock(mutex_);
        if (loadGeneration != loadGeneration_ || freed_) return;
        status_ = ok ? Status::readyToPlay : Status::failed;
        size_ = size;
        loadedAt = fileLoadedAt_;
        chaseTime = chase_.chaseTime;
        if (!ok) failedAt_ = PlayerClock::now();
    }
    if (!ok) return reportUnavailable();
    trace("CachedPlayer: ready to play - " + pathForLog_ +
          " took: " + fmt::format("{:.3f}", secondsSince(loadedAt)) + "s");
    seekTo(chaseTime);
}

void CachedPlayer::seekSmoothly(const FrameToBeShown& frame) {
    const auto previous = chaseFrame();
    trace("CachedPlayer: seekSmoothly - " + frame.shortPath() + " to pos:" + std::to_string(frame.pos) +
          " pts:" + std::to_string(frame.pts) + " (was pos:" + std::to_string(previous ? previous->pos : -1) +
          " pts:" + std::to_string(previous ? previous->pts : -1) + ")");
    const CMTime target = positionTime(frame.pos);
    bool alreadyChasing = false;
    bool outstanding = false;
    double seekAge = 0;
    {
        std::lock_guard lock(mutex_);
        if (!(chase_.chaseFrame && *chase_.chaseFrame == frame)) {
            if (chase_.chaseFrame)
                trace("CachedPlayer: frame changed - from pos:" + std::to_string(chase_.chaseFrame->pos) +
                      " pts:" + std::to_string(chase_.chaseFrame->pts) +
                      " to pos:" + std::to_string(frame.pos) + " pts:" + std::to_string(frame.pts));
            chase_.chaseFrame = frame;
        }
        // Chasing the target only counts when the player stands there or a
        // seek is on its way there; a chase whose seek was cancelled would
        // otherwise never land.
        alreadyChasing =
            chase_.chaseTime == target &&
            (chase_.currentTime == target || (chase_.seeksInFlight > 0 && chase_.seekTime == target));
        if (!alreadyChasing) chase_.chaseTime = target;
        // A seek whose result was dropped (cancelled, or no such frame yet)
        // is not outstanding any more.
        outstanding = !(chase_.currentTime == chase_.seekTime) && chase_.seeksInFlight > 0;
        seekAge = secondsSince(chase_.lastSeekedStartedAt);
        if (!alreadyChasing && status_ != Status::readyToPlay) {
            outstanding = true;
            seekAge = -1;  // not ready: the open seeks when it finishes
        }
    }
    if (alreadyChasing) {
        trace("CachedPlayer: seekSmoothly - " + frame.shortPath() +
              " already at target position, attempting activation");
        activateUnlessActive();
        return;
    }
    if (seekAge < 0) {
        trace("CachedPlayer: seekSmoothly - " + frame.shortPath() + " not ready to play");
        return;
    }
    if (!outstanding) {
        seekTo(target);
        return;
    }
    if (seekAge <= std::chrono::duration<double>(seekPatience).count()) return;
    try {
        reloadIfModified();
    } catch (const std::exception&) {
    }
    seekTo(target);
}

void CachedPlayer::seekTo(CMTime time) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        chase_.seekTime = time;
        chase_.lastSeekedStartedAt = PlayerClock::now();
        ++chase_.seeksInFlight;
        generation = chase_.seekGeneration;
    }
    trace("CachedPlayer: seekTo - " + chasePathForLog() + " seeking to time: " + timeText(time));
    std::weak_ptr<CachedPlayer> weak = weak_from_this();
    statusCheckQueue_->async([weak, time, generation] {
        if (auto self = weak.lock()) self->runSeek(time, generation);
    });
}

void CachedPlayer::runSeek(CMTime time, std::uint64_t generation) {
    auto finish = [&](bool success) {
        trace("CachedPlayer: seekTo - " + chasePathForLog() +
              " seek completed: " + (success ? "success" : "failed") + " to time: " + timeText(time));
    };
    bool abandoned = false;
    {
        std::lock_guard lock(mutex_);
        // Superseded by a newer seek, cancelled, or not loaded: like a seek
        // the player abandons.
        abandoned = generation != chase_.seekGeneration || !(chase_.seekTime == time) ||
                    status_ != Status::readyToPlay || !time.isNumeric() || freed_;
        if (abandoned) --chase_.seeksInFlight;
    }
    if (abandoned) return finish(false);
    std::optional<QImage> image;
    std::vector<std::int64_t> kept;
    // A movie file may not hold a frame yet while it is being written; a
    // playlist's segments are complete, so a missing frame there is a
    // segment that could not be fetched.
    bool unreadable = isPlaylistAddress(path_);
    try {
        decoder_->keepDecodedFrames(!keepsFrames_  ? 0
                                    : steppedBack_ ? backwardDragFramesBytes
                                                   : keptFramesBytes);
        image = decoder_->frameAt(CMTime::withSeconds(time.seconds()).value);
        kept = decoder_->keptPositions();
        trace("CachedPlayer: " + pathForLog_ + " decoded " + std::to_string(decoder_->lastDecodeCount()) +
              " frames for time: " + timeText(time));
    } catch (const std::exception& error) {
        unreadable = true;
        trace("CachedPlayer: " + pathForLog_ + " decode failed: " + error.what());
    }
    CMTime chaseTime;
    CMTime seekTime;
    {
        std::lock_guard lock(mutex_);
        --chase_.seeksInFlight;
        keptPositions_ = std::move(kept);
        if (generation != chase_.seekGeneration) image.reset();
        if (image) {
            chase_.currentTime = time;
            chase_.image = *image;
        }
        chaseTime = chase_.chaseTime;
        seekTime = chase_.seekTime;
        // The decoder may have reopened a grown file.
        if (image) size_ = QSizeF(image->size());
    }
    finish(image.has_value());
    if (!image) {
        if (unreadable && time == chaseTime) reportUnavailable();
        return;
    }
    const std::int64_t decoderPos = CMTime::withSeconds(time.seconds()).value;
    const bool back = answeredPos_ && decoderPos < *answeredPos_;
    const bool dragsBack = back && steppedBack_;
    steppedBack_ = back;
    answeredPos_ = decoderPos;

    // The decoded frame: chase on when the target moved while this seek ran.
    trace("CachedPlayer: lockedOutputMediaDataWillChange - " + pathForLog_ + " frame ready");
    const auto frame = chaseFrame();
    trace("CachedPlayer: frame decoded - " + pathForLog_ + " current:" + timeText(time) + " chase pos:" +
          std::to_string(frame ? frame->pos : -1) + " pts:" + std::to_string(frame ? frame->pts : -1));
    if (time == chaseTime) {
        trace("CachedPlayer: frame match - displaying " + pathForLog_ + " at target position");
    } else if (time == seekTime) {
        trace("CachedPlayer: seeking forward - " + pathForLog_ + " from " + timeText(time) + " to " +
              timeText(chaseTime));
        seekTo(chaseTime);
    } else {
        trace("CachedPlayer: position mismatch - " + pathForLog_ + " current:" + timeText(time) +
              " chase:" + timeText(chaseTime) + " seek:" + timeText(seekTime));
    }
    std::weak_ptr<CachedPlayer> weak = weak_from_this();
    runOnMain([weak] {
        auto self = weak.lock();
        if (!self || self->freed_ || !self->playbackLayer_) return;
        if (auto display = self->display_.lock();
            display && display->frameUnavailable && display->playerCache().currentPlayer() == self) {
            display->frameUnavailable = false;
            self->playbackLayer_->changed();
        }
        if (self->playbackLayer_->activePlayer() == self) {
            self->playbackLayer_->changed();
            self->updateMouse();
            if (auto display = self->display_.lock())
                if (display->delegate) display->delegate->outputMediaWillChange(true);
        }
        self->activateUnlessActive();
    });
    // Queued behind the hand-over's seeks: a step that comes first stops it.
    if (dragsBack && keepsFrames_)
        statusCheckQueue_->async([weak, decoderPos] {
            if (auto self = weak.lock()) self->decodeAhead(decoderPos);
        });
}

void CachedPlayer::decodeAhead(std::int64_t pos) {
    // A drag that turned or went on asks for a seek: that one comes first,
    // once this run decoded a step's worth of frames more than a step of
    // the drag uses up.
    const auto stop = [this](int decoded) {
        std::lock_guard lock(mutex_);
        return freed_ || !keepsFrames_ || (chase_.seeksInFlight > 0 && decoded >= aheadFramesPerStep);
    };
    if (stop(aheadFramesPerStep)) return;
    std::vector<std::int64_t> kept;
    try {
        const int decoded = decoder_->decodeAhead(pos, stop);
        if (decoded == 0) return;
        kept = decoder_->keptPositions();
        trace("CachedPlayer: " + pathForLog_ + " decoded " + std::to_string(decoded) + " frames ahead of " +
              std::to_string(pos));
    } catch (const std::exception& error) {
        trace("CachedPlayer: " + pathForLog_ + " decode ahead failed: " + error.what());
        return;
    }
    std::lock_guard lock(mutex_);
    keptPositions_ = std::move(kept);
}

void CachedPlayer::keepDecodedFrames(bool keep) {
    if (keepsFrames_.exchange(keep) == keep || keep) return;
    std::weak_ptr<CachedPlayer> weak = weak_from_this();
    statusCheckQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->keepsFrames_) return;
        try {
            self->decoder_->keepDecodedFrames(0);
            std::lock_guard lock(self->mutex_);
            self->keptPositions_.clear();
        } catch (const std::exception& error) {
            trace("CachedPlayer: " + self->pathForLog_ + " decoder reset failed: " + error.what());
        }
    });
}

void CachedPlayer::cancelPendingSeeks() {
    std::lock_guard lock(mutex_);
    ++chase_.seekGeneration;
}

void CachedPlayer::cancelPendingSeek() {
    trace("CachedPlayer: cancelPendingSeek - " + pathForLog_);
    std::lock_guard lock(mutex_);
    ++chase_.seekGeneration;
    chase_.seekTime = chase_.chaseTime = CMTime::invalid();
    chase_.chaseFrame.reset();
}

bool CachedPlayer::reloadIfModified() {
    if (isPlaylistAddress(path_)) throw std::runtime_error("no modification date for " + path_);
    const auto modified = modificationDate(path_);
    if (modified == lastModificationDate_) return false;
    unloadItem();
    loadItem();
    return true;
}

void CachedPlayer::retryIfFailed() {
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::failed || PlayerClock::now() - failedAt_ < retryDelay) return;
    }
    trace("CachedPlayer: " + pathForLog_ + " opening again");
    unloadItem();
    loadItem();
}

void CachedPlayer::reportUnavailable() {
    std::weak_ptr<CachedPlayer> weak = weak_from_this();
    runOnMain([weak] {
        auto self = weak.lock();
        if (!self || self->freed_) return;
        if (auto display = self->display_.lock()) display->playerUnavailable(self);
    });
}

bool CachedPlayer::isHighResTakeover(const std::shared_ptr<CachedPlayer>& active) const {
    const auto frame = chaseFrame();
    if (!frame || frame->resolution() != MovFileResolution::high) return false;
    if (!active || active.get() == this) return false;
    const auto activeFrame = active->chaseFrame();
    return activeFrame && activeFrame->resolution() != MovFileResolution::high &&
           activeFrame->pts == frame->pts;
}

void CachedPlayer::activateUnlessActive() {
    if (freed_) {
        std::cout << "called on freed object" << std::endl;
        return;
    }
    auto display = display_.lock();
    if (!display || !playbackLayer_) return;
    auto self = shared_from_this();
    const auto active = playbackLayer_->activePlayer();
    const bool isCurrent = display->playerCache().currentPlayer() == self;
    const bool takeover = isHighResTakeover(active);
    // The preview stands in until the current player has the picture, and
    // never over the full picture of the same frame kept at a release.
    const bool preview = display->playerCache().previewPlayer() == self && !display->keptImage() &&
                         !(active && active->standsOnLatestRequest(display->latestRequestToken));
    if (active && !isCurrent && !takeover && !preview) return;
    if (takeover) {
        const auto activeFrame = active->chaseFrame();
        trace("CachedPlayer: activateUnlessActive - " + chasePathForLog() +
              " high-res taking over from active " +
              (activeFrame ? activeFrame->shortPath() : active->pathForLog()));
    }
    const auto frame = chaseFrame();
    if (!frame) {
        trace("CachedPlayer: activateUnlessActive - no chase frame, cannot activate");
        return;
    }
    const std::string path = frame->shortPath();
    if (frame->requestToken != display->latestRequestToken) {
        trace("CachedPlayer: activateUnlessActive - " + path + " stale request token " +
              std::to_string(frame->requestToken) +
              " (latest: " + std::to_string(display->latestRequestToken) + "), skipping activation");
        return;
    }
    const CMTime current = currentTime();
    const CMTime target = positionTime(frame->pos);
    if (!reached(current, frame->pos)) {
        trace("CachedPlayer: activateUnlessActive - " + path + " position mismatch: current:" +
              timeText(current) + " target:" + timeText(target) + ", skipping activation");
        return;
    }
    const MovFileResolution resolution = frame->resolution();
    trace("CachedPlayer: activateUnlessActive - " + path +
          " checking resolution precedence (resolution: " + rawValue(resolution) + ") at correct position");
    if (resolution != MovFileResolution::high) {
        trace("CachedPlayer: activateUnlessActive - " + path + " looking for high-res player");
        // Renditions carry their own sizes in their names, so the high
        // rendition's path comes from the movie lookup, not from the name.
        std::shared_ptr<CachedPlayer> high;
        if (display->frameReader)
            if (auto answer =
                    display->frameReader->currentResult().bestPathAndPos(frame->pts, MovFileResolution::high))
                high = display->playerCache().cachedPlayer(answer->path);
        if (high) {
            const bool ready = high->status() == Status::readyToPlay;
            trace("CachedPlayer: activateUnlessActive - " + path +
                  " found high-res player, ready: " + (ready ? "true" : "false"));
            // Only a high player standing on this same moment has
            // precedence: one left standing on another frame would freeze
            // the picture for good, and one still decoding it leaves the
            // lower picture to stand in meanwhile.
            const auto highFrame = high->chaseFrame();
            if (ready && highFrame && highFrame->pts == frame->pts && high->holdsDecoded(highFrame->pos)) {
                trace("CachedPlayer: activateUnlessActive - " + path +
                      " blocked by high-res player: " + high->pathForLog());
                return;
            }
        } else {
            trace("CachedPlayer: activateUnlessActive - " + path + " no high-res player found");
        }
    }
    trace("CachedPlayer: activateUnlessActive - " + path + " proceeding to activate");
    if (!playbackLayer_->activate(self, false)) return;
    display->forgetKeptFrame();
    trace("CachedPlayer: layer activated - " + path + " is now active");
    std::weak_ptr<FrameDisplay> weakDisplay = display;
    runOnMain([weakDisplay] {
        if (auto d = weakDisplay.lock()) d->updateVideoGeometry();
    });
    if (display->delegate) display->delegate->playerDidChange(self);
}

// ---- mouse overlay

std::vector<QPointF> readMouseLocations(const std::string& folder) {
    std::ifstream in(std::filesystem::path(folder) / "mouseLocations.dat", std::ios::binary);
    std::vector<QPointF> points;
    if (!in) return points;
    unsigned char record[16];
    while (in.read(reinterpret_cast<char*>(record), sizeof record)) {
        double xy[2];
        for (int k = 0; k < 2; ++k) {
            std::uint64_t bits = 0;
            for (int b = 7; b >= 0; --b) bits = (bits << 8) | record[k * 8 + b];  // little-endian
            std::memcpy(&xy[k], &bits, sizeof bits);
        }
        points.emplace_back(xy[0], xy[1]);
    }
    return points;
}

std::optional<QPointF> mapMousePoint(const QPointF& p, const std::optional<QRectF>& coordinateSpace,
                                     const QRectF& videoRect, const std::optional<QSizeF>& videoSize) {
    if (coordinateSpace && coordinateSpace->width() > 0 && coordinateSpace->height() > 0) {
        const QRectF& c = *coordinateSpace;
        return QPointF(videoRect.left() + videoRect.width() * (p.x() - c.left()) / c.width(),
                       videoRect.top() + videoRect.height() * (p.y() - c.top()) / c.height());
    }
    if (videoSize && videoSize->width() > 0) {
        const double s = videoRect.width() / videoSize->width();
        return QPointF(videoRect.left() + s * p.x(), videoRect.top() + s * p.y());
    }
    return std::nullopt;
}

const std::vector<QPointF>& CachedPlayer::mouseLocations() {
    if (!mouseLocations_) {
        std::string folder = std::filesystem::path(path_).parent_path().string();
        if (isPlaylistAddress(path_)) {
            const QUrl url(QString::fromStdString(path_));
            auto display = display_.lock();
            if (url.isValid() && display && display->frameReader) {
                const std::string urlPath = url.path().toStdString();
                folder = display->frameReader->baseURL() + urlPath.substr(0, urlPath.rfind('/'));
            }
        }
        mouseLocations_ = readMouseLocations(folder);
    }
    return *mouseLocations_;
}

std::optional<QPointF> CachedPlayer::currentMouseLocation() {
    const CMTime time = currentTime();
    if (!time.isNumeric()) return std::nullopt;
    const std::int64_t index = CMTime::withSeconds(time.seconds()).value / 10;
    const auto& points = mouseLocations();
    if (index < 0 || index >= static_cast<std::int64_t>(points.size())) return std::nullopt;
    return points[static_cast<std::size_t>(index)];
}

void CachedPlayer::scheduleMouseUpdate() {
    runOnMain([self = shared_from_this()] { self->updateMouse(); });
}

void CachedPlayer::updateMouse() {
    if (!playbackLayer_) return;
    auto display = display_.lock();
    if (!display) return;
    PlaybackLayer& layer = *playbackLayer_;
    const auto hide = [&] {
        layer.mouse.hidden = true;
        layer.changed();
    };
    const auto point = FrameDisplay::showMouseLocation ? currentMouseLocation() : std::nullopt;
    if (!point || !display->videoRect || display->videoRect->width() <= 0) return hide();
    const auto mapped =
        mapMousePoint(*point, display->mouseCoordinateSpace, *display->videoRect, display->videoSize);
    if (!mapped) return hide();
    if (std::isnan(mapped->x()) || std::isnan(mapped->y())) {
        std::cout << "updateMouse isNaN" << std::endl;
        return;
    }
    layer.mouse.frame = QRectF(mapped->x(), mapped->y(), 16, 16);
    layer.mouse.hidden = false;
    layer.changed();
}

// ---- PlayerCache

PlayerCache::PlayerCache(FrameDisplay& display, std::shared_ptr<PlaybackLayer> playbackLayer)
    : display_(display), playbackLayer_(std::move(playbackLayer)), trimTimer_(std::make_unique<QTimer>()) {
    trimTimer_->setSingleShot(true);
    trimTimer_->setInterval(trimDelay);
    QObject::connect(trimTimer_.get(), &QTimer::timeout, [this] { trimCache(); });
}

PlayerCache::~PlayerCache() {
    std::cout << "PlayerCache.deinit" << std::endl;
    free();
}

std::vector<std::shared_ptr<CachedPlayer>> PlayerCache::players() const {
    std::vector<std::shared_ptr<CachedPlayer>> all;
    for (const auto& [path, player] : cache_) all.push_back(player);
    return all;
}

void PlayerCache::showFrame(const FrameToBeShown& frame) {
    const auto currentFrame = currentPlayer_ ? currentPlayer_->chaseFrame() : std::nullopt;
    trace("PlayerCache: showFrame - " + frame.shortPath() + ", pos: " + std::to_string(frame.pos) +
          " (was: " + (currentPlayer_ ? currentPlayer_->pathForLog() : std::string("nil")) +
          ", pos: " + std::to_string(currentFrame ? currentFrame->pos : -1) + ")");
    std::shared_ptr<CachedPlayer> taken;
    try {
        taken = player(frame.path);
    } catch (const std::exception&) {
        // The earlier player's chase must not bring its frame back over the
        // unavailable one.
        if (currentPlayer_) {
            currentPlayer_->cancelPendingSeeks();
            currentPlayer_->keepDecodedFrames(false);
        }
        currentPlayer_.reset();
        throw;
    }
    if (currentPlayer_ != taken) {
        if (previewPlayer_ == taken) previewPlayer_.reset();
        if (currentPlayer_) {
            currentPlayer_->cancelPendingSeeks();
            currentPlayer_->keepDecodedFrames(false);
        }
        taken->keepDecodedFrames(true);
        trace("PlayerCache: switching from " +
              (currentPlayer_ ? currentPlayer_->pathForLog() : std::string("nil")) + " to " +
              frame.shortPath());
        currentPlayer_ = taken;
    }
    currentPlayer_->seekSmoothly(frame);
}

void PlayerCache::showPreview(const FrameToBeShown& frame) {
    std::shared_ptr<CachedPlayer> taken;
    try {
        taken = player(frame.path);
    } catch (const std::exception& error) {
        trace(std::string("PlayerCache: no preview - ") + error.what());
        return dropPreview();
    }
    if (taken == currentPlayer_) return dropPreview();
    if (previewPlayer_ != taken) {
        dropPreview();
        previewPlayer_ = taken;
    }
    previewPlayer_->seekSmoothly(frame);
}

void PlayerCache::dropPreview() {
    if (previewPlayer_) previewPlayer_->cancelPendingSeeks();
    previewPlayer_.reset();
}

std::shared_ptr<CachedPlayer> PlayerCache::cachedPlayer(const std::string& path) const {
    const auto found = cache_.find(path);
    return found == cache_.end() ? nullptr : found->second;
}

std::shared_ptr<CachedPlayer> PlayerCache::player(const std::string& path) {
    if (auto found = cachedPlayer(path)) {
        found->lastUse = PlayerClock::now();
        found->retryIfFailed();
        return found;
    }
    auto created = CachedPlayer::create(path, display_.weak_from_this(), playbackLayer_);
    cache_[path] = created;
    scheduleTrim();
    return created;
}

void PlayerCache::cancelHighResSeeks(std::int64_t exceptPts) {
    for (const auto& [path, player] : cache_) {
        const auto frame = player->chaseFrame();
        if (frame && frame->resolution() == MovFileResolution::high && frame->pts != exceptPts)
            player->cancelPendingSeek();
    }
}

void PlayerCache::scheduleTrim() {
    if (cache_.size() <= CACHE_SIZE) return;
    trimTimer_->start();  // restarts: rapid creations trim once
}

void PlayerCache::trimCache() {
    if (freed_ || cache_.size() <= CACHE_SIZE) return;
    std::vector<PlayerClock::time_point> uses;
    for (const auto& [path, player] : cache_) uses.push_back(player->lastUse);
    std::sort(uses.begin(), uses.end(), std::greater<>());
    const auto threshold = uses[CACHE_SIZE];
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (it->second == currentPlayer_ || it->second == previewPlayer_ || it->second->lastUse > threshold) {
            ++it;
            continue;
        }
        it->second->free();
        it = cache_.erase(it);
    }
}

void PlayerCache::free() {
    freed_ = true;
    currentPlayer_.reset();
    previewPlayer_.reset();
    trimTimer_->stop();
    for (auto& [path, player] : cache_) player->free();
    cache_.clear();
    playbackLayer_.reset();
}

// ---- FrameDisplay

bool FrameDisplay::showMouseLocation = false;

std::shared_ptr<FrameDisplay> FrameDisplay::create() {
    std::shared_ptr<FrameDisplay> display(new FrameDisplay);
    display->playerCache_ = std::make_unique<PlayerCache>(*display, display->playbackLayer_);
    return display;
}

FrameDisplay::FrameDisplay()
    : playbackLayer_(std::make_shared<PlaybackLayer>()),
      bringInHighresDebouncer_(std::make_unique<Debouncer>(highresDelay, [this] { bringInHighres(); })) {}

FrameDisplay::~FrameDisplay() {
    bringInHighresDebouncer_.reset();
    playerCache_.reset();
}

void FrameDisplay::reloadPlayerCache() {
    playerCache_->free();
    playerCache_ = std::make_unique<PlayerCache>(*this, playbackLayer_);
}

void FrameDisplay::releasePlayers() {
    // A reopen most often asks for the frame it left: one picture is cheap
    // beside a decoder, and the movie's open and decode take a display frame
    // many times over.
    if (const QImage shown = image(); currentFrame && !shown.isNull())
        kept_ = KeptFrame{*currentFrame, shown};
    keptShown_ = false;
    reloadPlayerCache();
    playbackLayer_->clear();
    currentFrame.reset();
    frameUnavailable = false;
}

void FrameDisplay::forgetKeptFrame() {
    kept_.reset();
    keptShown_ = false;
}

std::optional<QImage> FrameDisplay::keptImage() const {
    if (!keptShown_ || !kept_) return std::nullopt;
    return kept_->image;
}

void FrameDisplay::playerUnavailable(const std::shared_ptr<CachedPlayer>& player) {
    if (player != playerCache_->currentPlayer() || frameUnavailable) return;
    // A failed upgrade leaves the same frame in its lower resolution.
    const auto active = activePlayer();
    const auto wanted = player->chaseFrame();
    const auto shown = active && active != player ? active->chaseFrame() : std::nullopt;
    if (wanted && shown && shown->pts == wanted->pts) return;
    frameUnavailable = true;
    playbackLayer_->changed();
}

std::optional<QImage> FrameDisplay::requestedImage() const {
    if (frameUnavailable || !currentFrame) return std::nullopt;
    if (auto kept = keptImage()) return kept;
    const auto requested = playerCache_->currentPlayer();
    QImage image = requested ? requested->imageOf(*currentFrame) : QImage();
    // A failed upgrade leaves the frame in its lower resolution.
    if (image.isNull() && requested && requested->status() == CachedPlayer::Status::failed)
        if (const auto active = activePlayer()) image = active->imageOf(*currentFrame);
    if (image.isNull()) return std::nullopt;
    return image;
}

QImage FrameDisplay::image() const {
    if (frameUnavailable) return {};
    const auto active = activePlayer();
    if (active && !active->isFreed()) return active->image();
    return keptShown_ && kept_ ? kept_->image : QImage();
}

void FrameDisplay::showFrame(int index, std::optional<MovFileResolution> resolution) {
    if (!frameReader) {
        breakPoint("!!! shouldNeverHappen frameReder nil in showFrame ", __FILE__, __LINE__);
        return;
    }
    frameIndex = index;
    if (!resolution) resolution = lockResolution;
    static const std::vector<std::int64_t> none;
    const auto& frames = allFrames ? allFrames() : none;
    if (index < 0 || index >= static_cast<int>(frames.size())) return;
    const std::int64_t pts = frames[static_cast<std::size_t>(index)];
    const auto answer = frameReader->currentResult().bestPathAndPos(pts, resolution);
    const auto unavailable = [&] {
        // A failed upgrade leaves the frame in its lower resolution.
        if (frameUnavailable || upgrading_) return;
        frameUnavailable = true;
        playbackLayer_->changed();
    };
    if (!answer) return unavailable();
    requestTokenCounter = nextRequestToken(requestTokenCounter);
    latestRequestToken = requestTokenCounter;
    try {
        playerCache_->showFrame(FrameToBeShown{pts, answer->pos, answer->path, latestRequestToken});
    } catch (const std::exception& error) {
        playerCache_->dropPreview();
        std::cout << "playerCache.showFrame " << error.what() << std::endl;
        return unavailable();
    }
    // A playlist's half segment may have to be fetched; its own upgrade
    // (bringInHighres) covers it.
    const auto current = playerCache_->currentPlayer();
    const bool previewed = !resolution && resolutionOfPath(answer->path) == MovFileResolution::high &&
                           !isPlaylistAddress(answer->path) && current && !current->holdsDecoded(answer->pos);
    // The small rendition decodes in a few milliseconds where the half one
    // takes about as long as a display frame on a loaded machine; the full
    // picture follows either way.
    std::optional<FrameReaderResult::PathAndPos> preview;
    if (previewed)
        for (const auto lower : {MovFileResolution::small, MovFileResolution::half})
            if ((preview = frameReader->currentResult().bestPathAndPos(pts, lower))) break;
    if (preview)
        playerCache_->showPreview(FrameToBeShown{pts, preview->pos, preview->path, latestRequestToken});
    else
        playerCache_->dropPreview();
    currentFrame = pts;
    if (kept_ && kept_->pts == pts && !activePlayer()) {
        keptShown_ = true;
        playbackLayer_->changed();
    } else if (kept_ && kept_->pts != pts) {
        kept_.reset();
        keptShown_ = false;
    }
    if (delegate) delegate->currentFrameDidChange(currentFrame);
    if (!lockResolution) bringInHighresDebouncer_->call();
}

void FrameDisplay::bringInHighres() {
    if (!currentFrame || !frameReader) return;
    const std::int64_t pts = *currentFrame;
    MovFileResolution resolution;
    if (const auto current = playerCache_->currentPlayer()) {
        resolution = resolutionOfPath(current->path());
        trace(std::string("FramePlayer: bringInHighresDebouncer - current resolution: ") +
              rawValue(resolution) + ", " + current->pathForLog());
    } else {
        const auto answer = frameReader->currentResult().bestPathAndPos(pts, std::nullopt);
        if (!answer) return;
        resolution = resolutionOfPath(answer->path);
        trace(std::string("FramePlayer: bringInHighresDebouncer - current resolution: ") +
              rawValue(resolution) + " (fallback), " +
              FrameToBeShown{pts, answer->pos, answer->path, 0}.shortPath());
    }
    if (resolution == MovFileResolution::high) {
        trace("FramePlayer: bringInHighresDebouncer - already in high resolution");
        return;
    }
    trace("FramePlayer: bringInHighresDebouncer - forcing upgrade to high resolution");
    playerCache_->cancelHighResSeeks(pts);
    upgrading_ = true;
    showFrame(frameIndex, MovFileResolution::high);
    upgrading_ = false;
}

QRectF aspectFitRect(const QSizeF& size, const QRectF& bounds) {
    if (size.width() <= 0 || size.height() <= 0 || bounds.isEmpty()) return {};
    const double scale = std::min(bounds.width() / size.width(), bounds.height() / size.height());
    const QSizeF fitted = size * scale;
    return QRectF(bounds.left() + (bounds.width() - fitted.width()) / 2,
                  bounds.top() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void FrameDisplay::setBounds(const QRectF& bounds) {
    bounds_ = bounds;
    updateVideoGeometry();
}

std::optional<QSizeF> FrameDisplay::videoPresentationSize() const {
    const auto active = activePlayer();
    return active ? active->presentationSize() : std::nullopt;
}

void FrameDisplay::updateVideoGeometry() {
    const auto active = activePlayer();
    videoSize = videoPresentationSize();
    if (active && !active->isFreed())
        videoRect = videoSize ? aspectFitRect(*videoSize, bounds_) : QRectF();
    else
        videoRect.reset();
    if (active) active->scheduleMouseUpdate();
    playbackLayer_->changed();
}

void FrameDisplay::updateMouse() {
    if (const auto active = activePlayer()) active->scheduleMouseUpdate();
}

}  // namespace mnemix
