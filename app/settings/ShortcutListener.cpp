#include "ShortcutListener.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "platform/x11/Keyboard.h"

namespace tavrinox {

namespace {

// X modifier bits of a key event's state.
constexpr std::uint32_t xShift = 0x1, xLock = 0x2, xControl = 0x4, xAlt = 0x8, xSuper = 0x40;

// The platform's modifier flags, as they are stored.
constexpr std::uint32_t capsLockFlag = 0x10000, shiftFlag = 0x20000, controlFlag = 0x40000,
                        optionFlag = 0x80000, commandFlag = 0x100000, functionFlag = 0x800000;

platform::Keyboard& sharedKeyboard() {
    static platform::Keyboard keyboard;
    return keyboard;
}

}  // namespace

bool usableAsGlobalHotKey(const GlobalKeybindPreferences& combination) {
    if (combination.command || combination.option || combination.control) return true;
    return combination.keyCode <= 0xffff &&
           platform::Keyboard::isFunctionKeysym(
               platform::Keyboard::keysymForMacKeyCode(static_cast<std::uint16_t>(combination.keyCode)));
}

QString shortcutNeedsModifierNotice() {
    return QStringLiteral("Add Ctrl, Alt or Super to this key");
}

QString shortcutTakenNotice() {
    return QStringLiteral("In use by another program");
}

ShortcutListener::ShortcutListener(QObject* parent) : QObject(parent) {}

ShortcutListener::~ShortcutListener() {
    if (monitoring_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void ShortcutListener::start(Completion completion) {
    completion_ = std::move(completion);
    if (!monitoring_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        monitoring_ = true;
    }
    if (!isRecording_) {
        isRecording_ = true;
        emit recordingChanged();
    }
}

void ShortcutListener::stop() {
    if (monitoring_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    monitoring_ = false;
    if (isRecording_) {
        isRecording_ = false;
        emit recordingChanged();
    }
}

bool ShortcutListener::eventFilter(QObject* watched, QEvent* event) {
    if (!monitoring_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyRelease:
            // Neither a window's shortcut nor the release reaches anyone.
            return true;
        case QEvent::KeyPress: {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            if (!key.isAutoRepeat()) handleKeyDown(key);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

void ShortcutListener::handleKeyDown(const QKeyEvent& event) {
    auto combination =
        ShortcutListener::combination(event.nativeScanCode(), event.nativeModifiers(), sharedKeyboard());
    if (!combination) return;
    // A copy: the completion may stop or delete this listener.
    if (auto completion = completion_) completion(*combination);
}

std::optional<GlobalKeybindPreferences> ShortcutListener::combination(std::uint32_t xKeycode,
                                                                      std::uint32_t xModifiers,
                                                                      platform::Keyboard& keyboard) {
    const std::uint32_t keysym = keyboard.unmodifiedKeysym(xKeycode);
    auto characters = platform::Keyboard::charactersForKeysym(keysym);
    if (!characters) return std::nullopt;

    std::uint32_t flags = 0;
    if (xModifiers & xLock) flags |= capsLockFlag;
    if (xModifiers & xShift) flags |= shiftFlag;
    if (xModifiers & xSuper) flags |= controlFlag;
    if (xModifiers & xAlt) flags |= optionFlag;
    if (xModifiers & xControl) flags |= commandFlag;

    GlobalKeybindPreferences k;
    k.function = flags & functionFlag;
    k.control = flags & controlFlag;
    k.command = flags & commandFlag;
    k.shift = flags & shiftFlag;
    k.option = flags & optionFlag;
    k.capsLock = flags & capsLockFlag;
    // Caps Lock never takes part in the registered mask.
    if (k.command) k.carbonFlags |= GlobalKeybindPreferences::cmdKey;
    if (k.shift) k.carbonFlags |= GlobalKeybindPreferences::shiftKey;
    if (k.option) k.carbonFlags |= GlobalKeybindPreferences::optionKey;
    if (k.control) k.carbonFlags |= GlobalKeybindPreferences::controlKey;
    k.characters = std::move(characters);
    k.keyCode = platform::Keyboard::macKeyCodeForKeysym(keysym).value_or(0xffff);
    k.isDoubleTap = false;
    return k;
}

}  // namespace tavrinox
