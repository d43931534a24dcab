#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudSession.h"
#include "common/DispatchQueue.h"
#include "common/Promise.h"
#include "storage/StorageInfoFiles.h"

namespace mnemix {
class Storage;
class StorageLocationManager;
namespace offline {
class MovieOfflineManager;
}
}  // namespace mnemix

namespace mnemix::cloud {

// The storage session's own failure.
class DuvoRovError : public std::runtime_error {
public:
    enum class Code { storageAlreadyConfigured };
    explicit DuvoRovError(Code code);
    Code code() const { return code_; }
    // What the user is shown.
    std::string errorDescription() const { return what(); }

private:
    Code code_;
};

// The process's model of the cloud account and of the storage the
// recordings folder is connected to: sign-in and sign-out through the
// cloud session, the managed and custom storage connections, the checks of
// the link, and the offline-movie manager that uploads the folder. It
// belongs to the main thread; network and S3 work runs on its worker queue
// or in the backend client, and the results are taken on the main thread.
// `willChange` comes before every change of its published state, `changed`
// after it.
class DozaDidIzaduva : public QObject {
    Q_OBJECT

public:
    enum class MetaCloudStorage { unknown, signedIn, available, connected };
    enum class ConfiguredStorageProvider { none, managed, custom };
    enum class StorageState { ok, missing };
    enum class LoginState { loggedIn, loggedOut };

    static constexpr char defaultStorageId[] = "XyryyuVwzF9";
    // The parameter of a managed configuration that names the account it
    // was made for.
    static constexpr char ownerParameter[] = "owner";

    // The offline-movie manager of a connected folder.
    using ManagerFactory = std::function<std::shared_ptr<offline::MovieOfflineManager>(
        const std::filesystem::path& recordings, const std::string& resolution,
        StorageLocationManager& manager)>;

    // The session in use; set once by the app's cloud start.
    static DozaDidIzaduva* active();
    static void setActive(DozaDidIzaduva* session);

    // Subscribes to the cloud session's events. `locations` defaults to the
    // process's location manager, `makeManager` to the folder's manager
    // made from its "storageInfo.json".
    DozaDidIzaduva(std::filesystem::path recordingsURL, CloudSession cloud,
                   StorageLocationManager* locations = nullptr, ManagerFactory makeManager = {});
    ~DozaDidIzaduva() override;

    const std::filesystem::path& recordingsURL() const { return recordingsURL_; }
    StorageLocationManager& manager() const { return manager_; }
    const CloudSession& cloud() const { return cloud_; }

    MetaCloudStorage metaCloudStatus() const { return metaCloudStatus_; }
    std::optional<StorageState> storageState() const { return storageState_; }
    std::optional<LoginState> loginState() const { return loginState_; }
    const std::shared_ptr<offline::MovieOfflineManager>& movieOfflineManager() const {
        return movieOfflineManager_;
    }
    const std::string& message() const { return message_; }
    const std::optional<CloudSession::User>& user() const { return user_; }
    const std::optional<S3Storage>& bucket() const { return bucket_; }
    const std::shared_ptr<Storage>& cloudStorageConnection() const { return cloudStorageConnection_; }
    const std::optional<RecordingsInfo>& recordingsInfoLocal() const { return recordingsInfoLocal_; }
    const std::optional<StorageInfo>& storageInfoLocal() const { return storageInfoLocal_; }
    const std::shared_ptr<Storage>& localConfiguredStorage() const { return localConfiguredStorage_; }
    const std::optional<std::string>& storageStats() const { return storageStats_; }
    const std::vector<std::shared_ptr<Storage>>& storages() const { return storages_; }

    ConfiguredStorageProvider configuredStorageProvider() const;
    bool usesManagedStorageQuota() const;

    // --- Account ---
    // The outcome arrives as an event and in `message` ("()" or the error).
    void login(const std::string& email, const std::string& password);
    void logout();
    void handleLogin(const CloudSession::User& user);
    // Pauses the running manager: nothing is uploaded for an account that
    // is signed out.
    void handleLogout();

    // --- State ---
    Promise<Done> reloadAvailableStorage();
    void reloadLocalRecordings();
    void updateMetaCloudStatus();
    void reloadStorages();

