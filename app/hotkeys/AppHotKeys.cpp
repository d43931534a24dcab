#include "hotkeys/AppHotKeys.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <chrono>
#include <exception>
#include <tuple>

#include "analytics/Analytics.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderStatus.h"
#include "recorderlink/XPCManager.h"
#include "common/MainThread.h"
#include "monitor/SystemMonitor.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/ModifierFlagsMonitor.h"
#include "sql/DatabasePool.h"

namespace tavrinox {

namespace {

Q_LOGGING_CATEGORY(hotKeyLog, "Tavrinox.HotKeys")

using K = GlobalKeybindPreferences;

// The fixed keys: Shift-Option-4, Shift-Option-3 and Option-D.
constexpr std::uint32_t screenCropKeyCode = 21;
constexpr std::uint32_t screenShotKeyCode = 20;
constexpr std::uint32_t dictationKeyCode = 2;
constexpr std::uint32_t shiftOption = K::shiftKey | K::optionKey;

void unavailable(const char* target) {
    qCInfo(hotKeyLog, "hot key: %s is not available", target);
}

// Calls the target when it exists, else logs its absence.
template <class F, class... Args>
void call(const F& target, const char* name, Args&&... args) {
    if (target)
        target(std::forward<Args>(args)...);
    else
        unavailable(name);
}

std::tuple<int, std::string, std::string> actionOrder(const std::optional<CustomKeybind::Action>& action) {
    if (!action) return {-1, {}, {}};
    if (const auto* f = std::get_if<CustomKeybind::Function>(&*action)) return {0, f->id, f->name};
    return {1, std::get<CustomKeybind::Script>(*action).id, {}};
}

std::optional<QRect> primaryScreenFrame() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->geometry();
}

}  // namespace

bool operator<(const AppHotKeys::RegisteredHotKey& a, const AppHotKeys::RegisteredHotKey& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    const auto left = actionOrder(a.action), right = actionOrder(b.action);
    if (left != right) return left < right;
    return a.input < b.input;
}

AppHotKeys::AppHotKeys(HotKeyTargets targets, CustomKeybindServices keybindServices,
                       AppHotKeyServices services)
    : targets_(std::move(targets)), keybinds_(std::move(keybindServices)), services_(std::move(services)) {
    if (!services_.registrar) services_.registrar = std::make_shared<platform::GlobalHotKeyRegistrar>();
    if (!services_.now)
        services_.now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (!services_.activityDatabase)
        services_.activityDatabase = [] { return mnemix::SystemMonitor::shared().db(); };
    if (!services_.toggleDictation)
        services_.toggleDictation = [] {
            auto communicator = theXPCManager().recorderCommunicator();
            if (auto proxy = communicator ? communicator->service() : nullptr) proxy->toggleDictation();
        };
    if (!services_.watchModifierFlags)
        services_.watchModifierFlags =
            [](std::function<void(std::uint32_t)> handler) -> std::unique_ptr<QObject> {
            return std::make_unique<platform::ModifierFlagsMonitor>(std::move(handler));
        };
    if (!services_.mainScreenFrame) services_.mainScreenFrame = primaryScreenFrame;

    // A saved binding list registers again at once, and the menu's switch
    // pauses or resumes the keys.
    configObservation_ =
        config().observe([this, alive = std::weak_ptr<bool>(alive_)](const std::string& property) {
            if (property != "customShortcuts" && property != "disableHotkeys") return;
            auto apply = [this, alive, property] {
                if (!alive.lock()) return;
                if (property == "customShortcuts")
                    registerCustomShortcuts();
                else if (config().disableHotkeys())
                    pauseHotKeys();
                else
                    resumeHotKeys();
            };
            if (mnemix::isMainThread())
                apply();
            else
                mnemix::runOnMain(apply);
        });
}

AppHotKeys::~AppHotKeys() {
    *alive_ = false;
    configObservation_.cancel();
    // Every key is let go here, also at quit.
    registeredHotKeys_.clear();
    flagsMonitor_.reset();
}

AppConfig& AppHotKeys::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

// --- Registration ---

