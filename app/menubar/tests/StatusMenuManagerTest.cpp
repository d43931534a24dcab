// test-labels: display dbus threads
//
// The menu-bar item against a recorder link whose answers the tests choose:
// the one-second poll, the pause toggle and its bound, the badge with the
// syncing animation, and the item itself on the StatusNotifierItem protocol
// of the test's session bus, clicked open by a host's Activate call.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QWidgetAction>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "HangGuard.h"
#include "NamedChild.h"
#include "alerts/ModalAlert.h"
#include "browserlink/BrowserExtensionInstallChecker.h"
#include "common/Date.h"
#include "config/AppConfig.h"
#include "menubar/CloudSyncLog.h"
#include "menubar/StatusItemIcon.h"
#include "menubar/StatusMenuManager.h"
#include "offline/MovieOfflineManager.h"
#include "onboarding/OnboardingController.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderStatus.h"
#include "settings/SettingsController.h"
#include "settings/SettingsViewModel.h"
#include "shell/AppDelegate.h"
#include "storage/LocalStorage.h"
#include "storage/StorageStatsManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualTimers.h"
#include "tests/support/StatusNotifierHost.h"
#include "ui/Theme.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using namespace std::chrono_literals;

namespace {

// The recorder as the manager sees it. `answers` says how each isRunning
// is answered: at once with a value, or kept for the test to answer.
struct FakeLink {
    std::mutex mutex;
    std::vector<std::string> sent;
    std::deque<std::optional<bool>> answers;
    std::vector<std::function<void(bool)>> kept;
    std::optional<bool> started;
    bool connected = true;

    StatusMenuLink link() {
        StatusMenuLink l;
        l.connected = [this] { return connected; };
        l.isRunning = [this](std::function<void(bool)> reply) {
            std::optional<bool> answer;
            {
                std::lock_guard lock(mutex);
                sent.push_back("isRunning");
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                }
                if (!answer) kept.push_back(reply);
            }
            if (answer) reply(*answer);
        };
        l.start = [this] { record("start"); };
        l.stop = [this] { record("stop"); };
        l.setStarted = [this](bool value) {
            std::lock_guard lock(mutex);
            started = value;
        };
        return l;
    }
    void reset() {
        std::lock_guard lock(mutex);
        sent.clear();
        answers.clear();
        kept.clear();
        started.reset();
        connected = true;
    }
    void record(const std::string& request) {
        std::lock_guard lock(mutex);
        sent.push_back(request);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::function<void(bool)> takeKept() {
        std::lock_guard lock(mutex);
        if (kept.empty()) return {};
        auto reply = kept.front();
        kept.erase(kept.begin());
        return reply;
    }
};

bool looksDark() {
    return appearanceOf(nullptr) == Appearance::dark;
}

class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfigEnvironment environment;
        environment.defaults = &defaults;
        config = std::make_unique<AppConfig>(std::move(environment));
        RecorderStatus::shared().setIsScreenRecording(false);
        publishes = QObject::connect(&RecorderStatus::shared(), &RecorderStatus::isScreenRecordingChanged,
                                     [this](bool value) { published.push_back(value); });
    }
    void TearDown() override {
        QObject::disconnect(publishes);
        manager.reset();
        testsupport::drainMainQueue();
        uitest::pointerAway();
    }

    void make(double pauseReplyTimeout = 0.5, bool showItem = false) {
        StatusMenuServices services;
        services.link = link.link();
        services.config = config.get();
        services.timers = timers.factory();
        services.playSound = [this](const std::string& name) { sounds.push_back(name); };
        services.showStatus = [this](const QString& text, double) { statuses.push_back(text); };
        services.currentModifierFlags = [this] { return modifiers; };
        services.signedIn = [this] { return signedIn; };
        services.pauseReplyTimeout = pauseReplyTimeout;
        services.showStatusItem = showItem;
        services.defaults = &defaults;
        services.historyOCRStatus = [this](std::function<void(HistoryOCRStatus)> reply) {
            if (ocrStatus) reply(*ocrStatus);
        };
        services.runModalAlert = [this](const std::string& message, const std::vector<std::string>&) {
            questions.push_back(message);
            return alertAnswer;
        };
        services.link->installedExtensions = [this] {
            mnemix::Promise<std::vector<std::map<std::string, std::string>>> promise;
            if (installed)
                promise.fulfill(*installed);
            else
                promise.rejectWith(std::runtime_error("no recorder"));
            return promise;
        };
        services.publishedExtensions = [this] {
            mnemix::Promise<nlohmann::json> promise;
            if (publishedVersions)
                promise.fulfill(*publishedVersions);
            else
                promise.rejectWith(std::runtime_error("observeSingleEvent failed"));
            return promise;
        };
        services.movieWriters = [this](std::function<void(std::string)> reply) {
            std::thread([reply, text = movieWriters] { reply(text); }).detach();
        };
        services.recordingsFolder = [this] { return std::filesystem::path(recordings.path().toStdString()); };
        services.offlineManager = [this] { return offlineManager; };
        services.storageStats = [this] { return storageStats.get(); };
        services.menuExtensions = [this] { return menuExtensions; };
        services.runExtensionFunction = [this](const ExtensionFunction& function) {
            ran.push_back(function.extensionId + ":" + function.event);
        };
        services.showCloudStorageSettings = [this] { ++storageSettingsOpened; };
        services.actions = actions;
        manager = std::make_unique<StatusMenuManager>(std::move(services));
        manager->setUp();
    }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"menubar.test", dir.path().toStdString()};
    std::unique_ptr<AppConfig> config;
    FakeLink link;
    testsupport::ManualTimers timers;
    std::vector<std::string> sounds;
    std::vector<QString> statuses;
    std::vector<bool> published;
    QMetaObject::Connection publishes;
    bool signedIn = false;
    std::vector<std::string> questions;
    int alertAnswer = firstButtonReturn;
    std::optional<HistoryOCRStatus> ocrStatus;
    std::uint32_t modifiers = 0;
    std::optional<std::vector<std::map<std::string, std::string>>> installed;
    std::optional<nlohmann::json> publishedVersions;
    std::string movieWriters = "MultiMovieWriter high 384x216\nMultiMovieWriter half 192x108";
    QTemporaryDir recordings;
    std::map<std::string, std::function<void()>> actions;
    std::vector<StatusMenuExtensionEntry> menuExtensions;
    std::vector<std::string> ran;
    std::shared_ptr<mnemix::offline::MovieOfflineManager> offlineManager;
    std::unique_ptr<StorageStatsManager> storageStats;
    int storageSettingsOpened = 0;
    std::unique_ptr<StatusMenuManager> manager;

    // Signed in, over `cloud` with sync switched on.
    void makeSyncing(std::shared_ptr<mnemix::offline::MovieOfflineManager> cloud) {
        signedIn = true;
        make();
        offlineManager = std::move(cloud);
        config->setCloudSyncPaused(false);
    }
};

