#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EventLoop.h"
#include "LogCapture.h"
#include "db/LocalStorageManager.h"
#include "db/SingleInstanceLock.h"
#include "recorder/process/RecorderAppDelegate.h"

using namespace mnemix;

namespace {

// A volume whose free space the test sets.
class FakeVolume : public StorageDriver {
public:
    std::uint64_t free = LocalStorageManager::GB(500);
    std::uint64_t spaceTotal(const std::string&) override { return LocalStorageManager::GB(1000); }
    std::uint64_t spaceFree(const std::string&) override { return free; }
    std::uint64_t spaceUsed(const std::string&) override { return 0; }
    std::vector<std::string> allFiles(const std::string&) override { return {}; }
    void mkdir_p(const std::string& url) override { std::filesystem::create_directories(url); }
};

std::string readDelegateFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RecorderAppDelegateTest : public ::testing::Test {
protected:
    std::shared_ptr<RecorderAppDelegate> makeDelegate() {
        auto arguments = RecorderArguments::parse({"exe", "-xpc_mode", folder()}, ::getpid());
        return RecorderAppDelegate::create(arguments, volume_);
    }
    std::string folder() const { return dir_.path().toStdString(); }
    std::string lockFile() const { return recorderLockPath(folder()); }

    QTemporaryDir dir_;
    std::shared_ptr<FakeVolume> volume_ = std::make_shared<FakeVolume>();
};

}  // namespace

TEST_F(RecorderAppDelegateTest, ACriticalDiskLaterRunsTheClosePathWhichLeavesTheLockFile) {
    testsupport::LogCapture log;
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->takeRecorderLock());
    EXPECT_EQ(readDelegateFile(lockFile()), std::to_string(::getpid()));

    volume_->free = LocalStorageManager::MB(1);
    delegate->storageManager()->checkStorage();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return log.contains("RecorderAppDelegate.closeRecorderAndTermiate NSApp.terminate"); }));
    EXPECT_EQ(readDelegateFile(lockFile()), std::to_string(::getpid()));
    EXPECT_EQ(createLock(lockFile().c_str()), -3) << "the lock lasts until the process ends";
}

// A refused write takes the storage path although the volume reads as
// roomy: critical, the app told, the recorder closed.
TEST_F(RecorderAppDelegateTest, AFailedWriteTakesTheCriticalPathWhateverTheFreeSpaceReads) {
    testsupport::LogCapture log;
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->takeRecorderLock());
    ASSERT_EQ(delegate->storageManager()->status(), LocalStorageManager::Status::ok);
    delegate->storageManager()->writeDidFail("frames.pts: No space left on device");
    EXPECT_EQ(delegate->storageManager()->status(), LocalStorageManager::Status::critical);
    EXPECT_TRUE(log.contains("LocalStorageManager.statusDidChange"));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return log.contains("RecorderAppDelegate.closeRecorderAndTermiate NSApp.terminate"); }));
}

TEST_F(RecorderAppDelegateTest, ASecondCloseJoinsTheFirstAndEveryCompletionRunsOnce) {
    auto delegate = makeDelegate();
    int first = 0, second = 0;
    delegate->closeRecorderAndTermiate([&] { ++first; });
    delegate->closeRecorderAndTermiate([&] { ++second; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return first + second == 2; }));
    testsupport::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(RecorderAppDelegateTest, AFolderLockedElsewhereIsNotDeletedByOurClose) {
    // Another open file description holds the lock, as another recorder would.
    lockRecordingsFolder(folder());
    std::ofstream(lockFile()) << "1234";
    auto delegate = makeDelegate();
    EXPECT_FALSE(delegate->takeRecorderLock());
    bool closed = false;
    delegate->closeRecorderAndTermiate([&] { closed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed; }));
    EXPECT_EQ(readDelegateFile(lockFile()), "1234");
}
