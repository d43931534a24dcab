#include "history/HistorizedActiveWindowState.h"

#include <QtGlobal>

#include "common/CalendarRanges.h"
#include "common/DateFormatting.h"
#include "common/Measure.h"
#include "db/HistorizedValue.h"

namespace mnemix {

void HistorizedActiveWindowState::windowState(Date at, const std::function<void(Result)>& callback) const {
    Measure::async("HistorizedActiveWindowState.windowState", "date:" + detail::dateDescription(at),
                   [&](std::function<void()> done) {
                       Result result;
                       try {
                           result = windowStateWithoutMeasurement(at);
                       } catch (...) {
                           result = std::current_exception();
                       }
                       done();
                       callback(std::move(result));
                   });
}

std::vector<ActiveWindow> HistorizedActiveWindowState::windowStateWithoutMeasurement(Date at) const {
    // The local calendar day: 23 or 25 hours when the clocks change.
    const Date start = startOfDay(at);
    const Date end = addDays(start, 1).value_or(startOfNextDay(at));

    const std::vector<ActiveWindow> rows =
        db->read([&](sql::Database& conn) { return ActiveWindow::fetchAll(conn, start, end); });
    qInfo("windowState load %s %s %d entries", asDate(start).c_str(), asDate(end).c_str(),
          static_cast<int>(rows.size()));

    std::vector<ActiveWindow> out;
    for (const ActiveWindow& window : rows) {
        if (!window.contains(at)) continue;
        ActiveWindow then = window.at(at);
        // Not in the window order at the date; no order at all stays.
        if (then.order && *then.order == -1) continue;
        out.push_back(std::move(then));
    }
    return out;
}

}  // namespace mnemix
