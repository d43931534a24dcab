#include "framekit/FrameReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <unordered_set>

#include "cloud/DozaDidIzaduva.h"
#include "common/Failure.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "common/ProcessHelpers.h"
#include "common/SizeData.h"
#include "common/TracingTimer.h"
#include "framekit/HLSDebugLogger.h"
#include "framekit/LocalHLSServer.h"
#include "framekit/PtsCache.h"
#include "framekit/Recording.h"
#include "moviechunks/HLSCheck.h"
#include "moviechunks/PackedData.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/EncryptedStorage.h"
#include "storage/SealingKeys.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace mnemix {

namespace {

std::string trimmedFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

std::string frameDate(std::int64_t frame) {
    return CMTime::make(frame, CMTime::frameTimescale).asDate();
}

// Appends one native int64 to the file, creating it empty first when
// missing. Never rewrites what is there.
bool appendFrame(const std::string& path, std::int64_t frame) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return false;
    const char* bytes = reinterpret_cast<const char*>(&frame);
    std::size_t written = 0;
    while (written < sizeof frame) {
        const ssize_t n = ::write(fd.get(), bytes + written, sizeof frame - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += std::size_t(n);
    }
    return true;
}

// The sorted, distinct times of `times` after `last`, without deleted
// frames: the recorder answers in recording order, which need not be
// ascending, and the list must stay sorted for its binary searches.
std::vector<std::int64_t> newFrames(std::vector<std::int64_t> times, std::optional<std::int64_t> last,
                                    const std::unordered_set<std::int64_t>& deleted) {
    std::erase_if(times, [&](std::int64_t t) { return (last && t <= *last) || deleted.count(t); });
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

std::string keyList(const std::map<std::uint32_t, std::shared_ptr<PtsFile>>& files) {
    std::string text = "[";
    for (const auto& [number, file] : files) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(number);
    }
    return text + "]";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string seconds3(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The last `count` components of a request path, joined with "/" (all of
// them when there are fewer).
std::string lastComponents(const std::string& path, std::size_t count) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const std::size_t from = parts.size() > count ? parts.size() - count : 0;
    std::string joined;
    for (std::size_t i = from; i < parts.size(); ++i) joined += (i > from ? "/" : "") + parts[i];
    return joined;
}

// One folder named through links or with a trailing "/" compares equal.
Path resolvedFolder(const std::string& path) {
    return Path(trimmedFolder(path)).expanded();
}

// Whether a file that went into a pack is gone from the folder: its pack
// marker is still there.
bool packedFileMissing(const std::string& baseURL) {
    const std::string folder = globEscape(baseURL);
    for (const std::string& pattern : {folder + "/*/.pack-*/*", folder + "/*/*/.pack-*/*"})
        for (const std::string& marker : globPaths(pattern)) {
            const std::filesystem::path markerPath(marker);
            if (!existsAt(markerPath.parent_path().parent_path() / markerPath.filename())) return true;
        }
    return false;
}

}  // namespace

struct FrameReader::CloudAccess {
    explicit CloudAccess(std::string folder) : baseURL(std::move(folder)) {}
    const std::string baseURL;
    mutable std::mutex mutex;
    std::shared_ptr<offline::MovieOfflineManager> manager;
    LoadFromCloudCallback callback;
    // The sealing keys of the destinations the session keeps: a key packed
    // for a destination since disconnected, or not yet sealed again for the
    // new one, still opens here.
    std::vector<SymmetricKey> keptKeys;
    // The destinations the session keeps, by the id offline headers name.
    std::map<std::string, std::shared_ptr<Storage>> keptDestinations;

    std::shared_ptr<offline::MovieOfflineManager> currentManager() const {
        std::lock_guard lock(mutex);
        return manager;
    }
    // Outside the lock: the callback may replace itself.
    void report(const std::string& path, CloudStatus status) const {
        LoadFromCloudCallback current;
        {
            std::lock_guard lock(mutex);
            current = callback;
        }
        if (current) current(path, status);
    }
};

namespace {

using CloudAccessRef = std::weak_ptr<FrameReader::CloudAccess>;

std::vector<std::uint8_t> fetchFromCloud(const CloudAccessRef& ref, const std::string& path);
std::vector<std::uint8_t> openEncKey(const CloudAccessRef& ref, const std::vector<std::uint8_t>& stored);

// Why the segment "/<folder>/_segs_/<rendition>/<name>" fetched as `data`
// does not play, with the folder's key (on the disk or fetched as well) and
// the IV its playlist gives it; empty when it plays.
std::string undecodableSegment(const CloudAccessRef& ref, const std::string& path, const Data& data) {
    const auto access = ref.lock();
    if (!access) return "no reader";
    const auto segs = path.find("/_segs_/");
    const auto slash = path.rfind('/');
    if (segs == std::string::npos || slash <= segs + 8) return "no rendition folder";
    const std::string folder = path.substr(0, segs);
    const std::string rendition = path.substr(segs + 8, slash - segs - 8);
    const std::string keyPath = folder + "/_segs_/enc.key";
    Data stored;
    try {
        stored = contentOf(access->baseURL + keyPath);
    } catch (const FileReadError&) {
        stored = fetchFromCloud(ref, keyPath);
    }
    const Data key = openEncKey(ref, stored);
    const Data playlist = contentOf(access->baseURL + folder + "/" + rendition + ".m3u8");
    const auto iv = hls::segmentIv(std::string(playlist.begin(), playlist.end()), path.substr(segs + 1));
    if (!iv) return "its playlist gives it no IV";
    return hls::segmentUndecodable(data, key, *iv);
}

// A file below the recordings folder that the offline manager removed after
// storing it: its marker beside it holds the header that names its object.
std::vector<std::uint8_t> fetchFromCloud(const CloudAccessRef& ref, const std::string& path) {
    const auto access = ref.lock();
    const auto manager = access ? access->currentManager() : nullptr;
    if (!manager) {
        hlsDebugLogger().panic("loadFromCloud failed - no self or movieOfflineManager");
        throw TextError("no self, no movieOfflineManager");
    }
    using Status = FrameReader::CloudStatus;
    const auto start = std::chrono::steady_clock::now();
    access->report(path, Status{Status::Kind::started, 0, {}});
    const Path full(access->baseURL + path);
    const Path plainMarker = offlinePath(full, "hlsNoEnc");
    const Path sealedMarker = offlinePath(full, "hls");
    const bool sealed = !existsAt(plainMarker.string());
    if (sealed && !existsAt(sealedMarker.string())) {
        hlsDebugLogger().error("loadFromCloud 404 - encrypted path not found after " +
                               seconds3(secondsSince(start)) + "s - dest: " + lastComponents(path, 2) +
                               ", offline: " + sealedMarker.string() +
                               ", storage: fileData/[no-header-file]");
        access->report(path, Status{Status::Kind::done, 0, {}});
        throw TextError("404");
    }
    const std::string dest = lastComponents(path, sealed ? 2 : 4);
    std::string key = "?";
    try {
        const Path marker = sealed ? sealedMarker : plainMarker;
        const SingleFileHeader header = SingleFileHeader::fromFile(marker);
        key = header.key;
        // Where a copy lies: the destination the marker names (the manager's
        // unless the folder moved on since), then the others that hold one.
        std::vector<std::pair<std::shared_ptr<Storage>, SingleFileHeader>> sources;
        std::map<std::string, std::shared_ptr<Storage>> kept;
        {
            std::lock_guard lock(access->mutex);
            kept = access->keptDestinations;
        }
        const std::shared_ptr<Storage> current = manager->storage();
        const auto storageNamed = [&](const std::string& id) -> std::shared_ptr<Storage> {
            if (id == current->destinationId()) return current;
            const auto found = kept.find(id);
            return found == kept.end() ? nullptr : found->second;
        };
        const std::optional<std::string> named = offlineHeaderStorageId(marker);
        const std::shared_ptr<Storage> first = named ? storageNamed(*named) : nullptr;
        sources.emplace_back(first ? first : current, header);
        for (auto& [id, copy] : heldOfflineHeaders(marker))
            if (const auto holder = storageNamed(id); holder && holder != sources.front().first)
                sources.emplace_back(holder, std::move(copy));
        Data data;
        std::string failures;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const auto& [storage, copy] = sources[i];
            try {
                // The marker may come from a destination: its key names one object.
                if (copy.key.empty() || copy.key.find('/') != std::string::npos || copy.key == "..")
                    throw TextError("the offline header names no object: '" + copy.key + "'");
                // No more than the header records, and with a deadline: a
                // frame waits for this.
                data = readOfKnownSize(*storage->subdir(sealed ? "hls" : "hlsNoEnc"), copy.dataPath(), sealed,
                                       copy.size);
                // A cut or altered copy is never taken for the file: nothing
                // is written, and the request fails.
                if (const std::string mismatch = copy.copyMismatch(data); !mismatch.empty())
                    throw TextError("the stored copy is damaged: " + mismatch);
                // Stored before digests were recorded: only its size vouches
                // for it, so a segment is decoded before it is taken.
                if (!copy.sha256 && std::filesystem::path(path).extension() == ".m4s")
                    if (const std::string problem = undecodableSegment(ref, path, data); !problem.empty())
                        throw TextError("the stored copy does not play: " + problem);
                key = copy.key;
                failures.clear();
                break;
            } catch (const std::exception& e) {
                failures += (failures.empty() ? "" : "; ") +
                            (i == 0 ? std::string() : "at " + storage->destinationId() + ": ") + e.what();
                if (i + 1 == sources.size()) throw TextError(failures);
            }
        }
        hlsDebugLogger().info(std::string("loadFromCloud - ") + (sealed ? "encrypted " : "unencrypted ") +
                              std::to_string(data.size()) + " bytes, time: " + seconds3(secondsSince(start)) +
                              "s - " + dest);
        if (sealed) printLine("## restore " + key + " -> " + path);
        access->report(path, Status{Status::Kind::done, static_cast<std::int64_t>(data.size()), {}});
        return data;
    } catch (const std::exception& e) {
        const std::string took = seconds3(secondsSince(start));
        if (sealed)
            hlsDebugLogger().error("loadFromCloud error - encrypted failed after " + took + "s: " + e.what() +
                                   " - dest: " + dest + ", offline: " + sealedMarker.string() +
                                   ", storage: fileData/" + key);
        else
            hlsDebugLogger().error("loadFromCloud error - unencrypted failed after " + took + "s: " + dest +
                                   " storage: fileData/" + key + "  " + e.what());
        printLine(e.what());
        access->report(path, Status{Status::Kind::error, 0, e.what()});
        throw;
    }
}

// Every packed layer of a stored key file is removed. A layer the storage
// sealed opens with the manager's storage key; plain layers open without a
// manager, so converted recordings play locally.
std::vector<std::uint8_t> openEncKey(const CloudAccessRef& ref, const std::vector<std::uint8_t>& stored) {
    const auto access = ref.lock();
    const auto manager = access ? access->currentManager() : nullptr;
    const PackDecrypt opener = [&](const Data& payload, const QUuid& keyId) -> Data {
        if (keyId != EncryptedStorage::encKeyExtraEncodindKeyId()) {
            if (manager || keyId == unencryptedKeyId()) return payload;
            throw TextError("no self, no movieOfflineManager");
        }
        std::vector<SymmetricKey> keys;
        if (access) {
            std::lock_guard lock(access->mutex);
            keys = access->keptKeys;
        }
        const auto* sealing =
            manager ? dynamic_cast<const EncryptedStorage*>(manager->storage().get()) : nullptr;
        if (sealing) keys.insert(keys.begin(), sealing->key());
        if (keys.empty())
            throw TextError(manager ? "encypted key in unencrypted storage"
                                    : "no self, no movieOfflineManager");
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            try {
                return EncryptedStorage::open(payload, keys[i]);
            } catch (const EncryptedStorageError&) {
            }
        }
        return EncryptedStorage::open(payload, keys.back());
    };
    Data current = unpacked(stored, opener);
    for (Data next = unpacked(current, opener); next.size() < current.size();
         next = unpacked(current, opener))
        current = std::move(next);
    return current;
}

}  // namespace

