// test-labels: s3 slow
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "EventLoop.h"
#include "HangGuard.h"
#include "S3Rig.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "platform/UserDefaults.h"
#include "storage/CloudStorageS3.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using testsupport::spinUntil;

constexpr int segments = 12;  // more than the 8 removals at a time

// A checked recording folder whose `segments` high segments are stored
// unsealed at the destination's "hlsNoEnc"; returns their folder.
fs::path storedSegments(const fs::path& root, const std::shared_ptr<Storage>& destination) {
    const fs::path segs = root / "2024.03.10-a/_segs_/movie-high-1";
    fs::create_directories(segs);
    std::ofstream(root / "2024.03.10-a/checked");
    StorageManager uploader(destination->subdir("hlsNoEnc"), Path(root.string()));
    for (int i = 0; i < segments; ++i) {
        const fs::path file = segs / ("seg-" + std::to_string(i) + ".m4s");
        std::ofstream(file) << "segment " << i;
        uploader.store(Path(file.string()), false);
    }
    return segs;
}

int filesIn(const fs::path& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file();
    return n;
}

std::shared_ptr<PrefixedStorage> rigDestination(const std::string& prefix) {
    return std::make_shared<PrefixedStorage>("dest", testsupport::s3RigBucket(), prefix);
}

// While the bucket does not answer, nothing goes, the batch stops asking
// after the first failure, and the next clearing goes on by itself.
TEST(MovieOfflineRemovalS3Test, AnUnreachableBucketStopsRemovals) {
    ASSERT_FALSE(testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "rec";
    auto destination =
        rigDestination("cleanup-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    const fs::path segs = storedSegments(root, destination);
    const auto left = [&] { return filesIn(segs); };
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

// The test program again, as the process whose pass meets a server that
// stops: PILVAR_REMOVAL_STOP_CHILD is a JSON object with "root", "prefix",
// "defaults" and "ready": the child writes that file and starts its pass
// once "<ready>.go" exists.
constexpr char stopChildVariable[] = "PILVAR_REMOVAL_STOP_CHILD";

TEST(MovieOfflineRemovalS3Child, Run) {
    const char* setting = std::getenv(stopChildVariable);
    if (!setting) GTEST_SKIP() << "only runs as a second process";
    const auto child = nlohmann::json::parse(setting);
    const std::string ready = child.at("ready");
    // Each try stalls after this long, so the pass meets several of them.
    CloudStorageS3::requestTimeoutSeconds = 2;
    MovieOfflineManager::cacheTimeToLive = 0;
    MovieOfflineManager::createBackupForMov = false;
    platform::UserDefaults defaults{"s3-stop-test", child.at("defaults").get<std::string>()};
    auto manager = std::make_shared<MovieOfflineManager>(Path(child.at("root").get<std::string>()),
                                                         rigDestination(child.at("prefix")), defaults);
    MovieOfflineConfig config;
    config.clearUploadedHigh = true;
    manager->setConfig(config);
    // Its monotonic clock's reading, which the parent compares with its own.
    std::ofstream(ready) << std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    ASSERT_TRUE(spinUntil([&] { return fs::exists(ready + ".go"); }));
    bool done = false;
    manager->scan([&] { done = true; });
    // The parent's guard decides; this one only ends a child left alone.
    ASSERT_TRUE(spinUntil([&] { return done; }, std::chrono::minutes(10)));
    std::printf("pass ended: %s\n", manager->status().c_str());
}

// A pass whose server stops answering in the middle of its removal checks
// (the process stopped, as SIGSTOP stops it) fails those tries and tries
// again: once the server answers again, the pass ends within the tries'
// bounds, also with its clock shifted, and only files whose copy was read back whole go; the damaged
// copy keeps its file.
TEST(MovieOfflineRemovalS3Test, APassWhoseServerStopsEndsOnceItAnswersAgain) {
    ASSERT_FALSE(testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty()) << "runs under the rig's s3 label";
    const pid_t server = std::atoi(testsupport::s3RigEnv("PILVAR_TEST_S3_PID").c_str());
    ASSERT_GT(server, 0) << "the rig names its S3 process";
    QTemporaryDir dir;
    const fs::path top = dir.path().toStdString();
    const fs::path root = top / "rec";
    const std::string prefix = "stop-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto destination = rigDestination(prefix);
    const fs::path segs = storedSegments(root, destination);
    // One copy in the bucket is not what was stored.
    const fs::path damaged = segs / "seg-3.m4s";
    const SingleFileHeader header =
        SingleFileHeader::fromFile(offlinePath(Path(damaged.string()), "hlsNoEnc"));
    const std::string other = "segment X";  // the same size
    destination->subdir("hlsNoEnc")->write(Data(other.begin(), other.end()), header.dataPath(), false, {});

    // The child's request log shows its tries.
    const fs::path data = top / "data";
    fs::create_directories(data / "Tirnel");
    std::ofstream{data / "Tirnel/S3.log"};
    const auto requestLog = [&] {
        const Data bytes = contentOf(data / "Tirnel/S3.log");
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string ready = (top / "ready").string();
    QProcess pass;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(stopChildVariable, QString::fromStdString(nlohmann::json{
                                      {"root", root.string()},
                                      {"prefix", prefix},
                                      {"defaults", (top / "defaults").string()},
                                      {"ready", ready}}.dump()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
    // Its monotonic clock reads a day ahead (as under faketime): a pause
    // between tries that waited for a deadline from that reading would
    // last the day.
    constexpr std::int64_t shift = 24 * 3600;
    env.insert("LD_PRELOAD", PILVAR_SHIFTED_CLOCK);
    env.insert("PILVAR_CLOCK_SHIFT_SECONDS", QString::number(shift));
    pass.setProcessEnvironment(env);
    pass.setProcessChannelMode(QProcess::ForwardedChannels);
    pass.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MovieOfflineRemovalS3Child.Run"});
    ASSERT_TRUE(pass.waitForStarted(testsupport::hangGuardMs));
    ASSERT_TRUE(spinUntil([&] { return fs::exists(ready) || pass.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(fs::exists(ready)) << "the child ended before its pass";
    ASSERT_TRUE(spinUntil([&] { return fs::file_size(ready) > 0; }));
    std::int64_t childClock = 0;
    std::ifstream(ready) >> childClock;
    const auto ownClock =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    EXPECT_GE(childClock - ownClock, shift - 600) << "the child's clock is not shifted";

    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    std::ofstream{ready + ".go"};
    // Stopped until a try of the pass has failed on it.
    const bool failedWhileStopped =
        spinUntil([&] { return requestLog().find("no answer:") != std::string::npos; });
    ::kill(server, SIGCONT);
    ASSERT_TRUE(failedWhileStopped) << requestLog();
    const bool ended = pass.waitForFinished(testsupport::hangGuardMs);
    if (!ended) pass.kill(), pass.waitForFinished();
    ASSERT_TRUE(ended) << "the pass did not end after the server came back";
    EXPECT_EQ(pass.exitCode(), 0);
    EXPECT_TRUE(fs::exists(damaged)) << "removed without an intact copy";
    EXPECT_EQ(filesIn(segs), 1)
        << "the intact copies, read back once the server answered, let their files go";
}

}  // namespace
}  // namespace mnemix::offline
