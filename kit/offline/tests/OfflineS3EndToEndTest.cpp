// test-labels: s3 slow display
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include "EventLoop.h"
#include "LoopbackHttp.h"
#include "RecordingsFixture.h"
#include "S3Rig.h"
#include "Screenshots.h"
#include "common/SizeData.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "framekit/SingleMovie.h"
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

constexpr char movieName[] = "movie-high-320x240.mov";
const std::vector<std::int64_t> s3SampleFrames = {0, 1, 359, 360, 479};

// The clean-up's clock stands on 22 March 2024 at noon, and every file was
// made two hours before.
class ClockedManager : public MovieOfflineManager {
public:
    ClockedManager(Path root, std::shared_ptr<Storage> storage, platform::UserDefaults& defaults)
        : MovieOfflineManager(std::move(root), std::move(storage), defaults) {
        removalEnvironment_.now = [] { return utc(2024, 3, 22, 12); };
        removalEnvironment_.creationDate = [](const Path&) -> std::optional<Date> {
            return utc(2024, 3, 22, 10);
        };
    }
};

// The files below `root` by their paths below it, the logs left out.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() != ".log")
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// The manager's log of the recordings folder.
std::string offlineLog(const fs::path& root) {
    const Data bytes = contentOf(root / "movieOfflineManager.log");
    return std::string(bytes.begin(), bytes.end());
}

// How many removals the log shows, done or failed.
std::size_t removalsLogged(const fs::path& root) {
    const std::string text = offlineLog(root);
    std::size_t n = 0;
    for (auto at = text.find("RemoveTask"); at != std::string::npos; at = text.find("RemoveTask", at + 1))
        ++n;
    return n;
}

