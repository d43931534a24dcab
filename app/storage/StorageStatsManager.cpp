#include "storage/StorageStatsManager.h"

#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "storage/Storage.h"

namespace tavrinox {

namespace {

using nlohmann::json;
using Status = mnemix::LocalStorageManager::Status;

// Unsigned figures cover the whole 64-bit range, so they never pass
// through a double; a negative or fractional number does not decode.
std::optional<std::uint64_t> unsignedField(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> signedField(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    return std::nullopt;
}

// A present date that is no number fails the whole record, as a wrong
// type does.
bool dateField(const json& object, const char* key, std::optional<mnemix::Date>& out) {
    out.reset();
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_number()) return false;
    out = mnemix::Date::fromTimeIntervalSinceReferenceDate(found->get<double>());
    return true;
}

void putDate(json& object, const char* key, const std::optional<mnemix::Date>& date) {
    if (date) object[key] = date->timeIntervalSinceReferenceDate();
}

// The stored record, every figure with its date.
struct CacheData {
    std::uint64_t localSpaceUsed = 0, localSpaceFree = 0, localSpaceTotal = 0;
    Status localStatus = Status::unknown;
    std::optional<mnemix::Date> localLastUpdated;
    SyncedUsage::Figures synced;
    std::optional<mnemix::Date> syncedLastUpdated;
    std::int64_t cloudUsed = 0, cloudObjectCount = 0;
    std::optional<mnemix::Date> cloudLastUpdated;
    std::uint64_t dataFolderSize = 0;
    std::optional<mnemix::Date> dataFolderLastUpdated;
    std::uint64_t backupTreeSize = 0;
    bool backupTreeExists = false;
    std::optional<mnemix::Date> backupTreeLastUpdated;

    json encode() const {
        json o = json::object();
        o["localSpaceUsed"] = localSpaceUsed;
        o["localSpaceFree"] = localSpaceFree;
        o["localSpaceTotal"] = localSpaceTotal;
        o["localStatus"] = mnemix::LocalStorageManager::name(localStatus);
        putDate(o, "localLastUpdated", localLastUpdated);
        o["syncedRetainedTotal"] = synced.retainedTotal;
        o["syncedRetainedLoRes"] = synced.retainedLoRes;
        o["syncedCachedTotal"] = synced.cachedTotal;
        o["syncedCachedLoRes"] = synced.cachedLoRes;
        putDate(o, "syncedLastUpdated", syncedLastUpdated);
        o["cloudUsed"] = cloudUsed;
        o["cloudObjectCount"] = cloudObjectCount;
        putDate(o, "cloudLastUpdated", cloudLastUpdated);
        o["dataFolderSize"] = dataFolderSize;
        putDate(o, "dataFolderLastUpdated", dataFolderLastUpdated);
        o["backupTreeSize"] = backupTreeSize;
        o["backupTreeExists"] = backupTreeExists;
        putDate(o, "backupTreeLastUpdated", backupTreeLastUpdated);
        return o;
    }

