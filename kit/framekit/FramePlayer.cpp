#include "framekit/FramePlayer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/Date.h"
#include "common/Failure.h"
#include "common/SortedArray.h"
#include "common/TracingTimer.h"
#include "framekit/FrameReader.h"
#include "framekit/HLSDebugLogger.h"
#include "framekit/PlayerCache.h"

namespace mnemix {

namespace {

int clampToInt(std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The time in 1/600 s, truncated toward zero; exact for every timescale,
// where going through floating-point seconds turns 901/600 into 900.
std::optional<std::int64_t> exactFrameTicks(const CMTime& time) {
    if (!time.isNumeric() || time.timescale <= 0) return std::nullopt;
    const __int128 ticks = static_cast<__int128>(time.value) * CMTime::frameTimescale / time.timescale;
    if (ticks > std::numeric_limits<std::int64_t>::max() || ticks < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(ticks);
}

// macOS virtual key codes the view handles and the Qt keys standing in for
// them on a US layout.
enum MacKeyCode : int {
    kR = 15,
    k1 = 18,
    k2 = 19,
    k3 = 20,
    k0 = 29,
    kDelete = 51,
    kLeftArrow = 123,
    kRightArrow = 124,
    kDownArrow = 125,
    kUpArrow = 126,
};

struct KeyBinding {
    MacKeyCode macKeyCode;
    int qtKey;
};

constexpr KeyBinding keyBindings[] = {
    {kR, Qt::Key_R},
    {k1, Qt::Key_1},
    {k2, Qt::Key_2},
    {k3, Qt::Key_3},
    {k0, Qt::Key_0},
    {kDelete, Qt::Key_Backspace},  // the Mac "delete" key sits where Backspace is
    {kLeftArrow, Qt::Key_Left},
    {kRightArrow, Qt::Key_Right},
    {kDownArrow, Qt::Key_Down},
    {kUpArrow, Qt::Key_Up},
};

std::optional<MacKeyCode> macKeyCode(int qtKey) {
    for (const auto& binding : keyBindings)
        if (binding.qtKey == qtKey) return binding.macKeyCode;
    return std::nullopt;
}

// Modifiers as the Mac names them: Command is Ctrl, Option is Alt, Control
// is Meta.
constexpr Qt::KeyboardModifier command = Qt::ControlModifier;
constexpr Qt::KeyboardModifier option = Qt::AltModifier;
constexpr Qt::KeyboardModifier control = Qt::MetaModifier;

// Qt reports no device-dependent modifier bits, which is what tells a real
// Control-Option-R from a synthesized one. Port decision: the reload takes
// Meta+Alt+R with a further modifier held (Shift, Ctrl), or a real key press
// of Meta+Alt+R, which carries the X server's key-state mask in
// nativeModifiers(); a synthesized Meta+Alt+R carries none and only prints.
bool isReloadChord(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (!(mods & control) || !(mods & option)) return false;
    if ((mods & ~(control | option)) != Qt::NoModifier) return true;
    return event.nativeModifiers() != 0;
}

// Exactly Command; the keypad and layout-group bits stand where Caps Lock
// stands on the Mac and do not count.
bool isExactlyCommand(Qt::KeyboardModifiers mods) {
    return (mods & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier)) == command;
}

std::string describe(const QKeyEvent& event) {
    std::ostringstream out;
    out << "KeyEvent(key: 0x" << std::hex << event.key() << ", modifiers: 0x"
        << static_cast<unsigned>(event.modifiers().toInt()) << ", nativeModifiers: 0x"
        << event.nativeModifiers() << std::dec << ", scanCode: " << event.nativeScanCode() << ", text: \""
        << event.text().toStdString() << "\")";
    return out.str();
}

// Touchpads report pixels; the view steps in lines, about 10 pixels each.
constexpr double pixelsPerLine = 10.0;
// One notch of a mouse wheel.
constexpr double angleUnitsPerLine = 120.0;

}  // namespace

// ---- PlayerSpeed

std::optional<PlayerSpeed> playerSpeed(int rawValue) {
    for (const PlayerSpeed speed : allPlayerSpeeds)
        if (static_cast<int>(speed) == rawValue) return speed;
    return std::nullopt;
}

const char* caseName(PlayerSpeed speed) {
    switch (speed) {
        case PlayerSpeed::fastBackward96x:
            return "fastBackward96x";
        case PlayerSpeed::fastBackward64x:
            return "fastBackward64x";
        case PlayerSpeed::fastBackward32x:
            return "fastBackward32x";
        case PlayerSpeed::fastBackward16x:
            return "fastBackward16x";
        case PlayerSpeed::fastBackward8x:
            return "fastBackward8x";
        case PlayerSpeed::fastBackward4x:
            return "fastBackward4x";
        case PlayerSpeed::backward:
            return "backward";
        case PlayerSpeed::paused:
            return "paused";
        case PlayerSpeed::play:
            return "play";
        case PlayerSpeed::fastPlay4x:
            return "fastPlay4x";
        case PlayerSpeed::fastPlay8x:
            return "fastPlay8x";
        case PlayerSpeed::fastPlay16x:
            return "fastPlay16x";
        case PlayerSpeed::fastPlay32x:
            return "fastPlay32x";
        case PlayerSpeed::fastPlay64x:
            return "fastPlay64x";
        case PlayerSpeed::fastPlay96x:
            return "fastPlay96x";
    }
    return "paused";
}

namespace {
std::size_t speedPosition(PlayerSpeed speed) {
    const auto* at = std::find(allPlayerSpeeds.begin(), allPlayerSpeeds.end(), speed);
    return static_cast<std::size_t>(at - allPlayerSpeeds.begin());
}
}  // namespace

PlayerSpeed next(PlayerSpeed speed) {
    return allPlayerSpeeds[std::min(speedPosition(speed) + 1, allPlayerSpeeds.size() - 1)];
}

PlayerSpeed previous(PlayerSpeed speed) {
    const std::size_t at = speedPosition(speed);
    return allPlayerSpeeds[at == 0 ? 0 : at - 1];
}

// ---- Positioning

const char* rawValue(FramePlayer::Positioning position) {
    switch (position) {
        case FramePlayer::Positioning::closest:
            return "closest";
        case FramePlayer::Positioning::leading:
            return "leading";
        case FramePlayer::Positioning::trailing:
            return "trailing";
    }
    return "closest";
}

std::optional<FramePlayer::Positioning> positioning(std::string_view raw) {
    for (const auto position : {FramePlayer::Positioning::closest, FramePlayer::Positioning::leading,
                                FramePlayer::Positioning::trailing})
        if (raw == rawValue(position)) return position;
    return std::nullopt;
}

void to_json(nlohmann::json& j, FramePlayer::Positioning position) {
    j = rawValue(position);
}

void from_json(const nlohmann::json& j, FramePlayer::Positioning& position) {
    const auto parsed = positioning(j.get<std::string>());
    if (!parsed)
        throw nlohmann::json::other_error::create(501, "no Positioning case \"" + j.get<std::string>() + "\"",
                                                  &j);
    position = *parsed;
}

// ---- The display over the player cache

namespace {

// The system's pink, for the mouse dot.
const QColor mouseDotColour(255, 45, 85);
const QColor unavailableBackground(40, 40, 40);
const QColor unavailableText(200, 200, 200);

class PlayerCacheDisplay final : public FramePlayerDisplay, private FrameDisplayDelegate {
public:
    explicit PlayerCacheDisplay(Listener& listener) : listener_(listener), display_(FrameDisplay::create()) {
        display_->delegate = this;
        display_->allFrames = [this]() -> const std::vector<std::int64_t>& {
            return frames_ ? *frames_ : noFrames_;
        };
        display_->playbackLayer().onChange = [this] { listener_.displayNeedsPaint(); };
    }

