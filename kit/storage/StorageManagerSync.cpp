// The sync: stored files of the destination brought back to the local root.
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "common/Failure.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "common/Units.h"
#include "storage/LocalStorage.h"
#include "storage/OfflineOperations.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace mnemix {

namespace {

void syncLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string syncKeySetText(const std::set<std::string>& keys) {
    std::string text = "[";
    for (const std::string& key : keys) text += (text.size() > 1 ? ", \"" : "\"") + key + "\"";
    return text + "]";
}

}  // namespace

// The counters of one prefix; only the main thread touches them once the
// fetches are queued.
struct StorageManager::SyncCounters {
    std::function<void(const std::string&)> progress;
    // The side the headers come from, and the mirror that records the files
    // done.
    std::shared_ptr<Storage> remote;
    std::shared_ptr<Storage> mirror;
    std::int64_t downloadedCount = 0;
    std::uint64_t downloadedSize = 0;
    std::int64_t leftFileCount = 0;
    std::uint64_t leftFileSize = 0;

    void sendProgress() const {
        progress("left:" + std::to_string(leftFileCount) +
                 ", size:" + byteCountString(leftFileSize, CountStyle::file) +
                 ", downloaded:" + std::to_string(downloadedCount) +
                 ", size:" + byteCountString(downloadedSize, CountStyle::file));
    }
    // A finished step of `bytes`; the left figures stop at 0.
    void count(std::uint64_t bytes) {
        downloadedCount += 1;
        downloadedSize += bytes;
        leftFileSize -= std::min(leftFileSize, bytes);
        leftFileCount = std::max<std::int64_t>(leftFileCount - 1, 0);
        sendProgress();
    }
};

void StorageManager::sync(SyncMode mode, const std::vector<std::string>& prefixes,
                          const std::function<void(const std::string&)>& progress) {
    if (prefixes.empty()) return syncPrefix(mode, std::nullopt, progress);
    for (const std::string& prefix : prefixes) syncPrefix(mode, prefix, progress);
}

void StorageManager::syncPrefix(SyncMode mode, const std::optional<std::string>& prefix,
                                const std::function<void(const std::string&)>& progress) {
    const Path mirrorFolder = localPath_ / ".storage";
    std::filesystem::create_directories(mirrorFolder.string());
    auto counters = std::make_shared<SyncCounters>();
    counters->progress = progress;
    auto local = std::make_shared<LocalStorage>(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), mirrorFolder.string());
    counters->mirror = prefix ? std::shared_ptr<Storage>(local->subdir(*prefix)) : local;
    counters->remote = prefix ? std::shared_ptr<Storage>(storage_->subdir(*prefix)) : storage_;
    progress((prefix ? *prefix : std::string("/")) + " load remote/local");

    auto remoteListing = counters->remote->listAsync("fileHeader");
    auto localListing = counters->mirror->listAsync("fileHeader");
    const std::vector<StorageObjectInfo> remote = remoteListing.get();
    const std::vector<StorageObjectInfo> mirrored = localListing.get();

    std::unordered_map<std::string, StorageObjectInfo> byKey;
    std::set<std::string> remoteKeys, localKeys;
    for (const StorageObjectInfo& info : remote) {
        byKey[info.key] = info;
        remoteKeys.insert(info.key);
    }
    for (const StorageObjectInfo& info : mirrored) localKeys.insert(info.key);
    std::set<std::string> localOnly;
    std::set_difference(localKeys.begin(), localKeys.end(), remoteKeys.begin(), remoteKeys.end(),
                        std::inserter(localOnly, localOnly.end()));
    if (!localOnly.empty()) syncLine("FIXME: synced incomplete " + syncKeySetText(localOnly));

    std::vector<StorageObjectInfo> fetch;
    for (const std::string& key : remoteKeys)
        if (!localKeys.count(key)) fetch.push_back(byKey[key]);
    counters->leftFileCount = static_cast<std::int64_t>(fetch.size());
    for (const StorageObjectInfo& info : fetch) counters->leftFileSize += info.size;
    if (mode.contains(SyncMode::readData)) counters->leftFileCount *= 2;
    syncLine("needDownload '" + (prefix ? *prefix : std::string("nil")) +
             "' remote:" + std::to_string(remote.size()) + ", local:" + std::to_string(mirrored.size()) +
             ", leftFileCount:" + std::to_string(counters->leftFileCount) +
             ", leftFileSize:" + std::to_string(counters->leftFileSize));

    std::vector<std::shared_ptr<Operation>> reads;
    for (const StorageObjectInfo& info : fetch) {
        reads.push_back(std::make_shared<offline::ReadHeader>(
            offline::ReadHeaderParams{info.key, counters->remote},
            [this, mode, counters](const offline::ReadHeaderParams& params, OpResult<Data> result) {
                if (!result) return breakPoint("headerLoaded: " + errorText(result.error()));
                headerLoaded(mode, counters, params.key, result.value());
            }));
    }
    for (auto& read : reads) queue_->addOperation(std::move(read));
}

