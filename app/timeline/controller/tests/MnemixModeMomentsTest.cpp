// test-labels: display
// The moments of the player's span on the real controller and window, with
// real input: their marks, the hint and tagged-area outline of the shown
// moment, a mark's preview, and the keys that step through moments or
// delete a frame.

#include "MomentsFixture.h"
#include "NamedChild.h"
#include "menubar/ToggleMenuItem.h"

namespace {

using namespace momentstest;

QString previewText(QWidget* preview, const char* label) {
    return testsupport::namedChild<QLabel>(preview, label)->text();
}

// The marks sit at the moments' frames; the shown moment pins its mark,
// says what it is and outlines its tagged area on the right pixels.
TEST_F(TimelineMomentsTest, HintPinAndOutlineOfTheShownMoment) {
    ASSERT_NO_FATAL_FAILURE(openOnMoments());
    EXPECT_EQ(scale()->marks()[0], (SliderMark{Style::heart, 3.0 / 9, 3.0 / 9}));
    EXPECT_EQ(scale()->marks()[1], (SliderMark{Style::todo, 7.0 / 9, 7.0 / 9}));
    auto* player = controller->framePlayer();

    player->pauseAndSeek(3);
    ASSERT_TRUE(testsupport::spinUntil([&] { return hintText() == "This frame was liked.\nNote: lunch"; }))
        << hintText().toStdString();
    EXPECT_EQ(pinned(), 0);
    FrameTagOverlay* overlay = tagOverlay();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->cropRect(), QRectF(100, 100, 400, 300));
    EXPECT_EQ(overlay->screenBBox(), QRectF(0, 0, 1440, 900));
    // y up from the bottom of the screen: the area's top is 900 − 400 down;
    // each number in whole points, halves away from zero.
    const QRectF crop = overlay->cropWidgetRect();
    const double fx = overlay->width() / 1440.0, fy = overlay->height() / 900.0;
    const double y = std::round(100 * fy), h = std::round(300 * fy);
    EXPECT_EQ(crop, QRectF(std::round(100 * fx), overlay->height() - y - h, std::round(400 * fx), h));

    const QImage shot = window->grab().toImage();
    uitest::shot(shot, "TimelineMomentsTest/liked-frame");
    const auto pixel = [&](QPointF inOverlay) {
        return QColor(shot.pixel(overlay->mapTo(window.get(), inOverlay.toPoint())));
    };
    // The outline is 2 wide inside the area, in its red.
    const QColor outline = FrameTagOverlay::outlineColor();
    EXPECT_NEAR(outline.redF(), 0.9690641, 1e-3);
    EXPECT_NEAR(outline.greenF(), 0.22440064, 1e-3);
    EXPECT_EQ(outline.blue(), 0);
    EXPECT_NEAR(outline.alphaF(), 0.8477938, 1e-3);
    for (const double x : {crop.left(), crop.left() + 1, crop.right() - 1}) {
        const QColor edge = pixel({x, crop.center().y()});
        EXPECT_GT(edge.red(), 190) << x << " " << edge.name().toStdString();
        EXPECT_LT(edge.green(), 110) << x << " " << edge.name().toStdString();
        EXPECT_LT(edge.blue(), 70) << x << " " << edge.name().toStdString();
    }
    for (const double x : {crop.left() - 1, crop.left() + 3}) {
        const QColor beside = pixel({x, crop.center().y()});
        EXPECT_FALSE(beside.red() > 190 && beside.green() < 110 && beside.blue() < 70)
            << x << " is no outline: " << beside.name().toStdString();
    }
    const QColor inside = pixel(crop.center());
    const QColor outside = pixel({crop.right() + 30, crop.center().y()});
    EXPECT_GT(inside.lightness(), outside.lightness()) << "the frame around the area is dimmed";

    player->pauseAndSeek(5);
    ASSERT_TRUE(testsupport::spinUntil([&] { return hintText().isEmpty() && !pinned(); }));
    EXPECT_FALSE(overlay->isVisible());

    player->pauseAndSeek(7);
    ASSERT_TRUE(testsupport::spinUntil([&] { return hintText() == "This frame was marked as TODO."; }));
    EXPECT_EQ(pinned(), 1);
    EXPECT_FALSE(overlay->isVisible()) << "no data, no outline";
    uitest::shot(window->grab().toImage(), "TimelineMomentsTest/todo-frame");
}

// Resting on a mark previews its moment above it; clicking the mark shows
// the moment's frame.
TEST_F(TimelineMomentsTest, MarkPreviewAndOpen) {
    ASSERT_NO_FATAL_FAILURE(openOnMoments());
    auto* player = controller->framePlayer();
    player->pauseAndSeek(0);
    MnemixScaleView* marks = scale();
    const QPoint todoMark(
        MnemixScaleView::overhang + static_cast<int>(std::lround(7.0 / 9 * marks->bounds().width())), 10);
    auto* preview = testsupport::namedChild<QWidget>(controller->view(), "tagPreview");
    uitest::pointerInto(*marks, todoMark);
    ASSERT_TRUE(testsupport::spinUntil([&] { return preview->isVisible(); }));
    // A to-do without data: its kind's name, no title, no notes.
    EXPECT_EQ(previewText(preview, "typeLabel"), "Todo");
    EXPECT_EQ(previewText(preview, "titleLabel"), "--");
    EXPECT_EQ(previewText(preview, "notesLabel"), "");
    // No movie holds the fixture's frames: no picture, the spinner turning.
    testsupport::spin(300);
    EXPECT_TRUE(testsupport::namedChild<QLabel>(preview, "frameImage")->pixmap().isNull());
    EXPECT_TRUE(testsupport::namedChild<BusyIndicator>(preview, "indicator")->isAnimating());
    const int markX = marks->mapTo(controller->view(), todoMark).x();
    EXPECT_NEAR(preview->geometry().center().x(), markX, 12) << "the preview sits over its mark";
    uitest::shot(window->grab().toImage(), "TimelineMomentsTest/todo-preview");

    uitest::click(*marks, todoMark);
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameIndex() == 7; }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return hintText() == "This frame was marked as TODO."; }));
    uitest::pointerAway();
    EXPECT_TRUE(testsupport::spinUntil([&] { return !preview->isVisible(); }));
}

