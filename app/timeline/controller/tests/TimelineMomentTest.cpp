// test-labels:
// The moments of a span: their styles, the frames they point to, the calls'
// ranges and data, their marks on the slider and the hint each one gives.

#include <gtest/gtest.h>

#include "history/ActiveWindow.h"
#include "tags/CropData.h"
#include "tags/TimelineMoment.h"
#include "timeline/controller/FrameAnnotations.h"

namespace {

using namespace tavrinox;
using mnemix::Date;
using mnemix::DateRange;
using mnemix::TagType;
using Style = SliderMark::Style;

constexpr double base = 1'700'000'000;

Date momentAt(double seconds) {
    return Date::fromTimeIntervalSince1970(base + seconds);
}

// Frames at these seconds after the base.
std::vector<std::int64_t> framesAt(std::initializer_list<double> seconds) {
    std::vector<std::int64_t> frames;
    for (const double s : seconds) frames.push_back(static_cast<std::int64_t>((base + s) * 600));
    return frames;
}

TaggedMomentRow tagged(double seconds, std::string type,
                       std::optional<TimelineMoment::Data> data = std::nullopt) {
    return {std::nullopt, momentAt(seconds), std::move(type), std::nullopt, std::move(data)};
}

TEST(TimelineMomentStyle, EveryStoredKindHasItsIcon) {
    struct Case {
        const char* raw;
        Style style;
        TagType kind;
    };
    const Case cases[] = {
        {"tag:tag", Style::tag, TagType::tag},
        {"tag:like", Style::heart, TagType::like},
        {"tag:interesting", Style::bulb, TagType::interesting},
        {"tag:want", Style::want, TagType::want},
        {"tag:todo", Style::todo, TagType::todo},
        {"tag:shopping", Style::cart, TagType::purchase},
        {"tag:install", Style::install, TagType::install},
        {"tag:update", Style::update, TagType::update},
        {"tag:reminder", Style::reminder, TagType::reminder},
        {"tag:call", Style::crop, TagType::call},
        {"tag:audio", Style::crop, TagType::audio},
        {"tag:follow_up", Style::follow, TagType::followUp},
        {"tag:set_marker", Style::marker, TagType::setMarker},
        {"tag:read_later", Style::bookmark, TagType::readLater},
        {"tag:moment", Style::crop, TagType::capture},
        // A kind of a later version: a plain tag, shown as a crop.
        {"tag:sticker", Style::crop, TagType::tag},
        {"", Style::crop, TagType::tag},
    };
    for (const auto& c : cases) {
        TagType kind = TagType::capture;
        EXPECT_EQ(momentStyle(c.raw, &kind), c.style) << c.raw;
        EXPECT_EQ(kind, c.kind) << c.raw;
    }
}

// Each moment points at the nearest frame, the later of two equally near;
// dates outside the frames get the first or the last.
TEST(TimelineMomentFrames, NearestFrameInOnePass) {
    const auto frames = framesAt({10, 20, 30, 40});
    struct Case {
        double second;
        int index;
    };
    const Case cases[] = {{0, 0}, {10, 0}, {14.9, 0}, {15, 1}, {24, 1}, {25, 2}, {31, 2}, {39, 3}, {90, 3}};
    MomentSources sources;
    for (const auto& c : cases) sources.tagged.push_back(tagged(c.second, "tag:tag"));
    const auto moments = buildMoments(sources, frames);
    ASSERT_EQ(moments.size(), std::size(cases));
    for (std::size_t i = 0; i < moments.size(); ++i)
        EXPECT_EQ(moments[i].frameIndex, cases[i].index) << cases[i].second;
    sources.tagged = {tagged(5, "tag:tag"), tagged(50, "tag:tag")};
    for (const auto& moment : buildMoments(sources, {})) EXPECT_EQ(moment.frameIndex, 0);
}

// A span of frames 100 … 200 s with moments of every source: a call is
// marked when its start or end lies in the span, an unfinished one covers
// the frames up to the last.
TEST(TimelineMomentBuild, ExactMomentsOfASpan) {
    std::vector<std::int64_t> frames;
    for (int s = 100; s <= 200; s += 10) frames.push_back(static_cast<std::int64_t>((base + s) * 600));
    const DateRange span{momentAt(100), momentAt(200)};
    const Date now = momentAt(230);

    MomentCall fivePeople{momentAt(121),
                          momentAt(149),
                          std::nullopt,
                          "Zoom",
                          std::vector<std::string>{"Ann", "Bo", "Cy", "Di", "Ed"},
                          false};
    MomentCall startedBefore{
        momentAt(50), momentAt(130), std::string("Standup"), "Meet", std::vector<std::string>{"Ann"}, false};
    MomentCall spanning{momentAt(50), momentAt(300), std::nullopt, "Teams", std::nullopt, false};
    MomentCall unfinishedAudio{momentAt(170), std::nullopt, std::nullopt, "Recorder", std::nullopt, true};
    MomentCall endedBefore{momentAt(10), momentAt(20), std::nullopt, "Zoom", std::nullopt, false};
    const auto calls =
        callsIn({fivePeople, startedBefore, spanning, unfinishedAudio, endedBefore}, span, now);
    ASSERT_EQ(calls.size(), 3u) << "the call spanning the whole range and the one before it are not marked";

    MomentSources sources;
    sources.tagged = {tagged(121, "tag:sticker", TimelineMoment::Data{{"notes", "x"}}),
                      tagged(160, "tag:like")};
    sources.screenshots = {momentAt(160), momentAt(184)};
    sources.calls = calls;
    const auto moments = buildMoments(sources, frames);

    using Data = TimelineMoment::Data;
    const std::vector<TimelineMoment> expected{
        {momentAt(121), Style::crop, 2, 2, TagType::tag, Data{{"notes", "x"}}},
        // Its start frame is the first at or after 121 s: 130 s.
        {momentAt(135), Style::call, 3, 5, TagType::call,
         Data{{"typeLabel", "Zoom Call"}, {"title", "Zoom Call"}, {"notes", "Ann\nBo\nCy\n+2 more"}}},
        // Started before the span: its start goes to the first frame.
        {momentAt(90), Style::call, 0, 3, TagType::call,
         Data{{"typeLabel", "Meet Call"}, {"title", "Standup"}, {"notes", "Ann"}}},
        {momentAt(160), Style::heart, 6, 6, TagType::like, std::nullopt},
        {momentAt(160), Style::mobile, 6, 6, TagType::capture, std::nullopt},
        {momentAt(170), Style::audio, 7, 10, TagType::audio,
         Data{{"typeLabel", "Audio Capture"}, {"title", ""}, {"notes", ""}}},
        {momentAt(184), Style::mobile, 8, 8, TagType::capture, std::nullopt},
    };
    // In date order: the call started before the span sorts first.
    std::vector<TimelineMoment> sorted = expected;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    ASSERT_EQ(moments.size(), sorted.size());
    for (std::size_t i = 0; i < moments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(moments[i].date, sorted[i].date);
        EXPECT_EQ(moments[i].style, sorted[i].style);
        EXPECT_EQ(moments[i].frameIndex, sorted[i].frameIndex);
        EXPECT_EQ(moments[i].endFrameIndex, sorted[i].endFrameIndex);
        EXPECT_EQ(moments[i].type, sorted[i].type);
        EXPECT_EQ(moments[i].data, sorted[i].data);
    }

    const auto marks = sliderMarks(moments, static_cast<int>(frames.size()));
    ASSERT_EQ(marks.size(), moments.size());
    EXPECT_EQ(marks[0], (SliderMark{Style::call, 0.0, 0.3}));
    EXPECT_EQ(marks[1], (SliderMark{Style::crop, 0.2, 0.2}));
    EXPECT_EQ(marks.back(), (SliderMark{Style::mobile, 0.8, 0.8}));
}

TEST(TimelineMomentBuild, ThreeParticipantsAndASingleFrame) {
    MomentCall three{
        momentAt(0), momentAt(10), std::nullopt, "Zoom", std::vector<std::string>{"Ann", "Bo", "Cy"}, false};
    MomentCall unfinished{momentAt(5), std::nullopt, std::nullopt, "Zoom", std::nullopt, false};
    const auto moments = buildMoments({{}, {}, {three, unfinished}}, framesAt({4}));
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[0].data->at("notes"), "Ann\nBo\nCy");
    EXPECT_EQ(moments[1].date, momentAt(5)) << "an unfinished call is dated at its start";
    EXPECT_EQ(moments[1].endFrameIndex, 0);
    EXPECT_TRUE(sliderMarks(moments, 1).empty()) << "one frame has no marks";
}

