#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "GlobalKeybindPreferences.h"
#include "platform/DefaultsValue.h"

namespace platform {
class UserDefaults;
}

namespace tavrinox {

// A data folder that cannot be found or made: the app cannot run without it.
class AppConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keeps a change observer of the configuration registered while it lives.
class AppConfigObservation {
public:
    AppConfigObservation() = default;
    ~AppConfigObservation() { cancel(); }
    AppConfigObservation(AppConfigObservation&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    AppConfigObservation& operator=(AppConfigObservation&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    AppConfigObservation(const AppConfigObservation&) = delete;
    AppConfigObservation& operator=(const AppConfigObservation&) = delete;
    void cancel() {
        if (auto c = std::exchange(cancel_, {})) c();
    }

private:
    friend class AppConfig;
    explicit AppConfigObservation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    std::function<void()> cancel_;
};

// The build's information entries ("CFBundleIdentifier", "T52GitBranch",
// "CFBundleVersion", "CFBundleDisplayName").
using InfoDictionary = std::map<std::string, std::string>;

// What the configuration reads of the world besides its defaults. Each
// member may be left empty: shared() fills in the process's own.
struct AppConfigEnvironment {
    // Default: the standard domain.
    platform::UserDefaults* defaults = nullptr;
    // T52_BASE, XDG_DATA_HOME, XDG_CONFIG_HOME, HOME. Default: the process's.
    std::optional<std::map<std::string, std::string>> processEnvironment;
    // The signed-in account's user id, asked once, when the base folder is
    // first chosen. Absent, or answering none: no user is signed in. The
    // account session fills it when it exists.
    std::function<std::optional<std::string>()> signedInUserId;
    // What the login entry starts. Default: this executable.
    std::optional<std::string> executablePath;
    // Default: the build's own.
    std::optional<InfoDictionary> info;
    // Hands the storage limits (minimum free, required free, maximum used)
    // to a running recorder. Default: the app's recorder link, once it
    // has named itself (setStoragePrefsLink); until then they are only
    // stored.
    std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<std::string>)>
        sendStoragePrefs;
};

// The process environment as a map.
std::map<std::string, std::string> processEnvironment();

// Bool settings kept under a key of their own: property, setter, key,
// default when absent or not a Bool.
#define PILVAR_APPCONFIG_BOOLS(X)                                                                       \
    X(openInWindow, setOpenInWindow, "openInWindow", false)                                             \
    X(recordingPaused, setRecordingPaused, "recordingPaused", false)                                    \
    X(cloudSyncPaused, setCloudSyncPaused, "cloudSyncPaused", true)                                     \
    X(TNButtonHidden, setTNButtonHidden, "TNButtonHidden", false)                                       \
    X(TNButtonPermanentHidden, setTNButtonPermanentHidden, "TNButtonPermanentHidden", false)            \
    X(disableOnboardingDemos, setDisableOnboardingDemos, "disableOnboardingDemos", false)               \
    X(disableHotkeys, setDisableHotkeys, "disableHotkeys", false)                                       \
    X(performanceMonitorVisible, setPerformanceMonitorVisible, "TNPerformanceMonitorVisible", false)    \
    X(isOnboardingAccessibilityDone, setIsOnboardingAccessibilityDone, "isOnboardingAccessibilityDone", \
      false)                                                                                            \
    X(isOnboardingScreenRecordingDone, setIsOnboardingScreenRecordingDone,                              \
      "isOnboardingScreenRecordingDone", false)                                                         \
    X(isOnboardingStarted, setIsOnboardingStarted, "isOnboardingStarted", false)                        \
    X(isTourGuideSeen, setIsTourGuideSeen, "isTourGuideSeen", false)                                    \
    X(hideControlsHintDismissed, setHideControlsHintDismissed, "hideControlsHintDismissed", false)      \
    X(showControlsHintDismissed, setShowControlsHintDismissed, "showControlsHintDismissed", false)      \
    X(keepReminderSourceWindow, setKeepReminderSourceWindow, "keepReminderSourceWindow", false)         \
    X(autoStart, setAutoStart, "autoStart", true)                                                       \
    X(stickyTaskSwitcher, setStickyTaskSwitcher, "stickyTaskSwitcher", true)                            \
    X(taskSwitcherHints, setTaskSwitcherHints, "taskSwitcherHints", true)                               \
    X(taskSwitcherButton, setTaskSwitcherButton, "taskSwitcherButton", true)                            \
    X(simplifiedTimeline, setSimplifiedTimeline, "simplifiedTimeline", false)                           \
    X(showFrameInfo, setShowFrameInfo, "showFrameInfo", false)                                          \
    X(xRayEnabled, setXRayEnabled, "xRayEnabled", false)                                                \
    X(callDetailsEnabled, setCallDetailsEnabled, "callDetailsEnabled", false)                           \
    X(showMouseLocation, setShowMouseLocation, "showMouseLocation", true)                               \
    X(promptUpdateAfterCrash, setPromptUpdateAfterCrash, "TNPromptUpdateAfterCrash", true)              \
    X(createBackupForMovieFiles, setCreateBackupForMovieFiles, "createBackupForMovieFiles", true)       \
    X(instantModeEnabled, setInstantModeEnabled, "TNInstantModeEnabled", false)                         \
    X(showUserScrolls, setShowUserScrolls, "TNShowUserScrolls", true)                                   \
    X(doubleHands, setDoubleHands, "doubleHands", false)                                                \
    X(playPauseSounds, setPlayPauseSounds, "playPauseSounds", false)                                    \
    X(taggingTypeStep, setTaggingTypeStep, "taggingTypeStep", true)                                     \
    X(syncCorvaneData, setSyncCorvaneData, "syncCorvaneData", false)

// Int settings with a key of their own.
#define PILVAR_APPCONFIG_INTS(X)                                             \
    X(TNButtonHiddenCount, setTNButtonHiddenCount, "TNButtonHiddenCount", 0) \
    X(retentionPeriod, setRetentionPeriod, "retentionPeriod", 30)            \
    X(cacheTimeToLive, setCacheTimeToLive, "cacheTimeToLive", 1)

// String settings with a key of their own. The two hosts are where the
// vendor's chat proxy and OpenRouter's API answer (deployment settings);
// the intro's video host, the product site and the support team's address
// (shipped empty) are deployment settings too.
#define PILVAR_APPCONFIG_STRINGS(X)                                                            \
    X(TNselectedTheme, setTNselectedTheme, "TNselectedTheme", "darkGray")                      \
    X(appVersionBeforeUpdate, setAppVersionBeforeUpdate, "appVersionBeforeUpdate", "")         \
    X(chatProxyHost, setChatProxyHost, "chatProxyHost", "")                                    \
    X(openRouterHost, setOpenRouterHost, "openRouterHost", "openrouter.ai")                    \
    X(transcriptionModelsBaseURL, setTranscriptionModelsBaseURL, "transcriptionModelsBaseURL", \
      "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/")                            \
    X(introEmbedAddress, setIntroEmbedAddress, "introEmbedAddress",                            \
      "https://www.youtube-nocookie.com/embed/")                                               \
    X(introPlayerAPIAddress, setIntroPlayerAPIAddress, "introPlayerAPIAddress",                \
      "https://www.youtube.com/iframe_api")                                                    \
    X(productWebHost, setProductWebHost, "productWebHost", "pilvar.ai")                        \
    X(supportEmail, setSupportEmail, "supportEmail", "")

// Optional dates; nil clears the key.
#define PILVAR_APPCONFIG_DATES(X)                                         \
    X(TNShowAt, setTNShowAt, "TNShowAt")                                  \
    X(DailyOverviewShowAt, setDailyOverviewShowAt, "DailyOverviewShowAt") \
    X(resumeCloudSyncAt, setResumeCloudSyncAt, "resumeCloudSyncAt")

// The storage limits: texts in the size grammar (a size with a unit or a
// percentage of the disk); nil clears the key. A change reaches a running
// recorder at once.
#define PILVAR_APPCONFIG_LIMITS(X)                               \
    X(minimumFreeSpace, setMinimumFreeSpace, "minimumFreeSpace") \
    X(maximumUsedSpace, setMaximumUsedSpace, "maximumUsedSpace") \
    X(requiredFreeSpace, setRequiredFreeSpace, "requiredFreeSpace")

// The global shortcuts, each stored under the property's own name.
#define PILVAR_APPCONFIG_SHORTCUTS(X)                         \
    X(likeShortcut, setLikeShortcut, "likeShortcut")          \
    X(tagShortcut, setTagShortcut, "tagShortcut")             \
    X(pauseShortcut, setPauseShortcut, "pauseShortcut")       \
    X(threadsShortcut, setThreadsShortcut, "threadsShortcut") \
    X(mnemixShortcut, setMnemixShortcut, "mnemixShortcut")    \
    X(searchShortcut, setSearchShortcut, "searchShortcut")    \
    X(chatShortcut, setChatShortcut, "chatShortcut")          \
    X(switchShortcut, setSwitchShortcut, "switchShortcut")    \
    X(captureShortcut, setCaptureShortcut, "captureShortcut") \
    X(remindersShortcut, setRemindersShortcut, "remindersShortcut")

// The app's one configuration: every user setting and remembered state,
// read once from the standard defaults domain and written through under
// its key at every change; the data folders, the build identity and the
// login entry. The recorder reads one entry of the same domain,
// "recorderPreferences", which only this object writes.
// Every member may be used from any thread (one mutex guards the values);
// setters store before they return, then tell the observers on the
// caller's thread.
class AppConfig {
public:
    enum class Mode { release, development };
    enum class CallRecordingSetting { always, never, ask };
    using Dictionary = platform::DefaultsValue::Dictionary;
    using Shortcut = std::optional<GlobalKeybindPreferences>;

