#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "common/Data.h"
#include "common/Date.h"
#include "common/Path.h"

namespace mnemix {

class Storage;

// What the storage manager keeps about one stored file: the key of its
// objects, where it lay under the local root, its times, size and mode, and
// when its upload started and finished.
struct SingleFileHeader {
    static constexpr std::int64_t currentVersion = 20201027;

    std::int64_t version = currentVersion;
    std::string key;   // upper-case UUID text, new for every stored file
    std::string path;  // relative to `dir`
    std::string dir;   // the local root when the file was stored
    Date ctime;
    Date mtime;
    std::uint64_t size = 0;
    std::uint16_t permissions = 0;
    Date uploadStartedAt = Date::now();
    std::optional<Date> uploadFinishedAt;
    std::optional<std::int64_t> number;
    std::optional<std::string> parentKey;
    // Lower-case hex SHA-256 of the content stored; headers written before
    // it was recorded have none.
    std::optional<std::string> sha256;

    std::string headerPath() const { return "fileHeader/" + key; }
    std::string dataPath() const { return "fileData/" + key; }
    // "<key>: '<path>' size:<size> number:<number or 0>".
    std::string description() const;
    // Why `data` is not the stored content: another size than the recorded
    // one, or another digest where one was recorded; empty when it is.
    std::string copyMismatch(std::span<const std::uint8_t> data) const;
    // The same for the bytes of a file, read a piece at a time.
    std::string copyMismatch(const Path& file) const;

    // The JSON text: sorted members, absent ones left out.
    Data encoded() const;
    // Throws nlohmann's error for text that is no header.
    static SingleFileHeader decoded(std::span<const std::uint8_t> json);
    // The header in a local file; the read or decode error passes through.
    static SingleFileHeader fromFile(const Path& file);

    bool operator==(const SingleFileHeader&) const = default;
};

void to_json(nlohmann::json& json, const SingleFileHeader& header);
void from_json(const nlohmann::json& json, SingleFileHeader& header);

// <parent>/.offline-<id>/<name>: the marker that the file at `file` is
// stored on the destination `id`.
Path offlinePath(const Path& file, const std::string& id);
Path offlinePath(const Path& file, const Storage& storage);
// The offline header as it lies beside a stored file: the header's members
// and "storageId", the destination it was stored on (readers of the header
// ignore the extra member).
Data offlineHeaderBytes(const SingleFileHeader& header, const std::string& storageId);
// The offline header that replaces the one in `offlineFile` (when there is
// one): as offlineHeaderBytes, and "heldAt", by destination id, the headers
// of the copies other destinations hold (the replaced one's among them), so
// a folder connected to a destination again finds what it holds there.
Data replacingOfflineHeaderBytes(const Path& offlineFile, const SingleFileHeader& header,
                                 const std::string& storageId);
// The header of the copy `storageId` holds according to the "heldAt" of the
// offline header in `offlineFile`; none when it keeps none or cannot be read.
std::optional<SingleFileHeader> heldOfflineHeader(const Path& offlineFile, const std::string& storageId);
// Every copy that "heldAt" keeps, by destination id (a damaged one left out).
std::map<std::string, SingleFileHeader> heldOfflineHeaders(const Path& offlineFile);
// The destination an offline header file names; none when it names none or
// cannot be read.
std::optional<std::string> offlineHeaderStorageId(const Path& offlineFile);

// <parent>/.pack-<id>/<name>: the marker that names the pack holding it.
Path packPath(const Path& file, const std::string& id);

}  // namespace mnemix
