// test-labels: display backend s3 keyring
// The storage group's first page over the real storage session and its
// offline-movie manager: cloud sync, retention, the limits and the movie
// files kept locally.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <fstream>

#include "StorageSettingsSupport.h"
#include "ask/LLMRegistry.h"
#include "cloud/AppCloudSession.h"
#include "offline/MovieOfflineManager.h"
#include "offline/StorageUsage.h"
#include "settings/SettingsGeneralTiles.h"
#include "settings/SettingsStorageSetup.h"
#include "settings/views/SettingsRows.h"
#include "settings/views/SettingsStorageTilesView.h"
#include "ui/Buttons.h"
#include "ui/TextFields.h"

namespace tavrinox {
namespace {

using namespace storagesettingstest;
using ID = SettingsGroup::ID;

class StoragePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        configureHttpBackend();
        testsupport::backendControl("reset");
        testsupport::backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
        testsupport::s3RigControl(R"({"reset": true})");
        rig = std::make_unique<StorageSettingsRig>();
    }
    void TearDown() override {
        if (rig && rig->session && rig->session->user()) rig->session->logout();
        rig.reset();
    }

    // The page's blocks: tiles, cloud list, local data, destinations.
    SettingsListContent& list(int index) {
        auto page = SettingsController::shared().model()->group(ID::storage)->selectedPage();
        return static_cast<SettingsListContent&>(*page->content().at(static_cast<std::size_t>(index)));
    }
    SettingsRowItem& cloudRow(int index) { return *list(1).rows.at(static_cast<std::size_t>(index)); }
    QWidget* rowView(const QString& title) {
        for (auto* row : SettingsController::shared().window()->findChildren<SettingsRowBase*>())
            for (auto* label : row->findChildren<QLabel*>())
                if (label->text() == title) return row;
        return nullptr;
    }

    // The page's statistics, following `session`'s figures.
    void followingStats(CloudStatsSession* session) {
        StorageStatsEnvironment environment;
        environment.defaults = &rig->defaults;
        environment.baseFolder = [this] { return rig->config->baseURL(); };
        environment.activeSession = [session] { return session; };
        rig->stats = std::make_unique<StorageStatsManager>(environment);
        rig->stats->followCloudSession();
    }

    std::unique_ptr<StorageSettingsRig> rig;
};

TEST_F(StoragePageTest, TheSessionStatesShowTheirRowsAndEnabledFlags) {
    enum class State { none, noManager, managerWithStorage, managerWithoutStorage };
    struct Expect {
        State state;
        bool paused;
        std::size_t localRows;
        bool refresh;
        bool numbersEnabled;
    };
    const Expect table[] = {
        {State::none, true, 3, false, false},
        {State::none, false, 3, false, false},
        {State::noManager, true, 3, false, false},
        {State::noManager, false, 3, false, false},
        {State::managerWithStorage, true, 5, true, true},
        {State::managerWithStorage, false, 5, true, false},
        {State::managerWithoutStorage, true, 5, true, false},
        {State::managerWithoutStorage, false, 5, true, false},
    };
    State reached = State::none;
    for (const Expect& row : table) {
        if (row.state != reached) {
            if (row.state == State::noManager) {
                rig->startSession();
                rig->signIn();
            } else if (row.state == State::managerWithStorage) {
                rig->connectFolder();
            } else if (row.state == State::managerWithoutStorage) {
                // Signed out, the manager stays (paused) without a storage.
                rig->session->logout();
                ASSERT_TRUE(spinUntil([&] { return !rig->session->localConfiguredStorage(); }));
                ASSERT_TRUE(rig->session->movieOfflineManager());
            }
            reached = row.state;
        }
        rig->config->setCloudSyncPaused(row.paused);
        rig->openWindow(ID::storage);
        const std::string what =
            "state " + std::to_string(int(row.state)) + " paused " + std::to_string(row.paused);
        EXPECT_EQ(list(2).header.col1, "Local data") << what;
        EXPECT_EQ(list(2).rows.size(), row.localRows) << what;
        EXPECT_EQ(bool(list(2).header.col3Action), row.refresh) << what;
        EXPECT_EQ(list(2).header.col3, row.refresh ? QString::fromUtf8("\u21ba Refresh") : QString()) << what;
        EXPECT_EQ(static_cast<SettingsBoolItem&>(cloudRow(0)).isOn(), !row.paused) << what;
        EXPECT_EQ(cloudRow(1).isEnabled(), row.numbersEnabled) << what;
        EXPECT_EQ(cloudRow(2).isEnabled(), row.numbersEnabled) << what;
        if (row.paused && row.state == State::managerWithStorage) rig->shot("page-manager-paused");
        if (row.state == State::none && row.paused) rig->shot("page-no-session");
        rig->closeWindow();
    }
}

