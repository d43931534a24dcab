#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/Date.h"
#include "monitor/ActivityQueries.h"
#include "timeline/strip/ChartData.h"

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

// One calendar day in summary, for the daily overview: active minutes,
// places visited and the day's frames.
struct DailyOverviewData {
    static constexpr std::int64_t builtScore = 2467;

    // The start of the day (local calendar).
    mnemix::Date date;
    // Places whose last visit falls in the day, newest first.
    std::vector<mnemix::ActivityQueries::VisitedLocation> locations;
    // Ten minutes for every ten-minute part of the day with input; at most
    // 1,440.
    std::int64_t totalMinutes = 0;
    std::int64_t overallScore = 0;
    // Frame times (1/600 s since 1970), ascending; the overview fills them.
    std::vector<std::int64_t> frames;
    // The day's chart figures, when a summary has them; none by default.
    std::shared_ptr<ChartData> chartData;

    // The frames from `date` up to (not including) the next local midnight.
    std::vector<std::int64_t> dayFrames() const;
    // The start of the nearest day before (after) this one that holds a
    // frame; none when no frame lies there.
    std::optional<mnemix::Date> recordedDayBefore() const;
    std::optional<mnemix::Date> recordedDayAfter() const;
};

// The start of the local calendar day holding `date`.
mnemix::Date startOfDay(mnemix::Date date);

// Builds the record of the day holding `day` from the activity database
// (default: the system monitor's) and hands it to `completion` before
// returning. The day counts 144 ten-minute parts from its start, also on a
// day the clocks change.
void makeDailyOverviewData(mnemix::Date day, const std::function<void(DailyOverviewData)>& completion,
                           std::shared_ptr<mnemix::sql::DatabasePool> db = nullptr);

}  // namespace tavrinox
