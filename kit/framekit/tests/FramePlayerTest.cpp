// test-labels: display
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QWheelEvent>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "PtsFixture.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "framekit/PtsCache.h"
#include "framekit/PtsFile.h"

using namespace mnemix;

namespace {

using Positioning = FramePlayer::Positioning;

// Accepts every request unless told otherwise and remembers what it was asked.
class FakeDisplay : public FramePlayerDisplay {
public:
    struct Request {
        int index;
        std::optional<MovFileResolution> resolution;
        bool operator==(const Request&) const = default;
    };

    void setFrameReader(FrameReader*) override {}
    void setLockResolution(std::optional<MovFileResolution>) override {}
    void setMouseCoordinateSpace(std::optional<QRectF>) override {}
    bool showFrame(const std::vector<std::int64_t>&, int index,
                   std::optional<MovFileResolution> resolution) override {
        requests.push_back({index, resolution});
        return accept;
    }
    void reloadPlayerCache() override { ++reloads; }
    void releasePlayers() override {}
    void updateVideoGeometry(const QRectF&) override {}
    void paint(QPainter&) override {}
    std::optional<QImage> currentImage() const override { return image; }

    bool accept = true;
    int reloads = 0;
    std::vector<Request> requests;
    std::optional<QImage> image;
};

// Writes every report as one short line.
class RecordingDelegate : public FramePlayerDelegate {
public:
    void playerDidChange(FramePlayer&, const std::shared_ptr<CachedPlayer>& player) override {
        events.push_back(player ? "player" : "player:none");
    }
    void speedDidChange(FramePlayer&, PlayerSpeed speed) override {
        events.push_back(std::string("speed:") + caseName(speed));
    }
    void positionDidChange(FramePlayer&, int index) override {
        events.push_back("position:" + std::to_string(index));
    }
    void outputMediaWillChange(FramePlayer&, bool) override { events.push_back("output"); }
    void requestNextSegment(FramePlayer&, int offset) override {
        events.push_back("next:" + std::to_string(offset));
    }
    void requestPreviousSegment(FramePlayer&, int offset) override {
        events.push_back("previous:" + std::to_string(offset));
    }
    bool handleScrollWheelEvent(FramePlayer&, const QWheelEvent&, double delta) override {
        wheelDeltas.push_back(delta);
        return swallowWheel;
    }
    void didFinishPlayback(FramePlayer&, PlayerSpeed speed) override {
        events.push_back(std::string("finish:") + caseName(speed));
    }

    std::vector<std::string> events;
    std::vector<double> wheelDeltas;
    bool swallowWheel = false;
};

class FramePlayerTest : public ::testing::Test {
protected:
    FramePlayerTest()
        : reader(folder.path(), nullptr, false),
          player(nullptr, FramePlayer::Services{[this] { return now; },
                                                [this](FramePlayerDisplay::Listener&) {
                                                    auto made = std::make_unique<FakeDisplay>();
                                                    display = made.get();
                                                    return made;
                                                }}) {
        player.setFrameReader(&reader);
        player.setDelegate(&delegate);
    }

    ~FramePlayerTest() override { player.setDelegate(nullptr); }

    // Frames 0, 10, 20 ... ; shown at `index`, reports cleared.
    void load(int count, int index = 0) {
        std::vector<std::int64_t> frames;
        for (int i = 0; i < count; ++i) frames.push_back(i * 10);
        player.setAllFrames(frames);
        player.setFrameIndex(index);
        delegate.events.clear();
        display->requests.clear();
    }

    std::vector<std::string> takeEvents() { return std::exchange(delegate.events, {}); }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 nativeModifiers = 0) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, nativeModifiers);
        QCoreApplication::sendEvent(&player, &event);
    }

    void wheel(QPoint angleDelta, bool inverted, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QPoint pixelDelta = {}) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), pixelDelta, angleDelta, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, inverted);
        QCoreApplication::sendEvent(&player, &event);
    }

    ptsfixture::Folder folder;
    double now = 1000;
    FakeDisplay* display = nullptr;
    FrameReader reader;
    RecordingDelegate delegate;
    FramePlayer player;
};