// At the window's default size every control of every page can be
// reached: none reaches past the page's right edge (the page never scrolls
// sideways), and each page's last control lies inside the viewport once
// the page is scrolled to its end. The storage page as a newcomer meets
// it: signed in, a folder connected, its figures and "Disconnect" shown.
TEST_F(StoragePageTest, EveryControlOfEveryPageIsReachableAtTheDefaultSize) {
    rig->startSession();
    rig->signIn();
    // Named as the folder form names a destination: a new UUID.
    rig->connectFolder(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // The integrations page with a server of the user's own.
    LLMRegistry registry(platform::makeSystemSecretStore("pilvar.storage.page.test"));
    registry.setCustomBackends({std::make_shared<CustomLLMBackend>("own")});
    rig->services.llmRegistry = &registry;
    rig->services.llmsFile = [this] {
        return std::filesystem::path(rig->dir.path().toStdString()) / "llms.json";
    };
    QWidget* window = rig->openWindow(ID::general);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->size(), QSize(1280, 800));
    const auto describe = [](QWidget* w) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        return (QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName() + " \"" +
                text.left(40) + "\"")
            .toStdString();
    };
    for (const auto& group : SettingsController::shared().model()->groups()) {
        SCOPED_TRACE(std::string(rawValue(group->id)));
        SettingsController::shared().show(group->id);
        testsupport::spin(100);
        auto* page = window->findChild<SettingsContentView*>();
        ASSERT_TRUE(page);
        QWidget* column = page->widget();
        // The controls and the texts the user reads, as shown.
        std::vector<QWidget*> controls;
        for (QWidget* w : column->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(column) || w->width() == 0 || w->height() == 0) continue;
            const auto* label = qobject_cast<QLabel*>(w);
            if ((label && !label->text().isEmpty()) || qobject_cast<QAbstractButton*>(w) ||
                qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w))
                controls.push_back(w);
        }
        rig->shot("default-size-" + std::string(rawValue(group->id)));
        ASSERT_FALSE(controls.empty());
        QWidget* last = nullptr;
        int lastBottom = -1;
        for (QWidget* w : controls) {
            const QRect box(w->mapTo(column, QPoint(0, 0)), w->size());
            EXPECT_LE(box.right(), page->viewport()->width() - 1)
                << describe(w) << " is cut off at the right";
            if (box.bottom() > lastBottom) {
                lastBottom = box.bottom();
                last = w;
            }
        }
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        testsupport::spin(50);
        const QRect shown(QPoint(0, 0), page->viewport()->size());
        const QRect end(last->mapTo(page->viewport(), QPoint(0, 0)), last->size());
        EXPECT_TRUE(shown.contains(end)) << describe(last) << " cannot be scrolled to";
        rig->shot("default-size-" + std::string(rawValue(group->id)) + "-end");
    }
    // The window's model holds the registry: it goes first.
    rig->closeWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// "Kept in Your Bucket" is what the connected folder holds of the