void StorageManager::headerLoaded(SyncMode mode, const std::shared_ptr<SyncCounters>& counters,
                                  const std::string& key, const Data& data) {
    runOnMain([counters, size = data.size()] { counters->count(size); });
    SingleFileHeader header;
    try {
        header = SingleFileHeader::decoded(data);
        if (header.key != key) throw TextError("the header under " + key + " names the key " + header.key);
        syncLine("headerLoaded: " + storage_->description() + " " + key + " " + std::to_string(header.size) +
                 " " + header.path);
        if (mode.contains(SyncMode::writeHeader)) writeOfflineFile(header, *counters->remote);
        if (!mode.contains(SyncMode::readData)) return;
    } catch (const std::exception& e) {
        return breakPoint("headerLoaded: " + std::string(e.what()));
    }
    runOnMain([counters, size = header.size] {
        counters->leftFileSize += size;
        counters->sendProgress();
    });
    queue_->addOperation(std::make_shared<offline::ReadData>(
        offline::ReadDataParams{header, counters->remote, fetchPath()},
        [this, mode, counters](const offline::ReadDataParams& params, OpResult<Path> result) {
            if (!result) return breakPoint("dataLoaded: " + errorText(result.error()));
            dataLoaded(mode, counters, params.header, result.value());
        }));
}

void StorageManager::dataLoaded(SyncMode mode, const std::shared_ptr<SyncCounters>& counters,
                                const SingleFileHeader& header, const Path& fetched) {
    // The fetched object is read from its file, never whole in memory, and
    // goes once it is unpacked or moved into place.
    struct Remover {
        const Path& file;
        ~Remover() { ::unlink(file.string().c_str()); }
    } remover{fetched};
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(fetched.string(), sizeError);
    runOnMain([counters, size = sizeError ? 0 : size] { counters->count(size); });
    const std::string path = header.path;
    try {
        syncLine("dataLoaded: " + storage_->description() + " " + header.key + " " +
                 std::to_string(header.size) + " " + path);
        // A cut or swapped object is never taken for the file.
        if (const std::string mismatch = header.copyMismatch(fetched); !mismatch.empty())
            throw TextError("the data of " + header.description() + ": " + mismatch);
        if (mode.contains(SyncMode::unzipData)) {
            syncLine("unzip: " + path + " " + std::to_string(header.size));
            const UnzipResult unzipped = unzipArchive(fetched, localPath_);
            syncLine("unzip: " + path + " " + std::to_string(unzipped.count) + " " +
                     std::to_string(unzipped.compressedSize) + " " +
                     std::to_string(unzipped.uncompressedSize));
        }
        if (mode.contains(SyncMode::writeData)) writeRestored(header, fetched);
        // The file is back: later syncs skip it.
        if (mode.contains(SyncMode::writeData) || mode.contains(SyncMode::unzipData))
            counters->mirror->write(header.encoded(), header.headerPath(), false, {});
    } catch (const std::exception& e) {
        breakPoint("dataLoaded: " + std::string(e.what()));
    }
}

void StorageManager::iterateHeaders(HeaderListOptions, const std::function<void(const SingleFileHeader&)>&) {
    throw TextError("need to re-think");
}

}  // namespace mnemix
