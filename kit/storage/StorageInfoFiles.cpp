#include "storage/StorageInfoFiles.h"

#include <QUrl>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/Failure.h"
#include "common/JSONCoding.h"
#include "common/Path.h"
#include "common/ProcessHelpers.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageViews.h"

namespace mnemix {

namespace {

std::string uuidText(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QUuid uuidOf(const nlohmann::json& json, const char* name) {
    const QUuid uuid(QString::fromStdString(json.at(name).get<std::string>()));
    if (uuid.isNull()) throw TextError(std::string("the info file's ") + name + " is no UUID");
    return uuid;
}

nlohmann::json toJSON(const StorageInfo& info) {
    return {{"version", info.version},
            {"machineUUID", uuidText(info.machineUUID)},
            {"storageId", info.storageId}};
}

nlohmann::json toJSON(const RecordingsInfo& info) {
    return {{"version", info.version},
            {"recordingsUUID", uuidText(info.recordingsUUID)},
            {"machineUUID", uuidText(info.machineUUID)},
            {"systemNumber", info.systemNumber},
            {"systemFileNumber", info.systemFileNumber}};
}

void fromJSON(const nlohmann::json& json, StorageInfo& info) {
    info.version = json.at("version").get<std::string>();
    info.machineUUID = uuidOf(json, "machineUUID");
    info.storageId = json.at("storageId").get<std::string>();
}

void fromJSON(const nlohmann::json& json, RecordingsInfo& info) {
    info.version = json.at("version").get<std::string>();
    info.recordingsUUID = uuidOf(json, "recordingsUUID");
    info.machineUUID = uuidOf(json, "machineUUID");
    info.systemNumber = json.at("systemNumber").get<std::uint64_t>();
    info.systemFileNumber = json.at("systemFileNumber").get<std::uint64_t>();
}

std::shared_ptr<LocalStorage> folderStorage(const std::string& path) {
    return std::make_shared<LocalStorage>(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(), path);
}

// Removes what a failed connection wrote; a removal that fails is reported
// and the connection's own error stays the one thrown.
void undo(Storage& storage, const char* key) {
    try {
        storage.remove(key);
    } catch (const std::exception& error) {
        std::cout << "connecting the recordings: cannot remove " << key << " again: " << error.what()
                  << std::endl;
    }
}

}  // namespace

template <class Info>
std::optional<Info> readInfo(Storage& storage) {
    if (!storage.exists(Info::FILE_NAME)) return std::nullopt;
    const Data data = storage.read(Info::FILE_NAME, true);
    Info info;
    fromJSON(nlohmann::json::parse(data.begin(), data.end()), info);
    return info;
}

template <class Info>
void writeInfo(const Info& info, Storage& storage) {
    if (storage.exists(Info::FILE_NAME)) throw TextError("cannot overwrite");
    storage.write(encodeJSON(toJSON(info)), Info::FILE_NAME, true, {});
}

template <class Info>
Info validateOrCreate(const Info& info, Storage& storage) {
    const auto stored = readInfo<Info>(storage);
    if (!stored) {
        writeInfo(info, storage);
        return info;
    }
    if (!(*stored == info)) throw TextError("Info changed!");
    return info;
}

template <class Info>
void deleteInfo(Storage& storage) {
    if (storage.exists(Info::FILE_NAME)) storage.remove(Info::FILE_NAME);
}

template std::optional<StorageInfo> readInfo<StorageInfo>(Storage&);
template std::optional<RecordingsInfo> readInfo<RecordingsInfo>(Storage&);
template void writeInfo<StorageInfo>(const StorageInfo&, Storage&);
template void writeInfo<RecordingsInfo>(const RecordingsInfo&, Storage&);
template StorageInfo validateOrCreate<StorageInfo>(const StorageInfo&, Storage&);
template RecordingsInfo validateOrCreate<RecordingsInfo>(const RecordingsInfo&, Storage&);
template void deleteInfo<StorageInfo>(Storage&);
template void deleteInfo<RecordingsInfo>(Storage&);

namespace {

// The id the destination's link of this folder names, when that id is free
// in `manager` or kept there for this same connection (the same sealing
// key, which only this destination's key parameters give): none else, so
// another destination's configuration is never replaced.
std::optional<std::string> earlierConnectionId(Storage& connection, StorageLocationManager& manager,
                                               const SymmetricKey* key) {
    std::optional<StorageInfo> link;
    try {
        link = readInfo<StorageInfo>(connection);
    } catch (const std::exception&) {
        return std::nullopt;  // a link that cannot be read is replaced
    }
    if (!link || link->storageId.empty() || link->storageId == connection.id()) return std::nullopt;
    if (manager.configs().count(link->storageId) == 0) return link->storageId;
    if (!key) return std::nullopt;
    try {
        const auto kept = manager.storage(link->storageId);
        const auto* sealing = dynamic_cast<const EncryptedStorage*>(kept.get());
        if (sealing && sealing->key().bytes() == key->bytes()) return link->storageId;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

StorageInfo StorageInfo::forStorage(const Storage& storage) {
    return StorageInfo{"20201120", MachineUUID(), storage.id()};
}

std::string StorageInfo::description() const {
    return "StorageInfo(storageId:" + storageId + ", machineUUID: " + uuidText(machineUUID) + ")";
}

RecordingsInfo RecordingsInfo::forFolder(const std::string& path) {
    const FileAttributes attributes = Path(path).attributes();
    const auto number = attributes.find(FileAttributeKey::systemNumber);
    const auto fileNumber = attributes.find(FileAttributeKey::systemFileNumber);
    if (number == attributes.end() || fileNumber == attributes.end())
        throw TextError("cannot read the attributes of " + path);
    return RecordingsInfo{"20201120", QUuid::createUuid(), MachineUUID(),
                          std::get<std::uint64_t>(number->second),
                          std::get<std::uint64_t>(fileNumber->second)};
}

std::string RecordingsInfo::description() const {
    return "RecordingsInfo(recordingsUUID:" + uuidText(recordingsUUID) +
           ", machineUUID:" + uuidText(machineUUID) + ")";
}

bool RecordingsInfo::differ(const RecordingsInfo& other) const {
    return machineUUID != other.machineUUID || version != other.version ||
           systemNumber != other.systemNumber || systemFileNumber != other.systemFileNumber;
}

std::shared_ptr<Storage> RecordingsInfo::connectRecordings(
    const std::string& recordingsPath, const std::shared_ptr<Storage>& destination,
    const std::optional<std::string>& password, StorageLocationManager& manager,
    const std::optional<std::string>& destinationName) {
    const auto folder = folderStorage(recordingsPath);
    if (readInfo<StorageInfo>(*folder)) throw TextError("storageInfo already exists " + recordingsPath);
    const RecordingsInfo fresh = forFolder(recordingsPath);
    RecordingsInfo used = fresh;
    const auto existing = readInfo<RecordingsInfo>(*folder);
    if (existing) {
        if (existing->differ(fresh))
            throw TextError(
                "recordingInfo differs " +
                QUrl::fromLocalFile(QString::fromStdString(recordingsPath)).toString().toStdString());
        used = *existing;
    }

    const std::string prefix = "recordings-" + uuidText(used.recordingsUUID);
    const std::string name = destinationName.value_or(destination->id());
    const auto prefixed = std::make_shared<PrefixedStorage>(name + "-" + prefix, destination, prefix);
    // A sealed connection's key comes from the password through Argon2id with
    // the salt kept beside its data, so the password alone opens it again on
    // any machine; a wrong one is refused here, before anything is written.
    std::optional<EncryptedStorage::PasswordKey> sealing;
    if (password) sealing = EncryptedStorage::passwordKeyFor(*prefixed, *password);
    const auto connection = [&](const std::string& id) -> std::shared_ptr<Storage> {
        if (sealing) return EncryptedStorage::withPasswordKey(id, prefixed, *sealing);
        return std::make_shared<PrefixedStorage>(id, destination, prefix);
    };
    std::shared_ptr<Storage> result = connection(name + (sealing ? "-enc-" : "-") + prefix);
    // A folder connected before finds its link files in place: the same
    // folder's record is kept, and the link to the new configuration
    // replaces the old one (read first, so a wrong key fails before any
    // write, and put back after a failure).
    const auto remote = readInfo<RecordingsInfo>(*result);
    if (remote && *remote != used) throw TextError("cannot overwrite");
    std::optional<Data> oldLink;
    if (result->exists(StorageInfo::FILE_NAME)) oldLink = result->read(StorageInfo::FILE_NAME, false);
    // The connection made here before keeps its id: the offline headers of
    // what it stored name it, so nothing is sent again.
    if (remote && oldLink)
        if (const auto earlier = earlierConnectionId(*result, manager, sealing ? &sealing->key : nullptr))
            result = connection(*earlier);
    const StorageInfo storageInfo = StorageInfo::forStorage(*result);

    // An id taken again is kept there already: a failed registration leaves it.
    const bool idKept = manager.configs().count(result->id()) > 0;
    bool identityWritten = false, localWritten = false, parametersWritten = false, recordingsWritten = false,
         storageWritten = false;
    try {
        if (!existing) {
            writeInfo(fresh, *folder);
            identityWritten = true;
        }
        writeInfo(storageInfo, *folder);
        localWritten = true;
        if (sealing && sealing->newParameters) {
            EncryptedStorage::keepPasswordKey(*prefixed, *sealing);
            parametersWritten = true;
        }
        if (!remote) {
            writeInfo(used, *result);
            recordingsWritten = true;
        }
        if (oldLink) result->remove(StorageInfo::FILE_NAME);
        writeInfo(storageInfo, *result);
        storageWritten = true;
        manager.addStorage(*result);
    } catch (...) {
        // A local storageInfo.json left behind would refuse every later
        // connection of this folder to a destination that was never kept.
        if (storageWritten) {
            // The registration failed: the manager forgets what it could not
            // store.
            try {
                if (!idKept) manager.removeDestination(result->id());
            } catch (const std::exception&) {
            }
            undo(*result, StorageInfo::FILE_NAME);
        }
        if (oldLink && !result->exists(StorageInfo::FILE_NAME)) {
            try {
                result->write(*oldLink, StorageInfo::FILE_NAME, false, {});
            } catch (const std::exception& error) {
                std::cout << "connecting the recordings: cannot put the old link back: " << error.what()
                          << std::endl;
            }
        }
        if (recordingsWritten) undo(*result, RecordingsInfo::FILE_NAME);
        if (parametersWritten) undo(*prefixed, EncryptedStorage::passwordKeyObject);
        if (localWritten) undo(*folder, StorageInfo::FILE_NAME);
        // A failed connection leaves the folder as it was.
        if (identityWritten) undo(*folder, RecordingsInfo::FILE_NAME);
        throw;
    }
    return result;
}

}  // namespace mnemix
