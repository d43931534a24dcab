// test-labels: threads
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

#include "CodedMovies.h"
#include "EventLoop.h"
#include "framekit/FrameReader.h"
#include "framekit/MovieDecoder.h"
#include "framekit/PlayerCache.h"

namespace mnemix {
namespace {

using codedmovies::decodedIndex;
using namespace std::chrono_literals;

// Records every switch of the visible player with the token it showed and
// the newest token at that moment.
struct Switches : FrameDisplayDelegate {
    explicit Switches(FrameDisplay& display) : display(display) {}
    void playerDidChange(const std::shared_ptr<CachedPlayer>& player) override {
        const auto frame = player->chaseFrame();
        shownTokens.push_back(frame ? frame->requestToken : 0);
        latestTokens.push_back(display.latestRequestToken);
    }
    FrameDisplay& display;
    std::vector<std::uint64_t> shownTokens;
    std::vector<std::uint64_t> latestTokens;
};

// Captures standard output for the lines the display prints.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// One recordings folder, written once for the whole suite:
//   rec-a: 120 frames in three renditions;
//   rec-b, rec-c, rec-d: 4 frames each, three renditions (more movies);
//   rec-e: 6 frames, high only, its mouse file replaced by three records
//          of which the second is not a number.
class PlayerCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        const std::filesystem::path base = root->path().toStdString();
        codedmovies::writeRecording(base / "rec-a", 120, codedmovies::threeRenditions());
        std::int64_t first = codedmovies::firstPts + 120 * 600;
        for (const char* name : {"rec-b", "rec-c", "rec-d"}) {
            codedmovies::writeRecording(base / name, 4, codedmovies::threeRenditions(), first);
            first += 4 * 600;
        }
        codedmovies::writeRecording(base / "rec-e", 6, {codedmovies::threeRenditions().front()}, first);
        const double records[] = {1, 2, std::nan(""), 5, 3, 4};
        std::ofstream(base / "rec-e" / "mouseLocations.dat", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(records), sizeof records);
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    void SetUp() override {
        reader = std::make_unique<FrameReader>(root->path().toStdString(), nullptr, true);
        frames = reader->currentResult().frames;
        ASSERT_EQ(frames.size(), 120u + 12u + 6u);
        display = FrameDisplay::create();
        display->frameReader = reader.get();
        display->allFrames = [this]() -> const std::vector<std::int64_t>& { return frames; };
        display->setBounds(QRectF(0, 0, 768, 432));
        switches = std::make_unique<Switches>(*display);
        display->delegate = switches.get();
    }

    void TearDown() override {
        FrameDisplay::showMouseLocation = false;
        display.reset();
        testsupport::spin(20);  // let queued main-thread work find its objects gone
    }

    int shownIndex() const { return decodedIndex(display->image()); }
    int shownWidth() const { return display->image().width(); }

    bool waitForPicture(int index, int width) {
        return testsupport::spinUntil([&] { return shownIndex() == index && shownWidth() == width; },
                                      testsupport::hangGuard);
    }

    void expectNoStaleSwitch() const {
        ASSERT_EQ(switches->shownTokens.size(), switches->latestTokens.size());
        for (std::size_t i = 0; i < switches->shownTokens.size(); ++i)
            EXPECT_EQ(switches->shownTokens[i], switches->latestTokens[i]) << "switch " << i;
    }

    static inline QTemporaryDir* root = nullptr;
    std::unique_ptr<FrameReader> reader;
    std::vector<std::int64_t> frames;
    std::shared_ptr<FrameDisplay> display;
    std::unique_ptr<Switches> switches;
};

TEST_F(PlayerCacheTest, BurstOfRequestsEndsOnExactlyTheLastFrameInHighResolution) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anyIndex(0, 119);
    const std::optional<MovFileResolution> resolutions[] = {std::nullopt, MovFileResolution::half,
                                                            MovFileResolution::small};
    int last = 0;
    for (int i = 0; i < 200; ++i) {
        last = anyIndex(random);
        display->showFrame(last, resolutions[random() % 3]);
        testsupport::spin(5);
    }
    // After the rest, the upgrade brings the high rendition of that frame.
    ASSERT_TRUE(waitForPicture(last, 384)) << "shows " << shownIndex() << " at width " << shownWidth();
    EXPECT_EQ(display->currentFrame, frames[last]);
    expectNoStaleSwitch();
    EXPECT_FALSE(switches->shownTokens.empty());
}