FrameReader::FrameReader(std::string baseURL, std::shared_ptr<RecorderCommunicable> recorderCommunicator,
                         bool loadOnInit, bool pruneOldRecordings, QObject* parent)
    : QObject(parent),
      baseURL_(trimmedFolder(std::move(baseURL))),
      pruneOldRecordings_(pruneOldRecordings),
      recorderCommunicator_(std::move(recorderCommunicator)),
      cloud_(std::make_shared<CloudAccess>(baseURL_)) {
    PtsCache::shared().removeAllObjects();
    const CloudAccessRef ref = cloud_;
    hlsServer_ = LocalHLSServer::startForRecordings(
        baseURL_, {[ref](const std::string& path) { return fetchFromCloud(ref, path); },
                   [ref](const std::vector<std::uint8_t>& stored) { return openEncKey(ref, stored); }});
    // Only a session active now is followed.
    if (auto* session = cloud::DozaDidIzaduva::active()) {
        const auto take = [this, session] {
            keepDestinationsOf(session->manager());
            setMovieOfflineManager(session->movieOfflineManager());
        };
        connect(session, &cloud::DozaDidIzaduva::movieOfflineManagerChanged, this, take);
        take();
    }
    currentResult_ = FrameReaderResult();
    if (pruneOldRecordings_) {
        timer_ =
            TracingTimer::scheduledTimer(maintenanceIntervalSeconds, true, [self = QPointer(this)](QTimer&) {
                if (self) self->maintenance();
            });
    }
    maintenance();
    if (loadOnInit) load();
}

