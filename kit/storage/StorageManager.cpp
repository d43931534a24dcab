#include "storage/StorageManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/FileCopy.h"
#include "common/FileValues.h"
#include "common/JSONCoding.h"
#include "common/OpLogger.h"
#include "common/SizeData.h"
#include "storage/ContainedPath.h"
#include "storage/S3Signer.h"

namespace fs = std::filesystem;

namespace mnemix {

void to_json(nlohmann::json& json, const StorageHead& head) {
    json = {{"date", head.date}, {"count", head.count}, {"size", head.size}};
    if (head.lastKey) json["lastKey"] = *head.lastKey;
    if (head.lastPath) json["lastPath"] = *head.lastPath;
}

void from_json(const nlohmann::json& json, StorageHead& head) {
    head.lastKey = optionalKey<std::string>(json, "lastKey");
    head.lastPath = optionalKey<std::string>(json, "lastPath");
    head.date = json.at("date").get<Date>();
    head.count = json.at("count").get<std::int64_t>();
    head.size = json.at("size").get<std::uint64_t>();
}

namespace {

// Objects fetched to a file lie in the mirror folder under this name (their
// temporaries with dots in front) until they are unpacked or moved.
constexpr char fetchPrefix[] = ".fetch-";

// What fetches cut off by the end of a process left in the mirror folder: a
// day untouched, so no fetch under way of another manager over the same
// root is taken.
std::vector<Path> fetchLeftovers(const Path& root) {
    std::vector<Path> left;
    std::error_code error;
    const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (fs::directory_iterator it((root / ".storage").string(), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        name.erase(0, name.find_first_not_of('.'));
        std::error_code timeError;
        if (name.rfind(fetchPrefix + 1, 0) == 0 && it->last_write_time(timeError) < dayAgo && !timeError)
            left.push_back(Path(it->path().string()));
    }
    return left;
}

std::string markerPrefix(const Storage& storage) {
    return "inProgress-" + storage.id() + "-";
}

// The markers of this destination in the root, in name order (as a shell
// glob of "inProgress-<id>-*" lists them).
std::vector<Path> markersIn(const Path& root, const std::string& prefix) {
    std::vector<Path> markers;
    std::error_code error;
    for (fs::directory_iterator it(root.string(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            markers.push_back(Path(it->path().string()));
    }
    std::sort(markers.begin(), markers.end(),
              [](const Path& a, const Path& b) { return a.string() < b.string(); });
    return markers;
}

// Removes an object; one that is not there (any more) counts as removed, so a
// store cut off before an object was written does not block the roll-back.
void removeIfThere(Storage& storage, const std::string& key) {
    try {
        storage.remove(key);
    } catch (...) {
        if (storage.exists(key)) throw;
    }
}

std::string folderOf(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string nameOf(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

StorageManager::StorageManager(std::shared_ptr<Storage> storage, Path localPath, StorageManagerHooks hooks)
    : storage_(std::move(storage)), localPath_(std::move(localPath)), hooks_(std::move(hooks)) {
    const Path logFile = localPath_ / "storageManager.log";
    if (!logFile.exists()) logFile.create();
    fileLogger_ = std::make_unique<FileLogger>(logFile.string(), "ai.t52.storageManager.log");
    queue_ = ObservableOperationQueue::create("StorageManager-" + storage_->id());
    queue_->setMaxConcurrentOperationCount(10);
    queue_->setLogger([this](double start, double end, const std::string& text) { log(start, end, text); });
    // The markers are listed now, before any store of this manager can
    // write one, so the roll-back never touches a store under way.
    const double start = Date::now().sinceReference;
    std::vector<Path> markers = markersIn(localPath_, markerPrefix(*storage_));
    std::vector<Path> fetches = fetchLeftovers(localPath_);
    queue_->addOperation([this, start, markers = std::move(markers), fetches = std::move(fetches)] {
        for (const Path& left : fetches) ::unlink(left.string().c_str());
        try {
            cleanup(markers);
            log(start, Date::now().sinceReference, "'" + storage_->id() + "': cleanup done.");
        } catch (const std::exception& e) {
            log(start, Date::now().sinceReference,
                "'" + storage_->id() + "': cleanup error:" + e.what() + ".");
        }
    });
}

StorageManager::~StorageManager() {
    queue_->waitUntilAllOperationsAreFinished();
    queue_->setLogger({});
    fileLogger_->flush();
}

Path StorageManager::markerPath(const std::string& key) const {
    return localPath_ / (markerPrefix(*storage_) + key);
}

void StorageManager::log(double start, double end, const std::string& text) {
    fileLogger_->write(opLogLine(start, end, replacedAll(text, localPath_.string(), "\u2026")) + "\n");
}

void StorageManager::cleanup(const std::vector<Path>& markers) {
    for (const Path& marker : markers) {
        const SingleFileHeader header = SingleFileHeader::fromFile(marker);
        // The name also matches markers of a destination whose id begins
        // with this id and "-"; those belong to that destination.
        if (marker.filename().string() != markerPrefix(*storage_) + header.key) continue;
        // A store that got as far as its offline header is done; only its
        // marker was left.
        bool stored = false;
        if (isContainedPath(header.path)) {
            const Path offline = offlinePath(localPath_ / header.path, *storage_);
            try {
                stored = offline.exists() && SingleFileHeader::fromFile(offline).key == header.key;
            } catch (const std::exception&) {
            }
        }
        if (!stored) {
            removeIfThere(*storage_, header.dataPath());
            removeIfThere(*storage_, header.headerPath());
        }
        fs::remove(marker.string());
    }
}

UniqueFd StorageManager::folderFor(const SingleFileHeader& header, const std::string& relativeFolder) const {
    if (!isContainedPath(header.path))
        throw TextError("the header " + header.description() + " names a path outside " +
                        localPath_.string());
    try {
        return openContainedFolder(localPath_.string(), relativeFolder);
    } catch (const TextError& e) {
        throw TextError("the header " + header.description() + ": " + e.what());
    }
}

void StorageManager::writeOfflineFile(const SingleFileHeader& header) {
    writeOfflineFile(header, *storage_);
}

void StorageManager::writeOfflineFile(const SingleFileHeader& header, const Storage& side) {
    const std::string folder = folderOf(header.path);
    const UniqueFd dir = folderFor(header, (folder.empty() ? "" : folder + "/") + ".offline-" + side.id());
    const std::string file = folderPathOf(dir) + "/" + nameOf(header.path);
    writeFileAtomically(file, replacingOfflineHeaderBytes(Path(file), header, side.destinationId()));
}

bool StorageManager::recordDigest(const Path& file) const {
    const Path offline = offlinePath(file, *storage_);
    SingleFileHeader header = SingleFileHeader::fromFile(offline);
    if (header.sha256 || !fs::is_regular_file(file.string())) return false;
    // A local copy of another size is not what was stored.
    if (fs::file_size(file.string()) != header.size) return false;
    header.sha256 = sha256HexOfFile(file.string());
    const std::optional<std::string> storageId = offlineHeaderStorageId(offline);
    writeFileAtomically(
        offline.string(),
        replacingOfflineHeaderBytes(offline, header, storageId.value_or(storage_->destinationId())));
    return true;
}

bool StorageManager::isStored(const Path& file) const {
    const Path offline = offlinePath(file, *storage_);
    struct stat info {};
    if (::lstat(offline.string().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return offlineHeaderStorageId(offline) == storage_->destinationId();
}

Path StorageManager::fetchPath() const {
    const Path folder = localPath_ / ".storage";
    fs::create_directories(folder.string());
    return folder /
           (std::string(fetchPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
}

void StorageManager::writeRestored(const SingleFileHeader& header, const Path& fetched) {
    const UniqueFd dir = folderFor(header, folderOf(header.path));
    const std::string name = nameOf(header.path);
    const std::string from = fetched.string();
    // Bits from a destination: never set-id or sticky.
    if (::chmod(from.c_str(), header.permissions & 0777) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + header.path);
    const double mtime = header.mtime.timeIntervalSince1970();
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(std::floor(mtime));
    times[1].tv_nsec = static_cast<long>((mtime - std::floor(mtime)) * 1e9);
    ::utimensat(AT_FDCWD, from.c_str(), times, 0);
    if (::renameat(AT_FDCWD, from.c_str(), dir.get(), name.c_str()) == 0) {
        ::fsync(dir.get());  // the new name survives a crash too
        return;
    }
    const int error = errno;
    // A folder on another file system: copied, keeping those bits and time.
    if (error == EXDEV && copyItemReplacingExisting(from, folderPathOf(dir) + "/" + name)) return;
    throw std::system_error(error, std::generic_category(), "cannot write " + header.path);
}

StorageHead StorageManager::storageHead() {
    if (!storage_->exists("head")) return StorageHead{};
    return decoded<StorageHead>(storage_->read("head", true));
}

void StorageManager::wait(std::function<void()> done) {
    if (!done) return queue_->waitUntilAllOperationsAreFinished();
    static OperationQueue waiters;
    waiters.addOperation([queue = queue_, done = std::move(done)] {
        queue->waitUntilAllOperationsAreFinished();
        done();
    });
}

SingleFileHeader StorageManager::store(const Path& file, bool encrypted,
                                       const std::function<void(const std::string&)>& progress) {
    const auto reached = [&](StoreStep step) {
        if (hooks_.reached) hooks_.reached(step, file);
    };
    const Path relative = file.withoutPrefix(localPath_);
    const Path local = localPath_ / relative.string();
    const Path offline = offlinePath(local, *storage_);
    struct stat info {};
    if (isStored(local)) {
        std::printf("StorageManager.store: %s already exists on %s\n", relative.string().c_str(),
                    storage_->id().c_str());
        std::fflush(stdout);
        return SingleFileHeader::fromFile(offline);
    }

    // Stored here before a store at another destination replaced its
    // offline header: the copy held here is taken again while it is this
    // file's content.
    if (const auto held = heldOfflineHeader(offline, storage_->destinationId());
        held && held->path == relative.string() && held->sha256 && held->copyMismatch(local).empty() &&
        storage_->exists(held->dataPath()) && storage_->exists(held->headerPath())) {
        writeOfflineFile(*held);
        std::printf("StorageManager.store: %s is held on %s already\n", relative.string().c_str(),
                    storage_->id().c_str());
        std::fflush(stdout);
        if (progress) progress("done");
        return *held;
    }

    if (::stat(local.string().c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "cannot read the attributes of " + local.string());
    SingleFileHeader header;
    header.key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    header.path = relative.string();
    header.dir = localPath_.string();
    header.mtime = Date::fromTimeIntervalSince1970(static_cast<double>(info.st_mtim.tv_sec) +
                                                   static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
    // File systems without a birth time give the modification time.
    header.ctime =
        creationDate(QUrl::fromLocalFile(QString::fromStdString(local.string()))).value_or(header.mtime);
    header.size = static_cast<std::uint64_t>(info.st_size);
    header.permissions = static_cast<std::uint16_t>(info.st_mode & 07777);
    header.uploadStartedAt = Date::now();

    // Written whole or not at all: a cut marker would stop every later
    // roll-back at its decoding.
    const Path marker = markerPath(header.key);
    writeFileAtomically(marker.string(), header.encoded());
    reached(StoreStep::markerWritten);

    const StorageProgress dataProgress = [&](const std::string& text) {
        if (progress) progress("data " + text);
        reached(StoreStep::dataProgress);
    };
    if (S_ISREG(info.st_mode)) {
        // Taken from the file piece by piece: a pack of gigabytes never sits
        // whole in memory. What is stored is what was hashed: a file changed
        // meanwhile (its size or time) fails the store before any header
        // names the object, and removals and fetches compare with these.
        header.sha256 = sha256HexOfFile(local.string());
        storage_->writeFromFile(local, header.dataPath(), encrypted, dataProgress);
        struct stat after {};
        if (::stat(local.string().c_str(), &after) != 0 || after.st_size != info.st_size ||
            after.st_mtim.tv_sec != info.st_mtim.tv_sec || after.st_mtim.tv_nsec != info.st_mtim.tv_nsec)
            throw TextError(local.string() + " changed while it was stored");
    } else {
        // Anything else (a pipe) reads once: what was read is what is stored.
        const Data data = contentOf(local.string());
        header.size = data.size();
        header.sha256 = sha256Hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        storage_->write(data, header.dataPath(), encrypted, dataProgress);
    }
    reached(StoreStep::dataWritten);

    header.uploadFinishedAt = Date::now();
    if (progress) progress("write head");
    storage_->write(header.encoded(), header.headerPath(), true, {});
    reached(StoreStep::headerWritten);

    writeOfflineFile(header);
    reached(StoreStep::offlineWritten);
    fs::remove(marker.string());
    if (progress) progress("done");
    return header;
}

}  // namespace mnemix
