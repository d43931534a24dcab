#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "common/Date.h"
#include "monitor/ActivityQueries.h"
#include "ocr/TaggedMoment.h"
#include "ui/SliderMark.h"

namespace tavrinox {

// One marked instant of the player's span: a tagged moment, a phone
// screenshot or a call, with the frames it points to.
struct TimelineMoment {
    using Data = std::map<std::string, std::string>;

    mnemix::Date date;
    SliderMark::Style style = SliderMark::Style::crop;
    int frameIndex = 0;
    // The last frame it covers; only calls cover more than one.
    int endFrameIndex = 0;
    mnemix::TagType type = mnemix::TagType::tag;
    // The tag's own data; for calls "typeLabel", "title" and "notes".
    std::optional<Data> data;

    bool operator==(const TimelineMoment&) const = default;
};

// A call or audio capture as the call details know it.
struct MomentCall {
    mnemix::Date startDate;
    // None while the call goes on.
    std::optional<mnemix::Date> endDate;
    std::optional<std::string> title;
    std::string appName;
    std::optional<std::vector<std::string>> participants;
    bool isAudioCapture = false;
};

using TaggedMomentRow = mnemix::ActivityQueries::TaggedMoment;

// The mark style of a stored tag kind, and the kind it counts as: a kind
// this version does not know is a plain tag shown as a crop.
SliderMark::Style momentStyle(const std::string& rawType, mnemix::TagType* kind = nullptr);

// What the moments of a span are made of; the tagged moments already cut to
// the span and to the applied lists, the screenshots' creation dates and the
// calls already those of the span.
struct MomentSources {
    std::vector<TaggedMomentRow> tagged;
    std::vector<mnemix::Date> screenshots;
    std::vector<MomentCall> calls;
};

// The calls whose start, or end (now for one going on), lies in the range.
std::vector<MomentCall> callsIn(const std::vector<MomentCall>& calls, mnemix::DateRange range,
                                mnemix::Date now);

// The moments over the player's frames in ascending date order; of equal
// dates tagged moments come first, then screenshots, then calls. Each
// points at its nearest frame (the later of two equally near).
// An unfinished call covers the frames up to the last.
std::vector<TimelineMoment> buildMoments(const MomentSources& sources,
                                         const std::vector<std::int64_t>& frames);

// The slider's marks of the moments over `frameCount` frames; none with
// fewer than two.
std::vector<SliderMark> sliderMarks(const std::vector<TimelineMoment>& moments, int frameCount);

// Where the preview of a mark at a fraction of the slider sits: its centre's
// distance from the scale's trailing end, rounded half away from zero.
int tagPreviewCenterX(double position, double sliderLength);

}  // namespace tavrinox
