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

// What the app's addresses room makes: the intro's opener, the one way an
// address opens, and the listener that hands a second start's address over.
struct AddressParts {
    std::function<void(bool hintOnClose)> showIntro;
    std::function<void(const QString& address)> openURL;
    std::optional<mnemix::URLListener> listener;
};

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
    AddressParts addresses;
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

// What the floating button reaches when the launch makes it, late: the
// parts its services and its menu read, each made by an earlier room.
struct FloatingButtonParts {
    std::unique_ptr<OverlayViewController>& overlay;
    DailyOverview& overview;
    FloatingButtonSchedule& schedule;
    TaskSwitcher& taskSwitcher;
    const std::function<bool()>& timelineShown;
    const std::function<bool()>& togglePause;
    const std::function<void(bool on)>& setAudioCapture;
    std::function<void()>& toggleTimeline;
    const std::function<void(bool hintOnClose)>& showIntro;
    const std::function<void()>& userQuit;
};

// The wiring, one function a room, in the order runMenuBarApp calls them;
// each is handed the parts it reads and the ones it makes.

// The quit rule, the controls' look, the alerts' answers; the settings,
// loaded once.
AppConfig& setUpApplication(QApplication& app);
// AccountWiring.cpp: the account session; none ends the start.
mnemix::MnemixSession* wireAccount(AppConfig& config);
// WindowWiring.cpp
void wireWindowGroups(AppConfig& config, mnemix::MnemixSession* session,
                      std::optional<DockModeVisibility>& dockVisibility,
                      std::optional<mnemix::WindowGroups>& windowGroups);
void wireAddresses(AppConfig& config, mnemix::WindowGroups& windowGroups,
                   const std::weak_ptr<StatusMenuManager>& hintTarget, AddressParts& addresses,
                   const std::optional<std::filesystem::path>& socketPath, const std::optional<QString>& url);
// RemindersWiring.cpp
void wireReminders(AppConfig& config, mnemix::MnemixSession* session, LaunchServices& services,
                   std::optional<UserNotifications>& notifications);
// AccountWiring.cpp
void wireStorageSession(AppConfig& config, mnemix::MnemixSession* session, LaunchServices& services);
void wireAccountSteps(AppConfig& config, mnemix::MnemixSession* session, LaunchServices& services);
// HotKeysWiring.cpp
void wireHotKeys(LaunchServices& services, std::optional<AppHotKeys>& hotKeys);
// TimelineWiring.cpp
void wireTimeline(AppConfig& config, mnemix::MnemixSession* session, LaunchServices& services,
                  HotKeyTargets& timelineKeys, std::optional<OwnWindowBlocker>& windowBlocker,
                  std::function<bool()>& timelineShown, std::function<void()>& userQuit);
void connectLowerRoomsToTimeline();
// SearchWiring.cpp
// The search window's services, as the keys and the status menu open it.
std::function<SearchWindowServices()> wireSearch(mnemix::MnemixSession* session, LaunchServices& services,
                                                 HotKeyTargets& timelineKeys);
void wireAsk(LaunchServices& services, HotKeyTargets& timelineKeys);
// SwitcherWiring.cpp
void wireTaskSwitcherServices(AppConfig& config, mnemix::MnemixSession* session,
                              const HotKeyTargets& timelineKeys, const std::function<bool()>& timelineShown,
                              TaskSwitcherServices& switcherServices);
// TaggingWiring.cpp
void wireTagging(HotKeyTargets& timelineKeys, const std::unique_ptr<OverlayViewController>& overlay);
// FloatingButtonWiring.cpp
void wireOverview(LaunchServices& services, const std::unique_ptr<OverlayViewController>& overlay,
                  std::optional<DailyOverview>& overview, std::optional<FloatingButtonSchedule>& schedule);
// AudioWiring.cpp
void wireAudioCapture(AppConfig& config, HotKeyTargets& timelineKeys,
                      const std::weak_ptr<StatusMenuManager>& pauseOwner, std::function<bool()>& togglePause,
                      std::function<void(bool on)>& setAudioCapture);
