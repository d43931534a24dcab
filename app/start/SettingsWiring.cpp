// What a change in the settings window reaches.
#include <QObject>
#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <optional>

#include "ask/LLMRegistry.h"
#include "browserlink/BrowserExtensionInstallChecker.h"
#include "common/PoolTask.h"
#include "edgedb/CorvaneIntegration.h"
#include "extensions/ExtensionManager.h"
#include "frames/SharedFrameReader.h"
#include "menubar/SoftwareUpdate.h"
#include "platform/session/DesktopServices.h"
#include "settings/SettingsController.h"
#include "settings/SettingsStoragePage.h"
#include "start/MenuBarParts.h"
#include "storage/StorageStatsManager.h"
#include "timeline/controller/MnemixModeController.h"

namespace tavrinox::wiring {
namespace {

// Made at first use: the figures read the base folder, which the launch
// may still let the user choose.
tavrinox::StorageStatsManager& storageStats() {
    return tavrinox::StorageStatsManager::shared();
}

// The pause, the timeline's controls and the shortcuts.
void addControlSettings(tavrinox::SettingsServices& settings, AppHotKeys& hotKeys,
                        const std::function<bool()>& togglePause) {
    settings.togglePausePlayRecording = [togglePause] { togglePause(); };
    settings.layoutControls = [](bool simplified) {
        if (auto* timeline = tavrinox::MnemixModeController::existing()) timeline->layoutControls(simplified);
    };
    settings.setShortcut = [&hotKeys](const std::string& keyPath, const tavrinox::AppConfig::Shortcut& v) {
        hotKeys.setShortcut(keyPath, v);
        return !hotKeys.isTakenElsewhere(keyPath);
    };
    settings.setSwitchShortcut = [&hotKeys](const tavrinox::AppConfig::Shortcut& v) {
        hotKeys.setSwitchShortcut(v);
        return !hotKeys.isTakenElsewhere("switchShortcut");
    };
    settings.isShortcutTaken = [&hotKeys](const std::string& keyPath) {
        return hotKeys.isTakenElsewhere(keyPath);
    };
    // The custom shortcuts' menus: the extensions' functions and the
    // workflows, named as the key bindings name them.
    const auto describe = [&hotKeys](const tavrinox::CustomKeybind::Action& action) {
        return hotKeys.keybinds().description(action);
    };
    settings.customShortcuts.functions = [describe] {
        auto& manager = tavrinox::extensions::ExtensionManager::shared();
        return tavrinox::extensionFunctionChoices(manager.privateExtensions(), manager.pilvarExtensions(),
                                                  describe);
    };
    settings.customShortcuts.scripts = [describe] {
        return tavrinox::workflowScriptChoices(tavrinox::extensions::ExtensionManager::shared().allScripts(),
                                               describe);
    };
    settings.customShortcuts.describe = describe;
}

// The browsers, updates, models, the recorder warning, Corvane, spaces.
void addServiceSettings(tavrinox::SettingsServices& settings,
                        const std::weak_ptr<StatusMenuManager>& pauseOwner) {
    settings.browserChecker = &tavrinox::BrowserExtensionInstallChecker::shared();
    settings.checkForUpdates = [] { tavrinox::checkForUpdates(); };
    settings.llmRegistry = &tavrinox::LLMRegistry::shared();
    settings.llmsFile = [] { return tavrinox::LLMRegistry::defaultFileURL(); };
    settings.setRecorderWarning = [&pauseOwner](bool show) {
        if (auto menu = pauseOwner.lock())
            menu->setWarning(&tavrinox::StatusMenuWarnings::showRecorderWarning, show);
    };
    settings.corvaneDatabase = tavrinox::SettingsServices::defaultCorvaneDatabase();
    settings.connectCorvane = [] {
        mnemix::startInPool(*QThreadPool::globalInstance(), [] {
            try {
                tavrinox::CorvaneIntegration::connectDB();
            } catch (const tavrinox::CorvaneIntegration::Error&) {
                qInfo("Corvane database not connected");
            }
        });
    };
    settings.disconnectCorvane = [] { tavrinox::CorvaneIntegration::disconnect(); };
    settings.addSpaceFilterSection = [] {
        if (auto* timeline = tavrinox::MnemixModeController::existing()) timeline->addSpaceFilterSection();
    };
    settings.removeSpaceFilterSection = [] {
        if (auto* timeline = tavrinox::MnemixModeController::existing()) timeline->removeSpaceFilterSection();
    };
}

void addGeneralSettings(tavrinox::SettingsServices& settings, mnemix::MnemixSession* const session) {
    auto& general = settings.general;
    general.getRanges = [](auto callback) {
        tavrinox::upToDateRecordedRanges(tavrinox::sharedFrameReader(), std::move(callback));
    };
    const auto stats = storageStats;
    general.dataFolderSize = [stats] { return stats().dataFolderSize(); };
    general.dataFolderMeasured = [stats] { return stats().dataFolderLastUpdated().has_value(); };
    general.updateDataFolderSize = [stats] { stats().updateDataFolderSize(); };
    general.onDataFolderChanged = [stats](QObject* context, std::function<void()> changed) {
        return QObject::connect(&stats(), &tavrinox::StorageStatsManager::changed, context,
                                std::move(changed));
    };
    auto& browsers = tavrinox::BrowserExtensionInstallChecker::shared();
    general.connectedBrowsers = [&browsers] { return browsers.browsers().connectedCount(); };
    general.onBrowsersChanged = [&browsers](QObject* context, std::function<void()> changed) {
        return QObject::connect(&browsers, &tavrinox::BrowserExtensionInstallChecker::browsersChanged,
                                context, std::move(changed));
    };
    general.browserChecks = [&browsers](bool run) { run ? browsers.start() : browsers.stop(); };
    general.buildDescription = [] { return tavrinox::buildDescription(); };
    general.userEmail = [session]() -> std::optional<QString> {
        if (!session->started() || !session->user) return std::nullopt;
        return QString::fromStdString(session->user->email);
    };
    general.canLogout = [session] { return session->backend().account->canSignOut(); };
    general.logout = [session](std::function<void(QString)> failed) {
        if (!session->user) return;
        session->user->signOut().then(mnemix::executors::main, {}, [failed](std::exception_ptr error) {
            failed(QString::fromStdString(mnemix::backend::errorText(error)));
        });
    };
    general.checkForUpdates = [] { tavrinox::checkForUpdates(); };
}

void addStorageSettings(tavrinox::SettingsServices& settings, AppConfig& config,
                        const std::weak_ptr<StatusMenuManager>& pauseOwner) {
    settings.storage.stats = [] { return &storageStats(); };
    settings.storage.getRanges = settings.general.getRanges;
    settings.storage.reveal = [](const std::filesystem::path& path) {
        platform::desktop::revealInFileManager(path.string());
    };
    // One body for both cloud-sync switches: the status menu's, which asks
    // to set up storage when there is nothing to resume.
    settings.storage.setCloudSyncing = [&pauseOwner, &config](bool on) {
        if (auto menu = pauseOwner.lock())
            menu->setCloudSyncing(on);
        else
            tavrinox::setCloudSyncing(config, on);
    };
}

}  // namespace

void wireSettings(AppConfig& config, mnemix::MnemixSession* const session, AppHotKeys& hotKeys,
                  const std::function<bool()>& togglePause,
                  const std::weak_ptr<StatusMenuManager>& pauseOwner) {
    // What a change in the settings window reaches.
    tavrinox::SettingsServices settings;
    addControlSettings(settings, hotKeys, togglePause);
    addServiceSettings(settings, pauseOwner);
    addGeneralSettings(settings, session);
    addStorageSettings(settings, config, pauseOwner);
    tavrinox::SettingsController::shared().setServices(std::move(settings));
}

}  // namespace tavrinox::wiring
