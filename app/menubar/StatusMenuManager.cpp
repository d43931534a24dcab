#include "StatusMenuManager.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidgetAction>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "alerts/ModalAlert.h"
#include "browser/link/SupportedBrowsers.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/Date.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "config/AppConfig.h"
#include "config/GlobalKeybindPreferences.h"
#include "config/ModifierFlags.h"
#include "menubar/MaintenanceInfo.h"
#include "menubar/OverlayStatusManager.h"
#include "menubar/StatusItemIcon.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "platform/sound/SystemSound.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/RecorderStatus.h"
#include "recorderlink/XPCManager.h"
#include "storage/StorageStatsManager.h"
#include "ui/ImageHelpers.h"
#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

using InstalledExtensions = std::vector<std::map<std::string, std::string>>;

// The pause toggle's wait: left once, by the recorder's answer.
struct ReplyGate {
    std::mutex mutex;
    std::condition_variable signal;
    bool left = false;

    void leave() {
        {
            std::lock_guard lock(mutex);
            left = true;
        }
        signal.notify_all();
    }
    bool waitFor(double seconds) {
        std::unique_lock lock(mutex);
        return signal.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return left; });
    }
};

bool looksDark() {
    return appearanceOf(nullptr) == Appearance::dark;
}

GlobalKeybindPreferences keyEquivalent(const QString& characters, std::uint32_t flags) {
    GlobalKeybindPreferences combination;
    combination.command = flags & modifierFlags::command;
    combination.option = flags & modifierFlags::option;
    combination.control = flags & modifierFlags::control;
    combination.shift = flags & modifierFlags::shift;
    combination.characters = characters.toStdString();
    return combination;
}

// Qt would write the Super key "Meta" and put it first: the row shows the
// combination as every other window does, after a tab.
QKeySequence keySequence(const GlobalKeybindPreferences& combination) {
    return QKeySequence(QString::fromStdString(combination.description()).replace("Super", "Meta"));
}

// A row's symbol at the menu's icon size in its text colour.
QIcon menuSymbol(const QMenu& menu, const QString& name) {
    const int side = menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu);
    const auto image = symbolImage(name.toStdString(), menu.palette().color(QPalette::Text), side);
    return image ? QIcon(QPixmap::fromImage(*image)) : QIcon();
}

// A failed pause or resume stays longer than a confirmation: capture may
// not be doing what the switch says.
constexpr double failureStatusSeconds = 10.0;