FrameReader::~FrameReader() = default;

void FrameReader::load() {
    printLine("loadRecordings " + baseURL_);
    Measure::sync("load", "", [&] {
        std::vector<std::int64_t> deleted;
        if (auto data = PtsCache::read(baseURL_ + "/" + deletedFramesFileName)) deleted = data->pts;
        currentResult_.deletedFrames = std::unordered_set<std::int64_t>(deleted.begin(), deleted.end());
        currentResult_.setPtsFiles(loadPts());
        const std::string text = "loadPts count:" + std::to_string(currentResult_.frameCount()) +
                                 ", size:" + std::to_string(dataSize(currentResult_.frames));
        printLine(text);
        qCInfo(FrameReaderLog::category(), "loadRecordings %s", text.c_str());
    });
    emit framesCountDidChange();
}

std::vector<std::shared_ptr<PtsFile>> FrameReader::loadPts() const {
    const std::string folder = globEscape(baseURL_);
    std::vector<std::string> paths = Measure::sync("loadPts", "baseURL:" + baseURL_, [&] {
        std::vector<std::string> found = globPaths(folder + "/frames.pts");
        for (std::string& path : globPaths(folder + "/*/frames.pts")) found.push_back(std::move(path));
        // Only the part below the recordings folder tells a marked folder.
        std::erase_if(found, [&](const std::string& path) {
            return path.back() == '/' || path.find("unreadable", baseURL_.size()) != std::string::npos;
        });
        return found;
    });
    printLine("loadPts " + std::to_string(paths.size()));
    return Measure::sync("loadPts", "count:" + std::to_string(paths.size()), [&] {
        std::vector<std::shared_ptr<PtsFile>> files;
        files.reserve(paths.size());
        for (const std::string& path : paths) files.push_back(std::make_shared<PtsFile>(path));
        return files;
    });
}

