#include "overview/DailyOverviewData.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "db/UserInputActivityInfo.h"
#include "monitor/SystemMonitor.h"

namespace tavrinox {

namespace {

constexpr int bucketsPerDay = 144;
constexpr double secondsPerDay = 86400.0;

QDateTime localDateTime(mnemix::Date date) {
    const auto ms = static_cast<qint64>(std::floor(date.timeIntervalSince1970() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

mnemix::Date dateOf(const QDateTime& time) {
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0);
}

// A moment at timescale 600.
std::int64_t ticks(mnemix::Date date) {
    return static_cast<std::int64_t>(std::llround(date.timeIntervalSince1970() * 600.0));
}

}  // namespace

mnemix::Date startOfDay(mnemix::Date date) {
    return dateOf(localDateTime(date).date().startOfDay(Qt::LocalTime));
}

std::vector<std::int64_t> DailyOverviewData::dayFrames() const {
    const auto first = std::lower_bound(frames.begin(), frames.end(), ticks(date));
    if (first == frames.end()) return {};
    const QDate nextDay = localDateTime(date).date().addDays(1);
    const QDateTime next = nextDay.startOfDay(Qt::LocalTime);
    if (!nextDay.isValid() || !next.isValid()) return {};
    // The last frame before the next day's start.
    const auto end = std::lower_bound(frames.begin(), frames.end(), ticks(dateOf(next)));
    if (end == frames.begin() || end <= first) return {};
    return {first, end};
}

std::optional<mnemix::Date> DailyOverviewData::recordedDayBefore() const {
    const auto first = std::lower_bound(frames.begin(), frames.end(), ticks(date));
    if (first == frames.begin()) return std::nullopt;
    return tavrinox::startOfDay(
        mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(*(first - 1)) / 600.0));
}

std::optional<mnemix::Date> DailyOverviewData::recordedDayAfter() const {
    const QDateTime next = localDateTime(date).date().addDays(1).startOfDay(Qt::LocalTime);
    if (!next.isValid()) return std::nullopt;
    const auto after = std::lower_bound(frames.begin(), frames.end(), ticks(dateOf(next)));
    if (after == frames.end()) return std::nullopt;
    return tavrinox::startOfDay(mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(*after) / 600.0));
}

void makeDailyOverviewData(mnemix::Date day, const std::function<void(DailyOverviewData)>& completion,
                           std::shared_ptr<mnemix::sql::DatabasePool> db) {
    if (!db) db = mnemix::SystemMonitor::shared().db();
    mnemix::UserInputActivityInfo activity(db);
    activity.loadTenMinuteData();

    const mnemix::Date start = tavrinox::startOfDay(day);
    const mnemix::Date end = start.addingTimeInterval(secondsPerDay);
    std::int64_t minutes = 0;
    for (double value : activity.getIntervalFrom10MinTable(start, end, bucketsPerDay))
        if (value > 0) minutes += 10;

    std::vector<mnemix::ActivityQueries::VisitedLocation> locations;
    const auto all = mnemix::ActivityQueries(db).getAllVisitedLocation();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->lastVisitAt && start <= *it->lastVisitAt && *it->lastVisitAt < end) locations.push_back(*it);

    DailyOverviewData data;
    data.date = start;
    data.locations = std::move(locations);
    data.totalMinutes = minutes;
    data.overallScore = DailyOverviewData::builtScore;
    completion(std::move(data));
}

}  // namespace tavrinox
