#pragma once

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/DispatchQueue.h"
#include "common/MainTimer.h"
#include "common/Promise.h"
#include "menubar/CloudSyncLog.h"
#include "menubar/ExtensionFunction.h"
#include "menubar/MetaOverlay/FloatingButtonRules.h"
#include "menubar/StatusItemIcon.h"
#include "menubar/StatusMenuBuilder.h"
#include "menubar/ToggleMenuItem.h"
#include "recorderlink/StatusMenuWarnings.h"

class QSystemTrayIcon;

namespace platform {
class UserDefaults;
}

namespace mnemix::offline {
class MovieOfflineManager;
}

namespace tavrinox {

class StorageStatsManager;

// The build's version text: branch, version and revision when the build
// knows all three, else the bundle identifier alone.
QString buildDescription();

class AppConfig;
class RecorderCommunicator;

// The recorder as the menu bar reaches it. Each member may be absent: the
// request is then not sent.
struct StatusMenuLink {
    // A connection to a recorder exists now.
    std::function<bool()> connected;
    // Whether the recorder captures; the answer comes on any thread, or
    // never.
    std::function<void(std::function<void(bool running)>)> isRunning;
    // `start:`; marks capture as asked for.
    std::function<void()> start;
    // Marks capture as not asked for and sends `stop`.
    std::function<void()> stop;
    // Marks capture as asked for or not, sending nothing: a recorder that
    // connects later (a relaunch) is brought to it.
    std::function<void(bool started)> setStarted;
    // The browser extensions the recorder sees connected.
    std::function<mnemix::Promise<std::vector<std::map<std::string, std::string>>>()> installedExtensions;
};

// An information row at the end of `menu`: disabled, its text (when one is
// given) in the monospaced system font of size 12, medium, so that
// multi-line texts keep their columns; "..." without one.
QAction* makeInfoMenuItem(QMenu* menu, const std::optional<QString>& text, const QString& toolTip = {});

// The link through the app's recorder communicator of the moment.
StatusMenuLink recorderLink(std::function<std::shared_ptr<RecorderCommunicator>()> communicator);

// One extension of the menu, with the functions it registered.
struct StatusMenuExtensionEntry {
    std::string name;
    std::vector<ExtensionFunction> settingsFunctions;
    std::vector<ExtensionFunction> standaloneFunctions;
};

struct StatusMenuServices {
    // Default: theXPCManager()'s communicator.
    std::optional<StatusMenuLink> link;
    // Default: AppConfig::shared().
    AppConfig* config = nullptr;
    // Default: Qt main-thread timers.
    mnemix::MainTimerFactory timers;
    // Plays one of the app's sounds; default the desktop's sound service.
    std::function<void(const std::string& name)> playSound;
    // The status popup; default OverlayStatusManager's.
    std::function<void(const QString& text, double seconds)> showStatus;
    // The device-independent modifier flags held now (the app fills the
    // keyboard's); absent: none held.
    std::function<std::uint32_t()> currentModifierFlags;
    // Absent: nobody is signed in.
    std::function<bool()> signedIn;
    // Whether the signed-in account can sign out; absent: it can.
    std::function<bool()> canLogOut;
    // What keeps the signed-in account from the service; none while all is well.
    std::function<std::optional<std::string>()> accountProblem;
    // Absent: the build has no update feed.
    std::function<bool()> hasUpdateFeed;
    // The published extension versions; default the backend's through
    // PublishedExtensionReleases.
    std::function<mnemix::Promise<nlohmann::json>()> publishedExtensions;
    // Starts or stops call-audio capture (the floating button's menu does
    // it); absent: the switch says it is not available.
    std::function<void(bool capture)> setAudioCapture;
    // The rows other parts of the app answer, by their action's name
    // ("closeApplication:", "checkForUpdates:" ...). A row without one logs
    // that it is not available.
    std::map<std::string, std::function<void()>> actions;
    // Asks the recorder how far the history OCR pass is; the answer comes on
    // any thread, or never. Default: the app's recorder link.
    std::function<void(std::function<void(HistoryOCRStatus)>)> historyOCRStatus;
    // The recorder's open movie writers as one text; the answer comes on
    // any thread, or never. Default: the app's recorder link.
    std::function<void(std::function<void(std::string)>)> movieWriters;
    // The recordings folder the storage rows measure; default the
    // settings' folder.
    std::function<std::filesystem::path()> recordingsFolder;
    // The settings domain the "User Defaults" rows list and remove from;
    // default the standard one.
    platform::UserDefaults* defaults = nullptr;
    // Default: runModalAlert.
    std::function<int(const std::string& message, const std::vector<std::string>& buttons)> runModalAlert;
    // How long the pause toggle waits for the recorder.
    double pauseReplyTimeout = 5.0;
    // The menu-bar item; off for tests that have no display.
    bool showStatusItem = true;
    // Opens the settings window on its cloud-storage group.
    std::function<void()> showCloudStorageSettings;
    // The cloud sync the item follows; default the storage session's
    // movie offline manager (none without a session).
    std::function<std::shared_ptr<mnemix::offline::MovieOfflineManager>()> offlineManager;
    // The storage figures the cloud-sync submenu shows; none: never measured.
    std::function<StorageStatsManager*()> storageStats;
    // The extensions of the "Extensions" submenu, read as the menu opens;
    // a click on a function runs it.
    std::function<std::vector<StatusMenuExtensionEntry>()> menuExtensions;
    std::function<void(const ExtensionFunction&)> runExtensionFunction;
};

// The app's item in the menu bar (a tray icon): its icon and badge, the
// one-second poll of the recorder's capture state, the menu built fresh on
// every click and the one pause toggle of capture. Main thread only, but
// for the pause toggle's wait, which blocks the main thread for at most
// `pauseReplyTimeout` while the recorder's answer comes on the link's
// thread.
// The build's version text: branch, version and revision when the build
// knows all three, else the bundle identifier alone.
QString buildDescription();

class StatusMenuManager : public QObject, public StatusMenuWarnings {
    Q_OBJECT
public:
    static constexpr double pollInterval = 1.0;
    static constexpr double extensionCheckInterval = 21600.0;
    // The log groups the cloud-sync row's submenu shows.
    static constexpr int cloudSyncLogGroups = 10;

