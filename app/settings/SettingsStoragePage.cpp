#include "SettingsStoragePage.h"

#include <QTimer>
#include <system_error>

#include "SettingsGeneralTiles.h"
#include "SettingsStorageSetup.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/Units.h"
#include "offline/MovieOfflineManager.h"
#include "offline/StorageUsage.h"

namespace tavrinox {

namespace {

using mnemix::cloud::DozaDidIzaduva;

const QString statCalculatingText = QString::fromUtf8("Calculating\u2026");

QString storageBytesText(std::uint64_t bytes) {
    return QString::fromStdString(mnemix::byteCountString(bytes, mnemix::CountStyle::file));
}

std::shared_ptr<mnemix::offline::MovieOfflineManager> activeOfflineManager() {
    auto* session = DozaDidIzaduva::active();
    return session ? session->movieOfflineManager() : nullptr;
}

}  // namespace

void setCloudSyncing(AppConfig& config, bool on) {
    config.setCloudSyncPaused(!on);
    if (auto manager = activeOfflineManager()) manager->setPaused(!on);
}

bool cloudSyncOn(const AppConfig& config) {
    auto* session = DozaDidIzaduva::active();
    const auto manager = session ? session->movieOfflineManager() : nullptr;
    // A manager the session paused at a sign-out has nothing to sync to:
    // there the setting alone shows.
    const bool held = manager && manager->paused() && session->localConfiguredStorage();
    return !config.cloudSyncPaused() && !held;
}

StorageLimitText storageLimitText(const QString& typed) {
    if (typed.trimmed().isEmpty()) return {std::nullopt, true};
    const std::string text = typed.toStdString();
    return {text, mnemix::parseUnit(text).has_value()};
}

SettingsStoragePage::SettingsStoragePage(AppConfig& config, SettingsStorageSources sources,
                                         SettingsGroup* group, QObject* parent)
    : QObject(parent), config_(config), sources_(std::move(sources)) {
    content_.push_back(cloudList());
    content_.push_back(localDataList());
    content_.push_back(std::make_shared<SettingsStorageBackendContent>(group));
}

std::shared_ptr<SettingsContent> SettingsStoragePage::cloudList() {
    cloudSync_ = std::make_shared<SettingsBoolItem>(
        QStringLiteral("Cloud sync"), QStringLiteral("Offload screen data to the encrypted cloud storage."),
        cloudSyncOn(config_), [this](bool v, const SettingsBoolItem::SetBack&) {
            // The observation below sets the row after a pause from the
            // menu: that must not set it again.
            if (v == cloudSyncOn(config_)) return;
            if (sources_.setCloudSyncing) sources_.setCloudSyncing(v);
        });
    cloudSync_->startObserving();
    retention_ = std::make_shared<SettingsNumberItem>(
        QStringLiteral("Retention period"),
        QStringLiteral(
            "Amount of the past days to preserve data locally. Should be positive or 0. (30 by default)."),
        config_.retentionPeriod(), [this](std::int64_t v) {
            if (v < 0) return;
            config_.setRetentionPeriod(v);
            mnemix::offline::MovieOfflineManager::retentionPeriod = v;
        });
    retention_->startObserving();
    cacheTime_ = std::make_shared<SettingsNumberItem>(
        QStringLiteral("Cache time-to-live"),
        QStringLiteral("Amount of days to preserve locally cached videos if they are beyond the retention "
                       "period. Should be positive or 0. (1 by default)."),
        config_.cacheTimeToLive(), [this](std::int64_t v) {
            if (v < 0) return;
            config_.setCacheTimeToLive(v);
            mnemix::offline::MovieOfflineManager::cacheTimeToLive = v;
        });
    cacheTime_->startObserving();
    applyEnabledRule();

    // The observation is this page's and ends with it; it reports on the
    // setter's thread, the rows change on the main thread.
    pauseObservation_ = config_.observe([this](const std::string& property) {
        if (property != "cloudSyncPaused") return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                cloudSync_->setIsOn(cloudSyncOn(config_));
                applyEnabledRule();
            },
            Qt::QueuedConnection);
    });
    if (auto* session = DozaDidIzaduva::active()) {
        connect(session, &DozaDidIzaduva::movieOfflineManagerChanged, this, [this] { applyEnabledRule(); });
        connect(session, &DozaDidIzaduva::changed, this, [this] { applyEnabledRule(); });
    }
    return std::make_shared<SettingsListContent>(
        SettingsListContent::Header{QStringLiteral("Title"), QStringLiteral("Description"), QString(), {}},
        std::vector<std::shared_ptr<SettingsRowItem>>{cloudSync_, retention_, cacheTime_});
}

void SettingsStoragePage::applyEnabledRule() {
    auto* session = DozaDidIzaduva::active();
    const bool enabled = config_.cloudSyncPaused() && session && session->localConfiguredStorage();
    retention_->setEnabled(enabled);
    cacheTime_->setEnabled(enabled);
}