QMenu* submenuOf(QMenu* menu, const QString& titleStart) {
    for (QAction* action : menu->actions())
        if (action->menu() && action->text().startsWith(titleStart)) return action->menu();
    return nullptr;
}

// The text of the one information row a submenu holds once it arrived.
QString infoText(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (auto* row = qobject_cast<QWidgetAction*>(action))
            if (auto* label = qobject_cast<QLabel*>(row->defaultWidget())) return label->text();
    return {};
}

}  // namespace

TEST_F(MenuBar, UserDefaultsRowsAskBeforeRemovingAndModeRowsSetTheirMode) {
    ocrStatus = HistoryOCRStatus{true, false, 0, 250, 1000, 5400};
    modifiers = modifierFlags::option;  // the maintenance rows
    defaults.set("foo", true);
    defaults.set("list", platform::DefaultsValue(platform::DefaultsValue::Array{platform::DefaultsValue(1)}));
    make();
    manager->showStatusMenu();
    QMenu* rows = nullptr;
    for (QAction* action : manager->menu()->actions())
        if (action->menu() && action->text() == "User Defaults") rows = action->menu();
    ASSERT_NE(rows, nullptr);
    QAction* foo = nullptr;
    QStringList titles;
    for (QAction* action : rows->actions()) {
        titles << action->text();
        if (action->text() == "foo: true") foo = action;
    }
    EXPECT_TRUE(titles.contains("list: Array")) << titles.join(", ").toStdString();
    // The history OCR rows follow the recorder's answer.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            auto* status = manager->menu() ? manager->menu()->findChild<QAction*>("ocrStatusItem") : nullptr;
            return status && status->text().contains("Running");
        },
        testsupport::hangGuard));
    EXPECT_EQ(testsupport::namedChild<QAction>(manager->menu(), "ocrStatusItem")->text(),
              "History OCR Status: Running 250/1000 (25.0%) ETA: 1h 30m");
    EXPECT_EQ(testsupport::namedChild<QAction>(manager->menu(), "ocrSwitchItem")->text(),
              "Pause History OCR");
    ASSERT_NE(foo, nullptr) << titles.join(", ").toStdString();
    EXPECT_EQ(foo->toolTip(), "Remove foo");

    alertAnswer = firstButtonReturn + 1;  // Cancel
    foo->trigger();
    EXPECT_EQ(questions, std::vector<std::string>{"Remove foo from User Defaults?"});
    EXPECT_TRUE(defaults.object("foo")) << "Cancel keeps the key";
    alertAnswer = firstButtonReturn;  // Confirm
    foo->trigger();
    EXPECT_FALSE(defaults.object("foo"));
    EXPECT_TRUE(defaults.object("list"));

    manager->perform("setAppMode:", StatusMenuRow::developmentModeTag);
    EXPECT_EQ(config->mode(), AppConfig::Mode::development);
    manager->perform("setAppMode:", 0);
    EXPECT_EQ(config->mode(), AppConfig::Mode::development) << "a row naming no mode changes nothing";
    manager->perform("setAppMode:", StatusMenuRow::releaseModeTag);
    EXPECT_EQ(config->mode(), AppConfig::Mode::release);
}

TEST_F(MenuBar, ThePollPublishesOnlyChangesOfTheRecordersAnswer) {
    link.answers = {true, true, false};
    make();
    EXPECT_EQ(manager->currentImage(), statusItemImage(false, std::nullopt, std::nullopt, false, looksDark()))
        << "paused look until the first answer";
    for (int tick = 0; tick < 3; ++tick) {
        timers.advance(StatusMenuManager::pollInterval);
        testsupport::drainMainQueue();
        if (tick == 0) {
            EXPECT_TRUE(manager->grabbingFrames());
            EXPECT_EQ(manager->currentImage(),
                      statusItemImage(true, std::nullopt, std::nullopt, false, looksDark()));
        }
    }
    EXPECT_EQ(link.requests(), (std::vector<std::string>{"isRunning", "isRunning", "isRunning"}));
    EXPECT_EQ(published, (std::vector<bool>{true, false}));
    EXPECT_FALSE(RecorderStatus::shared().isScreenRecording());

    // Without a connection nothing is asked and nothing changes.
    link.connected = false;
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_EQ(link.requests().size(), 3u);
}

TEST_F(MenuBar, AnAnswerThatArrivesAfterTheManagerIsGoneChangesNothing) {
    link.answers = {std::nullopt};
    make();
    timers.advance(StatusMenuManager::pollInterval);
    auto reply = link.takeKept();
    ASSERT_TRUE(reply);
    manager.reset();
    std::thread([reply] { reply(true); }).join();
    testsupport::drainMainQueue();
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(RecorderStatus::shared().isScreenRecording());
}

TEST_F(MenuBar, ThePauseToggleBringsTheRecorderInLineWithTheChoice) {
    struct Case {
        const char* name;
        bool pausedBefore;
        bool connected;
        std::deque<std::optional<bool>> answers;  // none: never within the bound
        std::optional<bool> lateAnswer;
        std::vector<std::string> requests;  // after any late answer
        bool failureShown;
    };
    const Case cases[] = {
        {"pause while capturing", false, true, {true}, std::nullopt, {"isRunning", "stop"}, false},
        {"pause while idle", false, true, {false}, std::nullopt, {"isRunning"}, false},
        {"resume while idle", true, true, {false}, std::nullopt, {"isRunning", "start"}, false},
        {"resume while capturing", true, true, {true}, std::nullopt, {"isRunning"}, false},
        {"pause, no answer", false, true, {std::nullopt}, std::nullopt, {"isRunning"}, true},
        {"resume, no answer", true, true, {std::nullopt}, std::nullopt, {"isRunning"}, true},
        {"pause, late answer", false, true, {std::nullopt}, true, {"isRunning", "stop"}, true},
        {"resume, late answer", true, true, {std::nullopt}, false, {"isRunning", "start"}, true},
        {"pause without a recorder link", false, false, {}, std::nullopt, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        link.answers = c.answers;
        link.connected = c.connected;
        statuses.clear();
        sounds.clear();
        config->setRecordingPaused(c.pausedBefore);
        make();
        testsupport::LogCapture log;
        const bool result = manager->togglePausePlayRecording();
        EXPECT_EQ(result, !c.pausedBefore);
        EXPECT_EQ(config->recordingPaused(), !c.pausedBefore);
        EXPECT_EQ(sounds, std::vector<std::string>{"pause"});
        EXPECT_TRUE(log.contains(std::string("togglePausePlayRecording() newState: ") +
                                 (c.pausedBefore ? "false" : "true")));
        EXPECT_EQ(log.contains("togglePausePlayRecording failed"), c.failureShown);
        EXPECT_EQ(statuses.size(), c.failureShown ? 1u : 0u);
        // A recorder that connects later follows the choice.
        EXPECT_EQ(link.started, std::optional<bool>(c.pausedBefore));
        if (c.lateAnswer) {
            auto reply = link.takeKept();
            ASSERT_TRUE(reply);
            std::thread([reply, answer = *c.lateAnswer] { reply(answer); }).join();
        }
        EXPECT_EQ(link.requests(), c.requests);
        manager.reset();
    }
}

TEST_F(MenuBar, TheToggleWaitsFiveSecondsForARecorderThatNeverAnswers) {
    link.answers = {std::nullopt};
    make(5.0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager->togglePausePlayRecording());
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 30.0) << "the bound, with room for a loaded machine";
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses.front().contains("did not answer"));

    // An answer from the link's thread within the bound ends the wait.
    link.reset();
    statuses.clear();
    make(5.0);
    link.answers = {std::nullopt};
    std::atomic<bool> done{false};
    std::thread answerer([&] {
        std::function<void(bool)> reply;
        while (!(reply = link.takeKept()) && !done) std::this_thread::sleep_for(1ms);
        if (reply) reply(false);
    });
    EXPECT_FALSE(manager->togglePausePlayRecording());
    done = true;
    answerer.join();
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(link.requests(), (std::vector<std::string>{"isRunning", "start"}));
}

