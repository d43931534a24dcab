#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "config/AppConfig.h"
#include "hotkeys/CustomKeybindRunner.h"
#include "hotkeys/HotKeyTargets.h"

namespace mnemix::sql {
class DatabasePool;
}

namespace platform {
class GlobalHotKey;
class GlobalHotKeyRegistrar;
}  // namespace platform

namespace tavrinox {

// What the hot keys use of the system; each member left empty gets the
// app's own.
struct AppHotKeyServices {
    // Default: AppConfig::shared().
    AppConfig* config = nullptr;
    // Default: one of our own on $DISPLAY.
    std::shared_ptr<platform::GlobalHotKeyRegistrar> registrar;
    // Seconds on a steady clock, for double taps.
    std::function<double()> now;
    // Default: the system monitor's activity database.
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> activityDatabase;
    // Sends `toggleDictation` to the recorder; default through the recorder
    // link's proxy, nothing while there is none.
    std::function<void()> toggleDictation;
    // Starts reporting the held modifiers at each change; default the
    // display's (ModifierFlagsMonitor).
    std::function<std::unique_ptr<QObject>(std::function<void(std::uint32_t)>)> watchModifierFlags;
    // The main screen's frame; none without one. Default the primary
    // screen's geometry.
    std::function<std::optional<QRect>()> mainScreenFrame;
};

// The menu-bar app's global hot keys: the configurable ones kept in the
// settings, the fixed ones, the user's own bindings and instant mode (the
// Control-Option-Command chord). Made once at start; releasing it lets
// every key go. Main thread only.
class AppHotKeys {
public:
    // Which hot key an entry is; custom ones are told apart by their action
    // and input.
    struct RegisteredHotKey {
        enum class Kind {
            custom,
            like,
            pauseResumeRecording,
            reminders,
            mnemix,
            capture,
            screenCrop,
            screenShot,
            tag,
            threads,
            gpt,
            search,
            switchKey,
            switchBack,
            dictation,
        };
        Kind kind = Kind::like;
        std::optional<CustomKeybind::Action> action;
        CustomKeybind::Input input = CustomKeybind::Input::none;

        RegisteredHotKey(Kind kind) : kind(kind) {}
        static RegisteredHotKey custom(CustomKeybind::Action action, CustomKeybind::Input input) {
            RegisteredHotKey key(Kind::custom);
            key.action = std::move(action);
            key.input = input;
            return key;
        }
        friend bool operator<(const RegisteredHotKey& a, const RegisteredHotKey& b);
        friend bool operator==(const RegisteredHotKey& a, const RegisteredHotKey& b) = default;
    };
    using Kind = RegisteredHotKey::Kind;
    using Shortcut = AppConfig::Shortcut;

    // A second press within this many seconds completes a double tap.
    static constexpr double doubleTapInterval = 0.5;
    // The three modifiers of instant mode, alone.
    static constexpr std::uint32_t instantModeFlags = 0x1C0000;

    explicit AppHotKeys(HotKeyTargets targets = {}, CustomKeybindServices keybindServices = {},
                        AppHotKeyServices services = {});
    ~AppHotKeys();
    AppHotKeys(const AppHotKeys&) = delete;
    AppHotKeys& operator=(const AppHotKeys&) = delete;

    // What the keys open; windows fill their members in as they land.
    HotKeyTargets& targets() { return targets_; }
    CustomKeybindRunner& keybinds() { return keybinds_; }

    // The fixed keys, each configurable key with the combination the
    // settings hold (written back through them), the user's bindings, the
    // dictation key and, once, the modifier watch of instant mode.
    void registerHotKeys();

    // Stores the combination through the setting's setter, then registers
    // it under `hotKey` with the double-tap gate before the handler; none
    // releases it.
    void setShortcut(const Shortcut& shortcut, void (AppConfig::*save)(Shortcut), RegisteredHotKey hotKey,
                     std::function<void()> handler);
    void setMnemixShortcut(const Shortcut& shortcut);
    void setSearchShortcut(const Shortcut& shortcut);
    void setChatShortcut(const Shortcut& shortcut);
    void setCaptureShortcut(const Shortcut& shortcut);
    // Also registers switchBack (the same key with Shift) unless the
    // combination already holds Shift.
    void setSwitchShortcut(const Shortcut& shortcut);
    void setRemindersShortcut(const Shortcut& shortcut);
    void setLikeShortcut(const Shortcut& shortcut);
    void setTagShortcut(const Shortcut& shortcut);
    void setPauseShortcut(const Shortcut& shortcut);
    void setThreadsShortcut(const Shortcut& shortcut);
    // The setter of the setting named `keyPath` ("chatShortcut", ...); false
    // for a name that is none of them.
    bool setShortcut(const std::string& keyPath, const Shortcut& shortcut);

    // Releases every custom key and registers the settings' list again; of
    // two bindings with the same action and input the later one stays.
    void registerCustomShortcuts();

    // Paused keys are let go; keys registered while paused start paused.
    void pauseHotKeys() { setHotKeysPaused(true); }
    void resumeHotKeys() { setHotKeysPaused(false); }
    void setHotKeysPaused(bool paused);
    bool hotKeysPaused() const { return paused_; }

    // One flags-changed event: the chord alone, with instant mode on,
    // toggles the timeline over the window in front.
    void handleInstantModeFlags(std::uint32_t modifierFlags);

    // The double-tap gate of a hot key: true when its handler should run now.
    bool shouldFireHotKey(std::uint64_t hotKeyIdentifier);

    void runCustomKeybind(const CustomKeybind& keybind) { keybinds_.run(keybind); }

    // The registered entries, for the settings and for checks.
    std::vector<RegisteredHotKey> registeredKeys() const;
    const platform::GlobalHotKey* hotKey(const RegisteredHotKey& key) const;
    // Registered and not paused, but not granted: another program holds
    // the combination. The setting's form takes its name ("likeShortcut").
    bool isTakenElsewhere(const RegisteredHotKey& key) const;
    bool isTakenElsewhere(const std::string& keyPath) const;

private:
    AppConfig& config() const;
    std::unique_ptr<platform::GlobalHotKey> makeHotKey(std::uint32_t keyCode, std::uint32_t carbonFlags,
                                                       bool isDoubleTap, std::function<void()> handler);
    void store(RegisteredHotKey key, std::unique_ptr<platform::GlobalHotKey> hotKey);
    void remove(const RegisteredHotKey& key);

    void mnemixPressed();
    void searchPressed();
    void chatPressed();
    void capturePressed();
    void tagPressed();
    void threadsPressed();
    void screenCropPressed();
    void screenShotPressed();
    void dictationPressed();

    HotKeyTargets targets_;
    CustomKeybindRunner keybinds_;
    AppHotKeyServices services_;
    std::map<RegisteredHotKey, std::unique_ptr<platform::GlobalHotKey>> registeredHotKeys_;
    std::map<std::uint64_t, bool> hotKeyDoubleTapFlags_;
    std::map<std::uint64_t, double> hotKeyLastPress_;
    bool paused_ = false;
    std::unique_ptr<QObject> flagsMonitor_;
    AppConfigObservation configObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