std::string describe(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// The build's version text: branch, version and revision when the build
// knows all three (a build from a checkout does), else the product, its
// version and the bundle identifier.
QString buildDescription() {
    const auto info = AppConfig::infoDictionary();
    const auto version = info.find("CFBundleVersion");
    const auto hash = info.find("T52GitHash");
    const auto branch = AppConfig::gitBranch(info);
    const std::string identifier = AppConfig::bundleIdentifier(info);
    if (version != info.end() && hash != info.end() && branch)
        return QString::fromStdString("GitHub: " + *branch + ":" + version->second + " (" +
                                      hash->second.substr(0, 7) + ") (" + identifier + ")");
    const std::string shown = version != info.end() ? "Pilvar " + version->second : std::string("Pilvar");
    return QString::fromStdString(shown + " (" + identifier + ")");
}

QAction* makeInfoMenuItem(QMenu* menu, const std::optional<QString>& text, const QString& toolTip) {
    if (!text) {
        QAction* row = menu->addAction(QStringLiteral("..."));
        row->setEnabled(false);
        if (!toolTip.isEmpty()) row->setToolTip(toolTip);
        return row;
    }
    // A menu item draws one line; a label keeps the line breaks.
    auto* label = new QLabel(*text);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(20, 2, 20, 2);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    if (!toolTip.isEmpty()) label->setToolTip(toolTip);
    auto* row = new QWidgetAction(menu);
    row->setDefaultWidget(label);
    row->setText(*text);
    row->setEnabled(false);
    if (!toolTip.isEmpty()) row->setToolTip(toolTip);
    menu->addAction(row);
    return row;
}

StatusMenuLink recorderLink(std::function<std::shared_ptr<RecorderCommunicator>()> communicator) {
    StatusMenuLink link;
    link.connected = [communicator] {
        auto current = communicator();
        return current && current->service();
    };
    link.isRunning = [communicator](std::function<void(bool)> reply) {
        auto current = communicator();
        auto proxy = current ? current->service() : nullptr;
        if (proxy) proxy->isRunning(std::move(reply));
    };
    link.start = [communicator] {
        if (auto current = communicator()) current->start([](bool, RequestError) {});
    };
    link.stop = [communicator] {
        if (auto current = communicator()) current->stop();
    };
    link.setStarted = [communicator](bool started) {
        if (auto current = communicator()) current->isStarted = started;
    };
    link.installedExtensions = [communicator] {
        mnemix::Promise<InstalledExtensions> promise;
        auto current = communicator();
        if (!current) {
            promise.rejectWith(std::runtime_error(noRecorderError));
            return promise;
        }
        current->getInstalledPluginVersions([promise](InstalledExtensions versions, RequestError error) {
            if (error)
                promise.rejectWith(std::runtime_error(*error));
            else
                promise.fulfill(std::move(versions));
        });
        return promise;
    };
    return link;
}

StatusMenuManager::StatusMenuManager(StatusMenuServices services) : services_(std::move(services)) {
    link_ = services_.link ? *services_.link
                           : recorderLink([] { return theXPCManager().recorderCommunicator(); });
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
    if (!services_.playSound)
        services_.playSound = [](const std::string& name) { platform::playSystemSound(name); };
    if (!services_.showStatus)
        services_.showStatus = [](const QString& text, double seconds) {
            OverlayStatusManager::shared().showStatus(text, {}, seconds);
        };
    if (!services_.currentModifierFlags) services_.currentModifierFlags = [] { return std::uint32_t{0}; };
    if (!services_.runModalAlert) services_.runModalAlert = runModalAlert;
    if (!services_.historyOCRStatus)
        services_.historyOCRStatus = [](std::function<void(HistoryOCRStatus)> reply) {
            auto communicator = theXPCManager().recorderCommunicator();
            auto proxy = communicator ? communicator->service() : nullptr;
            if (!proxy) return;
            proxy->getOCRUtilityStatusWithCompletion([reply](bool running, bool finished, std::int64_t start,
                                                             std::int64_t current, std::int64_t end,
                                                             double eta) {
                reply({running, finished, start, current, end, eta});
            });
        };
    if (!services_.movieWriters)
        services_.movieWriters = [](std::function<void(std::string)> reply) {
            auto communicator = theXPCManager().recorderCommunicator();
            auto proxy = communicator ? communicator->service() : nullptr;
            if (proxy) proxy->getMovieWritersWithCompletion(std::move(reply));
        };
    if (!services_.recordingsFolder) services_.recordingsFolder = [this] { return config().recordingsURL(); };
    if (!services_.offlineManager)
        services_.offlineManager = [] {
            auto* session = mnemix::cloud::DozaDidIzaduva::active();
            return session ? session->movieOfflineManager() : nullptr;
        };
    if (!services_.publishedExtensions)
        services_.publishedExtensions = mnemix::PublishedExtensionReleases::readDevelopment;
}

StatusMenuManager::~StatusMenuManager() {
    *alive_ = false;
    for (const auto& connection : captureSubscribers_) disconnect(connection);
    if (menu_) delete menu_.data();
}

AppConfig& StatusMenuManager::config() const {
    return services_.config ? *services_.config : AppConfig::shared();
}

void StatusMenuManager::setUp() {
    mnemix::assertMainThread();
    {
        // The rows as the first click would show them, for the log: a
        // desktop without a status-item host shows no menu at all.
        QStringList titles;
        for (const auto& row : buildStatusMenu(menuState()))
            if (!row.title.isEmpty()) titles << row.title;
        qCInfo(mnemix::OSLog::lifecycle(), "Status menu rows: | %s", qPrintable(titles.join(" | ")));
    }
    if (services_.showStatusItem) {
        statusItem_ = std::make_unique<QSystemTrayIcon>();
        statusItem_->setToolTip(QStringLiteral("Pilvar"));
        // A left or a right press opens the menu.
        connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason why) {
                    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context) showStatusMenu();
                });
    }
    updateStatusItem();
    if (statusItem_) statusItem_->show();

    recorderTimer_ = services_.timers([this] {
        recorderTimer_->start(pollInterval);
        pollRecorder();
        refreshCloudSyncStatus();
    });
    recorderTimer_->start(pollInterval);
    extensionsTimer_ = services_.timers([this] {
        extensionsTimer_->start(extensionCheckInterval);
        checkExtensionUpdates();
    });
    extensionsTimer_->start(extensionCheckInterval);

    auto& status = RecorderStatus::shared();
    captureSubscribers_.push_back(
        connect(&status, &RecorderStatus::isAudioRecordingChanged, this, [this](bool on) {
            if (audioCaptureMenuItem_) audioCaptureMenuItem_->showState(on);
        }));
    captureSubscribers_.push_back(
        connect(&status, &RecorderStatus::isScreenRecordingChanged, this, [this](bool on) {
            if (screenCaptureMenuItem_) screenCaptureMenuItem_->showState(on);
        }));
}

// --- The item ---