// SwitcherWiring.cpp
void makeTaskSwitcher(HotKeyTargets& timelineKeys, const std::unique_ptr<OverlayViewController>& overlay,
                      const std::function<bool()>& togglePause,
                      const std::function<void(bool on)>& setAudioCapture,
                      TaskSwitcherServices& switcherServices, std::optional<TaskSwitcher>& taskSwitcher);
// TourWiring.cpp
void wireTour(AppConfig& config, mnemix::MnemixSession* session, TaskSwitcher& taskSwitcher,
              const HotKeyTargets& timelineKeys, const std::unique_ptr<OverlayViewController>& overlay,
              const std::weak_ptr<StatusMenuManager>& hintTarget);
void wireOnboarding(mnemix::MnemixSession* session, LaunchServices& services, TaskSwitcher& taskSwitcher,
                    HotKeyTargets& timelineKeys);
// FloatingButtonWiring.cpp
void wireFloatingButton(LaunchServices& services, FloatingButtonParts button);
void wireStatusMessages(const std::unique_ptr<OverlayViewController>& overlay);
// StatusMenuWiring.cpp
void wireAccountMenuActions(mnemix::MnemixSession* session, const std::function<void()>& userQuit,
                            StatusMenuServices& menuServices);
void wireWindowMenuActions(AppConfig& config, mnemix::WindowGroups& windowGroups,
                           FloatingButtonSchedule& schedule, DailyOverview& overview,
                           const std::weak_ptr<StatusMenuManager>& pauseOwner,
                           const std::function<void()>& toggleTimeline,
                           const std::function<SearchWindowServices()>& searchServices,
                           StatusMenuServices& menuServices);
// SettingsWiring.cpp
void wireSettings(AppConfig& config, mnemix::MnemixSession* session, AppHotKeys& hotKeys,
                  const std::function<bool()>& togglePause,
                  const std::weak_ptr<StatusMenuManager>& pauseOwner);
// StatusMenuWiring.cpp
void wireDeveloperMenuActions(UserNotifications& notifications, StatusMenuServices& menuServices);
void makeStatusMenu(const std::function<void(bool on)>& setAudioCapture, StatusMenuServices& menuServices,
                    std::shared_ptr<StatusMenuManager>& statusMenu,
                    std::weak_ptr<StatusMenuManager>& pauseOwner,
                    std::weak_ptr<StatusMenuManager>& hintTarget);
// CallsWiring.cpp: the call prompt at the floating button, and what the
// recorder's call callbacks reach.
void wireCallPrompt(AppConfig& config, const std::unique_ptr<OverlayViewController>& overlay);
void addCallHooks(RecorderHandlerHooks& handlerHooks);
// RecorderWiring.cpp
void wireRecorderLink(mnemix::MnemixSession* session, LaunchServices& services,
                      const std::shared_ptr<StatusMenuManager>& statusMenu);
// ExtensionsWiring.cpp
void wireExtensions(AppConfig& config, mnemix::MnemixSession* session, LaunchServices& services);
// CallsWiring.cpp
void wireEdgeDB(LaunchServices& services);
// StatusMenuWiring.cpp
void wireStatusItem(LaunchServices& services, HotKeyTargets& timelineKeys, UserNotifications& notifications,
                    const std::shared_ptr<StatusMenuManager>& statusMenu,
                    std::unique_ptr<mnemix::Notifications>& newBuilds);
// LaunchWiring.cpp: the delegate, the quit signals and the launch, then
// the event loop until the app quits.
int runLaunch(QApplication& app, mnemix::MnemixSession& session, LaunchServices& services,
              const std::vector<std::string>& args);

// RecorderWiring.cpp: the link keeps the id and names it again to every
// relaunched recorder, not only to the one connected now.
void whitelistForTextRecognition(std::uint32_t id);

}  // namespace tavrinox::wiring
