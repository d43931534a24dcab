// test-labels: s3 slow
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>
#include <filesystem>
#include <fstream>
#include <random>

#include "EventLoop.h"
#include "RecordingsFixture.h"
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

constexpr char movieName[] = "movie-high-320x240.mov";
const std::vector<std::int64_t> sampleFrames = {0, 1, 359, 360, 479};

// The recordings folder of the recorder's making converted, packed and
// uploaded to a sealed, prefixed bucket, then played back from the bucket
// alone.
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
    const std::vector<QImage> before = framesOf((folder / movieName).string(), sampleFrames);

    const std::string keyText = EncryptedStorage::generateKey();
    const std::string prefix =
        "recordings-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto destination = sealedS3Destination("dest", prefix, keyText);
    platform::UserDefaults defaults{"e2e", dir.path().toStdString() + "/defaults"};
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), destination, defaults);
    MovieOfflineConfig config = MovieOfflineConfig::defaultConfig();
    config.zip = config.uploadAux = true;
    manager->setConfig(config);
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

    // The local HLS files gone (as the clean-up leaves them): the player's
    // server fetches them from the bucket and the same frames decode.
    for (const Path& file : globBelow(Path(folder.string()), "/_segs_/*/*.m4s")) fs::remove(file.string());
    fs::remove(folder / "_segs_/enc.key");
    auto hlsView = destination->subdir("hlsNoEnc");
    const SymmetricKey key = *SymmetricKey::fromBase64(keyText);
    std::atomic<int> fetched{0};
    HLSMnemixServer server(
        root.string(), std::nullopt,
        [&](const std::string& path) {
            ++fetched;
            // The offline headers stay when local files go.
            const Path offline = offlinePath(Path(root.string() + path), "hlsNoEnc");
            return hlsView->read(SingleFileHeader::fromFile(offline).dataPath(), false);
        },
        [&](const Data& stored) {
            return unpacked(stored, [&](const Data& sealed, const QUuid&) {
                return EncryptedStorage::open(sealed, key);
            });
        });
    ASSERT_TRUE(server.ready());
    const std::vector<QImage> after =
        framesOf(server.baseAddress() + "/" + folders[0].name + "/movie-high-320x240.m3u8", sampleFrames);
    for (std::size_t i = 0; i < sampleFrames.size(); ++i)
        EXPECT_TRUE(before[i] == after[i]) << "frame " << sampleFrames[i];
    EXPECT_GE(fetched.load(), 3);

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
}

}  // namespace
}  // namespace mnemix::offline
