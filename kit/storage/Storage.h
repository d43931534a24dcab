#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "common/Failure.h"
#include "common/Path.h"
#include "common/Promise.h"

namespace mnemix {

class StorageConfig;
class SubDirStorage;

// One object of a listing; `key` is relative to the folder listed.
struct StorageObjectInfo {
    std::string key;
    std::uint64_t size = 0;

    bool operator==(const StorageObjectInfo&) const = default;
};

struct StorageStats {
    std::int64_t count = 0;
    std::uint64_t size = 0;

    // "<count> objects using <size as a file byte count>".
    std::string description() const;
    bool operator==(const StorageStats&) const = default;
};

class StorageError : public std::exception {
public:
    enum class Code { notFound, offline };

    // `key` as the raising storage saw it, wrapper prefixes included.
    static StorageError notFound(std::string key) { return StorageError(Code::notFound, std::move(key)); }
    static StorageError offline() { return StorageError(Code::offline, {}); }

    Code code() const { return code_; }
    const std::string& key() const { return key_; }
    // "notFound(<key>)" or "offline".
    const char* what() const noexcept override { return text_.c_str(); }

private:
    StorageError(Code code, std::string key);
    Code code_;
    std::string key_;
    std::string text_;
};

using StorageProgress = std::function<void(const std::string& text)>;
using StorageListCallback = std::function<void(const StorageObjectInfo& info)>;

// A place that holds objects under "/"-separated keys: a local folder, a
// bucket, or a wrapper that prefixes or seals the keys of another storage.
// Operations block the caller and throw on failure. Storages are shared:
// the helpers that work in the background keep the storage alive, so they
// need it held by a shared_ptr.
class Storage : public std::enable_shared_from_this<Storage> {
public:
    virtual ~Storage() = default;

    // "<class>#<base id>[/<sub-folders, innermost first>]".
    virtual std::string description() const;
    virtual std::string id() const = 0;
    virtual bool isOnline() const = 0;
    virtual void setOnline(bool online) = 0;
    virtual std::shared_ptr<StorageConfig> config() const = 0;
    // `encrypted` asks each sealing layer to seal; `progress` may be empty.
    virtual void write(const Data& data, const std::string& key, bool encrypted,
                       const StorageProgress& progress) = 0;
    // The bytes of the file `file` as the object `key`, taken piece by piece
    // where the storage can (a folder, a sealing, a multipart upload), so a
    // large file never sits whole in memory, nor its sealed form. By
    // default the file is read whole and written as `write` writes it.
    virtual void writeFromFile(const Path& file, const std::string& key, bool encrypted,
                               const StorageProgress& progress);
    // Throws StorageError::notFound for a missing object.
    virtual Data read(const std::string& key, bool encrypted) = 0;
    // The same object into the file `file` (replaced, 0600), piece by piece,
    // so a large one never sits whole in memory. The file appears only
    // whole, and a sealed object only once its tag verified; after a
    // failure it is as it was. `size`: the object's size as its header
    // records it (before sealing), when known: a larger object is refused
    // before it fills the disk, and its read has a deadline in all.
    virtual void readToFile(const std::string& key, bool encrypted, const Path& file,
                            std::optional<std::uint64_t> size) = 0;
    virtual void remove(const std::string& key) = 0;
    // Every object below the folder `prefix`, keys relative to it, in the
    // backend's order.
    virtual std::vector<StorageObjectInfo> list(const std::string& prefix);
    // The same, one object at a time on the caller's thread.
    virtual void list(const std::string& prefix, const StorageListCallback& callback) = 0;
    virtual bool exists(const std::string& key) = 0;

    // The name `description` starts with ("LocalStorage", ...).
    virtual std::string className() const = 0;

    // A sub-folder view with prefix and id `name`.
    std::shared_ptr<SubDirStorage> subdir(const std::string& name);
    // The prefixes of the sub-folder views down to the base, outermost first.
    std::string subdirs() const;
    // The id of the storage below the sub-folder views: the destination an
    // offline header names.
    std::string destinationId() const;
    // `dir`/.storage/<base id>[/<sub-folders, innermost first>].
    Path localPath(const Path& dir) const;

    // list(prefix) on the shared pool "ai.t52.storage".
    Promise<std::vector<StorageObjectInfo>> listAsync(const std::string& prefix);
    // Count and size of every object, listed in the background.
    Promise<StorageStats> calcStats();
    // Returns at once; in the background `callback(stats, false)` after every
    // object, then `callback(totals, true)` once, also after a failed listing.
    void calcStats(std::function<void(const StorageStats& stats, bool finished)> callback);
};

// An object holds more than the bytes its header records: it is not the
// file stored.
class OversizedObjectError : public TextError {
public:
    using TextError::TextError;
};

// The refusal of an object read to a file that holds more than the `size`
// bytes its header records.
[[noreturn]] void refuseOversizedObject(const std::string& key, std::uint64_t size);

// An object whose size its header records, whole in memory: read through
// readToFile into a private temporary file, so a larger object is refused
// once past `size` (OversizedObjectError) and a read that trickles ends at
// the deadline that size gives it.
Data readOfKnownSize(Storage& storage, const std::string& key, bool encrypted, std::uint64_t size);

// A key that stays inside the storage: relative and without "." or ".."
// components. Throws TextError naming the key otherwise.
void checkStorageKey(const std::string& key);

}  // namespace mnemix
