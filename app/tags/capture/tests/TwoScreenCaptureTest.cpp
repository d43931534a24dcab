// test-labels: display twoscreens slow
// An area capture on two side-by-side RandR screens with the real recorder:
// the stored tag holds the crop in the main screen's points from its
// bottom-left corner (y up) and both screens' frames, and the timeline's
// tag overlay outlines it, and strokes its drawing, on the right pixels of
// a frame of both screens.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <filesystem>

#include "../../../tests/RealRecorderRun.h"
#include "EventLoop.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "db/DBStorage.h"
#include "monitor/ActivityQueries.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/CropEditor.h"
#include "tags/crop/FrameTagOverlay.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TwoScreenCaptureTest : public fakerecorder::RendezvousFixture {};

TEST_F(TwoScreenCaptureTest, StoredCropIsInTheSystemsCoordinatesAndOutlinedOnItsPixels) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the rig's two screens";
    const fs::path root = fs::path(path("data")) / "recordings";
    fs::create_directories(root);
    fakerecorder::RealRecorderRun recorder;
    const std::string output = path("recorder.out");
    recorder.start(prefix(), root, 0.5, script("recorder", recorder.launchCommand(output)), output);
    if (HasFatalFailure()) return;

    QWidget button;
    button.setWindowFlag(Qt::FramelessWindowHint);
    button.setGeometry(800, 900, 64, 64);
    button.show();
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "1500", "5"}));
    tavrinox::TagMakerServices services;
    auto link = recorder.link;
    services.recorder = [link] { return link; };
    services.timelineOnMainScreen = [] { return false; };
    tavrinox::TagMaker maker(services);
    services.openCropEditor = [&](std::shared_ptr<tavrinox::CropData> crop) {
        tavrinox::CropEditorServices editing;
        editing.floatingButtonWindow = [&] { return &button; };
        editing.floatingButtonFrame = [&]() -> std::optional<QRect> { return button.geometry(); };
        editing.sendTag = [&maker](const tavrinox::CropData& c) {
            return maker.sendTag(c, mnemix::TagType::capture, std::nullopt);
        };
        (new tavrinox::CropEditorWindow(std::move(crop), editing))->show();
    };
    maker.setServices(services);
    // 200 up from the bottom of the main (left) screen.
    maker.capture(QRectF(100, 200, 300, 150));

    std::optional<mnemix::ActivityQueries::TaggedMoment> stored;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            auto pool = mnemix::DBStorage::open(root / "app.db", true);
            if (!pool) return false;
            for (auto& m : mnemix::ActivityQueries(pool).getTaggedMoments())
                if (m.type == "tag:moment") stored = m;
            return stored.has_value();
        },
        testsupport::hangGuard))
        << fakerecorder::readAll(output);
    recorder.stop();
    ASSERT_TRUE(stored->data);
    const auto& data = *stored->data;
    EXPECT_EQ(data.at("screens"), "[[[0,0],[960,1080]],[[960,0],[960,1080]]]");
    EXPECT_EQ(data.at("screen"), "0");
    EXPECT_EQ(data.at("cropRectX"), "100.0");
    EXPECT_EQ(data.at("cropRectY"), "200.0");

    // The timeline's overlay over a frame of both screens, 1920 x 1080.
    const std::vector<QRectF> screens{{0, 0, 960, 1080}, {960, 0, 960, 1080}};
    const auto crop = tavrinox::CropData::fromData(data, screens);
    ASSERT_TRUE(crop);
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(Qt::darkBlue);
    QWidget timeline;
    timeline.resize(1920, 1080);
    tavrinox::FrameTagOverlay overlay(&timeline);
    overlay.setObjectName("frameTagOverlay");
    overlay.setGeometry(0, 0, 1920, 1080);
    overlay.setScreenBBox(QRectF(0, 0, 1920, 1080));
    overlay.setCropRect(crop->imageRect(1920, 1080, false));
    overlay.show();
    // y down: the crop's top is 1080 - 350 from the top.
    EXPECT_EQ(overlay.cropWidgetRect(), QRectF(100, 730, 300, 150));
    QImage shot = frame;
    {
        QPainter painter(&shot);
        // The overlay alone over the frame, without a background of its own.
        overlay.render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    testsupport::saveScreenshot(shot, "TwoScreenCaptureTest/outlined-on-the-frame");
    // The outline runs just outside the crop; inside and far away the frame
    // shows through (the outside only dimmed).
    const QColor edge = shot.pixelColor(99, 800);
    EXPECT_NE(edge, frame.pixelColor(99, 800));
    EXPECT_EQ(shot.pixelColor(250, 800), frame.pixelColor(250, 800));
    EXPECT_NE(shot.pixelColor(250, 700), shot.pixelColor(250, 800)) << "above the crop is dimmed";

    // A drawing stored with the tag is stroked in the pen's orange over the
    // crop (its points are the crop's, y up).
    QPainterPath pen;
    pen.moveTo(20, 20);
    pen.lineTo(200, 120);
    auto drawn = data;
    drawn["pathData"] = tavrinox::encodePathData(pen);
    const auto withDrawing = tavrinox::CropData::fromData(drawn, screens);
    ASSERT_TRUE(withDrawing);
    overlay.setDrawPath(withDrawing->path());
    QImage marked = frame;
    {
        QPainter painter(&marked);
        overlay.render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    testsupport::saveScreenshot(marked, "TwoScreenCaptureTest/drawing-on-the-frame");
    // The line's middle (110, 70) in the crop: 100 + 110 across, 880 - 70 down.
    const QColor middle = marked.pixelColor(210, 810);
    EXPECT_GT(middle.red(), 240) << middle.name().toStdString();
    EXPECT_NEAR(middle.green(), 128, 10) << middle.name().toStdString();
    EXPECT_LT(middle.blue(), 20) << middle.name().toStdString();
}

}  // namespace
