#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrinox {

// One row of the status menu as the builder lays it out; the menu bar turns
// the list into a QMenu.
struct StatusMenuRow {
    enum class Kind { action, label, submenu, toggle, info, separator };
    // What fills a submenu after the build: the maintenance information,
    // computed off the main thread or asked of the recorder, and the
    // settings domain's keys.
    enum class Content {
        none,
        storage,
        browserStates,
        browserConnections,
        publishedExtensions,
        recordings,
        movieWriters,
        userDefaults
    };
    // The tags of the two mode rows.
    static constexpr int releaseModeTag = 1;
    static constexpr int developmentModeTag = 2;
    Kind kind = Kind::action;
    QString title;
    // The action's selector-style name ("togglePauseRecording:"); empty for
    // none.
    std::string action;
    // False for the rows the app itself answers ("Check For Updates…",
    // "Quit Pilvar").
    bool hasTarget = true;
    bool enabled = true;
    bool on = false;
    // A symbol name ("exclamationmark.triangle.fill"); empty for none.
    QString image;
    int tag = 0;
    QString keyEquivalent;
    // Device-independent modifier flags of the key equivalent.
    std::uint32_t keyModifiers = 0;
    QString toolTip;
    // Which of the manager's live rows this switch row becomes
    // ("screenCaptureMenuItem" ...); empty for none.
    std::string storeAs;
    std::vector<StatusMenuRow> submenu;
    Content content = Content::none;

    static StatusMenuRow separator() {
        StatusMenuRow row;
        row.kind = Kind::separator;
        return row;
    }
};

// One of the user's extensions with the titles of its functions.
struct StatusMenuExtension {
    QString name;
    std::vector<QString> settingsFunctions;
    std::vector<QString> standaloneFunctions;
};

// The cloud-sync pipeline and its figures, when one exists.
struct StatusMenuCloud {
    QString storageId;
    QString status;
    QString progressText;
    bool cloudSyncPaused = true;
    // Cloud usage: absent while never measured.
    std::optional<std::int64_t> cloudUsed;
    std::int64_t cloudObjectCount = 0;
    bool cloudCalculating = false;
    // Synced local copies; absent while first calculated.
    std::optional<std::uint64_t> syncedCachedTotal;
    std::uint64_t syncedRetainedTotal = 0;
    std::uint64_t syncedRetainedLoRes = 0;
};

// Everything a build reads, taken once when it starts.
struct StatusMenuState {
    bool option = false;
    bool signedIn = false;
    // Whether the account can sign out: not the desktop user's local one.
    bool canLogOut = true;
    // What keeps the account from the service, shown above "Log Out".
    std::optional<QString> accountProblem;
    bool development = false;
    bool hasUpdateFeed = false;
    // Recorder and warnings.
    bool grabbingFrames = false;
    bool recordingPaused = false;
    bool showSpaceWarning = false;
    bool showRecorderWarning = false;
    bool showExtensionUpdateWarning = false;
    bool showExtensionsWarning = false;
    // Switches and settings.
    bool isAudioRecording = false;
    bool audioClipDebugEnabled = false;
    bool TNButtonHidden = false;
    bool openInWindow = false;
    bool promptUpdateAfterCrash = false;
    bool disableOnboardingDemos = false;
    bool disableHotkeys = false;
    bool performanceMonitorVisible = false;
    // "release" or "development" is on.
    QString buildDescription;
    std::optional<QString> email;
    std::optional<QString> statisticsText;
    std::optional<QString> statisticsPath;
    // The timeline's key: its characters (none for none) and modifiers.
    std::optional<QString> mnemixShortcutCharacters;
    std::uint32_t mnemixShortcutModifiers = 0;
    bool hasMnemixShortcut = false;
    std::vector<StatusMenuExtension> extensions;
    std::optional<StatusMenuCloud> cloud;
};

// The status menu's rows, in order, for the state.
std::vector<StatusMenuRow> buildStatusMenu(const StatusMenuState& state);

// Whether any row of the build carries an image: the switch rows are then
// moved right by 12 to line up with the image rows.
bool statusMenuHasImage(const std::vector<StatusMenuRow>& rows);

// A byte count in the file style of the user's locale; below 1 byte it is
// written as 0 bytes.
QString fileSizeText(std::int64_t bytes);

}  // namespace tavrinox