void AppHotKeys::registerHotKeys() {
    store({Kind::screenCrop},
          makeHotKey(screenCropKeyCode, shiftOption, false, [this] { screenCropPressed(); }));
    store({Kind::screenShot},
          makeHotKey(screenShotKeyCode, shiftOption, false, [this] { screenShotPressed(); }));

    auto& settings = config();
    setMnemixShortcut(settings.mnemixShortcut());
    setSearchShortcut(settings.searchShortcut());
    setChatShortcut(settings.chatShortcut());
    setCaptureShortcut(settings.captureShortcut());
    setSwitchShortcut(settings.switchShortcut());
    setRemindersShortcut(settings.remindersShortcut());
    setLikeShortcut(settings.likeShortcut());
    setTagShortcut(settings.tagShortcut());
    setPauseShortcut(settings.pauseShortcut());
    setThreadsShortcut(settings.threadsShortcut());

    registerCustomShortcuts();

    // Straight to its handler: no double-tap gate.
    auto dictation = services_.registrar->makeHotKey(dictationKeyCode, K::optionKey, paused_);
    dictation->setKeyDownHandler([this] { dictationPressed(); });
    store({Kind::dictation}, std::move(dictation));

    // One watch for the process, however often the keys are registered.
    if (!flagsMonitor_)
        flagsMonitor_ =
            services_.watchModifierFlags([this](std::uint32_t flags) { handleInstantModeFlags(flags); });
}

std::unique_ptr<platform::GlobalHotKey> AppHotKeys::makeHotKey(std::uint32_t keyCode,
                                                               std::uint32_t carbonFlags, bool isDoubleTap,
                                                               std::function<void()> handler) {
    // A key made while the keys are paused stays paused with them.
    auto hotKey = services_.registrar->makeHotKey(keyCode, carbonFlags, paused_);
    const std::uint64_t identifier = hotKey->identifier();
    hotKeyDoubleTapFlags_[identifier] = isDoubleTap;
    hotKey->setKeyDownHandler([this, identifier, handler = std::move(handler)] {
        if (shouldFireHotKey(identifier)) handler();
    });
    return hotKey;
}

void AppHotKeys::store(RegisteredHotKey key, std::unique_ptr<platform::GlobalHotKey> hotKey) {
    // Replacing releases the earlier key; a combination both share stays
    // grabbed for the new one.
    remove(key);
    registeredHotKeys_[std::move(key)] = std::move(hotKey);
}

void AppHotKeys::remove(const RegisteredHotKey& key) {
    auto it = registeredHotKeys_.find(key);
    if (it == registeredHotKeys_.end()) return;
    const std::uint64_t identifier = it->second->identifier();
    registeredHotKeys_.erase(it);
    hotKeyLastPress_.erase(identifier);
    hotKeyDoubleTapFlags_.erase(identifier);
}

void AppHotKeys::setShortcut(const Shortcut& shortcut, void (AppConfig::*save)(Shortcut),
                             RegisteredHotKey hotKey, std::function<void()> handler) {
    (config().*save)(shortcut);
    if (!shortcut) {
        remove(hotKey);
        return;
    }
    // Registered from the key code and Carbon mask alone; the Booleans and
    // characters are for display.
    store(std::move(hotKey),
          makeHotKey(shortcut->keyCode, shortcut->carbonFlags, shortcut->isDoubleTap, std::move(handler)));
}

void AppHotKeys::setMnemixShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setMnemixShortcut, {Kind::mnemix}, [this] { mnemixPressed(); });
}

void AppHotKeys::setSearchShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setSearchShortcut, {Kind::search}, [this] { searchPressed(); });
}

void AppHotKeys::setChatShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setChatShortcut, {Kind::gpt}, [this] { chatPressed(); });
}

void AppHotKeys::setCaptureShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setCaptureShortcut, {Kind::capture}, [this] { capturePressed(); });
}

void AppHotKeys::setSwitchShortcut(const Shortcut& shortcut) {
    config().setSwitchShortcut(shortcut);
    if (!shortcut) {
        remove({Kind::switchKey});
        remove({Kind::switchBack});
        return;
    }
    auto forward = [this] { call(targets_.toggleTaskSwitcher, "the task switcher", false); };
    store({Kind::switchKey},
          makeHotKey(shortcut->keyCode, shortcut->carbonFlags, shortcut->isDoubleTap, forward));
    if (shortcut->shift) {
        remove({Kind::switchBack});
        return;
    }
    auto backward = [this] { call(targets_.toggleTaskSwitcher, "the task switcher", true); };
    store({Kind::switchBack}, makeHotKey(shortcut->keyCode, shortcut->carbonFlags | K::shiftKey,
                                         shortcut->isDoubleTap, backward));
}