void StatusMenuManager::updateStatusItem() {
    StatusItemFlags flags;
    flags.grabbingFrames = grabbingFrames_;
    flags.showRecorderWarning = showRecorderWarning;
    flags.showSpaceWarning = showSpaceWarning;
    flags.showSyncing = showSyncing_;
    flags.showExtensionUpdateWarning = showExtensionUpdateWarning_;
    const auto badge = statusBadge(flags);
    // The animation starts only where the syncing rule is the one that
    // holds; once running it keeps going beside a later warning's badge.
    if (showSyncing_ && !badge && !statusItemAnimator_) {
        statusItemAnimator_ =
            std::make_unique<StatusItemAnimator>(services_.timers, [this] { updateStatusItem(); });
        statusItemAnimator_->start();
    }
    if (!showSyncing_) statusItemAnimator_.reset();
    const std::optional<double> syncSeconds =
        statusItemAnimator_ ? std::optional<double>(statusItemAnimator_->seconds()) : std::nullopt;
    image_ = statusItemImage(grabbingFrames_, badge, syncSeconds, menuVisible_, looksDark());
    if (statusItem_) statusItem_->setIcon(QIcon(QPixmap::fromImage(image_)));
}

void StatusMenuManager::setShowExtensionUpdateWarning(bool show) {
    if (showExtensionUpdateWarning_ == show) return;
    showExtensionUpdateWarning_ = show;
    updateStatusItem();
}

void StatusMenuManager::setShowSyncing(bool syncing) {
    if (showSyncing_ == syncing) return;
    showSyncing_ = syncing;
    updateStatusItem();
}

// --- The poll ---

void StatusMenuManager::pollRecorder() {
    if (!link_.isRunning || !link_.connected || !link_.connected()) return;
    link_.isRunning([alive = std::weak_ptr<bool>(alive_), this](bool running) {
        mnemix::runOnMain([alive, this, running] {
            if (alive.lock()) applyRecorderAnswer(running);
        });
    });
}

void StatusMenuManager::refreshCloudSyncStatus() {
    AppConfig& settings = config();
    bool resumeDue = false;
    if (const auto resumeAt = settings.resumeCloudSyncAt();
        resumeAt && resumeAt->sinceReference < mnemix::Date::now().sinceReference) {
        settings.setResumeCloudSyncAt(std::nullopt);
        resumeDue = settings.cloudSyncPaused();
    }
    const auto manager = services_.offlineManager();
    // Without a manager a due resume is dropped: its time is already cleared.
    if (!manager) return setShowSyncing(false);
    if (resumeDue) setCloudSyncing(true);
    setShowSyncing(!manager->paused() && manager->workInProgress());
    if (!menuVisible_ || !cloudStatusMenuItem_) return;
    cloudStatusMenuItem_->setText(cloudSyncStatusTitle(*manager));
    turnCloudSyncSymbol(showSyncing_);
    if (parsingLog_) return;
    parsingLog_ = true;
    infoQueue_.async([alive = std::weak_ptr<bool>(alive_), this, log = manager->logFilePath().string()] {
        auto groups = parseCloudSyncLog(log, cloudSyncLogGroups);
        mnemix::runOnMain([alive, this, groups = std::move(groups)] {
            if (alive.lock()) showCloudSyncLog(groups);
        });
    });
}

// While sync works the status row's arrows turn a quarter every second; the
// row's data holds which way they point.
void StatusMenuManager::turnCloudSyncSymbol(bool working) {
    constexpr int turnedTag = 12345;
    if (!working) {
        cloudStatusMenuItem_->setIcon(QIcon());
        cloudStatusMenuItem_->setData(0);
        return;
    }
    const bool isTurned = cloudStatusMenuItem_->data().toInt() == turnedTag;
    const QColor text = QApplication::palette().color(QPalette::ButtonText);
    const auto image = symbolImage(
        isTurned ? "arrow.trianglehead.2.clockwise" : "arrow.trianglehead.2.clockwise.rotate.90", text, 14);
    cloudStatusMenuItem_->setIcon(image ? QIcon(QPixmap::fromImage(*image)) : QIcon());
    cloudStatusMenuItem_->setData(isTurned ? 0 : turnedTag);
}