TEST(PlayerSpeed, CasesStepAndConvertByRawValue) {
    EXPECT_EQ(playerSpeed(2), std::nullopt);
    EXPECT_EQ(playerSpeed(-64), PlayerSpeed::fastBackward64x);
    for (const PlayerSpeed speed : allPlayerSpeeds) EXPECT_EQ(playerSpeed(rawValue(speed)), speed);

    struct Case {
        PlayerSpeed from, next, previous;
    };
    const Case cases[] = {
        {PlayerSpeed::fastBackward96x, PlayerSpeed::fastBackward64x, PlayerSpeed::fastBackward96x},
        {PlayerSpeed::backward, PlayerSpeed::paused, PlayerSpeed::fastBackward4x},
        {PlayerSpeed::paused, PlayerSpeed::play, PlayerSpeed::backward},
        {PlayerSpeed::play, PlayerSpeed::fastPlay4x, PlayerSpeed::paused},
        {PlayerSpeed::fastPlay96x, PlayerSpeed::fastPlay96x, PlayerSpeed::fastPlay64x},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next(c.from), c.next) << caseName(c.from);
        EXPECT_EQ(previous(c.from), c.previous) << caseName(c.from);
    }
}

TEST(PlayerSpeed, SecondsToPlay) {
    struct Case {
        PlayerSpeed speed;
        int frames;
        int seconds;
    };
    const Case cases[] = {
        {PlayerSpeed::play, 100, 74},
        {PlayerSpeed::fastPlay4x, 100, 18},
        {PlayerSpeed::backward, 100, 74},
        {PlayerSpeed::fastBackward96x, 100, 0},
        // 1.35 × 96 is 129.60000000000002 in doubles, just above 129.6.
        {PlayerSpeed::fastPlay96x, 1296, 9},
        {PlayerSpeed::fastPlay96x, 1297, 10},
        {PlayerSpeed::paused, 100, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FramePlayer::secondsToPlay(c.frames, c.speed), c.seconds) << caseName(c.speed);
}

TEST(Positioning, RawValuesAndCoding) {
    EXPECT_EQ(positioning("trailing"), Positioning::trailing);
    EXPECT_EQ(positioning("CLOSEST"), std::nullopt);
    EXPECT_EQ(nlohmann::json(Positioning::leading), "leading");
    EXPECT_EQ(nlohmann::json("closest").get<Positioning>(), Positioning::closest);
    EXPECT_THROW((void)nlohmann::json("Closest").get<Positioning>(), nlohmann::json::exception);
}

TEST_F(FramePlayerTest, FrameIndexForTime) {
    player.setAllFrames({600, 1200, 1800});
    struct Case {
        std::int64_t t;
        Positioning position;
        int index;
    };
    const Case cases[] = {
        {900, Positioning::closest, 0},  // a tie takes the earlier frame
        {900, Positioning::leading, 0},   {900, Positioning::trailing, 1}, {901, Positioning::closest, 1},
        {1200, Positioning::trailing, 2}, {1200, Positioning::leading, 1}, {1200, Positioning::closest, 1},
        {100, Positioning::closest, 0},   {100, Positioning::leading, 0},  {100, Positioning::trailing, 0},
        {5000, Positioning::closest, 2},  {5000, Positioning::leading, 2}, {5000, Positioning::trailing, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player.frameIndex(CMTime::make(c.t, 600), c.position), c.index)
            << c.t << " " << rawValue(c.position);
    // Other timescales count the same instant.
    EXPECT_EQ(player.frameIndex(CMTime::make(1802, 1200), Positioning::closest), 1);
    player.setAllFrames({});
    EXPECT_EQ(player.frameIndex(CMTime::make(900, 600), Positioning::closest), std::nullopt);
}

TEST_F(FramePlayerTest, PlaybackFollowsTheClock) {
    struct Case {
        PlayerSpeed speed;
        double seconds;
        int index;
    };
    const Case cases[] = {
        {PlayerSpeed::play, 1.0, 11},        // 1.35 rounds to 1
        {PlayerSpeed::play, 2.0, 13},        // 2.7 rounds to 3
        {PlayerSpeed::backward, 2.0, 7},     // -2.7 rounds to -3
        {PlayerSpeed::fastPlay4x, 0.5, 13},  // 2.7
        {PlayerSpeed::play, 0.3, 10},        // 0.405 rounds to 0
    };
    for (const Case& c : cases) {
        load(30, 10);
        player.setSpeed(c.speed);
        EXPECT_TRUE(player.isPlaybackTimerRunning());
        now += c.seconds;
        player.framePlayback();
        EXPECT_EQ(player.frameIndex(), c.index) << caseName(c.speed) << " " << c.seconds;
        EXPECT_EQ(player.speed(), c.speed);
        player.pause();
    }
}

TEST_F(FramePlayerTest, PlaybackRunningIntoTheEndStopsAndReports) {
    load(5, 3);
    player.setSpeed(PlayerSpeed::play);
    now += 5;
    player.framePlayback();
    EXPECT_EQ(takeEvents(),
              (std::vector<std::string>{"speed:play", "speed:paused", "position:4", "finish:play"}));
    EXPECT_EQ(player.frameIndex(), 4);
    EXPECT_FALSE(player.isPlaybackTimerRunning());

    player.setSpeed(PlayerSpeed::fastBackward8x);
    now += 5;
    player.framePlayback();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"speed:fastBackward8x", "speed:paused", "position:0",
                                                      "finish:fastBackward8x"}));
}

