// test-labels: keyring
#include <gtest/gtest.h>

#include <string>

#include "common/Failure.h"
#include "common/ProcessHelpers.h"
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

}  // namespace
}  // namespace mnemix