TEST_F(PlayerCacheTest, LowerResolutionIsReplacedByHighAfterRestUnlessLocked) {
    struct Case {
        const char* name;
        MovFileResolution requested;
        std::optional<MovFileResolution> lock;
        int finalWidth;
    };
    const Case cases[] = {
        {"half upgraded", MovFileResolution::half, std::nullopt, 384},
        {"small upgraded", MovFileResolution::small, std::nullopt, 384},
        {"half locked stays half", MovFileResolution::half, MovFileResolution::half, 192},
    };
    int index = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display->lockResolution = c.lock;
        display->showFrame(++index, c.requested);
        // The lower picture itself may never show: on a slow machine the
        // upgrade can overtake its decoding.
        ASSERT_TRUE(waitForPicture(index, c.finalWidth));
        // Long past the upgrade's delay the picture stays.
        testsupport::spin(700);
        EXPECT_EQ(shownIndex(), index);
        EXPECT_EQ(shownWidth(), c.finalWidth);
    }
    expectNoStaleSwitch();
}

TEST_F(PlayerCacheTest, LowerResolutionDoesNotTakeOverFromAReadyHighPlayerOfTheSameMoment) {
    display->showFrame(20, MovFileResolution::half);
    ASSERT_TRUE(waitForPicture(20, 384));  // upgraded
    // The same frame asked in half again: the half player stands there
    // already, but the cached high player is ready on the same moment.
    display->lockResolution = MovFileResolution::half;
    display->showFrame(20);
    testsupport::spin(300);
    EXPECT_EQ(shownWidth(), 384);
    // On another frame the high player (still on frame 20) is no obstacle.
    display->showFrame(21);
    ASSERT_TRUE(waitForPicture(21, 192));
}

TEST_F(PlayerCacheTest, OvertakenHighRequestNeverTakesOver) {
    display->lockResolution = MovFileResolution::half;
    const std::string highPath =
        reader->currentResult().bestPathAndPos(frames[41], MovFileResolution::high)->path;
    // A high request overtaken at once by a half one of the same moment: the
    // high player still has to open when the half one has landed, and then
    // lands with a stale token. A loaded machine can open it before the half
    // request comes, which then cancels its seek so that nothing lands: such
    // a try starts again with new players.
    std::shared_ptr<CachedPlayer> high;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        display->releasePlayers();
        display->showFrame(40);
        if (!waitForPicture(40, 192)) return false;
        display->showFrame(41, MovFileResolution::high);
        display->showFrame(41);
        high = display->playerCache().cachedPlayer(highPath);
        return high && high->status() != CachedPlayer::Status::readyToPlay;
    }));
    ASSERT_TRUE(waitForPicture(41, 192));
    ASSERT_TRUE(testsupport::spinUntil([&] { return decodedIndex(high->image()) == 41; }));
    testsupport::spin(100);
    EXPECT_EQ(shownWidth(), 192);
    expectNoStaleSwitch();
}

TEST_F(PlayerCacheTest, EleventhMovieTrimsTheLeastRecentlyUsedPlayerButNeverTheCurrentOne) {
    // 12 movies: rec-a..rec-d in three renditions; first frame of each
    // folder in each resolution.
    const int firstOfFolder[] = {0, 120, 124, 128};
    const MovFileResolution order[] = {MovFileResolution::small, MovFileResolution::half,
                                       MovFileResolution::high};
    display->lockResolution = MovFileResolution::small;  // no upgrades in between
    std::vector<std::string> touched;
    for (int folder : firstOfFolder)
        for (MovFileResolution resolution : order) {
            if (touched.size() == 11) break;
            display->showFrame(folder, resolution);
            touched.push_back(display->playerCache().currentPlayer()->path());
            testsupport::spin(5);
        }
    ASSERT_EQ(display->playerCache().size(), 11u);
    const auto current = display->playerCache().currentPlayer();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return display->playerCache().size() == 10; }, testsupport::hangGuard));
    EXPECT_EQ(display->playerCache().cachedPlayer(touched.front()), nullptr) << "least recently used";
    EXPECT_EQ(display->playerCache().currentPlayer(), current);
    EXPECT_EQ(display->playerCache().cachedPlayer(touched.back()), current);
    // Using an old one again keeps it over newer ones at the next trim.
    display->showFrame(0, MovFileResolution::half);    // touched[1]
    display->showFrame(131, MovFileResolution::high);  // the twelfth movie
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return display->playerCache().size() == 10; }, testsupport::hangGuard));
    EXPECT_NE(display->playerCache().cachedPlayer(touched[1]), nullptr);
    EXPECT_EQ(display->playerCache().cachedPlayer(touched[2]), nullptr);
    ASSERT_TRUE(waitForPicture(3, 384));
}