void AppHotKeys::setRemindersShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setRemindersShortcut, {Kind::reminders},
                [this] { call(targets_.showReminders, "the reminders window", false); });
}

void AppHotKeys::setLikeShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setLikeShortcut, {Kind::like},
                [this] { call(targets_.like, "liking"); });
}

void AppHotKeys::setTagShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setTagShortcut, {Kind::tag}, [this] { tagPressed(); });
}

void AppHotKeys::setPauseShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setPauseShortcut, {Kind::pauseResumeRecording},
                [this] { call(targets_.togglePauseRecording, "the status menu's pause switch"); });
}

void AppHotKeys::setThreadsShortcut(const Shortcut& shortcut) {
    setShortcut(shortcut, &AppConfig::setThreadsShortcut, {Kind::threads}, [this] { threadsPressed(); });
}

bool AppHotKeys::setShortcut(const std::string& keyPath, const Shortcut& shortcut) {
    using Setter = void (AppHotKeys::*)(const Shortcut&);
    static const std::map<std::string, Setter> setters{
        {"chatShortcut", &AppHotKeys::setChatShortcut},
        {"searchShortcut", &AppHotKeys::setSearchShortcut},
        {"mnemixShortcut", &AppHotKeys::setMnemixShortcut},
        {"pauseShortcut", &AppHotKeys::setPauseShortcut},
        {"captureShortcut", &AppHotKeys::setCaptureShortcut},
        {"likeShortcut", &AppHotKeys::setLikeShortcut},
        {"tagShortcut", &AppHotKeys::setTagShortcut},
        {"remindersShortcut", &AppHotKeys::setRemindersShortcut},
        {"threadsShortcut", &AppHotKeys::setThreadsShortcut},
        {"switchShortcut", &AppHotKeys::setSwitchShortcut},
    };
    const auto found = setters.find(keyPath);
    if (found == setters.end()) return false;
    (this->*found->second)(shortcut);
    return true;
}

void AppHotKeys::registerCustomShortcuts() {
    for (auto it = registeredHotKeys_.begin(); it != registeredHotKeys_.end();) {
        if (it->first.kind == Kind::custom) {
            hotKeyLastPress_.erase(it->second->identifier());
            hotKeyDoubleTapFlags_.erase(it->second->identifier());
            it = registeredHotKeys_.erase(it);
        } else {
            ++it;
        }
    }
    for (const CustomKeybind& keybind : config().customShortcuts()) {
        store(RegisteredHotKey::custom(keybind.action, keybind.input),
              makeHotKey(keybind.shortcut.keyCode, keybind.shortcut.carbonFlags, keybind.shortcut.isDoubleTap,
                         [this, keybind] { runCustomKeybind(keybind); }));
    }
}

void AppHotKeys::setHotKeysPaused(bool paused) {
    paused_ = paused;
    for (auto& [key, hotKey] : registeredHotKeys_) hotKey->setPaused(paused);
}

// --- Gates ---

bool AppHotKeys::shouldFireHotKey(std::uint64_t hotKeyIdentifier) {
    const bool exists =
        std::any_of(registeredHotKeys_.begin(), registeredHotKeys_.end(),
                    [&](const auto& entry) { return entry.second->identifier() == hotKeyIdentifier; });
    if (!exists) return false;
    const auto flag = hotKeyDoubleTapFlags_.find(hotKeyIdentifier);
    if (flag == hotKeyDoubleTapFlags_.end() || !flag->second) return true;
    const double now = services_.now();
    if (auto last = hotKeyLastPress_.find(hotKeyIdentifier);
        last != hotKeyLastPress_.end() && now - last->second < doubleTapInterval) {
        hotKeyLastPress_.erase(last);
        return true;
    }
    hotKeyLastPress_[hotKeyIdentifier] = now;
    return false;
}

