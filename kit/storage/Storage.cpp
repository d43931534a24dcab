#include "storage/Storage.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "common/Failure.h"
#include "common/FileCopy.h"
#include "common/OperationQueue.h"
#include "common/SizeData.h"
#include "common/Units.h"
#include "storage/StorageViews.h"

namespace mnemix {

namespace {

// The sub-folder views from the outermost in, and the storage below them.
struct ViewChain {
    std::vector<std::string> prefixes;
    const Storage* base = nullptr;
};

ViewChain walkViews(const Storage& storage) {
    ViewChain chain;
    const Storage* current = &storage;
    while (const auto* view = dynamic_cast<const SubDirStorage*>(current)) {
        chain.prefixes.push_back(view->prefix());
        current = view->storage().get();
    }
    chain.base = current;
    return chain;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += "/";
        text += parts[i];
    }
    return text;
}

// Shared by every storage, created on first use; as wide as the machine.
OperationQueue& storagePool() {
    static OperationQueue pool;
    static const bool named = (pool.setName("ai.t52.storage"), true);
    (void)named;
    return pool;
}

}  // namespace

std::string StorageStats::description() const {
    return std::to_string(count) + " objects using " + byteCountString(size, CountStyle::file);
}

StorageError::StorageError(Code code, std::string key)
    : code_(code),
      key_(std::move(key)),
      text_(code == Code::notFound ? "notFound(" + key_ + ")" : "offline") {}

std::string Storage::description() const {
    ViewChain chain = walkViews(*this);
    std::string text = chain.base->className() + "#" + chain.base->id();
    if (!chain.prefixes.empty()) {
        std::reverse(chain.prefixes.begin(), chain.prefixes.end());
        text += "/" + joined(chain.prefixes);
    }
    return text;
}

std::vector<StorageObjectInfo> Storage::list(const std::string& prefix) {
    std::vector<StorageObjectInfo> objects;
    list(prefix, [&](const StorageObjectInfo& info) { objects.push_back(info); });
    return objects;
}

std::shared_ptr<SubDirStorage> Storage::subdir(const std::string& name) {
    return std::make_shared<SubDirStorage>(shared_from_this(), name);
}

std::string Storage::subdirs() const {
    return joined(walkViews(*this).prefixes);
}

std::string Storage::destinationId() const {
    return walkViews(*this).base->id();
}

Path Storage::localPath(const Path& dir) const {
    ViewChain chain = walkViews(*this);
    std::string relative = ".storage/" + chain.base->id();
    if (!chain.prefixes.empty()) {
        std::reverse(chain.prefixes.begin(), chain.prefixes.end());
        relative += "/" + joined(chain.prefixes);
    }
    return dir / relative;
}

Promise<std::vector<StorageObjectInfo>> Storage::listAsync(const std::string& prefix) {
    Promise<std::vector<StorageObjectInfo>> promise;
    storagePool().addOperation([self = shared_from_this(), prefix, promise] {
        try {
            promise.fulfill(self->list(prefix));
        } catch (...) {
            promise.reject(std::current_exception());
        }
    });
    return promise;
}

Promise<StorageStats> Storage::calcStats() {
    Promise<StorageStats> promise;
    storagePool().addOperation([self = shared_from_this(), promise] {
        try {
            StorageStats stats;
            for (const auto& info : self->list("")) {
                stats.count += 1;
                stats.size += info.size;
            }
            promise.fulfill(stats);
        } catch (...) {
            promise.reject(std::current_exception());
        }
    });
    return promise;
}

void Storage::calcStats(std::function<void(const StorageStats& stats, bool finished)> callback) {
    storagePool().addOperation([self = shared_from_this(), callback = std::move(callback)] {
        StorageStats stats;
        try {
            self->list("", [&](const StorageObjectInfo& info) {
                stats.count += 1;
                stats.size += info.size;
                callback(stats, false);
            });
        } catch (...) {
            // The totals reached are the report; the error has no other way out.
        }
        callback(stats, true);
    });
}

void Storage::writeFromFile(const Path& file, const std::string& key, bool encrypted,
                            const StorageProgress& progress) {
    write(contentOf(file.string()), key, encrypted, progress);
}

void refuseOversizedObject(const std::string& key, std::uint64_t size) {
    throw OversizedObjectError("the stored object " + key + " holds more than the " + std::to_string(size) +
                               " bytes its header records: it is not the file stored");
}

Data readOfKnownSize(Storage& storage, const std::string& key, bool encrypted, std::uint64_t size) {
    const TemporaryFolder folder(std::filesystem::temp_directory_path().string(), "pilvar-read");
    const std::string file = folder.path() + "/object";
    storage.readToFile(key, encrypted, Path(file), size);
    return contentOf(file);
}

void checkStorageKey(const std::string& key) {
    if (!key.empty() && key.front() == '/') throw TextError("storage key '" + key + "' is absolute");
    std::istringstream parts(key);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == "..") throw TextError("storage key '" + key + "' leads out of the storage");
}

}  // namespace mnemix
