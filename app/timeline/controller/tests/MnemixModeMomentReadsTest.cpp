// test-labels: display threads
// The reads of the moments and the window history off the main thread, on
// the real controller: answers for a span or a frame the player left are
// dropped. No input tool runs here: it forks, which the thread checker
// does not allow in a threaded process.

#include "MomentsFixture.h"
#include "timeline/details/FrameWindowOverlay.h"
#include "ui/GradientFrame.h"

namespace {

using namespace momentstest;

// A read that comes back after the player moved to another range is
// dropped: only the new range's marks show.
TEST_F(TimelineMomentsTest, ReadForAnOldRangeIsDropped) {
    ASSERT_NO_FATAL_FAILURE(openOnMoments(false));
    const auto& frames = reader->currentResult().frames;
    // Half a second around the frames, clear of rounding at the ends.
    const DateRange first{dateOfFrame(frames[0]).addingTimeInterval(-0.5), dateOfFrame(frames[9]).addingTimeInterval(0.5)};
    const DateRange second{dateOfFrame(frames[5]).addingTimeInterval(-0.5), dateOfFrame(frames[9]).addingTimeInterval(0.5)};
    {
        std::lock_guard lock(source->mutex);
        source->gated = true;
        source->released = source->entered;
    }
    const int before = source->enteredReads();
    controller->configurePlayer(first);
    controller->configurePlayer(second);
    ASSERT_TRUE(testsupport::spinUntil([&] { return source->enteredReads() == before + 1; }));
    source->release(before + 1);
    // The second read starts once the first answer has been posted; a task
    // posted after that runs after the answer.
    ASSERT_TRUE(testsupport::spinUntil([&] { return source->enteredReads() == before + 2; }));
    bool answered = false;
    mnemix::runOnMain([&] { answered = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered; }));
    EXPECT_TRUE(scale()->marks().empty()) << "the first range's like would show on the second's frames";

    source->release(before + 2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return scale()->marks().size() == 1; }));
    EXPECT_EQ(scale()->marks()[0], (SliderMark{Style::todo, 0.5, 0.5}));
    ASSERT_EQ(controller->moments().size(), 1u);
    EXPECT_EQ(controller->moments()[0].frameIndex, 2);
}

ActiveWindow windowAt(std::int64_t id, std::optional<std::int64_t> order, QRectF bounds, bool focus) {
    ActiveWindow w;
    w.id = id;
    w.order = order;
    w.isOnscreen = true;
    w.bounds = bounds;
    w.focus = focus;
    return w;
}

// The windows of a frame are looked up once the paused player rested on it;
// an answer for a frame the player left changes nothing.
TEST_F(TimelineMomentsTest, WindowsOfTheFrameThePlayerRestsOn) {
    ASSERT_NO_FATAL_FAILURE(openOnMoments(false));
    auto* player = controller->framePlayer();
    auto* top = controller->view()->findChild<FrameTopWindowOverlay*>("frameTopWindowOverlay");
    ASSERT_NE(top, nullptr);
    player->pauseAndSeek(4);
    ASSERT_TRUE(waitForWindowRequest(4));
    const std::size_t seen = windowRequests.size();

    player->pauseAndSeek(6);
    ASSERT_TRUE(waitForWindowRequest(6));

    // The stale answer for the fourth frame, on another thread.
    std::thread([reply = windowRequests[seen - 1].second] {
        reply(std::vector<ActiveWindow>{windowAt(1, 0, {10, 10, 300, 200}, true)});
    }).join();
    bool passed = false;
    mnemix::runOnMain([&] { passed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return passed; }));
    EXPECT_EQ(top->windowRect(), QRectF()) << "an answer for a frame left behind";

    windowRequests.back().second(std::vector<ActiveWindow>{windowAt(2, 1, {0, 0, 1440, 900}, false),
                                                           windowAt(3, 0, {200, 100, 600, 400}, true)});
    ASSERT_TRUE(testsupport::spinUntil([&] { return top->windowRect() == QRectF(200, 100, 600, 400); }));
    EXPECT_EQ(top->screenBBox(), QRectF(0, 0, 1440, 900));

    windowRequests.clear();
    player->pauseAndSeek(8);
    ASSERT_TRUE(waitForWindowRequest(8));
    windowRequests.back().second(std::make_exception_ptr(std::runtime_error("disk I/O error")));
    bool failed = false;
    mnemix::runOnMain([&] { failed = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed; }));
}

// X-Ray on: the pointer over a recorded window of the rested frame outlines
// that window from its stored bounds, although the text selection lies over
// the outlines; elsewhere the whole frame is outlined.
TEST_F(TimelineMomentsTest, XRayOutlinesTheWindowUnderThePointer) {
    config->setXRayEnabled(true);
    ASSERT_NO_FATAL_FAILURE(openOnMoments(false));
    ASSERT_TRUE(uitest::showAndWait(*window));
    auto* outlines = controller->view()->findChild<FrameWindowOverlay*>("frameWindowOverlay");
    ASSERT_NE(outlines, nullptr);
    auto* player = controller->framePlayer();
    player->pauseAndSeek(4);
    ASSERT_TRUE(waitForWindowRequest(4));
    windowRequests.back().second(std::vector<ActiveWindow>{windowAt(3, 0, {200, 100, 600, 400}, true),
                                                           windowAt(2, 1, {0, 0, 1440, 900}, false)});
    ASSERT_TRUE(testsupport::spinUntil([&] { return outlines->scaledBounds().size() == 2; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return outlines->isVisible(); }));
    const QRectF front = outlines->scaledBounds()[0];
    // In the frame's place: 200 of 1440 across, 100 of 900 down.
    EXPECT_NEAR(front.x() / outlines->width(), 200.0 / 1440, 0.01);
    EXPECT_NEAR(front.y() / outlines->height(), 100.0 / 900, 0.01);

    ASSERT_TRUE(uitest::hoverUntil(
        *outlines,
        [&] {
            return outlines->windowIdx() == 0u && outlines->windowFrame()->isVisible() &&
                   !outlines->fullFrame()->isVisible();
        },
        front.center().toPoint()));
    EXPECT_EQ(outlines->windowFrame()->geometry(), front.toRect());
    uitest::paintedShot(*window, "TimelineMomentsTest/xray-window-outline");
}

}  // namespace
