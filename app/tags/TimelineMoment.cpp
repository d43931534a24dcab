#include "tags/TimelineMoment.h"

#include <algorithm>
#include <cmath>

#include "search/FrameCollection.h"

namespace tavrinox {

using mnemix::Date;
using mnemix::DateRange;
using mnemix::TagType;
using Style = SliderMark::Style;

SliderMark::Style momentStyle(const std::string& rawType, TagType* kind) {
    const auto type = mnemix::tagTypeFromRawValue(rawType);
    if (kind) *kind = type.value_or(TagType::tag);
    if (!type) return Style::crop;
    switch (*type) {
        case TagType::tag:
            return Style::tag;
        case TagType::like:
            return Style::heart;
        case TagType::interesting:
            return Style::bulb;
        case TagType::want:
            return Style::want;
        case TagType::todo:
            return Style::todo;
        case TagType::purchase:
            return Style::cart;
        case TagType::install:
            return Style::install;
        case TagType::update:
            return Style::update;
        case TagType::reminder:
            return Style::reminder;
        case TagType::followUp:
            return Style::follow;
        case TagType::setMarker:
            return Style::marker;
        case TagType::readLater:
            return Style::bookmark;
        case TagType::call:
        case TagType::audio:
        case TagType::capture:
            return Style::crop;
    }
    return Style::crop;
}

std::vector<MomentCall> callsIn(const std::vector<MomentCall>& calls, DateRange range, Date now) {
    std::vector<MomentCall> kept;
    for (const auto& call : calls)
        if (range.contains(call.startDate) || range.contains(call.endDate.value_or(now)))
            kept.push_back(call);
    return kept;
}

namespace {

TimelineMoment::Data callData(const MomentCall& call) {
    const std::string appCall = call.appName + " Call";
    std::string notes;
    const auto& people = call.participants ? *call.participants : std::vector<std::string>{};
    for (std::size_t i = 0; i < people.size() && i < 3; ++i) notes += (i ? "\n" : "") + people[i];
    if (people.size() > 3) notes += "\n+" + std::to_string(people.size() - 3) + " more";
    return {
        {"typeLabel", call.isAudioCapture ? "Audio Capture" : appCall},
        {"title", call.title ? *call.title : (call.isAudioCapture ? "" : appCall)},
        {"notes", notes},
    };
}

}  // namespace

std::vector<TimelineMoment> buildMoments(const MomentSources& sources,
                                         const std::vector<std::int64_t>& frames) {
    // Every date to place, then the frame of each in one pass.
    std::vector<Date> dates;
    for (const auto& m : sources.tagged) dates.push_back(m.date);
    for (const Date d : sources.screenshots) dates.push_back(d);
    for (const auto& call : sources.calls) {
        dates.push_back(call.startDate);
        if (call.endDate) dates.push_back(*call.endDate);
    }
    std::sort(dates.begin(), dates.end());
    const auto nearest = FrameCollection(frames).nearestFrameIndices(dates);
    // Without frames every date points at the first.
    const auto indexOf = [&](Date d) {
        const auto found = nearest.find(d);
        return found == nearest.end() ? 0 : static_cast<int>(found->second);
    };

    std::vector<TimelineMoment> moments;
    for (const auto& m : sources.tagged) {
        TimelineMoment moment;
        moment.date = m.date;
        moment.style = momentStyle(m.type, &moment.type);
        moment.frameIndex = moment.endFrameIndex = indexOf(m.date);
        moment.data = m.data;
        moments.push_back(std::move(moment));
    }
    for (const Date d : sources.screenshots) {
        const int index = indexOf(d);
        moments.push_back({d, Style::mobile, index, index, TagType::capture, std::nullopt});
    }
    const int lastIndex = frames.empty() ? 0 : static_cast<int>(frames.size()) - 1;
    for (const auto& call : sources.calls) {
        int start = indexOf(call.startDate);
        // The first frame at or after the call's start.
        if (start < lastIndex && static_cast<double>(frames[static_cast<std::size_t>(start)]) / 600.0 <
                                     call.startDate.timeIntervalSince1970())
            ++start;
        const int end = call.endDate ? indexOf(*call.endDate) : lastIndex;
        const Date date =
            call.endDate
                ? call.startDate.addingTimeInterval(call.endDate->timeIntervalSince(call.startDate) / 2.0)
                : call.startDate;
        moments.push_back({date, call.isAudioCapture ? Style::audio : Style::call, start, end,
                           call.isAudioCapture ? TagType::audio : TagType::call, callData(call)});
    }
    std::stable_sort(moments.begin(), moments.end(),
                     [](const TimelineMoment& a, const TimelineMoment& b) { return a.date < b.date; });
    return moments;
}

std::vector<SliderMark> sliderMarks(const std::vector<TimelineMoment>& moments, int frameCount) {
    std::vector<SliderMark> marks;
    if (frameCount < 2) return marks;
    const double last = frameCount - 1;
    for (const auto& moment : moments) {
        const double start = moment.frameIndex / last;
        const double end = moment.endFrameIndex > moment.frameIndex ? moment.endFrameIndex / last : start;
        marks.push_back({moment.style, start, end});
    }
    return marks;
}

int tagPreviewCenterX(double position, double sliderLength) {
    // std::round rounds halves away from zero.
    return -static_cast<int>(std::round((1.0 - position) * sliderLength));
}

}  // namespace tavrinox
