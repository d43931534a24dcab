// The calls window's model with a hand-driven player and clock: who owns
// the position, the phrase of a moment, the timeline's moves and playback.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "FakeAudioPlayer.h"
#include "ManualTimers.h"
#include "calls/CallTranscriptionViewModel.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
using mnemix::TranscriptionSegment;
using Positioning = mnemix::FramePlayer::Positioning;
using ItemStatus = mnemix::AudioPlayer::ItemStatus;
namespace fs = std::filesystem;

namespace {

constexpr double viewT0 = 1'715'000'000.0;

Date dateAt(double seconds) {
    return Date::fromTimeIntervalSince1970(viewT0 + seconds);
}

TranscriptionSegment viewSegment(std::int64_t id, std::int64_t callID, double start, std::string text) {
    TranscriptionSegment s(callID, dateAt(start), dateAt(start + 4), std::move(text));
    s.id = id;
    return s;
}

class CallTranscriptionViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        CallTranscriptionServices s;
        s.player = std::make_unique<callstest::FakeAudioPlayer>(player);
        s.timers = timers.factory();
        s.recordingsExtras = fs::path(dir.path().toStdString());
        s.transcription =
            [this](std::optional<std::int64_t> id) -> std::optional<std::vector<TranscriptionSegment>> {
            ++transcriptReads;
            if (!id || !segments.contains(*id)) return std::nullopt;
            return segments[*id];
        };
        s.seekTimeline = [this](Date date, Positioning position) { timeline.emplace_back(date, position); };
        s.pauseTimelinePlayer = [this] { events.push_back("pause timeline"); };
        s.track = [this](const std::string& event) { events.push_back(event); };
        s.later = later.hook();
        model = std::make_unique<CallTranscriptionViewModel>(std::move(s));
        later.drain();
    }
    // A call of `seconds` (open without) with an audio file in its folder.
    Call makeCall(std::int64_t id, std::optional<double> seconds, bool audio = true) {
        if (audio) {
            const auto folder = model->callRecordings().folder(id);
            fs::create_directories(folder);
            std::ofstream(folder / "audio.m4a") << "audio";
        }
        return Call(id, "Zoom", dateAt(0), seconds ? std::optional(dateAt(*seconds)) : std::nullopt);
    }
    void show(const Call& call, std::optional<Date> date = std::nullopt) {
        model->update(call, date);
        later.drain();
    }

    QTemporaryDir dir;
    std::shared_ptr<callstest::FakePlayerState> player = std::make_shared<callstest::FakePlayerState>();
    testsupport::ManualTimers timers;
    callstest::LaterQueue later;
    std::map<std::int64_t, std::vector<TranscriptionSegment>> segments;
    int transcriptReads = 0;
    std::vector<std::pair<Date, Positioning>> timeline;
    std::vector<std::string> events;
    std::unique_ptr<CallTranscriptionViewModel> model;
};

TEST_F(CallTranscriptionViewModelTest, ACallBringsItsAudioAndPhrasesOnALaterTurn) {
    segments[1] = {viewSegment(11, 1, 1, "Hello")};
    const Call call = makeCall(1, 60);
    model->update(call, std::nullopt);
    EXPECT_EQ(model->call()->id, 1);
    // Still those of no call until the deliveries run.
    EXPECT_FALSE(model->playerItem());
    EXPECT_TRUE(model->phrases().empty());
    later.drain();
    ASSERT_TRUE(model->playerItem());
    EXPECT_EQ(model->playerItem()->filename(), "audio.m4a");
    EXPECT_EQ(model->phrases().size(), 1u);
    // Unknown status counts as ready; the length comes later.
    EXPECT_TRUE(model->readyToPlay());
    EXPECT_EQ(model->duration(), 0);
    player->load(60);
    EXPECT_EQ(model->duration(), 60);

    // Without audio: nothing to play; a file that fails cannot be played.
    show(makeCall(2, 60, false));
    EXPECT_FALSE(model->playerItem());
    EXPECT_FALSE(model->readyToPlay());
    EXPECT_EQ(model->duration(), 0);
    EXPECT_EQ(model->phraseId(), -1);
    show(makeCall(3, 60));
    player->load(NAN, ItemStatus::failed);
    EXPECT_FALSE(model->readyToPlay());
    EXPECT_EQ(model->duration(), 0);
}

TEST_F(CallTranscriptionViewModelTest, TheSameCallReloadsOnlyWhileItIsStillRecorded) {
    struct Case {
        const char* name;
        std::optional<double> seconds;
        int reloads;
    };
    const Case cases[] = {{"finished", 60.0, 0}, {"unfinished", std::nullopt, 1}};
    std::int64_t id = 10;
    for (const auto& c : cases) {
        const Call call = makeCall(++id, c.seconds);
        show(call, dateAt(5));
        const int reads = transcriptReads;
        player->calls.clear();
        show(call, dateAt(8));
        EXPECT_EQ(transcriptReads - reads, c.reloads) << c.name;
        const auto items = std::count_if(player->calls.begin(), player->calls.end(),
                                         [](const std::string& call) { return call.rfind("item", 0) == 0; });
        EXPECT_EQ(items, c.reloads) << c.name;
        EXPECT_EQ(model->position(), 8) << c.name;
    }
}

TEST_F(CallTranscriptionViewModelTest, PlayingOrScrubbingKeepsThePositionFromTheTimeline) {
    const Call first = makeCall(1, 60);
    const Call second = makeCall(2, 60);
    show(first, dateAt(5));
    model->togglePlayback();
    ASSERT_TRUE(model->isPlaying());
    show(second, dateAt(20));
    EXPECT_EQ(model->call()->id, 1);
    EXPECT_EQ(model->position(), 5);
    model->togglePlayback();
    model->setIsScrubbing(true);
    show(second, dateAt(20));
    EXPECT_EQ(model->call()->id, 1);
    EXPECT_EQ(model->position(), 5);
}