TEST_F(MenuBar, SyncingAnimatesAndKeepsAnimatingBesideALaterWarning) {
    make();
    const bool dark = looksDark();
    const auto still = [&](std::optional<StatusBadge> badge) {
        return statusItemImage(false, badge, std::nullopt, false, dark);
    };
    manager->setShowSyncing(true);
    EXPECT_NE(manager->currentImage(), still(std::nullopt)) << "the arcs show";
    // Within one poll, which would take the flag from the (absent) manager.
    timers.advance(0.4);
    const QImage moved = manager->currentImage();
    timers.advance(0.4);
    EXPECT_NE(manager->currentImage(), moved) << "and turn";
    manager->setWarning(&StatusMenuWarnings::showRecorderWarning, true);
    EXPECT_NE(manager->currentImage(), still(StatusBadge{"X", true}));
    EXPECT_EQ(manager->currentImage().pixelColor(statusItemSize - 11, 7), QColor(255, 59, 48));
    manager->setShowSyncing(false);
    EXPECT_EQ(manager->currentImage(), still(StatusBadge{"X", true}));
    // Syncing that begins while a warning shows starts no animation.
    manager->setShowSyncing(true);
    EXPECT_EQ(manager->currentImage(), still(StatusBadge{"X", true}));
    manager->setWarning(&StatusMenuWarnings::showSpaceWarning, true);
    manager->setWarning(&StatusMenuWarnings::showRecorderWarning, false);
    EXPECT_EQ(manager->currentImage(), still(StatusBadge{"#", true}));
    manager->setShowSyncing(false);
    manager->setWarning(&StatusMenuWarnings::showSpaceWarning, false);
    EXPECT_EQ(manager->currentImage(), still(std::nullopt));
}

namespace {

// A movie offline manager whose passes wait until the test lets them go.
class HeldManager : public mnemix::offline::MovieOfflineManager {
public:
    using MovieOfflineManager::MovieOfflineManager;
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

protected:
    std::int64_t queuePassWork(const std::shared_ptr<mnemix::DispatchGroup>& group) override {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return released_; });
        lock.unlock();
        return MovieOfflineManager::queuePassWork(group);
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

}  // namespace

// The one-second poll follows the storage session's manager: the item
// animates while its pass runs and stops when the manager pauses or is done.
TEST_F(MenuBar, TheItemAnimatesWhileTheCloudSyncWorks) {
    make();
    const QImage still = statusItemImage(false, std::nullopt, std::nullopt, false, looksDark());
    const auto animatesAfterAPoll = [&] {
        timers.advance(StatusMenuManager::pollInterval);
        const QImage first = manager->currentImage();
        timers.advance(0.5);
        return first != still && manager->currentImage() != first;
    };
    EXPECT_FALSE(animatesAfterAPoll()) << "no session, no manager";

    QTemporaryDir folder;
    const std::string root = folder.filePath("recordings").toStdString();
    std::filesystem::create_directories(root);
    platform::UserDefaults offlineDefaults{"menubar.offline", folder.filePath("defaults").toStdString()};
    auto held = std::make_shared<HeldManager>(
        mnemix::Path(root),
        std::make_shared<mnemix::LocalStorage>("dest", folder.filePath("destination").toStdString()),
        offlineDefaults);
    offlineManager = held;
    EXPECT_FALSE(animatesAfterAPoll()) << "an idle manager";

    // Let go however the test ends, or the manager waits for its pass.
    const std::unique_ptr<HeldManager, void (*)(HeldManager*)> letGo(held.get(),
                                                                     [](HeldManager* m) { m->release(); });
    bool done = false;
    held->scan([&] { done = true; });
    ASSERT_TRUE(held->workInProgress());
    EXPECT_TRUE(animatesAfterAPoll()) << "its pass runs";
    held->setPaused(true);
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_EQ(manager->currentImage(), still) << "paused";
    held->setPaused(false);
    EXPECT_TRUE(animatesAfterAPoll());

    held->release();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return done && !held->workInProgress(); }, testsupport::hangGuard));
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_EQ(manager->currentImage(), still) << "done";
    offlineManager.reset();
}

namespace {

// A real movie offline manager over an empty recordings folder with a folder
// destination.
struct OfflineFolder {
    QTemporaryDir folder;
    platform::UserDefaults defaults{"menubar.offline", folder.filePath("defaults").toStdString()};
    std::shared_ptr<mnemix::offline::MovieOfflineManager> manager = make();

    std::shared_ptr<mnemix::offline::MovieOfflineManager> make() {
        const std::string root = folder.filePath("recordings").toStdString();
        std::filesystem::create_directories(root);
        return std::make_shared<mnemix::offline::MovieOfflineManager>(
            mnemix::Path(root),
            std::make_shared<mnemix::LocalStorage>("dest", folder.filePath("destination").toStdString()),
            defaults);
    }
};

platform::DefaultsDate secondsFromNow(double seconds) {
    return {mnemix::Date::now().sinceReference + seconds};
}

QAction* rowStartingWith(QMenu* menu, const QString& start) {
    for (QAction* action : menu->actions())
        if (action->text().startsWith(start)) return action;
    return nullptr;
}

}  // namespace

