#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "config/GlobalKeybindPreferences.h"

class QKeyEvent;

namespace platform {
class Keyboard;
}

namespace tavrinox {

// A global hot key needs Ctrl, Alt or Super, or an F key: a plain letter,
// Return or Space grabbed for the whole session would break typing in
// every program.
bool usableAsGlobalHotKey(const GlobalKeybindPreferences& combination);
// Shown when a recorded combination is refused for that reason.
QString shortcutNeedsModifierNotice();
// Shown when another program holds the combination.
QString shortcutTakenNotice();

// Records one key combination from the next key press in the application.
// While recording it filters every key event of the application and
// swallows it, so the press reaches no window. Stopped when it is
// destroyed, so a recorder whose row is gone never takes a key. Main
// thread only.
class ShortcutListener : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const GlobalKeybindPreferences&)>;

    explicit ShortcutListener(QObject* parent = nullptr);
    ~ShortcutListener() override;

    bool isRecording() const { return isRecording_; }
    // Starts a recording that hands its combination to `completion`; a
    // running one only gets the new completion.
    void start(Completion completion);
    void stop();

    // The combination of a key press: Command is Ctrl, Option Alt, Control
    // Super; the characters and key code of the key without modifiers. None
    // for a key that types nothing (a modifier alone).
    static std::optional<GlobalKeybindPreferences> combination(std::uint32_t xKeycode,
                                                               std::uint32_t xModifiers,
                                                               platform::Keyboard& keyboard);

signals:
    void recordingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleKeyDown(const QKeyEvent& event);

    bool isRecording_ = false;
    bool monitoring_ = false;
    Completion completion_;
};

}  // namespace tavrinox
