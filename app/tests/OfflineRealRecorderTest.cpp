// test-labels: display s3 keyring slow
#include <gtest/gtest.h>

#include <QUuid>
#include <filesystem>
#include <mutex>
#include <set>

#include "FakeRecorder.h"
#include "PromiseWait.h"
#include "RealRecorderRun.h"
#include "RecordingsFixture.h"
#include "S3Rig.h"
#include "account/backend/LocalBackend.h"
#include "cloud/DozaDidIzaduva.h"
#include "common/OpTask.h"
#include "common/SizeData.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "framekit/FramesChecker.h"
#include "framekit/MovieDecoder.h"
#include "framekit/SingleMovie.h"
#include "moviechunks/PackedData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderCommunicator.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLocationManager.h"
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

// The recorder's movies of one folder, by file name.
std::vector<fs::path> moviesIn(const fs::path& folder) {
    std::vector<fs::path> movies;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".mov") movies.push_back(entry.path());
    std::sort(movies.begin(), movies.end());
    return movies;
}

class OfflineRealRecorderTest : public fakerecorder::RendezvousFixture {
protected:
    // The real recorder films the changing screen into `root` until it
    // reported `frames` frames and ends; `folders` gets its recording
    // folders that hold movies.
    void record(const fs::path& root, std::size_t frames, std::vector<fs::path>& folders) {
        fs::create_directories(root);
        fakerecorder::RealRecorderRun recorder;
        const std::string output = path("recorder.out");
        recorder.start(prefix(), root, 0.1, script("recorder", recorder.launchCommand(output)), output);
        recorder.waitForFrames(frames);
        recorder.stop();
        if (HasFatalFailure()) return;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_directory() && !moviesIn(entry.path()).empty()) folders.push_back(entry.path());
        ASSERT_FALSE(folders.empty()) << fakerecorder::readAll(output);
    }
};