// The open menu's cloud-sync row follows a real manager once a second: its
// busiest queue, a timed pause chosen in the submenu with its resume time,
// the resume when that time has come, and the one dropped without a manager.
TEST_F(MenuBar, TheCloudSyncRowFollowsTheManagerAndItsTimedPause) {
    OfflineFolder offline;
    const auto cloud = offline.manager;
    // Storage figures as the last run left them, with no cloud session to
    // measure anew.
    const std::string figures =
        nlohmann::json{
            {"localSpaceUsed", 0},         {"localSpaceFree", 0},       {"localSpaceTotal", 0},
            {"localStatus", "ok"},         {"syncedCachedLoRes", 0},    {"dataFolderSize", 0},
            {"backupTreeSize", 0},         {"backupTreeExists", false}, {"cloudUsed", 2048},
            {"cloudObjectCount", 7},       {"cloudLastUpdated", 300},   {"syncedRetainedTotal", 4096},
            {"syncedRetainedLoRes", 1024}, {"syncedCachedTotal", 1024}, {"syncedLastUpdated", 300}}
            .dump();
    offline.defaults.set(StorageStatsManager::cacheKey,
                         platform::DefaultsData(figures.begin(), figures.end()));
    StorageStatsEnvironment env;
    env.defaults = &offline.defaults;
    // Measuring walks folders on Qt's thread pool, whose hand-over the thread
    // checker cannot follow; the cached figures are what this test reads.
    env.baseFolder = []() -> std::filesystem::path { throw std::runtime_error("not measured in this test"); };
    env.activeSession = [] { return nullptr; };
    storageStats = std::make_unique<StorageStatsManager>(env);
    const std::unique_ptr<void, std::function<void(void*)>> dropStats(
        reinterpret_cast<void*>(1), [this](void*) { storageStats.reset(); });
    makeSyncing(cloud);

    // Work the queues hold until the test lets it go.
    std::atomic<bool> conversionsDone{false}, uploadsDone{false};
    const auto holdUntil = [](std::atomic<bool>& flag) {
        return [&flag] {
            while (!flag) std::this_thread::sleep_for(5ms);
        };
    };
    for (int i = 0; i < 3; ++i) cloud->hlsQueue().addOperation(holdUntil(conversionsDone));
    for (int i = 0; i < 2; ++i) cloud->uploadQueue().addOperation(holdUntil(uploadsDone));
    const std::unique_ptr<void, std::function<void(void*)>> letGo(reinterpret_cast<void*>(1), [&](void*) {
        conversionsDone = uploadsDone = true;
        cloud->hlsQueue().waitUntilAllOperationsAreFinished();
        cloud->uploadQueue().waitUntilAllOperationsAreFinished();
    });

    uitest::pointerTo({400, 300});
    manager->showStatusMenu();
    QMenu* menu = manager->menu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
    auto* statusMenu = testsupport::namedChild<QMenu>(menu, "cloudStatusMenuItem");
    ASSERT_TRUE(statusMenu);
    QAction* statusRow = statusMenu->menuAction();
    EXPECT_EQ(statusRow->text(), "Converting: 3 left");
    conversionsDone = true;
    cloud->hlsQueue().waitUntilAllOperationsAreFinished();
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_EQ(statusRow->text(), "Uploading: 2 left");
    // While the work goes on the row's arrows turn at each poll.
    ASSERT_FALSE(statusRow->icon().isNull());
    const QImage arrows = statusRow->icon().pixmap(14, 14).toImage();
    timers.advance(StatusMenuManager::pollInterval);
    ASSERT_FALSE(statusRow->icon().isNull());
    EXPECT_NE(statusRow->icon().pixmap(14, 14).toImage(), arrows);
    uploadsDone = true;
    cloud->uploadQueue().waitUntilAllOperationsAreFinished();
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_EQ(statusRow->text(), "Status: Idle");
    EXPECT_TRUE(statusRow->icon().isNull());

    // "Pause for 1 hour", chosen with the pointer in the open submenu.
    uitest::click(*menu, menu->actionGeometry(statusRow).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return statusMenu->isVisible(); }, testsupport::hangGuard));
    QAction* oneHour = rowStartingWith(statusMenu, "Pause for 1 hour");
    // The submenu's figures come from the storage statistics.
    const QAction* usage = rowStartingWith(statusMenu, "Cloud usage: ");
    ASSERT_TRUE(usage);
    EXPECT_TRUE(usage->text().endsWith(" / 7 objects")) << usage->text().toStdString();
    EXPECT_FALSE(usage->text().contains("n/a"));
    const QAction* cache = rowStartingWith(statusMenu, "Clear movie cache: ");
    ASSERT_TRUE(cache);
    EXPECT_FALSE(cache->text().contains("calculating")) << cache->text().toStdString();
    ASSERT_TRUE(oneHour);
    uitest::screenShot("StatusMenu/cloud-sync-submenu");
    uitest::click(*statusMenu, statusMenu->actionGeometry(oneHour).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->cloudSyncPaused(); }, testsupport::hangGuard));
    EXPECT_TRUE(cloud->paused());
    ASSERT_TRUE(config->resumeCloudSyncAt());
    EXPECT_NEAR(config->resumeCloudSyncAt()->sinceReference, secondsFromNow(3600).sinceReference, 30);

    // The title counts hours and minutes without padding, only while the
    // menu is open.
    manager->showStatusMenu();
    menu = manager->menu();
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
    statusRow = testsupport::namedChild<QMenu>(menu, "cloudStatusMenuItem")->menuAction();
    EXPECT_EQ(statusRow->text(), "Status: Paused, resumes in 0:59");
    config->setResumeCloudSyncAt(secondsFromNow(2 * 3600 + 5 * 60 + 30));
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_EQ(statusRow->text(), "Status: Paused, resumes in 2:5");
    testsupport::spin(300);
    uitest::screenShot("StatusMenu/cloud-sync-paused");
    // A second timed pause while paused only moves the resume time.
    manager->perform("pauseSyncFor:", 4);
    EXPECT_TRUE(config->cloudSyncPaused());
    EXPECT_NEAR(config->resumeCloudSyncAt()->sinceReference, secondsFromNow(4 * 3600).sinceReference, 30);

    // Its time has come: the next poll resumes.
    config->setResumeCloudSyncAt(secondsFromNow(-1));
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_FALSE(config->resumeCloudSyncAt());
    EXPECT_FALSE(config->cloudSyncPaused());
    EXPECT_FALSE(cloud->paused());
    // Resumed, the manager may already have queued what its scan found.
    EXPECT_TRUE(statusRow->text() == "Status: Idle" || statusRow->text().endsWith(" left"))
        << statusRow->text().toStdString();
    menu->close();

    // Without a manager at that moment the resume is dropped.
    manager->perform("pauseSyncFor:", 1);
    ASSERT_TRUE(config->cloudSyncPaused());
    config->setResumeCloudSyncAt(secondsFromNow(-1));
    offlineManager.reset();
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_FALSE(config->resumeCloudSyncAt());
    EXPECT_TRUE(config->cloudSyncPaused());
    offlineManager = cloud;
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_TRUE(config->cloudSyncPaused());
    EXPECT_TRUE(cloud->paused());
}

