#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/Data.h"
#include "common/OpTask.h"
#include "common/Path.h"
#include "moviechunks/PackedData.h"
#include "storage/SingleFileHeader.h"
#include "storage/Storage.h"
#include "storage/StorageManager.h"

namespace mnemix::offline {

// The queued work of the pipeline. Each operation keeps its input (and the
// manager or storage it names) until it has finished; its info text is what
// the queue log and the status views show.

struct CloudStoreParams {
    Path path;
    std::shared_ptr<StorageManager> manager;
    bool encrypt = false;
    std::string description() const { return path.string(); }
};

class CloudStoreTask : public OpTask<CloudStoreParams, SingleFileHeader> {
public:
    using OpTask::OpTask;
    SingleFileHeader perform() override;
};

struct SimpleWriteParams {
    Path path;
    std::shared_ptr<StorageManager> manager;
    std::string description() const { return path.string(); }
};

class SimpleWrite : public OpTask<SimpleWriteParams, SingleFileHeader> {
public:
    using OpTask::OpTask;
    SingleFileHeader perform() override;
};

struct ZipParams {
    std::vector<Path> paths;
    std::string prefix;
    std::shared_ptr<StorageManager> manager;
    bool compress = false;
    std::string description() const { return prefix; }
};

class ZipTask : public OpTask<ZipParams, Path> {
public:
    using OpTask::OpTask;
    Path perform() override;
};

struct ReadHeaderParams {
    std::string key;
    std::shared_ptr<Storage> storage;
    std::string description() const { return key; }
};

class ReadHeader : public OpTask<ReadHeaderParams, Data> {
public:
    using OpTask::OpTask;
    Data perform() override;
};

// The data object goes into `file`, piece by piece (a pack may be larger
// than the memory at hand); the result is that file.
struct ReadDataParams {
    SingleFileHeader header;
    std::shared_ptr<Storage> storage;
    Path file;
    std::string description() const { return header.key; }
};

class ReadData : public OpTask<ReadDataParams, Path> {
public:
    using OpTask::OpTask;
    Path perform() override;
};

struct SimpleReadParams {
    std::string prefix;
    std::string key;
    std::shared_ptr<Storage> storage;
    std::string description() const { return prefix + "/" + key; }
};

class SimpleRead : public OpTask<SimpleReadParams, Data> {
public:
    using OpTask::OpTask;
    Data perform() override;
};

struct RemoveTaskParams {
    Path path;
    std::function<void(const Path& path)> beforeRemove;
    std::string description() const { return path.string(); }
};

class RemoveTask : public OpTask<RemoveTaskParams, std::monostate> {
public:
    using OpTask::OpTask;
    // Throws std::system_error when nothing is at the path or it cannot go;
    // beforeRemove has run then too.
    std::monostate perform() override;
};

// A conversion that ran but did not finish: its exit status and what it
// wrote to standard error.
class HlsConversionError : public std::runtime_error {
public:
    HlsConversionError(std::int32_t rc, std::string stdErr);
    std::int32_t rc() const { return rc_; }
    const std::string& stdErr() const { return stdErr_; }

private:
    std::int32_t rc_;
    std::string stdErr_;
};

// Points of the pipeline's own steps, for tests that stop a process there:
// a folder converted (its key not yet packed), its key packed (its movies
// not yet removed), one of its movies removed, a pack archive written (not
// yet announced).
enum class PassStep { converted, keyPacked, movieRemoved, archiveWritten };
using PassStepHook = std::function<void(PassStep step, const Path& path)>;

struct HlsTaskParams {
    Path path;
    // The destination's sealing key; without one the HLS key is packed
    // unsealed.
    std::optional<SymmetricKey> key;
    // Where the converter's resource folder is looked for; empty: beside the
    // running executable.
    std::string executableFolder;
    PassStepHook reached;
    std::string description() const { return path.string(); }
};

// Converts a recording folder to HLS (a folder the converter marked
// "converted_to_hls" before is not converted again), checks that its
// playlists play every frame of its movies and only then marks it
// "hls_checked", then packs its stream key in place. A failed check, or a
// key that could not be packed, takes "converted_to_hls" away again, so the
// folder is converted anew and never uploaded with a bare key.
class HlsTask : public OpTaskAsync<HlsTaskParams, std::monostate> {
public:
    using OpTaskAsync::OpTaskAsync;
    void perform(Done done) override;
};

// "_segs_/enc.key" of the folder in the data-pack container (sealed under
// `key` when given), written through a synced temporary file; a key that is
// already packed is left as it is.
void packHlsKeyFile(const Path& folder, const std::optional<SymmetricKey>& key);
// A packed key sealed under a key of `former` (a destination the folder was
// connected to before) is packed again under `current` (unsealed without
// one), so the folder still plays after its destination changed. True
// when it was; a key that opens with `current`, or with none of them, is
// left as it is.
bool resealHlsKeyFile(const Path& folder, const std::optional<SymmetricKey>& current,
                      const std::vector<SymmetricKey>& former);
// Whether the folder's key file is a data pack, so it may leave the disk.
bool hlsKeyIsPacked(const Path& folder);
// Whether the folder's conversion passed the check that it plays every
// frame ("hls_checked"): its movies may go only then.
bool hlsConversionChecked(const Path& folder);

}  // namespace mnemix::offline
