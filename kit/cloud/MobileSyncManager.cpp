#include "cloud/MobileSyncManager.h"

#include <QThreadPool>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/DateFormatting.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "common/OpTask.h"
#include "common/PoolTask.h"

namespace mnemix::cloud {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The object path of a pending entry's storage address
// ("gs://<bucket>/<path>"); none for any other text.
std::optional<std::string> objectPathOf(const std::string& storageURL) {
    constexpr std::string_view scheme = "gs://";
    if (storageURL.rfind(scheme, 0) != 0) return std::nullopt;
    const auto slash = storageURL.find('/', scheme.size());
    if (slash == std::string::npos || slash == scheme.size()) return std::nullopt;
    std::string path = storageURL.substr(slash + 1);
    try {
        backend::checkObjectPath(path);
    } catch (const backend::BackendError&) {
        return std::nullopt;
    }
    return path;
}

std::string customEntry(const backend::ObjectMetadata& metadata, const char* key) {
    const auto found = metadata.customMetadata.find(key);
    return found == metadata.customMetadata.end() ? std::string() : found->second;
}

}  // namespace

MobileSyncManager& MobileSyncManager::shared() {
    static MobileSyncManager manager(backend::configuredBackend());
    return manager;
}

MobileSyncManager::MobileSyncManager(backend::Backend backend, std::int64_t maxImageBytes)
    : backend_(std::move(backend)), maxImageBytes_(maxImageBytes) {}

MobileSyncManager::~MobileSyncManager() {
    stopMonitoringScreenshots();
}