// A manager left paused while the setting says sync runs: the row shows sync
// off, and turning it on starts the manager; off again pauses both.
TEST_F(MenuBar, TheCloudSyncRowShowsAPausedManagerAsOffAndTurnsItOn) {
    signedIn = true;
    make();
    OfflineFolder offline;
    offlineManager = offline.manager;
    config->setCloudSyncPaused(false);
    offline.manager->setPaused(true);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        uitest::pointerTo({400, 300});
        manager->showStatusMenu();
        QMenu* menu = manager->menu();
        ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
        testsupport::spin(300);
        auto* syncSwitch = testsupport::namedChild<ToggleMenuItem>(menu, "cloudSyncMenuItem");
        ASSERT_TRUE(syncSwitch);
        QAbstractButton* toggle = syncSwitch->toggle();
        EXPECT_EQ(toggle->isChecked(), !on);
        testsupport::LogCapture log;
        uitest::click(*toggle, toggle->rect().center());
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return offline.manager->paused() == !on; }, testsupport::hangGuard));
        EXPECT_EQ(toggle->isChecked(), on);
        // The logged value is the pause setting's; the line says which way sync went.
        EXPECT_TRUE(log.contains(std::string("toggleCloudSyncing() newState: ") + (on ? "false" : "true") +
                                 (on ? " (cloud sync on)" : " (cloud sync paused)")));
        EXPECT_EQ(offline.manager->paused(), !on);
        menu->close();
    }
}

// The two questions: resuming without a manager offers the storage setup
// and leaves sync paused; clearing the local copies asks first.
TEST_F(MenuBar, TheCloudSyncQuestionsAskBeforeActing) {
    signedIn = true;
    make();
    config->setCloudSyncPaused(true);
    for (const int answer : {firstButtonReturn, firstButtonReturn + 1}) {
        SCOPED_TRACE(answer);
        alertAnswer = answer;
        questions.clear();
        storageSettingsOpened = 0;
        uitest::pointerTo({400, 300});
        manager->showStatusMenu();
        QMenu* menu = manager->menu();
        ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
        auto* syncSwitch = testsupport::namedChild<ToggleMenuItem>(menu, "cloudSyncMenuItem");
        ASSERT_TRUE(syncSwitch);
        QAbstractButton* toggle = syncSwitch->toggle();
        uitest::click(*toggle, toggle->rect().center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !questions.empty(); }, testsupport::hangGuard));
        EXPECT_EQ(questions,
                  std::vector<std::string>{"Cloud sync requires storage to be configured. Would you "
                                           "like to complete your cloud storage setup now?"});
        EXPECT_EQ(storageSettingsOpened, answer == firstButtonReturn ? 1 : 0);
        EXPECT_TRUE(config->cloudSyncPaused());
        EXPECT_FALSE(toggle->isChecked());
        menu->close();
    }

    // A retained copy of a real manager goes only after "Confirm".
    OfflineFolder offline;
    offlineManager = offline.manager;
    for (const int answer : {firstButtonReturn + 1, firstButtonReturn}) {
        SCOPED_TRACE(answer);
        alertAnswer = answer;
        questions.clear();
        manager->showStatusMenu();
        QMenu* menu = manager->menu();
        ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
        auto* statusMenu = testsupport::namedChild<QMenu>(menu, "cloudStatusMenuItem");
        ASSERT_TRUE(statusMenu);
        uitest::click(*menu, menu->actionGeometry(statusMenu->menuAction()).center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return statusMenu->isVisible(); }, testsupport::hangGuard));
        QAction* clear = rowStartingWith(statusMenu, "Clear all locally preserved movie files");
        ASSERT_TRUE(clear);
        uitest::click(*statusMenu, statusMenu->actionGeometry(clear).center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !questions.empty(); }, testsupport::hangGuard));
        EXPECT_EQ(questions, std::vector<std::string>{
                                 "Remove all locally stored files? This might affect viewing speed."});
        if (menu->isVisible()) menu->close();
    }
    offlineManager.reset();
}

namespace {

// A log line of the manager at `date` (UTC) for a file of `fileDate`.
std::string logLine(const QDateTime& date, const std::string& task, const QDateTime& fileDate,
                    const std::string& ext) {
    const auto stamp = [](const QDateTime& d) {
        return d.toUTC().toString("yyyy.MM.dd-HH.mm.ss.zzz").toStdString() + "0";
    };
    return stamp(date) + " 1.000ms " + task + " path:\u2026/" + stamp(fileDate) + "-AB/chunk." + ext;
}

}  // namespace

// The manager's log, grouped by day, task and extension; the newest upload
// group gives how far uploads lag behind, shown in the row of a working
// manager, and the newest groups fill the submenu.
TEST_F(MenuBar, TheCloudSyncLogGroupsFillTheSubmenuAndTheLag) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime day = QDateTime(now.toLocalTime().date().addDays(-3), QTime(10, 0)).toUTC();
    const QDateTime file = day.addDays(-1);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<QString, int>> groups;  // display type, count
    };
    const std::vector<Case> cases = {
        {"mov, mov, zip",
         {logLine(day, "RemoveTask", file, "mov"), logLine(day.addSecs(1), "RemoveTask", file, "mov"),
          logLine(day.addSecs(2), "RemoveTask", file, "zip")},
         {{"CONVERT", 2}, {"REMOVE", 1}}},
        {"a mov the next day",
         {logLine(day, "RemoveTask", file, "mov"), logLine(day.addSecs(1), "RemoveTask", file, "mov"),
          logLine(day.addSecs(2), "RemoveTask", file, "zip"),
          logLine(day.addDays(1), "RemoveTask", file, "mov")},
         {{"CONVERT", 2}, {"REMOVE", 1}, {"CONVERT", 1}}},
        {"mov, zip, mov",
         {logLine(day, "RemoveTask", file, "mov"), logLine(day.addSecs(1), "RemoveTask", file, "zip"),
          logLine(day.addSecs(2), "RemoveTask", file, "mov")},
         {{"CONVERT", 1}, {"REMOVE", 1}, {"CONVERT", 1}}},
        {"lines that do not fit are skipped",
         {"", "two tokens", "2026.13.45-10.00.00.0000 1.000ms CloudStoreTask path:x.zip",
          logLine(day, "CloudStoreTask", file, "zip")},
         {{"UPLOAD", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<QString, int>> groups;
        for (const auto& group : groupCloudSyncLog(c.lines))
            groups.emplace_back(group.displayType(), group.count);
        EXPECT_EQ(groups, c.groups);
    }
    for (const auto& [hoursAgo, days] : {std::pair{2, "1d"}, std::pair{25, "2d"}}) {
        LogGroup group{"CloudStoreTask", now, 1, now.addSecs(-hoursAgo * 3600), "zip"};
        EXPECT_TRUE(group.behindText(now).endsWith(QString(" \u2013 ") + days + " behind")) << hoursAgo;
    }

    // The real manager's log with 12 groups, the newest an upload of a
    // file 25 hours old.
    OfflineFolder offline;
    const auto cloud = offline.manager;
    makeSyncing(cloud);
    {
        QFile log(QString::fromStdString(cloud->logFilePath().string()));
        ASSERT_TRUE(log.open(QIODevice::Append));
        for (int i = 0; i < 11; ++i)
            log.write((logLine(day.addSecs(i), i % 2 ? "RemoveTask" : "CloudStoreTask", file, "zip") + "\n")
                          .c_str());
        log.write(
            (logLine(now.addSecs(-60), "CloudStoreTask", now.addSecs(-25 * 3600), "zip") + "\n").c_str());
    }
    std::atomic<bool> uploadsDone{false};
    cloud->uploadQueue().addOperation([&] {
        while (!uploadsDone) std::this_thread::sleep_for(5ms);
    });
    const std::unique_ptr<void, std::function<void(void*)>> letGo(reinterpret_cast<void*>(1), [&](void*) {
        uploadsDone = true;
        cloud->uploadQueue().waitUntilAllOperationsAreFinished();
    });
    uitest::pointerTo({400, 300});
    manager->showStatusMenu();
    QMenu* menu = manager->menu();
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
    auto* statusMenu = testsupport::namedChild<QMenu>(menu, "cloudStatusMenuItem");
    ASSERT_TRUE(statusMenu);
    timers.advance(StatusMenuManager::pollInterval);
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !testsupport::namedChildren<QWidgetAction>(*statusMenu, "cloudSyncLogRow").isEmpty(); },
        testsupport::hangGuard));
    const QString logText = infoText(statusMenu);
    EXPECT_EQ(logText.count("UPLOAD") + logText.count("REMOVE"), 10) << logText.toStdString();
    EXPECT_TRUE(logText.startsWith(
        LogGroup{"CloudStoreTask", now.addSecs(-60), 1, std::nullopt, ""}.description().section(':', 0, 0)))
        << "newest first: " << logText.toStdString();
    // Right after the submenu's last separator, with one of its own before
    // "Open Log…".
    const QList<QAction*> rows = statusMenu->actions();
    ASSERT_EQ(rows.size(), 12);
    EXPECT_TRUE(rows.at(8)->isSeparator());
    EXPECT_EQ(rows.at(9)->objectName(), "cloudSyncLogRow");
    EXPECT_TRUE(rows.at(10)->isSeparator());
    EXPECT_TRUE(rows.at(11)->text().startsWith("Open Log"));
    timers.advance(StatusMenuManager::pollInterval);
    EXPECT_TRUE(statusMenu->menuAction()->text().startsWith(QString("Uploading: 1 left \u2013 ")));
    EXPECT_TRUE(statusMenu->menuAction()->text().endsWith("2d behind"))
        << statusMenu->menuAction()->text().toStdString();
    // Another parse replaces the row in its place.
    timers.advance(StatusMenuManager::pollInterval);
    testsupport::spin(200);
    EXPECT_EQ(testsupport::namedChildren<QWidgetAction>(*statusMenu, "cloudSyncLogRow").size(), 1);
    uitest::click(*menu, menu->actionGeometry(statusMenu->menuAction()).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return statusMenu->isVisible(); }, testsupport::hangGuard));
    testsupport::spin(300);
    uitest::screenShot("StatusMenu/cloud-sync-log");
    menu->close();
}

