#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "StorageTestHelpers.h"
#include "common/Failure.h"
#include "common/ProcessHelpers.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/SealingKeys.h"
#include "storage/StorageConfig.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageViews.h"

namespace mnemix {
namespace {

// A store in memory that counts its writes.
struct MemoryStore {
    std::optional<std::string> text;
    std::string readError;
    bool failWrites = false;
    int writes = 0;

    ConfigStore store() {
        ConfigStore s;
        s.info = "memory";
        s.read = [this] {
            ConfigStore::Read r;
            if (text) r.data = bytesOf(*text);
            r.error = readError;
            return r;
        };
        s.write = [this](const Data& document) {
            ++writes;
            if (failWrites) throw TextError("the store is full");
            text = textOf(document);
        };
        return s;
    }
};

const std::map<std::string, std::string> s3Params = {{"endpoint", "https://s3.example.com"},
                                                     {"bucket", "b"},
                                                     {"accessKeyId", "AK"},
                                                     {"secretAccessKey", "SK"}};

TEST(StorageLocationManager, KeepsTheDocumentInItsStore) {
    MemoryStore memory;
    {
        StorageLocationManager manager(memory.store());
        EXPECT_TRUE(manager.configs().empty());
        EXPECT_TRUE(manager.listDestinations().empty());
        EXPECT_EQ(memory.writes, 0);
        manager.addDestination("d", "S3", s3Params);
        EXPECT_EQ(memory.writes, 1) << "the first add writes";
        manager.addDestination("d", "encryptedS3", {{"key", "k"}});
        EXPECT_EQ(manager.configs().size(), 1u) << "an existing id is replaced";
        EXPECT_EQ(manager.configs().at("d").type, "encryptedS3");
        manager.removeDestination("unknown");
        EXPECT_EQ(memory.writes, 3) << "removing an unknown id still writes";
    }
    EXPECT_EQ(*memory.text,
              "{\n  \"d\": {\n    \"params\": {\n      \"key\": \"k\"\n    },\n    \"type\": "
              "\"encryptedS3\"\n  }\n}");
    StorageLocationManager again(memory.store());
    EXPECT_EQ(again.configs().at("d"), (StorageLocationManager::Config{"encryptedS3", {{"key", "k"}}}));

    // A config text that does not decode changes nothing.
    EXPECT_THROW(again.addConfig("e", R"({"type":"S3"})"), std::exception);
    EXPECT_THROW(again.addConfig("e", R"({"type":"S3","params":{"n":1}})"), std::exception);
    EXPECT_EQ(memory.writes, 3);
    again.addConfig("e", R"({"type":"S3","params":{"bucket":"x/y"},"other":true})");
    EXPECT_EQ(again.configs().at("e").params.at("bucket"), "x/y");
    EXPECT_NE(memory.text->find("\"x/y\""), std::string::npos) << "slashes are not escaped";

    // A failed write is reported, and memory does not keep the change.
    memory.failWrites = true;
    EXPECT_THROW(again.addDestination("f", "S3", s3Params), TextError);
    EXPECT_FALSE(again.configs().count("f"));
    EXPECT_TRUE(again.configs().count("e"));
}

TEST(StorageLocationManager, NeverSavesOverADocumentItCouldNotLoad) {
    for (const bool readFails : {false, true}) {
        SCOPED_TRACE(readFails ? "unreadable" : "undecodable");
        MemoryStore memory;
        memory.text = readFails ? std::optional<std::string>() : std::optional<std::string>("{not json");
        if (readFails) memory.readError = "the keyring is locked";
        StorageLocationManager manager(memory.store());
        EXPECT_TRUE(manager.configs().empty());
        EXPECT_FALSE(manager.loadError().empty());
        try {
            manager.addDestination("d", "S3", s3Params);
            FAIL() << "saved over the stored document";
        } catch (const TextError& error) {
            EXPECT_NE(std::string(error.what()).find("nothing is saved over them"), std::string::npos);
        }
        EXPECT_EQ(memory.writes, 0);
        if (!readFails) {
            EXPECT_EQ(*memory.text, "{not json");
        }
    }
}

TEST(StorageLocationManager, BuildsTheSixTypes) {
    QTemporaryDir dir;
    const std::string key = EncryptedStorage::generateKey();
    auto local = std::make_shared<LocalStorage>("folder-id", dir.path().toStdString());
    MemoryStore memory;
    StorageLocationManager manager(memory.store());
    auto withKey = s3Params;
    withKey["key"] = key;
    auto withPrefix = withKey;
    withPrefix["prefix"] = "pre";
    manager.addDestination("s3", "S3", s3Params);
    manager.addDestination("enc", "encryptedS3", withKey);
    manager.addDestination("encPre", "encryptedPrefixedS3", withPrefix);
    manager.addDestination("dir", "encryptedDirectory", {{"dir", dir.path().toStdString()}, {"key", key}});
    manager.addDestination("pre", "PrefixedStorage", {{"storage", "dir"}, {"prefix", "p"}});
    manager.addStorage(*local);
    manager.addDestination("noConfig", "storage", {});
    manager.addDestination("odd", "Other", {});
    manager.addDestination("badKey", "encryptedDirectory", {{"dir", "/d"}, {"key", "not base64"}});
    manager.addDestination("loop", "PrefixedStorage", {{"storage", "loop"}, {"prefix", "p"}});
    manager.addDestination("noBucket", "S3", {{"endpoint", "https://e"}});

    const auto s3 = manager.storage("s3");
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->className(), "CloudStorageS3");
    EXPECT_EQ(s3->id(), "s3");
    const auto enc = manager.storage("enc");
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->id(), "id");
    EXPECT_EQ(dynamic_cast<EncryptedStorage&>(*enc).storage()->id(), "enc");

