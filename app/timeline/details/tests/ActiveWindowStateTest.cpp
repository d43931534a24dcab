// test-labels: display
// The window list at a date: requests are withdrawn at once and read once
// they have been quiet for 0.2 s; the list keeps the on-screen windows in
// window order; a failed read shows nothing; a date moves a player to its
// nearest frame.

#include <gtest/gtest.h>

#include "../../controller/tests/ControllerFixture.h"
#include "DetailsFixture.h"
#include "LogCapture.h"
#include "timeline/details/ActiveWindowState.h"

namespace {

using namespace tavrinox;
using mnemix::Date;

class Delegate : public ActiveWindowStateDelegate {
public:
    void windowsDidUpdate(const std::vector<mnemix::ActiveWindow>& windows) override {
        std::vector<std::int64_t> ids;
        for (const auto& w : windows) ids.push_back(w.id);
        updates.push_back(ids);
    }
    mnemix::FramePlayer* framePlayer() override { return player; }
    std::vector<std::vector<std::int64_t>> updates;
    mnemix::FramePlayer* player = nullptr;
};

int reads(const testsupport::LogCapture& log) {
    int n = 0;
    for (const auto& m : log.messages()) n += m.find("windowState load") != std::string::npos;
    return n;
}

class ActiveWindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.fillTypicalMoment();
        // A third window without an order (it goes first) and a fourth off screen.
        store.addWindow(detailstest::window(3, 1, 33, std::nullopt));
        auto hidden = detailstest::window(4, 1, 44, 3);
        hidden.isOnscreen = false;
        store.addWindow(hidden);
        store.setWindowOrder({3, 1, 2, 4}, 30);
        state.delegate = &delegate;
        state.date = store.at;
    }

    detailstest::AppDatabase store;
    testsupport::ManualTimers timers;
    ActiveWindowState state{timers.factory()};
    Delegate delegate;
};

TEST_F(ActiveWindowStateTest, BurstOfRequestsReadsOnceAfterTheQuietPeriod) {
    testsupport::LogCapture log;
    state.setHistorizedActiveWindowState(std::make_shared<mnemix::HistorizedActiveWindowState>(store.pool));
    for (int i = 0; i < 5; ++i) {
        state.requestUpdate();
        timers.advance(0.05);
    }
    EXPECT_EQ(reads(log), 0);
    timers.advance(0.149);
    EXPECT_EQ(reads(log), 0);
    timers.advance(0.002);
    EXPECT_EQ(reads(log), 1);
    ASSERT_TRUE(state.dataIsShown());
    // Front first, the off-screen one left out.
    ASSERT_EQ(delegate.updates.size(), 1u);
    EXPECT_EQ(delegate.updates.back(), (std::vector<std::int64_t>{3, 1, 2}));

    // A new request withdraws the shown list at once.
    int changes = 0;
    QObject::connect(&state, &ActiveWindowState::objectWillChange, [&] { ++changes; });
    state.requestUpdate();
    EXPECT_FALSE(state.dataIsShown());
    EXPECT_TRUE(state.windows().empty());
    EXPECT_EQ(delegate.updates.back(), std::vector<std::int64_t>{});
    EXPECT_EQ(changes, 1);
    timers.advance(0.25);
    EXPECT_EQ(reads(log), 2);
    EXPECT_EQ(state.windows().size(), 3u);
}

TEST_F(ActiveWindowStateTest, FailedReadShowsNothing) {
    QTemporaryDir empty;
    mnemix::sql::Configuration c;
    auto broken = mnemix::sql::DatabasePool::open(empty.filePath("none.db").toStdString(), c);
    state.setHistorizedActiveWindowState(std::make_shared<mnemix::HistorizedActiveWindowState>(broken));
    state.requestUpdate();
    timers.advance(0.3);
    EXPECT_FALSE(state.dataIsShown());
    EXPECT_TRUE(state.windows().empty());
    EXPECT_TRUE(delegate.updates.empty());
}

TEST_F(ActiveWindowStateTest, ShowFrameMovesThePlayerToTheNearestFrame) {
    QTemporaryDir folder;
    mnemix::FrameReader reader(folder.filePath("recordings").toStdString(), nullptr, false);
    mnemix::FrameReaderResult result;
    result.frames = {6000, 6600, 7200, 7800};
    reader.setCurrentResult(result);
    mnemix::FramePlayer player(nullptr, {{}, controllertest::acceptingDisplays()});
    player.setFrameReader(&reader);
    player.setAllFrames(result.frames);
    // Without a delegate nothing moves.
    state.delegate = nullptr;
    state.showFrame(Date::fromTimeIntervalSince1970(12.5));
    EXPECT_EQ(player.frameIndex(), 0);
    state.delegate = &delegate;
    delegate.player = &player;
    state.showFrame(Date::fromTimeIntervalSince1970(11.5));  // 6900: the first frame at or after it
    EXPECT_EQ(player.frameIndex(), 2);
    state.showFrame(Date::fromTimeIntervalSince1970(20));  // after the last: stays
    EXPECT_EQ(player.frameIndex(), 2);
}

}  // namespace