    ~PlayerCacheDisplay() override {
        display_->delegate = nullptr;
        display_->playbackLayer().onChange = nullptr;
    }

    void setFrameReader(FrameReader* reader) override { display_->frameReader = reader; }
    void setLockResolution(std::optional<MovFileResolution> resolution) override {
        display_->lockResolution = resolution;
    }
    void setMouseCoordinateSpace(std::optional<QRectF> space) override {
        display_->mouseCoordinateSpace = space;
        display_->updateMouse();
    }

    bool showFrame(const std::vector<std::int64_t>& frames, int index,
                   std::optional<MovFileResolution> resolution) override {
        frames_ = &frames;
        accepted_ = false;
        inRequest_ = true;
        display_->showFrame(index, resolution);
        inRequest_ = false;
        return accepted_;
    }

    void reloadPlayerCache() override { display_->reloadPlayerCache(); }
    void releasePlayers() override { display_->releasePlayers(); }
    void updateVideoGeometry(const QRectF& bounds) override { display_->setBounds(bounds); }

    void paint(QPainter& painter) override {
        if (display_->frameUnavailable) return paintUnavailable(painter);
        const QImage image = display_->image();
        if (!image.isNull()) {
            const QRectF target = display_->videoRect && !display_->videoRect->isEmpty()
                                      ? *display_->videoRect
                                      : aspectFitRect(QSizeF(image.size()), display_->bounds());
            painter.drawImage(target, image);
        }
        const MouseDot& dot = display_->playbackLayer().mouse;
        if (dot.hidden) return;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(mouseDotColour);
        painter.setOpacity(0.5);
        painter.drawEllipse(dot.frame.topLeft(), 16.0, 16.0);
        painter.restore();
    }

