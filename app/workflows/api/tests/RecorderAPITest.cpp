// test-labels: display
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <mutex>

#include "../../../timeline/details/tests/DetailsFixture.h"
#include "APIBusRig.h"
#include "LogCapture.h"
#include "RecorderMovies.h"
#include "Screenshots.h"
#include "framekit/FrameReader.h"
#include "framekit/PtsCache.h"
#include "framekit/tests/PtsFixture.h"
#include "monitor/ActivityQueries.h"
#include "moviechunks/HLSConversion.h"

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

// A movie of `seconds` showing the picture, as the recorder writes one.
void makePictureMovie(const QImage& picture, const std::string& movie) {
    const std::string png = movie + ".png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png)));
    const std::string ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    const auto made = mnemix::hls::runCmd(ffmpeg, {"-nostdin",  "-v",
                                                   "error",     "-loop",
                                                   "1",         "-i",
                                                   png,         "-t",
                                                   "1",         "-r",
                                                   "60",        "-c:v",
                                                   "libx264",   "-preset",
                                                   "ultrafast", "-qp",
                                                   "0",         "-bf",
                                                   "0",         "-pix_fmt",
                                                   "yuv444p",   "-video_track_timescale",
                                                   "600",       movie},
                                          std::chrono::seconds(120));
    ASSERT_EQ(made.rc, 0) << made.description();
}

// Two screens side by side, the first left of the origin; the frame holds
// both at half size. The focused browser window sits on the second screen.
TEST(RecorderFrameTextTest, TheFocusedWindowsTextTitleAndAddress) {
    detailstest::AppDatabase activity;
    activity.addApp(2, detailstest::browserId, "Browser");
    auto browser = detailstest::window(2, 2, 22, 0);
    browser.bounds = QRectF(200, 100, 800, 300);
    browser.focus = true;
    browser.focusHistory = detailstest::focusStore({{activity.at.addingTimeInterval(-600), true}});
    activity.addWindow(browser);
    activity.execute("update ApplicationWindow set name = 'Plans - Browser' where id = 2");
    activity.setWindowOrder({2});
    activity.addTab({"https://example.org/untitled", std::nullopt, 2, 0, true, std::nullopt});
    mnemix::ActivityQueries::setScreenSetupReader([](mnemix::Date at, mnemix::sql::Database&) {
        return mnemix::ActivityQueries::ScreenSetup{at,
                                                    {QRectF(-1280, 0, 1280, 800), QRectF(0, 0, 1280, 800)}};
    });

    QImage picture(1280, 400, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.fillRect(QRect(0, 0, 740, 400), Qt::darkGray);  // the first screen and the desktop
        QFont font("DejaVu Sans");
        font.setPixelSize(30);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The window's part: x (200 + 1280) / 2, y 100 / 2, 400 × 150 pixels.
        painter.drawText(QRect(760, 70, 380, 50), Qt::AlignLeft | Qt::AlignVCenter, "Quarterly plan");
        painter.drawText(QRect(760, 130, 380, 50), Qt::AlignLeft | Qt::AlignVCenter, "Budget is late");
    }
    ptsfixture::Folder folder;
    mnemix::PtsCache::shared().removeAllObjects();
    const std::int64_t first = std::llround(activity.at.timeIntervalSince1970() * 600);
    folder.pts("rec/frames.pts", {first, first + 10, first + 20});
    makePictureMovie(picture, folder.path() + "/rec/movie-high-1280x400.mov");
    auto recorder = std::make_shared<CountingRecorder>();
    mnemix::FrameReader reader(folder.path(), recorder, /*loadOnInit=*/true);

    extensionapi::ExtensionAPI::Services services;
    services.frameReader = [&]() -> mnemix::FrameReader& { return reader; };
    services.activityDB = [&] { return activity.pool; };
    apitest::APIBusRig rig(PILVAR_TEST_FIXTURES, std::move(services));
    testsupport::LogCapture log;
    const auto ocr = [&](const std::string& name) {
        return json{{"name", name}, {"method", "recorder.getFrameOCR"}, {"data", {{"position", first}}}};
    };
    const json text = rig.send({{"groups", {{ocr("text")}}}});
    EXPECT_EQ(text["text"]["text"], "Quarterly plan\nBudget is late") << text["text"];
    EXPECT_EQ(text["text"]["position"], first);
    EXPECT_EQ(text["text"]["appName"], "Browser");
    EXPECT_EQ(text["text"]["bundleID"], detailstest::browserId);
    // The visit has no title: the window's, with the visit's address.
    EXPECT_EQ(text["text"]["title"], "Plans - Browser");
    EXPECT_EQ(text["text"]["url"], "https://example.org/untitled");
    EXPECT_FALSE(text["text"].contains("appIcon"));
    EXPECT_TRUE(log.contains("Extension EXT-PRIVATE reads the text of a recorded frame"));
    testsupport::saveScreenshot(picture, "RecorderFrameTextTest/frame");

    // Only a window at least 100 points high is read.
    for (const auto& [height, found] : {std::pair{99.0, false}, {100.0, true}}) {
        activity.execute("update ApplicationWindow set bounds = ? where id = 2",
                         {mnemix::boundsJSON(QRectF(200, 100, 20, height))});
        const json answer = rig.send({{"groups", {{ocr("short")}}}});
        if (found) {
            EXPECT_TRUE(answer["short"].contains("text")) << height << answer["short"];
        } else {
            EXPECT_EQ(
                answer["short"],
                json({{"error", "notFound(\"No suitable focused window at sepcified date/position\")"}}));
        }
    }
    mnemix::ActivityQueries::setScreenSetupReader({});
}

}  // namespace