void StatusMenuManager::showCloudSyncLog(const std::vector<LogGroup>& groups) {
    if (!services_.offlineManager()) return;
    parsingLog_ = false;
    QMenu* submenu = cloudStatusMenuItem_ ? cloudStatusMenuItem_->menu() : nullptr;
    if (!submenu) return;
    QStringList descriptions;
    for (auto group = groups.rbegin(); group != groups.rend() && descriptions.size() < cloudSyncLogGroups;
         ++group)
        descriptions << group->description();
    QAction* row = makeInfoMenuItem(submenu, descriptions.join(QLatin1Char('\n')));
    row->setObjectName(QStringLiteral("cloudSyncLogRow"));
    submenu->removeAction(row);
    const QList<QAction*> rows = submenu->actions();
    QAction* old = nullptr;
    for (QAction* action : rows)
        if (action->objectName() == QLatin1String("cloudSyncLogRow")) old = action;
    if (old) {
        submenu->insertAction(old, row);
        submenu->removeAction(old);
        old->deleteLater();
    } else {
        qsizetype at = rows.size() - 1;
        while (at > 0 && !rows.at(at)->isSeparator()) --at;
        // Right after the last separator, followed by one of its own.
        QAction* before = at + 1 < rows.size() ? rows.at(at + 1) : nullptr;
        submenu->insertAction(before, row);
        submenu->insertSeparator(before);
    }
    cloudSyncDaysLeft_.clear();
    for (auto group = groups.rbegin(); group != groups.rend(); ++group)
        if (group->type == QLatin1String("CloudStoreTask")) {
            cloudSyncDaysLeft_ = group->behindText(QDateTime::currentDateTimeUtc());
            break;
        }
}

QString StatusMenuManager::cloudSyncStatusTitle(const mnemix::offline::MovieOfflineManager& manager) const {
    const QString text = QString::fromStdString(manager.cloudSyncProgressText());
    if (text == QLatin1String("Status: Idle")) return text;
    if (text == QLatin1String("Status: Paused")) {
        const auto resumeAt = config().resumeCloudSyncAt();
        const double left = resumeAt ? resumeAt->sinceReference - mnemix::Date::now().sinceReference : 0;
        if (left <= 0) return text;
        const auto seconds = static_cast<std::int64_t>(left);
        return text + ", resumes in " + QString::number(seconds / 3600) + ":" +
               QString::number(seconds % 3600 / 60);
    }
    return cloudSyncDaysLeft_.isEmpty() ? text : text + QString::fromUtf8(" \u2013 ") + cloudSyncDaysLeft_;
}

void StatusMenuManager::setCloudSyncing(bool on) {
    AppConfig& settings = config();
    const auto manager = services_.offlineManager();
    if (on && !manager) {
        if (cloudSyncMenuItem_) cloudSyncMenuItem_->toggle()->setChecked(false);
        if (services_.runModalAlert(
                "Cloud sync requires storage to be configured. Would you like to complete "
                "your cloud storage setup now?",
                {"Okay", "Cancel"}) == firstButtonReturn &&
            services_.showCloudStorageSettings)
            services_.showCloudStorageSettings();
        return;
    }
    const bool paused = !on;
    settings.setCloudSyncPaused(paused);
    // The value is the new pause setting's, so the line says which way sync went.
    qCInfo(mnemix::OSLog::lifecycle(), "toggleCloudSyncing() newState: %s (%s)", describe(paused).c_str(),
           paused ? "cloud sync paused" : "cloud sync on");
    if (manager) manager->setPaused(paused);
}

void StatusMenuManager::pauseSyncFor(int hours) {
    config().setResumeCloudSyncAt(
        platform::DefaultsDate{mnemix::Date::now().sinceReference + hours * 3600.0});
    setCloudSyncing(false);
}

void StatusMenuManager::clearLocalCopy() {
    if (services_.runModalAlert("Remove all locally stored files? This might affect viewing speed.",
                                {"Confirm", "Cancel"}) != firstButtonReturn)
        return;
    if (const auto manager = services_.offlineManager()) manager->clearRetained();
}

void StatusMenuManager::applyRecorderAnswer(bool running) {
    if (running == grabbingFrames_) return;
    grabbingFrames_ = running;
    updateStatusItem();
    RecorderStatus::shared().setIsScreenRecording(running);
}

void StatusMenuManager::checkExtensionUpdates() {
    if (!link_.installedExtensions || !link_.connected || !link_.connected()) return;
    using mnemix::Browser;
    auto connections = Browser::getBrowserExtensionConnections(link_.installedExtensions());
    auto versions = Browser::getBrowserExtensionVersions(services_.publishedExtensions());
    // Either source failing leaves the flag as it was.
    Browser::checkBrowserConnectionVersions(connections, versions)
        .then(mnemix::executors::main, [this, alive = std::weak_ptr<bool>(alive_)](const auto&) {
            if (alive.lock()) setShowExtensionUpdateWarning(false);
        });
}

// --- Capture ---

void StatusMenuManager::togglePauseRecording() {
    if (screenCaptureMenuItem_) screenCaptureMenuItem_->showBusy();
    // After the menu has drawn the spinner.
    QTimer::singleShot(0, this, [this] { togglePausePlayRecording(); });
}