// recordings, also as it fills while the page is open.
TEST_F(StoragePageTest, TheRemoteTileShowsWhatTheConnectedFolderHolds) {
    rig->startSession();
    rig->signIn();
    rig->connectFolder();
    AppCloudSession cloud(*rig->session);
    followingStats(&cloud);
    // The recordings' part of the folder: "recordings-<their id>".
    std::filesystem::path recordings;
    for (const auto& entry :
         std::filesystem::directory_iterator(rig->dir.path().toStdString() + "/destination"))
        if (entry.is_directory() && entry.path().filename().string().starts_with("recordings-"))
            recordings = entry.path();
    ASSERT_FALSE(recordings.empty());
    const auto held = [&] {
        std::int64_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(recordings))
            if (entry.is_regular_file()) bytes += static_cast<std::int64_t>(entry.file_size());
        return bytes;
    };
    rig->openWindow(ID::storage);
    auto* remote = testsupport::namedChild<TileView>(SettingsController::shared().view(), "remoteTile");
    const auto shows = [&](std::int64_t bytes) {
        return remote->title()->text() == settingsBytesText(bytes) &&
               testsupport::namedChild<QLabel>(remote, "subtitle")->text() == "Kept in Your Bucket";
    };
    ASSERT_TRUE(spinUntil([&] { return shows(held()); }, testsupport::hangGuard))
        << remote->title()->text().toStdString() << " / "
        << testsupport::namedChild<QLabel>(remote, "subtitle")->text().toStdString() << " for " << held();
    // Uploaded while the page shows.
    std::filesystem::create_directories(recordings / "segments");
    std::ofstream(recordings / "segments" / "upload-1", std::ios::binary) << std::string(6'500'000, 'x');
    ASSERT_GT(held(), 6'500'000);
    ASSERT_TRUE(spinUntil([&] { return shows(held()); }, testsupport::hangGuard))
        << remote->title()->text().toStdString() << " for " << held();
    rig->shot("remote-tile-follows-the-folder");

    // Disconnected while the page shows: nothing is said of the folder any
    // more, neither its bytes nor its sync status nor the files kept for it.
    const QString before = remote->title()->text();
    auto page = SettingsController::shared().model()->group(ID::storage)->selectedPage();
    auto destinations = std::dynamic_pointer_cast<SettingsStorageBackendContent>(page->content().at(3));
    ASSERT_TRUE(destinations);
    destinations->disconnectStorage();
    ASSERT_FALSE(rig->session->movieOfflineManager());
    auto& kept = static_cast<SettingsStorageStatItem&>(*list(2).rows.at(3));
    EXPECT_TRUE(spinUntil(
        [&] {
            return testsupport::namedChild<QLabel>(remote, "subtitle")->text() == "Not Configured" &&
                   kept.displayValue() == "No storage connected";
        },
        testsupport::hangGuard))
        << remote->title()->text().toStdString() << " / "
        << testsupport::namedChild<QLabel>(remote, "subtitle")->text().toStdString() << " / "
        << kept.displayValue().toStdString();
    EXPECT_NE(remote->title()->text(), before);
    EXPECT_FALSE(kept.isEnabled());
    // Nothing to clear: no Clear button that looks live.
    for (const char* title : {"All locally preserved movie files", "Cached movie files"}) {
        auto* row = qobject_cast<SettingsViewStorageStatRow*>(rowView(QString::fromUtf8(title)));
        ASSERT_TRUE(row) << title;
        EXPECT_FALSE(row->clearButton()->isVisible()) << title;
    }
    rig->shot("after-disconnect");
    SettingsController::shared().show(ID::general);
    rig->shot("general-after-disconnect");
}

