#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/OperationQueue.h"
#include "common/Path.h"
#include "offline/MovieOfflineConfig.h"
#include "storage/OfflineOperations.h"
#include "storage/Storage.h"
#include "storage/StorageManager.h"

namespace mnemix::offline {

// What the pass's completions announce, on the operation's thread; the
// manager turns them into its events and re-scans.
struct PassEvents {
    // A folder converted: its path ending in "/".
    std::function<void(const std::string& folder)> replaceMovWithHls;
    std::function<void(const Path& archive)> fileCreated;
    std::function<void(const std::string& path, const std::string& storage, const std::string& key)>
        nowAvailableOffline;
    std::function<void(const Path& file)> fileUploaded;
    // An upload failed (the destination away, or the process quitting).
    std::function<void(const Path& file)> uploadFailed;
};

// Where a test can stop a pass: the pipeline's own steps and those of every
// storage manager the pass makes.
struct PassHooks {
    PassStepHook reached;
    StorageManagerHooks storage;
};

// Hard links of the recording movies ("*/movie-*-*.mov") under
// <parent>/BackupTree/<recordings folder name>, so a movie removed later
// stays readable there. Links that exist are left alone; a link that cannot
// be made (another file system) is skipped.
void createLinkTreeForMov(const Path& recordingsPath);

// The task builders of a pass over one recordings folder and what their
// operations do when they finish. Every decision is taken from the markers
// on disk, so a pass cut off anywhere is resumed by the next one:
// - a folder counts as converted only with "converted_to_hls" and a packed
//   key; a bare key beside the marker (a pass cut off between the two) is
//   packed before anything of the folder is uploaded;
// - a pack marker counts only while the archive it names exists;
// - an offline header counts only when it names this destination.
class MovieOfflinePass {
public:
    // A pack closes once its files' sizes add up to more than this.
    static constexpr std::uint64_t packBytes = 50'000'000;

    // `executableFolder`: where the converter is looked for (empty: beside
    // the running executable). `formerKeys`: the sealing keys of the other
    // destinations this machine keeps, which may seal keys packed before
    // the folder was connected here.
    MovieOfflinePass(Path recordingsPath, std::string resolution, std::shared_ptr<Storage> storage,
                     PassEvents events, PassHooks hooks = {}, std::string executableFolder = {},
                     std::vector<SymmetricKey> formerKeys = {});

    const std::shared_ptr<Storage>& storage() const { return storage_; }

    // The conversions of the checked folders not yet converted, at most
    // `limit`.
    std::vector<std::shared_ptr<Operation>> hlsTasks(const MovieOfflineConfig& config,
                                                     const std::set<std::string>& checked,
                                                     std::int64_t limit) const;
    // The packs of the side files not yet packed.
    std::vector<std::shared_ptr<Operation>> zipTasks(const MovieOfflineConfig& config,
                                                     const std::set<std::string>& checked);
    // The uploads of segments, keys and packs not yet stored here.
    std::vector<std::shared_ptr<Operation>> uploadTasks(const MovieOfflineConfig& config,
                                                        const std::set<std::string>& checked);

    // The storage manager of the destination's sub-folder `name`, made on
    // first use and kept; a construction error is thrown, nothing kept.
    std::shared_ptr<StorageManager> manager(const std::string& name);

private:
    std::vector<std::shared_ptr<Operation>> packTasks(std::vector<Path> paths, bool compress,
                                                      const std::string& prefix);
    std::vector<std::shared_ptr<Operation>> storeTasks(std::vector<Path> paths, const std::string& prefix,
                                                       bool encrypt);
    // Segments and keys of folders that are fully converted.
    std::vector<Path> readyHlsFiles(const std::string& pattern, const std::set<std::string>& checked) const;
    void removeUnfinishedPacks(const std::string& prefix) const;
    bool packed(const Path& file, const std::string& prefix) const;

    void hlsDone(const HlsTaskParams& params, const OpResult<std::monostate>& result,
                 bool removeOriginals) const;
    void zipDone(const OpResult<Path>& result) const;
    void uploadDone(const CloudStoreParams& params, const OpResult<SingleFileHeader>& result) const;

    const Path recordingsPath_;
    const std::string resolution_;
    const std::shared_ptr<Storage> storage_;
    const PassEvents events_;
    const PassHooks hooks_;
    const std::string executableFolder_;
    const std::vector<SymmetricKey> formerKeys_;

    std::mutex managersMutex_;
    std::map<std::string, std::shared_ptr<StorageManager>> managers_;
};

}  // namespace mnemix::offline
