// test-labels: display slow threads
// The outline of a tagged area over its recorded frame, for tags the real
// recorder stored, the screens read from its activity database off the
// main thread: a moment without data asks for no screens, one without the
// crop values shows nothing, a new moment hides the old outline at once,
// and the answer for a moment no longer shown never draws over the next.
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>
#include <atomic>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "monitor/SystemMonitor.h"
#include "tags/CropData.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/FrameTagOverlay.h"
#include "tags/crop/TaggedMomentOverlay.h"
#include "ui/FrameOverlay.h"

using namespace std::chrono_literals;
using namespace tavrinox;
using mnemix::Date;

namespace {

class TaggedMomentOverlayTest : public testsupport::RecorderTagsFixture {};

TEST_F(TaggedMomentOverlayTest, CropOfTheShownMomentOnly) {
    if (HasFatalFailure()) return;
    const auto reader = recordedFrames(2);
    if (!reader) return;
    const auto link = recorder.link;
    const Date date = dateOfFrame(reader->currentResult().frames[1]);

    // A tag of an area on the recorded frame, stored by the recorder.
    TagMakerServices services;
    services.recorder = [link] { return link; };
    TagMaker maker(services);
    CropData crop;
    crop.date = date;
    const std::vector<QRectF> screens = currentScreenFrames();
    crop.setScreens(screens);
    crop.setRect(QRectF(200, 150, 480, 270));
    bool stored = false;
    ASSERT_TRUE(maker.sendTag(crop, mnemix::TagType::tag, std::nullopt, [&](bool ok) { stored = ok; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    const auto tagged = storedMoments();
    ASSERT_EQ(tagged.size(), 1u);
    const mnemix::TaggedMoment moment = tagged[0];

    // The real query of the recorder's database, counted.
    mnemix::SystemMonitor::shared().openRO(root / "app.db");
    std::atomic<int> queries{0};
    const auto screenFrames = [&queries](Date at) {
        ++queries;
        return mnemix::ActivityQueries(mnemix::SystemMonitor::shared().db()).getScreenFramesAt(at);
    };
    ASSERT_EQ(screenFrames(date), screens) << "the recorder stored the screens of its frames";
    queries = 0;

    // The recorded frame, with the overlay over it.
    const QImage picture = decodedFrame(*reader, date);
    ASSERT_FALSE(picture.isNull());
    QLabel shownFrame;
    shownFrame.setFixedSize(picture.size().scaled(800, 500, Qt::KeepAspectRatio));
    shownFrame.setPixmap(QPixmap::fromImage(picture.scaled(shownFrame.size())));
    auto* layout = new QVBoxLayout(&shownFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* overlay = new TaggedMomentOverlay(&shownFrame, screenFrames);
    layout->addWidget(overlay);
    shownFrame.setWindowTitle("Tagged moment");
    shownFrame.show();
    shownFrame.raise();
    shownFrame.activateWindow();
    auto* outline = testsupport::namedChild<FrameTagOverlay>(*overlay, "frameTagOverlay");

    overlay->setMoment(moment);
    EXPECT_FALSE(outline->isVisible());
    ASSERT_TRUE(testsupport::spinUntil([&] { return outline->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(queries, 1);
    const QRectF box = RecordedScreens::screensBoundingRect(screens);
    EXPECT_EQ(outline->screenBBox(), box);
    EXPECT_EQ(outline->cropRect(),
              CropData::fromData(*moment.data, screens)->imageRect(box.width(), box.height(), false));
    EXPECT_NEAR(outline->width() / double(outline->height()), box.width() / box.height(), 0.02);
    // The outline's red on the area's left edge, the frame beside it.
    const QImage drawn = shownFrame.grab().toImage();
    const QRectF area = outline->cropWidgetRect();
    const auto pixel = [&](double x) {
        return drawn.pixelColor(outline->mapTo(&shownFrame, QPointF(x, area.center().y()).toPoint()));
    };
    EXPECT_GT(pixel(area.left() + 1).red(), 190);
    EXPECT_LT(pixel(area.left() + 1).green(), 110);
    EXPECT_NE(pixel(area.left() + 6), pixel(area.left() + 1));
    testsupport::spin(500);
    testsupport::saveScreenshot(shownFrame, "TaggedMomentOverlayTest/area-on-its-frame");

    struct Case {
        const char* name;
        std::optional<mnemix::TaggedMoment> moment;
        int queries;
    };
    mnemix::TaggedMoment noData = moment;
    noData.data.reset();
    mnemix::TaggedMoment noCrop = moment;
    noCrop.data =
        mnemix::TaggedMoment::DataMap{{"title", "no area"}, {"screens", moment.data->at("screens")}};
    const Case cases[] = {
        {"no moment", std::nullopt, 0},
        {"no data", noData, 0},
        {"no crop values", noCrop, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlay->setMoment(moment);
        ASSERT_TRUE(testsupport::spinUntil([&] { return outline->isVisible(); }, testsupport::hangGuard));
        queries = 0;
        // The old outline goes at once, and the new moment shows none.
        overlay->setMoment(c.moment);
        EXPECT_FALSE(outline->isVisible());
        testsupport::spin(500);
        EXPECT_EQ(queries, c.queries);
        EXPECT_FALSE(outline->isVisible());
    }

    // The first moment's answer comes after the second was given: dropped.
    queries = 0;
    overlay->setMoment(moment);
    overlay->setMoment(noData);
    ASSERT_TRUE(testsupport::spinUntil([&] { return queries == 1; }, testsupport::hangGuard));
    testsupport::spin(500);
    EXPECT_FALSE(outline->isVisible()) << "the last moment has no area";
    testsupport::spin(300);
    testsupport::saveScreenshot(shownFrame, "TaggedMomentOverlayTest/next-moment-without-area");
}

}  // namespace