bool StatusMenuManager::togglePausePlayRecording() {
    mnemix::assertMainThread();
    services_.playSound("pause");
    AppConfig& settings = config();
    const bool paused = !settings.recordingPaused();
    settings.setRecordingPaused(paused);
    qCInfo(mnemix::OSLog::lifecycle(), "togglePausePlayRecording() newState: %s", describe(paused).c_str());
    // A recorder that connects later, a relaunched one included, follows
    // the choice, not an earlier start.
    if (link_.setStarted) link_.setStarted(!paused);

    auto gate = std::make_shared<ReplyGate>();
    if (link_.isRunning && link_.connected && link_.connected()) {
        // The answer, also a late one, brings the recorder in line with the
        // choice of that moment.
        link_.isRunning([gate, link = link_, settings = &settings](bool running) {
            const bool nowPaused = settings->recordingPaused();
            if (nowPaused && running) {
                qCInfo(mnemix::OSLog::lifecycle(),
                       "togglePausePlayRecording() theXPCManager.recorderCommunicator?.stop()");
                if (link.stop) link.stop();
            } else if (!nowPaused && !running) {
                qCInfo(mnemix::OSLog::lifecycle(),
                       "togglePausePlayRecording() theXPCManager.recorderCommunicator?.start()");
                if (link.start) link.start();
            }
            gate->leave();
        });
    }
    if (!gate->waitFor(services_.pauseReplyTimeout)) {
        qCWarning(mnemix::OSLog::lifecycle(), "togglePausePlayRecording failed");
        // The choice is kept, but the user must not believe capture
        // follows it while the recorder has not answered.
        services_.showStatus(paused ? QStringLiteral("Pausing failed: the recorder did not answer!")
                                    : QStringLiteral("Resuming failed: the recorder did not answer!"),
                             failureStatusSeconds);
    }
    return settings.recordingPaused();
}

void StatusMenuManager::resumeRecording() {
    if (link_.start) link_.start();
}

void StatusMenuManager::toggleAudioRecording() {
    if (audioCaptureMenuItem_) audioCaptureMenuItem_->showBusy();
    if (!services_.setAudioCapture) {
        qCInfo(mnemix::OSLog::lifecycle(), "audio capture switch: not available");
        if (audioCaptureMenuItem_)
            audioCaptureMenuItem_->showState(RecorderStatus::shared().isAudioRecording());
        return;
    }
    services_.setAudioCapture(!RecorderStatus::shared().isAudioRecording());
}

void StatusMenuManager::toggleAudioDebug() {
    const bool on = debugAudioMenuItem_ && debugAudioMenuItem_->toggle()->isChecked();
    // Also stores the recorder preferences' entry, which the recorder reloads.
    config().setAudioClipDebugEnabled(on);
}

void StatusMenuManager::perform(const std::string& action, int tag) {
    if (action == "togglePauseRecording:") return togglePauseRecording();
    if (action == "resumeRecording:") return resumeRecording();
    if (action == "toggleAudioRecording:") return toggleAudioRecording();
    if (action == "toggleAudioDebug:") return toggleAudioDebug();
    if (action == "setAppMode:") return setAppMode(tag);
    // The switch has moved already: what it shows now is what the user wants.
    if (action == "toggleCloudSyncing")
        return setCloudSyncing(cloudSyncMenuItem_ ? cloudSyncMenuItem_->toggle()->isChecked()
                                                  : config().cloudSyncPaused());
    if (action == "pauseSyncFor:") return pauseSyncFor(tag);
    if (action == "clearLocalCopy:") return clearLocalCopy();
    if (action == "openCloudSyncLog") {
        if (const auto manager = services_.offlineManager())
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QString::fromStdString(manager->logFilePath().string())));
        return;
    }
    if (action == "clearCache:") {
        if (const auto manager = services_.offlineManager()) manager->clearCached();
        return;
    }
    if (action == "launchExtension:" || action == "launchExtensionSettings:") {
        // The tag is the extension's index times 1000 plus the function's.
        const auto extension = static_cast<std::size_t>(tag / 1000);
        const auto index = static_cast<std::size_t>(tag % 1000);
        if (extension >= menuExtensions_.size() || !services_.runExtensionFunction) return;
        const auto& entry = menuExtensions_[extension];
        const auto& functions =
            action == "launchExtension:" ? entry.standaloneFunctions : entry.settingsFunctions;
        if (index < functions.size()) services_.runExtensionFunction(functions[index]);
        return;
    }
    if (auto found = services_.actions.find(action); found != services_.actions.end() && found->second)
        return found->second();
    qCInfo(mnemix::OSLog::lifecycle(), "status menu: %s (tag %d) is not available", action.c_str(), tag);
}

platform::UserDefaults& StatusMenuManager::defaults() const {
    return services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
}

