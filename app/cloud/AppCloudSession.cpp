#include "cloud/AppCloudSession.h"

#include <QTimer>

#include "cloud/DozaDidIzaduva.h"
#include "config/AppConfig.h"
#include "offline/MovieOfflineManager.h"
#include "offline/StorageUsage.h"

namespace tavrinox {

namespace {

AppCloudSession* processSession = nullptr;

}  // namespace

void applyOfflineManagerSettings(const AppConfig& config) {
    using mnemix::offline::MovieOfflineManager;
    MovieOfflineManager::hlsBatchLimit = 10;
    if (config.retentionPeriod() >= 0) MovieOfflineManager::retentionPeriod = config.retentionPeriod();
    if (config.cacheTimeToLive() >= 0) MovieOfflineManager::cacheTimeToLive = config.cacheTimeToLive();
    MovieOfflineManager::createBackupForMov =
        AppConfig::gitBranch() != "release" && config.createBackupForMovieFiles();
}

OfflineSyncedUsage::OfflineSyncedUsage(std::shared_ptr<mnemix::offline::StorageUsage> usage)
    : usage_(std::move(usage)) {
    // The values change right after the notice, on the main thread.
    connect(usage_.get(), &mnemix::offline::StorageUsage::willChange, this, [this] {
        QTimer::singleShot(0, this, [this] {
            emit stateChanged();
            emit figuresChanged();
        });
    });
}

SyncedUsage::State OfflineSyncedUsage::state() const {
    return usage_->state() == mnemix::offline::StorageUsage::State::calculating ? State::calculating
                                                                                : State::idle;
}

SyncedUsage::Figures OfflineSyncedUsage::figures() const {
    return {usage_->retainedTotal(), usage_->retainedLoRes(), usage_->cachedTotal(), usage_->cachedLoRes()};
}

void OfflineSyncedUsage::refresh() {
    usage_->refresh();
}

AppCloudSession::AppCloudSession(mnemix::cloud::DozaDidIzaduva& session,
                                 std::function<bool()> cloudSyncPaused)
    : session_(&session), cloudSyncPaused_(std::move(cloudSyncPaused)) {
    followManager();
    prepareManager();
    connect(&session, &mnemix::cloud::DozaDidIzaduva::movieOfflineManagerChanged, this, [this] {
        followManager();
        prepareManager();
        announce();
    });
    // A sign-out drops the connected storage while the manager stays.
    connect(&session, &mnemix::cloud::DozaDidIzaduva::changed, this, [this] {
        if (!session_ || session_->localConfiguredStorage() == shownStorage_) return;
        shownStorage_ = session_->localConfiguredStorage();
        announce();
    });
}

AppCloudSession::~AppCloudSession() {
    if (processSession != this) return;
    processSession = nullptr;
    StorageStatsManager::useAppCloudSession(nullptr);
}

void AppCloudSession::start(const std::filesystem::path& recordingsURL) {
    if (processSession) return;
    // Both live as long as the process.
    auto* storage = new mnemix::cloud::DozaDidIzaduva(recordingsURL, mnemix::cloud::CloudSession::live());
    mnemix::cloud::DozaDidIzaduva::setActive(storage);
    processSession = new AppCloudSession(*storage, [] { return AppConfig::shared().cloudSyncPaused(); });
    StorageStatsManager::useAppCloudSession(processSession);
    QObject::connect(processSession, &AppCloudSession::changed,
                     [] { StorageStatsManager::cloudSessionChanged(); });
}

void AppCloudSession::announce() {
    // After the session's operation has ended, not in the middle of it.
    QTimer::singleShot(0, this, [this] { emit changed(); });
}

void AppCloudSession::followManager() {
    const auto& manager = session_ ? session_->movieOfflineManager() : nullptr;
    usage_ = manager ? std::make_unique<OfflineSyncedUsage>(manager->storageUsage()) : nullptr;
}

void AppCloudSession::prepareManager() {
    using mnemix::offline::MovieOfflineConfig;
    const auto manager = session_ ? session_->movieOfflineManager() : nullptr;
    if (!cloudSyncPaused_ || !manager || manager == preparedManager_.lock()) return;
    preparedManager_ = manager;
    // A user who paused cloud sync keeps it paused across a new connection.
    manager->setPaused(cloudSyncPaused_());
    const bool stored = session_->localConfiguredStorage() != nullptr;
    manager->setConfig(stored ? MovieOfflineConfig::defaultConfig() : MovieOfflineConfig::offline());
    if (stored && !manager->paused()) manager->scan([] {});
}

bool AppCloudSession::usesManagedStorageQuota() const {
    return session_ && session_->usesManagedStorageQuota();
}

void AppCloudSession::getStorageStat(std::function<void(std::optional<StatResponse>)> done) {
    if (!session_) {
        done(std::nullopt);
        return;
    }
    session_->cloud().getStorageStat().then(
        mnemix::executors::immediate,
        [done](const mnemix::cloud::StatResponse& stat) {
            done(StatResponse{stat.totalSize, stat.totalCount});
        },
        [done](std::exception_ptr) { done(std::nullopt); });
}

std::shared_ptr<mnemix::Storage> AppCloudSession::localConfiguredStorage() const {
    return session_ ? session_->localConfiguredStorage() : nullptr;
}

QString AppCloudSession::syncProgressText() const {
    const auto& manager = session_ ? session_->movieOfflineManager() : nullptr;
    return manager ? QString::fromStdString(manager->cloudSyncProgressText()) : QString();
}

}  // namespace tavrinox