// The earlier picture would pass for the requested frame: the display
// shows the frame as unavailable, until a readable frame is shown again.
TEST_F(PlayerCacheTest, MissingMovieShowsUnavailableAndKeepsTheFrame) {
    display->lockResolution = MovFileResolution::high;
    display->showFrame(5);
    ASSERT_TRUE(waitForPicture(5, 384));
    const auto missing = reader->currentResult().bestPathAndPos(frames[120], MovFileResolution::small);
    ASSERT_TRUE(missing);
    const std::string moved = missing->path + ".away";
    std::filesystem::rename(missing->path, moved);
    CoutCapture out;
    display->showFrame(120, MovFileResolution::small);
    std::filesystem::rename(moved, missing->path);
    EXPECT_NE(out.text().find("playerCache.showFrame "), std::string::npos) << out.text();
    EXPECT_EQ(display->currentFrame, frames[5]);
    EXPECT_EQ(display->playerCache().cachedPlayer(missing->path), nullptr);
    EXPECT_TRUE(display->frameUnavailable);
    testsupport::spin(100);
    EXPECT_EQ(shownIndex(), -1) << "no picture";
    EXPECT_TRUE(display->frameUnavailable);

    display->showFrame(7);
    ASSERT_TRUE(waitForPicture(7, 384));
    EXPECT_FALSE(display->frameUnavailable);
}