void AppHotKeys::handleInstantModeFlags(std::uint32_t modifierFlags) {
    if ((modifierFlags & 0xFFFF0000u) != instantModeFlags) return;
    if (!config().instantModeEnabled()) return;
    if (targets_.isTimelineVisible && targets_.isTimelineVisible()) {
        call(targets_.quitTimeline, "the timeline");
        return;
    }
    const auto db = services_.activityDatabase();
    if (!db) return;
    if (!targets_.launchInstant) return unavailable("the instant timeline");
    try {
        db->read([&](mnemix::sql::Database& connection) { targets_.launchInstant(connection); });
    } catch (const std::exception&) {
        // A failed read opens nothing.
    }
}

// --- Handlers ---

void AppHotKeys::mnemixPressed() {
    if (targets_.isTimelineVisible && targets_.isTimelineVisible())
        call(targets_.quitTimeline, "the timeline");
    else
        call(targets_.launchTimeline, "the timeline", config().openInWindow());
}

void AppHotKeys::searchPressed() {
    if (config().isOnboardingStarted() || (targets_.tourHasSteps && targets_.tourHasSteps())) return;
    if (targets_.isSearchPanelKey && targets_.isSearchPanelKey())
        call(targets_.orderOutSearchPanel, "the search panel");
    else
        call(targets_.showSearchWindow, "the search panel", true, false);
}

void AppHotKeys::chatPressed() {
    if (targets_.isChatVisible && targets_.isChatVisible())
        call(targets_.closeChat, "the Ask chat");
    else
        call(targets_.openAIChat, "the Ask chat", true);
}

void AppHotKeys::capturePressed() {
    call(targets_.setAudioCapture, "the audio-capture switch", !RecorderStatus::shared().isAudioRecording());
}

void AppHotKeys::tagPressed() {
    if (!targets_.isTaggingFlowIdle || !targets_.startTaggingFlow) return unavailable("the tagging flow");
    if (!targets_.isTaggingFlowIdle()) return;
    // The flow records its start itself and refuses one over a timeline
    // that shows all screens.
    targets_.startTaggingFlow();
}

void AppHotKeys::threadsPressed() {
    if (targets_.threadsIsVisible && targets_.threadsIsVisible())
        call(targets_.hideThreads, "the threads panel");
    else
        call(targets_.showThreads, "the threads panel");
}

void AppHotKeys::screenCropPressed() {
    if (!config().cropEnabled()) return;
    call(targets_.showCropOverlay, "the crop overlay");
}

void AppHotKeys::screenShotPressed() {
    if (!config().cropEnabled()) return;
    const auto frame = services_.mainScreenFrame();
    if (!frame) return;
    call(targets_.crop, "the crop editor", QRect(0, 0, frame->width(), frame->height()));
}

void AppHotKeys::dictationPressed() {
    services_.toggleDictation();
}

// --- Queries ---

std::vector<AppHotKeys::RegisteredHotKey> AppHotKeys::registeredKeys() const {
    std::vector<RegisteredHotKey> keys;
    for (const auto& [key, hotKey] : registeredHotKeys_) keys.push_back(key);
    return keys;
}

const platform::GlobalHotKey* AppHotKeys::hotKey(const RegisteredHotKey& key) const {
    auto it = registeredHotKeys_.find(key);
    return it == registeredHotKeys_.end() ? nullptr : it->second.get();
}

bool AppHotKeys::isTakenElsewhere(const RegisteredHotKey& key) const {
    const platform::GlobalHotKey* held = hotKey(key);
    return held && !held->isPaused() && services_.registrar->isConnected() && !held->isGranted();
}

bool AppHotKeys::isTakenElsewhere(const std::string& keyPath) const {
    static const std::map<std::string, Kind> kinds{
        {"chatShortcut", Kind::gpt},        {"searchShortcut", Kind::search},
        {"mnemixShortcut", Kind::mnemix},   {"pauseShortcut", Kind::pauseResumeRecording},
        {"captureShortcut", Kind::capture}, {"likeShortcut", Kind::like},
        {"tagShortcut", Kind::tag},         {"remindersShortcut", Kind::reminders},
        {"threadsShortcut", Kind::threads}, {"switchShortcut", Kind::switchKey},
    };
    const auto found = kinds.find(keyPath);
    return found != kinds.end() && isTakenElsewhere(RegisteredHotKey(found->second));
}

}  // namespace tavrinox
