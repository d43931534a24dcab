// test-labels: display s3 slow
#include <gtest/gtest.h>

#include <QUuid>
#include <filesystem>
#include <mutex>
#include <set>

#include "FakeRecorder.h"
#include "RealRecorderRun.h"
#include "RecordingsFixture.h"
#include "common/SizeData.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "framekit/FramesChecker.h"
#include "moviechunks/PackedData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "storage/StorageViews.h"
#include "tests/support/EventLoop.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/window/MnemixModeWindow.h"
#include "ui/tests/UiTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrinox::RequestError;

namespace mnemix::offline {
namespace {

using namespace offlinefixture;

class OfflineRealRecorderTest : public fakerecorder::RendezvousFixture {};

// The recorder's movies of one folder, by file name.
std::vector<fs::path> moviesIn(const fs::path& folder) {
    std::vector<fs::path> movies;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".mov") movies.push_back(entry.path());
    std::sort(movies.begin(), movies.end());
    return movies;
}

// What the real recorder wrote of the rig's screen, checked as the recorder
// checks a folder it closes, goes through one offline pass into a sealed,
// prefixed bucket, and its frames play back from the bucket alone.
TEST_F(OfflineRealRecorderTest, TheRecordersFolderIsConvertedUploadedOnceAndPlaysBackFromTheBucket) {
    ASSERT_TRUE(haveS3()) << "runs under the rig's s3 label";
    const fs::path root = fs::path(path("data")) / "recordings";
    fs::create_directories(root);

    // Many frames soon.
    fakerecorder::RealRecorderRun recorder;
    const std::string output = path("recorder.out");
    recorder.start(prefix(), root, 0.1, script("recorder", recorder.launchCommand(output)), output);
    recorder.waitForFrames(40);
    recorder.stop();
    if (HasFatalFailure()) return;

    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory() && !moviesIn(entry.path()).empty()) folders.push_back(entry.path());
    ASSERT_FALSE(folders.empty()) << fakerecorder::readAll(output);
    std::map<fs::path, std::vector<QImage>> before;
    for (const fs::path& folder : folders) {
        EXPECT_FALSE(fs::exists(folder / "recorder.pid")) << folder << " still being written";
        FramesChecker().checkRecording(folder, false, {});
        ASSERT_TRUE(fs::exists(folder / "checked")) << folder;
        for (const fs::path& movie : moviesIn(folder)) {
            before[movie] = framesOf(movie.string(), {0, 1, 29});
            EXPECT_FALSE(before[movie][0] == before[movie][2]) << movie << ": the screen changed";
        }
    }

    const std::string keyText = EncryptedStorage::generateKey();
    const std::string bucketPrefix =
        "recordings-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto destination = sealedS3Destination("dest", bucketPrefix, keyText);
    platform::UserDefaults defaults{"offline", path("defaults")};
    auto manager = std::make_shared<MovieOfflineManager>(Path(root.string()), destination, defaults);
    manager->setConfig(pipelineConfig());
    clearProxyLog();
    const auto scanOnce = [&] {
        bool done = false;
        manager->scan([&] { done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::minutes(5)));
    };
    scanOnce();

    // Each object sent once; every segment and key stored, the key packed.
    std::size_t hlsObjects = 0;
    for (const auto& [object, count] : objectSends(proxyRequests())) {
        EXPECT_EQ(count, 1) << object;
        if (object.find("/hlsNoEnc/fileData/") != std::string::npos) ++hlsObjects;
    }
    const Path recordings(root.string());
    std::vector<Path> stored = globBelow(recordings, "/*/_segs_/*/*.m4s");
    const std::size_t segments = stored.size();
    for (const auto& key : globBelow(recordings, "/*/_segs_/enc.key")) {
        EXPECT_TRUE(DataPackHeader::of(contentOf(key.string()))) << key.string();
        stored.push_back(key);
    }
    EXPECT_GE(segments, 2 * folders.size()) << "a high and a half rendition per folder";
    EXPECT_EQ(stored.size(), segments + folders.size());
    EXPECT_EQ(hlsObjects, stored.size());
    for (const fs::path& folder : folders) EXPECT_TRUE(fs::exists(folder / "converted_to_hls")) << folder;