TEST_F(StoragePageTest, CloudSyncPausesTheRealManagerAndFollowsTheMenu) {
    rig->startSession();
    rig->connectFolder();
    auto manager = rig->session->movieOfflineManager();
    // A manager left paused while the setting says sync runs shows sync
    // off, and the switch turns both on.
    rig->config->setCloudSyncPaused(false);
    manager->setPaused(true);
    rig->openWindow(ID::storage);
    {
        auto* syncRow = qobject_cast<SettingsViewBoolRow*>(rowView("Cloud sync"));
        ASSERT_TRUE(syncRow);
        EXPECT_FALSE(syncRow->toggle()->isChecked());
        click(syncRow->toggle());
        EXPECT_FALSE(rig->config->cloudSyncPaused());
        EXPECT_FALSE(manager->paused());
    }
    rig->closeWindow();
    rig->toggles = 0;

    rig->config->setCloudSyncPaused(true);
    manager->setPaused(true);
    rig->openWindow(ID::storage);
    auto* syncRow = qobject_cast<SettingsViewBoolRow*>(rowView("Cloud sync"));
    ASSERT_TRUE(syncRow);
    click(syncRow->toggle());
    EXPECT_EQ(rig->toggles, 1);
    EXPECT_FALSE(rig->config->cloudSyncPaused());
    EXPECT_FALSE(manager->paused());
    // Running, the retention rows are closed.
    ASSERT_TRUE(spinUntil([&] { return !cloudRow(1).isEnabled(); }));
    click(syncRow->toggle());
    EXPECT_EQ(rig->toggles, 2);
    EXPECT_TRUE(manager->paused());
    ASSERT_TRUE(spinUntil([&] { return cloudRow(1).isEnabled() && cloudRow(2).isEnabled(); }));

    // From the menu: the row follows and does not toggle again.
    setCloudSyncing(*rig->config, true);
    EXPECT_FALSE(manager->paused());
    ASSERT_TRUE(spinUntil([&] { return syncRow->toggle()->isChecked(); }));
    testsupport::spin(100);
    EXPECT_EQ(rig->toggles, 2);
    EXPECT_FALSE(rig->config->cloudSyncPaused());
    EXPECT_FALSE(cloudRow(1).isEnabled());
    setCloudSyncing(*rig->config, false);
    ASSERT_TRUE(spinUntil([&] { return !syncRow->toggle()->isChecked(); }));
    EXPECT_EQ(rig->toggles, 2);
    EXPECT_TRUE(manager->paused());
}

TEST_F(StoragePageTest, RetentionCacheAndLimitsWriteTheirKeysAndTheRecorder) {
    rig->startSession();
    rig->connectFolder();
    rig->config->setCloudSyncPaused(true);
    rig->openWindow(ID::storage);
    auto typeInRow = [&](const QString& title, const QString& text) {
        auto* row = rowView(title);
        ASSERT_TRUE(row) << title.toStdString();
        auto* field = row->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        click(field);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        testsupport::spin(20);
    };
    typeInRow("Retention period", "12");
    EXPECT_EQ(rig->config->retentionPeriod(), 12);
    EXPECT_EQ(rig->defaults.integerValue("retentionPeriod"), 12);
    EXPECT_EQ(mnemix::offline::MovieOfflineManager::retentionPeriod.load(), 12);
    typeInRow("Cache time-to-live", "4");
    EXPECT_EQ(rig->config->cacheTimeToLive(), 4);
    EXPECT_EQ(mnemix::offline::MovieOfflineManager::cacheTimeToLive.load(), 4);
    // A negative number changes nothing.
    static_cast<SettingsNumberItem&>(cloudRow(1)).setValue(-1);
    EXPECT_EQ(rig->config->retentionPeriod(), 12);

    const QString minimum = "Disk space required for continuous recording";
    struct Case {
        QString typed;
        std::optional<std::string> stored;
        bool understood;
    } cases[] = {
        {" 5 GB ", " 5 GB ", true}, {"   ", std::nullopt, true}, {"10%", "10%", true},
        {"5 GiB", "10%", false},    {"abc", "10%", false},       {"200 MB", "200 MB", true},
    };
    for (const Case& c : cases) {
        const std::size_t sent = rig->sentLimits.size();
        typeInRow(minimum, c.typed);
        EXPECT_EQ(rig->config->minimumFreeSpace(), c.stored) << c.typed.toStdString();
        auto* description = rowView(minimum)->findChildren<QLabel*>().at(1);
        EXPECT_EQ(description->text().contains("is not understood"), !c.understood)
            << description->text().toStdString();
        if (c.understood) {
            ASSERT_EQ(rig->sentLimits.size(), sent + 1) << c.typed.toStdString();
            EXPECT_EQ(rig->sentLimits.back().minimum, c.stored);
        } else {
            EXPECT_EQ(rig->sentLimits.size(), sent) << c.typed.toStdString();
            rig->shot("limit-not-understood");
        }
    }
    EXPECT_EQ(rig->defaults.stringValue("minimumFreeSpace"), "200 MB");
    typeInRow("Maximum disk space used", "   ");
    EXPECT_FALSE(rig->defaults.object("maximumUsedSpace").has_value());
}

