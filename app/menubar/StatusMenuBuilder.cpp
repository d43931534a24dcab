#include "StatusMenuBuilder.h"

#include <QLocale>
#include <algorithm>
#include <utility>

namespace tavrinox {

namespace {

using Row = StatusMenuRow;
using Kind = StatusMenuRow::Kind;

constexpr std::uint32_t shiftOptionMask = 0xa0000;

Row action(QString title, std::string selector) {
    Row row;
    row.title = std::move(title);
    row.action = std::move(selector);
    return row;
}

Row checked(QString title, std::string selector, bool on) {
    Row row = action(std::move(title), std::move(selector));
    row.on = on;
    return row;
}

Row label(QString title) {
    Row row;
    row.kind = Kind::label;
    row.title = std::move(title);
    return row;
}

Row submenu(QString title, std::vector<Row> rows = {}) {
    Row row = label(std::move(title));
    row.kind = Kind::submenu;
    row.submenu = std::move(rows);
    return row;
}

Row filledLater(QString title, Row::Content content) {
    Row row = submenu(std::move(title));
    row.content = content;
    return row;
}

Row toggle(QString title, std::string selector, bool on, std::string storeAs) {
    Row row = checked(std::move(title), std::move(selector), on);
    row.kind = Kind::toggle;
    row.storeAs = std::move(storeAs);
    return row;
}

Row info(std::optional<QString> text, std::optional<QString> toolTip) {
    Row row;
    row.kind = Kind::info;
    row.title = text.value_or(QStringLiteral("..."));
    row.enabled = false;
    row.toolTip = toolTip.value_or(QString());
    return row;
}

Row noTarget(QString title, std::string selector) {
    Row row = action(std::move(title), std::move(selector));
    row.hasTarget = false;
    return row;
}

Row disabledLabel(QString title) {
    Row row = label(std::move(title));
    row.enabled = false;
    return row;
}

std::vector<Row> extensionSubmenu(const std::vector<StatusMenuExtension>& extensions) {
    std::vector<Row> rows{action("Extension Manager", "openExtensions"), Row::separator()};
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        const auto& extension = extensions[i];
        std::vector<Row> functions;
        const auto add = [&](const std::vector<QString>& titles, const char* selector) {
            for (std::size_t j = 0; j < titles.size(); ++j) {
                Row row = action(titles[j], selector);
                row.tag = static_cast<int>(i * 1000 + j);
                functions.push_back(std::move(row));
            }
        };
        add(extension.settingsFunctions, "launchExtensionSettings:");
        add(extension.standaloneFunctions, "launchExtension:");
        if (functions.empty()) functions.push_back(disabledLabel("No standalone functions"));
        rows.push_back(submenu(extension.name, std::move(functions)));
    }
    if (rows.size() <= 2) rows.push_back(disabledLabel("No active extensions"));
    return rows;
}

std::vector<Row> cloudSubmenu(const StatusMenuCloud& cloud) {
    const QString pause = cloud.cloudSyncPaused ? "Resume in" : "Pause for";
    std::vector<Row> rows;
    const std::pair<const char*, int> periods[] = {
        {" 1 hour", 1}, {" 4 hours", 4}, {" 8 hours", 8}, {" 1 day", 24}};
    for (const auto& [suffix, hours] : periods) {
        Row row = action(pause + suffix, "pauseSyncFor:");
        row.tag = hours;
        rows.push_back(std::move(row));
    }
    rows.push_back(Row::separator());
    QString usage;
    if (!cloud.cloudUsed)
        usage =
            cloud.cloudCalculating ? QString::fromUtf8("Cloud usage: querying\u2026") : "Cloud usage: n/a";
    else
        usage = "Cloud usage: " + fileSizeText(*cloud.cloudUsed) + " / " +
                QString::number(cloud.cloudObjectCount) + " objects";
    rows.push_back(label(usage));
    if (cloud.syncedCachedTotal) {
        const auto retained = static_cast<std::int64_t>(cloud.syncedRetainedTotal) -
                              static_cast<std::int64_t>(cloud.syncedRetainedLoRes);
        rows.push_back(
            action("Clear movie cache: " + fileSizeText(static_cast<std::int64_t>(*cloud.syncedCachedTotal)),
                   "clearCache:"));
        rows.push_back(
            action("Clear all locally preserved movie files: " + fileSizeText(retained), "clearLocalCopy:"));
    } else {
        rows.push_back(action(QString::fromUtf8("Clear movie cache: calculating\u2026"), "clearCache:"));
        rows.push_back(action(QString::fromUtf8("Clear all locally preserved movie files: calculating\u2026"),
                              "clearLocalCopy:"));
    }
    rows.push_back(Row::separator());
    rows.push_back(action(QString::fromUtf8("Open Log\u2026"), "openCloudSyncLog"));
    return rows;
}

void addDiagnosticsHead(std::vector<Row>& rows, const StatusMenuState& s) {
    if (s.cloud) {
        rows.push_back(label(s.cloud->storageId));
        rows.push_back(label("> " + s.cloud->status));
        rows.push_back(Row::separator());
    }
    rows.push_back(label("History OCR Status:"));
    rows.push_back(action("Start History OCR", "toggleOCRUtil"));
    rows.push_back(Row::separator());
    rows.push_back(label(s.buildDescription));
}

void addCaptureLine(std::vector<Row>& rows, const StatusMenuState& s) {
    if (s.grabbingFrames || s.recordingPaused) return;
    if (s.showSpaceWarning) {
        Row row = label("Please free some space to resume recording!");
        row.image = "exclamationmark.triangle.fill";
        rows.push_back(std::move(row));
    } else {
        rows.push_back(action("Resume capture", "resumeRecording:"));
    }
}

void addDebugRows(std::vector<Row>& rows, const StatusMenuState& s) {
    using Content = Row::Content;
    rows.push_back(filledLater("Storage", Content::storage));
    rows.push_back(filledLater("Browser Version Check", Content::browserStates));
    rows.push_back(filledLater("Browser Connections", Content::browserConnections));
    rows.push_back(filledLater("Published Extensions", Content::publishedExtensions));
    rows.push_back(filledLater("Storage/Day", Content::recordings));
    rows.push_back(filledLater("Active MovieWriters", Content::movieWriters));
    if (s.signedIn) rows.push_back(submenu("Statistics", {info(s.statisticsText, s.statisticsPath)}));
    rows.push_back(filledLater("User Defaults", Content::userDefaults));
    rows.push_back(Row::separator());
    rows.push_back(action("Recorder Runtime-Info", "showRecorderInfo"));
    rows.push_back(action("App Runtime-Info", "showUIInfo"));
    rows.push_back(Row::separator());
    if (s.signedIn) {
        rows.push_back(action("Flush Recorder", "updateFramesFromRecoder:"));
        rows.push_back(action("Open Debug Player", "openDebugPlayerNew:"));
        rows.push_back(action("Open Request History", "openRequestHistory:"));
        rows.push_back(action("Open Frame Player", "openFramePlayer:"));
        rows.push_back(action("Open LogViewer", "showLogViewer:"));
    }
    rows.push_back(action("Show Tutorial", "startTour:"));
    rows.push_back(Row::separator());
    if (s.development) {
        Row annotate = action("Annotate...", "cropAndAnnotate:");
        annotate.keyEquivalent = "4";
        annotate.keyModifiers = shiftOptionMask;
        rows.push_back(std::move(annotate));
        // The storage session's developer view.
        rows.push_back(action("PilvarPro", "openStorageSessionDebug"));
    }
    rows.push_back(Row::separator());
    rows.push_back(checked("Disable Onboarding Demos", "toggleDemos", s.disableOnboardingDemos));
    rows.push_back(Row::separator());
    rows.push_back(checked("Disable Hot Keys", "toggleHotkeys", s.disableHotkeys));
    rows.push_back(Row::separator());
    // The tag names the mode a row sets.
    Row release = checked("Mode: release", "setAppMode:", !s.development);
    release.tag = StatusMenuRow::releaseModeTag;
    rows.push_back(release);
    Row development = checked("Mode: development", "setAppMode:", s.development);
    development.tag = StatusMenuRow::developmentModeTag;
    rows.push_back(development);
    rows.push_back(Row::separator());
    if (s.signedIn && s.email) rows.push_back(disabledLabel(*s.email));
    rows.push_back(Row::separator());
    rows.push_back(action("Send Test Update Notification", "sendTestUpdateNotification"));
    rows.push_back(action("Force Crash", "forceCrash"));
    rows.push_back(
        checked("Show Performance Monitor", "togglePerformanceMonitor", s.performanceMonitorVisible));
    rows.push_back(action("Daily Summary", "showOverview:"));
    rows.push_back(Row::separator());
}

void addMainRows(std::vector<Row>& rows, const StatusMenuState& s) {
    rows.push_back(action("Open Ask", "openAIChat"));
    rows.push_back(action("Open Search", "openSearch"));
    Row viewer = action("Open Viewer", "showPlayer:");
    if (s.hasMnemixShortcut) {
        viewer.keyEquivalent = s.mnemixShortcutCharacters.value_or(QString());
        viewer.keyModifiers = s.mnemixShortcutModifiers;
    }
    rows.push_back(std::move(viewer));
    rows.push_back(Row::separator());
    rows.push_back(submenu("Extensions", extensionSubmenu(s.extensions)));
    if (s.option) {
        rows.push_back(Row::separator());
        rows.push_back(action("EdgeDB Manager", "openDB"));
        rows.push_back(action("Chat Prompt Debugger", "openChatDebug"));
    }
    rows.push_back(Row::separator());
    rows.push_back(
        toggle("Screen Capture", "togglePauseRecording:", !s.recordingPaused, "screenCaptureMenuItem"));
    rows.push_back(
        toggle("Audio Capture", "toggleAudioRecording:", s.isAudioRecording, "audioCaptureMenuItem"));
    if (s.option)
        rows.push_back(toggle("Save Transcription Audio (Debug)",
                              "toggleAudioDebug:", s.audioClipDebugEnabled, "debugAudioMenuItem"));
    rows.push_back(Row::separator());
    rows.push_back(toggle("Cloud Sync", "toggleCloudSyncing", s.cloud && !s.cloud->cloudSyncPaused,
                          "cloudSyncMenuItem"));
    if (s.cloud) {
        Row status = submenu(s.cloud->progressText, cloudSubmenu(*s.cloud));
        status.storeAs = "cloudStatusMenuItem";
        rows.push_back(std::move(status));
    }
    rows.push_back(Row::separator());
    rows.push_back(checked("Display Floating Icon", "toggleTNHidden:", !s.TNButtonHidden));
    rows.push_back(checked("Full Screen Mode", "toggleFullScreen:", !s.openInWindow));
    rows.push_back(Row::separator());
    rows.push_back(action("Show Tutorial", "startTour:"));
    if (s.development && s.option) {
        rows.push_back(action("Grab Frame Now", "newRecordingGrabFrame:"));
        rows.push_back(
            checked("Prompt For Update After Crash", "toggleUpdatePrompt", s.promptUpdateAfterCrash));
        rows.push_back(Row::separator());
    }
    rows.push_back(Row::separator());
}

void addAccountRows(std::vector<Row>& rows, const StatusMenuState& s) {
    Row permissions = action("Permissions", "showPermissionsView:");
    if (s.showRecorderWarning) permissions.image = "xmark.octagon.fill";
    rows.push_back(std::move(permissions));
    Row extensions = action("Browser Extensions", "showBrowserExtensionsView:");
    if (s.showExtensionUpdateWarning)
        extensions.image = "arrow.down.circle.fill";
    else if (s.showExtensionsWarning)
        extensions.image = "exclamationmark.triangle.fill";
    rows.push_back(std::move(extensions));
    if (s.option) rows.push_back(action("Manage Transcription Models", "openTranscriptionModels"));
    rows.push_back(action("Settings", "showSettings"));
    if (s.canLogOut) {
        rows.push_back(Row::separator());
        if (s.accountProblem) rows.push_back(disabledLabel(*s.accountProblem));
        rows.push_back(action("Log Out", "logOut:"));
    }
}

}  // namespace

