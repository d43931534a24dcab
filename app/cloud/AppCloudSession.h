#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>

#include "cloud/DozaDidIzaduva.h"
#include "storage/StorageStatsManager.h"

namespace mnemix::offline {
class MovieOfflineManager;
class StorageUsage;
}  // namespace mnemix::offline

namespace tavrinox {

class AppConfig;

// Gives the offline-movie managers of the process the user's settings at
// start: the retention and cache days (values below 0 are not taken), a
// batch of 10 conversions per pass, and backup links of the movies unless
// the user turned them off or this is a release build.
void applyOfflineManagerSettings(const AppConfig& config);

// The offline-movie manager's usage measurement as the storage figures
// follow it.
class OfflineSyncedUsage : public SyncedUsage {
    Q_OBJECT
public:
    explicit OfflineSyncedUsage(std::shared_ptr<mnemix::offline::StorageUsage> usage);
    State state() const override;
    Figures figures() const override;
    void refresh() override;

private:
    std::shared_ptr<mnemix::offline::StorageUsage> usage_;
};

// The app's storage session as the storage figures and tiles read it: its
// manager's usage, the managed storage's totals and the connected storage.
// Main thread only.
class AppCloudSession : public QObject, public CloudStatsSession {
    Q_OBJECT
public:
    // Each manager the session makes takes the user's pause of cloud sync
    // (`cloudSyncPaused`) and the switches of its storage; without
    // `cloudSyncPaused` the managers stay as made.
    explicit AppCloudSession(mnemix::cloud::DozaDidIzaduva& session,
                             std::function<bool()> cloudSyncPaused = {});
    ~AppCloudSession() override;

    // The storage session of the process over `recordingsURL` and the
    // account session's backend, made once, when the launch starts the
    // account session; it hears the account's sign-ins and sign-outs from
    // then on.
    // The storage figures hear of it through
    // `StorageStatsManager::useAppCloudSession`.
    static void start(const std::filesystem::path& recordingsURL);

    mnemix::cloud::DozaDidIzaduva& session() const { return *session_; }

    SyncedUsage* storageUsage() override { return usage_.get(); }
    bool usesManagedStorageQuota() const override;
    void getStorageStat(std::function<void(std::optional<StatResponse>)> done) override;
    std::shared_ptr<mnemix::Storage> localConfiguredStorage() const override;
    // The allowance of the managed storage is not known to this build.
    QString storageSize() const override { return QStringLiteral("n/a"); }
    QString syncProgressText() const override;

signals:
    // The manager or the connected storage changed (queued after the
    // session's change).
    void changed();

private:
    void followManager();
    void prepareManager();
    void announce();

    QPointer<mnemix::cloud::DozaDidIzaduva> session_;
    std::unique_ptr<OfflineSyncedUsage> usage_;
    // The connected storage the figures were last told of.
    std::shared_ptr<mnemix::Storage> shownStorage_;
    std::function<bool()> cloudSyncPaused_;
    // The manager that took the pause and its switches.
    std::weak_ptr<mnemix::offline::MovieOfflineManager> preparedManager_;
};

}  // namespace tavrinox