TEST_F(StoragePageTest, TheLocallyKeptFiguresAndTheirClearing) {
    rig->startSession();
    rig->connectFolder();
    // The figures as the statistics manager publishes them: 10 GB kept, of
    // which 4 GB in low resolution, then a moment where the low-resolution
    // part arrived first.
    struct Usage : SyncedUsage {
        State state() const override { return State::idle; }
        Figures figures() const override { return figures_; }
        void refresh() override { ++refreshes; }
        Figures figures_{10'000'000'000, 4'000'000'000, 700'000'000, 0};
        int refreshes = 0;
    } usage;
    struct Session : CloudStatsSession {
        SyncedUsage* usage;
        SyncedUsage* storageUsage() override { return usage; }
        bool usesManagedStorageQuota() const override { return false; }
        void getStorageStat(std::function<void(std::optional<StatResponse>)> done) override {
            done(std::nullopt);
        }
        std::shared_ptr<mnemix::Storage> localConfiguredStorage() const override { return nullptr; }
        QString storageSize() const override { return {}; }
        QString syncProgressText() const override { return {}; }
    } figures;
    figures.usage = &usage;
    followingStats(&figures);
    ASSERT_TRUE(spinUntil([&] { return rig->stats->syncedLastUpdated().has_value(); }));

    rig->openWindow(ID::storage);
    auto& kept = static_cast<SettingsStorageStatItem&>(*list(2).rows.at(3));
    auto& cached = static_cast<SettingsStorageStatItem&>(*list(2).rows.at(4));
    EXPECT_EQ(kept.title, "All locally preserved movie files");
    EXPECT_EQ(kept.displayValue(), "6 GB");
    EXPECT_EQ(cached.displayValue(), "700 MB");
    rig->shot("local-figures");

    usage.figures_ = {1'000'000'000, 4'000'000'000, 700'000'000, 0};
    emit usage.figuresChanged();
    ASSERT_TRUE(spinUntil([&] { return kept.displayValue() != "6 GB"; }));
    EXPECT_EQ(kept.displayValue(), "Zero KB");
    // Uploads go on while the page is open: the kept files are measured
    // again.
    const int refreshed = usage.refreshes;
    EXPECT_TRUE(spinUntil([&] { return usage.refreshes > refreshed; }, testsupport::hangGuard));

    // "Clear" asks first; Confirm clears the manager's kept files.
    auto* row = qobject_cast<SettingsViewStorageStatRow*>(rowView("All locally preserved movie files"));
    ASSERT_TRUE(row);
    click(row->clearButton());
    AlertView* confirmation = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* view = alertViewIn(top);
                view && top->isVisible() &&
                view->infoLabel()->text() ==
                    "Remove all locally stored files? This might affect viewing speed.")
                confirmation = view;
        return confirmation != nullptr;
    }));
    testsupport::saveScreenScreenshot("StorageSettings-clear-confirmation");
    std::atomic<bool> invalidated{false};
    QObject::connect(rig->session->movieOfflineManager()->storageUsage().get(),
                     &mnemix::offline::StorageUsage::willChange, [&] { invalidated = true; });
    QPushButton* confirm = nullptr;
    for (QPushButton* button : testsupport::namedChildren<QPushButton>(*confirmation, "alertButton"))
        if (button->text() == "Confirm") confirm = button;
    click(confirm);
    EXPECT_TRUE(spinUntil([&] { return invalidated.load(); }));
}