void StatusMenuManager::setAppMode(int tag) {
    if (tag == StatusMenuRow::releaseModeTag)
        config().setMode(AppConfig::Mode::release);
    else if (tag == StatusMenuRow::developmentModeTag)
        config().setMode(AppConfig::Mode::development);
}

void StatusMenuManager::removeValue(const QString& rowTitle) {
    const std::string key = userDefaultsRowKey(rowTitle);
    if (key.empty()) return;
    if (services_.runModalAlert("Remove " + key + " from User Defaults?", {"Confirm", "Cancel"}) !=
        firstButtonReturn)
        return;
    defaults().remove(key);
    std::printf("Remove %s from User Defaults\n", key.c_str());
    std::fflush(stdout);
}

void StatusMenuManager::askHistoryOCRStatus() {
    services_.historyOCRStatus([alive = std::weak_ptr<bool>(alive_), this](HistoryOCRStatus status) {
        mnemix::runOnMain([alive, this, status] {
            if (!alive.lock()) return;
            if (ocrSwitchItem_) ocrSwitchItem_->setText(historyOCRSwitchTitle(status.isRunning));
            if (ocrStatusItem_) ocrStatusItem_->setText(historyOCRStatusText(status));
        });
    });
}

void StatusMenuManager::addUserDefaultsItems(QMenu* menu) {
    for (const auto& [key, value] : defaults().persistentDomain()) {
        const QString title = userDefaultsRowTitle(key, value);
        QAction* row = menu->addAction(title);
        row->setToolTip(QString::fromStdString("Remove " + key));
        connect(row, &QAction::triggered, this, [this, title] { removeValue(title); });
    }
}

void StatusMenuManager::fillLater(
    const std::vector<std::pair<QPointer<QMenu>, StatusMenuRow::Content>>& menus) {
    using Content = StatusMenuRow::Content;
    std::map<Content, QPointer<QMenu>> browserMenus;
    for (const auto& [menu, content] : menus) {
        switch (content) {
            case Content::storage:
            case Content::recordings:
                fillStorage(menu, content == Content::recordings);
                break;
            case Content::browserStates:
            case Content::browserConnections:
            case Content::publishedExtensions:
                browserMenus[content] = menu;
                break;
            case Content::movieWriters:
                fillMovieWriters(menu);
                break;
            case Content::userDefaults:
                addUserDefaultsItems(menu);
                break;
            case Content::none:
                break;
        }
    }
    if (!browserMenus.empty()) fillBrowserInfo(browserMenus);
}

void StatusMenuManager::fillStorage(QPointer<QMenu> menu, bool recordings) {
    std::string folder;
    try {
        folder = services_.recordingsFolder().string();
    } catch (const std::exception& error) {
        qCWarning(mnemix::OSLog::lifecycle(), "status menu: no recordings folder: %s", error.what());
    }
    const AppConfig& settings = config();
    const mnemix::LocalStorageManager::LimitTexts limits{
        settings.minimumFreeSpace(), settings.requiredFreeSpace(), settings.maximumUsedSpace()};
    const QString title = menu ? menu->title() : QString();
    // Both run du over the folder: never on the main thread.
    infoQueue_.async([menu, folder, limits, recordings, title] {
        RecordingsInfo info{title, {}};
        if (!recordings) {
            info.text = folder.empty() ? QStringLiteral("error starting storagemanager")
                                       : storageInfoText(folder, limits);
        } else {
            try {
                info = recordingsInfo(title, folder.empty() ? std::vector<mnemix::RecordingsBracket>{}
                                                            : mnemix::RecordingsBracket::scan(folder));
            } catch (const std::exception& error) {
                info.text = QStringLiteral("The recordings folder cannot be listed: ") + error.what();
            }
        }
        mnemix::runOnMain([menu, info, recordings] {
            if (!menu) return;
            if (recordings) menu->setTitle(info.title);
            makeInfoMenuItem(menu, info.text);
        });
    });
}

void StatusMenuManager::fillBrowserInfo(const std::map<StatusMenuRow::Content, QPointer<QMenu>>& menus) {
    using Content = StatusMenuRow::Content;
    using mnemix::Browser;
    if (!link_.installedExtensions) return;
    const auto menuFor = [&menus](Content content) {
        const auto found = menus.find(content);
        return found == menus.end() ? QPointer<QMenu>() : found->second;
    };
    // One row and the count in the title once a list arrives; a failed
    // fetch leaves its submenu empty.
    const auto fill = [](QPointer<QMenu> menu, std::size_t count, const QString& text) {
        if (!menu) return;
        menu->setTitle(countedTitle(menu->title(), count));
        makeInfoMenuItem(menu, text);
    };
    auto connections = Browser::getBrowserExtensionConnections(link_.installedExtensions());
    auto versions = Browser::getBrowserExtensionVersions(services_.publishedExtensions());
    Browser::checkBrowserConnectionVersions(connections, versions)
        .then(mnemix::executors::main, [fill, menu = menuFor(Content::browserStates)](
                                           const std::vector<Browser::BrowserConnectionState>& all) {
            fill(menu, all.size(), browserStatesText(all));
        });
    connections.then(mnemix::executors::main,
                     [fill, menu = menuFor(Content::browserConnections)](
                         const std::vector<Browser::BrowserExtensionConnection>& all) {
                         fill(menu, all.size(), browserConnectionsText(all));
                     });
    versions.then(mnemix::executors::main, [fill, menu = menuFor(Content::publishedExtensions)](
                                               const std::vector<Browser::BrowserExtensionVersion>& all) {
        fill(menu, all.size(), publishedExtensionsText(all));
    });
}

