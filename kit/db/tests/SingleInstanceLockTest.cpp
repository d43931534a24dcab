#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "db/SingleInstanceLock.h"

namespace mnemix {
namespace {

// The test program started again as a second process. PILVAR_LOCK_CHILD says
// what it does:
//   try:<folder>   lockRecordingsFolder, exit 0 or 20 + |LockingFileError|
//   hold:<folder>  lockRecordingsFolder, print "locked", wait for stdin to end
//   raw:<path>     createLock, exit 100 + |result|
constexpr char childVariable[] = "PILVAR_LOCK_CHILD";
constexpr char childTest[] = "--gtest_filter=SingleInstanceLockChild.Run";

TEST(SingleInstanceLockChild, Run) {
    const char* mode = std::getenv(childVariable);
    if (!mode) GTEST_SKIP() << "only runs as the second process";
    const std::string command(mode);
    const std::string what = command.substr(0, command.find(':'));
    const std::string argument = command.substr(command.find(':') + 1);
    if (what == "raw") std::_Exit(100 - createLock(argument.c_str()));
    try {
        lockRecordingsFolder(argument);
    } catch (const LockingFileError& error) {
        std::_Exit(20 - error.rawValue());
    }
    if (what == "hold") {
        std::cout << "locked" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
    std::_Exit(0);
}

QProcess* startChild(QProcess& process, const std::string& mode) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childVariable, QString::fromStdString(mode));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {childTest});
    return &process;
}

int runChild(const std::string& mode, const QStringList& prefix = {}) {
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childVariable, QString::fromStdString(mode));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (prefix.isEmpty()) {
        process.start(QCoreApplication::applicationFilePath(), {childTest});
    } else {
        QStringList arguments = prefix.mid(1);
        arguments << QCoreApplication::applicationFilePath() << childTest;
        process.start(prefix.front(), arguments);
    }
    if (!process.waitForFinished(testsupport::hangGuardMs)) return -1000;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1001;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CreateLock, ResultsInOneProcess) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();

    const std::string missing = folder + "/missing.lock";
    EXPECT_EQ(createLock(missing.c_str()), -2);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is created";

    const std::string file = folder + "/some.lock";
    std::ofstream(file) << "x";
    EXPECT_EQ(createLock(file.c_str()), 0);
    EXPECT_EQ(createLock(file.c_str()), -3) << "a second open in the same process conflicts";

    EXPECT_EQ(createLock(folder.c_str()), -1) << "a folder cannot be opened for writing";
    EXPECT_EQ(createLock(nullptr), -1);
}

TEST(CreateLock, UnwritableFileIsOtherFailure) {
    QTemporaryDir dir;
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    const std::string file = dir.path().toStdString() + "/readonly.lock";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0444);
    if (::geteuid() != 0) {
        EXPECT_EQ(createLock(file.c_str()), -1);
        return;
    }
    // Root may write anything: ask as nobody.
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
    const int code =
        runChild("raw:" + file, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    if (code == 126 || code == 127) GTEST_SKIP() << "nobody cannot run the test program here";
    EXPECT_EQ(code, 101) << "createLock as nobody gave " << 100 - code;
}

TEST(LockFile, ThrowsTheErrorOfTheResult) {
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/f.lock";
    try {
        lockFile(file);
        FAIL() << "locked a missing file";
    } catch (const LockingFileError& error) {
        EXPECT_EQ(error.code(), LockingFileError::Code::fileNotFound);
        EXPECT_STREQ(error.what(), "fileNotFound");
    }
    std::ofstream(file) << "";
    EXPECT_NO_THROW(lockFile(file));
    try {
        lockFile(file);
        FAIL() << "locked twice";
    } catch (const LockingFileError& error) {
        EXPECT_EQ(error, LockingFileError(LockingFileError::Code::fileAlreadyLocked));
        EXPECT_EQ(error.rawValue(), -3);
    }
    EXPECT_EQ(LockingFileError::fromRaw(-1), LockingFileError::Code::unknownError);
    EXPECT_EQ(LockingFileError::fromRaw(0), std::nullopt);
    EXPECT_EQ(LockingFileError::fromRaw(-4), std::nullopt);
}

TEST(RecorderLock, SecondProcessGetsTheLockErrorAndTheFirstPidStays) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    lockRecordingsFolder(folder);
    const std::string lockPath = folder + "/recorder.lock";
    EXPECT_EQ(contentOf(lockPath), std::to_string(::getpid()));

    EXPECT_EQ(runChild("try:" + folder), 23) << "fileAlreadyLocked in the second process";
    EXPECT_EQ(contentOf(lockPath), std::to_string(::getpid())) << "the failed start wrote its pid over ours";
}