    std::optional<QImage> currentImage() const override {
        if (display_->frameUnavailable) return std::nullopt;
        const auto player = display_->playerCache().currentPlayer();
        QImage image = player ? player->currentImage() : QImage();
        if (image.isNull()) return display_->keptImage();
        return image;
    }
    std::optional<QImage> requestedImage() const override { return display_->requestedImage(); }

private:
    void paintUnavailable(QPainter& painter) const {
        const QRectF area = display_->bounds();
        painter.fillRect(area, unavailableBackground);
        painter.setPen(unavailableText);
        painter.drawText(area, Qt::AlignCenter, FramePlayer::unavailableMessage);
    }

    void playerDidChange(const std::shared_ptr<CachedPlayer>& player) override {
        listener_.displayPlayerDidChange(player);
    }
    void outputMediaWillChange(bool) override { listener_.displayOutputMediaWillChange(); }
    void currentFrameDidChange(std::optional<std::int64_t> pts) override {
        if (inRequest_) {
            accepted_ = true;
            return;
        }
        if (pts) listener_.displayCurrentFrameDidChange(*pts);
    }

    Listener& listener_;
    std::shared_ptr<FrameDisplay> display_;
    const std::vector<std::int64_t>* frames_ = nullptr;
    const std::vector<std::int64_t> noFrames_;
    bool inRequest_ = false;
    bool accepted_ = false;
};

}  // namespace

std::unique_ptr<FramePlayerDisplay> makeFrameDisplay(FramePlayerDisplay::Listener& listener) {
    return std::make_unique<PlayerCacheDisplay>(listener);
}

// ---- FramePlayer

FramePlayer::FramePlayer(QWidget* parent, Services services)
    : QWidget(parent),
      clock_(services.clock ? std::move(services.clock) : Clock(steadySeconds)),
      makeDisplay_(services.makeDisplay ? std::move(services.makeDisplay)
                                        : DisplayFactory(makeFrameDisplay)) {
    startTime_ = clock_();
    setFocusPolicy(Qt::NoFocus);
    display_ = makeDisplay_(*this);
    updateVideoGeometry();
}

FramePlayer::~FramePlayer() {
    dropSubscriptions();
    if (playbackTimer_) playbackTimer_->stop();
    display_.reset();
    std::cout << "FramePlayer.deinit" << std::endl;
}

// ---- List and index

void FramePlayer::setFrameReader(FrameReader* reader) {
    if (reader != frameReader_.data()) dropSubscriptions();
    frameReader_ = reader;
    display_->setFrameReader(reader);
    if (!reader) return;
    // Queued, as the reader's events reach the view on a later turn of the
    // main loop; `this` as context ends them with the view.
    const auto onFramesEvent = [this] {
        if (frameIndex_ != -1) showFrame(frameIndex_);
    };
    subscriptions_.push_back(
        connect(reader, &FrameReader::framesDidChange, this, onFramesEvent, Qt::QueuedConnection));
    subscriptions_.push_back(
        connect(reader, &FrameReader::framesCountDidChange, this, onFramesEvent, Qt::QueuedConnection));
    if (frameIndex_ != -1) showFrame(frameIndex_);
}

void FramePlayer::dropSubscriptions() {
    for (const auto& subscription : subscriptions_) disconnect(subscription);
    subscriptions_.clear();
}

void FramePlayer::setAllFrames(std::vector<std::int64_t> frames) {
    // The frame the player stands on: when its movie could not be shown, the
    // shown one is an earlier frame (often the list's first, passed on the way
    // to the last), and the new list would be entered there.
    restorePosition_ = frameIndex_ >= 0 && frameIndex_ < frameCount()
                           ? std::optional(allFrames_[static_cast<std::size_t>(frameIndex_)])
                           : currentFrame_;
    allFrames_ = std::move(frames);
    if (allFrames_.empty()) update();
    restorePosition();
}

void FramePlayer::restorePosition() {
    if (restorePosition_) {
        const std::int64_t wanted = *restorePosition_;
        const auto found = binaryFirstIndex(allFrames_, [wanted](std::int64_t f) { return f >= wanted; });
        if (found && allFrames_[*found] == wanted) {
            setFrameIndex(static_cast<int>(*found));
            showFrame(frameIndex_);
            return;
        }
    }
    setFrameIndex(-1);
    setFrameIndex(0);
    if (delegate_) delegate_->positionDidChange(*this, frameIndex_);
}

void FramePlayer::setFrameIndex(int index) {
    if (index == frameIndex_) return;
    frameIndex_ = index;
    indexDidChange();
}

void FramePlayer::indexDidChange() {
    if (allFrames_.empty()) {
        pause();
        frameIndex_ = -1;
        setCurrentFrame(std::nullopt);
        updateVideoGeometry();
        if (delegate_) delegate_->playerDidChange(*this, nullptr);
        return;
    }
    if (frameIndex_ >= frameCount()) {
        pause();
        frameIndex_ = frameCount() - 1;
    } else if (frameIndex_ < 0) {
        pause();
        frameIndex_ = 0;
    }
    showFrame(frameIndex_);
    if (delegate_) delegate_->positionDidChange(*this, frameIndex_);
}

void FramePlayer::setCurrentFrame(std::optional<std::int64_t> frame) {
    const auto old = currentFrame_;
    currentFrame_ = frame;
    if (!frame || frame == old || !frameReader_) return;
    hlsDebugLogger().log("FramePlayer: currentFrame changed from pts:" + std::to_string(old.value_or(-1)) +
                         " to pts:" + std::to_string(*frame) +
                         " (frameIndex: " + std::to_string(frameIndex_) + ")");
    // The display restarts its upgrade to high resolution with every frame
    // it accepts, unless a resolution is locked.
}

void FramePlayer::setLockResolution(std::optional<MovFileResolution> resolution) {
    lockResolution_ = resolution;
    display_->setLockResolution(resolution);
}

void FramePlayer::setMouseCoordinateSpace(std::optional<QRectF> space) {
    mouseCoordinateSpace_ = space;
    display_->setMouseCoordinateSpace(space);
}

void FramePlayer::showFrame(int index, std::optional<MovFileResolution> resolution) {
    if (!frameReader_) {
        breakPoint("!!! shouldNeverHappen frameReder nil in showFrame ");
        return;
    }
    if (held_ || index < 0 || index >= frameCount()) return;
    if (display_->showFrame(allFrames_, index, resolution ? resolution : lockResolution_))
        setCurrentFrame(allFrames_[static_cast<std::size_t>(index)]);
}

std::optional<std::int64_t> FramePlayer::frame(int index) const {
    if (allFrames_.empty()) return std::nullopt;
    return allFrames_[static_cast<std::size_t>(std::clamp(index, 0, frameCount() - 1))];
}

std::optional<std::int64_t> FramePlayer::lastFrame() const {
    if (allFrames_.empty()) return std::nullopt;
    return allFrames_.back();
}

std::optional<CMTime> FramePlayer::cmTime() const {
    if (!currentFrame_) return std::nullopt;
    return CMTime::make(*currentFrame_, CMTime::frameTimescale);
}

void FramePlayer::nextFrame(int n) {
    const int target = clampToInt(static_cast<std::int64_t>(frameIndex_) + n);
    pause();
    setFrameIndex(target);
}

void FramePlayer::scroll(int amount) {
    const std::int64_t target = static_cast<std::int64_t>(frameIndex_) + amount;
    if (target >= 0 && target < frameCount()) {
        if (amount != 0) setFrameIndex(static_cast<int>(target));
    } else if (target >= frameCount()) {
        if (delegate_) delegate_->requestNextSegment(*this, clampToInt(target - frameCount()));
    } else {
        if (delegate_) delegate_->requestPreviousSegment(*this, clampToInt(target));
    }
}

void FramePlayer::seekTo(int frame) {
    setFrameIndex(frame);
}

void FramePlayer::pauseAndSeek(int to) {
    pause();
    setFrameIndex(to);
}

void FramePlayer::seekToStart() {
    pause();
    setFrameIndex(0);
}

void FramePlayer::seekToEnd() {
    pause();
    if (frameIndex_ != frameCount() - 1) setFrameIndex(frameCount() - 1);
}

std::optional<int> FramePlayer::frameIndex(CMTime time, Positioning position) const {
    if (allFrames_.empty()) return std::nullopt;
    const auto ticks = exactFrameTicks(time);
    if (!ticks) return std::nullopt;
    const std::int64_t t = *ticks;
    const auto last = binaryLastIndex(allFrames_, [t](std::int64_t f) { return f <= t; });
    if (!last) return 0;
    const std::size_t e = *last;
    if (e + 1 == allFrames_.size()) return static_cast<int>(e);
    switch (position) {
        case Positioning::leading:
            return static_cast<int>(e);
        case Positioning::trailing:
            return static_cast<int>(e + 1);
        case Positioning::closest:
            // A tie goes to the earlier frame.
            return static_cast<int>(allFrames_[e + 1] - t < t - allFrames_[e] ? e + 1 : e);
    }
    return static_cast<int>(e);
}

void FramePlayer::seekTo(CMTime time, Positioning position) {
    if (const auto index = frameIndex(time, position)) setFrameIndex(*index);
}

void FramePlayer::seekTo(const std::pair<Date, Date>& range) {
    const double lower = range.first.timeIntervalSince1970();
    const double upper = range.second.timeIntervalSince1970();
    if (currentFrame_) {
        const double shown = static_cast<double>(*currentFrame_) / CMTime::frameTimescale;
        if (lower <= shown && shown < upper) return;
    }
    const std::int64_t lo = pts(range.first);
    const std::int64_t hi = pts(range.second);
    const auto first = binaryFirstIndex(allFrames_, [lo](std::int64_t f) { return f >= lo; });
    if (first && allFrames_[*first] < hi) setFrameIndex(static_cast<int>(*first));
}

std::optional<std::pair<CMTime, CMTime>> FramePlayer::frameSpan() const {
    if (frameIndex_ == -1 || allFrames_.empty()) return std::nullopt;
    const std::int64_t c = *frame(frameIndex_);
    const std::int64_t p = *frame(frameIndex_ - 1);
    const std::int64_t n = *frame(frameIndex_ + 1);
    return std::pair{CMTime::make(p + (c - p) / 2, CMTime::frameTimescale),
                     CMTime::make(c + (n - c) / 2, CMTime::frameTimescale)};
}

void FramePlayer::deleteFrame(std::int64_t frame) {
    const auto found = binaryFirstIndex(allFrames_, [frame](std::int64_t f) { return f >= frame; });
    if (!found || allFrames_[*found] != frame) return;
    nextFrame(1);
    auto frames = allFrames_;
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(*found));
    setAllFrames(std::move(frames));
}

void FramePlayer::reloadPlayerCache() {
    display_->reloadPlayerCache();
    const int previousIndex = frameIndex_;
    setFrameIndex(-1);
    setFrameIndex(previousIndex);
}

void FramePlayer::releasePlayers() {
    display_->releasePlayers();
    update();
}

// ---- Playback

void FramePlayer::setSpeed(PlayerSpeed speed) {
    const PlayerSpeed old = speed_;
    if (speed == old) return;
    speed_ = speed;
    if (delegate_) delegate_->speedDidChange(*this, speed);
    if (speed == PlayerSpeed::paused) {
        // This may run inside the timer's own tick: let the loop delete it.
        if (playbackTimer_) {
            playbackTimer_->stop();
            playbackTimer_.release()->deleteLater();
        }
        return;
    }
    if (old == PlayerSpeed::paused && !playbackTimer_)
        playbackTimer_ =
            TracingTimer::scheduledTimer(playbackInterval, true, [this](QTimer&) { framePlayback(); });
    startTime_ = clock_();
    startFrame_ = frameIndex_;
}

void FramePlayer::togglePlayback() {
    setSpeed(speed_ == PlayerSpeed::paused ? PlayerSpeed::play : PlayerSpeed::paused);
}

void FramePlayer::goForward() {
    if (rawValue(speed_) < 0) setSpeed(PlayerSpeed::paused);
    setSpeed(next(speed_));
}

void FramePlayer::goBackward() {
    if (rawValue(speed_) > 0) setSpeed(PlayerSpeed::paused);
    setSpeed(previous(speed_));
}

int FramePlayer::secondsToPlay(int frameCount, PlayerSpeed speed) {
    if (speed == PlayerSpeed::paused) return std::numeric_limits<int>::max();
    const double divisor = framesPerSecondPerSpeed * std::abs(rawValue(speed));
    return static_cast<int>(std::trunc(static_cast<double>(frameCount) / divisor));
}

void FramePlayer::framePlayback() {
    if (speed_ == PlayerSpeed::paused) return;
    const PlayerSpeed playing = speed_;
    // Position follows the clock, not the ticks: late ticks skip frames.
    const double frames = (clock_() - startTime_) * framesPerSecondPerSpeed * rawValue(playing);
    const std::int64_t target = startFrame_ + static_cast<std::int64_t>(std::round(frames));
    if (target != frameIndex_) setFrameIndex(clampToInt(target));
    if (speed_ == PlayerSpeed::paused && delegate_) delegate_->didFinishPlayback(*this, playing);
}

// ---- Shown picture

std::optional<QImage> FramePlayer::getImage() const {
    // With no frame left in the list the last picture is no frame of it.
    if (allFrames_.empty()) return std::nullopt;
    return display_->currentImage();
}

std::optional<std::pair<QImage, CMTime>> FramePlayer::getCurrentImageAndCMTime() const {
    if (!currentFrame_ || allFrames_.empty()) return std::nullopt;
    auto image = display_->requestedImage();
    if (!image) return std::nullopt;
    return std::pair{std::move(*image), CMTime::make(*currentFrame_, CMTime::frameTimescale)};
}

void FramePlayer::setAllowFirstResponder(bool allow) {
    allowFirstResponder_ = allow;
    setFocusPolicy(allow ? Qt::StrongFocus : Qt::NoFocus);
}

// ---- Events

int FramePlayer::modifierMultiplier(Qt::KeyboardModifiers modifiers) {
    const bool withControl = modifiers & control;
    const bool withOption = modifiers & option;
    int multiplier = 1;
    if (withControl && withOption)
        multiplier = 10;
    else if (withControl)
        multiplier = 2;
    else if (withOption)
        multiplier = 5;
    if (modifiers & command) multiplier *= 10;
    return multiplier;
}

void FramePlayer::showCurrentIndexAgain() {
    if (frameIndex_ != -1) showFrame(frameIndex_);
}

void FramePlayer::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const Qt::KeyboardModifiers mods = event->modifiers();
    switch (macKeyCode(event->key()).value_or(MacKeyCode{})) {
        case kR:
            if (!isReloadChord(*event)) break;
            reloadPlayerCache();
            return;
        case k1:
            setLockResolution(MovFileResolution::small);
            showCurrentIndexAgain();
            return;
        case k2:
            setLockResolution(MovFileResolution::half);
            showCurrentIndexAgain();
            return;
        case k3:
            setLockResolution(MovFileResolution::high);
            showCurrentIndexAgain();
            return;
        case k0:
            setLockResolution(std::nullopt);
            showCurrentIndexAgain();
            return;
        case kDelete:
            if (!isExactlyCommand(mods)) break;
            if (const auto shown = currentFrame_) {
                deleteFrame(*shown);
                if (frameReader_) frameReader_->deleteFrame(*shown);
            }
            return;
        case kLeftArrow:
            scroll(-modifierMultiplier(mods));
            return;
        case kRightArrow:
            scroll(modifierMultiplier(mods));
            return;
        case kDownArrow:
            jumpToMovieFile(1);
            return;
        case kUpArrow:
            jumpToMovieFile(-1);
            return;
    }
    std::cout << describe(*event) << std::endl;
}

