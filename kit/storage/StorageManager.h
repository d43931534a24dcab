#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/FileLogger.h"
#include "common/OperationQueue.h"
#include "common/Path.h"
#include "storage/SingleFileHeader.h"
#include "storage/Storage.h"

namespace mnemix {

// The destination's summary object "head"; only read here.
struct StorageHead {
    std::optional<std::string> lastKey;
    std::optional<std::string> lastPath;
    Date date = Date::now();
    std::int64_t count = 0;
    std::uint64_t size = 0;

    bool operator==(const StorageHead&) const = default;
};

void to_json(nlohmann::json& json, const StorageHead& head);
void from_json(const nlohmann::json& json, StorageHead& head);

class StorageManagerZipError : public std::exception {
public:
    // misc: the archive file cannot be made (the text is its path); unzip:
    // the bytes are no archive ("Archive == nil").
    enum class Code { misc, unzip };
    StorageManagerZipError(Code code, std::string text) : code_(code), text_(std::move(text)) {}
    Code code() const { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Code code_;
    std::string text_;
};

// The points a store passes, for tests that stop a store there;
// dataProgress: the destination reports progress of the data object (a part
// of it sent); packMarked: a pack's first marker is written, its archive not
// yet under its name.
enum class StoreStep { markerWritten, dataProgress, dataWritten, headerWritten, offlineWritten, packMarked };
struct StorageManagerHooks {
    // `file`: the file being stored, or the pack's first file.
    std::function<void(StoreStep step, const Path& file)> reached;
};

// Keeps the files of one local root as objects of one destination: per file
// "fileData/<key>" and "fileHeader/<key>", an in-progress marker in the root
// while the store runs, and the offline header beside the file once stored.
// A new manager rolls back the stores of its root and destination that were
// cut off.
class StorageManager {
public:
    // Opens "storageManager.log" in the root (throws when it cannot), takes
    // the list of in-progress markers and rolls them back on the manager's
    // queue.
    StorageManager(std::shared_ptr<Storage> storage, Path localPath, StorageManagerHooks hooks = {});
    ~StorageManager();
    StorageManager(const StorageManager&) = delete;
    StorageManager& operator=(const StorageManager&) = delete;

    const std::shared_ptr<Storage>& storage() const { return storage_; }
    const Path& localPath() const { return localPath_; }
    ObservableOperationQueue& queue() { return *queue_; }

    // Stores the file at `file` (under the local root) once: a file stored
    // here (isStored) is not sent again and its header is returned.
    // Progress: "data <destination's text>"..., "write head", "done".
    SingleFileHeader store(const Path& file, bool encrypted,
                           const std::function<void(const std::string&)>& progress = {});
    // The offline header of the file the header names, naming this
    // destination. Throws TextError for a header whose path leaves the root
    // or passes a link.
    void writeOfflineFile(const SingleFileHeader& header);
    // Whether the file's offline header for this view is a regular file that
    // names this destination: one stored on another destination (a folder
    // connected to a new one) counts as not stored here.
    bool isStored(const Path& file) const;
    // A file stored before digests were recorded, whose local copy is still
    // here: its offline header gets the SHA-256 of that copy (the bytes the
    // store sent), so a fetch back checks the content, not only the size.
    // False when nothing was written. The read or write error passes through.
    bool recordDigest(const Path& file) const;
    // The destination's "head", or the default one when it has none.
    StorageHead storageHead();
    // Blocks until the queue is empty, or calls `done` in the background then.
    void wait(std::function<void()> done = {});