QString fileSizeText(std::int64_t bytes) {
    return QLocale().formattedDataSize(std::max<std::int64_t>(bytes, 0), 1, QLocale::DataSizeSIFormat);
}

std::vector<StatusMenuRow> buildStatusMenu(const StatusMenuState& state) {
    std::vector<Row> rows;
    if (state.option) addDiagnosticsHead(rows, state);
    addCaptureLine(rows, state);
    if (state.option) addDebugRows(rows, state);
    if (state.signedIn) addMainRows(rows, state);
    if (state.hasUpdateFeed) {
        rows.push_back(noTarget(QString::fromUtf8("Check For Updates\u2026"), "checkForUpdates:"));
        if (state.option)
            rows.push_back(
                action(QString::fromUtf8("Temporarily Change Update URL\u2026"), "changeUpdateUrl:"));
        rows.push_back(Row::separator());
    }
    if (state.signedIn) addAccountRows(rows, state);
    rows.push_back(Row::separator());
    rows.push_back(noTarget("Quit Pilvar", "closeApplication:"));
    return rows;
}

bool statusMenuHasImage(const std::vector<StatusMenuRow>& rows) {
    for (const auto& row : rows)
        if (!row.image.isEmpty() || statusMenuHasImage(row.submenu)) return true;
    return false;
}

}  // namespace tavrinox