// What the real recorder wrote of the rig's screen, checked as the recorder
// checks a folder it closes, goes through one offline pass into a sealed,
// prefixed bucket, and its frames play back from the bucket alone.
TEST_F(OfflineRealRecorderTest, TheRecordersFolderIsConvertedUploadedOnceAndPlaysBackFromTheBucket) {
    ASSERT_TRUE(haveS3()) << "runs under the rig's s3 label";
    const fs::path root = fs::path(path("data")) / "recordings";
    // Many frames soon.
    std::vector<fs::path> folders;
    record(root, 40, folders);
    if (HasFatalFailure()) return;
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

// Every frame of a movie, in order, until the movie has no more.
std::vector<QImage> everyFrame(const std::string& movie) {
    std::vector<QImage> images;
    try {
        MovieDecoder decoder(movie);
        for (std::int64_t frame = 0; frame < 10'000; ++frame) {
            auto image = decoder.frameAt(frame * 10);
            if (!image) break;
            images.push_back(std::move(*image));
        }
    } catch (const MovieDecoderError& e) {
        ADD_FAILURE() << e.what();
    }
    return images;
}

// The user records, connects a sealed bucket, disconnects it as the
// storage page does and adds a sealed folder: the first recording plays
// whole through the app's frame reader before and after the folder came,
// its key sealed again for the folder.
TEST_F(OfflineRealRecorderTest, ARecordingPlaysWholeAfterTheUserSwitchedFromABucketToAFolder) {
    ASSERT_TRUE(haveS3()) << "runs under the rig's s3 label";
    const fs::path root = fs::path(path("data")) / "recordings";
    std::vector<fs::path> folders;
    record(root, 20, folders);
    if (HasFatalFailure()) return;
    const fs::path first = *std::min_element(folders.begin(), folders.end());
    for (const fs::path& folder : folders) FramesChecker().checkRecording(folder, false, {});
    std::map<fs::path, std::vector<QImage>> recorded;
    for (const fs::path& movie : moviesIn(first)) {
        recorded[movie] = everyFrame(movie.string());
        ASSERT_GE(recorded[movie].size(), 2u) << movie;
    }

    QTemporaryDir backendFolder;
    backend::configureBackend(backend::makeLocalBackend(backendFolder.path().toStdString()));
    StorageLocationManager locations(ConfigStore::create("pilvar-offline-real-recorder-switch"));
    cloud::DozaDidIzaduva session(root, cloud::CloudSession::live(), &locations);
    cloud::DozaDidIzaduva::setActive(&session);
    ASSERT_TRUE(testsupport::spinUntil([&] { return session.user().has_value(); }));
    FrameReader reader(root.string(), nullptr, true);
    const std::string password = "Corr3ct-Horse!";
    // One pass of the session's manager, as the app's sync runs it.
    const auto passOnce = [&] {
        const auto manager = session.movieOfflineManager();
        ASSERT_TRUE(manager);
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return !manager->workInProgress(); }, std::chrono::minutes(5)));
        manager->setConfig(pipelineConfig());
        bool done = false;
        manager->scan([&] { done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::minutes(5)));
    };
    // Every frame of the first recording, through the reader's server.
    const auto playsWhole = [&](const std::string& when) {
        SCOPED_TRACE(when);
        for (const auto& [movie, images] : recorded) {
            SCOPED_TRACE(movie.string());
            fs::path playlist = movie;
            playlist.replace_extension(".m3u8");
            const std::vector<QImage> played = everyFrame(SingleMovie::hlsPathMapper(playlist.string()));
            ASSERT_EQ(played.size(), images.size());
            for (std::size_t i = 0; i < images.size(); ++i)
                EXPECT_TRUE(played[i] == images[i]) << "frame " << i;
        }
    };

    const auto bucket = testsupport::settled(session.connectCustomS3(
        testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), testsupport::s3RigEnv("PILVAR_TEST_S3_BUCKET"),
        testsupport::s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"), testsupport::s3RigEnv("PILVAR_TEST_S3_SECRET"),
        password));
    ASSERT_TRUE(bucket.isFulfilled()) << mnemix::errorText(bucket.error());
    passOnce();
    if (HasFatalFailure()) return;
    const Path keyFile((first / "_segs_/enc.key").string());
    ASSERT_TRUE(fs::exists(first / "converted_to_hls"));
    ASSERT_TRUE(DataPackHeader::of(contentOf(keyFile.string()))) << "the pass packed the key";
    EXPECT_EQ(offlineHeaderStorageId(offlinePath(keyFile, "hlsNoEnc")), (*bucket.value())->destinationId());
    playsWhole("connected to the bucket");

    session.removeLocalStorageInfo();
    ASSERT_FALSE(session.movieOfflineManager());
    playsWhole("disconnected");
    // A reader of a start after the disconnection: no manager at all.
    auto afterDisconnection = std::make_unique<FrameReader>(root.string(), nullptr, true);
    ASSERT_FALSE(afterDisconnection->movieOfflineManager());
    playsWhole("started again while disconnected");

    fs::create_directories(path("folder"));
    const auto folder = testsupport::settled(
        session.connectRecordings(std::make_shared<LocalStorage>("Folder", path("folder")), password));
    ASSERT_TRUE(folder.isFulfilled()) << mnemix::errorText(folder.error());
    passOnce();
    if (HasFatalFailure()) return;
    EXPECT_EQ(offlineHeaderStorageId(offlinePath(keyFile, "hlsNoEnc")), (*folder.value())->destinationId());
    playsWhole("connected to the folder");
    // The bucket forgotten as well, and a new start: the folder's key alone
    // opens the recording.
    const std::size_t kept = locations.listDestinations().size();
    ASSERT_TRUE(session.removeStorage((*bucket.value())->id()));
    ASSERT_EQ(locations.listDestinations().size(), kept - 1);
    FrameReader later(root.string(), nullptr, true);
    ASSERT_EQ(later.movieOfflineManager(), session.movieOfflineManager());
    playsWhole("started again with the bucket forgotten");
}

}  // namespace
}  // namespace mnemix::offline
