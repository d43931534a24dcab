// test-labels: s3
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EventLoop.h"
#include "S3Rig.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using testsupport::spinUntil;

// While the bucket does not answer, nothing goes, the batch stops asking
// after the first failure, and the next clearing goes on by itself.
TEST(MovieOfflineRemovalS3Test, AnUnreachableBucketStopsRemovals) {
    ASSERT_FALSE(testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "rec";
    const fs::path segs = root / "2024.03.10-a/_segs_/movie-high-1";
    fs::create_directories(segs);
    std::ofstream(root / "2024.03.10-a/checked");
    auto destination = std::make_shared<PrefixedStorage>(
        "dest", testsupport::s3RigBucket(),
        "cleanup-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    constexpr int segments = 12;  // more than the 8 removals at a time
    {
        StorageManager uploader(destination->subdir("hlsNoEnc"), Path(root.string()));
        for (int i = 0; i < segments; ++i) {
            const fs::path file = segs / ("seg-" + std::to_string(i) + ".m4s");
            std::ofstream(file) << "segment " << i;
            uploader.store(Path(file.string()), false);
        }
    }
    const auto left = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(segs)) n += entry.is_regular_file();
        return n;
    };
    platform::UserDefaults defaults{"s3-cleanup-test", dir.path().toStdString() + "/defaults"};
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), destination, defaults);
    MovieOfflineConfig config;
    config.clearUploadedHigh = true;
    manager->setConfig(config);
    MovieOfflineManager::cacheTimeToLive = 0;  // no birth times needed
    const auto logText = [&] {
        const Data bytes = contentOf(root / "movieOfflineManager.log");
        return std::string(bytes.begin(), bytes.end());
    };
    const auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };

    testsupport::s3RigControl(R"({"failNext": {"count": 100000, "status": 503, "retryAfter": 0}})");
    manager->clearRetained();
    ASSERT_TRUE(spinUntil([&] { return count(logText(), "RemoveTask") == segments; })) << logText();
    ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
    EXPECT_EQ(left(), segments);
    EXPECT_EQ(manager->status(), "Idle (destination dest cannot be reached)");
    EXPECT_NE(logText().find("MovieOfflineManager removals stopped: destination dest cannot be reached"),
              std::string::npos);
    // At most the first eight asked; the rest stopped without asking.
    EXPECT_GE(count(logText(), "removal stopped: "), segments - 8) << logText();

    testsupport::s3RigControl(R"({"reset": true})");
    manager->clearRetained();
    ASSERT_TRUE(spinUntil([&] { return left() == 0; })) << logText();
    ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
    EXPECT_EQ(manager->status(), "Idle");
    MovieOfflineManager::cacheTimeToLive = 1;
}

}  // namespace
}  // namespace mnemix::offline