// A call's mark opens the call's moment and its details.
TEST_F(TimelineMomentsTest, ACallMarkOpensTheCallDetails) {
    int shows = 0;
    // A Zoom call over the fifth and sixth frame (read on the main thread).
    customize = [this, base = customize, &shows](MnemixModeServices& services) {
        base(services);
        services.showCallDetails = [&shows] { ++shows; };
        services.calls = [this] {
            const auto& frames = reader->currentResult().frames;
            if (frames.size() < 6) return std::vector<MomentCall>{};
            MomentCall call;
            call.startDate = dateOfFrame(frames[4]);
            call.endDate = dateOfFrame(frames[5]);
            call.appName = "Zoom";
            return std::vector<MomentCall>{call};
        };
    };
    config->setCallDetailsEnabled(false);
    expectedMarks = 3;
    ASSERT_NO_FATAL_FAILURE(openOnMoments());
    auto* player = controller->framePlayer();
    player->pauseAndSeek(0);
    const int before = shows;
    MnemixScaleView* marks = scale();
    // Its badge sits in the middle of the frames it covers.
    const QPoint callMark(
        MnemixScaleView::overhang + static_cast<int>(std::lround(4.5 / 9 * marks->bounds().width())), 10);
    uitest::pointerInto(*marks, callMark);
    auto* preview = testsupport::namedChild<QWidget>(controller->view(), "tagPreview");
    ASSERT_TRUE(testsupport::spinUntil([&] { return preview->isVisible(); }));
    EXPECT_EQ(previewText(preview, "typeLabel"), "Zoom Call");
    EXPECT_EQ(previewText(preview, "titleLabel"), "Zoom Call");
    uitest::click(*marks, callMark);
    ASSERT_TRUE(testsupport::spinUntil([&] { return player->frameIndex() == 4; }));
    EXPECT_TRUE(config->callDetailsEnabled());
    EXPECT_TRUE(testsupport::spinUntil([&] { return shows > before; }));
    uitest::shot(window->grab().toImage(), "TimelineMomentsTest/call-mark-opened");
    // Opened again, the details stay on.
    uitest::click(*marks, callMark);
    testsupport::spin(200);
    EXPECT_TRUE(config->callDetailsEnabled());
}

// Shift+arrows step from moment to moment by the pinned mark, else from the
// shown frame; Ctrl+Backspace (the Delete key of a Mac keyboard) deletes
// the shown frame.
TEST_F(TimelineMomentsTest, KeysStepThroughMomentsAndDeleteAFrame) {
    ASSERT_NO_FATAL_FAILURE(openOnMoments());
    auto* player = controller->framePlayer();
    player->pauseAndSeek(5);
    const auto press = [&](const char* keys, const std::function<bool()>& done) {
        SCOPED_TRACE(keys);
        uitest::key(keys);
        EXPECT_TRUE(testsupport::spinUntil(done)) << keys;
    };
    press("shift+Right", [&] { return player->frameIndex() == 7 && pinned() == 1; });
    press("shift+Left", [&] { return player->frameIndex() == 3 && pinned() == 0; });
    // Nothing before the first moment: the key passes on and the frame
    // stays; the next key shows it was read.
    uitest::key("shift+Left");
    press("Right", [&] { return player->frameIndex() == 4; });
    press("shift+Left", [&] { return player->frameIndex() == 3; });

    const std::int64_t shown = *player->currentFrame();
    press("ctrl+BackSpace", [&] { return player->frameCount() == 9; });
    EXPECT_EQ(std::count(player->allFrames().begin(), player->allFrames().end(), shown), 0);
    EXPECT_EQ(std::count(reader->currentResult().frames.begin(), reader->currentResult().frames.end(), shown),
              0);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].first, "Frame deleted!");
    EXPECT_EQ(statuses[0].second, 1.0);
}

// The strip asks for the shown frame's date: none once right after the
// first launch, the frame's date afterwards.
TEST_F(TimelineMomentsTest, FirstAskForTheFrameDateAfterLaunchGetsNone) {
    recordFrames(10, noon());
    makeController();
    // Launch without the refresh, so the strip has not asked yet.
    controller->launch(true, MnemixMode::regular(), false);
    auto* player = controller->framePlayer();
    player->setAllFrames(reader->currentResult().frames);
    player->pauseAndSeek(2);
    EXPECT_FALSE(controller->currentFrameDate().has_value());
    EXPECT_EQ(controller->currentFrameDate(), dateOfFrame(reader->currentResult().frames[2]));
}

}  // namespace