    static const char* rawValue(Mode mode);
    static const char* rawValue(CallRecordingSetting setting);
    static std::optional<CallRecordingSetting> callRecordingSettingFromRaw(const std::string& raw);

    // The process's one configuration, made on first use from any thread.
    static AppConfig& shared();
    // The app's recorder link, set when it connects: the default of
    // AppConfigEnvironment::sendStoragePrefs. Set from the link, so that the
    // configuration needs nothing of it.
    using StoragePrefsSender = std::function<void(std::optional<std::string>, std::optional<std::string>,
                                                  std::optional<std::string>)>;
    static void setStoragePrefsLink(StoragePrefsSender send);

    explicit AppConfig(AppConfigEnvironment environment = {});
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

#define PILVAR_DECLARE_BOOL(name, setter, key, fallback) \
    bool name() const;                                   \
    void setter(bool value);
    PILVAR_APPCONFIG_BOOLS(PILVAR_DECLARE_BOOL)
#undef PILVAR_DECLARE_BOOL
#define PILVAR_DECLARE_INT(name, setter, key, fallback) \
    std::int64_t name() const;                          \
    void setter(std::int64_t value);
    PILVAR_APPCONFIG_INTS(PILVAR_DECLARE_INT)
#undef PILVAR_DECLARE_INT
#define PILVAR_DECLARE_STRING(name, setter, key, fallback) \
    std::string name() const;                              \
    void setter(std::string value);
    PILVAR_APPCONFIG_STRINGS(PILVAR_DECLARE_STRING)
#undef PILVAR_DECLARE_STRING
#define PILVAR_DECLARE_DATE(name, setter, key)          \
    std::optional<platform::DefaultsDate> name() const; \
    void setter(std::optional<platform::DefaultsDate> value);
    PILVAR_APPCONFIG_DATES(PILVAR_DECLARE_DATE)
#undef PILVAR_DECLARE_DATE
#define PILVAR_DECLARE_LIMIT(name, setter, key) \
    std::optional<std::string> name() const;    \
    void setter(std::optional<std::string> value);
    PILVAR_APPCONFIG_LIMITS(PILVAR_DECLARE_LIMIT)
#undef PILVAR_DECLARE_LIMIT
#define PILVAR_DECLARE_SHORTCUT(name, setter, key) \
    Shortcut name() const;                         \
    void setter(Shortcut value);
    PILVAR_APPCONFIG_SHORTCUTS(PILVAR_DECLARE_SHORTCUT)
#undef PILVAR_DECLARE_SHORTCUT

