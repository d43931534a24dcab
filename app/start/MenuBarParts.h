#pragma once

#include <QApplication>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/MnemixSession.h"
#include "account/Notifications.h"
#include "alerts/UserNotifications.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "hotkeys/AppHotKeys.h"
#include "menubar/MetaOverlay/FloatingButtonSchedule.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "menubar/StatusMenuManager.h"
#include "overview/DailyOverview.h"
#include "recorderlink/RecorderHandler.h"
#include "recorderlink/WindowBlocking.h"
#include "search/SearchWindow.h"
#include "shell/AppDelegate.h"
#include "shell/URLForwarding.h"
#include "shell/WindowGroups.h"
#include "taskswitcher/TaskSwitcher.h"

namespace tavrinox::wiring {

// What the menu-bar role's wiring functions share. The members are declared
// in the order runMenuBarApp makes them, so they end in reverse when the app
// quits; an object that does work as it is made is optional, made where its
// room is wired.
struct MenuBarParts {
    MenuBarParts(QApplication& application, AppConfig& settings) : app(application), config(settings) {}
    MenuBarParts(const MenuBarParts&) = delete;
    MenuBarParts& operator=(const MenuBarParts&) = delete;

    QApplication& app;
    AppConfig& config;
    mnemix::MnemixSession* session = nullptr;
    std::optional<DockModeVisibility> dockVisibility;
    // Views register with the groups as their subsystems land.
    std::optional<mnemix::WindowGroups> windowGroups;
    // The intro's hint points at the status item once that exists.
    std::weak_ptr<StatusMenuManager> hintTarget;
    std::function<void(bool hintOnClose)> showIntro;
    std::function<void(const QString& address)> openURL;
    std::optional<mnemix::URLListener> listener;
    std::optional<UserNotifications> notifications;
    // Filled by every room, then handed to the delegate.
    LaunchServices services;
    std::optional<AppHotKeys> hotKeys;
    std::optional<OwnWindowBlocker> windowBlocker;
    std::function<bool()> timelineShown;
    std::function<void()> userQuit;
    std::function<SearchWindowServices()> searchServices;
    TaskSwitcherServices switcherServices;
    // The floating button, made late in the launch.
    std::unique_ptr<OverlayViewController> overlay;
    std::optional<DailyOverview> overview;
    std::optional<FloatingButtonSchedule> schedule;
    std::weak_ptr<StatusMenuManager> pauseOwner;
    std::function<bool()> togglePause;
    std::function<void(bool on)> setAudioCapture;
    std::optional<TaskSwitcher> taskSwitcher;
    std::function<void()> toggleTimeline;
    StatusMenuServices menuServices;
    std::shared_ptr<StatusMenuManager> statusMenu;
    // The new-build listener, once the recorder is connected.
    std::unique_ptr<mnemix::Notifications> newBuilds;
};

// The wiring, one function a room, in the order runMenuBarApp calls them.

// The quit rule, the controls' look, the alerts' answers; the settings,
// loaded once.
AppConfig& setUpApplication(QApplication& app);
// AccountWiring.cpp: the account session; false ends the start.
bool wireAccount(MenuBarParts& parts);
// WindowWiring.cpp
void wireWindowGroups(MenuBarParts& parts);
void wireAddresses(MenuBarParts& parts, const std::optional<std::filesystem::path>& socketPath,
                   const std::optional<QString>& url);
// RemindersWiring.cpp
void wireReminders(MenuBarParts& parts);
// AccountWiring.cpp
void wireStorageSession(MenuBarParts& parts);
void wireAccountSteps(MenuBarParts& parts);
// HotKeysWiring.cpp
void wireHotKeys(MenuBarParts& parts);
// TimelineWiring.cpp
void wireTimeline(MenuBarParts& parts);
void connectLowerRoomsToTimeline();
// SearchWiring.cpp
void wireSearch(MenuBarParts& parts);
void wireAsk(MenuBarParts& parts);
// SwitcherWiring.cpp
void wireTaskSwitcherServices(MenuBarParts& parts);
// TaggingWiring.cpp
void wireTagging(MenuBarParts& parts);
// FloatingButtonWiring.cpp
void wireOverview(MenuBarParts& parts);
// AudioWiring.cpp
void wireAudioCapture(MenuBarParts& parts);
// SwitcherWiring.cpp
void makeTaskSwitcher(MenuBarParts& parts);
// TourWiring.cpp
void wireTour(MenuBarParts& parts);
void wireOnboarding(MenuBarParts& parts);
// FloatingButtonWiring.cpp
void wireFloatingButton(MenuBarParts& parts);
void wireStatusMessages(MenuBarParts& parts);
// StatusMenuWiring.cpp
void wireStatusMenuActions(MenuBarParts& parts);
// SettingsWiring.cpp
void wireSettings(MenuBarParts& parts);
// StatusMenuWiring.cpp
void wireDeveloperMenuActions(MenuBarParts& parts);
void makeStatusMenu(MenuBarParts& parts);
// RecorderWiring.cpp
void wireRecorderLink(MenuBarParts& parts);
// CallsWiring.cpp: the call prompt at the floating button, and what the
// recorder's call callbacks reach.
void wireCallPrompt(MenuBarParts& parts);
void addCallHooks(RecorderHandlerHooks& handlerHooks);
// ExtensionsWiring.cpp
void wireExtensions(MenuBarParts& parts);
// CallsWiring.cpp
void wireEdgeDB(MenuBarParts& parts);
// StatusMenuWiring.cpp
void wireStatusItem(MenuBarParts& parts);
// LaunchWiring.cpp: the delegate, the quit signals and the launch, then
// the event loop until the app quits.
int runLaunch(MenuBarParts& parts, const std::vector<std::string>& args);

// RecorderWiring.cpp: the link keeps the id and names it again to every
// relaunched recorder, not only to the one connected now.
void whitelistForTextRecognition(std::uint32_t id);

}  // namespace tavrinox::wiring
