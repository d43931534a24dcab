#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/DispatchQueue.h"
#include "common/MediaTime.h"
#include "framekit/SingleMovie.h"

class QTimer;

namespace mnemix {

class CachedPlayer;
class Debouncer;
class FrameDisplay;
class FrameReader;
class MovieDecoder;
class PlayerCache;

using PlayerClock = std::chrono::steady_clock;

// The resolution a movie path names: "-high-", "-half-", "-small-" tested in
// that order; a path naming none counts as high.
MovFileResolution resolutionOfPath(const std::string& path);

// One frame request of a view.
struct FrameToBeShown {
    std::int64_t pts = 0;
    std::int64_t pos = 0;  // inside the movie, timescale 600
    std::string path;      // movie file, or "http..." playlist address
    std::uint64_t requestToken = 0;

    // pts is deliberately not compared.
    bool operator==(const FrameToBeShown& other) const {
        return pos == other.pos && path == other.path && requestToken == other.requestToken;
    }
    // "FrameToBeShown(pts:<pts>, pos:<pos>, path:<path>, token:<token>)"
    std::string description() const;
    MovFileResolution resolution() const { return resolutionOfPath(path); }
    // The recording folder and file name.
    std::string shortPath() const;
};

// The next request token after `counter`: never 0, wraps to 1.
std::uint64_t nextRequestToken(std::uint64_t counter);

// Where the mouse dot is drawn: a circle of diameter 32 centred on
// (frame.x, frame.y), pink at half opacity, above every picture.
struct MouseDot {
    QRectF frame{0, 0, 1, 1};
    bool hidden = true;
};

// The picture stack of one view: which player's picture is visible, and the
// mouse dot above it. Main thread only, except activePlayer().
class PlaybackLayer {
public:
    std::shared_ptr<CachedPlayer> activePlayer() const;
    // True when the visible player changed (or `force`).
    bool activate(const std::shared_ptr<CachedPlayer>& player, bool force);
    // No picture: the last activated player (its decoder, its frame) goes.
    void clear();

    MouseDot mouse;
    // Asked to repaint after every change of the visible picture or the dot.
    std::function<void()> onChange;
    void changed() const {
        if (onChange) onChange();
    }

private:
    mutable std::mutex mutex_;
    // Keeps the last activated player alive after it left the cache.
    std::shared_ptr<CachedPlayer> activePlayer_;
};

// Where a player's chase stands. One mutex guards the whole record: the
// worker compares these times while the main thread moves the target, and a
// pair read across two locks can skip or repeat a seek.
struct ChaseState {
    CMTime currentTime;  // time of the last decoded frame
    CMTime chaseTime;    // where the player must go
    CMTime seekTime;     // target of the last seek started
    std::optional<FrameToBeShown> chaseFrame;
    PlayerClock::time_point lastSeekedStartedAt;
    int seeksInFlight = 0;
    std::uint64_t seekGeneration = 0;  // bumped by a cancel; older seeks are dropped
    QImage image;                      // the frame at currentTime
};

// One decoder for one movie file or playlist address, decoding on its own
// "seekTimings" queue. Made and driven on the main thread.
class CachedPlayer : public std::enable_shared_from_this<CachedPlayer> {
public:
    enum class Status { unknown, readyToPlay, failed };

    // Throws std::filesystem::filesystem_error when a file path's attributes
    // cannot be read.
    static std::shared_ptr<CachedPlayer> create(const std::string& path, std::weak_ptr<FrameDisplay> display,
                                                std::shared_ptr<PlaybackLayer> playbackLayer);
    ~CachedPlayer();
    CachedPlayer(const CachedPlayer&) = delete;
    CachedPlayer& operator=(const CachedPlayer&) = delete;

    const std::string& path() const { return path_; }
    // "CachedPlayer <path>"
    std::string description() const { return "CachedPlayer " + path_; }
    const std::string& pathForLog() const { return pathForLog_; }