    const auto first = manager.storage("encPre");
    const auto second = manager.storage("encPre");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id(), "id");
    EXPECT_EQ(second->id(), "id");
    const auto& firstView =
        dynamic_cast<PrefixedStorage&>(*dynamic_cast<EncryptedStorage&>(*first).storage());
    const auto& secondView =
        dynamic_cast<PrefixedStorage&>(*dynamic_cast<EncryptedStorage&>(*second).storage());
    EXPECT_EQ(firstView.prefix(), "pre");
    EXPECT_NE(firstView.id(), secondView.id());
    EXPECT_NE(firstView.storage()->id(), secondView.storage()->id());
    EXPECT_EQ(firstView.id().size(), 36u);

    const auto sealedDir = manager.storage("dir");
    ASSERT_TRUE(sealedDir);
    EXPECT_EQ(sealedDir->id(), "id");
    sealedDir->write(bytesOf("sealed"), "k", true, {});
    const auto view = manager.storage("pre");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->id(), "pre");
    view->write(bytesOf("viewed"), "k", false, {});
    EXPECT_TRUE(local->exists("p/k"));

    const auto registered = manager.storage("folder-id");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->className(), "LocalStorage");
    EXPECT_EQ(textOf(registered->read("p/k", false)), "viewed");

    EXPECT_EQ(manager.storage("nothing"), nullptr);
    try {
        manager.storage("noConfig");
        FAIL();
    } catch (const TextError& error) {
        EXPECT_STREQ(error.what(), "storage noConfig failed");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.storage("odd"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unkown storage type Other\n");
    EXPECT_THROW(manager.storage("badKey"), TextError);
    EXPECT_THROW(manager.storage("loop"), TextError);
    EXPECT_THROW(manager.storage("noBucket"), TextError);
}

TEST(StorageLocationManager, ResolvesReferencesWithPrefixes) {
    QTemporaryDir dir;
    MemoryStore memory;
    StorageLocationManager manager(memory.store());
    auto local = std::make_shared<LocalStorage>("L", dir.path().toStdString());
    manager.addStorage(*local);

    const auto path = manager.storageWithPrefix("/Volumes/Backup/rec");
    ASSERT_TRUE(path);
    EXPECT_EQ(dynamic_cast<LocalStorage&>(*path).directory(), "/Volumes/Backup/rec");
    EXPECT_NE(path->id(), manager.storageWithPrefix("/Volumes/Backup/rec")->id()) << "a new id each time";

    EXPECT_EQ(manager.storageWithPrefix("L")->className(), "LocalStorage");
    EXPECT_EQ(manager.storageWithPrefix("unknown:a"), nullptr);

    const auto nested = manager.storageWithPrefix("L:a:b");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->id(), "b");
    EXPECT_EQ(dynamic_cast<PrefixedStorage&>(*nested).storage()->id(), "a");
    nested->write(bytesOf("x"), "k", false, {});
    EXPECT_TRUE(local->exists("a/b/k"));

    const auto empty = manager.storageWithPrefix("L:");
    ASSERT_TRUE(empty);
    EXPECT_EQ(dynamic_cast<PrefixedStorage&>(*empty).prefix(), "");
    EXPECT_EQ(dynamic_cast<PrefixedStorage&>(*empty).storage()->id(), "L");
}

