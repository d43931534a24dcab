// test-labels: keyring
// test-suites-apart: StorageLocationKeyring StorageLocationRefusedSave
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "common/Failure.h"
#include "common/ProcessHelpers.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLocationManager.h"

namespace mnemix {
namespace {

// The rig's own Secret Service, as the desktop's would keep the document.
TEST(StorageLocationKeyring, KeepsTheDocumentInTheSecretService) {
    {
        StorageLocationManager manager(ConfigStore::create(StorageLocationManager::defaultKeychainService));
        EXPECT_TRUE(manager.loadError().empty()) << manager.loadError();
        EXPECT_TRUE(manager.configs().empty());
        manager.addDestination("dest", "encryptedDirectory", {{"dir", "/data/rec"}, {"key", "a2V5"}});
    }
    const CmdResult lookup =
        runCmd("/usr/bin/secret-tool", {"lookup", "service", "ai.t52.meta.storage", "account", "configs"});
    ASSERT_EQ(lookup.status, 0) << lookup.stdErr;
    EXPECT_NE(lookup.stdOut.find("\"encryptedDirectory\""), std::string::npos) << lookup.stdOut;

    StorageLocationManager again(ConfigStore::create(StorageLocationManager::defaultKeychainService));
    ASSERT_EQ(again.listDestinations(), std::vector<std::string>{"dest"});
    EXPECT_EQ(again.configs().at("dest").params.at("dir"), "/data/rec");
}

TEST(StorageLocationKeyring, LeavesAnItemItCannotDecodeAsItIs) {
    const std::string service = "ai.t52.meta.storage.damaged";
    const CmdResult store =
        runCmd("/bin/sh", {"-c",
                           "printf '%s' '{\"half\": ' | secret-tool store --label=damaged "
                           "service \"$0\" account configs",
                           service});
    ASSERT_EQ(store.status, 0) << store.stdErr;
    StorageLocationManager manager(ConfigStore::create(service));
    EXPECT_TRUE(manager.configs().empty());
    EXPECT_THROW(manager.addDestination("dest", "S3", {}), TextError);
    const CmdResult lookup =
        runCmd("/usr/bin/secret-tool", {"lookup", "service", service, "account", "configs"});
    EXPECT_EQ(lookup.stdOut, "{\"half\": ");
}

// A locked collection (no prompter can unlock it here) refuses every write:
// each change throws and memory stays as the store has it, so a later save
// never writes a destination whose set-up failed.
TEST(StorageLocationRefusedSave, AChangeTheSecretServiceRefusesIsNotKept) {
    const std::string service = "ai.t52.meta.storage.refused";
    StorageLocationManager manager(ConfigStore::create(service));
    manager.addDestination("kept", "encryptedDirectory", {{"dir", "/data/rec"}, {"key", "a2V5"}});
    const CmdResult lock =
        runCmd("/usr/bin/busctl", {"--user", "call", "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                   "org.freedesktop.Secret.Service", "Lock", "ao", "1",
                                   "/org/freedesktop/secrets/collection/login"});
    ASSERT_EQ(lock.status, 0) << lock.stdErr;
    const StorageLocationManager::Configs before = manager.configs();
    const LocalStorage local("local", "/data/other");
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"add",
         [&] {
             manager.addDestination("new", "S3", {{"bucket", "b"}});
         }},
        {"add a storage", [&] { manager.addStorage(local); }},
        {"add a document", [&] { manager.addConfig("json", R"({"type": "S3", "params": {}})"); }},
        {"remove", [&] { manager.removeDestination("kept"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        EXPECT_THROW(change(), TextError);
        EXPECT_EQ(manager.configs(), before);
    }
}

}  // namespace
}  // namespace mnemix
