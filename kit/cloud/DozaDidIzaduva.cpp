#include "cloud/DozaDidIzaduva.h"

#include <QPointer>
#include <QUuid>

#include "common/Failure.h"
#include "common/OpTask.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/LocalStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageLocationManager.h"

namespace mnemix::cloud {

namespace {

DozaDidIzaduva* activeSession = nullptr;

std::string managedPrefix() {
    return std::string(DozaDidIzaduva::defaultStorageId) + "-";
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string newUUIDText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::shared_ptr<offline::MovieOfflineManager> folderManager(const std::filesystem::path& recordings,
                                                            const std::string& resolution,
                                                            StorageLocationManager& locations) {
    return offline::MovieOfflineManager::create(Path(recordings.string()), resolution, locations,
                                                platform::UserDefaults::standard());
}

LocalStorage folderStorage(const std::filesystem::path& recordings) {
    return LocalStorage(newUUIDText(), recordings.string());
}

}  // namespace

DuvoRovError::DuvoRovError(Code code)
    : std::runtime_error(
          "Storage is already configured for this library. Disconnect the current storage before setting up "
          "a "
          "different bucket."),
      code_(code) {}

DozaDidIzaduva* DozaDidIzaduva::active() {
    return activeSession;
}

void DozaDidIzaduva::setActive(DozaDidIzaduva* session) {
    if (!activeSession) activeSession = session;
}

DozaDidIzaduva::DozaDidIzaduva(std::filesystem::path recordingsURL, CloudSession cloud,
                               StorageLocationManager* locations, ManagerFactory makeManager)
    : recordingsURL_(std::move(recordingsURL)),
      manager_(locations ? *locations : StorageLocationManager::global()),
      makeManager_(makeManager ? std::move(makeManager) : ManagerFactory(folderManager)),
      cloud_(std::move(cloud)) {
    QPointer<DozaDidIzaduva> self(this);
    subscription_ = cloud_.delegate->subscribe([self](const CloudSession::CloudStatusChangedEvent& event) {
        if (!self) return;
        using Kind = CloudSession::CloudStatusChangedEvent::Kind;
        switch (event.kind) {
            case Kind::didLoginUser:
                self->handleLogin(event.user);
                break;
            case Kind::didLogoutUser:
                self->handleLogout();
                break;
            case Kind::didFail:
                // The live session never sends it; a stand-in's failure is
                // only shown.
                self->set(self->message_, errorText(event.error));
                break;
        }
    });
}

DozaDidIzaduva::~DozaDidIzaduva() {
    cloud_.delegate->unsubscribe(subscription_);
    if (activeSession == this) activeSession = nullptr;
}

void DozaDidIzaduva::later(std::function<void()> task) {
    runOnMain([self = QPointer<DozaDidIzaduva>(this), task = std::move(task)] {
        if (self) task();
    });
}

void DozaDidIzaduva::setLocalConfiguredStorage(std::shared_ptr<Storage> storage) {
    set(localConfiguredStorage_, std::move(storage));
    later([this] { updateMetaCloudStatus(); });
}

void DozaDidIzaduva::setMovieOfflineManager(std::shared_ptr<offline::MovieOfflineManager> manager) {
    // Frame readers keep the manager they took: one let go must stop its
    // passes, or two would work on the folder, or one for a folder no
    // longer connected.
    if (movieOfflineManager_ && movieOfflineManager_ != manager) movieOfflineManager_->setPaused(true);
    managerPausedAtSignOut_ = false;
    managerStorageId_.clear();
    set(movieOfflineManager_, std::move(manager));
    if (movieOfflineManager_) movieOfflineManager_->storageUsage();
    emit movieOfflineManagerChanged();
}

DozaDidIzaduva::ConfiguredStorageProvider DozaDidIzaduva::configuredStorageProvider() const {
    if (!localConfiguredStorage_) return ConfiguredStorageProvider::none;
    return startsWith(localConfiguredStorage_->id(), managedPrefix()) ? ConfiguredStorageProvider::managed
                                                                      : ConfiguredStorageProvider::custom;
}

bool DozaDidIzaduva::usesManagedStorageQuota() const {
    return configuredStorageProvider() == ConfiguredStorageProvider::managed;
}

// --- Account ---

void DozaDidIzaduva::login(const std::string& email, const std::string& password) {
    QPointer<DozaDidIzaduva> self(this);
    cloud_.signIn(email, password)
        .then(
            executors::main,
            [self](const Done&) {
                if (self) self->set(self->message_, std::string("()"));
            },
            [self](std::exception_ptr error) {
                if (self) self->set(self->message_, errorText(error));
            });
}

void DozaDidIzaduva::logout() {
    QPointer<DozaDidIzaduva> self(this);
    cloud_.signOut().then(executors::main, {}, [self](std::exception_ptr error) {
        if (self) self->set(self->message_, errorText(error));
    });
}

void DozaDidIzaduva::handleLogin(const CloudSession::User& user) {
    handleLogout();
    set(user_, std::optional(user));
    set(loginState_, std::optional(LoginState::loggedIn));
    later([this] { reloadStorages(); });
    later([this] { reloadAvailableStorage(); });
    reloadLocalRecordings();
    set(cloudStorageConnection_, ownedManagedStorage());
    later([this] { updateMetaCloudStatus(); });
}

void DozaDidIzaduva::handleLogout() {
    set(user_, std::optional<CloudSession::User>());
    set(bucket_, std::optional<S3Storage>());
    set(cloudStorageConnection_, std::shared_ptr<Storage>());
    set(loginState_, std::optional(LoginState::loggedOut));
    set(storageState_, std::optional<StorageState>());
    set(storageStats_, std::optional<std::string>());
    setLocalConfiguredStorage(nullptr);
    // The manager stays (a sign-in replaces it) but sends nothing more for
    // the account that left.
    if (movieOfflineManager_) {
        movieOfflineManager_->setPaused(true);
        managerPausedAtSignOut_ = true;
    }
}

// --- State ---

bool DozaDidIzaduva::ownedBySignedInUser(const std::string& id) const {
    if (!user_ || user_->uid.empty()) return false;
    const auto found = manager_.configs().find(id);
    if (found == manager_.configs().end()) return false;
    const auto owner = found->second.params.find(ownerParameter);
    return owner != found->second.params.end() && owner->second == user_->uid;
}

std::shared_ptr<Storage> DozaDidIzaduva::ownedManagedStorage() {
    if (!ownedBySignedInUser(defaultStorageId)) return nullptr;
    try {
        return manager_.storage(defaultStorageId);
    } catch (...) {
        return nullptr;
    }
}

void DozaDidIzaduva::recordOwner(const Storage& storage) {
    manager_.addDestination(
        storage.id(), "storage",
        {{"config", storage.config()->json().dump()}, {ownerParameter, user_ ? user_->uid : std::string()}});
}

void DozaDidIzaduva::updateMetaCloudStatus() {
    later([this] { reloadStorages(); });
    // Signed out, any account's managed configuration shows as available;
    // signed in, only the account's own.
    std::shared_ptr<Storage> managed;
    if (user_) {
        managed = ownedManagedStorage();
    } else {
        try {
            managed = manager_.storage(defaultStorageId);
        } catch (...) {
        }
    }
    const bool connectedToManaged =
        localConfiguredStorage_ && startsWith(localConfiguredStorage_->id(), managedPrefix());
    set(cloudStorageConnection_, connectedToManaged ? ownedManagedStorage() : std::shared_ptr<Storage>());
    MetaCloudStorage status = MetaCloudStorage::unknown;
    if (localConfiguredStorage_)
        status = MetaCloudStorage::connected;
    else if (managed)
        status = MetaCloudStorage::available;
    else if (loginState_ == LoginState::loggedIn)
        status = MetaCloudStorage::signedIn;
    set(metaCloudStatus_, status);
}

void DozaDidIzaduva::reloadStorages() {
    std::vector<std::shared_ptr<Storage>> list;
    for (const std::string& id : manager_.listDestinations()) {
        try {
            if (auto storage = manager_.storage(id)) list.push_back(std::move(storage));
        } catch (...) {
        }
    }
    set(storages_, std::move(list));
}

Promise<Done> DozaDidIzaduva::reloadAvailableStorage() {
    set(storageState_, std::optional(StorageState::missing));
    set(bucket_, std::optional<S3Storage>());
    Promise<Done> out;
    QPointer<DozaDidIzaduva> self(this);
    cloud_.listStorage().then(
        executors::main,
        [self, out](const std::vector<S3Storage>& list) {
            if (self) {
                self->set(self->storageState_,
                          std::optional(list.size() == 1 ? StorageState::ok : StorageState::missing));
                self->set(self->bucket_,
                          list.empty() ? std::optional<S3Storage>() : std::optional(list.front()));
            }
            out.fulfill({});
        },
        [out](std::exception_ptr error) { out.reject(error); });
    return out;
}

void DozaDidIzaduva::reloadLocalRecordings() {
    const auto unconnected = [this] {
        setLocalConfiguredStorage(nullptr);
        setMovieOfflineManager(nullptr);
    };
    try {
        LocalStorage folder = folderStorage(recordingsURL_);
        set(recordingsInfoLocal_, readInfo<RecordingsInfo>(folder));
        later([this] { updateMetaCloudStatus(); });
        set(storageInfoLocal_, readInfo<StorageInfo>(folder));
        later([this] { updateMetaCloudStatus(); });
        if (!recordingsInfoLocal_ || !storageInfoLocal_) return unconnected();
        std::shared_ptr<Storage> storage = manager_.storage(storageInfoLocal_->storageId);
        if (!storage) return unconnected();
        if (startsWith(storage->id(), managedPrefix()) &&
            !ownedBySignedInUser(storageInfoLocal_->storageId)) {
            // Another account's bucket (or one of no known account): its
            // recordings must not go there.
            unconnected();
            throw TextError("the recordings folder is connected to the managed storage of another account");
        }
        setLocalConfiguredStorage(storage);
        // A reload keeps the folder's manager, so its passes and uploads go
        // on; one paused at a sign-out belonged to that account's session.
        const std::string storageId = storageInfoLocal_->storageId;
        if (!movieOfflineManager_ || managerPausedAtSignOut_ || managerStorageId_ != storageId) {
            setMovieOfflineManager(makeManager_(recordingsURL_, "high", manager_));
            managerStorageId_ = storageId;
        }
        movieOfflineManager_->scan([] {});
    } catch (...) {
        set(message_, "reloadLocalRecordings " + errorText(std::current_exception()));
    }
}

}  // namespace mnemix::cloud
