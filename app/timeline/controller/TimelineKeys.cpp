#include "timeline/controller/TimelineKeys.h"

#include <QKeyEvent>
#include <cstdint>
#include <utility>

#include "config/AppConfig.h"
#include "framekit/FrameReader.h"
#include "platform/x11/Keyboard.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox {

TimelineKeys::TimelineKeys(MnemixModeController& controller, std::function<void()> startSearch)
    : c_(controller), startSearch_(std::move(startSearch)) {}

TimelineKeys::~TimelineKeys() = default;

bool TimelineKeys::handle(QKeyEvent* event) {
    if (!keyboard_) keyboard_ = std::make_unique<platform::Keyboard>();
    platform::Keyboard& keyboard = *keyboard_;
    const std::uint32_t code = event->nativeScanCode();
    const auto is = [&](std::uint16_t macKey) { return keyboard.isMacKey(code, macKey); };
    // Command is Ctrl, Option Alt, Control Meta; the keypad counts as a
    // modifier, as it does for the arrows' absence of one.
    const Qt::KeyboardModifiers flags =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier);
    const Qt::KeyboardModifiers arrowFlags = flags & ~Qt::KeypadModifier;
    const bool none = flags == Qt::NoModifier;
    const bool command = flags == Qt::ControlModifier;
    const bool shift = flags == Qt::ShiftModifier;
    const bool keypad = flags == Qt::KeypadModifier;
    const bool regularOrFiltered =
        c_.mode().kind() == MnemixMode::Kind::regular || c_.mode().kind() == MnemixMode::Kind::filtered;
    mnemix::FramePlayer* player = c_.framePlayer();

    static constexpr std::uint16_t digitKeys[] = {18, 19, 20, 21, 23, 22, 26, 28, 25};
    static constexpr std::uint16_t keypadDigitKeys[] = {83, 84, 85, 86, 87, 88, 89, 91, 92};
    for (int digit = 1; digit <= 9; ++digit) {
        if (none && is(digitKeys[digit - 1])) return c_.selectScreen(digit - 1);
        if (keypad && is(keypadDigitKeys[digit - 1])) return c_.selectScreen(digit - 1);
    }
    if ((none && is(29)) || (keypad && is(82))) return c_.selectScreen(-1);

    // The standard copy command (Command is Ctrl).
    if (command && is(8)) {
        c_.copySelectionOrFrame();
        return true;
    }

    if (regularOrFiltered) {
        if (command && is(3)) {
            startSearch_();
            return true;
        }
        // Without the location panel there is nothing to open.
        if (none && is(46) && c_.services_.locationPanel) {
            c_.toggleLocation();
            return true;
        }
        if (none && is(4)) {
            if (c_.controlsHidden())
                c_.showControls();
            else
                c_.hideControls(false);
            return true;
        }
        // Zooming past either end is not handled and goes nowhere else.
        if ((command && is(24)) || (flags == (Qt::ControlModifier | Qt::KeypadModifier) && is(69))) {
            if (c_.zoomLevel() == ZoomLevel::day) return false;
            c_.zoomIn();
            return true;
        }
        if ((command && is(27)) || (flags == (Qt::ControlModifier | Qt::KeypadModifier) && is(78))) {
            if (c_.zoomLevel() == ZoomLevel::year) return false;
            c_.zoomOut();
            return true;
        }
        if (command && is(34)) {
            c_.config().setShowFrameInfo(!c_.config().showFrameInfo());
            c_.setFrameDetailsVisible(c_.config().showFrameInfo());
            return true;
        }
        if (none && is(37)) {
            c_.likeShownFrame();
            return true;
        }
    }
    if (flags == (Qt::MetaModifier | Qt::AltModifier) && is(15) &&
        c_.config().mode() == AppConfig::Mode::development) {
        if (player) player->reloadPlayerCache();
        return true;
    }
    if (is(36)) {
        if (none) {
            c_.clearSearchAndFilters();
            c_.reloadFrames();
            return true;
        }
        if (command) {
            c_.toggleFullscreen(false);
            return true;
        }
        if (shift) {
            if (player) player->seekToStart();
            return true;
        }
    }
    if (shift && is(43)) {
        if (player) player->goBackward();
        return true;
    }
    if (shift && is(47)) {
        if (player) player->goForward();
        return true;
    }
    if (none && is(49)) {
        // A paused timeline gives Space to the call's audio when it can play.
        const bool paused = !player || player->speed() == mnemix::PlayerSpeed::paused;
        if (paused && c_.services_.toggleCallPlayback && c_.services_.toggleCallPlayback()) return true;
        if (player) player->togglePlayback();
        return true;
    }
    if (none && is(53)) {
        c_.cancelOrClose();
        return true;
    }
    if (command && is(51) && player) {
        if (const auto shown = player->currentFrame()) {
            player->deleteFrame(*shown);
            c_.frameReader().deleteFrame(*shown);
            if (c_.services_.showStatus) c_.services_.showStatus(QStringLiteral("Frame deleted!"), 1.0);
            return true;
        }
    }
    const bool left = is(123), right = is(124);
    if ((left || right) && player) {
        const int step = left ? -1 : 1;
        if (arrowFlags == Qt::NoModifier) {
            const int before = player->frameIndex();
            player->nextFrame(step);
            if (player->frameIndex() == before) player->scroll(step);
            return true;
        }
        if (arrowFlags == Qt::ControlModifier) {
            c_.pageIntervals(step);
            return true;
        }
        if (arrowFlags == Qt::ShiftModifier) {
            if (const auto target = c_.neighbouringMoment(right)) {
                player->pauseAndSeek(c_.moments()[static_cast<std::size_t>(*target)].frameIndex);
                return true;
            }
        }
    }
    // The cheat sheet goes by the typed character, wherever the layout
    // puts "?".
    if (event->text() == QStringLiteral("?") && c_.services_.cheatSheet && c_.isViewLoaded()) {
        c_.toggleCheatSheet();
        return true;
    }
    return false;
}

}  // namespace tavrinox