    // With the local segments and keys gone, the player's server fetches
    // them from the bucket and the recorder's frames decode unchanged.
    for (const auto& file : stored) {
        EXPECT_EQ(offlineHeaderStorageId(offlinePath(file, "hlsNoEnc")), "dest") << file.string();
        fs::remove(file.string());
    }
    BucketPlayback playback(root, destination, keyText);
    auto& server = playback.server();
    ASSERT_TRUE(server.ready());
    for (const auto& [movie, images] : before) {
        SCOPED_TRACE(movie.string());
        const std::string playlist = server.baseAddress() + "/" + movie.parent_path().filename().string() +
                                     "/" + movie.stem().string() + ".m3u8";
        const auto played = framesOf(playlist, {0, 1, 29});
        for (std::size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(images[i] == played[i]) << "frame " << i;
    }
    std::set<std::string> removed;
    for (const auto& file : stored) removed.insert(fs::relative(file.string(), root).string());
    EXPECT_EQ(playback.fetched(), removed) << "exactly the removed files came from the bucket";

    // A second scan sends nothing.
    clearProxyLog();
    scanOnce();
    EXPECT_TRUE(objectSends(proxyRequests()).empty());

    // The timeline plays the folders from the bucket alone: seeking with
    // the keys brings the recorded frame, in high resolution, from there.
    for (const auto& file : stored) fs::remove(file.string());
    FrameReader reader(root.string(), nullptr, true);
    reader.setMovieOfflineManager(manager);
    ASSERT_GT(reader.currentResult().frameCount(), 2);
    std::set<std::string> fetched;
    std::mutex fetchedMutex;
    reader.setLoadFromCloudCallback([&](const std::string& path, const FrameReader::CloudStatus& status) {
        std::lock_guard lock(fetchedMutex);
        if (status.kind == FrameReader::CloudStatus::Kind::done && status.size > 0) fetched.insert(path);
    });
    tavrinox::MnemixModeServices services;
    services.recorder = tavrinox::MnemixRecorderLink{};
    services.frameReader = [&] { return &reader; };
    services.screenFramesAt = [](Date) { return std::vector<QRectF>{}; };
    tavrinox::MnemixModeWindow window;
    tavrinox::MnemixModeController timeline(std::move(services));
    timeline.setMnemixWindow(&window);
    timeline.showWindow(true, false, true);
    bool launched = false;
    QObject::connect(&timeline, &tavrinox::MnemixModeController::mnemixModeDidLaunch,
                     [&] { launched = true; });
    timeline.launch(true, tavrinox::MnemixMode::regular(), true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return launched && timeline.loadingTasks() == 0; },
                                       testsupport::hangGuard));
    window.resize(960, 600);
    FramePlayer& player = *timeline.framePlayer();
    ASSERT_TRUE(testsupport::spinUntil([&] { return player.frameIndex() == player.frameCount() - 1; }));
    // The second frame of the earliest folder.
    const fs::path first = *std::min_element(folders.begin(), folders.end());
    fs::path high;  // gone from the disk since the conversion
    for (const auto& [movie, images] : before)
        if (movie.parent_path() == first && movie.filename().string().find("-high-") != std::string::npos)
            high = movie;
    ASSERT_FALSE(high.empty());
    ASSERT_TRUE(uitest::activate(window));
    player.setFocus();
    for (int presses = 0; player.frameIndex() > 1 && presses < 500; ++presses) {
        const int from = player.frameIndex();
        uitest::key("Left");
        testsupport::spinUntil([&] { return player.frameIndex() != from; }, testsupport::hangGuard);
    }
    ASSERT_EQ(player.frameIndex(), 1);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            const auto image = player.getImage();
            return image && *image == before[high][1];
        },
        testsupport::hangGuard))
        << "the timeline shows the recorded frame";
    {
        std::lock_guard lock(fetchedMutex);
        EXPECT_TRUE(std::any_of(fetched.begin(), fetched.end(), [&](const std::string& path) {
            return path.find(first.filename().string() + "/_segs_/" + high.stem().string() + "/") !=
                   std::string::npos;
        })) << "its segment came from the bucket";
    }
    testsupport::spin(300);
    uitest::shot(window, "OfflineRealRecorderTest/timeline-from-bucket");
    timeline.quit();
}

}  // namespace
}  // namespace mnemix::offline