    // --- Connection ---
    // What a connection to `destination` sends away from this machine.
    static std::string connectionNotice(const std::string& destination);
    // The managed storage of the signed-in account, connected with
    // `password` as the sealing password. Rejected with
    // storageAlreadyConfigured, a password rule's message, the backend's
    // or the storage layer's error.
    Promise<std::shared_ptr<Storage>> createAndConnect(const std::string& password);
    Promise<std::shared_ptr<Storage>> connectCustomS3(const std::string& endpoint, const std::string& bucket,
                                                      const std::string& accessKeyId,
                                                      const std::string& secretAccessKey,
                                                      const std::string& password);
    // Lists the bucket on the worker; stores nothing.
    Promise<Done> validateCustomS3(const std::string& endpoint, const std::string& bucket,
                                   const std::string& accessKeyId, const std::string& secretAccessKey);
    // Connects the folder to any destination (a folder, a bucket).
    Promise<std::shared_ptr<Storage>> connectRecordings(const std::shared_ptr<Storage>& storage,
                                                        const std::optional<std::string>& password);
    // The development "create bucket" action.
    Promise<Done> createBucket();

    // --- Checks and maintenance ---
    // Compares the link files on the connected storage with the folder's;
    // the outcome is in `message` when the promise settles.
    Promise<Done> checkRemoteConfiguration();
    void calculateStorageStats();
    void removeLocalRecordingsInfo();
    void removeLocalStorageInfo();
    // Removes the configuration. The connected storage's configuration
    // holds the only copy of its key: it goes only with `confirmed`, else
    // nothing changes and false is returned.
    bool removeStorage(const std::string& id, bool confirmed = false);

signals:
    void willChange();
    void changed();
    void movieOfflineManagerChanged();

private:
    template <class T>
    void set(T& field, T value) {
        emit willChange();
        field = std::move(value);
        emit changed();
    }
    void setLocalConfiguredStorage(std::shared_ptr<Storage> storage);
    void setMovieOfflineManager(std::shared_ptr<offline::MovieOfflineManager> manager);
    // Runs on the main thread after the caller has returned, while the
    // session lives.
    void later(std::function<void()> task);
    // The managed storage when the signed-in account made it; none for
    // another account's or an ownerless one.
    std::shared_ptr<Storage> ownedManagedStorage();
    bool ownedBySignedInUser(const std::string& id) const;
    void recordOwner(const Storage& storage);
    Promise<std::shared_ptr<Storage>> managedStorage();
    Promise<std::shared_ptr<Storage>> provisionAndConnect(const std::string& password);
    // The connection of a managed storage records its owner.
    Promise<std::shared_ptr<Storage>> connect(const std::shared_ptr<Storage>& storage,
                                              const std::optional<std::string>& password, bool managed);

    std::filesystem::path recordingsURL_;
    StorageLocationManager& manager_;
    ManagerFactory makeManager_;
    MetaCloudStorage metaCloudStatus_ = MetaCloudStorage::unknown;
    std::optional<StorageState> storageState_;
    std::optional<LoginState> loginState_;
    std::shared_ptr<offline::MovieOfflineManager> movieOfflineManager_;
    // The destination the manager was made for, and whether a sign-out
    // paused it: a reload keeps a manager only for the same destination
    // and account.
    std::string managerStorageId_;
    bool managerPausedAtSignOut_ = false;
    std::string message_;
    std::optional<CloudSession::User> user_;
    std::optional<S3Storage> bucket_;
    std::shared_ptr<Storage> cloudStorageConnection_;
    std::optional<RecordingsInfo> recordingsInfoLocal_;
    std::optional<StorageInfo> storageInfoLocal_;
    std::shared_ptr<Storage> localConfiguredStorage_;
    std::optional<std::string> storageStats_;
    std::vector<std::shared_ptr<Storage>> storages_;
    CloudSession cloud_;
    std::uint64_t subscription_ = 0;
    // S3 requests and the link files' writes; declared last, so it drains
    // before the rest goes.
    DispatchQueue worker_{"ai.t52.storageSession"};
};

}  // namespace mnemix::cloud
