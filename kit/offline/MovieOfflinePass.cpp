#include "offline/MovieOfflinePass.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/Failure.h"
#include "common/OpTask.h"
#include "common/SizeData.h"
#include "offline/RecordingFiles.h"
#include "storage/ContainedPath.h"
#include "storage/EncryptedStorage.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {

namespace {

void sortPaths(std::vector<Path>& paths) {
    std::sort(paths.begin(), paths.end(),
              [](const Path& a, const Path& b) { return a.string() < b.string(); });
}

std::vector<Path> concatenated(std::vector<Path> first, const std::vector<Path>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

void createLinkTreeForMov(const Path& recordingsPath) {
    const Path backupRoot = recordingsPath.dirname() / "BackupTree" / recordingsPath.filename().string();
    for (const Path& movie : globBelow(recordingsPath, "/*/movie-*-*.mov")) {
        const Path target = backupRoot / movie.withoutPrefix(recordingsPath).string();
        if (existsAt(target.string())) continue;
        std::error_code error;
        fs::create_directories(target.dirname().string(), error);
        if (error) {
            shouldNeverHappen(true, "MovieOfflineManager.createLinkTreeForMov " + error.message());
            return;
        }
        // Another file system cannot link (EXDEV): that movie has no backup.
        fs::create_hard_link(movie.string(), target.string(), error);
        std::printf("MovieOfflineManager.createLinkTreeForMov created %s\n", target.string().c_str());
    }
    std::fflush(stdout);
}

MovieOfflinePass::MovieOfflinePass(Path recordingsPath, std::string resolution,
                                   std::shared_ptr<Storage> storage, PassEvents events, PassHooks hooks,
                                   std::string executableFolder, std::vector<SymmetricKey> formerKeys)
    : recordingsPath_(std::move(recordingsPath)),
      resolution_(std::move(resolution)),
      storage_(std::move(storage)),
      events_(std::move(events)),
      hooks_(std::move(hooks)),
      executableFolder_(std::move(executableFolder)),
      formerKeys_(std::move(formerKeys)) {}

std::shared_ptr<StorageManager> MovieOfflinePass::manager(const std::string& name) {
    std::lock_guard lock(managersMutex_);
    if (auto it = managers_.find(name); it != managers_.end()) return it->second;
    auto made = std::make_shared<StorageManager>(storage_->subdir(name), recordingsPath_, hooks_.storage);
    managers_.emplace(name, made);
    return made;
}

std::vector<std::shared_ptr<Operation>> MovieOfflinePass::hlsTasks(const MovieOfflineConfig& config,
                                                                   const std::set<std::string>& checked,
                                                                   std::int64_t limit) const {
    std::vector<std::shared_ptr<Operation>> tasks;
    if (!config.hls) return tasks;
    std::optional<SymmetricKey> key;
    if (const auto sealing = std::dynamic_pointer_cast<EncryptedStorage>(storage_)) key = sealing->key();
    const bool removeOriginals = config.removeOriginalMovAfterHls;
    const auto convert = [&](const Path& folder) {
        tasks.push_back(std::make_shared<HlsTask>(
            HlsTaskParams{folder, key, executableFolder_, hooks_.reached},
            [this, removeOriginals](const HlsTaskParams& params, OpResult<std::monostate> result) {
                hlsDone(params, result, removeOriginals);
            }));
    };
    for (const Path& folder : globInCheckedDirs(recordingsPath_, "/*/", checked)) {
        if ((folder / "converted_to_hls").exists()) {
            const bool bareKey =
                existsAt((folder / "_segs_" / "enc.key").string()) && !hlsKeyIsPacked(folder);
            // Cut off before its check passed (the converter's mark alone):
            // the task checks it now, and a failed check takes that mark
            // away, so the next pass converts the folder again.
            if (bareKey && !hlsConversionChecked(folder)) {
                if (static_cast<std::int64_t>(tasks.size()) >= limit) break;
                convert(folder);
                continue;
            }
            try {
                // Cut off between the check and the key's packing: pack it
                // now, before an upload could take the bare key.
                if (bareKey) packHlsKeyFile(folder, key);
                // Packed for a destination of before: sealed again for this
                // one, so the recording still plays (and its key goes up
                // sealed as this destination seals).
                else if (hlsKeyIsPacked(folder) && resealHlsKeyFile(folder, key, formerKeys_))
                    std::printf("MovieOfflineManager sealed the key of %s again for %s\n",
                                folder.string().c_str(), storage_->id().c_str());
            } catch (const std::exception& e) {
                breakPoint(std::string("packHlsKeyFile ") + folder.string() + " " + e.what());
            }
            continue;
        }
        if (static_cast<std::int64_t>(tasks.size()) >= limit) break;
        convert(folder);
    }
    return tasks;
}

void MovieOfflinePass::hlsDone(const HlsTaskParams& params, const OpResult<std::monostate>& result,
                               bool removeOriginals) const {
    if (!result) return;  // offered again by the next pass
    if (events_.replaceMovWithHls) events_.replaceMovWithHls(params.path.string() + "/");
    // Only when asked to: the originals are the user's to keep; and only
    // after the check that the conversion plays every frame.
    if (!removeOriginals || !hlsConversionChecked(params.path)) return;
    for (const Path& movie : globBelow(params.path, "/*.mov")) {
        std::error_code error;
        if (!fs::remove(movie.string(), error) || error) {
            std::printf("hlsDone: cannot remove %s: %s\n", movie.string().c_str(), error.message().c_str());
            std::fflush(stdout);
            return;
        }
        if (hooks_.reached) hooks_.reached(PassStep::movieRemoved, movie);
    }
}

void MovieOfflinePass::removeUnfinishedPacks(const std::string& prefix) const {
    // Packs are written only by passes, which hold the folder's lock: a
    // temporary archive here is one a cut-off pass left.
    const Path folder = recordingsPath_ / ".packs" / prefix;
    for (const Path& partial : globBelow(folder, "/*.tmp")) fs::remove(partial.string());
    for (const Path& list : globBelow(folder, "/*.list")) {
        std::string zip = list.string();
        zip.replace(zip.size() - 5, 5, ".zip");
        if (!existsAt(zip)) fs::remove(list.string());
    }
}

bool MovieOfflinePass::packed(const Path& file, const std::string& prefix) const {
    const Path marker = packPath(file, storage_->subdir(prefix)->subdirs());
    std::error_code error;
    if (!fs::is_regular_file(marker.string(), error)) return false;
    // Markers are written just before their archive gets its name: one
    // whose archive is missing is a pack that never finished.
    try {
        const Data bytes = contentOf(marker.string());
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
        const std::string archive = json.at("path").get<std::string>();
        return isContainedPath(archive) && fs::is_regular_file((recordingsPath_ / archive).string(), error);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::shared_ptr<Operation>> MovieOfflinePass::zipTasks(const MovieOfflineConfig& config,
                                                                   const std::set<std::string>& checked) {
    std::vector<std::shared_ptr<Operation>> tasks;
    if (!config.zip) return tasks;
    const auto add = [&](std::vector<Path> paths, const std::string& prefix) {
        for (auto& task : packTasks(std::move(paths), true, prefix)) tasks.push_back(std::move(task));
    };
    add(globInCheckedDirs(recordingsPath_, "/*/frames.pts", checked), "framesPts");
    add(globInCheckedDirs(recordingsPath_, "/*/movie-small-*.mov", checked), "movieSmall");
    add(globInCheckedDirs(recordingsPath_, "/*/mouseLocations.dat", checked), "mouseLocations");
    if (config.uploadAux)
        add(concatenated(globInCheckedDirs(recordingsPath_, "/*/encoderList", checked),
                         globInCheckedDirs(recordingsPath_, "/*/*.compressorInfo", checked)),
            "compressorInfo");
    return tasks;
}

std::vector<std::shared_ptr<Operation>> MovieOfflinePass::packTasks(std::vector<Path> paths, bool compress,
                                                                    const std::string& prefix) {
    std::vector<std::shared_ptr<Operation>> tasks;
    removeUnfinishedPacks(prefix);
    sortPaths(paths);
    std::erase_if(paths, [&](const Path& path) { return packed(path, prefix); });
    if (paths.empty()) return tasks;
    std::shared_ptr<StorageManager> packer;
    try {
        packer = manager(prefix);
    } catch (const std::exception& e) {
        breakPoint(&e);
        return tasks;
    }
    const auto close = [&](std::vector<Path>& batch) {
        if (batch.empty()) return;
        tasks.push_back(
            std::make_shared<ZipTask>(ZipParams{std::move(batch), prefix, packer, compress},
                                      [this](const ZipParams&, OpResult<Path> result) { zipDone(result); }));
        batch.clear();
    };
    std::vector<Path> batch;
    std::uint64_t size = 0;
    for (const Path& path : paths) {
        batch.push_back(path);
        size += path.size();
        if (size > packBytes) {
            close(batch);
            size = 0;
        }
    }
    close(batch);
    return tasks;
}

void MovieOfflinePass::zipDone(const OpResult<Path>& result) const {
    if (!result) {
        breakPoint("zipDone " + errorText(result.error()));
        return;
    }
    if (hooks_.reached) hooks_.reached(PassStep::archiveWritten, result.value());
    if (events_.fileCreated) events_.fileCreated(result.value());
}

std::vector<Path> MovieOfflinePass::readyHlsFiles(const std::string& pattern,
                                                  const std::set<std::string>& checked) const {
    // A folder still converting (or cut off while it did) has segments that
    // the next conversion replaces, under a new key: none of them may count
    // as stored.
    std::map<std::string, bool> ready;
    std::vector<Path> kept;
    for (const Path& file : globInCheckedDirs(recordingsPath_, pattern, checked)) {
        const std::string name = Path::components(file.withoutPrefix(recordingsPath_).string()).front();
        auto it = ready.find(name);
        if (it == ready.end()) {
            const Path folder = recordingsPath_ / name;
            it = ready.emplace(name, (folder / "converted_to_hls").exists() && hlsKeyIsPacked(folder)).first;
        }
        if (it->second) kept.push_back(file);
    }
    return kept;
}

std::vector<std::shared_ptr<Operation>> MovieOfflinePass::uploadTasks(const MovieOfflineConfig& config,
                                                                      const std::set<std::string>& checked) {
    std::vector<std::shared_ptr<Operation>> tasks;
    const auto add = [&](std::vector<Path> paths, const std::string& prefix, bool encrypt) {
        for (auto& task : storeTasks(std::move(paths), prefix, encrypt)) tasks.push_back(std::move(task));
    };
    struct Segments {
        const char* pattern;
        bool enabled;
    };
    for (const Segments& s : {Segments{"/*/_segs_/movie-half-*/*.m4s", config.uploadHalf},
                              Segments{"/*/_segs_/movie-small-*/*.m4s", config.uploadSmall},
                              Segments{"/*/_segs_/movie-high-*/*.m4s", config.uploadHigh},
                              Segments{"/*/_segs_/enc.key", config.uploadKeys}})
        if (s.enabled) add(readyHlsFiles(s.pattern, checked), "hlsNoEnc", false);
    std::vector<std::string> packs = {"framesPts", "mouseLocations", "movieSmall"};
    if (config.uploadAux) packs.push_back("compressorInfo");
    packs.push_back("pts-" + resolution_);
    packs.push_back("chunks-" + resolution_ + "-offline");
    for (const std::string& pack : packs)
        add(globBelow(recordingsPath_, "/.packs/" + pack + "/*.zip"), "zip-" + pack, true);
    return tasks;
}

std::vector<std::shared_ptr<Operation>> MovieOfflinePass::storeTasks(std::vector<Path> paths,
                                                                     const std::string& prefix,
                                                                     bool encrypt) {
    std::vector<std::shared_ptr<Operation>> tasks;
    // A store cut off earlier left its marker: the view's manager rolls it
    // back when it is made, so make it now.
    const bool cutStores = !globBelow(recordingsPath_, "/inProgress-" + prefix + "-*").empty();
    if (paths.empty() && !cutStores) return tasks;
    std::shared_ptr<StorageManager> store;
    try {
        store = manager(prefix);
    } catch (const std::exception& e) {
        shouldNeverHappen(true, e.what());
        return tasks;
    }
    sortPaths(paths);
    for (const Path& path : paths) {
        if (store->isStored(path)) {
            try {
                store->recordDigest(path);
            } catch (const std::exception& e) {
                breakPoint("recordDigest " + path.string() + " " + e.what());
            }
            continue;
        }
        tasks.push_back(std::make_shared<CloudStoreTask>(
            CloudStoreParams{path, store, encrypt},
            [this](const CloudStoreParams& params, OpResult<SingleFileHeader> result) {
                uploadDone(params, result);
            }));
    }
    return tasks;
}

void MovieOfflinePass::uploadDone(const CloudStoreParams& params,
                                  const OpResult<SingleFileHeader>& result) const {
    if (!result) {
        breakPoint("uploadDone " + params.path.string() + " " + errorText(result.error()));
        if (events_.uploadFailed) events_.uploadFailed(params.path);
        return;
    }
    if (events_.nowAvailableOffline)
        events_.nowAvailableOffline(params.path.string(), params.manager->storage()->id(),
                                    result.value().key);
    if (events_.fileUploaded) events_.fileUploaded(params.path);
}

}  // namespace mnemix::offline