TEST(TimelineMomentPreview, CentreFromTheScalesEnd) {
    struct Case {
        double position;
        double length;
        int x;
    };
    const Case cases[] = {{1.0, 300, 0}, {0.0, 300, -300}, {0.5, 101, -51}, {0.75, 202, -51}, {0.25, 10, -8}};
    for (const auto& c : cases) EXPECT_EQ(tagPreviewCenterX(c.position, c.length), c.x) << c.position;
}

TEST(FrameHint, TextsOfTheStyles) {
    struct Case {
        Style style;
        const char* text;
    };
    const Case cases[] = {
        {Style::heart, "This frame was liked."},
        {Style::bulb, "This frame was marked as interesting."},
        {Style::tag, "This frame was tagged."},
        {Style::want, "This frame was marked as wanted."},
        {Style::follow, "This frame was marked as to follow up."},
        {Style::todo, "This frame was marked as TODO."},
        {Style::bookmark, "This frame was marked as to read later."},
        {Style::marker, "This frame was marked as to set marker."},
        {Style::cart, "This frame was marked as shopping."},
        {Style::install, "This frame was marked as Pilvar software install."},
        {Style::update, "This frame was marked as Pilvar software update."},
    };
    for (const auto& c : cases) EXPECT_EQ(frameHintText(c.style), QString::fromUtf8(c.text));
    for (const Style silent :
         {Style::crop, Style::note, Style::mobile, Style::reminder, Style::call, Style::audio})
        EXPECT_FALSE(frameHintText(silent).has_value());
}

