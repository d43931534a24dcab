#include "SettingsViewModel.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "SettingsExtensionsTiles.h"
#include "SettingsIntegrations.h"
#include "SettingsStoragePage.h"
#include "SettingsStorageSetup.h"
#include "SettingsWhitelistContent.h"
#include "ShortcutListener.h"
#include "edgedb/CorvaneIntegration.h"
#include "platform/x11/AppIdentity.h"
#include "recorder/RecorderPreferences.h"
#include "workflows/WorkflowServices.h"

namespace tavrinox {

namespace {

using ID = SettingsGroup::ID;
using Icon = SettingsGroup::Icon;

Icon image(const char* name) {
    return {Icon::Kind::image, QString::fromUtf8(name)};
}
Icon symbol(const char* name) {
    return {Icon::Kind::symbol, QString::fromUtf8(name)};
}

template <class Item>
std::shared_ptr<SettingsRowItem> observed(std::shared_ptr<Item> item) {
    item->startObserving();
    return item;
}

using BoolSetter = void (AppConfig::*)(bool);

// A switch that writes one setting of its own.
std::shared_ptr<SettingsRowItem> boolRow(AppConfig& config, const char* title, const char* description,
                                         bool value, BoolSetter setter) {
    return observed(std::make_shared<SettingsBoolItem>(
        QString::fromUtf8(title), QString::fromUtf8(description), value,
        [&config, setter](bool v, const SettingsBoolItem::SetBack&) { (config.*setter)(v); }));
}

// The screenshot interval as a whole number, halves away from zero.
std::int64_t shownInterval(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    if (seconds >= 9.2e18 || seconds <= -9.2e18) return 0;
    return std::llround(seconds);
}

// What "Continuous recording" says: the screenshot interval the recorder
// keeps ("every 3 seconds" at the default).
QString continuousRecordingText(double interval) {
    const QString every = interval == 1
                              ? QStringLiteral("every second")
                              : QStringLiteral("every %1 seconds").arg(QString::number(interval, 'g', 4));
    return QStringLiteral(
               "A screenshot is taken %1 and on certain activities like launching a new application.")
        .arg(every);
}

}  // namespace

std::filesystem::path SettingsServices::defaultCorvaneDatabase() {
    const auto folder = CorvaneIntegration::folderURL();
    return folder ? *folder / "corvane.db" : std::filesystem::path();
}

SettingsViewModel::SettingsViewModel(std::optional<SettingsGroup::ID> groupID, AppConfig& config,
                                     SettingsServices services)
    : config_(config),
      services_(std::move(services)),
      permissionsMonitor_(std::make_unique<SettingsPermissionsMonitor>(services_.setRecorderWarning,
                                                                       services_.permissionBackend)) {
    using Content = SettingsContent::ContentType;
    auto plain = [](Content type) { return std::make_shared<SettingsContent>(type); };
    auto list = [](QString col1, QString col2, std::vector<std::shared_ptr<SettingsRowItem>> rows) {
        return std::make_shared<SettingsListContent>(
            SettingsListContent::Header{std::move(col1), std::move(col2), {}, {}}, std::move(rows));
    };

    auto& pro = addGroup(ID::pro, QStringLiteral("Cloud"), symbol("cloud"));
    pro.setRootPage(std::make_shared<SettingsPage>(
        &pro,
        std::vector<std::shared_ptr<SettingsContent>>{std::make_shared<SettingsCloudStorageContent>([this] {
            // On, whatever the setting said: a manager left paused while
            // the setting says otherwise starts too.
            if (services_.storage.setCloudSyncing) services_.storage.setCloudSyncing(true);
        })}));

    auto& general = addGroup(ID::general, QStringLiteral("General"), image("settings_settings_icon"));
    general.setRootPage(std::make_shared<SettingsPage>(
        &general, std::vector<std::shared_ptr<SettingsContent>>{
                      std::make_shared<SettingsGeneralTilesContent>(&general, services_.general,
                                                                    permissionsMonitor_.get()),
                      std::make_shared<SettingsGeneralInfoContent>(&general, services_.general),
                      list("Title", "Description", generalRows())}));

    auto& capture = addGroup(ID::capture, QStringLiteral("Capture"), image("settings_general_capture"));
    capture.setRootPage(std::make_shared<SettingsPage>(
        &capture,
        std::vector<std::shared_ptr<SettingsContent>>{
            list("Title", "Description", captureRows()), std::make_shared<SettingsDividerContent>(),
            std::make_shared<SettingsWhitelistContent>(config_, platform::DesktopFileIndex::shared())}));

    auto& storage = addGroup(ID::storage, QStringLiteral("Storage\n& Cloud"), symbol("server.rack"));
    std::vector<std::shared_ptr<SettingsContent>> storageContent{
        std::make_shared<SettingsMnemixTilesContent>(&storage, config_, services_.storage)};
    for (auto& block : (new SettingsStoragePage(config_, services_.storage, &storage, this))->content())
        storageContent.push_back(std::move(block));
    storage.setRootPage(std::make_shared<SettingsPage>(&storage, std::move(storageContent)));

    auto& viewer = addGroup(ID::viewer, QStringLiteral("Viewer"), image("settings_general_mnemix"));
    viewer.setRootPage(std::make_shared<SettingsPage>(
        &viewer, std::vector<std::shared_ptr<SettingsContent>>{list("Title", "Description", viewerRows())}));

    auto& permissions = addGroup(ID::permissionsExtensions, QStringLiteral("Permissions\n& Extensions"),
                                 image("settings_extensions_icon"));
    permissions.setRootPage(std::make_shared<SettingsPage>(
        &permissions, std::vector<std::shared_ptr<SettingsContent>>{
                          services_.browserChecker ? std::make_shared<SettingsExtensionsTilesContent>(
                                                         *services_.browserChecker, services_.checkForUpdates)
                                                   : plain(Content::extesionsTiles),
                          list("Permission", "", permissionRows()),
                          // The extensions' workflows, beside the extensions.
                          std::make_shared<SettingsDividerContent>(),
                          list("Workflow step", "Time limit", workflowRows())}));

    auto& shortcuts = addGroup(ID::shortcuts, QStringLiteral("Shortcuts"), image("settings_shortcuts_icon"));
    shortcuts.setRootPage(std::make_shared<SettingsPage>(
        &shortcuts,
        std::vector<std::shared_ptr<SettingsContent>>{
            list("Title", "Current Shortcut", shortcutRows()), std::make_shared<SettingsDividerContent>(),
            std::make_shared<SettingsCustomShortcutsContent>(config_, services_.customShortcuts)}));

    auto& integrations = addGroup(ID::integrations, QStringLiteral("Integrations"),
                                  symbol("point.3.connected.trianglepath.dotted"));
    integrations.setRootPage(std::make_shared<SettingsPage>(
        &integrations,
        std::vector<std::shared_ptr<SettingsContent>>{
            services_.llmRegistry && services_.llmsFile
                ? std::make_shared<SettingsIntegrationsContent>(*services_.llmRegistry, services_.llmsFile())
                : plain(Content::integrations)}));

    selectedGroup_ = groupID ? group(*groupID) : nullptr;
    if (!selectedGroup_) selectedGroup_ = group(ID::general);
    if (!selectedGroup_) selectedGroup_ = groups_.front().get();
}

SettingsViewModel::~SettingsViewModel() = default;

SettingsGroup& SettingsViewModel::addGroup(SettingsGroup::ID id, QString title, SettingsGroup::Icon icon) {
    groups_.push_back(std::make_unique<SettingsGroup>(id, std::move(title), std::move(icon)));
    return *groups_.back();
}

SettingsGroup* SettingsViewModel::group(SettingsGroup::ID id) const {
    for (const auto& g : groups_)
        if (g->id == id) return g.get();
    return nullptr;
}

void SettingsViewModel::setSelectedGroup(SettingsGroup* group) {
    selectedGroup_ = group;
    emit selectedGroupChanged();
}

void SettingsViewModel::select(SettingsGroup::ID id) {
    if (auto* g = group(id)) setSelectedGroup(g);
}

std::vector<std::shared_ptr<SettingsRowItem>> SettingsViewModel::generalRows() {
    AppConfig& c = config_;
    return {
        boolRow(c, "Auto start", "Launch Pilvar at login.", c.autoStart(), &AppConfig::setAutoStart),
        boolRow(c, "Sticky Task Switcher", "Don't hide Task Switcher automatically after some delay.",
                c.stickyTaskSwitcher(), &AppConfig::setStickyTaskSwitcher),
        boolRow(c, "Task Switcher Hints", "Show popups with hints in the Task Switcher.",
                c.taskSwitcherHints(), &AppConfig::setTaskSwitcherHints),
        boolRow(c, "Floating button activates Task Switcher",
                "Open Task Switcher when you click on the floating button.", c.taskSwitcherButton(),
                &AppConfig::setTaskSwitcherButton),
    };
}

std::vector<std::shared_ptr<SettingsRowItem>> SettingsViewModel::captureRows() {
    AppConfig& c = config_;
    std::vector<std::shared_ptr<SettingsRowItem>> rows;

    // Acts only when the switch and the pause state disagree: a row opened
    // before a pause from the menu must not pause again when switched on.
    auto recording = std::make_shared<SettingsBoolItem>(QStringLiteral("Recording active"), QString(),
                                                        !c.recordingPaused(),
                                                        [this](bool v, const SettingsBoolItem::SetBack&) {
                                                            QTimer::singleShot(0, this, [this, v] {
                                                                if (v == !config_.recordingPaused()) return;
                                                                if (services_.togglePausePlayRecording)
                                                                    services_.togglePausePlayRecording();
                                                            });
                                                        });
    recording->startObserving();
    pauseObservation_ =
        c.observe([this, item = QPointer<SettingsBoolItem>(recording.get())](const std::string& p) {
            if (p != "recordingPaused") return;
            QMetaObject::invokeMethod(
                this,
                [this, item] {
                    if (item && item->isOn() != !config_.recordingPaused())
                        item->setIsOn(!config_.recordingPaused());
                },
                Qt::QueuedConnection);
        });
    rows.push_back(recording);

    auto continuous = std::make_shared<SettingsBoolItem>(
        QStringLiteral("Continuous recording"), continuousRecordingText(c.screenshotsInterval()),
        !c.disableContinuousRecording(), [&c](bool v, const SettingsBoolItem::SetBack&) {
            c.setDisableContinuousRecording(!v);
            c.setRecorderPreference("disableContinuousRecording", !v);
        });
    rows.push_back(observed(continuous));
    rows.push_back(observed(std::make_shared<SettingsNumberItem>(
        QStringLiteral("Screenshot intervals"),
        QStringLiteral(
            "Maximum time interval in seconds between two recorded screenshots. Should be positive (3.0 by "
            "default)."),
        shownInterval(c.screenshotsInterval()),
        [&c, continuous = std::weak_ptr<SettingsBoolItem>(continuous)](std::int64_t v) {
            if (v < 1) return;
            c.setScreenshotsInterval(static_cast<double>(v));
            c.setRecorderPreference("screenshotsInterval", static_cast<double>(v));
            // The switch above names the interval the recorder now keeps.
            if (auto item = continuous.lock()) item->setDescription(continuousRecordingText(v));
        })));
    rows.push_back(observed(std::make_shared<SettingsBoolItem>(
        QStringLiteral("Capture incognito windows"),
        QStringLiteral(
            "Incognito windows are not captured by default. Enable to also capture incognito windows."),
        !c.ignoreIncognitoBrowserWindows(), [&c](bool v, const SettingsBoolItem::SetBack&) {
            c.setIgnoreIncognitoBrowserWindows(!v);
            c.setRecorderPreference("ignoreIncognitoBrowserWindows", !v);
        })));

    std::vector<SettingsEnumItem::Choice> callChoices;
    for (auto s : {AppConfig::CallRecordingSetting::always, AppConfig::CallRecordingSetting::never,
                   AppConfig::CallRecordingSetting::ask})
        callChoices.push_back({AppConfig::rawValue(s), capitalisedWords(AppConfig::rawValue(s))});
    rows.push_back(observed(std::make_shared<SettingsEnumItem>(
        QStringLiteral("Record video calls"),
        QStringLiteral("Audio and transcriptions will be always recorded or not depending on this option."),
        callChoices, AppConfig::rawValue(c.callRecordingAllowance()), [&c](const std::string& raw) {
            if (auto s = AppConfig::callRecordingSettingFromRaw(raw)) c.setCallRecordingAllowance(*s);
        })));

    std::vector<SettingsEnumItem::Choice> languages;
    for (const auto& raw : mnemix::RecorderPreferences::transcriptionLanguages())
        languages.push_back({raw, capitalisedWords(raw)});
    rows.push_back(observed(std::make_shared<SettingsEnumItem>(
        QStringLiteral("Transcription language"),
        QStringLiteral("Language used for audio transcription of calls."), languages,
        c.callTranscriptionLanguage(), [&c](const std::string& raw) {
            c.setCallTranscriptionLanguage(raw);
            c.setRecorderPreference("callTranscriptionLanguage", c.callTranscriptionLanguage());
        })));

    rows.push_back(boolRow(c, "Play recording tone",
                           "A sound will be played when recording is started and paused.",
                           c.playPauseSounds(), &AppConfig::setPlayPauseSounds));
    rows.push_back(boolRow(c, "Select type when moment is tagged",
                           "Display type selection menu when a moment is captured.", c.taggingTypeStep(),
                           &AppConfig::setTaggingTypeStep));
    if (c.mode() == AppConfig::Mode::development)
        rows.push_back(boolRow(c, "Instant mode enabled",
                               "Instant mode allows you to replay the active window's history in-place.",
                               c.instantModeEnabled(), &AppConfig::setInstantModeEnabled));
    std::error_code error;
    if (!services_.corvaneDatabase.empty() && std::filesystem::exists(services_.corvaneDatabase, error))
        rows.push_back(observed(std::make_shared<SettingsBoolItem>(
            QStringLiteral("Sync Corvane data"),
            QStringLiteral(
                "Your Corvane session data will appear in the timeline, and you can apply corvane-related "
                "filters."),
            c.syncCorvaneData(), [this](bool v, const SettingsBoolItem::SetBack&) { setCorvaneSync(v); })));
    return rows;
}

void SettingsViewModel::setCorvaneSync(bool on) {
    config_.setSyncCorvaneData(on);
    if (on) {
        if (services_.connectCorvane) services_.connectCorvane();
        if (services_.addSpaceFilterSection) services_.addSpaceFilterSection();
    } else {
        qInfo("CorvaneIntegration.disconnect");
        if (services_.disconnectCorvane) services_.disconnectCorvane();
        if (services_.removeSpaceFilterSection) services_.removeSpaceFilterSection();
    }
}

std::vector<std::shared_ptr<SettingsRowItem>> SettingsViewModel::viewerRows() {
    AppConfig& c = config_;
    return {
        observed(std::make_shared<SettingsBoolItem>(
            QStringLiteral("Simplified timeline"),
            QStringLiteral("Hide timeline graphs and navigation, use simple calendar selection instead."),
            c.simplifiedTimeline(),
            [this](bool v, const SettingsBoolItem::SetBack&) {
                config_.setSimplifiedTimeline(v);
                if (services_.layoutControls) services_.layoutControls(v);
            })),
        observed(std::make_shared<SettingsBoolItem>(
            QStringLiteral("Show mouse position"),
            QStringLiteral("Shows an overlay in the Viewer with the recorded position of the mouse."),
            c.showMouseLocation(),
            [this](bool v, const SettingsBoolItem::SetBack&) {
                config_.setShowMouseLocation(v);
                if (services_.showMouseLocation) services_.showMouseLocation(v);
            })),
        boolRow(c, "Show scrolling hands",
                "Displays an animation to indicate the user's scrolling direction.", c.showUserScrolls(),
                &AppConfig::setShowUserScrolls),
        boolRow(c, "Increased scrolling hands size",
                "Increases the size of the 'scrolling hands' animation. Useful for presentations.",
                c.doubleHands(), &AppConfig::setDoubleHands),
    };
}

std::vector<std::shared_ptr<SettingsRowItem>> SettingsViewModel::permissionRows() {
    using P = SettingsPermissionItem::Permission;
    auto row = [this](const char* title, const char* description, P type,
                      const char* icon) -> std::shared_ptr<SettingsRowItem> {
        auto item = std::make_shared<SettingsPermissionItem>(
            QString::fromUtf8(title), QString::fromUtf8(description), QString::fromUtf8(icon), type);
        item->monitor = permissionsMonitor_.get();
        return item;
    };
    return {
        row("Accessibility", "REQUIRED", P::accessibility, "settings_permission_accessibility"),
        row("Screen Recording", "RECOMMENDED", P::screenRecording, "settings_permission_recording"),
        row("Automation", "RECOMMENDED", P::automation, "settings_permission_automation"),
        row("Microphone", "RECOMMENDED", P::microphone, "mic"),
        row("Location", "OPTIONAL", P::location, "settings_permission_location"),
        row("Notifications", "OPTIONAL", P::notification, "settings_permission_notifications"),
    };
}

std::vector<std::shared_ptr<SettingsRowItem>> SettingsViewModel::shortcutRows() {
    AppConfig& c = config_;
    struct Entry {
        const char* title;
        const char* keyPath;
        AppConfig::Shortcut (AppConfig::*get)() const;
        void (AppConfig::*set)(AppConfig::Shortcut);
    };
    std::vector<Entry> entries{
        {"Task Switcher", "switchShortcut", &AppConfig::switchShortcut, &AppConfig::setSwitchShortcut},
        {"Ask", "chatShortcut", &AppConfig::chatShortcut, &AppConfig::setChatShortcut},
        {"Search", "searchShortcut", &AppConfig::searchShortcut, &AppConfig::setSearchShortcut},
        {"View", "mnemixShortcut", &AppConfig::mnemixShortcut, &AppConfig::setMnemixShortcut},
        {"Screen capture", "pauseShortcut", &AppConfig::pauseShortcut, &AppConfig::setPauseShortcut},
        {"Audio capture", "captureShortcut", &AppConfig::captureShortcut, &AppConfig::setCaptureShortcut},
        {"Like", "likeShortcut", &AppConfig::likeShortcut, &AppConfig::setLikeShortcut},
        {"Tag", "tagShortcut", &AppConfig::tagShortcut, &AppConfig::setTagShortcut},
    };
    if (c.mode() == AppConfig::Mode::development) {
        entries.push_back({"Reminders", "remindersShortcut", &AppConfig::remindersShortcut,
                           &AppConfig::setRemindersShortcut});
        entries.push_back(
            {"Threads", "threadsShortcut", &AppConfig::threadsShortcut, &AppConfig::setThreadsShortcut});
    }
    std::vector<std::shared_ptr<SettingsRowItem>> rows;
    for (const Entry& e : entries) {
        const std::string keyPath = e.keyPath;
        // The handler tells its row whether the new combination works.
        auto row = std::make_shared<QPointer<SettingsShortcutItem>>();
        auto item = std::make_shared<SettingsShortcutItem>(
            QString::fromUtf8(e.title), (c.*e.get)(),
            [this, keyPath, row, set = e.set](const AppConfig::Shortcut& v) {
                // The hot keys store the combination themselves; without
                // them it is still kept for the next start.
                bool held = true;
                if (keyPath == "switchShortcut" && services_.setSwitchShortcut)
                    held = services_.setSwitchShortcut(v);
                else if (keyPath != "switchShortcut" && services_.setShortcut)
                    held = services_.setShortcut(keyPath, v);
                else
                    (config_.*set)(v);
                if (*row) (*row)->setNotice(held ? QString() : shortcutTakenNotice());
            });
        *row = item.get();
        if (services_.isShortcutTaken && services_.isShortcutTaken(keyPath))
            item->setNotice(shortcutTakenNotice());
        rows.push_back(observed(item));
    }
    return rows;
}

std::vector<std::shared_ptr<SettingsRowItem>> SettingsViewModel::workflowRows() {
    // Read when each step starts: a change reaches the next step run.
    std::shared_ptr<const WorkflowServices> workflows =
        services_.workflows ? services_.workflows : WorkflowServices::standard();
    struct Entry {
        const char* title;
        const char* description;
        const StepTimeLimit& limit;
    };
    const Entry entries[] = {
        {"Script step time limit",
         "Seconds a Python, Shell or Swift step may run before it is ended with the programs it started (600 "
         "by "
         "default).",
         scriptTimeLimit},
        {"SQL step time limit", "Seconds an SQL Query step may run before it is stopped (60 by default).",
         sqlTimeLimit},
        {"AI step time limit", "Seconds an AI Prompt step may wait for its answer (300 by default).",
         promptTimeLimit},
    };
    std::vector<std::shared_ptr<SettingsRowItem>> rows;
    for (const Entry& e : entries) {
        const auto shown = std::chrono::ceil<std::chrono::seconds>(workflows->timeLimit(e.limit));
        rows.push_back(observed(std::make_shared<SettingsNumberItem>(
            QString::fromUtf8(e.title), QString::fromUtf8(e.description), shown.count(),
            [workflows, &limit = e.limit](std::int64_t v) {
                if (v < 1) return;
                workflows->setTimeLimit(limit, std::chrono::seconds(v));
            })));
    }
    return rows;
}

}  // namespace tavrinox