    // What a sync does with each header it fetches (bits).
    struct SyncMode {
        std::uint64_t rawValue = 0;
        static constexpr std::uint64_t writeHeader = 1;  // the offline header beside the file
        static constexpr std::uint64_t readData = 2;     // fetch the data object too
        static constexpr std::uint64_t writeData = 4;    // write it as the file
        static constexpr std::uint64_t unzipData = 8;    // unpack it into the root
        static constexpr std::uint64_t data = readData | writeData;
        static constexpr std::uint64_t unzip = readData | unzipData;
        static constexpr std::uint64_t headerAndData = writeHeader | data;
        bool contains(std::uint64_t bits) const { return (rawValue & bits) == bits; }
    };
    // Brings back the files of the destination (or of its sub-folders
    // `prefixes`) whose headers the local mirror "<root>/.storage" lacks.
    // Returns once the fetches are queued (wait() for them); throws when a
    // listing fails, before the remaining prefixes. Progress texts of the
    // fetches arrive on the main thread. A header whose path leaves the root
    // or passes a link, or a data object whose size differs from its header,
    // is reported and writes nothing; a file done is recorded in the mirror,
    // so a sync cut off and run again fetches only what is still missing.
    void sync(SyncMode mode, const std::vector<std::string>& prefixes,
              const std::function<void(const std::string&)>& progress);
    struct HeaderListOptions {
        std::int64_t rawValue = 0;
        static constexpr std::int64_t markRestore = 1;
        static constexpr std::int64_t stopAtRestorePoint = 2;
    };
    // An ordered walk over the stored headers is not designed yet: throws
    // TextError("need to re-think") and delivers nothing.
    void iterateHeaders(HeaderListOptions options,
                        const std::function<void(const SingleFileHeader&)>& callback);

    // Packing of small files.
    enum class ZipCompression { stored, deflate };
    // The members of one pack, relative to the root, in the order added.
    struct ZippedFiles {
        std::vector<std::string> paths;
    };
    // The pack marker: the archive's ".zip" path relative to the root.
    struct ZipInfo {
        std::string path;
    };
    struct UnzipResult {
        std::int64_t count = 0;
        std::int64_t compressedSize = 0;
        std::int64_t uncompressedSize = 0;
    };
    // Packs the files (under the root) into ".packs/<subdirs>/<uuid>.zip"
    // with its ".list" beside it and a pack marker beside each file; the
    // archive gets its final name last. Returns the ".zip" path.
    Path zipFiles(const std::vector<Path>& files, ZipCompression method);
    // Unpacks an archive's bytes into `target`, replacing files there. Stops
    // at the first entry that fails (a checksum, or a path that is absolute,
    // climbs out, passes a link or is a link itself); the entries before it
    // stay.
    static UnzipResult unzipArchive(const Data& archive, const Path& target);
    // The same for the archive in the file `archive`, read from there, so
    // an archive of any size costs no more memory than a small one.
    static UnzipResult unzipArchive(const Path& archive, const Path& target);

    // "<path>/inProgress-<id>-<key>".
    Path markerPath(const std::string& key) const;

private:
    struct SyncCounters;
    void syncPrefix(SyncMode mode, const std::optional<std::string>& prefix,
                    const std::function<void(const std::string&)>& progress);
    void headerLoaded(SyncMode mode, const std::shared_ptr<SyncCounters>& counters, const std::string& key,
                      const Data& data);
    void dataLoaded(SyncMode mode, const std::shared_ptr<SyncCounters>& counters,
                    const SingleFileHeader& header, const Path& fetched);
    // A new name in the mirror folder for an object fetched to a file.
    Path fetchPath() const;
    // The offline header of the header's file for the destination or view
    // `side`.
    void writeOfflineFile(const SingleFileHeader& header, const Storage& side);
    // Moves a fetched file to the header's path under the root, with the
    // stored permission bits and modification time; the same refusals.
    void writeRestored(const SingleFileHeader& header, const Path& fetched);
    void cleanup(const std::vector<Path>& markers);
    void log(double start, double end, const std::string& text);
    // The folder under the root that holds `relative`'s file, opened safely.
    UniqueFd folderFor(const SingleFileHeader& header, const std::string& relativeFolder) const;

    std::shared_ptr<Storage> storage_;
    Path localPath_;
    StorageManagerHooks hooks_;
    std::unique_ptr<FileLogger> fileLogger_;
    // Last: destroying it waits for its operations, the clean-up among them.
    std::shared_ptr<ObservableOperationQueue> queue_;
};

}  // namespace mnemix