// The recordings folder of the recorder's making converted, packed and
// uploaded to a sealed, prefixed bucket; the clean-up then removes exactly
// the stored copies its days let go, and the recordings play back from the
// bucket.
TEST(OfflineS3EndToEnd, TheFolderReachesTheBucketOnceAndPlaysBackFromIt) {
    ASSERT_TRUE(haveS3()) << "runs under the rig's s3 label";
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "data" / "recordings";
    std::vector<FolderSpec> folders = standardFolders();
    folders[0].seconds = 8;  // two segments per rendition
    makeRecordings(root, folders);
    const fs::path folder = root / folders[0].name;
    // A side file above the single-request limit: its pack goes up in parts.
    writeNoise(folder / "mouseLocations.dat", 6 << 20);
    const Data mouse = contentOf(folder / "mouseLocations.dat");
    const std::vector<QImage> before = framesOf((folder / movieName).string(), s3SampleFrames);

    const std::string keyText = EncryptedStorage::generateKey();
    const std::string prefix =
        "recordings-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto destination = sealedS3Destination("dest", prefix, keyText);
    platform::UserDefaults defaults{"e2e", dir.path().toStdString() + "/defaults"};
    auto manager = std::make_shared<ClockedManager>(Path(root.string()), destination, defaults);
    MovieOfflineConfig config = pipelineConfig();
    config.clearUploadedKeys = true;
    manager->setConfig(config);
    // The passes keep what the cache time holds (everything made today).
    MovieOfflineManager::retentionPeriod = 10;
    MovieOfflineManager::cacheTimeToLive = 1;
    clearProxyLog();
    const auto scanOnce = [&] {
        bool done = false;
        manager->scan([&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }, std::chrono::minutes(5)));
    };
    scanOnce();

    // Each object sent once; no bare key among them.
    const auto requests = proxyRequests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const nlohmann::json& r) {
        return r["query"].get<std::string>().find("partNumber=2") != std::string::npos;
    })) << "the large pack went up in parts";
    const auto sends = objectSends(requests);
    std::size_t hlsObjects = 0;
    for (const auto& [path, count] : sends) {
        EXPECT_EQ(count, 1) << path;
        if (path.find("/hlsNoEnc/fileData/") != std::string::npos) ++hlsObjects;
    }
    std::size_t hlsFiles = 0;
    for (const auto& file : globBelow(Path(root.string()), "/*/_segs_/*/*.m4s")) {
        EXPECT_EQ(offlineHeaderStorageId(offlinePath(file, "hlsNoEnc")), "dest") << file.string();
        ++hlsFiles;
    }
    for (const auto& key : globBelow(Path(root.string()), "/*/_segs_/enc.key")) {
        EXPECT_TRUE(DataPackHeader::of(contentOf(key.string()))) << key.string();
        ++hlsFiles;
    }
    EXPECT_EQ(hlsFiles, 5u + 3 + 3) << "the first folder has two segments a rendition, the others one";
    EXPECT_EQ(hlsObjects, hlsFiles);
    for (const char* name : {"2024.03.14-10.00.00.0000-d", "2024.03.15-10.00.00.0000-e-unreadable"}) {
        EXPECT_FALSE(fs::exists(root / name / "_segs_")) << name;
        EXPECT_TRUE(fs::exists(root / name / movieName)) << name;
    }

    // The clean-up: clearCached takes the stored segments and keys of the
    // folders past the retention (recorded 11 and 12 March), clearRetained
    // those of the last one too; nothing else goes.
    const auto logText = [&] { return offlineLog(root); };
    const auto removals = [&] { return removalsLogged(root); };
    const auto clearAndExpect = [&](const std::function<void()>& clear,
                                    const std::set<std::string>& expected) {
        const std::set<std::string> before = filesBelow(root);
        const std::size_t removalsBefore = removals();
        clear();
        ASSERT_TRUE(spinUntil([&] { return removals() >= removalsBefore + expected.size(); },
                              std::chrono::minutes(2)))
            << logText();
        ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
        const std::set<std::string> after = filesBelow(root);
        std::set<std::string> gone, added;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(gone, gone.end()));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::inserter(added, added.end()));
        EXPECT_EQ(gone, expected) << logText();
        EXPECT_TRUE(added.empty());
        EXPECT_EQ(removals(), removalsBefore + expected.size()) << logText();
    };
    const std::set<std::string> pastRetention = {
        "2024.03.11-10.00.00.0000-a/_segs_/enc.key",
        "2024.03.11-10.00.00.0000-a/_segs_/movie-half-160x120/seg00000.m4s",
        "2024.03.11-10.00.00.0000-a/_segs_/movie-half-160x120/seg00001.m4s",
        "2024.03.11-10.00.00.0000-a/_segs_/movie-high-320x240/seg00000.m4s",
        "2024.03.11-10.00.00.0000-a/_segs_/movie-high-320x240/seg00001.m4s",
        "2024.03.12-10.00.00.0000-b/_segs_/enc.key",
        "2024.03.12-10.00.00.0000-b/_segs_/movie-half-160x120/seg00000.m4s",
        "2024.03.12-10.00.00.0000-b/_segs_/movie-high-320x240/seg00000.m4s",
    };
    const std::set<std::string> lastFolder = {
        "2024.03.13-10.00.00.0000-c/_segs_/enc.key",
        "2024.03.13-10.00.00.0000-c/_segs_/movie-half-160x120/seg00000.m4s",
        "2024.03.13-10.00.00.0000-c/_segs_/movie-high-320x240/seg00000.m4s",
    };
    clearAndExpect([&] { manager->clearCached(); }, pastRetention);
    clearAndExpect([&] { manager->clearRetained(); }, lastFolder);

    const fs::path backup = root.parent_path() / "BackupTree" / root.filename();
    // Files a player fetched before the reader below.
    std::set<std::string> fetchedBefore;

    // A frame player over a reader with the folder's manager plays the high
    // rendition from the bucket. With the destination stopped, what was
    // fetched keeps playing and the rest shows as not available; once the
    // destination answers again, those frames play too.
    {
        // The fixture's frame-time files are placeholders: real ones (one
        // entry per movie frame) while the player runs.
        std::map<fs::path, Data> placeholders;
        for (std::size_t f = 0; f < 3; ++f) {
            const fs::path file = root / folders[f].name / "frames.pts";
            placeholders[file] = contentOf(file);
            std::vector<std::int64_t> times;
            const std::int64_t start =
                std::int64_t(utc(2024, 3, 11 + int(f), 10).timeIntervalSince1970()) * 600;
            for (int i = 0; i < folders[f].seconds * 60; ++i) times.push_back(start + i * 10);
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(times.data()), std::streamsize(times.size() * 8));
        }
        FrameReader reader(root.string(), nullptr, true);
        reader.setMovieOfflineManager(manager);
        std::mutex fetchedMutex;
        reader.setLoadFromCloudCallback([&](const std::string& path, const FrameReader::CloudStatus& status) {
            std::lock_guard lock(fetchedMutex);
            if (status.kind == FrameReader::CloudStatus::Kind::done && status.size > 0)
                fetchedBefore.insert(path.substr(1));
        });
        FramePlayer player;
        player.setFrameReader(&reader);
        player.setLockResolution(MovFileResolution::high);
        player.setAllFrames(reader.currentResult().frames);
        player.resize(480, 360);
        player.show();
        ASSERT_TRUE(spinUntil([&] { return player.windowHandle() && player.windowHandle()->isExposed(); }));
        // Reader index of frame `k` of a folder.
        const auto indexOf = [&](const std::string& name, int k) {
            const auto& result = reader.currentResult();
            for (int i = 0; i < result.frameCount(); ++i) {
                const auto at = result.bestPathAndPos(result.frames[std::size_t(i)], MovFileResolution::high);
                if (at && at->path.find(name) != std::string::npos) return i + k;
            }
            ADD_FAILURE() << "no frames of " << name;
            return 0;
        };
        const auto original = [&](const std::string& name, int k) {
            return framesOf((backup / name / "movie-high-320x240.mov").string(), {k}).front();
        };
        const auto shows = [&](const QImage& expected) {
            const auto image = player.getImage();
            return image && *image == expected;
        };
        // Moves back and forth around `index`, as a user does, until `done`.
        const auto moveUntil = [&](int index, const std::function<bool()>& done) {
            int step = 0;
            return spinUntil(
                [&] {
                    player.seekTo(index + step++ % 2);
                    player.seekTo(index);
                    return spinUntil(done, std::chrono::seconds(3));
                },
                testsupport::hangGuard);
        };
        const std::string a = folders[0].name, b = folders[1].name;
        ASSERT_TRUE(moveUntil(indexOf(a, 1), [&] { return shows(original(a, 1)); }));
        ASSERT_TRUE(moveUntil(indexOf(a, 359), [&] { return shows(original(a, 359)); }));

        testsupport::s3RigControl(R"({"failNext": {"count": 1000000, "status": 503, "retryAfter": 0}})");
        player.seekTo(indexOf(b, 1));
        EXPECT_TRUE(spinUntil([&] { return !player.getImage(); }, testsupport::hangGuard))
            << "a frame of a folder not fetched yet shows as not available";
        player.repaint();
        testsupport::spin(300);  // on the X screen
        QDir().mkpath(testsupport::screenshotFolder() + "/OfflineS3EndToEndTest");
        EXPECT_FALSE(
            testsupport::saveScreenshot(player, "OfflineS3EndToEndTest/destination-stopped").empty());
        EXPECT_TRUE(moveUntil(indexOf(a, 1), [&] { return shows(original(a, 1)); }))
            << "the fetched segment plays on";

        testsupport::s3RigControl(R"({"reset": true})");
        EXPECT_TRUE(moveUntil(indexOf(b, 1), [&] { return shows(original(b, 1)); }))
            << "back without a restart";
        player.repaint();
        testsupport::spin(300);
        EXPECT_FALSE(testsupport::saveScreenshot(player, "OfflineS3EndToEndTest/destination-back").empty());
        player.setFrameReader(nullptr);
        for (const auto& [file, bytes] : placeholders)
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // A frame reader that took the folder's manager plays what went from the
    // bucket through its own server, and the same frames decode as from the
    // movies (kept in the backup tree).
    {
        FrameReader player(root.string(), nullptr, false);
        player.setMovieOfflineManager(manager);
        std::mutex fetchedMutex;
        std::set<std::string> fetched;
        player.setLoadFromCloudCallback([&](const std::string& path, const FrameReader::CloudStatus& status) {
            std::lock_guard lock(fetchedMutex);
            if (status.kind == FrameReader::CloudStatus::Kind::done && status.size > 0)
                fetched.insert(path.substr(1));
        });
        const auto playlist = [&](const std::string& folder, const std::string& rendition) {
            return SingleMovie::hlsPathMapper((root / folder / (rendition + ".m3u8")).string());
        };
        const std::vector<QImage> after =
            framesOf(playlist(folders[0].name, "movie-high-320x240"), s3SampleFrames);
        for (std::size_t i = 0; i < s3SampleFrames.size(); ++i)
            EXPECT_TRUE(before[i] == after[i]) << "frame " << s3SampleFrames[i];
        for (std::size_t f = 0; f < 3; ++f) {
            for (const char* rendition : {"movie-high-320x240", "movie-half-160x120"}) {
                SCOPED_TRACE(folders[f].name + " " + rendition);
                const std::vector<std::int64_t> frames = {0, folders[f].seconds * 60 - 1};
                const auto original =
                    framesOf((backup / folders[f].name / (std::string(rendition) + ".mov")).string(), frames);
                EXPECT_TRUE(original == framesOf(playlist(folders[f].name, rendition), frames));
            }
        }
        // Exactly what the clean-up removed came from the bucket.
        std::set<std::string> removed = pastRetention;
        removed.insert(lastFolder.begin(), lastFolder.end());
        std::lock_guard lock(fetchedMutex);
        fetched.insert(fetchedBefore.begin(), fetchedBefore.end());
        EXPECT_EQ(fetched, removed);
    }

    // The large pack comes back whole.
    const auto zips = globBelow(Path(root.string()), "/.packs/mouseLocations/*.zip");
    ASSERT_EQ(zips.size(), 1u);
    const SingleFileHeader packHeader =
        SingleFileHeader::fromFile(offlinePath(zips[0], "zip-mouseLocations"));
    const Data archive = destination->subdir("zip-mouseLocations")->read(packHeader.dataPath(), true);
    EXPECT_EQ(archive, contentOf(zips[0].string()));
    const fs::path unpackedRoot = fs::path(dir.path().toStdString()) / "unpacked";
    fs::create_directories(unpackedRoot);
    StorageManager::unzipArchive(archive, Path(unpackedRoot.string()));
    EXPECT_EQ(contentOf(unpackedRoot / folders[0].name / "mouseLocations.dat"), mouse);

    // A second scan sends nothing (the fetched files are stored already).
    clearProxyLog();
    scanOnce();
    EXPECT_TRUE(objectSends(proxyRequests()).empty());

    // The side files gone from the disk come back from their packs through
    // the frame reader, and it finds every frame again.
    FrameReader reader(root.string(), nullptr, true);
    const int frames = reader.currentResult().frameCount();
    ASSERT_GT(frames, 0);
    std::map<fs::path, Data> sideFiles;
    for (std::size_t f = 0; f < 3; ++f)
        for (const char* name : {"frames.pts", "mouseLocations.dat"}) {
            const fs::path file = root / folders[f].name / name;
            sideFiles[file] = contentOf(file);
            fs::remove(file);
        }
    reader.reload();
    EXPECT_LT(reader.currentResult().frameCount(), frames);
    bool fetched = false;
    reader.fetchPackedFiles(destination, [&] { fetched = true; });
    ASSERT_TRUE(spinUntil([&] { return fetched; }, testsupport::hangGuard));
    for (const auto& [file, bytes] : sideFiles) EXPECT_EQ(contentOf(file), bytes) << file;
    EXPECT_EQ(reader.currentResult().frameCount(), frames);

    // A small movie, packed and sent while the originals stay, then removed
    // by the clean-up as an original of a converted folder, comes back with
    // the frame reader's packs and decodes as before.
    const fs::path small = root / folders[0].name / "movie-small-160x120.mov";
    fs::copy_file(backup / folders[0].name / "movie-half-160x120.mov", small);
    const std::vector<QImage> smallFrames = framesOf(small.string(), {0, 1, 479});
    config.removeOriginalMovAfterHls = false;
    manager->setConfig(config);
    scanOnce();
    ASSERT_EQ(globBelow(Path(root.string()), "/.packs/movieSmall/*.zip").size(), 1u);
    config.removeOriginalMovAfterHls = true;
    manager->setConfig(config);
    scanOnce();
    ASSERT_TRUE(spinUntil([&] { return !fs::exists(small); }, testsupport::hangGuard));
    // The reader that takes the folder's manager finds the packed file
    // missing and fetches it through the manager's storage.
    reader.setMovieOfflineManager(manager);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(small); }, testsupport::hangGuard));
    EXPECT_TRUE(framesOf(small.string(), {0, 1, 479}) == smallFrames);
}

