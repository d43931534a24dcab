// test-labels: s3 slow
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "EventLoop.h"
#include "RecordingsFixture.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using namespace offlinefixture;
using testsupport::spinUntil;

// The test program started again as a manager that runs its passes over the
// shared folder. PILVAR_OFFLINE_TWO_CHILD is a JSON object: "row",
// "recordings", "prefix" (of the bucket), "key" (its text), "converter" (the
// converter's folder), "defaults" and "held": when not empty, the child
// writes that file once its pass stands at the row's point and goes on once
// "<held>.go" exists.
constexpr char twoProcessVariable[] = "PILVAR_OFFLINE_TWO_CHILD";
constexpr char twoProcessChildTest[] = "--gtest_filter=OfflineTwoProcessesChild.Run";

struct HoldPoint {
    const char* name;
    std::optional<PassStep> pass;
    std::optional<StoreStep> store;
    const char* fileEnding = "";
};

const HoldPoint holdPoints[] = {
    {"the first holds after a conversion", PassStep::converted, {}, ""},
    {"the first holds in a segment's upload", {}, StoreStep::markerWritten, ".m4s"},
};

TEST(OfflineTwoProcessesChild, Run) {
    const char* setting = std::getenv(twoProcessVariable);
    if (!setting) GTEST_SKIP() << "only runs as a second process";
    const auto child = nlohmann::json::parse(setting);
    const HoldPoint& point = holdPoints[child.at("row").get<std::size_t>()];
    const std::string held = child.at("held"), recordings = child.at("recordings");

    std::atomic<bool> holdDone{false};
    const auto holdHere = [&](const Path& file) {
        if (held.empty() || !file.string().ends_with(point.fileEnding) || holdDone.exchange(true)) return;
        std::ofstream{held};
        while (!fs::exists(held + ".go")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    PassHooks hooks;
    if (point.pass)
        hooks.reached = [&](PassStep step, const Path& file) {
            if (step == *point.pass) holdHere(file);
        };
    if (point.store)
        hooks.storage.reached = [&](StoreStep step, const Path& file) {
            if (step == *point.store) holdHere(file);
        };
    platform::UserDefaults defaults{"two", child.at("defaults").get<std::string>()};
    auto manager = std::make_shared<MovieOfflineManager>(
        Path(recordings), sealedS3Destination("dest", child.at("prefix"), child.at("key")), defaults, "high",
        hooks, child.at("converter").get<std::string>());
    manager->setConfig(pipelineConfig());
    bool done = false;
    manager->scan([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, std::chrono::minutes(5)));
    std::fflush(stdout);
    std::_Exit(holdDone || held.empty() ? 0 : 3);
}

// The process waits for an flock on `file` (the kernel lists it as a waiter).
bool waitsForLock(qint64 pid, const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, mode, who, where;
        words >> number >> arrow >> kind >> advisory >> mode >> who >> where;
        if (arrow == "->" && kind == "FLOCK" && who == std::to_string(pid) &&
            where.ends_with(":" + std::to_string(info.st_ino)))
            return true;
    }
    return false;
}

// Two processes pass over one folder into one bucket, the second starting
// while the first stands in the middle of its pass: the second waits for the
// folder's lock, and between them every folder is converted once and every
// file sent once.
TEST(OfflineTwoProcesses, PassesOverOneFolderNeverRepeatAConversionOrAnUpload) {
    ASSERT_TRUE(haveS3()) << "runs under the rig's s3 label";
    for (std::size_t row = 0; row < std::size(holdPoints); ++row) {
        SCOPED_TRACE(holdPoints[row].name);
        QTemporaryDir dir;
        const fs::path top = dir.path().toStdString();
        const fs::path root = top / "data" / "recordings";
        const std::vector<FolderSpec> folders = standardFolders();
        makeRecordings(root, folders);
        makeConverter(top / "bin");
        const fs::path conversions = top / "conversions.log";
        const fs::path held = top / "held";
        const std::string prefix = "two-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const std::string keyText = EncryptedStorage::generateKey();
        clearProxyLog();

        const auto start = [&](QProcess& process, const std::string& name, bool holds) {
            auto env = QProcessEnvironment::systemEnvironment();
            const nlohmann::json setting = {{"row", row},
                                            {"recordings", root.string()},
                                            {"prefix", prefix},
                                            {"key", keyText},
                                            {"converter", (top / "bin").string()},
                                            {"defaults", (top / ("defaults-" + name)).string()},
                                            {"held", holds ? held.string() : ""}};
            env.insert(twoProcessVariable, QString::fromStdString(setting.dump()));
            env.insert("CONVERSION_LOG", QString::fromStdString(conversions.string()));
            process.setProcessEnvironment(env);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QCoreApplication::applicationFilePath(), {twoProcessChildTest});
            return process.waitForStarted(testsupport::hangGuardMs);
        };
        QProcess first, second;
        ASSERT_TRUE(start(first, "first", true));
        ASSERT_TRUE(spinUntil([&] { return fs::exists(held) || first.state() == QProcess::NotRunning; },
                              std::chrono::minutes(5)));
        ASSERT_TRUE(fs::exists(held)) << first.readAll().toStdString();
        ASSERT_TRUE(start(second, "second", false));
        const fs::path lock = root / ".movieOfflineManager.lock";
        ASSERT_TRUE(spinUntil(
            [&] { return waitsForLock(second.processId(), lock) || second.state() == QProcess::NotRunning; },
            std::chrono::minutes(2)));
        ASSERT_EQ(second.state(), QProcess::Running) << second.readAll().toStdString();
        std::ofstream{held.string() + ".go"};
        for (QProcess* process : {&first, &second}) {
            ASSERT_TRUE(process->state() == QProcess::NotRunning || process->waitForFinished(300'000));
            const std::string output = process->readAll().toStdString();
            EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << output;
            EXPECT_EQ(process->exitCode(), 0) << output;
            EXPECT_NE(output.find("scanInBackground done"), std::string::npos) << output;
        }

        // Each checked folder converted once, no other.
        std::map<std::string, int> converted, expectedConverted;
        std::ifstream log(conversions);
        for (std::string line; std::getline(log, line);) converted[fs::path(line).filename().string()] += 1;
        for (const FolderSpec& spec : folders)
            if (spec.checked && !spec.name.ends_with("-unreadable")) expectedConverted[spec.name] = 1;
        EXPECT_EQ(converted, expectedConverted);

        // Each object sent once; every segment, key and pack stored.
        std::map<std::string, std::size_t> dataSends;
        for (const auto& [path, count] : objectSends(proxyRequests())) {
            EXPECT_EQ(count, 1) << path;
            const auto data = path.find("/fileData/");
            if (data == std::string::npos) continue;
            const std::string view = path.substr(0, data);
            dataSends[view.substr(view.rfind('/') + 1)] += 1;
        }
        std::size_t hlsFiles = 0;
        std::vector<Path> files = globBelow(Path(root.string()), "/*/_segs_/*/*.m4s");
        for (const Path& key : globBelow(Path(root.string()), "/*/_segs_/enc.key")) files.push_back(key);
        for (const Path& file : files) {
            EXPECT_EQ(offlineHeaderStorageId(offlinePath(file, "hlsNoEnc")), "dest") << file.string();
            ++hlsFiles;
        }
        EXPECT_EQ(hlsFiles, 3u * 3);
        EXPECT_EQ(dataSends["hlsNoEnc"], hlsFiles);
        std::size_t packs = 0;
        for (const Path& zip : globBelow(Path(root.string()), "/.packs/*/*.zip")) {
            const std::string view = "zip-" + zip.dirname().filename().string();
            EXPECT_EQ(offlineHeaderStorageId(offlinePath(zip, view)), "dest") << zip.string();
            EXPECT_EQ(dataSends[view], 1u) << view;
            ++packs;
        }
        EXPECT_EQ(dataSends.size(), packs + 1);
        std::map<std::string, int> expectedPacked;
        for (const auto& [name, count] : expectedConverted)
            for (const char* side :
                 {"frames.pts", "mouseLocations.dat", "encoderList", "h264.compressorInfo"})
                expectedPacked[name + "/" + side] = 1;
        EXPECT_EQ(packedSideFiles(root), expectedPacked);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace mnemix::offline