TEST(RecorderLock, HeldWhileTheOwnerRunsAndReleasedWhenItEnds) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string lockPath = folder + "/recorder.lock";
    std::ofstream(lockPath) << "99999999 stale content";

    QProcess owner;
    startChild(owner, "hold:" + folder);
    ASSERT_TRUE(owner.waitForStarted(testsupport::hangGuardMs));
    // The test framework prints its own lines first.
    bool locked = false;
    while (!locked && (owner.canReadLine() || owner.waitForReadyRead(testsupport::hangGuardMs)))
        while (owner.canReadLine()) locked = locked || owner.readLine().trimmed() == "locked";
    ASSERT_TRUE(locked);
    EXPECT_EQ(contentOf(lockPath), std::to_string(owner.processId())) << "old content is replaced";

    EXPECT_EQ(createLock(lockPath.c_str()), -3);
    EXPECT_EQ(runChild("try:" + folder), 23);

    owner.closeWriteChannel();
    ASSERT_TRUE(owner.waitForFinished(testsupport::hangGuardMs));
    EXPECT_EQ(owner.exitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(lockPath)) << "the file keeps its identity";

    // The kernel dropped the lock with the owner: the next recorder starts.
    EXPECT_EQ(runChild("try:" + folder), 0);
    lockRecordingsFolder(folder);
    EXPECT_EQ(contentOf(lockPath), std::to_string(::getpid()));
}

TEST(RecorderLock, OfProcessesRacingForTheFolderExactlyOneHoldsIt) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string lockPath = folder + "/recorder.lock";
    constexpr int racers = 6;
    // The first round races to create the file; later ones for the file the
    // round before left behind.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(std::filesystem::exists(lockPath), round > 0);
        std::vector<std::unique_ptr<QProcess>> children;
        std::vector<QByteArray> output(racers);
        for (int i = 0; i < racers; ++i) {
            children.push_back(std::make_unique<QProcess>());
            children.back()->setProcessChannelMode(QProcess::SeparateChannels);
        }
        for (auto& child : children) startChild(*child, "hold:" + folder);

        // Every loser ends at once; the holder waits for its input to end.
        auto finished = [&] {
            int n = 0;
            for (auto& child : children) n += child->state() == QProcess::NotRunning;
            return n;
        };
        int holder = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((finished() < racers - 1 || holder < 0) && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            for (int i = 0; i < racers; ++i) {
                output[i] += children[i]->readAllStandardOutput();
                if (output[i].contains("\nlocked\n") || output[i].startsWith("locked\n")) holder = i;
            }
        }
        ASSERT_GE(holder, 0) << "no racer holds the lock";
        ASSERT_EQ(finished(), racers - 1) << "more than one racer holds the lock";
        for (int i = 0; i < racers; ++i) {
            if (i == holder) continue;
            EXPECT_EQ(children[i]->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(children[i]->exitCode(), 23) << "racer " << i << " did not get fileAlreadyLocked";
        }
        EXPECT_EQ(contentOf(lockPath), std::to_string(children[holder]->processId()));

        children[holder]->closeWriteChannel();
        ASSERT_TRUE(children[holder]->waitForFinished(testsupport::hangGuardMs));
        EXPECT_EQ(children[holder]->exitCode(), 0);
    }
}

TEST(RecorderLock, FolderThatCannotHoldTheFileIsUnknownError) {
    QTemporaryDir dir;
    try {
        lockRecordingsFolder(dir.path().toStdString() + "/missing/folder");
        FAIL() << "locked";
    } catch (const LockingFileError& error) {
        EXPECT_EQ(error.code(), LockingFileError::Code::unknownError);
    }
    EXPECT_EQ(recorderLockPath("/r/"), "/r/recorder.lock");
    EXPECT_EQ(recorderLockPath("/r"), "/r/recorder.lock");
}

std::string threadName() {
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

TEST(SetProcessNameTest, NamesTheProcessOrSaysWhy) {
    const std::string before = threadName();
    testing::internal::CaptureStdout();
    SetProcessName("");
    SetProcessName(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SetProcessName given bad name.\nSetProcessName given bad name.\n");
    EXPECT_EQ(threadName(), before);

    testing::internal::CaptureStdout();
    SetProcessName("Pilvar (Helper)");
    EXPECT_EQ(threadName(), "Pilvar (Helper)");
    SetProcessName("Pilvar Preview (Helper)");
    EXPECT_EQ(threadName(), "Pilvar Preview ") << "the kernel keeps 15 bytes";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ::prctl(PR_SET_NAME, before.c_str(), 0, 0, 0);
}

}  // namespace
}  // namespace mnemix
