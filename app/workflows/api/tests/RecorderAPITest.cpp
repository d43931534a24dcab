// test-labels: display
#include <gtest/gtest.h>

#include <QImage>
#include <mutex>

#include "APIBusRig.h"
#include "LogCapture.h"
#include "RecorderMovies.h"
#include "Screenshots.h"
#include "framekit/FrameReader.h"
#include "framekit/PtsCache.h"
#include "framekit/tests/PtsFixture.h"

using nlohmann::json;
using namespace tavrinox;

namespace {

// The recorder's side of the frame reader: notes each update it is asked
// for and has no new frames.
class CountingRecorder : public mnemix::RecorderCommunicable {
public:
    void flush(std::function<void()> onCompletion) override { onCompletion(); }
    void getFramesSince(bool flush, bool screenShot, std::int64_t, FramesCompletion onCompletion) override {
        {
            std::lock_guard lock(mutex);
            asked.emplace_back(flush, screenShot);
        }
        onCompletion({}, {}, {}, {});
    }
    std::vector<std::pair<bool, bool>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(asked, {});
    }
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> asked;
};

json frameRequest(const std::string& name, const json& data) {
    return {{"name", name}, {"method", "recorder.getFrame"}, {"data", data}};
}

// One recording of three frames (1000, 2000, 3000) in a 320 × 200 movie.
class RecorderAPITest : public ::testing::Test {
protected:
    void SetUp() override {
        mnemix::PtsCache::shared().removeAllObjects();
        folder.pts("rec/frames.pts", {1000, 2000, 3000});
        testsupport::makeRecorderMovie(folder.path() + "/rec/movie-high-320x200.mov", 320, 200, 1);
        reader = std::make_unique<mnemix::FrameReader>(folder.path(), recorder, /*loadOnInit=*/true);
    }
    ptsfixture::Folder folder;
    std::shared_ptr<CountingRecorder> recorder = std::make_shared<CountingRecorder>();
    std::unique_ptr<mnemix::FrameReader> reader;
};

TEST_F(RecorderAPITest, FramesByPositionAndTheirUpdates) {
    extensionapi::ExtensionAPI::Services services;
    services.frameReader = [this]() -> mnemix::FrameReader& { return *reader; };
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, std::move(services));
    testsupport::LogCapture log;

    const json exact =
        rig.send({{"groups",
                   {{frameRequest("exact", {{"position", 2000}}),
                     frameRequest("between", {{"position", 1500}}),
                     frameRequest("oldest", {{"position", 1000}}),
                     frameRequest("both", {{"position", 2000}, {"timestamp", 1.0}}),
                     frameRequest("badTimestamp", {{"position", 2000}, {"timestamp", "now"}}),
                     {{"name", "noData"}, {"method", "recorder.getFrame"}},
                     {{"name", "case"}, {"method", "recorder.GetFrame"}, {"data", json::object()}},
                     {{"name", "bare"}, {"method", "recorder."}, {"data", json::object()}}}}}});
    for (const auto& [name, frame] :
         {std::pair{"exact", 2000}, {"between", 2000}, {"oldest", 1000}, {"both", 2000}}) {
        ASSERT_TRUE(exact[name].contains("position")) << name << exact[name];
        EXPECT_EQ(exact[name]["position"], frame) << name;
        EXPECT_DOUBLE_EQ(exact[name]["timestamp"].get<double>(), frame / 600.0) << name;
    }
    // The high rendition's picture at its full size, as a PNG.
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(exact["exact"]["imageData"]));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    const QImage image = QImage::fromData(png, "PNG");
    EXPECT_EQ(image.size(), QSize(320, 200));
    testsupport::saveScreenshot(image, "RecorderAPITest/frame-2000");
    EXPECT_NE(exact["badTimestamp"]["error"].get<std::string>().find("timestamp"), std::string::npos);
    EXPECT_EQ(exact["noData"], json({{"error", "malformedMessage"}}));
    EXPECT_EQ(exact["case"], json({{"error", "unsupported"}}));
    EXPECT_EQ(exact["bare"], json({{"error", "unsupported"}}));
    // Who read the past is in the log.
    EXPECT_TRUE(log.contains("Extension EXT-PRIVATE reads a recorded frame"));
    // Frames the reader knows need no update.
    EXPECT_TRUE(recorder->take().empty());

    const json later = rig.send({{"groups", {{frameRequest("later", {{"position", 3001}})}}}});
    EXPECT_EQ(later["later"], json({{"error", "notFound(\"No frame at sepcified date/position\")"}}));
    // Long ago: a flush without a screenshot.
    EXPECT_EQ(recorder->take(), (std::vector<std::pair<bool, bool>>{{true, false}}));

    const json newest = rig.send({{"groups", {{frameRequest("newest", json::object())}}}});
    EXPECT_EQ(newest["newest"]["position"], 3000);
    EXPECT_EQ(recorder->take(), (std::vector<std::pair<bool, bool>>{{true, true}}));
}

