#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/LocalStorage.h"

namespace mnemix::offline {
namespace {

struct Fields {
    const char* key;
    bool MovieOfflineConfig::*field;
};

const Fields fieldTable[] = {
    {"MovieOfflineManager.hls", &MovieOfflineConfig::hls},
    {"MovieOfflineManager.removeOriginalMovAfterHls", &MovieOfflineConfig::removeOriginalMovAfterHls},
    {"MovieOfflineManager.clearUploadedHigh", &MovieOfflineConfig::clearUploadedHigh},
    {"MovieOfflineManager.clearUploadedHalf", &MovieOfflineConfig::clearUploadedHalf},
    {"MovieOfflineManager.clearUploadedSmall", &MovieOfflineConfig::clearUploadedSmall},
    {"MovieOfflineManager.clearUploadedKeys", &MovieOfflineConfig::clearUploadedKeys},
    {"MovieOfflineManager.uploadHiRes", &MovieOfflineConfig::uploadHigh},
    {"MovieOfflineManager.uploadHalfFiles", &MovieOfflineConfig::uploadHalf},
    {"MovieOfflineManager.uploadSmallFiles", &MovieOfflineConfig::uploadSmall},
    {"MovieOfflineManager.uploadKeys", &MovieOfflineConfig::uploadKeys},
    {"MovieOfflineManager.uploadAuxFiles", &MovieOfflineConfig::uploadAux},
    {"MovieOfflineManager.zip", &MovieOfflineConfig::zip},
};

class MovieOfflineConfigTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>("config-test", dir.path().toStdString());

    // What another process would read from the file now.
    platform::DefaultsValue::Dictionary stored() {
        platform::UserDefaults reader("config-test", dir.path().toStdString());
        return reader.persistentDomain();
    }
    std::shared_ptr<MovieOfflineManager> makeManager() {
        return std::make_shared<MovieOfflineManager>(
            Path(dir.path().toStdString()),
            std::make_shared<LocalStorage>("dest", dir.path().toStdString() + "/dest"), *defaults);
    }
};

TEST_F(MovieOfflineConfigTest, PresetsAndEmptyStore) {
    const MovieOfflineConfig d = MovieOfflineConfig::defaultConfig();
    const bool expected[] = {true, true, true, true, false, false, true, true, true, true, false, false};
    for (std::size_t i = 0; i < std::size(fieldTable); ++i) {
        EXPECT_EQ(d.*fieldTable[i].field, expected[i]) << fieldTable[i].key;
        EXPECT_FALSE(MovieOfflineConfig::offline().*fieldTable[i].field) << fieldTable[i].key;
    }
    // Nothing stored: every switch off.
    EXPECT_EQ(makeManager()->config(), MovieOfflineConfig::offline());
    EXPECT_EQ(MovieOfflineManager::hlsBatchLimit.load(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(MovieOfflineManager::createBackupForMov.load());
    EXPECT_EQ(MovieOfflineManager::retentionPeriod.load(), 10);
    EXPECT_EQ(MovieOfflineManager::cacheTimeToLive.load(), 1);
}

TEST_F(MovieOfflineConfigTest, EachFieldWritesItsOneKey) {
    for (const Fields& f : fieldTable) {
        defaults->removePersistentDomain();
        MovieOfflineConfig::offline().save(*defaults);
        MovieOfflineConfig toggled = MovieOfflineConfig::offline();
        toggled.*f.field = true;
        makeManager()->setConfig(toggled);
        const auto values = stored();
        ASSERT_EQ(values.size(), 12u) << f.key;
        for (const auto& [key, value] : values)
            EXPECT_EQ(value.toBool(), std::optional<bool>(key == f.key))
                << "toggled " << f.key << ", read " << key;
        // A new manager reads the same switches back.
        EXPECT_EQ(makeManager()->config(), toggled);
    }
}

TEST_F(MovieOfflineConfigTest, AssigningTheSameValueNotifiesButDoesNotSave) {
    const auto manager = makeManager();
    int notified = 0;
    QObject::connect(manager.get(), &MovieOfflineManager::configWillChange, [&] { ++notified; });
    manager->setConfig(MovieOfflineConfig::defaultConfig());
    EXPECT_EQ(stored().size(), 12u);
    // Changed behind the manager's back: an unchanged assignment must not
    // write it over.
    defaults->set("MovieOfflineManager.hls", false);
    manager->setConfig(MovieOfflineConfig::defaultConfig());
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(stored().at("MovieOfflineManager.hls").toBool(), std::optional<bool>(false));
}

}  // namespace
}  // namespace mnemix::offline
