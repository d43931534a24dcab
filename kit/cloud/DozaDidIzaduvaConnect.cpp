// The storage session's connections (managed and custom storage) and its
// checks and maintenance of the folder's link.

#include <pwd.h>
#include <unistd.h>

#include <QPointer>
#include <QUuid>
#include <cstdio>
#include <filesystem>

#include "cloud/CloudPassword.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/Failure.h"
#include "common/OpTask.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLocationManager.h"

namespace mnemix::cloud {

namespace {

using StoragePromise = Promise<std::shared_ptr<Storage>>;

// The login name for which the development bucket is made in Frankfurt.
constexpr char developerLoginName[] = "pilvar-dev";

std::string uniqueSuffix() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Runs `work` on `queue`; the promise settles there.
template <class T>
Promise<T> onWorker(DispatchQueue& queue, std::function<T()> work) {
    Promise<T> out;
    queue.async([out, work = std::move(work)] {
        try {
            out.fulfill(work());
        } catch (...) {
            out.reject(std::current_exception());
        }
    });
    return out;
}

// `next` of the value on the main thread; its promise, or its throw, is
// the outcome.
template <class T, class F>
auto andThen(const Promise<T>& promise, F next) -> decltype(next(std::declval<const T&>())) {
    using Next = decltype(next(std::declval<const T&>()));
    Next out;
    promise.then(
        executors::main,
        [out, next](const T& value) mutable {
            try {
                next(value).then(
                    executors::immediate, [out](const auto& result) { out.fulfill(result); },
                    [out](std::exception_ptr error) { out.reject(error); });
            } catch (...) {
                out.reject(std::current_exception());
            }
        },
        [out](std::exception_ptr error) { out.reject(error); });
    return out;
}

template <class T>
void passOn(const Promise<T>& from, const Promise<T>& to) {
    from.then(
        executors::immediate, [to](const T& value) { to.fulfill(value); },
        [to](std::exception_ptr error) { to.reject(error); });
}

std::string s3Destination(const std::string& endpoint, const std::string& bucket) {
    return "the bucket '" + bucket + "' at " + endpoint;
}

std::optional<std::string> loginName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return std::string(entry->pw_name);
    return std::nullopt;
}

}  // namespace

std::string DozaDidIzaduva::connectionNotice(const std::string& destination) {
    return "Connecting sends your recordings, sealed with your cloud password, to " + destination +
           ". Nothing else leaves this computer.";
}

Promise<std::shared_ptr<Storage>> DozaDidIzaduva::createAndConnect(const std::string& password) {
    StoragePromise out;
    // Every way out shows the backend's buckets as they are now.
    out.then(
        executors::main,
        [this, self = QPointer(this)](const auto&) {
            if (self) reloadAvailableStorage();
        },
        [this, self = QPointer(this)](std::exception_ptr) {
            if (self) reloadAvailableStorage();
        });
    if (localConfiguredStorage_) {
        out.rejectWith(DuvoRovError(DuvoRovError::Code::storageAlreadyConfigured));
        return out;
    }
    if (const auto problem = cloudPasswordProblem(password)) {
        out.rejectWith(TextError(*problem));
        return out;
    }
    passOn(provisionAndConnect(password), out);
    return out;
}

Promise<std::shared_ptr<Storage>> DozaDidIzaduva::provisionAndConnect(const std::string& password) {
    QPointer<DozaDidIzaduva> self(this);
    return andThen(managedStorage(), [this, self, password](const std::shared_ptr<Storage>& storage) {
        if (!self) throw TextError("the storage session has ended");
        set(cloudStorageConnection_, storage);
        return connect(storage, password, true);
    });
}

Promise<std::shared_ptr<Storage>> DozaDidIzaduva::managedStorage() {
    if (auto owned = ownedManagedStorage()) return StoragePromise::fulfilled(owned);
    QPointer<DozaDidIzaduva> self(this);
    const CloudSession cloud = cloud_;
    return andThen(cloud.listStorage(), [this, self, cloud](const std::vector<S3Storage>& buckets) {
        const Promise<S3Storage> s3 =
            buckets.empty() ? cloud.createStorage({}) : Promise<S3Storage>::fulfilled(buckets.front());
        return andThen(s3, [this, self, cloud](const S3Storage& s3) {
            return andThen(cloud.generateKey(), [this, self, s3](const AccessKey& key) {
                if (!self) throw TextError("the storage session has ended");
                auto storage = std::make_shared<CloudStorageS3>(
                    defaultStorageId, s3.endpoint, key.AccessKeyId, key.SecretAccessKey, s3.bucket);
                recordOwner(*storage);
                return StoragePromise::fulfilled(storage);
            });
        });
    });
}

