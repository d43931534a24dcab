// test-labels: s3
// The settings the offline-movie managers take from the app at start: a
// user's retention of 30 days keeps the recent local copies after a restart,
// where the managers' own 10 days would remove them.
#include <gtest/gtest.h>

#include <QDate>
#include <QTemporaryDir>
#include <QUuid>
#include <filesystem>
#include <fstream>

#include "EventLoop.h"
#include "S3Rig.h"
#include "cloud/AppCloudSession.h"
#include "config/AppConfig.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace tavrinox {
namespace {

using mnemix::offline::MovieOfflineManager;

AppConfigEnvironment configEnvironment(platform::UserDefaults& defaults, const fs::path& home) {
    AppConfigEnvironment environment;
    environment.defaults = &defaults;
    environment.processEnvironment = std::map<std::string, std::string>{{"HOME", home.string()}};
    environment.sendStoragePrefs = [](auto, auto, auto) {};
    return environment;
}

// The settings as a process starts with them.
void freshProcessSettings() {
    MovieOfflineManager::retentionPeriod = 10;
    MovieOfflineManager::cacheTimeToLive = 1;
    MovieOfflineManager::hlsBatchLimit = std::numeric_limits<std::int64_t>::max();
    MovieOfflineManager::createBackupForMov = true;
}

TEST(OfflineStartupSettingsTest, ARestartedAppKeepsTheRetainedDaysAndConvertsTheOlderOnes) {
    ASSERT_FALSE(testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    QTemporaryDir dir;
    const fs::path home = dir.path().toStdString();
    const fs::path root = home / "recordings";
    platform::UserDefaults defaults("offline.startup.test", (home / "prefs").string());
    {
        // The earlier run: the user keeps 30 days (the default), lets cached
        // copies go at once and turns the backup links off.
        AppConfig config(configEnvironment(defaults, home));
        EXPECT_EQ(config.retentionPeriod(), 30);
        config.setCacheTimeToLive(0);
        config.setCreateBackupForMovieFiles(false);
    }

    auto destination = std::make_shared<mnemix::PrefixedStorage>(
        "dest", testsupport::s3RigBucket(),
        "startup-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    std::map<int, fs::path> segmentOf;
    fs::create_directories(root);
    {
        mnemix::StorageManager uploader(destination->subdir("hlsNoEnc"), mnemix::Path(root.string()));
        for (const int daysBack : {5, 15, 40}) {
            const QString day = QDate::currentDate().addDays(-daysBack).toString("yyyy.MM.dd");
            const fs::path folder = root / (day.toStdString() + "-10.00.00.0000-" + std::to_string(daysBack));
            fs::create_directories(folder / "_segs_/movie-high-1");
            std::ofstream(folder / "checked");
            std::ofstream(folder / "converted_to_hls");
            std::ofstream(folder / "hls_checked");
            std::ofstream(folder / "movie-high-1.mov") << "movie of " << daysBack;
            const fs::path segment = folder / "_segs_/movie-high-1/seg-0.m4s";
            std::ofstream(segment) << "segment of " << daysBack;
            uploader.store(mnemix::Path(segment.string()), false);
            segmentOf[daysBack] = segment;
        }
    }

    freshProcessSettings();
    AppConfig config(configEnvironment(defaults, home));
    applyOfflineManagerSettings(config);
    EXPECT_EQ(MovieOfflineManager::retentionPeriod.load(), 30);
    EXPECT_EQ(MovieOfflineManager::cacheTimeToLive.load(), 0);
    EXPECT_EQ(MovieOfflineManager::hlsBatchLimit.load(), 10);
    EXPECT_FALSE(MovieOfflineManager::createBackupForMov.load());

    auto manager = std::make_shared<MovieOfflineManager>(mnemix::Path(root.string()), destination, defaults);
    mnemix::offline::MovieOfflineConfig switches;
    switches.removeOriginalMovAfterHls = true;
    switches.clearUploadedHigh = true;
    manager->setConfig(switches);
    bool done = false;
    manager->scan([&] { done = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !manager->workInProgress(); }));

    EXPECT_TRUE(fs::exists(segmentOf[5]));
    EXPECT_TRUE(fs::exists(segmentOf[15]));
    EXPECT_FALSE(fs::exists(segmentOf[40]));
    EXPECT_TRUE(fs::exists(segmentOf[40].parent_path() / ".offline-hlsNoEnc/seg-0.m4s"));
    // The converted movies went, and no backup link keeps their blocks.
    for (const auto& [daysBack, segment] : segmentOf)
        EXPECT_FALSE(fs::exists(segment.parent_path().parent_path().parent_path() / "movie-high-1.mov"))
            << daysBack;
    EXPECT_FALSE(fs::exists(home / "BackupTree"));
    freshProcessSettings();
}

}  // namespace
}  // namespace tavrinox