    explicit StatusMenuManager(StatusMenuServices services = {});
    ~StatusMenuManager() override;

    // Once, after the recorder's first handshake: the item, the poll, the
    // extension check and the capture-state subscriptions.
    void setUp();

    // Redraws the item from the flags.
    void updateStatusItem() override;

    bool grabbingFrames() const { return grabbingFrames_; }
    void setShowExtensionUpdateWarning(bool show);
    // Cloud sync works: the item animates.
    void setShowSyncing(bool syncing);

    // The item's picture as last drawn.
    QImage currentImage() const { return image_; }

    // A click on the item: builds the menu and opens it at the pointer.
    void showStatusMenu();
    // The state a build reads, taken now.
    StatusMenuState menuState() const;
    // The last built menu while it exists.
    QMenu* menu() const { return menu_; }
    // Where the item sits on screen; empty without one or when the tray
    // tells nothing.
    QRect statusItemGeometry() const;

    // --- Capture (all from the main thread).
    // The screen-capture switch and the pause key: the busy display, then
    // the pause toggle once the menu has drawn it.
    void togglePauseRecording();
    // Flips the pause choice, brings the recorder in line and returns the
    // choice. Waits at most `pauseReplyTimeout` for the recorder; when it
    // does not answer, says so in a status popup (its late answer still
    // brings it in line).
    bool togglePausePlayRecording();
    // "Resume capture": starts the recorder, the choice stays.
    void resumeRecording();
    void toggleAudioRecording();
    void toggleAudioDebug();

    // Runs the action of a menu row.
    void perform(const std::string& action, int tag = 0);