const std::vector<std::string>& FrameReader::packedFilePrefixes() {
    static const std::vector<std::string> prefixes = {
        "zip-framesPts", "zip-movieSmall", "zip-chunks-high-offline", "zip-pts-high", "zip-mouseLocations"};
    return prefixes;
}

void FrameReader::fetchPackedFiles(std::shared_ptr<Storage> destination, std::function<void()> done) {
    packedFetches_.async([baseURL = baseURL_, destination = std::move(destination), done = std::move(done),
                          self = QPointer(this)] {
        try {
            StorageManager manager(destination, Path(baseURL));
            using Mode = StorageManager::SyncMode;
            manager.sync(Mode{Mode::writeHeader | Mode::unzip}, packedFilePrefixes(),
                         [](const std::string& text) { printLine(text); });
            manager.wait();
        } catch (const std::exception& e) {
            breakPoint("fetchPackedFiles: " + std::string(e.what()));
        }
        runOnMain([self, done] {
            if (self) self->reload();
            if (done) done();
        });
    });
}

FrameReader::LoadFromCloudCallback FrameReader::loadFromCloudCallback() const {
    std::lock_guard lock(cloud_->mutex);
    return cloud_->callback;
}

void FrameReader::setLoadFromCloudCallback(LoadFromCloudCallback callback) {
    std::lock_guard lock(cloud_->mutex);
    cloud_->callback = std::move(callback);
}