    // The frame reader's maintenance reads "maxMnemixDayCount" itself; the
    // app never writes it.
    std::int64_t maxMnemixDayCount() const;

    Mode mode() const;
    // Stores the raw value under "appMode" and updates modeDescription.
    void setMode(Mode mode);
    std::string modeDescription() const;
    bool cropEnabled() const {
        return mode() == Mode::development;
    }
    bool ocrEnabled() const {
        return true;
    }

    std::vector<CustomKeybind> customShortcuts() const;
    // Stores the list as JSON data (an empty one removes the key), then
    // registers the custom hot keys again.
    void setCustomShortcuts(std::vector<CustomKeybind> shortcuts);

    std::map<std::string, bool> alwaysOnTopExtensionWindows() const;
    void setAlwaysOnTopExtensionWindows(std::map<std::string, bool> windows);

    CallRecordingSetting callRecordingAllowance() const;
    // Stores the raw value, derives recordCalls and copies it into the
    // recorder preferences.
    void setCallRecordingAllowance(CallRecordingSetting setting);

    // --- The recorder's settings. A writer sets the property, then the
    // entry of the same name (a list as a list of its texts), which saves
    // the map for the recorder.
    Dictionary recorderPreferences() const;
    void setRecorderPreference(const std::string& entry, platform::DefaultsValue value);