// --- The item on the StatusNotifierItem protocol ---

namespace {

using Watcher = testsupport::StatusNotifierWatcher;
using WatcherService = testsupport::StatusNotifierWatcherService;

QDBusMessage callItem(const QString& service, const QString& interface, const QString& member,
                      const QList<QVariant>& arguments) {
    return testsupport::callStatusNotifierItem(service, interface, member, arguments);
}

// The 22-pixel picture of the item's IconPixmap property (ARGB32 in
// network byte order).
QImage iconPixmap(const QString& service) {
    const auto reply = callItem(service, "org.freedesktop.DBus.Properties", "Get",
                                {"org.kde.StatusNotifierItem", "IconPixmap"});
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    const auto argument = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QImage found;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        if (width != statusItemSize || height != statusItemSize || data.size() != width * height * 4)
            continue;
        found = QImage(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(data.constData()) + 4 * (y * width + x);
                found.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
    }
    argument.endArray();
    return found;
}

QStringList menuTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            titles << "-";
        } else if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
            auto* row = qobject_cast<ToggleMenuItem*>(widgetAction->defaultWidget());
            titles << (row ? row->title()->text() : "?");
        } else {
            // A shortcut's text follows a tab.
            titles << action->text().section('\t', 0, 0);
        }
    }
    return titles;
}

}  // namespace

TEST_F(MenuBar, TheItemShowsItsPictureToTheHostAndOpensTheMenuOnActivate) {
    WatcherService watcher;
    ASSERT_TRUE(watcher.start());
    signedIn = true;
    link.answers = {true};
    GlobalKeybindPreferences viewerKeys;
    viewerKeys.control = viewerKeys.shift = true;
    viewerKeys.characters = "v";
    config->setMnemixShortcut(viewerKeys);
    make(0.5, true);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !watcher.watcher.items().isEmpty(); }, testsupport::hangGuard))
        << "the item registers with the desktop's watcher";
    const QString item = watcher.watcher.items().front();
    timers.advance(StatusMenuManager::pollInterval);
    testsupport::drainMainQueue();
    ASSERT_TRUE(manager->grabbingFrames());

    QImage shown;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            shown = iconPixmap(item);
            return shown == manager->currentImage().convertToFormat(QImage::Format_ARGB32);
        },
        testsupport::hangGuard))
        << "the host sees the composed picture";
    manager->setWarning(&StatusMenuWarnings::showSpaceWarning, true);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return iconPixmap(item) == manager->currentImage().convertToFormat(QImage::Format_ARGB32); },
        testsupport::hangGuard));
    uitest::shot(iconPixmap(item).scaled(88, 88), "StatusMenu/item-with-space-sign");
    manager->setWarning(&StatusMenuWarnings::showSpaceWarning, false);

    // A host's click: the menu opens where the pointer is.
    uitest::pointerTo({400, 300});
    callItem(item, "org.kde.StatusNotifierItem", "Activate", {400, 300});
    ASSERT_TRUE(testsupport::spinUntil([&] { return manager->menu() && manager->menu()->isVisible(); },
                                       testsupport::hangGuard));
    QMenu* menu = manager->menu();
    EXPECT_EQ(menuTitles(menu), (QStringList{"Open Ask",
                                             "Open Search",
                                             "Open Viewer",
                                             "-",
                                             "Extensions",
                                             "-",
                                             "Screen Capture",
                                             "Audio Capture",
                                             "-",
                                             "Cloud Sync",
                                             "-",
                                             "Display Floating Icon",
                                             "Full Screen Mode",
                                             "-",
                                             "Show Tutorial",
                                             "-",
                                             "Permissions",
                                             "Browser Extensions",
                                             "Settings",
                                             "-",
                                             "Log Out",
                                             "-",
                                             "Quit Pilvar"}));
    // The viewer's combination as the settings write it (Qt would say
    // "Meta+Shift+V"), and still its shortcut.
    QAction* viewer = menu->actions().at(2);
    EXPECT_EQ(viewer->text(), "Open Viewer\tShift+Super+V");
    EXPECT_EQ(viewer->shortcut(), QKeySequence(Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_V));
    ToggleMenuItem* capture =
        testsupport::namedChild<ToggleMenuItem>(manager->menu(), "screenCaptureMenuItem");
    ASSERT_TRUE(capture);
    EXPECT_TRUE(capture->toggle()->isChecked());
    uitest::screenShot("StatusMenu/menu-open");

    // The switch pauses: the busy spinner until the poll hears the
    // recorder stopped, then the switch shows off.
    link.answers = {true, false};
    uitest::click(*capture->toggle());
    ASSERT_TRUE(testsupport::spinUntil([&] { return config->recordingPaused(); }, testsupport::hangGuard));
    EXPECT_TRUE(testsupport::namedChild<BusyIndicator>(capture, "indicator")->isAnimating());
    EXPECT_FALSE(capture->toggle()->isVisible());
    uitest::screenShot("StatusMenu/pausing");
    EXPECT_EQ(link.requests(), (std::vector<std::string>{"isRunning", "isRunning", "stop"}));
    timers.advance(StatusMenuManager::pollInterval);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !manager->grabbingFrames(); }, testsupport::hangGuard));
    EXPECT_FALSE(testsupport::namedChild<BusyIndicator>(capture, "indicator")->isAnimating());
    EXPECT_TRUE(capture->toggle()->isVisible());
    EXPECT_FALSE(capture->toggle()->isChecked());
    uitest::screenShot("StatusMenu/paused");
    uitest::key("Escape");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !menu->isVisible(); }, testsupport::hangGuard));

    // A new click builds a new menu: the old rows are gone, the new ones
    // are padded once for the warning's image and follow the state.
    manager->setWarning(&StatusMenuWarnings::showRecorderWarning, true);
    callItem(item, "org.kde.StatusNotifierItem", "Activate", {400, 300});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return manager->menu() && manager->menu() != menu && manager->menu()->isVisible(); },
        testsupport::hangGuard));
    ASSERT_TRUE(manager->menu()->findChild<ToggleMenuItem*>("screenCaptureMenuItem"));
    EXPECT_NE(testsupport::namedChild<ToggleMenuItem>(manager->menu(), "screenCaptureMenuItem"), capture);
    EXPECT_FALSE(testsupport::namedChild<ToggleMenuItem>(manager->menu(), "screenCaptureMenuItem")
                     ->toggle()
                     ->isChecked());
    EXPECT_TRUE(
        testsupport::namedChild<ToggleMenuItem>(manager->menu(), "screenCaptureMenuItem")->extraPadding());
    RecorderStatus::shared().setIsScreenRecording(false);
    for (QAction* action : manager->menu()->actions())
        EXPECT_EQ(action->icon().isNull(), action->text() != "Permissions")
            << action->text().toStdString() << ": only the warned row shows a sign";
    uitest::screenShot("StatusMenu/menu-with-warning");
    uitest::key("Escape");
}