    // Nothing when a required key is missing or any value has the wrong type.
    static std::optional<CacheData> decode(const json& o) {
        if (!o.is_object()) return std::nullopt;
        CacheData c;
        const auto status = o.find("localStatus");
        const auto exists = o.find("backupTreeExists");
        if (status == o.end() || !status->is_string() || exists == o.end() || !exists->is_boolean())
            return std::nullopt;
        c.localStatus =
            mnemix::LocalStorageManager::statusFromName(status->get<std::string>()).value_or(Status::unknown);
        c.backupTreeExists = exists->get<bool>();
        for (auto [key, field] : {std::pair{"localSpaceUsed", &c.localSpaceUsed},
                                  {"localSpaceFree", &c.localSpaceFree},
                                  {"localSpaceTotal", &c.localSpaceTotal},
                                  {"syncedRetainedTotal", &c.synced.retainedTotal},
                                  {"syncedRetainedLoRes", &c.synced.retainedLoRes},
                                  {"syncedCachedTotal", &c.synced.cachedTotal},
                                  {"syncedCachedLoRes", &c.synced.cachedLoRes},
                                  {"dataFolderSize", &c.dataFolderSize},
                                  {"backupTreeSize", &c.backupTreeSize}}) {
            const auto value = unsignedField(o, key);
            if (!value) return std::nullopt;
            *field = *value;
        }
        for (auto [key, field] :
             {std::pair{"cloudUsed", &c.cloudUsed}, {"cloudObjectCount", &c.cloudObjectCount}}) {
            const auto value = signedField(o, key);
            if (!value) return std::nullopt;
            *field = *value;
        }
        for (auto [key, field] : {std::pair{"localLastUpdated", &c.localLastUpdated},
                                  {"syncedLastUpdated", &c.syncedLastUpdated},
                                  {"cloudLastUpdated", &c.cloudLastUpdated},
                                  {"dataFolderLastUpdated", &c.dataFolderLastUpdated},
                                  {"backupTreeLastUpdated", &c.backupTreeLastUpdated}})
            if (!dateField(o, key, *field)) return std::nullopt;
        return c;
    }
};

}  // namespace

namespace {
StorageStatsManager* sharedManager = nullptr;
CloudStatsSession* appCloudSession = nullptr;
}  // namespace

StorageStatsManager& StorageStatsManager::shared() {
    if (!sharedManager) {
        StorageStatsEnvironment environment;
        environment.activeSession = []() -> CloudStatsSession* { return appCloudSession; };
        sharedManager = new StorageStatsManager(std::move(environment));
    }
    return *sharedManager;
}

void StorageStatsManager::useAppCloudSession(CloudStatsSession* session) {
    appCloudSession = session;
}

void StorageStatsManager::cloudSessionChanged() {
    if (sharedManager) sharedManager->followCloudSession();
}

void StorageStatsManager::followCloudSession() {
    observeSyncedUsage();
    refreshSyncedUsage();
    updateCloudStats();
}

StorageStatsManager::StorageStatsManager(StorageStatsEnvironment environment)
    : environment_(std::move(environment)) {
    defaults_ = environment_.defaults ? environment_.defaults : &platform::UserDefaults::standard();
    if (!environment_.baseFolder) environment_.baseFolder = [] { return AppConfig::shared().baseURL(); };
    if (!environment_.now) environment_.now = [] { return mnemix::Date::now(); };
    loadCache();
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(refreshInterval * 1000);
    connect(refreshTimer_, &QTimer::timeout, this, &StorageStatsManager::refreshTick);
    refreshTimer_->start();
    observeSyncedUsage();
    refreshSyncedUsage();
    updateCloudStats();
    updateDataFolderSize();
    updateBackupTreeSize();
}

StorageStatsManager::~StorageStatsManager() {
    refreshTimer_->stop();
}

CloudStatsSession* StorageStatsManager::cloudSession() const {
    return environment_.activeSession ? environment_.activeSession() : nullptr;
}

void StorageStatsManager::updateLocalStats(std::optional<std::uint64_t> spaceUsed, std::uint64_t spaceFree,
                                           std::uint64_t spaceTotal, Status status) {
    if (!mnemix::assertMainThread()) return;
    if (spaceUsed) localSpaceUsed_ = *spaceUsed;
    localSpaceFree_ = spaceFree;
    localSpaceTotal_ = spaceTotal;
    localStatus_ = status;
    localLastUpdated_ = environment_.now();
    localState_ = State::idle;
    saveCache();
    emit changed();
}

void StorageStatsManager::observeSyncedUsage() {
    disconnect(usageState_);
    disconnect(usageFigures_);
    CloudStatsSession* session = cloudSession();
    SyncedUsage* usage = session ? session->storageUsage() : nullptr;
    if (!usage) return;
    auto takeState = [this, usage] {
        syncedState_ = usage->state() == SyncedUsage::State::calculating ? State::calculating : State::idle;
        emit changed();
    };
    usageState_ = connect(usage, &SyncedUsage::stateChanged, this, takeState, Qt::QueuedConnection);
    usageFigures_ = connect(usage, &SyncedUsage::figuresChanged, this,
                            &StorageStatsManager::takeSyncedFigures, Qt::QueuedConnection);
    // Both follow the usage from its present values on.
    QTimer::singleShot(0, this, [this, takeState, usage = QPointer<SyncedUsage>(usage)] {
        if (!usage) return;
        takeState();
        takeSyncedFigures();
    });
}

void StorageStatsManager::takeSyncedFigures() {
    CloudStatsSession* session = cloudSession();
    SyncedUsage* usage = session ? session->storageUsage() : nullptr;
    if (!usage) return;
    synced_ = usage->figures();
    syncedLastUpdated_ = environment_.now();
    saveCache();
    emit changed();
}

void StorageStatsManager::refreshSyncedUsage() {
    CloudStatsSession* session = cloudSession();
    if (SyncedUsage* usage = session ? session->storageUsage() : nullptr) usage->refresh();
}

void StorageStatsManager::updateCloudStats() {
    if (cloudState_ == State::calculating) return;
    cloudState_ = State::calculating;
    emit changed();
    QPointer<StorageStatsManager> self(this);
    auto finish = [self](std::optional<std::pair<std::int64_t, std::int64_t>> figures) {
        if (!self) return;
        if (figures) {
            self->cloudUsed_ = figures->first;
            self->cloudObjectCount_ = figures->second;
            self->cloudLastUpdated_ = self->environment_.now();
        }
        self->cloudState_ = State::idle;
        if (figures) self->saveCache();
        emit self->changed();
    };
    CloudStatsSession* session = cloudSession();
    if (!session) {
        mnemix::runOnMain([finish] { finish(std::nullopt); });
        return;
    }
    if (session->usesManagedStorageQuota()) {
        session->getStorageStat([finish](std::optional<CloudStatsSession::StatResponse> stat) {
            mnemix::runOnMain([finish, stat] {
                if (stat)
                    finish(std::pair{stat->totalSize, stat->totalCount});
                else
                    finish(std::nullopt);
            });
        });
        return;
    }
    if (auto storage = session->localConfiguredStorage()) {
        storage->calcStats().then(
            mnemix::executors::main,
            [finish](const mnemix::StorageStats& stats) {
                finish(std::pair{static_cast<std::int64_t>(stats.size), stats.count});
            },
            [finish](std::exception_ptr) { finish(std::nullopt); });
        return;
    }
    // A session without a storage has nothing in the cloud, with no date.
    mnemix::runOnMain([self] {
        if (!self) return;
        self->cloudUsed_ = 0;
        self->cloudObjectCount_ = 0;
        self->cloudLastUpdated_.reset();
        self->cloudState_ = State::idle;
        self->saveCache();
        emit self->changed();
    });
}

void StorageStatsManager::measure(std::function<std::filesystem::path()> folder,
                                  std::function<void(std::optional<std::uint64_t>)> done) {
    std::filesystem::path path;
    try {
        path = folder();
    } catch (const std::exception&) {
        QTimer::singleShot(0, this, [done] { done(std::nullopt); });
        return;
    }
    // A large folder takes long to walk: never on the main thread.
    mnemix::startInPool(
        *QThreadPool::globalInstance(),
        [self = QPointer<StorageStatsManager>(this), path, done = std::move(done)] {
            std::optional<std::uint64_t> bytes;
            try {
                bytes = mnemix::FSDriver().spaceUsed(path.string());
            } catch (const std::exception&) {
            }
            mnemix::runOnMain([self, done, bytes] {
                if (self) done(bytes);
            });
        },
        QThread::LowPriority);
}

void StorageStatsManager::updateDataFolderSize() {
    // A walk under way may have passed what changed since: one more follows it.
    if (dataFolderState_ == State::calculating) {
        dataFolderAgain_ = true;
        return;
    }
    dataFolderState_ = State::calculating;
    emit changed();
    measure(environment_.baseFolder, [this](std::optional<std::uint64_t> bytes) {
        dataFolderState_ = State::idle;
        if (bytes) {
            dataFolderSize_ = *bytes;
            dataFolderLastUpdated_ = environment_.now();
            saveCache();
        }
        emit changed();
        if (std::exchange(dataFolderAgain_, false)) updateDataFolderSize();
    });
}

std::filesystem::path StorageStatsManager::backupTreePath() const {
    return environment_.baseFolder() / "BackupTree";
}

void StorageStatsManager::updateBackupTreeSize() {
    std::error_code error;
    bool present = false;
    try {
        present = std::filesystem::exists(backupTreePath(), error);
    } catch (const std::exception&) {
    }
    if (!present) {
        QTimer::singleShot(0, this, [this] {
            backupTreeExists_ = false;
            backupTreeSize_ = 0;
            backupTreeState_ = State::idle;
            emit changed();
        });
        return;
    }
    if (backupTreeState_ == State::calculating) {
        backupTreeAgain_ = true;
        return;
    }
    backupTreeExists_ = true;
    backupTreeState_ = State::calculating;
    emit changed();
    measure([this] { return backupTreePath(); },
            [this](std::optional<std::uint64_t> bytes) {
                backupTreeState_ = State::idle;
                if (bytes) {
                    backupTreeSize_ = *bytes;
                    backupTreeLastUpdated_ = environment_.now();
                    saveCache();
                }
                emit changed();
                if (std::exchange(backupTreeAgain_, false)) updateBackupTreeSize();
            });
}

void StorageStatsManager::removeBackupTree() {
    std::filesystem::path path;
    try {
        path = backupTreePath();
    } catch (const std::exception& error) {
        std::printf("Failed to remove BackupTree: %s\n", error.what());
        std::fflush(stdout);
        return;
    }
    // A large tree takes long to delete: the window keeps answering.
    mnemix::startInPool(*QThreadPool::globalInstance(), [self = QPointer<StorageStatsManager>(this), path] {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) {
            std::printf("Failed to remove BackupTree: %s\n", error.message().c_str());
            std::fflush(stdout);
            return;
        }
        mnemix::runOnMain([self] {
            if (!self) return;
            self->backupTreeSize_ = 0;
            self->backupTreeExists_ = false;
            emit self->changed();
        });
    });
}

