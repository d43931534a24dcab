#include "framekit/FrameReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>
#include <iostream>
#include <limits>
#include <unordered_set>

#include "common/Failure.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "common/ProcessHelpers.h"
#include "common/TracingTimer.h"
#include "framekit/HLSDebugLogger.h"
#include "framekit/LocalHLSServer.h"
#include "framekit/PtsCache.h"
#include "framekit/Recording.h"
#include "moviechunks/PackedData.h"
#include "platform/UserDefaults.h"
#include "storage/StorageManager.h"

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

// The HLS server's callbacks. Cloud storage (a cloud session's movie offline
// manager) is not built, so no manager is ever set: every cloud fetch fails
// as it does without one, and a file that is not on the disk is not found.
std::vector<std::uint8_t> fetchFromCloud(const std::string&) {
    hlsDebugLogger().panic("loadFromCloud failed - no self or movieOfflineManager");
    throw TextError("no self, no movieOfflineManager");
}

// Every packed layer of a stored key file is removed. A layer that a cloud
// storage encrypted needs that storage's key, which only a session has;
// plain layers open without one, so converted recordings play locally.
std::vector<std::uint8_t> openEncKey(const std::vector<std::uint8_t>& stored) {
    const PackDecrypt opener = [](const Data& payload, const QUuid& keyId) -> Data {
        if (keyId == unencryptedKeyId()) return payload;
        throw TextError("no self, no movieOfflineManager");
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
      recorderCommunicator_(std::move(recorderCommunicator)) {
    PtsCache::shared().removeAllObjects();
    LocalHLSServer::startForRecordings(baseURL_, {fetchFromCloud, openEncKey});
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

void FrameReader::fetchPackedFiles(const std::shared_ptr<Storage>& destination) {
    StorageManager manager(destination, Path(baseURL_));
    using Mode = StorageManager::SyncMode;
    manager.sync(Mode{Mode::writeHeader | Mode::unzip}, packedFilePrefixes(),
                 [](const std::string& text) { printLine(text); });
    manager.wait();
    reload();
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
                                        [&](const auto& file) { return file->path() == path; });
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