TEST_F(StoragePageTest, TheBackupTreeRowAndTheRefreshAction) {
    rig->startSession();
    rig->connectFolder();
    const std::filesystem::path tree = rig->config->baseURL() / "BackupTree" / "recordings" / "day";
    std::filesystem::create_directories(tree);
    const auto write = [&](const char* name, std::size_t bytes) {
        std::ofstream(tree / name, std::ios::binary) << std::string(bytes, 'x');
    };
    write("movie-high.mov", 3000);
    // The statistics of the app: they follow the session's manager.
    AppCloudSession cloud(*rig->session);
    followingStats(&cloud);
    // The first measurement ends before the page asks for another.
    ASSERT_TRUE(spinUntil([&] { return rig->stats->syncedState() == StorageStatsManager::State::idle; }));
    testsupport::spin(200);

    rig->openWindow(ID::storage);
    ASSERT_EQ(list(2).rows.size(), 6u);
    auto& backup = static_cast<SettingsStorageStatItem&>(*list(2).rows.at(5));
    EXPECT_EQ(backup.title, "Backup tree (dev)");
    // Measured as the disk holds it (blocks, the folders too).
    const QString calculating = QString::fromUtf8("Calculating\u2026");
    ASSERT_TRUE(spinUntil([&] { return backup.displayValue() != calculating; }));
    const QString before = backup.displayValue();
    EXPECT_NE(before, "Zero KB");

    // Refresh measures again: the manager's usage, then the cloud, the data
    // folder and the backup tree.
    write("movie-half.mov", 400'000);
    std::atomic<bool> usageMeasured{false};
    QObject::connect(rig->session->movieOfflineManager()->storageUsage().get(),
                     &mnemix::offline::StorageUsage::willChange, [&] { usageMeasured = true; });
    const auto folderMeasured = rig->stats->dataFolderLastUpdated();
    auto* refresh = find<QAbstractButton>("listHeaderAction");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->text(), QString::fromUtf8("\u21ba Refresh"));
    click(refresh);
    EXPECT_TRUE(spinUntil([&] {
        return backup.displayValue() != before && backup.displayValue() != calculating;
    })) << backup.displayValue().toStdString();
    EXPECT_TRUE(backup.displayValue().endsWith(" KB")) << backup.displayValue().toStdString();
    EXPECT_TRUE(spinUntil([&] { return usageMeasured.load(); }));
    EXPECT_TRUE(spinUntil([&] { return rig->stats->dataFolderLastUpdated() != folderMeasured; }));
    auto* row = qobject_cast<SettingsViewStorageStatRow*>(rowView("Backup tree (dev)"));
    ASSERT_TRUE(row);
    for (QWidget* w = row; w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(row);
    rig->shot("backup-tree-row");

    // Clearing asks first, then removes the tree; the row shows nothing kept.
    click(row->clearButton());
    AlertView* confirmation = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* view = alertViewIn(top);
                view && top->isVisible() &&
                view->infoLabel()->text() == "Remove local backup files? This operation is not reversible.")
                confirmation = view;
        return confirmation != nullptr;
    }));
    QPushButton* confirm = nullptr;
    for (QPushButton* button : testsupport::namedChildren<QPushButton>(*confirmation, "alertButton"))
        if (button->text() == "Confirm") confirm = button;
    click(confirm);
    EXPECT_TRUE(spinUntil([&] { return !std::filesystem::exists(rig->config->baseURL() / "BackupTree"); }));
    EXPECT_TRUE(spinUntil([&] { return backup.displayValue() == "Zero KB"; }))
        << backup.displayValue().toStdString();
    rig->closeWindow();
    rig->stats.reset();
}

TEST_F(StoragePageTest, OpeningAndClosingTheWindowLeavesNoSubscriptionBehind) {
    rig->startSession();
    rig->connectFolder();
    struct Counting : StorageStatsManager {
        using StorageStatsManager::StorageStatsManager;
        int connections() const { return receivers(SIGNAL(changed())); }
    };
    StorageStatsEnvironment environment;
    environment.defaults = &rig->defaults;
    environment.baseFolder = [&] { return rig->config->baseURL(); };
    environment.activeSession = [] { return nullptr; };
    auto counting = std::make_unique<Counting>(environment);
    Counting* stats = counting.get();
    rig->stats = std::move(counting);
    rig->openWindow(ID::storage);
    rig->closeWindow();
    const int once = stats->connections();
    for (int i = 0; i < 20; ++i) {
        rig->openWindow(ID::storage);
        rig->closeWindow();
    }
    EXPECT_EQ(stats->connections(), once);
}

}  // namespace
}  // namespace tavrinox