void StorageStatsManager::refreshAll() {
    refreshSyncedUsage();
    updateCloudStats();
    updateDataFolderSize();
    updateBackupTreeSize();
}

void StorageStatsManager::refreshTick() {
    const mnemix::Date now = environment_.now();
    if (!syncedLastUpdated_ || now.timeIntervalSince(*syncedLastUpdated_) > 8 * refreshInterval)
        refreshSyncedUsage();
    if (!cloudLastUpdated_ || now.timeIntervalSince(*cloudLastUpdated_) > refreshInterval) updateCloudStats();
    updateBackupTreeSize();
}

void StorageStatsManager::loadCache() {
    const auto data = defaults_->dataValue(cacheKey);
    if (!data) return;
    const json parsed = json::parse(data->begin(), data->end(), nullptr, false);
    const auto cache = CacheData::decode(parsed);
    if (!cache) return;
    localSpaceUsed_ = cache->localSpaceUsed;
    localSpaceFree_ = cache->localSpaceFree;
    localSpaceTotal_ = cache->localSpaceTotal;
    localStatus_ = cache->localStatus;
    localLastUpdated_ = cache->localLastUpdated;
    synced_ = cache->synced;
    syncedLastUpdated_ = cache->syncedLastUpdated;
    cloudUsed_ = cache->cloudUsed;
    cloudObjectCount_ = cache->cloudObjectCount;
    cloudLastUpdated_ = cache->cloudLastUpdated;
    dataFolderSize_ = cache->dataFolderSize;
    dataFolderLastUpdated_ = cache->dataFolderLastUpdated;
    backupTreeSize_ = cache->backupTreeSize;
    backupTreeExists_ = cache->backupTreeExists;
    backupTreeLastUpdated_ = cache->backupTreeLastUpdated;
}

void StorageStatsManager::saveCache() {
    const CacheData cache{localSpaceUsed_,   localSpaceFree_,   localSpaceTotal_,      localStatus_,
                          localLastUpdated_, synced_,           syncedLastUpdated_,    cloudUsed_,
                          cloudObjectCount_, cloudLastUpdated_, dataFolderSize_,       dataFolderLastUpdated_,
                          backupTreeSize_,   backupTreeExists_, backupTreeLastUpdated_};
    const std::string text = cache.encode().dump();
    defaults_->set(cacheKey, platform::DefaultsData(text.begin(), text.end()));
}

}  // namespace tavrinox