TEST_F(PlayerCacheTest, AnUpgradeThatCannotBeReadLeavesTheLowerPicture) {
    const auto high = reader->currentResult().bestPathAndPos(frames[121], MovFileResolution::high);
    ASSERT_TRUE(high);
    const std::string kept = high->path + ".kept";
    std::filesystem::copy_file(high->path, kept);
    std::ofstream(high->path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    display->showFrame(121, MovFileResolution::small);
    ASSERT_TRUE(waitForPicture(121 - 120, 96));
    // Long past the upgrade and its failure.
    testsupport::spin(1500);
    EXPECT_EQ(shownIndex(), 1);
    EXPECT_EQ(shownWidth(), 96);
    EXPECT_FALSE(display->frameUnavailable);
    const auto requested = display->requestedImage();
    ASSERT_TRUE(requested) << "the lower picture is the frame's own";
    EXPECT_EQ(decodedIndex(*requested), 1);
    std::filesystem::rename(kept, high->path);
}

// While a jump decodes, the screen still shows the frame before; what is
// handed out as the requested frame's picture (the text selection reads
// it) is that frame's full picture or nothing. The decoder's thread changes
// the picture at any moment, so each look checks whatever stands then.
TEST_F(PlayerCacheTest, TheRequestedPictureIsNeverTheFrameBefore) {
    for (const std::optional<MovFileResolution> lock :
         {std::optional(MovFileResolution::high), std::optional<MovFileResolution>()}) {
        SCOPED_TRACE(lock ? "high locked" : "free");
        // New players: no frame of an earlier round is kept decoded.
        display->reloadPlayerCache();
        display->lockResolution = lock;
        display->showFrame(0);
        ASSERT_TRUE(waitForPicture(0, 384));
        int index = 0;
        int framesBefore = 0;
        const auto check = [&] {
            const auto requested = display->requestedImage();
            if (!requested) return;
            EXPECT_EQ(decodedIndex(*requested), index);
            EXPECT_EQ(requested->width(), 384) << index;
        };
        display->playbackLayer().onChange = check;
        // Each jump into another key-frame group (0, 50, 100).
        for (int next : {99, 49, 119, 30, 60, 110, 10}) {
            const int before = index;
            index = next;
            display->showFrame(index);
            if (shownIndex() == before) ++framesBefore;
            check();
            ASSERT_TRUE(testsupport::spinUntil(
                [&] {
                    check();
                    return display->requestedImage().has_value();
                },
                testsupport::hangGuard))
                << index;
            check();
        }
        EXPECT_GT(framesBefore, 0) << "no jump was looked at while it decoded";
        display->playbackLayer().onChange = nullptr;
    }
}

// Released, the display keeps no player and paints nothing, but the frame
// it left comes back at once when asked for again (a reopen); another frame
// waits for its movie, and the kept picture goes once a player stands there.
TEST_F(PlayerCacheTest, ReleasedPlayersKeepOnlyTheShownPictureForTheSameFrame) {
    display->lockResolution = MovFileResolution::high;
    display->showFrame(9);
    ASSERT_TRUE(waitForPicture(9, 384));
    display->releasePlayers();
    EXPECT_TRUE(display->playerCache().players().empty());
    EXPECT_EQ(display->activePlayer(), nullptr);
    EXPECT_EQ(shownIndex(), -1) << "nothing painted while released";
    EXPECT_FALSE(display->keptImage());

    display->showFrame(9);
    EXPECT_EQ(shownIndex(), 9) << "the same frame, before any decode";
    EXPECT_EQ(shownWidth(), 384);
    ASSERT_TRUE(display->keptImage());
    ASSERT_TRUE(testsupport::spinUntil([&] { return display->activePlayer() != nullptr; }));
    EXPECT_FALSE(display->keptImage()) << "the player's picture took over";
    EXPECT_EQ(shownIndex(), 9);

    // Released twice before any decode: still the same picture.
    display->releasePlayers();
    display->releasePlayers();
    display->showFrame(9);
    EXPECT_EQ(shownIndex(), 9);

    display->releasePlayers();
    display->showFrame(40);
    EXPECT_EQ(shownIndex(), -1) << "another frame is not painted with the kept picture";
    ASSERT_TRUE(waitForPicture(40, 384));
    display->releasePlayers();
    display->showFrame(9);
    EXPECT_EQ(shownIndex(), -1) << "the picture kept is the last frame shown's only";
}

// A jump the high player must decode from a key frame shows the small
// rendition's picture of that frame first, then the full one, never the
// other way round; a locked resolution shows only its own.
TEST_F(PlayerCacheTest, JumpShowsTheSmallPictureFirstThenTheFullOne) {
    struct Picture {
        int index;
        int width;
    };
    std::vector<Picture> pictures;
    display->playbackLayer().onChange = [&] {
        const QImage image = display->image();
        if (pictures.empty() || pictures.back().index != decodedIndex(image) ||
            pictures.back().width != image.width())
            pictures.push_back({decodedIndex(image), image.width()});
    };
    struct Case {
        const char* name;
        std::optional<MovFileResolution> lock;
        bool previewFirst;
    };
    for (const Case& c :
         {Case{"high locked", MovFileResolution::high, false}, Case{"free", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        display->lockResolution = c.lock;
        int previewFirst = 0;
        // The far ends of the key-frame groups (0, 50, 100), each jump from
        // another group; six rounds, as a loaded machine may let the full
        // decode win a round, each with new players: the current one keeps
        // the frames it decoded.
        for (int index : {99, 49, 119, 98, 48, 118, 97, 47, 117, 96, 46, 116, 95, 45, 115, 94, 44, 114}) {
            if (index == 99 || index >= 114) {
                display->reloadPlayerCache();
                display->showFrame(0);
                ASSERT_TRUE(waitForPicture(0, 384));
            }
            pictures.clear();
            display->showFrame(index);
            ASSERT_TRUE(waitForPicture(index, 384)) << index;
            testsupport::spin(100);
            std::vector<Picture> requested;
            for (const Picture& p : pictures)
                if (p.index == index) requested.push_back(p);
            ASSERT_FALSE(requested.empty()) << index;
            EXPECT_EQ(requested.back().width, 384) << index << ": the full picture stays";
            for (std::size_t i = 0; i + 1 < requested.size(); ++i)
                EXPECT_EQ(requested[i].width, 96) << index << ": only the small one before it";
            if (requested.size() > 1) ++previewFirst;
        }
        // The small decoder may lose the race now and then, never always.
        if (c.previewFirst)
            EXPECT_GT(previewFirst, 0);
        else
            EXPECT_EQ(previewFirst, 0);
    }
    display->playbackLayer().onChange = nullptr;
    expectNoStaleSwitch();
}

TEST_F(PlayerCacheTest, ShownPictureOfEverySeekIsTheFullDecodeOfThatFrame) {
    display->lockResolution = MovFileResolution::high;
    // Forward, back one by one, back within a group, over the key frames
    // (0, 50, 100) both ways.
    for (int index : {30, 29, 28, 5, 31, 49, 50, 60, 59, 20, 100, 99, 119, 0, 1}) {
        display->showFrame(index);
        ASSERT_TRUE(waitForPicture(index, 384)) << index;
        const auto frame = display->activePlayer()->chaseFrame();
        ASSERT_TRUE(frame) << index;
        const auto plain = MovieDecoder(frame->path).frameAt(frame->pos);
        ASSERT_TRUE(plain) << index;
        EXPECT_TRUE(display->image() == *plain) << index;
    }
}

TEST_F(PlayerCacheTest, ABackwardDragDecodesTheGroupBeforeItsKeptFramesAhead) {
    display->lockResolution = MovFileResolution::high;
    const auto posOf = [&](int index) {
        return reader->currentResult().bestPathAndPos(frames[index], MovFileResolution::high)->pos;
    };
    // Two steps back from frame 60: the seek decoded 50 to 60 (key frames
    // at 0, 50 and 100), and the frames before 50 come on the worker.
    for (int index : {60, 58, 56}) {
        display->showFrame(index);
        ASSERT_TRUE(waitForPicture(index, 384)) << index;
    }
    const auto player = display->activePlayer();
    ASSERT_TRUE(player);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return player->holdsDecoded(posOf(0)); }, testsupport::hangGuard));
    EXPECT_TRUE(player->holdsDecoded(posOf(49)));
    // The drag goes on into that group and finds its pictures there.
    for (int index : {48, 30}) {
        display->showFrame(index);
        ASSERT_TRUE(waitForPicture(index, 384)) << index;
        const auto plain = MovieDecoder(player->path()).frameAt(posOf(index));
        ASSERT_TRUE(plain) << index;
        EXPECT_TRUE(display->image() == *plain) << index;
    }
}

