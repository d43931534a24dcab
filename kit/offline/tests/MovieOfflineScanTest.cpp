#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "ConvertingManager.h"
#include "EventLoop.h"
#include "common/OpTask.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "storage/CloudStorageS3.h"
#include "storage/LocalStorage.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using testsupport::spin;
using testsupport::spinUntil;

class MovieOfflineScanTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / "rec";
    platform::UserDefaults defaults{"scan-test", dir.path().toStdString() + "/defaults"};
    std::shared_ptr<ConvertingManager> manager;

    void SetUp() override {
        fs::create_directories(root);
        std::ofstream(root / "movieOfflineManager.log") << "earlier line\n";
        for (const char* name :
             {"2024.03.11-a", "2024.03.12-b", "2024.03.13-c", "2024.03.14-d", "2024.03.15-e"}) {
            fs::create_directories(root / name);
            std::ofstream(root / name / "checked");
        }
        fs::create_directories(root / "2024.03.16-f");  // not checked
        fs::create_directories(root / "2024.03.17-g-unreadable");
        std::ofstream(root / "2024.03.17-g-unreadable" / "checked");
        auto destination = std::make_shared<LocalStorage>("dest", dir.path().toStdString() + "/dest");
        manager = std::make_shared<ConvertingManager>(Path(root.string()), destination, defaults);
        manager->recordings = Path(root.string());
    }
    void TearDown() override {
        MovieOfflineManager::hlsBatchLimit = std::numeric_limits<std::int64_t>::max();
    }
};