TEST_F(FramePlayerTest, PlaybackTimerTicksOnTheEventLoop) {
    load(100, 10);
    player.setSpeed(PlayerSpeed::play);
    now += 2.0;
    ASSERT_TRUE(testsupport::spinUntil([&] { return player.frameIndex() == 13; }));
    player.pause();
    EXPECT_FALSE(player.isPlaybackTimerRunning());
}

TEST_F(FramePlayerTest, SpeedSteps) {
    struct Case {
        PlayerSpeed from;
        void (FramePlayer::*step)();
        std::vector<std::string> events;
        PlayerSpeed to;
    };
    const Case cases[] = {
        {PlayerSpeed::fastBackward8x,
         &FramePlayer::goForward,
         {"speed:paused", "speed:play"},
         PlayerSpeed::play},
        {PlayerSpeed::play, &FramePlayer::goForward, {"speed:fastPlay4x"}, PlayerSpeed::fastPlay4x},
        {PlayerSpeed::fastPlay96x, &FramePlayer::goForward, {}, PlayerSpeed::fastPlay96x},
        {PlayerSpeed::play,
         &FramePlayer::goBackward,
         {"speed:paused", "speed:backward"},
         PlayerSpeed::backward},
        {PlayerSpeed::paused, &FramePlayer::goBackward, {"speed:backward"}, PlayerSpeed::backward},
        {PlayerSpeed::fastBackward96x, &FramePlayer::goBackward, {}, PlayerSpeed::fastBackward96x},
        {PlayerSpeed::fastPlay8x, &FramePlayer::togglePlayback, {"speed:paused"}, PlayerSpeed::paused},
        {PlayerSpeed::paused, &FramePlayer::togglePlayback, {"speed:play"}, PlayerSpeed::play},
    };
    load(10, 5);
    for (const Case& c : cases) {
        player.setSpeed(c.from);
        takeEvents();
        (player.*c.step)();
        EXPECT_EQ(takeEvents(), c.events) << caseName(c.from);
        EXPECT_EQ(player.speed(), c.to) << caseName(c.from);
    }
    player.pause();
}

TEST_F(FramePlayerTest, IndexWritesClampPauseAndShow) {
    load(10, 5);
    player.setSpeed(PlayerSpeed::play);
    takeEvents();
    player.setFrameIndex(15);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"speed:paused", "position:9"}));
    EXPECT_EQ(player.currentFrame(), 90);

    player.setSpeed(PlayerSpeed::play);
    takeEvents();
    player.setFrameIndex(-7);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"speed:paused", "position:0"}));
    EXPECT_EQ(player.frameIndex(), 0);

    // The same index again does nothing.
    display->requests.clear();
    player.setFrameIndex(0);
    EXPECT_TRUE(display->requests.empty());
    EXPECT_TRUE(takeEvents().empty());

    // A refused request keeps the index but not the shown frame.
    display->accept = false;
    player.setFrameIndex(4);
    EXPECT_EQ(player.frameIndex(), 4);
    EXPECT_EQ(player.currentFrame(), 0);
}