// Copies damaged in the bucket after their upload (one cut to nothing, one
// with bytes flipped) are never taken for the local files: the clean-up
// keeps those files, and a file already gone is not fetched back from a
// damaged copy. The frames still decode through the player's server.
TEST(OfflineS3EndToEnd, DamagedCopiesInTheBucketNeverReplaceLocalFiles) {
    ASSERT_TRUE(haveS3()) << "runs under the rig's s3 label";
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "data" / "recordings";
    const FolderSpec spec{"2024.03.11-10.00.00.0000-a", true, 8};  // two segments per rendition
    makeRecordings(root, {spec});
    const fs::path folder = root / spec.name;
    const std::vector<std::string> renditions = {"movie-high-320x240", "movie-half-160x120"};
    // The first, second and last frames of both segments.
    const std::vector<std::int64_t> frames = {0, 1, 359, 360, 361, 479};
    std::map<std::string, std::vector<QImage>> before;
    for (const std::string& rendition : renditions)
        before[rendition] = framesOf((folder / (rendition + ".mov")).string(), frames);

    auto destination = sealedS3Destination(
        "dest", "damaged-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
        EncryptedStorage::generateKey());
    platform::UserDefaults defaults{"damaged", dir.path().toStdString() + "/defaults"};
    auto manager = std::make_shared<ClockedManager>(Path(root.string()), destination, defaults);
    manager->setConfig(pipelineConfig());
    MovieOfflineManager::retentionPeriod = 10;
    MovieOfflineManager::cacheTimeToLive = 1;
    bool scanned = false;
    manager->scan([&] { scanned = true; });
    ASSERT_TRUE(spinUntil([&] { return scanned; }, std::chrono::minutes(5)));

    const std::string cut = spec.name + "/_segs_/movie-high-320x240/seg00000.m4s";
    const std::string flipped = spec.name + "/_segs_/movie-half-160x120/seg00001.m4s";
    const std::set<std::string> intact = {spec.name + "/_segs_/movie-high-320x240/seg00001.m4s",
                                          spec.name + "/_segs_/movie-half-160x120/seg00000.m4s"};
    const auto view = destination->subdir("hlsNoEnc");
    const auto objectOf = [&](const std::string& file) {
        return SingleFileHeader::fromFile(offlinePath(Path((root / file).string()), "hlsNoEnc")).dataPath();
    };
    for (const std::string& file : intact) ASSERT_TRUE(view->exists(objectOf(file))) << file;
    view->write(Data{}, objectOf(cut), false, {});
    Data altered = view->read(objectOf(flipped), false);
    ASSERT_GT(altered.size(), 1000u);
    for (std::size_t at = 500; at < 516; ++at) altered[at] ^= 0xff;
    view->write(altered, objectOf(flipped), false, {});

    const auto logText = [&] { return offlineLog(root); };
    const auto removals = [&] { return removalsLogged(root); };
    const std::size_t removalsBefore = removals();
    manager->clearRetained();
    ASSERT_TRUE(spinUntil([&] { return removals() >= removalsBefore + 4; }, std::chrono::minutes(2)))
        << logText();
    ASSERT_TRUE(spinUntil([&] { return !manager->workInProgress(); }));
    for (const std::string& file : intact) EXPECT_FALSE(fs::exists(root / file)) << file;
    EXPECT_TRUE(fs::exists(root / cut));
    EXPECT_TRUE(fs::exists(root / flipped));
    EXPECT_NE(logText().find("holds 0 bytes"), std::string::npos) << logText();
    EXPECT_NE(logText().find("differs from the content stored"), std::string::npos) << logText();
    EXPECT_EQ(manager->status(), "Idle") << "a damaged copy is no unreachable destination";

    FrameReader reader(root.string(), nullptr, false);
    reader.setMovieOfflineManager(manager);
    std::mutex reportsMutex;
    std::map<std::string, std::string> errors;
    reader.setLoadFromCloudCallback([&](const std::string& path, const FrameReader::CloudStatus& status) {
        std::lock_guard lock(reportsMutex);
        if (status.kind == FrameReader::CloudStatus::Kind::error) errors[path.substr(1)] = status.error;
    });
    for (const std::string& rendition : renditions) {
        SCOPED_TRACE(rendition);
        const std::string playlist = SingleMovie::hlsPathMapper((folder / (rendition + ".m3u8")).string());
        const std::vector<QImage> played = framesOf(playlist, frames);
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(played[i] == before[rendition][i]) << "frame " << frames[i];
    }

    // Files an older clean-up took on the object's existence alone: their
    // damaged copies are refused, reported and never written.
    for (const std::string& file : {cut, flipped}) {
        SCOPED_TRACE(file);
        fs::remove(root / file);
        const std::string address = SingleMovie::hlsPathMapper((root / file).string());
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
        const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(prefix.size())));
        const std::string target = address.substr(address.find('/', prefix.size()));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(testsupport::httpRequest(port, "GET", target, host).status, 500);
        EXPECT_FALSE(fs::exists(root / file));
        std::lock_guard lock(reportsMutex);
        EXPECT_NE(errors[file].find("the stored copy is damaged"), std::string::npos) << errors[file];
    }
}

}  // namespace
}  // namespace mnemix::offline