TEST_F(PlayerCacheTest, RequestTokensNeverReachZero) {
    struct Case {
        std::uint64_t counter;
        std::uint64_t next;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const Case& c : {Case{0, 1}, Case{41, 42}, Case{max - 1, max}, Case{max, 1}})
        EXPECT_EQ(nextRequestToken(c.counter), c.next) << c.counter;

    display->requestTokenCounter = max;
    display->showFrame(3, MovFileResolution::high);
    EXPECT_EQ(display->latestRequestToken, 1u);
    ASSERT_TRUE(waitForPicture(3, 384));
    expectNoStaleSwitch();
}

TEST_F(PlayerCacheTest, MouseDotFollowsTheRecordedPoint) {
    // rec-a's points are (2i, 3i); rec-e's are (1, 2), (NaN, 5), (3, 4).
    struct Case {
        const char* name;
        int index;
        bool show;
        std::optional<QRectF> coordinateSpace;
        bool hidden;
        QPointF at;  // the dot's centre when shown
    };
    const Case cases[] = {
        {"switched off", 10, false, std::nullopt, true, {}},
        // The 384x216 picture fills 768x432: scale 2 from the video size.
        {"scaled by video width", 10, true, std::nullopt, false, {40, 60}},
        {"first record", 0, true, std::nullopt, false, {0, 0}},
        // Each axis mapped from the coordinate space onto the video rectangle.
        {"coordinate space",
         10,
         true,
         QRectF(10, 0, 40, 90),
         false,
         {(20 - 10) * 768 / 40.0, 30 * 432 / 90.0}},
        {"beyond the file", 135, true, std::nullopt, true, {}},  // rec-e frame 3
    };
    // The video rectangle is set on the main loop after the activation that
    // shows the picture, and a frame shown again is there at once.
    const auto waitForGeometry = [&] {
        return testsupport::spinUntil([&] { return display->videoRect == QRectF(0, 0, 768, 432); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDisplay::showMouseLocation = c.show;
        display->mouseCoordinateSpace = c.coordinateSpace;
        display->showFrame(c.index, MovFileResolution::high);
        ASSERT_TRUE(waitForPicture(c.index < 120 ? c.index : c.index - 132, 384));
        ASSERT_TRUE(waitForGeometry());
        display->playbackLayer().mouse.hidden = !c.hidden;  // the redraw must set it
        display->activePlayer()->updateMouse();
        const MouseDot& dot = display->playbackLayer().mouse;
        EXPECT_EQ(dot.hidden, c.hidden);
        if (!c.hidden) {
            EXPECT_DOUBLE_EQ(dot.frame.x(), c.at.x());
            EXPECT_DOUBLE_EQ(dot.frame.y(), c.at.y());
            EXPECT_DOUBLE_EQ(dot.frame.width(), 16);
        }
    }

    // A point that is not a number leaves the dot where it was.
    FrameDisplay::showMouseLocation = true;
    display->mouseCoordinateSpace.reset();
    display->showFrame(133, MovFileResolution::high);  // rec-e frame 1
    ASSERT_TRUE(waitForPicture(1, 384));
    ASSERT_TRUE(waitForGeometry());
    display->playbackLayer().mouse = MouseDot{QRectF(7, 8, 16, 16), false};
    CoutCapture out;
    display->activePlayer()->updateMouse();
    EXPECT_NE(out.text().find("updateMouse isNaN"), std::string::npos);
    EXPECT_EQ(display->playbackLayer().mouse.frame, QRectF(7, 8, 16, 16));
}

TEST(MovieDecoderTest, GrowingMovieShowsFramesWrittenAfterItWasOpened) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString() + "/rec";
    const auto& high = codedmovies::threeRenditions().front();
    MultiMovieWriter writer(folder, codedmovies::codedFrame(high.width, high.height, 0), {high});
    for (int i = 0; i < 20; ++i) writer.write(codedmovies::codedFrame(high.width, high.height, i));
    writer.flush([](const auto&) {});
    MovieDecoder decoder((folder / high.fileName()).string());

    struct Step {
        int frame;
        bool found;
    };
    for (const Step& s : {Step{5, true}, Step{19, true}, Step{0, true}, Step{25, false}}) {
        const auto image = decoder.frameAt(s.frame * 10);
        ASSERT_EQ(image.has_value(), s.found) << s.frame;
        if (image) {
            EXPECT_EQ(decodedIndex(*image), s.frame);
        }
    }
    // Between two frames there is no frame.
    EXPECT_FALSE(decoder.frameAt(55).has_value());

    for (int i = 20; i < 40; ++i) writer.write(codedmovies::codedFrame(high.width, high.height, i));
    writer.flush([](const auto&) {});
    for (int frame : {25, 39, 3}) {
        const auto image = decoder.frameAt(frame * 10);
        ASSERT_TRUE(image.has_value()) << frame;
        EXPECT_EQ(decodedIndex(*image), frame);
    }
    writer.close([] {});
}

// A 120-frame high movie (key frames at 0, 50 and 100) of a block that
// moves and changes colour: every frame differs a little, as a desktop
// does, and no frame is a scene cut.
std::string writeMovingBlockMovie(const QTemporaryDir& dir) {
    const std::filesystem::path folder = dir.path().toStdString() + "/rec";
    const auto& high = codedmovies::threeRenditions().front();
    codedmovies::writeRecording(folder, 120, {high}, codedmovies::firstPts, 600, [&](int i) {
        QImage image(high.width, high.height, QImage::Format_RGB32);
        image.fill(QColor(236, 236, 236));
        QPainter(&image).fillRect(3 * i, 60, 40, 40, QColor::fromHsv(3 * i, 200, 220));
        return image;
    });
    return (folder / high.fileName()).string();
}

std::vector<std::int64_t> framePositions(int from, int to) {
    std::vector<std::int64_t> positions;
    for (int i = from; i <= to; ++i) positions.push_back(i * 10);
    return positions;
}

TEST(MovieDecoderTest, KeptFramesAnswerWithoutDecodingAsAFullDecodeWould) {
    QTemporaryDir dir;
    const std::string path = writeMovingBlockMovie(dir);
    MovieDecoder decoder(path);
    decoder.keepDecodedFrames(64u << 20);
    struct Step {
        int frame;
        int decoded;  // key frames at 0, 50 and 100
        bool keep = true;
    };
    const Step steps[] = {
        {30, 31},                        // from the key frame
        {29, 0},                         // one back
        {5, 0},                          // back within the group
        {31, 1},                         // one on: the decoder goes on
        {60, 11},                        // another group, from its key frame
        {55, 0},                         // kept in that group
        {20, 0},                         // and the first group's stay within the budget
        {58, 0},        {57, 8, false},  // none kept once let go
        {56, 7, false},
    };
    for (const Step& s : steps) {
        if (!s.keep) decoder.keepDecodedFrames(0);
        const auto image = decoder.frameAt(s.frame * 10);
        ASSERT_TRUE(image) << s.frame;
        EXPECT_EQ(decoder.lastDecodeCount(), s.decoded) << s.frame;
        const auto plain = MovieDecoder(path).frameAt(s.frame * 10);
        ASSERT_TRUE(plain) << s.frame;
        EXPECT_TRUE(*image == *plain) << s.frame;
    }
}

TEST(MovieDecoderTest, DecodingAheadKeepsTheGroupBeforeTheKeptFramesAndGoesOnWhereItStopped) {
    QTemporaryDir dir;
    const std::string path = writeMovingBlockMovie(dir);
    const auto never = [](int) { return false; };

    MovieDecoder decoder(path);
    decoder.keepDecodedFrames(64u << 20);
    ASSERT_TRUE(decoder.frameAt(600));
    // Stopped after five frames of the group before, then asked again: it
    // goes on from there instead of seeking, up to frame 50 where the kept
    // frames begin.
    EXPECT_EQ(decoder.decodeAhead(600, [](int decoded) { return decoded >= 5; }), 5);
    EXPECT_EQ(decoder.decodeAhead(600, never), 46);
    EXPECT_EQ(decoder.keptPositions(), framePositions(0, 60));
    for (int frame : {49, 30, 0}) {
        const auto image = decoder.frameAt(frame * 10);
        ASSERT_TRUE(image) << frame;
        EXPECT_EQ(decoder.lastDecodeCount(), 0) << frame;
        const auto plain = MovieDecoder(path).frameAt(frame * 10);
        ASSERT_TRUE(plain) << frame;
        EXPECT_TRUE(*image == *plain) << frame;
    }
    // Nothing comes before the first frame.
    EXPECT_EQ(decoder.decodeAhead(0, never), 0);
    EXPECT_EQ(decoder.decodeAhead(600, never), 0);
    // A frame that is not kept has nothing to join.
    EXPECT_EQ(decoder.decodeAhead(610, never), 0);
}

TEST(MovieDecoderTest, WithinItsBudgetADecodeAheadKeepsTheFramesNearestBeforeTheDragsFrame) {
    QTemporaryDir dir;
    const std::string path = writeMovingBlockMovie(dir);
    MovieDecoder decoder(path);
    // A budget of a few of these small frames.
    decoder.keepDecodedFrames(1u << 20);
    ASSERT_TRUE(decoder.frameAt(1190));
    const auto kept = decoder.keptPositions();
    const int count = static_cast<int>(kept.size());
    ASSERT_GE(count, 3);
    ASSERT_LE(count, 10);
    // The frames nearest before the asked one.
    EXPECT_EQ(kept, framePositions(120 - count, 119));
    // Stepped back to the earliest kept frame, the frames before it come
    // from the key frame at 100; those after the drag's frame go first.
    const int low = 120 - count;
    ASSERT_TRUE(decoder.frameAt(low * 10));
    EXPECT_EQ(decoder.lastDecodeCount(), 0);
    EXPECT_EQ(decoder.decodeAhead(low * 10, [](int) { return false; }), low - 100 + 1);
    EXPECT_EQ(decoder.keptPositions(), framePositions(low - count + 1, low));
}

TEST(MovieDecoderTest, MissingOrBrokenFileFailsToOpen) {
    QTemporaryDir dir;
    const std::string garbage = dir.path().toStdString() + "/movie-high-8x8.mov";
    std::ofstream(garbage) << "not a movie";
    for (const std::string& path : {dir.path().toStdString() + "/none.mov", garbage}) {
        MovieDecoder decoder(path);
        EXPECT_THROW(decoder.open(), MovieDecoderError) << path;
    }
}

}  // namespace
}  // namespace mnemix