TEST_F(FramePlayerTest, ListReplacementFindsTheShownFrameAgain) {
    load(5, 3);  // shows 30
    player.setAllFrames({5, 15, 30, 45});
    EXPECT_EQ(player.frameIndex(), 2);
    EXPECT_EQ(player.currentFrame(), 30);
    // Asked for by the index write and once more by the restore.
    EXPECT_EQ(display->requests, (std::vector<FakeDisplay::Request>{{2, std::nullopt}, {2, std::nullopt}}));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"position:2"}));

    // Gone while playing: paused at the first frame, its position reported twice.
    player.setSpeed(PlayerSpeed::play);
    takeEvents();
    player.setAllFrames({100, 200});
    EXPECT_EQ(player.frameIndex(), 0);
    EXPECT_EQ(player.currentFrame(), 100);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"speed:paused", "position:0", "position:0"}));

    // Empty: no frame, no player (once for each of the writes of -1 and 0),
    // index -1.
    player.setAllFrames({});
    EXPECT_EQ(player.frameIndex(), -1);
    EXPECT_EQ(player.currentFrame(), std::nullopt);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"player:none", "player:none", "position:-1"}));
    EXPECT_EQ(player.frame(0), std::nullopt);
    EXPECT_EQ(player.frameSpan(), std::nullopt);
    player.seekToEnd();
    EXPECT_EQ(player.frameIndex(), -1);
}

TEST_F(FramePlayerTest, Scroll) {
    struct Case {
        int count, index, amount;
        int indexAfter;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {10, 8, 3, 8, {"next:1"}},
        {10, 8, 1, 9, {"position:9"}},
        {10, 1, -3, 1, {"previous:-2"}},
        {10, 1, -1, 0, {"position:0"}},
        {10, 4, 0, 4, {}},
        {0, -1, 0, -1, {"previous:-1"}},
        {0, -1, -2, -1, {"previous:-3"}},
        {0, -1, 1, -1, {"next:0"}},
        {0, -1, 4, -1, {"next:3"}},
    };
    for (const Case& c : cases) {
        load(c.count, c.index);
        player.scroll(c.amount);
        EXPECT_EQ(player.frameIndex(), c.indexAfter) << c.count << "/" << c.index << "+" << c.amount;
        EXPECT_EQ(takeEvents(), c.events) << c.count << "/" << c.index << "+" << c.amount;
    }
}

TEST_F(FramePlayerTest, ArrowKeysStepByTheModifierMultiplier) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int move;
    };
    // Command is Ctrl, Option is Alt, Control is Meta.
    const Case cases[] = {
        {"none", Qt::Key_Right, Qt::NoModifier, 1},
        {"shift", Qt::Key_Right, Qt::ShiftModifier, 1},
        {"control", Qt::Key_Right, Qt::MetaModifier, 2},
        {"option", Qt::Key_Right, Qt::AltModifier, 5},
        {"control option", Qt::Key_Right, Qt::MetaModifier | Qt::AltModifier, 10},
        {"command", Qt::Key_Right, Qt::ControlModifier, 10},
        {"command control", Qt::Key_Right, Qt::ControlModifier | Qt::MetaModifier, 20},
        {"command option", Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier, 50},
        {"command control option", Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
         100},
        {"left option shift", Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier, -5},
        {"left keypad", Qt::Key_Left, Qt::KeypadModifier, -1},
    };
    for (const Case& c : cases) {
        load(300, 150);
        press(c.key, c.modifiers);
        EXPECT_EQ(player.frameIndex(), 150 + c.move) << c.name;
    }
}

TEST_F(FramePlayerTest, ResolutionKeysLockAndShowAgain) {
    struct Case {
        int key;
        std::optional<MovFileResolution> lock;
    };
    const Case cases[] = {
        {Qt::Key_1, MovFileResolution::small},
        {Qt::Key_2, MovFileResolution::half},
        {Qt::Key_3, MovFileResolution::high},
        {Qt::Key_0, std::nullopt},
    };
    load(5, 2);
    for (const Case& c : cases) {
        display->requests.clear();
        press(c.key, Qt::ShiftModifier);
        EXPECT_EQ(player.lockResolution(), c.lock) << c.key;
        EXPECT_EQ(display->requests, (std::vector<FakeDisplay::Request>{{2, c.lock}})) << c.key;
    }
    // Without a frame only the lock is kept.
    player.setAllFrames({});
    display->requests.clear();
    press(Qt::Key_2);
    EXPECT_EQ(player.lockResolution(), MovFileResolution::half);
    EXPECT_TRUE(display->requests.empty());
}