std::shared_ptr<offline::MovieOfflineManager> FrameReader::movieOfflineManager() const {
    return cloud_->currentManager();
}

void FrameReader::keepDestinationsOf(StorageLocationManager& locations) {
    std::vector<SymmetricKey> keys = sealingKeysOf(locations);
    std::map<std::string, std::shared_ptr<Storage>> destinations = keptDestinationsOf(locations);
    std::lock_guard lock(cloud_->mutex);
    cloud_->keptKeys = std::move(keys);
    cloud_->keptDestinations = std::move(destinations);
}

void FrameReader::setMovieOfflineManager(std::shared_ptr<offline::MovieOfflineManager> manager) {
    if (!manager) {
        printLine("FIXME: manager should not be set to nil!");
        return;
    }
    std::string a, b;
    try {
        a = resolvedFolder(manager->recordingsPath().string()).string();
        b = resolvedFolder(baseURL_).string();
    } catch (const std::exception& e) {
        return breakPoint(&e);
    }
    if (a != b) {
        printLine("setMovieOfflineManager: " + a + " != " + b);
        return;
    }
    if (manager == movieOfflineManager()) return;
    {
        std::lock_guard lock(cloud_->mutex);
        cloud_->manager = manager;
    }
    for (const auto& connection : managerSubscriptions_) disconnect(connection);
    managerSubscriptions_.clear();
    followManager(*manager);
    emit movieOfflineManagerChanged();
    // Off the main thread: the check walks every recording folder.
    std::weak_ptr<Storage> storage = manager->storage();
    packedFetches_.async([baseURL = baseURL_, storage, self = QPointer(this)] {
        if (!packedFileMissing(baseURL)) return;
        runOnMain([storage, self] {
            if (auto destination = storage.lock(); destination && self)
                self->fetchPackedFiles(std::move(destination));
        });
    });
}

void FrameReader::followManager(offline::MovieOfflineManager& manager) {
    managerSubscriptions_.push_back(connect(&manager, &offline::MovieOfflineManager::replaceMovWithHls, this,
                                            [this](const QString& folder) {
                                                currentResult_.switchToHLS(folder.toStdString());
                                                emit framesDidChange();
                                            }));
    // Sent from the upload's thread.
    managerSubscriptions_.push_back(connect(
        &manager, &offline::MovieOfflineManager::nowAvailableOffline, this,
        [this](const QString& path, const QString&, const QString&) { nowOnline(path.toStdString()); }));
}