TEST_F(RecorderAPITest, CallRecordingAsksTheUserFirst) {
    std::mutex mutex;
    std::vector<std::string> recorderCalls;
    bool recorderUp = true;
    extensionapi::ExtensionAPI::Services services;
    services.frameReader = [this]() -> mnemix::FrameReader& { return *reader; };
    services.startCallRecording = [&](std::int32_t pid,
                                      std::function<void(std::optional<std::string>)> reply) {
        std::lock_guard lock(mutex);
        if (!recorderUp) return false;
        recorderCalls.push_back("start " + std::to_string(pid));
        reply(pid == 7 ? std::optional<std::string>("No running app with pid 7") : std::nullopt);
        return true;
    };
    services.stopCallRecording = [&](std::int32_t pid) {
        std::lock_guard lock(mutex);
        if (recorderUp) recorderCalls.push_back("stop " + std::to_string(pid));
    };
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, std::move(services));
    apitest::AlertClicker clicker("RecorderAPITest/call-consent-");
    clicker.answers = {"Don't Allow", "Allow", "Allow"};
    clicker.start();

    const auto call = [](const std::string& name, const std::string& method, const json& data) {
        return json{{"name", name}, {"method", method}, {"data", data}};
    };
    const json results = rig.send({{"groups",
                                    {{call("declined", "recorder.startCallRecording", {{"pid", 4242}})},
                                     {call("allowed", "recorder.startCallRecording", {{"pid", 4242}})},
                                     {call("noApp", "recorder.startCallRecording", {{"pid", 7}})},
                                     {call("stop", "recorder.stopCallRecording", {{"pid", 4242}}),
                                      call("noPid", "recorder.stopCallRecording", json::object()),
                                      {{"name", "stopNoData"}, {"method", "recorder.stopCallRecording"}}}}}});
    EXPECT_EQ(results["declined"],
              json({{"error", "other(\"The user did not allow recording this call\")"}}));
    EXPECT_EQ(results["allowed"], "OK");
    EXPECT_EQ(results["noApp"], json({{"error", "No running app with pid 7"}}));
    EXPECT_EQ(results["stop"], "OK");
    EXPECT_NE(results["noPid"]["error"].get<std::string>().find("pid"), std::string::npos);
    EXPECT_EQ(results["stopNoData"], json({{"error", "malformedMessage"}}));
    ASSERT_EQ(clicker.messages.size(), 3u);
    EXPECT_NE(clicker.messages[0].find("\"EXT-PRIVATE\""), std::string::npos) << clicker.messages[0];
    EXPECT_NE(clicker.messages[0].find("4242"), std::string::npos) << clicker.messages[0];
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(recorderCalls, (std::vector<std::string>{"start 4242", "start 7", "stop 4242"}));
        recorderUp = false;
    }
    // No recorder: stop answers at once all the same.
    const json alone =
        rig.send({{"groups", {{call("stopAlone", "recorder.stopCallRecording", {{"pid", 1}})}}}});
    EXPECT_EQ(alone["stopAlone"], "OK");
}

}  // namespace
