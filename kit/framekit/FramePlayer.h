#pragma once

#include <QImage>
#include <QMetaObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Date.h"
#include "common/MediaTime.h"
#include "framekit/SingleMovie.h"

class QKeyEvent;
class QPainter;
class QTimer;
class QWheelEvent;

namespace mnemix {

class CachedPlayer;
class FramePlayer;
class FrameReader;

// Playback speeds in stepping order; the raw value times 1.35 is the number
// of frames played per second.
enum class PlayerSpeed : int {
    fastBackward96x = -96,
    fastBackward64x = -64,
    fastBackward32x = -32,
    fastBackward16x = -16,
    fastBackward8x = -8,
    fastBackward4x = -4,
    backward = -1,
    paused = 0,
    play = 1,
    fastPlay4x = 4,
    fastPlay8x = 8,
    fastPlay16x = 16,
    fastPlay32x = 32,
    fastPlay64x = 64,
    fastPlay96x = 96,
};

inline constexpr std::array<PlayerSpeed, 15> allPlayerSpeeds = {
    PlayerSpeed::fastBackward96x, PlayerSpeed::fastBackward64x, PlayerSpeed::fastBackward32x,
    PlayerSpeed::fastBackward16x, PlayerSpeed::fastBackward8x,  PlayerSpeed::fastBackward4x,
    PlayerSpeed::backward,        PlayerSpeed::paused,          PlayerSpeed::play,
    PlayerSpeed::fastPlay4x,      PlayerSpeed::fastPlay8x,      PlayerSpeed::fastPlay16x,
    PlayerSpeed::fastPlay32x,     PlayerSpeed::fastPlay64x,     PlayerSpeed::fastPlay96x};

// None for any value that is not one of the cases.
std::optional<PlayerSpeed> playerSpeed(int rawValue);
inline int rawValue(PlayerSpeed speed) {
    return static_cast<int>(speed);
}
// The case name ("fastPlay4x").
const char* caseName(PlayerSpeed speed);
// The neighbours in stepping order; both ends stay where they are.
PlayerSpeed next(PlayerSpeed speed);
PlayerSpeed previous(PlayerSpeed speed);

// What a frame player reports; every call comes on the main thread.
class FramePlayerDelegate {
public:
    virtual ~FramePlayerDelegate() = default;
    // Another movie player became the visible one; null when the list emptied.
    virtual void playerDidChange(FramePlayer& player, const std::shared_ptr<CachedPlayer>& moviePlayer) = 0;
    virtual void speedDidChange(FramePlayer& player, PlayerSpeed speed) = 0;
    virtual void positionDidChange(FramePlayer& player, int frameIndex) = 0;
    // The visible movie player decoded a frame (always true).
    virtual void outputMediaWillChange(FramePlayer& player, bool willChange) = 0;
    // A scroll ran `frameOffset` steps past the last frame (0: one step past).
    virtual void requestNextSegment(FramePlayer& player, int frameOffset) = 0;
    // A scroll ran before the first frame; `frameOffset` is the negative index reached.
    virtual void requestPreviousSegment(FramePlayer& player, int frameOffset) = 0;
    // Every wheel event, before the view acts on it; true swallows it.
    virtual bool handleScrollWheelEvent(FramePlayer& player, const QWheelEvent& event, double delta) = 0;
    // Playback stopped at an end of the list; `speed` is the one that was playing.
    virtual void didFinishPlayback(FramePlayer& player, PlayerSpeed speed) = 0;
};

// The frame-showing half behind the view: movie lookup, request tokens, the
// player cache, the visible picture, the later upgrade to high resolution
// and the mouse dot. The view keeps the list, the index and the clock;
// tests put a fake here. Main thread only.
class FramePlayerDisplay {
public:
    // What the display tells the view.
    struct Listener {
        virtual ~Listener() = default;
        virtual void displayPlayerDidChange(const std::shared_ptr<CachedPlayer>& moviePlayer) = 0;
        virtual void displayOutputMediaWillChange() = 0;
        // A request of the display's own (the upgrade) showed `pts`.
        virtual void displayCurrentFrameDidChange(std::int64_t pts) = 0;
        // The picture or the mouse dot changed: repaint.
        virtual void displayNeedsPaint() = 0;
    };