// Tags replace the style's text; a note adds a line to either.
TEST(FrameHint, TagsAndNoteOfTheCrop) {
    const std::vector<QRectF> screens{{0, 0, 1000, 500}};
    const auto crop = [&](TimelineMoment::Data data) {
        data.insert(
            {{"cropRectX", "10"}, {"cropRectY", "20"}, {"cropRectWidth", "30"}, {"cropRectHeight", "40"}});
        return CropData::fromData(data, screens);
    };
    const auto tagsAndNote = crop({{"tags", "[\"a\", \"b\"]"}, {"notes", "x"}});
    const auto noteOnly = crop({{"notes", "x"}});
    const auto plain = crop({});
    ASSERT_TRUE(tagsAndNote && noteOnly && plain);
    EXPECT_EQ(momentHintText(Style::heart, &*tagsAndNote), "This frame has tags: a, b\nNote: x");
    EXPECT_EQ(momentHintText(Style::heart, &*noteOnly), "This frame was liked.\nNote: x");
    EXPECT_EQ(momentHintText(Style::reminder, &*noteOnly), "\nNote: x");
    EXPECT_FALSE(momentHintText(Style::reminder, &*plain).has_value());
    EXPECT_EQ(momentHintText(Style::todo, nullptr), "This frame was marked as TODO.");
}

// From the last moment down, the first whose frames hold the date (0.01 s
// either side) or whose date is within 0.01 s.
TEST(FrameHint, MatchingMoment) {
    const auto frames = framesAt({0, 10, 20, 30, 40});
    const auto frameTime = [&](int i) -> std::optional<std::int64_t> {
        if (i < 0 || i >= static_cast<int>(frames.size())) return std::nullopt;
        return frames[static_cast<std::size_t>(i)];
    };
    const std::vector<TimelineMoment> moments{
        {momentAt(15), Style::call, 1, 3, TagType::call, std::nullopt},
        {momentAt(20), Style::heart, 2, 2, TagType::like, std::nullopt},
        {momentAt(25), Style::audio, 2, 4, TagType::audio, std::nullopt},
        // Indexes the player cannot resolve: only its date matches.
        {momentAt(33), Style::todo, 7, 9, TagType::todo, std::nullopt},
    };
    struct Case {
        double second;
        std::optional<int> match;
    };
    const Case cases[] = {
        {20, 2},     // three cover it: the later one
        {9.995, 0},  // within 0.01 s of the call's first frame
        {9.98, std::nullopt},
        {12, 0},
        {33.005, 3},
        {33.02, 2},
        {40.009, 2},
        {45, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchingMoment(moments, momentAt(c.second), frameTime), c.match) << c.second;
    EXPECT_FALSE(matchingMoment({}, momentAt(0), frameTime).has_value());
}

mnemix::ActiveWindow window(std::int64_t id, std::optional<std::int64_t> order, std::optional<bool> onscreen,
                            std::optional<QRectF> bounds, bool focus = false) {
    mnemix::ActiveWindow w;
    w.id = id;
    w.order = order;
    w.isOnscreen = onscreen;
    w.bounds = bounds;
    w.focus = focus;
    return w;
}

std::vector<std::int64_t> ids(const std::vector<mnemix::ActiveWindow>& windows) {
    std::vector<std::int64_t> result;
    for (const auto& w : windows) result.push_back(w.id);
    return result;
}

TEST(FrameWindows, OnScreenFrontFirstElseAllAsGiven) {
    const QRectF r(0, 0, 10, 10);
    const std::vector<mnemix::ActiveWindow> answer{
        window(1, 2, true, r),        window(2, std::nullopt, true, r), window(3, 0, true, r, true),
        window(4, 1, false, r, true), window(5, 1, true, std::nullopt), window(6, 1, true, r, true),
    };
    const auto shown = overlayWindows(answer);
    EXPECT_EQ(ids(shown), (std::vector<std::int64_t>{2, 3, 6, 1}));
    ASSERT_NE(frontWindow(shown), nullptr);
    EXPECT_EQ(frontWindow(shown)->id, 3);

    const std::vector<mnemix::ActiveWindow> offscreen{window(7, 1, false, r), window(8, 0, std::nullopt, r)};
    EXPECT_EQ(ids(overlayWindows(offscreen)), (std::vector<std::int64_t>{7, 8}));
    EXPECT_EQ(frontWindow(overlayWindows(offscreen)), nullptr);
    EXPECT_TRUE(overlayWindows({}).empty());
}

}  // namespace