// A click on the "Browser Extensions" row opens the extension settings, or
// with the extension warning up the browser-extensions window.
// The "Extensions" submenu lists what runs as the menu opens, and a row
// runs its extension's function.
TEST_F(MenuBar, TheExtensionsSubmenuListsTheRunningExtensionsAndRunsTheirFunctions) {
    signedIn = true;
    make();
    const auto open = [&]() -> QMenu* {
        manager->showStatusMenu();
        QMenu* menu = manager->menu();
        if (!menu) return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Extensions") return action->menu();
        return nullptr;
    };
    const auto texts = [](QMenu* menu) {
        QStringList all;
        for (QAction* action : menu->actions()) all << action->text();
        return all;
    };
    QMenu* extensions = open();
    ASSERT_TRUE(extensions);
    EXPECT_EQ(texts(extensions), (QStringList{"Extension Manager", "", "No active extensions"}));

    menuExtensions = {
        {"Digest", {{"DIGEST", "Options", "digestOptions"}}, {{"DIGEST", "Summarize", "summarize"}}},
        {"Quiet", {}, {}}};
    extensions = open();
    ASSERT_TRUE(extensions);
    EXPECT_EQ(texts(extensions), (QStringList{"Extension Manager", "", "Digest", "Quiet"}));
    QMenu* digest = extensions->actions()[2]->menu();
    ASSERT_TRUE(digest);
    EXPECT_EQ(texts(digest), (QStringList{"Options", "Summarize"}));
    for (QAction* row : digest->actions()) row->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"DIGEST:digestOptions", "DIGEST:summarize"}));
    manager->menu()->close();
}

TEST_F(MenuBar, TheBrowserExtensionsRowOpensTheBrowserExtensionsWindow) {
    testsupport::ManualTimers checkerTimers;
    BrowserExtensionInstallChecker checker(
        [](std::function<void(std::optional<mnemix::Data>)>) { return true; }, checkerTimers.factory());
    int settingsOpened = 0;
    OnboardingServices onboarding;
    onboarding.config = config.get();
    onboarding.defaults = &defaults;
    onboarding.timers = timers.factory();
    onboarding.extensionChecker = &checker;
    onboarding.applicationFolders = QStringList{};
    onboarding.openExtensionSettings = [&] { ++settingsOpened; };
    onboarding.dockRetain = [] {};
    onboarding.dockRelease = [] {};
    // As the app wires the row.
    actions["showBrowserExtensionsView:"] = [&] {
        showBrowserExtensionsView(manager->showExtensionsWarning, onboarding);
    };
    signedIn = true;
    make();
    for (bool warning : {false, true}) {
        SCOPED_TRACE(warning ? "warning" : "no warning");
        manager->setWarning(&StatusMenuWarnings::showExtensionsWarning, warning);
        uitest::pointerTo({400, 300});
        manager->showStatusMenu();
        QMenu* menu = manager->menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
        QAction* row = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Browser Extensions") row = action;
        ASSERT_TRUE(row);
        uitest::click(*menu, menu->actionGeometry(row).center());
        if (!warning) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return settingsOpened == 1; }, testsupport::hangGuard));
            EXPECT_FALSE(OnboardingController::current());
            continue;
        }
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                auto* window = OnboardingController::current();
                return window && window->isVisible();
            },
            testsupport::hangGuard));
        EXPECT_EQ(OnboardingController::current()->objectName(), "browser-extensions-window");
        EXPECT_EQ(checker.startCount(), 1);
        EXPECT_EQ(settingsOpened, 1);
        testsupport::spin(300);
        uitest::screenShot("StatusMenu/browser-extensions-window");
    }
    delete OnboardingController::current();
    EXPECT_EQ(checker.startCount(), 0);
}