    virtual ~FramePlayerDisplay() = default;

    virtual void setFrameReader(FrameReader* reader) = 0;
    // While a resolution is locked nothing is upgraded.
    virtual void setLockResolution(std::optional<MovFileResolution> resolution) = 0;
    virtual void setMouseCoordinateSpace(std::optional<QRectF> space) = 0;

    // Requests entry `index` of `frames` in `resolution` (any when none).
    // True when the player cache took the request: that frame is now the
    // shown one. A refused request leaves the shown frame as it was.
    // `frames` stays alive as long as the display.
    virtual bool showFrame(const std::vector<std::int64_t>& frames, int index,
                           std::optional<MovFileResolution> resolution) = 0;
    // Drops every cached player for a fresh cache.
    virtual void reloadPlayerCache() = 0;
    // The same, and the shown picture with its player.
    virtual void releasePlayers() = 0;

    // The view's area changed: refit the picture and the mouse dot.
    virtual void updateVideoGeometry(const QRectF& bounds) = 0;
    // Paints the visible picture and the mouse dot.
    virtual void paint(QPainter& painter) = 0;
    // The current movie player's picture, the frame before while it seeks.
    virtual std::optional<QImage> currentImage() const = 0;
    // The current frame's own picture; none while it is still decoded.
    virtual std::optional<QImage> requestedImage() const { return currentImage(); }
};

// The display over the player cache, the one a view makes unless told.
std::unique_ptr<FramePlayerDisplay> makeFrameDisplay(FramePlayerDisplay::Listener& listener);

// Shows one recorded frame at a time out of a frame reader's list, moves
// through it by index, time, date range, keys and wheel, and plays it
// forwards or backwards at fifteen speeds. Main thread only.
class FramePlayer : public QWidget, private FramePlayerDisplay::Listener {
    Q_OBJECT

public:
    enum class Positioning { closest, leading, trailing };

    // Seconds of a steady clock.
    using Clock = std::function<double()>;
    using DisplayFactory = std::function<std::unique_ptr<FramePlayerDisplay>(FramePlayerDisplay::Listener&)>;

    // Stand-ins for tests; empty members take the real ones.
    struct Services {
        Clock clock;
        DisplayFactory makeDisplay;
    };

    explicit FramePlayer(QWidget* parent = nullptr, Services services = {});
    // Prints "FramePlayer.deinit".
    ~FramePlayer() override;
    FramePlayer(const FramePlayer&) = delete;
    FramePlayer& operator=(const FramePlayer&) = delete;

    // List and index.
    FrameReader* frameReader() const { return frameReader_; }
    void setFrameReader(FrameReader* reader);
    const std::vector<std::int64_t>& allFrames() const { return allFrames_; }
    // Finds the shown frame again in the new list, else goes to the first.
    void setAllFrames(std::vector<std::int64_t> frames);
    int frameIndex() const { return frameIndex_; }
    void setFrameIndex(int index);
    std::optional<std::int64_t> currentFrame() const { return currentFrame_; }
    void setCurrentFrame(std::optional<std::int64_t> frame);
    std::optional<MovFileResolution> lockResolution() const { return lockResolution_; }
    void setLockResolution(std::optional<MovFileResolution> resolution);
    std::optional<QRectF> mouseCoordinateSpace() const { return mouseCoordinateSpace_; }
    void setMouseCoordinateSpace(std::optional<QRectF> space);

    int frameCount() const { return static_cast<int>(allFrames_.size()); }
    // The entry at `index` clamped into the list; none for an empty list.
    std::optional<std::int64_t> frame(int index) const;
    std::optional<std::int64_t> lastFrame() const;
    std::optional<CMTime> cmTime() const;

