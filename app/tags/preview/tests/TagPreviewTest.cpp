// test-labels: display slow threads
// The timeline's preview card over tags the real recorder stored at its own
// recorded frames: each kind's icon and name (a call's own label), title
// and notes, the frame of the moment, and the frame request of a moment
// left quickly cancelled before the next one starts.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "frames/FrameImageCache.h"
#include "menubar/ToggleMenuItem.h"
#include "tags/CropData.h"
#include "tags/capture/TagMaker.h"
#include "tags/preview/TagPreviewController.h"
#include "tags/support/TaggingImages.h"

using namespace std::chrono_literals;
using namespace tavrinox;
using mnemix::Date;

namespace {

QString text(QWidget& card, const char* name) {
    return testsupport::namedChild<QLabel>(card, name)->text();
}

// The shape of an icon at 20 by 20: where it is not clear.
std::vector<bool> shape(const QImage& image) {
    const QImage small = image.convertToFormat(QImage::Format_ARGB32)
                             .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::vector<bool> opaque;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) opaque.push_back(small.pixelColor(x, y).alpha() > 128);
    return opaque;
}

// Pixels where two icons' shapes differ; scaling leaves a few at the edges.
int shapeDifference(const QImage& a, const QImage& b) {
    const auto x = shape(a), y = shape(b);
    if (x.size() != y.size()) return 400;
    int differ = 0;
    for (std::size_t i = 0; i < x.size(); ++i) differ += x[i] != y[i];
    return differ;
}

QColor centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class TagPreviewTest : public testsupport::RecorderTagsFixture {};

TEST_F(TagPreviewTest, KindTitleNotesAndTheRecordedFrame) {
    if (HasFatalFailure()) return;
    const auto recorded = recordedFrames(6);
    if (!recorded) return;
    mnemix::FrameReader& reader = *recorded;
    const auto link = recorder.link;
    const std::vector<std::int64_t> frames = reader.currentResult().frames;

    // A purchase with a title and notes on one recorded frame, a like
    // without data on another, both stored by the recorder.
    TagMakerServices services;
    services.recorder = [link] { return link; };
    TagMaker maker(services);
    CropData purchase;
    purchase.date = dateOfFrame(frames[1]);
    purchase.setScreens(currentScreenFrames());
    purchase.setRect(QRectF(100, 100, 300, 200));
    purchase.setTitle("Espresso machine");
    purchase.setNotes("the red one");
    int stored = 0;
    ASSERT_TRUE(
        maker.sendTag(purchase, mnemix::TagType::purchase, std::nullopt, [&](bool ok) { stored += ok; }));
    maker.tagLike(dateOfFrame(frames[4]), [&](bool ok) { stored += ok; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored == 2; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);

    // The moments as the timeline builds them, with a call beside them.
    MomentSources sources;
    sources.tagged = moments("tag:shopping");
    for (const auto& like : moments("tag:like")) sources.tagged.push_back(like);
    ASSERT_EQ(sources.tagged.size(), 2u);
    MomentCall call;
    call.startDate = dateOfFrame(frames[2]);
    call.endDate = dateOfFrame(frames[3]);
    call.title = "Standup";
    call.appName = "Zoom";
    sources.calls = {call};
    const auto built = buildMoments(sources, frames);
    ASSERT_EQ(built.size(), 3u);
    const TimelineMoment& shopping = built[0];
    const TimelineMoment& zoom = built[1];
    const TimelineMoment& liked = built[2];

    QWidget host;
    host.setObjectName("timeline");
    host.resize(360, 330);
    host.setStyleSheet("background: #2a2d3a;");
    auto* card = new TagPreviewController([&]() -> mnemix::FrameReader& { return reader; }, &host);
    card->move(40, 20);
    card->show();
    host.show();

    struct Case {
        const char* name;
        const TimelineMoment& moment;
        const char* icon;
        QString type, title, notes;
    };
    const Case cases[] = {
        {"no data", liked, "tagging_like1", "Like", "--", ""},
        {"purchase", shopping, "tagging_shopping1", "Purchase", "Espresso machine", "the red one"},
        {"call", zoom, "tagging_video1", "Zoom Call", "Standup", ""},
    };
    auto* frameImage = testsupport::namedChild<QLabel>(*card, "frameImage");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card->show(c.moment);
        EXPECT_EQ(text(*card, "typeLabel"), c.type);
        EXPECT_EQ(text(*card, "titleLabel"), c.title);
        EXPECT_EQ(text(*card, "notesLabel"), c.notes);
        const QImage icon = testsupport::namedChild<QLabel>(*card, "typeIcon")->pixmap().toImage();
        const QImage named = taggingImage(c.icon);
        if (named.isNull())
            EXPECT_TRUE(icon.isNull());
        else {
            EXPECT_LE(shapeDifference(icon, named), 12);
            const QImage other =
                taggingImage(c.icon == std::string("tagging_like1") ? "tagging_tag1" : "tagging_like1");
            EXPECT_GT(shapeDifference(icon, other), 40) << "another kind's icon is told apart";
        }
        EXPECT_TRUE(frameImage->pixmap().isNull()) << "the last moment's frame is cleared at once";
        ASSERT_TRUE(
            testsupport::spinUntil([&] { return !frameImage->pixmap().isNull(); }, testsupport::hangGuard));
        const QImage shown = frameImage->pixmap().toImage();
        EXPECT_LE(shown.width(), frameImage->width());
        EXPECT_LE(shown.height(), frameImage->height());
        EXPECT_TRUE(testsupport::namedChild<BusyIndicator>(*card, "indicator")->isAnimating());
    }
    testsupport::spin(300);
    testsupport::saveScreenshot(host, "TagPreviewTest/call-over-its-frame");
    card->show(shopping);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !frameImage->pixmap().isNull(); }, testsupport::hangGuard));
    testsupport::spin(300);
    testsupport::saveScreenshot(host, "TagPreviewTest/purchase-over-its-frame");

    // Moving on quickly: the first request is cancelled before the second
    // starts, and only the second moment's frame shows, also later.
    std::vector<int> pendingAtStart;
    const auto counting = QObject::connect(&FrameImageCache::shared(), &FrameImageCache::loadStarting,
                                           [&](int pending) { pendingAtStart.push_back(pending); });
    TimelineMoment first = liked, second = liked;
    first.date = dateOfFrame(frames[0]);
    second.date = dateOfFrame(frames[5]);
    card->show(first);
    card->show(second);
    QObject::disconnect(counting);
    EXPECT_EQ(pendingAtStart, (std::vector<int>{0, 0}));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !frameImage->pixmap().isNull(); }, testsupport::hangGuard));
    testsupport::spin(1500);
    // The second frame, decoded on its own, at the card's size.
    const QImage expected = decodedFrame(reader, second.date);
    ASSERT_FALSE(expected.isNull());
    const QColor want = centre(expected), got = centre(frameImage->pixmap().toImage());
    const int apart = std::abs(want.hue() - got.hue());
    EXPECT_LT(std::min(apart, 360 - apart), 12)
        << want.name().toStdString() << " " << got.name().toStdString();
}

}  // namespace
