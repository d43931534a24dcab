// test-labels: display
#include <gtest/gtest.h>

#include "ControllerFixture.h"

using namespace controllertest;

namespace {

// A window's periods in front come in the order they were read: the
// timeline keeps the frames of every one of them, each frame once.
TEST_F(MnemixModeControllerTest, WindowModeKeepsTheFramesOfRangesInAnyOrder) {
    customize = [](MnemixModeServices& services) { services.now = noon; };
    recordFrames(30, noon());
    const auto& all = reader->currentResult().frames;
    ASSERT_EQ(all.size(), 30u);
    auto dateOf = [&](std::size_t index) { return Date::fromTimeIntervalSince1970(all[index] / 600.0); };
    // Frames 20 to 24 and 5 to 9; the second range overlaps the first by one
    // frame and ends on frame 10, which a half-open range leaves out.
    const std::vector<mnemix::HalfOpenDateRange> ranges{
        {dateOf(20), dateOf(25)}, {dateOf(5), dateOf(10)}, {dateOf(9), dateOf(10)}};
    makeController();
    ASSERT_TRUE(launchAndWait(true, MnemixMode::window(7, QRectF(100, 100, 400, 300), ranges)));
    // As when the reader's frames change.
    controller->reloadFrameCollection();
    std::vector<std::int64_t> expected(all.begin() + 5, all.begin() + 10);
    expected.insert(expected.end(), all.begin() + 20, all.begin() + 25);
    EXPECT_EQ(controller->frameCollection(), expected);
    EXPECT_EQ(controller->framePlayer()->frameCount(), 10);
}

// The player's range becomes ticks as the filters' ranges do, truncated,
// and a date made from a frame's time is that frame: a range that ends on
// frames keeps them.
TEST_F(MnemixModeControllerTest, PlayerRangeEndingOnFramesKeepsThem) {
    recordFrames(30);
    const auto& all = reader->currentResult().frames;
    ASSERT_EQ(all.size(), 30u);
    auto dateOf = [&](std::size_t index) { return Date::fromTimeIntervalSince1970(all[index] / 600.0); };
    auto framesFrom = [&](std::size_t first, std::size_t last) {
        return std::vector<std::int64_t>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                         all.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    };
    makeController();
    ASSERT_TRUE(launchAndWait(true));
    struct Case {
        const char* name;
        mnemix::DateRange range;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"both ends on frames", {dateOf(5), dateOf(9)}, framesFrom(5, 9)},
        // 0.6 of a tick: the start truncates onto the frame's own tick.
        {"a millisecond inside both ends",
         {dateOf(5).addingTimeInterval(0.001), dateOf(9).addingTimeInterval(-0.001)},
         framesFrom(5, 8)},
        {"two milliseconds inside both ends",
         {dateOf(5).addingTimeInterval(0.002), dateOf(9).addingTimeInterval(-0.002)},
         framesFrom(6, 8)},
        {"a millisecond outside both ends",
         {dateOf(5).addingTimeInterval(-0.001), dateOf(9).addingTimeInterval(0.001)},
         framesFrom(5, 9)},
        {"one instant on a frame", {dateOf(7), dateOf(7)}, framesFrom(7, 7)},
        {"the first and the last frame", {dateOf(0), dateOf(29)}, framesFrom(0, 29)},
    };
    for (const Case& c : cases) {
        controller->configurePlayer(c.range);
        EXPECT_EQ(controller->framePlayer()->allFrames(), c.expected) << c.name;
    }
}

}  // namespace