TEST_F(FramePlayerTest, ReloadKeyNeedsMoreThanExactlyControlOption) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeModifiers;
        bool reloads;
    };
    const Case cases[] = {
        {"control option, synthesized", Qt::MetaModifier | Qt::AltModifier, 0, false},
        {"control option from the keyboard", Qt::MetaModifier | Qt::AltModifier, 0x48, true},
        {"control option shift", Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier, 0, true},
        {"control option command", Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier, 0, true},
        {"option only", Qt::AltModifier, 0x8, false},
        {"none", Qt::NoModifier, 0, false},
    };
    for (const Case& c : cases) {
        load(5, 3);
        const int before = display->reloads;
        press(Qt::Key_R, c.modifiers, c.nativeModifiers);
        EXPECT_EQ(display->reloads - before, c.reloads ? 1 : 0) << c.name;
        // A reload asks for the shown frame anew and keeps the index.
        EXPECT_EQ(player.frameIndex(), 3) << c.name;
        EXPECT_EQ(display->requests.empty(), !c.reloads) << c.name;
    }
}

TEST_F(FramePlayerTest, DeleteKeyNeedsExactlyCommand) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool deletes;
    };
    const Case cases[] = {
        {"command", Qt::ControlModifier, true},
        {"command keypad", Qt::ControlModifier | Qt::KeypadModifier, true},
        {"none", Qt::NoModifier, false},
        {"command shift", Qt::ControlModifier | Qt::ShiftModifier, false},
        {"control", Qt::MetaModifier, false},
    };
    for (const Case& c : cases) {
        load(5, 2);
        press(Qt::Key_Backspace, c.modifiers);
        EXPECT_EQ(player.frameCount(), c.deletes ? 4 : 5) << c.name;
        EXPECT_EQ(player.currentFrame(), c.deletes ? 30 : 20) << c.name;
    }
}

TEST_F(FramePlayerTest, DeletingTheShownFrame) {
    struct Case {
        const char* name;
        int index;
        std::vector<std::int64_t> remaining;
        int indexAfter;
        std::int64_t shown;
    };
    const Case cases[] = {
        {"middle", 1, {0, 20}, 1, 20},
        {"last", 2, {0, 10}, 0, 0},
        {"first", 0, {10, 20}, 0, 10},
    };
    for (const Case& c : cases) {
        load(3, c.index);
        player.setSpeed(PlayerSpeed::play);
        player.deleteFrame(c.index * 10);
        EXPECT_EQ(player.allFrames(), c.remaining) << c.name;
        EXPECT_EQ(player.frameIndex(), c.indexAfter) << c.name;
        EXPECT_EQ(player.currentFrame(), c.shown) << c.name;
        EXPECT_EQ(player.speed(), PlayerSpeed::paused) << c.name;
    }
    // A frame not in the list changes nothing, not even the speed.
    load(3, 1);
    player.setSpeed(PlayerSpeed::play);
    player.deleteFrame(15);
    EXPECT_EQ(player.frameCount(), 3);
    EXPECT_EQ(player.speed(), PlayerSpeed::play);
    player.pause();
}