void StatusMenuManager::fillMovieWriters(QPointer<QMenu> menu) {
    if (!link_.connected || !link_.connected()) return;
    services_.movieWriters([menu](std::string text) {
        mnemix::runOnMain([menu, text = QString::fromStdString(text)] {
            if (menu) makeInfoMenuItem(menu, text);
        });
    });
}

// --- The menu ---

QRect StatusMenuManager::statusItemGeometry() const {
    return statusItem_ ? statusItem_->geometry() : QRect();
}

StatusMenuState StatusMenuManager::menuState() const {
    const AppConfig& settings = config();
    StatusMenuState state;
    state.option = (services_.currentModifierFlags() & modifierFlags::option) != 0;
    state.signedIn = services_.signedIn && services_.signedIn();
    state.canLogOut = !services_.canLogOut || services_.canLogOut();
    if (services_.accountProblem)
        if (const auto problem = services_.accountProblem())
            state.accountProblem = QString::fromStdString(*problem);
    state.development = settings.mode() == AppConfig::Mode::development;
    state.hasUpdateFeed = services_.hasUpdateFeed && services_.hasUpdateFeed();
    state.grabbingFrames = grabbingFrames_;
    state.recordingPaused = settings.recordingPaused();
    state.showSpaceWarning = showSpaceWarning;
    state.showRecorderWarning = showRecorderWarning;
    state.showExtensionUpdateWarning = showExtensionUpdateWarning_;
    state.showExtensionsWarning = showExtensionsWarning;
    state.isAudioRecording = RecorderStatus::shared().isAudioRecording();
    state.audioClipDebugEnabled = settings.audioClipDebugEnabled();
    state.TNButtonHidden = settings.TNButtonHidden();
    state.openInWindow = settings.openInWindow();
    state.promptUpdateAfterCrash = settings.promptUpdateAfterCrash();
    state.disableOnboardingDemos = settings.disableOnboardingDemos();
    state.disableHotkeys = settings.disableHotkeys();
    state.performanceMonitorVisible = settings.performanceMonitorVisible();
    state.buildDescription = buildDescription();
    if (const auto manager = services_.offlineManager()) {
        StatusMenuCloud cloud;
        cloud.storageId =
            QString::fromStdString(manager->storage() ? manager->storage()->id() : std::string());
        cloud.status = QString::fromStdString(manager->status());
        cloud.progressText = cloudSyncStatusTitle(*manager);
        // Sync runs only where neither the setting nor the manager holds it.
        cloud.cloudSyncPaused = settings.cloudSyncPaused() || manager->paused();
        if (const StorageStatsManager* stats = services_.storageStats ? services_.storageStats() : nullptr) {
            using State = StorageStatsManager::State;
            if (stats->cloudLastUpdated()) {
                cloud.cloudUsed = stats->cloudUsed();
                cloud.cloudObjectCount = stats->cloudObjectCount();
            }
            cloud.cloudCalculating = stats->cloudState() == State::calculating;
            // Only the first measurement shows as "calculating".
            if (stats->syncedLastUpdated() || stats->syncedState() != State::calculating) {
                cloud.syncedCachedTotal = stats->synced().cachedTotal;
                cloud.syncedRetainedTotal = stats->synced().retainedTotal;
                cloud.syncedRetainedLoRes = stats->synced().retainedLoRes;
            }
        }
        state.cloud = std::move(cloud);
    }
    menuExtensions_ =
        services_.menuExtensions ? services_.menuExtensions() : std::vector<StatusMenuExtensionEntry>{};
    for (const auto& entry : menuExtensions_) {
        StatusMenuExtension extension{QString::fromStdString(entry.name), {}, {}};
        for (const auto& function : entry.settingsFunctions)
            extension.settingsFunctions.push_back(QString::fromStdString(function.title));
        for (const auto& function : entry.standaloneFunctions)
            extension.standaloneFunctions.push_back(QString::fromStdString(function.title));
        state.extensions.push_back(std::move(extension));
    }
    if (const auto shortcut = settings.mnemixShortcut()) {
        state.hasMnemixShortcut = true;
        state.mnemixShortcutCharacters = QString::fromStdString(shortcut->characters.value_or(""));
        state.mnemixShortcutModifiers = shortcut->modifierFlags();
    }
    return state;
}