TEST_F(CallTranscriptionViewModelTest, ADateIsHeldToTheAudioOnceItsLengthIsKnown) {
    const Call call = makeCall(1, 60);
    show(call, dateAt(30));
    // The length is not known yet: nothing holds the position.
    EXPECT_EQ(model->position(), 30);
    player->calls.clear();
    player->load(25);
    // The file, once ready, goes where the timeline asked; the position is
    // not held again.
    EXPECT_EQ(player->seeks(), std::vector<std::string>{"seek 30"});
    EXPECT_EQ(model->position(), 30);
    show(call, dateAt(31));
    EXPECT_EQ(model->position(), 25);
    show(call, dateAt(-2));
    EXPECT_EQ(model->position(), -2);
    // A position from the timeline seeks the player but never moves the
    // timeline back.
    EXPECT_TRUE(timeline.empty());
}

TEST_F(CallTranscriptionViewModelTest, ThePhraseSpokenLagsTheAudioALittle) {
    segments[1] = {viewSegment(1, 1, 0, "one"), viewSegment(2, 1, 5, "two"), viewSegment(3, 1, 10, "three")};
    const Call call = makeCall(1, 60);
    show(call);
    player->load(60);
    const std::pair<double, std::int64_t> cases[] = {{0, -1}, {5.0, 1}, {5.1, 2}, {30, 3}};
    for (const auto& [position, id] : cases) {
        show(call, dateAt(position));
        EXPECT_EQ(model->phraseId(), id) << position;
    }
}

TEST_F(CallTranscriptionViewModelTest, TheTimelineStaysInsideTheCallNearItsEdges) {
    struct Case {
        const char* name;
        std::optional<double> length;
        double at;
        Positioning asked;
        double expectedAt;
        Positioning expected;
    };
    const Case cases[] = {
        {"15 s call, 9 s in", 15, 9, Positioning::closest, 9, Positioning::trailing},
        {"15 s call, 11 s in", 15, 11, Positioning::closest, 11, Positioning::leading},
        {"15 s call, before its start", 15, -2, Positioning::closest, 0, Positioning::trailing},
        {"60 s call, middle", 60, 30, Positioning::closest, 30, Positioning::closest},
        {"60 s call, middle asked leading", 60, 30, Positioning::leading, 30, Positioning::leading},
        {"60 s call, 55 s in", 60, 55, Positioning::closest, 55, Positioning::leading},
        {"60 s call, past its end", 60, 70, Positioning::closest, 60, Positioning::leading},
    };
    for (const auto& c : cases) {
        model->update(makeCall(c.length.value_or(1), c.length), std::nullopt);
        timeline.clear();
        model->seekTimeline(dateAt(c.at), c.asked);
        ASSERT_EQ(timeline.size(), 1u) << c.name;
        EXPECT_EQ(timeline[0].first, dateAt(c.expectedAt)) << c.name;
        EXPECT_EQ(timeline[0].second, c.expected) << c.name;
    }
}

TEST_F(CallTranscriptionViewModelTest, PlaybackMovesTheTimelineEveryQuarterSecond) {
    show(makeCall(1, 120), dateAt(10));
    player->load(120);
    model->setPlaybackSpeed(1.5f);
    // Changed while paused, the speed waits for the next play.
    EXPECT_EQ(player->rate, 0);
    events.clear();
    model->togglePlayback();
    EXPECT_EQ(events, (std::vector<std::string>{"pause timeline", "Play Transcription"}));
    EXPECT_EQ(player->rate, 1.5f);
    ASSERT_TRUE(model->isPlaying());

    timeline.clear();
    player->calls.clear();
    for (int tick = 1; tick <= 4; ++tick) {
        player->time = 10 + tick * 0.375;
        timers.advance(0.2);
        EXPECT_EQ(timeline.size(), static_cast<std::size_t>(tick - 1)) << tick;
        timers.advance(0.05);
        ASSERT_EQ(timeline.size(), static_cast<std::size_t>(tick)) << tick;
        EXPECT_EQ(timeline.back().first, dateAt(10 + tick * 0.375));
        EXPECT_EQ(timeline.back().second, Positioning::closest);
    }
    // The player's own ticks never seek it.
    EXPECT_TRUE(player->seeks().empty());
    // With the link off the audio plays alone.
    model->setSyncScrubbing(false);
    timers.advance(0.25);
    EXPECT_EQ(timeline.size(), 4u);

    model->togglePlayback();
    EXPECT_FALSE(model->isPlaying());
    timers.advance(5);
    EXPECT_EQ(model->position(), 11.5);
}

TEST_F(CallTranscriptionViewModelTest, ScrubbingSeeksThePlayerExactlyAndMovesTheTimeline) {
    show(makeCall(1, 120), dateAt(10));
    player->load(120);
    player->calls.clear();
    timeline.clear();
    model->setIsScrubbing(true);
    model->setPosition(42);
    model->setIsScrubbing(false);
    EXPECT_EQ(player->seeks(), std::vector<std::string>{"seek 42"});
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_EQ(timeline[0], (std::pair{dateAt(42), Positioning::closest}));
    // A tick while scrubbing leaves the user's position.
    model->togglePlayback();
    model->setIsScrubbing(true);
    player->time = 50;
    timers.advance(0.25);
    EXPECT_EQ(model->position(), 42);
}

}  // namespace