TEST_F(FramePlayerTest, Wheel) {
    struct Case {
        const char* name;
        QPoint angleDelta;
        bool inverted;
        Qt::KeyboardModifiers modifiers;
        int move;
        double delegateDelta;
    };
    const Case cases[] = {
        {"small", {0, 48}, false, Qt::NoModifier, 0, -0.4},
        {"three lines", {0, 360}, false, Qt::NoModifier, -3, -3.0},
        {"three lines inverted", {0, 360}, true, Qt::NoModifier, 3, 3.0},
        {"horizontal wins when larger", {-240, 120}, false, Qt::NoModifier, 2, 2.0},
        {"tie takes vertical", {-120, 120}, false, Qt::NoModifier, -1, -1.0},
        {"option", {0, 120}, true, Qt::AltModifier, 5, 5.0},
        {"half away from zero", {0, 60}, true, Qt::NoModifier, 1, 0.5},
        {"negative half away from zero", {0, 60}, false, Qt::NoModifier, -1, -0.5},
    };
    for (const Case& c : cases) {
        load(100, 50);
        delegate.wheelDeltas.clear();
        wheel(c.angleDelta, c.inverted, c.modifiers);
        EXPECT_EQ(player.frameIndex(), 50 + c.move) << c.name;
        ASSERT_EQ(delegate.wheelDeltas.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(delegate.wheelDeltas[0], c.delegateDelta) << c.name;
    }

    // Touchpads without wheel angles step by pixels.
    load(100, 50);
    wheel({}, true, Qt::NoModifier, {0, 30});
    EXPECT_EQ(player.frameIndex(), 53);

    // A delegate that takes the event leaves the index alone.
    load(100, 50);
    delegate.swallowWheel = true;
    wheel({0, 360}, false);
    EXPECT_EQ(player.frameIndex(), 50);
}

TEST_F(FramePlayerTest, SeekToDateRange) {
    // Frames at 1, 2, 3 and 4 s after 1970.
    player.setAllFrames({600, 1200, 1800, 2400});
    const auto at = [](double seconds) { return Date::fromTimeIntervalSince1970(seconds); };
    player.setFrameIndex(2);
    // The shown frame lies in the range: nothing, though frame 1 does too.
    player.seekTo(std::pair{at(1.5), at(3.5)});
    EXPECT_EQ(player.frameIndex(), 2);
    player.seekTo(std::pair{at(3.5), at(4.5)});
    EXPECT_EQ(player.frameIndex(), 3);
    // Half-open: a frame at the upper bound is outside.
    player.seekTo(std::pair{at(0.5), at(1.0)});
    EXPECT_EQ(player.frameIndex(), 3);
    player.seekTo(std::pair{at(0.5), at(1.01)});
    EXPECT_EQ(player.frameIndex(), 0);
    player.seekTo(std::pair{at(4.5), at(9.0)});
    EXPECT_EQ(player.frameIndex(), 0);
}

TEST_F(FramePlayerTest, FrameSpanIsWhereTheShownFrameIsNearest) {
    player.setAllFrames({600, 1200, 1805});
    struct Case {
        int index;
        std::int64_t lower, upper;
    };
    const Case cases[] = {{0, 600, 900}, {1, 900, 1502}, {2, 1502, 1805}};
    for (const Case& c : cases) {
        player.setFrameIndex(c.index);
        const auto span = player.frameSpan();
        ASSERT_TRUE(span) << c.index;
        EXPECT_EQ(span->first.value, c.lower) << c.index;
        EXPECT_EQ(span->second.value, c.upper) << c.index;
    }
}

TEST_F(FramePlayerTest, SeekOperationsPauseOrKeepPlaying) {
    struct Case {
        const char* name;
        std::function<void()> act;
        int index;
        PlayerSpeed speed;
    };
    const std::vector<Case> cases = {
        {"seekTo frame", [&] { player.seekTo(7); }, 7, PlayerSpeed::play},
        {"scroll", [&] { player.scroll(3); }, 6, PlayerSpeed::play},
        {"seekTo time", [&] { player.seekTo(CMTime::make(71, 600), Positioning::trailing); }, 8,
         PlayerSpeed::play},
        {"pauseAndSeek", [&] { player.pauseAndSeek(7); }, 7, PlayerSpeed::paused},
        {"nextFrame", [&] { player.nextFrame(-2); }, 1, PlayerSpeed::paused},
        {"seekToStart", [&] { player.seekToStart(); }, 0, PlayerSpeed::paused},
        {"seekToEnd", [&] { player.seekToEnd(); }, 9, PlayerSpeed::paused},
    };
    for (const Case& c : cases) {
        load(10, 3);
        player.setSpeed(PlayerSpeed::play);
        c.act();
        EXPECT_EQ(player.frameIndex(), c.index) << c.name;
        EXPECT_EQ(player.speed(), c.speed) << c.name;
        player.pause();
    }
}

TEST_F(FramePlayerTest, ReaderEventsShowTheIndexAgain) {
    load(5, 2);
    reader.framesDidChange();
    EXPECT_TRUE(display->requests.empty());  // delivered on a later turn
    ASSERT_TRUE(testsupport::spinUntil([&] { return display->requests.size() == 1; }));
    reader.framesCountDidChange();
    ASSERT_TRUE(testsupport::spinUntil([&] { return display->requests.size() == 2; }));

    // The same reader again adds a second pair of subscriptions.
    player.setFrameReader(&reader);
    display->requests.clear();
    reader.framesDidChange();
    testsupport::spin(50);
    EXPECT_EQ(display->requests.size(), 2u);

    // Another reader drops them all.
    FrameReader other(folder.path(), nullptr, false);
    player.setFrameReader(&other);
    display->requests.clear();
    reader.framesDidChange();
    testsupport::spin(50);
    EXPECT_TRUE(display->requests.empty());
}

TEST_F(FramePlayerTest, WithoutReaderNothingIsShown) {
    player.setFrameReader(nullptr);
    player.setAllFrames({10, 20});
    EXPECT_EQ(player.frameIndex(), 0);
    EXPECT_EQ(player.currentFrame(), std::nullopt);
    EXPECT_TRUE(display->requests.empty());
}

TEST_F(FramePlayerTest, UpAndDownJumpToTheNeighbouringMovieFile) {
    // Two recordings of one movie each; 2100 is in neither.
    const auto recording = [&](const std::string& name, const std::vector<std::int64_t>& frames) {
        folder.file(name + "/movie-high-10x10.mov", "x");
        return std::make_shared<PtsFile>(folder.pts(name + "/frames.pts", frames));
    };
    PtsCache::shared().removeAllObjects();
    FrameReaderResult result;
    result.setPtsFiles({recording("a", {600, 1200, 1800}), recording("b", {2400, 3000})});
    reader.setCurrentResult(result);
    player.setAllFrames({600, 1200, 1800, 2100, 2400, 3000});

    struct Case {
        int from;
        int key;
        int to;
    };
    const Case cases[] = {
        {0, Qt::Key_Down, 4},                                            // past the frame without a movie
        {4, Qt::Key_Down, 4},                                            // no later movie
        {5, Qt::Key_Up, 2},   {1, Qt::Key_Up, 1}, {3, Qt::Key_Down, 3},  // the shown frame's movie is unknown
    };
    for (const Case& c : cases) {
        player.setFrameIndex(c.from);
        press(c.key);
        EXPECT_EQ(player.frameIndex(), c.to) << c.from << " " << c.key;
    }
}

TEST_F(FramePlayerTest, ImageAndTimeOfTheShownFrame) {
    EXPECT_EQ(player.getCurrentImageAndCMTime(), std::nullopt);
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    display->image = image;
    load(3, 1);
    const auto shown = player.getCurrentImageAndCMTime();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->first, image);
    EXPECT_EQ(shown->second, CMTime::make(10, 600));
}

}  // namespace