    void nextFrame(int n);
    void scroll(int amount);
    void seekTo(int frame);
    void pauseAndSeek(int to);
    void seekToStart();
    void seekToEnd();
    std::optional<int> frameIndex(CMTime time, Positioning position) const;
    void seekTo(CMTime time, Positioning position);
    // Half-open [first, second).
    void seekTo(const std::pair<Date, Date>& range);
    // The stretch of time for which the shown frame is the nearest one.
    std::optional<std::pair<CMTime, CMTime>> frameSpan() const;
    void deleteFrame(std::int64_t frame);
    void reloadPlayerCache();
    // While nothing shows the player: its movie players, decoders and
    // picture go; the next showFrame() decodes again.
    void releasePlayers();
    // While held (nothing shows the player, e.g. the window made hidden at
    // start-up) a position change opens no movie; the holder shows the
    // frame that stands once it lets go.
    void setHeld(bool held) { held_ = held; }
    void showFrame(int index, std::optional<MovFileResolution> resolution = std::nullopt);

    // Playback.
    PlayerSpeed speed() const { return speed_; }
    void setSpeed(PlayerSpeed speed);
    void pause() { setSpeed(PlayerSpeed::paused); }
    void togglePlayback();
    void goForward();
    void goBackward();
    // Whole seconds `frameCount` frames take at `speed`; the largest integer
    // when paused.
    static int secondsToPlay(int frameCount, PlayerSpeed speed);
    // The playback tick, every 1/60 s while playing.
    void framePlayback();
    bool isPlaybackTimerRunning() const { return playbackTimer_ != nullptr; }

    // Shown picture.
    std::optional<QImage> getImage() const;
    // The current frame's own picture with its time, once it is decoded.
    std::optional<std::pair<QImage, CMTime>> getCurrentImageAndCMTime() const;

    FramePlayerDelegate* delegate() const { return delegate_; }
    // Not owned; clear it before the delegate goes.
    void setDelegate(FramePlayerDelegate* delegate) { delegate_ = delegate; }
    // Whether the view takes the keyboard focus.
    void setAllowFirstResponder(bool allow);

    // Arrow and wheel step from the modifiers held: Control with Option 10,
    // Control 2, Option 5, else 1; Command multiplies by 10.
    static int modifierMultiplier(Qt::KeyboardModifiers modifiers);

    // Shown in place of a frame whose movie cannot be read.
    static inline const QString unavailableMessage = QStringLiteral("Frame not available");

    static constexpr double playbackInterval = 1.0 / 60.0;
    static constexpr double framesPerSecondPerSpeed = 1.35;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void indexDidChange();
    void restorePosition();
    void dropSubscriptions();
    void showCurrentIndexAgain();
    void jumpToMovieFile(int step);
    void updateVideoGeometry();

    void displayPlayerDidChange(const std::shared_ptr<CachedPlayer>& moviePlayer) override;
    void displayOutputMediaWillChange() override;
    void displayCurrentFrameDidChange(std::int64_t pts) override;
    void displayNeedsPaint() override;

    Clock clock_;
    std::unique_ptr<FramePlayerDisplay> display_;
    DisplayFactory makeDisplay_;
    std::vector<QMetaObject::Connection> subscriptions_;
    QPointer<FrameReader> frameReader_;
    std::optional<std::int64_t> restorePosition_;
    std::vector<std::int64_t> allFrames_;
    bool allowFirstResponder_ = false;
    FramePlayerDelegate* delegate_ = nullptr;
    std::optional<MovFileResolution> lockResolution_;
    std::optional<QRectF> mouseCoordinateSpace_;
    int frameIndex_ = -1;
    bool held_ = false;
    std::optional<std::int64_t> currentFrame_;
    std::unique_ptr<QTimer> playbackTimer_;
    double startTime_ = 0;
    int startFrame_ = 0;
    PlayerSpeed speed_ = PlayerSpeed::paused;
};

// "closest", "leading", "trailing".
const char* rawValue(FramePlayer::Positioning position);
// Exactly the three raw values; anything else gives none.
std::optional<FramePlayer::Positioning> positioning(std::string_view rawValue);
// Encoded as its raw string; decoding throws nlohmann's error for any other text.
void to_json(nlohmann::json& j, FramePlayer::Positioning position);
void from_json(const nlohmann::json& j, FramePlayer::Positioning& position);

}  // namespace mnemix