void MobileSyncManager::startMonitoringScreenshots(const fs::path& storageURL) {
    assertMainThread();
    const auto user = backend_.account ? backend_.account->currentUser() : std::nullopt;
    if (!user) return;
    if (!userDatabaseSyncRoot_) {
        userStorageRoot_ = "imagesPendingSync/users/" + backend::databaseKey(user->uid);
        userDatabaseSyncRoot_ = "mobileSync/users/" + backend::databaseKey(user->uid);
    }
    screenshotStorageDirectory_ = storageURL;
    loadExisting();
    if (backend_.kind == "local") {
        // Phones reach this machine only through a cloud account.
        printLine(std::string("Phone screenshots: ") + backend::cloudAccountNeededText);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    screenshotObserveHandle_ = backend_.database->observeChildAdded(
        *userDatabaseSyncRoot_ + "/screenshots",
        [this, alive](const std::string& key, const json& value) {
            if (alive.lock()) process(key, value);
        },
        [](const backend::BackendError& error) {
            printLine(std::string("Error observing phone screenshots: ") + error.what());
        });
}

void MobileSyncManager::stopMonitoringScreenshots() {
    if (screenshotObserveHandle_ && backend_.database)
        backend_.database->removeObserver(*screenshotObserveHandle_);
    screenshotObserveHandle_.reset();
}

void MobileSyncManager::loadExisting() {
    std::weak_ptr<bool> alive = alive_;
    mnemix::startInPool(*QThreadPool::globalInstance(), [this, alive, folder = *screenshotStorageDirectory_] {
        std::vector<std::shared_ptr<MobileScreenshot>> kept;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (auto screenshot = MobileScreenshot::fromFolder(it->path()))
                kept.push_back(std::move(screenshot));
        if (error) {
            printLine("Error loading existing screenshots from disk: " + error.message());
            return;
        }
        runOnMain([this, alive, kept = std::move(kept)] {
            if (!alive.lock()) return;
            // One that arrived while the folder was read stays.
            std::vector<std::shared_ptr<MobileScreenshot>> arrived;
            for (const auto& shown : allScreenshots_)
                if (std::none_of(kept.begin(), kept.end(),
                                 [&](const auto& k) { return k->imageLocalURL() == shown->imageLocalURL(); }))
                    arrived.push_back(shown);
            allScreenshots_ = kept;
            allScreenshots_.insert(allScreenshots_.end(), arrived.begin(), arrived.end());
            sortScreenshots();
            printLine(std::to_string(kept.size()) + " screenshots loaded");
        });
    });
}

void MobileSyncManager::sortScreenshots() {
    std::stable_sort(allScreenshots_.begin(), allScreenshots_.end(),
                     [](const auto& a, const auto& b) { return a->creationDate() < b->creationDate(); });
}

void MobileSyncManager::process(const std::string& key, const json& value) {
    if (!value.is_string() || inFlight_.count(key)) return;
    const auto path = objectPathOf(value.get<std::string>());
    // The entry names the object this machine deletes once it is saved:
    // only the account's own pending images qualify.
    if (!path || path->rfind(*userStorageRoot_ + "/", 0) != 0) {
        printLine("Refused phone screenshot " + key + ": its image is not in this account's pending images.");
        return;
    }
    inFlight_.insert(key);
    std::weak_ptr<bool> alive = alive_;
    const auto failed = [this, alive, key](const std::string& what) {
        return [this, alive, key, what](std::exception_ptr error) {
            if (!alive.lock()) return;
            inFlight_.erase(key);
            printLine(what + errorText(error));
        };
    };
    // The size first, so an oversized object is never fetched.
    backend_.storage->metadata(*path).then(
        executors::main,
        [this, alive, key, path = *path, failed](const backend::ObjectMetadata& metadata) {
            if (!alive.lock()) return;
            if (metadata.size > maxImageBytes_) {
                inFlight_.erase(key);
                printLine("Refused phone screenshot " + key + ": its image of " +
                          std::to_string(metadata.size) + " bytes is over the limit of " +
                          std::to_string(maxImageBytes_) + " bytes.");
                return;
            }
            backend_.storage->get(path).then(
                executors::main,
                [this, alive, key, path, metadata](const QByteArray& bytes) {
                    if (alive.lock()) fetched(key, path, metadata, bytes);
                },
                failed("Error downloading screenshot image: "));
        },
        failed("Error downloading screenshot metadata: "));
}

void MobileSyncManager::fetched(const std::string& key, const std::string& path,
                                const backend::ObjectMetadata& metadata, const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > maxImageBytes_) {
        inFlight_.erase(key);
        printLine(bytes.isEmpty()
                      ? "Error downloading screenshot image: no error returned, but data is empty."
                      : "Refused phone screenshot " + key + ": its image is over the limit of " +
                            std::to_string(maxImageBytes_) + " bytes.");
        return;
    }
    const std::string name = customEntry(metadata, "origin-device-name");
    if (name.empty()) printLine("Warning: Screenshot metadata does not include origin device name.");
    const auto type = MobileScreenshot::deviceType(customEntry(metadata, "origin-device-type"));
    if (!type) printLine("Warning: Screenshot metadata contains empty or invalid device type.");
    const auto created = fromISO8601(customEntry(metadata, "date-created"));
    const auto format = metadata.contentType == "image/png" ? MobileScreenshot::ImageFileFormat::png
                                                            : MobileScreenshot::ImageFileFormat::jpeg;
    auto screenshot = std::make_shared<MobileScreenshot>(created.value_or(Date::now()), name,
                                                         type.value_or(MobileScreenshot::DeviceType::unknown),
                                                         format, bytes);
    if (!screenshotStorageDirectory_) {
        inFlight_.erase(key);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    mnemix::startInPool(*QThreadPool::globalInstance(),
                        [this, alive, key, path, screenshot, folder = *screenshotStorageDirectory_] {
                            try {
                                screenshot->write(folder);
                            } catch (const std::exception& error) {
                                // The cloud copy stays for the next start.
                                printLine(std::string("Error saving screenshot to disk: ") + error.what());
                                runOnMain([this, alive, key] {
                                    if (alive.lock()) inFlight_.erase(key);
                                });
                                return;
                            }
                            runOnMain([this, alive, key, path, screenshot] {
                                if (alive.lock()) saved(key, path, screenshot);
                            });
                        });
}

void MobileSyncManager::saved(const std::string& key, const std::string& path,
                              std::shared_ptr<MobileScreenshot> screenshot) {
    allScreenshots_.push_back(std::move(screenshot));
    sortScreenshots();
    NotificationCenter::defaultCenter().post({NotificationName::newMobileScreenshot, std::nullopt});
    // Only now that the local copy is on disk.
    inFlight_.erase(key);
    backend_.database->setValue(*userDatabaseSyncRoot_ + "/screenshots/" + key, nullptr);
    backend_.storage->remove(path);
}

}  // namespace mnemix::cloud