std::shared_ptr<SettingsContent> SettingsStoragePage::localDataList() {
    using Getter = std::optional<std::string> (AppConfig::*)() const;
    using Setter = void (AppConfig::*)(std::optional<std::string>);
    struct Limit {
        const char* title;
        const char* description;
        Getter get;
        Setter set;
    };
    const Limit limits[] = {
        {"Disk space required for continuous recording",
         "Recording will stop below this limit. (Default: 5 GB)", &AppConfig::minimumFreeSpace,
         &AppConfig::setMinimumFreeSpace},
        {"Disk space required for running the application", "Application will terminate. (Default: 100 MB)",
         &AppConfig::requiredFreeSpace, &AppConfig::setRequiredFreeSpace},
        {"Maximum disk space used",
         "Recording will stop when limit is reached. (Defaults to checking the free space only)",
         &AppConfig::maximumUsedSpace, &AppConfig::setMaximumUsedSpace},
    };
    std::vector<std::shared_ptr<SettingsRowItem>> rows;
    for (const Limit& limit : limits) {
        const QString description = QString::fromUtf8(limit.description);
        // A text the recorder cannot read would leave it on its default
        // while the row shows the limit as set: it is not stored.
        auto self = std::make_shared<std::weak_ptr<SettingsTextItem>>();
        auto item = std::make_shared<SettingsTextItem>(
            QString::fromUtf8(limit.title), description,
            QString::fromStdString((config_.*limit.get)().value_or(std::string())),
            [config = &config_, self, description, set = limit.set](const QString& typed) {
                const auto item = self->lock();
                const StorageLimitText limit = storageLimitText(typed);
                if (!limit.understood) {
                    if (item)
                        item->setDescription(
                            QStringLiteral("\"%1\" is not understood: the limit is unchanged. %2")
                                .arg(typed, description));
                    return;
                }
                if (item) item->setDescription(description);
                (config->*set)(limit.stored);
            });
        *self = item;
        item->startObserving();
        rows.push_back(item);
    }

    StorageStatsManager* stats = sources_.stats ? sources_.stats() : nullptr;
    auto* session = DozaDidIzaduva::active();
    const bool withStats = stats && session && session->movieOfflineManager();
    if (withStats) {
        retained_ = std::make_shared<SettingsStorageStatItem>(
            QStringLiteral("All locally preserved movie files"), QString(), statCalculatingText,
            [] {
                if (auto manager = activeOfflineManager()) manager->clearRetained();
            },
            QStringLiteral("Remove all locally stored files? This might affect viewing speed."));
        cached_ = std::make_shared<SettingsStorageStatItem>(
            QStringLiteral("Cached movie files"), QString(), statCalculatingText,
            [] {
                if (auto manager = activeOfflineManager()) manager->clearCached();
            },
            std::nullopt);
        rows.push_back(retained_);
        rows.push_back(cached_);
        std::error_code ignored;
        if (stats->backupTreeExists() || std::filesystem::exists(config_.baseURL() / "BackupTree", ignored)) {
            QPointer<StorageStatsManager> manager(stats);
            backup_ = std::make_shared<SettingsStorageStatItem>(
                QStringLiteral("Backup tree (dev)"), QString(), statCalculatingText,
                [this, manager] {
                    if (!manager) return;
                    manager->removeBackupTree();
                    QTimer::singleShot(0, this, [this] { backup_->setDisplayValue(storageBytesText(0)); });
                },
                QStringLiteral("Remove local backup files? This operation is not reversible."));
            rows.push_back(backup_);
        }
        showSyncedFigures();
        connect(stats, &StorageStatsManager::changed, this, [this] { showSyncedFigures(); });
        stats->updateBackupTreeSize();
        // Segments are uploaded while the page is open: what is kept
        // locally of them is measured again (not twice at once).
        repeatWhileAlive(this, liveFiguresInterval, [manager = QPointer<StorageStatsManager>(stats)] {
            if (manager) manager->refreshSyncedUsage();
        });
    }
    SettingsListContent::Header header{QStringLiteral("Local data"), QString(), QString(), {}};
    if (withStats) {
        header.col3 = QString::fromUtf8("\u21ba Refresh");
        header.col3Action = [self = QPointer<SettingsStoragePage>(this)] {
            if (self) self->refresh();
        };
    }
    return std::make_shared<SettingsListContent>(std::move(header), std::move(rows));
}

void SettingsStoragePage::showSyncedFigures() {
    StorageStatsManager* stats = sources_.stats ? sources_.stats() : nullptr;
    if (!stats || !retained_) return;
    if (!activeOfflineManager()) {
        // Disconnected: nothing is kept for a destination that is gone.
        for (const auto& row : {retained_, cached_}) {
            row->setCalculating(false);
            row->setDisplayValue(QStringLiteral("No storage connected"));
            row->setEnabled(false);
        }
        return;
    }
    retained_->setEnabled(true);
    cached_->setEnabled(true);
    const bool syncedCalculating = stats->syncedState() == StorageStatsManager::State::calculating;
    retained_->setCalculating(syncedCalculating);
    cached_->setCalculating(syncedCalculating);
    if (stats->syncedLastUpdated()) {
        const auto& figures = stats->synced();
        // Two values published apart: a low-resolution part above the
        // total is a moment between them, not a negative size.
        const std::uint64_t kept =
            figures.retainedTotal > figures.retainedLoRes ? figures.retainedTotal - figures.retainedLoRes : 0;
        retained_->setDisplayValue(storageBytesText(kept));
        cached_->setDisplayValue(storageBytesText(figures.cachedTotal));
    } else if (syncedCalculating) {
        retained_->setDisplayValue(statCalculatingText);
        cached_->setDisplayValue(statCalculatingText);
    }
    if (!backup_) return;
    const bool backupCalculating = stats->backupTreeState() == StorageStatsManager::State::calculating;
    backup_->setCalculating(backupCalculating);
    if (stats->backupTreeLastUpdated())
        backup_->setDisplayValue(storageBytesText(stats->backupTreeSize()));
    else if (backupCalculating)
        backup_->setDisplayValue(statCalculatingText);
}

void SettingsStoragePage::refresh() {
    // The statistics follow the active session's manager: its usage is
    // measured first, then the cloud, the data folder and the backup tree.
    if (StorageStatsManager* stats = sources_.stats ? sources_.stats() : nullptr) stats->refreshAll();
}

}  // namespace tavrinox
