#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "StorageTestHelpers.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageViews.h"

namespace mnemix {
namespace {

TEST(StorageConfig, EncodesAsTheGoldenFiles) {
    auto s3 = std::make_shared<StorageConfig>("CloudStorageS3", "S3",
                                              StorageConfig::Params{{"endpoint", "https://s3.example.com/"},
                                                                    {"bucket", "b"},
                                                                    {"accessKeyId", "AK"},
                                                                    {"secretAccessKey", "SK"}});
    auto prefixed = std::make_shared<StorageConfig>(
        "PrefixedStorage", "P", StorageConfig::Params{{"prefix", "recordings-0F4A/x"}}, s3);
    StorageConfig encrypted("EncryptedStorage", "E",
                            {{"key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}, prefixed);
    EXPECT_EQ(textOf(encrypted.encoded()), textOf(fixtureBytes("config-encrypted-prefixed-s3.json")));

    auto local = std::make_shared<LocalStorage>("L", "/data/rec");
    EXPECT_EQ(textOf(local->subdir("a")->config()->encoded()),
              textOf(fixtureBytes("config-subdir-local.json")))
        << "no parent and no parentId member when absent";

    // Decoding gives back the same chain.
    const auto loaded = StorageConfig::load(textOf(fixtureBytes("config-encrypted-prefixed-s3.json")));
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(textOf((*loaded)->encoded()), textOf(encrypted.encoded()));
    EXPECT_EQ((*loaded)->parent()->parent()->params().at("bucket"), "b");
    EXPECT_FALSE((*loaded)->parentId());
}

TEST(StorageConfig, DecodeTable) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"no parent", R"({"type":"LocalStorage","id":"L","params":{"directory":"/d"}})", true},
        {"empty params, parentId and unknown members",
         R"({"type":"T","id":"i","params":{},"parentId":"p","other":1})", true},
        {"no params", R"({"type":"LocalStorage","id":"L"})", false},
        {"a parameter that is no text", R"({"type":"T","id":"i","params":{"n":1}})", false},
        {"no id", R"({"type":"T","params":{}})", false},
        {"a parent without params", R"({"type":"T","id":"i","params":{},"parent":{"type":"U","id":"j"}})",
         false},
        {"no object", "[1,2]", false},
        {"no JSON", "not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.decodes) {
            const auto config = StorageConfig::load(c.text);
            ASSERT_TRUE(config && *config);
            EXPECT_FALSE((*config)->parent());
        } else {
            EXPECT_THROW(StorageConfig::load(c.text), std::exception);
        }
    }
    const auto withParentId = StorageConfig::load(cases[1].text);
    EXPECT_EQ((*withParentId)->parentId(), "p");
    EXPECT_EQ(StorageConfig::load("{\"type\":\"\xff\xfe\",\"id\":\"i\",\"params\":{}}"), std::nullopt)
        << "text that is not UTF-8 gives none";
}

TEST(StorageConfig, RebuildsAnEncryptedLocalFolderThatReadsWhatTheOriginalWrote) {
    QTemporaryDir dir;
    auto local = std::make_shared<LocalStorage>("L", dir.path().toStdString());
    auto original = std::make_shared<EncryptedStorage>("E", local, EncryptedStorage::generateKey());
    const auto inner = expectRebuiltSealing(original, "a/b", "sealed text");
    auto* folder = dynamic_cast<LocalStorage*>(inner.get());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->id(), "L");
    EXPECT_EQ(folder->directory(), dir.path().toStdString());

    // A password key keeps its salt and its key through the record.
    auto withPassword = EncryptedStorage::withPasswordKey(
        "W", local, EncryptedStorage::passwordKeyFor(*local, "secret words"));
    const auto again = withPassword->config()->storage();
    ASSERT_TRUE(again);
    EXPECT_EQ(textOf(again->config()->encoded()), textOf(withPassword->config()->encoded()));
}

TEST(StorageConfig, BuildsOnlyTheFourKindsWithTheirParameters) {
    const auto local = [](StorageConfig::Params params) {
        return std::make_shared<StorageConfig>("LocalStorage", "L", std::move(params));
    };
    const StorageConfig::Params s3 = {{"endpoint", "https://s3.example.com"},
                                      {"bucket", "b"},
                                      {"accessKeyId", "AK"},
                                      {"secretAccessKey", "SK"}};
    const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    struct Case {
        const char* name;
        std::shared_ptr<StorageConfig> config;
        const char* builds;  // the class built, or null for none
    };
    std::vector<Case> cases = {
        {"a local folder with extra parameters", local({{"directory", "/d"}, {"other", "x"}}),
         "LocalStorage"},
        {"a local folder without its directory", local({}), nullptr},
        {"an S3 bucket", std::make_shared<StorageConfig>("CloudStorageS3", "S", s3), "CloudStorageS3"},
        {"a prefixed folder",
         std::make_shared<StorageConfig>("PrefixedStorage", "P", StorageConfig::Params{{"prefix", "p"}},
                                         local({{"directory", "/d"}})),
         "PrefixedStorage"},
        {"a prefixed folder without its prefix",
         std::make_shared<StorageConfig>("PrefixedStorage", "P", StorageConfig::Params{},
                                         local({{"directory", "/d"}})),
         nullptr},
        {"a sub-folder view",
         std::make_shared<StorageConfig>("SubDirStorage", "s", StorageConfig::Params{{"prefix", "s"}},
                                         local({{"directory", "/d"}})),
         nullptr},
        {"a wrapper without its parent",
         std::make_shared<StorageConfig>("EncryptedStorage", "E", StorageConfig::Params{{"key", key}}),
         nullptr},
        {"a wrapper over a parent that builds none",
         std::make_shared<StorageConfig>("EncryptedStorage", "E", StorageConfig::Params{{"key", key}},
                                         local({})),
         nullptr},
        {"a key that is not strict base64",
         std::make_shared<StorageConfig>("EncryptedStorage", "E", StorageConfig::Params{{"key", key + " "}},
                                         local({{"directory", "/d"}})),
         nullptr},
        {"no key",
         std::make_shared<StorageConfig>("EncryptedStorage", "E", StorageConfig::Params{},
                                         local({{"directory", "/d"}})),
         nullptr},
        {"an unknown type", std::make_shared<StorageConfig>("Other", "O", StorageConfig::Params{}), nullptr},
    };
    for (const char* missing : {"endpoint", "bucket", "accessKeyId", "secretAccessKey"}) {
        auto params = s3;
        params.erase(missing);
        cases.push_back({missing, std::make_shared<StorageConfig>("CloudStorageS3", "S", params), nullptr});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = c.config->storage();
        if (!c.builds) {
            EXPECT_FALSE(built);
            continue;
        }
        ASSERT_TRUE(built);
        EXPECT_EQ(built->className(), c.builds);
        EXPECT_EQ(built->id(), c.config->id());
    }
}

TEST(StorageConfig, DeepChainIsFreedWithoutRecursion) {
    std::shared_ptr<StorageConfig> chain;
    for (int i = 0; i < 100'000; ++i)
        chain = std::make_shared<StorageConfig>("PrefixedStorage", std::to_string(i), StorageConfig::Params{},
                                                chain);
    EXPECT_EQ(chain->id(), "99999");
    chain.reset();  // a recursive release would overflow the stack here
    SUCCEED();
}

}  // namespace
}  // namespace mnemix
