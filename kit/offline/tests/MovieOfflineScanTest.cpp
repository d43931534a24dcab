#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ConvertingManager.h"
#include "EventLoop.h"
#include "common/OpTask.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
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
    ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
    spin(100);
    EXPECT_FALSE(mergedDone);
    // The merged request made a second pass, which found nothing left.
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

}  // namespace
}  // namespace mnemix::offline