    void seekSmoothly(const FrameToBeShown& frame);
    void seekTo(CMTime time);
    void cancelPendingSeek();
    // Cancels queued seeks only; the chase state stays.
    void cancelPendingSeeks();
    void activateUnlessActive();
    // Throws for a missing file and for every "http" path.
    bool reloadIfModified();
    // A movie that failed to open is opened again once `retryDelay` has
    // passed since (a destination that comes back); throws what
    // create() throws.
    void retryIfFailed();
    void free();
    bool isFreed() const { return freed_; }
    // The view's current player keeps the frames its seeks decoded
    // nearest its frame (`keptFramesBytes`, `backwardDragFramesBytes`), so
    // that stepping back or seeking near a recent frame decodes little; a
    // player that is not current any more gives them back.
    void keepDecodedFrames(bool keep);

    Status status() const;
    std::optional<FrameToBeShown> chaseFrame() const;
    // The picture of `pos` is at hand without decoding from a key frame:
    // the player stands there or keeps that frame decoded.
    bool holdsDecoded(std::int64_t pos) const;
    // The player shows the frame it chases, for the display's latest
    // request.
    bool standsOnLatestRequest(std::uint64_t latestToken) const;
    CMTime currentTime() const;
    QImage image() const;
    // The decoded picture while it is the one of the frame `pts` the player
    // chases; null while the player still seeks there.
    QImage imageOf(std::int64_t pts) const;
    // The movie's picture size once it is open.
    std::optional<QSizeF> presentationSize() const;

    PlayerClock::time_point lastUse;

    // The recorded mouse points of this movie's folder, read on first use.
    const std::vector<QPointF>& mouseLocations();
    std::optional<QPointF> currentMouseLocation();
    void scheduleMouseUpdate();
    void updateMouse();
    // The decoded frame at the current time; null when none.
    QImage currentImage() const { return image(); }

    static constexpr std::chrono::milliseconds postLoadCheckDelay{1000};
    static constexpr std::chrono::milliseconds seekPatience{100};
    static constexpr std::chrono::milliseconds retryDelay{1000};
    // About ten 1920x1080 frames (3 MB each as decoded). More would make
    // a player's first seek slower: each kept frame is a picture buffer the
    // decoder's pool allocates anew.
    static constexpr std::size_t keptFramesBytes = 32u << 20;
    // While the drag goes back: about twenty, two fifths of the recorder's
    // 50-frame key-frame group, so that the decode ahead, starting again
    // when half of them are left, stays ten frames or more ahead of the
    // drag while it decodes from the group's key frame. A whole group
    // would hold 150 MB.
    static constexpr std::size_t backwardDragFramesBytes = 64u << 20;
    // The frames a decode ahead goes on with while a step of the drag
    // waits: a few milliseconds at 1920x1080.
    static constexpr int aheadFramesPerStep = 6;

private:
    struct Token {};

public:
    CachedPlayer(Token, std::string path, std::weak_ptr<FrameDisplay> display,
                 std::shared_ptr<PlaybackLayer> playbackLayer);

private:
    void loadItem();
    void unloadItem();
    void openOnWorker(std::uint64_t loadGeneration);
    void runSeek(CMTime time, std::uint64_t generation);
    // After the second backward answer in a row (a backward drag), decodes
    // the frames before the kept ones on the worker while no seek waits.
    void decodeAhead(std::int64_t pos);
    // The movie or the chased frame could not be read: the display shows
    // that instead of the last picture.
    void reportUnavailable();
    bool isHighResTakeover(const std::shared_ptr<CachedPlayer>& active) const;
    std::string chasePathForLog() const;

    const std::string path_;
    const std::string pathForLog_;
    std::weak_ptr<FrameDisplay> display_;
    std::shared_ptr<PlaybackLayer> playbackLayer_;
    std::optional<std::filesystem::file_time_type> lastModificationDate_;
    std::atomic<bool> freed_{false};
    std::atomic<bool> keepsFrames_{false};