TEST(FramePlayerWithPlayerCache, ShowsWhatTheCacheTakesAndKeepsTheFrameItRefuses) {
    ptsfixture::Folder folder;
    FrameReader reader(folder.path(), nullptr, false);
    PtsCache::shared().removeAllObjects();
    const auto recording = [&](const std::string& name, const std::vector<std::int64_t>& frames) {
        folder.file(name + "/movie-high-10x10.mov", "not a movie");
        return std::make_shared<PtsFile>(folder.pts(name + "/frames.pts", frames));
    };
    FrameReaderResult result;
    result.setPtsFiles({recording("a", {600, 1200}), recording("b", {1800})});
    reader.setCurrentResult(result);

    FramePlayer player;
    player.setFrameReader(&reader);
    player.setAllFrames({600, 1200, 1800});
    EXPECT_EQ(player.currentFrame(), 600);

    // The movie went away: its player cannot be made, the index moves, the
    // shown frame stays.
    std::filesystem::remove(folder.path() + "/b/movie-high-10x10.mov");
    player.setFrameIndex(2);
    EXPECT_EQ(player.frameIndex(), 2);
    EXPECT_EQ(player.currentFrame(), 600);
    player.setFrameIndex(1);
    EXPECT_EQ(player.currentFrame(), 1200);

    // Sent to the newest frame, whose movie is not there yet, by way of the
    // first: newer frames coming in keep the player where it stands.
    player.setFrameIndex(0);
    player.seekToEnd();
    ASSERT_EQ(player.currentFrame(), 600);
    player.setAllFrames({600, 1200, 1800, 2400});
    EXPECT_EQ(player.frameIndex(), 2) << "not back on the oldest frame";
}
