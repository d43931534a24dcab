// test-labels:
// The tagging kinds and what each stores, the sharpest screen's scale and
// the short duration texts.

#include <gtest/gtest.h>

#include "search/SearchWindow.h"
#include "tags/capture/TaggingKind.h"
#include "tags/support/ScreenScale.h"
#include "ui/DurationText.h"

namespace {

using mnemix::TagType;
using tavrinox::TaggingKind;

TEST(TaggingKind, RoundTripsOverTheKindsAndTheStoredTypes) {
    struct Row {
        TaggingKind kind;
        const char* raw;
        const char* stored;
    };
    const Row rows[] = {
        {TaggingKind::tag, "tag", "tag:tag"},
        {TaggingKind::like, "like", "tag:like"},
        {TaggingKind::interesting, "interesting", "tag:interesting"},
        {TaggingKind::want, "want", "tag:want"},
        {TaggingKind::todo, "todo", "tag:todo"},
        {TaggingKind::purchase, "purchase", "tag:shopping"},
        {TaggingKind::followUp, "followUp", "tag:follow_up"},
        {TaggingKind::setMarker, "setMarker", "tag:set_marker"},
        {TaggingKind::readLater, "readLater", "tag:read_later"},
    };
    ASSERT_EQ(std::size(rows), tavrinox::allTaggingKinds.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(tavrinox::allTaggingKinds[i], r.kind) << r.raw;
        EXPECT_STREQ(tavrinox::rawValue(r.kind), r.raw);
        EXPECT_EQ(tavrinox::taggingKindFromRawValue(r.raw), r.kind);
        EXPECT_STREQ(mnemix::rawValue(tavrinox::tagType(r.kind)), r.stored);
        EXPECT_EQ(tavrinox::taggingKind(*mnemix::tagTypeFromRawValue(r.stored)), r.kind) << r.stored;
    }
    // Of the fifteen stored types, six are no tagging kind.
    int withoutKind = 0;
    for (const char* text : {"tag:moment", "tag:tag", "tag:like", "tag:interesting", "tag:want", "tag:todo",
                             "tag:shopping", "tag:install", "tag:update", "tag:reminder", "tag:call",
                             "tag:audio", "tag:follow_up", "tag:set_marker", "tag:read_later"}) {
        const auto type = mnemix::tagTypeFromRawValue(text);
        ASSERT_TRUE(type) << text;
        if (!tavrinox::taggingKind(*type)) ++withoutKind;
    }
    EXPECT_EQ(withoutKind, 6);
    for (TagType none : {TagType::capture, TagType::install, TagType::update, TagType::reminder,
                         TagType::call, TagType::audio})
        EXPECT_FALSE(tavrinox::taggingKind(none)) << mnemix::rawValue(none);
    for (const char* text : {"shopping", "Tag", "", "tag:tag"})
        EXPECT_FALSE(tavrinox::taggingKindFromRawValue(text));
}

TEST(ScreenScale, TheSharpestScreenAndNeverBelowOne) {
    EXPECT_EQ(tavrinox::maxBackingScaleFactor({2, 1}), 2);
    EXPECT_EQ(tavrinox::maxBackingScaleFactor({1}), 1);
    EXPECT_EQ(tavrinox::maxBackingScaleFactor({}), 1);
    EXPECT_EQ(tavrinox::maxBackingScaleFactor({0.5}), 1);
    EXPECT_EQ(tavrinox::maxBackingScaleFactor({1, 1.5, 1.25}), 1.5);
}

TEST(DurationText, HoursThenMinutesOrSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 sec"},          {59.9, "59 sec"},      {60, "1 min"},           {119.9, "1 min"},
        {3599, "59 min"},      {3600, "1 hr 0 sec"},  {3630, "1 hr 30 sec"},   {3725, "1 hr 2 min"},
        {7200, "2 hrs 0 sec"}, {7325, "2 hrs 2 min"}, {90061, "25 hrs 1 min"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(tavrinox::toDurationString(seconds), text) << seconds;
        // The search window's call items show the same text.
        EXPECT_EQ(tavrinox::formatCallDuration(seconds), text) << seconds;
    }
}

}  // namespace
