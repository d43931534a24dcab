#include "common/Stats.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "common/Date.h"
#include "common/ResourceUsage.h"

namespace mnemix {
namespace {

constexpr std::array<const char*, Stats::eventCount> eventNames{
    "hid",
    "notificationCenter",
    "ax",
    "location",
    "screenShot",
    "windowList",
    "browserMessage",
    "browserConnected",
    "browserDisconnected",
    "updatePublisherMsgSent",
    "updatePublisherMsgDeliverd",
    "browserWindowShot",
    "browserWindowShotIdentical",
    "callJS",
    "updatePublisherMsgSentApp2Rec",
    "updatePublisherMsgSentRec2App",
    "focusData",
    "sqlStatement",
};

// A finite, non-negative double as an integer; anything else gives 0.
std::uint64_t truncated(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint64_t clockNanoseconds(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct GlobalSlot {
    std::mutex mutex;
    std::shared_ptr<Stats> stats;
};

GlobalSlot& globalSlot() {
    static GlobalSlot slot;
    return slot;
}

}  // namespace

const std::array<Stats::Event, Stats::eventCount>& Stats::allEvents() {
    static const auto events = [] {
        std::array<Event, eventCount> all{};
        for (int i = 0; i < eventCount; ++i) all[i] = static_cast<Event>(i);
        return all;
    }();
    return events;
}

std::optional<Stats::Event> Stats::eventFromRaw(int raw) {
    if (raw < 0 || raw >= eventCount) return std::nullopt;
    return static_cast<Event>(raw);
}

const char* Stats::description(Event event) {
    return eventNames.at(static_cast<std::size_t>(event));
}

const std::string& Stats::counterName(Event event) {
    static const auto names = [] {
        std::array<std::string, eventCount> all;
        for (int i = 0; i < eventCount; ++i) all[i] = std::string("calls:") + eventNames[i];
        return all;
    }();
    return names.at(static_cast<std::size_t>(event));
}

Stats::Stats() : started_(Date::now().sinceReference), lastCall_(started_) {
    if (auto usage = RusageInfo::current()) lastCPU_ = usage->cpuTotal();
}

std::shared_ptr<Stats> Stats::global() {
    auto& slot = globalSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.stats) slot.stats = std::make_shared<Stats>();
    return slot.stats;
}

void Stats::setGlobal(std::shared_ptr<Stats> stats) {
    auto& slot = globalSlot();
    std::lock_guard lock(slot.mutex);
    slot.stats = std::move(stats);
}

void Stats::add(const std::string& name, std::uint64_t amount) {
    std::lock_guard lock(mutex_);
    auto& value = counter_[name];
    value = amount > std::numeric_limits<std::uint64_t>::max() - value
                ? std::numeric_limits<std::uint64_t>::max()
                : value + amount;
}

Stats::Counters Stats::getCurrent() {
    std::lock_guard lock(mutex_);
    Counters snapshot = counter_;
    if (auto usage = RusageInfo::current()) {
        for (auto& [key, field] : RusageInfo::table()) snapshot[key] = (*usage).*field;
        const double now = Date::now().sinceReference;
        const std::uint64_t cpu = usage->cpuTotal();
        const double elapsed = now - lastCall_;
        // Signed, so a reference point set ahead of the clock gives 0, not a wrap.
        const double used = static_cast<double>(cpu) - static_cast<double>(lastCPU_);
        lastCall_ = now;
        lastCPU_ = cpu;
        snapshot["info:%cpu(*100)"] = elapsed > 0 ? truncated(used / (elapsed * 10'000'000.0) * 100.0) : 0;
    }
    snapshot["time:uptime"] = truncated(Date::now().sinceReference - started_);
    const std::clock_t clock = std::clock();
    snapshot["time:clock"] = clock < 0 ? 0 : static_cast<std::uint64_t>(clock);
    snapshot["time:CLOCK_MONOTONIC_RAW"] = clockNanoseconds(CLOCK_MONOTONIC_RAW);
    snapshot["time:CLOCK_UPTIME_RAW"] = clockNanoseconds(CLOCK_MONOTONIC);
    return snapshot;
}

Stats::Counters Stats::counter() const {
    std::lock_guard lock(mutex_);
    return counter_;
}

double Stats::lastCall() const {
    std::lock_guard lock(mutex_);
    return lastCall_;
}

void Stats::setLastCall(double value) {
    std::lock_guard lock(mutex_);
    lastCall_ = value;
}

std::uint64_t Stats::lastCPU() const {
    std::lock_guard lock(mutex_);
    return lastCPU_;
}

void Stats::setLastCPU(std::uint64_t value) {
    std::lock_guard lock(mutex_);
    lastCPU_ = value;
}

}  // namespace mnemix
