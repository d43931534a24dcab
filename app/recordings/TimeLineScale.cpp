#include "TimeLineScale.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/DateFormatting.h"

namespace tavrinox {

namespace {

constexpr std::int64_t perDay = 51'840'000;  // 600 × 86,400
constexpr std::int64_t perHour = 2'160'000;  // 600 × 3,600

std::int64_t frameTime(mnemix::Date date) {
    return static_cast<std::int64_t>(date.timeIntervalSince1970() * 600.0);
}

void trace(const std::string& text) {
    std::printf("%s %s\n", mnemix::asDate(mnemix::Date::now()).c_str(), text.c_str());
    std::fflush(stdout);
}

QDateTime localAt(mnemix::Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0));
}

}  // namespace

std::string TimeLineSegment::description() const {
    std::int64_t total = 0;
    for (const auto& bucket : activityCounts) total += bucket.count;
    char counts[64];
    std::snprintf(counts, sizeof counts, " %6lld %6lld(%zu)", static_cast<long long>(frames.size()),
                  static_cast<long long>(total), activityCounts.size());
    return name + counts;
}

bool operator<(const TimeLineSegment& a, const TimeLineSegment& b) {
    if (a.frames.empty()) return false;
    if (b.frames.empty()) return true;
    return a.frames.front() < b.frames.front();
}

const std::vector<std::shared_ptr<TimeLineScale>>& TimeLineScale::defaultScales() {
    static const std::vector<std::shared_ptr<TimeLineScale>> scales{
        std::make_shared<TimeLineScale>("Day", Scaling::day, 86400),
        std::make_shared<TimeLineScale>("All", Scaling::all, -1),
        std::make_shared<TimeLineScale>("Hour", Scaling::hour, 3600),
        std::make_shared<TimeLineScale>("Month", Scaling::month, 86400),
        std::make_shared<TimeLineScale>("Week", Scaling::week, 86400),
        std::make_shared<TimeLineScale>("Hour of the Day", Scaling::hourOfTheDay, 3600),
        std::make_shared<TimeLineScale>("Day of the Week", Scaling::weekDay, 86400),
        std::make_shared<TimeLineScale>("Filtered", Scaling::custom, -1),
    };
    return scales;
}

std::int64_t TimeLineScale::timeIndex(std::int64_t v) const {
    switch (scaling) {
        case Scaling::day:
        case Scaling::month:
        case Scaling::week: return v / perDay;
        case Scaling::weekDay: return (v / perDay) % 7;
        case Scaling::hour: return v / perHour;
        case Scaling::hourOfTheDay: return (v / perHour) % 24;
        case Scaling::all: return 0;
        case Scaling::custom: return -1;
    }
    return -1;
}

TimeLineSegments TimeLineScale::makeSegments(mnemix::Date from, mnemix::Date to) const {
    const std::int64_t step = interval == 0 ? 1 : interval;
    const std::int64_t start = static_cast<std::int64_t>(from.timeIntervalSinceReferenceDate() / static_cast<double>(step)) * step;
    const std::int64_t end = static_cast<std::int64_t>(to.timeIntervalSinceReferenceDate() / static_cast<double>(step)) * step;
    const auto dateAt = [](std::int64_t t) { return mnemix::Date::fromTimeIntervalSinceReferenceDate(static_cast<double>(t)); };
    TimeLineSegments segments;
    const auto numbered = [&segments](int count) {
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%02d", i);
            segments.push_back(std::make_shared<TimeLineSegment>(name, std::vector<std::int64_t>{}));
        }
    };
    switch (scaling) {
        case Scaling::day:
        case Scaling::hour:
            for (std::int64_t t = start; step > 0 && t <= end; t += step)
                segments.push_back(std::make_shared<TimeLineSegment>(
                    mnemix::toDateTimeString(dateAt(t), true),
                    std::vector<std::int64_t>{timeIndex(frameTime(dateAt(t)))}));
            std::reverse(segments.begin(), segments.end());
            break;
        case Scaling::weekDay: {
            const char* names[] = {"Thursday ", "Friday   ", "Saturday ", "Sunday   ",
                                   "Monday   ", "Tuesday  ", "Wednesday"};
            for (std::int64_t i = 0; i < 7; ++i)
                segments.push_back(std::make_shared<TimeLineSegment>(names[i], std::vector<std::int64_t>{i}));
            break;
        }
        case Scaling::hourOfTheDay:
            numbered(24);
            for (std::int64_t i = 0; i < 24; ++i) segments[static_cast<std::size_t>(i)]->indices = {i};
            break;
        case Scaling::month:
        case Scaling::week:
            numbered(scaling == Scaling::month ? 12 : 53);
            for (std::int64_t t = start; step > 0 && t <= end; t += step) {
                const QDate day = localAt(dateAt(t)).date();
                const int n = scaling == Scaling::month ? day.month() : day.weekNumber();
                if (n >= 1 && n <= static_cast<int>(segments.size()))
                    segments[static_cast<std::size_t>(n - 1)]->indices.push_back(frameTime(dateAt(t)) / perDay);
            }
            break;
        case Scaling::all:
            segments.push_back(std::make_shared<TimeLineSegment>("All", std::vector<std::int64_t>{0}));
            break;
        case Scaling::custom:
            break;
    }
    return segments;
}

TimeLineSegments TimeLineScale::setUpSegments(
    mnemix::Date from, mnemix::Date to, const std::optional<std::vector<std::int64_t>>& frames,
    const std::optional<std::vector<mnemix::ActivityQueries::ActivityCount>>& activityCounts) const {
    if (scaling == Scaling::custom) return customSegments;
    trace("getSegments " + title);
    TimeLineSegments segments = makeSegments(from, to);
    if (scaling == Scaling::all) {
        if (!segments.empty()) {
            segments[0]->activityCounts = activityCounts.value_or(std::vector<mnemix::ActivityQueries::ActivityCount>{});
            segments[0]->frames = frames.value_or(std::vector<std::int64_t>{});
        }
        return segments;
    }
    std::map<std::int64_t, std::shared_ptr<TimeLineSegment>> byIndex;
    for (const auto& segment : segments)
        for (std::int64_t index : segment->indices) byIndex[index] = segment;
    if (frames)
        for (std::int64_t f : *frames)
            if (auto found = byIndex.find(timeIndex(f)); found != byIndex.end()) found->second->frames.push_back(f);
    if (activityCounts)
        for (const auto& count : *activityCounts)
            if (auto found = byIndex.find(timeIndex(frameTime(count.date))); found != byIndex.end())
                found->second->activityCounts.push_back(count);
    trace("setUpSegments - done");
    return segments;
}

}  // namespace tavrinox