    mutable std::mutex mutex_;  // guards everything below up to the decoder
    PlayerClock::time_point fileLoadedAt_;
    ChaseState chase_;
    Status status_ = Status::unknown;
    std::optional<QSizeF> size_;
    std::uint64_t loadGeneration_ = 0;
    PlayerClock::time_point failedAt_;
    // The decoder's kept frames after its last answer.
    std::vector<std::int64_t> keptPositions_;

    std::optional<std::vector<QPointF>> mouseLocations_;
    // Used only on the worker; the worker ends before the decoder goes.
    std::unique_ptr<MovieDecoder> decoder_;
    // The decoder's position of the last answer, and whether it lay before
    // the one before it (worker only).
    std::optional<std::int64_t> answeredPos_;
    bool steppedBack_ = false;
    std::unique_ptr<DispatchQueue> statusCheckQueue_;
};

// The players of one view, one per movie path; at most 10 kept.
class PlayerCache {
public:
    PlayerCache(FrameDisplay& display, std::shared_ptr<PlaybackLayer> playbackLayer);
    // Prints "PlayerCache.deinit".
    ~PlayerCache();
    PlayerCache(const PlayerCache&) = delete;
    PlayerCache& operator=(const PlayerCache&) = delete;

    // Throws what player creation throws.
    void showFrame(const FrameToBeShown& frame);
    // A lower rendition of the requested frame, decoded beside the current
    // player and shown until that one has its picture; a movie that cannot
    // be opened shows none.
    void showPreview(const FrameToBeShown& frame);
    // No preview for the latest request: the previous one's seek stops.
    void dropPreview();
    std::shared_ptr<CachedPlayer> previewPlayer() const { return previewPlayer_; }
    std::shared_ptr<CachedPlayer> player(const std::string& path);
    // Without touching lastUse.
    std::shared_ptr<CachedPlayer> cachedPlayer(const std::string& path) const;
    void cancelHighResSeeks(std::int64_t exceptPts);
    void free();

    void scheduleTrim();
    void trimCache();

    std::shared_ptr<CachedPlayer> currentPlayer() const { return currentPlayer_; }
    std::size_t size() const { return cache_.size(); }
    std::vector<std::shared_ptr<CachedPlayer>> players() const;

    static constexpr std::size_t CACHE_SIZE = 10;
    static constexpr std::chrono::milliseconds trimDelay{500};

private:
    FrameDisplay& display_;
    std::shared_ptr<PlaybackLayer> playbackLayer_;
    std::unordered_map<std::string, std::shared_ptr<CachedPlayer>> cache_;
    std::shared_ptr<CachedPlayer> currentPlayer_;
    std::shared_ptr<CachedPlayer> previewPlayer_;
    std::unique_ptr<QTimer> trimTimer_;
    bool freed_ = false;
};

// What a view hears from its display.
class FrameDisplayDelegate {
public:
    virtual ~FrameDisplayDelegate() = default;
    // The newly visible player; null when the frame list became empty.
    virtual void playerDidChange(const std::shared_ptr<CachedPlayer>& player) = 0;
    // After each frame the visible player decoded.
    virtual void outputMediaWillChange(bool) {}
    // After showFrame changed currentFrame.
    virtual void currentFrameDidChange(std::optional<std::int64_t>) {}
};

// The frame-showing half of a frame player view: request tokens, the player
// cache, the visible picture, the high-resolution upgrade and the mouse dot.
// The view keeps the frame list and index and calls showFrame(); a widget
// (the frame player view) paints image() and the dot. Main thread only.
class FrameDisplay : public std::enable_shared_from_this<FrameDisplay> {
public:
    static std::shared_ptr<FrameDisplay> create();
    ~FrameDisplay();
    FrameDisplay(const FrameDisplay&) = delete;
    FrameDisplay& operator=(const FrameDisplay&) = delete;

