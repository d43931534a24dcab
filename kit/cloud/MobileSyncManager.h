#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/backend/Backend.h"
#include "cloud/MobileScreenshot.h"

namespace mnemix::cloud {

// Brings the account's phone screenshots to this machine: watches the
// pending entries under "mobileSync/users/<uid>/screenshots", fetches each
// image with its metadata from the backend's object storage, writes it into
// the local folder, and removes the entry and the object from the cloud
// once the local copy is on disk. Keeps every local phone screenshot sorted
// by creation date and posts newMobileScreenshot for each new one. Main
// thread only; the folder is read and written on the thread pool.
class MobileSyncManager {
public:
    // The process's, over its configured backend.
    static MobileSyncManager& shared();
    // An image bigger than `maxImageBytes` is left in the cloud.
    explicit MobileSyncManager(backend::Backend backend, std::int64_t maxImageBytes = defaultMaxImageBytes);
    ~MobileSyncManager();
    MobileSyncManager(const MobileSyncManager&) = delete;
    MobileSyncManager& operator=(const MobileSyncManager&) = delete;

    static constexpr std::int64_t defaultMaxImageBytes = 50 * 1024 * 1024;

    // Loads the screenshots of `storageURL` and, for a cloud account, starts
    // watching the pending entries. Does nothing without a signed-in
    // account. Results arrive later on the main thread.
    void startMonitoringScreenshots(const std::filesystem::path& storageURL);
    void stopMonitoringScreenshots();

    // Oldest first.
    const std::vector<std::shared_ptr<MobileScreenshot>>& allScreenshots() const { return allScreenshots_; }

private:
    void loadExisting();
    void process(const std::string& key, const nlohmann::json& value);
    void fetched(const std::string& key, const std::string& path, const backend::ObjectMetadata& metadata,
                 const QByteArray& bytes);
    void saved(const std::string& key, const std::string& path, std::shared_ptr<MobileScreenshot> screenshot);
    void sortScreenshots();

    backend::Backend backend_;
    std::int64_t maxImageBytes_;
    std::vector<std::shared_ptr<MobileScreenshot>> allScreenshots_;
    std::optional<std::filesystem::path> screenshotStorageDirectory_;
    // "imagesPendingSync/users/<uid>" and "mobileSync/users/<uid>" of the
    // account found by the first start with one; never recomputed.
    std::optional<std::string> userStorageRoot_;
    std::optional<std::string> userDatabaseSyncRoot_;
    std::optional<backend::ObserverHandle> screenshotObserveHandle_;
    // Entries on their way to disk: an observation started again meanwhile
    // does not fetch them twice.
    std::set<std::string> inFlight_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mnemix::cloud