void StatusMenuManager::showStatusMenu() {
    mnemix::assertMainThread();
    if (menu_) menu_->deleteLater();
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("StatusMenu"));
    const auto rows = buildStatusMenu(menuState());
    screenCaptureMenuItem_ = audioCaptureMenuItem_ = debugAudioMenuItem_ = cloudSyncMenuItem_ = nullptr;
    cloudStatusMenuItem_ = nullptr;
    ocrSwitchItem_ = ocrStatusItem_ = nullptr;
    laterMenus_.clear();
    populate(menu, rows, statusMenuHasImage(rows));
    askHistoryOCRStatus();
    fillLater(std::exchange(laterMenus_, {}));
    connect(menu, &QMenu::aboutToShow, this, [this] {
        menuVisible_ = true;
        updateStatusItem();
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        menuVisible_ = false;
        updateStatusItem();
    });
    menu_ = menu;
    // Rows filled in later widen the menu after it is placed.
    keepOnScreen(menu);
    menu->popup(QCursor::pos());
}

void StatusMenuManager::storeRow(const std::string& name, ToggleMenuItem* row) {
    if (!name.empty()) row->setObjectName(QString::fromStdString(name));
    if (name == "screenCaptureMenuItem") screenCaptureMenuItem_ = row;
    if (name == "audioCaptureMenuItem") audioCaptureMenuItem_ = row;
    if (name == "debugAudioMenuItem") debugAudioMenuItem_ = row;
    if (name == "cloudSyncMenuItem") cloudSyncMenuItem_ = row;
}

void StatusMenuManager::populate(QMenu* menu, const std::vector<StatusMenuRow>& rows, bool padSwitches) {
    using Kind = StatusMenuRow::Kind;
    for (const auto& row : rows) {
        switch (row.kind) {
            case Kind::separator:
                menu->addSeparator();
                break;
            case Kind::toggle: {
                auto* widget = new ToggleMenuItem(row.title);
                widget->toggle()->setChecked(row.on);
                if (padSwitches) widget->addExtraPadding();
                auto* action = new QWidgetAction(menu);
                action->setDefaultWidget(widget);
                menu->addAction(action);
                // The switch has already changed when its action runs.
                connect(widget->toggle(), &QAbstractButton::clicked, this,
                        [this, selector = row.action] { perform(selector); });
                storeRow(row.storeAs, widget);
                break;
            }
            case Kind::submenu: {
                auto* sub = menu->addMenu(row.title);
                if (row.storeAs == "cloudStatusMenuItem") {
                    cloudStatusMenuItem_ = sub->menuAction();
                    sub->setObjectName(QString::fromStdString(row.storeAs));
                }
                sub->setEnabled(row.enabled);
                populate(sub, row.submenu, false);
                if (row.content != StatusMenuRow::Content::none) laterMenus_.emplace_back(sub, row.content);
                break;
            }
            case Kind::info: {
                const bool hasText = row.title != QLatin1String("...");
                makeInfoMenuItem(menu, hasText ? std::optional<QString>(row.title) : std::nullopt,
                                 row.toolTip);
                break;
            }
            default: {
                QAction* action = menu->addAction(row.title);
                action->setEnabled(row.enabled);
                if (!row.toolTip.isEmpty()) action->setToolTip(row.toolTip);
                if (!row.image.isEmpty()) action->setIcon(menuSymbol(*menu, row.image));
                if (row.on) {
                    action->setCheckable(true);
                    action->setChecked(true);
                }
                if (!row.keyEquivalent.isEmpty()) {
                    const auto combination = keyEquivalent(row.keyEquivalent, row.keyModifiers);
                    action->setShortcut(keySequence(combination));
                    action->setText(row.title + '\t' + QString::fromStdString(combination.description()));
                }
                if (row.action == "toggleOCRUtil") {
                    ocrSwitchItem_ = action;
                    ocrSwitchItem_->setObjectName(QStringLiteral("ocrSwitchItem"));
                }
                if (row.kind == Kind::label && row.title.startsWith(QLatin1String("History OCR Status:"))) {
                    ocrStatusItem_ = action;
                    ocrStatusItem_->setObjectName(QStringLiteral("ocrStatusItem"));
                }
                if (!row.action.empty())
                    connect(action, &QAction::triggered, this,
                            [this, selector = row.action, tag = row.tag] { perform(selector, tag); });
                break;
            }
        }
    }
}

}  // namespace tavrinox