Promise<std::shared_ptr<Storage>> DozaDidIzaduva::connectCustomS3(const std::string& endpoint,
                                                                  const std::string& bucket,
                                                                  const std::string& accessKeyId,
                                                                  const std::string& secretAccessKey,
                                                                  const std::string& password) {
    if (localConfiguredStorage_)
        return StoragePromise::rejectedWith(DuvoRovError(DuvoRovError::Code::storageAlreadyConfigured));
    if (const auto problem = cloudPasswordProblem(password))
        return StoragePromise::rejectedWith(TextError(*problem));
    set(message_, connectionNotice(s3Destination(endpoint, bucket)));
    auto storage = std::make_shared<CloudStorageS3>("PilvarCustomS3-" + uniqueSuffix(), endpoint, accessKeyId,
                                                    secretAccessKey, bucket);
    return connect(storage, password, false);
}

Promise<Done> DozaDidIzaduva::validateCustomS3(const std::string& endpoint, const std::string& bucket,
                                               const std::string& accessKeyId,
                                               const std::string& secretAccessKey) {
    return onWorker<Done>(worker_, [endpoint, bucket, accessKeyId, secretAccessKey] {
        CloudStorageS3 storage("PilvarCustomS3Validation-" + uniqueSuffix(), endpoint, accessKeyId,
                               secretAccessKey, bucket);
        storage.list("");
        return Done{};
    });
}

Promise<std::shared_ptr<Storage>> DozaDidIzaduva::connectRecordings(
    const std::shared_ptr<Storage>& storage, const std::optional<std::string>& password) {
    if (localConfiguredStorage_)
        return StoragePromise::rejectedWith(DuvoRovError(DuvoRovError::Code::storageAlreadyConfigured));
    if (password)
        if (const auto problem = cloudPasswordProblem(*password))
            return StoragePromise::rejectedWith(TextError(*problem));
    set(message_, connectionNotice(storage->description()));
    return connect(storage, password, false);
}

Promise<std::shared_ptr<Storage>> DozaDidIzaduva::connect(const std::shared_ptr<Storage>& storage,
                                                          const std::optional<std::string>& password,
                                                          bool managed) {
    // A connection made from the managed storage belongs to the account
    // signed in now, whoever asks for it.
    managed = managed || storage->id() == defaultStorageId;
    if (managed)
        set(message_, connectionNotice(storage->description() + " (the managed storage of " +
                                       (user_ ? user_->email : std::string("no account")) + ")"));
    const std::string folder = recordingsURL_.string();
    if (!manager_.loadError().empty())
        return StoragePromise::rejectedWith(
            TextError("the storage configurations cannot be changed: " + manager_.loadError()));
    std::error_code ignored;
    const bool hadIdentity = std::filesystem::exists(recordingsURL_ / RecordingsInfo::FILE_NAME, ignored);
    // The link files are written on the worker (S3 requests); the location
    // manager is changed here, on the main thread.
    // The real manager is written on the main thread only: the worker sees
    // a copy (which tells it the connections kept before).
    auto scratch = std::make_shared<StorageLocationManager>(manager_.unsavedCopy());
    const StoragePromise written =
        onWorker<std::shared_ptr<Storage>>(worker_, [folder, storage, password, scratch] {
            return RecordingsInfo::connectRecordings(folder, storage, password, *scratch);
        });
    QPointer<DozaDidIzaduva> self(this);
    return andThen(written, [this, self, managed, folder,
                             hadIdentity](const std::shared_ptr<Storage>& result) {
        if (!self) throw TextError("the storage session has ended");
        try {
            if (managed)
                recordOwner(*result);
            else
                manager_.addStorage(*result);
        } catch (...) {
            // Not kept: the link files go again, so the folder is as it was.
            const auto error = std::current_exception();
            const Promise<Done> undone = onWorker<Done>(worker_, [folder, result, hadIdentity] {
                try {
                    deleteInfo<StorageInfo>(*result);
                    // A folder that had its identity may have found its record
                    // and key parameters in place: they stay with its data.
                    if (!hadIdentity) {
                        deleteInfo<RecordingsInfo>(*result);
                        if (result->exists(EncryptedStorage::passwordKeyObject))
                            result->remove(EncryptedStorage::passwordKeyObject);
                    }
                } catch (const std::exception& e) {
                    std::printf("connecting the recordings: the storage keeps its link files: %s\n",
                                e.what());
                }
                LocalStorage local(uniqueSuffix(), folder);
                deleteInfo<StorageInfo>(local);
                if (!hadIdentity) deleteInfo<RecordingsInfo>(local);
                return Done{};
            });
            return andThen(undone, [error](const Done&) -> StoragePromise { std::rethrow_exception(error); });
        }
        setLocalConfiguredStorage(result);
        later([this] { reloadStorages(); });
        reloadLocalRecordings();
        later([this] { updateMetaCloudStatus(); });
        set(message_, "connectRecordings " + result->description());
        return StoragePromise::fulfilled(result);
    });
}