void FramePlayer::jumpToMovieFile(int step) {
    if (!frameReader_ || !currentFrame_ || frameIndex_ == -1) return;
    const FrameReaderResult& result = frameReader_->currentResult();
    const auto movieFile = [&result](std::int64_t pts) -> std::optional<std::string> {
        auto found = result.bestPathAndPos(pts);
        if (!found) return std::nullopt;
        return std::move(found->path);
    };
    const auto current = movieFile(*currentFrame_);
    if (!current) return;
    for (int i = frameIndex_ + step; i >= 0 && i < frameCount(); i += step) {
        const auto file = movieFile(allFrames_[static_cast<std::size_t>(i)]);
        if (file && *file != *current) {
            setFrameIndex(i);
            return;
        }
    }
}

void FramePlayer::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPointF lines = !event->angleDelta().isNull() ? QPointF(event->angleDelta()) / angleUnitsPerLine
                                                        : QPointF(event->pixelDelta()) / pixelsPerLine;
    // Ties take the vertical delta.
    const double delta = std::abs(lines.x()) > std::abs(lines.y()) ? lines.x() : lines.y();
    const double amount = modifierMultiplier(event->modifiers()) * delta;
    const double signedAmount = event->inverted() ? amount : -amount;
    if (delegate_ && delegate_->handleScrollWheelEvent(*this, *event, signedAmount)) return;
    if (amount == 0) return;
    scroll(clampToInt(static_cast<std::int64_t>(std::round(signedAmount))));
}

void FramePlayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateVideoGeometry();
}

void FramePlayer::updateVideoGeometry() {
    display_->updateVideoGeometry(QRectF(rect()));
}

void FramePlayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A list that lost all its frames (a search or filter that lets none
    // through) shows nothing, not the picture of a frame it no longer holds.
    if (allFrames_.empty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    display_->paint(painter);
}

// ---- From the display

void FramePlayer::displayPlayerDidChange(const std::shared_ptr<CachedPlayer>& moviePlayer) {
    if (delegate_) delegate_->playerDidChange(*this, moviePlayer);
}

void FramePlayer::displayOutputMediaWillChange() {
    if (delegate_) delegate_->outputMediaWillChange(*this, true);
}

void FramePlayer::displayCurrentFrameDidChange(std::int64_t pts) {
    setCurrentFrame(pts);
}

void FramePlayer::displayNeedsPaint() {
    update();
}

}  // namespace mnemix