void FrameReader::nowOnline(const std::string& path) {
    runOnMain([self = QPointer<FrameReader>(this), path] {
        if (!self) return;
        printLine("cloud: nowOnline " + path);
        emit self->framesDidChange();
    });
}

void FrameReader::reload() {
    Measure::sync("reload", "", [&] {
        PtsCache::shared().removeAllObjects();
        currentResult_ = FrameReaderResult();
        load();
        emit framesDidChange();
        emit framesCountDidChange();
    });
}

void FrameReader::maintenance() {
    if (!pruneOldRecordings_) return;
    const auto limit = platform::UserDefaults::standard().integerValue(maxDayCountKey).value_or(0);
    if (limit <= 0) return;
    const std::string day = Recording::bracket(Date::now());
    if (day == currentBracket_) return;
    currentBracket_ = day;
    removeOldestBrackets(int(std::min<std::int64_t>(limit, std::numeric_limits<int>::max())));
}

void FrameReader::removeOldestBrackets(int limit) {
    std::vector<RecordingsBracket> brackets;
    try {
        brackets = RecordingsBracket::scan(baseURL_);
    } catch (const std::exception&) {
        return;
    }
    if (brackets.size() <= std::size_t(limit)) return;
    const std::size_t count = brackets.size() - std::size_t(limit);
    for (std::size_t i = 0; i < count; ++i) {
        printLine("FrameReader.maintenance remove " + brackets[i].bracket);
        for (const Recording& recording : brackets[i].recordings) {
            try {
                recording.remove([](const std::vector<std::string>&) { return true; });
            } catch (const std::exception& e) {
                printLine(std::string("FrameReader.maintenance error ") + e.what());
            }
        }
    }
    reload();
}

void FrameReader::deleteFrame(std::int64_t frame) {
    if (!currentResult_.deletedFrames.insert(frame).second) return;
    std::erase(currentResult_.frames, frame);
    // A file that cannot be written leaves the frame deleted until the next load.
    appendFrame(baseURL_ + "/" + deletedFramesFileName, frame);
    emit framesDidChange();
    emit framesCountDidChange();
}

void FrameReader::updateFromRecorder(bool flush, bool screenShot, std::function<void()> onCompletion) {
    if (!recorderCommunicator_) {
        runOnMain(std::move(onCompletion));
        return;
    }
    const std::string detail =
        std::string("flush:") + boolText(flush) + ", screenShot:" + boolText(screenShot);
    Measure::async("FrameReader.getFrames", detail, [&](std::function<void()> done) {
        runOnMain([self = QPointer(this), flush, screenShot, done = std::move(done),
                   onCompletion = std::move(onCompletion)]() mutable {
            if (!self) {
                done();
                onCompletion();
                return;
            }
            if (self->inGetFramesSinceCall_) {
                printLine("getFramesWithoutMeasurement called while still in getFramesSince");
                done();
                onCompletion();
                return;
            }
            self->inGetFramesSinceCall_ = true;
            const std::int64_t since = self->currentResult_.lastFrame().value_or(0);
            FrameReaderLog::log("request for frames since " + frameDate(since));
            // The communicator may outlive the reader; the answer holds it weakly.
            self->recorderCommunicator_->getFramesSince(
                flush, screenShot, since,
                [self, since, done = std::move(done), onCompletion = std::move(onCompletion)](
                    std::vector<std::uint32_t> fileNumbers, std::vector<std::int64_t> times,
                    std::vector<std::int64_t>, std::map<std::uint32_t, std::string> paths) mutable {
                    FrameReaderLog::log("request for frames since " + frameDate(since) +
                                        " with PTS: " + std::to_string(since) + " returned " +
                                        std::to_string(fileNumbers.size()) + " frames");
                    runOnMain([self, fileNumbers = std::move(fileNumbers), times = std::move(times),
                               paths = std::move(paths), done = std::move(done),
                               onCompletion = std::move(onCompletion)]() mutable {
                        if (self && self->merge(fileNumbers, times, paths)) emit self->framesCountDidChange();
                        runOnMain([self, done = std::move(done), onCompletion = std::move(onCompletion)] {
                            done();
                            onCompletion();
                            if (self) self->inGetFramesSinceCall_ = false;
                        });
                    });
                });
        });
    });
}