    // A "User Defaults" row: asks, then removes the key its title names.
    void removeValue(const QString& rowTitle);
    // A mode row: the tag names the mode; any other tag changes nothing.
    void setAppMode(int tag);

    // The six-hourly check of the browser extensions' versions.
    void checkExtensionUpdates();

    // One tick of the poll.
    void pollRecorder();
    // The item animates while the cloud sync works; a timed pause that is
    // due resumes; the open menu's cloud-sync row follows the manager.
    void refreshCloudSyncStatus();

    // --- Cloud sync (main thread).
    // Turns cloud sync on or off: the setting and the running manager both,
    // whatever either said before. Without a manager to resume, asks to set
    // up storage instead.
    void setCloudSyncing(bool on);
    // Pauses (when syncing) until `hours` from now.
    void pauseSyncFor(int hours);
    // Asks, then removes every stored local copy.
    void clearLocalCopy();
    // Puts the newest log groups into the cloud-sync row's submenu and
    // takes the upload lag from them.
    void showCloudSyncLog(const std::vector<LogGroup>& groups);
    // The cloud-sync row's title for the manager's state now.
    QString cloudSyncStatusTitle(const mnemix::offline::MovieOfflineManager& manager) const;

private:
    void turnCloudSyncSymbol(bool working);
    void applyRecorderAnswer(bool running);
    void populate(QMenu* menu, const std::vector<StatusMenuRow>& rows, bool padSwitches);
    void storeRow(const std::string& name, ToggleMenuItem* row);
    void addUserDefaultsItems(QMenu* menu);
    void askHistoryOCRStatus();
    // The submenus whose rows come after the build.
    void fillLater(const std::vector<std::pair<QPointer<QMenu>, StatusMenuRow::Content>>& menus);
    void fillStorage(QPointer<QMenu> menu, bool recordings);
    void fillBrowserInfo(const std::map<StatusMenuRow::Content, QPointer<QMenu>>& menus);
    void fillMovieWriters(QPointer<QMenu> menu);
    platform::UserDefaults& defaults() const;
    AppConfig& config() const;

    StatusMenuServices services_;
    StatusMenuLink link_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QPointer<QMenu> menu_;
    QPointer<ToggleMenuItem> screenCaptureMenuItem_;
    QPointer<ToggleMenuItem> audioCaptureMenuItem_;
    QPointer<ToggleMenuItem> debugAudioMenuItem_;
    QPointer<ToggleMenuItem> cloudSyncMenuItem_;
    // The cloud-sync status row (a submenu) of the last built menu.
    QPointer<QAction> cloudStatusMenuItem_;
    // How far uploads lag behind ("<date> – 2d behind"); empty while unknown.
    QString cloudSyncDaysLeft_;
    // A log parse is under way.
    bool parsingLog_ = false;
    // The history OCR rows of the last built menu.
    QPointer<QAction> ocrSwitchItem_;
    QPointer<QAction> ocrStatusItem_;
    // The submenus of the build under way that are filled after it.
    std::vector<std::pair<QPointer<QMenu>, StatusMenuRow::Content>> laterMenus_;
    bool showExtensionUpdateWarning_ = false;
    bool grabbingFrames_ = false;
    bool showSyncing_ = false;
    bool menuVisible_ = false;
    // The syncing animation while it runs.
    std::unique_ptr<StatusItemAnimator> statusItemAnimator_;
    std::unique_ptr<mnemix::MainTimer> recorderTimer_;
    std::unique_ptr<mnemix::MainTimer> extensionsTimer_;
    // The extensions the open menu lists; its rows' tags index them.
    mutable std::vector<StatusMenuExtensionEntry> menuExtensions_;
    QImage image_;
    std::vector<QMetaObject::Connection> captureSubscribers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The information rows that run du, off the main thread.
    mnemix::DispatchQueue infoQueue_{"StatusMenuManager.info"};
};

}  // namespace tavrinox
