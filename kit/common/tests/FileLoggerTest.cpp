// test-labels: threads
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FileLogger.h"

using namespace mnemix;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Reported {
    int code;
    std::string message;
};

class FileLoggerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "filelogger.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        FileLogger::setOnError([this](const std::system_error& error, const std::string& message) {
            std::lock_guard lock(mutex);
            reported.push_back({error.code().value(), message});
        });
    }
    void TearDown() override {
        FileLogger::setOnError(nullptr);
        fs::remove_all(dir);
    }
    std::vector<Reported> reports() {
        std::lock_guard lock(mutex);
        return reported;
    }

    fs::path dir;
    std::mutex mutex;
    std::vector<Reported> reported;
};

}  // namespace

TEST_F(FileLoggerTest, AppendsTextUnchangedAfterExistingContentInSubmissionOrder) {
    const fs::path file = dir / "app.log";
    std::ofstream(file) << "old\n";
    {
        FileLogger logger(file, "ai.t52.test.filelogger");
        logger.write("a\n");
        logger.write("b");
        logger.write("");
        logger.write("c\n");
        logger.flush();
        EXPECT_EQ(contents(file), "old\na\nbc\n");

        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&logger, t] {
                for (int i = 0; i < 200; ++i)
                    logger.write(std::to_string(t) + ":" + std::to_string(i) + "\n");
            });
        for (auto& w : writers) w.join();
        logger.write("last\n");
    }  // the destructor writes what was submitted
    std::istringstream lines(contents(file));
    std::string line;
    int next[4] = {0, 0, 0, 0};
    int count = 0;
    std::string last;
    while (std::getline(lines, line)) {
        last = line;
        if (line.size() < 3 || line[1] != ':') continue;
        const int t = line[0] - '0';
        EXPECT_EQ(std::stoi(line.substr(2)), next[t]++) << "thread " << t;
        ++count;
    }
    EXPECT_EQ(count, 800);
    EXPECT_EQ(last, "last");
    EXPECT_TRUE(reports().empty());
}

TEST_F(FileLoggerTest, ThrowsWhenTheFileCannotBeCreated) {
    EXPECT_THROW(FileLogger(dir / "missing" / "app.log", "ai.t52.test.filelogger"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(FileLoggerTest, FollowsTheFileAtItsPathWhenDeletedOrRotated) {
    const fs::path file = dir / "app.log";
    FileLogger logger(file, "ai.t52.test.filelogger");
    logger.write("1\n");
    logger.flush();

    // Deleted: writing to the old descriptor would succeed and be lost.
    fs::remove(file);
    logger.write("2\n");
    logger.flush();
    EXPECT_EQ(contents(file), "2\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Rotated away: the old file keeps its lines, new ones go to the path.
    fs::rename(file, dir / "app.log.1");
    logger.write("3\n");
    logger.write("4\n");
    logger.flush();
    EXPECT_EQ(contents(dir / "app.log.1"), "2\n");
    EXPECT_EQ(contents(file), "3\n4\n");
    EXPECT_TRUE(reports().empty());
}

TEST_F(FileLoggerTest, FailedWriteReopensOnceAndRetriesIntoTheReopenedFile) {
    const fs::path file = dir / "app.log";
    FileLogger logger(file, "ai.t52.test.filelogger");
    logger.write("before\n");
    // The same file, but a descriptor that cannot write.
    const int readOnly = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    logger.setFileHandle(UniqueFd(readOnly));
    EXPECT_EQ(logger.fileHandle(), readOnly);
    logger.write("after\n");
    logger.flush();
    EXPECT_EQ(contents(file), "before\nafter\n");
    EXPECT_TRUE(reports().empty());
}

TEST_F(FileLoggerTest, FailedRetryReportsWriteFailedWithTheFileName) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    FileLogger logger("/dev/full", "ai.t52.test.filelogger");
    logger.write("lost\n");
    logger.flush();
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "FileLogger: write failed for full");
    EXPECT_EQ(r[0].code, ENOSPC);
}

TEST_F(FileLoggerTest, FailedReopenReportsAndKeepsTheOldHandle) {
    const fs::path folder = dir / "logs";
    fs::create_directory(folder);
    FileLogger logger(folder / "rec.log", "ai.t52.test.filelogger");
    const int before = logger.fileHandle();
    fs::remove_all(folder);  // the path cannot be created again
    logger.write("x\n");
    logger.flush();
    EXPECT_EQ(logger.fileHandle(), before);
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "FileLogger: reopen failed for rec.log");
    EXPECT_EQ(r[0].code, ENOENT);
}

TEST_F(FileLoggerTest, WithoutOnErrorAFailedEntryIsDroppedQuietly) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    FileLogger::setOnError(nullptr);
    FileLogger logger("/dev/full", "ai.t52.test.filelogger");
    logger.write("lost\n");
    logger.flush();
    EXPECT_TRUE(reports().empty());
}
