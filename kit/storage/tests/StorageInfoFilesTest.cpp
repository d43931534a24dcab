// test-labels: s3
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "S3Rig.h"
#include "StorageTestHelpers.h"
#include "common/Failure.h"
#include "common/ProcessHelpers.h"
#include "platform/net/Http.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageManager.h"

namespace mnemix {
namespace {

namespace fs = std::filesystem;

struct Manager {
    std::optional<std::string> document;
    bool failWrites = false;
    StorageLocationManager manager;

    Manager() : manager(store()) {}
    ConfigStore store() {
        ConfigStore s;
        s.info = "memory";
        s.read = [] { return ConfigStore::Read{}; };
        s.write = [this](const Data& bytes) {
            if (failWrites) throw TextError("the keychain refused the item");
            document = textOf(bytes);
        };
        return s;
    }
};

std::string fileText(const fs::path& path) {
    return textOf(LocalStorage("x", path.parent_path().string()).read(path.filename().string(), false));
}

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(StorageInfoFiles, ConnectsAFolderToALocalDestination) {
    QTemporaryDir dir;
    const fs::path recordings = dir.filePath("recordings").toStdString();
    fs::create_directories(recordings);
    auto destination = std::make_shared<LocalStorage>("dest", dir.filePath("dest").toStdString());
    Manager m;

    const auto result = RecordingsInfo::connectRecordings(recordings, destination, std::nullopt, m.manager);
    const auto info = readInfo<RecordingsInfo>(*std::make_shared<LocalStorage>("r", recordings.string()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->machineUUID, MachineUUID());
    EXPECT_EQ(info->systemFileNumber, Path(recordings.string()).systemFileNumber());
    const std::string prefix =
        "recordings-" + info->recordingsUUID.toString(QUuid::WithoutBraces).toUpper().toStdString();
    EXPECT_EQ(result->id(), "dest-" + prefix);
    for (const char* name : {"recordingsInfo.json", "storageInfo.json"})
        EXPECT_EQ(fileText(recordings / name), textOf(destination->read(prefix + "/" + name, false))) << name;
    const auto json = nlohmann::json::parse(fileText(recordings / "storageInfo.json"));
    EXPECT_EQ(json["storageId"], result->id());
    EXPECT_EQ(json["version"], "20201120");
    EXPECT_EQ(m.manager.configs().at(result->id()).type, "storage");
    EXPECT_EQ(m.manager.storage(result->id())->read("storageInfo.json", true),
              result->read("storageInfo.json", true));

    // A connected folder is refused before anything is written.
    const auto before = destination->list("");
    EXPECT_EQ(messageOf([&] {
                  RecordingsInfo::connectRecordings(recordings, destination, std::nullopt, m.manager);
              }),
              "storageInfo already exists " + recordings.string());
    EXPECT_EQ(destination->list(""), before);

    // Without its local storageInfo.json (disconnected, or its configuration
    // lost) the folder connects again to where its data lies, through a new
    // configuration: its record stays, the link names the new id.
    const std::string remoteRecord = textOf(destination->read(prefix + "/recordingsInfo.json", false));
    deleteInfo<StorageInfo>(*std::make_shared<LocalStorage>("r", recordings.string()));
    auto again = std::make_shared<LocalStorage>("dest2", dir.filePath("dest").toStdString());
    const auto reconnected = RecordingsInfo::connectRecordings(recordings, again, std::nullopt, m.manager);
    EXPECT_EQ(reconnected->id(), "dest2-" + prefix);
    EXPECT_EQ(textOf(destination->read(prefix + "/recordingsInfo.json", false)), remoteRecord);
    EXPECT_EQ(
        nlohmann::json::parse(textOf(destination->read(prefix + "/storageInfo.json", false)))["storageId"],
        reconnected->id());
    EXPECT_EQ(nlohmann::json::parse(fileText(recordings / "storageInfo.json"))["storageId"],
              reconnected->id());

    // A record of another folder under that name is never overwritten, and
    // the attempt keeps no local file.
    auto changed = nlohmann::json::parse(remoteRecord);
    changed["systemFileNumber"] = changed["systemFileNumber"].get<std::uint64_t>() + 1;
    destination->remove(prefix + "/recordingsInfo.json");
    destination->write(bytesOf(changed.dump()), prefix + "/recordingsInfo.json", false, {});
    deleteInfo<StorageInfo>(*std::make_shared<LocalStorage>("r", recordings.string()));
    EXPECT_EQ(messageOf([&] {
                  RecordingsInfo::connectRecordings(recordings, destination, std::nullopt, m.manager);
              }),
              "cannot overwrite");
    EXPECT_FALSE(fs::exists(recordings / "storageInfo.json"));
}

// Connected again to where it was connected before (its local link
// removed, a new configuration of the same folder): the connection made
// there before keeps its id, so what it stored still counts as stored and
// is not sent again; an id the manager keeps for another key is never
// taken over.
TEST(StorageInfoFiles, AReconnectionKeepsTheIdOfTheConnectionMadeThereBefore) {
    struct Case {
        const char* name;
        std::optional<std::string> password;
        bool newKeychain;   // the second connection's manager knows nothing of the first
        bool idTakenSince;  // the manager keeps another destination's key under that id
        bool sameId;
    } cases[] = {
        {"sealed, the manager keeps the first", "Tiger-lily 42", false, false, true},
        {"sealed, in a new keychain", "Tiger-lily 42", true, false, true},
        {"unsealed, in a new keychain", std::nullopt, true, false, true},
        {"the id now holds another key", "Tiger-lily 42", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path recordings = dir.filePath("recordings").toStdString();
        const fs::path segment = recordings / "day/_segs_/seg00000.m4s";
        fs::create_directories(segment.parent_path());
        LocalStorage("x", segment.parent_path().string()).write(bytesOf("frames"), "seg00000.m4s", false, {});
        const std::string shelf = dir.filePath("shelf").toStdString();
        Manager first, second;
        const auto earlier = RecordingsInfo::connectRecordings(
            recordings.string(), std::make_shared<LocalStorage>("SHELF-1", shelf), c.password, first.manager);
        StorageManager(earlier->subdir("hlsNoEnc"), Path(recordings.string()))
            .store(Path(segment.string()), false);
        fs::remove(recordings / StorageInfo::FILE_NAME);
        StorageLocationManager& locations = c.newKeychain ? second.manager : first.manager;
        const std::string otherKey = EncryptedStorage::generateKey();
        if (c.idTakenSince)
            locations.addStorage(
                EncryptedStorage(earlier->id(), std::make_shared<LocalStorage>("other", shelf), otherKey));
        const auto later = RecordingsInfo::connectRecordings(
            recordings.string(), std::make_shared<LocalStorage>("SHELF-2", shelf), c.password, locations);
        EXPECT_EQ(later->id() == earlier->id(), c.sameId) << later->id();
        EXPECT_EQ(StorageManager(later->subdir("hlsNoEnc"), Path(recordings.string()))
                      .isStored(Path(segment.string())),
                  c.sameId);
        if (c.idTakenSince)
            EXPECT_EQ(std::dynamic_pointer_cast<EncryptedStorage>(locations.storage(earlier->id()))
                          ->key()
                          .base64Encoded(),
                      otherKey)
                << "kept as it was";
        EXPECT_EQ(locations.configs().count(later->id()), 1u);
    }
}

TEST(StorageInfoFiles, AFolderFromElsewhereDiffers) {
    QTemporaryDir dir;
    auto destination = std::make_shared<LocalStorage>("dest", dir.filePath("dest").toStdString());
    Manager m;
    const fs::path folder = dir.filePath("rec").toStdString();
    fs::create_directories(folder);
    RecordingsInfo original = RecordingsInfo::forFolder(folder.string());
    const auto write = [&](const RecordingsInfo& info) {
        fs::remove(folder / "recordingsInfo.json");
        writeInfo(info, *std::make_shared<LocalStorage>("r", folder.string()));
    };
    const std::string differs =
        "recordingInfo differs " +
        QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString();

    // Recreated: the same path, another inode (made while the old one still
    // exists, so the file system cannot hand the old number out again).
    const fs::path fresh = dir.filePath("fresh").toStdString();
    fs::create_directories(fresh);
    fs::remove_all(folder);
    fs::rename(fresh, folder);
    write(original);
    EXPECT_EQ(
        messageOf([&] { RecordingsInfo::connectRecordings(folder, destination, std::nullopt, m.manager); }),
        differs);

    RecordingsInfo elsewhere = RecordingsInfo::forFolder(folder.string());
    elsewhere.machineUUID = QUuid::createUuid();
    write(elsewhere);
    EXPECT_EQ(
        messageOf([&] { RecordingsInfo::connectRecordings(folder, destination, std::nullopt, m.manager); }),
        differs);
    EXPECT_FALSE(fs::exists(folder / "storageInfo.json"));
    EXPECT_TRUE(m.manager.configs().empty());

    // Only another recordings UUID than a fresh record: the folder keeps its own.
    const RecordingsInfo own = RecordingsInfo::forFolder(folder.string());
    write(own);
    const auto result = RecordingsInfo::connectRecordings(folder, destination, std::nullopt, m.manager);
    EXPECT_EQ(result->id(),
              "dest-recordings-" + own.recordingsUUID.toString(QUuid::WithoutBraces).toUpper().toStdString());
}

TEST(StorageInfoFiles, RecordsCompareAndDescribeThemselves) {
    QTemporaryDir dir;
    LocalStorage storage("L", dir.path().toStdString());
    const StorageInfo info = StorageInfo::forStorage(storage);
    EXPECT_EQ(info.description(), "StorageInfo(storageId:L, machineUUID: " +
                                      MachineUUID().toString(QUuid::WithoutBraces).toUpper().toStdString() +
                                      ")");
    EXPECT_EQ(validateOrCreate(info, storage), info);
    EXPECT_EQ(validateOrCreate(info, storage), info) << "equal: no write, no error";
    StorageInfo newer = info;
    newer.version = "20990101";
    EXPECT_EQ(messageOf([&] { validateOrCreate(newer, storage); }), "Info changed!");
    EXPECT_EQ(messageOf([&] { writeInfo(info, storage); }), "cannot overwrite");

    const RecordingsInfo recordings = RecordingsInfo::forFolder(dir.path().toStdString());
    EXPECT_EQ(recordings.description().find("RecordingsInfo(recordingsUUID:"), 0u);
    EXPECT_NE(recordings.description().find(
                  ", machineUUID:" + MachineUUID().toString(QUuid::WithoutBraces).toUpper().toStdString()),
              std::string::npos);
    RecordingsInfo other = recordings;
    other.recordingsUUID = QUuid::createUuid();
    EXPECT_FALSE(recordings.differ(other));
    other.systemNumber += 1;
    EXPECT_TRUE(recordings.differ(other));
}

TEST(StorageInfoFiles, ConnectsAFolderToSealedS3AndRollsBackAFailedConnection) {
    QTemporaryDir dir;
    const fs::path folder = dir.filePath("rec").toStdString();
    fs::create_directories(folder);
    auto s3 = testsupport::s3RigBucket();
    Manager m;

    // The destination's last write fails: nothing stays that would refuse
    // the next attempt.
    testsupport::s3RigControl(R"({"failKeys": {"keys": ["*/storageInfo.json"], "status": 400}})");
    EXPECT_THROW(RecordingsInfo::connectRecordings(folder, s3, "pass words", m.manager), S3RequestError);
    testsupport::s3RigControl(R"({"reset": true})");
    EXPECT_FALSE(fs::exists(folder / "storageInfo.json"));
    EXPECT_FALSE(fs::exists(folder / "recordingsInfo.json")) << "the folder is left as it was";
    // The registration fails likewise.
    m.failWrites = true;
    EXPECT_THROW(RecordingsInfo::connectRecordings(folder, s3, "pass words", m.manager), TextError);
    m.failWrites = false;
    EXPECT_FALSE(fs::exists(folder / "storageInfo.json"));
    EXPECT_FALSE(fs::exists(folder / "recordingsInfo.json"));

    const auto result = RecordingsInfo::connectRecordings(folder, s3, "pass words", m.manager);
    const auto info = readInfo<RecordingsInfo>(*std::make_shared<LocalStorage>("r", folder.string()));
    ASSERT_TRUE(info);
    const std::string prefix =
        "recordings-" + info->recordingsUUID.toString(QUuid::WithoutBraces).toUpper().toStdString();
    EXPECT_EQ(result->id(), "S3-enc-" + prefix);
    for (const char* name : {"recordingsInfo.json", "storageInfo.json"}) {
        SCOPED_TRACE(name);
        const std::string local = fileText(folder / name);
        const Data remote = s3->read(prefix + "/" + name, false);
        EXPECT_EQ(remote.size(), local.size() + 28);
        EXPECT_FALSE(nlohmann::json::accept(textOf(remote)));
        EXPECT_EQ(textOf(result->read(name, true)), local);
        // The registered configuration opens them too, in a new chain.
        EXPECT_EQ(textOf(m.manager.storage(result->id())->read(name, true)), local);
    }
    EXPECT_EQ(m.manager.listDestinations(), std::vector<std::string>{result->id()});
    EXPECT_EQ(m.document->find("pass words"), std::string::npos) << "the password is never kept";
}

}  // namespace
}  // namespace mnemix
