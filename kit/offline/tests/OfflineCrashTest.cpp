// test-labels: s3 slow
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "EventLoop.h"
#include "RecordingsFixture.h"
#include "S3Rig.h"
#include "common/JSONCoding.h"
#include "common/SizeData.h"
#include "moviechunks/HLSServer.h"
#include "moviechunks/PackedData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::offline {
namespace {

using namespace offlinefixture;
using testsupport::spinUntil;

// The live processes of session `sid` (zombies left out: they are gone,
// only not reaped yet).
std::vector<pid_t> sessionMembers(pid_t sid) {
    std::vector<pid_t> members;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // After the command's closing parenthesis: state, ppid, pgrp, session.
        const auto end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        char state = 0;
        pid_t parent = 0, group = 0, session = 0;
        if (fields >> state >> parent >> group >> session && session == sid && state != 'Z')
            members.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return members;
}

// What /proc says of each of `pids`, a line each.
std::string processLines(const std::vector<pid_t>& pids) {
    std::string lines;
    for (pid_t pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        lines += "\n" + stat;
    }
    return lines;
}

// The test program started again as a manager whose pass stops at a point
// and is killed there. PILVAR_OFFLINE_CRASH_CHILD is a JSON object: "row",
// "recordings", "prefix" (of the bucket), "key" (its text), "converter" (the
// converter's folder) and "held" (a file); the child writes the held file
// once it stands at the point, then stops.
constexpr char childVariable[] = "PILVAR_OFFLINE_CRASH_CHILD";
constexpr char childTest[] = "--gtest_filter=OfflineCrashChild.Run";

struct KillPoint {
    const char* name;
    std::optional<PassStep> pass;
    std::optional<StoreStep> store;
    // The point counts for files whose path ends so, the n-th time for one file.
    const char* fileEnding = "";
    int occurrence = 1;
    // Held by the converter's ffmpeg after its first movie.
    bool inConverter = false;
};

const KillPoint points[] = {
    {"during a conversion", {}, {}, "", 1, true},
    {"converted, the key not packed", PassStep::converted, {}, "", 1, false},
    {"the key packed, the movies not removed", PassStep::keyPacked, {}, "", 1, false},
    {"during the removal of the movies", PassStep::movieRemoved, {}, "", 1, false},
    {"during a pack, its markers written", {}, StoreStep::packMarked, "", 1, false},
    {"a pack written, not announced", PassStep::archiveWritten, {}, "", 1, false},
    {"a segment's store begun", {}, StoreStep::markerWritten, ".m4s", 1, false},
    {"a key's data sent, its header not", {}, StoreStep::dataWritten, "enc.key", 1, false},
    {"during a multipart upload, a part sent", {}, StoreStep::dataProgress, ".zip", 2, false},
    {"a segment stored, its offline header not written", {}, StoreStep::headerWritten, ".m4s", 1, false},
    {"an offline header written, its store marker left", {}, StoreStep::offlineWritten, ".m4s", 1, false},
    {"a pack's upload begun", {}, StoreStep::markerWritten, ".zip", 1, false},
};

const std::vector<FolderSpec> folders = {{"2024.03.11-10.00.00.0000-a"}, {"2024.03.12-10.00.00.0000-b"}};
const std::vector<std::int64_t> sampleFrames = {0, 59, 119};

void scanToTheEnd(MovieOfflineManager& manager) {
    bool done = false;
    manager.scan([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, std::chrono::minutes(5)));
}

TEST(OfflineCrashChild, Run) {
    const char* setting = std::getenv(childVariable);
    if (!setting) GTEST_SKIP() << "only runs as the second process";
    const auto child = nlohmann::json::parse(setting);
    const KillPoint& point = points[child.at("row").get<std::size_t>()];
    const std::string held = child.at("held"), recordings = child.at("recordings");

    std::mutex mutex;
    std::map<std::string, int> seen;
    const auto reachedHere = [&](const Path& file) {
        if (!file.string().ends_with(point.fileEnding)) return;
        std::lock_guard lock(mutex);
        if (++seen[file.string()] != point.occurrence) return;
        std::ofstream{held};
        ::kill(::getpid(), SIGSTOP);  // the whole process stands until the kill
    };
    PassHooks hooks;
    if (point.pass)
        hooks.reached = [&](PassStep step, const Path& file) {
            if (step == *point.pass) reachedHere(file);
        };
    if (point.store)
        hooks.storage.reached = [&](StoreStep step, const Path& file) {
            if (step == *point.store) reachedHere(file);
        };
    platform::UserDefaults defaults{"crash", recordings + "/../defaults"};
    auto manager = std::make_shared<MovieOfflineManager>(
        Path(recordings), sealedS3Destination("dest", child.at("prefix"), child.at("key")), defaults, "high",
        hooks, child.at("converter").get<std::string>());
    manager->setConfig(pipelineConfig());
    scanToTheEnd(*manager);
    std::fputs("finished without reaching the point\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

// Each local file stored here, by its offline header's key.
std::map<std::string, std::string> storedFiles(const fs::path& root) {
    std::map<std::string, std::string> stored;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string folder = e.path().parent_path().filename().string();
        // Hidden names are temporaries a killed write left.
        if (!e.is_regular_file() || !folder.starts_with(".offline-") ||
            e.path().filename().string().starts_with("."))
            continue;
        if (offlineHeaderStorageId(Path(e.path().string())) != "dest") continue;
        stored[e.path().string()] = SingleFileHeader::fromFile(Path(e.path().string())).key;
    }
    return stored;
}

// What a finished run must leave, however the one before it ended.
void expectEndedRight(const fs::path& root, const std::shared_ptr<EncryptedStorage>& destination,
                      const std::string& keyText, const std::map<std::string, std::string>& storedBefore) {
    // One data and one header object per stored file, and no others.
    const auto stored = storedFiles(root);
    std::map<std::string, std::set<std::string>> keysByView;
    for (const auto& [offline, key] : stored)
        keysByView[fs::path(offline).parent_path().filename().string().substr(9)].insert(key);
    std::set<std::string> views;
    for (const auto& object : destination->list("")) views.insert(object.key.substr(0, object.key.find('/')));
    std::set<std::string> expectedViews;
    for (const auto& [view, keys] : keysByView) {
        expectedViews.insert(view);
        for (const char* kind : {"fileData", "fileHeader"}) {
            std::set<std::string> there;
            for (const auto& object : destination->subdir(view)->list(kind)) there.insert(object.key);
            EXPECT_EQ(there, keys) << view << "/" << kind;
        }
    }
    EXPECT_EQ(views, expectedViews);
    // Nothing stored before the kill went again.
    for (const auto& [offline, key] : storedBefore) EXPECT_EQ(stored.at(offline), key) << offline;

    const Path recordings(root.string());
    for (const FolderSpec& spec : folders) {
        SCOPED_TRACE(spec.name);
        const fs::path folder = root / spec.name;
        EXPECT_TRUE(fs::exists(folder / "converted_to_hls"));
        const Data key = contentOf(folder / "_segs_/enc.key");
        EXPECT_TRUE(DataPackHeader::of(key)) << "the key is packed";
        std::size_t files = 0;
        std::vector<Path> hlsFiles = globBelow(Path(folder.string()), "/_segs_/*/*.m4s");
        hlsFiles.emplace_back((folder / "_segs_/enc.key").string());
        for (const Path& file : hlsFiles) {
            EXPECT_TRUE(stored.contains(offlinePath(file, "hlsNoEnc").string())) << file.string();
            ++files;
        }
        EXPECT_EQ(files, 3u);
        const auto keyHeader =
            SingleFileHeader::fromFile(offlinePath(Path((folder / "_segs_/enc.key").string()), "hlsNoEnc"));
        EXPECT_EQ(destination->subdir("hlsNoEnc")->read(keyHeader.dataPath(), false), key)
            << "only the packed key reaches the bucket";
    }
    // Each side file in exactly one finished pack, each pack stored.
    std::map<std::string, int> expectedPacked;
    for (const FolderSpec& spec : folders)
        for (const char* side : {"frames.pts", "mouseLocations.dat", "encoderList", "h264.compressorInfo"})
            expectedPacked[spec.name + "/" + side] = 1;
    EXPECT_EQ(packedSideFiles(root), expectedPacked);
    for (const Path& zip : globBelow(recordings, "/.packs/*/*.zip")) {
        const std::string view = "zip-" + zip.dirname().filename().string();
        EXPECT_TRUE(stored.contains(offlinePath(zip, view).string())) << zip.string();
    }
    EXPECT_TRUE(globBelow(recordings, "/.packs/*/*.tmp").empty());
    EXPECT_TRUE(globBelow(recordings, "/inProgress-*").empty());

    // Every frame plays from the bucket alone, as recorded (the backup links
    // keep the original movies).
    for (const FolderSpec& spec : folders) {
        for (const Path& file : globBelow(Path((root / spec.name).string()), "/_segs_/*/*.m4s"))
            fs::remove(file.string());
        fs::remove(root / spec.name / "_segs_/enc.key");
    }
    auto hlsView = destination->subdir("hlsNoEnc");
    const SymmetricKey sealing = *SymmetricKey::fromBase64(keyText);
    HLSMnemixServer server(
        root.string(), std::nullopt,
        [&](const std::string& path) {
            return hlsView->read(
                SingleFileHeader::fromFile(offlinePath(Path(root.string() + path), "hlsNoEnc")).dataPath(),
                false);
        },
        [&](const Data& stored) {
            return unpacked(stored, [&](const Data& sealed, const QUuid&) {
                return EncryptedStorage::open(sealed, sealing);
            });
        });
    ASSERT_TRUE(server.ready());
    const fs::path backup = root.parent_path() / "BackupTree" / root.filename();
    for (const FolderSpec& spec : folders) {
        SCOPED_TRACE(spec.name);
        for (const char* rendition : {"movie-high-320x240", "movie-half-160x120"}) {
            const auto original =
                framesOf((backup / spec.name / (std::string(rendition) + ".mov")).string(), sampleFrames);
            const auto played =
                framesOf(server.baseAddress() + "/" + spec.name + "/" + rendition + ".m3u8", sampleFrames);
            EXPECT_TRUE(original == played) << rendition;
        }
    }
}

TEST(OfflineCrash, APassKilledAnywhereEndsRightOnTheNextRun) {
    ASSERT_TRUE(haveS3()) << "runs under the rig's s3 label";
    for (std::size_t row = 0; row < std::size(points); ++row) {
        const KillPoint& point = points[row];
        SCOPED_TRACE(point.name);
        QTemporaryDir dir;
        const fs::path top = dir.path().toStdString();
        const fs::path root = top / "data" / "recordings";
        makeRecordings(root, folders);
        // Above the single-request limit: its pack goes up in parts.
        writeNoise(root / folders[0].name / "mouseLocations.dat", 6 << 20);
        makeConverter(top / "bin");
        const std::string prefix =
            "crash-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const std::string keyText = EncryptedStorage::generateKey();
        const fs::path held = top / "held";

        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        const nlohmann::json setting = {
            {"row", row},     {"recordings", root.string()},         {"prefix", prefix},
            {"key", keyText}, {"converter", (top / "bin").string()}, {"held", held.string()}};
        env.insert(childVariable, QString::fromStdString(setting.dump()));
        if (point.inConverter) env.insert("HOLD_CONVERSION", QString::fromStdString(held.string()));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Its own session, which the converters (each a process group of
        // its own) stay in: the power cut below ends the whole session.
        child.setChildProcessModifier([] { ::setsid(); });
        child.start(QCoreApplication::applicationFilePath(), {childTest});
        ASSERT_TRUE(child.waitForStarted(testsupport::hangGuardMs));
        const bool reached =
            spinUntil([&] { return fs::exists(held) || child.state() == QProcess::NotRunning; },
                      std::chrono::minutes(5));
        ASSERT_TRUE(reached && fs::exists(held)) << child.readAll().toStdString();
        // A power cut. The pass stands first, so that it starts nothing more
        // and the number of its session stays its own (a reaped pass's
        // number goes to the next process); then every other process of
        // the session goes: the converters, each a process group of its own,
        // one started just before too (left running, one raced the next
        // run's conversion of its folder); then the pass.
        const auto pass = static_cast<pid_t>(child.processId());
        ::kill(pass, SIGSTOP);
        std::vector<pid_t> left;
        ASSERT_TRUE(spinUntil(
            [&] {
                left = sessionMembers(pass);
                std::erase(left, pass);
                for (pid_t pid : left) ::kill(pid, SIGKILL);
                return left.empty();
            },
            testsupport::hangGuard))
            << "still running: " << processLines(left);
        ::kill(-pass, SIGKILL);
        ASSERT_TRUE(child.waitForFinished(testsupport::hangGuardMs));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        // What the killed pass had already sent lands before the next run
        // looks (on a busy machine s3rver still wrote it after the rollback).
        ASSERT_TRUE(spinUntil([] { return testsupport::s3RigForwarding() == 0; }, testsupport::hangGuard));

        const auto storedBefore = storedFiles(root);
        auto destination = sealedS3Destination("dest", prefix, keyText);
        {
            platform::UserDefaults defaults{"crash", (top / "defaults").string()};
            auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), destination, defaults,
                                                                 "high", PassHooks{}, (top / "bin").string());
            manager->setConfig(pipelineConfig());
            scanToTheEnd(*manager);
        }
        expectEndedRight(root, destination, keyText, storedBefore);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace mnemix::offline