    // Requests allFrames()[index]; no resolution means lockResolution.
    // With neither, a frame of a high movie file that must be decoded from
    // its key frame shows the small rendition's picture first, where the
    // recording has one (else the half one): a few milliseconds to decode.
    void showFrame(int index, std::optional<MovFileResolution> resolution = std::nullopt);
    // Frees the cache and makes a new one.
    void reloadPlayerCache();
    // The same, and the visible player goes: no decoder is held until the
    // next showFrame. Only the shown frame's picture is kept, so that showing
    // that frame again paints at once while its movie opens.
    void releasePlayers();

    FrameReader* frameReader = nullptr;
    FrameDisplayDelegate* delegate = nullptr;
    std::optional<MovFileResolution> lockResolution;
    std::uint64_t requestTokenCounter = 0;
    std::uint64_t latestRequestToken = 0;
    std::optional<std::int64_t> currentFrame;
    // The view's frame list and index (the upgrade re-requests frameIndex).
    std::function<const std::vector<std::int64_t>&()> allFrames;
    int frameIndex = -1;

    PlayerCache& playerCache() { return *playerCache_; }
    PlaybackLayer& playbackLayer() { return *playbackLayer_; }
    std::shared_ptr<CachedPlayer> activePlayer() const { return playbackLayer_->activePlayer(); }
    // The visible picture; null before the first and while the requested
    // frame is unavailable. Until a player stands there, the picture kept at
    // the release when the same frame is requested again.
    QImage image() const;
    // The picture kept at the release, while it is the requested frame's.
    std::optional<QImage> keptImage() const;
    // The requested frame's own picture: none while its player still seeks,
    // when image() is still the frame before.
    std::optional<QImage> requestedImage() const;
    // A player stands on the requested frame: the kept picture goes.
    void forgetKeptFrame();
    // The requested frame's movie could not be read (gone from the disk, a
    // fetch that failed): the view shows that rather than an older frame.
    // Cleared when the requested player decodes a frame.
    bool frameUnavailable = false;
    void playerUnavailable(const std::shared_ptr<CachedPlayer>& player);

    // The high-resolution upgrade (the debouncer's callback).
    void bringInHighres();

    // Mouse dot and video geometry.
    static bool showMouseLocation;
    std::optional<QRectF> mouseCoordinateSpace;
    std::optional<QRectF> videoRect;
    std::optional<QSizeF> videoSize;
    // The painting surface's rectangle; the picture is fitted into it.
    void setBounds(const QRectF& bounds);
    const QRectF& bounds() const { return bounds_; }
    void updateMouse();
    void updateVideoGeometry();
    std::optional<QSizeF> videoPresentationSize() const;

    static constexpr double highresDelay = 0.3;

private:
    FrameDisplay();

    std::shared_ptr<PlaybackLayer> playbackLayer_;
    std::unique_ptr<PlayerCache> playerCache_;
    std::unique_ptr<Debouncer> bringInHighresDebouncer_;
    bool upgrading_ = false;
    QRectF bounds_;
    struct KeptFrame {
        std::int64_t pts = 0;
        QImage image;
    };
    std::optional<KeptFrame> kept_;
    bool keptShown_ = false;
};

// The rectangle a picture of `size` fills inside `bounds`, aspect kept and
// centred.
QRectF aspectFitRect(const QSizeF& size, const QRectF& bounds);

// The dot's frame for recorded point `p`, or none when it must be hidden.
// Not-a-number coordinates give NaN in the rectangle.
std::optional<QPointF> mapMousePoint(const QPointF& p, const std::optional<QRectF>& coordinateSpace,
                                     const QRectF& videoRect, const std::optional<QSizeF>& videoSize);

// "mouseLocations.dat": 16-byte records of two little-endian doubles x, y.
std::vector<QPointF> readMouseLocations(const std::string& folder);

}  // namespace mnemix
