#pragma once

#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "storage/Storage.h"

namespace mnemix {

class StorageLocationManager;

// "storageInfo.json": the id under which the location manager keeps the
// destination of a recordings folder; in the folder and in the destination.
struct StorageInfo {
    static constexpr char FILE_NAME[] = "storageInfo.json";
    std::string version = "20201120";
    QUuid machineUUID;
    std::string storageId;

    // This machine's record for `storage`.
    static StorageInfo forStorage(const Storage& storage);
    // "StorageInfo(storageId:<id>, machineUUID: <UUID>)".
    std::string description() const;
    bool operator==(const StorageInfo&) const = default;
};

// "recordingsInfo.json": a recordings folder, by a random UUID, the machine
// that made it and the folder's identity on its volume.
struct RecordingsInfo {
    static constexpr char FILE_NAME[] = "recordingsInfo.json";
    std::string version = "20201120";
    QUuid recordingsUUID;
    QUuid machineUUID;
    std::uint64_t systemNumber = 0;
    std::uint64_t systemFileNumber = 0;

    // A new record for the folder at `path`. Throws TextError when its
    // attributes cannot be read.
    static RecordingsInfo forFolder(const std::string& path);
    // "RecordingsInfo(recordingsUUID:<UUID>, machineUUID:<UUID>)".
    std::string description() const;
    bool operator==(const RecordingsInfo&) const = default;
    // Another machine, version or folder; the recordings UUID is not compared.
    bool differ(const RecordingsInfo& other) const;

    // Ties the recordings folder to "recordings-<UUID>" in `destination`
    // (sealed under a key made from `password` when one is given, with the
    // salt that prefix keeps, so the password alone opens it again), writes
    // both info files on both sides and registers the result with `manager`.
    // The destination's record of this same folder, from an earlier
    // connection, is kept and its link replaced.
    // Throws "storageInfo already exists <path>", "recordingInfo differs
    // <URL>" or the failure of a write or of the registration; after a
    // failure the files this call wrote (the folder's own "recordingsInfo.json"
    // too) are removed again, so the folder is as it was and can be connected
    // once the cause is gone.
    // `destinationName` starts the connection's id (the destination's id by
    // default: the location manager's sealed destinations are all "id"
    // there, so their configured id is given). The connection the
    // destination links to this folder from before keeps its id, so what it
    // stored counts as stored.
    static std::shared_ptr<Storage> connectRecordings(const std::string& recordingsPath,
                                                      const std::shared_ptr<Storage>& destination,
                                                      const std::optional<std::string>& password,
                                                      StorageLocationManager& manager,
                                                      const std::optional<std::string>& destinationName = {});
};

// The info file of kind `Info` in a storage (read sealed), or none when it is
// not there; decoding failures are thrown.
template <class Info>
std::optional<Info> readInfo(Storage& storage);
// Writes the record sealed; throws TextError "cannot overwrite" when the
// file exists.
template <class Info>
void writeInfo(const Info& info, Storage& storage);
// The stored record when it equals `info`, else TextError "Info changed!";
// writes `info` when there is none.
template <class Info>
Info validateOrCreate(const Info& info, Storage& storage);
// Removes the file when it is there.
template <class Info>
void deleteInfo(Storage& storage);

}  // namespace mnemix