// A click on the "Permissions" row opens Settings on "Permissions &
// Extensions". The desktop's tray is the host's: here the item's host is
// the test's watcher, and the row is clicked in the menu it opens.
TEST_F(MenuBar, ThePermissionsRowOpensSettingsOnPermissionsAndExtensions) {
    auto& settings = SettingsController::shared();
    settings.setConfig(config.get());
    settings.setDockRetain([](bool) {});
    // As the app wires the row.
    actions["showPermissionsView:"] = [] {
        SettingsController::shared().show(SettingsGroup::ID::permissionsExtensions);
    };
    WatcherService watcher;
    ASSERT_TRUE(watcher.start());
    signedIn = true;
    make(0.5, true);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !watcher.watcher.items().isEmpty(); }, testsupport::hangGuard));
    uitest::pointerTo({400, 300});
    callItem(watcher.watcher.items().front(), "org.kde.StatusNotifierItem", "Activate", {400, 300});
    ASSERT_TRUE(testsupport::spinUntil([&] { return manager->menu() && manager->menu()->isVisible(); },
                                       testsupport::hangGuard));
    QMenu* menu = manager->menu();
    QAction* row = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Permissions") row = action;
    ASSERT_TRUE(row);
    uitest::click(*menu, menu->actionGeometry(row).center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return settings.window() && settings.window()->isVisible(); },
                                       testsupport::hangGuard));
    ASSERT_TRUE(settings.model() && settings.model()->selectedGroup());
    EXPECT_EQ(settings.model()->selectedGroup()->id, SettingsGroup::ID::permissionsExtensions);
    testsupport::spin(300);
    uitest::screenShot("StatusMenu/permissions-row-opened-settings");
    settings.window()->close();
    testsupport::spin(50);
    settings.setConfig(nullptr);
    settings.setDockRetain({});
}

// Opened with Alt held in the screen's bottom right corner, the long menu
// stays on the screen while its rows fill in; its head names this build.
TEST_F(MenuBar, TheOptionMenuStaysOnTheScreenAndNamesTheBuild) {
    modifiers = modifierFlags::option;
    make();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    uitest::pointerTo(screen.bottomRight() - QPoint(4, 4));
    manager->showStatusMenu();
    QMenu* menu = manager->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
    testsupport::spin(1500);
    EXPECT_TRUE(screen.contains(menu->geometry()))
        << menu->geometry().x() << "," << menu->geometry().y() << " " << menu->geometry().width() << "x"
        << menu->geometry().height();
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_FALSE(texts.join('\n').contains("Xcode")) << texts.join('\n').toStdString();
    EXPECT_TRUE(
        texts.filter(QRegularExpression(R"(^(GitHub: .+:\S+ \([0-9a-f]{7}\)|Pilvar \S+) \(ai\.t52\.meta\)$)"))
            .size() == 1)
        << texts.join('\n').toStdString();
    uitest::screenShot("StatusMenuManagerTest/option-menu-corner");
    menu->close();
}

TEST_F(MenuBar, TheOptionMenusInformationRowsArriveAfterTheBuild) {
    modifiers = modifierFlags::option;
    for (const char* name : {"2025.01.02-08.00.00", "2025.01.02-12.00.00", "2025.01.03-09.00.00"}) {
        QDir(recordings.path()).mkpath(name);
        QFile file(recordings.path() + "/" + name + "/frames.pts");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'x'));
    }
    installed = std::vector<std::map<std::string, std::string>>{
        {{"browserName", "Chrome"}, {"userAgent", "Mozilla/5.0 X11"}, {"extensionVersion", "1.2.0"}}};
    publishedVersions = nlohmann::json{{"chromeExtensionVersion", "1.3.0"}};
    make();
    manager->showStatusMenu();
    QMenu* menu = manager->menu();
    ASSERT_NE(menu, nullptr);
    QMenu* storage = submenuOf(menu, "Storage");
    QMenu* perDay = submenuOf(menu, "Storage/Day");
    QMenu* states = submenuOf(menu, "Browser Version Check");
    QMenu* connections = submenuOf(menu, "Browser Connections");
    QMenu* published = submenuOf(menu, "Published Extensions");
    QMenu* writers = submenuOf(menu, "Active MovieWriters");
    for (QMenu* sub : {storage, perDay, states, connections, published, writers}) ASSERT_NE(sub, nullptr);

    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return !infoText(storage).isEmpty() && !infoText(perDay).isEmpty() &&
                   !infoText(states).isEmpty() && !infoText(connections).isEmpty() &&
                   !infoText(published).isEmpty() && !infoText(writers).isEmpty();
        },
        testsupport::hangGuard));
    const QStringList storageLines = infoText(storage).split('\n');
    EXPECT_EQ(storageLines.value(0), "Path: " + recordings.path());
    EXPECT_EQ(storageLines.size(), 9) << infoText(storage).toStdString();
    EXPECT_TRUE(storageLines.value(1).startsWith("Total: "));
    EXPECT_TRUE(
        QRegularExpression(R"(^Storage/Day \(2 days, \d+kb avg\)$)").match(perDay->title()).hasMatch())
        << perDay->title().toStdString();
    const QStringList days = infoText(perDay).split('\n');
    ASSERT_EQ(days.size(), 2);
    EXPECT_TRUE(days[0].startsWith("2025.01.02 2 ")) << days[0].toStdString();
    EXPECT_TRUE(days[1].startsWith("2025.01.03 1 ")) << days[1].toStdString();
    EXPECT_EQ(states->title(), "Browser Version Check (1)");
    EXPECT_EQ(infoText(states), "'Chrome' state:'unkown' running:'1.2.0' published:'1.3.0' ");
    EXPECT_EQ(connections->title(), "Browser Connections (1)");
    EXPECT_EQ(infoText(connections), "'Chrome' '1.2.0' 'Mozilla/5.0 X11'");
    EXPECT_EQ(published->title(), "Published Extensions (1)");
    EXPECT_EQ(infoText(published), "'chrome' '1.3.0'");
    EXPECT_EQ(infoText(writers).toStdString(), movieWriters);
    // The rows keep their columns: a fixed-pitch font of size 12.
    for (QAction* action : storage->actions())
        if (auto* row = qobject_cast<QWidgetAction*>(action)) {
            const QFontInfo font(row->defaultWidget()->font());
            EXPECT_TRUE(font.fixedPitch());
            EXPECT_EQ(row->defaultWidget()->font().pointSize(), 12);
            EXPECT_FALSE(row->isEnabled());
        }

    // The storage rows open from the menu under the pointer.
    ASSERT_TRUE(testsupport::spinUntil([&] { return menu->isVisible(); }, testsupport::hangGuard));
    QAction* storageRow = storage->menuAction();
    uitest::pointerTo(menu->mapToGlobal(menu->actionGeometry(storageRow).center()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return storage->isVisible(); }, testsupport::hangGuard));
    testsupport::spin(100);
    uitest::screenShot("StatusMenuManagerTest/storage-rows");
    menu->close();

    // Without a storage manager, without the recorder's extensions and
    // without published versions.
    config->setRequiredFreeSpace(std::string("100%"));
    installed.reset();
    publishedVersions.reset();
    manager->showStatusMenu();
    menu = manager->menu();
    storage = submenuOf(menu, "Storage");
    states = submenuOf(menu, "Browser Version Check");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !infoText(storage).isEmpty(); }, testsupport::hangGuard));
    EXPECT_EQ(infoText(storage), "error starting storagemanager");
    testsupport::drainMainQueue();
    EXPECT_EQ(states->title(), "Browser Version Check") << "a failed fetch leaves the title";
    EXPECT_TRUE(states->actions().isEmpty());
    menu->close();
}
