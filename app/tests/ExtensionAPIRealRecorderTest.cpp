// test-labels: display slow
// The recorder family on frames the real recorder writes of the rig's
// screen, reached as the app reaches them: its frame reader asks the
// recorder over the link for what it has not written out yet.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "../workflows/api/tests/APIBusRig.h"
#include "RealRecorderRun.h"
#include "framekit/FrameReader.h"
#include "frames/SharedFrameReader.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class ExtensionAPIRealRecorderTest : public fakerecorder::RendezvousFixture {};

TEST_F(ExtensionAPIRealRecorderTest, FramesOfTheRealRecorder) {
    const fs::path root = fs::path(path("data")) / "recordings";
    fs::create_directories(root);
    fakerecorder::RealRecorderRun recorder;
    const std::string output = path("recorder.out");
    recorder.start(prefix(), root, 0.2, script("recorder", recorder.launchCommand(output)), output);
    recorder.waitForFrames(10);
    if (HasFatalFailure()) return;
    const auto link = recorder.link;

    mnemix::FrameReader reader(root.string(),
                               std::make_shared<tavrinox::RecorderLinkFrameSource>([link] { return link; }),
                               /*loadOnInit=*/true);
    tavrinox::extensionapi::ExtensionAPI::Services services;
    services.frameReader = [&]() -> mnemix::FrameReader& { return reader; };
    apitest::APIBusRig rig(
        fs::path(PILVAR_TEST_FIXTURES) / ".." / ".." / "workflows" / "api" / "tests" / "fixtures",
        std::move(services));
    // Nothing named: the recorder writes out what it holds and grabs the
    // screen, and the newest frame answers.
    const json newest = rig.send(
        {{"groups", {{{{"name", "newest"}, {"method", "recorder.getFrame"}, {"data", json::object()}}}}}});
    ASSERT_TRUE(newest["newest"].contains("position")) << newest["newest"];
    const std::int64_t position = newest["newest"]["position"];
    ASSERT_FALSE(reader.currentResult().frames.empty());
    EXPECT_EQ(position, reader.currentResult().frames.back());
    const QImage image = QImage::fromData(
        QByteArray::fromBase64(QByteArray::fromStdString(newest["newest"]["imageData"])), "PNG");
    EXPECT_EQ(image.size(), QSize(1920, 1080));
    testsupport::saveScreenshot(image, "ExtensionAPIRealRecorderTest/newest-frame");

    // A frame of the list by its position, and one between two frames.
    const auto& list = reader.currentResult().frames;
    ASSERT_GE(list.size(), 3u);
    const std::int64_t middle = list[list.size() / 2];
    const json byPosition = rig.send(
        {{"groups",
          {{{{"name", "exact"}, {"method", "recorder.getFrame"}, {"data", {{"position", middle}}}},
            {{"name", "between"}, {"method", "recorder.getFrame"}, {"data", {{"position", middle - 1}}}}}}}});
    EXPECT_EQ(byPosition["exact"]["position"], middle);
    EXPECT_EQ(byPosition["between"]["position"], middle);

    recorder.stop();
}

}  // namespace