Promise<Done> DozaDidIzaduva::createBucket() {
    std::map<std::string, std::string> parameters;
    if (loginName() == developerLoginName) parameters["bucketRegion"] = "eu-central-1";
    QPointer<DozaDidIzaduva> self(this);
    Promise<Done> out;
    cloud_.createStorage(parameters)
        .then(
            executors::main,
            [self, out](const S3Storage& s3) {
                if (self) {
                    self->set(self->bucket_, std::optional(s3));
                    self->reloadAvailableStorage();
                }
                out.fulfill({});
            },
            [self, out](std::exception_ptr error) {
                if (self) self->reloadAvailableStorage();
                out.reject(error);
            });
    return out;
}

// --- Checks and maintenance ---

Promise<Done> DozaDidIzaduva::checkRemoteConfiguration() {
    if (!localConfiguredStorage_) return Promise<Done>::fulfilled({});
    const auto storage = localConfiguredStorage_;
    const auto recordings = recordingsInfoLocal_;
    const auto link = storageInfoLocal_;
    const Promise<Done> read = onWorker<Done>(worker_, [storage, recordings, link] {
        const auto rec = readInfo<RecordingsInfo>(*storage);
        if (!rec) throw TextError("rec == nil || sto == nil");
        const auto sto = readInfo<StorageInfo>(*storage);
        if (!sto) throw TextError("rec == nil || sto == nil");
        if (!recordings || *rec != *recordings) throw TextError("rec != recordingsInfoLocal");
        if (!link || *sto != *link) throw TextError("sto != storageInfoLocal");
        return Done{};
    });
    Promise<Done> out;
    QPointer<DozaDidIzaduva> self(this);
    read.then(
        executors::main,
        [self, out](const Done&) {
            if (self) self->set(self->message_, std::string("Connection & Config OKAY!"));
            out.fulfill({});
        },
        [self, out](std::exception_ptr error) {
            if (self) self->set(self->message_, "Error " + errorText(error));
            out.fulfill({});
        });
    return out;
}

void DozaDidIzaduva::calculateStorageStats() {
    if (!localConfiguredStorage_) return;
    QPointer<DozaDidIzaduva> self(this);
    localConfiguredStorage_->calcStats().then(
        executors::main,
        [self](const StorageStats& stats) {
            if (self) self->set(self->storageStats_, std::optional(stats.description()));
        },
        [self](std::exception_ptr error) {
            if (self) self->set(self->storageStats_, std::optional("Error: " + errorText(error)));
        });
}

void DozaDidIzaduva::removeLocalRecordingsInfo() {
    std::error_code ignored;
    std::filesystem::remove(recordingsURL_ / RecordingsInfo::FILE_NAME, ignored);
    reloadLocalRecordings();
}

void DozaDidIzaduva::removeLocalStorageInfo() {
    std::error_code ignored;
    std::filesystem::remove(recordingsURL_ / StorageInfo::FILE_NAME, ignored);
    reloadLocalRecordings();
}

bool DozaDidIzaduva::removeStorage(const std::string& id, bool confirmed) {
    const bool connected = (localConfiguredStorage_ && localConfiguredStorage_->id() == id) ||
                           (storageInfoLocal_ && storageInfoLocal_->storageId == id);
    if (connected && !confirmed) return false;
    try {
        manager_.removeDestination(id);
    } catch (...) {
        set(message_, "removeStorage " + errorText(std::current_exception()));
        return false;
    }
    later([this] { reloadStorages(); });
    reloadLocalRecordings();
    return true;
}

}  // namespace mnemix::cloud