bool FrameReader::merge(const std::vector<std::uint32_t>& fileNumbers, const std::vector<std::int64_t>& times,
                        const std::map<std::uint32_t, std::string>& paths) {
    if (fileNumbers.empty()) return false;

    std::map<std::uint32_t, std::shared_ptr<PtsFile>> files;
    std::vector<std::int64_t> answered = times;
    const bool newFolder = std::any_of(paths.begin(), paths.end(), [&](const auto& entry) {
        return std::none_of(currentResult_.ptsFiles.begin(), currentResult_.ptsFiles.end(),
                            [&](const auto& file) { return file->path() == entry.second; });
    });
    if (newFolder) {
        // A new recording started: a recorder that ended without a word (a
        // crash, a kill) may have written frames to its folder after the
        // last we were told of, or to a folder we never heard of when nobody
        // asked it. They come from its file.
        std::vector<std::shared_ptr<PtsFile>> ended = currentResult_.dataMayChangePtsFiles;
        for (auto& file : loadPts()) {
            const std::string& path = file->path();
            const auto same = [&](const auto& known) { return known->path() == path; };
            const bool inAnswer = std::any_of(paths.begin(), paths.end(),
                                              [&](const auto& entry) { return entry.second == path; });
            if (inAnswer || std::any_of(currentResult_.ptsFiles.begin(), currentResult_.ptsFiles.end(), same))
                continue;
            currentResult_.add(file);
            ended.push_back(std::move(file));
        }
        const auto last = currentResult_.lastFrame();
        for (const auto& file : ended) {
            PtsCache::shared().removeObject(file->path());
            const auto data = PtsCache::shared().pts(file->path());
            if (!data) continue;
            FrameRange range = file->frameRange();
            std::size_t taken = 0;
            for (const std::int64_t t : data->pts) {
                answered.push_back(t);
                range.upperBound = std::max(range.upperBound, t);
                if ((!last || t > *last) && !currentResult_.deletedFrames.count(t)) ++taken;
            }
            file->setFrameRange(range);
            if (taken > 0)
                FrameReaderLog::log("took " + std::to_string(taken) +
                                    " frames that an ended recording left in " + file->path());
        }
    }
    for (const auto& [number, path] : paths) {
        const auto known = std::find_if(currentResult_.ptsFiles.begin(), currentResult_.ptsFiles.end(),
                                        [&path = path](const auto& file) { return file->path() == path; });
        std::shared_ptr<PtsFile> file;
        if (known != currentResult_.ptsFiles.end()) {
            // The file grows while it is recorded: read it again on next use.
            PtsCache::shared().removeObject(path);
            file = *known;
        } else {
            file = std::make_shared<PtsFile>(path);
            currentResult_.add(file);
        }
        files[number] = std::move(file);
    }

    for (std::size_t j = 0; j < fileNumbers.size() && j < times.size(); ++j) {
        const auto file = files.find(fileNumbers[j]);
        if (file == files.end()) {
            breakPoint("!!! shouldNeverHappen pts not found ");
            qCCritical(FrameReaderLog::category(), "no pts for %s",
                       (keyList(files) + ", " + std::to_string(fileNumbers[j])).c_str());
            continue;
        }
        FrameRange range = file->second->frameRange();
        if (times[j] >= range.upperBound) {
            range.upperBound = times[j];
            file->second->setFrameRange(range);
        }
    }

    const auto added =
        newFrames(std::move(answered), currentResult_.lastFrame(), currentResult_.deletedFrames);
    currentResult_.frames.insert(currentResult_.frames.end(), added.begin(), added.end());
    return true;
}

}  // namespace mnemix
