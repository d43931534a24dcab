#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/Stats.h"

namespace mnemix {

// The snapshot of the process's counters that the statistics pane lists:
// `local` is this process's Stats::global(), `more` holds figures filed from
// elsewhere by the `gatherMore` hook (the app files the recorder's counters
// there). Main thread only.
class StatsData : public QObject {
    Q_OBJECT

public:
    using Counters = Stats::Counters;
    using Row = std::pair<std::string, std::uint64_t>;

    // Seconds between two refreshes while a pane is on screen.
    static constexpr double refreshInterval = 2.0;
    // The prefix the app gives the recorder's counter names in `more`.
    static constexpr const char* recorderPrefix = "_recorder:";

    // The shared instance, made empty on first use.
    static StatsData& global();

    StatsData() = default;

    // Called after each refresh of `local`; it may file its values later.
    std::function<void(StatsData&)> gatherMore;

    const Counters& local() const { return local_; }
    void setLocal(Counters value);
    const Counters& more() const { return more_; }
    void setMore(Counters value);
    // Files each value into `more` under prefix + name; other entries stay.
    void fileMore(const Counters& values, const std::string& prefix);

    // local = Stats::global()->getCurrent(), then the hook.
    void refresh();

    // The union of local and more, more winning, in ascending name order.
    std::vector<Row> rows() const { return rows(local_, more_); }
    static std::vector<Row> rows(const Counters& local, const Counters& more);
    // "%llu": decimal, no grouping.
    static std::string valueText(std::uint64_t value);

signals:
    // After every change of local or more.
    void changed();

private:
    Counters local_;
    Counters more_;
};

}  // namespace mnemix
