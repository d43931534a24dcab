// test-labels: keyring
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "common/Failure.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/LocalStorage.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The destinations as the desktop's Secret Service keeps them.
StorageLocationManager keyringLocations() {
    return StorageLocationManager(ConfigStore::create(StorageLocationManager::defaultKeychainService));
}

TEST(MovieOfflineSetupTest, MadeFromTheFoldersStorageInfo) {
    QTemporaryDir dir;
    platform::UserDefaults defaults{"setup-test", dir.path().toStdString() + "/defaults"};
    const fs::path recordings = fs::path(dir.path().toStdString()) / "recordings";
    fs::create_directories(recordings);
    const Path path(recordings.string());
    StorageLocationManager locations = keyringLocations();

    EXPECT_EQ(errorOf([&] { MovieOfflineManager::create(path, "high", locations, defaults); }),
              "MovieOfflineMananer:" + recordings.string() + " no storageInfo.json");
    {
        LocalStorage folder("folder", recordings.string());
        writeInfo(StorageInfo{"20201120", QUuid::createUuid(), "gone"}, folder);
    }
    EXPECT_EQ(errorOf([&] { MovieOfflineManager::create(path, "high", locations, defaults); }),
              "StorageLocationManager:" + recordings.string() + " storage:gone not found");
    fs::remove(recordings / "storageInfo.json");

    auto destination = std::make_shared<LocalStorage>("dest", dir.path().toStdString() + "/dest");
    const auto connected =
        RecordingsInfo::connectRecordings(recordings.string(), destination, std::nullopt, locations);
    // A second process reads the destination back from the Secret Service.
    StorageLocationManager again = keyringLocations();
    const auto manager = MovieOfflineManager::create(path, "high", again, defaults);
    ASSERT_TRUE(manager->storage());
    EXPECT_EQ(manager->storage()->id(), connected->id());
    EXPECT_TRUE(fs::is_regular_file(recordings / "movieOfflineManager.log"));
}

TEST(MovieOfflineSetupTest, OneManagerPerFolder) {
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "r[1]{a,b}";
    fs::create_directories(root / "sub");
    EXPECT_EQ(errorOf([&] { MovieOfflineManager::forRecordings(Path(root.string())); }),
              "MovieOfflineMananer:" + root.string() + " no storageInfo.json");

    auto destination = std::make_shared<LocalStorage>("dest", dir.path().toStdString() + "/dest");
    RecordingsInfo::connectRecordings(root.string(), destination, std::nullopt,
                                      StorageLocationManager::global());
    auto first = MovieOfflineManager::forRecordings(Path(root.string()));
    auto second = MovieOfflineManager::forRecordings(Path((root / "sub" / "..").string()));
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace mnemix::offline