// A destination that keeps keys of its own for connections in it: each
// opens "<id>:<prefix>" (inside the destination's seal where it says so),
// and each is a candidate for keys packed under a former connection.
TEST(StorageLocationManager, ConnectionsWithKeysOfTheirOwnOpenAndAreCandidates) {
    QTemporaryDir dir;
    MemoryStore memory;
    StorageLocationManager manager(memory.store());
    const SymmetricKey root = SymmetricKey::random(), own = SymmetricKey::random(),
                       inside = SymmetricKey::random();
    manager.addDestination("V", "encryptedDirectory",
                           {{"dir", dir.path().toStdString()},
                            {"key", root.base64Encoded()},
                            {"key:recordings-a", own.base64Encoded()},
                            {"key:recordings-b", inside.base64Encoded()},
                            {"sealedInside:recordings-b", "true"}});
    LocalStorage folder("raw", dir.path().toStdString());
    struct Case {
        const char* prefix;
        std::vector<const SymmetricKey*> seals;  // outermost first
    } cases[] = {
        {"recordings-a", {&own}},
        {"recordings-b", {&root, &inside}},
        {"recordings-c", {&root}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        manager.storageWithPrefix(std::string("V:") + c.prefix)->write(bytesOf("probe"), "f", true, {});
        Data bytes = folder.read(std::string(c.prefix) + "/f", false);
        try {
            for (const SymmetricKey* key : c.seals) bytes = EncryptedStorage::open(bytes, *key, true);
            EXPECT_EQ(textOf(bytes), "probe");
        } catch (const EncryptedStorageError&) {
            ADD_FAILURE() << "not sealed under these keys";
        }
    }
    std::set<std::string> candidates;
    for (const SymmetricKey& key : sealingKeysOf(manager)) candidates.insert(key.base64Encoded());
    EXPECT_EQ(candidates,
              (std::set<std::string>{root.base64Encoded(), own.base64Encoded(), inside.base64Encoded()}));
}

// The only test that reads the unsafe variables: they are taken once per
// process.
TEST(StorageLocationManager, UnsafeStoresNeverWriteAndLeaveNoChildTheirSecrets) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("configs.json").toStdString();
    const std::string fileText = R"({"d":{"params":{"dir":"/x","key":"k"},"type":"encryptedDirectory"}})";
    std::ofstream(file) << fileText;
    const auto modified = std::filesystem::last_write_time(file);

    ::setenv("T52_UNSAFE_KEYCHAIN_JSON", R"({"j":{"params":{},"type":"S3"}})", 1);
    ::setenv("T52_UNSAFE_KEYCHAIN_FILE", file.c_str(), 1);
    const auto& unsafe = ConfigStore::unsafeVariables();
    EXPECT_EQ(std::getenv("T52_UNSAFE_KEYCHAIN_JSON"), nullptr);
    EXPECT_EQ(std::getenv("T52_UNSAFE_KEYCHAIN_FILE"), nullptr);
    const CmdResult child = runCmd("/usr/bin/env", {});
    EXPECT_EQ(child.stdOut.find("T52_UNSAFE"), std::string::npos);
    ASSERT_TRUE(unsafe.json) << "developer builds read them";
    ASSERT_TRUE(unsafe.file);

    const ConfigStore detected = ConfigStore::detect();
    EXPECT_EQ(detected.info, "json");
    StorageLocationManager fromJSON(detected);
    EXPECT_EQ(fromJSON.listDestinations(), std::vector<std::string>{"j"});
    fromJSON.addDestination("k", "S3", {});
    EXPECT_EQ(fromJSON.configs().size(), 2u) << "changes live in memory";
    EXPECT_EQ(StorageLocationManager(ConfigStore::detect()).configs().size(), 1u) << "and are not kept";

    const ConfigStore unsafeFile = ConfigStore::createUnsafe(*unsafe.file);
    EXPECT_EQ(unsafeFile.info, "unsafe:" + file);
    StorageLocationManager fromFile(unsafeFile);
    EXPECT_EQ(fromFile.listDestinations(), std::vector<std::string>{"d"});
    fromFile.removeDestination("d");
    EXPECT_TRUE(fromFile.configs().empty());
    std::stringstream kept;
    kept << std::ifstream(file).rdbuf();
    EXPECT_EQ(kept.str(), fileText);
    EXPECT_EQ(std::filesystem::last_write_time(file), modified);
}

}  // namespace
}  // namespace mnemix
