#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SettingsCustomShortcuts.h"
#include "SettingsGeneralTiles.h"
#include "SettingsModel.h"
#include "SettingsPermissionsMonitor.h"
#include "SettingsStorageTiles.h"
#include "config/AppConfig.h"

namespace tavrinox {

class LLMRegistry;
class BrowserExtensionInstallChecker;
struct WorkflowServices;

// What a settings change reaches besides the configuration. A member left
// empty is a service this build does not run: its part of the change is
// skipped (the configuration is still written).
struct SettingsServices {
    // The status menu's pause switch (sound, recorder, menu).
    std::function<void()> togglePausePlayRecording;
    // The timeline's control layout, simple or full.
    std::function<void(bool simplified)> layoutControls;
    // The frame player's mouse overlay: the flag, then a redraw.
    std::function<void(bool show)> showMouseLocation;
    // Stores a global shortcut and registers its hot key again; false when
    // another program holds the combination, so it does not work.
    std::function<bool(const std::string& keyPath, const AppConfig::Shortcut&)> setShortcut;
    std::function<bool(const AppConfig::Shortcut&)> setSwitchShortcut;
    // Whether another program holds the setting's combination now.
    std::function<bool(const std::string& keyPath)> isShortcutTaken;
    // The Corvane session database and the timeline's "Space" filter.
    std::function<void()> connectCorvane;
    std::function<void()> disconnectCorvane;
    std::function<void()> addSpaceFilterSection;
    std::function<void()> removeSpaceFilterSection;
    // Where the Corvane database would be; the row shows only when it exists.
    std::filesystem::path corvaneDatabase;
    // The general page's figures and info.
    SettingsGeneralSources general;
    // The storage page's tiles.
    SettingsStorageSources storage;
    // The custom shortcuts' menus.
    CustomShortcutSources customShortcuts;
    // Raises or clears the status item's recorder warning.
    std::function<void(bool show)> setRecorderWarning;
    // Where the permission states come from; empty: the desktop's.
    std::shared_ptr<mnemix::PermissionBackend> permissionBackend;
    // The model registry the integrations page edits, and its file (asked
    // when the page is made: the data folder may not be chosen yet when the
    // services are set); no registry: the page shows nothing.
    LLMRegistry* llmRegistry = nullptr;
    std::function<std::filesystem::path()> llmsFile;
    // The browser extensions' states for the tiles; none: no tiles. And the
    // software-update check of "Update Pilvar".
    BrowserExtensionInstallChecker* browserChecker = nullptr;
    std::function<void()> checkForUpdates;
    // Where the workflow steps' time limits are kept; none: the running
    // app's.
    std::shared_ptr<const WorkflowServices> workflows;

    // $XDG_DATA_HOME/Tirnel/Corvane/corvane.db (else ~/.local/share/...).
    static std::filesystem::path defaultCorvaneDatabase();
};

// The model behind one open settings window: the eight groups with their
// first pages, and the selected group. Rows show the configuration as it
// was when the model was made. Main thread only.
class SettingsViewModel : public QObject {
    Q_OBJECT
public:
    SettingsViewModel(std::optional<SettingsGroup::ID> groupID, AppConfig& config, SettingsServices services);
    ~SettingsViewModel() override;

    const std::vector<std::unique_ptr<SettingsGroup>>& groups() const { return groups_; }
    SettingsGroup* selectedGroup() const { return selectedGroup_; }
    void setSelectedGroup(SettingsGroup* group);
    // The first group with that id; nothing when none has it.
    void select(SettingsGroup::ID id);
    SettingsGroup* group(SettingsGroup::ID id) const;
    SettingsPermissionsMonitor& permissionsMonitor() const { return *permissionsMonitor_; }

signals:
    void selectedGroupChanged();

private:
    SettingsGroup& addGroup(SettingsGroup::ID id, QString title, SettingsGroup::Icon icon);
    std::vector<std::shared_ptr<SettingsRowItem>> generalRows();
    std::vector<std::shared_ptr<SettingsRowItem>> captureRows();
    std::vector<std::shared_ptr<SettingsRowItem>> viewerRows();
    std::vector<std::shared_ptr<SettingsRowItem>> permissionRows();
    std::vector<std::shared_ptr<SettingsRowItem>> shortcutRows();
    std::vector<std::shared_ptr<SettingsRowItem>> workflowRows();
    void setCorvaneSync(bool on);

    AppConfig& config_;
    SettingsServices services_;
    // Before the groups: their permission rows point at it.
    std::unique_ptr<SettingsPermissionsMonitor> permissionsMonitor_;
    std::vector<std::unique_ptr<SettingsGroup>> groups_;
    SettingsGroup* selectedGroup_ = nullptr;
    AppConfigObservation pauseObservation_;
};

}  // namespace tavrinox
