#include "recorder/StatsData.h"

#include <cstdio>

namespace mnemix {

StatsData& StatsData::global() {
    static StatsData instance;
    return instance;
}

void StatsData::setLocal(Counters value) {
    local_ = std::move(value);
    emit changed();
}

void StatsData::setMore(Counters value) {
    more_ = std::move(value);
    emit changed();
}

void StatsData::fileMore(const Counters& values, const std::string& prefix) {
    Counters merged = more_;
    for (const auto& [name, value] : values) merged.insert_or_assign(prefix + name, value);
    setMore(std::move(merged));
}

void StatsData::refresh() {
    setLocal(Stats::global()->getCurrent());
    if (gatherMore) gatherMore(*this);
}

std::vector<StatsData::Row> StatsData::rows(const Counters& local, const Counters& more) {
    Counters all = more;
    all.insert(local.begin(), local.end());  // keeps the entries of `more`
    // std::map orders by byte-wise comparison of the names.
    return std::vector<Row>(all.begin(), all.end());
}

std::string StatsData::valueText(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace mnemix