    bool disableContinuousRecording() const;
    void setDisableContinuousRecording(bool value);
    double screenshotsInterval() const;
    void setScreenshotsInterval(double seconds);
    bool ignoreIncognitoBrowserWindows() const;
    void setIgnoreIncognitoBrowserWindows(bool value);
    bool recordWindowsUnlessBlocked() const;
    void setRecordWindowsUnlessBlocked(bool value);
    // False exactly when the allowance is `never`.
    bool recordCalls() const;
    // A raw value of the transcription languages (english when unknown).
    std::string callTranscriptionLanguage() const;
    void setCallTranscriptionLanguage(std::string language);
    // A raw value of the transcription models (small when unknown); setting
    // it also sets the recorder preference.
    std::string callTranscriptionModel() const;
    void setCallTranscriptionModel(std::string model);
    bool audioClipDebugEnabled() const;
    void setAudioClipDebugEnabled(bool value);
    std::set<std::string> allowedBundleIds() const;
    void setAllowedBundleIds(std::set<std::string> ids);
    std::set<std::string> blockedBundleIds() const;
    void setBlockedBundleIds(std::set<std::string> ids);
    std::set<std::string> allowedWebsites() const;
    void setAllowedWebsites(std::set<std::string> patterns);
    std::set<std::string> blockedWebsites() const;
    void setBlockedWebsites(std::set<std::string> patterns);

    // The user's capture interval while the recorder link captures every
    // second for a recorded call. Kept under "lastScreenshotsInterval" too,
    // so an app that ends during a call still restores it at the next
    // start. Without one remembered: the current screenshotsInterval.
    double lastScreenshotsInterval() const;
    // None forgets the remembered interval.
    void setLastScreenshotsInterval(std::optional<double> seconds);

    // Hands the three limits to a running recorder (nothing without one).
    void sendStoragePreferences();

    // --- Data folders: chosen and made at the first read, fixed for the
    // process after that. Each throws AppConfigError when its folder cannot
    // be found or made.
    // $T52_BASE; else "baseURL" when it names a local folder (a file URL or
    // an absolute path); else, in the application-support folder
    // ($XDG_DATA_HOME), "Tirnel/Pilvar-<user id>" for a signed-in user (the
    // older "Tirnel/Tavrinox" is moved there once) or "Tirnel/Tavrinox".
    std::filesystem::path baseURL();
    // Where the base folder asks for the signed-in account's user id; set
    // before the first read of a folder.
    void setSignedInUserId(std::function<std::optional<std::string>()> signedInUserId);
    std::filesystem::path recordingsURL();
    std::filesystem::path recordingsExtrasURL();
    std::filesystem::path screenshotsURL();

    // A user id may name a folder only when it is [A-Za-z0-9_-]+ (at most
    // 128 characters): anything else could lead the folder elsewhere.
    static bool isUsableUserId(const std::string& uid);

    // --- Build identity.
    static InfoDictionary infoDictionary();
    // "CFBundleIdentifier", else "ai.t52.tavrinox.debug".
    static std::string bundleIdentifier();
    static std::string bundleIdentifier(const InfoDictionary& info);
    // "T52GitBranch", else none.
    static std::optional<std::string> gitBranch();
    static std::optional<std::string> gitBranch(const InfoDictionary& info);