TEST_F(MovieOfflineScanTest, BatchLimitGivesFurtherPasses) {
    MovieOfflineManager::hlsBatchLimit = 2;
    EXPECT_EQ(manager->status(), "Idle");
    int done = 0;
    manager->scan([&] { ++done; });
    ASSERT_TRUE(spinUntil([&] { return done > 0; }));
    EXPECT_EQ(manager->passes(), (std::vector<std::int64_t>{2, 2, 1}));
    EXPECT_EQ(manager->checkedDirs().size(), 5u);
    EXPECT_FALSE(manager->checkedDirs().contains("2024.03.17-g-unreadable"));
    EXPECT_FALSE(manager->checkedDirs().contains("2024.03.16-f"));
    // The pass's last barrier leaves its queue just after the pass ends.
    ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
    EXPECT_EQ(manager->status(), "Idle");
    spin(100);
    EXPECT_EQ(done, 1);

    // One log line per task, appended, the recordings path shown as "…".
    std::string log;
    ASSERT_TRUE(spinUntil([&] {
        const Data d = contentOf(root / "movieOfflineManager.log");
        log.assign(d.begin(), d.end());
        return std::count(log.begin(), log.end(), '\n') == 6;
    }));
    EXPECT_TRUE(log.starts_with("earlier line\n"));
    EXPECT_NE(log.find("ms MarkConverted path:\u2026/2024.03.11-a\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(root.string()), std::string::npos);
}

TEST_F(MovieOfflineScanTest, PausedRefusesAndBusyMerges) {
    manager->setPaused(true);
    bool pausedDone = false;
    manager->scan([&] { pausedDone = true; });
    spin(200);
    EXPECT_FALSE(pausedDone);
    EXPECT_TRUE(manager->passes().empty());

    manager->hold = true;
    manager->setPaused(false);  // resuming scans
    ASSERT_TRUE(spinUntil([&] {
        const std::string s = manager->status();
        return s.starts_with("H:") && s != "H:0, Z:0, U:0, R:0" && s.ends_with(", Z:0, U:0, R:0");
    })) << manager->status();
    bool mergedDone = false;
    manager->scan([&] { mergedDone = true; });
    manager->hold = false;
    // The merged caller hears of the cycle's end too.
    ASSERT_TRUE(spinUntil([&] { return mergedDone; }));
    // The merged request made a second pass, which found nothing left.
    EXPECT_EQ(manager->passes(), (std::vector<std::int64_t>{5, 0}));
}

// What a queue still shows once no cycle runs is no pass: a scan then runs
// one. It once merged into the cycle that was over, so no pass ran and every
// later scan merged too.
TEST_F(MovieOfflineScanTest, AScanWhileNoCycleRunsRunsAPass) {
    std::atomic<bool> leaving{true};
    manager->hlsQueue().addOperation(
        std::make_shared<MarkConverted>(Path(root.string()) / "2024.03.16-f", &leaving));
    ASSERT_TRUE(spinUntil([&] { return manager->workInProgress(); }));
    int done = 0;
    manager->scan([&] { ++done; });
    leaving = false;
    ASSERT_TRUE(spinUntil([&] { return done == 1; }));
    manager->scan([&] { ++done; });
    ASSERT_TRUE(spinUntil([&] { return done == 2; }));
    EXPECT_EQ(manager->passes(), (std::vector<std::int64_t>{5, 0}));
}

TEST_F(MovieOfflineScanTest, PassWaitsForTheFolderLock) {
    const std::string lockFile = (root / ".movieOfflineManager.lock").string();
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    bool done = false;
    manager->scan([&] { done = true; });
    spin(300);
    EXPECT_FALSE(done);
    EXPECT_TRUE(manager->passes().empty());
    ::close(fd);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(manager->passes(), (std::vector<std::int64_t>{5}));
}

// The bookkeeping of stored files names paths, sizes and object keys: what
// a pass writes is the user's only, what an older version wrote 0644 is made
// so by the first pass, and the request log loses the bits it was made with.
TEST(StorageRecordsPrivate, HeadersMarkersAndTheRequestLogAreTheUsersOnly) {
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "rec";
    fs::create_directories(root / "2024.03.10-a" / ".offline-old");
    std::ofstream(root / "2024.03.10-a" / "frames.pts") << "frame times";
    std::ofstream(root / "2024.03.10-a" / "checked") << "OK";
    const fs::path old = root / "2024.03.10-a" / ".offline-old" / "movie.mov";
    std::ofstream(old) << "{}";
    const fs::path movie = root / "2024.03.10-a" / "movie-high-1.mov";
    std::ofstream(movie) << "frames";
    for (const fs::path& file : {old, movie}) ::chmod(file.c_str(), 0644);
    auto destination = std::make_shared<LocalStorage>("dest", dir.path().toStdString() + "/dest");
    platform::UserDefaults defaults{"private-test", dir.path().toStdString() + "/defaults"};
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), destination, defaults);
    MovieOfflineConfig config;
    config.zip = true;
    manager->setConfig(config);
    bool done = false;
    manager->scan([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));

    const auto mode = [](const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
        return info.st_mode & 0777;
    };
    std::map<std::string, int> kinds;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string text = entry.path().string();
        const bool record = text.find("/.offline-") != std::string::npos ||
                            text.find("/.pack-") != std::string::npos ||
                            text.find("/.packs/") != std::string::npos;
        if (!entry.is_regular_file() || !record) continue;
        EXPECT_EQ(mode(entry.path()), 0600u) << text;
        ++kinds[entry.path().parent_path().filename().string().substr(0, 6)];
    }
    // The old header, the pack's marker, its list and archive, and the
    // archive's own offline header.
    EXPECT_EQ(kinds[".offli"], 2) << "the old header and the pack's";
    EXPECT_EQ(kinds[".pack-"], 1);
    EXPECT_EQ(mode(movie), 0644u) << "a recording itself is left as it is";

    const fs::path data = fs::path(dir.path().toStdString()) / "data";
    fs::create_directories(data / "Tirnel");
    std::ofstream(data / "Tirnel" / "S3.log");
    ::chmod((data / "Tirnel" / "S3.log").c_str(), 0644);
    const char* rigData = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> before = rigData ? std::optional<std::string>(rigData) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    { CloudStorageS3 logging("s3", "http://127.0.0.1:9", "id", "secret", "bucket"); }
    if (before)
        ::setenv("XDG_DATA_HOME", before->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(mode(data / "Tirnel" / "S3.log"), 0600u);
}

}  // namespace
}  // namespace mnemix::offline