    // --- Login entry: the XDG autostart entry "<bundle id>.desktop" that
    // starts this executable at login. Removes the older launcher entry,
    // then writes or removes ours to match autoStart. A failed write is
    // reported to the crash-event log.
    void updateLoginItem();
    // $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
    std::filesystem::path autostartFolder() const;
    std::filesystem::path loginItemFile() const;
    std::filesystem::path launcherLoginItemFile() const;
    // The entry's text for an executable; its Exec line is quoted and
    // escaped as the desktop-entry format wants.
    static std::string loginItemText(const std::string& executable);

    // Called with the property's name after every set, on the setter's
    // thread.
    [[nodiscard]] AppConfigObservation observe(std::function<void(const std::string& property)> observer);

private:
    struct Observers;

    platform::UserDefaults& store() const;
    void load();
    void notify(const std::string& property);
    void saveRecorderPreferences(const Dictionary& preferences);
    void storeShortcut(const char* key, const Shortcut& shortcut);
    std::optional<std::string> environmentValue(const std::string& name) const;
    std::filesystem::path chooseBaseFolder();
    void setLimit(std::optional<std::string> AppConfig::*member, const char* key,
                  std::optional<std::string> value);

    AppConfigEnvironment environment_;
    platform::UserDefaults* defaults_;
    InfoDictionary info_;
    std::shared_ptr<Observers> observers_;

    mutable std::mutex mutex_;
#define PILVAR_MEMBER_BOOL(name, setter, key, fallback) bool name##_ = fallback;
    PILVAR_APPCONFIG_BOOLS(PILVAR_MEMBER_BOOL)
#undef PILVAR_MEMBER_BOOL
#define PILVAR_MEMBER_INT(name, setter, key, fallback) std::int64_t name##_ = fallback;
    PILVAR_APPCONFIG_INTS(PILVAR_MEMBER_INT)
#undef PILVAR_MEMBER_INT
#define PILVAR_MEMBER_STRING(name, setter, key, fallback) std::string name##_ = fallback;
    PILVAR_APPCONFIG_STRINGS(PILVAR_MEMBER_STRING)
#undef PILVAR_MEMBER_STRING
#define PILVAR_MEMBER_OPTIONAL(name, setter, key) std::optional<platform::DefaultsDate> name##_;
    PILVAR_APPCONFIG_DATES(PILVAR_MEMBER_OPTIONAL)
#undef PILVAR_MEMBER_OPTIONAL
#define PILVAR_MEMBER_LIMIT(name, setter, key) std::optional<std::string> name##_;
    PILVAR_APPCONFIG_LIMITS(PILVAR_MEMBER_LIMIT)
#undef PILVAR_MEMBER_LIMIT
#define PILVAR_MEMBER_SHORTCUT(name, setter, key) Shortcut name##_;
    PILVAR_APPCONFIG_SHORTCUTS(PILVAR_MEMBER_SHORTCUT)
#undef PILVAR_MEMBER_SHORTCUT
    std::int64_t maxMnemixDayCount_ = 0;
    Mode mode_ = Mode::release;
    std::string modeDescription_ = "release";
    std::vector<CustomKeybind> customShortcuts_;
    std::map<std::string, bool> alwaysOnTopExtensionWindows_;
    CallRecordingSetting callRecordingAllowance_ = CallRecordingSetting::ask;
    Dictionary recorderPreferences_;
    bool disableContinuousRecording_ = false;
    double screenshotsInterval_ = 2.0;
    bool ignoreIncognitoBrowserWindows_ = true;
    bool recordWindowsUnlessBlocked_ = true;
    bool recordCalls_ = true;
    std::string callTranscriptionLanguage_ = "english";
    std::string callTranscriptionModel_ = "small";
    bool audioClipDebugEnabled_ = false;
    std::set<std::string> allowedBundleIds_;
    std::set<std::string> blockedBundleIds_;
    std::set<std::string> allowedWebsites_;
    std::set<std::string> blockedWebsites_;
    std::optional<double> rememberedScreenshotsInterval_;

    // The folders, fixed once made; their first read is serialised.
    std::mutex folderMutex_;
    std::optional<std::filesystem::path> baseURL_;
    std::optional<std::filesystem::path> recordingsURL_;
    std::optional<std::filesystem::path> recordingsExtrasURL_;
    std::optional<std::filesystem::path> screenshotsURL_;
};

}  // namespace tavrinox
